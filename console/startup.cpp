// The console's life cycle: what the window's creation reads and starts,
// the start of the drives (at once, after the start delay or on a mount
// command), the settings handed to the driver, the window's timers and the
// shutdown. All of it runs on the main window's thread.
#include "console/drivewindow.h"

#include "support/productkeys.h"
#include "outside.h"
#include "support/comreference.h"
#include "support/regkey.h"

#include <strings.h>

namespace {

// String ids of the start-up.
constexpr UINT StringReflectorFailed = 1211;
// Step texts handed to Status->SetStep as a start advances. StartDrives ends with StepFinish,
// StartDrivesDeferred with StepFinishDeferred.
constexpr UINT StepMountDrives = 1297;
constexpr UINT StepRestoreCollections = 1298;
constexpr UINT StepSearchConnector = 1299;
constexpr UINT StepFinish = 1301;
constexpr UINT StepFinishDeferred = 1302;

// The one failure of UpdateMrxUserConfig that StartDrives may pass over, provided bit 0 of the
// driver's user-switch parameter is set.
constexpr DWORD ErrorOtherUsersConfig = 1395;
constexpr DWORD ServiceDemandStart = 3;
// Both periods are in milliseconds, as SetTimer takes them: 30 seconds and 2 seconds.
constexpr UINT CollectedAlertsDelay = 30000;
constexpr UINT DrainPeriod = 2000;

// Installer Options SearchIntegration.
constexpr DWORD SEARCH_WANTED = 0x1;
// Suppresses only the notice, not the port: with 0x10001 StartDrives still reads and stores the
// search port but never shows the notice.
constexpr DWORD SEARCH_NOPORTNOTICE = 0x10000;

// A missing value and a failed read both give Default, so the caller can't tell them from a stored
// value equal to it. Where that matters, TryDword is used.
DWORD ReadDword(RegistryKeyHolder&& Key, const WCHAR* Name, DWORD Default)
{
    DWORD Value = 0;
    return Key.QueryValue(Name, &Value) == ERROR_SUCCESS ? Value : Default;
}

// TRUE with the value when it exists as a REG_DWORD.
BOOL TryDword(RegistryKeyHolder&& Key, const WCHAR* Name, DWORD* Value)
{
    return Key.QueryValue(Name, Value) == ERROR_SUCCESS;
}

}

