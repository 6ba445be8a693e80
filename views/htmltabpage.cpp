/*
 * Hosts the WebBrowser control inside a property page and answers the control's calls as its OLE
 * site, security manager and source of ambient properties. CreateBrowser activates the control,
 * connects the event sink and loads a blank page, whose document ShowHtml and LoadDocument later
 * fill from streams, while Navigate loads an address. m_state follows that path, so that
 * BeforeNavigate2 can tell the page's own navigation from links followed in finished content. Edit
 * mode is a bit in m_flags that Invoke reports to the control as design mode. It is entered from
 * the context menu and left through LeaveEditMode.
 */
#include "views/htmltabpage.h"

#include "views/itempaneview.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/himetric.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/variantholder.h"

#include "ole/clipboard.h"
#include "win32/win32dialog.h"

#include <algorithm>
#include <string>

namespace {

constexpr DISPID DispidBeforeNavigate2 = 250;
constexpr DISPID DispidDocumentComplete = 259;
// Used when the registry gives no value; the ForbiddenContent bits are added to either one in
// HtmlPageDownloadControl.
constexpr LONG DefaultDownloadControl = DLCTL_SILENT | DLCTL_PRAGMA_NO_CACHE;
// What the page never lets the content do.
constexpr LONG ForbiddenContent = DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_NO_RUNACTIVEXCTLS | DLCTL_NO_DLACTIVEXCTLS;
constexpr UINT HostNamesText = 6976;
// The page's menu and its commands; the menu kinds the browser keeps
// (text selection, anchor and the others of bit 4).
constexpr UINT PageMenu = 7052;
constexpr UINT MenuRefresh = 35729, MenuStartEditing = 35732, MenuSaveChanges = 35734, MenuCancelEditing = 35733;
// The editing popups, the menu's second and third, appended while editing
// with these captions.
constexpr int EditPopup = 1, FormatPopup = 2;
constexpr UINT EditCaption = 7020, FormatCaption = 7016;
constexpr UINT MenuPaste = 35751, MenuCut = 35753, MenuCopy = 35754, MenuItalic = 35735, MenuBold = 35736,
               MenuUnderline = 35750, MenuLarger = 35745, MenuSmaller = 35746, MenuHyperlink = 35752;
// The range of HTML font sizes, to which ChangeFontSize clamps its result.
constexpr int SmallestFont = 1, LargestFont = 7;
// Menu commands that map to one editing command without an argument. RunMenuCommand scans this
// table and Colours for commands its switch does not name, so a new entry needs no further code
// there.
const struct {
    UINT Command;
    DWORD Id;
} Formats[] = {{MenuPaste, IDM_PASTE},   {MenuCut, IDM_CUT},         {MenuCopy, IDM_COPY},
               {MenuItalic, IDM_ITALIC}, {MenuBold, IDM_BOLD},       {MenuUnderline, IDM_UNDERLINE},
               {MenuHyperlink, IDM_HYPERLINK}};
// The names go to the editor as text through IDM_FORECOLOR, so each must be a colour name that
// HTML knows.
const struct {
    UINT Command;
    const WCHAR* Name;
} Colours[] = {{35737, u"red"},         {35738, u"green"},  {35739, u"blue"},  {35740, u"black"},
               {35741, u"yellow"},      {35742, u"cyan"},   {35743, u"greenyellow"}, {35744, u"purple"},
               {35747, u"white"},       {35748, u"darkgray"}, {35749, u"lightgrey"}};
// Tested as a bit, not as a value: kinds 4 and 5 both contain it and go to the browser, while
// kinds 0 to 3 get the page's menu.
constexpr DWORD ContextMenuOwnKinds = 0x4;
constexpr DWORD HostFlags = DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE |
                            DOCHOSTUIFLAG_OPENNEWWIN;

// The variant borrows the string and does not copy it. The caller's BSTR must outlive the call it
// is passed to, and the variant must not be cleared, or the string would be freed twice.
VARIANT TextVariant(BSTR text)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    Out.bstrVal = text;
    return Out;
}

// A by-reference argument as what it points at.
const VARIANT* Referred(const VARIANT* value)
{
    // One level of reference is followed; a null target leaves the variant as it came, and the
    // callers' type checks then turn it down.
    if (value != NULL && value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != NULL)
        return value->pvarVal;
    return value;
}

// The post data's bytes as text; empty when it is not a byte array.
std::u16string PostDataText(const VARIANT* data)
{
    data = Referred(data);
    if (data == NULL || data->vt != (VT_ARRAY | VT_UI1) || data->parray == NULL)
        return std::u16string();
    void* Bytes = NULL;
    // These bounds describe an empty array, so a failed bound query is likely to end in the empty
    // result below instead of reading memory.
    LONG Low = 0, High = -1;
    SafeArrayGetLBound(data->parray, 1, &Low);
    SafeArrayGetUBound(data->parray, 1, &High);
    if (High < Low || FAILED(SafeArrayAccessData(data->parray, &Bytes)))
        return std::u16string();
    // Both bounds are inclusive: 0 and 4 give 5 bytes. The copy is made while the array is locked,
    // because the pointer is not valid after SafeArrayUnaccessData.
    std::string Narrow((const char*)Bytes, (size_t)(High - Low + 1));
    SafeArrayUnaccessData(data->parray);
    return std::u16string(Narrow.begin(), Narrow.end());
}

}  // namespace

