/*
 * Keeps socket notifications in a list while the queue is active and, on release, posts at most
 * two of them back. Activate opens the queue, Queue copies messages into it, and Release closes
 * and empties it. Flag and list change under the one lock, so no message can be added between the
 * closing and the emptying.
 */
#include "gateway/base/socketqueue.h"

#include "gateway/base/socketmodule.h"

#include <initializer_list>
#include <new>

namespace {

class QueueLock {
public:
    explicit QueueLock(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~QueueLock() { LeaveCriticalSection(&m_lock); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};

}  // namespace

BOOL GatewaySocketSelectBuffer::Queue(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueueLock Lock(m_lock);
    WORD Event = WSAGETSELECTEVENT(lParam);
    if (!m_active || message != WM_SOCKET_NOTIFY || Event == FD_CONNECT || Event == FD_WRITE)
        return FALSE;
    auto* Record = new (std::nothrow) Win32Messagegram{window, message, wParam, lParam, GetTickCount(), {0, 0}};
    if (Record == NULL)
        return FALSE;
    GetCursorPos(&Record->Cursor);
    // The list owns the record once Add succeeds; until then it must be deleted here.
    if (FAILED(m_messages.Add(Record))) {
        delete Record;
        return FALSE;
    }
    return TRUE;
}

void GatewaySocketSelectBuffer::Activate()
{
    QueueLock Lock(m_lock);
    m_active = TRUE;
}

void GatewaySocketSelectBuffer::Release(BOOL repost)
{
    QueueLock Lock(m_lock);
    m_active = FALSE;
    if (repost) {
        // FD_READ goes before FD_CLOSE, so the window hears of waiting data before the end of the
        // connection. One of each is enough: Winsock signals FD_READ again after a receive that
        // leaves data behind.
        for (WORD Event : {(WORD)FD_READ, (WORD)FD_CLOSE}) {
            // Runs over the capacity, not the count, and skips slots for which GetAt does not
            // answer S_OK.
            for (int i = 0; i < m_messages.GetCapacity(); i++) {
                Win32Messagegram* Record = NULL;
                if (m_messages.GetAt(i, &Record) == S_OK && WSAGETSELECTEVENT(Record->lParam) == Event) {
                    PostMessageW(Record->Window, Record->Message, Record->wParam, Record->lParam);
                    break;
                }
            }
        }
    }
    m_messages.DeleteAll();
}

BOOL GatewaySocketSelectBuffer::IsActive()
{
    QueueLock Lock(m_lock);
    return m_active;
}

int GatewaySocketSelectBuffer::GetCount()
{
    QueueLock Lock(m_lock);
    return m_messages.GetCount();
}
