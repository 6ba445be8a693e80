/*
 * Runs a message-only window on its own thread and decouples senders from the thread that handles
 * their data. Start creates the two events and the thread, then waits until Run reports its window
 * or ends early. WindowProc copies incoming data records into a bounded queue under a lock and
 * posts the other accepted messages to the frame's window. Another thread empties the queue
 * through GetNextMessage, and Stop signals the thread and joins it before the handles are closed.
 */
#include "console/messagingwindow.h"

#include "support/senderidentity.h"
#include "win32/integrity.h"
#include "win32/winsender.h"

#include <cstring>

namespace {

const WCHAR MessagingClass[] = u"LumavaultDriveMessagingWindow";

constexpr UINT DRVUI_KVTEVENT = 1312;
constexpr UINT DRVUI_EVENT = 1328;
constexpr UINT DRVUI_BHOFORWARD = 1329;

}

BOOL DriveUiEventAllowed(WPARAM wParam)
{
    DWORD Sender = Win32_SenderProcessId();
    if (Sender == 0)
        Sender = Win32_PosterProcessId();
    if (Sender == 0 || Sender == GetCurrentProcessId())
        return TRUE;
    // A level that cannot be read counts as low.
    DWORD Level = SECURITY_MANDATORY_LOW_RID;
    if (SenderIdentity_IntegrityOf(Sender, &Level) && Level >= SECURITY_MANDATORY_MEDIUM_RID)
        return TRUE;
    WORD Category = (WORD)(wParam & 0xFFFF);
    return Category == 1 || Category == 2;
}

PlvMessagingWindow::PlvMessagingWindow(ProtoFrame* Frame)
    : m_frame(Frame), m_window(NULL), m_thread(NULL), m_ready(NULL), m_stop(NULL), m_dropped(0)
{
}

PlvMessagingWindow::~PlvMessagingWindow()
{
    Stop();
}

HRESULT PlvMessagingWindow::Start()
{
    // Both events are manual-reset and start unsignaled, so a signal set before the other side
    // waits is not lost.
    m_ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!m_ready || !m_stop) {
        Stop();
        return E_FAIL;
    }
    m_thread = CreateThread(NULL, 0, ThreadMain, this, 0, NULL);
    if (!m_thread) {
        Stop();
        return E_UNEXPECTED;
    }
    // The thread handle is waited on as well, because Run can return before it signals m_ready,
    // when the class or the window cannot be created; waiting for m_ready alone would then never
    // end.
    HANDLE Either[2] = {m_ready, m_thread};
    if (WaitForMultipleObjects(2, Either, FALSE, INFINITE) != WAIT_OBJECT_0) {
        Stop();
        return E_UNEXPECTED;
    }
    return S_OK;
}

void PlvMessagingWindow::Stop()
{
    // The thread waits on m_stop, so it must have ended before the events are closed. Handles are
    // reset to NULL, which lets Start call this after a partial failure and the destructor call it
    // again. Called on the messaging thread itself, the wait would never return.
    if (m_thread) {
        SetEvent(m_stop);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = NULL;
    }
    for (HANDLE* Event : {&m_ready, &m_stop}) {
        if (*Event)
            CloseHandle(*Event);
        *Event = NULL;
    }
}

DWORD PlvMessagingWindow::ThreadMain(LPVOID Self)
{
    return ((PlvMessagingWindow*)Self)->Run();
}