// Gives the flags Invoke returns for DISPID_AMBIENT_DLCONTROL. The registry can replace the
// default flags but cannot lift the ban on scripts, Java and ActiveX, since those bits are added
// last: a stored 0 still yields ForbiddenContent.
LONG HtmlPageDownloadControl()
{
    LVClientRegistryKey Settings(u"LvKvt\\ItemPane\\PropertiesBar");
    DWORD Value = DefaultDownloadControl;
    if (Settings.Open(KEY_READ) == ERROR_SUCCESS)
        Value = Settings.QueryDword(u"AmbientDlControl", DefaultDownloadControl);
    return (LONG)Value | ForbiddenContent;
}

// Appends to the output without clearing it, which ShowHtml relies on to build the page in one
// string. Each character is looked at once, so a text that already holds an entity shows as typed:
// "a & b" gives "a &amp; b", and "&lt;" gives "&amp;lt;".
void HtmlEscape(const char* text, std::string& out)
{
    for (const char* C = text; *C != 0; C++) {
        switch (*C) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += *C;
        }
    }
}

HRESULT WebBrowserEvents::QueryInterface(REFIID riid, void** ppvObject)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppvObject));
    // The events interface is a dispinterface, so the IDispatch pointer serves for it as well. The
    // connection point asks for it by this id when ConnectEvents advises.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_DWebBrowserEvents2)
        return E_NOINTERFACE;
    *ppvObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

ULONG WebBrowserEvents::Release()
{
    // The count is kept in a local, as m_refs is gone once the object has deleted itself.
    LONG Left = --m_refs;
    if (Left == 0)
        delete this;
    return (ULONG)Left;
}

HRESULT WebBrowserEvents::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*,
                                 EXCEPINFO*, UINT*)
{
    // Without an owner the sink still answers with success, so a late event from the browser is
    // dropped quietly.
    if (m_owner == NULL || pDispParams == NULL)
        return S_OK;
    // For BeforeNavigate2 the last parameter, the cancel flag, is A[0] and the first, the browser
    // object, is A[6]. The argument count and the type of A[0] are checked before the flag's
    // pointer is used.
    VARIANT* A = pDispParams->rgvarg;
    // The arguments stand in reverse order.
    if (dispIdMember == DispidBeforeNavigate2 && pDispParams->cArgs == 7 && A[0].vt == (VT_BYREF | VT_BOOL))
        m_owner->BeforeNavigate2(A[6].pdispVal, &A[5], &A[4], &A[3], &A[2], &A[1], (VARIANT_BOOL*)A[0].byref);
    else if (dispIdMember == DispidDocumentComplete && pDispParams->cArgs == 2)
        m_owner->DocumentComplete(A[1].pdispVal, &A[0]);
    return S_OK;
}

HTMLTabPage::HTMLTabPage(CItemPaneView* owner, const WCHAR* keyName) : PVTabPage(owner, keyName) {}

HTMLTabPage::~HTMLTabPage() { DestroyBrowser(); }

// The page inherits IUnknown through several interfaces, so each answer needs an explicit cast.
// IUnknown must give the same pointer on every request, as COM compares objects by it; here it is
// the IOleClientSite one. The events interface comes from the separate sink, which counts its own
// reference, hence the direct return before AddRef.
HRESULT HTMLTabPage::QueryInterface(REFIID riid, void** ppvObject)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppvObject));
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
        *ppvObject = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
        *ppvObject = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IOleControlSite)
        *ppvObject = static_cast<IOleControlSite*>(this);
    else if (riid == IID_IDispatch)
        *ppvObject = static_cast<IDispatch*>(this);
    else if (riid == IID_IAdviseSink)
        *ppvObject = static_cast<IAdviseSink*>(this);
    else if (riid == IID_IDocHostUIHandler)
        *ppvObject = static_cast<IDocHostUIHandler*>(this);
    else if (riid == IID_IInternetSecurityManager)
        *ppvObject = static_cast<IInternetSecurityManager*>(this);
    else if (riid == IID_IServiceProvider)
        *ppvObject = static_cast<IServiceProvider*>(this);
    else if (riid == DIID_DWebBrowserEvents2 && m_events)
        return m_events->QueryInterface(riid, ppvObject);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// Does nothing when the control exists already. On a failure before or during activation
