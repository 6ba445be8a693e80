#include "console/logview.h"

#include "support/regkey.h"
#include "win32/win32nls.h"

#include <cstring>
#include <string>

namespace {

constexpr DWORD DeferredLineBit = 0x40000000;
constexpr DWORD DefaultMaxLines = 5000;
constexpr DWORD LeastMaxLines = 100;

}

DriveUiLogEntry::DriveUiLogEntry(DWORD Type, const WCHAR* Text, BOOL WithTime) : WString(Text), Type(Type), Time{}
{
    if (WithTime)
        GetLocalTime(&Time);
}

const WCHAR* DriveUiLogEntry::GetDisplayText()
{
    if (!m_display.IsEmpty())
        return m_display.GetText();
    if (Time.wYear == 0)
        return GetText() ? GetText() : u"";
    WCHAR Clock[64] = {};
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Time, NULL, Clock, 64);
    m_display.Format(u"%s: %s", Clock, GetText() ? GetText() : u"");
    return m_display.GetText() ? m_display.GetText() : u"";
}

DriveUiView::DriveUiView() : m_maxLines(DefaultMaxLines), m_linesAdded(0), m_created(FALSE) {}

DriveUiView::~DriveUiView() = default;

BOOL DriveUiView::Create(HWND Window)
{
    LVClientRegistryKey Key(u"LVTray\\Log");
    DWORD Max = DefaultMaxLines;
    if (Key.Open(KEY_READ) == ERROR_SUCCESS)
        Max = Key.QueryDword(u"MaxLines", DefaultMaxLines);
    m_maxLines = Max <= LeastMaxLines ? LeastMaxLines : Max;
    m_created = TRUE;
    return TRUE;
}

void DriveUiView::Clear(HWND Window)
{
    m_lines.clear();
    m_linesAdded = 0;
}

int DriveUiView::TextLength()
{
    int Length = 0;
    for (auto& Entry : m_lines)
        Length += (int)std::char_traits<char16_t>::length(Entry->GetDisplayText()) + 2;
    return Length + 1;
}

int DriveUiView::GetText(WCHAR* Buffer, int Size)
{
    int Used = 0;
    if (Size <= 0)
        return 0;
    for (auto& Entry : m_lines) {
        const WCHAR* Text = Entry->GetDisplayText();
        int Length = (int)std::char_traits<char16_t>::length(Text);
        if (Used + Length + 2 >= Size)
            break;
        std::memcpy(Buffer + Used, Text, Length * sizeof(WCHAR));
        Used += Length;
        Buffer[Used++] = u'\r';
        Buffer[Used++] = u'\n';
    }
    Buffer[Used] = 0;
    return Used;
}

void DriveUiView::AddLine(HWND Window, DWORD Type, const WCHAR* Text, BOOL WithTime)
{
    if (!m_created)
        return;
    if (m_lines.size() >= m_maxLines)
        m_lines.erase(m_lines.begin());
    m_lines.push_back(std::make_unique<DriveUiLogEntry>(Type & ~DeferredLineBit, Text ? Text : u"", WithTime));
    m_linesAdded++;
}

DWORD DriveUiView::SaveToFile(HANDLE File)
{
    if (m_lines.empty())
        return 0;
    int Length = TextLength();
    std::u16string Text(Length, u'\0');
    int Used = GetText(Text.data(), Length);
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, Text.data(), Used, NULL, 0, NULL, NULL);
    std::string Utf8(3 + (Bytes > 0 ? Bytes : 0), '\0');
    std::memcpy(Utf8.data(), "\xEF\xBB\xBF", 3);
    if (Bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), Used, Utf8.data() + 3, Bytes, NULL, NULL);
    DWORD Written = 0;
    if (!WriteFile(File, Utf8.data(), (DWORD)Utf8.size(), &Written, NULL))
        return GetLastError();
    return 0;
}