// Returns FALSE only when the tray was configured but could not be made. The notifier and the
// messaging window may fail with no more than a log entry. The drives aren't started in here: the
// method either posts the start command or records a delay.
BOOL DriveUiWindow::OnCreate()
{
    // Must come before CoCreateInstance below, which needs COM initialized on this thread.
    // S_FALSE, for a thread already initialized, counts as started too.
    ComStarted = SUCCEEDED(CoInitialize(NULL));
    Mutex = CreateMutexW(NULL, FALSE, NULL);
    // The namespace component's notifier is outside the system: without it
    // the console runs on, only the namespace events stay away.
    HRESULT Notifier = CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                                        (void**)&ChangeNotifier);
    // ChangeNotifier is left null on failure. The cast of the window handle to DWORD loses
    // nothing, since Windows handles carry only 32 significant bits.
    if (FAILED(Notifier))
        ChangeNotifier = NULL;
    else
        ChangeNotifier->Notify(ProcessId, 1, (DWORD)(ULONG_PTR)m_window, DRVUI_KVTEVENT, NULL);

    View.SetOwner(this);
    View.Create(m_window);
    if (FAILED(Notifier))
        LogFormat(DRVUILOG_PROGRAM, u"Change notifier not available: HR=%X", Notifier);
    HRESULT Started = Messaging.Start();
    if (FAILED(Started))
        LogFormat(DRVUILOG_PROGRAM, u"Messaging window not started: HR=%X", Started);

    // Each factory in Parts is optional. A missing one leaves its pointer null, which is why the
    // methods below test Tray, Status, Later and Control before calling through them.
    if (Parts.Tray) {
        Tray = Parts.Tray(this);
        if (!Tray || !Tray->Create(m_window, this))
            return FALSE;
        Tray->Show(DRVUI_TRAYNOTIFY);
    }
    if (Parts.Status)
        Status = Parts.Status(this);
    if (Parts.Later)
        Later = Parts.Later(this);
    if (Parts.Control)
        Control = Parts.Control(this);

    // The common Find and Replace dialogs register this same string, so both sides get the same
    // message number.
    FindReplaceMessage = RegisterWindowMessageW(u"commdlg_FindReplace");

    {
        // Zero doubles as "not stored": x=0 with y=200 keeps the default position. The size must
        // exceed 80 by 40, so a width of 81 passes and 80 doesn't. The casts to int bring back
        // negative coordinates, which OnShutdown stores as large DWORDs.
        PreferencesKey Window(u"Console\\Window");
        DWORD X = Window.QueryDword(u"x", 0), Y = Window.QueryDword(u"y", 0);
        DWORD Width = Window.QueryDword(u"dx", 0), Height = Window.QueryDword(u"dy", 0);
        if (X != 0 && Y != 0 && (int)Width > 80 && (int)Height > 40)
            MoveWindow(m_window, (int)X, (int)Y, (int)Width, (int)Height, FALSE);
    }
    // OnShutdown writes this mask back unless the console is quiet, so a change made while running
    // lasts into the next run.
    LogEventMask = ReadDword(PreferencesKey(u"Console"), u"LogEventMask", DRVUILOG_DEFAULTMASK);
    // Bit 0 keeps PrepareStartup from clearing obsolete credentials.
    CredKeepMask = ReadDword(PreferencesKey(u"Console"), u"CredKeepMask", 0);
    if (ReadDword(OpenInstallerOptionsKey(), u"LibrariesIntegration", 0) != 0)
        ModifyFlags(0, DRVUIFLAG_LIBRARIES);

    // These values stand when the install switch is set: no timers are set, the service's start
    // type isn't read, and the code goes on to post the start command, which OnStartup then
    // ignores because of that same flag.
    DWORD ServiceStart = 1;
    int Seconds = 0;
    if (!(GetFlags() & DRVUIFLAG_INSTALLSWITCH)) {
        LogText(DRVUILOG_PROGRAM, u"OnCreate");
        // Zero means 15 here, so the status timer can't be switched off by the setting. For the
        // two intervals below, zero or a negative value leaves the timer unset.
        DWORD Update = ReadDword(PreferencesKey(u"Console"), u"UpdateSeconds", 15);
        if (Update == 0)
            Update = 15;
        LogFormat(DRVUILOG_PROGRAM, u"UpdateStatusSeconds=%d", Update);
        SetTimer(m_window, DRVUITIMER_STATUS, Update * 1000, NULL);
        int DirCache = (int)ReadDword(PreferencesKey(u"Console"), u"DirCacheUpdateSeconds", 300);
        LogFormat(DRVUILOG_PROGRAM, u"DirCacheUpdateSeconds=%d", DirCache);
        if (DirCache > 0)
            SetTimer(m_window, DRVUITIMER_DIRCACHE, (UINT)DirCache * 1000, NULL);
        int Proxy = (int)ReadDword(PreferencesKey(u"Console"), u"IEProxyCheckInterval", 10);
        LogFormat(DRVUILOG_PROGRAM, u"IEProxyCheckInterval=%d", Proxy);
        if (Proxy > 0)
            SetTimer(m_window, DRVUITIMER_PROXY, (UINT)Proxy * 1000, NULL);
        // Gates the work, not the timer: DRVUITIMER_DIRCACHE may tick, but OnTimer updates the
        // directory cache only when this is set.
        CanUpdateDirCache = ReadDword(PreferencesKey(u"Console"), u"CanUpdateDirCache", 0) != 0;
        LogFormat(DRVUILOG_PROGRAM, u"CanUpdateDirCache=%d", CanUpdateDirCache);
        DWORD Cleanup = ReadDword(PreferencesKey(u"Console"), u"WorkareaCleanupFlags", 0);
        LogFormat(DRVUILOG_PROGRAM, u"WorkareaCleanupFlags=0x%X", Cleanup);
        if (Cleanup & 0x10000)
            ModifyFlags(0, DRVUIFLAG_CLEANUPBIT16);
        UpdateFileCacheFlushTimer(FileCacheFlushStartup);
        LogFormat(DRVUILOG_PROGRAM, u"AutoRefreshOptions=0x%X",
                  ReadDword(OpenInstallerOptionsKey(), u"AutoRefreshOptions", 0));
        // Product events come from programs of lower integrity too; which
        // of them are taken is decided per category (OnMessage).
        ChangeWindowMessageFilter(DRVUI_EVENT, MSGFLT_ADD);
        // 0 starts at once, a positive number delays, and -1 waits for the mount command.
        Seconds = (int)ReadDword(PreferencesKey(u"Console"), u"StartDelaySeconds", 0);
        LogFormat(DRVUILOG_PROGRAM, u"StartDelaySeconds=%d", Seconds);
        ServiceStart = ReadDword(OpenMrxServiceKey(), u"Start", 1);
    }

    // A demand-start driver rules out the immediate start but keeps a configured delay. Start=3
    // with 0 seconds becomes -1; Start=3 with 20 stays 20; Start=1 with 0 posts the start command.
    if (ServiceStart == ServiceDemandStart) {
        ModifyFlags(0, DRVUIFLAG_DRIVERUNAVAILABLE);
        if (Seconds == 0)
            Seconds = -1;
    } else if (Seconds == 0) {
        // Posted rather than sent, so OnCreate returns first and the start runs later from the
        // message loop.
        PostMessageW(m_window, DRVUI_COMMAND, 5, 0);
    }
    if (ServiceStart == ServiceDemandStart || Seconds != 0) {
        ModifyFlags(0, DRVUIFLAG_STARTDELAYED);
        StartDelaySeconds = Seconds;
        if (Seconds == -1)
            LogText(DRVUILOG_PROGRAM, u"Delaying initialization until mount command.");
        else
            LogFormat(DRVUILOG_PROGRAM, u"Delaying initialization by %d seconds.", Seconds);
        // StartDrives, which otherwise shows this notice, hasn't run yet on a delayed start.
        // PortAlertShown is set afterwards so that it doesn't show the notice again. Without Later
        // nothing is recorded and the notice stays due.
        DWORD Search = ReadDword(OpenInstallerOptionsKey(), u"SearchIntegration", 0);
        if ((Search & SEARCH_WANTED) && !(Search & SEARCH_NOPORTNOTICE) &&
            ReadDword(PreferencesKey(u"Search"), u"PortAlertShown", 0) == 0 && Later) {
            Later->ShowPortNotice(m_window, Later->ReadSearchPort());
            PreferencesKey(u"Search").SetDword(u"PortAlertShown", 1);
        }
        // The delay window is optional as well: if it can't start it is dropped, while
        // StartDelaySeconds and the delayed flag stay as set.
        if (ReadDword(PreferencesKey(u"Console"), u"StartDelayAlert", 0) != 0 && Parts.Delay) {
            Delay = Parts.Delay(this);
            if (Delay && !Delay->Start(m_window))
                Delay.reset();
        }
    }
    return TRUE;
}

