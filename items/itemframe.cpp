// The frame around one request of an item operation on its gateway
// handler: what is set on the handler before the request and taken back
// after it, how an operation that cannot run records its failure, the busy
// check against a running task, and the clearing of a changed container's
// cached listing.
#include "itemfields.h"
#include "itemstatus.h"
#include "itemtask.h"
#include "itemtexts.h"

#include "lvgateway.h"

#include "support/dispatch.h"
#include "support/textutil.h"
#include "support/wstring.h"

#include "crt/crt.h"

namespace {

// LVGatewayMode bits of the frame.
constexpr DWORD ModeListened = 0x1;        // events reach a listener or a visible status window
constexpr DWORD ModeSilentErrors = 0x10000;

// {355BD0A1-F63B-11D4-9A2C-00A0CC33613B}
const CLSID ErrorReportClass = {0x355BD0A1, 0xF63B, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

// The collection handle that names the collection put in LVObjectHandle.
constexpr LONG NamedCollection = -2;

// The handler's own interface, held for one call.
class HandlerOf {
public:
    explicit HandlerOf(IDispatch* handler)
    {
        if (handler == NULL || FAILED(handler->QueryInterface(IID_IGatewayHandler, (void**)&Handler)))
            Handler = NULL;
    }
    ~HandlerOf()
    {
        if (Handler != NULL)
            Handler->Release();
    }
    HandlerOf(const HandlerOf&) = delete;
    HandlerOf& operator=(const HandlerOf&) = delete;

    IGatewayHandler* Handler = NULL;
};

ILvAcessStatusUI* StatusUIOf(CItemObj* item)
{
    ILvAcessStatusUI* UI = NULL;
    if (item->m_statusUI == NULL || FAILED(item->m_statusUI->QueryInterface(IID_ILvAcessStatusUI, (void**)&UI)))
        return NULL;
    return UI;
}

// The window the status UI names for the gateway's prompts; 0 for none.
LONG StatusUIContext(CItemObj* item)
{
    ILvAcessStatusUI* UI = StatusUIOf(item);
    if (UI == NULL)
        return 0;
    LONG Context = UI->GetContext();
    UI->Release();
    return Context;
}

HRESULT PutClientWindow(IGatewayHandler* handler, LONG window)
{
    IGatewayClient* Client = NULL;
    HRESULT Hr = handler->get_GatewayClient(&Client);
    if (FAILED(Hr) || Client == NULL)
        return FAILED(Hr) ? Hr : E_FAIL;
    Hr = Client->put_WindowHandle(window);
    Client->Release();
    return Hr;
}

// Whether the status object's window is shown.
bool StatusWindowVisible(CItemObj* item)
{
    IDispatch* Status = NULL;
    if (item->m_statusObject == NULL || FAILED(item->m_statusObject->QueryInterface(IID_IDispatch, (void**)&Status)))
        return false;
    VARIANT Window;
    VariantInit(&Window);
    bool Visible = SUCCEEDED(Dispatch_GetProperty(Status, u"WindowHandle", VT_I4, &Window)) && Window.vt == VT_I4 &&
                   Window.lVal != 0 && IsWindowVisible((HWND)(ULONG_PTR)(DWORD)Window.lVal);
    VariantClear(&Window);
    Status->Release();
    return Visible;
}

// A string-table text as a BSTR ("" when the table has none).
BSTR TableText(UINT id)
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    return SysAllocString(Text != NULL ? Text : u"");
}

// Puts the item's handle text into the handler's LVObjectHandle: the
// collection handle that then names it.
LONG NamedHandle(IGatewayHandler* handler, IItemObj* item)
{
    BSTR Handle = NULL;
    item->get_Handle(&Handle);
    handler->put_LVObjectHandle(Handle);
    SysFreeString(Handle);
    return NamedCollection;
}

LONG NumberOf(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
{
    LONG Value = 0;
    (item->*get)(&Value);
    return Value;
}

}  // namespace

void CItemObj::BeginGatewayRequest(IDispatch* handler, CItemObj* item)
{
    HandlerOf H(handler);
    if (H.Handler == NULL)
        return;
    LONG Context = StatusUIContext(item);
    if (Context != 0)
        PutClientWindow(H.Handler, Context);
    DWORD Mode = item->m_gatewayMode;
    if (item->HookGatewayEvents(handler) == S_OK || StatusWindowVisible(item))
        Mode |= ModeListened;
    SetTaskGateway(item, handler);
    EnsureErrorReportObject(handler, item);
    SetGatewayShellNotification(handler, !(item->m_options & ItemOptNoChangeNotices));
    LONG Saved = 0;
    H.Handler->SetMode((LONG)Mode, -1, &Saved);
    item->m_savedGatewayMode = (DWORD)Saved;
    item->m_gatewayInUse = handler;
    item->m_errorCode = 0;
}

HRESULT CItemObj::EndGatewayRequest(CItemObj* item, IDispatch* handler)
{
    item->m_gatewayInUse = NULL;
    HandlerOf H(handler);
    if (H.Handler == NULL)
        return E_INVALIDARG;
    LONG Error = 0;
    if (SUCCEEDED(H.Handler->GetLastError(&Error)))
        item->m_errorCode = Error;
    LONG Dropped = 0;
    HRESULT Result = H.Handler->SetMode((LONG)item->m_savedGatewayMode, -1, &Dropped);
    SetGatewayShellNotification(handler, true);
    SetTaskGateway(item, NULL);
    item->UnhookGatewayEvents();
    if (StatusUIContext(item) != 0)
        Result = PutClientWindow(H.Handler, 0);
    return Result;
}

void CItemObj::EnsureErrorReportObject(IDispatch* handler, CItemObj* item)
{
    if (item->m_errorReport == NULL) {
        IErrorReportObj* Report = NULL;
        if (FAILED(CoCreateInstance(ErrorReportClass, NULL, CLSCTX_INPROC_SERVER, IID_IErrorReportObj,
                                    (void**)&Report)) ||
            Report == NULL)
            return;
        Report->put_Silent((item->m_gatewayMode & ModeSilentErrors) ? 1 : 0);
        item->m_errorReport = Report;
    }
    HandlerOf H(handler);
    if (H.Handler == NULL)
        return;
    IGatewaySettings* Settings = NULL;
    IDispatch* Report = NULL;
    if (SUCCEEDED(H.Handler->get_GatewaySettings(&Settings)) && Settings != NULL &&
        SUCCEEDED(item->m_errorReport->QueryInterface(IID_IDispatch, (void**)&Report)))
        Settings->put_ErrorReportObject(Report);
    if (Report != NULL)
        Report->Release();
    if (Settings != NULL)
        Settings->Release();
}

void CItemObj::ReportError(CItemObj* item, LONG status, UINT captionId, UINT textId)
{
    EnsureErrorReportObject(NULL, item);
    IErrorReportObj* Report = NULL;
    if (item->m_errorReport == NULL ||
        FAILED(item->m_errorReport->QueryInterface(IID_IErrorReportObj, (void**)&Report)))
        return;
    // The table's cache holds one text at a time: each is copied at once.
    BSTR Caption = TableText(captionId);
    BSTR Text = TableText(textId);
    WString ErrorType;
    const WCHAR* Format = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule,
                                          ItemTextErrorType);
    if (Format != NULL)
        ErrorType.Format(Format, status);
    BSTR Type = SysAllocString(ErrorType.GetText() != NULL ? ErrorType.GetText() : u"");
    Report->SetErrorInfo(Caption, Type, Text, NULL);
    SysFreeString(Caption);
    SysFreeString(Text);
    SysFreeString(Type);
    Report->Release();
}

