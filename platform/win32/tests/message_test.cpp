// Thread queues: posted and sent messages, filters, WM_QUIT, timers on the
// test clock and the waits for input.
#include "win32/win32.h"
#include "win32/win32test.h"
#include "win32/winsender.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// One call of the window procedure. Thread is the thread the procedure ran on, which lets a test
// check that a sent message was handled by the window's owner and not by the sender.
struct Seen {
    HWND Hwnd;
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    DWORD Thread;
};
// Guards Log while procedures append to it, since each window's procedure runs on the thread that
// made the window.
std::mutex SeenLock;
std::vector<Seen> Log;
std::atomic<HWND> Peer{nullptr};    // a window the procedure sends to while it runs

// Hands out a copy, so a caller can walk the entries without the lock while other threads go on
// logging.
std::vector<Seen> Taken()
{
    std::lock_guard<std::mutex> Guard(SeenLock);
    return Log;
}

LRESULT RecordingProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    {
        // The lock is held for the append alone. WM_USER + 2 below sends to a window of another
        // thread, whose procedure takes the same lock, so holding it through the switch would
        // deadlock both.
        std::lock_guard<std::mutex> Guard(SeenLock);
        Log.push_back({Hwnd, Msg, WParam, LParam, GetCurrentThreadId()});
    }
    switch (Msg) {
    // The answer depends on both parameters, so a reply handed to the wrong sender shows up: 20
    // and 2 give 42.
    case WM_USER + 1:
        return (LRESULT)(WParam * 2 + LParam);
    // With WParam 4 the peer answers 4 * 2 + 0 = 8, and this call returns 108.
    case WM_USER + 2:
        // Sends back to the thread that is waiting for this very call.
        return 100 + SendMessageW(Peer.load(), WM_USER + 1, WParam, 0);
    case WM_USER + 3:
        return (LRESULT)GetCurrentThreadId();
    // Only a window whose user data is 1 ends its thread's loop. The windows a test makes on its
    // own thread lack the mark, so destroying them puts no WM_QUIT in the test's queue.
    case WM_DESTROY:
        if (GetWindowLongPtrW(Hwnd, GWLP_USERDATA) == 1)
            PostQuitMessage(5);
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

// A thread with one window and a message loop until WM_QUIT.
class Worker {
public:
    // Returns only once the thread has its window, so Hwnd() and Tid() are usable straight away.
    // With a TimerElapse other than 0 the window also gets timer 77, which has no routine and so
    // arrives as a WM_TIMER with lParam 0.
    explicit Worker(UINT TimerElapse = 0)
    {
        std::promise<HWND> Ready;
        auto Made = Ready.get_future();
        m_thread = std::thread([this, TimerElapse, &Ready] {
            HWND Hwnd = CreateWindowExW(0, u"PlvQueueTest", u"worker", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                        nullptr);
            // Marks the window so that its WM_DESTROY posts the WM_QUIT that ends the loop below;
            // without it Stop() would wait forever.
            SetWindowLongPtrW(Hwnd, GWLP_USERDATA, 1);
            if (TimerElapse != 0)
                SetTimer(Hwnd, 77, TimerElapse, nullptr);
            m_tid = GetCurrentThreadId();
            // Comes after the mark, the timer and m_tid are set: the constructor goes on from
            // here, and m_tid is read by other threads without a lock.
            Ready.set_value(Hwnd);
            MSG M;
            // Ends on 0 for WM_QUIT and on -1 for an error alike.
            while (GetMessageW(&M, nullptr, 0, 0) > 0)
                DispatchMessageW(&M);
            // The wParam of WM_QUIT is the code given to PostQuitMessage, here 5.
            m_exit = (int)M.wParam;
        });
        m_hwnd = Made.get();
    }
    // A test may have called Stop() itself; the thread is then no longer joinable and nothing is
    // left to do.
    ~Worker()
    {
        if (m_thread.joinable())
            Stop();
    }
    // WM_CLOSE goes to DefWindowProcW, which destroys the window; WM_DESTROY then posts WM_QUIT
    // and the loop ends. m_exit is read after the join, when the thread can no longer write it.
    // Call it once only, since joining a thread a second time throws.
    int Stop()
    {
        PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
        m_thread.join();
        return m_exit;
    }
    // Keeps giving the old handle after Stop(), which a test uses to send to a window that is
    // gone.
    HWND Hwnd() const { return m_hwnd; }
    DWORD Tid() const { return m_tid; }

private:
    std::thread m_thread;
    HWND m_hwnd = nullptr;
    DWORD m_tid = 0;
    int m_exit = -1;
};

// Waits until the log holds a message, up to Seconds.
bool WaitForLogged(UINT Msg, double Seconds)
{
    auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (std::chrono::steady_clock::now() < Until) {
        // Each round looks at a fresh copy of the whole log, so a message logged before the call
        // counts too.
        for (const Seen& S : Taken())
            if (S.Msg == Msg)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Tests also use this answer with a short time to show that a message has not come.
    return false;
}

// Gives each test an empty log and the window class PlvQueueTest, which the Worker's windows use
// as well. RegisterClassExW must therefore have run before a Worker is made.
class MessageTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Log and Peer are globals and would otherwise carry over from the test before.
        Log.clear();
        Peer = nullptr;
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = RecordingProc;
        Class.lpszClassName = u"PlvQueueTest";
        ASSERT_NE(RegisterClassExW(&Class), 0);
    }
    // Leaves nothing of this test in the thread's queue.
    void TearDown() override
    {
        MSG M;
        // Removing is the whole work, so the body is empty. An unfiltered look also takes a
        // WM_QUIT that is still pending, which would end the next test's first GetMessageW loop.
        while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) {
        }
        PlvRootTest::TearDown();
    }

    // The window belongs to the calling thread, so a test that needs another owner calls this on
    // that thread.
    static HWND Make(LPCWSTR Title, HWND Parent = nullptr, DWORD Style = 0)
    {
        return CreateWindowExW(0, u"PlvQueueTest", Title, Style, 0, 0, 0, 0, Parent, nullptr, nullptr, nullptr);
    }
};

