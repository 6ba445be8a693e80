// The console's calls that set and read the driver's parameters. Each call
// opens the control device for itself and holds the frame's driver-call
// flag (0x1000) while it runs, which holds back the draining of the
// messaging queue.
#pragma once

#include "console/driveframe.h"

struct IServer;

// Sets DRVUIFLAG_DRIVERCALL for its life when it was clear, and clears it
// again on every way out.
class DriverCallFlag {
public:
    explicit DriverCallFlag(ProtoFrame* Frame);
    ~DriverCallFlag();
    DriverCallFlag(const DriverCallFlag&) = delete;
    DriverCallFlag& operator=(const DriverCallFlag&) = delete;

private:
    ProtoFrame* m_frame;
    BOOL m_set;
};

// Win32 errors of the device as HRESULTs: (code AND 0xFFFF) OR 0x80070000.
HRESULT MrxHresultOf(DWORD Error);

// One open of the control device for a call's requests, closed on every
// way out.
class MrxDevice {
public:
    MrxDevice();
    ~MrxDevice();
    MrxDevice(const MrxDevice&) = delete;
    MrxDevice& operator=(const MrxDevice&) = delete;

    BOOL IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // S_OK, or the open's error as an HRESULT.
    HRESULT OpenResult() const;
    // S_OK or the open's or the request's error as an HRESULT.
    HRESULT Call(ULONG Code, const void* In, DWORD InSize, void* Out, DWORD OutSize, DWORD* Returned = NULL,
                 DWORD Minimum = 0);

private:
    HANDLE m_handle;
    DWORD m_openError;
};

// Parameter numbers the console sets and reads.
enum : ULONG {
    MRXPARAM_STARTED = 1,            // the console's start-up is done
    MRXPARAM_WWWLOGINCANINTERRUPT = 2,
    MRXPARAM_LVLOGINCANINTERRUPT = 3,
    MRXPARAM_INTERACTIVECHECKIN = 4,
    MRXPARAM_WRITERESTRICTED1 = 14,
    MRXPARAM_WRITERESTRICTED2 = 15,
    MRXPARAM_WRITERESTRICTEDALL = 16,
    MRXPARAM_DEFERUNTILAPPEXITS = 25,
    MRXPARAM_IGNORETEMPSSLCERT = 28,
    MRXPARAM_LOGONMODE5 = 32,
    MRXPARAM_SKIPUI = 33,
    MRXPARAM_WEBCHECKOUTIE = 61,
    MRXPARAM_EXTENDEDAUTOREFRESH = 62,
    MRXPARAM_USERSWITCH = 69,
    MRXPARAM_AUTOREFRESH = 86,
    MRXPARAM_AUTOREFRESHSUSPENDED = 96,
    MRXPARAM_AUTOREFRESHINTERVAL = 111,  // of one server map, keyed by its name
    MRXPARAM_QUIET = 0x80000000,     // GetMrxParam: log with DRVUILOG_DRIVERQUIET
};

// Parameter 102's bits that ToggleMrxIntParam switches together.
constexpr ULONG MRXPARAM_OPTIONWORD = 102;
constexpr ULONG MRXPARAM_OPTIONWORD_MASK = 0x6000;
// Parameter 40: an Office extension's flags; bit 0 keeps it out of the
// autosave check-in. The driver keeps at most 7 characters of the key.
constexpr ULONG MRXPARAM_OFFICEEXT = 40;
constexpr ULONG MRXPARAM_OFFICEEXT_CHARS = 7;

// The client's acceptance of temporary, misnamed and expired server
// certificates, all three set to Value.
void SetSecureSessionOptions(DWORD Value);

class MrxMan {
public:
    explicit MrxMan(ProtoFrame* Frame);