// DestroyBrowser gives back whatever was obtained, so the page is left either with an activated
// browser or with none.
HRESULT HTMLTabPage::CreateBrowser()
{
    if (m_control)
        return S_OK;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_WebBrowser, NULL, CLSCTX_INPROC_SERVER, IID_IOleControl, (void**)m_control.Put()));
    GetClientRect(m_window, &m_clientRect);
    HRESULT Hr = m_control->QueryInterface(IID_IOleObject, (void**)m_object.Put());
    if (SUCCEEDED(Hr))
        Hr = m_control->QueryInterface(IID_IOleInPlaceObject, (void**)m_inPlace.Put());
    if (SUCCEEDED(Hr))
        Hr = m_control->QueryInterface(IID_IWebBrowser2, (void**)m_browser.Put());
    if (FAILED(Hr)) {
        DestroyBrowser();
        return Hr;
    }
    DWORD Status = 0;
    m_object->GetMiscStatus(DVASPECT_CONTENT, &Status);
    LvComPtr<IPersistStreamInit> Persist;
    m_control->QueryInterface(IID_IPersistStreamInit, (void**)Persist.Put());
    // A control with this status bit needs its site before InitNew, because it reads ambient
    // properties while it initialises. Others get it afterwards. The two opposite tests make sure
    // the site is set once.
    if (Status & OLEMISC_SETCLIENTSITEFIRST)
        m_object->SetClientSite(this);
    if (Persist)
        Persist->InitNew();
    if (!(Status & OLEMISC_SETCLIENTSITEFIRST))
        m_object->SetClientSite(this);
    TResString HostNames(HostNamesText);
    m_object->SetHostNames(HostNames.GetText() != NULL ? HostNames.GetText() : u"", NULL);
    // OLE measures extents in hundredths of a millimetre, so the pixel size is converted before
    // SetExtent, here and in OnSize.
    SIZE Extent = {m_clientRect.right - m_clientRect.left, m_clientRect.bottom - m_clientRect.top};
    PixelsToHimetric(&Extent);
    SIZEL Himetric = {Extent.cx, Extent.cy};
    m_object->SetExtent(DVASPECT_CONTENT, &Himetric);
    Hr = m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, NULL, this, 0, m_window, &m_clientRect);
    if (FAILED(Hr)) {
        DestroyBrowser();
        return Hr;
    }
    RedrawWindow(m_window, NULL, NULL, RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
    m_events.Attach(new WebBrowserEvents(this));
    // The sink must be connected and m_state set before Navigate2, or the completion of the blank
    // page could be missed or taken for real content.
    ConnectEvents(TRUE);
    LvComPtr<IOleWindow> Window;
    if (SUCCEEDED(m_control->QueryInterface(IID_IOleWindow, (void**)Window.Put())))
        Window->GetWindow(&m_browserWindow);
    m_state = HtmlBrowserCreated;
    // The blank page gives the browser a document object. ShowHtml, SaveDocument and LoadDocument
    // all go through get_Document and fail with E_UNEXPECTED while there is none.
    LvBstr Blank(u"about:blank");
    VARIANT Address = TextVariant(Blank.Get()), None;
    VariantInit(&None);
    m_browser->Navigate2(Address, None, None, None, None);
    return S_OK;
}

// Takes the browser down in the reverse of its setup: events, in-place activation, the object,
// then the last references. ConnectEvents needs m_control and m_events, so it runs before either
// is reset. A second call finds the pointers empty and just sets the same end state again.
void HTMLTabPage::DestroyBrowser()
{
    m_document.Reset();
    if (m_events) {
        m_events->Disconnect();
        ConnectEvents(FALSE);
        m_events.Reset();
    }
    if (m_inPlace) {
        m_inPlace->InPlaceDeactivate();
        m_inPlace.Reset();
    }
    if (m_object) {
        m_object->Close(OLECLOSE_NOSAVE);
        m_object.Reset();
    }
    m_browser.Reset();
    m_control.Reset();
    m_browserWindow = NULL;
    m_state = HtmlNoBrowser;
}

// The cookie tells whether the sink is connected, with 0 for not connected. Connecting twice or
// disconnecting twice therefore has no effect, which lets ShowContextMenu and DestroyBrowser call
// this without checking first.
void HTMLTabPage::ConnectEvents(BOOL connect)
{
    LvComPtr<IConnectionPointContainer> Points;
    LvComPtr<IConnectionPoint> Point;
    if (!m_control || !m_events || FAILED(m_control->QueryInterface(IID_IConnectionPointContainer, (void**)Points.Put())) ||
        FAILED(Points->FindConnectionPoint(DIID_DWebBrowserEvents2, Point.Put())))
        return;
    if (connect && m_eventCookie == 0) {
        Point->Advise(m_events.Get(), &m_eventCookie);
    } else if (!connect && m_eventCookie != 0) {
        Point->Unadvise(m_eventCookie);
        m_eventCookie = 0;
    }
}

