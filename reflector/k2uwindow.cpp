// The reflector's program and its message window: start-up and the
// single-instance rule, the window's messages, commands and timers, and
// the workers' start and stop.
#include "reflector/k2uwindow.h"

#include "reflector/k2usupport.h"

#include "outside.h"
#include "support/comreference.h"
#include "support/driverclient.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/senderidentity.h"
#include "win32/debugapi.h"
#include "win32/winsender.h"
#include "winsock/winsock.h"

#include <algorithm>
#include <cstdio>

namespace {

const WCHAR PreferencesKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector";
const WCHAR InteractiveAppsKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Preferences\\Checkin\\InteractiveApps";
constexpr DWORD MaxInteractiveApps = 1024;
constexpr DWORD MaxAppNameChars = 256;

// The kind 9 record of one interactive application.
constexpr DWORD InteractiveAppRecordBytes = 616;
constexpr DWORD InteractiveAppKind = 9;
constexpr size_t ReportChangeTextOffset = 88;

constexpr UINT PollPeriod = 2000;
constexpr UINT ConsolePeriod = 60000;

// The alert record of the shell extension: a server map, then an event
// whose path must end inside the record.
constexpr DWORD AlertRecordMinBytes = 1344;
constexpr size_t AlertEventOffset = sizeof(PlvServerMap);
constexpr size_t AlertPathOffset = AlertEventOffset + PLV_K2U_EVENT_HEAD;
constexpr ULONG AlertChangeBit = 0x1;
constexpr ULONG EventCheckedOutKind = 5;
constexpr ULONG EventEditorKind = 6;

// The characters that never stand in a local file name.
const WCHAR InvalidFileNameChars[] = u":\\/*?\"<>|";

// The reflector already running for this user. Another user's window of
// the reflector's class is none of his (anyone can make one), so only
// windows of this user's processes count.
HWND RunningReflector()
{
    // FindWindow never finds a message-only window: search among those.
    HWND Found = NULL;
    // Passing the last window found makes the search go on behind it. Starting from NULL each time
    // would return the same foreign window again and the loop would not end.
    while ((Found = FindWindowExW(HWND_MESSAGE, Found, K2U_WINDOW_CLASS, K2U_WINDOW_TITLE)) != NULL) {
        DWORD Process = 0;
        GetWindowThreadProcessId(Found, &Process);
        if (SenderIdentity_IsOwnUser(Process))
            return Found;
    }
    return NULL;
}

}  // namespace

int k2uWinMain(HINSTANCE Instance, const char* CommandLine)
{
    LvsupModuleCore.Init(Instance, "PLV", "PLVK2U", __DATE__);
    memset(LvsupModuleCore.InvalidChars, 0, sizeof LvsupModuleCore.InvalidChars);
    memcpy(LvsupModuleCore.InvalidChars, InvalidFileNameChars, sizeof InvalidFileNameChars);
    LvsupFileCreationLog::GetPath(LvsupModuleCore.LogPath, FALSE);

    if (CommandLine != NULL && strstr(CommandLine, "--help") != NULL) {
        printf("usage: plvk2u [-k]\n"
               "Runs the drive's reflector for this user; -k ends the one that runs.\n"
               "Exit status: 0, or -2 when -k finds none running or one already runs,\n"
               "or 1 when it cannot start.\n");
        return 0;
    }
    // Looked up once for both uses: -k needs the running window to close it, and a plain start
    // must give way to it.
    HWND Running = RunningReflector();
    if (CommandLine != NULL && strstr(CommandLine, "-k") != NULL) {
        if (Running == NULL)
            return -2;
        // The message is posted, not sent, so status 0 means that the other reflector was asked to
        // close, not that it has already ended.
        PostMessageW(Running, WM_CLOSE, 0, 0);
        return 0;
    }
    if (Running != NULL)
        return -2;

    k2uWindow* Window = new k2uWindow();
    int Result;
    if (!Window->Create(HWND_MESSAGE, 0)) {
        char Why[200];
        // m_notifierResult starts as S_OK and is set only in OnCreate. A failure code here
        // therefore points to the notifier, and anything else to the window itself.
        if (FAILED(Window->m_notifierResult))
            snprintf(Why, sizeof Why,
                     "plvk2u: cannot start: the change notifier is not available (is its module registered?), "
                     "error 0x%08X\n",
                     (unsigned)Window->m_notifierResult);
        else
            snprintf(Why, sizeof Why, "plvk2u: cannot start: its window could not be made, error %lu\n",
                     (unsigned long)GetLastError());
        OutputDebugStringA("PLVK2U.WinMain: Create failed\n");
        OutputDebugStringA(Why);
        Result = 1;
    } else {
        Result = Window->RunMessageLoop();
    }
    // An alert still on the screen runs on its own thread and tells the
    // window object when it ends: the object then stays for the process's
    // end, which ends that thread too.
    if (!Window->AlertsRunning())
        delete Window;
    return Result;
}

