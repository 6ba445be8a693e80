// The window of a picture page that shows its version's picture: fitted
// into the window, or at its own size with scroll bars, or a panel saying
// why there is none. "Fit to Window" is the user's choice, kept in the
// registry for every later view.
#pragma once

#include "support/narrowstring.h"

#include "win32/win32dialog.h"

class PictTabPage;

constexpr int PictViewId = 1234;

// The offset a scroll request gives on an axis: its arrows move 10 pixels,
// its pages a client extent, between 0 and the extent less the client's so
// that the last row or column can be reached. FALSE (offset unchanged) for
// the codes that move nothing (thumb tracking, end of scroll).
BOOL ScrolledOffset(int code, int thumb, int pictureExtent, int clientExtent, int* offset);

class PictView {
public:
    explicit PictView(PictTabPage* page);
    PictView(const PictView&) = delete;
    PictView& operator=(const PictView&) = delete;

    BOOL Create(const RECT& place);
    // The page's picture worker has ended with the status.
    void OnPictureReady(LONG status);
    void Paint(HDC dc);
    void Scroll(BOOL vertical, int code, int thumb);
    void ShowMenu(int x, int y);
    void UpdateScrollBars();

    HWND Window() const { return m_window; }
    BOOL FitToWindow() const { return m_fitToWindow; }

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void PaintPicture(HDC dc, const RECT& client);

    PictTabPage* m_page;
    HWND m_window = NULL;
    int m_pictureWidth = 0, m_pictureHeight = 0;
    int m_clientWidth = 0, m_clientHeight = 0;
    int m_horizontalOffset = 0, m_verticalOffset = 0;
    BOOL m_fitToWindow = FALSE;
    BOOL m_fitAvailable = FALSE;
    AStringW m_errorText;
};
