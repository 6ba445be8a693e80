// The task context of an asynchronous item operation: the worker thread,
// the marshalling of the items, polling, waiting, cancelling and the
// collection of the results; and the item members TaskStatus and
// CancelTask.
#include "items/itemframe.h"
#include "items/itemtask.h"

#include "items/enumobj.h"
#include "items/itemfields.h"
#include "items/eventforwarder.h"
#include "items/itemstatus.h"
#include "items/itemtexts.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemtransfer.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"

#include "win32/win32window.h"

#include <new>

// Guards the fields both threads touch while a worker runs: the context's Status, WorkerItem and
// RunningGateway. The worker's final hand-over and the caller's firing of worker events both hold
// it, so the worker copy cannot be released while one of its events is being dispatched.
LvCriticalSection LvTaskLock;

namespace {

// What Start waits for the worker copy, and the join's polling step.
constexpr DWORD StartWait = 120000;
constexpr DWORD JoinStep = 10;
// How often a waiting caller looks for the worker copy's pending event.
constexpr DWORD WaitStep = 10;

// A user's password, left out of the record the worker copy was made from,
// goes from the caller to the copy in memory.
void TakePassword(CItemObj* caller, CItemObj* worker)
{
    // Does nothing unless the caller's block holds the user password property. Run calls this
    // before it sets StartedEvent, while the caller's thread is still waiting in Start, so the
    // caller's item is not changing under the read.
    if (caller->m_infoBlock == NULL || LvxInfo_HasProp(caller->m_infoBlock, ItemPropUserPassword) != S_OK)
        return;
    LvBstr Name(u"password");
    VARIANT Password;
    VariantInit(&Password);
    if (caller->get_CustomProp(Name.Get(), 1, &Password) == S_OK && Password.vt == VT_BSTR)
        worker->put_CustomProp(Name.Get(), 1, Password);
    // The password text goes through WipeBstr instead of a plain VariantClear; a value of another
    // type holds no password and is cleared normally.
    if (Password.vt == VT_BSTR)
        WipeBstr(&Password.bstrVal);
    else
        VariantClear(&Password);
}

// Option bits that describe the caller's own references and files, never
// taken from a record of the worker copy.
constexpr DWORD CallerOwnOptions = ItemOptAutoDelete | ItemOptHoldsGateway | ItemOptHoldsServer | ItemOptWorkerCopy;

// Holds LvTaskLock for the length of a scope, so early returns release it too. Copying is deleted
// because a second destructor would leave the lock twice.
class TaskLockHold {
public:
    TaskLockHold() { LvTaskLock.Enter(); }
    ~TaskLockHold() { LvTaskLock.Leave(); }
    TaskLockHold(const TaskLockHold&) = delete;
    TaskLockHold& operator=(const TaskLockHold&) = delete;
};

// A block of a same-process record that was never loaded leaves the
// transfer table before it is freed, so that its memory cannot pass for a
// later record.
void FreeItemStream(HGLOBAL& block)
{
    if (block == NULL)
        return;
    {
        // The stream is opened with FALSE, so releasing it does not free the block. The inner
        // scope ends the stream before GlobalFree runs on the memory beneath it.
        LvComPtr<IStream> Stream;
        if (SUCCEEDED(CreateStreamOnHGlobal(block, FALSE, Stream.Put())))
            ItemTransfer_TakeRecord(Stream.Get());
    }
    GlobalFree(block);
    block = NULL;
}

void CloseHandleOf(HANDLE& handle)
{
    if (handle != NULL)
        CloseHandle(handle);
    handle = NULL;
}

// The window of the item's status object at the start; NULL for none.
HWND StatusWindowOf(CItemObj* item)
{
    LvComPtr<IDispatch> Status;
    if (item->m_statusObject == NULL || FAILED(item->m_statusObject->QueryInterface(IID_IDispatch, Status.PutVoid())))
        return NULL;
    LvVariant Window;
    // The cast through DWORD widens the handle without its sign: an lVal with the bits 0x80001234
    // is a negative LONG, but becomes 0x0000000080001234 in a 64-bit handle, not
    // 0xFFFFFFFF80001234.
    if (SUCCEEDED(Dispatch_GetProperty(Status.Get(), u"WindowHandle", VT_I4, Window.Put())) && Window.Value.vt == VT_I4)
        return (HWND)(ULONG_PTR)(DWORD)Window.Value.lVal;
    return NULL;
}

// Waits for the worker's end on the caller's thread, which keeps serving
// its windows meanwhile: the gateway handler the caller is bound to has
// its event window there, and the worker's request on that handler only
// ends when the window gets its messages. Between rounds, the worker's
// pending event is fired when the context asks for it.
void WaitForWorker(LvTaskContext* context, bool dispatchEvents)
{
    HANDLE Done = context->DoneEvent;
    for (;;) {
        // Three kinds of wake-up: WAIT_OBJECT_0 is the worker's end, WAIT_OBJECT_0 + 1 is new
        // window input, and a timeout after 10 ms gives the loop a chance to look at the
        // completion event, which is not among the handles waited on. A failed wait counts as the
        // end, so the loop cannot spin on a bad handle.
        DWORD Woken = MsgWaitForMultipleObjects(1, &Done, FALSE, WaitStep, QS_ALLINPUT);
        if (Woken == WAIT_OBJECT_0 || Woken == WAIT_FAILED)
            return;
        MSG Message;
        // The queue is emptied completely, because MsgWaitForMultipleObjects does not wake again
        // for messages that were already in the queue when it was last examined.
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
        if (!dispatchEvents)
            continue;
        // The worker clears WorkerItem and releases its copy under this same lock, so a non-NULL
        // Worker stays alive until the dispatch below has returned.
        TaskLockHold Hold;
        CItemObj* Worker = context->WorkerItem;
        if (Worker != NULL && Worker->m_completionEvent != NULL &&
            WaitForSingleObject(Worker->m_completionEvent, 0) == WAIT_OBJECT_0) {
            // Reset before the dispatch, not after it: a signal that arrives while the event is
            // being fired then stays set for the next round.
            ResetEvent(Worker->m_completionEvent);
            context->CallerItem->DispatchGatewayEvent(Worker);
        }
    }
}

// DoneEvent is set last, after Run has released the worker copy and COM is closed on this thread.
// The context must outlive that call, which is why Stop waits for DoneEvent and then for the
// thread itself before the context is deleted.
DWORD LvTaskThreadProc(LPVOID parameter)
{
    auto* Context = static_cast<LvTaskContext*>(parameter);
    CoInitialize(NULL);
    HRESULT Hr = LvTaskContext::Run(Context);
    CoUninitialize();
    SetEvent(Context->DoneEvent);
    return (DWORD)Hr;
}

// Loads the second item from its stream (which is freed); none on failure.
LvComPtr<CItemObj> TakeSecondItem(LvTaskContext* context, LONG* status)
{
    LvComPtr<CItemObj> Second;
    // Without a second stream the result is empty and *status is untouched; RunTransfer turns that
    // case into LVOSTR_E_BADPARAM. With one, the block is freed whether or not the load worked, so
    // a second call finds nothing.
    if (context->SecondItemStream == NULL)
        return Second;
    if (FAILED(LvTaskContext::UnmarshalItem(context->SecondItemStream, Second.Put(), status)))
        Second.Reset();
    FreeItemStream(context->SecondItemStream);
    return Second;
}

// The list moves on exactly S_OK; an S_FALSE from the load leaves the caller's children as they
// were. The loaded bit is set on the copy before Run saves its final record, and it is not one of
// CallerOwnOptions, so CollectResults does not put the caller's old bit back.
HRESULT RunLoadChildren(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    HRESULT Hr = worker->LVLoadChildren(status);
    if (Hr == S_OK) {
        worker->m_options |= ItemOptChildrenLoaded;
        // The list object moves to the caller, which waits meanwhile.
        CItemObj* Caller = context->CallerItem;
        CEnumObj::MoveList(Caller->m_childList, worker->m_childList, Caller);
    }
    return Hr;
}

// FlagsValue comes from the VT_I4 argument given to Start and is 0 when there was none.
HRESULT RunLoadProps(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    return worker->DoLoadProps((LONG)context->FlagsValue, status);
}
HRESULT RunSaveProps(LvTaskContext*, CItemObj* worker, LONG* status) { return worker->LVSaveProps(status); }
HRESULT RunUpload(LvTaskContext*, CItemObj* worker, LONG* status) { return worker->LVUpload(status); }
HRESULT RunCreate(LvTaskContext*, CItemObj* worker, LONG* status) { return worker->LVCreate(status); }
HRESULT RunDelete(LvTaskContext*, CItemObj* worker, LONG* status) { return worker->LVDelete(status); }

HRESULT RunLock(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    // VARIANT_TRUE is -1, so the flag is reduced to 1 or 0 before it is passed on.
    return worker->LVLock(context->LockFlag ? 1 : 0, status);
}

HRESULT RunDownload(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    return worker->LVDownload((LONG)context->FlagsValue, status);
}

// Copy and move: the destination travels as the second item.
HRESULT RunTransfer(LvTaskContext* context, CItemObj* worker, LONG* status, bool move)
{
    LvComPtr<CItemObj> Destination = TakeSecondItem(context, status);
    // A status already set by a failed load is kept; only a still-zero status, meaning no
    // destination was sent, becomes LVOSTR_E_BADPARAM.
    if (!Destination) {
        if (*status == 0)
            *status = LVOSTR_E_BADPARAM;
        return E_INVALIDARG;
    }
    return move ? worker->LVMove(Destination.Get(), status) : worker->LVCopy(Destination.Get(), status);
}

HRESULT RunCopy(LvTaskContext* context, CItemObj* worker, LONG* status) { return RunTransfer(context, worker, status, false); }
HRESULT RunMove(LvTaskContext* context, CItemObj* worker, LONG* status) { return RunTransfer(context, worker, status, true); }

}  // namespace

