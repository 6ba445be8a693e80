// A small single-document window: registers its class once, makes the
// window, runs the message loop and turns window messages into virtual
// operations, in the slot order below.
#pragma once

#include "win32/win32.h"
#include "win32/win32dialog.h"
#include "win32/win32window.h"

class SDIAppWindow {
public:
    SDIAppWindow();
    virtual ~SDIAppWindow();
    SDIAppWindow(const SDIAppWindow&) = delete;
    SDIAppWindow& operator=(const SDIAppWindow&) = delete;

    // Registers the class once, makes the window; TRUE when it exists.
    virtual BOOL Create();
    virtual void Destroy();
    // 1 when WM_QUIT ended it, 0 when reading a message failed.
    virtual int RunMessageLoop();
    // FALSE fails the creation. [TRUE]
    virtual BOOL OnCreate();
    // [PostQuitMessage with the exit code, the handle forgotten]
    virtual void OnDestroy();
    // Non-zero: answered with 0. [0]
    virtual int OnClose();
    virtual void OnSetFocus();
    virtual void OnKillFocus();
    // [stores the size]
    virtual void OnSize(WPARAM Type, int Width, int Height);
    // [stores the position]
    virtual void OnMove(int X, int Y);
    virtual int OnPaint();
    virtual int OnCommand(WPARAM wParam, LPARAM lParam);
    virtual int OnNotify(NMHDR* Header, LRESULT* Result);
    virtual int OnTimer(UINT_PTR Id);
    virtual void OnContextMenu(HWND Window, int X, int Y);
    virtual int OnLButtonDown(WPARAM Keys, int X, int Y, LRESULT* Result);
    virtual int OnLButtonDblClk(WPARAM Keys, int X, int Y, LRESULT* Result);
    virtual int OnMouseWheel(WPARAM Keys, int Delta, int X, int Y, LRESULT* Result);
    // Every other message; non-zero: the result it wrote is the answer.
    virtual int OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT* Result);

    HWND GetWindow() const { return m_window; }

protected:
    // The class and the window's look, as the derived window wants them.
    virtual const WCHAR* ClassName() = 0;
    virtual const WCHAR* Title() = 0;
    virtual void FillClass(WNDCLASSEXW& Class) {}

    HWND m_window;
    HWND m_modelessDialog;
    int m_exitCode;
    int m_width, m_height, m_x, m_y;

private:
    static LRESULT WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
};