DWORD PlvMessagingWindow::Run()
{
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.style = CS_HREDRAW | CS_VREDRAW;
    Class.lpfnWndProc = WindowProc;
    Class.hInstance = GetModuleHandleW(NULL);
    Class.lpszClassName = MessagingClass;
    if (!RegisterClassExW(&Class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return (DWORD)E_UNEXPECTED;
    CreateWindowExW(0, MessagingClass, u"Lumavault Drive Messaging", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                    Class.hInstance, this);
    // m_window is set by WindowProc during WM_CREATE, on this same thread, before CreateWindowExW
    // returns.
    if (!m_window)
        return (DWORD)E_FAIL;
    SetEvent(m_ready);
    // The stop request or the thread's messages, whichever comes first.
    for (;;) {
        DWORD Woken = MsgWaitForMultipleObjects(1, &m_stop, FALSE, INFINITE, QS_ALLINPUT);
        // WAIT_OBJECT_0 is the stop event and the next value means messages; anything else, a
        // failed wait included, ends the loop as well.
        if (Woken != WAIT_OBJECT_0 + 1)
            break;
        MSG Message;
        // The queue is emptied completely, since the wait above wakes only for new input and would
        // sleep over messages left behind.
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }
    // A window can be destroyed only by the thread that created it, so this happens here and not
    // in Stop.
    DestroyWindow(m_window);
    m_window = NULL;
    return 0;
}

LRESULT PlvMessagingWindow::WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    // NULL until WM_CREATE stores the object and again after WM_DESTROY, hence the checks before
    // Self is used.
    auto* Self = (PlvMessagingWindow*)GetWindowLongPtrW(Window, GWLP_USERDATA);
    switch (Message) {
    case WM_CREATE:
        Self = (PlvMessagingWindow*)((CREATESTRUCTW*)lParam)->lpCreateParams;
        SetWindowLongPtrW(Window, GWLP_USERDATA, (LONG_PTR)Self);
        Self->m_window = Window;
        return 0;
    case WM_COPYDATA:
        if (Self)
            Self->OnCopyData((HWND)wParam, (const COPYDATASTRUCT*)lParam);
        return 1;
    case DRVUI_EVENT:
        if (!DriveUiEventAllowed(wParam))
            return 1;
        [[fallthrough]];
    case DRVUI_KVTEVENT:
    case DRVUI_BHOFORWARD:
        // Posting instead of sending keeps this thread from waiting for the main window.
        if (Self)
            PostMessageW(Self->m_frame->GetWindowHandle(), Message, wParam, lParam);
        return 1;
    case WM_DESTROY:
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

BOOL PlvMessagingWindow::OnCopyData(HWND Sender, const COPYDATASTRUCT* Copy)
{
    if (!Copy)
        return FALSE;
    auto Record = std::make_unique<PlvMessageData>();
    Record->Sender = Sender;
    // The sender's memory is valid only while WM_COPYDATA is being handled, so the bytes are
    // copied before returning.
    if (Copy->cbData && Copy->lpData)
        Record->Data.assign((const BYTE*)Copy->lpData, (const BYTE*)Copy->lpData + Copy->cbData);
    Record->Copy.dwData = Copy->dwData;
    // The size comes from the copy, so a record whose data pointer is NULL is queued with a length
    // of 0. Moving the unique_ptr later does not move the vector's buffer, and lpData stays valid.
    Record->Copy.cbData = (DWORD)Record->Data.size();
    Record->Copy.lpData = Record->Data.data();
    std::lock_guard<std::mutex> Guard(m_lock);
    if (m_queue.size() >= MaxQueued) {
        m_dropped++;
        OutputDebugStringW(u"PlvMessagingWindow.OnCopyData: queue full, record dropped\n");
        // A dropped record still counts as handled; only TakeDroppedCount tells that it was lost.
        return TRUE;
    }
    m_queue.push_back(std::move(Record));
    return TRUE;
}

std::unique_ptr<PlvMessageData> PlvMessagingWindow::GetNextMessage()
{
    std::lock_guard<std::mutex> Guard(m_lock);
    if (m_queue.empty())
        return nullptr;
    std::unique_ptr<PlvMessageData> Record = std::move(m_queue.front());
    m_queue.pop_front();
    return Record;
}

size_t PlvMessagingWindow::TakeDroppedCount()
{
    std::lock_guard<std::mutex> Guard(m_lock);
    size_t Dropped = m_dropped;
    m_dropped = 0;
    return Dropped;
}