int CItemObj::IsTaskRunning(CItemObj* item)
{
    if (item->m_taskContext == NULL || (item->m_options & ItemOptWorkerCopy))
        return 0;
    LONG Status = 0;
    LvTaskContext::PollStatus(item->m_taskContext, &Status);
    if (Status == LVOSTR_INPROG)
        return 1;
    LvTaskContext::Delete(item->m_taskContext);
    item->m_taskContext = NULL;
    return 0;
}

HRESULT CItemObj::ClearContainerCache(CItemObj* item, IDispatch* handler)
{
    HandlerOf H(handler);
    if (H.Handler == NULL)
        return E_INVALIDARG;
    VARIANT_BOOL Container = VARIANT_FALSE;
    item->get_IsContainer(&Container);
    LONG Collection = 0;
    if (!Container) {
        IDispatch* ParentObject = NULL;
        IItemObj* Parent = NULL;
        if (FAILED(item->get_ParentItemObject(&ParentObject)) || ParentObject == NULL)
            return 1;
        HRESULT Hr = ParentObject->QueryInterface(IID_IItemObj, (void**)&Parent);
        ParentObject->Release();
        if (FAILED(Hr) || Parent == NULL)
            return 1;
        if (NumberOf(Parent, &IItemObj::get_TypeNum) == NumberOf(Parent, &IItemObj::get_BaseTypeNum))
            Collection = NumberOf(Parent, &IItemObj::get_HandleNum);
        else
            Collection = NamedHandle(H.Handler, Parent);
        Parent->Release();
    } else {
        LONG Type = NumberOf(item, &IItemObj::get_TypeNum);
        if (Type == 1)
            Collection = 0;
        else if (NumberOf(item, &IItemObj::get_BaseTypeNum) != 2)
            return 0;
        else if (Type == 2)
            Collection = NumberOf(item, &IItemObj::get_HandleNum);
        else
            Collection = NamedHandle(H.Handler, item);
    }
    LONG Status = 0;
    return H.Handler->ClearCollectionCache(Collection, NULL, &Status);
}

LONG CItemObj::ShareStatusObjects(CItemObj* from, CItemObj* to)
{
    to->m_gatewayMode = from->m_gatewayMode;
    const struct {
        IUnknown* From;
        IUnknown*& To;
        const IID& Iid;
    } Held[] = {{from->m_statusObject, to->m_statusObject, IID_IStatusObj},
                {from->m_errorReport, to->m_errorReport, IID_IErrorReportObj},
                {from->m_nameConflictResolver, to->m_nameConflictResolver, IID_INameConflictResolver}};
    for (const auto& H : Held)
        if (H.To == NULL && H.From != NULL && FAILED(H.From->QueryInterface(H.Iid, (void**)&H.To)))
            H.To = NULL;
    return 0;
}

void CItemObj::SetGatewayShellNotification(IDispatch* handler, bool on)
{
    HandlerOf H(handler);
    LONG Status = 0;
    if (H.Handler != NULL)
        H.Handler->SetShellNotification(on ? -1 : 0, NULL, NULL, &Status);
}

void CItemObj::SetTaskGateway(CItemObj* item, IDispatch* handler)
{
    if ((item->m_options & ItemOptWorkerCopy) && item->m_taskContext != NULL)
        LvTaskContext::SetRunningGateway(item->m_taskContext, handler);
}
