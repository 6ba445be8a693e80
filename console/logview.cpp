// The console log's lines and what the view does with them beyond drawing
// (logviewpaint.cpp draws, scrolls and finds).
#include "console/logview.h"

#include "ole/clipboard.h"
#include "support/regkey.h"
#include "win32/win32nls.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr DWORD DeferredLineBit = 0x40000000;
constexpr DWORD DefaultMaxLines = 5000;
constexpr DWORD LeastMaxLines = 100;
constexpr DWORD DefaultFontPoints = 10;
constexpr int FaceCharacters = 32;

}

DriveUiLogEntry::DriveUiLogEntry(DWORD Type, const WCHAR* Text, BOOL WithTime) : WString(Text), Type(Type), Time{}
{
    // Without a time the structure stays all zero, and a year of 0 is what GetDisplayText and
    // LineColor take as "no time".
    if (WithTime)
        GetLocalTime(&Time);
}

const WCHAR* DriveUiLogEntry::GetDisplayText()
{
    // The timed text is formatted once, on first use, and kept. The returned pointer belongs to
    // the entry and ends with it.
    if (!m_display.IsEmpty())
        return m_display.GetText();
    if (Time.wYear == 0)
        return GetText() ? GetText() : u"";
    WCHAR Clock[64] = {};
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE, &Time, NULL, Clock, 64);
    m_display.Format(u"%s: %s", Clock, GetText() ? GetText() : u"");
    return m_display.GetText() ? m_display.GetText() : u"";
}

// ---- ProtoView ----

ProtoView::ProtoView() : m_owner(NULL), m_charWidth(0), m_lineHeight(0) {}

ProtoView::~ProtoView() = default;

BOOL ProtoView::Create(HWND Window)
{
    HDC Dc = GetDC(Window);
    if (Dc == NULL)
        return FALSE;
    TEXTMETRICW Metrics = {};
    GetTextMetricsW(Dc, &Metrics);
    ReleaseDC(Window, Dc);
    m_charWidth = Metrics.tmAveCharWidth;
    m_lineHeight = Metrics.tmHeight;
    return TRUE;
}

void ProtoView::ShowScrollBars(HWND Window)
{
    if (Window != NULL)
        ShowScrollBar(Window, SB_BOTH, FALSE);
}

void ProtoView::Size(HWND, int, int) {}

void ProtoView::ContextMenu(HWND, int, int) { MessageBeep(0); }

void ProtoView::LButtonDown(HWND, int) {}

void ProtoView::MouseWheel(HWND, WPARAM, int) {}

void ProtoView::KeyDown(HWND, WPARAM) {}

void ProtoView::Scroll(HWND, int, int, int) {}

void ProtoView::Timer(HWND Window)
{
    // A window timer repeats until killed; killing it here makes it fire once.
    KillTimer(Window, 1);
    InvalidateRect(Window, NULL, TRUE);
}

void ProtoView::Paint(HWND) {}

void ProtoView::ResetFindHighlight() {}

void ProtoView::FindMessage(HWND, FINDREPLACEW* Data)
{
    if (Data != NULL && (Data->Flags & FR_DIALOGTERM) && m_owner != NULL)
        m_owner->SetFindWindow(NULL);
}

void ProtoView::Clear(HWND) {}

BOOL ProtoView::CanClear() { return 0; }

int ProtoView::TextLength() { return 0; }

int ProtoView::GetText(WCHAR*, int) { return 0; }

// ---- DriveUiView: the lines ----

DriveUiView::DriveUiView()
    : m_find{}, m_linesAdded(0), m_font(NULL), m_highlight(-1), m_maxLines(DefaultMaxLines), m_selected(0),
      m_first(0), m_offset(0), m_hold(FALSE), m_painting(FALSE)
{
}

DriveUiView::~DriveUiView()
{
    if (m_font != NULL)
        DeleteObject(m_font);
}

