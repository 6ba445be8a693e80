// Window classes, windows and message-only windows, their longs and
// properties, and the searches over them, in one process.
#include "win32/win32.h"

#include "testing/plvtest.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// One message as the window procedure got it. LParam is not kept: for WM_CREATE it points to a
// structure that is valid only during the call.
struct Seen {
    HWND Hwnd;
    UINT Msg;
    WPARAM WParam;
};
// Guards Log while messages arrive and while MessagesOf reads it. Tests that touch Log directly do
// so when no other thread is sending messages.
std::mutex SeenLock;
std::vector<Seen> Log;
// What RecordingProc answers to WM_CREATE; 0 leaves the answer to DefWindowProcW, and -1 refuses
// the window.
LRESULT CreateAnswer = 0;
// FALSE makes RecordingProc refuse at WM_NCCREATE, before WM_CREATE is sent.
BOOL NcCreateAnswer = TRUE;
// The last argument of CreateWindowExW as the latest WM_CREATE delivered it.
LPVOID CreateParam = nullptr;

// Window procedure of the test classes. It logs a message before deciding on the answer, so
// windows whose creation is refused leave their trace in Log too.
LRESULT RecordingProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    {
        // The lock ends with this block: DefWindowProcW may send further messages to this same
        // procedure, as WM_SYSCOMMAND leads to WM_CLOSE, and the mutex cannot be taken twice by
        // one thread.
        std::lock_guard<std::mutex> Guard(SeenLock);
        Log.push_back({Hwnd, Msg, WParam});
    }
    if (Msg == WM_NCCREATE && !NcCreateAnswer)
        return FALSE;
    if (Msg == WM_CREATE) {
        CreateParam = ((const CREATESTRUCTW*)LParam)->lpCreateParams;
        if (CreateAnswer != 0)
            return CreateAnswer;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

// Picks one window's messages out of Log in the order they arrived, so that messages to other
// windows do not disturb a comparison.
std::vector<UINT> MessagesOf(HWND Hwnd)
{
    std::lock_guard<std::mutex> Guard(SeenLock);
    std::vector<UINT> Out;
    for (const Seen& S : Log)
        if (S.Hwnd == Hwnd)
            Out.push_back(S.Msg);
    return Out;
}

// Gives a test a clean log, default answers and a registered class with 16 extra bytes per window,
// enough for two pointer-sized slots at 0 and 8.
class WindowTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The log and the answers are globals that outlive a test, so what the previous test left
        // must be reset before a window is made.
        Log.clear();
        CreateAnswer = 0;
        NcCreateAnswer = TRUE;
        CreateParam = nullptr;
        // The name has to be free again here: registering a name that is taken gives 0, and the
        // assertion would end the test.
        Atom = Register(u"PlvTestWindow", 16);
        ASSERT_NE(Atom, 0);
    }

    // Returns the class atom, or 0 with the last error set. The class has no instance handle,
    // which is why the tests pass nullptr to UnregisterClassW.
    static ATOM Register(LPCWSTR Name, int WndExtra = 0)
    {
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = RecordingProc;
        Class.cbWndExtra = WndExtra;
        Class.lpszClassName = Name;
        return RegisterClassExW(&Class);
    }

    // Makes a window of no size. What Parent means depends on the rest: the parent with WS_CHILD,
    // the owner without it, and HWND_MESSAGE asks for a message-only window.
    static HWND Make(LPCWSTR Title, HWND Parent = nullptr, DWORD Style = 0, LPCWSTR Class = u"PlvTestWindow")
    {
        return CreateWindowExW(0, Class, Title, Style, 0, 0, 0, 0, Parent, nullptr, nullptr, nullptr);
    }

    // Stands for the class name when wrapped in MAKEINTATOM.
    ATOM Atom = 0;
};

