// A streamed download's window as a person sees it: it opens at the
// window's next tick with its line, follows the driver's answers once a
// second, hides when the reading program has ended, closes when the stream
// is complete and reopens where the person left it.
#include "reflector/tests/hostfixture.h"

#include "nt/nttest.h"
#include "testing/messagewindow.h"
#include "testing/pictures.h"
#include "win32/win32comctl.h"
#include "win32/win32dialog.h"
#include "win32/win32player.h"

namespace {

constexpr ULONG CacheControlCode = 0x142518;
constexpr LONGLONG OneSecond = 10000000;

// The driver's answer to the progress query.
std::string Progress(LONGLONG Downloaded, USHORT HasDownload, LONG Done, NTSTATUS Status = 0)
{
    PlvPrefetchRecordStats Answer = {};
    Answer.Prefetch.Downloaded = Downloaded;
    Answer.Prefetch.HasDownload = HasDownload;
    Answer.Download.Done = Done;
    Answer.Download.Status = Status;
    return std::string((const char*)&Answer, sizeof Answer);
}

class ProgressDialogTest : public ReflectorHostTest {
protected:
    // Event 51 of the reading program for big.pdf, 4 MB.
    void StreamStarts(DWORD Reader)
    {
        EventRecord Started(u"\\Home\\Docs\\big.pdf");
        Started.Head()->HandleNumber = 5;
        Started.Head()->HandleType = 2;
        Started.Head()->Value3 = Reader;
        Started.Head()->Value4 = 4 << 20;
        Window->HandleEvent(K2UEVT_STREAMSTARTED, Started.Head(), &Map);
    }
    SLSProgressDlg* Only()
    {
        SLSProgressDlg* Found = nullptr;
        k2uForEach(Window->m_progressDialogs, [&](SLSProgressDlg* D) { Found = D; });
        return Window->m_progressDialogs.GetCount() == 1 ? Found : nullptr;
    }
    // One second later, with the window's timer run.
    void Tick()
    {
        NtTest_AdvanceClock(OneSecond);
        size_t Before = Device.Calls().size();
        PlvMessageWindow::PumpUntil([&] { return Device.Calls().size() > Before; }, 10);
        PlvMessageWindow::PumpFor(0.05);
    }
    static int BarPosition(HWND Dialog) { return (int)SendDlgItemMessageW(Dialog, 239, PBM_GETPOS, 0, 0); }
};

TEST_F(ProgressDialogTest, TheWindowFollowsTheStreamUntilItIsComplete)
{
    Editor Reader;
    StreamStarts(Reader.Pid());
    SLSProgressDlg* Dialog = Only();
    ASSERT_NE(Dialog, nullptr);
    EXPECT_EQ(Dialog->GetHandle(), nullptr) << "queued: the window comes at the next tick";
    Window->CreatePendingProgressDialogs();
    ASSERT_TRUE(Dialog->Created);
    HWND Shown = Dialog->GetHandle();
    ASSERT_NE(Shown, nullptr);
    Win32TestDialog Person(Shown);
    EXPECT_EQ(Person.TemplateId(), 230);
    EXPECT_EQ(Person.Caption(), u"Lumavault Drive – Download wird ausgeführt");
    EXPECT_EQ(Person.Text(240),
              u"'big.pdf'-Download von srv läuft. Die Anwendung reagiert möglicherweise langsamer als sonst.");
    EXPECT_EQ(SendDlgItemMessageW(Shown, 239, PBM_GETRANGE, FALSE, 0), 4 << 20);
    EXPECT_EQ(BarPosition(Shown), 0);
    EXPECT_TRUE(IsWindowVisible(Shown));

    Device.Queue(Progress(1 << 20, 1, 0));
    Tick();
    auto Calls = Device.Calls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Code, CacheControlCode);
    ASSERT_EQ(Calls[0].In.size(), 200u);
    ULONG Flags, Handle;
    memcpy(&Flags, &Calls[0].In[0], 4);
    memcpy(&Handle, &Calls[0].In[36], 4);
    EXPECT_EQ(Flags, 0x8000004u);
    EXPECT_EQ(Handle, MapHandle);
    EXPECT_EQ(std::u16string((const char16_t*)&Calls[0].In[40]), u"Collection-5");
    EXPECT_EQ(Calls[0].OutLength, 128u);
    EXPECT_EQ(BarPosition(Shown), 1 << 20);
    EXPECT_TRUE(IsWindowVisible(Shown));
    // Its line whole above the bar, a quarter full.
    EXPECT_EQ(PlvTest_PictureFaults(Person, Root() + "/progress.html"), "");
    std::string Picture = PlvTest_ReadFile(Root() + "/progress.html");
    EXPECT_NE(Picture.find("data-pos=\"1048576\""), std::string::npos);
    EXPECT_NE(Picture.find("<div style=\"width:25%\"></div>"), std::string::npos);

