// Quick copy (quickcopy.h).
#include "shellext/quickcopy.h"

#include "shellext/commandshared.h"
#include "shellext/drivepaths.h"
#include "shellext/dropmenu.h"
#include "shellext/filecollection.h"

#include "support/comerror.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/texthelpers.h"

#include "nt/interlocked.h"
#include "win32/win32window.h"

#include <cstdio>

namespace {

constexpr UINT StrCopyTitle = 430;
constexpr UINT StrCopyInto = 431;
constexpr UINT StrCopyOne = 591;
constexpr UINT StrCopyTwo = 592;
constexpr UINT StrCopyMany = 593;
// A lock attempt that lasts longer than this many milliseconds gives up, and MutexHold then
// reports that it is not held.
constexpr DWORD MutexWait = 60000;
// The phase sits in the high word of the message's LPARAM and a count in the low word: the third
// started worker gives 0x10000 + 3 = 0x10003.
constexpr LPARAM PhaseStart = 0, PhaseTaken = 0x10000, PhaseCompleted = 0x20000, PhaseEnd = 0x30000;
const WCHAR ConnMonKey[] = u"Software\\Pelam\\Lumavault Client\\LvOstra\\ConnMon";

// Each byte becomes one UTF-16 unit without a code page; the unsigned char cast keeps bytes above
// 0x7F from being sign-extended.
std::u16string Widen(const char* text)
{
    std::u16string Out;
    while (*text != 0)
        Out += (char16_t)(unsigned char)*text++;
    return Out;
}

// snprintf cuts a result longer than the buffer and still terminates it, so this suits short texts
// such as the progress lines.
template <typename... A> std::u16string Printf(const char* format, A... arguments)
{
    char Text[256];
    snprintf(Text, sizeof Text, format, arguments...);
    return Widen(Text);
}

// Trailing backslashes go first, so "P:\Docs\" gives "Docs" and not an empty name; a path without
// a backslash, such as "P:", comes back whole.
std::u16string LastComponent(const std::u16string& path)
{
    std::u16string Path = path;
    while (!Path.empty() && Path.back() == u'\\')
        Path.pop_back();
    size_t Slash = Path.rfind(u'\\');
    return Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
}

// Scoped hold of the manager's mutex. The wait can end without the mutex, so a caller that must
// not go on unlocked has to ask Held(); the destructor releases the mutex only if the wait
// obtained it.
class MutexHold {
public:
    explicit MutexHold(HANDLE mutex) : m_mutex(mutex), m_held(WaitForSingleObject(mutex, MutexWait) == WAIT_OBJECT_0) {}
    ~MutexHold()
    {
        if (m_held)
            ReleaseMutex(m_mutex);
    }
    BOOL Held() const { return m_held; }

private:
    HANDLE m_mutex;
    BOOL m_held;
};

}  // namespace

// The manager stops a worker before dropping its reference, so by now the thread has ended and
// this Stop finds nothing to wait for. If the worker's own thread held the last reference, it
// would wait here for itself.
PlvFileCopyWorkerImpl::~PlvFileCopyWorkerImpl()
{
    Stop();
}

// The decision rests on the decrement's own result: reading m_refs a second time could see another
// thread's change.
ULONG PlvFileCopyWorkerImpl::Release()
{
    LONG Count = --m_refs;
    if (Count == 0)
        delete this;
    return (ULONG)Count;
}

void PlvFileCopyWorkerImpl::CloseEvents()
{
    for (HANDLE* Event : {&startedEvent, &finishedEvent, &stopEvent}) {
        if (*Event != NULL)
            CloseHandle(*Event);
        *Event = NULL;
    }
}

// Waits for whichever comes first: startedEvent, set once COM is up on the thread, or
// finishedEvent alone, which means the thread gave up before Run. The events are manual-reset, so
// one signal stays visible to Stop and UpdateProgress as well.
HRESULT PlvFileCopyWorkerImpl::Start()
{
    startedEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    finishedEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    stopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (startedEvent == NULL || finishedEvent == NULL || stopEvent == NULL) {
        // The error is read before CloseEvents, whose CloseHandle calls could replace it.
        error = GetLastError();
        CloseEvents();
        state = CopyWorkerFailed;
        return E_FAIL;
    }
    state = CopyWorkerStarting;
    // The thread's own reference: the worker stays while it runs.
    AddRef();
    thread = CreateThread(NULL, 0, CopyWorkerThreadProc, this, 0, NULL);
    if (thread == NULL) {
        error = GetLastError();
        // No thread took over the second reference, so it is given back here; the creator's
        // reference keeps the worker alive for the lines below.
        Release();
        CloseEvents();
        state = CopyWorkerFailed;
        return E_UNEXPECTED;
    }
    HANDLE Events[2] = {startedEvent, finishedEvent};
    // When both events are already set the lower index wins, so a copy that finished at once still
    // counts as started, and its outcome is read from state.
    if (WaitForMultipleObjects(2, Events, FALSE, INFINITE) == WAIT_OBJECT_0)
        return S_OK;
    Stop();
    state = CopyWorkerFailed;
    return E_UNEXPECTED;
}

