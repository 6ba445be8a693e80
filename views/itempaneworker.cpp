/*
 * Runs item requests for a view one at a time on a background thread. Objects cross between the
 * threads as serialized memory blocks, never as interface pointers: SubmitRequest saves the item
 * into a slot and signals m_work, Loop rebuilds it, runs RunRequest and posts
 * WM_ITEMPANE_WORKER_DONE to the window. A failure's report waits in a second slot until
 * TakeErrorReport or GetErrorText fetches it. m_lock guards the slots, the current gateway and the
 * executing and abandoned flags. Start comes before the first request; Stop cancels, waits for the
 * thread and releases everything.
 */
#include "views/itempaneworker.h"

#include "views/datafiletext.h"
#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/resstring.h"
#include "support/wstring.h"

#include <utility>
#include <cstdlib>
#include <cstring>

#include "outside.h"

namespace {

// In milliseconds, so two minutes.
constexpr DWORD StartTimeout = 120000;
// The exit code Windows reports for a running thread. ThreadProc returns 0, so a finished worker
// cannot be mistaken for a running one.
constexpr DWORD StillActive = 259;
// A listed version, which gets the parent item.
constexpr LONG ItemTypeVersion = 4;
// CopyTo of what a worker loaded into the view's item.
constexpr LONG CopyLoaded = 0x60E;

// Holds the lock for a scope, so the early continue in Loop and the early return in ClearRequest
// still release it. Copying is ruled out because a copy would leave the lock a second time.
class WorkerLock {
public:
    explicit WorkerLock(LvCriticalSection& lock) : m_lock(lock) { m_lock.Enter(); }
    ~WorkerLock() { m_lock.Leave(); }
    WorkerLock(const WorkerLock&) = delete;
    WorkerLock& operator=(const WorkerLock&) = delete;

private:
    LvCriticalSection& m_lock;
};

}  // namespace

// On success the caller owns the block and must free it; on failure nothing is left allocated.
HRESULT SaveObjectToHGlobal(IUnknown* object, HGLOBAL* block)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(block));
    LV_RETURN_HR_IF_NULL(E_POINTER, object);
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPersistStream, (void**)Persist.Put()));
    LvComPtr<IStream> Stream;
    // FALSE keeps the block alive when the stream is released, which is what lets it be handed on.
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, FALSE, Stream.Put()));
    HGLOBAL Block = NULL;
    // The handle is fetched before saving so that a failed Save still leaves something to free.
    HRESULT Hr = GetHGlobalFromStream(Stream.Get(), &Block);
    if (SUCCEEDED(Hr))
        Hr = Persist->Save(Stream.Get(), FALSE);
    Stream.Reset();
    if (FAILED(Hr)) {
        if (Block != NULL)
            GlobalFree(Block);
        return Hr;
    }
    *block = Block;
    return S_OK;
}

// The block stays the caller's on success and failure alike, as the stream is told not to free it.
HRESULT LoadObjectFromHGlobal(IUnknown* object, HGLOBAL block)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, object);
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(block, FALSE, Stream.Put()));
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPersistStream, (void**)Persist.Put()));
    return Persist->Load(Stream.Get());
}

HRESULT CreateItemFromHGlobal(IItemObj** item, HGLOBAL block)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(item));
    LvComPtr<IItemObj> Made;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, (void**)Made.Put()));
    LV_RETURN_IF_FAILED(LoadObjectFromHGlobal(Made.Get(), block));
    *item = Made.Detach();
    return S_OK;
}

// A result of 0 also covers a missing item and a failed query, so it cannot be told from a real 0.
DWORD GetItemBaseType(IItemObj* item)
{
    LONG Base = 0;
    if (item == NULL || FAILED(item->get_BaseTypeNum(&Base)))
        return 0;
    return (DWORD)Base;
}

HRESULT CreateErrorReportObject(IErrorReportObj** report)
{
    return CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IErrorReportObj, (void**)report);
}

