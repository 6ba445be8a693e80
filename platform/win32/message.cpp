// Thread queues: sent and posted messages, WM_QUIT, timers and the waits
// that watch for input. A thread's queue is made on its first use and goes
// with the thread, taking its windows; a send still waiting for it gets 0.
//
// Order of a look at the queue, as Windows keeps it: messages sent from
// other threads run first (they are never returned), then the first posted
// message that passes the filter, then WM_QUIT, then a due timer.
#include "windowint.h"
#include "win32test.h"
#include "winsender.h"

#include "nt/ntke.h"
#include "nt/nttest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {
// Gives each thread that needs one a WinQueue and carries out sending, posting, timers and waiting
// on it, with WinLock guarding the queues and the table that finds them by thread id. GetMessageW
// and PeekMessageW first run what other threads sent, then let Take pick one message; GetMessageW
// sleeps in Win_WaitWake until Wake writes to the queue's eventfd or a timer is due. A send to
// another thread's window puts a WinSent in the owner's queue and waits until Complete marks it
// done. Window and timer procedures are called with WinLock released, since they may come back
// into these functions.
constexpr size_t PostedLimit = 10000;
// Timer times are in the 100-nanosecond units of KeQueryInterruptTime, 10000 to the millisecond.
constexpr ULONGLONG TicksPerMs = 10000;
constexpr UINT MinimumElapse = 10;
constexpr UINT MaximumElapse = 0x7FFFFFFF;
const HWND ThreadMessagesOnly = (HWND)(LONG_PTR)-1;

// Never destroyed: a thread still running when the process ends (a window
// server's connection, a detached worker) ends its queue in the table from
// its thread-exit destructor, which may run while static objects go.
using QueueTable = std::unordered_map<DWORD, std::weak_ptr<WinQueue>>;
// The pointers are weak, so the table does not keep a queue alive; a lookup has to lock() the
// entry and expect null.
QueueTable& QueuesByThread = *new QueueTable;
// One count for the thread timers of all queues, changed under WinLock.
UINT_PTR NextThreadTimer = 1;
std::atomic<bool> IdleSignalled{false};
// The process the window server's thread posts for (0: this one), and the
// poster of the message the thread took last.
thread_local DWORD PostingProcess = 0;
thread_local DWORD TakenFrom = 0;

void EndQueue(const std::shared_ptr<WinQueue>& Queue);

// As a thread_local object it is destroyed when its thread exits, and that is what ends the queue.
// Queue is null in a thread that never needed one.
struct QueueHolder {
    std::shared_ptr<WinQueue> Queue;
    ~QueueHolder()
    {
        if (Queue != nullptr)
            EndQueue(Queue);
    }
};
thread_local QueueHolder Holder;

// Needs WinLock, under which the sender reads Done and the result. Wake(0) gets the sender out of
// its wait without marking new input, since an answer is not a message.
void Complete(WinSent& Call, LRESULT Result, DWORD Error)
{
    Call.Result = Result;
    Call.Error = Error;
    Call.Done = true;
    Call.Sender->Wake(0);
}

void EndQueue(const std::shared_ptr<WinQueue>& Queue)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    Win_ForgetThreadWindows(Queue.get());
    // Windows and senders may still hold the queue through a shared_ptr; the flag makes later
    // posts and sends to it fail instead of waiting for a thread that is gone.
    Queue->Dead = true;
    // Each waiting sender must get an answer here, as nobody will run its message any more.
    for (auto& Call : Queue->Sent)
        Complete(*Call, 0, ERROR_INVALID_WINDOW_HANDLE);
    Queue->Sent.clear();
    Queue->Posted.clear();
    Queue->Timers.clear();
    QueuesByThread.erase(Queue->ThreadId);
    if (Queue->InputEvent != nullptr)
        CloseHandle(Queue->InputEvent);
    Queue->InputEvent = nullptr;
}

// Empties the queues but keeps the objects, because running threads still hold theirs and go on
// using them.
void ResetQueues()
{
    std::lock_guard<std::mutex> Guard(WinLock);
    for (auto& [Thread, Weak] : QueuesByThread) {
        auto Queue = Weak.lock();
        if (Queue == nullptr)
            continue;
        for (auto& Call : Queue->Sent)
            Complete(*Call, 0, ERROR_INVALID_WINDOW_HANDLE);
        Queue->Sent.clear();
        Queue->Posted.clear();
        Queue->Timers.clear();
        Queue->Quit = false;
        Queue->NewBits = 0;
        // The handle table's own reset closes the event.
        Queue->InputEvent = nullptr;
    }
    NextThreadTimer = 1;
    IdleSignalled = false;
}

