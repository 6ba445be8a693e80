/*
 * Turns the event records that a gateway handler delivers to OnDataChange into calls on the status
 * interface, and holds the caller in WaitForCompletion while the request runs. Advise has to come
 * before the wait for records to arrive, and Unadvise ends the connection. The steps share result:
 * Advise, a close record, a cancel and AwaitCompletion can write it, and the wait returns its last
 * value.
 */
#include "servermap/ostrasink.h"
#include "servermap/logonstatus.h"

#include "support/gatewayeventrecord.h"

COstraSink::COstraSink(ILvAcessStatusUI* statusUI) : statusUI(statusUI), cookie(0), result(2), closeValue(0) {}

COstraSink::~COstraSink() { statusUI.Reset(); }

BOOL COstraSink::Advise(IUnknown* source)
{
    if (source == NULL || FAILED(source->QueryInterface(IID_IConnectionPoint, connectionPoint.PutVoid())))
        return FALSE;
    HRESULT Hr = connectionPoint->Advise(static_cast<IAdviseSink*>(this), &cookie);
    // Set even when the connection point refused the sink; a source that is null or no connection
    // point leaves result as it was.
    result = 1;
    return SUCCEEDED(Hr);
}

void COstraSink::Unadvise()
{
    if (connectionPoint.Get() == NULL)
        return;
    connectionPoint->Unadvise(cookie);
    connectionPoint.Reset();
    cookie = 0;
}

void COstraSink::CancelIfAsked()
{
    // Outside a wait gatewayHandler is empty, so a cancel has no effect here.
    if (statusUI.Get() != NULL && statusUI->IsCanceled() != 0 && gatewayHandler.Get() != NULL)
        gatewayHandler->Cancel(&result);
}

void COstraSink::OnDataChange(FORMATETC*, STGMEDIUM* medium)
{
    if (medium == NULL || medium->tymed != TYMED_HGLOBAL || GlobalSize(medium->hGlobal) < sizeof(GatewayEventRecord))
        return;
    auto* Record = (GatewayEventRecord*)GlobalLock(medium->hGlobal);
    if (Record == NULL)
        return;
    // Taken before the status interface is tested, so the outcome is kept even without one.
    if (Record->Type == GatewayEvent_Close) {
        result = (LONG)Record->Value2;
        closeValue = (LONG)Record->Value1;
    }
    ILvAcessStatusUI* Status = statusUI.Get();
    if (Status != NULL) {
        switch (Record->Type) {
        case GatewayEvent_Started:
            Status->OnConnect();
            break;
        case GatewayEvent_Connected:
            Status->OnConnectComplete();
            break;
        case GatewayEvent_Transfer:
            Status->OnSend((LONG)Record->Value1, (LONG)Record->Value2);
            CancelIfAsked();
            break;
        case GatewayEvent_Progress:
            Status->OnReceive((LONG)Record->Value1, (LONG)Record->Value2);
            CancelIfAsked();
            break;
        case GatewayEvent_Close:
            Status->OnClose();
            break;
        case GatewayEvent_StatusValues:
            // The status interface reads the record itself.
            Status->OnStatus(StatusCodeGatewayEvent, (LPCWSTR)Record);
            break;
        }
    }
    // Unlocked after the status call, because OnStatus is handed the locked record itself.
    GlobalUnlock(medium->hGlobal);
}

LONG COstraSink::WaitForCompletion(IUnknown* gateway)
{
    // Kept in the member so that CancelIfAsked can reach the handler from records arriving during
    // AwaitCompletion.
    if (gateway == NULL || FAILED(gateway->QueryInterface(IID_IGatewayHandler, gatewayHandler.PutVoid())))
        return result;
    LvComPtr<IGatewayClient> Client;
    if (SUCCEEDED(gatewayHandler->get_GatewayClient(Client.Put())) && Client.Get() != NULL)
        Client->put_WindowHandle(statusUI.Get() != NULL ? statusUI->GetContext()
                                                        : (LONG)(LONG_PTR)GetActiveWindow());
    gatewayHandler->AwaitCompletion(&result);
    gatewayHandler.Reset();
    return result;
}