// Takes over the image and frees it whether or not loading works. The result 1 (S_FALSE) means
// there was no image and the target is unchanged.
HRESULT TakeUpdatedItemInto(HGLOBAL image, IItemObj* target)
{
    if (image == NULL)
        return 1;
    LvComPtr<IItemObj> Loaded;
    HRESULT Hr = CreateItemFromHGlobal(Loaded.Put(), image);
    GlobalFree(image);
    LV_RETURN_IF_FAILED(Hr);
    LvComPtr<IDispatch> Target;
    LV_RETURN_IF_FAILED(target->QueryInterface(IID_IDispatch, (void**)Target.Put()));
    LONG Result = 0;
    return Loaded->CopyTo(Target.Get(), CopyLoaded, &Result);
}

ItemPaneWorkerThread::ItemPaneWorkerThread() = default;

ItemPaneWorkerThread::~ItemPaneWorkerThread() { Stop(); }

// Does not lock: the caller holds m_lock, owns the handle alone, or runs after the thread has
// ended. Setting the slot to NULL makes a repeated call harmless.
void ItemPaneWorkerThread::FreeSlot(HGLOBAL& slot)
{
    if (slot != NULL)
        GlobalFree(slot);
    slot = NULL;
}

// The slot takes ownership of the image, and a block still waiting there is freed.
void ItemPaneWorkerThread::StoreSlot(HGLOBAL& slot, HGLOBAL image)
{
    WorkerLock Held(m_lock);
    FreeSlot(slot);
    slot = image;
}

// Moves the block to the caller, who must free it; a second call finds the slot empty. While a
// request is executing the answer is NULL even if the slot is filled.
HGLOBAL ItemPaneWorkerThread::TakeSlot(HGLOBAL& slot)
{
    WorkerLock Held(m_lock);
    if (m_executing)
        return NULL;
    HGLOBAL Image = slot;
    slot = NULL;
    return Image;
}

void ItemPaneWorkerThread::CloseEvents()
{
    for (HANDLE* Event : {&m_ready, &m_ended, &m_work, &m_stop}) {
        if (*Event != NULL)
            CloseHandle(*Event);
        *Event = NULL;
    }
}

// Returns only once the thread is running or startup has failed. After a failure the events are
// closed and NULL.
HRESULT ItemPaneWorkerThread::Start()
{
    m_state = WorkerStarting;
    MakeReplyFileName(NULL);
    // All four are manual-reset and start unsignaled, so a signal stays until it is reset
    // explicitly.
    for (HANDLE* Event : {&m_ready, &m_ended, &m_work, &m_stop})
        *Event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (m_ready == NULL || m_ended == NULL || m_work == NULL || m_stop == NULL) {
        CloseEvents();
        m_state = WorkerFailed;
        return E_FAIL;
    }
    m_thread = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    if (m_thread == NULL) {
        CloseEvents();
        m_state = WorkerFailed;
        return E_UNEXPECTED;
    }
    // m_ended is watched too, so a thread that ends early does not cost the full timeout.
    HANDLE Either[2] = {m_ready, m_ended};
    if (WaitForMultipleObjects(2, Either, FALSE, StartTimeout) == WAIT_OBJECT_0) {
        m_state = WorkerIdle;
        return S_OK;
    }
    // The thread stays for Stop to close once it has ended; the events go
    // only after it, since it may still set them.
    SetEvent(m_stop);
    WaitForSingleObject(m_ended, INFINITE);
    CloseEvents();
    m_state = WorkerFailed;
    return E_UNEXPECTED;
}

DWORD ItemPaneWorkerThread::ThreadProc(LPVOID parameter)
{
    auto* Self = (ItemPaneWorkerThread*)parameter;
    CoInitialize(NULL);
    Self->Loop();
    CoUninitialize();
    // Must be the last use of Self: once it is set, Start or Stop may close the events.
    SetEvent(Self->m_ended);
    return 0;
}

