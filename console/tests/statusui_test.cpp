// The job status window and the two status UI objects as the server-map
// code drives them: the texts of the progress steps, the window that shows
// only when asked, its dots, the user's Cancel, the dialog that comes back
// for the server's next prompt, and a stop that leaves the caller's close
// request to the caller.
#include "console/statusui.h"

#include "console/startupparts.h"

#include "console/tests/dialogviewer.h"
#include "nt/nttest.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// The test clock counts in units of 100 nanoseconds, 10000 to the millisecond, so 1000 *
// Milliseconds moves it on by one second.
constexpr LONGLONG Milliseconds = 10000;

// The status objects are reference counted, so the smart pointer gives back its reference with
// Release instead of deleting an object that others may still hold.
template <typename T> struct Released {
    void operator()(T* Object) const { Object->Release(); }
};
template <typename T> using Owned = std::unique_ptr<T, Released<T>>;

// The dialog's own thread works with the same texts, so the body is copied while the lock is held
// and only the copy leaves. A text that was never set reads as an empty string.
std::u16string Body(NetdriveJobStatusDlg& D)
{
    EXPECT_TRUE(D.LockTexts());
    std::u16string Text = D.Body.GetText() != nullptr ? D.Body.GetText() : u"";
    D.UnlockTexts();
    return Text;
}

class StatusUITest : public PlvRootTest {};

TEST_F(StatusUITest, ProgressBeforeTheWindowIsWantedShowsNothingAndAFinishedStopNeverShowsIt)
{
    // No step is queued: a window shown would be a dialog nobody answered.
    Owned<NetdriveMappingStatusUI> UI(new NetdriveMappingStatusUI);
    ASSERT_EQ(UI->Start(), S_OK);
    // Neither code 26 nor the connect step nor code 3 brings up the window for the mapping object;
    // the later tests get it with codes 1 and 2.
    EXPECT_EQ(UI->OnStatus(26, u"Mounten von Netzlaufwerk(en)."), S_OK);
    EXPECT_EQ(UI->OnConnect(), S_OK);
    EXPECT_EQ(Body(UI->Dialog), u"Verbinden");
    EXPECT_EQ(UI->GetOwnerWindow(), 0);
    EXPECT_EQ(UI->OnStatus(3, u"Fertig"), S_OK);
    // Code 3 came last, so the work counts as finished: Stop sets FinishRequested and leaves
    // Cancelled alone. With no window on screen there is no last text to keep up, and the clock
    // need not be moved.
    EXPECT_EQ(UI->Stop(), S_OK);
    EXPECT_FALSE(UI->Dialog.DialogActive);
    EXPECT_FALSE(UI->Dialog.Cancelled) << "the finished stop asks the dialog to finish";
    EXPECT_TRUE(UI->Dialog.FinishRequested);
    ASSERT_TRUE(UI->Dialog.LockTexts());
    EXPECT_EQ(std::u16string(UI->Dialog.Heading.GetText()), u"Fertig");
    EXPECT_EQ(UI->Dialog.Pending, 3);
    UI->Dialog.UnlockTexts();
}