TEST_F(MessageTest, PostedMessagesComeInOrderThroughTheFilters)
{
    HWND A = Make(u"a");
    HWND B = Make(u"b");
    HWND Child = Make(u"child", A, WS_CHILD);
    ASSERT_TRUE(A && B && Child);
    // Each post has its own number and wParam, 1 to 5, so the checks below can tell which one was
    // taken.
    ASSERT_TRUE(PostMessageW(A, WM_USER + 10, 1, 0));
    ASSERT_TRUE(PostMessageW(B, WM_USER + 11, 2, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 12, 3, 0));    // a thread message
    ASSERT_TRUE(PostMessageW(Child, WM_USER + 13, 4, 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 14, 5, 0));

    MSG M;
    // The filter on B passes over the older post to A. PM_NOREMOVE leaves the message in the
    // queue, so the GetMessageW that follows returns the same one without blocking.
    ASSERT_TRUE(PeekMessageW(&M, B, 0, 0, PM_NOREMOVE));    // stays
    EXPECT_EQ(M.message, (UINT)WM_USER + 11);
    ASSERT_EQ(GetMessageW(&M, B, 0, 0), TRUE);
    EXPECT_EQ(M.hwnd, B);
    EXPECT_EQ(M.wParam, 2u);
    // B had a single post, now taken. This must be a peek, since GetMessageW would block here.
    EXPECT_FALSE(PeekMessageW(&M, B, WM_USER + 11, WM_USER + 11, PM_REMOVE));

    ASSERT_TRUE(PeekMessageW(&M, (HWND)(LONG_PTR)-1, 0, 0, PM_REMOVE));    // thread messages only
    EXPECT_EQ(M.hwnd, nullptr);
    EXPECT_EQ(M.message, (UINT)WM_USER + 12);
    ASSERT_TRUE(PeekMessageW(&M, A, 0, 0, PM_REMOVE));    // the window and its child
    EXPECT_EQ(M.message, (UINT)WM_USER + 10);
    ASSERT_TRUE(PeekMessageW(&M, A, 0, 0, PM_REMOVE));
    EXPECT_EQ(M.hwnd, Child);
    // A range of numbers with no window filter finds thread messages too: WM_USER + 14 is its
    // lower bound, and the bounds are inclusive.
    ASSERT_TRUE(PeekMessageW(&M, nullptr, WM_USER + 14, WM_USER + 20, PM_REMOVE));
    EXPECT_EQ(M.wParam, 5u);

    // WM_QUIT comes once no other posted message waits, whatever the filter.
    PostQuitMessage(9);
    // Posted after the quit request, yet it is taken before it by the unfiltered GetMessageW
    // below.
    ASSERT_TRUE(PostMessageW(A, WM_USER + 15, 6, 0));
    // The post waiting for A fits neither the window nor the range, so nothing that matches is
    // left and WM_QUIT is given, though it fits neither itself. PM_NOREMOVE keeps it pending for
    // the checks below.
    ASSERT_TRUE(PeekMessageW(&M, B, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(M.message, (UINT)WM_QUIT);
    ASSERT_EQ(GetMessageW(&M, nullptr, 0, 0), TRUE);
    EXPECT_EQ(M.message, (UINT)WM_USER + 15);
    // GetMessageW returns 0 for WM_QUIT, with the exit code 9 in wParam. Taking it uses it up, so
    // the next peek finds nothing.
    EXPECT_EQ(GetMessageW(&M, nullptr, 0, 0), FALSE);
    EXPECT_EQ(M.message, (UINT)WM_QUIT);
    EXPECT_EQ(M.wParam, 9u);
    EXPECT_FALSE(PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE));

    // An error is -1, not 0, so a loop that tests only for a nonzero result would not stop on it.
    EXPECT_EQ(GetMessageW(&M, (HWND)(ULONG_PTR)0x1234, 0, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

// Another process's posts are stamped with its id by the window server
// (tests/windows); this process's own with its own.
TEST_F(MessageTest, ATakenMessageNamesItsPoster)
{
    HWND A = Make(u"a");
    ASSERT_TRUE(A);
    ASSERT_TRUE(PostMessageW(A, WM_USER + 10, 1, 0));
    MSG M;
    ASSERT_EQ(GetMessageW(&M, nullptr, 0, 0), TRUE);
    EXPECT_EQ(Win32_PosterProcessId(), GetCurrentProcessId());
    PostQuitMessage(0);
    // Taking WM_QUIT sets the poster back to 0, because it stems from a request of the thread and
    // not from a post. This also gives the peek below a known value to leave unchanged.
    EXPECT_EQ(GetMessageW(&M, nullptr, 0, 0), FALSE);
    EXPECT_EQ(Win32_PosterProcessId(), 0u);
    // A look that leaves the message changes nothing.
    ASSERT_TRUE(PostMessageW(A, WM_USER + 11, 1, 0));
    ASSERT_TRUE(PeekMessageW(&M, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(Win32_PosterProcessId(), 0u);
}

TEST_F(MessageTest, PostingRefusesWhatCannotBeQueued)
{
    HWND A = Make(u"a");
    ASSERT_NE(A, nullptr);
    // WM_COPYDATA points to memory of the sender that need only last until the call returns. A
    // post returns before the message is handled, so this message can only be sent.
    COPYDATASTRUCT Copy = {1, 0, nullptr};
    EXPECT_FALSE(PostMessageW(A, WM_COPYDATA, 0, (LPARAM)&Copy));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MESSAGE_SYNC_ONLY);
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_THREAD_ID);

    int Posted = 0;
    // The post comes first in the condition, so Posted counts the successful ones: wParams 0 to
    // 9999 go in and the next post fails with Posted at 10000. The bound of 20000 keeps the loop
    // finite should no limit apply.
    while (PostMessageW(A, WM_USER, Posted, 0) && Posted < 20000)
        Posted++;
    EXPECT_EQ(Posted, 10000);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_QUOTA);

    // Destroying the window drops what was posted to it.
    EXPECT_TRUE(DestroyWindow(A));
    MSG M;
    EXPECT_FALSE(PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(A, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageTest, SendRunsOnTheOwnerThreadWhileTheSenderAnswersItsOwn)
{
    Worker W;
    // Made on the test's thread, so the worker's send to Peer can be answered only by this thread,
    // while it waits inside its own SendMessageW.
    HWND Mine = Make(u"mine");
    ASSERT_NE(Mine, nullptr);
    Peer = Mine;
    // Drops what creating the windows logged, so the count below covers the sends alone.
    Log.clear();

    EXPECT_EQ(SendMessageW(W.Hwnd(), WM_USER + 1, 20, 2), 42);
    EXPECT_EQ(SendMessageW(W.Hwnd(), WM_USER + 3, 0, 0), (LRESULT)W.Tid());
    // The worker sends back to this thread while this thread waits for it.
    EXPECT_EQ(SendMessageW(W.Hwnd(), WM_USER + 2, 4, 0), 108);

    std::vector<Seen> Got = Taken();
    // Three sends from here and the one the worker sent back. The nested one is last, because the
    // procedure logs a message before it acts on it.
    ASSERT_EQ(Got.size(), 4u);
    EXPECT_EQ(Got[2].Msg, (UINT)WM_USER + 2);
    EXPECT_EQ(Got[2].Thread, W.Tid());
    EXPECT_EQ(Got[3].Hwnd, Mine);
    EXPECT_EQ(Got[3].Thread, GetCurrentThreadId());

    // Several threads sending at once each get their own answer.
    std::vector<std::thread> Senders;
    // Eight threads with 50 sends each make 400 right answers. A thread compares with its own i *
    // 2 + j, so an answer that went to another sender would mostly lower the count.
    std::atomic<int> Right{0};
    for (int i = 0; i < 8; i++)
        Senders.emplace_back([&, i] {
            for (int j = 0; j < 50; j++)
                if (SendMessageW(W.Hwnd(), WM_USER + 1, i, j) == i * 2 + j)
                    Right++;
        });
    for (auto& T : Senders)
        T.join();
    EXPECT_EQ(Right.load(), 400);

    EXPECT_EQ(W.Stop(), 5);
    // The handle outlives its window. The send returns 0 at once instead of waiting for a thread
    // that has ended.
    EXPECT_EQ(SendMessageW(W.Hwnd(), WM_USER + 1, 1, 1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageTest, ASendToAThreadThatEndsWithoutLookingGetsNothing)
{
    std::promise<HWND> Made;
    // The window is made on this thread, which makes it the owner that the send below has to wait
    // for.
    std::thread Owner([&] {
        Made.set_value(Make(u"never looks"));
        // Ends as soon as the send waits in its queue, without running it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
    });
    HWND Hwnd = Made.get_future().get();
    Log.clear();
    // Starts at -1 so that the 0 expected below must come from the send.
    std::atomic<LRESULT> Result{-1};
    std::atomic<DWORD> Error{0};
    std::thread Sender([&] {
        Result = SendMessageW(Hwnd, WM_USER + 1, 1, 1);
        // The last error is kept per thread, so it has to be read on the thread that sent.
        Error = GetLastError();
    });
    // The owner leaves its wait only once the send has arrived, so this join also shows that the
    // send was queued before the thread ended.
    Owner.join();
    Sender.join();
    EXPECT_EQ(Result.load(), 0);
    EXPECT_EQ(Error.load(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    // The procedure never ran for the message.
    EXPECT_TRUE(Taken().empty());
}

TEST_F(MessageTest, ATimerIsDueAsSoonAsTheClockIsAdvanced)
{
    // A hidden window on a worker thread: a posted message and one sent
    // from a third thread arrive, the 120-second timer is not due yet.
    Worker W(120000);
    ASSERT_TRUE(PostMessageW(W.Hwnd(), WM_USER + 5, 0, 0));
    ASSERT_TRUE(WaitForLogged(WM_USER + 5, 10));
    LRESULT SentAnswer = 0;
    // Joined at once, so SentAnswer is written before it is read and needs no atomic.
    std::thread([&] { SentAnswer = SendMessageW(W.Hwnd(), WM_USER + 3, 0, 0); }).join();
    EXPECT_EQ(SentAnswer, (LRESULT)W.Tid());
    EXPECT_FALSE(IsWindowVisible(W.Hwnd()));
    EXPECT_FALSE(WaitForLogged(WM_TIMER, 0.05));

    // The clock counts in units of 100 ns: 1200000000 is 120 seconds, one period of the worker's
    // timer.
    NtTest_AdvanceClock(1200000000LL * 10);    // ten periods late: one WM_TIMER
    ASSERT_TRUE(WaitForLogged(WM_TIMER, 10));
    // Has the worker handle one more message after the timer before the count is taken.
    ASSERT_TRUE(PostMessageW(W.Hwnd(), WM_USER + 6, 0, 0));
    ASSERT_TRUE(WaitForLogged(WM_USER + 6, 10));
    int Timers = 0;
    for (const Seen& S : Taken())
        if (S.Msg == WM_TIMER) {
            Timers++;
            EXPECT_EQ(S.WParam, 77u);
            EXPECT_EQ(S.LParam, 0);
            EXPECT_EQ(S.Thread, W.Tid());
        }
    EXPECT_EQ(Timers, 1);
    W.Stop();
}

// Calls of TimerRoutine in order. They come from DispatchMessageW on the test's own thread, so no
// lock is needed.
std::vector<std::pair<HWND, UINT_PTR>> Fired;
void TimerRoutine(HWND Hwnd, UINT Msg, UINT_PTR Id, DWORD)
{
    EXPECT_EQ(Msg, (UINT)WM_TIMER);
    Fired.emplace_back(Hwnd, Id);
}

TEST_F(MessageTest, TimersOfTheThreadCallTheirRoutineAndStopWhenKilled)
{
    Fired.clear();
    HWND A = Make(u"a");
    // Without a window the id asked for is not used; the call returns a new one, which is what
    // KillTimer needs later. A window's timer keeps its own id, as with 5 below.
    UINT_PTR First = SetTimer(nullptr, 0, 1000, TimerRoutine);
    UINT_PTR Second = SetTimer(nullptr, 0, 1000, TimerRoutine);
    EXPECT_NE(First, 0u);
    EXPECT_NE(Second, 0u);
    EXPECT_NE(First, Second);
    EXPECT_EQ(SetTimer(A, 5, 1000, nullptr), 5u);
    EXPECT_EQ(SetTimer((HWND)(ULONG_PTR)0x1234, 5, 1000, nullptr), 0u);

    MSG M;
    // Nothing is due yet: the test clock stands still until it is advanced.
    EXPECT_FALSE(PeekMessageW(&M, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    NtTest_AdvanceClock(10000000);    // 1 s
    std::vector<std::pair<HWND, UINT_PTR>> WindowTimers;
    while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) {
        ASSERT_EQ(M.message, (UINT)WM_TIMER);
        // A timer with no routine has lParam 0 and goes to the window procedure. For the two
        // thread timers lParam holds the routine, which DispatchMessageW calls instead.
        if (M.lParam == 0)
            WindowTimers.emplace_back(M.hwnd, M.wParam);
        DispatchMessageW(&M);
    }
    EXPECT_EQ(WindowTimers, (std::vector<std::pair<HWND, UINT_PTR>>{{A, 5}}));
    EXPECT_EQ(Fired, (std::vector<std::pair<HWND, UINT_PTR>>{{nullptr, First}, {nullptr, Second}}));

    // A WM_TIMER naming a routine that no timer registered calls nothing.
    Fired.clear();
    Log.clear();
    // A does have a timer 5, but it was set without a routine, so the pair of id and routine
    // matches no timer. The window procedure is not called either.
    MSG Forged = {A, WM_TIMER, 5, (LPARAM)TimerRoutine, 0, {0, 0}, 0};
    EXPECT_EQ(DispatchMessageW(&Forged), 0);
    EXPECT_TRUE(Fired.empty());
    EXPECT_TRUE(Taken().empty());

    EXPECT_TRUE(KillTimer(nullptr, First));
    EXPECT_FALSE(KillTimer(nullptr, First));
    EXPECT_TRUE(KillTimer(A, 5));
    // One more second makes only Second due, the one timer not killed.
    NtTest_AdvanceClock(10000000);
    while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&M);
    EXPECT_EQ(Fired, (std::vector<std::pair<HWND, UINT_PTR>>{{nullptr, Second}}));
    EXPECT_TRUE(KillTimer(nullptr, Second));
}

TEST_F(MessageTest, WaitingForInputSeesOnlyNewInputUnlessAskedForAny)
{
    HWND A = Make(u"a");
    ASSERT_NE(A, nullptr);
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(30));

    // Joined before the wait, so the message is surely queued and the wait without a time limit
    // returns at once.
    std::thread([&] { PostMessageW(A, WM_USER, 0, 0); }).join();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    // The mask decides: a posted message does not count as a sent one.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_SENDMESSAGE), WAIT_TIMEOUT);

    // Once the thread has looked, the message waiting is no longer new.
    MSG M;
    ASSERT_TRUE(PeekMessageW(&M, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    // With MWMO_INPUTAVAILABLE, input that was already looked at but is still queued counts as
    // well.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);

    // A post from another thread wakes a wait that is already waiting.
    DWORD Self = GetCurrentThreadId();
    std::thread Later([&] {
        // Holds the post back until this test's thread is waiting; a post made earlier would only
        // show that the wait finds input already there.
        EXPECT_TRUE(Win32Test_WaitForInputWait(Self, 10000));
        PostMessageW(A, WM_USER + 1, 0, 0);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_POSTMESSAGE), WAIT_OBJECT_0);
    Later.join();

    // A timer wakes it when the clock is advanced.
    ASSERT_TRUE(PeekMessageW(&M, nullptr, 0, 0, PM_NOREMOVE));
    // 60000 ms are the 600000000 units of 100 ns by which the other thread advances the clock. The
    // peek before it makes the queued posts old, so only the timer can end the wait.
    SetTimer(A, 1, 60000, nullptr);
    std::thread Advance([Self] {
        EXPECT_TRUE(Win32Test_WaitForInputWait(Self, 10000));
        NtTest_AdvanceClock(600000000LL);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_TIMER), WAIT_OBJECT_0);
    Advance.join();
    KillTimer(A, 1);

    // Waiting for all handles and input together is refused outright.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_WAITALL), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST_F(MessageTest, WaitingForHandlesAndInputTogether)
{
    HWND A = Make(u"a");
    // Manual reset and not set at first. It stays set after a wait has seen it, hence the
    // ResetEvent below; otherwise the last wait would report the event and not the input.
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(A && Event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &Event, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    std::thread([&] { SetEvent(Event); }).join();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &Event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
    ResetEvent(Event);
    DWORD Self = GetCurrentThreadId();
    std::thread Later([&] {
        EXPECT_TRUE(Win32Test_WaitForInputWait(Self, 10000));
        PostMessageW(A, WM_USER, 0, 0);
    });
    // Input is reported as the index after the last handle, so with one handle it is WAIT_OBJECT_0
    // + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &Event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    Later.join();
    CloseHandle(Event);
}

TEST_F(MessageTest, RegisteredMessagesAreOneNumberPerName)
{
    UINT Taskbar = RegisterWindowMessageW(u"TaskbarCreated");
    // Registered messages lie from 0xC000 to 0xFFFF, above the WM_USER numbers used elsewhere
    // here. Names are compared without regard to case.
    EXPECT_GE(Taskbar, 0xC000u);
    EXPECT_LE(Taskbar, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW(u"TASKBARCREATED"), Taskbar);
    EXPECT_NE(RegisterWindowMessageW(u"PlvDriveNotify"), Taskbar);
    // The names differ in their last letter alone, so the whole name has to count.
    EXPECT_NE(RegisterWindowMessageW(u"PlvDriveNotifz"), RegisterWindowMessageW(u"PlvDriveNotify"));
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}
}

namespace {

// What the test's two message hooks saw, and the hook handles they pass
// the message on with.
std::vector<std::string> HookSeen;
// Filled in by the test when it installs the hooks; the procedures read them when they run, so
// both must be set before the first message is taken.
HHOOK OlderHook = nullptr, LaterHook = nullptr;

// Writes one hook call as text: WM_USER + 1 with wParam 6, looked at but left, becomes "later keep
// 1025 6". From here on the plain name Seen means this function and hides the struct above.
std::string Seen(const char* Who, WPARAM Removed, const MSG* M)
{
    return std::string(Who) + (Removed == PM_REMOVE ? " remove " : " keep ") + std::to_string(M->message) + " " +
           std::to_string(M->wParam);
}

LRESULT OlderHookProc(int Code, WPARAM Removed, LPARAM Msg)
{
    // Logged before passing the message on, so the log holds the calls in the order they were
    // made.
    HookSeen.push_back(Seen("older", Removed, (const MSG*)Msg));
    return CallNextHookEx(OlderHook, Code, Removed, Msg);
}

// Wipes the message whose wParam is 7, as a hook that takes a key does.
LRESULT LaterHookProc(int Code, WPARAM Removed, LPARAM Msg)
{
    auto* M = (MSG*)Msg;
    // Logged before the wipe, so this entry shows the message as it came, while the older hook
    // logs what is left of it.
    HookSeen.push_back(Seen("later", Removed, M));
    if (Code == HC_ACTION && M->wParam == 7)
        *M = MSG{};
    return CallNextHookEx(LaterHook, Code, Removed, Msg);
}

}  // namespace

TEST_F(MessageTest, MessageHooksSeeEachTakenMessageLatestFirstAndMayChangeIt)
{
    HWND A = Make(u"a");
    ASSERT_NE(A, nullptr);
    HookSeen.clear();
    // Both are bound to this thread. The later one is called first and reaches the older one only
    // through CallNextHookEx.
    OlderHook = SetWindowsHookExW(WH_GETMESSAGE, OlderHookProc, nullptr, GetCurrentThreadId());
    LaterHook = SetWindowsHookExW(WH_GETMESSAGE, LaterHookProc, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(OlderHook && LaterHook && OlderHook != LaterHook);
    ASSERT_TRUE(PostMessageW(A, WM_USER + 1, 6, 0));
    ASSERT_TRUE(PostMessageW(A, WM_USER + 2, 7, 0));
    MSG M;
    // Looking without removing calls the hooks too, so the first message is logged twice by each:
    // as keep here and as remove in the GetMessageW below.
    ASSERT_TRUE(PeekMessageW(&M, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(M.message, (UINT)WM_USER + 1);
    ASSERT_EQ(GetMessageW(&M, nullptr, 0, 0), TRUE);
    // A message was taken, so the peek still succeeds although the hook emptied it.
    ASSERT_TRUE(PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(M.message, 0u) << "the later hook wiped it";
    const std::string Six = std::to_string(WM_USER + 1) + " 6", Seven = std::to_string(WM_USER + 2) + " 7";
    EXPECT_EQ(HookSeen, (std::vector<std::string>{"later keep " + Six, "older keep " + Six, "later remove " + Six,
                                                  "older remove " + Six, "later remove " + Seven, "older remove 0 0"}));

    // Unhooked, a hook sees nothing more, and its handle is gone.
    HookSeen.clear();
    EXPECT_TRUE(UnhookWindowsHookEx(LaterHook));
    EXPECT_FALSE(UnhookWindowsHookEx(LaterHook));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HOOK_HANDLE);
    // The same message as the one wiped before; it now arrives whole, as the hook that wiped it is
    // gone.
    ASSERT_TRUE(PostMessageW(A, WM_USER + 2, 7, 0));
    ASSERT_TRUE(PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(M.wParam, 7u);
    EXPECT_EQ(HookSeen, std::vector<std::string>{"older remove " + Seven});
    EXPECT_TRUE(UnhookWindowsHookEx(OlderHook));

    // Another thread's messages, all threads' and other kinds of hook are
    // not hooked here.
    struct Refused {
        int Kind;
        HOOKPROC Proc;
        DWORD Thread;
        DWORD Error;
    } Cases[] = {{WH_GETMESSAGE, OlderHookProc, GetCurrentThreadId() + 1, ERROR_INVALID_THREAD_ID},
                 {WH_GETMESSAGE, OlderHookProc, 0, ERROR_INVALID_THREAD_ID},
                 {WH_GETMESSAGE, nullptr, GetCurrentThreadId(), ERROR_INVALID_FILTER_PROC},
                 {2 /* WH_KEYBOARD */, OlderHookProc, GetCurrentThreadId(), ERROR_INVALID_HOOK_FILTER}};
    // Each case is refused with no hook handle and an error that names the argument at fault.
    for (const Refused& C : Cases) {
        EXPECT_EQ(SetWindowsHookExW(C.Kind, C.Proc, nullptr, C.Thread), nullptr) << C.Kind << " " << C.Thread;
        EXPECT_EQ(GetLastError(), C.Error) << C.Kind << " " << C.Thread;
    }
}
