// The wait loops' pump: it dispatches what the thread has and stops,
// without dispatching it, at the messages that close a window or end the
// session; an empty queue sets the wait's cursor again.
#include "gateway/base/messagepump.h"

#include "testing/messagewindow.h"
#include "testing/plvtest.h"

namespace {

class MessagePumpTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Window.Create();
    }
    PlvMessageWindow Window;
};

TEST_F(MessagePumpTest, ClosingMessagesStopThePumpUndispatched)
{
    struct Case {
        UINT Message;
        WPARAM WParam;
        UINT Stops;    // 0: dispatched like any other
    } Cases[] = {
        {WM_CLOSE, 0, WM_CLOSE},
        {WM_QUERYENDSESSION, 0, WM_QUERYENDSESSION},
        {WM_ENDSESSION, 1, WM_ENDSESSION},
        {WM_SYSCOMMAND, SC_CLOSE, WM_SYSCOMMAND},
        {WM_SYSCOMMAND, SC_CLOSE | 2, WM_SYSCOMMAND},
        {WM_SYSCOMMAND, 0xF020, 0},
        {WM_QUIT, 0, 0},
    };
    for (const Case& C : Cases) {
        Window.Messages().clear();
        ASSERT_TRUE(PostMessageW(Window.Handle(), WM_USER + 1, 1, 0));
        ASSERT_TRUE(PostMessageW(Window.Handle(), C.Message, C.WParam, 0));
        ASSERT_TRUE(PostMessageW(Window.Handle(), WM_USER + 1, 2, 0));
        UINT Stopped = PumpMessagesUntilQuit(nullptr);
        EXPECT_EQ(Stopped, C.Stops) << C.Message;
        if (C.Stops != 0) {
            // The first was dispatched, the closing one taken away, the rest left.
            ASSERT_EQ(Window.Messages().size(), 1u) << C.Message;
            MSG Left;
            ASSERT_TRUE(PeekMessageW(&Left, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(Left.message, (UINT)WM_USER + 1);
            EXPECT_EQ(Left.wParam, 2u);
        } else {
            EXPECT_EQ(Window.Of(WM_USER + 1).size(), 2u) << C.Message;
        }
        EXPECT_EQ(PumpMessagesUntilQuit(nullptr), 0u);
    }
}

TEST_F(MessagePumpTest, StepAnswersPerMessageAndRestoresTheWaitCursor)
{
    GatewayWaitContext Context;
    Context.Cursor = LoadCursorW(nullptr, IDC_WAIT);
    HCURSOR Other = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_NE(Context.Cursor, Other);
    SetCursor(Other);
    ASSERT_TRUE(PostMessageW(Window.Handle(), WM_USER + 7, 0, 0));
    UINT Message = 99;
    EXPECT_EQ(PumpMessagesStep(&Context, &Message), 1);
    EXPECT_EQ(Message, 0u);
    EXPECT_EQ(GetCursor(), Other);
    EXPECT_EQ(PumpMessagesStep(&Context, &Message), 0);
    EXPECT_EQ(Message, 0u);
    EXPECT_EQ(GetCursor(), Context.Cursor);

    // Without a cursor in the context the thread's cursor stays.
    SetCursor(Other);
    GatewayWaitContext Plain;
    EXPECT_EQ(PumpMessagesStep(&Plain, &Message), 0);
    EXPECT_EQ(GetCursor(), Other);
    ASSERT_TRUE(PostMessageW(Window.Handle(), WM_CLOSE, 0, 0));
    EXPECT_EQ(PumpMessagesStep(&Plain, &Message), 0);
    EXPECT_EQ(Message, (UINT)WM_CLOSE);
    EXPECT_TRUE(IsWindow(Window.Handle()));
}

}  // namespace
