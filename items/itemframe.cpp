// The frame around one request of an item operation on its gateway
// handler: what is set on the handler before the request and taken back
// after it, how an operation that cannot run records its failure, the busy
// check against a running task, and the clearing of a changed container's
// cached listing.
#include "items/itemfields.h"
#include "items/itemframe.h"
#include "items/itemstatus.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"
#include "outside.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/dispatch.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "crt/crt.h"

// Makes the error-report object when the item has none (silent under
// mode bit 0x10000) and gives it to the handler's settings.
static void EnsureErrorReportObject(IDispatch* handler, CItemObj* item);

static void SetGatewayShellNotification(IDispatch* handler, bool on);

// A worker copy publishes the handler of its running request, so
// that the caller's thread can cancel it.
static void SetTaskGateway(CItemObj* item, IDispatch* handler);

namespace {

// LVGatewayMode bits of the frame.
constexpr DWORD ModeListened = 0x1;        // events reach a listener or a visible status window
constexpr DWORD ModeSilentErrors = 0x10000;


// The collection handle that names the collection put in LVObjectHandle.
constexpr LONG NamedCollection = -2;

// The handler's own interface, held for one call; empty when it has none.
LvComPtr<IGatewayHandler> HandlerOf(IDispatch* handler)
{
    LvComPtr<IGatewayHandler> Handler;
    if (handler == NULL || FAILED(handler->QueryInterface(IID_IGatewayHandler, Handler.PutVoid())))
        return nullptr;
    return Handler;
}

LvComPtr<ILvAcessStatusUI> StatusUIOf(CItemObj* item)
{
    LvComPtr<ILvAcessStatusUI> UI;
    if (item->m_statusUI == NULL || FAILED(item->m_statusUI->QueryInterface(IID_ILvAcessStatusUI, UI.PutVoid())))
        return nullptr;
    return UI;
}

// The window the status UI names for the gateway's prompts; 0 for none.
LONG StatusUIContext(CItemObj* item)
{
    LvComPtr<ILvAcessStatusUI> UI = StatusUIOf(item);
    if (!UI)
        return 0;
    return UI->GetContext();
}

HRESULT PutClientWindow(IGatewayHandler* handler, LONG window)
{
    LvComPtr<IGatewayClient> Client;
    HRESULT Hr = handler->get_GatewayClient(Client.Put());
    if (FAILED(Hr) || !Client)
        return FAILED(Hr) ? Hr : E_FAIL;
    return Client->put_WindowHandle(window);
}

// Whether the status object's window is shown.
bool StatusWindowVisible(CItemObj* item)
{
    LvComPtr<IDispatch> Status;
    if (item->m_statusObject == NULL || FAILED(item->m_statusObject->QueryInterface(IID_IDispatch, Status.PutVoid())))
        return false;
    LvVariant Window;
    if (FAILED(Dispatch_GetProperty(Status.Get(), u"WindowHandle", VT_I4, Window.Put())))
        return false;
    const VARIANT* Got = Window.Get();
    return Got->vt == VT_I4 && Got->lVal != 0 && IsWindowVisible((HWND)(ULONG_PTR)(DWORD)Got->lVal);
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
    LvBstr Handle;
    item->get_Handle(Handle.Put());
    handler->put_LVObjectHandle(Handle.Get());
    return NamedCollection;
}

LONG NumberOf(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
{
    LONG Value = 0;
    (item->*get)(&Value);
    return Value;
}

}  // namespace

void BeginGatewayRequest(IDispatch* handler, CItemObj* item)
{
    LvComPtr<IGatewayHandler> H = HandlerOf(handler);
    if (!H)
        return;
    LONG Context = StatusUIContext(item);
    if (Context != 0)
        PutClientWindow(H.Get(), Context);
    DWORD Mode = item->m_gatewayMode;
    if (item->HookGatewayEvents(handler) == S_OK || StatusWindowVisible(item))
        Mode |= ModeListened;
    SetTaskGateway(item, handler);
    EnsureErrorReportObject(handler, item);
    SetGatewayShellNotification(handler, !(item->m_options & ItemOptNoChangeNotices));
    LONG Saved = 0;
    H->SetMode((LONG)Mode, -1, &Saved);
    item->m_savedGatewayMode = (DWORD)Saved;
    item->m_gatewayInUse = handler;
    item->m_errorCode = 0;
}

HRESULT EndGatewayRequest(CItemObj* item, IDispatch* handler)
{
    item->m_gatewayInUse = NULL;
    LvComPtr<IGatewayHandler> H = HandlerOf(handler);
    if (!H)
        return E_INVALIDARG;
    LONG Error = 0;
    if (SUCCEEDED(H->GetLastError(&Error)))
        item->m_errorCode = Error;
    LONG Dropped = 0;
    HRESULT Result = H->SetMode((LONG)item->m_savedGatewayMode, -1, &Dropped);
    SetGatewayShellNotification(handler, true);
    SetTaskGateway(item, NULL);
    item->UnhookGatewayEvents();
    if (StatusUIContext(item) != 0)
        Result = PutClientWindow(H.Get(), 0);
    return Result;
}

static void EnsureErrorReportObject(IDispatch* handler, CItemObj* item)
{
    if (item->m_errorReport == NULL) {
        LvComPtr<IErrorReportObj> Report;
        if (FAILED(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_INPROC_SERVER, IID_IErrorReportObj,
                                    Report.PutVoid())) ||
            !Report)
            return;
        Report->put_Silent((item->m_gatewayMode & ModeSilentErrors) ? 1 : 0);
        item->m_errorReport = Report.Detach();
    }
    LvComPtr<IGatewayHandler> H = HandlerOf(handler);
    if (!H)
        return;
    LvComPtr<IGatewaySettings> Settings;
    LvComPtr<IDispatch> Report;
    if (SUCCEEDED(H->get_GatewaySettings(Settings.Put())) && Settings &&
        SUCCEEDED(item->m_errorReport->QueryInterface(IID_IDispatch, Report.PutVoid())))
        Settings->put_ErrorReportObject(Report.Get());
    Report.Reset();
}

