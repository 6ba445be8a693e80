// Asynchronous item operations. The caller's item is never shared with
// the worker thread: it is saved into a memory stream, a worker copy is
// loaded from it on the worker thread and runs the operation there
// synchronously, and the copy's final state is saved back and loaded into
// the caller's item when the caller collects the result. The context is
// the caller's item's (at most one at a time) and is used on the caller's
// thread, except for what the worker hands over under LvTaskLock.
#pragma once

#include "items/itemobj.h"

#include "support/critsec.h"

// The worker's final hand-over against the caller's dispatching of the
// worker's events.
extern LvCriticalSection LvTaskLock;

// Task kinds: the operation the worker runs on its copy.
constexpr DWORD LvTaskLoadChildren = 1;
constexpr DWORD LvTaskLoadProps = 2;
constexpr DWORD LvTaskSaveProps = 3;
constexpr DWORD LvTaskCreate = 4;
constexpr DWORD LvTaskDelete = 5;
constexpr DWORD LvTaskLockItem = 6;
constexpr DWORD LvTaskUpload = 7;
constexpr DWORD LvTaskDownload = 8;
constexpr DWORD LvTaskCopy = 9;
constexpr DWORD LvTaskMove = 10;
constexpr DWORD LvTaskFind = 11;
constexpr DWORD LvTaskKinds = 12;

// Gateway modes that run an operation as a task.
constexpr DWORD LvTaskModeWaited = 0x800000;       // on a worker thread the caller waits for
constexpr DWORD LvTaskModeBackground = 0x2000000;  // in the background; the caller polls or cancels

// Flags of a context.
constexpr DWORD LvTaskEventsWanted = 0x1;     // a status UI, listeners or a status window
constexpr DWORD LvTaskHasStatusUI = 0x2;
constexpr DWORD LvTaskHasListeners = 0x4;
constexpr DWORD LvTaskNeedsForwarder = 0x8;   // listeners of a background task

// Status of a context before its start.
constexpr LONG LvTaskCreated = 2;

// Save options of an item's record: to the worker, and back from it.
constexpr DWORD LvTaskSaveToWorker = 0x10000000;
constexpr DWORD LvTaskSaveFinal = 0xAC000000;

class LvTaskContext;
// The operation of one kind on the worker copy; its status goes to *status.
typedef HRESULT (*LvTaskKindRoutine)(LvTaskContext* context, CItemObj* worker, LONG* status);
// Kind 11, the search (itemsearch.cpp): the criteria item, when there is
// one, travels as the second item and back.
HRESULT LvRunFindTask(LvTaskContext* context, CItemObj* worker, LONG* status);

class LvTaskContext {
public:
    // Fills the context from the caller's item and saves the item for the
    // worker; a failed save leaves status LVOSTR_E_SYSRES.
    explicit LvTaskContext(CItemObj* callerItem);
    // Stops the worker and frees what the context holds.
    ~LvTaskContext();
    LvTaskContext(const LvTaskContext&) = delete;
    LvTaskContext& operator=(const LvTaskContext&) = delete;

    // The asynchronous branch of an operation, after its busy check: false
    // when the item's gateway mode asks for no task. Otherwise a task of
    // the kind becomes the item's; a start that fails is reported under
    // the caption (6828); a waited task is waited for and freed (its
    // result and final status), a background one runs on (S_OK, status 1).
    static bool RunOperationTask(CItemObj* item, DWORD kind, const VARIANT* argument, UINT captionId, LONG* status,
                                 HRESULT* result);
    // Starts the worker on the kind with its argument (NULL for none) and
    // waits until the worker copy exists: S_OK with status 1; S_FALSE with
    // status LVOSTR_E_SYSRES when the worker ended first or did not start
    // in time (it is then stopped and joined); other failures as HRESULTs.
    static HRESULT Start(LvTaskContext* context, DWORD kind, const VARIANT* argument, LONG* status);
    // The status; while a background task runs, the worker copy's pending
    // event is fired on the caller's item.
    static LONG PollStatus(LvTaskContext* context, LONG* status);
    // Waits for the worker, firing its events, and collects the results:
    // 1 when the final status is not 0, else 0.
    static LONG Wait(LvTaskContext* context, LONG* status);
    // Destroys the forwarder, cancels the running request and joins the
    // worker.
    static LONG Stop(LvTaskContext* context);
    // Loads the worker copy's final state into the caller's item and gives
    // it the task's status and error.
    static HRESULT CollectResults(LvTaskContext* context);
    static void Delete(LvTaskContext* context);

    // An item's record in a new global memory block (the caller's): final
    // for the state back from the worker. Failure sets status
    // LVOSTR_E_SYSRES.
    static HRESULT MarshalItem(bool final, LONG* status, IUnknown* item, HGLOBAL* block);
    // A new item loaded from a block (the block stays the caller's).
    static HRESULT UnmarshalItem(HGLOBAL block, CItemObj** item, LONG* status);
    // Loads the second item back into item: 1 when there is none.
    static HRESULT CopyBackSecondItem(LvTaskContext* context, CItemObj* item);
    // The handler of the worker's running request (NULL: none).
    static void SetRunningGateway(LvTaskContext* context, IDispatch* handler);

    // The operations by kind; an empty entry answers E_INVALIDARG with
    // LVOSTR_E_CMDPROCESSING.
    static LvTaskKindRoutine KindRoutines[LvTaskKinds];
    // The worker thread's procedure and how long Start waits for it.
    static LPTHREAD_START_ROUTINE WorkerProc;
    static DWORD StartTimeout;

    // The worker thread's body: runs the kind on a worker copy and hands
    // the copy's final state over.
    static HRESULT Run(LvTaskContext* context);

    DWORD Kind;
    IDispatch* RunningGateway;     // not owned; under LvTaskLock
    HWND StatusWindow;
    BSTR ListFile;
    DWORD Flags;
    EventForwarder* Forwarder;     // owned; the caller's thread's
    CItemObj* CallerItem;          // not owned
    CItemObj* WorkerItem;          // the worker thread's; under LvTaskLock
    DWORD CallerThread;
    HANDLE Thread;
    HANDLE StartedEvent;
    HANDLE DoneEvent;
    HANDLE StopEvent;
    LONG Status;                   // under LvTaskLock once the worker runs
    DWORD FlagsValue;
    VARIANT Criteria;
    VARIANT_BOOL LockFlag;
    HGLOBAL ItemStream;
    HGLOBAL SecondItemStream;
    DWORD Mode;
    LONG WorkerStatus;
    LONG WorkerError;

private:
    void CloseEvents();
};