// Indexed by task kind, so the order must follow the LvTask constants: kind 8, LvTaskDownload,
// picks RunDownload. Kinds start at 1, which leaves entry 0 empty; Run answers an empty entry or a
// kind of 12 and above with an error.
LvTaskKindRoutine LvTaskContext::KindRoutines[LvTaskKinds] = {
    NULL,       RunLoadChildren, RunLoadProps, RunSaveProps, RunCreate, RunDelete,
    RunLock,    RunUpload,       RunDownload, RunCopy,      RunMove,   LvRunFindTask,
};
LPTHREAD_START_ROUTINE LvTaskContext::WorkerProc = LvTaskThreadProc;
DWORD LvTaskContext::StartTimeout = StartWait;

// Runs on the caller's thread and derives the flags in order, since each test uses the earlier
// ones. A purely background item with listeners and no status UI gets 0x4, then 0x1, then 0x8,
// together 0xD. If the save fails, ItemStream stays NULL; the worker then cannot load its copy,
// and Start reports the failure.
LvTaskContext::LvTaskContext(CItemObj* callerItem)
    : Kind(0), RunningGateway(NULL), StatusWindow(StatusWindowOf(callerItem)), ListFile(NULL), Flags(0),
      Forwarder(NULL), CallerItem(callerItem), WorkerItem(NULL), CallerThread(GetCurrentThreadId()), Thread(NULL),
      StartedEvent(NULL), DoneEvent(NULL), StopEvent(NULL), Status(LvTaskCreated), FlagsValue(0),
      LockFlag(VARIANT_FALSE), ItemStream(NULL), SecondItemStream(NULL), Mode(callerItem->m_gatewayMode),
      WorkerStatus(0), WorkerError(0)
{
    VariantInit(&Criteria);
    if (callerItem->m_statusUI != NULL)
        Flags |= LvTaskHasStatusUI;
    if (callerItem->HasEventSinks())
        Flags |= LvTaskHasListeners;
    if (Flags != 0 || StatusWindow != NULL)
        Flags |= LvTaskEventsWanted;
    if ((Flags & LvTaskHasListeners) && (Mode & LvTaskModeBackground) && !(Mode & LvTaskModeWaited))
        Flags |= LvTaskNeedsForwarder;
    MarshalItem(false, &Status, static_cast<IItemObj*>(callerItem), &ItemStream);
}

