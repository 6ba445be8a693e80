// The console's message-only window LumavaultDriveMessagingWindow, on a
// thread of its own: it copies every WM_COPYDATA record into a queue and
// returns at once, so that a sender is never held up by the main window,
// and passes messages 1312, 1328 and 1329 on to the main window. The main
// thread drains the queue on its timer.
#pragma once

#include "console/driveframe.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Product events (DRVUI_EVENT) of the message being handled: from a
// process below medium integrity only categories 1 and 2 pass.
BOOL DriveUiEventAllowed(WPARAM wParam);

// One queued record: the sender (the message's wParam) and a copy of the data.
struct PlvMessageData {
    HWND Sender;
    COPYDATASTRUCT Copy;    // lpData points into Data
    std::vector<BYTE> Data;
};

class PlvMessagingWindow {
public:
    // Records the queue holds at most; further ones are dropped and counted.
    static constexpr size_t MaxQueued = 1024;

    explicit PlvMessagingWindow(ProtoFrame* Frame);
    ~PlvMessagingWindow();
    PlvMessagingWindow(const PlvMessagingWindow&) = delete;
    PlvMessagingWindow& operator=(const PlvMessagingWindow&) = delete;

    // 0 once the window exists; E_FAIL, E_UNEXPECTED.
    HRESULT Start();
    // Ends the thread and its window; records still queued stay.
    void Stop();

    // Queues a copy; 1, or 0 for a missing record.
    BOOL OnCopyData(HWND Sender, const COPYDATASTRUCT* Copy);
    // The oldest record, or none.
    std::unique_ptr<PlvMessageData> GetNextMessage();
    // The records dropped since the last call, because the queue was full.
    size_t TakeDroppedCount();

    HWND GetHandle() const { return m_window; }

private:
    static DWORD ThreadMain(LPVOID Self);
    static LRESULT WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
    DWORD Run();

    ProtoFrame* m_frame;
    HWND m_window;
    HANDLE m_thread;
    HANDLE m_ready;
    HANDLE m_stop;
    std::mutex m_lock;    // guards the queue and the drop count
    std::deque<std::unique_ptr<PlvMessageData>> m_queue;
    size_t m_dropped;
};
