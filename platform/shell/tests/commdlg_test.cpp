// The common dialog calls: the filter's types, the name and folder they
// open with, what the choice fills in, a buffer too small, Cancel, and the
// current directory.
#include "shell/commdlg.h"
#include "shell/filedialog.h"

#include "testing/plvtest.h"
#include "testing/peers.h"
#include "testing/uishot.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

namespace {
// Drive C is a plain folder below Root(), so C:\Certs is the host folder Root()/C/Certs. It holds
// one file, alice.pfx.
class CommDlgTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C/Certs");
        std::ofstream(Root() + "/C/Certs/alice.pfx") << "pfx";
    }
    // The structure holds the pointer to File and not a copy, so the caller's array must live
    // until the dialog call has returned. Size counts characters, not bytes.
    static OPENFILENAMEW Dialog(WCHAR* File, DWORD Size, DWORD Flags)
    {
        OPENFILENAMEW Ofn = {};
        Ofn.lStructSize = sizeof Ofn;
        // Label and pattern alternate, each ended by a NUL. The list ends at an empty string,
        // which the literal's own terminator supplies after the last \0.
        Ofn.lpstrFilter = u"Personal Information Exchange (*.pfx)\0*.pfx\0All files\0*.*\0";
        Ofn.lpstrFile = File;
        Ofn.nMaxFile = Size;
        Ofn.lpstrInitialDir = u"C:\\Certs";
        Ofn.Flags = Flags;
        return Ofn;
    }
};

TEST_F(CommDlgTest, AnOpenChoiceFillsInThePathItsPartsAndTheType)
{
    WCHAR File[260] = u"";
    WCHAR Title[64];
    OPENFILENAMEW Ofn = Dialog(File, 260, OFN_FILEMUSTEXIST);
    Ofn.lpstrFileTitle = Title;
    Ofn.nMaxFileTitle = 64;
    // The call does not return until the dialog ends, so the answers are queued before it. bob.pfx
    // does not exist, and OFN_FILEMUSTEXIST turns it into a message box. The same dialog then
    // takes alice.pfx, which is why one dialog is recorded below.
    ShellTest_ChooseFile(u"bob.pfx");
    Win32Test_AnswerMessageBox(IDOK, u"File not found");
    ShellTest_ChooseFile(u"alice.pfx");
    ASSERT_TRUE(GetOpenFileNameW(&Ofn));
    EXPECT_EQ(std::u16string(File), u"C:\\Certs\\alice.pfx");
    EXPECT_EQ(std::u16string(Title), u"alice.pfx");
    // Both offsets count characters from the start of the path: "C:\Certs\" is 9 long, so the name
    // starts at 9, and "alice." adds 6, so the extension starts at 15.
    EXPECT_EQ(Ofn.nFileOffset, 9);
    EXPECT_EQ(Ofn.nFileExtension, 15);
    // The index counts from one. It went in as 0 and comes back as the first type.
    EXPECT_EQ(Ofn.nFilterIndex, 1u);
    // Without OFN_NOCHANGEDIR the current directory follows the chosen file; the save test below
    // sets the flag and expects no change.
    WCHAR Current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Current);
    EXPECT_EQ(std::u16string(Current), u"C:\\Certs");

    std::vector<SHELLTEST_FILEDIALOG> Shown = ShellTest_FileDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_FALSE(Shown[0].Save);
    EXPECT_EQ(Shown[0].Title, u"Open");
    ASSERT_EQ(Shown[0].Types.size(), 2u);
    EXPECT_EQ(Shown[0].Types[0].first, u"Personal Information Exchange (*.pfx)");
    EXPECT_EQ(Shown[0].Types[0].second, u"*.pfx");
    EXPECT_EQ(Shown[0].Folder, u"C:\\Certs");
}

TEST_F(CommDlgTest, ASaveTakesTheDefaultExtensionAndTheGivenPathsFolder)
{
    WCHAR File[260] = u"C:\\Certs\\export";
    OPENFILENAMEW Ofn = Dialog(File, 260, OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR);
    // With no initial folder, the path already in File decides: "C:\Certs\export" is split into
    // the folder C:\Certs and the proposed name export.
    Ofn.lpstrInitialDir = nullptr;
    // The second type is *.*, which has no extension to give, so "copy" takes lpstrDefExt and
    // becomes copy.pfx.
    Ofn.nFilterIndex = 2;
    Ofn.lpstrDefExt = u"pfx";
    ShellTest_ChooseFile(u"copy");
    WCHAR Before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Before);
    ASSERT_TRUE(GetSaveFileNameW(&Ofn));
    EXPECT_EQ(std::u16string(File), u"C:\\Certs\\copy.pfx");
    EXPECT_EQ(Ofn.nFilterIndex, 2u);
    WCHAR After[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, After);
    EXPECT_EQ(std::u16string(After), std::u16string(Before));
    std::vector<SHELLTEST_FILEDIALOG> Shown = ShellTest_FileDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].FileName, u"export");
    EXPECT_EQ(Shown[0].Folder, u"C:\\Certs");
}

