/*
 * Runs DoDragDrop on queued pointer steps instead of a real mouse and compares the calls, effects
 * and results that come back. Each drag test queues its steps first, because DoDragDrop works
 * through them before it returns. Targets log their calls as words in one string, so a whole drag
 * is checked with one comparison. Two tests keep source and targets in one process; the other two
 * fork a child that owns the target and reports through its exit status. Parent and child meet at
 * two named events: one says the target is registered, the other that the drag is over.
 */
#include "ole/dragdrop.h"
#include "ole/oletest.h"
#include "transfer.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class DragDropTest : public PlvRootTest {};

// A target that takes the effects it wants of those offered and records
// its calls; at the drop it checks what it was given.
class RecordingTarget final : public Com_Object<RecordingTarget, IDropTarget, IID_IDropTarget> {
public:
    // Wanted is a mask: with COPY and MOVE offered and COPY wanted, each call leaves COPY; with
    // MOVE alone offered it leaves none.
    explicit RecordingTarget(DWORD Wanted) : m_wanted(Wanted) {}
    std::string Calls;
    // Three states: this text while no drop came, empty after a drop whose data was right,
    // otherwise what CheckTransferred found wrong.
    std::string Dropped = "nothing dropped";

    HRESULT DragEnter(IDataObject* Object, DWORD, POINTL, DWORD* Effect) override
    {
        FORMATETC Drop = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // QueryGetData asks for the format without rendering it. A lacking object or format gets a
        // word of its own, so the comparison of Calls fails.
        Calls += Object != NULL && Object->QueryGetData(&Drop) == S_OK ? "enter " : "enter-without-data ";
        *Effect &= m_wanted;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* Effect) override
    {
        Calls += "over ";
        *Effect &= m_wanted;
        return S_OK;
    }
    HRESULT DragLeave() override
    {
        Calls += "leave ";
        return S_OK;
    }
    HRESULT Drop(IDataObject* Object, DWORD, POINTL, DWORD* Effect) override
    {
        Calls += "drop ";
        // The data is read inside the call, while the source's object is sure to be there.
        Dropped = CheckTransferred(Object);
        *Effect &= m_wanted;
        return S_OK;
    }

private:
    DWORD m_wanted;
};

