// Event forwarding: the gateway handler's events become the item's own.
// On the caller's thread an event goes to the status UI and then to every
// DItemObjEvents sink. A worker copy fires nothing: it records the event,
// signals its completion event and posts the event's message, and the
// caller's thread fires the recorded event on the caller's item under
// LvTaskLock, so that the caller's handlers run on the caller's thread.
#include "items/gatewaylink.h"
#include "items/eventforwarder.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "crt/crt.h"

#include <new>

namespace {

constexpr DISPID GatewayConnect = 1;
constexpr DISPID GatewayConnectComplete = 2;
constexpr DISPID GatewaySend = 3;
constexpr DISPID GatewayReceive = 4;
constexpr DISPID GatewayClose = 5;

// The k-th argument in source order (DISPPARAMS holds them last first).
VARIANT* Argument(DISPPARAMS* params, UINT k)
{
    if (params == NULL || k >= params->cArgs)
        return NULL;
    return &params->rgvarg[params->cArgs - 1 - k];
}

LONG LongArgument(DISPPARAMS* params, UINT k)
{
    VARIANT* Given = Argument(params, k);
    if (Given == NULL)
        return 0;
    LvVariant Value;
    LONG Number = 0;
    if (SUCCEEDED(VariantChangeType(Value.Put(), Given, 0, VT_I4)))
        Number = Value.Get()->lVal;
    return Number;
}

// The by-reference Cancel argument; the spare when it is not one.
VARIANT_BOOL* CancelArgument(DISPPARAMS* params, UINT k, VARIANT_BOOL* spare)
{
    VARIANT* Given = Argument(params, k);
    if (Given != NULL && Given->vt == (VT_BYREF | VT_BOOL) && Given->byref != NULL)
        return (VARIANT_BOOL*)Given->byref;
    return spare;
}

// The item's status UI, held; empty when it has none.
LvComPtr<ILvAcessStatusUI> StatusUIOf(CItemObj* item)
{
    LvComPtr<ILvAcessStatusUI> UI;
    if (item->m_statusUI == NULL || FAILED(item->m_statusUI->QueryInterface(IID_ILvAcessStatusUI, UI.PutVoid())))
        UI.Reset();
    return UI;
}

class StatusUIHold {
public:
    explicit StatusUIHold(CItemObj* item) : m_ui(StatusUIOf(item)), UI(m_ui.Get()) {}
    StatusUIHold(const StatusUIHold&) = delete;
    StatusUIHold& operator=(const StatusUIHold&) = delete;

private:
    LvComPtr<ILvAcessStatusUI> m_ui;

public:
    ILvAcessStatusUI* const UI;
};

VARIANT Long(LONG value)
{
    VARIANT V;
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

VARIANT CancelRef(VARIANT_BOOL* cancel)
{
    VARIANT V;
    V.vt = VT_BYREF | VT_BOOL;
    V.byref = cancel;
    return V;
}

bool IsWorker(CItemObj* item) { return (item->m_options & ItemOptWorkerCopy) != 0; }

// The windows a worker copy posts to: the task's status window and, for
// the events it forwards, the caller's forwarder window.
void PostEvent(CItemObj* worker, UINT message, WPARAM wParam, LPARAM lParam, bool toForwarder)
{
    if (worker->m_taskContext != NULL && worker->m_taskContext->StatusWindow != NULL)
        PostMessageW(worker->m_taskContext->StatusWindow, message, wParam, lParam);
    if (toForwarder && worker->m_completionWindow != NULL)
        PostMessageW(worker->m_completionWindow, message, wParam, lParam);
}

// Records an event of a worker copy; Terminate signals nothing.
void Record(CItemObj* worker, BYTE state, const LONG* first, const LONG* second)
{
    LvTaskLock.Enter();
    worker->m_completionState = state;
    if (first != NULL)
        worker->m_completionValue1 = *first;
    if (second != NULL)
        worker->m_completionValue2 = *second;
    if (state != ItemEventTerminate && worker->m_completionEvent != NULL)
        SetEvent(worker->m_completionEvent);
    LvTaskLock.Leave();
}

// A caller's handler asked the worker's request to cancel.
void TakeCancel(CItemObj* worker, VARIANT_BOOL* cancel)
{
    LvTaskLock.Enter();
    bool Cancelled = worker->m_cancelRequest != 0;
    LvTaskLock.Leave();
    if (Cancelled && cancel != NULL)
        *cancel = VARIANT_TRUE;
}

void AskCanceled(ILvAcessStatusUI* ui, VARIANT_BOOL* cancel)
{
    if (ui != NULL && ui->IsCanceled() != 0 && cancel != NULL)
        *cancel = VARIANT_TRUE;
}

}  // namespace

DWORD GatewayLink_RequestId(const WCHAR* parameters)
{
    if (parameters == NULL || parameters[0] != u'I' || parameters[1] != u'D' || parameters[2] != u'=')
        return 0;
    DWORD Id = 0;
    for (const WCHAR* At = parameters + 3; *At != 0; At++) {
        int Digit;
        if (*At >= u'0' && *At <= u'9')
            Digit = *At - u'0';
        else if (*At >= u'a' && *At <= u'f')
            Digit = *At - u'a' + 10;
        else if (*At >= u'A' && *At <= u'F')
            Digit = *At - u'A' + 10;
        else
            break;
        Id = (Id << 4) | (DWORD)Digit;
    }
    return Id;
}

LONG GatewayLink_ActionStatusCode(LONG actionId)
{
    static const struct {
        LONG Action;
        LONG Code;
    } Codes[] = {{1, 1},   {2, 3},   {3, 14},  {4, 8},   {5, 9},   {6, 4},   {7, 5},   {8, 16},  {9, 17},  {10, 10},
                 {11, 6},  {12, 15}, {13, 7},  {15, 18}, {16, 19}, {30, 20}, {31, 21}, {32, 22}};
    for (const auto& C : Codes)
        if (C.Action == actionId)
            return C.Code;
    return 0;
}

GatewayLink::GatewayLink(CItemObj* item) : m_item(item), m_point(NULL), m_cookie(0) {}

GatewayLink::~GatewayLink()
{
    if (m_point != NULL)
        m_point->Release();
}

BOOL GatewayLink::FindInterface(REFIID riid, void** out)
{
    if (riid == DIID__IGatewayHandlerEvents2) {
        *out = static_cast<_IGatewayHandlerEvents*>(this);
        return TRUE;
    }
    return MyIDispatchEventSinkImpl<_IGatewayHandlerEvents, DIID__IGatewayHandlerEvents>::FindInterface(riid, out);
}

HRESULT GatewayLink::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    VARIANT_BOOL Spare = VARIANT_FALSE;
    switch (dispIdMember) {
    case GatewayConnect: {
        VARIANT* Data = Argument(pDispParams, 0);
        if (Data != NULL && Data->vt == VT_DISPATCH)
            m_item->RaiseConnectWithHandler(Data->pdispVal);
        else
            m_item->RaiseConnect(LongArgument(pDispParams, 0));
        return S_OK;
    }
    case GatewayConnectComplete:
        m_item->RaiseConnectComplete(CancelArgument(pDispParams, 0, &Spare));
        return S_OK;
    case GatewaySend:
        m_item->RaiseSend(LongArgument(pDispParams, 0), LongArgument(pDispParams, 1),
                          CancelArgument(pDispParams, 2, &Spare));
        return S_OK;
    case GatewayReceive:
        m_item->RaiseReceive(LongArgument(pDispParams, 0), LongArgument(pDispParams, 1),
                             CancelArgument(pDispParams, 2, &Spare));
        return S_OK;
    case GatewayClose:
        m_item->RaiseClose(LongArgument(pDispParams, 0), LongArgument(pDispParams, 1));
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT GatewayLink::Connect(IDispatch* handler)
{
    LvComPtr<IConnectionPointContainer> Container;
    LV_RETURN_IF_FAILED(handler->QueryInterface(IID_IConnectionPointContainer, Container.PutVoid()));
    HRESULT Hr = Container->FindConnectionPoint(DIID__IGatewayHandlerEvents, &m_point);
    Container.Reset();
    if (FAILED(Hr)) {
        m_point = NULL;
        return Hr;
    }
    Hr = m_point->Advise(static_cast<_IGatewayHandlerEvents*>(this), &m_cookie);
    if (FAILED(Hr)) {
        m_point->Release();
        m_point = NULL;
    }
    return Hr;
}

HRESULT GatewayLink::Disconnect()
{
    if (m_point == NULL)
        return S_FALSE;
    m_point->Unadvise(m_cookie);
    m_point->Release();
    m_point = NULL;
    return S_OK;
}

HRESULT CItemObj::HookGatewayEvents(IDispatch* handler)
{
    if (m_statusUI != NULL || HasEventSinks())
        m_options |= ItemOptGatewayEvents;
    if (!(m_options & ItemOptGatewayEvents) || handler == NULL)
        return S_FALSE;
    UnhookGatewayEvents();
    m_options |= ItemOptGatewayEvents;
    LvComPtr<GatewayLink> Link;
    Link.Attach(new (std::nothrow) GatewayLink(this));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Link.Get());
    HRESULT Hr = Link->Connect(handler);
    LV_RETURN_IF_FAILED(Hr);
    m_gatewayLink = Link.Detach();
    return Hr;
}

HRESULT CItemObj::UnhookGatewayEvents()
{
    // A worker copy's later requests of the same operation want the
    // task's events as much as its first.
    if (!IsWorker(this) || m_taskContext == NULL || !(m_taskContext->Flags & LvTaskEventsWanted))
        m_options &= ~ItemOptGatewayEvents;
    if (m_gatewayLink == NULL)
        return S_FALSE;
    m_gatewayLink->Disconnect();
    m_gatewayLink->Release();
    m_gatewayLink = NULL;
    return S_OK;
}

HRESULT CItemObj::PrepareCompletionSignal(EventForwarder* forwarder)
{
    if (forwarder != NULL && forwarder->GetHandle() != NULL) {
        m_completionWindow = forwarder->GetHandle();
        return 1;
    }
    m_completionEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    return m_completionEvent != NULL ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

void CItemObj::ClearCompletionSignal()
{
    m_completionWindow = NULL;
    m_completionState = 0;
    m_completionFlag = 0;
    m_completionValue1 = 0;
    m_completionValue2 = 0;
    m_cancelRequest = 0;
    if (m_completionEvent != NULL)
        CloseHandle(m_completionEvent);
    m_completionEvent = NULL;
}

void CItemObj::RaiseOpen()
{
    if (IsWorker(this)) {
        LONG Zero = 0;
        Record(this, ItemEventOpen, &Zero, &Zero);
        PostEvent(this, ItemMsgOpen, 0, 0, false);
        return;
    }
    StatusUIHold Hold(this);
    if (Hold.UI != NULL) {
        LvBstr Title;
        if (get_Title(Title.Put()) == S_OK && Title.Get() != NULL && Title.Get()[0] != 0) {
            const WCHAR* Format =
                StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, ItemTextOpening);
            WString Text;
            if (Format != NULL && Text.Format(Format, Title.Get()) >= 0)
                Hold.UI->OnStatus(0, Text.GetText());
        }
        Title.Reset();
        Hold.UI->OnOpen(static_cast<IItemObj*>(this));
    }
    FireEvent(ITEMOBJEVENTS_DISPID_OPEN, NULL, 0);
}

void CItemObj::RaiseConnect(LONG data)
{
    if (IsWorker(this)) {
        Record(this, ItemEventConnect, NULL, NULL);
        PostEvent(this, ItemMsgConnect, (WPARAM)(DWORD)m_completionValue1, (LPARAM)(DWORD)m_completionValue2, true);
        return;
    }
    StatusUIHold Hold(this);
    if (Hold.UI != NULL)
        Hold.UI->OnConnect();
    VARIANT Args[1] = {Long(data)};
    FireEvent(ITEMOBJEVENTS_DISPID_CONNECT, Args, 1);
}

void CItemObj::RaiseConnectWithHandler(IDispatch* handler)
{
    if (IsWorker(this)) {
        LvComPtr<IGatewayHandler> Handler;
        LvComPtr<IClientRequest> Request;
        if (handler != NULL && SUCCEEDED(handler->QueryInterface(IID_IGatewayHandler, Handler.PutVoid())) &&
            SUCCEEDED(Handler->get_ClientRequest(Request.Put())) && Request) {
            LvBstr Parameters;
            Request->get_Parameters(Parameters.Put());
            LONG Id = (LONG)GatewayLink_RequestId(Parameters.Get());
            if (Id == 0)
                Id = (LONG)GetTickCount();
            Parameters.Reset();
            LVX_CMDID Action = (LVX_CMDID)0;
            Request->get_ActionId(&Action);
            LONG ActionId = (LONG)Action;
            // A second connect of the same request is a reconnection.
            LvTaskLock.Enter();
            m_completionFlag = m_completionState == ItemEventConnect && m_completionValue1 == Id
                                   ? (BYTE)(m_completionFlag + 1)
                                   : 0;
            LvTaskLock.Leave();
            Record(this, ItemEventConnect, &Id, &ActionId);
            Request.Reset();
        }
        LvComPtr<IGatewayClient> Client;
        if (Handler && m_taskContext != NULL && m_taskContext->StatusWindow != NULL &&
            SUCCEEDED(Handler->get_GatewayClient(Client.Put())) && Client) {
            LONG Window = 0, Code = 0;
            Client->get_CancelWindow(&Window);
            Client->get_CancelCode(&Code);
            if (Window != 0 && Code != 0)
                PostMessageW(m_taskContext->StatusWindow, ItemMsgCancelRoute, (WPARAM)(DWORD)Window,
                             (LPARAM)(DWORD)Code);
            Client.Reset();
        }
        Handler.Reset();
    }
    StatusUIHold Hold(this);
    if (Hold.UI != NULL)
        Hold.UI->OnOpen(handler);
    RaiseConnect(0);
}

void CItemObj::RaiseConnectComplete(VARIANT_BOOL* cancel)
{
    if (IsWorker(this)) {
        Record(this, ItemEventConnectComplete, NULL, NULL);
        PostEvent(this, ItemMsgConnectComplete, (WPARAM)(DWORD)m_completionValue1,
                  (LPARAM)(DWORD)m_completionValue2, true);
        TakeCancel(this, cancel);
        return;
    }
    StatusUIHold Hold(this);
    if (Hold.UI != NULL) {
        Hold.UI->OnConnectComplete();
        AskCanceled(Hold.UI, cancel);
    }
    VARIANT Args[1] = {CancelRef(cancel)};
    FireEvent(ITEMOBJEVENTS_DISPID_CONNECTCOMPLETE, Args, 1);
}

void CItemObj::RaiseSend(LONG total, LONG done, VARIANT_BOOL* cancel)
{
    if (IsWorker(this)) {
        Record(this, ItemEventSend, &total, &done);
        PostEvent(this, ItemMsgSend, (WPARAM)(DWORD)total, (LPARAM)(DWORD)done, true);
        TakeCancel(this, cancel);
        return;
    }
    StatusUIHold Hold(this);
    if (Hold.UI != NULL) {
        Hold.UI->OnSend(total, done);
        AskCanceled(Hold.UI, cancel);
    }
    VARIANT Args[3] = {CancelRef(cancel), Long(done), Long(total)};
    FireEvent(ITEMOBJEVENTS_DISPID_SEND, Args, 3);
}

void CItemObj::RaiseReceive(LONG total, LONG done, VARIANT_BOOL* cancel)
{
    if (IsWorker(this)) {
        Record(this, ItemEventReceive, &total, &done);
        PostEvent(this, ItemMsgReceive, (WPARAM)(DWORD)total, (LPARAM)(DWORD)done, false);
        TakeCancel(this, cancel);
        return;
    }
    StatusUIHold Hold(this);
    if (Hold.UI != NULL) {
        Hold.UI->OnReceive(total, done);
        AskCanceled(Hold.UI, cancel);
    }
    VARIANT Args[3] = {CancelRef(cancel), Long(done), Long(total)};
    FireEvent(ITEMOBJEVENTS_DISPID_RECEIVE, Args, 3);
}

void CItemObj::RaiseClose(LONG status, LONG error)
{
    if (IsWorker(this)) {
        Record(this, ItemEventClose, &status, &error);
        PostEvent(this, ItemMsgClose, (WPARAM)(DWORD)status, (LPARAM)(DWORD)error, true);
        return;
    }
    StatusUIHold Hold(this);
    if (Hold.UI != NULL)
        Hold.UI->OnClose();
    VARIANT Args[2] = {Long(error), Long(status)};
    FireEvent(ITEMOBJEVENTS_DISPID_CLOSE, Args, 2);
}

void CItemObj::RaiseTerminate(LONG status)
{
    if (IsWorker(this)) {
        LONG Handle = 0;
        if (m_infoBlock != NULL)
            get_HandleNum(&Handle);
        Record(this, ItemEventTerminate, &status, &Handle);
        PostEvent(this, ItemMsgTerminate, (WPARAM)(DWORD)status, (LPARAM)(DWORD)Handle, true);
        return;
    }
    // The type library declares Terminate(Status): the status alone.
    VARIANT Args[1] = {Long(status)};
    FireEvent(ITEMOBJEVENTS_DISPID_TERMINATE, Args, 1);
}

void CItemObj::DispatchGatewayEvent(CItemObj* workerCopy)
{
    LvTaskLock.Enter();
    workerCopy->AddRef();
    ComError_Guard([&]() -> HRESULT {
        VARIANT_BOOL Cancel = (VARIANT_BOOL)workerCopy->m_cancelRequest;
        switch (workerCopy->m_completionState) {
        case ItemEventOpen:
            RaiseOpen();
            break;
        case ItemEventConnect: {
            StatusUIHold Hold(this);
            if (Hold.UI != NULL) {
                WString Text;
                Text.Format(u"ID=%08X, RECONNECTS=%d", (DWORD)workerCopy->m_completionValue1,
                            (int)workerCopy->m_completionFlag);
                Hold.UI->OnStatus(GatewayLink_ActionStatusCode(workerCopy->m_completionValue2), Text.GetText());
            }
            RaiseConnect(0);
            break;
        }
        case ItemEventConnectComplete:
            RaiseConnectComplete(&Cancel);
            break;
        case ItemEventSend:
            RaiseSend(workerCopy->m_completionValue1, workerCopy->m_completionValue2, &Cancel);
            break;
        case ItemEventReceive:
            RaiseReceive(workerCopy->m_completionValue1, workerCopy->m_completionValue2, &Cancel);
            break;
        case ItemEventClose:
            RaiseClose(workerCopy->m_completionValue1, workerCopy->m_completionValue2);
            break;
        default:
            break;
        }
        workerCopy->m_cancelRequest = Cancel;
        return S_OK;
    });
    workerCopy->Release();
    LvTaskLock.Leave();
}
