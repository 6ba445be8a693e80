// The reflector's host, as its workers and the dispatcher of driver events
// see it: settings, logging to the console, alerts, one-shot driver calls
// and the lists the workers share. The reflector window is the one host;
// tests put a double of their own in its place.
#pragma once

#include "com/com.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

class ByteBuffer;
class PlvCheckinFailureAlertUI;
class PlvLogonInfoList;
class WString;
struct IServer;

// Frame flags (GetFlags), the settings behind them read by LoadSettings.
enum : DWORD {
    K2UFRAME_EXPLORERINTEGRATION = 0x100,     // ExplorerIntegration bit 0: 8 workers, shell notifications
    K2UFRAME_SUPPORTLIBRARY = 0x200,          // SupportLibrary bit 0: posts to the desktop-integration console
    K2UFRAME_REFLECTORSRUNNING = 0x10000,     // the workers run
    K2UFRAME_ENABLELOG = 0x100000,            // EnableLog bit 0
    K2UFRAME_VERBOSELOG = 0x200000,           // EnableLog bit 16: progress lines too
    K2UFRAME_RELAXSSLCERTMATCH = 0x800000,    // RelaxSSLCertMatch bit 0 (with AdminOptions present)
    K2UFRAME_NOPARENT = 0x1000000,            // DialogOptions bit 0
    K2UFRAME_NOACTIVATE = 0x2000000,          // DialogOptions bit 1
    K2UFRAME_ENABLEAUTOCHECKIN = 0x4000000,   // DialogOptions bit 2
    K2UFRAME_HOMESHARENOTIFY = 0x8000000,     // AdminOptions bit 0x2000
    K2UFRAME_ALERTREFRESHSTOP = 0x10000000,   // CanAlertRefreshStop bit 0
};

// Log types of the reflector's lines.
enum : DWORD {
    K2ULOG_RESULT = 1,             // results and failures
    K2ULOG_EVENT = 2,              // driver events
    K2ULOG_WORKERS = 0x8000,       // start and stop of the workers
    K2ULOG_PROGRESS = 0x80000001,  // progress, sent only with verbose logging
};

class ProtoFrame {
public:
    // The operations in their slot order.
    virtual DWORD GetFlags() = 0;
    virtual HWND GetWindowHandle() = 0;
    // MessageBox with caption text 101; its result.
    virtual int ShowMessage(const WCHAR* Text, UINT Type) = 0;
    virtual void HandleEvent(ULONG Kind, const PlvK2UEvent* Event, const PlvServerMap* Map) = 0;
    virtual BOOL Alert(const WCHAR* Text, const WCHAR* Caption) = 0;
    virtual void LogTextA(DWORD Type, const char* Text) = 0;
    virtual void LogFormatA(DWORD Type, const char* Format, ...) = 0;
    virtual void LogText(DWORD Type, const WCHAR* Text) = 0;
    virtual void LogFormat(DWORD Type, const WCHAR* Format, ...) = 0;
    // Length bytes of which at most 16 x Lines travel.
    virtual void LogDump(DWORD Type, const WCHAR* Label, const void* Data, ULONG Length, ULONG Lines) = 0;
    virtual void FillSetupRequest(SysuserId* Out) = 0;
    virtual void NextRequestNumber(ULONG* Out) = 0;
    // The drive letter, 0 when none.
    virtual WCHAR FindDriveOfServer(const PlvServerMap* Map, const WCHAR* Share) = 0;
    virtual BOOL IsDriveMappedTo(WCHAR Letter, const PlvServerMap* Map, const WCHAR* Share) = 0;
    // Record: u32 length at 0, the SysuserId is written at 32; NULL sends
    // the empty record of kind 4.
    virtual HRESULT ReportChange(BYTE* Record) = 0;
    virtual HRESULT EnumerateCustomClasses(IServer* Server, ULONG ClassNumber, ULONG BaseClass, WString& Name) = 0;
    virtual HRESULT QueryFileInfoEa(const WCHAR* Path, ULONG* Attributes, ULONG* Value48, ULONG* Value44,
                                    ULONG* Value40) = 0;
    virtual HRESULT CacheFsPath(ULONG Value, ULONG SecondValue, const WCHAR* Path, const WCHAR* Text,
                                const BYTE* ItemRecord, ULONG Kind) = 0;
    // Out: the answer, freed by the caller with free().
    virtual HRESULT CacheControl(ULONG Value, const WCHAR* Name, BYTE** Out) = 0;
    virtual HRESULT GetMrxParam(ULONG Number, ULONG* Value, const WCHAR* Name) = 0;
    virtual HRESULT QueryDriverState(ULONG Value, const WCHAR* Name) = 0;
    virtual const WCHAR* ClassNameOfType(WString& Out, ULONG MapHandle, ULONG Class, ULONG Base) = 0;
    virtual const WCHAR* ClassNameFromServer(WString& Out, IServer* Server, ULONG Class, ULONG Base) = 0;
    virtual BOOL TestConnection(const PlvServerMap* Map) = 0;
    virtual void OnOfflineChange(const PlvServerMap* Map, const PlvK2UEvent* Event) = 0;
    virtual PlvLogonInfoList* GetLogonInfoList() = 0;
    // Payload: the UserAuth record, Room bytes of the request buffer from it.
    virtual HRESULT SspiAuthenticateWebUser(const BYTE* Payload, ULONG Room, ByteBuffer& Token) = 0;
    virtual BOOL PostToBrowserHelper(WPARAM wParam, LPARAM lParam) = 0;
    virtual void RemoveModelessDialog(PlvCheckinFailureAlertUI* Alert) = 0;
    virtual void OnProcessTerminated(ULONGLONG ProcessId) = 0;
    virtual void RemoveChangeNotification(const PlvServerMap* Map, const PlvK2UCheckin* Job) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void NotifyConsoleOfRequest(ULONG Type, ULONG MapHandle) = 0;
    // Item: the item object (IItemObj) or NULL.
    virtual void PostToVekConsole(NTSTATUS Status, NTSTATUS RequestStatus, IServer* Server, IDispatch* Item) = 0;

protected:
    ~ProtoFrame() = default;
};