// Returning S_FALSE lets the browser show its own menu, as for input fields, links and selected
// text. S_OK says the page has dealt with the click, even when the user chose nothing.
HRESULT HTMLTabPage::ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown*, IDispatch* pdispReserved)
{
    LvComPtr<IHTMLElement> Element;
    LvBstr Tag;
    if (pdispReserved != NULL && SUCCEEDED(pdispReserved->QueryInterface(IID_IHTMLElement, (void**)Element.Put())))
        Element->get_tagName(Tag.Put());
    std::u16string Name = Tag.Get() != NULL ? std::u16string(Tag.Get()) : std::u16string();
    // Raises a to z only, which is enough for the tag names compared below and does not depend on
    // the locale.
    for (char16_t& C : Name)
        C = (char16_t)(C >= u'a' && C <= u'z' ? C - u'a' + u'A' : C);
    if (Name == u"TEXTAREA" || Name == u"INPUT" || Name == u"A" || (dwID & ContextMenuOwnKinds) != 0)
        return S_FALSE;
    // Tracking a menu runs a message loop. With the sink disconnected, browser events raised
    // during the menu and its command do not reach the page and cannot move m_state.
    ConnectEvents(FALSE);
    if (m_owner != NULL)
        m_owner->NotifyContainerState(TRUE);
    UINT Command = 0;
    HMENU Menu = LoadMenuW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(PageMenu));
    if (Menu != NULL) {
        HMENU Popup = GetSubMenu(Menu, 0);
        BOOL Editing = (m_flags & HtmlEditMode) != 0;
        EnableMenuItem(Popup, MenuRefresh, (m_flags & HtmlWrittenByPage) ? MF_ENABLED : MF_GRAYED);
        EnableMenuItem(Popup, MenuStartEditing, (m_flags & HtmlEditable) && !Editing ? MF_ENABLED : MF_GRAYED);
        EnableMenuItem(Popup, MenuSaveChanges, Editing ? MF_ENABLED : MF_GRAYED);
        EnableMenuItem(Popup, MenuCancelEditing, Editing ? MF_ENABLED : MF_GRAYED);
        // Marks where the appended popups start. With 4 entries of its own, the menu gets them at
        // positions 4 and 5; removing position 4 twice takes both, since the second moves down
        // after the first removal.
        int Own = GetMenuItemCount(Popup);
        if (Editing) {
            // The command is looked up from the whole menu, because Paste sits in an editing popup
            // that has not been appended to Popup yet.
            EnableMenuItem(Menu, MenuPaste, CanPaste() ? MF_ENABLED : MF_GRAYED);
            for (auto [Position, Caption] :
                 {std::pair{EditPopup, EditCaption}, std::pair{FormatPopup, FormatCaption}}) {
                TResString Text(Caption);
                AppendMenuW(Popup, MF_POPUP, (UINT_PTR)GetSubMenu(Menu, Position),
                            Text.GetText() != NULL ? Text.GetText() : u"");
            }
        }
        POINT At = ppt != NULL ? *ppt : POINT{0, 0};
        // TPM_RETURNCMD makes the call return the chosen command instead of posting it. A
        // dismissed menu gives 0, which matches no case and no table entry in RunMenuCommand.
        Command = (UINT)TrackPopupMenu(Popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, At.x, At.y, 0, m_window, NULL);
        // The appended popups belong to the menu bar: destroyed once.
        while (GetMenuItemCount(Popup) > Own)
            RemoveMenu(Popup, (UINT)Own, MF_BYPOSITION);
        DestroyMenu(Menu);
    }
    RunMenuCommand(Command);
    // The host stays modal while the page is edited.
    if (m_owner != NULL)
        m_owner->NotifyContainerState((m_flags & HtmlEditMode) != 0);
    ConnectEvents(TRUE);
    return S_OK;
}

void HTMLTabPage::RunMenuCommand(UINT command)
{
    switch (command) {
    case MenuRefresh:
        Refresh();
        break;
    case MenuStartEditing:
        // The copy is taken before anything changes, since MenuCancelEditing loads it back. If it
        // cannot be made, edit mode is not entered.
        if (SUCCEEDED(SaveDocument(m_savedDocument.Put()))) {
            // The flag must be set before the control is notified, because the control then asks
            // Invoke for the user mode and Invoke answers from this flag. The document is reloaded
            // so that it comes up in the new mode.
            m_flags |= HtmlEditMode;
            m_control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
            LoadDocument(m_savedDocument.Get());
        }
        break;
    case MenuSaveChanges: {
        LvComPtr<IStream> Edited;
        BOOL Editing = (m_flags & HtmlEditMode) != 0;
        if (FAILED(SaveDocument(Edited.Put())))
            break;
        auto* Keeper = dynamic_cast<EditedPropertyOwner*>(m_owner);
        if (Editing && Keeper != nullptr) {
            LARGE_INTEGER Start = {};
            // Saving left the stream at its end; the owner would otherwise read nothing.
            // LoadDocument rewinds for itself.
            Edited->Seek(Start, STREAM_SEEK_SET, NULL);
            // A save the owner refused keeps the page editing its edits.
            if (FAILED(Keeper->SaveEditedProperty(m_text.GetWide(), Edited.Get())))
                break;
        }
        // Edit mode ends before the reload, so the edited document comes back in browse mode,
        // showing what was just saved.
        LeaveEditMode();
        LoadDocument(Edited.Get());
        break;
    }
    case MenuCancelEditing:
        LeaveEditMode();
        if (m_savedDocument)
            LoadDocument(m_savedDocument.Get());
        break;
    case MenuLarger:
    case MenuSmaller:
        ChangeFontSize(command == MenuLarger ? 1 : -1);
        break;
    default:
        for (const auto& Format : Formats)
            if (Format.Command == command)
                ExecCommand(Format.Id);
        for (const auto& Colour : Colours)
            if (Colour.Command == command)
                SetForeColor(Colour.Name);
    }
}