void DriveUiWindow::ShowSystemError(DWORD Error)
{
    WCHAR Text[512] = {};
    // No arguments are passed for inserts, so they must be ignored or FormatMessageW would look
    // for them. An error with no system text is shown as its decimal number.
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, Error, 0, Text, 512, NULL))
        _snwprintf(Text, 512, u"%lu", (unsigned long)Error);
    Alert(Text, NULL, NULL);
}

// The preparation shared by OnStartup and StartDrivesDeferred. Both refuse to start the drives
// when ProviderOrderFailed comes back TRUE. Without Later nothing is done and the order counts as
// good.
void DriveUiWindow::PrepareStartup(BOOL* ProviderOrderFailed)
{
    *ProviderOrderFailed = FALSE;
    if (!Later)
        return;
    // A quiet console skips the check and goes straight to the cleanup. After a failed check no
    // cleanup is done.
    if (!(GetFlags() & DRVUIFLAG_QUIET) && FAILED(Later->VerifyNetProviderOrder())) {
        *ProviderOrderFailed = TRUE;
        return;
    }
    Later->CleanTempFolder();
    Later->ReloadProxyConfig();
    if (!(CredKeepMask & 1))
        Later->ClearObsoleteCredentials();
}

// Argument 1 means the user cancelled the mount; other values run the full start. The return value
// is 0 in either case, so the outcome has to be read from the flags.
int DriveUiWindow::OnStartup(int Argument)
{
    // INSTARTUP blocks a second entry while a dialog of the first start pumps messages, and
    // DRIVESSTARTED makes a repeated start command do nothing.
    if (GetFlags() & (DRVUIFLAG_INSTARTUP | DRVUIFLAG_INSTALLSWITCH | DRVUIFLAG_DRIVESSTARTED))
        return 0;
    // ModifyFlags takes the flags to clear first and the flags to set second.
    ModifyFlags(DRVUIFLAG_STARTDELAYED, DRVUIFLAG_INSTARTUP);
    if (Argument == 1) {
        LogText(DRVUILOG_PROGRAM, u"User canceled the drive mount");
        // Tells StartDrivesDeferred that the driver hasn't been given its configuration, because
        // StartDrives is skipped on this path.
        ModifyFlags(0, DRVUIFLAG_MOUNTCANCELLED);
        if (Later)
            Later->ConfigProductPerUser(Tray.get());
    } else {
        LogText(DRVUILOG_PROGRAM, u"OnStartup");
        WORD Major, Minor, Build, Platform;
        GetOsVersion(&Major, &Minor, &Build, &Platform);
        const RegistryVersion& Registry = GetRegistryVersion();
        if (Registry.Major != 0)
            LogFormat(DRVUILOG_PROGRAM, u"OS version %d.%d build %d (release %d) / compatible to %d.%d build %d (platform %d)",
                      Registry.Major, Registry.Minor, Registry.Build, Registry.ReleaseId, Major, Minor, Build, Platform);
        else
            LogFormat(DRVUILOG_PROGRAM, u"OS version %d.%d build %d (platform %d)", Major, Minor, Build, Platform);
        LogFormat(DRVUILOG_PROGRAM, u"Lumavault Drive version %d.%d.%d build %d (SDK version %d.%d.%d)", 1, 5, 2, 30, 6,
                  6, 2);
        if (Later) {
            Later->ValidateServermapDriveAssignment();
            Later->ConfigProductPerUser(Tray.get());
        }
        if (Status)
            Status->Begin(m_window, !(GetFlags() & DRVUIFLAG_QUIET));
        BOOL ProviderOrderFailed;
        PrepareStartup(&ProviderOrderFailed);
        // The results aren't used here, since StartDrives shows its own errors. Status->End below
        // runs whether or not the drives were started.
        if (!ProviderOrderFailed) {
            DWORD Config;
            StartDrives(&Config);
        }
        if (Status)
            Status->End();
    }
    // From here on alerts are no longer collected. Those gathered during the start wait another 30
    // seconds before the timer begins to show them.
    ModifyFlags(DRVUIFLAG_INSTARTUP | DRVUIFLAG_COLLECTALERTS, 0);
    if (!Alerts.empty())
        SetTimer(m_window, DRVUITIMER_ALERTS, CollectedAlertsDelay, NULL);
    SetTimer(m_window, DRVUITIMER_DRAIN, DrainPeriod, NULL);
    return 0;
}

