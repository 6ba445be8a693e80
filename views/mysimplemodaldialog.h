// The small modal-dialog base of the item views: one shared procedure that
// finds the object in the dialog's DWLP_USER slot and routes commands and
// other messages to its virtual operations.
#pragma once

#include "win32/win32.h"

class MySimpleModalDialog {
public:
    MySimpleModalDialog(UINT templateId, HWND parent) : m_parent(parent), m_templateId(templateId) {}
    virtual ~MySimpleModalDialog() = default;
    MySimpleModalDialog(const MySimpleModalDialog&) = delete;
    MySimpleModalDialog& operator=(const MySimpleModalDialog&) = delete;

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void DetachWindow() { m_window = NULL; }
    // IDOK to OnOK, IDCANCEL to OnCancel; TRUE.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnOK() { EndDialog(m_window, IDOK); }
    virtual void OnCancel() { EndDialog(m_window, IDCANCEL); }
    virtual BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam) { return FALSE; }

    // The dialog of the template from the module's resources, modal to the
    // parent; its result.
    INT_PTR DoModal(HINSTANCE instance);
    static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND Window() const { return m_window; }

protected:
    HWND m_window = NULL;
    HWND m_parent;
    UINT m_templateId;
};
