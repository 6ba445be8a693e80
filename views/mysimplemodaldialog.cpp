/*
 * Runs a modal dialog whose messages reach a C++ object: DoModal passes the object as the creation
 * parameter, and DialogProc stores it at WM_INITDIALOG and looks it up afterwards.
 */
#include "views/mysimplemodaldialog.h"

BOOL MySimpleModalDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        break;
    case IDCANCEL:
        OnCancel();
        break;
    }
    return TRUE;
}

INT_PTR MySimpleModalDialog::DoModal(HINSTANCE instance)
{
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(m_templateId), m_parent, DialogProc, (LPARAM)this);
}

INT_PTR MySimpleModalDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* Self = (MySimpleModalDialog*)lParam;
        Self->m_window = window;
        // Stored before OnInitDialog, so messages sent during it already find the object.
        SetWindowLongPtrW(window, DWLP_USER, (LONG_PTR)Self);
        return Self->OnInitDialog();
    }
    auto* Self = (MySimpleModalDialog*)GetWindowLongPtrW(window, DWLP_USER);
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when the slot is still empty.
    if (Self == NULL)
        return FALSE;
    if (message == WM_COMMAND && Self->OnCommand(wParam, lParam)) {
        SetWindowLongPtrW(window, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    return Self->OnMessage(message, wParam, lParam);
}
