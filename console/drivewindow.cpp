/*
 * Runs the console's main window: it carries out menu commands, filters what goes into the log,
 * and gives other components their way to the driver. Commands are served through the log view,
 * Control, Mrx or the window's own state, and ids without a case here go on to Later. Log text
 * must pass LogPasses, which reads LogEventMask, before AddLogLine hands it to the view. OnDestroy
 * ends the parts in a set order while m_window still exists; the destructor covers what can
 * remain. Tray, Delay, Later and Control can be null, so they are tested before use.
 */
#include "console/drivewindow.h"
#include "console/serverstore.h"

#include "console/driverservice.h"
#include "console/logdump.h"
#include "console/options.h"
#include "support/productkeys.h"
#include "support/narrowstring.h"
#include "outside.h"
#include "support/comreference.h"
#include "support/lvsupcore.h"
#include "ole/clipboard.h"
#include "win32/resources.h"

#include <cstdarg>

namespace {

constexpr UINT CaptionStringId = 1201;
constexpr UINT MainMenuId = 2001;
// Menu 2001's per-user configuration commands.
constexpr WORD MenuCommandReinitUser = 144;
constexpr WORD MenuCommandClearUser = 145;
// Menu 2001's window, log and process commands.
enum : WORD {
    MenuCommandExit = 1,
    MenuCommandHideFromExplorer = 6,
    MenuCommandRefresh = 8,
    MenuCommandHide = 11,
    MenuCommandDebugEvents = 27,
    MenuCommandFileCacheFlush = 137,
    MenuCommandClearLog = 130,
    MenuCommandLogonCredentialOnly = 139,
    MenuCommandReconnectReflector = 140,
    MenuCommandDisconnectReflector = 141,
    MenuCommandRestartDriver = 142,
    MenuCommandStopDriver = 143,
    MenuCommandRedoStartup = 165,
    MenuCommandAllocStats = 171,
    MenuCommandAllocDetails = 172,
    MenuCommandAutoCleanDirCache = 173,
};
constexpr UINT ExitQuestionId = 1202;
// 0 here: the driver cannot flush its file cache.
constexpr ULONG MRXPARAM_FLUSHFILECACHE = 104;
constexpr UINT LargeIconId = 2102;
constexpr UINT SmallIconId = 2103;
// An alert record whose first DWORD has this value gets no tray balloon; the alert is still
// logged.
constexpr DWORD AlertRecordNoBalloon = 3;
// COLOR_WINDOW + 1.
constexpr ULONG_PTR WindowBrush = 6;

// The text without its control characters.
std::u16string Printable(const WCHAR* Text)
{
    std::u16string Out;
    // Dropping the codes below 0x20 keeps an alert on one log line. They are not replaced by
    // spaces: "a\r\nb" becomes "ab". A null Text gives an empty string.
    for (; Text && *Text; Text++)
        if (*Text >= 0x20)
            Out += *Text;
    return Out;
}

}

// Only stores state; the window itself comes later, from Create. Mrx and Messaging receive this
// while the object is still being built. FileCacheExpirySeconds starts at -1, which means that the
// flush timer is off.
DriveUiWindow::DriveUiWindow(DriveUiWindowParts Parts)
    : Parts(std::move(Parts)), Mrx(this), Messaging(this), ThreadId(GetCurrentThreadId()), ChangeNotifier(NULL),
      ProcessId(GetCurrentProcessId()), FindReplaceMessage(0), CredKeepMask(0),
      LogEventMask(DRVUILOG_DEFAULTMASK), CanUpdateDirCache(FALSE), AllocMonitor(FALSE), FileCacheExpirySeconds(-1),
      StartDelaySeconds(0), StartTick(GetTickCount()), ComStarted(FALSE)
{
}

DriveUiWindow::~DriveUiWindow()
{
    Reference_Release(ChangeNotifier);
    // OnDestroy leaves Mutex NULL, so the handle is closed here only when that teardown did not
    // run, for example after a failed Create.
    if (Mutex)
        CloseHandle(Mutex);
}

