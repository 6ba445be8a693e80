// A window of another class whose painting an object takes over: the
// window's procedure is replaced, and the object and the previous
// procedure are kept in two window properties, so that the shared
// procedure finds both.
#pragma once

#include "support/mywnd.h"

class CMySubclassedWnd : public CMyWnd {
public:
    ~CMySubclassedWnd() override;
    // With a window: S_OK once it is subclassed, 1 when it already was,
    // E_FAIL when its properties cannot be set. With NULL: the window
    // given back its procedure (S_OK), 1 when there was none.
    HRESULT Subclass(HWND window);
    // WM_PAINT of the subclassed window: non-zero when fully handled.
    virtual BOOL OnPaint(HWND window) { return FALSE; }

    HWND Subclassed() const { return m_subclassed; }

    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    HWND m_subclassed = NULL;
    WNDPROC m_previous = NULL;
};
