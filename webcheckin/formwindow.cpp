/*
 * Gives a form page its scripting objects and answers the browser that hosts it. The browser asks
 * CUIHandlerDispatch for the external object and gets its Owner, the CUIHandler, from which the
 * page reaches the request, the form window, the toolbox and the shared properties. The form
 * window passes its calls on to the dialog. Owner, FormWindow and Dialog are plain pointers that
 * keep nothing alive, so they have to be cleared before their targets go, and the methods test
 * them for NULL. Attach has to supply the request and the window before the page can use them.
 */
#include "webcheckin/formwindow.h"
#include "webcheckin/formdlg.h"
#include "webcheckin/servicerequest.h"
#include "webcheckin/toolbox.h"
#include "webcheckin/webcheckinres.h"

#include "itemcat.h"
#include "support/dispatch.h"
#include "support/fileutil.h"
#include "support/lvsupcore.h"

#include <new>

namespace {

const WCHAR HostVersion[] = u"6.6.2 win32";

// NULL becomes an empty string, so a NULL result means that memory ran out.
HRESULT NewText(const WCHAR* text, BSTR* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    *out = SysAllocString(text != NULL ? text : u"");
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// The list of names must end with NULL. An element that is missing or has no tagName matches
// nothing.
bool TagIs(IDispatch* element, const WCHAR* const* names)
{
    LvBstr Tag;
    if (element == NULL || Dispatch_GetStringProperty(element, u"tagName", Tag.Put()) != S_OK || Tag.Get() == NULL)
        return false;
    for (; *names != NULL; names++)
        if (_wcsicmp(Tag.Get(), *names) == 0)
            return true;
    return false;
}

// The extension of the first source item's local file; empty without one.
std::u16string FirstItemExtension(IRequestData* request)
{
    // With an empty source list, CRequestData answers with an item from the list's newItem, so an
    // item may be there without a name. Every such miss ends in an empty extension rather than an
    // error.
    LvComPtr<IDispatch> First;
    LvBstr Name;
    if (request == NULL || FAILED(request->get_SourceItem(First.Put())) || !First ||
        Dispatch_GetStringProperty(First.Get(), u"Name", Name.Put()) != S_OK || Name.Get() == NULL)
        return std::u16string();
    const WCHAR* Extension = Path_FindExtension(Name.Get());
    return Extension != NULL ? Extension : u"";
}

}  // namespace

HRESULT CFormWindow::Close(LONG ResultCode)
{
    // Done before the dialog test, so the references to the page's controls are dropped even when
    // there is no dialog left to close.
    if (ControlMaps)
        ControlMaps->Clear();
    if (Dialog == NULL)
        return E_UNEXPECTED;
    Dialog->CloseForm(ResultCode);
    return S_OK;
}

HRESULT CFormWindow::get_WindowHandle(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Dialog != NULL ? (LONG)(ULONG_PTR)Dialog->Window() : 0;
    return S_OK;
}

// The member pointer picks the side of the window's screen rectangle to return. The result is
// zeroed before the dialog is tested, so a caller that ignores E_UNEXPECTED reads 0.
HRESULT CFormWindow::Edge(LONG RECT::*edge, LONG* out)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, out);
    *out = 0;
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    RECT Rect;
    GetWindowRect(Dialog->Window(), &Rect);
    *out = Rect.*edge;
    return S_OK;
}

// Callers must have tested Dialog. MoveWindow takes a size rather than a right and bottom edge,
// hence the subtractions: left 100 and right 740 give a width of 640.
HRESULT CFormWindow::Move(RECT rect)
{
    MoveWindow(Dialog->Window(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    return S_OK;
}

HRESULT CFormWindow::get_Left(LONG* pVal) { return Edge(&RECT::left, pVal); }
HRESULT CFormWindow::get_Top(LONG* pVal) { return Edge(&RECT::top, pVal); }

HRESULT CFormWindow::get_Width(LONG* pVal)
{
    LONG Left = 0;
    LV_RETURN_IF_FAILED(Edge(&RECT::left, &Left));
    // The right edge goes into the result first and the left edge is then taken off: 740 - 100 =
    // 640. A NULL result pointer is caught by this call.
    LV_RETURN_IF_FAILED(Edge(&RECT::right, pVal));
    *pVal -= Left;
    return S_OK;
}

HRESULT CFormWindow::get_Height(LONG* pVal)
{
    LONG Top = 0;
    LV_RETURN_IF_FAILED(Edge(&RECT::top, &Top));
    LV_RETURN_IF_FAILED(Edge(&RECT::bottom, pVal));
    *pVal -= Top;
    return S_OK;
}

HRESULT CFormWindow::put_Left(LONG newVal)
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    RECT Rect;
    GetWindowRect(Dialog->Window(), &Rect);
    Rect.left = newVal;
    return Move(Rect);
}

HRESULT CFormWindow::put_Top(LONG newVal)
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    RECT Rect;
    GetWindowRect(Dialog->Window(), &Rect);
    Rect.top = newVal;
    return Move(Rect);
}