// PlvDriveWinMain finds a running console by this exact class name, so the two strings must change
// together.
const WCHAR* DriveUiWindow::ClassName()
{
    return u"LumavaultDriveUI";
}

const WCHAR* DriveUiWindow::Title()
{
    return u"Lumavault Drive Console";
}

void DriveUiWindow::FillClass(WNDCLASSEXW& Class)
{
    // The icons come from the separate resource module when one is set, otherwise from the module
    // that registers the class.
    HINSTANCE Resources = LvsupModuleCore.ResourceModule ? LvsupModuleCore.ResourceModule : Class.hInstance;
    Class.hbrBackground = (HBRUSH)WindowBrush;
    Class.hCursor = LoadCursorW(NULL, IDC_ARROW);
    Class.lpszMenuName = MAKEINTRESOURCEW(MainMenuId);
    Class.hIcon = LoadIconW(Resources, MAKEINTRESOURCEW(LargeIconId));
    Class.hIconSm = LoadIconW(Resources, MAKEINTRESOURCEW(SmallIconId));
}

// Takes the window apart while m_window is still a valid handle, since the notifier, the timers
// and the log calls below need it. The order matters: threads and COM users end before the things
// they rely on.
void DriveUiWindow::OnDestroy()
{
    OnShutdown();
    if (Later)
        Later->MrxRegisterSysuser(FALSE);
    // The delay dialog has a thread of its own that shares StartDelaySeconds, so it is stopped
    // before its object is deleted.
    if (Delay) {
        Delay->Stop();
        Delay.reset();
    }
    // The messaging thread posts to this window and therefore has to end before the window does.
    Messaging.Stop();
    if (Tray) {
        Tray->End();
        Tray.reset();
    }
    // The notifier is told about the closing window first and released second. The cast to DWORD
    // keeps the whole handle value, as window handles carry only 32 significant bits even in a
    // 64-bit process.
    if (ChangeNotifier) {
        ChangeNotifier->Notify(ProcessId, 0x80000000, (DWORD)(ULONG_PTR)m_window, 0, NULL);
        Reference_Release(ChangeNotifier);
    }
    // Must follow the release of ChangeNotifier, because COM objects may not be used once COM is
    // shut down. CoUninitialize has to balance a successful start, which ComStarted records.
    if (ComStarted)
        CoUninitialize();
    ComStarted = FALSE;
    // Stops timer 10 and stores whether flushing was on, for the next start to read.
    UpdateFileCacheFlushTimer(FileCacheFlushSave);
    for (UINT_PTR Timer : {DRVUITIMER_STATUS, DRVUITIMER_DIRCACHE, DRVUITIMER_PROXY})
        KillTimer(m_window, Timer);
    if (Mutex)
        CloseHandle(Mutex);
    // Cleared so that the destructor does not close the same handle again.
    Mutex = NULL;
    SDIAppWindow::OnDestroy();
}

void DriveUiWindow::OnSize(WPARAM Type, int Width, int Height)
{
    SDIAppWindow::OnSize(Type, Width, Height);
    View.Size(m_window, 0, Height);
}

int DriveUiWindow::OnPaint()
{
    View.Paint(m_window);
    return 1;
}

void DriveUiWindow::OnContextMenu(HWND Window, int X, int Y) { View.ContextMenu(m_window, X, Y); }

int DriveUiWindow::OnLButtonDown(WPARAM Keys, int X, int Y, LRESULT* Result)
{
    View.LButtonDown(m_window, Y);
    *Result = 0;
    return 1;
}

int DriveUiWindow::OnMouseWheel(WPARAM Keys, int Delta, int X, int Y, LRESULT* Result)
{
    View.MouseWheel(m_window, Keys, Delta);
    *Result = 0;
    return 1;
}