// Waits without a time limit for Run to return, so a long copy ends early only if Cancel came
// first. The thread handle is waited for too, because the thread still drops its reference after
// setting finishedEvent. A repeated call does nothing, as the handles are NULL by then.
void PlvFileCopyWorkerImpl::Stop()
{
    if (finishedEvent != NULL) {
        SetEvent(stopEvent);
        WaitForSingleObject(finishedEvent, INFINITE);
    }
    if (thread != NULL) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = NULL;
    }
    CloseEvents();
}

DWORD CopyWorkerThreadProc(LPVOID parameter)
{
    // The thread's own reference, given by the one who started it.
    LvComPtr<PlvFileCopyWorkerImpl> Worker;
    Worker.Attach((PlvFileCopyWorkerImpl*)parameter);
    HANDLE Finished = Worker->finishedEvent;
    HRESULT Hr = CoInitialize(NULL);
    if (FAILED(Hr)) {
        // Here error stays 0, which the manager later reports as ERROR_GEN_FAILURE.
        Worker->state = CopyWorkerFailed;
        SetEvent(Finished);
        return (DWORD)-1;
    }
    // Set before startedEvent, so that the manager's loop, which takes any state but running or
    // done for a failure, does not meet CopyWorkerStarting.
    Worker->state = CopyWorkerRunning;
    SetEvent(Worker->startedEvent);
    Hr = Worker->Run();
    if (Hr == E_ABORT && Worker->error == 0)
        Worker->error = ERROR_OPERATION_ABORTED;
    // The state is visible before finishedEvent is set, so the manager may see a done worker whose
    // thread still runs; its call to Stop covers that gap.
    Worker->state = FAILED(Hr) || Hr == E_ABORT ? CopyWorkerFailed : CopyWorkerDone;
    CoUninitialize();
    SetEvent(Finished);
    return (DWORD)Hr;
}

HRESULT PlvFileCopyWorkerImpl_CreateDirectory::Run()
{
    // Making a folder gives no progress of its own, so this fixed share stands until the completed
    // item counts as 100.
    percent = 20;
    if (CreateDirectoryW(item.targetPath.c_str(), NULL))
        return S_OK;
    error = GetLastError();
    // S_FALSE passes as success in the thread routine, so the manager goes on to list the source
    // folder's content.
    if (error == ERROR_ALREADY_EXISTS)
        return S_FALSE;
    return E_FAIL;
}

HRESULT PlvFileCopyWorkerImpl_CopyFile::Run()
{
    // The cancel flag is read by the progress routine, on this thread.
    if (CopyFileExW(item.sourcePath.c_str(), item.targetPath.c_str(), CopyProgressRoutine, this, NULL, 0))
        return S_OK;
    // A cancelled copy also arrives here and ends as failed, but the manager's loop is over by
    // then, so the user gets no error message for it.
    error = GetLastError();
    return E_FAIL;
}