// A reflector failure is reported but doesn't end the start, whereas a refused configuration does,
// with E_FAIL. S_OK doesn't prove that drives were mounted: a failed remount only skips the
// restoring of collections.
HRESULT DriveUiWindow::StartDrives(DWORD* ConfigResult)
{
    DWORD Config;
    {
        // The braces bound the life of Busy: it spans the reflector start and the configuration
        // update and is gone before the result is judged.
        DriverCallFlag Busy(this);
        // Without Control the reflector counts as failed, with ERROR_FILE_NOT_FOUND, and the alert
        // appears.
        DWORD Reflector = Control ? Control->StartReflectorProcess() : ERROR_FILE_NOT_FOUND;
        if (Reflector != 0) {
            WString Text;
            Text.FormatResource(StringReflectorFailed, (int)Reflector);
            Alert(Text.GetText(), NULL, NULL);
            ModifyFlags(0, DRVUIFLAG_DRIVERUNAVAILABLE);
        }
        Config = Later ? Later->UpdateMrxUserConfig() : ERROR_NOT_SUPPORTED;
    }
    *ConfigResult = Config;
    BOOL GoOn = Config == 0;
    // Example: result 1395 with UserSwitch=1 goes on, with UserSwitch=0 it shows the error and
    // stops. UserSwitch starts at 0, so a value that isn't filled in refuses.
    if (Config == ErrorOtherUsersConfig) {
        ULONG UserSwitch = 0;
        GetMrxParam(MRXPARAM_USERSWITCH, &UserSwitch, NULL);
        LogFormat(DRVUILOG_PROGRAM, u"PLVCONFIGPARAMID_USERSWITCH=%X", UserSwitch);
        GoOn = (UserSwitch & 1) != 0;
    }
    if (!GoOn) {
        ShowSystemError(Config);
        return E_FAIL;
    }
    DoStartupConfig();
    // No mount is attempted, yet DRIVESSTARTED is set, so a further start command is turned away
    // by OnStartup.
    if (GetFlags() & DRVUIFLAG_CONFIGREFUSED) {
        ModifyFlags(0, DRVUIFLAG_DRIVESSTARTED);
        return S_OK;
    }
    // Alerts raised while mounting are gathered from here; OnStartup ends the collecting once this
    // method returns.
    ModifyFlags(0, DRVUIFLAG_COLLECTALERTS);
    UpdateMrxParam(MRXPARAM_STARTED, 1, 1, NULL);
    ULONG ServerHandle = 0;
    if (!(GetFlags() & DRVUIFLAG_QUIET) && Later) {
        DWORD Search = ReadDword(OpenInstallerOptionsKey(), u"SearchIntegration", 0);
        DWORD Port = (Search & SEARCH_WANTED) ? Later->ReadSearchPort() : 0;
        BOOL NoticeDue = !(Search & SEARCH_NOPORTNOTICE) && (Search & SEARCH_WANTED) &&
                         ReadDword(PreferencesKey(u"Search"), u"PortAlertShown", 0) == 0;
        // Only a result of 0 leads to the dialog. If the dialog fails, FIRSTMAPDUE makes
        // StartDrivesDeferred try again, and the mounting below still goes on with ServerHandle as
        // the dialog left it.
        if (Later->MapFirstServerFromSetup() == 0) {
            if (FAILED(Later->RunServerMapDialog(Status.get(), &ServerHandle)))
                ModifyFlags(0, DRVUIFLAG_FIRSTMAPDUE);
            else
                LogText(DRVUILOG_PROGRAM, u"Resuming startup initialization");
        }
        // NoticeDue was worked out before the dialog, but the notice waits until the dialog is
        // done. Status is suspended around it and must be resumed afterwards.
        if (NoticeDue) {
            if (Status)
                Status->Suspend(TRUE);
            Later->ShowPortNotice(m_window, Port);
            PreferencesKey(u"Search").SetDword(u"PortAlertShown", 1);
            if (Status)
                Status->Suspend(FALSE);
        }
        // Stores 0 when search isn't wanted, which also overwrites an older port and so keeps the
        // connector below from starting.
        PreferencesKey(u"Search").SetDword(u"Port", Port);
        LogFormat(DRVUILOG_PROGRAM, u"SearchIntegration settings: Flags=%X, Port=%d", Search, Port);
    }
    if (Status)
        Status->SetStep(StepMountDrives);
    if (Later && SUCCEEDED(Later->RemountNetworkDrives(Status.get(), ServerHandle, 1))) {
        if (Status)
            Status->SetStep(StepRestoreCollections);
        Later->RestoreMappedCollections();
    }
    if (Status)
        Status->SetStep(StepSearchConnector);
    // Read back from the registry because a quiet start skips the block above and then uses the
    // port an earlier start stored.
    DWORD Port = ReadDword(PreferencesKey(u"Search"), u"Port", 0);
    if (Port != 0 && Later && Later->StartSearchConnector(Port))
        ModifyFlags(0, DRVUIFLAG_SEARCHCONNECTOR);
    // RunPostinstallApp returns 1 when there is nothing to run, and that also passes SUCCEEDED.
    // Only a program that can't be launched leaves DRIVESSTARTED unset.
    if (SUCCEEDED(RunPostinstallApp())) {
        if (Status)
            Status->SetStep(StepFinish);
        ModifyFlags(0, DRVUIFLAG_DRIVESSTARTED);
    }
    return S_OK;
}

