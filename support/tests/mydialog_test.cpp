// The window and dialog bases as a person meets them: a dialog of the
// test program's script shown modally, its messages routed to the
// object's operations, the help topics it opens, and a window object
// owning its window.
#include "support/helptopic.h"
#include "support/mywnd.h"
#include "support/regkey.h"

#include "testing/plvtest.h"
#include "win32/htmlhelp.h"
#include "win32/win32player.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {
// Drives CMyDialog and CMyWnd with window messages and checks which overridable operations they
// reach. RecordingDialog logs operations as they run. A script is handed to Win32Test_Play before
// DoModal, which blocks until the dialog ends, so the script is what acts on the open dialog. The
// log, the result of DoModal and the recorded help calls are compared with what is expected. The
// help tests also go through the settings that choose the help file's folder, and the last test
// follows a window object until its window is gone.
constexpr UINT IddVersion = 100;
constexpr int IdComment = 1001;

// The logging overrides write their entry before they throw or call the base, so an operation that
// fails is still seen in the log. The Throw flags are read when the operation runs and have to be
// set before DoModal.
class RecordingDialog : public CMyDialog {
public:
    RecordingDialog() : CMyDialog(IddVersion, GetModuleHandleW(NULL), NULL) {}

    BOOL OnInitDialog() override
    {
        Log.push_back("OnInitDialog");
        if (ThrowInInit)
            throw std::runtime_error("the dialog cannot be filled");
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // The low word is the control's id and the high word its notification code; the OK button
        // gives "OnCommand 1 0".
        Log.push_back("OnCommand " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)));
        if (ThrowInCommand && LOWORD(wParam) == IdComment)
            throw std::runtime_error("not now");
        // The base turns the button commands into operations such as OnOK; without this call OK
        // would not close the dialog.
        return CMyDialog::OnCommand(wParam, lParam);
    }
    void OnOK() override
    {
        // The text has to be read before the base call ends the dialog, as m_window is cleared by
        // the time DoModal returns. The buffer takes 63 characters and the terminator.
        WCHAR Text[64];
        GetDlgItemTextW(m_window, IdComment, Text, 64);
        Comment = Text;
        Log.push_back("OnOK");
        CMyDialog::OnOK();
    }
    LRESULT OnNotify(NMHDR* Header) override { return Header->code == 77 ? 5 : 0; }
    BOOL OnDropFiles(HDROP Drop) override { return HandleDrops; }
    INT_PTR OnMessage(UINT Message, WPARAM wParam, LPARAM lParam) override
    {
        if (Message == WM_DROPFILES)
            Log.push_back("OnMessage WM_DROPFILES");
        return FALSE;
    }
    void OnDestroy() override
    {
        Log.push_back("OnDestroy");
        // The base call is what clears m_window.
        CMyDialog::OnDestroy();
    }
    void SetCursorToShow(HCURSOR Cursor) { m_cursor = Cursor; }
    HWND Window() const { return m_window; }

    std::vector<std::string> Log;
    std::u16string Comment;
    bool ThrowInInit = false;
    bool ThrowInCommand = false;
    BOOL HandleDrops = TRUE;
};

class MyDialogTest : public PlvRootTest {};

TEST_F(MyDialogTest, ModalDialogRoutesWhatAPersonDoesToTheOperations)
{
    RecordingDialog Dialog;
    Win32Test_Play([&](Win32TestDialog& D) {
        EXPECT_EQ(D.Caption(), u"Neue Version");
        EXPECT_EQ(Dialog.Window(), D.Window()) << "the window is the object's from WM_INITDIALOG on";
        EXPECT_EQ((CMyDialog*)GetWindowLongPtrW(D.Window(), GWLP_USERDATA), &Dialog);
        D.Type(IdComment, u"Kapitel 3 überarbeitet");
        D.Press(IDOK);
    });
    EXPECT_EQ(Dialog.DoModal(), 1);
    // The escape spells the same letter as the ü typed above, so a source file read in the wrong
    // character set would show up here as a difference.
    EXPECT_EQ(Dialog.Comment, u"Kapitel 3 \u00fcberarbeitet");
    // Stops the test before Log[1] or end() - 3 could reach outside the log.
    ASSERT_GE(Dialog.Log.size(), 4u);
    EXPECT_EQ(Dialog.Log.front(), "OnInitDialog");
    // The notification code is left open, since an edit sends more than one kind while its text
    // changes.
    EXPECT_EQ(Dialog.Log[1].rfind("OnCommand 1001 ", 0), 0u) << "the edit's notifications come as commands";
    std::vector<std::string> End(Dialog.Log.end() - 3, Dialog.Log.end());
    EXPECT_EQ(End, (std::vector<std::string>{"OnCommand 1 0", "OnOK", "OnDestroy"}));
    EXPECT_EQ(Dialog.Window(), nullptr) << "OnDestroy forgets the window";

    RecordingDialog Cancelled;
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    EXPECT_EQ(Cancelled.DoModal(), 2);
}

