// A test's view of a dialog that another thread runs modally, waits that
// take the waiting thread's messages as an owner window's thread does, and
// a window of a class of its own for the test to own dialogs or take their
// messages.
#pragma once

#include "testing/waitfor.h"
#include "win32/win32player.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

// A top-level window of its own class, made on the calling thread and gone
// with the object.
class TestWindow {
public:
    TestWindow(const char16_t* ClassName, WNDPROC Proc, const char16_t* Title, DWORD Style = WS_OVERLAPPEDWINDOW,
               int Width = 300, int Height = 200)
        : m_class(ClassName)
    {
        WNDCLASSW Class = {};
        Class.lpfnWndProc = Proc;
        Class.lpszClassName = ClassName;
        RegisterClassW(&Class);
        m_window = CreateWindowExW(0, ClassName, Title, Style, 0, 0, Width, Height, NULL, NULL, NULL, NULL);
        EXPECT_NE(m_window, nullptr);
    }
    ~TestWindow()
    {
        if (IsWindow(m_window))
            DestroyWindow(m_window);
        UnregisterClassW(m_class, NULL);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Get() const { return m_window; }

private:
    const char16_t* m_class;
    HWND m_window;
};

// Waits as an owner window's thread does: taking its messages meanwhile.
template <typename Condition> inline bool WaitPumping(Condition Holds)
{
    return PlvTest_WaitFor([&] {
        MSG Message;
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&Message);
        return Holds();
    });
}

// A person in front of a dialog that runs modally on a thread of its own:
// the player's step keeps the modal loop alive on the dialog's thread,
// notes each text the watched control shows and runs what the test hands
// it.
class DialogViewer {
public:
    DialogViewer(const char16_t* Caption, int Watched) : Watched(Watched)
    {
        Wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        Win32Test_Play([this](Win32TestDialog& D) { Sit(D); }, Caption);
    }
    ~DialogViewer() { CloseHandle(Wake); }

    // Runs Action on the dialog's thread and waits for it.
    void Do(std::function<void(Win32TestDialog&)> Action)
    {
        bool Done = false;
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Actions.push_back([&, Action](Win32TestDialog& D) {
                Action(D);
                std::lock_guard<std::mutex> G(Lock);
                Done = true;
            });
        }
        SetEvent(Wake);
        std::unique_lock<std::mutex> Guard(Lock);
        ASSERT_TRUE(Changed.wait_for(Guard, std::chrono::seconds(20), [&] { return Done || Left; }));
    }
    bool Shown()
    {
        return WaitPumping([this] {
            std::lock_guard<std::mutex> Guard(Lock);
            return Window != nullptr;
        });
    }
    bool Gone()
    {
        return WaitPumping([this] {
            std::lock_guard<std::mutex> Guard(Lock);
            return Left;
        });
    }
    bool HasLeft()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Left;
    }
    std::vector<std::u16string> Texts()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Seen;
    }
    HWND Dialog()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Window;
    }

private:
    void Sit(Win32TestDialog& D)
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Window = D.Window();
        }
        while (!D.Ended()) {
            for (;;) {
                std::function<void(Win32TestDialog&)> Next;
                {
                    std::lock_guard<std::mutex> Guard(Lock);
                    if (Actions.empty())
                        break;
                    Next = std::move(Actions.front());
                    Actions.pop_front();
                }
                Next(D);
                Changed.notify_all();
            }
            D.Settle();
            if (IsWindow(D.Window())) {
                std::u16string Now = D.Text(Watched);
                std::lock_guard<std::mutex> Guard(Lock);
                if (Seen.empty() || Seen.back() != Now)
                    Seen.push_back(Now);
            }
            Changed.notify_all();
            if (!D.Ended())
                MsgWaitForMultipleObjects(1, &Wake, FALSE, INFINITE, QS_ALLINPUT);
        }
        std::lock_guard<std::mutex> Guard(Lock);
        Window = nullptr;
        Left = true;
        Changed.notify_all();
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::function<void(Win32TestDialog&)>> Actions;
    std::vector<std::u16string> Seen;
    HWND Window = nullptr;
    bool Left = false;
    HANDLE Wake;
    const int Watched;
};