TEST_F(CommDlgTest, CancelAndErrorsGiveFalseWithTheirCodes)
{
    WCHAR File[260] = u"";
    OPENFILENAMEW Ofn = Dialog(File, 260, 0);
    ShellTest_CancelFileDialog();
    EXPECT_FALSE(GetOpenFileNameW(&Ofn));
    // Cancel and failure both return FALSE. Only the extended error tells them apart, and it is 0
    // for a cancel.
    EXPECT_EQ(CommDlgExtendedError(), 0u);

    WCHAR Small[8] = u"";
    Ofn = Dialog(Small, 8, 0);
    ShellTest_ChooseFile(u"alice.pfx");
    EXPECT_FALSE(GetOpenFileNameW(&Ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_BUFFERTOOSMALL);
    // The path is 9 + 9 = 18 characters, and its NUL makes 19, too many for 8. The needed size is
    // then left in the first WORD of the buffer in place of a path.
    EXPECT_EQ(*(WORD*)Small, 19);

    Ofn = Dialog(File, 260, 0);
    // The size is checked before a dialog opens, so no choice is queued here.
    Ofn.lStructSize = 12;
    EXPECT_FALSE(GetSaveFileNameW(&Ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)CDERR_STRUCTSIZE);
}
}  // namespace

namespace {
// The owner of a find dialog: it keeps what each message told it.
struct FindCall {
    // Both members are copies taken while the message is handled, so a later message cannot change
    // an earlier record.
    DWORD Flags;
    std::u16string Text;
};
// The window procedure and the hook are plain functions that cannot reach the fixture, so they
// report through these variables. SetUp resets both for each test.
std::vector<FindCall> FindCalls;
HWND HookedDialog;

LRESULT FindOwnerProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    // The number of a registered message is known only at run time, so it is compared with if and
    // cannot be a case label.
    static const UINT FindMessage = RegisterWindowMessageW(FINDMSGSTRINGW);
    if (Message == FindMessage) {
        auto* Data = (FINDREPLACEW*)lParam;
        FindCalls.push_back({Data->Flags, Data->lpstrFindWhat});
        return 0;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

UINT_PTR FindHook(HWND Dialog, UINT Message, WPARAM, LPARAM lParam)
{
    // lParam points to the FINDREPLACEW only for WM_INITDIALOG, so the message is tested first.
    // The 77 shows that it is the structure the test filled in.
    if (Message == WM_INITDIALOG && ((FINDREPLACEW*)lParam)->lCustData == 77)
        HookedDialog = Dialog;
    return 0;
}

class FindTextTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        FindCalls.clear();
        HookedDialog = NULL;
        WNDCLASSW Class = {};
        Class.lpfnWndProc = FindOwnerProc;
        Class.lpszClassName = u"FindOwner";
        RegisterClassW(&Class);
        Owner = CreateWindowExW(0, u"FindOwner", u"Log", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, NULL, NULL, NULL, NULL);
        ASSERT_NE(Owner, nullptr);
        // From here on Data is a request that FindTextW accepts; the tests change single fields of
        // it.
        Data.lStructSize = sizeof Data;
        Data.hwndOwner = Owner;
        Data.lpstrFindWhat = Buffer;
        Data.wFindWhatLen = 256;
    }
    void TearDown() override
    {
        // The window goes first, because a class cannot be unregistered while a window of it
        // exists.
        DestroyWindow(Owner);
        UnregisterClassW(u"FindOwner", NULL);
        PlvRootTest::TearDown();
    }
    HWND Owner = NULL;
    // The find dialog is modeless: FindTextW returns while the dialog still uses the buffer and
    // the structure. They are members so that they outlive the call.
    WCHAR Buffer[256] = u"abc";
    FINDREPLACEW Data = {};
};

