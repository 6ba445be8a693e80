// A host for one worker's login handlers in a test: flags the test sets,
// the log lines and events it records, its own logon-info list, and a
// message-only window standing for the reflector's (the platform's reset
// after the test destroys it).
#pragma once

#include "reflector/k2ureflector.h"
#include "reflector/logoninfo.h"

#include "support/wstring.h"

#include <mutex>
#include <string>
#include <vector>

class LoginFrame : public ProtoFrame {
public:
    LoginFrame() = default;

    DWORD Flags = 0;
    PlvLogonInfoList Infos;
    std::vector<ULONG> Events;

    std::vector<std::u16string> Lines()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_lines;
    }
    bool Logged(const std::u16string& Line)
    {
        for (const std::u16string& L : Lines())
            if (L == Line)
                return true;
        return false;
    }

    DWORD GetFlags() override { return Flags; }
    // Made on first use: the test's platform starts afresh after the
    // fixture's members are made.
    HWND GetWindowHandle() override
    {
        if (m_window == NULL)
            m_window = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        return m_window;
    }
    int ShowMessage(const WCHAR*, UINT) override { return 0; }
    void HandleEvent(ULONG Kind, const PlvK2UEvent*, const PlvServerMap*) override { Events.push_back(Kind); }
    BOOL Alert(const WCHAR*, const WCHAR*) override { return FALSE; }
    void LogTextA(DWORD, const char* Text) override { Record(WString(Text).GetText()); }
    void LogFormatA(DWORD, const char*, ...) override {}
    void LogText(DWORD, const WCHAR* Text) override { Record(Text); }
    void LogFormat(DWORD, const WCHAR* Format, ...) override
    {
        va_list Arguments;
        va_start(Arguments, Format);
        WString Text;
        Text.FormatV(Format, Arguments);
        va_end(Arguments);
        Record(Text.GetText());
    }
    void LogDump(DWORD, const WCHAR*, const void*, ULONG, ULONG) override {}
    void FillSetupRequest(SysuserId*) override {}
    void NextRequestNumber(ULONG* Out) override { *Out = 1; }
    WCHAR FindDriveOfServer(const PlvServerMap*, const WCHAR*) override { return 0; }
    BOOL IsDriveMappedTo(WCHAR, const PlvServerMap*, const WCHAR*) override { return FALSE; }
    HRESULT ReportChange(BYTE*) override { return E_NOTIMPL; }
    HRESULT EnumerateCustomClasses(IServer*, ULONG, ULONG, WString&) override { return E_NOTIMPL; }
    HRESULT QueryFileInfoEa(const WCHAR*, ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT CacheFsPath(ULONG, ULONG, const WCHAR*, const WCHAR*, const BYTE*, ULONG) override { return E_NOTIMPL; }
    HRESULT CacheControl(ULONG, const WCHAR*, BYTE**) override { return E_NOTIMPL; }
    HRESULT GetMrxParam(ULONG, ULONG*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT QueryDriverState(ULONG, const WCHAR*) override { return E_NOTIMPL; }
    const WCHAR* ClassNameOfType(WString& Out, ULONG, ULONG, ULONG) override { return Out.GetText(); }
    const WCHAR* ClassNameFromServer(WString& Out, IServer*, ULONG, ULONG) override { return Out.GetText(); }
    BOOL TestConnection(const PlvServerMap*) override { return TRUE; }
    void OnOfflineChange(const PlvServerMap*, const PlvK2UEvent*) override {}
    PlvLogonInfoList* GetLogonInfoList() override { return &Infos; }
    HRESULT SspiAuthenticateWebUser(const BYTE*, ULONG, ByteBuffer&) override { return E_NOTIMPL; }
    BOOL PostToBrowserHelper(WPARAM, LPARAM) override { return FALSE; }
    void RemoveModelessDialog(PlvCheckinFailureAlertUI*) override {}
    void OnProcessTerminated(ULONGLONG) override {}
    void RemoveChangeNotification(const PlvServerMap*, const PlvK2UCheckin*) override {}
    void Lock() override {}
    void Unlock() override {}
    void NotifyConsoleOfRequest(ULONG, ULONG) override {}
    void PostToVekConsole(NTSTATUS, NTSTATUS, IServer*, IDispatch*) override {}

private:
    void Record(const WCHAR* Text)
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_lines.push_back(Text != nullptr ? Text : u"");
    }

    HWND m_window = NULL;
    std::mutex m_lock;
    std::vector<std::u16string> m_lines;
};