// The worker must be stopped first, because it reads the criteria and both stream blocks that are
// freed after it.
LvTaskContext::~LvTaskContext()
{
    Stop(this);
    VariantClear(&Criteria);
    FreeItemStream(ItemStream);
    FreeItemStream(SecondItemStream);
    RunningGateway = NULL;
    SysFreeString(ListFile);
    ListFile = NULL;
}

void LvTaskContext::Delete(LvTaskContext* context) { delete context; }

// Closing also sets the handles to NULL, and Wait and Stop read a NULL DoneEvent as "no worker to
// wait for". Call it only when the worker has signalled its end or was never created.
void LvTaskContext::CloseEvents()
{
    CloseHandleOf(StartedEvent);
    CloseHandleOf(DoneEvent);
    CloseHandleOf(StopEvent);
}

HRESULT LvTaskContext::MarshalItem(bool final, LONG* status, IUnknown* item, HGLOBAL* block)
{
    *block = NULL;
    LvComPtr<IPersistStream> Persist;
    LvComPtr<IStream> Stream;
    HRESULT Hr = item->QueryInterface(IID_IPersistStream, Persist.PutVoid());
    // FALSE keeps the memory block alive when the stream is released, so it can be handed to the
    // other thread as a plain handle.
    if (SUCCEEDED(Hr))
        Hr = CreateStreamOnHGlobal(NULL, FALSE, Stream.Put());
    // Save's BOOL parameter carries option bits here, 0x10000000 towards the worker and 0xAC000000
    // on the way back, not a plain TRUE or FALSE.
    if (SUCCEEDED(Hr))
        Hr = Persist->Save(Stream.Get(), (BOOL)(final ? LvTaskSaveFinal : LvTaskSaveToWorker));
    HGLOBAL Block = NULL;
    // The block is fetched even after a failed save, because the stream will not free it; it is
    // then either given to the caller or freed here.
    if (Stream && GetHGlobalFromStream(Stream.Get(), &Block) == S_OK) {
        if (SUCCEEDED(Hr))
            *block = Block;
        else
            FreeItemStream(Block);
    }
    Stream.Reset();
    Persist.Reset();
    if (FAILED(Hr) && status != NULL)
        *status = LVOSTR_E_SYSRES;
    return Hr;
}