BOOL DriveUiView::Create(HWND Window)
{
    LVClientRegistryKey Key(u"LVTray\\Log");
    bool Opened = Key.Open(KEY_READ) == ERROR_SUCCESS;
    DWORD Max = Opened ? Key.QueryDword(u"MaxLines", DefaultMaxLines) : DefaultMaxLines;
    // A missing key or value gives 5000; a setting of 100 or less gives 100.
    m_maxLines = Max <= LeastMaxLines ? LeastMaxLines : Max;
    WCHAR Face[FaceCharacters] = u"Lucida Console";
    DWORD Points = DefaultFontPoints;
    if (Opened) {
        // The face is read into a buffer of its own, so a failed query leaves the default name
        // whole.
        WCHAR Read[FaceCharacters] = {};
        if (Key.QueryString(u"FontFace", FaceCharacters, Read) == ERROR_SUCCESS)
            std::memcpy(Face, Read, sizeof Face);
        Points = Key.QueryDword(u"FontPoints", DefaultFontPoints);
    }
    // An empty face keeps the system font.
    if (Face[0] != 0) {
        HDC Dc = GetDC(Window);
        int PerInch = Dc != NULL ? GetDeviceCaps(Dc, LOGPIXELSY) : 96;
        if (Dc != NULL)
            ReleaseDC(Window, Dc);
        // A negative height asks GDI for the character height without internal leading: 10 points
        // at 96 dots per inch give 960 / 72 = 13, passed as -13. A height of 0 lets GDI choose its
        // default.
        int Height = Points == 0 ? 0 : -(int)(Points * PerInch / 72);
        m_font = CreateFontW(Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, Face);
    }
    // The metrics of the font the lines are drawn in.
    HDC Dc = GetDC(Window);
    // The base tries once more with the window's own font. If that fails too, the line height
    // stays 0 and AddLine drops what it is given.
    if (Dc == NULL)
        return ProtoView::Create(Window);
    HGDIOBJ Old = m_font != NULL ? SelectObject(Dc, m_font) : NULL;
    TEXTMETRICW Metrics = {};
    GetTextMetricsW(Dc, &Metrics);
    // The previous font goes back before the context is released, so that m_font is not left
    // selected and can be deleted later.
    if (Old != NULL)
        SelectObject(Dc, Old);
    ReleaseDC(Window, Dc);
    m_charWidth = Metrics.tmAveCharWidth;
    m_lineHeight = Metrics.tmHeight;
    return TRUE;
}

void DriveUiView::Clear(HWND Window)
{
    // The positions below are indexes into m_lines and have to be reset with it. Dropping the hold
    // lets the view follow new lines again.
    m_lines.clear();
    m_linesAdded = 0;
    m_first = 0;
    m_offset = 0;
    m_selected = 0;
    m_highlight = -1;
    m_hold = FALSE;
    Refresh(Window);
}

BOOL DriveUiView::CanClear() { return 1; }

int DriveUiView::TextLength()
{
    // Two characters per line for the line break and one for the NUL: a log holding only "abc"
    // without time needs 6.
    int Length = 0;
    for (auto& Entry : m_lines)
        Length += (int)std::char_traits<char16_t>::length(Entry->GetDisplayText()) + 2;
    return Length + 1;
}

int DriveUiView::GetText(WCHAR* Buffer, int Size)
{
    int Used = 0;
    if (Buffer == NULL || Size <= 0)
        return 0;
    for (auto& Entry : m_lines) {
        const WCHAR* Text = Entry->GetDisplayText();
        int Length = (int)std::char_traits<char16_t>::length(Text);
        // Only whole lines are copied, and the test keeps room for the NUL: "abc" takes 5
        // characters, so it fits a Size of 6 but not of 5.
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
    // The line height is 0 until Create has measured the font.
    if (m_lineHeight == 0)
        return;
    m_painting = TRUE;
    // At the limit the oldest line makes room for the new one, so the count does not grow past it.
    if (m_lines.size() >= m_maxLines && !m_lines.empty())
        m_lines.erase(m_lines.begin());
    // Bit 31 makes the type negative as a LONG, so such a line is deferred only when bit 30 is set
    // as well.
    bool Deferred = (Type & DeferredLineBit) != 0 || (LONG)Type > 0;
    // Bit 31 stays in the stored type, as LineColor still needs it.
    Type &= ~DeferredLineBit;
    m_lines.push_back(std::make_unique<DriveUiLogEntry>(Type, Text ? Text : u"", WithTime));
    // Unless held, the view follows the end of the log: with 20 visible lines and m_first at 79,
    // the 100th line has index 99, which is out of sight, and m_first becomes 80.
    if (!m_hold) {
        int Visible = VisibleLines(Window);
        if (LastLine() >= m_first + Visible)
            m_first = std::max(0, (int)m_lines.size() - Visible);
    }
    // A deferred line is only counted; the count lets the owner see that a repaint is due.
    if (Deferred) {
        m_linesAdded++;
        m_painting = FALSE;
        return;
    }
    m_painting = FALSE;
    ShowScrollBars(Window);
    if (Window != NULL)
        InvalidateRect(Window, NULL, TRUE);
    m_linesAdded = 0;
}

void DriveUiView::CopyToClipboard()
{
    int Length = TextLength();
    if (m_lines.empty() || Length <= 1)
        return;
    // The clipboard takes movable global memory; the length already includes the NUL.
    HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)Length * sizeof(WCHAR));
    if (Memory == NULL)
        return;
    auto* Text = (WCHAR*)GlobalLock(Memory);
    if (Text == NULL) {
        GlobalFree(Memory);
        return;
    }
    GetText(Text, Length);
    GlobalUnlock(Memory);
    // Once accepted, the memory belongs to the system. It may be freed here only when the
    // clipboard refused it.
    if (SetClipboardData(CF_UNICODETEXT, Memory) == NULL)
        GlobalFree(Memory);
}

DWORD DriveUiView::SaveToFile(HANDLE File)
{
    if (m_lines.empty())
        return 0;
    int Length = TextLength();
    std::u16string Text(Length, u'\0');
    // Used leaves out the NUL, so none reaches the file.
    int Used = GetText(Text.data(), Length);
    // The first call only measures the UTF-8 text; the second, below, writes it behind the three
    // bytes of the byte-order mark.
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
