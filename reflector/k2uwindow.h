// The reflector's message-only window PLVK2UMessageWnd ("Lumavault Drive
// Reflector") and its object, which is at the same time the host of the
// workers. The console starts the program and stops it with WM_CLOSE or
// "-k"; the console and the shell extension send it WM_COPYDATA records
// and commands.
#pragma once

#include "reflector/checkinalert.h"
#include "reflector/consolelink.h"
#include "reflector/deferredcheckin.h"
#include "reflector/k2ureflector.h"
#include "reflector/logoninfo.h"
#include "reflector/progressdlg.h"
#include "reflector/protoframe.h"
#include "reflector/sspauth.h"

#include "support/mywnd.h"
#include "support/objlist.h"

struct IIpcChangeNotifier;

#define K2U_WINDOW_CLASS u"PLVK2UMessageWnd"
#define K2U_WINDOW_TITLE u"Lumavault Drive Reflector"

// WM_COMMAND codes (wParam).
constexpr WPARAM K2UCMD_STARTREFLECTORS = 256;
constexpr WPARAM K2UCMD_STOPREFLECTORS = 257;
constexpr WPARAM K2UCMD_RELOADAPPS = 512;

// WM_COPYDATA records the window takes (dwData).
constexpr ULONG_PTR COPYDATA_K2UALERT = 5;
constexpr ULONG_PTR COPYDATA_K2URELOAD = 6;

// Timers.
constexpr UINT_PTR K2UTIMER_POLL = 1;       // 2000 ms
constexpr UINT_PTR K2UTIMER_CONSOLE = 2;    // 60000 ms

// The program: command line, single instance, window and message loop.
// -2: another reflector runs (or "-k" found none).
int k2uWinMain(HINSTANCE Instance, const char* CommandLine);

// A message-only window with its own loop, whose messages go through
// PreTranslateMessage first.
class MyMessageWindow : public CMyWnd {
public:
    // GetMessage until WM_QUIT: 0, or -1 when GetMessage fails.
    virtual int RunMessageLoop();
    // TRUE when the message was taken (a dialog's own message).
    virtual BOOL PreTranslateMessage(MSG* Message);
    virtual BOOL OnCopyData(HWND Sender, const COPYDATASTRUCT* Copy);
};

class k2uWindow : public MyMessageWindow, public ProtoFrame {
public:
    k2uWindow();
    ~k2uWindow() override;

