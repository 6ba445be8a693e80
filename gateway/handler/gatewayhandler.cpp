/*
 * Runs server requests for an automation client and reports their course to its sinks. A start
 * function stores the request in activeRequest, enters the start lock and runs it; the request
 * calls back through OnStart, OnConnected, the progress functions and OnComplete, which set flags
 * and percentages and fire events. OnComplete copies the results into the handler before the
 * request is destroyed, so they can still be asked for later. The status member ties it together:
 * the start and the completion write it, and the wait functions pump messages until it is no
 * longer LVOSTR_INPROG.
 */
#include "gateway/handler/gatewayhandler.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/handler/gatewayclient.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/tasks/lvtask.h"
#include "gateway/base/messagepump.h"
#include "gateway/http/serverresponse.h"
#include "gateway/base/socketmodule.h"
#include "gateway/ui/waitcursor.h"

#include "support/bstring.h"
#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/lvsupcore.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

#include <initializer_list>
#include <new>

namespace {

// An event record's block: shared (GMEM_DDESHARE) and zeroed.
constexpr UINT RecordAllocFlags = 0x2000 | GMEM_ZEROINIT;
// Between rounds of AwaitCompletion's pump.
constexpr DWORD InputWaitMs = 100;

// A count of 3,000,000,000 becomes 2,147,483,647 instead of turning negative as a LONG.
LONG Clip(ULONGLONG value) { return value > 0x7FFFFFFF ? 0x7FFFFFFF : (LONG)value; }

// The events' dispatch ids.
constexpr DISPID EventConnectComplete = 2, EventSend = 3, EventReceive = 4, EventClose = 5;

VARIANTARG LongArgument(LONG value)
{
    VARIANTARG Argument;
    VariantInit(&Argument);
    Argument.vt = VT_I4;
    Argument.lVal = value;
    return Argument;
}

// The argument only points at the caller's flag, which must therefore live until the event has
// been fired; a sink answers by writing through it.
VARIANTARG CancelArgument(VARIANT_BOOL* cancel)
{
    VARIANTARG Argument;
    VariantInit(&Argument);
    Argument.vt = VT_BOOL | VT_BYREF;
    Argument.byref = cancel;
    return Argument;
}

// An event on every sink of the point; arguments stand last first. The
// library's sinks are outside code, so their answers are not ours to judge.
void Fire(IConnectionPoint* point, DISPID id, std::initializer_list<VARIANTARG> lastFirst)
{
    if (point == NULL)
        return;
    // Three slots fit the longest event, the progress one with total, done and cancel. An event
    // with more arguments needs a larger array here.
    VARIANTARG Arguments[3];
    UINT Count = 0;
    for (const VARIANTARG& Argument : lastFirst)
        Arguments[Count++] = Argument;
    DISPPARAMS Params = {Arguments, NULL, Count, 0};
    Com_FireEvent(point, DIID__IGatewayHandlerEvents, id, &Params);
}

}  // namespace

// Both connection points may be NULL when memory is short, so their users check for that. A
// constructor has no result, so a window that could not be made shows only in the thread's last
// error.
CGatewayHandler::CGatewayHandler()
    : ownerThreadId(GetCurrentThreadId()),
      m_eventPoint(new (std::nothrow) CMyConnectionPoint(DIID__IGatewayHandlerEvents)),
      m_advisePoint(new (std::nothrow) CMyConnectionPoint(IID_IAdviseSink))
{
    GatewayApp.AttachThread(this);
    if (m_eventWindow.Create(LvsupModuleCore.ModuleInstance) == NULL)
        SetLastError(ERROR_OUTOFMEMORY);
}

CGatewayHandler::~CGatewayHandler()
{
    // The window goes first, so that no message reaches it while the members behind it are being
    // released. Windows lets only the thread that created a window destroy it.
    HWND Window = m_eventWindow.GetHandle();
    if (Window != NULL)
        DestroyWindow(Window);
    if (resultObject != NULL)
        resultObject->Release();
    free(shellIdList1);
    free(shellIdList2);
    DestroyActive();
    GatewayApp.DetachThread(this);
    if (itemObject != NULL)
        itemObject->Release();
    if (m_advisePoint != NULL)
        m_advisePoint->Release();
    if (m_eventPoint != NULL)
        m_eventPoint->Release();
}

