// A host for one worker's login handlers in a test: flags the test sets,
// the log lines and events it records, its own logon-info list, and a
// message-only window standing for the reflector's (the platform's reset
// after the test destroys it).
#pragma once

#include "reflector/k2ureflector.h"
#include "reflector/logoninfo.h"

#include "quietframe.h"

#include "support/wstring.h"

#include <mutex>
#include <string>
#include <vector>

class LoginFrame : public QuietFrame {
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
    void HandleEvent(ULONG Kind, const PlvK2UEvent*, const PlvServerMap*) override { Events.push_back(Kind); }
    void LogTextA(DWORD, const char* Text) override { Record(WString(Text).GetText()); }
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
    void NextRequestNumber(ULONG* Out) override { *Out = 1; }
    const WCHAR* ClassNameOfType(WString& Out, ULONG, ULONG, ULONG) override { return Out.GetText(); }
    const WCHAR* ClassNameFromServer(WString& Out, IServer*, ULONG, ULONG) override { return Out.GetText(); }
    BOOL TestConnection(const PlvServerMap*) override { return TRUE; }
    PlvLogonInfoList* GetLogonInfoList() override { return &Infos; }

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