// The start for when OnStartup didn't bring the drives up. Unlike StartDrives it gives up on a
// reflector failure, and it doesn't run the post-install program.
HRESULT DriveUiWindow::StartDrivesDeferred()
{
    BOOL ProviderOrderFailed;
    PrepareStartup(&ProviderOrderFailed);
    if (ProviderOrderFailed)
        return E_UNEXPECTED;
    DWORD Reflector;
    {
        DriverCallFlag Busy(this);
        Reflector = Control ? Control->StartReflectorProcess() : ERROR_FILE_NOT_FOUND;
    }
    if (Reflector != 0) {
        WString Text;
        Text.FormatResource(StringReflectorFailed, (int)Reflector);
        Alert(Text.GetText(), NULL, NULL);
        ModifyFlags(0, DRVUIFLAG_DRIVERUNAVAILABLE);
        return E_FAIL;
    }
    // Needed only after a cancelled mount. No error is excused here, not even 1395. The flag is
    // cleared last, so a failed attempt hands over the configuration again next time.
    if (GetFlags() & DRVUIFLAG_MOUNTCANCELLED) {
        DWORD Config;
        {
            DriverCallFlag Busy(this);
            Config = Later ? Later->UpdateMrxUserConfig() : ERROR_NOT_SUPPORTED;
        }
        if (Config != 0) {
            ShowSystemError(Config);
            ModifyFlags(0, DRVUIFLAG_DRIVERUNAVAILABLE);
            return E_FAIL;
        }
        DoStartupConfig();
        ModifyFlags(DRVUIFLAG_MOUNTCANCELLED, 0);
    }
    UpdateMrxParam(MRXPARAM_STARTED, 1, 1, NULL);
    // Drops alerts left from before, so that the ones shown later belong to this attempt.
    Alerts.clear();
    ModifyFlags(0, DRVUIFLAG_COLLECTALERTS);
    if (Status)
        Status->Begin(m_window, !(GetFlags() & DRVUIFLAG_QUIET));
    // Carries only the outcome of the server map dialog. A failed remount doesn't change it;
    // DRIVESSTARTED tells whether the mount succeeded.
    HRESULT Result = S_OK;
    // The flag stays set when the dialog fails, so the next deferred start asks again. The remount
    // below is tried in either case.
    if ((GetFlags() & DRVUIFLAG_FIRSTMAPDUE) && Later) {
        if (Later->MapFirstServerFromSetup() != 0) {
            ModifyFlags(DRVUIFLAG_FIRSTMAPDUE, 0);
        } else {
            ULONG Handle = 0;
            Result = Later->RunServerMapDialog(Status.get(), &Handle);
            if (FAILED(Result))
                LogFormat(DRVUILOG_PROGRAM, u"FirstServerMap creation aborted (HR=%X)", Result);
            else
                ModifyFlags(DRVUIFLAG_FIRSTMAPDUE, 0);
        }
    }
    if (Status)
        Status->SetStep(StepMountDrives);
    if (Later && SUCCEEDED(Later->RemountNetworkDrives(NULL, 0, 1))) {
        if (Status)
            Status->SetStep(StepRestoreCollections);
        Later->RestoreMappedCollections();
        // The flag keeps a connector that StartDrives already started from being started twice.
        if (!(GetFlags() & DRVUIFLAG_SEARCHCONNECTOR)) {
            DWORD Port = Later->ReadSearchPort();
            if (Port != 0 && Later->StartSearchConnector(Port))
                ModifyFlags(0, DRVUIFLAG_SEARCHCONNECTOR);
        }
        if (Status)
            Status->SetStep(StepFinishDeferred);
        ModifyFlags(DRVUIFLAG_COLLECTALERTS, 0);
        if (!Alerts.empty())
            SetTimer(m_window, DRVUITIMER_ALERTS, CollectedAlertsDelay, NULL);
        ModifyFlags(0, DRVUIFLAG_DRIVESSTARTED);
    }
    if (Status)
        Status->End();
    return Result;
}