// Goes on while the left button is down; Escape cancels.
class TestDropSource final : public Com_Object<TestDropSource, IDropSource, IID_IDropSource> {
public:
    // The effects in the order they were reported, one for each call of GiveFeedback.
    std::vector<DWORD> Feedback;
    HRESULT QueryContinueDrag(BOOL Escape, DWORD KeyState) override
    {
        // Escape is looked at before the button, since the cancelling steps still have the left
        // button down.
        if (Escape)
            return DRAGDROP_S_CANCEL;
        return KeyState & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT GiveFeedback(DWORD Effect) override
    {
        Feedback.push_back(Effect);
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
};

// X and Y are screen coordinates for a popup and client coordinates of the parent for a child. The
// popup has no frame, so a child at 100, 100 in a popup at 100, 100 lies at 200, 200 on the
// screen.
HWND NewWindow(HWND Parent, int X, int Y, int Width, int Height)
{
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"PlvDropTest";
    // From the second call on, the class exists and registering it fails; the result is not looked
    // at because the window can be made from the class already there.
    RegisterClassExW(&Class);
    return CreateWindowExW(0, u"PlvDropTest", u"", (Parent != NULL ? WS_CHILD : WS_POPUP) | WS_VISIBLE, X, Y, Width,
                           Height, Parent, NULL, NULL, NULL);
}

// One state of the pointer, in screen coordinates, as DoDragDrop is to see it.
struct Step {
    LONG X, Y;
    DWORD Keys;
    BOOL Escape;
};

// A drag over a folder window (A, 400 x 300 at 100, 100) and a smaller
// window inside it (B, 100 x 100 at 200, 200).
TEST_F(DragDropTest, DragsFollowThePointerOverTheTargets)
{
    struct Case {
        const char* Name;
        DWORD Allowed;
        DWORD WantedByA;
        std::vector<Step> Steps;
        HRESULT Result;
        DWORD Effect;
        const char* CallsOfA;
        const char* CallsOfB;
        bool DroppedOnB;
    };
    // In the first case 10, 10 hits nothing, 120, 120 enters A, 130, 130 moves over it, and 250,
    // 250 leaves A for B, where the release drops. In the fourth, MOVE and COPY share no bit, so
    // the release gives A a leave instead of a drop.
    const Case Cases[] = {
        {"dropped on the inner window", DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY,
         {{10, 10, MK_LBUTTON, FALSE}, {120, 120, MK_LBUTTON, FALSE}, {130, 130, MK_LBUTTON, FALSE},
          {250, 250, MK_LBUTTON, FALSE}, {250, 250, 0, FALSE}},
         DRAGDROP_S_DROP, DROPEFFECT_COPY, "enter over leave ", "enter drop ", true},
        {"cancelled with Escape", DROPEFFECT_COPY, DROPEFFECT_COPY,
         {{250, 250, MK_LBUTTON, FALSE}, {260, 260, MK_LBUTTON, FALSE}, {260, 260, MK_LBUTTON, TRUE}},
         DRAGDROP_S_CANCEL, DROPEFFECT_NONE, "", "enter over leave ", false},
        {"released over no target", DROPEFFECT_COPY, DROPEFFECT_COPY,
         {{120, 120, MK_LBUTTON, FALSE}, {900, 900, MK_LBUTTON, FALSE}, {900, 900, 0, FALSE}}, DRAGDROP_S_DROP,
         DROPEFFECT_NONE, "enter leave ", "", false},
        {"released where the target takes none of the effects", DROPEFFECT_MOVE, DROPEFFECT_COPY,
         {{120, 120, MK_LBUTTON, FALSE}, {120, 120, 0, FALSE}}, DRAGDROP_S_DROP, DROPEFFECT_NONE, "enter leave ", "",
         false},
        {"steps that end in the middle", DROPEFFECT_COPY, DROPEFFECT_COPY, {{120, 120, MK_LBUTTON, FALSE}},
         E_UNEXPECTED, DROPEFFECT_NONE, "enter leave ", "", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        HWND A = NewWindow(NULL, 100, 100, 400, 300);
        HWND B = NewWindow(A, 100, 100, 100, 100);
        RECT R;
        // Makes sure B lies where the steps expect it: left 100 + 100, bottom 100 + 100 + 100.
        ASSERT_TRUE(GetWindowRect(B, &R));
        ASSERT_EQ(R.left, 200);
        ASSERT_EQ(R.bottom, 300);
        RecordingTarget* TA = new RecordingTarget(C.WantedByA);
        RecordingTarget* TB = new RecordingTarget(DROPEFFECT_COPY);
        ASSERT_EQ(RegisterDragDrop(A, TA), S_OK);
        ASSERT_EQ(RegisterDragDrop(B, TB), S_OK);
        for (const Step& S : C.Steps)
            OleTest_QueueDragStep(S.X, S.Y, S.Keys, S.Escape);
        TestSource* Source = new TestSource;
        TestDropSource* DropSource = new TestDropSource;
        // A value no case expects, so an Effect left untouched can't pass for DROPEFFECT_NONE,
        // which is 0.
        DWORD Effect = 0xFF;
        EXPECT_EQ(DoDragDrop(Source, DropSource, C.Allowed, &Effect), C.Result);
        EXPECT_EQ(Effect, C.Effect);
        EXPECT_EQ(TA->Calls, C.CallsOfA);
        EXPECT_EQ(TB->Calls, C.CallsOfB);
        EXPECT_EQ(TB->Dropped, C.DroppedOnB ? "" : "nothing dropped");
        EXPECT_EQ(TA->Dropped, "nothing dropped");
        // The targets are revoked while their windows still exist; the test's own references go
        // after that, once the logs have been read.
        EXPECT_EQ(RevokeDragDrop(A), S_OK);
        EXPECT_EQ(RevokeDragDrop(B), S_OK);
        TA->Release();
        TB->Release();
        Source->Release();
        DropSource->Release();
        // Destroys B as well, being a child of A.
        DestroyWindow(A);
    }
}

TEST_F(DragDropTest, TargetsAreRegisteredOnceOnWindowsOfTheProcess)
{
    HWND A = NewWindow(NULL, 0, 0, 10, 10);
    RecordingTarget* T = new RecordingTarget(DROPEFFECT_COPY);
    EXPECT_EQ(RegisterDragDrop(A, NULL), E_INVALIDARG);
    // A number that stands for no window.
    EXPECT_EQ(RegisterDragDrop((HWND)(ULONG_PTR)0x1234, T), DRAGDROP_E_INVALIDHWND);
    EXPECT_EQ(RevokeDragDrop(A), DRAGDROP_E_NOTREGISTERED);
    EXPECT_EQ(RegisterDragDrop(A, T), S_OK);
    EXPECT_EQ(RegisterDragDrop(A, T), DRAGDROP_E_ALREADYREGISTERED);
    EXPECT_EQ(RevokeDragDrop(A), S_OK);
    EXPECT_EQ(RevokeDragDrop(A), DRAGDROP_E_NOTREGISTERED);
    T->Release();
    DWORD Effect;
    EXPECT_EQ(DoDragDrop(NULL, NULL, DROPEFFECT_COPY, &Effect), E_INVALIDARG);
}

// A target in a process of its own, at 600, 100 (200 x 200): it gives its
// exit status 0 when its calls were Expected and a drop brought the whole
// data.
// Set by ExitOf once the drag has ended: the target may end only then.
HANDLE DragEnded = NULL;

// Returns in the parent once the child's target is registered. The child doesn't return: it ends
// with 2 when its setup failed, 3 for wrong calls, 4 for wrong data and 5 when the end of the drag
// was not signalled.
pid_t StartTargetProcess(const char* Expected, bool WantsDrop)
{
    // Both events are made before the fork, so the child finds them by name however soon it runs.
    HANDLE Ready = CreateEventW(NULL, TRUE, FALSE, u"PlvDropReady");
    DragEnded = CreateEventW(NULL, TRUE, FALSE, u"PlvDropEnded");
    pid_t Child = fork();
    if (Child == 0) {
        NtTest_ResetPlatform();
        HWND Window = NewWindow(NULL, 600, 100, 200, 200);
        RecordingTarget* Target = new RecordingTarget(DROPEFFECT_COPY);
        HANDLE Signal = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"PlvDropReady");
        HANDLE Ended = OpenEventW(SYNCHRONIZE, FALSE, u"PlvDropEnded");
        // SetEvent comes last in the chain, so the parent is told only of a target that is
        // registered.
        if (Window == NULL || RegisterDragDrop(Window, Target) != S_OK || Signal == NULL || Ended == NULL ||
            !SetEvent(Signal))
            _exit(2);
        // Without a limit, a drag that doesn't reach the target would keep the child here for
        // good.
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Target->Calls.find(WantsDrop ? "drop" : "leave") == std::string::npos &&
               std::chrono::steady_clock::now() < Deadline) {
            // Wakes for a message or after 50 ms, so the deadline is also checked when nothing
            // arrives.
            MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
            MSG Msg;
            while (PeekMessageW(&Msg, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Msg);
        }
        int Status = 0;
        if (Target->Calls != Expected) {
            fprintf(stderr, "calls: %s\n", Target->Calls.c_str());
            Status = 3;
        } else if (WantsDrop && !Target->Dropped.empty()) {
            fprintf(stderr, "dropped: %s\n", Target->Dropped.c_str());
            Status = 4;
        }
        // A target that ended at once could take the answer to the drag's
        // last call with it.
        if (WaitForSingleObject(Ended, 20000) != WAIT_OBJECT_0)
            Status = 5;
        NtTest_ResetPlatform();
        _exit(Status);
    }
    // An expectation that fails here still lets the function return the child, which ExitOf must
    // wait for.
    EXPECT_EQ(WaitForSingleObject(Ready, 20000), WAIT_OBJECT_0);
    CloseHandle(Ready);
    return Child;
}

// Call it once, after DoDragDrop has returned. A child ended by a signal gives 128 plus its
// number, 139 for signal 11, which can't be mixed up with the child's own codes.
int ExitOf(pid_t Child)
{
    SetEvent(DragEnded);
    int Status = -1;
    waitpid(Child, &Status, 0);
    CloseHandle(DragEnded);
    DragEnded = NULL;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

TEST_F(DragDropTest, TargetInAnotherProcessGetsTheDataRendered)
{
    pid_t Child = StartTargetProcess("enter over drop ", true);
    OleTest_QueueDragStep(10, 10, MK_LBUTTON);
    OleTest_QueueDragStep(700, 200, MK_LBUTTON);
    OleTest_QueueDragStep(710, 210, MK_LBUTTON);
    OleTest_QueueDragStep(710, 210, 0);
    TestSource* Source = new TestSource;
    TestDropSource* DropSource = new TestDropSource;
    DWORD Effect = 0;
    EXPECT_EQ(DoDragDrop(Source, DropSource, DROPEFFECT_COPY | DROPEFFECT_LINK, &Effect), DRAGDROP_S_DROP);
    EXPECT_EQ(Effect, (DWORD)DROPEFFECT_COPY);
    // Four steps give three reports: none at 10, 10, then COPY on entering and on moving. The
    // release ends the drag without another.
    EXPECT_EQ(DropSource->Feedback, (std::vector<DWORD>{DROPEFFECT_NONE, DROPEFFECT_COPY, DROPEFFECT_COPY}));
    EXPECT_EQ(ExitOf(Child), 0);
    Source->Release();
    DropSource->Release();
}

TEST_F(DragDropTest, DragCancelledWithEscapeDropsNothingInAnotherProcess)
{
    pid_t Child = StartTargetProcess("enter leave ", false);
    OleTest_QueueDragStep(700, 200, MK_LBUTTON);
    // The pointer stays where it was and the button stays down, so Escape alone ends the drag.
    OleTest_QueueDragStep(700, 200, MK_LBUTTON, TRUE);
    TestSource* Source = new TestSource;
    TestDropSource* DropSource = new TestDropSource;
    DWORD Effect = 0xFF;
    EXPECT_EQ(DoDragDrop(Source, DropSource, DROPEFFECT_COPY, &Effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(Effect, (DWORD)DROPEFFECT_NONE);
    EXPECT_EQ(ExitOf(Child), 0);
    Source->Release();
    DropSource->Release();
}
}