// *item stays NULL unless the record loads completely. A NULL block, left by a failed save, fails
// with E_INVALIDARG and LVOSTR_E_SYSRES.
HRESULT LvTaskContext::UnmarshalItem(HGLOBAL block, CItemObj** item, LONG* status)
{
    *item = NULL;
    LvComPtr<CItemObj> Item;
    Item.Attach(new (std::nothrow) CItemObj);
    if (!Item || Item->m_infoBlock == NULL) {
        *status = LVOSTR_E_SYSRES;
        return E_OUTOFMEMORY;
    }
    LvComPtr<IStream> Stream;
    HRESULT Hr = block != NULL ? CreateStreamOnHGlobal(block, FALSE, Stream.Put()) : E_INVALIDARG;
    if (SUCCEEDED(Hr))
        Hr = Item->Load(Stream.Get());
    Stream.Reset();
    if (FAILED(Hr)) {
        *status = LVOSTR_E_SYSRES;
        return Hr;
    }
    *item = Item.Detach();
    return S_OK;
}

// The answer 1 is S_FALSE as an HRESULT and passes SUCCEEDED, so a caller that needs to know
// whether anything was copied must compare with S_OK. The block is consumed by the call.
HRESULT LvTaskContext::CopyBackSecondItem(LvTaskContext* context, CItemObj* item)
{
    if (context->SecondItemStream == NULL)
        return 1;
    LONG Status = 0;
    LvComPtr<CItemObj> Second = TakeSecondItem(context, &Status);
    LV_RETURN_HR_IF_NULL(E_FAIL, Second.Get());
    LONG Result = 0;
    return Second->CopyTo(item, 0, &Result);
}