TEST_F(StatusUITest, TheStepsTextsFollowThePhase)
{
    struct Row {
        LONG Phase;
        std::function<void(ILvAcessStatusUI*)> Call;
        std::u16string Text;
    };
    auto Complete = [](ILvAcessStatusUI* UI) { EXPECT_EQ(UI->OnConnectComplete(), S_OK); };
    // Done is captured by value because the inner lambda is kept in the table long after this call
    // has returned.
    auto Receive = [](LONG Done) {
        return [Done](ILvAcessStatusUI* UI) { EXPECT_EQ(UI->OnReceive(4096, Done), S_OK); };
    };
    // The size appears in phase 2 only and comes from the second argument of OnReceive, not from
    // the 4096. It is rounded up to whole KB: 1025 bytes give 2, 1024 give 1 and 0 stays 0.
    const Row Rows[] = {
        {1, Complete, u"Anmelden"},
        {2, Complete, u"Initiieren des Schemaabrufs"},
        {3, Complete, u"Senden der Anforderung"},
        {26, Complete, u"Senden der Anforderung"},
        {1, Receive(1025), u"Empfangen der Antwort"},
        {2, Receive(1025), u"Empfangen der Schemadaten (2 KB)"},
        {2, Receive(1024), u"Empfangen der Schemadaten (1 KB)"},
        {2, Receive(0), u"Empfangen der Schemadaten (0 KB)"},
        {3, Receive(1025), u"Empfangen von Daten"},
        {1, [](ILvAcessStatusUI* UI) { EXPECT_EQ(UI->OnClose(), S_OK); }, u"Bitte warten"},
        {1, [](ILvAcessStatusUI* UI) { EXPECT_EQ(UI->OnConnect(), S_OK); }, u"Verbinden"},
    };
    Owned<NetdriveMappingStatusUI> Mapping(new NetdriveMappingStatusUI);
    Owned<NetdriveStartupStatusUI> Startup(new NetdriveStartupStatusUI(false));
    for (const Row& R : Rows) {
        for (auto [UI, D] : {std::pair<ILvAcessStatusUI*, NetdriveJobStatusDlg*>{Mapping.get(), &Mapping->Dialog},
                             {Startup.get(), &Startup->Dialog}}) {
            // OnStatus sets the phase and puts the body back to the waiting text, so nothing from
            // the previous row is left when the row's own call is made.
            EXPECT_EQ(UI->OnStatus(R.Phase, u"Schritt"), S_OK);
            EXPECT_EQ(Body(*D), u"Bitte warten");
            R.Call(UI);
            EXPECT_EQ(Body(*D), R.Text) << "phase " << R.Phase;
            EXPECT_EQ(D->Phase, R.Phase);
        }
    }
    // What neither object does.
    for (ILvAcessStatusUI* UI : {(ILvAcessStatusUI*)Mapping.get(), (ILvAcessStatusUI*)Startup.get()}) {
        EXPECT_EQ(UI->OnOpen(nullptr), E_NOTIMPL);
        EXPECT_EQ(UI->SetGateway(nullptr), E_NOTIMPL);
        EXPECT_EQ(UI->OnSend(10, 5), S_OK);
        EXPECT_EQ(UI->IsCanceled(), 0);
    }
    EXPECT_EQ(Startup->GetContext(), 0);
}

TEST_F(StatusUITest, TheMappingObjectAnswersBothInterfacesWithOnePointerAndItsOptions)
{
    Owned<NetdriveMappingStatusUI> Mapping(new NetdriveMappingStatusUI);
    Owned<NetdriveStartupStatusUI> Startup(new NetdriveStartupStatusUI(false));
    void* First = nullptr;
    void* Second = nullptr;
    // Each QueryInterface that succeeds adds a reference, which has to be released through the
    // returned pointer before Owned drops the last one.
    ASSERT_EQ(Mapping->QueryInterface(IID_ILvAcessStatusUI, &First), S_OK);
    ASSERT_EQ(Mapping->QueryInterface(IID_ILvAcessStatusUI2, &Second), S_OK);
    EXPECT_EQ(First, Second);
    EXPECT_EQ(First, (void*)static_cast<ILvAcessStatusUI2*>(Mapping.get()));
    ((IUnknown*)First)->Release();
    ((IUnknown*)Second)->Release();
    // Second still holds the pointer from the call above, so the null check proves that a refused
    // request clears the caller's pointer.
    EXPECT_EQ(Startup->QueryInterface(IID_ILvAcessStatusUI2, &Second), E_NOINTERFACE);
    EXPECT_EQ(Second, nullptr);
    ASSERT_EQ(Startup->QueryInterface(IID_ILvAcessStatusUI, &First), S_OK);
    ((IUnknown*)First)->Release();

    // Only option 1 with a value other than 0 is answered with 1; the same option with 0, and the
    // other options tried, give 0. The first element spells out the tuple type that the bare
    // braces after it take on.
    for (auto [Option, Value, Answer] : {std::tuple{1, 1, 1}, {1, 0, 0}, {2, 1, 0}, {0, 0, 0}})
        EXPECT_EQ(Mapping->QueryOption(Option, Value), Answer) << Option << ", " << Value;
    // SetContext hands back the value it replaces: 0 at first, then 0x1234.
    EXPECT_EQ(Mapping->SetContext(0x1234), 0);
    EXPECT_EQ(Mapping->SetContext(0x5678), 0x1234);
    EXPECT_EQ(Mapping->GetContext(), 0x5678) << "no dialog thread was started: nothing to reopen";
}