BOOL CGatewayHandler::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(this);
        return TRUE;
    }
    return GatewayHandlerBase::FindInterface(riid, out);
}

HRESULT CGatewayHandler::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum != NULL)
        *ppEnum = NULL;
    return E_NOTIMPL;
}

HRESULT CGatewayHandler::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (ppCP == NULL)
        return E_POINTER;
    *ppCP = NULL;
    // Only the event interface is offered here; the advise point is handed out by
    // GetConnectionPoint. The caller gets its own reference.
    if (riid != DIID__IGatewayHandlerEvents || m_eventPoint == NULL)
        return CONNECT_E_NOCONNECTION;
    m_eventPoint->AddRef();
    *ppCP = m_eventPoint;
    return S_OK;
}

HRESULT CGatewayHandler::GetEventSource(GatewayEventSource** out)
{
    // The reference added here belongs to the caller, who must release it.
    AddRef();
    *out = this;
    return S_OK;
}

// ---- Events ----

void CGatewayHandler::NotifyAdviseSinks(DWORD type, DWORD value1, DWORD value2, DWORD value3, DWORD value4)
{
    LvComPtr<IEnumConnections> Connections;
    if (m_advisePoint == NULL || FAILED(m_advisePoint->EnumConnections(Connections.Put())))
        return;
    CONNECTDATA Connection;
    while (Connections->Next(1, &Connection, NULL) == S_OK) {
        LvComPtr<IUnknown> Connected;
        // Attach takes over the reference Next returned, so each round releases its own
        // connection.
        Connected.Attach(Connection.pUnk);
        LvComPtr<IAdviseSink> Sink;
        if (SUCCEEDED(Connected.As(IID_IAdviseSink, &Sink))) {
            // Every sink gets a fresh block, freed as soon as its call returns. A sink that wants
            // the record later has to copy it during OnDataChange.
            HGLOBAL Block = GlobalAlloc(RecordAllocFlags, GatewayEventRecordSize);
            if (Block != NULL) {
                auto* Record = (GatewayEventRecord*)GlobalLock(Block);
                *Record = {type, value1, value2, value3, value4};
                GlobalUnlock(Block);
                FORMATETC Format = {0, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
                STGMEDIUM Medium = {};
                Medium.tymed = TYMED_HGLOBAL;
                Medium.hGlobal = Block;
                Sink->OnDataChange(&Format, &Medium);
                GlobalFree(Block);
            }
        }
    }
}

// Connect goes to each sink on the second event interface when it has
// that one, with the handler, else on the first with 0. The sink count is
// read once; a slot is read under the lock and called outside it.
void CGatewayHandler::FireConnect()
{
    if (m_eventPoint == NULL)
        return;
    int Count = m_eventPoint->ConnectionCount();
    // Empty slots are passed over without counting. With sinks in slots 0 and 2 the count is 2,
    // slot 1 is skipped and the loop ends after slot 2.
    for (int Index = 0, Seen = 0; Index < MaxConnections && Seen < Count; Index++) {
        Lock();
        LvComPtr<IUnknown> Sink(m_eventPoint->Connections()[Index].pUnk);
        Unlock();
        if (!Sink)
            continue;
        Seen++;
        VARIANTARG Argument;
        VariantInit(&Argument);
        LvComPtr<IDispatch> Target;
        if (SUCCEEDED(Sink->QueryInterface(DIID__IGatewayHandlerEvents2, Target.PutVoid()))) {
            // The variant borrows the pointer: no AddRef is made and no VariantClear follows, so a
            // sink that keeps the handler must add its own reference.
            Argument.vt = VT_DISPATCH;
            Argument.pdispVal = static_cast<IGatewayHandler*>(this);
        } else if (SUCCEEDED(Sink->QueryInterface(DIID__IGatewayHandlerEvents, Target.PutVoid()))) {
            Argument.vt = VT_I4;
            Argument.lVal = 0;
        }
        // A sink with neither interface leaves Target empty and is skipped. The answer of Invoke
        // is ignored, so one failing sink does not keep the others from being called.
        if (Target) {
            DISPPARAMS Params = {&Argument, NULL, 1, 0};
            LvVariant Result;
            Target->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &Params, Result.Get(), NULL, NULL);
        }
    }
}

