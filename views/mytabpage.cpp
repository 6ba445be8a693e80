/*
 * Connects a page object to its child dialog and moves the keyboard focus inside it.
 * PageDialogProc stores the page in DWLP_USER at WM_INITDIALOG and sends later messages to the
 * virtual handlers until WM_DESTROY clears the slot. PreTranslateMessage works on the control
 * range given to Init and returns 0 at its ends, so that the sheet can move the focus on. The
 * sheet pointer places the window at its creation and lets the page report its destruction.
 */
#include "views/mytabpage.h"

#include "views/mytabsheet.h"
#include "views/viewtext.h"

#include "win32/win32dialog.h"

namespace {

bool IsButton(HWND window)
{
    WCHAR Class[16] = {};
    GetClassNameW(window, Class, 16);
    return _wcsicmp(Class, u"BUTTON") == 0;
}

// The next (or previous) sibling that is a button, NULL when none.
HWND SiblingButton(HWND from, BOOL previous)
{
    for (HWND W = GetWindow(from, previous ? GW_HWNDPREV : GW_HWNDNEXT); W != NULL;
         W = GetWindow(W, previous ? GW_HWNDPREV : GW_HWNDNEXT))
        if (IsButton(W))
            return W;
    return NULL;
}

}  // namespace

// DestroyWindow sends WM_DESTROY at once, so OnDestroy runs inside this destructor. If the sheet
// pointer is still set then, the page calls back into the sheet.
MyTabPage::~MyTabPage()
{
    if (m_window != NULL && IsWindow(m_window))
        DestroyWindow(m_window);
}

void MyTabPage::Init(int index, int firstControlId, int lastControlId, MyTabSheet* sheet)
{
    m_index = index;
    m_firstControlId = firstControlId;
    m_lastControlId = lastControlId;
    m_sheet = sheet;
}

HWND MyTabPage::GetControl(int id) { return m_window != NULL ? GetDlgItem(m_window, id) : NULL; }

int MyTabPage::GetControlId(HWND control) { return GetDlgCtrlID(control); }

HWND MyTabPage::GetNextTabControl(HWND control, BOOL previous) { return GetNextDlgTabItem(m_window, control, previous); }

int MyTabPage::PreTranslateMessage(MSG* message, HRESULT* result)
{
    if (message->message != WM_KEYDOWN || m_window == NULL)
        return 0;
    HWND Focus = GetFocus();
    if (Focus == NULL || !IsChild(m_window, Focus))
        return 0;
    WPARAM Key = message->wParam;
    BOOL Backwards = GetKeyState(VK_SHIFT) < 0;
    if (Key == VK_UP || Key == VK_DOWN) {
        // Other controls, such as edits and lists, keep the arrow keys for themselves.
        if (!IsButton(Focus))
            return 0;
        HWND Next = SiblingButton(Focus, Key == VK_UP);
        if (Next != NULL) {
            SetFocus(Next);
            *result = S_OK;
            return 1;
        }
        // Past the last button of the row an arrow acts like Tab, or Shift+Tab for Up.
        Backwards = Key == VK_UP;
    } else if (Key != VK_TAB) {
        return 0;
    }
    // At the edges the key is the sheet's.
    int Id = GetControlId(Focus);
    if ((Backwards && Id == m_firstControlId) || (!Backwards && Id == m_lastControlId))
        return 0;
    HWND Target = GetNextTabControl(Focus, Backwards);
    if (Target == NULL || Target == Focus)
        return 0;
    int TargetId = GetControlId(Target);
    // GetNextDlgTabItem wraps around and skips disabled controls. With a range of 100 to 104 and
    // 104 disabled, Tab on 103 yields 100; that counts as leaving the page, so the sheet gets the
    // key.
    if ((Backwards && TargetId == m_lastControlId) || (!Backwards && TargetId == m_firstControlId))
        return 0;
    SetFocus(Target);
    *result = S_OK;
    return 1;
}

BOOL MyTabPage::OnInitDialog()
{
    if (m_sheet != NULL)
        SetWindowPos(m_window, NULL, m_sheet->m_pageArea.left, m_sheet->m_pageArea.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT Client = {};
    GetClientRect(m_window, &Client);
    m_width = Client.right - Client.left;
    m_height = Client.bottom - Client.top;
    // FALSE keeps the dialog manager from setting the focus to a control of the new page.
    return FALSE;
}

void MyTabPage::OnDestroy()
{
    m_window = NULL;
    if (m_sheet != NULL) {
        MyTabSheet* Sheet = m_sheet;
        // Cleared before the call, so the page is already detached while the sheet removes its
        // tab.
        m_sheet = NULL;
        Sheet->RemovePage(this);
    }
}

BOOL MyTabPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDOK)
        OnOK();
    else if (LOWORD(wParam) == IDCANCEL)
        OnCancel();
    // FALSE lets PageDialogProc pass the command on to OnMessage as well.
    return FALSE;
}

void MyTabPage::OnSize(UINT type, int width, int height)
{
    m_width = width;
    m_height = height;
}

INT_PTR MyTabPage::PageDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* Page = (MyTabPage*)lParam;
        SetWindowLongPtrW(window, DWLP_USER, (LONG_PTR)Page);
        Page->m_window = window;
        return Page->OnInitDialog();
    }
    auto* Page = (MyTabPage*)GetWindowLongPtrW(window, DWLP_USER);
    if (Page == NULL)
        return 0;
    switch (message) {
    case WM_DESTROY:
        // Messages after WM_DESTROY, such as WM_NCDESTROY, then find no page and are ignored.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        Page->OnDestroy();
        SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
        return 1;
    case WM_COMMAND:
        if (Page->OnCommand(wParam, lParam)) {
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 1);
            return 1;
        }
        return Page->OnMessage(message, wParam, lParam);
    case WM_SETCURSOR:
        if (Page->OnSetCursor((HWND)wParam, LOWORD(lParam), HIWORD(lParam))) {
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 1);
            return 1;
        }
        return Page->OnMessage(message, wParam, lParam);
    case WM_NOTIFY:
        // A dialog procedure's own return value only says "handled"; the notification's result has
        // to go through DWLP_MSGRESULT.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, Page->OnNotify((NMHDR*)lParam));
        return 1;
    case WM_SIZE:
        Page->OnSize((UINT)wParam, LOWORD(lParam), HIWORD(lParam));
        return 1;
    }
    return Page->OnMessage(message, wParam, lParam);
}

PVTabPage::PVTabPage(CItemPaneView* owner, const WCHAR* text) : m_owner(owner)
{
    if (text != NULL)
        SetWideText(m_text, text);
}