// The low word of wParam is the command id; the high word, which tells a menu from an accelerator,
// is ignored. A command with a case here returns 1 even when the part it needs is null and nothing
// happens.
int DriveUiWindow::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Save the log, and the log view's popup menu.
    switch (wParam & 0xFFFF) {
    case MenuCommandExit:
        ConfirmExit();
        return 1;
    case 5:
        if (Control)
            Control->SaveLogAs(View);
        return 1;
    case MenuCommandRefresh:
        InvalidateRect(m_window, NULL, TRUE);
        return 1;
    case MenuCommandHide:
        // Works as a toggle: a visible window is hidden and a hidden one is shown.
        ShowWindow(m_window, IsWindowVisible(m_window) ? SW_HIDE : SW_SHOW);
        return 1;
    case MenuCommandDebugEvents:
        // The XOR flips this one opt-in bit and leaves the other categories alone. The two lines
        // after it pass through the changed mask themselves.
        LogEventMask ^= DRVUILOG_OPTIN31;
        LogText(0x8000, u"OnCaptureDebugEvents");
        LogFormat(0x8000, u"EventMask=%X", LogEventMask);
        return 1;
    case MenuCommandFileCacheFlush:
        UpdateFileCacheFlushTimer(FileCacheFlushToggle);
        return 1;
    case MenuCommandClearLog:
        View.Clear(m_window);
        return 1;
    case MenuCommandHideFromExplorer:
        ToggleShellIntegrationOptionFlag(this);
        return 1;
    case MenuCommandLogonCredentialOnly:
        ToggleReflectorAuthOption(this);
        return 1;
    case MenuCommandReconnectReflector:
        if (Control)
            Control->StartReflectorProcess();
        return 1;
    case MenuCommandDisconnectReflector:
        if (Control)
            Control->StopReflectorProcess();
        return 1;
    case MenuCommandRestartDriver:
        if (Control)
            Control->StartMrxService();
        return 1;
    case MenuCommandStopDriver:
        if (Control)
            Control->StopMrxService();
        return 1;
    case MenuCommandRedoStartup:
        // Clears the started flag before OnStartup runs, so that the startup does not find the
        // drives marked as started.
        ModifyFlags(DRVUIFLAG_DRIVESSTARTED, 0);
        OnStartup((int)lParam);
        return 1;
    case MenuCommandAllocStats:
        // The state is flipped first, so the branches below act on the new value.
        AllocMonitor = !AllocMonitor;
        if (!AllocMonitor) {
            KillTimer(m_window, DRVUITIMER_ALLOCMONITOR);
            LogText(DRVUILOG_PROGRAM, u"Allocation Monitor stopped");
        } else {
            LogText(DRVUILOG_PROGRAM, u"Allocation Monitor started");
            // The interval is in milliseconds, 5000 without a setting. It is read each time the
            // monitor is switched on, so a changed setting takes effect at the next start of the
            // monitor.
            SetTimer(m_window, DRVUITIMER_ALLOCMONITOR,
                     PreferencesKey(u"Console\\AllocMon").QueryDword(u"PollInterval", 5000), NULL);
        }
        return 1;
    case MenuCommandAllocDetails:
        DriverServiceControl(this).OnShowDriverAllocDetails();
        return 1;
    case MenuCommandAutoCleanDirCache:
        CanUpdateDirCache = !CanUpdateDirCache;
        LogText(0x8000, CanUpdateDirCache ? u"UpdateDirCache=ON" : u"UpdateDirCache=OFF");
        return 1;
    case LogViewCopyCommand:
        // The clipboard belongs to one window at a time, so opening it can fail; then nothing is
        // copied and there is nothing to close. EmptyClipboard makes this window the owner and has
        // to come before the copy.
        if (OpenClipboard(m_window)) {
            EmptyClipboard();
            View.CopyToClipboard();
            CloseClipboard();
        }
        return 1;
    case LogViewFindCommand:
        View.FindText(m_window);
        return 1;
    // Per-user configuration: re-initialised, or removed with the drives.
    case MenuCommandReinitUser:
        if (Later) {
            // The old configuration is removed before the new one is made. OnInstall gets a plain
            // pointer, which is null when there is no tray; the window keeps ownership.
            Later->OnUninstall();
            Later->OnInstall(Tray.get());
        }
        return 1;
    case MenuCommandClearUser:
        if (Later)
            Later->OnUninstall();
        return 1;
    }
    return Later ? Later->OnCommand(m_window, wParam, lParam) : 0;
}