void ReportError(CItemObj* item, LONG status, UINT captionId, UINT textId)
{
    EnsureErrorReportObject(NULL, item);
    LvComPtr<IErrorReportObj> Report;
    if (item->m_errorReport == NULL ||
        FAILED(item->m_errorReport->QueryInterface(IID_IErrorReportObj, Report.PutVoid())))
        return;
    // The table's cache holds one text at a time: each is copied at once.
    LvBstr Caption, Text;
    Caption.Attach(TableText(captionId));
    Text.Attach(TableText(textId));
    WString ErrorType;
    const WCHAR* Format = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule,
                                          ItemTextErrorType);
    if (Format != NULL)
        ErrorType.Format(Format, status);
    LvBstr Type(ErrorType.GetText() != NULL ? ErrorType.GetText() : u"");
    Report->SetErrorInfo(Caption.Get(), Type.Get(), Text.Get(), NULL);
}

int IsTaskRunning(CItemObj* item)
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

HRESULT ClearContainerCache(CItemObj* item, IDispatch* handler)
{
    LvComPtr<IGatewayHandler> H = HandlerOf(handler);
    if (!H)
        return E_INVALIDARG;
    VARIANT_BOOL Container = VARIANT_FALSE;
    item->get_IsContainer(&Container);
    LONG Collection = 0;
    if (!Container) {
        LvComPtr<IItemObj> Parent;
        {
            LvComPtr<IDispatch> ParentObject;
            if (FAILED(item->get_ParentItemObject(ParentObject.Put())) || !ParentObject)
                return 1;
            if (FAILED(ParentObject->QueryInterface(IID_IItemObj, Parent.PutVoid())) || !Parent)
                return 1;
        }
        if (NumberOf(Parent.Get(), &IItemObj::get_TypeNum) == NumberOf(Parent.Get(), &IItemObj::get_BaseTypeNum))
            Collection = NumberOf(Parent.Get(), &IItemObj::get_HandleNum);
        else
            Collection = NamedHandle(H.Get(), Parent.Get());
        Parent.Reset();
    } else {
        LONG Type = NumberOf(item, &IItemObj::get_TypeNum);
        if (Type == 1)
            Collection = 0;
        else if (NumberOf(item, &IItemObj::get_BaseTypeNum) != 2)
            return 0;
        else if (Type == 2)
            Collection = NumberOf(item, &IItemObj::get_HandleNum);
        else
            Collection = NamedHandle(H.Get(), item);
    }
    LONG Status = 0;
    return H->ClearCollectionCache(Collection, NULL, &Status);
}

LONG ShareStatusObjects(CItemObj* from, CItemObj* to)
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

void CopyErrorState(CItemObj* from, CItemObj* to)
{
    to->m_operationStatus = from->m_operationStatus;
    to->m_errorCode = from->m_errorCode;
    Reference_Replace(to->m_errorReport, from->m_errorReport);
}

static void SetGatewayShellNotification(IDispatch* handler, bool on)
{
    LvComPtr<IGatewayHandler> H = HandlerOf(handler);
    LONG Status = 0;
    if (H)
        H->SetShellNotification(on ? -1 : 0, NULL, NULL, &Status);
}

static void SetTaskGateway(CItemObj* item, IDispatch* handler)
{
    if ((item->m_options & ItemOptWorkerCopy) && item->m_taskContext != NULL)
        LvTaskContext::SetRunningGateway(item->m_taskContext, handler);
}