int MyMessageWindow::RunMessageLoop()
{
    MSG Message;
    for (;;) {
        // GetMessageW has three outcomes in spite of its BOOL type. The -1 must be caught before
        // the plain test, which would take it for a message and dispatch a structure that was not
        // filled.
        BOOL Got = GetMessageW(&Message, NULL, 0, 0);
        if (Got == -1)
            return -1;
        if (!Got)
            return 0;
        if (PreTranslateMessage(&Message))
            continue;
        TranslateMessage(&Message);
        DispatchMessageW(&Message);
    }
}

BOOL MyMessageWindow::PreTranslateMessage(MSG* Message)
{
    return FALSE;
}

BOOL MyMessageWindow::OnCopyData(HWND Sender, const COPYDATASTRUCT* Copy)
{
    return FALSE;
}

k2uWindow::k2uWindow()
{
    // Read before the window exists, because StartReflectors, called from OnCreate, already takes
    // its default worker count from these flags.
    LoadSettings(NULL);
}

k2uWindow::~k2uWindow()
{
    // After a normal WM_CLOSE this does nothing, since OnDestroy has set m_window to NULL. It
    // matters when the object is deleted while its window still stands.
    Destroy();
    // Kept past OnDestroy: a failed check-in's alert may still end and
    // leave the list after the window has gone.
    if (m_mutex != NULL)
        CloseHandle(m_mutex);
}