// F1 or the Help button (command 9) of a dialog that does not override
// OnHelp opens the general topic in a module that carries help, and does
// nothing in one that carries none.
TEST_F(MyDialogTest, HelpOfADialogWithoutItsOwnOpensTheGeneralTopic)
{
    LVClientRegistryKey(u"Location").SetString(u"C:\\Daten\\Lumavault\\", u"Data.LVClient");
    // This half needs ModuleHelp to be unset, so it has to come before the assignment below. The
    // folder is already in the settings, so the missing call cannot be put down to a missing path.
    RecordingDialog Plain;
    Win32Test_Play([](Win32TestDialog& D) {
        D.Press(IDHELP);
        D.Press(IDCANCEL);
    });
    Plain.DoModal();
    EXPECT_TRUE(Win32Test_HtmlHelpCalls().empty());

    CMyDialog::ModuleHelp = ShowHelpTopic;
    RecordingDialog Dialog;
    // The handle is noted while the script runs, because the dialog has forgotten its window once
    // DoModal returns.
    HWND Shown = NULL;
    Win32Test_Play([&](Win32TestDialog& D) {
        Shown = D.Window();
        D.Press(IDHELP);
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Dialog.DoModal(), 2) << "help leaves the dialog open";
    auto Calls = Win32Test_HtmlHelpCalls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Caller, Shown);
    EXPECT_EQ(Calls[0].Command, (UINT)HH_DISPLAY_TOPIC);
    EXPECT_EQ(Calls[0].File, u"C:\\Daten\\Lumavault\\LVWindowsClient.chm::/About_Lumavault_Client.html");
}

TEST_F(MyDialogTest, ExceptionInOnInitDialogEndsTheDialogWithZero)
{
    RecordingDialog Dialog;
    Dialog.ThrowInInit = true;
    // No script is needed: the exception ends the dialog before anyone could press a button. The 0
    // differs from the 1 of OK and the 2 of Cancel.
    EXPECT_EQ(Dialog.DoModal(), 0);
    EXPECT_EQ(Dialog.Log.front(), "OnInitDialog");

    // Nor does an exception of a later operation leave the procedure: the dialog stays and is answered.
    RecordingDialog Later;
    // Typing sends notifications of IdComment, and OnCommand throws on them. The OK command has
    // another id, passes, and ends the dialog with 1.
    Later.ThrowInCommand = true;
    Win32Test_Play([](Win32TestDialog& D) {
        D.Type(IdComment, u"x");
        D.Press(IDOK);
    });
    EXPECT_EQ(Later.DoModal(), 1);
}

// What the procedure answers through the dialog's message result.
TEST_F(MyDialogTest, MessageResultsOfHandledMessages)
{
    RecordingDialog Dialog;
    HCURSOR Wait = LoadCursorW(NULL, IDC_WAIT);
    Win32Test_Play([&](Win32TestDialog& D) {
        HWND W = D.Window();
        // 77 is a marker: a 0 afterwards proves that the procedure wrote the result, and a 77 that
        // it left it alone.
        SetWindowLongPtrW(W, DWLP_MSGRESULT, 77);
        SendMessageW(W, WM_DROPFILES, 0, 0);
        EXPECT_EQ(GetWindowLongPtrW(W, DWLP_MSGRESULT), 0) << "a handled WM_DROPFILES answers 0";
        Dialog.HandleDrops = FALSE;
        SetWindowLongPtrW(W, DWLP_MSGRESULT, 77);
        SendMessageW(W, WM_DROPFILES, 0, 0);
        EXPECT_EQ(GetWindowLongPtrW(W, DWLP_MSGRESULT), 77) << "one not handled goes to OnMessage";
        EXPECT_EQ(Dialog.Log.back(), "OnMessage WM_DROPFILES");

        // The third field is the notification code; OnNotify answers 5 for code 77, and the sender
        // has to get that 5 back.
        NMHDR Header = {W, 5, 77};
        EXPECT_EQ(SendMessageW(W, WM_NOTIFY, 5, (LPARAM)&Header), 5);

        HCURSOR Before = GetCursor();
        EXPECT_EQ(SendMessageW(W, WM_SETCURSOR, (WPARAM)W, 1), 0) << "without a cursor of its own";
        EXPECT_EQ(GetCursor(), Before);
        // From here on the procedure sets the cursor itself and answers TRUE, which keeps the
        // default handling from setting another one.
        Dialog.SetCursorToShow(Wait);
        EXPECT_EQ(SendMessageW(W, WM_SETCURSOR, (WPARAM)W, 1), TRUE);
        EXPECT_EQ(GetCursor(), Wait);
        // Puts the earlier cursor back so that the change does not outlast the test.
        SetCursor(Before);
        D.Press(IDCANCEL);
    });
    Dialog.DoModal();
}