TEST_F(StatusUITest, ShownWithoutNewTextTheWaitCountsDotsOnePerSecond)
{
    // The viewer has to be waiting before the window can appear, because it is what answers the
    // dialog; it is therefore made before Start.
    DialogViewer Person(u"Zuweisungsstatus", StatusBody);
    Owned<NetdriveMappingStatusUI> UI(new NetdriveMappingStatusUI);
    ASSERT_EQ(UI->Start(), S_OK);
    UI->OnStatus(1, u"Anmelden bei Archiv");
    ASSERT_TRUE(Person.Shown());
    // The interface carries the window handle as a 32-bit LONG. Going through DWORD widens it
    // without the sign: 0x80000000 becomes 0x0000000080000000 and not 0xFFFFFFFF80000000.
    EXPECT_EQ((HWND)(ULONG_PTR)(DWORD)UI->GetOwnerWindow(), Person.Dialog());
    // The control may show "" first, until the texts' timer has run once.
    auto Since = [&] {
        auto T = Person.Texts();
        auto First = std::find(T.begin(), T.end(), u"Bitte warten");
        return std::vector<std::u16string>(First, T.end());
    };
    ASSERT_TRUE(PlvTest_WaitFor([&] { return !Since().empty(); }));
    // The clock moves one second at a time, and the next step waits until the dialog has shown a
    // new text. Moving it four seconds at once could merge several dots into one change.
    for (int Step = 0; Step < 4; Step++) {
        size_t Before = Since().size();
        NtTest_AdvanceClock(1000 * Milliseconds);
        ASSERT_TRUE(PlvTest_WaitFor([&] { return Since().size() > Before; })) << "step " << Step;
    }
    auto Texts = Since();
    const std::vector<std::u16string> Expected = {u"Bitte warten", u"Bitte warten.", u"Bitte warten..",
                                                  u"Bitte warten...", u"Bitte warten"};
    // One starting text and four steps make five entries: none, one, two and three dots, then none
    // again. The min keeps a list that is too short from being read past its end, so it fails the
    // comparison instead.
    EXPECT_EQ(std::vector<std::u16string>(Texts.begin(), Texts.begin() + std::min(Texts.size(), Expected.size())),
              Expected);
    Person.Do([](Win32TestDialog& D) {
        EXPECT_EQ(D.Text(StatusHeading), u"Anmelden bei Archiv");
        EXPECT_TRUE(IsWindowVisible(D.Window()));
    });

    // The record of code 27: its fourth field 1 hides the window, 2 shows it again.
    DWORD Record[4] = {16, 0, 0, 1};
    // With code 27 the text parameter carries the address of the record, not a string, hence the
    // cast.
    UI->OnStatus(27, (LPCWSTR)Record);
    HWND Window = Person.Dialog();
    EXPECT_TRUE(PlvTest_WaitFor([&] { return !IsWindowVisible(Window); }));
    Record[3] = 2;
    UI->OnStatus(27, (LPCWSTR)Record);
    EXPECT_TRUE(PlvTest_WaitFor([&] { return IsWindowVisible(Window) != FALSE; }));

    std::string File = Root() + "/status2311.html";
    Person.Do([&](Win32TestDialog& D) { EXPECT_EQ(PlvTest_PictureFaults(D, File), ""); });

    // Not finished: the stop cancels and the window goes at once.
    EXPECT_EQ(UI->Stop(), S_OK);
    EXPECT_TRUE(Person.Gone());
    EXPECT_TRUE(UI->Dialog.Cancelled);
    EXPECT_FALSE(UI->Dialog.DialogActive);
    EXPECT_EQ(UI->GetOwnerWindow(), 0);
}