TEST_F(WindowTest, ClassesAreNamedIgnoringCaseAndKeptWhileTheyHaveWindows)
{
    EXPECT_EQ(Register(u"plvtestWINDOW"), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

    WNDCLASSEXW Info = {};
    // The answer is the atom itself rather than plain TRUE, and the name comes back in the
    // spelling it was registered with, not the one asked for.
    EXPECT_EQ(GetClassInfoExW(nullptr, u"PLVTESTWINDOW", &Info), (BOOL)Atom);
    EXPECT_EQ(Info.lpfnWndProc, RecordingProc);
    EXPECT_EQ(Info.cbWndExtra, 16);
    EXPECT_EQ(std::u16string(Info.lpszClassName), u"PlvTestWindow");

    EXPECT_EQ(Make(u"x", nullptr, 0, u"NoSuchClass"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);

    HWND ByAtom = Make(u"by atom", nullptr, 0, MAKEINTATOM(Atom));
    ASSERT_NE(ByAtom, nullptr);
    WCHAR Name[64];
    EXPECT_EQ(GetClassNameW(ByAtom, Name, 64), 13);
    EXPECT_EQ(std::u16string(Name), u"PlvTestWindow");
    EXPECT_EQ(GetClassNameW(ByAtom, Name, 4), 3);    // cut to the buffer, with its zero
    EXPECT_EQ(std::u16string(Name), u"Plv");

    // ByAtom still lives, so the class must stay. Once it is destroyed, the same call succeeds,
    // here with the name in another case.
    EXPECT_FALSE(UnregisterClassW(u"PlvTestWindow", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(ByAtom));
    EXPECT_TRUE(UnregisterClassW(u"plvtestwindow", nullptr));
    EXPECT_FALSE(UnregisterClassW(u"PlvTestWindow", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_DOES_NOT_EXIST);

    WNDCLASSEXW Bad = {};
    // The procedure and the name are good, so the size, one byte short, is the only reason to
    // refuse.
    Bad.cbSize = sizeof Bad - 1;
    Bad.lpfnWndProc = RecordingProc;
    Bad.lpszClassName = u"Bad";
    EXPECT_EQ(RegisterClassExW(&Bad), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(WindowTest, CreationRunsNcCreateAndCreateAndEitherMayRefuse)
{
    int Param = 7;
    HWND Hwnd = CreateWindowExW(0, u"PlvTestWindow", u"Title", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &Param);
    ASSERT_NE(Hwnd, nullptr);
    EXPECT_EQ(MessagesOf(Hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(CreateParam, &Param);
    WCHAR Title[16];
    EXPECT_EQ(GetWindowTextW(Hwnd, Title, 16), 5);    // DefWindowProcW's WM_NCCREATE took the title
    EXPECT_EQ(std::u16string(Title), u"Title");
    EXPECT_EQ(GetWindowTextLengthW(Hwnd), 5);

    CreateAnswer = -1;
    Log.clear();
    EXPECT_EQ(Make(u"refused"), nullptr);
    // CreateWindowExW gave back no handle, so the refused window's handle is read from the first
    // log entry; its four messages must be there.
    ASSERT_GE(Log.size(), 4u);
    HWND Refused = Log[0].Hwnd;
    EXPECT_EQ(MessagesOf(Refused), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(Refused));

    CreateAnswer = 0;
    NcCreateAnswer = FALSE;
    Log.clear();
    EXPECT_EQ(Make(u"refused early"), nullptr);
    ASSERT_FALSE(Log.empty());
    // A window refused at WM_NCCREATE gets no WM_CREATE, yet both messages of destruction still
    // reach it.
    EXPECT_EQ(MessagesOf(Log[0].Hwnd), (std::vector<UINT>{WM_NCCREATE, WM_DESTROY, WM_NCDESTROY}));

    // NcCreateAnswer is still FALSE and would refuse this window as well; the error code shows
    // that the missing parent was the reason.
    EXPECT_EQ(Make(u"child", nullptr, WS_CHILD), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_TLW_WITH_WSCHILD);

    // The desktop as the owner of a top-level window: the window has none.
    NcCreateAnswer = TRUE;
    HWND Unowned = Make(u"unowned", GetDesktopWindow());
    ASSERT_NE(Unowned, nullptr);
    EXPECT_EQ(GetWindow(Unowned, GW_OWNER), nullptr);
    EXPECT_EQ(GetParent(Unowned), nullptr);
}

TEST_F(WindowTest, DestructionTakesChildrenAndOnlyTheOwnerThreadMayDoIt)
{
    // The tree is Parent with First and Second below it, and Grandchild below First. It is deep
    // enough to tell a depth-first walk from one level by level.
    HWND Parent = Make(u"parent");
    HWND First = Make(u"first", Parent, WS_CHILD);
    HWND Second = Make(u"second", Parent, WS_CHILD);
    HWND Grandchild = Make(u"grandchild", First, WS_CHILD);
    ASSERT_TRUE(Parent && First && Second && Grandchild);
    EXPECT_EQ(GetParent(First), Parent);
    EXPECT_EQ(GetParent(Grandchild), First);
    EXPECT_EQ(GetParent(Parent), nullptr);

    BOOL FromOther = TRUE;
    DWORD OtherError = 0;
    std::thread([&] {
        FromOther = DestroyWindow(Parent);
        // The last error belongs to a thread, so it must be read on the thread that made the
        // failed call.
        OtherError = GetLastError();
    }).join();
    EXPECT_FALSE(FromOther);
    EXPECT_EQ(OtherError, (DWORD)ERROR_ACCESS_DENIED);

    Log.clear();
    EXPECT_TRUE(DestroyWindow(Parent));
    std::vector<std::pair<HWND, UINT>> Order;
    for (const Seen& S : Log)
        Order.emplace_back(S.Hwnd, S.Msg);
    // WM_DESTROY goes down the tree, a window before its children, and First's whole branch before
    // Second. WM_NCDESTROY then comes in exactly the reverse order, so a window gets it after all
    // its descendants.
    std::vector<std::pair<HWND, UINT>> Expected = {
        {Parent, WM_DESTROY},       {First, WM_DESTROY},  {Grandchild, WM_DESTROY}, {Second, WM_DESTROY},
        {Second, WM_NCDESTROY},     {Grandchild, WM_NCDESTROY}, {First, WM_NCDESTROY}, {Parent, WM_NCDESTROY}};
    EXPECT_EQ(Order, Expected);
    for (HWND Gone : {Parent, First, Second, Grandchild})
        EXPECT_FALSE(IsWindow(Gone));
    EXPECT_FALSE(DestroyWindow(Parent));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(GetWindowLongPtrW(First, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, WindowLongsKeepWhatIsSetAndCheckTheirIndex)
{
    HWND Hwnd = Make(u"longs", nullptr, WS_POPUP);
    ASSERT_NE(Hwnd, nullptr);
    // Negative indexes name fixed fields, the others are byte offsets into the 16 extra bytes.
    // Values wider than 32 bits show that a whole pointer is kept.
    struct Case {
        int Index;
        LONG_PTR Value;
    } Cases[] = {{GWLP_USERDATA, (LONG_PTR)0x123456789ABCLL}, {GWLP_ID, 42},
                 {GWL_EXSTYLE, WS_EX_TOOLWINDOW},             {0, -5},
                 {8, (LONG_PTR)0x7FFF0000FFFFLL}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Index);
        LONG_PTR Before = GetWindowLongPtrW(Hwnd, C.Index);
        // The call returns the old value, which may well be 0, so only the last error tells
        // success from failure. The 99 proves that success clears it.
        SetLastError(99);
        EXPECT_EQ(SetWindowLongPtrW(Hwnd, C.Index, C.Value), Before);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(GetWindowLongPtrW(Hwnd, C.Index), C.Value);
    }
    // The two extra slots do not overlap, and a 32-bit read sees the low half.
    EXPECT_EQ(GetWindowLongPtrW(Hwnd, 0), -5);
    // The slot at 8 holds 0x7FFF0000FFFF: its low half is 0x0000FFFF and its high half, at offset
    // 12, is 0x7FFF.
    EXPECT_EQ(GetWindowLongW(Hwnd, 8), (LONG)0x0000FFFF);
    EXPECT_EQ(GetWindowLongW(Hwnd, GWL_STYLE), (LONG)WS_POPUP);

    // A pointer at 9 would end at 17, past the 16 bytes, and 16 starts beyond them; -30 and -1
    // name no field.
    for (int Bad : {9, 16, -30, -1}) {
        SCOPED_TRACE(Bad);
        SetLastError(0);
        EXPECT_EQ(GetWindowLongPtrW(Hwnd, Bad), 0);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
        EXPECT_EQ(SetWindowLongPtrW(Hwnd, Bad, 1), 0);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
    }
    EXPECT_EQ(GetWindowLongW(Hwnd, 13), 0);    // 13 + 4 > 16
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);
    EXPECT_EQ(SetWindowLongW(Hwnd, 12, 77), (LONG)0x7FFF);    // the high half of the slot at 8
    // 77 is 0x4D: it replaces the high half while the low half stays 0x0000FFFF.
    EXPECT_EQ(GetWindowLongPtrW(Hwnd, 8), (LONG_PTR)0x4D0000FFFFLL);
}

// A subclass procedure sees the messages first and hands them on.
WNDPROC Original = nullptr;
// Counts the WM_USER + 1 messages alone, so that other traffic to the window does not change it.
int SubclassCalls = 0;
// Adds 1000 to the answer of the procedure below, so a result of 1000 shows that both ran and that
// the inner one gave 0. Original must be set before a message arrives here.
LRESULT Subclass(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_USER + 1) {
        SubclassCalls++;
        return 1000 + CallWindowProcW(Original, Hwnd, Msg, WParam, LParam);
    }
    return CallWindowProcW(Original, Hwnd, Msg, WParam, LParam);
}

TEST_F(WindowTest, SubclassingReplacesTheProcedure)
{
    HWND Hwnd = Make(u"sub");
    ASSERT_NE(Hwnd, nullptr);
    SubclassCalls = 0;
    Original = (WNDPROC)SetWindowLongPtrW(Hwnd, GWLP_WNDPROC, (LONG_PTR)Subclass);
    EXPECT_EQ(Original, RecordingProc);
    Log.clear();
    EXPECT_EQ(SendMessageW(Hwnd, WM_USER + 1, 3, 0), 1000);
    EXPECT_EQ(SubclassCalls, 1);
    // RecordingProc logged the message once, so it was handed on exactly one time.
    EXPECT_EQ(MessagesOf(Hwnd), (std::vector<UINT>{WM_USER + 1}));
    // A null procedure is refused and the subclass stays in place, as the read below confirms.
    EXPECT_EQ(SetWindowLongPtrW(Hwnd, GWLP_WNDPROC, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetWindowLongPtrW(Hwnd, GWLP_WNDPROC), (LONG_PTR)Subclass);
}

TEST_F(WindowTest, PropertiesAreNamedIgnoringCaseAndGoWithTheWindow)
{
    HWND Hwnd = Make(u"props");
    ASSERT_NE(Hwnd, nullptr);
    // The addresses of these serve as three distinct values; the numbers in them do not matter.
    int A = 0, B = 0, C = 0;
    EXPECT_TRUE(SetPropW(Hwnd, u"HttpClientPtr", &A));
    // The name here is an atom, a number in place of a pointer to text, and it must not be read as
    // a string.
    EXPECT_TRUE(SetPropW(Hwnd, MAKEINTATOM(0xC123), &B));
    EXPECT_EQ(GetPropW(Hwnd, u"HTTPCLIENTPTR"), &A);
    EXPECT_EQ(GetPropW(Hwnd, MAKEINTATOM(0xC123)), &B);
    EXPECT_EQ(GetPropW(Hwnd, u"Other"), nullptr);
    EXPECT_TRUE(SetPropW(Hwnd, u"httpclientptr", &C));    // the same property
    EXPECT_EQ(GetPropW(Hwnd, u"HttpClientPtr"), &C);
    EXPECT_EQ(RemovePropW(Hwnd, u"HttpClientPtr"), &C);
    EXPECT_EQ(GetPropW(Hwnd, u"HttpClientPtr"), nullptr);
    EXPECT_EQ(RemovePropW(Hwnd, u"HttpClientPtr"), nullptr);
    EXPECT_TRUE(DestroyWindow(Hwnd));
    EXPECT_FALSE(SetPropW(Hwnd, u"x", &A));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, SearchesTellTopLevelMessageOnlyAndChildWindowsApart)
{
    ASSERT_NE(Register(u"PlvOtherClass"), 0);
    HWND Main = Make(u"Lumavault Drive");
    // Two top-level windows, two message-only ones and a child, with titles and classes shared
    // across the kinds, so that a search in the wrong group would find something.
    HWND Messaging = Make(u"Lumavault Drive Messaging", HWND_MESSAGE);
    HWND Messaging2 = Make(u"Second", HWND_MESSAGE, 0, u"PlvOtherClass");
    HWND Child = Make(u"Child", Main, WS_CHILD);
    HWND Other = Make(u"Other", nullptr, 0, u"PlvOtherClass");
    ASSERT_TRUE(Main && Messaging && Messaging2 && Child && Other);

    // One call of FindWindowExW. A null Class or Title matches anything, and the search starts
    // behind After; the rows expect windows in the order they were made. The rows without class
    // and title also need that no other top-level window is left over.
    struct Case {
        HWND Parent;
        HWND After;
        LPCWSTR Class;
        LPCWSTR Title;
        HWND Expected;
    } Cases[] = {
        {nullptr, nullptr, u"PlvTestWindow", nullptr, Main},
        {nullptr, nullptr, u"plvtestwindow", u"LUMAVAULT DRIVE", Main},
        {nullptr, nullptr, u"PlvTestWindow", u"Lumavault Drive Messaging", nullptr},    // message-only
        {nullptr, nullptr, nullptr, u"Child", nullptr},    // a child is not top-level
        {nullptr, nullptr, nullptr, nullptr, Main},
        {nullptr, Main, nullptr, nullptr, Other},
        {nullptr, Other, nullptr, nullptr, nullptr},
        {HWND_MESSAGE, nullptr, u"PlvTestWindow", nullptr, Messaging},
        {HWND_MESSAGE, nullptr, nullptr, u"second", Messaging2},
        {HWND_MESSAGE, Messaging, nullptr, nullptr, Messaging2},
        {Main, nullptr, nullptr, nullptr, Child},
        {Main, Child, nullptr, nullptr, nullptr},
        {nullptr, nullptr, u"NoSuchClass", nullptr, nullptr},
    };
    for (const Case& C : Cases) {
        // The case number is the distance of C from the start of the array, which works because
        // the loop takes C by reference and not as a copy.
        SCOPED_TRACE(std::string(C.Title ? "titled" : "any title") + " case " + std::to_string(&C - Cases));
        EXPECT_EQ(FindWindowExW(C.Parent, C.After, C.Class, C.Title), C.Expected);
    }
    EXPECT_EQ(FindWindowW(u"PlvOtherClass", nullptr), Other);
    EXPECT_EQ(FindWindowW(nullptr, u"Lumavault Drive Messaging"), nullptr);
    // FindWindowW takes an atom for the class as well, and both conditions have to hold.
    EXPECT_EQ(FindWindowW(MAKEINTATOM(Atom), u"Lumavault Drive"), Main);
}

TEST_F(WindowTest, HandlesAreThirtyTwoBitAndNameTheirProcessAndThread)
{
    HWND Hwnd = Make(u"Wide Title");
    ASSERT_NE(Hwnd, nullptr);
    // The upper half must be clear for a handle to survive being stored in 32 bits.
    EXPECT_EQ((ULONG_PTR)Hwnd >> 32, 0u);
    // A handle kept in a 32-bit signed field comes back sign-extended.
    HWND Extended = (HWND)(LONG_PTR)(LONG)(DWORD)(ULONG_PTR)Hwnd;
    EXPECT_TRUE(IsWindow(Extended));
    WCHAR Title[32];
    EXPECT_EQ(GetWindowTextW(Extended, Title, 32), 10);
    DWORD Pid = 0;
    DWORD Tid = GetWindowThreadProcessId(Hwnd, &Pid);
    EXPECT_EQ(Pid, (DWORD)getpid());
    EXPECT_EQ(Tid, GetCurrentThreadId());
    EXPECT_EQ(GetWindowThreadProcessId(nullptr, &Pid), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);

    // The windows are all kept alive, since a handle may be used again only after its window is
    // gone.
    std::vector<HWND> Many;
    for (int i = 0; i < 50; i++)
        Many.push_back(Make(u"many"));
    // std::unique notices only equal neighbours, so the handles are sorted first; it returns the
    // end when there were no duplicates.
    std::sort(Many.begin(), Many.end());
    EXPECT_EQ(std::unique(Many.begin(), Many.end()), Many.end());
}

TEST_F(WindowTest, ShowingAndDefaultHandling)
{
    HWND Hwnd = Make(u"shown", nullptr, WS_VISIBLE);
    ASSERT_NE(Hwnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(Hwnd));
    // WS_VISIBLE adds WM_SHOWWINDOW after WM_CREATE; a window made without it gets just the first
    // two.
    EXPECT_EQ(MessagesOf(Hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SHOWWINDOW}));
    Log.clear();
    // ShowWindow returns whether the window was visible before the call, not whether it worked.
    // Showing what is already shown sends no message.
    EXPECT_TRUE(ShowWindow(Hwnd, SW_SHOW));    // was visible
    EXPECT_TRUE(MessagesOf(Hwnd).empty());
    EXPECT_TRUE(ShowWindow(Hwnd, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(Hwnd));
    EXPECT_FALSE(ShowWindow(Hwnd, SW_HIDE));
    EXPECT_FALSE(IsIconic(Hwnd));
    // FALSE because the window was hidden just before; the minimising itself succeeds.
    EXPECT_FALSE(ShowWindow(Hwnd, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(Hwnd));
    ShowWindow(Hwnd, SW_SHOW);
    EXPECT_TRUE(IsIconic(Hwnd)) << "showing keeps the window minimised";
    ShowWindow(Hwnd, SW_RESTORE);
    EXPECT_FALSE(IsIconic(Hwnd));
    EXPECT_FALSE(IsIconic(nullptr));
    ShowWindow(Hwnd, SW_HIDE);

    EXPECT_TRUE(SetWindowTextW(Hwnd, u"renamed"));
    WCHAR Title[16];
    // WM_GETTEXT takes the buffer size with room for the ending zero but answers the length
    // without it: 7 for "renamed".
    EXPECT_EQ(SendMessageW(Hwnd, WM_GETTEXT, 16, (LPARAM)Title), 7);
    EXPECT_EQ(std::u16string(Title), u"renamed");
    EXPECT_EQ(SendMessageW(Hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);

    // The icons of each kind are kept apart; setting one gives back the one
    // before, and the second small kind is asked for, never set.
    HICON Small = (HICON)(LONG_PTR)0x101, Big = (HICON)(LONG_PTR)0x202;
    EXPECT_EQ(SendMessageW(Hwnd, WM_SETICON, ICON_SMALL, (LPARAM)Small), 0);
    EXPECT_EQ(SendMessageW(Hwnd, WM_SETICON, ICON_BIG, (LPARAM)Big), 0);
    EXPECT_EQ(SendMessageW(Hwnd, WM_GETICON, ICON_SMALL, 0), (LRESULT)Small);
    EXPECT_EQ(SendMessageW(Hwnd, WM_GETICON, ICON_SMALL2, 0), (LRESULT)Small);
    EXPECT_EQ(SendMessageW(Hwnd, WM_GETICON, ICON_BIG, 0), (LRESULT)Big);
    EXPECT_EQ(SendMessageW(Hwnd, WM_SETICON, ICON_SMALL2, (LPARAM)Big), 0);
    // Getting Small back shows that the attempt to set ICON_SMALL2 did not disturb it. Setting 0
    // takes the icon away.
    EXPECT_EQ(SendMessageW(Hwnd, WM_SETICON, ICON_SMALL, 0), (LRESULT)Small);
    EXPECT_EQ(SendMessageW(Hwnd, WM_GETICON, ICON_SMALL, 0), 0);

    Log.clear();
    EXPECT_EQ(SendMessageW(Hwnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);    // closes, and closing destroys
    // The whole chain runs inside the one SendMessageW call, so the log is complete when it
    // returns.
    EXPECT_EQ(MessagesOf(Hwnd), (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(Hwnd));

    // The lowest bit alone says that a network is present; the others are reserved and masked off.
    EXPECT_EQ(GetSystemMetrics(SM_NETWORK) & 1, 1);
}

TEST_F(WindowTest, WindowsOfAnEndedThreadAreGone)
{
    HWND Worker = nullptr;
    // A window belongs to the thread that made it, so it goes when that thread ends, without a
    // call of DestroyWindow.
    std::thread([&] { Worker = Make(u"worker"); }).join();
    ASSERT_NE(Worker, nullptr);
    EXPECT_FALSE(IsWindow(Worker));
    EXPECT_EQ(FindWindowW(nullptr, u"worker"), nullptr);
    // The failure shows in the last error; the 0 could as well be an ordinary answer to the
    // message.
    EXPECT_EQ(SendMessageW(Worker, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_TRUE(UnregisterClassW(u"PlvTestWindow", nullptr));    // it counts no window any more
}
}