// The document, not the browser control, takes the editing commands. The document pointer is
// checked besides the result, as the browser may have no document yet.
HRESULT HTMLTabPage::CommandTarget(IOleCommandTarget** target)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(target));
    LvComPtr<IDispatch> Document;
    if (!m_browser || m_browser->get_Document(Document.Put()) != S_OK || !Document)
        return E_UNEXPECTED;
    return Document->QueryInterface(IID_IOleCommandTarget, (void**)target);
}

HRESULT HTMLTabPage::Exec(DWORD command, DWORD option, VARIANT* in, VARIANT* out)
{
    LvComPtr<IOleCommandTarget> Target;
    LV_RETURN_IF_FAILED(CommandTarget(Target.Put()));
    return Target->Exec(&CGID_MSHTML, command, option, in, out);
}

HRESULT HTMLTabPage::ExecCommand(DWORD command) { return Exec(command, OLECMDEXECOPT_DODEFAULT, NULL, NULL); }

HRESULT HTMLTabPage::SetForeColor(const WCHAR* colour)
{
    LvVariant Name;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(colour);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Name.Value.bstrVal);
    return Exec(IDM_FORECOLOR, OLECMDEXECOPT_DONTPROMPTUSER, &Name.Value, NULL);
}

// Asks the editor for the size at the selection, then sets the size next to it. At size 7 a step
// up gives 8 and is clamped to 7; at size 3 a step down gives 2. When the answer cannot be turned
// into a number, the error is returned and the text keeps its size.
HRESULT HTMLTabPage::ChangeFontSize(int delta)
{
    LvVariant Size;
    LV_RETURN_IF_FAILED(Exec(IDM_FONTSIZE, OLECMDEXECOPT_DONTPROMPTUSER, NULL, Size.Put()));
    LV_RETURN_IF_FAILED(VariantChangeType(Size.Get(), Size.Get(), 0, VT_I4));
    Size.Value.lVal = std::clamp((int)Size.Value.lVal + delta, SmallestFont, LargestFont);
    return Exec(IDM_FONTSIZE, OLECMDEXECOPT_DONTPROMPTUSER, &Size.Value, NULL);
}

// Windows derives CF_TEXT from Unicode text, so copied text of either kind counts, while a picture
// alone does not.
BOOL HTMLTabPage::CanPaste() { return IsClipboardFormatAvailable(CF_TEXT); }

// Clears the flag before notifying the control, for the same reason as on entering: Invoke reads
// it when the control asks. The edits are not saved here, so callers that want them must save
// first.
void HTMLTabPage::LeaveEditMode()
{
    if (!(m_flags & HtmlEditMode))
        return;
    m_flags &= ~(DWORD)HtmlEditMode;
    if (m_control)
        m_control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
}

// Writes the text into the document the browser already holds, without navigating. Preformatted
// text is escaped and shown literally, other text goes in as HTML, and null or empty text gives an
// empty page. HtmlWrittenByPage, which enables Refresh in the menu, is cleared at the start and
// set only after a successful load.
HRESULT HTMLTabPage::ShowHtml(const char* text, BOOL utf8, BOOL preformatted)
{
    m_flags &= ~(DWORD)HtmlWrittenByPage;
    LeaveEditMode();
    if (!m_browser)
        return E_UNEXPECTED;
    std::string Html = utf8 ? "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><body>"
                            : "<html><body>";
    if (text != NULL && text[0] != 0) {
        if (preformatted) {
            Html += "<pre>";
            HtmlEscape(text, Html);
            Html += "</pre>";
        } else {
            Html += text;
        }
    }
    Html += "</body></html>";
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()));
    ULONG Written = 0;
    // A short write counts as a failure too, so a page cut off in the middle is not loaded.
    if (FAILED(Stream->Write(Html.data(), (ULONG)Html.size(), &Written)) || Written != Html.size())
        return E_FAIL;
    LARGE_INTEGER Start = {};
    Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    LvComPtr<IDispatch> Document;
    LvComPtr<IPersistStreamInit> Persist;
    HRESULT Hr = m_browser->get_Document(Document.Put());
    if (Hr == S_OK && Document)
        Hr = Document->QueryInterface(IID_IPersistStreamInit, (void**)Persist.Put());
    else
        Hr = E_UNEXPECTED;
    if (SUCCEEDED(Hr))
        Hr = Persist->InitNew();
    if (SUCCEEDED(Hr))
        Hr = Persist->Load(Stream.Get());
    if (SUCCEEDED(Hr))
        m_flags |= HtmlWrittenByPage;
    return Hr;
}

