// The work-file preparation of a check-out on the real drive: the stale
// lock-owner file an office program left beside the document in the work
// folder goes, for the file types listed, unless switched off.
#include "offlinedrive.h"

#include "shellext/checkout.h"

#include <filesystem>

namespace {

class CheckoutPrepTest : public OfflineDriveTest {
protected:
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SetText(u"Software\\Pelam\\Lumavault Client\\Location", u"WorkFiles", u"C:\\Work");
        WorkFolder = Root() + "/C/Work/srv/";
        std::filesystem::create_directories(WorkFolder);
        std::string Text = ItemValue("Projects", "i['handle']");
        Projects = Text.substr(2, Text.find('\'', 2) - 2);
    }
    static void SetText(const WCHAR* Key, const WCHAR* Name, const std::u16string& Text)
    {
        HKEY Handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Handle, NULL),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Handle, Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Handle);
    }
    static void SetCleanupFlags(DWORD Flags)
    {
        HKEY Handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Console", 0, NULL,
                                  0, KEY_ALL_ACCESS, NULL, &Handle, NULL),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Handle, u"WorkareaCleanupFlags", 0, REG_DWORD, (const BYTE*)&Flags, sizeof Flags),
                  ERROR_SUCCESS);
        RegCloseKey(Handle);
    }
    HRESULT Prepare(const WCHAR* Name)
    {
        std::u16string Path = std::u16string(u"\\\\PLV@srv\\Home\\Projects\\") + Name;
        LvComPtr<IItemObj> Item;
        EXPECT_EQ(ResolveServerObject(TRUE, Path.c_str(), Item.Put()), S_OK);
        return Item ? PrepareCheckoutWorkFile(Item.Get(), Path.c_str()) : E_FAIL;
    }
    std::string OwnerFile(const std::string& Stem, const std::string& Extension)
    {
        return WorkFolder + "[" + Projects + "]~$" + Stem + Extension;
    }
    void Make(const std::string& Path) { std::ofstream(Path) << "owner"; }

    std::string WorkFolder, Projects;
};

TEST_F(CheckoutPrepTest, TheStaleOwnerFileOfAListedTypeIsDeleted)
{
    // Either spelling of the owner file of Budget.xlsx, the long one first.
    Make(OwnerFile("Budget", ".xlsx"));
    Make(OwnerFile("dget", ".xlsx"));
    EXPECT_EQ(Prepare(u"Budget.xlsx"), S_OK);
    EXPECT_FALSE(std::filesystem::exists(OwnerFile("Budget", ".xlsx")));
    EXPECT_TRUE(std::filesystem::exists(OwnerFile("dget", ".xlsx")));
    EXPECT_EQ(Prepare(u"Budget.xlsx"), S_OK);
    EXPECT_FALSE(std::filesystem::exists(OwnerFile("dget", ".xlsx")));
    EXPECT_EQ(Prepare(u"Budget.xlsx"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // A type the default list leaves out, until the list names it.
    Make(OwnerFile("Notes", ".txt"));
    EXPECT_EQ(Prepare(u"Notes.txt"), 1);
    EXPECT_TRUE(std::filesystem::exists(OwnerFile("Notes", ".txt")));
    SetText(u"Software\\Pelam\\LumavaultDrive\\Preferences\\Console", u"CheckoutPrepFileTypes", u".csv;.TXT");
    EXPECT_EQ(Prepare(u"Notes.txt"), S_OK);
    EXPECT_FALSE(std::filesystem::exists(OwnerFile("Notes", ".txt")));

    // Switched off: nothing is done for any file.
    Make(OwnerFile("Notes", ".txt"));
    SetCleanupFlags(1);
    EXPECT_EQ(Prepare(u"Notes.txt"), 1);
    EXPECT_TRUE(std::filesystem::exists(OwnerFile("Notes", ".txt")));
}

}  // namespace
