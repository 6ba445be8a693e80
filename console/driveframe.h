// The console's frame: the one interface through which every console
// component reaches the window, the log, the driver and the program state.
// The main window (DriveUiWindow) is the frame of the running program; the
// text console (DriveUiConsole) serves the command-line operations. The
// operations stand in their slot order.
#pragma once

#include "com/com.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"
#include "win32/win32window.h"

class WString;
struct IServer;
struct IStore;
struct LogonRecord;

// Program flags (GetFlags, ModifyFlags).
enum : DWORD {
    DRVUIFLAG_EXITCONFIRM = 0x1,             // exit confirmation on screen
    DRVUIFLAG_QUIET = 0x2,                   // no message boxes, no start-up status window, ...
    DRVUIFLAG_LIBRARIES = 0x4,               // Installer Options LibrariesIntegration non-zero
    DRVUIFLAG_STARTDELAYED = 0x8,            // start-up delayed
    DRVUIFLAG_INSTARTUP = 0x10,              // OnStartup running
    DRVUIFLAG_INSTALLSWITCH = 0x20,          // started with "-i" or "-x"
    DRVUIFLAG_INSTALLING = 0x40,
    DRVUIFLAG_UNINSTALLED = 0x80,
    DRVUIFLAG_SEARCHCONNECTOR = 0x100,       // search connector running
    DRVUIFLAG_DRIVESRESTORED = 0x200,        // every drive map mounted at the last remount
    DRVUIFLAG_LOGONMODE5 = 0x400,
    DRVUIFLAG_DRIVERCALL = 0x1000,           // a driver-control call or the reflector start in progress
    DRVUIFLAG_QUERYADMINCFG = 0x2000,        // Network DontQueryAdminCfg missing or 0
    DRVUIFLAG_MOUNTCANCELLED = 0x8000,       // the user cancelled the mount; configuration still due
    DRVUIFLAG_DRIVESSTARTED = 0x10000,
    DRVUIFLAG_CONFIGREFUSED = 0x20000,       // the driver refused the user configuration
    DRVUIFLAG_FIRSTMAPDUE = 0x40000,
    DRVUIFLAG_COLLECTALERTS = 0x80000,       // alerts are collected (start-up in progress)
    DRVUIFLAG_CLEANUPBIT16 = 0x100000,       // work-area clean-up option bit 16
    DRVUIFLAG_NOLOG = 0x200000,              // logging suppressed
    DRVUIFLAG_DESKTOPINTEGRATION = 0x1000000, // server items open through the desktop-integration program
    DRVUIFLAG_DESKTOPSTATE2 = 0x2000000,
    DRVUIFLAG_DESKTOPSTATE3 = 0x4000000,
    DRVUIFLAG_CONFIGACCESSDENIED = 0x10000000,
    DRVUIFLAG_DRIVERUNAVAILABLE = 0x20000000, // driver or reflector not available
    DRVUIFLAG_ADMINNOTELEVATED = 0x80000000,  // administrator without elevation
};

// Event codes of the log: the low 16 bits are categories, bits 28 and 31
// opt-in classes, bit 30 defers the repaint.
enum : DWORD {
    DRVUILOG_PROGRAM = 0x8000,
    DRVUILOG_ALERT = 0x4000,
    DRVUILOG_DRIVER = 0x80008000,
    DRVUILOG_DRIVERQUIET = 0x90008000,
    DRVUILOG_MRXCALL = 0x2,                  // a driver call's name
    DRVUILOG_MRXRESULT = 0x40008000,         // a driver call's outcome
    DRVUILOG_DETAIL = 0x80000000,
    DRVUILOG_CATEGORIES = 0xFFFF,
    DRVUILOG_OPTIN31 = 0x80000000,
    DRVUILOG_OPTIN28 = 0x10000000,
    DRVUILOG_DEFERPAINT = 0x40000000,
    DRVUILOG_DEFAULTMASK = 0xFFFF,
};

class ProtoFrame;

// GetLink: a three-pointer record whose last member points back to the frame.
struct FrameLink {
    void* First;
    void* Second;
    ProtoFrame* Frame;
};