void ItemPaneWorkerThread::Loop()
{
    SetEvent(m_ready);
    HANDLE Either[2] = {m_work, m_stop};
    // When both events are set the lower index wins, so waiting work is looked at before the stop
    // signal.
    while (WaitForMultipleObjects(2, Either, FALSE, INFINITE) == WAIT_OBJECT_0) {
        // Reset before the slot is read. A request submitted after this point sets the event
        // again; resetting later could wipe that signal and leave the request waiting.
        ResetEvent(m_work);
        HGLOBAL Image = NULL;
        HWND Window = NULL;
        {
            // The image is taken out of its slot before it is read, so the
            // view's clear or next submit never frees it under the reader;
            // from here the request is running and a clear abandons it.
            WorkerLock Held(m_lock);
            Image = m_requestItem;
            Window = m_notifyWindow;
            if (Image == NULL)
                continue;
            m_requestItem = NULL;
            m_state = WorkerExecuting;
            m_executing = TRUE;
            m_abandoned = FALSE;
        }
        LvComPtr<IItemObj> Item;
        HRESULT Read = CreateItemFromHGlobal(Item.Put(), Image);
        FreeSlot(Image);
        LONG Status = 0, ErrorCode = 0;
        int Completed = 0;
        BOOL Abandoned;
        {
            // Reading the item may take a while, so a clear that came in meanwhile is noticed here
            // and RunRequest is skipped.
            WorkerLock Held(m_lock);
            Abandoned = m_abandoned;
        }
        if (SUCCEEDED(Read) && !Abandoned)
            Completed = RunRequest(Item.Get(), &Status, &ErrorCode);
        else if (FAILED(Read)) {
            // An image that cannot be read is no request: nothing is posted.
            WorkerLock Held(m_lock);
            m_executing = FALSE;
            continue;
        }
        Item.Reset();
        BOOL Post;
        {
            // Both flags change hands under one lock. A clear either comes earlier, and the
            // results are discarded here, or later, and finds nothing running. m_executing must
            // drop before the message is posted, because TakeSlot withholds the report until then.
            WorkerLock Held(m_lock);
            m_executing = FALSE;
            Post = !m_abandoned;
            if (Post) {
                m_state = Completed != 0 ? WorkerCompleted : WorkerFailed;
            } else {
                FreeSlot(m_errorReport);
                DiscardResults();
            }
        }
        if (Post)
            PostMessageW(Window, WM_ITEMPANE_WORKER_DONE, (WPARAM)Status, (LPARAM)ErrorCode);
    }
}

// A request still waiting in the slot is replaced, so of several quick submissions only the newest
// is run.
HRESULT ItemPaneWorkerThread::SubmitRequest(HWND notifyWindow, IItemObj* item, DWORD parameter1, DWORD parameter2)
{
    HGLOBAL Image = NULL;
    // Serialized before the lock is taken, on the caller's thread, so the worker is not held up by
    // the item's Save.
    HRESULT Saved = SaveObjectToHGlobal(item, &Image);
    WorkerLock Held(m_lock);
    m_notifyWindow = notifyWindow;
    m_parameter1 = parameter1;
    m_parameter2 = parameter2;
    m_state = WorkerSubmitted;
    MakeReplyFileName(item);
    FreeSlot(m_requestItem);
    if (SUCCEEDED(Saved))
        m_requestItem = Image;
    // A running request may still store its report, so the slot is cleared only when none is
    // running.
    if (!m_executing)
        FreeSlot(m_errorReport);
    if (m_work != NULL)
        SetEvent(m_work);
    return S_OK;
}

void ItemPaneWorkerThread::SetState(LONG state)
{
    WorkerLock Held(m_lock);
    m_state = state;
}

// Drops a waiting request at once. A running one is marked abandoned, so Loop discards its results
// and posts nothing, and its gateway is asked to cancel.
HRESULT ItemPaneWorkerThread::ClearRequest()
{
    WorkerLock Held(m_lock);
    if (m_executing) {
        m_abandoned = TRUE;
        if (!m_gateway)
            return E_UNEXPECTED;
        LONG Result = 0;
        // Called with the lock held, so SetGateway cannot swap the gateway out during the call.
        m_gateway->Cancel(&Result);
    } else {
        FreeSlot(m_errorReport);
    }
    FreeSlot(m_requestItem);
    m_state = WorkerCleared;
    return S_OK;
}