    // The window class's operations.
    BOOL Create(HWND Parent, UINT Id) override;
    void Destroy() override;
    BOOL PreTranslateMessage(MSG* Message) override;
    BOOL OnCreate() override;
    void OnDestroy() override;
    void OnClose() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR Id) override;
    BOOL OnCopyData(HWND Sender, const COPYDATASTRUCT* Copy) override;

    // The host's operations.
    DWORD GetFlags() override;
    HWND GetWindowHandle() override;
    int ShowMessage(const WCHAR* Text, UINT Type) override;
    void HandleEvent(ULONG Kind, const PlvK2UEvent* Event, const PlvServerMap* Map) override;
    BOOL Alert(const WCHAR* Text, const WCHAR* Caption) override;
    void LogTextA(DWORD Type, const char* Text) override;
    void LogFormatA(DWORD Type, const char* Format, ...) override;
    void LogText(DWORD Type, const WCHAR* Text) override;
    void LogFormat(DWORD Type, const WCHAR* Format, ...) override;
    void LogDump(DWORD Type, const WCHAR* Label, const void* Data, ULONG Length, ULONG Lines) override;
    void FillSetupRequest(SysuserId* Out) override;
    void NextRequestNumber(ULONG* Out) override;
    WCHAR FindDriveOfServer(const PlvServerMap* Map, const WCHAR* Share) override;
    BOOL IsDriveMappedTo(WCHAR Letter, const PlvServerMap* Map, const WCHAR* Share) override;
    HRESULT ReportChange(BYTE* Record) override;
    HRESULT EnumerateCustomClasses(IServer* Server, ULONG ClassNumber, ULONG BaseClass, WString& Name) override;
    HRESULT QueryFileInfoEa(const WCHAR* Path, ULONG* Attributes, ULONG* Value48, ULONG* Value44,
                            ULONG* Value40) override;
    HRESULT CacheFsPath(ULONG Value, ULONG SecondValue, const WCHAR* Path, const WCHAR* Text, const BYTE* ItemRecord,
                        ULONG Kind) override;
    HRESULT CacheControl(ULONG Value, const WCHAR* Name, BYTE** Out) override;
    HRESULT GetMrxParam(ULONG Number, ULONG* Value, const WCHAR* Name) override;
    HRESULT QueryDriverState(ULONG Value, const WCHAR* Name) override;
    const WCHAR* ClassNameOfType(WString& Out, ULONG MapHandle, ULONG Class, ULONG Base) override;
    const WCHAR* ClassNameFromServer(WString& Out, IServer* Server, ULONG Class, ULONG Base) override;
    BOOL TestConnection(const PlvServerMap* Map) override;
    void OnOfflineChange(const PlvServerMap* Map, const PlvK2UEvent* Event) override;
    // The window's change notifier told of an offline file moved or deleted.
    void ReportOfflineChange(DWORD Parameter, const PlvServerMap* Map, const PlvK2UEvent* Event);
    PlvLogonInfoList* GetLogonInfoList() override;
    HRESULT SspiAuthenticateWebUser(const BYTE* Payload, ULONG Room, ByteBuffer& Token) override;
    BOOL PostToBrowserHelper(WPARAM wParam, LPARAM lParam) override;
    void RemoveModelessDialog(PlvCheckinFailureAlertUI* Alert) override;
    // Whether a failed check-in's alert is still shown.
    BOOL AlertsRunning();
    void OnProcessTerminated(ULONGLONG ProcessId) override;
    void RemoveChangeNotification(const PlvServerMap* Map, const PlvK2UCheckin* Job) override;
    void Lock() override;
    void Unlock() override;
    void NotifyConsoleOfRequest(ULONG Type, ULONG MapHandle) override;
    void PostToVekConsole(NTSTATUS Status, NTSTATUS RequestStatus, IServer* Server, IDispatch* Item) override;

    // Reads the settings; a section name reads only that one (null: all).
    void LoadSettings(const WCHAR* Section);
    void StartReflectors();
    void StopReflectors();
    void ReloadInteractiveApps();
    // Sends the newest pended alert older than five seconds, one per call.
    void FlushPendedAlerts();
    void CreatePendingProgressDialogs();
    // Queues a progress dialog for a streamed download (event 51).
    void ShowStreamProgress(const WCHAR* ItemText, const PlvK2UEvent* Event, const PlvServerMap* Map);

    // The host's state, in its order; reached by the host's operations and
    // the workers through them.
    int m_exitCode = 0;
    CppObjList<k2uPendedAlert> m_pendedAlerts;
    CppObjList<SLSProgressDlg> m_progressDialogs;   // under the window mutex
    DWORD m_authOptions = 0;
    CppObjList<PlvSspAuthSession> m_sspSessions;
    HANDLE m_mutex = NULL;
    std::atomic<DWORD> m_flags = 0;
    CppObjList<k2uReflector> m_reflectors;
    PlvChangeNotificationList m_deferredCheckins;
    ConsoleLink m_console;
    IIpcChangeNotifier* m_notifier = NULL;
    // Why the change notifier could not be had, for the start-up's message.
    HRESULT m_notifierResult = S_OK;
    PlvLogonInfoList m_logonInfos;
    CppObjList<PlvCheckinFailureAlertUI> m_alertThreads;
    ULONG m_requestCounter = 0;

private:
    static LRESULT k2uWindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
    void SendLog(DWORD Type, const WCHAR* Text, WORD Flags);
    BOOL LogWanted(DWORD Type);
};
