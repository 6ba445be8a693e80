// The common dialog calls: the filter's types, the name and folder they
// open with, what the choice fills in, a buffer too small, Cancel, and the
// current directory.
#include "shell/commdlg.h"
#include "shell/filedialog.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {
class CommDlgTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C/Certs");
        std::ofstream(Root() + "/C/Certs/alice.pfx") << "pfx";
    }
    static OPENFILENAMEW Dialog(WCHAR* File, DWORD Size, DWORD Flags)
    {
        OPENFILENAMEW Ofn = {};
        Ofn.lStructSize = sizeof Ofn;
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
    ShellTest_ChooseFile(u"bob.pfx");
    Win32Test_AnswerMessageBox(IDOK, u"File not found");
    ShellTest_ChooseFile(u"alice.pfx");
    ASSERT_TRUE(GetOpenFileNameW(&Ofn));
    EXPECT_EQ(std::u16string(File), u"C:\\Certs\\alice.pfx");
    EXPECT_EQ(std::u16string(Title), u"alice.pfx");
    EXPECT_EQ(Ofn.nFileOffset, 9);
    EXPECT_EQ(Ofn.nFileExtension, 15);
    EXPECT_EQ(Ofn.nFilterIndex, 1u);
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
    Ofn.lpstrInitialDir = nullptr;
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
    EXPECT_EQ(CommDlgExtendedError(), 0u);

    WCHAR Small[8] = u"";
    Ofn = Dialog(Small, 8, 0);
    ShellTest_ChooseFile(u"alice.pfx");
    EXPECT_FALSE(GetOpenFileNameW(&Ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_BUFFERTOOSMALL);
    EXPECT_EQ(*(WORD*)Small, 19);

    Ofn = Dialog(File, 260, 0);
    Ofn.lStructSize = 12;
    EXPECT_FALSE(GetSaveFileNameW(&Ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)CDERR_STRUCTSIZE);
}
}  // namespace