// Startup and toggle are first turned into on or off, so only on, off and save remain below.
// FileCacheExpirySeconds holds the user's choice, with -1 for off, even while the driver cannot
// flush and no timer runs.
void DriveUiWindow::UpdateFileCacheFlushTimer(int Mode)
{
    PreferencesKey Console(u"Console");
    if (Mode == FileCacheFlushStartup)
        Mode = Console.QueryDword(u"CanFlushFileCache", 0) != 0 ? FileCacheFlushOn : FileCacheFlushOff;
    else if (Mode == FileCacheFlushToggle)
        Mode = FileCacheExpirySeconds == -1 ? FileCacheFlushOn : FileCacheFlushOff;
    if (Mode == FileCacheFlushOn) {
        FileCacheExpirySeconds = (int)Console.QueryDword(u"FileCacheExpirySeconds", 600);
        ULONG Enabled = 0;
        // The expiry stays set, so the item shows as on.
        if (GetMrxParam(MRXPARAM_FLUSHFILECACHE, &Enabled, NULL) != S_OK || Enabled == 0) {
            LogText(0x8000, u"FlushFileCache=DISABLED");
            return;
        }
        // The setting is in seconds and the timer in milliseconds: the default 600 gives 600000,
        // ten minutes. Setting the timer again under the same id replaces the earlier one.
        SetTimer(m_window, DRVUITIMER_FILECACHE, (UINT)FileCacheExpirySeconds * 1000, NULL);
        LogFormat(0x8000, u"FlushFileCache=ON (Expiry=%ds)", FileCacheExpirySeconds);
    } else if (Mode == FileCacheFlushOff) {
        FileCacheExpirySeconds = -1;
        KillTimer(m_window, DRVUITIMER_FILECACHE);
        LogText(0x8000, u"FlushFileCache=OFF");
    } else {
        // The save mode keeps FileCacheExpirySeconds as it is and stores 1 or 0 from it. A choice
        // the driver could not honour is thus stored as on and tried again at the next start.
        KillTimer(m_window, DRVUITIMER_FILECACHE);
        Console.SetDword(u"CanFlushFileCache", FileCacheExpirySeconds != -1 ? 1 : 0);
    }
}

int DriveUiWindow::ConfirmExit()
{
    // The message box runs its own message loop, so a second exit command can arrive while the
    // question is open. The flag, found already set, turns that one away.
    if (ModifyFlags(DRVUIFLAG_EXITCONFIRM, DRVUIFLAG_EXITCONFIRM) != 0)
        return 0;
    WString Question;
    Question.FormatResource(ExitQuestionId);
    int Destroyed = 0;
    // In quiet mode ShowMessage returns 1, which equals IDOK, so the window is destroyed without a
    // question. DestroyWindow runs OnDestroy before it returns; the object itself must outlive
    // this call, as its flags are still changed below.
    if (ShowMessage(Question.GetText(), MB_OKCANCEL | MB_SYSTEMMODAL) == IDOK) {
        DestroyWindow(m_window);
        Destroyed = 1;
    }
    ModifyFlags(DRVUIFLAG_EXITCONFIRM, 0);
    return Destroyed;
}

HWND DriveUiWindow::GetWindowHandle()
{
    return m_window;
}