// A sleeping thread worked out its timeout from the clock before the jump. Waking it makes its
// loop compare the timers with the new time; no input bit is set, because a due timer is found
// from Due alone.
void ClockAdvanced()
{
    std::lock_guard<std::mutex> Guard(WinLock);
    for (auto& [Thread, Weak] : QueuesByThread)
        if (auto Queue = Weak.lock(); Queue != nullptr && !Queue->Timers.empty())
            Queue->Wake(0);
}

[[maybe_unused]] const bool Registered =
    (NtTest_RegisterReset(ResetQueues), NtTest_RegisterClockListener(ClockAdvanced), true);

ULONGLONG Now() { return KeQueryInterruptTime(); }
// The tick count is cut to 32 bits and so wraps after about 49.7 days.
DWORD TickNow() { return (DWORD)(Now() / TicksPerMs); }

void SignalIdle()
{
    // The process's starter learns that its first message loop went idle
    // (WaitForInputIdle).
    if (!IdleSignalled.exchange(true))
        Win32_SignalInputIdle();
}

// Under WinLock: whether Child is Ancestor or lies below it.
bool IsWithin(DWORD Child, DWORD Ancestor)
{
    // Climbs the parent chain until it meets Ancestor, a window without a parent or one that is
    // not found. The depth limit ends the walk even if the chain were a circle.
    for (int Depth = 0; Child != 0 && Depth < 1000; Depth++) {
        if (Child == Ancestor)
            return true;
        auto W = Win_Find(Win_HandleOf(Child));
        Child = W != nullptr ? W->Parent : 0;
    }
    return false;
}

bool PassesFilter(HWND Target, UINT Msg, HWND Filter, UINT Min, UINT Max)
{
    // Needs WinLock for the parent walk. A filter of -1 lets only messages without a window
    // through, null lets any target through, and a window lets itself and its descendants through.
    if (Filter == ThreadMessagesOnly) {
        if (Target != nullptr)
            return false;
    } else if (Filter != nullptr && !IsWithin(Win_ValueOf(Target), Win_ValueOf(Filter))) {
        return false;
    }
    // Min and Max both 0 mean no range; otherwise both ends count, so 0x100 to 0x102 lets
    // WM_KEYDOWN (0x100) and WM_CHAR (0x102) pass.
    return (Min == 0 && Max == 0) || (Msg >= Min && Msg <= Max);
}

}

HWND Win_WindowToPaint(const WinQueue& Queue, HWND Filter, UINT Min, UINT Max)
{
    // Needs WinLock. The first match in the order of Win_AllWindows wins, and a window that is
    // being destroyed is not asked to paint any more.
    for (auto& [Order, W] : Win_AllWindows())
        if (W->NeedsPaint && !W->Destroying && W->Queue.get() == &Queue &&
            PassesFilter(Win_HandleOf(W->Value), WM_PAINT, Filter, Min, Max))
            return Win_HandleOf(W->Value);
    return nullptr;
}

namespace {
// Under WinLock: the queue has looked at its input.
void Looked(WinQueue& Queue)
{
    // From here on NewBits holds only what arrives after this look, which is what WaitMessage and
    // MsgWaitForMultipleObjectsEx wait for.
    Queue.NewBits = 0;
    if (Queue.InputEvent != nullptr)
        ResetEvent(Queue.InputEvent);
}

// Under WinLock: the QS_* bits of what waits in the queue.
DWORD WaitingBits(const WinQueue& Queue)
{
    // Worked out afresh from the queue's contents and so independent of NewBits: a message that
    // was seen but left in place still counts here. A pending quit counts as a posted message.
    DWORD Bits = 0;
    if (!Queue.Posted.empty() || Queue.Quit)
        Bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!Queue.Sent.empty())
        Bits |= QS_SENDMESSAGE;
    ULONGLONG T = Now();
    for (const WinTimer& Timer : Queue.Timers)
        if (Timer.Due <= T)
            Bits |= QS_TIMER;
    if (Win_WindowToPaint(Queue, nullptr, 0, 0) != nullptr)
        Bits |= QS_PAINT;
    return Bits;
}

