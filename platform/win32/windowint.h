// What the window files share: the records of classes, windows and thread
// queues, all guarded by one lock, WinLock. No window procedure, timer
// routine or wait runs while it is held.
#pragma once

#include "win32int.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

extern std::mutex WinLock;

struct WinClass {
    ATOM Atom = 0;
    std::u16string Name;    // as registered
    UINT Style = 0;
    WNDPROC Proc = nullptr;
    int WndExtra = 0;
    HINSTANCE Instance = nullptr;
    HICON Icon = nullptr;
    HICON IconSmall = nullptr;
    HCURSOR Cursor = nullptr;
    HBRUSH Background = nullptr;
    LPCWSTR MenuName = nullptr;    // an id, or points into MenuText
    std::u16string MenuText;
    std::vector<BYTE> Extra;    // cbClsExtra
    ULONG Windows = 0;
};

struct WinQueue;

// What a dialog or a control keeps beside its window record.
struct WinExtension {
    virtual ~WinExtension() = default;
};

// A window's standard scroll bar.
struct WinScrollBar {
    int Min = 0;
    int Max = 0;
    UINT Page = 0;
    int Pos = 0;
    int TrackPos = 0;
    bool Shown = false;
    bool Disabled = false;
};

struct WinWindow {
    DWORD Value = 0;    // the handle's 32 bits
    ULONGLONG Order = 0;    // creation order, the order searches walk
    std::shared_ptr<WinClass> Class;
    std::u16string Title;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    DWORD Parent = 0;    // a window of this process, 0 for none
    DWORD Owner = 0;    // a top-level window's owner, 0 for none
    bool MessageOnly = false;
    bool Destroying = false;
    std::shared_ptr<WinQueue> Queue;    // the owner thread's
    WNDPROC Proc = nullptr;
    HINSTANCE Instance = nullptr;
    LONG_PTR UserData = 0;
    LONG_PTR Id = 0;
    std::vector<BYTE> Extra;    // cbWndExtra
    std::map<std::u16string, HANDLE> Props;
    RECT Rect = {};    // relative to the parent's client area, or the screen
    std::shared_ptr<WinExtension> Ext;
    std::map<UINT, DWORD> Filter;    // MSGFLT_ALLOW or MSGFLT_DISALLOW by message
    bool NeedsPaint = false;    // invalidated and not painted since: WM_PAINT waits
    WinScrollBar Scroll[2];    // SB_HORZ, SB_VERT
    HICON Icons[2] = {};    // ICON_SMALL, ICON_BIG (WM_SETICON)
};

// A message sent from another thread, waiting for the owner to run it.
struct WinSent {
    HWND Hwnd = nullptr;
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
    DWORD Error = 0;
    bool Done = false;
    std::shared_ptr<WinQueue> Sender;
    DWORD SenderProcess = 0;    // the process the send came from
};

struct WinTimer {
    DWORD Window = 0;    // 0: a thread timer
    UINT_PTR Id = 0;
    ULONGLONG Period = 0;    // 100-ns units
    ULONGLONG Due = 0;    // on the interrupt-time clock
    TIMERPROC Proc = nullptr;
};

// One thread's queue. Anything that gives the thread input writes to its
// wake descriptor (an eventfd), which its waits poll.
// A posted message and the process that posted it.
struct WinPosted : MSG {
    DWORD From = 0;
};

struct WinQueue {
    DWORD ThreadId = 0;
    std::deque<WinPosted> Posted;
    std::deque<std::shared_ptr<WinSent>> Sent;
    std::vector<WinTimer> Timers;
    bool Quit = false;
    int QuitCode = 0;
    DWORD NewBits = 0;    // QS_* bits of input since the thread last looked
    bool Dead = false;
    int WakeFd = -1;
    HANDLE InputEvent = nullptr;    // set with the wake, for waits on handles
    int InputWaits = 0;    // message waits of the thread that found no input and wait for it

    WinQueue();
    ~WinQueue();
    // Under WinLock.
    void Wake(DWORD Bits);
};

// The calling thread's queue, made on first use.
std::shared_ptr<WinQueue> Win_CurrentQueue();

// Handle values: the process id above the slot bits.
DWORD Win_ProcessOfValue(DWORD Value);
inline DWORD Win_ValueOf(HWND Hwnd) { return (DWORD)(ULONG_PTR)Hwnd; }
inline HWND Win_HandleOf(DWORD Value) { return (HWND)(ULONG_PTR)Value; }
bool Win_IsLocalValue(DWORD Value);