void ItemPaneWorkerThread::SetGateway(IGatewayHandler* gateway)
{
    // The old one is let go outside the lock.
    LvComPtr<IGatewayHandler> Swapped(gateway);
    {
        WorkerLock Held(m_lock);
        std::swap(m_gateway, Swapped);
    }
}

// The gateway is published first, so that a clear or Stop can cancel the request from then on. It
// must not be NULL. The returned settings may be empty and belong in EndGatewayRequest.
LvComPtr<IGatewaySettings> ItemPaneWorkerThread::BeginGatewayRequest(IGatewayHandler* gateway,
                                                                     IErrorReportObj* report)
{
    SetGateway(gateway);
    LvComPtr<IGatewaySettings> Settings;
    if (SUCCEEDED(gateway->get_GatewaySettings(Settings.Put())) && Settings) {
        // The request runs off the view's thread, so errors are to go into the report instead of a
        // dialog.
        Settings->put_Silent(1);
        Settings->put_NoErrorDialog(1);
        Settings->put_ErrorReportObject(report);
    }
    return Settings;
}

// Withdraws the gateway, so later clears no longer reach it, and stores a report for any status
// but 0. The result is 1 for success and 0 for failure, the sense in which Loop reads RunRequest.
int ItemPaneWorkerThread::EndGatewayRequest(IGatewaySettings* settings, IErrorReportObj* report, LONG status,
                                            LONG errorCode)
{
    // The settings must not keep the report past the request.
    if (settings != NULL)
        settings->put_ErrorReportObject(NULL);
    SetGateway(NULL);
    if (status != 0) {
        StoreErrorReport(report, status, errorCode, NULL);
        return 0;
    }
    return 1;
}

// Can be called repeatedly, and the destructor relies on that: closed events and the closed thread
// are NULL and are skipped the second time.
HRESULT ItemPaneWorkerThread::Stop()
{
    ClearRequest();
    m_state = WorkerStopping;
    if (m_ended != NULL) {
        SetEvent(m_stop);
        {
            // Cancels once more after the stop signal, as a gateway may have been set since
            // ClearRequest looked.
            WorkerLock Held(m_lock);
            LONG Result = 0;
            if (m_gateway)
                m_gateway->Cancel(&Result);
        }
        WaitForSingleObject(m_ended, INFINITE);
        CloseEvents();
    }
    if (m_thread != NULL) {
        DWORD Code = 0;
        // m_ended is set shortly before the thread really returns, so its exit is awaited
        // separately before the handle is closed.
        while (GetExitCodeThread(m_thread, &Code) && Code == StillActive)
            Sleep(10);
        CloseHandle(m_thread);
        m_thread = NULL;
    }
    FreeSlot(m_requestItem);
    FreeSlot(m_errorReport);
    DeleteReplyFile();
    m_state = WorkerStopped;
    return S_OK;
}

void ItemPaneWorkerThread::DeleteReplyFile()
{
    RemoveReplyFile();
    m_replyFile.Clear();
}

// Keeps the name, unlike DeleteReplyFile. A missing file is no error, and a failed deletion is
// only recorded.
void ItemPaneWorkerThread::RemoveReplyFile()
{
    const WCHAR* Path = m_replyFile.GetWide();
    if (Path != NULL && Path[0] != 0 && GetFileAttributesW(Path) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(Path))
        LvsupModuleCore.AddRecord(Path, u"ItemPaneWorkerThread.Stop");
}