// Under WinLock: milliseconds until the next timer is due (-1: none).
int NextTimerMs(const WinQueue& Queue)
{
    if (Queue.Timers.empty())
        return -1;
    ULONGLONG T = Now();
    ULONGLONG Soonest = ~0ULL;
    for (const WinTimer& Timer : Queue.Timers)
        Soonest = std::min(Soonest, Timer.Due);
    if (Soonest <= T)
        return 0;
    // Rounded up, so the sleep does not end before the timer is due: 15000 ticks, or 1.5 ms, give
    // 2. Rounded down, the loop would wake early and spin with timeouts of 0.
    ULONGLONG Ms = (Soonest - T + TicksPerMs - 1) / TicksPerMs;
    return (int)std::min<ULONGLONG>(Ms, 0x7FFFFFFF);
}

// A negative wait means no limit, so it loses to the other one: -1 and 20 give 20, and only two
// negative values give a wait without end.
int ShorterWait(int A, int B)
{
    if (A < 0)
        return B;
    if (B < 0)
        return A;
    return std::min(A, B);
}

// One look at the queue after the sent messages ran: the message to return.
bool Take(WinQueue& Queue, LPMSG Msg, HWND Filter, UINT Min, UINT Max, bool Remove)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    // Done even if nothing passes the filter, and under the same lock as the search, so a message
    // that arrives later sets its bit anew.
    Looked(Queue);
    // The oldest match is taken; messages that the filter holds back stay in their place.
    for (auto It = Queue.Posted.begin(); It != Queue.Posted.end(); ++It) {
        if (!PassesFilter(It->hwnd, It->message, Filter, Min, Max))
            continue;
        *Msg = *It;
        // A look without removal leaves both the queue and the remembered poster as they were.
        // From is read before the erase, which invalidates It.
        if (Remove) {
            TakenFrom = It->From;
            Queue.Posted.erase(It);
        }
        return true;
    }
    // Quit, paint and timer messages are made up here and were posted by no process, so an earlier
    // poster must not remain.
    if (Remove)
        TakenFrom = 0;
    // Quit is a flag and not an entry, so it comes after the posted messages that pass the filter,
    // and two calls of PostQuitMessage give one WM_QUIT with the later code. The filter does not
    // hold it back.
    if (Queue.Quit) {
        *Msg = {};
        Msg->message = WM_QUIT;
        Msg->wParam = (WPARAM)(LONG_PTR)Queue.QuitCode;
        Msg->time = TickNow();
        if (Remove)
            Queue.Quit = false;
        return true;
    }
    // WM_PAINT stays until the window is painted (BeginPaint validates it).
    if (HWND Paint = Win_WindowToPaint(Queue, Filter, Min, Max)) {
        *Msg = {};
        Msg->hwnd = Paint;
        Msg->message = WM_PAINT;
        Msg->time = TickNow();
        return true;
    }
    ULONGLONG T = Now();
    // The first due timer in list order is chosen, not the one that has been due longest.
    for (WinTimer& Timer : Queue.Timers) {
        HWND Target = Win_HandleOf(Timer.Window);
        if (Timer.Due > T || !PassesFilter(Timer.Window != 0 ? Target : nullptr, WM_TIMER, Filter, Min, Max))
            continue;
        *Msg = {};
        Msg->hwnd = Timer.Window != 0 ? Target : nullptr;
        Msg->message = WM_TIMER;
        Msg->wParam = Timer.Id;
        // Carries the routine along so that DispatchMessageW can compare it with the registered
        // timer.
        Msg->lParam = (LPARAM)Timer.Proc;
        Msg->time = TickNow();
        // Counted from now and not from the missed time, so late periods do not pile up: a 100 ms
        // timer due at 100 and looked at only at 350 gives one message and is next due at 450.
        if (Remove)
            Timer.Due = T + Timer.Period;
        return true;
    }
    return false;
}

// A filter window must be one of the caller's.
bool FilterValid(HWND Filter)
{
    if (Filter == nullptr || Filter == ThreadMessagesOnly)
        return true;
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Filter);
    return W != nullptr && W->Queue->ThreadId == Win32_CurrentThreadId();
}

// Needs WinLock. Gives back an error code and leaves the last error to the exported callers.
DWORD PostTo(WinQueue& Queue, HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Queue.Dead)
        return ERROR_INVALID_THREAD_ID;
    // Bounds a queue whose thread does not read it; the 10000th message still fits and the next is
    // refused.
    if (Queue.Posted.size() >= PostedLimit)
        return ERROR_NOT_ENOUGH_QUOTA;
    WinPosted M;
    // Clears the MSG part, so that members not set below do not hold leftovers.
    static_cast<MSG&>(M) = {};
    M.hwnd = Hwnd;
    M.message = Msg;
    M.wParam = WParam;
    M.lParam = LParam;
    M.time = TickNow();
    M.From = PostingProcess != 0 ? PostingProcess : GetCurrentProcessId();
    Queue.Posted.push_back(M);
    Queue.Wake(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    return ERROR_SUCCESS;
}
}

