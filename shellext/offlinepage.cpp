/*
 * Compares an offline copy with its server file on a worker thread and shows the outcome on a
 * property page. WM_INITDIALOG looks up the list entry, shows its handle and starts a worker for a
 * document, while a folder gets only a fixed text. The worker loads the item's properties through
 * a gateway, keeps one text under m_lock and posts WM_PLV_OFFLINE_RESULT, on which the page
 * fetches the text and may enable its button. The thread holds the worker by raw pointer, so
 * WM_DESTROY runs Stop to its end before the object is freed. Stop reaches a running request
 * through the m_gateway slot.
 */
#include "shellext/offlinepage.h"

#include "shellext/drivepaths.h"
#include "shellext/itemhelpers.h"
#include "shellext/offlinelist.h"
#include "shellext/offlineserver.h"
#include "shellext/propsheets.h"
#include "shellext/serverresolve.h"
#include "shellext/shellpidl.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/resstring.h"

#include "shell/shell.h"

namespace {

constexpr int IdHandle = 1003, IdOnline = 1012, IdStatus = 1013;
constexpr UINT StrCaption = 99, StrFolder = 1192, StrConnecting = 1193, StrInternal = 1194, StrNoLink = 1195,
               StrNoServerPath = 1196, StrNoConnection = 1197, StrServerError = 1198, StrGatewayError = 1199,
               StrServerNewer = 1200, StrLocalNewer = 1201, StrInSync = 1202, StrSizesDiffer = 1203,
               StrReport = 1204, StrYes = 1209, StrNo = 1210, StrLocalFailed = 1211;
constexpr DWORD StartWait = 120000;
constexpr DWORD StopWait = 5000;
constexpr LONG QuietGateway = 0x10001;
constexpr LONG ConnectFailed = -300, LoadFailed = -400;
constexpr HRESULT GatewayUnreachable = -103;
// Five minutes in FILETIME units.
constexpr ULONGLONG CompareUnit = 3000000000ull;

// A missing string gives an empty text, since a std::u16string must not be built from NULL.
std::u16string Loaded(UINT id)
{
    TResString Text(id);
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

template <typename... Args> std::u16string Formatted(UINT id, Args... args)
{
    TResString Text(0);
    Text.Format(id, args...);
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

ULONGLONG Ticks(const FILETIME& time) { return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime; }

void MessageOfPage(HWND page, const std::u16string& text)
{
    MessageBoxW(page, text.c_str(), Loaded(StrCaption).c_str(), MB_OK);
}

void OnInitDialog(HWND page, PLvPropSheetExtImpl* handler)
{
    SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)handler);
    // The entry is looked up right below, so the list has to be filled from disk first if it never
    // was.
    PlvOfflineFileList::RescanGlobal();
    const WCHAR* P = handler->firstItem.GetText();
    std::u16string Share, Rest, Server;
    // Only paths whose share part is "Offline Files", in whatever case, get past here. For others
    // the page keeps its template texts and has no worker.
    if (!GetUncRemoteName(&Share, P, &Rest, &Server, TRUE, TRUE, TRUE) || _wcsicmp(Share.c_str(), u"Offline Files") != 0)
        return;
    PlvOfflineEntryRef Entry = PlvOfflineFileList::Global().FindByServerPath(Rest.c_str(), Server.c_str());
    if (!Entry)
        return;
    Entry->RefreshSyncState(FALSE);
    // The reference keeps the entry alive but not its fields steady, so both strings are copied
    // under the lock and used after it is released.
    PlvOfflineFileList::Global().Lock();
    std::u16string Handle = Entry->Handle, EntryServer = Entry->Server;
    PlvOfflineFileList::Global().Unlock();
    if (Handle.empty())
        return;
    SetDlgItemTextW(page, IdHandle, Handle.c_str());
    if (handler->firstItem.IsDirectory()) {
        SetDlgItemTextW(page, IdStatus, Loaded(StrFolder).c_str());
        return;
    }
    handler->offlineWorker = std::make_unique<OfflinePageWorker>(page, Handle.c_str(), EntryServer.c_str(), P);
    HRESULT Hr = handler->offlineWorker->Start();
    // Setting this text after Start cannot overwrite a result: the worker only posts its message,
    // and this thread handles posted messages after the dialog's initialisation has returned.
    SetDlgItemTextW(page, IdStatus, Loaded(FAILED(Hr) ? StrInternal : StrConnecting).c_str());
}

// The server file's own property sheet.
void OnCommand(HWND page, PLvPropSheetExtImpl* handler, WPARAM command)
{
    if (LOWORD(command) != IdOnline || HIWORD(command) != BN_CLICKED)
        return;
    PlvOfflineEntryRef Entry = PlvOfflineFileList::Global().FindByPath(handler->firstItem.GetText());
    if (!Entry) {
        MessageOfPage(page, Loaded(StrNoLink));
        return;
    }
    std::u16string Path;
    HRESULT Hr = Entry->GetServerPath(Path);
    ShellPidlPath Parent, Item;
    // The parsed lists are not used afterwards. The parse serves as a check that the shell can
    // resolve the path before the property sheet is asked for.
    if (SUCCEEDED(Hr))
        Hr = ParseShellDisplayName(Parent, Path.c_str(), Item);
    if (SUCCEEDED(Hr)) {
        SHELLEXECUTEINFOW Info = {};
        Info.cbSize = sizeof Info;
        // The "properties" verb comes from the item's context menu handlers, which ShellExecuteExW
        // consults only with this flag.
        Info.fMask = SEE_MASK_INVOKEIDLIST;
        Info.hwnd = page;
        Info.lpVerb = u"properties";
        Info.lpFile = Path.c_str();
        Info.nShow = SW_SHOW;
        if (!ShellExecuteExW(&Info))
            Hr = HRESULT_FROM_WIN32(GetLastError());
    }
    if (FAILED(Hr))
        MessageOfPage(page, Formatted(StrNoServerPath, (unsigned)Hr, (int)GetLastError()));
}

void OnResult(HWND page, PLvPropSheetExtImpl* handler)
{
    std::u16string Text;
    BOOL Enable = FALSE;
    // The message carries no data, so the text is fetched from the worker, if there still is one.
    if (!handler->offlineWorker || !handler->offlineWorker->TakeResult(Text, &Enable))
        return;
    SetDlgItemTextW(page, IdStatus, Text.c_str());
    if (Enable)
        EnableWindow(GetDlgItem(page, IdOnline), TRUE);
}

}  // namespace