// Reads the settings from the registry and passes them to the driver, so it has to run before
// MRXPARAM_STARTED is set. With CONFIGREFUSED only the web checkout part is done. The result is 1
// in every case.
int DriveUiWindow::DoStartupConfig()
{
    if (ReadDword(OpenMrxServiceKey(u"Parameters"), u"WebCheckoutsFolder", 0) != 0) {
        if (Later)
            Later->WriteNamespaceClientSettings();
        DWORD Control = 0;
        // The user's own value wins. If there is none, the common one is copied into the user's
        // key, and from then on a change to the common value no longer reaches this user.
        if (!TryDword(PreferencesKey(u"WebCheckout"), u"ControlFlags", &Control)) {
            Control = ReadDword(CommonSettingsKey(u"WebCheckout"), u"ControlFlags", 0);
            PreferencesKey(u"WebCheckout").SetDword(u"ControlFlags", Control);
        }
        // Rewritten on each run with the folder setting on, so this copy follows the user's value.
        LowIntegrityPreferencesKey(GetUserSidString(), u"WebCheckout").SetDword(u"ControlFlags", Control);
        BOOL IeDefault = Later ? Later->IsDefaultBrowserIE() : FALSE;
        LogFormat(DRVUILOG_PROGRAM, u"WebCheckout setup: ControlFlags=0x%X, IEIsDefaultWebBrowser=%d", Control,
                  IeDefault);
        // Bit 0 of ControlFlags opts out, even when Internet Explorer is the default browser.
        if (!(Control & 1) && IeDefault)
            UpdateMrxParam(MRXPARAM_WEBCHECKOUTIE, 1, 1, NULL);
    }
    if (!(GetFlags() & DRVUIFLAG_CONFIGREFUSED)) {
        if (ReadDword(PreferencesKey(u"Network"), u"LVLoginCanInterrupt", 0) & 1)
            UpdateMrxParam(MRXPARAM_LVLOGINCANINTERRUPT, 1, 1, NULL);
        if (ReadDword(PreferencesKey(u"Network"), u"WWWLoginCanInterrupt", 0) & 1)
            UpdateMrxParam(MRXPARAM_WWWLOGINCANINTERRUPT, 1, 1, NULL);

        // A nonzero common value takes precedence over the user's. Common 0 and user 3 give 5,
        // which is written to the user's key; common 1 and user 5 give 1 and leave the user's
        // value alone.
        DWORD Mode = ReadDword(CommonSettingsKey(u"Network"), u"LogonMode", 0);
        if (Mode == 0)
            Mode = ReadDword(PreferencesKey(u"Network"), u"LogonMode", 0);
        if (Mode != 1 && Mode != 5) {
            Mode = 5;
            PreferencesKey(u"Network").SetDword(u"LogonMode", Mode);
        }
        // Remembers that the session began in mode 5; OnShutdown compares the stored mode with
        // this.
        if (Mode == 5)
            ModifyFlags(0, DRVUIFLAG_LOGONMODE5);
        LVClientRegistryKey(u"LVKVT\\RootFolder").SetDword(u"LogonMode", Mode);
        UpdateMrxParam(MRXPARAM_LOGONMODE5, 1, Mode == 5 ? 1 : 0, NULL);
        if (Later)
            Later->ClearLogonModeCredentials();

        // The setting is a negative one: a missing value or 0 turns the query on.
        if (ReadDword(PreferencesKey(u"Network"), u"DontQueryAdminCfg", 0) == 0)
            ModifyFlags(0, DRVUIFLAG_QUERYADMINCFG);
        DWORD Value = 0;
        // A missing entry leaves the driver's parameter untouched, which a default of 0 would not.
        if (TryDword(PreferencesKey(u"Network"), u"IgnoreTempSSLCert", &Value)) {
            if (Later)
                Later->ReadSecureSessionOptions(Value);
            UpdateMrxParam(MRXPARAM_IGNORETEMPSSLCERT, 1, Value & 1, NULL);
        }
        // At most one of the three is switched on and the others are cleared: 2, 1 and -1 (stored
        // as 0xFFFFFFFF) each pick one. Any other level, such as 0, clears all three.
        if (TryDword(PreferencesKey(u"Volume"), u"WriteRestrictionLevel", &Value)) {
            int Level = (int)Value;
            UpdateMrxParam(MRXPARAM_WRITERESTRICTED2, 1, Level == 2, NULL);
            UpdateMrxParam(MRXPARAM_WRITERESTRICTED1, 1, Level == 1, NULL);
            UpdateMrxParam(MRXPARAM_WRITERESTRICTEDALL, 1, Level == -1, NULL);
        }
        // Only bit 0 counts, so 2 switches a parameter off. Missing entries are passed over.
        for (auto [Name, Param] : {std::pair{u"InteractiveCheckin", MRXPARAM_INTERACTIVECHECKIN},
                                   {u"DeferUntilAppExits", MRXPARAM_DEFERUNTILAPPEXITS}, {u"SkipUI", MRXPARAM_SKIPUI}})
            if (TryDword(PreferencesKey(u"Checkin"), Name, &Value))
                UpdateMrxParam(Param, 1, Value & 1, NULL);
    }
    LogFormat(DRVUILOG_PROGRAM, u"DoStartupConfig: AppState=0x%X", GetFlags());
    return 1;
}