// Clears the percentages and the cancel flag left by an earlier request before any sink hears of
// the new one. The event flags are only added to here; AwaitCompletion is what resets them.
void CGatewayHandler::OnStart(LONG)
{
    eventFlags |= HandlerEvent_Started;
    sendPercent = 0;
    receivePercent = 0;
    cancelFlag = 0;
    FireConnect();
}

void CGatewayHandler::OnConnected()
{
    eventFlags |= HandlerEvent_Connected;
    NotifyAdviseSinks(GatewayEvent_Connected, 0, 0, 0, 0);
    VARIANT_BOOL Cancel = VARIANT_FALSE;
    Fire(m_eventPoint, EventConnectComplete, {CancelArgument(&Cancel)});
    // The wish to cancel is only noted here. The request learns of it at its next progress call,
    // when OnTransferStep copies the flag out.
    if (Cancel)
        cancelFlag = 1;
}

void CGatewayHandler::OnTransfer(LONG total, LONG done, LONG* cancel) { OnTransferStep(FALSE, total, done, cancel); }

void CGatewayHandler::OnProgress(LONG total, LONG done, LONG* cancel) { OnTransferStep(TRUE, total, done, cancel); }

// Send and receive progress alike: flag, percent, record, event, and the
// cancel flag back to the request.
void CGatewayHandler::OnTransferStep(BOOL receiving, LONG total, LONG done, LONG* cancel)
{
    if (receiving)
        eventFlags |= done == total ? HandlerEvent_ReceiveDone : HandlerEvent_Receiving;
    else
        eventFlags |= done == total ? HandlerEvent_SendDone : HandlerEvent_Sending;
    // A total of 0 cannot be divided by and leaves the percentage as it was; 50 of 200 gives 25.
    if (total != 0)
        (receiving ? receivePercent : sendPercent) = done * 100 / total;
    NotifyAdviseSinks(receiving ? GatewayEvent_Progress : GatewayEvent_Transfer, (DWORD)total, (DWORD)done, 0, 0);
    VARIANT_BOOL Cancel = VARIANT_FALSE;
    // Listed last first, so a sink sees total, done and cancel in that order.
    Fire(m_eventPoint, receiving ? EventReceive : EventSend,
         {CancelArgument(&Cancel), LongArgument(done), LongArgument(total)});
    // The flag stays set once a sink has cancelled, so every later step reports it too, until
    // OnStart clears it.
    if (Cancel)
        cancelFlag = 1;
    if (cancel != NULL)
        *cancel = cancelFlag;
}

void CGatewayHandler::OnComplete(int completionStatus, int code)
{
    // A request may end inside its own start call, on the thread that already holds this lock from
    // BeginStart, so the lock must let the same thread enter again. A completion on another thread
    // waits here until EndStart has left.
    m_startLock.Enter();
    eventFlags |= HandlerEvent_Completed;
    status = completionStatus;
    lastError = code;
    // While this is set GetStatus still answers LVOSTR_INPROG, so a sink that asks during the
    // events below, or a wait running elsewhere, does not take the request as finished too early.
    completing = TRUE;
    // The results are copied out now because the request or task holding them is deleted at the
    // end of the completion or by EndStart.
    if (activeRequest != NULL) {
        replyType = activeRequest->resultType;
        replyHandle = activeRequest->resultNumber;
        if (resultObject != NULL)
            resultObject->Release();
        // Cleared before the new object is taken, so a failed take leaves NULL and not a released
        // pointer.
        resultObject = NULL;
        IUnknown* Taken = NULL;
        if (SUCCEEDED(activeRequest->TakeResultObject(&Taken)))
            resultObject = Taken;
        completedBytes = activeRequest->receivedLength;
    } else if (activeTask != NULL) {
        replyType = activeTask->resultType;
        replyHandle = activeTask->resultNumber;
        FormatHandleList(activeTask->handledItems, handleList);
    }
    RebuildObjectHandle();
    NotifyAdviseSinks(GatewayEvent_Close, (DWORD)code, (DWORD)completionStatus, 0, 0);
    Fire(m_eventPoint, EventClose, {LongArgument(code), LongArgument(completionStatus)});
    // A request that ends while it is being started is destroyed by the
    // start frame, after its own call has returned.
    if (m_starting)
        m_endedWhileStarting = TRUE;
    else
        DestroyActive();
    // Lowered only after the sinks have returned and the results are in place; from here on
    // GetStatus gives the real status.
    completing = FALSE;
    m_startLock.Leave();
}

