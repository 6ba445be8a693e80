// The drive console's two windows on a thread of their own: the main window
// (LumavaultDriveUI) and the message-only one (LumavaultDriveMessagingWindow)
// that the reflector prefers; every WM_COPYDATA and posted message either
// receives is kept.
#pragma once

#include "win32/win32.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ConsoleWindows {
public:
    struct Record {
        ULONG_PTR Kind;
        std::string Data;
        WPARAM Sender;
    };
    struct Posted {
        UINT Message;
        WPARAM wParam;
        LPARAM lParam;
    };

    // The windows on a thread of their own, which runs their messages as
    // the console's process would.
    bool Start()
    {
        // Set before the thread starts, since Proc reads it from the windows' first messages on.
        Current() = this;
        std::unique_lock<std::mutex> Guard(m_lock);
        // Call Start once per object: assigning over a running std::thread ends the program.
        m_thread = std::thread([this] { Run(); });
        m_changed.wait(Guard, [&] { return m_ready; });
        // Run reports ready even when a window could not be made, so the handles are checked here.
        return Main != NULL && Message != NULL;
    }
    ~ConsoleWindows()
    {
        if (m_thread.joinable()) {
            // WM_QUIT makes GetMessageW return 0, and Run then destroys its windows itself.
            // Without a Start there is no thread and nothing to post to.
            PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
            m_thread.join();
        }
        // Cleared after the join, when Proc can no longer run, and left alone if another console
        // has taken the place.
        if (Current() == this)
            Current() = nullptr;
    }
    // Destroys or makes again the messaging window, on the console's thread.
    void DestroyMessaging() { SendMessageW(Main, DestroyMessagingCommand, 0, 0); }
    // Sent, not posted, so Message already holds the new handle when this returns. The window has
    // to belong to the console's thread, whose loop serves it.
    void CreateMessaging() { SendMessageW(Main, CreateMessagingCommand, 0, 0); }

    std::vector<Record> Records(ULONG_PTR Kind)
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        std::vector<Record> Out;
        for (const Record& R : m_records)
            if (R.Kind == Kind)
                Out.push_back(R);
        return Out;
    }
    // The texts of the log records.
    std::vector<std::u16string> LogTexts()
    {
        std::vector<std::u16string> Out;
        for (const Record& R : Records(1)) {
            std::u16string Text;
            for (size_t i = 8; i + 1 < R.Data.size(); i += 2) {
                // The low byte comes first. Without the unsigned casts a byte such as 0xE9 would
                // be extended to 0xFFE9.
                char16_t C = (char16_t)((unsigned char)R.Data[i] | (unsigned char)R.Data[i + 1] << 8);
                if (C == 0)
                    break;
                Text.push_back(C);
            }
            Out.push_back(Text);
        }
        return Out;
    }
    size_t CountLog(const std::u16string& Part)
    {
        size_t N = 0;
        // Counts lines, not occurrences: a line that holds Part twice adds one.
        for (const std::u16string& Text : LogTexts())
            N += Text.find(Part) != std::u16string::npos;
        return N;
    }
    std::vector<Posted> PostedMessages()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_posted;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_records.clear();
        m_posted.clear();
    }

    HWND Main = NULL;
    // Changed on the console's thread; NULL between DestroyMessaging and CreateMessaging.
    HWND Message = NULL;

private:
    static constexpr UINT DestroyMessagingCommand = WM_APP + 1;
    static constexpr UINT CreateMessagingCommand = WM_APP + 2;

    void Run()
    {
        for (const WCHAR* Name : {u"LumavaultDriveUI", u"LumavaultDriveMessagingWindow"}) {
            WNDCLASSEXW Class = {};
            Class.cbSize = sizeof Class;
            Class.lpfnWndProc = Proc;
            Class.lpszClassName = Name;
            RegisterClassExW(&Class);
        }
        Main = CreateWindowExW(0, u"LumavaultDriveUI", u"Lumavault Drive", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
        MakeMessaging();
        {
            // The thread id is stored before m_ready is set, so the destructor has it once Start
            // has returned.
            std::lock_guard<std::mutex> Guard(m_lock);
            m_threadId = GetCurrentThreadId();
            m_ready = true;
            m_changed.notify_all();
        }
        MSG M;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
        while (GetMessageW(&M, NULL, 0, 0) > 0)
            DispatchMessageW(&M);
        for (HWND Window : {Message, Main})
            if (Window != NULL)
                DestroyWindow(Window);
    }
    void MakeMessaging()
    {
        Message = CreateWindowExW(0, u"LumavaultDriveMessagingWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL,
                                  NULL);
    }

    // A static inside an inline function is shared by every source that includes the header, and
    // needs no definition elsewhere.
    static ConsoleWindows*& Current()
    {
        static ConsoleWindows* Console = nullptr;
        return Console;
    }
    static LRESULT Proc(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam)
    {
        ConsoleWindows* Self = Current();
        if (Self != nullptr && Msg == WM_COPYDATA) {
            auto* Copy = (const COPYDATASTRUCT*)lParam;
            std::lock_guard<std::mutex> Guard(Self->m_lock);
            // The sender's buffer is valid just during the call, so its bytes are copied. wParam
            // is the window named as the sender.
            Self->m_records.push_back({Copy->dwData, std::string((const char*)Copy->lpData, Copy->cbData), wParam});
            return TRUE;
        }
        // Both commands lie above WM_USER, so they must be handled before the general test below,
        // or they would be kept as posted messages.
        if (Self != nullptr && Msg == DestroyMessagingCommand) {
            DestroyWindow(Self->Message);
            Self->Message = NULL;
            return 0;
        }
        if (Self != nullptr && Msg == CreateMessagingCommand) {
            Self->MakeMessaging();
            return 0;
        }
        // Sent messages in this range are kept as well as posted ones, and which window received
        // them is not recorded.
        if (Self != nullptr && Msg >= WM_USER) {
            std::lock_guard<std::mutex> Guard(Self->m_lock);
            Self->m_posted.push_back({Msg, wParam, lParam});
            return 0;
        }
        return DefWindowProcW(Window, Msg, wParam, lParam);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ready = false;
    std::thread m_thread;
    DWORD m_threadId = 0;
    std::vector<Record> m_records;
    std::vector<Posted> m_posted;
};