// An event needs at least one category bit in common with the mask. The two opt-in bits are
// stricter: an event carrying one of them also needs that same bit in the mask, whatever its
// category.
BOOL DriveUiWindow::LogPasses(DWORD Event)
{
    if (GetFlags() & DRVUIFLAG_NOLOG)
        return FALSE;
    DWORD Mask = LogEventMask;
    if ((Event & Mask & DRVUILOG_CATEGORIES) == 0)
        return FALSE;
    if ((Event & DRVUILOG_OPTIN31) && !(Mask & DRVUILOG_OPTIN31))
        return FALSE;
    if ((Event & DRVUILOG_OPTIN28) && !(Mask & DRVUILOG_OPTIN28))
        return FALSE;
    return TRUE;
}

void DriveUiWindow::AddLogLine(DWORD Event, const WCHAR* Text, BOOL WithTime)
{
    View.AddLine(m_window, Event, Text, WithTime);
}

void DriveUiWindow::Alert(const WCHAR* Text, const WCHAR* Caption, const BYTE* Record)
{
    // Collected alerts wait in Alerts as caption and text, with empty strings for null. Collecting
    // does not replace the balloon or the log lines below.
    if (GetFlags() & DRVUIFLAG_COLLECTALERTS)
        Alerts.emplace_back(Caption ? Caption : u"", Text ? Text : u"");
    DWORD First = 0;
    // Copied byte by byte because Record is a plain byte pointer with no promised alignment. A
    // record that is given must hold at least four bytes.
    if (Record)
        std::memcpy(&First, Record, sizeof First);
    if (Tray && (!Record || First != AlertRecordNoBalloon))
        Tray->ShowBalloon(Text, Caption, Record);
    LogText(DRVUILOG_ALERT, u"ALERT");
    std::u16string Clean = Printable(Text);
    if (Caption)
        LogFormat(DRVUILOG_ALERT, u"MSG: %s; %s", Caption, Clean.c_str());
    else
        LogFormat(DRVUILOG_ALERT, u"MSG: %s", Clean.c_str());
}

int DriveUiWindow::ShowMessage(const WCHAR* Text, UINT Type)
{
    // The value 1 is IDOK, so callers in quiet mode go on as if the user had agreed.
    if (GetFlags() & DRVUIFLAG_QUIET)
        return 1;
    WString Caption;
    Caption.LoadModuleResourceText(CaptionStringId);
    return MessageBoxW(m_window, Text, Caption.GetText() ? Caption.GetText() : u"Lumavault Drive", Type);
}

void DriveUiWindow::LogText(DWORD Event, const WCHAR* Text)
{
    if (LogPasses(Event))
        AddLogLine(Event, Text, TRUE);
}

void DriveUiWindow::LogFormat(DWORD Event, const WCHAR* Format, ...)
{
    // Tested before formatting, so a filtered event costs no formatting work. Unlike LogText, the
    // line is added without the time.
    if (!LogPasses(Event))
        return;
    va_list Arguments;
    va_start(Arguments, Format);
    WString Line;
    int Made = Line.FormatV(Format, Arguments);
    va_end(Arguments);
    if (Made)
        AddLogLine(Event, Line.GetText(), FALSE);
}

// This and the other driver calls pass their arguments unchanged to Mrx, so that components
// holding only the frame can reach the driver.
HRESULT DriveUiWindow::UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data)
{
    return Mrx.UpdateMrxParam(Id, Type, Value, Data);
}

HRESULT DriveUiWindow::GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Text)
{
    return Mrx.GetMrxParam(Id, Value, Text);
}

HRESULT DriveUiWindow::ToggleMrxParam(ULONG Id)
{
    return Mrx.ToggleMrxParam(Id);
}

HRESULT DriveUiWindow::MrxCreateFileMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name)
{
    return Mrx.MrxCreateFileMap(MapHandle, Object, Name);
}

HRESULT DriveUiWindow::MrxCreateFolderMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name)
{
    return Mrx.MrxCreateFolderMap(MapHandle, Object, Name);
}

