// The window and dialog bases of every module: an object owns its window,
// and one shared procedure per kind routes the window's messages to the
// object's virtual operations, so that a derived window or dialog
// overrides only what it needs.
#pragma once

#include "win32/handoff.h"
#include "win32/win32.h"

class CMyWnd {
public:
    CMyWnd();
    // Destroys the window when it still exists.
    virtual ~CMyWnd();
    CMyWnd(const CMyWnd&) = delete;
    CMyWnd& operator=(const CMyWnd&) = delete;

    // A hidden window of this module's window class with the object as its
    // owner: a child of Parent with the id, top-level for NULL,
    // message-only for HWND_MESSAGE. FALSE when it cannot be made.
    virtual BOOL Create(HWND Parent, UINT Id);
    // DestroyWindow, and the handle is forgotten.
    virtual void Destroy();
    // Sees every message first; TRUE with Result when it handled it.
    virtual BOOL OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT& Result);
    // WM_CREATE; FALSE fails the creation. [TRUE]
    virtual BOOL OnCreate();
    // WM_CLOSE. [Destroy]
    virtual void OnClose();
    // WM_DESTROY. [forgets the handle]
    virtual void OnDestroy();
    // WM_COMMAND; TRUE when handled. [FALSE]
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // WM_TIMER. [nothing]
    virtual void OnTimer(UINT_PTR Id);

    HWND GetHandle() const { return m_window; }

protected:
    HWND m_window;

private:
    static LRESULT WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
};

class CMyDialog : public CMyWnd {
public:
    CMyDialog(UINT TemplateId, HINSTANCE Instance, HWND Parent);

    // The virtual operations in their slot order.
    ~CMyDialog() override;
    virtual void init(HINSTANCE Instance, UINT TemplateId, HWND Parent);
    virtual BOOL EndDialog(INT_PTR Code);
    using CMyWnd::OnMessage;
    // Every message the procedure does not route elsewhere. [FALSE]
    virtual INT_PTR OnMessage(UINT Message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnPaint();
    virtual BOOL OnInitDialog();
    void OnDestroy() override;
    // IDOK to OnOK, IDCANCEL to OnCancel, IDHELP to OnHelp; TRUE.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Its value becomes the dialog's message result. [0]
    virtual LRESULT OnNotify(NMHDR* Header);
    virtual void OnOK();
    virtual void OnCancel();
    void OnTimer(UINT_PTR Id) override;
    virtual void OnSize(UINT Type, int Width, int Height);
    virtual void OnContextMenu(HWND Window, int X, int Y);
    // TRUE: handled, the message result is 0.
    virtual BOOL OnDropFiles(HDROP Drop);
    // The module's help (ModuleHelp) on topic 0; nothing without one.
    virtual void OnHelp();
    // With a cursor set: shows it and answers TRUE. [FALSE]
    virtual BOOL OnSetCursor(HWND Window, UINT HitTest, UINT Message);
    virtual LRESULT OnEraseBkgnd(HDC Dc);

    // DialogBoxParamW on the template with this object; its result.
    INT_PTR DoModal();
    // Moves the window, keeping its size and Z order, to the middle of the desktop.
    void CenterOnDesktop();
    static INT_PTR DialogProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);

    // The help a module carries (ShowHelpTopic in the shell extension);
    // modules without help topics leave it empty.
    static HWND (*ModuleHelp)(HWND Owner, int Topic);

protected:
    HINSTANCE m_instance;
    HWND m_parent;
    UINT m_templateId;
    DWORD m_reserved;
    HCURSOR m_cursor;
};