// Under WinLock: the window of a handle of this process, alive.
std::shared_ptr<WinWindow> Win_Find(HWND Hwnd);
// Under WinLock: every window in creation order.
const std::map<ULONGLONG, std::shared_ptr<WinWindow>>& Win_AllWindows();

// The window's extension of the given type, NULL for none.
template <typename T> std::shared_ptr<T> Win_ExtensionOf(HWND Hwnd)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Hwnd);
    return W != nullptr ? std::dynamic_pointer_cast<T>(W->Ext) : nullptr;
}
void Win_SetExtension(HWND Hwnd, std::shared_ptr<WinExtension> Ext);

// A predefined class (the dialog class and the controls'), registered in
// the process the first time a window of it is made.
struct WinSystemClass {
    const char16_t* Name;
    WNDPROC Proc;
    int WndExtra;
};
// NULL when the folded name is no predefined class.
const WinSystemClass* Win_SystemClass(const std::u16string& FoldedName);

// Names compare ignoring case through the one upcase table.
std::u16string Win_FoldName(const std::u16string& Name);

// Runs a window's procedure on the calling thread (its owner).
LRESULT Win_CallProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// Messages below WM_USER whose parameters are integers, which may
// therefore cross to another process as they are (and those from WM_USER on).
bool Win_CrossesAsIntegers(UINT Msg);
// A send that another process made: runs it on the window's owner thread
// and waits; Error receives the failure.
LRESULT Win_SendLocal(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam, DWORD& Error);
// The window server's thread sends for another process: Win_SendLocal
// records that process as the sender of what it sends (0: this one).
void Win_SetSendingProcess(DWORD ProcessId);
// A post that another process made.
DWORD Win_PostLocal(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// The window server's thread posts for another process: Win_PostLocal
// records that process as the poster of what it posts (0: this one).
void Win_SetPostingProcess(DWORD ProcessId);
// The calling thread runs the messages sent to it (WinLock not held).
void Win_RunSentMessages(const std::shared_ptr<WinQueue>& Queue);
// The calling thread's message hooks on a message it takes (hooks.cpp).
void Win_RunMessageHooks(MSG* Msg, bool Removed);
// Waits on the queue's wake descriptor and, when given, on Fd; the time-out
// in milliseconds (-1 forever). True when Fd became ready.
bool Win_WaitWake(const std::shared_ptr<WinQueue>& Queue, int TimeoutMs, int Fd);
// Under WinLock: the first window of the queue that waits for WM_PAINT and
// passes the filter (window and message range), NULL for none.
HWND Win_WindowToPaint(const WinQueue& Queue, HWND Filter, UINT Min, UINT Max);
// Under WinLock: what a window's destruction leaves in the queues.
void Win_ForgetWindowMessages(WinWindow& Window);
// Under WinLock: an ending thread's windows go, without messages.
void Win_ForgetThreadWindows(WinQueue* Queue);

// What a search asks of the windows of one process.
enum class WinSearchKind : uint32_t { TopLevel = 1, MessageOnly = 2, Children = 3 };
struct WinSearch {
    WinSearchKind Kind = WinSearchKind::TopLevel;
    DWORD Parent = 0;    // Children: the parent's value
    DWORD After = 0;    // the first window after this one, 0 from the start
    bool AnyClass = true;
    bool AnyTitle = true;
    std::u16string Class;
    std::u16string Title;
};
// The first window of this process that the search matches, 0 for none.
DWORD Win_SearchLocal(const WinSearch& Search);
// What another process may read of a window.
struct WinDescription {
    DWORD ThreadId = 0;
    DWORD Parent = 0;
    bool MessageOnly = false;
    std::u16string Class;
    std::u16string Title;
};
bool Win_DescribeLocal(DWORD Value, WinDescription& Description);

// Whether a message from a process of lower integrity may reach the window
// (msgfilter.cpp); takes WinLock.
bool Win_FilterAllows(DWORD Value, UINT Msg);

// The process's window socket and calls to other processes (winremote.cpp).
// The server starts with the process's first window.
void WinRemote_StartServer();
// <root>/win/<uid>, the calling user's folder of what his processes share,
// made when missing; false when it is not the user's own.
bool WinRemote_UserFolder(std::string& Folder);
// 0 when no other process answers.
DWORD WinRemote_Search(const WinSearch& Search);
bool WinRemote_Describe(DWORD Value, WinDescription& Description, DWORD& Error);
// A message to another process's window; for a send, Result is its answer.
bool WinRemote_Deliver(DWORD Value, UINT Msg, WPARAM WParam, LPARAM LParam, bool Post, LRESULT& Result,
                       DWORD& Error);
