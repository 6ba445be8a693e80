// The running console: the hidden main window LumavaultDriveUI ("Lumavault
// Drive Console"), owner of the tray icon, the log view and the messaging
// window, and the frame of every other console component. Everything runs
// on the thread that created it; the messaging window's thread only queues
// records and posts to it.
#pragma once

#include "console/baseframe.h"
#include "console/logview.h"
#include "console/messagingwindow.h"
#include "console/mrxman.h"
#include "console/sdiappwindow.h"
#include "console/windowparts.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct IIpcChangeNotifier;

// The driver service, the reflector and the saving of the log, as the
// window calls them.
class DriveUiControlPart {
public:
    virtual ~DriveUiControlPart() = default;
    virtual DWORD StartMrxService() = 0;
    virtual DWORD StopMrxService() = 0;
    virtual DWORD StartReflectorProcess() = 0;
    // 1 when the reflector's window was found and WM_CLOSE posted.
    virtual int StopReflectorProcess() = 0;
    virtual int FixupNetProviderOrder(int FromCommandLine) = 0;
    virtual void SaveLogAs(DriveUiView& View) = 0;
};

// How the window makes its parts; each gets the window's frame.
struct DriveUiWindowParts {
    std::function<std::unique_ptr<DriveUiTrayPart>(ProtoFrame*)> Tray;
    std::function<std::unique_ptr<DriveUiStatusPart>(ProtoFrame*)> Status;
    std::function<std::unique_ptr<DriveUiDelayPart>(ProtoFrame*)> Delay;
    std::function<std::unique_ptr<DriveUiLaterPart>(ProtoFrame*)> Later;
    std::function<std::unique_ptr<DriveUiControlPart>(ProtoFrame*)> Control;
};

// Private messages of the window.
enum : UINT {
    DRVUI_COMMAND = 1125,    // DRVUI_TRAYNOTIFY (1126) is the tray icon's
    DRVUI_KVTEVENT = 1312,
    DRVUI_EVENT = 1328,
    DRVUI_BHOFORWARD = 1329,
};

// Window timers.
enum : UINT_PTR {
    DRVUITIMER_LOGVIEW = 1,
    DRVUITIMER_TRAY = 2,
    DRVUITIMER_DRAIN = 3,
    DRVUITIMER_STATUS = 4,
    DRVUITIMER_ALLOCMONITOR = 5,
    DRVUITIMER_DIRCACHE = 6,
    DRVUITIMER_PROXY = 8,
    DRVUITIMER_ALERTS = 9,
    DRVUITIMER_FILECACHE = 10,
};