BOOL k2uWindow::Create(HWND Parent, UINT Id)
{
    // Registered once per process: a second registration finds the first.
    HINSTANCE Instance = LvsupModuleCore.ModuleInstance;
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = k2uWindowProc;
    Class.hInstance = Instance;
    Class.lpszClassName = K2U_WINDOW_CLASS;
    if (RegisterClassExW(&Class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return FALSE;
    // The object travels as the creation parameter: k2uWindowProc takes it from the CREATESTRUCT
    // in WM_CREATE and stores it in the window. The window is message-only whatever Parent says.
    HWND Window = CreateWindowExW(0, K2U_WINDOW_CLASS, K2U_WINDOW_TITLE, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, HWND_MESSAGE, NULL, Instance, this);
    return Window != NULL;
}

void k2uWindow::Destroy()
{
    if (m_window != NULL)
        DestroyWindow(m_window);
}

LRESULT k2uWindow::k2uWindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    // NULL for the messages that come before WM_CREATE and again after WM_DESTROY, hence the tests
    // of Self below; such messages go to the default handling.
    auto* Self = (k2uWindow*)GetWindowLongPtrW(Window, GWLP_USERDATA);
    switch (Message) {
    case WM_CREATE: {
        Self = (k2uWindow*)((const CREATESTRUCTW*)lParam)->lpCreateParams;
        SetWindowLongPtrW(Window, GWLP_USERDATA, (LONG_PTR)Self);
        Self->m_window = Window;
        return Self->OnCreate() ? 0 : -1;
    }
    case WM_DESTROY:
        if (Self != NULL) {
            Self->OnDestroy();
            SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        }
        return 0;
    case WM_CLOSE:
        // DefWindowProc destroys the window.
        if (Self != NULL)
            Self->OnClose();
        break;
    case WM_COPYDATA:
        if (Self != NULL) {
            // An exception must not travel out of a window procedure into the system code that
            // called it, so it ends here. The reply is TRUE in each case, so the sender cannot
            // tell from it whether its record was accepted.
            try {
                Self->OnCopyData((HWND)wParam, (const COPYDATASTRUCT*)lParam);
            } catch (...) {
                OutputDebugStringA("PLVK2U.OnCopyData: caught exception\n");
            }
        }
        return TRUE;
    case WM_COMMAND:
        if (Self != NULL && Self->OnCommand(wParam, lParam))
            return 0;
        break;
    case WM_TIMER:
        // lParam holds the timer's callback. The window's own timers are set without one; a timer
        // that has one goes to DefWindowProc, which calls it.
        if (Self != NULL && lParam == 0) {
            Self->OnTimer(wParam);
            return 0;
        }
        break;
    default:
        if (Self != NULL) {
            LRESULT Result = 0;
            if (Self->OnMessage(Message, wParam, lParam, Result))
                return Result;
        }
        break;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

BOOL k2uWindow::PreTranslateMessage(MSG* Message)
{
    // The modeless progress dialogs, newest first.
    Lock();
    BOOL Taken = FALSE;
    // The loop runs over the list's slots and not its count, because a slot may be empty; GetAt
    // returns S_OK for one that holds a dialog. The mutex stays held during IsDialogMessageW, so
    // dialog code run from there on this thread may lock again, but must not wait for a worker
    // that needs the lock.
    for (int i = m_progressDialogs.GetCapacity() - 1; i >= 0 && !Taken; i--) {
        SLSProgressDlg* Dialog = NULL;
        if (m_progressDialogs.GetAt(i, &Dialog) == S_OK && Dialog->GetHandle() != NULL)
            Taken = IsDialogMessageW(Dialog->GetHandle(), Message);
    }
    Unlock();
    return Taken;
}

BOOL k2uWindow::OnCreate()
{
    // The mutex has to exist before StartReflectors runs: without it Lock and Unlock do nothing,
    // and the workers would share the lists unguarded.
    m_mutex = CreateMutexW(NULL, FALSE, NULL);
    WSADATA Winsock;
    WSAStartup(MAKEWORD(1, 1), &Winsock);
    CoInitialize(NULL);
    m_notifierResult = CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                                        (void**)&m_notifier);
    if (FAILED(m_notifierResult)) {
        m_notifier = NULL;
        CoUninitialize();
        WSACleanup();
        CloseHandle(m_mutex);
        m_mutex = NULL;
        return FALSE;
    }
    m_console.Attach(m_window);
    ReloadInteractiveApps();
    StartReflectors();
    SetTimer(m_window, K2UTIMER_POLL, PollPeriod, NULL);
    SetTimer(m_window, K2UTIMER_CONSOLE, ConsolePeriod, NULL);
    return TRUE;
}

void k2uWindow::OnDestroy()
{
    // The order counts. The timers go first, while m_window is still valid, so no poll comes
    // during the shutdown. The notifier is released before CoUninitialize, after which its module
    // may be unloaded. PostQuitMessage at the end lets RunMessageLoop return.
    KillTimer(m_window, K2UTIMER_CONSOLE);
    KillTimer(m_window, K2UTIMER_POLL);
    m_console.Forget();
    StopReflectors();
    Reference_Release(m_notifier);
    CoUninitialize();
    WSACleanup();
    m_window = NULL;
    PostQuitMessage(m_exitCode);
}

void k2uWindow::OnClose()
{
}

BOOL k2uWindow::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (wParam) {
    case K2UCMD_STARTREFLECTORS:
        StartReflectors();
        return TRUE;
    case K2UCMD_STOPREFLECTORS:
        // Every worker the driver lets go of asks for the end; the first
        // one ends the program and tells the console once.
        if (lParam == 1 && !(m_flags & K2UFRAME_REFLECTORSRUNNING))
            return TRUE;
        // This clears K2UFRAME_REFLECTORSRUNNING, and that is what turns the later requests away
        // above. With eight workers asking, the first passes and the other seven return early.
        // With an lParam other than 1 the program stays, and K2UCMD_STARTREFLECTORS can start
        // workers again.
        StopReflectors();
        if (lParam == 1) {
            m_console.SendTerminated();
            // Posted so that this command is finished before the window is destroyed.
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        }
        return TRUE;
    case K2UCMD_RELOADAPPS:
        ReloadInteractiveApps();
        return TRUE;
    }
    return FALSE;
}

void k2uWindow::OnTimer(UINT_PTR Id)
{
    // All this work runs on the window's thread, so a slow poll also holds up commands and copied
    // records.
    if (Id == K2UTIMER_POLL) {
        m_deferredCheckins.PollAll();
        FlushPendedAlerts();
        CreatePendingProgressDialogs();
    } else if (Id == K2UTIMER_CONSOLE) {
        m_console.Refresh();
    }
}

BOOL k2uWindow::OnCopyData(HWND Sender, const COPYDATASTRUCT* Copy)
{
    if (Copy == NULL)
        return FALSE;
    if (Copy->dwData == COPYDATA_K2URELOAD) {
        // The section name, cut at the record's end.
        DWORD Chars = Copy->cbData / sizeof(WCHAR);
        if (Copy->lpData == NULL || Chars == 0)
            return FALSE;
        WString Section;
        // The sender's text need not end in a zero, so the length is limited by the record's size.
        // An odd last byte is dropped: 13 bytes give at most 6 characters.
        if (!Section.AssignCount((const WCHAR*)Copy->lpData, (int)wcsnlen((const WCHAR*)Copy->lpData, Chars)))
            return FALSE;
        LoadSettings(Section.GetText());
        return TRUE;
    }
    if (Copy->dwData != COPYDATA_K2UALERT || Copy->cbData <= AlertRecordMinBytes || Copy->lpData == NULL)
        return FALSE;
    const BYTE* Record = (const BYTE*)Copy->lpData;
    // The path must end inside the record.
    const WCHAR* Path = (const WCHAR*)(Record + AlertPathOffset);
    // This unsigned subtraction relies on the size test above. AlertRecordMinBytes must not fall
    // below AlertPathOffset, or a short record would wrap to a huge count and the search would run
    // past its end.
    size_t PathChars = (Copy->cbData - AlertPathOffset) / sizeof(WCHAR);
    // wcsnlen returns its limit when it meets no zero, so equality means that the path does not
    // end inside the record.
    if (wcsnlen(Path, PathChars) == PathChars)
        return FALSE;
    // Only the user's own programs may tell of his files.
    if (!SenderIdentity_IsOwnUser(Win32_SenderProcessId()))
        return FALSE;
    const auto* Map = (const PlvServerMap*)Record;
    const auto* Event = (const PlvK2UEvent*)(Record + AlertEventOffset);
    if (!(Event->Kind & AlertChangeBit))
        return FALSE;
    // A path that begins with a star is reported as kind 6, any other, an empty one included, as
    // kind 5. The star is not removed from the record handed on.
    HandleEvent(Path[0] == u'*' ? EventEditorKind : EventCheckedOutKind, Event, Map);
    return TRUE;
}

DWORD k2uWindow::GetFlags()
{
    return m_flags;
}

HWND k2uWindow::GetWindowHandle()
{
    return m_window;
}

void k2uWindow::FillSetupRequest(SysuserId* Out)
{
    DriverClient_CallerKey(Out);
}

void k2uWindow::NextRequestNumber(ULONG* Out)
{
    // Workers on several threads draw numbers here; counting and copying under one lock keeps two
    // of them from getting the same one. After 4294967295 the count goes on at 0.
    Lock();
    *Out = ++m_requestCounter;
    Unlock();
}

void k2uWindow::RemoveModelessDialog(PlvCheckinFailureAlertUI* Alert)
{
    // The alert's thread removes itself while a worker may be adding one.
    Lock();
    // Empty slots are passed over, and an alert that is not in the list changes nothing.
    for (int i = 0; i < m_alertThreads.GetCapacity(); i++) {
        PlvCheckinFailureAlertUI* Held = NULL;
        if (m_alertThreads.GetAt(i, &Held) == S_OK && Held == Alert) {
            m_alertThreads.RemoveAt(i);
            break;
        }
    }
    Unlock();
}

BOOL k2uWindow::AlertsRunning()
{
    // k2uWinMain asks this after the message loop to decide whether the window object may be
    // deleted, so an alert must stay in the list for as long as its thread can still call back.
    Lock();
    BOOL Running = m_alertThreads.GetCount() > 0;
    Unlock();
    return Running;
}

// A thread that already owns the mutex may take it again, but each Lock needs its own Unlock.
// Before OnCreate, or when it failed, there is no mutex and the call returns at once.
void k2uWindow::Lock()
{
    if (m_mutex != NULL)
        WaitForSingleObject(m_mutex, INFINITE);
}

void k2uWindow::Unlock()
{
    if (m_mutex != NULL)
        ReleaseMutex(m_mutex);
}

void k2uWindow::StartReflectors()
{
    if (m_flags & K2UFRAME_REFLECTORSRUNNING)
        return;
    LogText(K2ULOG_WORKERS, u"StartReflector");
    RegistryKey Preferences(HKEY_CURRENT_USER, PreferencesKey);
    // InitialReflectorCount decides when it is present; otherwise it is 8 workers with Explorer
    // integration and 4 without. A count of 0 starts none but still sets the running flag below.
    DWORD Count = Preferences.QueryDword(u"InitialReflectorCount",
                                         (m_flags & K2UFRAME_EXPLORERINTEGRATION) ? 8 : 4);
    for (DWORD i = 0; i < Count; i++) {
        auto* Worker = new k2uReflector(this, (ULONG)m_reflectors.GetCount(), GetCurrentThreadId());
        HRESULT Started = Worker->Start();
        // Start has three outcomes: 0 means the worker runs and is kept in the list, a negative
        // result is a failure that gets logged, and a positive one drops the worker without a log
        // entry.
        if (Started == 0) {
            if (FAILED(m_reflectors.Add(Worker)))
                delete Worker;
            continue;
        }
        if (Started < 0) {
            OutputDebugStringA("PLVK2U.StartReflector failed\n");
            // Taken before the worker is deleted, because the code is kept in the worker.
            DWORD Error = Worker->GetLastErrorCode();
            LogFormat(K2ULOG_WORKERS, Error == ERROR_FILE_NOT_FOUND ? u"Redirector Not Found (%d)"
                                                                     : u"Redirector Inaccessible (%d)",
                      (int)Error);
            delete Worker;
            // When the very first worker fails, the rest are not tried and the running flag stays
            // clear, so a later K2UCMD_STARTREFLECTORS can try again. A failure further on only
            // leaves fewer workers.
            if (i == 0)
                return;
            continue;
        }
        delete Worker;
    }
    m_flags |= K2UFRAME_REFLECTORSRUNNING;
}

void k2uWindow::StopReflectors()
{
    LogText(K2ULOG_WORKERS, u"StopReflector");
    for (int i = 0; i < m_reflectors.GetCapacity(); i++) {
        k2uReflector* Worker = NULL;
        if (m_reflectors.GetAt(i, &Worker) == S_OK)
            Worker->Stop();
    }
    m_flags &= ~(DWORD)K2UFRAME_REFLECTORSRUNNING;
}

void k2uWindow::ReloadInteractiveApps()
{
    // The null report goes out before the key is opened, so it is made even when the user has no
    // such key.
    ReportChange(NULL);
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, InteractiveAppsKey, 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return;
    // The limit counts value indexes, not accepted applications: skipped values use it up too.
    for (DWORD Index = 0; Index < MaxInteractiveApps; Index++) {
        WCHAR Name[MaxAppNameChars + 1];
        // Both sizes are set anew in each round, because RegEnumValueW overwrites them with the
        // lengths it found; a short name would otherwise shrink the room for the next one.
        DWORD NameChars = MaxAppNameChars + 1;
        DWORD Type = 0, Value = 0, ValueBytes = sizeof Value;
        LSTATUS Status = RegEnumValueW(Key, Index, Name, &NameChars, NULL, &Type, (BYTE*)&Value, &ValueBytes);
        if (Status == ERROR_NO_MORE_ITEMS)
            break;
        // A value that is too long, of another type or without bit 0 is passed over and the
        // enumeration goes on; only the end of the values stops it early.
        if (Status != ERROR_SUCCESS || Type != REG_DWORD || ValueBytes != sizeof Value || !(Value & 1))
            continue;
        BYTE Record[InteractiveAppRecordBytes] = {};
        DWORD Size = InteractiveAppRecordBytes, Kind = InteractiveAppKind;
        memcpy(Record, &Size, sizeof Size);
        memcpy(Record + 4, &Kind, sizeof Kind);
        // (616 - 88) / 2 - 1 leaves 263 characters, more than the 256 a name can have here. The
        // minus one keeps a zero from the cleared record behind the text, which is copied without
        // its own.
        size_t Room = (InteractiveAppRecordBytes - ReportChangeTextOffset) / sizeof(WCHAR) - 1;
        memcpy(Record + ReportChangeTextOffset, Name, std::min<size_t>(NameChars, Room) * sizeof(WCHAR));
        ReportChange(Record);
    }
    RegCloseKey(Key);
}
