// AutoDelete reaches only files below the Work and temporary folders.
#include "support/autodelete.h"

#include "support/lvsupcore.h"

#include "testing/plvtest.h"

#include <string>

namespace {
// Fixture that prepares real folders and files, since the removal test checks the file system
// after each call.
class AutoDeleteTest : public PlvRootTest {
protected:
    // The test root's temporary folder, made.
    std::u16string TempFolder()
    {
        WCHAR Temp[MAX_PATH];
        DWORD Length = GetTempPathW(MAX_PATH, Temp);
        std::u16string Folder(Temp, Length);
        // The search starts at index 3 to pass over "C:\". For "C:\A\Temp\" it makes "C:\A" and
        // then "C:\A\Temp"; the closing backslash is what gets the last folder made. A folder that
        // exists already just makes the call fail, which is ignored.
        for (size_t At = Folder.find(u'\\', 3); At != std::u16string::npos; At = Folder.find(u'\\', At + 1))
            CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
        return Folder;
    }
    bool Exists(const std::u16string& Path) { return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    void Touch(const std::u16string& Path)
    {
        // The file is opened without sharing, so it must be closed before a test can delete it.
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
    }
};

TEST_F(AutoDeleteTest, OnlyPathsBelowTheClientsFoldersQualify)
{
    std::u16string Temp = TempFolder();
    std::u16string Work = u"C:\\PlvWork";
    ASSERT_TRUE(CreateDirectoryW(Work.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    // The work folder is module-wide state and has to be set before the rows below it are tried;
    // size + 1 takes the closing zero along.
    memcpy(LvsupModuleCore.WorkFolder, Work.c_str(), (Work.size() + 1) * sizeof(WCHAR));
    // The refused rows cover the work folder itself, a sibling that merely shares its first
    // letters, paths with dot parts, doubled or forward slashes, and paths that are relative, on a
    // share or without a drive.
    const struct {
        std::u16string Path;
        bool Allowed;
    } Cases[] = {
        {Temp + u"item.doc", true},
        {Temp + u"sub\\item.doc", true},
        {Work + u"\\item.doc", true},
        {u"c:\\plvwork\\ITEM.doc", true},
        {Work, false},
        {Work + u"\\", false},
        {Work + u"x\\item.doc", false},
        {Work + u"\\..\\other.doc", false},
        {Work + u"\\.\\item.doc", false},
        {Work + u"\\a\\\\item.doc", false},
        {Work + u"\\a/../../b.doc", false},
        {u"C:\\Windows\\system.ini", false},
        {u"item.doc", false},
        {u"\\\\server\\share\\item.doc", false},
        {u"\\PlvWork\\item.doc", false},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(LvAutoDelete_Allowed(Case.Path.c_str()), Case.Allowed) << std::string(Case.Path.begin(), Case.Path.end());
    EXPECT_FALSE(LvAutoDelete_Allowed(NULL));
}

TEST_F(AutoDeleteTest, RemovesAnAllowedFileAndLeavesOthers)
{
    std::u16string Inside = TempFolder() + u"made.tmp";
    std::u16string Outside = u"C:\\kept.txt";
    Touch(Inside);
    Touch(Outside);
    EXPECT_TRUE(LvAutoDelete_Remove(Inside.c_str()));
    EXPECT_FALSE(Exists(Inside));
    EXPECT_FALSE(LvAutoDelete_Remove(Outside.c_str()));
    EXPECT_TRUE(Exists(Outside));
    // The file went with the first call, so a second removal reports failure.
    EXPECT_FALSE(LvAutoDelete_Remove(Inside.c_str()));
}
}  // namespace