// The pointer is stored without a reference. The worker has to set it back to NULL before the
// handler goes away, since Stop may pick it up from the other thread at any moment in between.
void LvTaskContext::SetRunningGateway(LvTaskContext* context, IDispatch* handler)
{
    TaskLockHold Hold;
    context->RunningGateway = handler;
}

bool LvTaskContext::RunOperationTask(CItemObj* item, DWORD kind, const VARIANT* argument, UINT captionId,
                                     LONG* status, HRESULT* result)
{
    // With neither bit set, *status and *result are untouched and the operation goes on
    // synchronously. The worker copy takes this way too, because Run strips both bits from its
    // mode.
    if (!(item->m_gatewayMode & (LvTaskModeWaited | LvTaskModeBackground)))
        return false;
    auto* Context = new (std::nothrow) LvTaskContext(item);
    if (Context == NULL) {
        *status = LVOSTR_E_SYSRES;
        ReportError(item, *status, captionId, ItemTextNoWorker);
        *result = S_FALSE;
        return true;
    }
    item->m_taskContext = Context;
    *result = Start(Context, kind, argument, status);
    if (*result != S_OK) {
        // The context stays the item's until the next busy check frees it.
        ReportError(item, *status, captionId, ItemTextNoWorker);
        return true;
    }
    // The waited bit wins when both are set, as in mode 0x2800000. Wait has already collected the
    // results, so the context can be deleted at once; a background context stays with the item
    // until it is polled to its end or cancelled.
    if (item->m_gatewayMode & LvTaskModeWaited) {
        LONG Failed = Wait(Context, status);
        Delete(Context);
        item->m_taskContext = NULL;
        *result = Failed ? S_FALSE : S_OK;
    }
    return true;
}

HRESULT LvTaskContext::Start(LvTaskContext* context, DWORD kind, const VARIANT* argument, LONG* status)
{
    context->Kind = kind;
    if (argument != NULL) {
        // The variant's type decides where the argument goes: a number to FlagsValue, an object to
        // the second stream, a Boolean to LockFlag. Other types are accepted for a search only,
        // which receives them as Criteria.
        switch (argument->vt) {
        case VT_I4:
            context->FlagsValue = (DWORD)argument->lVal;
            break;
        case VT_DISPATCH:
            if (argument->pdispVal == NULL ||
                FAILED(MarshalItem(false, NULL, argument->pdispVal, &context->SecondItemStream)))
                return E_UNEXPECTED;
            break;
        case VT_BOOL:
            context->LockFlag = argument->boolVal;
            break;
        default:
            if (kind != LvTaskFind) {
                *status = LVOSTR_E_BADPARAM;
                return E_INVALIDARG;
            }
            if (FAILED(VariantCopy(&context->Criteria, argument))) {
                *status = 0;
                return E_UNEXPECTED;
            }
        }
    }
    // The forwarder's window must be created here, on the caller's thread, because a window's
    // messages are delivered to the thread that created it.
    if (context->Flags & LvTaskNeedsForwarder) {
        context->Forwarder = new (std::nothrow) EventForwarder(context->CallerItem);
        // Without the window the worker signals its events by its own event.
        if (context->Forwarder != NULL && !context->Forwarder->Create(HWND_MESSAGE, 0)) {
            delete context->Forwarder;
            context->Forwarder = NULL;
        }
    }
    // Manual-reset events, initially unset, because one signal may be waited on twice: when the
    // worker ends before it starts its operation, Start's wait sees DoneEvent, and Stop then waits
    // on it again. An auto-reset event would be used up by the first wait and the second would not
    // end.
    context->StartedEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    context->DoneEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    context->StopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (context->StartedEvent == NULL || context->DoneEvent == NULL || context->StopEvent == NULL) {
        context->CloseEvents();
        *status = LVOSTR_E_FAIL;
        return E_FAIL;
    }
    // Running from here: a worker that ends at once hands its final status
    // over after this.
    context->Status = LVOSTR_INPROG;
    DWORD ThreadId = 0;
    context->Thread = CreateThread(NULL, 0, WorkerProc, context, 0, &ThreadId);
    if (context->Thread == NULL) {
        context->CloseEvents();
        context->Status = LVOSTR_E_SYSRES;
        *status = LVOSTR_E_SYSRES;
        return E_UNEXPECTED;
    }
    // StartedEvent comes first because the wait reports the lowest signalled index. A quick worker
    // may have set both events by now, and that still counts as a successful start.
    HANDLE Either[2] = {context->StartedEvent, context->DoneEvent};
    if (WaitForMultipleObjects(2, Either, FALSE, StartTimeout) != WAIT_OBJECT_0) {
        // The worker may still run: it is stopped and joined before the
        // events it waits on are closed.
        Stop(context);
        // Written after Stop has joined the worker; before that, Run could still replace it with
        // its own final status.
        context->Status = LVOSTR_E_SYSRES;
        *status = LVOSTR_E_SYSRES;
        return S_FALSE;
    }
    *status = LVOSTR_INPROG;
    return S_OK;
}