HRESULT DriveUiWindow::MrxUpdateServerMap(IServer* Server)
{
    return Mrx.MrxUpdateServerMap(Server);
}

HRESULT DriveUiWindow::MrxUpdateServerMapFlags(IServer* Server, ULONG Which, ULONG Mask, ULONG Bits, ULONG* Old,
                                               BOOL WithToken)
{
    return Mrx.MrxUpdateServerMapFlags(Server, Which, Mask, Bits, Old, WithToken);
}

HRESULT DriveUiWindow::MrxUpdateClassSchema(IServer* Server)
{
    return Mrx.MrxUpdateClassSchema(Server);
}

HRESULT DriveUiWindow::MrxCacheFsPath(IServer* Server, IDispatch* Item, BOOL Orphan, const WCHAR* HandlePath,
                                      const WCHAR* NamePath, const WCHAR* DisplayName)
{
    return Mrx.MrxCacheFsPath(Server, Item, Orphan, HandlePath, NamePath, DisplayName);
}

HRESULT DriveUiWindow::MrxClearCredCache(IServer* Server)
{
    return Mrx.MrxClearCredCache(Server);
}

HRESULT DriveUiWindow::FillServerMapRecord(IServer* Server, PlvServerMap* Out)
{
    return Mrx.FillServerMapRecord(Server, Out);
}

void DriveUiWindow::EnableSkipSSLCertVerifyOption(BOOL Enable)
{
    Mrx.EnableSkipSSLCertVerifyOption(Enable);
}

HRESULT DriveUiWindow::FindServerMapByName(const char* Name, IServer** Out)
{
    // The leading colons select the free function; without them the method would call itself
    // without end.
    return ::FindServerMapByName(Name, Out);
}

HRESULT DriveUiWindow::CreateServerStoreObject(IStore** Out)
{
    return CreateServerStore(Out);
}

HRESULT DriveUiWindow::MrxLoadSysCred(WCHAR* Buffer, ULONG Count)
{
    return Mrx.MrxLoadSysCred(Buffer, Count);
}

// Waits without a time limit. A Win32 mutex may be taken again by the thread that owns it, but
// each Lock needs its own Unlock on that same thread.
void DriveUiWindow::Lock()
{
    WaitForSingleObject(Mutex, INFINITE);
}

void DriveUiWindow::Unlock()
{
    ReleaseMutex(Mutex);
}

void DriveUiWindow::LogTextDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines)
{
    if (LogPasses(Event))
        TextDump([&](DWORD Type, const WCHAR* Line) { AddLogLine(Type, Line, FALSE); }, Label, (const BYTE*)Bytes,
                 Length, Event);
}

void DriveUiWindow::LogHexDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines)
{
    // The filter is applied once for the whole dump; the callback then adds each line directly,
    // without the time.
    if (LogPasses(Event))
        FormatHexDump([&](DWORD Type, const WCHAR* Line) { AddLogLine(Type, Line, FALSE); }, Label,
                      (const BYTE*)Bytes, Length, Lines, 0, Event);
}

// A null Text is treated as empty. Out is written only on success, so on failure the caller keeps
// its old content and must check the result. EncryptText follows the same rules.
HRESULT DriveUiWindow::DecryptText(const WCHAR* Text, WString& Out)
{
    AString Answer;
    HRESULT Result = MrxDecryptText(Text ? Text : u"", Answer);
    if (SUCCEEDED(Result))
        Out.AssignAnsi(Answer.GetText() ? Answer.GetText() : "");
    return Result;
}

HRESULT DriveUiWindow::EncryptText(const WCHAR* Text, WString& Out)
{
    AString Answer;
    HRESULT Result = MrxEncryptText(Text ? Text : u"", Answer);
    if (SUCCEEDED(Result))
        Out.AssignAnsi(Answer.GetText() ? Answer.GetText() : "");
    return Result;
}