HRESULT CFormWindow::put_Width(LONG newVal)
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    RECT Rect;
    GetWindowRect(Dialog->Window(), &Rect);
    // The left edge stays and the width is capped at that of the primary screen: 2500 asked for on
    // a 1920 wide screen gives 1920.
    Rect.right = Rect.left + (newVal < GetSystemMetrics(SM_CXSCREEN) ? newVal : GetSystemMetrics(SM_CXSCREEN));
    return Move(Rect);
}

HRESULT CFormWindow::put_Height(LONG newVal)
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    RECT Rect;
    GetWindowRect(Dialog->Window(), &Rect);
    Rect.bottom = Rect.top + (newVal < GetSystemMetrics(SM_CYSCREEN) ? newVal : GetSystemMetrics(SM_CYSCREEN));
    return Move(Rect);
}

HRESULT CFormWindow::get_FormURL(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    WString Url;
    // The dialog works out the address; this is not simply the text last stored by put_FormURL.
    LV_RETURN_IF_FAILED(Dialog->FormUrl(Url));
    return NewText(Url.GetText(), pVal);
}

// Only stores the address in the dialog. Loading is a separate step, LoadForm.
HRESULT CFormWindow::put_FormURL(BSTR newVal)
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    return Dialog->FormURL.Assign(newVal) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFormWindow::LoadForm()
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    Dialog->LoadForm();
    return S_OK;
}

HRESULT CFormWindow::get_Caption(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    // Room for 260 characters and the closing zero; GetWindowTextW cuts a longer caption to fit.
    WCHAR Text[261] = {};
    GetWindowTextW(Dialog->Window(), Text, 261);
    return NewText(Text, pVal);
}

HRESULT CFormWindow::put_Caption(BSTR newVal)
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    SetWindowTextW(Dialog->Window(), newVal != NULL ? newVal : u"");
    return S_OK;
}

HRESULT CFormWindow::get_Client(IClient** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dialog);
    return Dialog->Service->get_Client(pVal);
}

HRESULT CFormWindow::get_ControlMaps(IControlMaps** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // Made on first use and then kept, so that every read gives the page the same list. Close
    // empties the list but keeps the object.
    if (!ControlMaps)
        ControlMaps.Attach(new (std::nothrow) CControlMaps);
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !ControlMaps);
    return ControlMaps->QueryInterface(IID_IControlMaps, (void**)pVal);
}

BOOL CUIHandlerDispatch::FindInterface(REFIID riid, void** out)
{
    // The base class answers only for its own interface. The cast is needed because IDocHostShowUI
    // is a second base with its own address inside the object; a plain "this" would hand out the
    // wrong method table.
    if (riid == IID_IDocHostShowUI) {
        *out = static_cast<IDocHostShowUI*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IDocHostUIHandler, IID_IDocHostUIHandler>::FindInterface(riid, out);
}

// Shows the form's own menu in place of the browser's. S_OK tells the browser that the menu has
// been dealt with, S_FALSE lets it show its own.
HRESULT CUIHandlerDispatch::ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved, IDispatch* pdispReserved)
{
    if (Owner == NULL || Owner->FormWindow == NULL || Owner->FormWindow->Dialog == NULL)
        return E_POINTER;
    // Text fields and links keep the browser's menu, which has the editing and link commands.
    static const WCHAR* const OwnMenus[] = {u"TEXTAREA", u"INPUT", u"A", NULL};
    if (TagIs(pdispReserved, OwnMenus))
        return S_FALSE;
    HMENU Menu = LoadMenuW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(MenuForm));
    // Still S_OK, so without the resource no menu appears at all.
    if (Menu == NULL)
        return S_OK;
    CFormWindow* Window = Owner->FormWindow;
    // TPM_RETURNCMD makes the call wait and return the chosen command instead of posting it to the
    // dialog; the command is then carried out below, after the menu has been freed.
    UINT Command = (UINT)TrackPopupMenu(GetSubMenu(Menu, 0), TPM_RIGHTBUTTON | TPM_RETURNCMD, ppt != NULL ? ppt->x : 0,
                                        ppt != NULL ? ppt->y : 0, 0, Window->Dialog->Window(), NULL);
    DestroyMenu(Menu);
    if (Command == CommandReload)
        Window->LoadForm();
    else if (Command == CommandClose)
        Window->Close(-1);
    return S_OK;
}

HRESULT CUIHandlerDispatch::GetHostInfo(DOCHOSTUIINFO* pInfo)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pInfo);
    // There are no scroll bars, so the window has to be large enough for the whole form.
    pInfo->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
    pInfo->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

// Decided afresh on each call with nothing remembered, so the answer follows the page the dialog
// shows at that moment.
HRESULT CUIHandlerDispatch::GetExternal(IDispatch** ppDispatch)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppDispatch));
    if (Owner == NULL)
        return E_FAIL;
    // The scripting objects carry the session and write the check-in: a
    // page of another site gets none.
    if (Owner->FormWindow == NULL || Owner->FormWindow->Dialog == NULL || !Owner->FormWindow->Dialog->ShowsFormSite())
        return S_FALSE;
    return Owner->QueryInterface(IID_IDispatch, (void**)ppDispatch);
}