TEST_F(StatusUITest, CancelHoldsUntilTheMappingConnectsAgainAndTheNextPromptBringsTheDialogBack)
{
    TestWindow Window(u"StatusOwner", DefWindowProcW, u"Owner");
    HWND Owner = Window.Get();
    ASSERT_NE(Owner, nullptr);

    DialogViewer First(u"Zuweisungsstatus", StatusBody);
    Owned<NetdriveMappingStatusUI> UI(new NetdriveMappingStatusUI);
    // The context is the owner for the dialog, so it is set before Start creates the thread that
    // opens the window.
    UI->SetContext((LONG)(ULONG_PTR)Owner);
    ASSERT_EQ(UI->Start(), S_OK);
    UI->OnStatus(1, u"Anmelden bei Archiv");
    UI->OnConnect();
    ASSERT_TRUE(First.Shown());
    EXPECT_EQ(GetWindow(First.Dialog(), GW_OWNER), Owner);
    First.Do([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    ASSERT_TRUE(First.Gone());
    // The owner belongs to this thread and is sent messages while the dialog closes. A wait that
    // did not pump could leave the dialog's thread stuck, and that thread must have ended before
    // GetContext can open a new dialog.
    ASSERT_TRUE(WaitPumping([&] { return !UI->Running(); }));
    EXPECT_EQ(UI->IsCanceled(), 1);
    EXPECT_EQ(UI->IsCanceled(), 1) << "asking again leaves it";
    EXPECT_EQ(UI->OnReceive(100, 100), S_OK);
    EXPECT_EQ(UI->IsCanceled(), 1) << "only connecting clears it";
    // For the mapping object a completed connection clears the cancel, while receiving data does
    // not. The start-up object differs here.
    EXPECT_EQ(UI->OnConnectComplete(), S_OK);
    EXPECT_EQ(UI->IsCanceled(), 0);

    // The server's next prompt asks for the owner: the dialog comes back.
    DialogViewer Second(u"Zuweisungsstatus", StatusBody);
    // This call does more than read: after Start has run and the dialog has ended, it opens the
    // dialog again under the same owner and resets Cancelled. The second viewer is therefore made
    // before it.
    EXPECT_EQ(UI->GetContext(), (LONG)(ULONG_PTR)Owner);
    ASSERT_TRUE(Second.Shown());
    EXPECT_EQ(GetWindow(Second.Dialog(), GW_OWNER), Owner);
    EXPECT_FALSE(UI->Dialog.Cancelled);
    EXPECT_EQ(UI->IsCanceled(), 0);
    UI->OnStatus(3, u"Server zugewiesen");

    // Finished: the last text stays three seconds, then the window goes.
    // This thread owns the dialog's owner, which its end tells: it pumps
    // until the stop is done.
    std::atomic<bool> Stopped{false};
    // Stop does not return until the dialog has ended, and that takes three seconds of a clock
    // which only this thread moves. Called from here it would wait for itself.
    std::thread Stopper([&] {
        UI->Stop();
        Stopped = true;
    });
    // The clock may move only once the new dialog has shown its texts; otherwise the time could
    // pass before there is a last text to read.
    ASSERT_TRUE(PlvTest_WaitFor([&] {
        for (auto& T : Second.Texts())
            if (T == u"Bitte warten")
                return true;
        return false;
    }));
    Second.Do([](Win32TestDialog& D) { EXPECT_EQ(D.Text(StatusHeading), u"Server zugewiesen"); });
    // 3100 milliseconds is the three seconds plus a small margin.
    NtTest_AdvanceClock(3100 * Milliseconds);
    EXPECT_TRUE(Second.Gone());
    EXPECT_TRUE(WaitPumping([&] { return Stopped.load(); }));
    // The thread uses UI and Stopped by reference, so it must have ended before either goes out of
    // scope.
    Stopper.join();
    EXPECT_FALSE(UI->Dialog.Cancelled);
}

TEST_F(StatusUITest, TheStartupObjectKeepsACancelAndMayBeSilent)
{
    Owned<NetdriveStartupStatusUI> Silent(new NetdriveStartupStatusUI(true));
    // A silent object starts no dialog and keeps no texts, yet the calls still succeed, so code
    // that drives it needs no separate path.
    EXPECT_EQ(Silent->Start(), E_NOTIMPL);
    EXPECT_EQ(Silent->OnStatus(1, u"Anmelden"), S_OK);
    EXPECT_EQ(Silent->OnConnect(), S_OK);
    EXPECT_EQ(Body(Silent->Dialog), u"");
    EXPECT_EQ(Silent->Dialog.Phase, 1) << "the phase still follows";
    EXPECT_EQ(Silent->Dialog.Pending, 0);
    EXPECT_EQ(Silent->Stop(), S_OK);

    DialogViewer Person(u"Starten von Lumavault Drive", StatusBody);
    Owned<NetdriveStartupStatusUI> UI(new NetdriveStartupStatusUI(false));
    ASSERT_EQ(UI->Start(), S_OK);
    // A second Start while the dialog runs is answered with S_FALSE, which still counts as
    // success.
    EXPECT_EQ(UI->Start(), S_FALSE);
    // The start-up object does not ask for its window by itself, so the request that would come
    // from elsewhere is set by hand.
    UI->Dialog.ShowRequested = true;
    ASSERT_TRUE(Person.Shown());
    std::string File = Root() + "/status2312.html";
    Person.Do([&](Win32TestDialog& D) {
        EXPECT_EQ(D.Text(StatusHeading), u"Laden der Konfigurationsdaten");
        // The dialog has no Cancel button, but Escape still cancels it, as the key press further
        // down shows.
        EXPECT_FALSE(D.Has(IDCANCEL));
        EXPECT_EQ(PlvTest_PictureFaults(D, File), "");
    });
    UI->OnStatus(26, u"Mounten von Netzlaufwerk(en).");
    // The dialog takes new texts over with a delay, so the heading is read only after the body has
    // changed too.
    ASSERT_TRUE(PlvTest_WaitFor([&] {
        auto T = Person.Texts();
        return !T.empty() && T.back() == u"Bitte warten";
    }));
    Person.Do([](Win32TestDialog& D) {
        EXPECT_EQ(D.Text(StatusHeading), u"Mounten von Netzlaufwerk(en).");
        D.Key(VK_ESCAPE);
    });
    ASSERT_TRUE(Person.Gone());
    EXPECT_EQ(UI->IsCanceled(), 1);
    UI->OnConnect();
    UI->OnConnectComplete();
    EXPECT_EQ(UI->IsCanceled(), 1) << "the start-up object keeps the cancel";
    EXPECT_EQ(UI->Stop(), S_OK);
}

TEST_F(StatusUITest, TheWindowsStartupPartShowsItsStepsOnlyWhenAServerAsksForTheWindow)
{
    // No step is queued: the start-up alone never shows the window.
    StartupStatusPart Part;
    Part.Begin(NULL, TRUE);
    NetdriveStartupStatusUI* UI = Part.Object();
    ASSERT_NE(UI, nullptr);
    EXPECT_FALSE(UI->Dialog.Silent);
    // SetStep turns its number into a heading and a phase: 1297 gives the text for mounting drives
    // and phase 26.
    Part.SetStep(1297);
    ASSERT_TRUE(UI->Dialog.LockTexts());
    EXPECT_EQ(std::u16string(UI->Dialog.Heading.GetText()), u"Mounten von Netzlaufwerk(en).");
    UI->Dialog.UnlockTexts();
    EXPECT_EQ(UI->Dialog.Phase, 26);

    // A server's work asked for the window; another window suspends it.
    DialogViewer Person(u"Starten von Lumavault Drive", StatusBody);
    UI->Dialog.ShowRequested = true;
    ASSERT_TRUE(Person.Shown());
    Part.Suspend(TRUE);
    // Suspend changes the flag before it returns, but the window follows on the dialog's own
    // thread, so only the window needs a wait.
    EXPECT_FALSE(UI->Dialog.ShowRequested);
    EXPECT_TRUE(PlvTest_WaitFor([&] { return !IsWindowVisible(Person.Dialog()); }));
    Part.Suspend(FALSE);
    EXPECT_TRUE(UI->Dialog.ShowRequested);
    // The end finishes: the last text stays three seconds.
    std::thread Ender([&] { Part.End(); });
    // When End begins its three seconds is not known here, so each look moves the clock on by 100
    // milliseconds; about 30 looks are enough.
    EXPECT_TRUE(PlvTest_WaitFor([&] {
        NtTest_AdvanceClock(100 * Milliseconds);
        return Person.HasLeft();
    }));
    Ender.join();
    // End gives the object up, so UI must not be used from here on. The same part can begin again
    // with a new object.
    EXPECT_EQ(Part.Object(), nullptr);

    Part.Begin(NULL, FALSE);
    ASSERT_NE(Part.Object(), nullptr);
    EXPECT_TRUE(Part.Object()->Dialog.Silent) << "quiet mode: no window at all";
    Part.End();
}

// The site a server object gives the status object.
class Site : public ILvAcessStatusUISite {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The site lives on the stack, so Release only counts and never deletes. Count starts at 1 for
    // the test's own hold.
    ULONG AddRef() override { return ++Count; }
    ULONG Release() override { return --Count; }
    HRESULT SetStatusUI(IUnknown* UI) override
    {
        Calls.push_back(UI);
        return S_OK;
    }
    HRESULT GetStatusUI(IUnknown**) override { return E_NOTIMPL; }
    ULONG Count = 1;
    std::vector<IUnknown*> Calls;
};

TEST_F(StatusUITest, DetachingTellsTheSiteAndReleasesIt)
{
    Site S;
    Owned<NetdriveStartupStatusUI> UI(new NetdriveStartupStatusUI(true));
    // Attaching is done by hand: one reference, the pointer in the object, and the call that tells
    // the site. Count goes from 1 to 2, and DetachSite has to bring it back to 1.
    S.AddRef();
    UI->Site = &S;
    S.SetStatusUI(UI.get());
    EXPECT_EQ(UI->DetachSite(), S_OK);
    ASSERT_EQ(S.Calls.size(), 2u);
    // The first recorded call is the one made above; the second comes from DetachSite and passes
    // null, so the site keeps no pointer to an object that may soon be gone.
    EXPECT_EQ(S.Calls[1], nullptr);
    EXPECT_EQ(S.Count, 1u);
    EXPECT_EQ(UI->Site, nullptr);
    EXPECT_EQ(UI->DetachSite(), S_OK) << "nothing attached: nothing to do";
    EXPECT_EQ(S.Calls.size(), 2u);
}

// The count is kept in the window's own user data, so the test can read it from the handle without
// a global variable.
LRESULT CountingProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_USER + 7)
        SetWindowLongPtrW(Window, GWLP_USERDATA, GetWindowLongPtrW(Window, GWLP_USERDATA) + 1);
    return DefWindowProcW(Window, Message, wParam, lParam);
}