HRESULT HTMLTabPage::Navigate(const WCHAR* url)
{
    if (!m_browser)
        return E_UNEXPECTED;
    LeaveEditMode();
    // Set before Navigate2, because BeforeNavigate2 acts only in the HtmlContentComplete state.
    // Left in that state, the page's own address could be cancelled and sent to the outside
    // browser.
    m_state = HtmlNavigating;
    LvBstr Address(url);
    VARIANT Target = TextVariant(Address.Get()), None;
    VariantInit(&None);
    return m_browser->Navigate2(Target, None, None, None, None);
}

// The browser and the text control take turns: showing one hides the other.
void HTMLTabPage::ShowBrowser(BOOL show)
{
    if (m_object)
        m_object->DoVerb(show ? OLEIVERB_INPLACEACTIVATE : OLEIVERB_HIDE, NULL, this, 0, m_window, &m_clientRect);
    if (HWND Text = GetControl(HtmlPageText))
        ShowWindow(Text, show ? SW_HIDE : SW_SHOW);
}

// Called by DocumentComplete for the blank page. Keeping the document here is what lets
// PreTranslateMessage pass keys to the browser; HTMLTabPageLvContents overrides this with an empty
// body, so its keys go to the base class unless m_document is set elsewhere.
void HTMLTabPage::OnDocumentReady()
{
    m_document.Reset();
    LvComPtr<IDispatch> Document;
    if (m_browser && m_browser->get_Document(Document.Put()) == S_OK && Document)
        Document->QueryInterface(IID_IHTMLDocument2, (void**)m_document.Put());
}

// On success the caller owns the returned stream, whose position is behind the written data, so it
// must be rewound before reading.
HRESULT HTMLTabPage::SaveDocument(IStream** stream)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(stream));
    LvComPtr<IDispatch> Document;
    LvComPtr<IPersistStreamInit> Persist;
    if (!m_browser || m_browser->get_Document(Document.Put()) != S_OK || !Document)
        return E_UNEXPECTED;
    LV_RETURN_IF_FAILED(Document->QueryInterface(IID_IPersistStreamInit, (void**)Persist.Put()));
    LvComPtr<IStream> Saved;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Saved.Put()));
    LV_RETURN_IF_FAILED(Persist->Save(Saved.Get(), TRUE));
    Saved->Commit(0);
    *stream = Saved.Detach();
    return S_OK;
}

// Rewinds the stream itself, so the copy in m_savedDocument can be loaded more than once.
HRESULT HTMLTabPage::LoadDocument(IStream* stream)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, stream);
    LvComPtr<IDispatch> Document;
    LvComPtr<IPersistStreamInit> Persist;
    if (!m_browser || m_browser->get_Document(Document.Put()) != S_OK || !Document)
        return E_UNEXPECTED;
    LV_RETURN_IF_FAILED(Document->QueryInterface(IID_IPersistStreamInit, (void**)Persist.Put()));
    LARGE_INTEGER Start = {};
    stream->Seek(Start, STREAM_SEEK_SET, NULL);
    return Persist->Load(stream);
}

// Splits key presses between the browser and the base page. While editing, Tab, Delete and Return
// go to the browser and the rest to the base. Otherwise it is nearly the reverse: Tab, Backspace,
// the arrows and End go to the base and the others to the browser. So Delete reaches the browser
// in both modes, and Left in neither.
int HTMLTabPage::PreTranslateMessage(MSG* message, HRESULT* result)
{
    if (message->message != WM_KEYDOWN || !m_document)
        return MyTabPage::PreTranslateMessage(message, result);
    WPARAM Key = message->wParam;
    BOOL Editing = (m_flags & HtmlEditMode) != 0;
    // The control is made UI active first, since an in-place object handles accelerators only in
    // that state.
    if ((Editing && Key == VK_TAB) || Key == VK_DELETE || Key == VK_RETURN)
        m_object->DoVerb(OLEIVERB_UIACTIVATE, NULL, this, 0, m_window, &m_clientRect);
    BOOL ToBrowser = Editing ? (Key == VK_TAB || Key == VK_DELETE || Key == VK_RETURN)
                             : !(Key == VK_TAB || Key == VK_BACK || Key == VK_LEFT || Key == VK_RIGHT ||
                                 Key == VK_UP || Key == VK_DOWN || Key == VK_END);
    if (!ToBrowser)
        return MyTabPage::PreTranslateMessage(message, result);
    LvComPtr<IOleInPlaceActiveObject> Active;
    if (FAILED(m_control->QueryInterface(IID_IOleInPlaceActiveObject, (void**)Active.Put())))
        return MyTabPage::PreTranslateMessage(message, result);
    *result = Active->TranslateAccelerator(message);
    return 1;
}

