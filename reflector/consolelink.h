// The reflector's link to the drive console: every log line, data dump and
// balloon alert travels to the console's window as a WM_COPYDATA record,
// wParam the reflector's window. Without a console window, or for a record
// that does not fit, nothing is sent (texts are dropped, never cut).
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

#include <atomic>

// Record kinds (dwData) the console takes.
constexpr ULONG_PTR COPYDATA_LOGTEXT = 1;
constexpr ULONG_PTR COPYDATA_ALERT = 3;
constexpr ULONG_PTR NOTIFYCHANGE = 5;
// NOTIFYCHANGE codes.
constexpr DWORD K2U_TERMINATED = 1;

// COPYDATA_LOGTEXT flags.
constexpr WORD K2ULOGTEXT_FORMATTED = 0;
constexpr WORD K2ULOGTEXT_PLAIN = 1;
constexpr WORD K2ULOGTEXT_DUMP = 4;

// The 24 bytes that travel with an alert.
struct k2uAlertContext {
    DWORD Kind;
    DWORD Reserved1;
    DWORD ItemNumber;
    DWORD ItemClass;
    DWORD MapHandle;
    DWORD Reserved2;
};
static_assert(sizeof(k2uAlertContext) == 24);

class ConsoleLink {
public:
    // Remembers the sender and finds the console; whether one was found.
    BOOL Attach(HWND Sender);
    // Keeps the saved window while it exists, else finds a restarted
    // console; whether a window is held.
    BOOL Refresh();
    void Forget() { m_console = NULL; }
    HWND GetConsole() const { return m_console; }
    HWND GetSender() const { return m_sender; }

    BOOL SendLogText(DWORD Type, const WCHAR* Text, WORD Flags);
    BOOL SendLogDump(DWORD Type, const WCHAR* Label, const void* Data, ULONG Length, ULONG Lines);
    BOOL SendAlert(const WCHAR* Text, const WCHAR* Caption, const k2uAlertContext* Context);
    // A NOTIFYCHANGE record with its code and the rest zero (12 bytes).
    BOOL SendTerminated();

private:
    BOOL Send(ULONG_PTR Kind, const void* Record, DWORD Size);

    // Read by every thread that logs, changed by the window's thread.
    std::atomic<HWND> m_console = NULL;
    HWND m_sender = NULL;
};

// An alert about a queued check-in, held back for a few seconds so that a
// check-in that follows at once can drop it.
class k2uPendedAlert {
public:
    k2uAlertContext Context = {2, 0, 0, 0, 0, 0};
    WString Path;
    WString Message;
    WString Caption;
    ULONGLONG ProcessId = 0;
    ULONGLONG Created = 0;    // seconds
};