TEST_F(StatusUITest, AStopAskedToCloseTheCallerEndsTheDialogAndLeavesTheRequestQueued)
{
    TestWindow Window(u"StatusCaller", CountingProc, u"Caller");
    HWND Caller = Window.Get();
    ASSERT_NE(Caller, nullptr);

    DialogViewer Person(u"Zuweisungsstatus", StatusBody);
    Owned<NetdriveMappingStatusUI> UI(new NetdriveMappingStatusUI);
    ASSERT_EQ(UI->Start(), S_OK);
    UI->OnStatus(2, u"Schema");
    ASSERT_TRUE(Person.Shown());
    // What the caller's window gets while it waits: its own message, then the close request.
    PostMessageW(Caller, WM_USER + 7, 0, 0);
    PostMessageW(Caller, WM_CLOSE, 0, 0);
    UI->OnStatus(3, u"Fertig");
    // Stop runs on the thread that owns Caller and handles its messages while it waits. The clock
    // is never advanced here, so the three seconds cannot run out: the dialog ends because of the
    // queued close request.
    EXPECT_EQ(UI->Stop(), S_OK);
    EXPECT_TRUE(Person.HasLeft());
    EXPECT_FALSE(UI->Dialog.DialogActive);
    EXPECT_TRUE(UI->Dialog.Cancelled) << "the close request cuts the finish short";
    EXPECT_EQ(GetWindowLongPtrW(Caller, GWLP_USERDATA), 1) << "the caller's messages ran meanwhile";
    MSG Message;
    // PM_REMOVE takes the request out of the queue. Had Stop dispatched it, DefWindowProcW would
    // have destroyed the caller's window and nothing would be found here.
    ASSERT_TRUE(PeekMessageW(&Message, Caller, 0, 0, PM_REMOVE));
    EXPECT_EQ(Message.message, (UINT)WM_CLOSE) << "the close request stays for the caller's own loop";
    // The dialog's thread ended on its own: the texts' mutex is free.
    EXPECT_TRUE(UI->Dialog.LockTexts());
    UI->Dialog.UnlockTexts();
}

} // namespace