// Messages below WM_USER whose parameters are integers, which another
// process may therefore get as they are.
bool Win_CrossesAsIntegers(UINT Msg)
{
    switch (Msg) {
    case WM_NULL:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_GETTEXTLENGTH:
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_QUIT:
    case WM_ENDSESSION:
    case WM_SHOWWINDOW:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        return true;
    default:
        // From WM_USER upwards the numbers belong to applications and registered names, and they
        // are let through without knowing what their parameters mean.
        return Msg >= WM_USER;
    }
}

// Non-blocking, so neither a wake nor the read that follows can hang, and close-on-exec, so a
// started program does not inherit it. If eventfd fails, WakeFd is negative, which Wake and the
// destructor check for.
WinQueue::WinQueue() { WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

WinQueue::~WinQueue()
{
    if (WakeFd >= 0)
        close(WakeFd);
}

void WinQueue::Wake(DWORD Bits)
{
    // The callers here hold WinLock, which guards NewBits.
    NewBits |= Bits;
    uint64_t One = 1;
    // The eventfd keeps its count, so a wake that comes between a thread's last check and its poll
    // ends that poll at once and is not lost.
    if (WakeFd >= 0 && write(WakeFd, &One, sizeof One) < 0) {
        // The counter is far from full; a failed write leaves the wake set.
    }
    // The event exists only once the thread has waited with handles in
    // MsgWaitForMultipleObjectsEx, which cannot watch the eventfd.
    if (InputEvent != nullptr)
        SetEvent(InputEvent);
}

// Takes WinLock on a thread's first use, so a function that needs both must call this before it
// locks.
std::shared_ptr<WinQueue> Win_CurrentQueue()
{
    if (Holder.Queue == nullptr) {
        auto Queue = std::make_shared<WinQueue>();
        Queue->ThreadId = Win32_CurrentThreadId();
        std::lock_guard<std::mutex> Guard(WinLock);
        QueuesByThread[Queue->ThreadId] = Queue;
        Holder.Queue = Queue;
    }
    return Holder.Queue;
}

// Returns true only if the extra Fd has something; a wake, a timeout and an interrupted poll all
// give false, so callers check their state again in a loop. A negative Fd leaves the second entry
// out.
bool Win_WaitWake(const std::shared_ptr<WinQueue>& Queue, int TimeoutMs, int Fd)
{
    pollfd Fds[2] = {{Queue->WakeFd, POLLIN, 0}, {Fd, POLLIN, 0}};
    int Ready = poll(Fds, Fd >= 0 ? 2 : 1, TimeoutMs);
    if (Ready > 0 && (Fds[0].revents & POLLIN)) {
        uint64_t Count;
        // Reading sets the count back to 0, so several wakes end one wait; left unread, the count
        // would make each later poll return at once.
        if (read(Queue->WakeFd, &Count, sizeof Count) < 0) {
            // Another look already took the count.
        }
    }
    return Fd >= 0 && Ready > 0 && Fds[1].revents != 0;
}

namespace {
// The process the window server's thread sends for (0: this one), and the
// sender of the message the thread's window procedure runs now.
thread_local DWORD SendingProcess = 0;
thread_local DWORD HandlingSender = 0;

// Runs the procedure with Sender as the message's sender.
LRESULT CallProcFrom(DWORD Sender, HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // Procedures nest: one that sends a message may run others before it returns, and the outer
    // sender has to be back afterwards.
    DWORD Outer = HandlingSender;
    HandlingSender = Sender;
    LRESULT Result = Win_CallProc(Hwnd, Msg, WParam, LParam);
    HandlingSender = Outer;
    return Result;
}
}  // namespace

void Win_SetSendingProcess(DWORD ProcessId) { SendingProcess = ProcessId; }

void Win_SetPostingProcess(DWORD ProcessId) { PostingProcess = ProcessId; }

DWORD Win32_PosterProcessId() { return TakenFrom; }

DWORD Win32_SenderProcessId() { return HandlingSender; }

LRESULT Win_CallProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    WNDPROC Proc;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(Hwnd);
        if (W == nullptr)
            return 0;
        // Copied under the lock and called after it, because a procedure that sends, posts or sets
        // a timer takes WinLock itself. A window that is gone gives 0.
        Proc = W->Proc;
    }
    return Proc(Hwnd, Msg, WParam, LParam);
}