    // Type 1 is a flag (value 0 or 1); Data: Value bytes, or for type 4 a
    // text sent with its NUL, Value its number.
    HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data);
    // Value untouched unless the driver answered.
    HRESULT GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Key);
    HRESULT ToggleMrxParam(ULONG Id);
    // Both bits of MRXPARAM_OPTIONWORD_MASK cleared when either is set, else
    // both set.
    HRESULT ToggleMrxIntParam();
    // Extension with its dot; E_INVALIDARG for none or one over 7 characters.
    HRESULT ToggleAutosaveExclusion(const WCHAR* Extension);
    // The driver's stored Windows password of the frame's account into
    // Buffer (Capacity characters): S_OK, S_FALSE none stored.
    HRESULT MrxLoadSysCred(WCHAR* Buffer, ULONG Capacity);

    // File cache entries older than Seconds (0: all) go.
    HRESULT MrxFlushExpiredFileCache(ULONG Seconds);
    // 0 also when the driver is not there.
    HRESULT MrxClearFilereadCache();
    // The cached folders of all the user's maps expire.
    HRESULT MrxCacheControl();

    // A collection (folder map) or document (file map) of a server map shown
    // under Name; S_OK added or replaced, S_FALSE unchanged.
    HRESULT MrxCreateFolderMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name);
    HRESULT MrxCreateFileMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name);
    HRESULT MrxClearFileMaps(ULONG MapHandle);
    HRESULT MrxClearFolderMaps(ULONG MapHandle);
    HRESULT MrxClearDirCache(ULONG MapHandle);

    // The driver learns that the editor Process holds the document of
    // Type and Number of a server map checked out through the web.
    HRESULT MrxWebcheckoutNotify(ULONG Type, ULONG Number, ULONG MapHandle, ULONGLONG Process);

    // Parameter 28, the user's "IgnoreTempSSLCert" and the client's secure
    // session options, all to Enable.
    void EnableSkipSSLCertVerifyOption(BOOL Enable);

    // The user of the console registered with the driver as a system user
    // (Register), or unregistered: a Windows error, 0 also when the driver
    // already held him.
    DWORD MrxRegisterSysuser(BOOL Register);
    // The Windows logon of Domain\User announced to the driver, which only
    // updates a system user it holds: 1 accepted, else an HRESULT.
    HRESULT MrxAddMSLogonUser(const WCHAR* Domain, const WCHAR* User);

    // The driver's copy of a server object: the 1248-byte record (texts cut
    // to their fields), added or refreshed (S_OK added, S_FALSE was there).
    HRESULT FillServerMapRecord(IServer* Server, PlvServerMap* Out);
    HRESULT MrxUpdateServerMap(IServer* Server);
    // Which 0: StateFlags, 1: AccessFlags. The word becomes
    // Bits | (old AND NOT Mask); *Old gets the old word on success.
    HRESULT MrxUpdateServerMapFlags(IServer* Server, ULONG Which, ULONG Mask, ULONG Bits, ULONG* Old,
                                    BOOL WithToken);
    // The map's custom classes, per base type (document, collection,
    // workspace), to the driver: the last request's result; S_FALSE when
    // the map has none, and nothing is sent.
    HRESULT MrxUpdateClassSchema(IServer* Server);
    // The driver's copy loses its passwords and renews its connection.
    HRESULT MrxClearCredCache(IServer* Server);
    // The driver's cached folders from the top of the map's drive down to
    // Item: one CACHEFSPATH per ancestor (HandlePath and NamePath, their
    // backslash-separated handles and names, blanks around them ignored),
    // then the item with its properties. An orphan's walk starts below
    // "Collection-2". The first refused level ends it with its HRESULT.
    HRESULT MrxCacheFsPath(IServer* Server, IDispatch* Item, BOOL Orphan, const WCHAR* HandlePath,
                           const WCHAR* NamePath, const WCHAR* DisplayName);
    // The map's "AdminCfg" "autorefresh_interval" (at most 65535) to the
    // driver; E_FAIL when the map has none. Device: one already open, or NULL.
    HRESULT SetAutorefreshIntervalPerServer(IServer* Server, MrxDevice* Device);

    // The reflector's window as the last lookup found it.
    HWND ReflectorWindow;
    ProtoFrame* Frame;    // not owned

private:
    HRESULT CreateMap(ULONG Code, const WCHAR* Call, const WCHAR* Result, ULONG MapHandle, const WCHAR* Object,
                      const WCHAR* Name);
    HRESULT ClearByMap(ULONG Code, const WCHAR* Call, const WCHAR* Result, ULONG MapHandle);
};