TEST_F(MyDialogTest, CenterOnDesktopKeepsTheSize)
{
    struct Centred : RecordingDialog {
        BOOL OnInitDialog() override
        {
            // Moves the dialog off the centre first; otherwise one already centred would pass even
            // if CenterOnDesktop did nothing. SWP_NOSIZE makes the two zeros for the size count
            // for nothing.
            SetWindowPos(m_window, NULL, 3, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            GetWindowRect(m_window, &Before);
            CenterOnDesktop();
            GetWindowRect(m_window, &After);
            return TRUE;
        }
        RECT Before = {}, After = {};
    } Dialog;
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    Dialog.DoModal();
    RECT Desktop;
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &Desktop));
    LONG Width = Dialog.Before.right - Dialog.Before.left;
    LONG Height = Dialog.Before.bottom - Dialog.Before.top;
    EXPECT_EQ(Dialog.After.right - Dialog.After.left, Width);
    EXPECT_EQ(Dialog.After.bottom - Dialog.After.top, Height);
    // With a desktop from 0 to 1920 and a dialog 400 wide, left is 0 + (1920 - 400) / 2 = 760. The
    // desktop's own left and top are added because they need not be 0.
    EXPECT_EQ(Dialog.After.left, Desktop.left + (Desktop.right - Desktop.left - Width) / 2);
    EXPECT_EQ(Dialog.After.top, Desktop.top + (Desktop.bottom - Desktop.top - Height) / 2);
}

// The topic of each index, in the folder the settings give.
TEST_F(MyDialogTest, HelpTopicsAndTheirFolder)
{
    const WCHAR* const Legacy = u"SOFTWARE\\Pelam\\Lumavault Client\\Location";
    struct Case {
        const WCHAR* UserData;      // NULL: not set
        const WCHAR* LegacyPrograms;
        int Topic;
        std::u16string Path;
    } Cases[] = {
        {u"C:\\Daten\\", u"C:\\Alt", 8, u"C:\\Daten\\LVWindowsClient.chm::/Create_New_Version.html"},
        {u"C:\\Daten", NULL, 9, u"C:\\Daten\\LVWindowsClient.chm::/Lumavault_Find_File.html"},
        // A root keeps its backslash, and the path adds its own.
        {u"D:\\", NULL, 12, u"D:\\\\LVWindowsClient.chm::/Versions_of_Filename.html"},
        {u"\\\\server\\", NULL, 14, u"\\\\server\\\\LVWindowsClient.chm::/Go_To_Lumavault_URL.html"},
        {u"\\\\server\\share\\", NULL, 30, u"\\\\server\\share\\LVWindowsClient.chm::/SendTo.html"},
        {NULL, u"C:\\Alt\\", 29, u"C:\\Alt\\LVWindowsClient.chm::/Saving_new_file_to_Lumavault.html"},
        {u"", u"C:\\Alt", 13, u"C:\\Alt\\LVWindowsClient.chm::/About_Lumavault_Client.html"},
        {NULL, NULL, 17, u"C:\\Prog\\LVWindowsClient.chm::/Opening_file_from_Windows_accessory.html"},
        {NULL, NULL, 31, u"C:\\Prog\\LVWindowsClient.chm::/About_Lumavault_Client.html"},
        {NULL, NULL, -1, u"C:\\Prog\\LVWindowsClient.chm::/About_Lumavault_Client.html"},
    };
    for (const Case& C : Cases) {
        // Both places are emptied for each row, or a NULL row would find the folder an earlier row
        // left behind.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Legacy);
        // SetString takes the value first and the name of the entry second.
        if (C.UserData != NULL)
            LVClientRegistryKey(u"Location").SetString(C.UserData, u"Data.LVClient");
        if (C.LegacyPrograms != NULL)
            RegistryKey(HKEY_LOCAL_MACHINE, Legacy).SetString(C.LegacyPrograms, u"LegacyPrograms");
        wcscpy(LvsupModuleCore.ProgramsFolder, u"C:\\Prog\\");
        // The recorded calls add up over the rows, so the count is compared with the one before
        // the call.
        size_t Before = Win32Test_HtmlHelpCalls().size();
        // The handle belongs to no window made here; the test just checks that it is passed on
        // unchanged as the caller.
        ShowHelpTopic((HWND)(ULONG_PTR)0x1234, C.Topic);
        auto Calls = Win32Test_HtmlHelpCalls();
        ASSERT_EQ(Calls.size(), Before + 1);
        EXPECT_EQ(Calls.back().File, C.Path) << C.Topic;
        EXPECT_EQ(Calls.back().Caller, (HWND)(ULONG_PTR)0x1234);
    }
}