void Win_RunSentMessages(const std::shared_ptr<WinQueue>& Queue)
{
    for (;;) {
        std::shared_ptr<WinSent> Call;
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            if (Queue->Sent.empty())
                return;
            // Calls are taken out one by one, so a procedure that itself waits for messages can
            // run the remaining ones from an inner call of this function.
            Call = Queue->Sent.front();
            Queue->Sent.pop_front();
        }
        DWORD Error = ERROR_SUCCESS;
        bool Alive;
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            // The window may have been destroyed since the message was queued; the sender then
            // gets 0 and an error instead of waiting on.
            Alive = Win_Find(Call->Hwnd) != nullptr;
        }
        LRESULT Result = 0;
        if (Alive)
            Result = CallProcFrom(Call->SenderProcess, Call->Hwnd, Call->Msg, Call->WParam, Call->LParam);
        else
            Error = ERROR_INVALID_WINDOW_HANDLE;
        std::lock_guard<std::mutex> Guard(WinLock);
        Complete(*Call, Result, Error);
    }
}

void Win_ForgetWindowMessages(WinWindow& Window)
{
    // Touches the queue without locking, so the caller must hold WinLock. Entries in Sent are left
    // alone: Win_RunSentMessages finds the window missing and answers their senders, who would
    // otherwise wait for good.
    WinQueue& Queue = *Window.Queue;
    HWND Hwnd = Win_HandleOf(Window.Value);
    Queue.Posted.erase(std::remove_if(Queue.Posted.begin(), Queue.Posted.end(),
                                      [&](const MSG& M) { return M.hwnd == Hwnd; }),
                       Queue.Posted.end());
    Queue.Timers.erase(std::remove_if(Queue.Timers.begin(), Queue.Timers.end(),
                                      [&](const WinTimer& T) { return T.Window == Window.Value; }),
                       Queue.Timers.end());
}

LRESULT Win_SendLocal(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam, DWORD& Error)
{
    std::shared_ptr<WinQueue> Self = Win_CurrentQueue();
    auto Call = std::make_shared<WinSent>();
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(Hwnd);
        if (W == nullptr) {
            Error = ERROR_INVALID_WINDOW_HANDLE;
            return 0;
        }
        // A window of the same thread needs no queue; the null Call leads to a direct call once
        // the lock is released.
        if (W->Queue == Self) {
            Error = ERROR_SUCCESS;
            Call = nullptr;
        } else {
            if (W->Queue->Dead) {
                Error = ERROR_INVALID_WINDOW_HANDLE;
                return 0;
            }
            Call->Hwnd = Hwnd;
            Call->Msg = Msg;
            Call->WParam = WParam;
            Call->LParam = LParam;
            Call->Sender = Self;
            Call->SenderProcess = SendingProcess != 0 ? SendingProcess : GetCurrentProcessId();
            // The shared_ptr keeps the call alive for both threads: the owner drops it after
            // answering, while the sender still reads the result.
            W->Queue->Sent.push_back(Call);
            W->Queue->Wake(QS_SENDMESSAGE);
        }
    }
    if (Call == nullptr)
        return CallProcFrom(GetCurrentProcessId(), Hwnd, Msg, WParam, LParam);
    // The owner runs it; meanwhile this thread answers what is sent to it.
    for (;;) {
        // Without this, two threads that send to each other would both wait for good.
        Win_RunSentMessages(Self);
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            if (Call->Done) {
                Error = Call->Error;
                return Call->Result;
            }
        }
        Win_WaitWake(Self, -1, -1);
    }
}