TEST_F(FindTextTest, FindNextTellsTheOwnerTheTextAndOptionsAndCancelEndsTheDialog)
{
    Data.Flags = FR_DOWN | FR_ENABLEHOOK | FR_HIDEUPDOWN | FR_HIDEWHOLEWORD;
    Data.lpfnHook = FindHook;
    Data.lCustData = 77;
    HWND Dialog = FindTextW(&Data);
    ASSERT_NE(Dialog, nullptr);
    EXPECT_EQ(HookedDialog, Dialog) << "the hook sees the dialog's initialisation with the structure";
    EXPECT_EQ(GetWindow(Dialog, GW_OWNER), Owner);
    Win32TestDialog D(Dialog);
    EXPECT_EQ(D.Caption(), u"Find");
    EXPECT_EQ(D.Text(FINDDLG_EDIT), u"abc");
    EXPECT_FALSE(D.Visible(FINDDLG_DOWN));
    EXPECT_FALSE(D.Visible(FINDDLG_WHOLEWORD));
    EXPECT_FALSE(D.Visible(FINDDLG_HELP));
    EXPECT_TRUE(D.Visible(FINDDLG_MATCHCASE));

    D.Type(FINDDLG_EDIT, u"");
    EXPECT_FALSE(D.Enabled(IDOK)) << "nothing to find";
    D.Type(FINDDLG_EDIT, u"Lumavault");
    D.Check(FINDDLG_MATCHCASE);
    D.Press(IDOK);
    ASSERT_EQ(FindCalls.size(), 1u);
    EXPECT_EQ(FindCalls[0].Text, u"Lumavault");
    // FR_DIALOGTERM is in the mask but not in the expected value, so this also checks that the bit
    // is clear.
    EXPECT_EQ(FindCalls[0].Flags & (FR_FINDNEXT | FR_MATCHCASE | FR_DOWN | FR_DIALOGTERM),
              (DWORD)(FR_FINDNEXT | FR_MATCHCASE | FR_DOWN));
    EXPECT_TRUE(FindCalls[0].Flags & FR_ENABLEHOOK) << "the caller's flags stay";

    // The dialog's picture, from the owner's message loop's view.
    std::string File = Root() + "/find.html";
    ASSERT_TRUE(Win32Test_Snapshot(Dialog, File));
    int Status = 0;
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);

    // Closing sends the owner one last message, with FR_DIALOGTERM and without FR_FINDNEXT, so the
    // owner can tell it from a search.
    D.Press(IDCANCEL);
    ASSERT_EQ(FindCalls.size(), 2u);
    EXPECT_TRUE(FindCalls[1].Flags & FR_DIALOGTERM);
    EXPECT_FALSE(FindCalls[1].Flags & FR_FINDNEXT);
    EXPECT_FALSE(IsWindow(Dialog));
}

TEST_F(FindTextTest, AWrongStructureOrASmallBufferOpensNothing)
{
    // Each row breaks one field of a good request, so the error can come from that field alone. A
    // length of 79 is one short of the 80 characters the call asks for.
    struct Row {
        std::function<void(FINDREPLACEW&)> Spoil;
        DWORD Error;
    };
    const Row Rows[] = {
        {[](FINDREPLACEW& F) { F.lStructSize = 10; }, (DWORD)CDERR_STRUCTSIZE},
        {[](FINDREPLACEW& F) { F.wFindWhatLen = 79; }, (DWORD)CDERR_INITIALIZATION},
        {[](FINDREPLACEW& F) { F.lpstrFindWhat = nullptr; }, (DWORD)CDERR_INITIALIZATION},
        {[](FINDREPLACEW& F) { F.hwndOwner = nullptr; }, (DWORD)CDERR_INITIALIZATION},
        {[](FINDREPLACEW& F) { F.Flags = FR_ENABLETEMPLATE; }, (DWORD)CDERR_INITIALIZATION},
    };
    for (const Row& R : Rows) {
        // A fresh copy for each row keeps one row's damage out of the next.
        FINDREPLACEW Spoilt = Data;
        R.Spoil(Spoilt);
        EXPECT_EQ(FindTextW(&Spoilt), nullptr);
        EXPECT_EQ(CommDlgExtendedError(), R.Error);
    }
    // A null pointer has no size to read and is reported as a wrong structure size.
    EXPECT_EQ(FindTextW(nullptr), nullptr);
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)CDERR_STRUCTSIZE);
}
}  // namespace