HRESULT LvTaskContext::Run(LvTaskContext* context)
{
    LvComPtr<CItemObj> Worker;
    LONG Status = 0;
    HRESULT Hr = UnmarshalItem(context->ItemStream, Worker.Put(), &Status);
    // Freed at once because the same field later carries the copy's final record back to the
    // caller.
    FreeItemStream(context->ItemStream);
    if (FAILED(Hr)) {
        // Ends without setting StartedEvent. The thread procedure then sets DoneEvent, by which
        // Start recognises that the worker never got its copy.
        TaskLockHold Hold;
        context->Status = Status;
        return Hr;
    }
    CItemObj* Caller = context->CallerItem;
    // The copy holds its own references on the caller's binding; a file
    // the caller would delete stays the caller's to delete.
    Worker->m_options &= ~(ItemOptAutoDelete | ItemOptHoldsGateway | ItemOptHoldsServer | ItemOptGatewayEvents);
    if (Caller->m_server != NULL) {
        Caller->m_server->AddRef();
        Worker->m_server = Caller->m_server;
        Worker->m_options |= ItemOptHoldsServer;
    }
    if (Caller->m_gateway != NULL) {
        Caller->m_gateway->AddRef();
        Worker->m_gateway = Caller->m_gateway;
        Worker->m_options |= ItemOptHoldsGateway;
    }
    Worker->m_excludedProps = Caller->m_excludedProps;
    Worker->m_excludedCoreProps = Caller->m_excludedCoreProps;
    TakePassword(Caller, Worker.Get());
    // Without the two task bits the copy's operation runs directly on this thread instead of
    // starting another task: 0x2000001 becomes 0x1.
    Worker->m_gatewayMode = context->Mode & ~(LvTaskModeBackground | LvTaskModeWaited);
    Worker->m_options |= ItemOptWorkerCopy;
    if (context->Flags & LvTaskEventsWanted)
        Worker->m_options |= ItemOptGatewayEvents;
    Worker->m_taskContext = context;
    Worker->PrepareCompletionSignal(context->Forwarder);
    {
        // WorkerItem must be published before StartedEvent is set, since the caller may poll for
        // events as soon as Start returns.
        TaskLockHold Hold;
        context->WorkerItem = Worker.Get();
    }
    SetEvent(context->StartedEvent);
    Worker->RaiseOpen();

    LvTaskKindRoutine Routine = context->Kind < LvTaskKinds ? KindRoutines[context->Kind] : NULL;
    if (Routine != NULL) {
        Hr = ComError_Guard([&]() { return Routine(context, Worker.Get(), &Status); });
    } else {
        Hr = E_INVALIDARG;
        Status = LVOSTR_E_CMDPROCESSING;
    }
    // Keeps a failed HRESULT from reaching the caller as status 0, which means success. S_FALSE is
    // not a failure here, so its status passes unchanged.
    if (FAILED(Hr) && Status == 0)
        Status = LVOSTR_E_UNKNOWN;
    Worker->RaiseTerminate(Status);

    // The hand-over is one step for the caller: under the lock the final record, status and error
    // are stored, the completion signal is taken down and the copy released. Status changes last,
    // so a poll that reads something other than LVOSTR_INPROG finds the record ready to collect.
    TaskLockHold Hold;
    Worker->m_taskContext = NULL;
    if (FAILED(MarshalItem(true, NULL, static_cast<IItemObj*>(Worker.Get()), &context->ItemStream)))
        context->ItemStream = NULL;
    context->WorkerStatus = Worker->m_operationStatus;
    context->WorkerError = Worker->m_errorCode;
    Worker->ClearCompletionSignal();
    context->WorkerItem = NULL;
    Worker.Reset();
    context->Status = Status;
    return Hr;
}