DWORD Win_PostLocal(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Hwnd);
    if (W == nullptr)
        return ERROR_INVALID_WINDOW_HANDLE;
    return PostTo(*W->Queue, Hwnd, Msg, WParam, LParam);
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    DWORD Value = Win_ValueOf(hWnd);
    DWORD Error = ERROR_SUCCESS;
    LRESULT Result = 0;
    // Windows of this process go through the queues here, others through WinRemote_Deliver. There
    // a message outside Win_CrossesAsIntegers is refused, because a pointer means nothing in
    // another process; WM_COPYDATA is the exception.
    if (Win_IsLocalValue(Value)) {
        Result = Win_SendLocal(hWnd, Msg, wParam, lParam, Error);
    } else if (hWnd == nullptr || (!Win_CrossesAsIntegers(Msg) && Msg != WM_COPYDATA)) {
        Error = hWnd == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER;
    } else {
        WinRemote_Deliver(Value, Msg, wParam, lParam, false, Result, Error);
    }
    // The last error changes only on failure, so a caller that has to tell a result of 0 from an
    // error should clear it first.
    if (Error != ERROR_SUCCESS)
        SetLastError(Error);
    return Result;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    // WM_COPYDATA points to data that is valid only until the send returns, so it cannot be
    // posted.
    if (Msg == WM_COPYDATA)
        return Win32_Fail(ERROR_MESSAGE_SYNC_ONLY);
    // Without a window this becomes a message to the calling thread itself.
    if (hWnd == nullptr)
        return PostThreadMessageW(Win32_CurrentThreadId(), Msg, wParam, lParam);
    DWORD Value = Win_ValueOf(hWnd);
    DWORD Error;
    if (Win_IsLocalValue(Value)) {
        Error = Win_PostLocal(hWnd, Msg, wParam, lParam);
    } else if (!Win_CrossesAsIntegers(Msg)) {
        Error = ERROR_MESSAGE_SYNC_ONLY;
    } else {
        LRESULT Ignored;
        Error = ERROR_SUCCESS;
        WinRemote_Deliver(Value, Msg, wParam, lParam, true, Ignored, Error);
    }
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (Msg == WM_COPYDATA)
        return Win32_Fail(ERROR_MESSAGE_SYNC_ONLY);
    // A thread may post to itself before it has used its queue, so the queue is made here, ahead
    // of the lock. Any other thread must already have one, or the call fails with
    // ERROR_INVALID_THREAD_ID.
    if (idThread == Win32_CurrentThreadId())
        Win_CurrentQueue();
    std::lock_guard<std::mutex> Guard(WinLock);
    auto It = QueuesByThread.find(idThread);
    std::shared_ptr<WinQueue> Queue = It != QueuesByThread.end() ? It->second.lock() : nullptr;
    if (Queue == nullptr)
        return Win32_Fail(ERROR_INVALID_THREAD_ID);
    DWORD Error = PostTo(*Queue, nullptr, Msg, wParam, lParam);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