// Returns 0 when the program was started, 1 when there is none to run or it has completed, and
// E_UNEXPECTED when the launch failed.
HRESULT DriveUiWindow::RunPostinstallApp()
{
    WCHAR Command[MAX_PATH + 1] = {};
    if (OpenInstallerOptionsKey().QueryString(u"PostinstallApp", MAX_PATH + 1, Command) != ERROR_SUCCESS ||
        Command[0] == 0)
        return 1;
    // The lower-case copy serves only the comparison with "(na)"; the registry key and the launch
    // use the text as stored.
    std::u16string Lower(Command);
    for (auto& C : Lower)
        if (C >= u'A' && C <= u'Z')
            C = C - u'A' + u'a';
    if (Lower == u"(na)")
        return 1;
    // Completion is kept per program, under a key named after the command. Nothing here sets it,
    // so the program is launched on each start until bit 0 of TaskCompleted appears.
    std::u16string Sub = std::u16string(u"PostinstallApp\\") + Command;
    if (ReadDword(PreferencesKey(Sub.c_str()), u"TaskCompleted", 0) & 1)
        return 1;
    LogFormat(DRVUILOG_PROGRAM, u"PostinallApp: %s", Command);
    // The value names the program: its name and a quoted command line, no
    // handles inherited, and no wait on the main thread.
    std::u16string Line = u"\"" + std::u16string(Command) + u"\"";
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process = {};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer
    // and not a literal.
    if (!CreateProcessW(Command, Line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &Startup, &Process)) {
        LogFormat(DRVUILOG_PROGRAM, u"CreateProcess failed: OS error %d", GetLastError());
        return E_UNEXPECTED;
    }
    // Closing the handles doesn't end the program; it only keeps them from leaking, as nobody
    // waits on it.
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return 0;
}