UINT OfflineCompareText(const FILETIME& server, const FILETIME& local, ULONGLONG serverSize, ULONGLONG localSize)
{
    // Each time is cut down to a whole five-minute slot before the comparison, and sizes count
    // only within one slot. Copies written at 12:00:00 and 12:04:59 share a slot and are told
    // apart by size; 12:04:59 and 12:05:00 fall into neighbouring slots, so the later one is
    // reported as newer.
    ULONGLONG S = Ticks(server) / CompareUnit, L = Ticks(local) / CompareUnit;
    if (S < L)
        return StrLocalNewer;
    if (S > L)
        return StrServerNewer;
    return serverSize == localSize ? StrInSync : StrSizesDiffer;
}

OfflinePageWorker::OfflinePageWorker(HWND page, const WCHAR* handle, const WCHAR* serverName, const WCHAR* localPath)
    : m_page(page), m_handle(handle), m_serverName(serverName), m_localPath(localPath)
{
}

OfflinePageWorker::~OfflinePageWorker() { Stop(); }

void OfflinePageWorker::CloseEvents()
{
    // Setting each handle to NULL lets this run again after a partial creation or a second Stop
    // without closing a handle twice.
    for (HANDLE* Event : {&m_started, &m_finished, &m_stop}) {
        if (*Event != NULL)
            CloseHandle(*Event);
        *Event = NULL;
    }
}