void PostQuitMessage(int nExitCode)
{
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    std::lock_guard<std::mutex> Guard(WinLock);
    // Sets a flag that Take turns into WM_QUIT, so a full queue cannot refuse it.
    Queue->Quit = true;
    Queue->QuitCode = nExitCode;
    Queue->Wake(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (lpMsg == nullptr) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        // The result has three cases: -1 for a bad argument, 0 for WM_QUIT and 1 for any other
        // message.
        return -1;
    }
    if (!FilterValid(hWnd)) {
        Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    for (;;) {
        Win_RunSentMessages(Queue);
        if (Take(*Queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
            Win_RunMessageHooks(lpMsg, true);
            return lpMsg->message != WM_QUIT;
        }
        SignalIdle();
        int Timeout;
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            // A send that arrived after Win_RunSentMessages gives a timeout of 0, so it runs on
            // the next pass; without timers the wait has no limit.
            Timeout = Queue->Sent.empty() ? NextTimerMs(*Queue) : 0;
        }
        Win_WaitWake(Queue, Timeout, -1);
    }
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (lpMsg == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (!FilterValid(hWnd))
        return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    // Sent messages run even if the caller only looks without PM_REMOVE, so procedures of this
    // thread's windows can be called from inside a peek.
    Win_RunSentMessages(Queue);
    if (Take(*Queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)) {
        Win_RunMessageHooks(lpMsg, (wRemoveMsg & PM_REMOVE) != 0);
        return TRUE;
    }
    SignalIdle();
    return FALSE;
}

BOOL WaitMessage()
{
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    for (;;) {
        Win_RunSentMessages(Queue);
        int Timeout;
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            // Input already looked at does not count, so a message left behind by a peek does not
            // end the wait. Sent messages are left out because the loop runs them itself, and
            // timers are checked on their own because coming due sets no new bit.
            if ((Queue->NewBits & ~(DWORD)QS_SENDMESSAGE) != 0 || (WaitingBits(*Queue) & QS_TIMER) != 0)
                return TRUE;
            Timeout = NextTimerMs(*Queue);
        }
        Win_WaitWake(Queue, Timeout, -1);
    }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg)
{
    if (lpMsg == nullptr)
        return 0;
    HWND Hwnd = lpMsg->hwnd;
    std::shared_ptr<WinQueue> Self = Win_CurrentQueue();
    TIMERPROC Proc = nullptr;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        DWORD Window = 0;
        if (Hwnd != nullptr) {
            auto W = Win_Find(Hwnd);
            if (W == nullptr) {
                Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // A procedure runs only on the thread that owns its window; a message copied over from
            // another thread is refused.
            if (W->Queue != Self) {
                Win32_Fail(ERROR_MESSAGE_SYNC_ONLY);
                return 0;
            }
            Window = W->Value;
        }
        if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
            // Only a routine that SetTimer registered for this timer runs.
            for (const WinTimer& T : Self->Timers)
                if (T.Window == Window && T.Id == lpMsg->wParam && (LPARAM)T.Proc == lpMsg->lParam)
                    Proc = T.Proc;
            // The timer may have been stopped or given another routine after its message was
            // taken, and then nothing runs. A timer without a routine has lParam 0 and goes to the
            // window procedure.
            if (Proc == nullptr)
                return 0;
        } else if (Hwnd == nullptr) {
            return 0;    // a thread message has no procedure
        }
    }
    if (Proc != nullptr) {
        // Called after the lock is released, so the routine can stop or restart its own timer.
        Proc(Hwnd, WM_TIMER, lpMsg->wParam, TickNow());
        return 0;
    }
    // A posted message has no sender, also while a sent one waits.
    return CallProcFrom(0, Hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

UINT RegisterWindowMessageW(LPCWSTR lpString)
{
    if (lpString == nullptr || lpString[0] == 0) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Every process computes the number from the name alone (FNV-1a of the
    // upper-cased name), so all agree without a shared table.
    uint32_t Hash = 2166136261u;
    for (char16_t C : Win_FoldName(lpString)) {
        // Each character goes in as two bytes, the low one first, so both halves of a UTF-16 unit
        // count.
        Hash = (Hash ^ (uint32_t)(C & 0xFF)) * 16777619u;
        Hash = (Hash ^ (uint32_t)(C >> 8)) * 16777619u;
    }
    // Maps the hash into 0xC000 to 0xFFFF, the range for registered messages: 0x12345678 leaves
    // 0x1678 and gives 0xD678.
    return 0xC000 + Hash % 0x4000;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    // An interval of 0 becomes 10 ms, and anything above the maximum becomes 0x7FFFFFFF ms.
    uElapse = std::clamp(uElapse, MinimumElapse, MaximumElapse);
    std::lock_guard<std::mutex> Guard(WinLock);
    DWORD Window = 0;
    if (hWnd != nullptr) {
        auto W = Win_Find(hWnd);
        if (W == nullptr) {
            Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (W->Queue != Queue) {
            Win32_Fail(ERROR_ACCESS_DENIED);
            return 0;
        }
        Window = W->Value;
    }
    // A timer with the same window and id is replaced and starts its period anew, so no pair of
    // window and id occurs twice in a queue.
    auto Existing = std::find_if(Queue->Timers.begin(), Queue->Timers.end(), [&](const WinTimer& T) {
        return T.Window == Window && T.Id == nIDEvent;
    });
    if (Existing == Queue->Timers.end() && Window == 0) {
        // A thread timer that names no existing one gets a new id.
        auto Used = [&](UINT_PTR Id) {
            return std::any_of(Queue->Timers.begin(), Queue->Timers.end(),
                               [&](const WinTimer& T) { return T.Window == 0 && T.Id == Id; });
        };
        // Passes over 0, which would read as failure, and ids that this thread's own timers
        // already use.
        while (NextThreadTimer == 0 || Used(NextThreadTimer))
            NextThreadTimer++;
        nIDEvent = NextThreadTimer++;
    }
    WinTimer Timer;
    Timer.Window = Window;
    Timer.Id = nIDEvent;
    Timer.Period = (ULONGLONG)uElapse * TicksPerMs;
    Timer.Due = Now() + Timer.Period;
    Timer.Proc = lpTimerFunc;
    if (Existing != Queue->Timers.end())
        *Existing = Timer;
    else
        Queue->Timers.push_back(Timer);
    // 0 means failure, so a window timer with id 0 reports 1. It is still stored under 0, and that
    // is the id KillTimer needs.
    return Window != 0 && nIDEvent == 0 ? 1 : nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    std::lock_guard<std::mutex> Guard(WinLock);
    DWORD Window = Win_ValueOf(hWnd);
    // Timer messages are made only when Take finds a timer due, so after the erase nothing is left
    // in the queue to clean up.
    auto It = std::find_if(Queue->Timers.begin(), Queue->Timers.end(),
                           [&](const WinTimer& T) { return T.Window == Window && T.Id == uIDEvent; });
    if (It == Queue->Timers.end())
        return Win32_Fail(hWnd != nullptr && Win_Find(hWnd) == nullptr ? ERROR_INVALID_WINDOW_HANDLE
                                                                       : ERROR_INVALID_PARAMETER);
    Queue->Timers.erase(It);
    return TRUE;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags)
{
    if (dwFlags & MWMO_WAITALL) {
        Win32_Fail(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    // WaitForMultipleObjects takes at most 64 handles, and one place is needed for the queue's own
    // event.
    if (nCount > 63 || (nCount != 0 && pHandles == nullptr)) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    const bool Forever = dwMilliseconds == INFINITE;
    // The caller's timeout runs on the steady clock, while timers follow the interrupt clock, so
    // moving the latter does not shorten this wait.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Forever ? 0 : dwMilliseconds);
    std::vector<HANDLE> Handles(pHandles, pHandles + nCount);
    // Without handles the eventfd is enough. Otherwise a manual-reset event stands last in the
    // list; it is made once, under the lock, and kept for the queue's later waits.
    if (nCount != 0) {
        std::lock_guard<std::mutex> Guard(WinLock);
        if (Queue->InputEvent == nullptr)
            Queue->InputEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (Queue->InputEvent == nullptr)
            return WAIT_FAILED;
        Handles.push_back(Queue->InputEvent);
    }
    for (;;) {
        int Wait;
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            // Reset before the queue is examined and under the same lock, so a Wake after this
            // point sets it again and ends the wait below.
            if (Queue->InputEvent != nullptr)
                ResetEvent(Queue->InputEvent);
            DWORD Bits = WaitingBits(*Queue);
            // Without MWMO_INPUTAVAILABLE a bit counts only if it is both new and still waiting. A
            // posted message already seen by a peek thus does not end the wait, while with the
            // flag it does at once. Timers count whenever they are due.
            if (!(dwFlags & MWMO_INPUTAVAILABLE))
                Bits = (Bits & QS_TIMER) | (Queue->NewBits & Bits);
            // Input is reported as the index after the last handle: with 2 handles it is
            // WAIT_OBJECT_0 + 2.
            if (Bits & dwWakeMask)
                return WAIT_OBJECT_0 + nCount;
            int Left = -1;
            if (!Forever) {
                auto Rest = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline -
                                                                                  std::chrono::steady_clock::now());
                Left = (int)std::max<long long>(0, Rest.count());
            }
            // A timer shortens the sleep only if the caller asked for QS_TIMER; otherwise its
            // coming due would end nothing.
            Wait = (dwWakeMask & QS_TIMER) ? ShorterWait(Left, NextTimerMs(*Queue)) : Left;
            // Counted under the lock just before the sleep, so that Win32Test_WaitForInputWait can
            // see that the thread has found no input and is about to wait.
            Queue->InputWaits++;
        }
        DWORD Result = WAIT_TIMEOUT;
        if (nCount == 0)
            Win_WaitWake(Queue, Wait, -1);
        else
            Result = WaitForMultipleObjects((DWORD)Handles.size(), Handles.data(), FALSE,
                                            Wait < 0 ? INFINITE : (DWORD)Wait);
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            Queue->InputWaits--;
        }
        // A handle of the caller ends the call here. The queue's own event does not, because
        // Wake(0) sets it too; the loop then looks at the bits to see whether there is input the
        // mask wants.
        if (Result == WAIT_FAILED || (Result != WAIT_TIMEOUT && Result != WAIT_OBJECT_0 + nCount))
            return Result;
        if (!Forever && std::chrono::steady_clock::now() >= Deadline) {
            std::lock_guard<std::mutex> Guard(WinLock);
            // One last look, so input that arrived just as the time ran out is reported rather
            // than a timeout.
            DWORD Bits = WaitingBits(*Queue);
            if (!(dwFlags & MWMO_INPUTAVAILABLE))
                Bits = (Bits & QS_TIMER) | (Queue->NewBits & Bits);
            return (Bits & dwWakeMask) ? WAIT_OBJECT_0 + nCount : WAIT_TIMEOUT;
        }
    }
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask)
{
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask,
                                       fWaitAll ? MWMO_WAITALL : 0);
}

BOOL Win32Test_WaitForInputWait(DWORD ThreadId, DWORD Milliseconds)
{
    auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            auto Found = QueuesByThread.find(ThreadId);
            auto Queue = Found != QueuesByThread.end() ? Found->second.lock() : nullptr;
            // InputWaits counts only waits in MsgWaitForMultipleObjectsEx; a thread asleep in
            // GetMessageW or WaitMessage is not seen here.
            if (Queue != nullptr && Queue->InputWaits > 0)
                return TRUE;
        }
        // Checked after the look at the queue, so a time of 0 still looks once.
        if (std::chrono::steady_clock::now() >= Until)
            return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
