// A host for handler tests: every slot answers as a host that has nothing
// to give would; a test's host overrides what its handlers ask of it.
#pragma once

#include "reflector/protoframe.h"

// Gives each ProtoFrame slot a fixed answer and holds no state, so calls may come in any order and
// none affects another. Every HRESULT slot fails with E_NOTIMPL, BOOL slots answer FALSE, pointers
// and handles come back NULL, and void slots without an output do nothing. Because each slot is
// marked override, a changed signature in ProtoFrame stops the build here instead of leaving a
// stale answer behind.
class QuietFrame : public ProtoFrame {
public:
    DWORD GetFlags() override { return 0; }
    HWND GetWindowHandle() override { return NULL; }
    int ShowMessage(const WCHAR*, UINT) override { return 0; }
    void HandleEvent(ULONG, const PlvK2UEvent*, const PlvServerMap*) override {}
    BOOL Alert(const WCHAR*, const WCHAR*) override { return FALSE; }
    void LogTextA(DWORD, const char*) override {}
    // The arguments are dropped unformatted, so a test that checks log lines must override the
    // logging slots itself.
    void LogFormatA(DWORD, const char*, ...) override {}
    void LogText(DWORD, const WCHAR*) override {}
    void LogFormat(DWORD, const WCHAR*, ...) override {}
    void LogDump(DWORD, const WCHAR*, const void*, ULONG, ULONG) override {}
    // This slot and the next have no result to fail with, so they zero the output; otherwise the
    // caller would read an unset value.
    void FillSetupRequest(SysuserId* Out) override { *Out = {}; }
    void NextRequestNumber(ULONG* Out) override { *Out = 0; }
    WCHAR FindDriveOfServer(const PlvServerMap*, const WCHAR*) override { return 0; }
    BOOL IsDriveMappedTo(WCHAR, const PlvServerMap*, const WCHAR*) override { return FALSE; }
    HRESULT ReportChange(BYTE*) override { return E_NOTIMPL; }
    HRESULT EnumerateCustomClasses(IServer*, ULONG, ULONG, WString&) override { return E_NOTIMPL; }
    // The output pointers stay unwritten, as in the other failing slots: a caller must check the
    // HRESULT first.
    HRESULT QueryFileInfoEa(const WCHAR*, ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT CacheFsPath(ULONG, ULONG, const WCHAR*, const WCHAR*, const BYTE*, ULONG) override { return E_NOTIMPL; }
    HRESULT CacheControl(ULONG, const WCHAR*, BYTE**) override { return E_NOTIMPL; }
    HRESULT GetMrxParam(ULONG, ULONG*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT QueryDriverState(ULONG, const WCHAR*) override { return E_NOTIMPL; }
    const WCHAR* ClassNameOfType(WString&, ULONG, ULONG, ULONG) override { return NULL; }
    const WCHAR* ClassNameFromServer(WString&, IServer*, ULONG, ULONG) override { return NULL; }
    BOOL TestConnection(const PlvServerMap*) override { return FALSE; }
    void OnOfflineChange(const PlvServerMap*, const PlvK2UEvent*) override {}
    PlvLogonInfoList* GetLogonInfoList() override { return NULL; }
    HRESULT SspiAuthenticateWebUser(const BYTE*, ULONG, ByteBuffer&) override { return E_NOTIMPL; }
    BOOL PostToBrowserHelper(WPARAM, LPARAM) override { return FALSE; }
    void RemoveModelessDialog(PlvCheckinFailureAlertUI*) override {}
    void OnProcessTerminated(ULONGLONG) override {}
    void RemoveChangeNotification(const PlvServerMap*, const PlvK2UCheckin*) override {}
    // Gives no mutual exclusion. A test whose threads share its host must override both Lock and
    // Unlock.
    void Lock() override {}
    void Unlock() override {}
    void NotifyConsoleOfRequest(ULONG, ULONG) override {}
    void PostToVekConsole(NTSTATUS, NTSTATUS, IServer*, IDispatch*) override {}
};