// Shows one step of a larger task to the connect sinks as if it were a request of its own. The
// object made here is never sent; it only carries the action text, trace name and URI for the
// sinks to read.
void CGatewayHandler::OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber, LONG itemType,
                               LONG)
{
    LvComPtr<CClientRequest> Step;
    Step.Attach(new (std::nothrow) CClientRequest);
    if (!Step)
        return;
    WString Action;
    Action.LoadModuleResourceText(actionTextId);
    Step->SetAction(commandId, WString_Text(Action));
    Step->SetTraceName(name != NULL ? name : u"", GetTickCount(), -1);
    WString Uri;
    // Only a download or upload of a known item gets a URI, such as "Get/" followed by its handle
    // text; for other steps it stays empty.
    if (itemType != 0 && handleNumber != 0 && (commandId == CMDID_DOWNLOAD || commandId == CMDID_UPLOAD)) {
        LvBstr Handle;
        if (SUCCEEDED(FormatNumericHandle(Handle.Put(), itemType, handleNumber)))
            Uri.Format(commandId == CMDID_DOWNLOAD ? u"Get/%s" : u"ApplyUpload/%s", Handle.Get());
    }
    LvBstr UriText(WString_Text(Uri));
    Step->put_RequestURI(UriText.Get());
    // The connect event's sinks read the step from the member.
    Reference_Replace(clientRequest, Step.Get());
    FireConnect();
    // The member is NULL again after the event, so a sink has to read the step during its call.
    Reference_Replace(clientRequest, static_cast<CClientRequest*>(NULL));
}

// Fires the same record and event as a completion, but leaves the handler's status, results and
// active request alone.
void CGatewayHandler::OnClosed(int closedStatus, int code)
{
    NotifyAdviseSinks(GatewayEvent_Close, (DWORD)code, (DWORD)closedStatus, 0, 0);
    Fire(m_eventPoint, EventClose, {LongArgument(code), LongArgument(closedStatus)});
}

void CGatewayHandler::OnStatusValues(LONG value1, LONG value2)
{
    // The two values travel in the third and fourth places of the record, with the first two 0.
    // Only advise sinks hear of them; no dispatch event is fired.
    NotifyAdviseSinks(GatewayEvent_StatusValues, 0, 0, (DWORD)value1, (DWORD)value2);
}

int CGatewayHandler::Login()
{
    LONG Status = LVOSTR_E_FAIL;
    // A failed call and a status set by the dialog are kept apart: only the former is turned into
    // LVOSTR_E_FAIL here.
    if (FAILED(DoLoginDialog(&Status)))
        return LVOSTR_E_FAIL;
    return Status;
}

// ---- The start frame ----

HRESULT CGatewayHandler::Answer(int result, LONG* Status)
{
    if (Status != NULL)
        *Status = result;
    // S_FALSE passes the SUCCEEDED test, so a caller has to look at Status, or compare with S_OK,
    // to notice a failure.
    return result == 0 ? S_OK : S_FALSE;
}