void HTMLTabPage::OnDestroy()
{
    if (m_browser)
        m_browser->Stop();
    PVTabPage::OnDestroy();
}

void HTMLTabPage::OnSize(UINT type, int width, int height)
{
    // m_inPlace implies m_object: CreateBrowser obtains the object first and DestroyBrowser drops
    // it last. Before the browser exists the size need not be kept, as CreateBrowser reads the
    // client area itself.
    if (m_inPlace) {
        RECT Place = {m_clientRect.left, m_clientRect.top, m_clientRect.left + width, m_clientRect.top + height};
        m_clientRect = Place;
        m_inPlace->SetObjectRects(&Place, &Place);
        SIZE Extent = {width, height};
        PixelsToHimetric(&Extent);
        SIZEL Himetric = {Extent.cx, Extent.cy};
        m_object->SetExtent(DVASPECT_CONTENT, &Himetric);
    }
    PVTabPage::OnSize(type, width, height);
}

HRESULT HTMLTabPage::Deactivate() { return m_inPlace ? m_inPlace->UIDeactivate() : S_FALSE; }

void HTMLTabPage::DocumentComplete(IDispatch* disp, VARIANT* url)
{
    // Frames raise this event as well. COM identity holds for IUnknown pointers alone, so both
    // sides are asked for it, and only the completion of the top-level browser moves m_state.
    LvComPtr<IUnknown> Top, Given;
    if (!m_control || disp == NULL || FAILED(m_control->QueryInterface(IID_IUnknown, (void**)Top.Put())) ||
        FAILED(disp->QueryInterface(IID_IUnknown, (void**)Given.Put())) || Top.Get() != Given.Get())
        return;
    // The first completion after CreateBrowser belongs to the blank page, and later ones count as
    // content. From HtmlContentComplete on, BeforeNavigate2 starts to check links.
    if (m_state == HtmlBrowserCreated) {
        OnDocumentReady();
        m_state = HtmlBlankComplete;
    } else {
        m_state = HtmlContentComplete;
    }
}

// Sends a link that OpensOutside claims to a separate browser object, along with its post data and
// headers. The navigation is cancelled before that object is created, so if it cannot be created
// or initialised the link opens nowhere, and the page keeps its content.
void HTMLTabPage::BeforeNavigate2(IDispatch* disp, VARIANT* url, VARIANT* flags, VARIANT* targetFrameName,
                                  VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel)
{
    const VARIANT* Address = Referred(url);
    if (m_state != HtmlContentComplete || Address == NULL || Address->vt != VT_BSTR || Address->bstrVal == NULL ||
        !OpensOutside(Address->bstrVal))
        return;
    *cancel = VARIANT_TRUE;
    LvComPtr<IBrowser> Outside;
    LvComPtr<IDispatch> Server;
    if (!m_server || FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_ALL, IID_IBrowser, (void**)Outside.Put())) ||
        FAILED(m_server->QueryInterface(IID_IDispatch, (void**)Server.Put())))
        return;
    LONG Result = 0;
    if (FAILED(Outside->Init(Server.Get(), &Result)))
        return;
    const VARIANT* Headers = Referred(headers);
    LvBstr Post(PostDataText(postData).c_str());
    LvBstr Lines(Headers != NULL && Headers->vt == VT_BSTR ? Headers->bstrVal : NULL);
    Outside->NavigateTo(Address->bstrVal, Post.Get(), Lines.Get(), &Result);
}

HRESULT HTMLTabPage::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    if (ppmk != NULL)
        *ppmk = NULL;
    return E_NOTIMPL;
}

HRESULT HTMLTabPage::GetContainer(IOleContainer** ppContainer)
{
    if (ppContainer != NULL)
        *ppContainer = NULL;
    return E_NOINTERFACE;
}

HRESULT HTMLTabPage::GetWindow(HWND* phwnd)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, phwnd);
    *phwnd = m_window;
    return S_OK;
}

// No frame or document window is offered, so the browser has nowhere to merge menus or toolbars.
// Position and clip rectangle are both the whole page area.
HRESULT HTMLTabPage::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                      LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo)
{
    if (ppFrame != NULL)
        *ppFrame = NULL;
    if (ppDoc != NULL)
        *ppDoc = NULL;
    if (lprcPosRect != NULL)
        *lprcPosRect = m_clientRect;
    if (lprcClipRect != NULL)
        *lprcClipRect = m_clientRect;
    if (lpFrameInfo != NULL)
        *lpFrameInfo = {};
    return S_OK;
}

