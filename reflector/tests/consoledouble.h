// The drive console as the reflector sees it: its main window and its
// message-only window, which keep every record and event they are sent.
#pragma once

#include "win32/win32.h"
#include "win32/win32window.h"

#include <mutex>
#include <string>
#include <vector>

// Stands in for the console on the thread that calls Create, and sorts what its messaging window
// receives into log lines, alerts, notices and events. Proc finds the object through the window's
// user data and hands WM_COPYDATA to Take, which splits the record by its kind. Sent records are
// there once the send returns, while posted events wait in the thread's queue until Events
// dispatches them. One lock guards the four lists, and the readers return copies.
class ConsoleDouble {
public:
    struct Alert {
        std::string Context;    // the 24 context bytes
        std::u16string Caption;
        std::u16string Text;
    };
    struct Posted {
        WPARAM WParam;
        LPARAM LParam;
    };

    // After the platform's reset, which takes every window with it.
    void Create()
    {
        for (const char16_t* Name : {u"LumavaultDriveUI", u"LumavaultDriveMessagingWindow"}) {
            WNDCLASSEXW Class = {};
            Class.cbSize = sizeof Class;
            Class.lpfnWndProc = Proc;
            Class.lpszClassName = Name;
            RegisterClassExW(&Class);
        }
        m_main = CreateWindowExW(0, u"LumavaultDriveUI", u"", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
        m_messaging =
            CreateWindowExW(0, u"LumavaultDriveMessagingWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        // Messages sent while the window is being created find no pointer and go to
        // DefWindowProcW. The main window is given none, so what it receives is not kept.
        SetWindowLongPtrW(m_messaging, GWLP_USERDATA, (LONG_PTR)this);
    }
    // The messaging window holds a pointer to this object and must not outlive it. DestroyWindow
    // works just on the thread that made the window, so destroy the object where Create ran.
    ~ConsoleDouble()
    {
        if (m_messaging != NULL)
            DestroyWindow(m_messaging);
        if (m_main != NULL)
            DestroyWindow(m_main);
    }

    std::vector<std::u16string> Lines()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_lines;
    }
    bool HasLine(const std::u16string& Line)
    {
        // Lines takes the lock itself, and std::mutex is not recursive, so do not hold m_lock
        // here. The whole line must match, not a part of it.
        for (const std::u16string& L : Lines())
            if (L == Line)
                return true;
        return false;
    }
    std::vector<Alert> Alerts()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_alerts;
    }
    // The NOTIFYCHANGE records, whole.
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_notices;
    }
    // The DRVUI_EVENT messages (1328) that arrived; posts need the thread's
    // messages dispatched first.
    std::vector<Posted> Events()
    {
        MSG M;
        // Dispatch before taking the lock: Proc locks m_lock for each event, on this same thread.
        // PeekMessageW sees the calling thread's queue, so call this on the thread that ran
        // Create.
        while (PeekMessageW(&M, m_messaging, 0, 0, PM_REMOVE))
            DispatchMessageW(&M);
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_events;
    }
    // Posts still waiting in the queue are not dropped; the next call of Events brings them in.
    void Clear()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_lines.clear();
        m_alerts.clear();
        m_notices.clear();
        m_events.clear();
    }

private:
    static LRESULT Proc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
    {
        auto* Self = (ConsoleDouble*)GetWindowLongPtrW(Window, GWLP_USERDATA);
        if (Self != NULL && Message == WM_COPYDATA) {
            Self->Take((const COPYDATASTRUCT*)lParam);
            return TRUE;
        }
        if (Self != NULL && Message == 1328) {
            std::lock_guard<std::mutex> Guard(Self->m_lock);
            Self->m_events.push_back({wParam, lParam});
            return 0;
        }
        return DefWindowProcW(Window, Message, wParam, lParam);
    }
    void Take(const COPYDATASTRUCT* Copy)
    {
        const char* Data = (const char*)Copy->lpData;
        std::lock_guard<std::mutex> Guard(m_lock);
        // The text starts at 8 and is read up to its NUL, so the record must carry one. A dump
        // record adds its label as a line.
        if (Copy->dwData == 1 && Copy->cbData > 8) {
            m_lines.push_back((const char16_t*)(Data + 8));
        } else if (Copy->dwData == 3 && Copy->cbData > 24) {
            const char16_t* Caption = (const char16_t*)(Data + 24);
            // Steps over the caption and its NUL: a caption of 7 characters at 24 puts the text at
            // 24 + 16 = 40.
            const char16_t* Text = Caption + std::char_traits<char16_t>::length(Caption) + 1;
            m_alerts.push_back({std::string(Data, 24), Caption, Text});
        } else if (Copy->dwData == 5) {
            // Built with the length, so zero bytes inside the record are kept.
            m_notices.push_back(std::string(Data, Copy->cbData));
        }
    }

    HWND m_main = NULL;
    HWND m_messaging = NULL;
    std::mutex m_lock;
    std::vector<std::u16string> m_lines;
    std::vector<Alert> m_alerts;
    std::vector<std::string> m_notices;
    std::vector<Posted> m_events;
};