class DriveUiWindow : public SDIAppWindow,
                      public SysTrayContextMenuExtraItems,
                      public DriveUiBaseFrame,
                      public DataViewOwner {
public:
    explicit DriveUiWindow(DriveUiWindowParts Parts);
    ~DriveUiWindow() override;

    // Window operations.
    BOOL OnCreate() override;
    void OnDestroy() override;
    void OnSize(WPARAM Type, int Width, int Height) override;
    int OnPaint() override;
    int OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Asks whether to end the program; 1 when the window was destroyed.
    // A second question while one is on screen is not asked.
    int ConfirmExit();
    // WM_INITMENUPOPUP: the tray's popups while the window is hidden, the
    // menu bar's own popups, then the driver-bound ones; 1 when handled.
    LRESULT OnInitMenuPopup(HMENU Menu, WORD Position, WORD IsSystem);
    // Timer 10, the driver's file-cache flush, by mode: at start-up as
    // CanFlushFileCache says, on, off, toggled, or stopped and its state
    // saved at the window's end.
    enum { FileCacheFlushStartup, FileCacheFlushOn, FileCacheFlushOff, FileCacheFlushToggle, FileCacheFlushSave };
    void UpdateFileCacheFlushTimer(int Mode);
    int OnTimer(UINT_PTR Id) override;
    void OnContextMenu(HWND Window, int X, int Y) override;
    int OnLButtonDown(WPARAM Keys, int X, int Y, LRESULT* Result) override;
    int OnMouseWheel(WPARAM Keys, int Delta, int X, int Y, LRESULT* Result) override;
    int OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT* Result) override;

    // The commands a second instance and the delay dialog send (DRVUI_COMMAND).
    int OnRemoteCommand(WPARAM Code, LPARAM Argument);
    HRESULT StartDrivesDeferred();
    int DoStartupConfig();
    HRESULT RunPostinstallApp();
    void DrainMessageQueue();
    void OnStatusTick();
    void ShowNextCollectedAlert();
    // The driver's allocation counters, one line (nothing when it has none).
    void LogAllocStats();
    // DRVUI_KVTEVENT: a log line for each namespace event the notifier holds
    // for this window, each handed back after.
    void LogKvtEvent(WPARAM wParam, LPARAM lParam);
    void SuspendAutorefreshWhenInactive();

    // The tray menus' questions.
    int EnableTrayMenuItems(HMENU Menu, int Mode, HBITMAP* Bitmaps, int Count) override;
    BOOL OnTrayCommand(UINT Command, int Reserved) override;
    void UpdateServerListMenu(HMENU Menu, UINT BaseId, HBITMAP* Bitmaps, int Count) override;
    void OnBalloonCommand(const BYTE* Command) override;
    DWORD GetTrayMenuMode() override;

    // The log view's owner: the window and its find dialog.
    HWND GetOwnerWindow() override { return m_window; }
    HWND GetFindWindow() override { return m_modelessDialog; }
    void SetFindWindow(HWND Window) override { m_modelessDialog = Window; }

    // The frame.
    HWND GetWindowHandle() override;
    void Alert(const WCHAR* Text, const WCHAR* Caption, const BYTE* Record) override;
    int ShowMessage(const WCHAR* Text, UINT Type) override;
    void LogText(DWORD Event, const WCHAR* Text) override;
    void LogFormat(DWORD Event, const WCHAR* Format, ...) override;
    void LogTextDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines) override;
    void LogHexDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines) override;
    HRESULT AddServerSpecialFolders(IServer* Server) override;
    int OpenServerItem(IServer* Server, BOOL KeepRefresh, const WCHAR* Path) override;
    BOOL OnCopyData(HWND Sender, const COPYDATASTRUCT* Data) override;
    HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data) override;
    HRESULT GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Text) override;
    HRESULT ToggleMrxParam(ULONG Id) override;
    HRESULT MrxCreateFileMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name) override;
    HRESULT MrxCreateFolderMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name) override;
    HRESULT MrxUpdateServerMap(IServer* Server) override;
    HRESULT MrxUpdateClassSchema(IServer* Server) override;
    HRESULT MrxUpdateServerMapFlags(IServer* Server, ULONG Which, ULONG Mask, ULONG Bits, ULONG* Old,
                                    BOOL WithToken) override;
    HRESULT MrxClearCredCache(IServer* Server) override;
    HRESULT MrxCacheFsPath(IServer* Server, IDispatch* Item, BOOL Orphan, const WCHAR* HandlePath,
                           const WCHAR* NamePath, const WCHAR* DisplayName) override;
    HRESULT DecryptText(const WCHAR* Text, WString& Out) override;
    HRESULT EncryptText(const WCHAR* Text, WString& Out) override;
    HRESULT MrxLoadSysCred(WCHAR* Buffer, ULONG Count) override;
    HRESULT GetCustomClassName(IServer* Server, ULONG ClassNumber, ULONG BaseType, WString& Name) override;
    HRESULT RefreshServerMapSettings(IServer* Server) override;
    HRESULT GetAccountNames(WCHAR* Domain, ULONG DomainCount, WCHAR* Name, ULONG NameCount) override;
    HRESULT FindServerMapByName(const char* Name, IServer** Out) override;
    int FindConnectedDriveLetter(const WCHAR* Server, const WCHAR* Share, ULONG Flags) override;
    int GetDriveState(WCHAR Letter) override;
    HRESULT FillServerMapRecord(IServer* Server, PlvServerMap* Out) override;
    HRESULT CreateServerStoreObject(IStore** Out) override;
    int OnStartup(int Argument) override;
    void OnShutdown() override;
    void DeferDriveMount(IServer* Server, ULONG Code) override;
    void RemoveDeferredMount(IServer* Server) override;
    BOOL IsDriveMountDeferred(IServer* Server) override;
    void MoveServerToOfflineList(ULONG ServerHandle) override;
    HRESULT QueryLVAutoLogin(LogonRecord* Record) override;
    void ExportSslCertificates() override;
    int GetServerCertMap(IServer* Server) override;
    void EnableSkipSSLCertVerifyOption(BOOL Enable) override;
    const WCHAR* GetUserSidString() override;
    HRESULT EnsureDriveMount(IStore* Store, IServer* Server, int* Letter) override;
    BOOL GetStartDelayStatus(int* SecondsLeft, int* SecondsElapsed) override;
    int GetStartDelaySeconds() override;
    void SetStartDelay(int Seconds) override;
    void Lock() override;
    void Unlock() override;

    DriveUiView& GetView() { return View; }
    DriveUiTrayPart* GetTray() { return Tray.get(); }
    PlvMessagingWindow& GetMessaging() { return Messaging; }
    size_t CollectedAlertCount() const { return Alerts.size(); }
    int GetExitCode() const { return m_exitCode; }

protected:
    const WCHAR* ClassName() override;
    const WCHAR* Title() override;
    void FillClass(WNDCLASSEXW& Class) override;

private:
    BOOL LogPasses(DWORD Event);
    void AddLogLine(DWORD Event, const WCHAR* Text, BOOL WithTime);
    void PrepareStartup(BOOL* ProviderOrderFailed);
    void StartupSettings();
    HRESULT StartDrives(DWORD* ConfigResult);
    void ShowSystemError(DWORD Error);

    DriveUiWindowParts Parts;
    MrxMan Mrx;
    PlvMessagingWindow Messaging;
    DWORD ThreadId;
    std::vector<std::pair<std::u16string, std::u16string>> Alerts;    // caption, text
    std::vector<std::pair<ULONG, ULONG>> DeferredMounts;              // map handle, mount error
    DriveUiView View;
    std::unique_ptr<DriveUiTrayPart> Tray;
    std::unique_ptr<DriveUiStatusPart> Status;
    std::unique_ptr<DriveUiDelayPart> Delay;
    std::unique_ptr<DriveUiLaterPart> Later;
    std::unique_ptr<DriveUiControlPart> Control;
    IIpcChangeNotifier* ChangeNotifier;
    DWORD ProcessId;
    UINT FindReplaceMessage;
    DWORD CredKeepMask;
    DWORD LogEventMask;
    BOOL CanUpdateDirCache;
    BOOL AllocMonitor;
    int FileCacheExpirySeconds;
    std::atomic<int> StartDelaySeconds;    // also the delay dialog's thread
    DWORD StartTick;
    BOOL ComStarted;
};