    // The reading program ends before the stream: the window hides, and stays.
    Reader.End();
    Device.Queue(Progress(2 << 20, 1, 0));
    Tick();
    EXPECT_TRUE(IsWindow(Shown));
    EXPECT_FALSE(IsWindowVisible(Shown));
    EXPECT_EQ(BarPosition(Shown), 2 << 20);
    Window->CreatePendingProgressDialogs();
    EXPECT_EQ(Only(), Dialog) << "only a complete stream lets its window go";

    // The driver says it is done: the window closes at that tick and the
    // object goes at the host's next.
    Device.Queue(Progress(4 << 20, 1, 1));
    Tick();
    EXPECT_FALSE(IsWindow(Shown));
    EXPECT_TRUE(Dialog->Closed);
    Window->CreatePendingProgressDialogs();
    EXPECT_EQ(Window->m_progressDialogs.GetCount(), 0);
}

TEST_F(ProgressDialogTest, AWindowMovedByThePersonReopensThereAndEvent52EndsIt)
{
    StreamStarts(GetCurrentProcessId());
    Window->CreatePendingProgressDialogs();
    HWND First = Only()->GetHandle();
    ASSERT_NE(First, nullptr);
    ASSERT_TRUE(SetWindowPos(First, NULL, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    // No download any more: complete.
    Device.Queue(Progress(0, 0, 0));
    Tick();
    EXPECT_FALSE(IsWindow(First));
    Window->CreatePendingProgressDialogs();

    StreamStarts(GetCurrentProcessId());
    Window->CreatePendingProgressDialogs();
    HWND Second = Only()->GetHandle();
    ASSERT_NE(Second, nullptr);
    RECT Frame;
    ASSERT_TRUE(GetWindowRect(Second, &Frame));
    EXPECT_EQ(Frame.left, 40);
    EXPECT_EQ(Frame.top, 60);

    // Event 52 ends every stream.
    EventRecord Stopped(u"C:\\Work\\big.pdf");
    Window->HandleEvent(K2UEVT_STREAMSTOPPED, Stopped.Head(), &Map);
    EXPECT_TRUE(Only()->Finished);
    Window->CreatePendingProgressDialogs();
    EXPECT_FALSE(IsWindow(Second));
    EXPECT_EQ(Window->m_progressDialogs.GetCount(), 0);
}

TEST_F(ProgressDialogTest, AQueryThatFailsClosesTheWindow)
{
    StreamStarts(GetCurrentProcessId());
    Window->CreatePendingProgressDialogs();
    HWND Shown = Only()->GetHandle();
    ASSERT_NE(Shown, nullptr);
    Device.Queue("", STATUS_INVALID_PARAMETER);
    Tick();
    EXPECT_FALSE(IsWindow(Shown));
    Window->CreatePendingProgressDialogs();
    EXPECT_EQ(Window->m_progressDialogs.GetCount(), 0);
}
}