// Builds the list from the reply file and, given a parent, attaches it to the listed versions.
HRESULT ItemPaneWorkerThread::LoadResultList(IEnumObj** list, IItemObj* parent)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(list));
    LvComPtr<IEnumObj> Made;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_ALL, IID_IEnumObj, (void**)Made.Put()));
    LvBstr Path(m_replyFile.GetWide());
    LONG Result = 0;
    HRESULT Hr = Made->load((LONG)ListFlags, Path.Get(), &Result);
    if (Hr != S_OK || Result != 0)
        return Hr;
    if (parent != NULL) {
        LONG Position = 0;
        Made->reset(&Position);
        for (;;) {
            LvComPtr<IDispatch> Next;
            LONG Got = 0;
            if (FAILED(Made->Next(&Got, Next.Put())) || !Next)
                break;
            LvComPtr<IItemObj> Listed;
            LONG Type = 0;
            if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, (void**)Listed.Put())) &&
                SUCCEEDED(Listed->get_TypeNum(&Type)) && Type == ItemTypeVersion)
                Listed->put_ParentItemObject(parent);
            // The last item comes with the end code.
            if (Got != 0)
                break;
        }
        // The walk above moved the position, so the list is rewound for the caller.
        Made->reset(&Position);
    }
    // The versions family names its file once, at Start: the next
    // request writes the same one.
    RemoveReplyFile();
    *list = Made.Detach();
    return S_OK;
}

// Returns 1 (S_FALSE) when no report waits or a request is still running. Taking empties the slot,
// so each report can be fetched once.
HRESULT ItemPaneWorkerThread::TakeErrorReport(IErrorReportObj** report)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(report));
    HGLOBAL Image = TakeSlot(m_errorReport);
    if (Image == NULL)
        return 1;
    LvComPtr<IErrorReportObj> Made;
    if (FAILED(CreateErrorReportObject(Made.Put()))) {
        GlobalFree(Image);
        return E_FAIL;
    }
    LV_RETURN_IF_FAILED(LoadObjectFromHGlobalStream(Image, TRUE, Made.Get()));
    *report = Made.Detach();
    return S_OK;
}

// Prefers the report's own phrase and otherwise formats a general message from the codes. The
// report is used up by this call.
HRESULT ItemPaneWorkerThread::GetErrorText(AStringW& text, LONG defaultStatus)
{
    LONG Status = 0, ErrorCode = 0;
    LvComPtr<IErrorReportObj> Report;
    if (TakeErrorReport(Report.Put()) == S_OK) {
        text.Clear();
        LvBstr Phrase;
        if (SUCCEEDED(Report->get_ErrorPhrase(Phrase.Put())) && Phrase.Get() != NULL && Phrase.Get()[0] != 0) {
            // Line breaks, tabs and other control characters become spaces, which keeps the
            // message on one line.
            for (WCHAR* C = Phrase.Get(); *C != 0; C++)
                if (*C < u' ')
                    *C = u' ';
            SetWideText(text, Phrase.Get());
            return S_OK;
        }
        Report->get_StatusCode(&Status);
        Report->get_errorCode(&ErrorCode);
    }
    // With no report and a default of 5, the message is formatted with status 5 and error code 0.
    if (Status == 0)
        Status = defaultStatus;
    WString Message;
    Message.FormatResource(TextUnknownError, Status, ErrorCode);
    SetWideText(text, Message.GetText() != NULL ? Message.GetText() : u"");
    return S_OK;
}

// A NULL phrase leaves the report's phrase as it is. The slot receives a serialized copy, so the
// view's thread never touches the worker's object.
void ItemPaneWorkerThread::StoreErrorReport(IErrorReportObj* report, LONG status, LONG errorCode, const WCHAR* phrase)
{
    report->put_StatusCode(status);
    report->put_errorCode(errorCode);
    if (phrase != NULL) {
        LvBstr Phrase(phrase);
        report->put_ErrorPhrase(Phrase.Get());
    }
    HGLOBAL Image = NULL;
    if (SUCCEEDED(SaveObjectToHGlobal(report, &Image)))
        StoreSlot(m_errorReport, Image);
}

// If the resource text is missing, an empty phrase is stored, and GetErrorText then falls back to
// the codes.
void ItemPaneWorkerThread::SetErrorFromResource(IErrorReportObj* report, LONG status, LONG errorCode, UINT textId)
{
    TResString Phrase(textId);
    StoreErrorReport(report, status, errorCode, Phrase.GetText() != NULL ? Phrase.GetText() : u"");
}