// Runs on the worker's thread inside CopyFileExW. The cancel flag is looked at on each call,
// whatever the reason, so a cancel takes effect at the next callback.
DWORD CopyProgressRoutine(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred, LARGE_INTEGER,
                          LARGE_INTEGER, DWORD, DWORD reason, HANDLE, HANDLE, LPVOID parameter)
{
    PlvFileCopyWorkerImpl* Worker = (PlvFileCopyWorkerImpl*)parameter;
    if (reason == CALLBACK_CHUNK_FINISHED) {
        // 50 MB of 200 MB gives 25. The factor 100.0 moves the product to floating point, where
        // huge sizes cannot overflow, and a total of 0 is caught before the division.
        Worker->percent = TotalFileSize.QuadPart > 0
                              ? (LONG)(TotalBytesTransferred.QuadPart * 100.0 / TotalFileSize.QuadPart)
                              : 100;
        Worker->bytesTransferred = (ULONGLONG)TotalBytesTransferred.QuadPart;
    }
    return Worker->cancelFlag ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// The thresholds are strict, and above two minutes the last unit is rounded up: 7300 s gives "2 hr
// 2 min" and 121 s "3 min", but 120 s gives "2 min 0 sec" and 60 s "60 sec". Zero or less gives an
// empty text.
std::u16string CopyRemainingText(LONGLONG s)
{
    if (s > 3600)
        return Printf("%d hr %d min remaining.", (int)(s / 3600), (int)((s % 3600 + 59) / 60));
    if (s > 120)
        return Printf("%d min remaining.", (int)((s + 59) / 60));
    if (s > 60)
        return Printf("%d min %d sec remaining.", (int)(s / 60), (int)(s % 60));
    if (s > 0)
        return Printf("%d sec remaining.", (int)s);
    return u"";
}

// Strict binary thresholds: 1536 gives "1.5 KB/sec", while exactly 1024 stays "1024 B/sec". The
// words for a rate of 1 or less still fit after "total at" in CopyTotalText.
std::u16string CopyThroughputText(double rate)
{
    if (rate > 1073741824.0)
        return Printf("%.3g GB/sec", rate / 1073741824.0);
    if (rate > 1048576.0)
        return Printf("%.3g MB/sec", rate / 1048576.0);
    if (rate > 1024.0)
        return Printf("%.3g KB/sec", rate / 1024.0);
    if (rate > 1.0)
        return Printf("%ld B/sec", (long)rate);
    return u"an unspecified throughput";
}

// The total alone chooses the unit. Kilobytes are rounded up: 1500 bytes show as (1500 + 1023) /
// 1024 = 2 KB.
std::u16string CopyTotalText(ULONGLONG total, const std::u16string& throughput, const std::u16string& remaining)
{
    std::u16string Head;
    if (total > 0x40000000ULL)
        Head = Printf("Processing %.3g GB total at ", total / 1073741824.0);
    else if (total > 0x100000ULL)
        Head = Printf("Processing %.3g MB total at ", total / 1048576.0);
    else
        Head = Printf("Processing %lld KB total at ", (long long)((total + 1023) / 1024));
    return Head + throughput + u". " + remaining;
}

PlvFileCopyWorkerMan::PlvFileCopyWorkerMan() : m_mutex(CreateMutexW(NULL, FALSE, NULL))
{
    maxWorkers = OpenCommonSettingsKey(u"NetworkTransport").QueryDword(u"MaxHighspeedThreads", 4);
}

PlvFileCopyWorkerMan::~PlvFileCopyWorkerMan()
{
    m_running.clear();
    if (m_mutex != NULL)
        CloseHandle(m_mutex);
}

// Also called while copying, when a folder's content becomes known; the totals then grow and the
// progress bar can step back.
void PlvFileCopyWorkerMan::AddItemSizes(const std::vector<PlvDirectoryItemForFolderCopy>& items)
{
    for (const PlvDirectoryItemForFolderCopy& Item : items) {
        totalBytes += Item.size;
        totalItems++;
    }
}

// Needs the totals from AddItemSizes. The clock for the average rate starts here, and with
// m_lastTextTicks at 0 the first rate text comes after more than two seconds.
HRESULT PlvFileCopyWorkerMan::StartProgress(const std::u16string& targetFolder)
{
    LV_RETURN_IF_FAILED(ProgressDialog_Create(IID_IProgressDialog, m_progress.PutVoid()));
    m_progress->SetTitle(TResString(StrCopyTitle).GetText());
    m_progress->SetProgress(0, totalItems);
    LV_RETURN_IF_FAILED(m_progress->StartProgressDialog(NULL, NULL, PROGDLG_AUTOTIME, NULL));
    WString Line;
    Line.FormatResource(StrCopyInto, LastComponent(targetFolder).c_str());
    m_progress->SetLine(1, Line.GetText(), TRUE, NULL);
    m_startTicks = GetTickCount();
    m_lastTextTicks = 0;
    return S_OK;
}

// The worker passed in is the one just started and is named first; with NULL, after a completion,
// list order decides. Needs the dialog from StartProgress.
void PlvFileCopyWorkerMan::UpdateCopyLine(PlvFileCopyWorkerImpl* worker)
{
    std::u16string First = worker != NULL ? worker->item.name : u"", Second;
    int Running = 0;
    {
        MutexHold Hold(m_mutex);
        if (!Hold.Held())
            return;
        // The worker itself is in the list, so it is counted but not named twice: with A passed in
        // and A, B, C running, Running is 3, First is A and Second is B.
        for (const LvComPtr<PlvFileCopyWorkerImpl>& Other : m_running) {
            Running++;
            if (Other.Get() == worker)
                continue;
            if (First.empty())
                First = Other->item.name;
            else if (Second.empty())
                Second = Other->item.name;
        }
    }
    WString Line;
    if (Running >= 3)
        Line.FormatResource(StrCopyMany, completedItems, totalItems, Running, First.c_str(), Second.c_str());
    else if (Running == 2)
        Line.FormatResource(StrCopyTwo, completedItems, totalItems, First.c_str(), Second.c_str());
    else if (Running == 1)
        Line.FormatResource(StrCopyOne, completedItems, totalItems, First.c_str());
    else
        Line.Format(u"Finished copying all %d files.", completedItems);
    m_progress->SetLine(2, Line.GetText(), TRUE, NULL);
}

// Besides drawing, this is the pause of the loop in Run, which would otherwise spin while workers
// copy.
BOOL PlvFileCopyWorkerMan::UpdateProgress()
{
    if (m_progress) {
        // The unsigned difference stays right when the tick counter wraps.
        DWORD Elapsed = GetTickCount() - m_startTicks;
        // An item is worth 100 units whatever its size: 3 of 5 completed and two running at 40 and
        // 10 percent give 350 of 500.
        ULONGLONG Units = (ULONGLONG)completedItems * 100, Bytes = finishedBytes;
        {
            MutexHold Hold(m_mutex);
            if (Hold.Held()) {
                for (const LvComPtr<PlvFileCopyWorkerImpl>& Worker : m_running) {
                    Units += (ULONGLONG)Worker->percent;
                    Bytes += Worker->bytesTransferred;
                }
            }
        }
        if (Elapsed - m_lastTextTicks > 2000) {
            m_lastTextTicks = Elapsed;
            double Seconds = Elapsed / 1000.0;
            double Rate = Seconds > 0 ? Bytes / Seconds : 0;
            // Before the first bytes arrive the rate is 0 and would be a divisor below, so 1 KB
            // per second takes its place.
            if (!(Rate > 0))
                Rate = 1024;
            // The rate is the average since the start: 20 MB of 100 MB after 10 s is 2 MB/s, which
            // leaves 40 s. The comparison guards the unsigned subtraction against wrapping.
            LONGLONG Remaining = Bytes < totalBytes ? (LONGLONG)((totalBytes - Bytes) / Rate) : 0;
            m_progress->SetLine(3, CopyTotalText(totalBytes, CopyThroughputText(Rate), CopyRemainingText(Remaining)).c_str(),
                                FALSE, NULL);
        }
        m_progress->SetProgress((DWORD)Units, totalItems * 100);
    }
    // Paced at 100 ms, but a worker that ends is taken up at once.
    std::vector<HANDLE> Ends;
    {
        MutexHold Hold(m_mutex);
        if (Hold.Held())
            for (const LvComPtr<PlvFileCopyWorkerImpl>& Worker : m_running)
                if (Worker->finishedEvent != NULL && Ends.size() < MAXIMUM_WAIT_OBJECTS)
                    Ends.push_back(Worker->finishedEvent);
    }
    // The handles stay valid without the lock, since they are closed in Stop, which the manager
    // calls on this same thread. With no workers this is a plain wait of up to 100 ms.
    MsgWaitForMultipleObjects((DWORD)Ends.size(), Ends.data(), FALSE, 100, QS_ALLINPUT);
    return !m_progress || !m_progress->HasUserCancelled();
}

// Returns S_OK even when Start failed: the worker enters the list either way, and Run finds it
// there in its failed state and reports it.
HRESULT PlvFileCopyWorkerMan::StartWorker(PlvFileCopyWorkerImpl* worker)
{
    HRESULT Hr = worker->Start();
    {
        MutexHold Hold(m_mutex);
        // The list takes the reference the worker was made with.
        LvComPtr<PlvFileCopyWorkerImpl> Held;
        Held.Attach(worker);
        m_running.push_back(std::move(Held));
    }
    if (SUCCEEDED(Hr)) {
        startedWorkers++;
        UpdateCopyLine(worker);
    }
    return S_OK;
}

HRESULT PlvFileCopyWorkerMan::StartCreateDirectory(const PlvDirectoryItemForFolderCopy& item)
{
    return StartWorker(new PlvFileCopyWorkerImpl_CreateDirectory(item));
}

HRESULT PlvFileCopyWorkerMan::StartCopyFile(const PlvDirectoryItemForFolderCopy& item)
{
    return StartWorker(new PlvFileCopyWorkerImpl_CopyFile(item));
}

// Only sets flags, which the copies notice in their progress routine. It has to come before
// StopAll, which otherwise waits for the copies to run to their end.
void PlvFileCopyWorkerMan::CancelAll()
{
    MutexHold Hold(m_mutex);
    for (const LvComPtr<PlvFileCopyWorkerImpl>& Worker : m_running)
        Worker->Cancel();
}

// Waiting with the mutex held cannot deadlock, because the worker threads never take it.
void PlvFileCopyWorkerMan::StopAll()
{
    {
        MutexHold Hold(m_mutex);
        for (const LvComPtr<PlvFileCopyWorkerImpl>& Worker : m_running)
            Worker->Stop();
    }
    if (m_progress)
        m_progress->StopProgressDialog();
}

// Lists one level; a subfolder is expanded in its turn once its own worker is done. An empty and
// an unreadable source folder both return 1, so neither stops the copy.
HRESULT PlvFileCopyWorkerMan::ExpandFolderItem(const PlvDirectoryItemForFolderCopy& folder,
                                               std::vector<PlvDirectoryItemForFolderCopy>& out)
{
    DroppedSourceItems Existing;
    EnumerateFolderFiles(folder.targetPath.c_str(), Existing);
    WIN32_FIND_DATAW Entry;
    HANDLE Find = FindFirstFileW(JoinPath(folder.sourcePath, u"*.*").c_str(), &Entry);
    if (Find == INVALID_HANDLE_VALUE)
        return 1;
    BOOL Any = FALSE;
    do {
        std::u16string Name = Entry.cFileName;
        if (Name == u"." || Name == u"..")
            continue;
        PlvDirectoryItemForFolderCopy Item(Entry, folder.sourcePath.c_str());
        // A name already in the target brings its handle along, by which Run tells an existing
        // folder from one it has to make.
        CheckinItem* There = NULL;
        if (FindSourceItem(Name.c_str(), Existing, &There) >= 0)
            Item.targetHandle = There->handle;
        Item.targetPath = JoinPath(folder.targetPath, Name);
        out.push_back(Item);
        Any = TRUE;
    } while (FindNextFileW(Find, &Entry));
    FindClose(Find);
    return Any ? S_OK : 1;
}

void PlvFileCopyWorkerMan::Post(LPARAM phase)
{
    if (m_announce)
        PostMessageW(m_console, DRVUI_COPYPROGRESS, m_jobId, phase);
}

// The loop alternates between filling free slots from the front of Waiting and collecting ended
// workers, whose folders add their content at the back. A folder therefore exists before its
// content is started. The early returns leave report untouched.
HRESULT PlvFileCopyWorkerMan::Run(PLvFolderDropMenuImpl& menu, PlvFileCopyWorkerMan* report)
{
    if (menu.droppedItems.empty())
        return E_UNEXPECTED;
    PlvFileCopyWorkerMan Man;
    DroppedSourceItems Existing;
    EnumerateFolderFiles(menu.targetFolder.GetText(), Existing);
    std::vector<PlvDirectoryItemForFolderCopy> Waiting;
    for (const std::u16string& Path : menu.droppedItems) {
        PlvDirectoryItemForFolderCopy Item(Path.c_str());
        CheckinItem* There = NULL;
        if (FindSourceItem(Path.c_str(), Existing, &There) >= 0) {
            Item.targetPath = There->fullPath;
            Item.targetHandle = There->handle;
            Man.conflicts++;
        } else {
            Item.targetPath = JoinPath(menu.targetFolder.GetText(), Item.name);
        }
        Waiting.push_back(Item);
    }
    Man.AddItemSizes(Waiting);
    HRESULT Hr = Man.StartProgress(menu.targetFolder.GetText());
    if (FAILED(Hr))
        return Hr;
    Man.m_console = FindWindowW(u"LumavaultDriveUI", NULL);
    Man.m_jobId = menu.copyJobId;
    // Bit 0 decides: an Enable value of 1 or 3 turns the messages on, 2 does not.
    Man.m_announce = Man.m_console != NULL &&
                     (RegistryKey(HKEY_CURRENT_USER, ConnMonKey).QueryDword(u"Enable", 0) & 1) != 0;
    Man.Post(PhaseStart);

    Hr = S_OK;
    BOOL Cancelled = FALSE;
    LvComPtr<PlvFileCopyWorkerImpl> Failed;
    while (Hr == S_OK && !Cancelled) {
        while (!Waiting.empty() && Man.m_running.size() < Man.maxWorkers && !Cancelled) {
            PlvDirectoryItemForFolderCopy Item = Waiting.front();
            Waiting.erase(Waiting.begin());
            // A folder that is on the server already is left as it is.
            if (Item.IsFolder() && !Item.targetHandle.empty())
                Man.completedItems++;
            else if (Item.IsFolder())
                Man.StartCreateDirectory(Item);
            else
                Man.StartCopyFile(Item);
            // The mask keeps the count out of the phase bits: after 65537 starts the low word is
            // 1.
            Man.Post(PhaseTaken + (Man.startedWorkers & 0xFFFF));
            Cancelled = !Man.UpdateProgress();
        }
        BOOL Again = FALSE;
        for (size_t I = Man.m_running.size(); I-- > 0 && Hr == S_OK && !Cancelled;) {
            // This reference keeps the worker alive after it leaves the list, for Stop and the
            // folder expansion.
            LvComPtr<PlvFileCopyWorkerImpl> Worker = Man.m_running[I];
            LONG State = Worker->state;
            if (State == CopyWorkerDone) {
                // The full size takes the place of the worker's bytesTransferred, which drops out
                // of the sum in UpdateProgress with the erase below.
                Man.finishedBytes += Worker->item.size;
                Man.completedItems++;
                {
                    MutexHold Hold(Man.m_mutex);
                    Man.m_running.erase(Man.m_running.begin() + (ptrdiff_t)I);
                }
                Worker->Stop();
                Man.Post(PhaseCompleted + (Man.completedItems & 0xFFFF));
                if (Worker->item.IsFolder()) {
                    std::vector<PlvDirectoryItemForFolderCopy> Children;
                    if (ExpandFolderItem(Worker->item, Children) == S_OK) {
                        Man.AddItemSizes(Children);
                        Waiting.insert(Waiting.end(), Children.begin(), Children.end());
                        Again = TRUE;
                    }
                }
                Man.UpdateCopyLine(NULL);
            } else if (State != CopyWorkerRunning) {
                // Kept beyond the loop, because the message needs the worker's path and error.
                Failed = Worker;
                Hr = E_FAIL;
            }
            if (Hr == S_OK)
                Cancelled = !Man.UpdateProgress();
            if (State == CopyWorkerDone && !Again)
                break;
        }
        if (!Again && Man.m_running.empty() && Waiting.empty())
            break;
    }
    // After a failure the other workers get no cancel, and StopAll waits while they finish.
    if (Cancelled)
        Man.CancelAll();
    Man.StopAll();
    Man.Post(PhaseEnd + (Man.totalItems & 0xFFFF));
    if (Failed) {
        // The user learns which file failed and why.
        Man.failedPath = Failed->item.sourcePath;
        Man.failedError = Failed->error != 0 ? (DWORD)Failed->error : ERROR_GEN_FAILURE;
        // Error 5, for example, is returned as 0x80070005.
        Hr = HRESULT_FROM_WIN32(Man.failedError);
        WString Reason, Text;
        FormatSystemError(Man.failedError, Reason);
        Text.Format(u"%s\n\n%s", Man.failedPath.c_str(), Reason.GetText() != NULL ? Reason.GetText() : u"");
        // The owner window may have been closed during the copy; the box then has no owner.
        MessageBoxW(IsWindow(menu.ownerWindow) ? menu.ownerWindow : NULL, Text.GetText(),
                    TResString(StrCopyTitle).GetText(), MB_ICONWARNING);
    }
    if (report != NULL) {
        report->failedPath = Man.failedPath;
        report->failedError = Man.failedError;
        report->conflicts = Man.conflicts;
        report->totalItems = Man.totalItems;
        report->completedItems = Man.completedItems;
        report->startedWorkers = Man.startedWorkers;
    }
    return Hr;
}