// Fires at most one pending event for each call, so a background caller has to keep polling to
// receive them. Waited tasks are left out because WaitForWorker fires theirs. The zero timeout
// only tests the event and does not block.
LONG LvTaskContext::PollStatus(LvTaskContext* context, LONG* status)
{
    TaskLockHold Hold;
    if (context->Status == LVOSTR_INPROG && (context->Mode & LvTaskModeBackground) &&
        !(context->Mode & LvTaskModeWaited)) {
        CItemObj* Worker = context->WorkerItem;
        if (Worker != NULL && Worker->m_completionEvent != NULL &&
            WaitForSingleObject(Worker->m_completionEvent, 0) == WAIT_OBJECT_0) {
            ResetEvent(Worker->m_completionEvent);
            context->CallerItem->DispatchGatewayEvent(Worker);
        }
    }
    *status = context->Status;
    return 0;
}

LONG LvTaskContext::Wait(LvTaskContext* context, LONG* status)
{
    LONG Status;
    if (context->DoneEvent != NULL) {
        // The worker closes its completion event at the hand-over, so the
        // caller never blocks on it: it looks under the lock between
        // short waits for the end.
        WaitForWorker(context, true);
        // Closing the events first makes the following Stop skip its cancel branch; all that
        // remains for it is to remove the forwarder and join the thread.
        context->CloseEvents();
        Stop(context);
        DWORD WorkerBit = context->CallerItem->m_options & ItemOptWorkerCopy;
        CollectResults(context);
        context->CallerItem->m_options = (context->CallerItem->m_options & ~ItemOptWorkerCopy) | WorkerBit;
        Status = context->Status;
    } else {
        // No worker was started or its events are already closed. A status of 0 is not passed off
        // as success here but becomes LVOSTR_E_BADLINK.
        Status = context->Status == 0 ? LVOSTR_E_BADLINK : context->Status;
    }
    // The copy's own operation status outranks the task's: with WorkerStatus -104 and Status 0,
    // the caller gets -104 and the answer 1, which RunOperationTask turns into S_FALSE. Positive
    // codes such as 3 also answer 1.
    LONG Value = context->WorkerStatus != 0 ? context->WorkerStatus : Status;
    *status = Value;
    return Value != 0 ? 1 : 0;
}

// Can be called repeatedly, as CancelTask and then the destructor do: every handle and pointer is
// set to NULL once dealt with, so a second call finds nothing left.
LONG LvTaskContext::Stop(LvTaskContext* context)
{
    if (context->Forwarder != NULL) {
        context->Forwarder->Destroy();
        delete context->Forwarder;
        context->Forwarder = NULL;
    }
    if (context->DoneEvent != NULL) {
        SetEvent(context->StopEvent);
        // The handler is taken and cleared under the lock, but cancelled after the lock is
        // released. The worker needs the same lock in SetRunningGateway and for its hand-over, so
        // holding it during Cancel could keep the request from ending.
        LvComPtr<IDispatch> Running;
        {
            TaskLockHold Hold;
            Running.Assign(context->RunningGateway);
            context->RunningGateway = NULL;
        }
        if (Running) {
            LvComPtr<IGatewayHandler> Handler;
            LONG Result = 0;
            if (SUCCEEDED(Running.As(IID_IGatewayHandler, &Handler)))
                Handler->Cancel(&Result);
            Handler.Reset();
            Running.Reset();
        }
        // Messages are still served so that the cancelled request can finish, but no further
        // worker events are fired on the caller's item.
        WaitForWorker(context, false);
        context->CloseEvents();
    }
    // DoneEvent is set shortly before the thread returns, so the thread is joined as well; only
    // then can the context be deleted.
    if (context->Thread != NULL) {
        DWORD Code = STILL_ACTIVE;
        while (GetExitCodeThread(context->Thread, &Code) && Code == STILL_ACTIVE)
            Sleep(JoinStep);
        CloseHandleOf(context->Thread);
    }
    return 0;
}