HRESULT OfflinePageWorker::Start()
{
    m_ownerThread = GetCurrentThreadId();
    // All three are manual-reset events, so a signal stays visible to later waits, such as Stop's
    // wait on m_finished after Start has already seen it.
    m_started = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_finished = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (m_started == NULL || m_finished == NULL || m_stop == NULL) {
        CloseEvents();
        return E_FAIL;
    }
    m_thread = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    if (m_thread == NULL) {
        // Without a thread nobody would set m_finished. Closing the events here keeps a later Stop
        // from waiting the whole StopWait for it.
        CloseEvents();
        return E_UNEXPECTED;
    }
    // The order matters: when both events are set, the wait reports the lower index. A quick
    // worker that has already finished after setting m_started therefore still counts as started.
    // The calling thread is blocked for up to StartWait, two minutes.
    HANDLE Either[] = {m_started, m_finished};
    if (WaitForMultipleObjects(2, Either, FALSE, StartWait) == WAIT_OBJECT_0)
        return S_OK;
    // The thread ended (or hangs) without its server object: it touches
    // nothing of the worker after setting finished.
    Stop();
    return E_UNEXPECTED;
}

void OfflinePageWorker::Stop()
{
    if (m_stop != NULL) {
        LvComPtr<IGatewayHandler> Gateway;
        // The exchange empties the slot in one step, so either this thread or the worker gets the
        // reference, never both. An empty slot means there is no request to cancel here.
        Gateway.Attach((IGatewayHandler*)InterlockedExchangePointer((PVOID volatile*)&m_gateway, NULL));
        if (Gateway) {
            LONG Result = 0;
            Gateway->Cancel(&Result);
        }
        // Set after the cancel, and looked at by the worker once its load has returned, so that a
        // cancelled load ends without a report.
        SetEvent(m_stop);
        WaitForSingleObject(m_finished, StopWait);
    }
    if (m_thread != NULL) {
        // The events may be closed only after the thread has ended, because its last step sets
        // m_finished. With m_thread and the events NULL afterwards, the destructor's second Stop
        // does nothing.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = NULL;
    }
    CloseEvents();
}

// Copies the result and leaves it in place, so a repeated call returns the same text.
BOOL OfflinePageWorker::TakeResult(std::u16string& text, BOOL* enable)
{
    std::lock_guard<std::mutex> Guard(m_lock);
    if (!m_hasResult)
        return FALSE;
    text = m_result;
    *enable = m_enable;
    return TRUE;
}

void OfflinePageWorker::Report(const std::u16string& text, BOOL enable)
{
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_result = text;
        m_enable = enable;
        m_hasResult = TRUE;
    }
    // Posted after the text is stored and the lock released, so the page finds the result when the
    // message arrives. A post does not wait for the page, which may itself be waiting in Stop.
    PostMessageW(m_page, WM_PLV_OFFLINE_RESULT, 0, 0);
}

DWORD OfflinePageWorker::ThreadProc(LPVOID worker)
{
    auto* Self = (OfflinePageWorker*)worker;
    HRESULT Result = (HRESULT)-1;
    if (SUCCEEDED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) {
        // Run is a function of its own so that its COM pointers are released on return, before
        // CoUninitialize closes the apartment.
        Result = Self->Run();
        CoUninitialize();
    }
    // Set on failure too, since it is what wakes Start when m_started never comes.
    SetEvent(Self->m_finished);
    return (DWORD)Result;
}

