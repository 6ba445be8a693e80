// The console's log: the lines of the main window's client area, each with
// its log type and, when asked for, the local time it was added. The view
// keeps at most MaxLines lines (client key LVTray\Log, default 5000, at
// least 100), draws them in their type's colour in its font, scrolls by
// keys, wheel and scroll bars, finds text through the modeless find dialog,
// and copies or writes them out as UTF-8.
#pragma once

#include "gdi/gdi.h"
#include "shell/commdlg.h"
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

// What the view needs from its window, in slot order.
class DataViewOwner {
public:
    virtual HWND GetOwnerWindow() = 0;
    // The find dialog open for the view, or NULL.
    virtual HWND GetFindWindow() = 0;
    virtual void SetFindWindow(HWND Window) = 0;

protected:
    ~DataViewOwner() = default;
};

// A scrolling view in a window's client area; what the base does is the
// plain answer of a view with nothing to show.
class ProtoView {
public:
    ProtoView();
    virtual ~ProtoView();
    ProtoView(const ProtoView&) = delete;
    ProtoView& operator=(const ProtoView&) = delete;

    // Reads the text metrics of the window's font.
    virtual BOOL Create(HWND Window);
    // [hides both bars]
    virtual void ShowScrollBars(HWND Window);
    virtual void Size(HWND Window, int Top, int Bottom);
    // [beeps]
    virtual void ContextMenu(HWND Window, int X, int Y);
    virtual void LButtonDown(HWND Window, int Y);
    virtual void MouseWheel(HWND Window, WPARAM Keys, int Delta);
    virtual void KeyDown(HWND Window, WPARAM Key);
    // Bar SB_HORZ or SB_VERT, the scroll code and the thumb's position.
    virtual void Scroll(HWND Window, int Bar, int Code, int Position);
    // Timer 1: [killed, the view repainted]
    virtual void Timer(HWND Window);
    virtual void Paint(HWND Window);
    virtual void ResetFindHighlight();
    // The registered find message: [the dialog's end clears the owner's find window]
    virtual void FindMessage(HWND Window, FINDREPLACEW* Data);
    virtual void Clear(HWND Window);
    virtual BOOL CanClear();
    virtual int TextLength();
    virtual int GetText(WCHAR* Buffer, int Size);

    void SetOwner(DataViewOwner* Owner) { m_owner = Owner; }

protected:
    DataViewOwner* m_owner;
    int m_charWidth;
    int m_lineHeight;
};

class DriveUiView : public ProtoView {
public:
    DriveUiView();
    ~DriveUiView() override;

    // Also reads the settings and makes the font; lines before it are dropped.
    BOOL Create(HWND Window) override;
    void ShowScrollBars(HWND Window) override;
    void Size(HWND Window, int Top, int Bottom) override;
    // Menu 2006 at the cursor.
    void ContextMenu(HWND Window, int X, int Y) override;
    void LButtonDown(HWND Window, int Y) override;
    void MouseWheel(HWND Window, WPARAM Keys, int Delta) override;
    void KeyDown(HWND Window, WPARAM Key) override;
    void Scroll(HWND Window, int Bar, int Code, int Position) override;
    void Paint(HWND Window) override;
    void ResetFindHighlight() override;
    // Also runs find-next.
    void FindMessage(HWND Window, FINDREPLACEW* Data) override;
    void Clear(HWND Window) override;
    BOOL CanClear() override;
    // Characters of every display text with "\r\n", plus 1.
    int TextLength() override;
    // As many display texts, each with "\r\n", as fit in Size characters (with the NUL).
    int GetText(WCHAR* Buffer, int Size) override;
    // The colour of the line by its type; 0 for a type without one (Colour stays).
    virtual int LineColor(size_t Index, COLORREF* Colour);

    // Bit 30 of the type marks a deferred line and is dropped; a type with
    // bit 31 set shows at once, any other at the next repaint.
    void AddLine(HWND Window, DWORD Type, const WCHAR* Text, BOOL WithTime);
    // The log as Unicode text on the clipboard (opened and emptied by the caller).
    void CopyToClipboard();
    // Opens the find dialog, or brings the open one to the front.
    void FindText(HWND Window);
    // 0 for an empty log; else the byte-order mark and the UTF-8 text, 0 or
    // the Win32 error of the failing write.
    DWORD SaveToFile(HANDLE File);

    size_t LineCount() const { return m_lines.size(); }
    DriveUiLogEntry& Line(size_t Index) { return *m_lines[Index]; }
    size_t MaxLines() const { return m_maxLines; }
    // Lines added since the last repaint; reset by the owner's refresh.
    int LinesSinceRepaint() const { return m_linesAdded; }
    void ResetLinesSinceRepaint() { m_linesAdded = 0; }

    int SelectedLine() const { return m_selected; }
    int FirstVisibleLine() const { return m_first; }
    int HorizontalOffset() const { return m_offset; }
    int HighlightLine() const { return m_highlight; }
    BOOL Held() const { return m_hold; }
    HFONT Font() const { return m_font; }

protected:
    int VisibleLines(HWND Window) const;
    int PageColumns(HWND Window) const;
    int LastLine() const { return (int)m_lines.size() - 1; }
    // Moves the selection to Line (clamped), keeping it in sight.
    void Select(HWND Window, int Line);
    // The first visible line := Line, not past the last page nor below 0.
    void ScrollTo(HWND Window, int Line);
    void SetOffset(HWND Window, int Offset);
    void Refresh(HWND Window);
    void FindNext(HWND Window);

    std::vector<std::unique_ptr<DriveUiLogEntry>> m_lines;
    FINDREPLACEW m_find;
    std::unique_ptr<WCHAR[]> m_findText;
    int m_linesAdded;
    HFONT m_font;
    int m_highlight;
    size_t m_maxLines;
    int m_selected;
    int m_first;
    int m_offset;
    BOOL m_hold;
    BOOL m_painting;
};

// The longest the horizontal offset goes, in characters.
constexpr int LogViewColumns = 512;
// The view's popup menu and its commands.
constexpr UINT LogViewMenu = 2006;
enum : UINT { LogViewCopyCommand = 131, LogViewFindCommand = 132 };