HRESULT CUIHandlerDispatch::ShowMessage(HWND hwnd, LPOLESTR lpstrText, LPOLESTR, DWORD dwType, LPOLESTR, DWORD,
                                        LRESULT* plResult)
{
    WString Caption;
    Caption.LoadModuleResourceText(StringCaption);
    // The browser's own caption is ignored. The button pressed goes back through plResult, so a
    // question with several buttons gets its answer: OK gives IDOK, which is 1.
    int Answer = MessageBoxW(hwnd, lpstrText != NULL ? lpstrText : u"", Caption.GetText(), dwType);
    if (plResult != NULL)
        *plResult = Answer;
    return S_OK;
}

HRESULT CUIHandlerDispatch::ShowHelp(HWND hwnd, LPOLESTR, UINT, DWORD, POINT, IDispatch*)
{
    MessageBoxW(hwnd, u"Online help not available", NULL, MB_OK);
    return S_OK;
}

CUIHandler::CUIHandler()
{
    // Either allocation can fail without the constructor being able to report it, which is why
    // later uses test HostHandler and Request first.
    HostHandler.Attach(new (std::nothrow) CUIHandlerDispatch);
    if (HostHandler)
        HostHandler->Owner = this;
    Request.Attach(new (std::nothrow) CServiceRequest);
}

CUIHandler::~CUIHandler()
{
    FormWindow = NULL;
    // The browser may hold its reference to the host handler longer than this object lives. With
    // Owner cleared, late calls for a menu or the external object fail instead of reaching a
    // destroyed object.
    if (HostHandler)
        HostHandler->Owner = NULL;
}

HRESULT CUIHandler::get_HostName(BSTR* pVal)
{
    WString Name;
    Name.LoadModuleResourceText(StringHostName);
    return NewText(Name.GetText(), pVal);
}

HRESULT CUIHandler::get_Version(BSTR* pVal) { return NewText(HostVersion, pVal); }

HRESULT CUIHandler::get_ServiceRequest(IServiceRequest** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LV_RETURN_HR_IF(E_FAIL, !Request);
    return Request->QueryInterface(IID_IServiceRequest, (void**)pVal);
}

HRESULT CUIHandler::get_FormWindow(IFormWindow** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // E_FAIL until Attach has supplied a window, and again after it was called with NULL.
    LV_RETURN_HR_IF_NULL(E_FAIL, FormWindow);
    return FormWindow->QueryInterface(IID_IFormWindow, (void**)pVal);
}

HRESULT CUIHandler::get_ToolBox(IToolBox** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    return ToolBox_Create(pVal);
}

HRESULT CUIHandler::get_FormProps(IFormProps** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LV_RETURN_HR_IF_NULL(E_FAIL, Props());
    return FormProps->QueryInterface(IID_IFormProps, (void**)pVal);
}

// Makes the bag on first use, so host and page work on the same one whichever asks first. NULL
// means that memory ran out.
CFormProps* CUIHandler::Props()
{
    if (!FormProps)
        FormProps.Attach(new (std::nothrow) CFormProps);
    return FormProps.Get();
}

// The request data is held by reference but the window is not: the caller must call again with
// NULL before the window goes.
void CUIHandler::Attach(IRequestData* request, CFormWindow* formWindow)
{
    if (Request)
        Request->Data = LvComPtr<IRequestData>(request);
    FormWindow = formWindow;
}

void CUIHandler::InitFormProps(LONG options, IRequestData* request)
{
    // 0x4B is 0x40 + 0x8 + 0x2 + 0x1, the bits tested below. A word with none of them, such as
    // 0x4, offers nothing and does not even create the bag.
    if (!(options & 0x4B) || Props() == NULL)
        return;
    VARIANT True;
    VariantInit(&True);
    True.vt = VT_BOOL;
    True.boolVal = VARIANT_TRUE;
    // A failed store is not reported; a name that is absent reads as false through IsTrue.
    auto Set = [&](const WCHAR* name) {
        LvBstr Name(name);
        FormProps->put_Prop(Name.Get(), True);
    };
    // The source item is touched only when one of the two bits that depend on its file type is
    // set.
    std::u16string Extension = (options & 0x3) ? FirstItemExtension(request) : std::u16string();
    if ((options & 0x1) && DocFilterCanExtractLinks(Extension.c_str()))
        Set(u"CanUploadLinks");
    if (options & 0x8)
        Set(u"UploadLinks");
    if ((options & 0x2) && DocFilterCanParseProps(Extension.c_str()))
        Set(u"CanParseProps");
    if (options & 0x40)
        Set(u"CanRoute");
    // Goes with any of the tested bits: options 0x8 sets UploadLinks and this one.
    Set(u"CanSetExtendedPerms");
}