// A window object owns its window: the messages reach its operations, and
// the window goes with it.
TEST_F(MyDialogTest, WindowObjectOwnsItsWindow)
{
    struct Recorder : CMyWnd {
        BOOL OnCreate() override
        {
            Log.push_back("OnCreate");
            return TRUE;
        }
        BOOL OnCommand(WPARAM wParam, LPARAM) override
        {
            Log.push_back("OnCommand " + std::to_string(wParam));
            if (wParam == 13)
                throw std::runtime_error("unlucky");
            return TRUE;
        }
        void OnTimer(UINT_PTR Id) override { Log.push_back("OnTimer " + std::to_string(Id)); }
        void OnDestroy() override
        {
            Log.push_back("OnDestroy");
            CMyWnd::OnDestroy();
        }
        // TRUE means handled, and Result then becomes what SendMessageW returns; FALSE leaves the
        // message to the window's further handling.
        BOOL OnMessage(UINT Message, WPARAM, LPARAM, LRESULT& Result) override
        {
            if (Message != WM_USER + 1)
                return FALSE;
            Result = 42;
            return TRUE;
        }
        std::vector<std::string> Log;
    };
    HWND Window = NULL;
    {
        Recorder Owner;
        ASSERT_TRUE(Owner.Create(HWND_MESSAGE, 0));
        Window = Owner.GetHandle();
        ASSERT_TRUE(IsWindow(Window));
        EXPECT_EQ(SendMessageW(Window, WM_USER + 1, 0, 0), 42);
        SendMessageW(Window, WM_COMMAND, 7, 0);
        SendMessageW(Window, WM_COMMAND, 13, 0);    // its exception stays in the procedure
        SendMessageW(Window, WM_TIMER, 3, 0);
        // SendMessageW returns after the message is handled, so the order is fixed. "OnTimer 3"
        // after "OnCommand 13" shows that the window still works after the exception. WM_USER + 1
        // went to OnMessage, which logs nothing.
        EXPECT_EQ(Owner.Log, (std::vector<std::string>{"OnCreate", "OnCommand 7", "OnCommand 13", "OnTimer 3"}));
        SendMessageW(Window, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(Window)) << "WM_CLOSE destroys it";
        EXPECT_EQ(Owner.GetHandle(), nullptr);
        // The same object can create a window again once the first is destroyed. This one is left
        // open so that the end of the scope has a window to take along.
        ASSERT_TRUE(Owner.Create(HWND_MESSAGE, 0));
        Window = Owner.GetHandle();
    }
    // Recorder has no destructor of its own, so the window goes in the base's. By then Log is gone
    // and virtual calls no longer reach Recorder's overrides, so this last destruction is not
    // logged.
    EXPECT_FALSE(IsWindow(Window)) << "the object's end takes its window";

    struct Refuser : CMyWnd {
        // FALSE from OnCreate refuses the window: Create fails and the object keeps no handle.
        BOOL OnCreate() override { return FALSE; }
    } Refused;
    EXPECT_FALSE(Refused.Create(HWND_MESSAGE, 0));
    EXPECT_EQ(Refused.GetHandle(), nullptr);
}
}
