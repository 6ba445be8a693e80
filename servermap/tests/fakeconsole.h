// The console's two windows as the library finds them: the top-level
// window of class LumavaultDriveUI and, when asked for, the message-only
// window of class LumavaultDriveMessagingWindow. Each keeps the messages
// posted to it and the WM_COPYDATA records sent to it, answering those with
// CopyDataAnswer.
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

class PlvConsoleWindow {
public:
    struct Seen {
        UINT Message;
        WPARAM WParam;
        LPARAM LParam;
    };
    struct CopyData {
        HWND Sender;
        ULONG_PTR Word;
        std::string Bytes;
    };

    // After the platform's reset, which takes every window with it.
    void Create(const WCHAR* className, bool messageOnly)
    {
        m_seen.clear();
        Records.clear();
        CopyDataAnswer = 1;
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = Proc;
        Class.lpszClassName = className;
        RegisterClassExW(&Class);
        m_hwnd = CreateWindowExW(0, className, u"", 0, 0, 0, 0, 0, messageOnly ? HWND_MESSAGE : nullptr, nullptr,
                                 nullptr, nullptr);
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, (LONG_PTR)this);
    }
    ~PlvConsoleWindow() { Destroy(); }
    void Destroy()
    {
        if (m_hwnd != nullptr)
            DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }

    HWND Handle() const { return m_hwnd; }
    // The messages of one number posted so far (the thread's queue is run first).
    std::vector<Seen> Posted(UINT Message)
    {
        MSG M;
        while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&M);
        std::vector<Seen> Found;
        for (const Seen& S : m_seen)
            if (S.Message == Message)
                Found.push_back(S);
        return Found;
    }
    std::vector<CopyData> Records;
    LRESULT CopyDataAnswer = 1;

private:
    static LRESULT Proc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
    {
        auto* Self = (PlvConsoleWindow*)GetWindowLongPtrW(Hwnd, GWLP_USERDATA);
        if (Self == nullptr)
            return DefWindowProcW(Hwnd, Msg, WParam, LParam);
        if (Msg == WM_COPYDATA) {
            auto* Data = (const COPYDATASTRUCT*)LParam;
            Self->Records.push_back({(HWND)WParam, Data->dwData, std::string((const char*)Data->lpData, Data->cbData)});
            return Self->CopyDataAnswer;
        }
        if (Msg >= WM_USER) {
            Self->m_seen.push_back({Msg, WParam, LParam});
            return 0;
        }
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    }

    HWND m_hwnd = nullptr;
    std::vector<Seen> m_seen;
};