// The rectangle asked for is not used; the browser is put back to the page's own area, so the
// content cannot resize itself.
HRESULT HTMLTabPage::OnPosRectChange(LPCRECT lprcPosRect)
{
    return m_inPlace ? m_inPlace->SetObjectRects(&m_clientRect, &m_clientRect) : S_OK;
}

// Passes the focus change on to the site of the control that holds the page, so the outer
// container learns of it.
HRESULT HTMLTabPage::OnFocus(BOOL fGotFocus)
{
    if (m_owner == NULL || m_owner->ClientSite() == NULL)
        return S_OK;
    LvComPtr<IOleControlSite> Site;
    if (SUCCEEDED(m_owner->ClientSite()->QueryInterface(IID_IOleControlSite, (void**)Site.Put())))
        Site->OnFocus(fGotFocus);
    return S_OK;
}

// The browser asks here for a security manager. Handing out the page itself is what routes its
// checks to ProcessUrlAction.
HRESULT HTMLTabPage::QueryService(const GUID& guidService, REFIID riid, void** ppvObject)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppvObject));
    if (guidService != SID_SInternetSecurityManager || riid != IID_IInternetSecurityManager)
        return E_NOINTERFACE;
    *ppvObject = static_cast<IInternetSecurityManager*>(this);
    AddRef();
    return S_OK;
}

// Masking the low byte compares whole groups: 0x1405 becomes 0x1400, the script group, and is
// disallowed. Actions outside the two groups are left to the browser's default zone policy. The
// answer is written only if the buffer can hold a DWORD.
HRESULT HTMLTabPage::ProcessUrlAction(LPCWSTR, DWORD dwAction, BYTE* pPolicy, DWORD cbPolicy, BYTE*, DWORD, DWORD,
                                      DWORD)
{
    // The script and ActiveX groups: each runs over 256 actions.
    bool Scripted = (dwAction & ~0xFFu) == URLACTION_SCRIPT_RUN || (dwAction & ~0xFFu) == URLACTION_ACTIVEX_RUN;
    if (!Scripted)
        return INET_E_DEFAULT_ACTION;
    if (pPolicy != NULL && cbPolicy >= sizeof(DWORD))
        *(DWORD*)pPolicy = URLPOLICY_DISALLOW;
    return S_FALSE;
}

HRESULT HTMLTabPage::GetHostInfo(DOCHOSTUIINFO* pInfo)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pInfo);
    pInfo->dwFlags = HostFlags;
    pInfo->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT HTMLTabPage::EnableModeless(BOOL fEnable)
{
    m_flags = fEnable ? m_flags | HtmlModelessEnabled : m_flags & ~(DWORD)HtmlModelessEnabled;
    return S_OK;
}

HRESULT HTMLTabPage::OnDocWindowActivate(BOOL fActivate)
{
    m_flags = fActivate ? m_flags | HtmlDocWindowActive : m_flags & ~(DWORD)HtmlDocWindowActive;
    return S_OK;
}

HRESULT HTMLTabPage::OnFrameWindowActivate(BOOL fActivate)
{
    m_flags = fActivate ? m_flags | HtmlFrameWindowActive : m_flags & ~(DWORD)HtmlFrameWindowActive;
    return S_OK;
}

HRESULT HTMLTabPage::GetExternal(IDispatch** ppDispatch)
{
    if (ppDispatch != NULL)
        *ppDispatch = NULL;
    return E_NOINTERFACE;
}

// A null address with S_FALSE tells the browser to keep the address unchanged.
HRESULT HTMLTabPage::TranslateUrl(DWORD, LPWSTR, LPWSTR* ppchURLOut)
{
    if (ppchURLOut != NULL)
        *ppchURLOut = NULL;
    return S_FALSE;
}

// Answers the control's ambient property queries. Two are decided here and the rest go to the
// owner, if there is one.
HRESULT HTMLTabPage::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* pVarResult, EXCEPINFO*,
                            UINT*)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVarResult);
    VariantInit(pVarResult);
    if (dispIdMember == DISPID_AMBIENT_USERMODE) {
        pVarResult->vt = VT_BOOL;
        // The value is inverted: user mode false means design mode, in which the browser lets the
        // document be edited.
        pVarResult->boolVal = (m_flags & HtmlEditMode) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    if (dispIdMember == DISPID_AMBIENT_DLCONTROL) {
        pVarResult->vt = VT_I4;
        // Read from the registry on each query, so a changed setting takes effect the next time
        // the control asks.
        pVarResult->lVal = HtmlPageDownloadControl();
        return S_OK;
    }
    return m_owner != NULL ? m_owner->GetAmbientProperty(dispIdMember, pVarResult) : DISP_E_MEMBERNOTFOUND;
}
