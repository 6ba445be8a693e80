// A host for the authentication handlers' tests: it keeps the log lines,
// answers the settings the handlers read and does the SSPI work over a
// session list of its own; what these handlers never ask of a host fails.
#pragma once

#include "reflector/protoframe.h"
#include "reflector/sspauth.h"

#include "crt/crt.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

class AuthTestHost : public ProtoFrame {
public:
    DWORD Flags = 0;
    DWORD AuthOptions = 0;
    CppObjList<PlvSspAuthSession> Sessions;
    std::vector<std::string> Lines;
    bool Logged(const std::string& Text) const
    {
        for (const std::string& Line : Lines)
            if (Line.find(Text) != std::string::npos)
                return true;
        return false;
    }

    DWORD GetFlags() override { return Flags; }
    HWND GetWindowHandle() override { return NULL; }
    int ShowMessage(const WCHAR*, UINT) override { return 0; }
    void HandleEvent(ULONG, const PlvK2UEvent*, const PlvServerMap*) override {}
    BOOL Alert(const WCHAR*, const WCHAR*) override { return FALSE; }
    void LogTextA(DWORD, const char* Text) override { Lines.push_back(Text); }
    void LogFormatA(DWORD, const char* Format, ...) override
    {
        va_list Args;
        va_start(Args, Format);
        char Line[4096];
        int N = _vsnprintf(Line, sizeof Line - 1, Format, Args);
        va_end(Args);
        Line[N >= 0 ? N : sizeof Line - 1] = 0;
        Lines.push_back(Line);
    }
    void LogText(DWORD, const WCHAR*) override {}
    void LogFormat(DWORD, const WCHAR*, ...) override {}
    void LogDump(DWORD, const WCHAR* Label, const void*, ULONG Length, ULONG Lines_) override
    {
        Lines.push_back("dump " + std::string(WString(Label).GetNarrow()) + " " + std::to_string(Length) + " " +
                        std::to_string(Lines_));
    }
    void FillSetupRequest(SysuserId* Out) override { *Out = {}; }
    void NextRequestNumber(ULONG* Out) override { *Out = 0; }
    WCHAR FindDriveOfServer(const PlvServerMap*, const WCHAR*) override { return 0; }
    BOOL IsDriveMappedTo(WCHAR, const PlvServerMap*, const WCHAR*) override { return FALSE; }
    HRESULT ReportChange(BYTE*) override { return E_NOTIMPL; }
    HRESULT EnumerateCustomClasses(IServer*, ULONG, ULONG, WString&) override { return E_NOTIMPL; }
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
    HRESULT SspiAuthenticateWebUser(const BYTE* Payload, ULONG Room, ByteBuffer& Token) override
    {
        return PlvSsp_AuthenticateWebUser(this, AuthOptions, Sessions, Payload, Room, Token);
    }
    BOOL PostToBrowserHelper(WPARAM, LPARAM) override { return FALSE; }
    void RemoveModelessDialog(PlvCheckinFailureAlertUI*) override {}
    void OnProcessTerminated(ULONGLONG) override {}
    void RemoveChangeNotification(const PlvServerMap*, const PlvK2UCheckin*) override {}
    void Lock() override {}
    void Unlock() override {}
    void NotifyConsoleOfRequest(ULONG, ULONG) override {}
    void PostToVekConsole(NTSTATUS, NTSTATUS, IServer*, IDispatch*) override {}
};
