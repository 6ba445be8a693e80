// The console's log: the lines of the main window's client area, each with
// its log type and, when asked for, the local time it was added. The view
// keeps at most MaxLines lines (client key LVTray\Log, default 5000, at
// least 100) and writes them out as UTF-8.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

#include <memory>
#include <vector>

class DriveUiLogEntry : public WString {
public:
    DriveUiLogEntry(DWORD Type, const WCHAR* Text, BOOL WithTime);

    // The time in the user's locale, ": ", the text; the text alone without time.
    const WCHAR* GetDisplayText();

    DWORD Type;
    SYSTEMTIME Time;    // all zero without time

private:
    WString m_display;
};

class DriveUiView {
public:
    DriveUiView();
    virtual ~DriveUiView();
    DriveUiView(const DriveUiView&) = delete;
    DriveUiView& operator=(const DriveUiView&) = delete;

    // Reads the settings; lines before it are dropped.
    virtual BOOL Create(HWND Window);
    virtual void Clear(HWND Window);
    // Characters of every display text with "\r\n", plus 1.
    virtual int TextLength();
    // As many display texts, each with "\r\n", as fit in Size characters (with the NUL).
    virtual int GetText(WCHAR* Buffer, int Size);

    // Bit 30 of the type marks a deferred line and is dropped.
    void AddLine(HWND Window, DWORD Type, const WCHAR* Text, BOOL WithTime);
    // 0 for an empty log; else the byte-order mark and the UTF-8 text, 0 or
    // the Win32 error of the failing write.
    DWORD SaveToFile(HANDLE File);

    size_t LineCount() const { return m_lines.size(); }
    DriveUiLogEntry& Line(size_t Index) { return *m_lines[Index]; }
    size_t MaxLines() const { return m_maxLines; }
    // Lines added since the last repaint; reset by the owner's refresh.
    int LinesSinceRepaint() const { return m_linesAdded; }
    void ResetLinesSinceRepaint() { m_linesAdded = 0; }

protected:
    std::vector<std::unique_ptr<DriveUiLogEntry>> m_lines;
    size_t m_maxLines;
    int m_linesAdded;
    BOOL m_created;
};
