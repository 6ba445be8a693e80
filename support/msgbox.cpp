#include "support/msgbox.h"

#include "support/bstring.h"
#include "win32/win32window.h"

#include <memory>

namespace {
constexpr DWORD HandoverTimeout = 120000;
}

LvsupMessageBox::LvsupMessageBox(HWND owner, UINT style, const WCHAR* text, const WCHAR* caption)
    : m_owner(owner), m_style(style), m_text(SysAllocString(text != NULL ? text : u"")),
      m_caption(caption != NULL ? SysAllocString(caption) : NULL)
{
    m_copied = m_text != NULL && (caption == NULL || m_caption != NULL);
}

LvsupMessageBox::~LvsupMessageBox()
{
    SysFreeString(m_text);
    SysFreeString(m_caption);
}

int LvsupMessageBox::Show()
{
    if (!m_copied)
        return 0;
    return MessageBoxW(m_owner, m_text, m_caption, m_style);
}

// What the worker shares with the starter. The worker takes the texts only
// while the starter still waits; a worker that comes too late finds the
// handover abandoned and shows nothing, so neither side touches texts the
// other has freed, whichever goes first.
struct LvsupMessageBoxThread::Handover {
    enum { Waiting, Taken, Abandoned };
    LONG State = Waiting;
    HANDLE TakenEvent = NULL;
    HWND Owner = NULL;
    UINT Style = 0;
    BSTR Text = NULL;
    BSTR Caption = NULL;
    ~Handover()
    {
        if (TakenEvent != NULL)
            CloseHandle(TakenEvent);
        SysFreeString(Text);
        SysFreeString(Caption);
    }
};

LvsupMessageBoxThread::~LvsupMessageBoxThread() = default;

DWORD LvsupMessageBoxThread::Run(LPVOID parameter)
{
    std::unique_ptr<std::shared_ptr<Handover>> Held((std::shared_ptr<Handover>*)parameter);
    std::shared_ptr<Handover> Shared = *Held;
    if (InterlockedCompareExchange(&Shared->State, Handover::Taken, Handover::Waiting) != Handover::Waiting)
        return 0;
    HWND Owner = Shared->Owner;
    UINT Style = Shared->Style;
    LvBstr Text, Caption;
    Text.Attach(Shared->Text);
    Caption.Attach(Shared->Caption);
    Shared->Text = NULL;
    Shared->Caption = NULL;
    SetEvent(Shared->TakenEvent);
    Shared.reset();
    Held.reset();
    MessageBoxW(Owner, Text.Get(), Caption.Get(), Style);
    return 0;
}

HRESULT LvsupMessageBoxThread::Start()
{
    if (m_started)
        return E_UNEXPECTED;
    if (!m_copied)
        return E_OUTOFMEMORY;
    auto Shared = std::make_shared<Handover>();
    Shared->TakenEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (Shared->TakenEvent == NULL)
        return E_UNEXPECTED;
    // The texts go to the worker; what it does not take the handover frees.
    Shared->Owner = m_owner;
    Shared->Style = m_style;
    Shared->Text = m_text;
    Shared->Caption = m_caption;
    m_text = NULL;
    m_caption = NULL;
    m_copied = false;
    m_started = true;
    auto Parameter = new std::shared_ptr<Handover>(Shared);
    HANDLE Thread = CreateThread(NULL, 0, Run, Parameter, 0, NULL);
    if (Thread == NULL) {
        delete Parameter;
        return E_UNEXPECTED;
    }
    CloseHandle(Thread);
    if (WaitForSingleObject(Shared->TakenEvent, HandoverTimeout) == WAIT_OBJECT_0)
        return S_OK;
    if (InterlockedCompareExchange(&Shared->State, Handover::Abandoned, Handover::Waiting) == Handover::Taken)
        return S_OK;
    return E_ABORT;
}