void CGatewayHandler::ApplyServer(BSTR serverUrl, BSTR authToken, BSTR proxy)
{
    if (accessData == NULL)
        return;
    // The token is kept as ANSI text, with NULL taken as empty. An empty server address is passed
    // on as NULL, just like a missing one.
    std::string Token = Wide_ToNarrow(authToken != NULL ? authToken : u"", CP_ACP);
    accessData->SetConnection(serverUrl != NULL && *serverUrl != 0 ? serverUrl : NULL, Token.c_str(), proxy);
}

BOOL CGatewayHandler::UsesXmlInterface() const
{
    return accessData != NULL && (accessData->flags & CLVAccessData::FlagLv2OrNoLv15) != 0;
}

std::u16string CGatewayHandler::UrlBase() const
{
    return accessData != NULL ? accessData->GetCgiBaseUrl() : std::u16string();
}

// Turns a caller's handle into a type and number. -4 stands for the current item object where the
// caller allows it, -3 and -2 for the object named by objectHandleText, and other numbers are
// taken as they are: 57 with default type 3 gives 3 and 57. Where items are not allowed, -4 passes
// through as a plain number. The outputs hold the defaults even on failure, so the result must be
// checked first.
HRESULT CGatewayHandler::ResolveHandle(LONG handle, WString& url, int defaultType, BOOL allowItem, int* type,
                                       int* number)
{
    *type = defaultType;
    *number = handle;
    if (handle == -4 && allowItem) {
        if (itemObject == NULL)
            return E_FAIL;
        *type = ItemLibrary_GetLong(itemObject, u"TypeNum");
        *number = ItemLibrary_GetLong(itemObject, u"HandleNum");
        return S_OK;
    }
    if (handle != -3 && handle != -2)
        return S_OK;
    HRESULT Hr = ResolveObjectHandle(type, number, url, WString_Text(objectHandleText));
    return SUCCEEDED(Hr) ? S_OK : E_FAIL;
}

HRESULT CGatewayHandler::StartRequest(CLvObject* request, int type, int number, DWORD flags, LONG* Status)
{
    // The temporary string from UrlBase lives until this whole call has returned, so the pointer
    // into it stays valid while the request starts.
    return StartRequestFrom(request, UrlBase().c_str(), type, number, flags, Status);
}