class ProtoFrame {
public:
    virtual HWND GetWindowHandle() = 0;
    virtual DWORD GetFlags() = 0;
    // Flags = SetBits | (Flags & ~ClearMask), atomically; the old Flags & ClearMask.
    virtual DWORD ModifyFlags(DWORD ClearMask, DWORD SetBits) = 0;
    // Record: the 24-byte alert header or NULL.
    virtual void Alert(const WCHAR* Text, const WCHAR* Caption, const BYTE* Record) = 0;
    virtual int ShowMessage(const WCHAR* Text, UINT Type) = 0;
    virtual void LogText(DWORD Event, const WCHAR* Text) = 0;
    virtual void LogFormat(DWORD Event, const WCHAR* Format, ...) = 0;
    virtual void LogTextDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines) = 0;
    virtual void LogHexDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines) = 0;
    // With a trailing backslash.
    virtual BOOL GetProgramsFolder(WString& Out) = 0;
    virtual BOOL GetDataFolder(WString& Out) = 0;
    virtual HRESULT AddServerSpecialFolders(IServer* Server) = 0;
    virtual void GetUserNameUpper(SysuserId* Out) = 0;
    // A mapped server's folder, Path in the shell or with the desktop
    // integration its namespace folder; unless KeepRefresh, the driver is
    // sent the map's auto-refresh interval first.
    virtual int OpenServerItem(IServer* Server, BOOL KeepRefresh, const WCHAR* Path) = 0;
    virtual BOOL OnCopyData(HWND Sender, const COPYDATASTRUCT* Data) = 0;
    // Data: Value bytes, or for type 4 a text whose number is Value.
    virtual HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data) = 0;
    // Bit 31 of Id: log quietly.
    virtual HRESULT GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Text) = 0;
    virtual HRESULT ToggleMrxParam(ULONG Id) = 0;
    // S_OK added or replaced, S_FALSE unchanged.
    virtual HRESULT MrxCreateFileMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name) = 0;
    virtual HRESULT MrxCreateFolderMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name) = 0;
    // S_OK added, S_FALSE refreshed.
    virtual HRESULT MrxUpdateServerMap(IServer* Server) = 0;
    virtual HRESULT MrxUpdateClassSchema(IServer* Server) = 0;
    // Which 0 StateFlags, 1 AccessFlags: Bits | (old & ~Mask); the old word.
    virtual HRESULT MrxUpdateServerMapFlags(IServer* Server, ULONG Which, ULONG Mask, ULONG Bits, ULONG* Old,
                                            BOOL WithToken) = 0;
    virtual HRESULT MrxClearCredCache(IServer* Server) = 0;
    // The cached folders from the top of the drive down to Item (an
    // IItemObj), so that the item can be opened on the drive: HandlePath
    // and NamePath are its ancestors' handles and names, backslash-separated.
    virtual HRESULT MrxCacheFsPath(IServer* Server, IDispatch* Item, BOOL Orphan, const WCHAR* HandlePath,
                                   const WCHAR* NamePath, const WCHAR* DisplayName) = 0;
    virtual HRESULT DecryptText(const WCHAR* Text, WString& Out) = 0;
    virtual HRESULT EncryptText(const WCHAR* Text, WString& Out) = 0;
    virtual HRESULT MrxLoadSysCred(WCHAR* Buffer, ULONG Count) = 0;
    virtual HRESULT GetCustomClassName(IServer* Server, ULONG ClassNumber, ULONG BaseType, WString& Name) = 0;
    virtual HRESULT RefreshServerMapSettings(IServer* Server) = 0;
    virtual HRESULT GetAccountNames(WCHAR* Domain, ULONG DomainCount, WCHAR* Name, ULONG NameCount) = 0;
    virtual HRESULT FindServerMapByName(const char* Name, IServer** Out) = 0;
    virtual int FindConnectedDriveLetter(const WCHAR* Server, const WCHAR* Share, ULONG Flags) = 0;
    virtual int GetDriveState(WCHAR Letter) = 0;
    virtual HRESULT FillServerMapRecord(IServer* Server, PlvServerMap* Out) = 0;
    virtual HRESULT CreateServerStoreObject(IStore** Out) = 0;
    virtual int OnStartup(int Argument) = 0;
    virtual void OnShutdown() = 0;
    // Major, minor, build and platform id; 1.
    virtual int GetOsVersion(WORD* Major, WORD* Minor, WORD* Build, WORD* Platform) = 0;
    virtual BOOL RunElevated(const WCHAR* Parameters) = 0;
    virtual WORD IsAdministrator() = 0;
    virtual WORD IsElevated() = 0;
    virtual void DeferDriveMount(IServer* Server, ULONG Code) = 0;
    virtual void RemoveDeferredMount(IServer* Server) = 0;
    virtual BOOL IsDriveMountDeferred(IServer* Server) = 0;
    // A server whose folder the reflector could not list counts as offline
    // from now on (once).
    virtual void MoveServerToOfflineList(ULONG ServerHandle) = 0;
    // The server's logon as the gateway finds it (console/servermapdlg.h).
    virtual HRESULT QueryLVAutoLogin(LogonRecord* Record) = 0;
    virtual void ExportSslCertificates() = 0;
    virtual int GetServerCertMap(IServer* Server) = 0;
    virtual void EnableSkipSSLCertVerifyOption(BOOL Enable) = 0;
    virtual const WCHAR* GetUserSidString() = 0;
    // Mounts the map's drive when it is not (console/drivemount.h); Letter may be NULL.
    virtual HRESULT EnsureDriveMount(IStore* Store, IServer* Server, int* Letter) = 0;
    // TRUE when the delay has run out.
    virtual BOOL GetStartDelayStatus(int* SecondsLeft, int* SecondsElapsed) = 0;
    // -1 waits for a mount command.
    virtual int GetStartDelaySeconds() = 0;
    virtual void SetStartDelay(int Seconds) = 0;
    virtual FrameLink* GetLink() = 0;
    virtual HANDLE GetMutex() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~ProtoFrame() = default;
};
