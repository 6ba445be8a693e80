// A message-only window of the test's thread that keeps every message it
// is sent or posted, and a pump that runs the thread's messages until a
// condition holds. For tests that link the Win32 stand-in.
#pragma once

#include "win32/win32.h"

#include <chrono>
#include <functional>
#include <vector>

class PlvMessageWindow {
public:
    struct Seen {
        UINT Message;
        WPARAM WParam;
        LPARAM LParam;
    };

    PlvMessageWindow() = default;
    // After the platform's reset, which takes every window with it.
    void Create()
    {
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = Proc;
        Class.lpszClassName = u"PlvTestMessageWindow";
        RegisterClassExW(&Class);
        m_hwnd = CreateWindowExW(0, u"PlvTestMessageWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, (LONG_PTR)this);
    }
    ~PlvMessageWindow()
    {
        if (m_hwnd != nullptr)
            DestroyWindow(m_hwnd);
    }
    PlvMessageWindow(const PlvMessageWindow&) = delete;
    PlvMessageWindow& operator=(const PlvMessageWindow&) = delete;

    HWND Handle() const { return m_hwnd; }
    std::vector<Seen>& Messages() { return m_seen; }
    // The messages of one number, in order.
    std::vector<Seen> Of(UINT Message) const
    {
        std::vector<Seen> Found;
        for (const Seen& S : m_seen)
            if (S.Message == Message)
                Found.push_back(S);
        return Found;
    }
    // Runs with every message the window gets, before it is kept.
    std::function<void(const Seen&)> OnMessage;

    // Dispatches the thread's messages until Done holds (true) or Seconds
    // passed (false).
    static bool PumpUntil(const std::function<bool()>& Done, double Seconds)
    {
        auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds((long long)(Seconds * 1000));
        for (;;) {
            MSG M;
            while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&M);
            if (Done())
                return true;
            if (std::chrono::steady_clock::now() >= Until)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    // Dispatches for Seconds whatever comes.
    static void PumpFor(double Seconds) { PumpUntil([] { return false; }, Seconds); }

private:
    static LRESULT Proc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
    {
        auto* Self = (PlvMessageWindow*)GetWindowLongPtrW(Hwnd, GWLP_USERDATA);
        if (Self != nullptr && Msg >= WM_USER) {
            Seen S{Msg, WParam, LParam};
            if (Self->OnMessage)
                Self->OnMessage(S);
            Self->m_seen.push_back(S);
            return 0;
        }
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    }

    HWND m_hwnd = nullptr;
    std::vector<Seen> m_seen;
};