// Run it only once the worker has handed over. The record is used up by the call, so a repeated
// call just sets the status and error again.
HRESULT LvTaskContext::CollectResults(LvTaskContext* context)
{
    CItemObj* Caller = context->CallerItem;
    HRESULT Hr = S_OK;
    if (context->ItemStream != NULL) {
        // Load replaces the whole item, so the caller's mode and its own option bits are saved
        // around it. The copy ran without the task bits; with the mode restored, a background item
        // stays one for its next operation.
        DWORD Mode = Caller->m_gatewayMode;
        DWORD Own = Caller->m_options & CallerOwnOptions;
        {
            LvComPtr<IStream> Stream;
            Hr = CreateStreamOnHGlobal(context->ItemStream, FALSE, Stream.Put());
            if (SUCCEEDED(Hr))
                Hr = Caller->Load(Stream.Get());
        }
        FreeItemStream(context->ItemStream);
        Caller->m_options = (Caller->m_options & ~CallerOwnOptions) | Own;
        Caller->m_gatewayMode = Mode;
        // A failed load turns a successful task into LVOSTR_E_SYSRES, but does not hide an error
        // the task already had.
        if (FAILED(Hr) && context->Status == 0)
            context->Status = LVOSTR_E_SYSRES;
    }
    Caller->m_operationStatus = context->WorkerStatus != 0 ? context->WorkerStatus : context->Status;
    Caller->m_errorCode = context->WorkerError;
    return Hr;
}

HRESULT CItemObj::get_TaskStatus(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // S_FALSE tells the caller that no task is attached and that the value is the last operation's
    // status. S_OK means a task was found, either still running or just finished.
    if (m_taskContext == NULL) {
        *pVal = m_operationStatus;
        return S_FALSE;
    }
    LONG Status = 0;
    LvTaskContext::PollStatus(m_taskContext, &Status);
    // Collecting must come before the deletion, since the record lives in the context. Deleting
    // also joins the thread, which may still be on its way out after the hand-over.
    if (Status != LVOSTR_INPROG) {
        DWORD WorkerBit = m_options & ItemOptWorkerCopy;
        LvTaskContext::CollectResults(m_taskContext);
        m_options = (m_options & ~ItemOptWorkerCopy) | WorkerBit;
        LvTaskContext::Delete(m_taskContext);
        m_taskContext = NULL;
        *pVal = Status;
        return S_OK;
    }
    *pVal = LVOSTR_INPROG;
    if (m_options & ItemOptPollPause)
        Sleep(10);
    return S_OK;
}

HRESULT CItemObj::CancelTask(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    // Stop joins the worker first, so the record and status are final when they are collected.
    // *pRes is 0 however the task ended; its outcome is left in the item's operation status.
    if (m_taskContext != NULL) {
        LvTaskContext::Stop(m_taskContext);
        LvTaskContext::CollectResults(m_taskContext);
        LvTaskContext::Delete(m_taskContext);
        m_taskContext = NULL;
        *pRes = 0;
        return S_OK;
    }
    // Without a task, a request running directly on this item is cancelled through its handler.
    // When there is neither, the answer is S_OK with LVOSTR_NOCONNATTEMPT.
    if (m_gatewayInUse != NULL) {
        LvComPtr<IGatewayHandler> Handler;
        HRESULT Hr = m_gatewayInUse->QueryInterface(IID_IGatewayHandler, Handler.PutVoid());
        if (SUCCEEDED(Hr))
            Hr = Handler->Cancel(pRes);
        Handler.Reset();
        if (FAILED(Hr)) {
            m_gatewayInUse = NULL;
            *pRes = LVOSTR_E_FAIL;
            return E_FAIL;
        }
        return Hr;
    }
    *pRes = LVOSTR_NOCONNATTEMPT;
    return S_OK;
}
