// The support library's message box: a text and caption shown with
// MessageBox flags for an owner window, answered on the calling thread, or
// on a worker thread of its own when the caller must not wait for the user.
#pragma once

#include "com/com.h"

class LvsupMessageBox {
public:
    // The texts are copied (NULL: empty text, the system's caption).
    LvsupMessageBox(HWND owner, UINT style, const WCHAR* text, const WCHAR* caption);
    virtual ~LvsupMessageBox();
    LvsupMessageBox(const LvsupMessageBox&) = delete;
    LvsupMessageBox& operator=(const LvsupMessageBox&) = delete;

    // Shows the box: the button pressed (IDOK, IDYES, ...), 0 when it could
    // not be shown or the copies could not be made.
    int Show();

protected:
    HWND m_owner;
    UINT m_style;
    BSTR m_text;
    BSTR m_caption;
    bool m_copied;
};

// A box shown on a detached worker thread: Start returns once the worker
// holds the texts, and nobody waits for the answer.
class LvsupMessageBoxThread : public LvsupMessageBox {
public:
    using LvsupMessageBox::LvsupMessageBox;
    ~LvsupMessageBoxThread() override;

    // Starts the worker and waits at most 120 s until it has taken over the
    // texts: S_OK; E_ABORT when it did not in time (it then shows nothing);
    // E_UNEXPECTED when the event or the thread cannot be made, or the box
    // was started before (its texts went to that worker); E_OUTOFMEMORY
    // when the texts could not be copied.
    HRESULT Start();

private:
    bool m_started = false;
    struct Handover;
    static DWORD Run(LPVOID parameter);
};