HRESULT OfflinePageWorker::Run()
{
    LvComPtr<IServer> Server;
    if (!FindServerByName(m_serverName.c_str(), Server.Put()))
        return E_INVALIDARG;
    LvBstr Handle(m_handle.c_str());
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IItemObj> Item;
    HRESULT Hr = Server->CreateObject(Handle.Get(), Dispatch.Put());
    // A call that succeeds without delivering an object is turned into E_UNEXPECTED, so the caller
    // never sees success here.
    if (FAILED(Hr) || !Dispatch || FAILED(Dispatch.As(IID_IItemObj, &Item)))
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    // From here on Start returns S_OK, and later failures reach the user through Report instead.
    SetEvent(m_started);

    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    Item->put_LVGatewayMode(Mode | QuietGateway);
    LONG Code = 0;
    LvComPtr<IDispatch> GatewayDispatch;
    LvComPtr<IGatewayHandler> Gateway;
    Hr = Item->OpenGateway(GatewayDispatch.Put());
    if (FAILED(Hr) || !GatewayDispatch || FAILED(GatewayDispatch.As(IID_IGatewayHandler, &Gateway))) {
        // Failures to open the gateway are mapped to the two codes that the message choice below
        // tells apart: -103 becomes ConnectFailed, everything else LoadFailed.
        Code = Hr == GatewayUnreachable ? ConnectFailed : LoadFailed;
    } else {
        // The slot's reference is taken before Stop can see it, and
        // whichever of the two empties the slot releases it.
        IGatewayHandler* Shared = NULL;
        Gateway.CopyTo(&Shared);
        InterlockedExchangePointer((PVOID volatile*)&m_gateway, Shared);
        Item->LVLoadProps(&Code);
        LvComPtr<IGatewayHandler> Mine;
        Mine.Attach((IGatewayHandler*)InterlockedExchangePointer((PVOID volatile*)&m_gateway, NULL));
    }
    Gateway.Reset();
    GatewayDispatch.Reset();
    // A stopped worker leaves without a report, as the page is closing or Start has given up.
    if (WaitForSingleObject(m_stop, 0) != WAIT_TIMEOUT)
        return E_ABORT;
    if (Code != 0) {
        LONG Error = 0;
        Item->get_LVErrorCode(&Error);
        if (Code == ConnectFailed)
            Report(Formatted(StrNoConnection, (int)Error), FALSE);
        else if (Code == LoadFailed)
            Report(Formatted(StrServerError, (int)Error), FALSE);
        else
            Report(Formatted(StrGatewayError, (int)Code, (int)Error), FALSE);
        return E_FAIL;
    }
    SYSTEMTIME Modified = {};
    ReadModifiedDate(Item.Get(), &Modified);
    LONG Length = 0;
    VARIANT_BOOL Locked = VARIANT_FALSE;
    Item->get_Length(&Length);
    Item->get_IsLocked(&Locked);
    ULONGLONG LocalSize = 0;
    FILETIME Created = {}, Written = {};
    Hr = GetFileSizeAndTimes(m_localPath.c_str(), &LocalSize, &Created, &Written);
    if (FAILED(Hr)) {
        Report(Formatted(StrLocalFailed, (int)(Hr & 0xFFFF)), FALSE);
        return Hr;
    }
    FILETIME ServerTime = {};
    SystemTimeToFileTime(&Modified, &ServerTime);
    // The cast through ULONG keeps a length above 2 GB from being sign-extended: a Length of
    // -2147483648 becomes 2147483648 rather than a huge 64-bit number.
    ULONGLONG ServerSize = (ULONGLONG)(ULONG)Length;
    std::u16string State = Loaded(OfflineCompareText(ServerTime, Written, ServerSize, LocalSize));
    SYSTEMTIME LocalTime = {};
    // LocalTime is the time of the local copy, not a local-zone time: the conversion applies no
    // time zone, so the value stays in UTC.
    FileTimeToSystemTime(&Written, &LocalTime);
    std::u16string ServerText, LocalText;
    FormatDateTime(Modified, ServerText);
    FormatDateTime(LocalTime, LocalText);
    std::u16string LockedText = Loaded(Locked != VARIANT_FALSE ? StrYes : StrNo);
    // The only report that enables the server-properties button; the failure reports pass FALSE.
    Report(Formatted(StrReport, State.c_str(), ServerText.c_str(), LocalText.c_str(), (long long)ServerSize,
                     (long long)LocalSize, LockedText.c_str()),
           TRUE);
    return S_OK;
}

INT_PTR OfflinePageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        OnInitDialog(window, static_cast<PLvPropSheetExtImpl*>((PLvDrivePropSheetExtImpl*)((PROPSHEETPAGEW*)lParam)->lParam));
        return TRUE;
    }
    auto* Handler = static_cast<PLvPropSheetExtImpl*>((PLvDrivePropSheetExtImpl*)GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that come before WM_INITDIALOG find no handler stored yet.
    if (Handler == NULL)
        return FALSE;
    switch (message) {
    case WM_COMMAND: OnCommand(window, Handler, wParam); return FALSE;
    case WM_PLV_OFFLINE_RESULT: OnResult(window, Handler); return TRUE;
    case WM_DESTROY:
        if (Handler->offlineWorker) {
            // Joins the thread while the page's window still exists, then frees the object the
            // thread was using.
            Handler->offlineWorker->Stop();
            Handler->offlineWorker.reset();
        }
        return FALSE;
    default: return FALSE;
    }
}
