// The background thread of an item view: one server request at a time for
// the item the view shows, so the view's thread never waits on the
// network. The item, the error report and the updated item cross the two
// threads as saved images in global memory; only the running request's
// gateway handler is touched from the view's thread, to cancel it.
//
// The slots belong to the worker from the moment it takes a request until
// it has ended it: ClearRequest during a request cancels it and marks it
// abandoned, frees nothing the worker may touch, and the worker drops what
// an abandoned request stored and posts nothing for it, so a view never
// reads the leftovers of a request it has given up while the next one runs.
#pragma once

#include "support/comptr.h"
#include "support/critsec.h"
#include "support/narrowstring.h"

#include "itemcat.h"
#include "lvgateway.h"

// A view's worker has ended a request: wParam the status (0 success),
// lParam the error code.
constexpr UINT WM_ITEMPANE_WORKER_DONE = WM_USER + 105;

// Worker states.
enum ItemPaneWorkerState : LONG {
    WorkerConstructed = 0,
    WorkerStarting = 1,
    WorkerIdle = 2,
    WorkerFailed = -1,
    WorkerCleared = 3,
    WorkerSubmitted = 4,
    WorkerExecuting = 5,
    WorkerDownloaded = 6,
    WorkerCompleted = 7,
    WorkerStopping = 8,
    WorkerStopped = 9,
};

// Request statuses of the family, beside the gateway's own.
constexpr LONG WorkerStatusNoReport = -202;
constexpr LONG WorkerStatusInvalidItem = -222;
constexpr LONG WorkerStatusNoServer = -10;
constexpr LONG WorkerStatusNoGateway = 2;
constexpr LONG WorkerStatusException = -500;

// The phrases of the family's failures (string resources).
enum ItemPaneWorkerText : UINT {
    TextUnknownError = 7027,
    TextInvalidObjectType = 7029,
    TextServerMapNotFound = 7030,
    TextGatewayFailedToOpen = 7031,
    TextInvalidObjectHandle = 7032,
    TextInvalidObjectVersion = 7033,
    TextUnsupportedDataType = 7034,
};

class ItemPaneWorkerThread {
public:
    ItemPaneWorkerThread();
    virtual ~ItemPaneWorkerThread();
    ItemPaneWorkerThread(const ItemPaneWorkerThread&) = delete;
    ItemPaneWorkerThread& operator=(const ItemPaneWorkerThread&) = delete;

    // ---- the view's side ----
    // The events and the thread, ready: S_OK, E_FAIL without events,
    // E_UNEXPECTED when the thread does not come up within two minutes.
    HRESULT Start();
    // Hands the item to the worker; a failed save leaves nothing to do.
    HRESULT SubmitRequest(HWND notifyWindow, IItemObj* item, DWORD parameter1, DWORD parameter2);
    // Before every SubmitRequest. A running request is cancelled and
    // abandoned (E_UNEXPECTED while it holds no gateway yet).
    HRESULT ClearRequest();
    // Ends the thread and deletes the reply file: S_OK.
    HRESULT Stop();
    // The reply file as an item list (deleted once read); each listed item
    // of type 4 gets parent as its parent item.
    HRESULT LoadResultList(IEnumObj** list, IItemObj* parent);
    // The message of the last failure; never fails.
    HRESULT GetErrorText(AStringW& text, LONG defaultStatus);
    // The last failure's report: S_OK, 1 when there is none, E_FAIL.
    HRESULT TakeErrorReport(IErrorReportObj** report);

    LONG State() const { return m_state; }
    // A state the request's own steps reach (a download done, a picture
    // there without one).
    void SetState(LONG state);
    const WCHAR* ReplyFile() { return m_replyFile.GetWide(); }
    DWORD ListFlags = 16;

protected:
    // ---- the worker's side ----
    // One request: non-zero when it completed, 0 when it failed; the
    // status and error code are posted.
    virtual int RunRequest(IItemObj* item, LONG* status, LONG* errorCode) { return 0; }
    // Sets the reply-file path; called with NULL by Start, with the
    // request's item by SubmitRequest.
    virtual void MakeReplyFileName(IItemObj* item) {}
    // Drops what a request stored that the view will not take (an
    // abandoned request's results).
    virtual void DiscardResults() {}

    // The report with its status, code and phrase saved into the slot.
    void StoreErrorReport(IErrorReportObj* report, LONG status, LONG errorCode, const WCHAR* phrase);
    // The same with the phrase from the module's string table.
    void SetErrorFromResource(IErrorReportObj* report, LONG status, LONG errorCode, UINT textId);
    // The running request's gateway, seen by ClearRequest and Stop; NULL
    // when the request has ended with it.
    void SetGateway(IGatewayHandler* gateway);
    // That gateway, read on the worker's thread, which alone sets it.
    IGatewayHandler* Gateway() const { return m_gateway.Get(); }
    // The request's gateway becomes the running one, silent, with no error
    // dialog and its errors in the report; its settings are answered.
    LvComPtr<IGatewaySettings> BeginGatewayRequest(IGatewayHandler* gateway, IErrorReportObj* report);
    // The settings let the report go, the gateway is forgotten and a
    // failure's report stored: 1 for a success, else 0.
    int EndGatewayRequest(IGatewaySettings* settings, IErrorReportObj* report, LONG status, LONG errorCode);
    // The request's item parameters.
    DWORD Parameter1() const { return m_parameter1; }
    DWORD Parameter2() const { return m_parameter2; }
    // The reply file deleted (a failure logged), its path forgotten.
    void DeleteReplyFile();
    // The reply file deleted; its path stays for the next request.
    void RemoveReplyFile();
    // A slot the worker fills: under the lock, the old image freed.
    void StoreSlot(HGLOBAL& slot, HGLOBAL image);
    // The view takes a slot's image: NULL while a request runs.
    HGLOBAL TakeSlot(HGLOBAL& slot);
    static void FreeSlot(HGLOBAL& slot);

    AStringW m_replyFile;
    DWORD m_serverVersion = 0;
    // Guards the slots, the state and the gateway between the two threads.
    LvCriticalSection m_lock;

private:
    static DWORD ThreadProc(LPVOID parameter);
    void Loop();
    void CloseEvents();

    HANDLE m_thread = NULL;
    HANDLE m_ready = NULL, m_ended = NULL, m_stop = NULL, m_work = NULL;
    LvComPtr<IGatewayHandler> m_gateway;    // the running request's
    HGLOBAL m_requestItem = NULL;
    HGLOBAL m_errorReport = NULL;
    HWND m_notifyWindow = NULL;
    LONG m_state = WorkerConstructed;
    DWORD m_parameter1 = 0, m_parameter2 = 0;
    BOOL m_executing = FALSE;
    BOOL m_abandoned = FALSE;
};

// Helpers of the worker family.
// The item re-created from an updated-item image (which goes) copied into
// target: 1 for no image, else CopyTo's result.
HRESULT TakeUpdatedItemInto(HGLOBAL image, IItemObj* target);
HRESULT SaveObjectToHGlobal(IUnknown* object, HGLOBAL* block);
HRESULT LoadObjectFromHGlobal(IUnknown* object, HGLOBAL block);
HRESULT CreateItemFromHGlobal(IItemObj** item, HGLOBAL block);
DWORD GetItemBaseType(IItemObj* item);
HRESULT CreateErrorReportObject(IErrorReportObj** report);