// Stops the drain timer and the reflector first, then saves the settings, and clears DRIVESSTARTED
// last, so that flag no longer holds back OnStartup.
void DriveUiWindow::OnShutdown()
{
    LogText(DRVUILOG_PROGRAM, u"OnShutdown");
    KillTimer(m_window, DRVUITIMER_DRAIN);
    if (Control)
        Control->StopReflectorProcess();
    // Width and height are stored, not the right and bottom edges, because OnCreate passes them to
    // MoveWindow: left 100 and right 900 give dx=800. A quiet console leaves the saved values as
    // they were.
    if (!(GetFlags() & DRVUIFLAG_QUIET) && m_window) {
        RECT Rect = {};
        GetWindowRect(m_window, &Rect);
        PreferencesKey Window(u"Console\\Window");
        Window.SetDword(u"x", (DWORD)Rect.left);
        Window.SetDword(u"y", (DWORD)Rect.top);
        Window.SetDword(u"dx", (DWORD)(Rect.right - Rect.left));
        Window.SetDword(u"dy", (DWORD)(Rect.bottom - Rect.top));
        PreferencesKey(u"Console").SetDword(u"LogEventMask", LogEventMask);
    }
    if (!(GetFlags() & DRVUIFLAG_INSTALLING) && Later) {
        DWORD Mode = ReadDword(PreferencesKey(u"Network"), u"LogonMode", 0);
        // Mode 1 clears the credentials at each such shutdown. Mode 5 does so only when the
        // session began in another mode, that is, when the setting was changed while the console
        // ran.
        if (Mode == 1 || (Mode == 5 && !(GetFlags() & DRVUIFLAG_LOGONMODE5)))
            Later->ClearLogonModeCredentials();
        Later->SaveHandleVisMaps();
    }
    ModifyFlags(DRVUIFLAG_DRIVESSTARTED, 0);
}

// Returns 1 for a timer of the console and 0 for an unknown id, which is left to the caller.
int DriveUiWindow::OnTimer(UINT_PTR Id)
{
    switch (Id) {
    case DRVUITIMER_LOGVIEW:
        View.Timer(m_window);
        return 1;
    case DRVUITIMER_TRAY:
        // Makes this timer fire once. It is killed before the call, so a timer that Tray->OnTimer
        // sets again under the same id survives.
        KillTimer(m_window, Id);
        if (Tray)
            Tray->OnTimer();
        return 1;
    case DRVUITIMER_DRAIN:
        DrainMessageQueue();
        return 1;
    case DRVUITIMER_STATUS:
        OnStatusTick();
        return 1;
    case DRVUITIMER_DIRCACHE:
        if (CanUpdateDirCache && Later)
            Later->UpdateDirectoryCache();
        return 1;
    case DRVUITIMER_PROXY:
        if (Later)
            Later->RecheckProxy();
        return 1;
    case DRVUITIMER_ALERTS:
        // SetTimer repeats and the timer isn't killed at this point, so each tick can bring up
        // another collected alert.
        ShowNextCollectedAlert();
        return 1;
    case DRVUITIMER_ALLOCMONITOR:
        if (AllocMonitor)
            LogAllocStats();
        return 1;
    case DRVUITIMER_FILECACHE:
        // -1 switches the expiry off; a tick that still arrives then does nothing. The check must
        // precede the cast, which would turn -1 into a huge period.
        if (FileCacheExpirySeconds != -1)
            Mrx.MrxFlushExpiredFileCache((ULONG)FileCacheExpirySeconds);
        return 1;
    }
    return 0;
}