// Takes over the request, which DestroyActive later deletes. A NULL request is answered with
// LVOSTR_E_SYSRES before the lock is touched, so callers can pass the result of a nothrow new
// directly.
HRESULT CGatewayHandler::StartRequestFrom(CLvObject* request, const WCHAR* base, int type, int number, DWORD flags,
                                          LONG* Status)
{
    if (request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    // Set before Execute, because callbacks made during that call read the request from this
    // member.
    activeRequest = request;
    BeginStart();
    int Result = request->Execute(base, type, number, flags);
    // Lowered once the call has returned, so nothing is running inside the request any more when
    // EndStart deletes it.
    m_starting = FALSE;
    return EndStart(Result, Status);
}

// Same frame as StartRequestFrom, for a request that is sent to a complete URL.
HRESULT CGatewayHandler::StartRequestAt(CLvObject* request, const WCHAR* url, LONG* Status)
{
    if (request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    activeRequest = request;
    BeginStart();
    int Result = request->SendRequest(url);
    m_starting = FALSE;
    return EndStart(Result, Status);
}

// Same frame again, for a request that builds itself from an item object through Prepare.
HRESULT CGatewayHandler::StartItemRequest(CLvObject* request, const WCHAR* base, IDispatch* item, LONG* Status)
{
    if (request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    activeRequest = request;
    BeginStart();
    int Result = request->Prepare(base, item);
    m_starting = FALSE;
    return EndStart(Result, Status);
}

// Enters the lock and keeps it: each call must be followed by one EndStart on the same thread,
// which leaves it. The request's own call has to lie between the two.
void CGatewayHandler::BeginStart()
{
    m_startLock.Enter();
    m_startFrames++;
    m_starting = TRUE;
}

// Settles what the start call returned. LVOSTR_INPROG keeps the request alive and tells the caller
// 0, meaning started. If the request already ended during the call, the completion's status takes
// its place, so the caller sees the final result at once. With any result other than LVOSTR_INPROG
// the request is destroyed here.
HRESULT CGatewayHandler::EndStart(int result, LONG* Status)
{
    // Read and cleared together, so an early end of this request is not mistaken for one of the
    // next.
    BOOL Ended = m_endedWhileStarting;
    m_endedWhileStarting = FALSE;
    if (Ended && result == LVOSTR_INPROG)
        result = status;    // the completion's status
    if (result != LVOSTR_INPROG)
        DestroyActive();
    status = result;
    // The lock is left only if a BeginStart is still open, so an EndStart without one does not
    // release a lock it never took.
    if (m_startFrames > 0) {
        m_startFrames--;
        m_startLock.Leave();
    }
    return Answer(result == LVOSTR_INPROG ? 0 : result, Status);
}

// Sets each pointer to NULL after deleting it, so a second call, or one with nothing active, does
// nothing.
void CGatewayHandler::DestroyActive()
{
    delete activeRequest;
    activeRequest = NULL;
    delete activeTask;
    activeTask = NULL;
    delete lineageGetter;
    lineageGetter = NULL;
}

// ---- Status, cancel, mode, transfer information ----

HRESULT CGatewayHandler::GetStatus(LONG* Status)
{
    if (Status == NULL)
        return E_POINTER;
    *Status = completing ? LVOSTR_INPROG : status;
    return S_OK;
}

// Only asks for the end: the abort message is posted, so this returns before the event window has
// handled it. A Result of 0 does not mean that the request is over; GetStatus tells that.
HRESULT CGatewayHandler::Cancel(LONG* Result)
{
    RequestSocketAbort(ownerThreadId);
    HWND Window = m_eventWindow.GetHandle();
    if (Window != NULL)
        PostMessageW(Window, EventWindowAbort, 0, 0);
    if (Result != NULL)
        *Result = 0;
    return S_OK;
}

HRESULT CGatewayHandler::GetLastError(LONG* LastError)
{
    if (LastError == NULL)
        return E_POINTER;
    *LastError = lastError;
    return S_OK;
}

HRESULT CGatewayHandler::GetMode(LONG* CurrentMode)
{
    if (CurrentMode == NULL)
        return E_POINTER;
    // The mode joins the bits of two sources, and either may be absent and then adds nothing.
    DWORD Mode = settings != NULL ? settings->GetOptionFlags() : 0;
    if (accessData != NULL)
        Mode |= accessData->GetSecureFlags();
    *CurrentMode = (LONG)Mode;
    return S_OK;
}

HRESULT CGatewayHandler::SetMode(LONG Flags, LONG mask, LONG* CurrMode)
{
    // CurrMode receives the mode from before the change, so a caller can put it back later.
    LONG Before = 0;
    GetMode(&Before);
    if (CurrMode != NULL)
        *CurrMode = Before;
    // The profile is loaded only when the bit is set in both Flags and mask, and before the flags
    // are applied, so the caller's flags have the last word.
    if ((Flags & mask & 0x4000) != 0)
        LoadProfile();
    if (settings != NULL)
        settings->SetOptionFlags((DWORD)Flags, (DWORD)mask);
    if (accessData != NULL)
        accessData->ApplySecureFlags((DWORD)Flags, (DWORD)mask);
    return S_OK;
}

// While a request is active, the pointers that are not NULL choose the answer. All three give
// total, percentages and transferred bytes, with the byte counts clipped. Bytes and Percent give
// the transferred count as low and high halves, so 0x100000005 yields 5 and 1. Percent and Result
// give the total in the same way.
HRESULT CGatewayHandler::GetTransferInfo(LONG* Bytes, LONG* Percent, LONG* Result)
{
    if (activeRequest != NULL) {
        CHttpClient* Client = activeRequest->httpClient;
        if (Client == NULL)
            return E_UNEXPECTED;
        HttpTransferInfo Info = Client->GetTransferInfo();
        if (Bytes != NULL && Percent != NULL && Result != NULL) {
            *Bytes = Clip((ULONGLONG)Info.Total);
            *Percent = (LONG)Info.Percentages;
            *Result = Clip((ULONGLONG)Info.Transferred);
        } else if (Bytes != NULL && Percent != NULL) {
            *Bytes = (LONG)(ULONGLONG)Info.Transferred;
            *Percent = (LONG)((ULONGLONG)Info.Transferred >> 32);
        } else if (Percent != NULL && Result != NULL) {
            *Percent = (LONG)(ULONGLONG)Info.Total;
            *Result = (LONG)((ULONGLONG)Info.Total >> 32);
        } else {
            return E_POINTER;
        }
        return S_OK;
    }
    // Without an active request all three pointers are needed. Percent then holds the send share
    // in its high word and the receive share in its low word: 100 and 50 give 0x00640032.
    if (Bytes == NULL || Percent == NULL || Result == NULL)
        return E_POINTER;
    *Bytes = Clip(completedBytes);
    *Percent = (LONG)(((DWORD)sendPercent << 16) | ((DWORD)receivePercent & 0xFFFF));
    *Result = replyHandle;
    // Only after a full exchange can the response fill in a length or handle that the completion
    // left at 0.
    if (sendPercent == 100 && receivePercent == 100 && serverResponse != NULL) {
        if (completedBytes == 0)
            serverResponse->get_ContentLength(Bytes);
        if (replyHandle == 0) {
            LvBstr Handle;
            if (FAILED(serverResponse->get_LVHandle(Handle.Put())))
                return E_HANDLE;
            // The number follows the first dash, and atol stops at the next character that is not
            // a digit: "1-345-2" gives 345. Without a dash the result stays 0.
            const WCHAR* Dash = Handle.Get() != NULL ? wcschr(Handle.Get(), u'-') : NULL;
            if (Dash != NULL)
                *Result = (LONG)atol(Wide_ToNarrow(Dash + 1, CP_ACP).c_str());
        }
    }
    return S_OK;
}

// ---- Waits ----

HRESULT CGatewayHandler::AwaitCompletion(LONG* Status)
{
    // Keeps the module counted as in use while the pumped messages run other code.
    InterlockedIncrement(&ModuleLockCount);
    GatewayWaitContext Context;
    // Remembered once, because a message handled during the wait may register a client, and
    // WaitCursor::End must be called exactly when Begin was.
    BOOL WithClient = gatewayClient != NULL;
    if (WithClient)
        WaitCursor::Begin(m_eventWindow.GetHandle(), &Context);
    eventFlags = 0;
    GatewayApp.SetSyncWait(TRUE);
    // Cleared before the loop, so that only a step failing during this wait ends it.
    GatewayApp.SetStepFailed(FALSE);
    LONG Final = 0;
    for (;;) {
        // Status 0 ends the wait without pumping. Another final status is noticed further down,
        // after one round of messages.
        if (FAILED(GetStatus(&Final)) || Final == 0)
            break;
        UINT Quit = PumpMessagesUntilQuit(WithClient ? &Context : NULL);
        if (Quit != 0) {
            // Sent and not posted, so the window has handled the abort before the wait returns.
            SendMessageW(m_eventWindow.GetHandle(), EventWindowAbort, 0, 0);
            // Written after the abort, so a status stored by a completion during it is replaced by
            // the cancel code.
            Final = status = LVOSTR_E_CANCEL;
            break;
        }
        if (GatewayApp.HasStepFailed()) {
            Final = status = LVOSTR_E_BADLINK;
            break;
        }
        if (FAILED(GetStatus(&Final)) || Final != LVOSTR_INPROG)
            break;
        // Wakes on input, and after 100 ms at the latest, so a status change that brings no
        // message to this thread is still noticed.
        MsgWaitForMultipleObjects(0, NULL, FALSE, InputWaitMs, QS_ALLINPUT);
    }
    GatewayApp.SetSyncWait(FALSE);
    if (WithClient)
        WaitCursor::End(&Context);
    InterlockedDecrement(&ModuleLockCount);
    if (Status != NULL)
        *Status = Final;
    return Final == 0 ? S_OK : S_FALSE;
}

// Between rounds the wait sleeps until input arrives or the remaining time
// is up, rather than spinning on an empty queue.
HRESULT CGatewayHandler::Wait(LONG Timeout, VARIANT* HasResponse, LONG* Status)
{
    // A Timeout of 0 waits without limit. The result of AwaitCompletion is dropped, and the
    // outcome reaches the caller through Status alone.
    if (Timeout == 0) {
        AwaitCompletion(Status);
    } else {
        DWORD Start = GetTickCount();
        for (;;) {
            UINT Message = 0;
            // A message that ends the pump ends the wait as well: its number becomes the return
            // value, and Status and HasResponse are not written.
            if (PumpMessagesStep(NULL, &Message) == 0 && Message != 0)
                return (HRESULT)Message;
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // is 32 ms.
            LONG Elapsed = (LONG)(GetTickCount() - Start);
            if (Elapsed >= Timeout || status != LVOSTR_INPROG)
                break;
            // The check above leaves the remaining time above 0, so the cast to DWORD cannot turn
            // it into a huge wait.
            MsgWaitForMultipleObjects(0, NULL, FALSE, (DWORD)(Timeout - Elapsed), QS_ALLINPUT);
        }
        if (Status != NULL)
            *Status = status;
    }
    if (HasResponse != NULL) {
        // An empty variant is made a boolean first; one of another type is left untouched.
        if (HasResponse->vt == VT_EMPTY)
            HasResponse->vt = VT_BOOL;
        if (HasResponse->vt == VT_BOOL)
            HasResponse->boolVal = serverResponse != NULL ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
}

// ---- Connection point and client registration ----

HRESULT CGatewayHandler::GetConnectionPoint(IUnknown** CPUnknown)
{
    if (CPUnknown == NULL)
        return E_POINTER;
    *CPUnknown = NULL;
    if (m_advisePoint == NULL)
        return E_OUTOFMEMORY;
    // QueryInterface adds the reference that the caller must release.
    return m_advisePoint->QueryInterface(IID_IUnknown, (void**)CPUnknown);
}

// The cookie is the handler's own address cut to 32 bits, and unregistering must present the same
// value or gets LVOSTR_E_BADPARAM. The client object is made on the first registration and reused
// after that; unregistering only clears its id and name.
HRESULT CGatewayHandler::RegisterClient(VARIANT_BOOL bRegister, LONG nClientID, BSTR pszClientName, LONG* pdwCookie,
                                        LONG* Status)
{
    clientId = nClientID;
    if (bRegister) {
        if (gatewayClient == NULL) {
            auto* Client = new (std::nothrow) CGatewayClient;
            if (Client == NULL)
                return Answer(LVOSTR_E_SYSRES, Status);
            gatewayClient = Client;
        }
        gatewayClient->put_ID(nClientID);
        gatewayClient->put_Name(pszClientName);
        if (pdwCookie != NULL)
            *pdwCookie = (LONG)(ULONG_PTR)static_cast<IGatewayHandler*>(this);
    } else {
        if (pdwCookie == NULL || *pdwCookie != (LONG)(ULONG_PTR)static_cast<IGatewayHandler*>(this))
            return Answer(LVOSTR_E_BADPARAM, Status);
        if (gatewayClient != NULL) {
            gatewayClient->put_ID(0);
            gatewayClient->put_Name(NULL);
        }
    }
    status = 0;
    return Answer(0, Status);
}

// Writes the entry count, then each handle after a comma, with a colon and the result path where
// the list has one. Two entries of which the second has a path give "2,handle,handle:path"; an
// empty list gives "0".
int CGatewayHandler::FormatHandleList(const CChangedItems& list, WString& text)
{
    text.Format(u"%d", (int)list.entries.size());
    for (const ChangedItemEntry& Entry : list.entries) {
        LVHandleStringT Handle(Entry.Type, Entry.Number, Entry.Version);
        text.Append(u",");
        text.Append(WString_Text(Handle));
        const LvxResultPathString* Path = list.FindPath(Entry);
        if (Path != NULL) {
            text.Append(u":");
            text.Append(WString_Text(*Path));
        }
    }
    return (int)list.entries.size();
}
