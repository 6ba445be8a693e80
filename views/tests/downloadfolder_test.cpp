// The views' local copies: a folder of the user's own below the client's
// Cache folder, names that stay in it, and the types a launch would run.
#include "views/downloadfolder.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <filesystem>

namespace {

class DownloadFolderTest : public PlvRootTest {};

TEST_F(DownloadFolderTest, CopiesGoToAFolderOfTheUsersOwnUnderTheCache)
{
    // Without a Cache folder the result is an empty string, which callers have to tell from a
    // path.
    EXPECT_EQ(DocViewDownloadFolder(), u"") << "no Cache folder yet";
    // The test's drive C: is the directory C below Root(), so this is the folder that the registry
    // value names as C:\Cache.
    std::filesystem::create_directories(Root() + "/C/Cache");
    LVClientRegistryKey Location(u"Location");
    ASSERT_EQ(Location.Create(), ERROR_SUCCESS);
    Location.SetString(u"C:\\Cache", u"Cache");
    // The value has to be written before this call, which loads the client's folders.
    LvsupModuleCore.LoadClientFolders();
    WCHAR User[257] = {};
    // Room for the longest user name, 256 characters, and its terminating null.
    DWORD Chars = 257;
    ASSERT_TRUE(GetUserNameW(User, &Chars));
    std::u16string Folder = DocViewDownloadFolder();
    EXPECT_EQ(Folder, u"C:\\Cache\\DocView\\" + std::u16string(User));
    EXPECT_TRUE(GetFileAttributesW(Folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(DocViewDownloadFolder(), Folder) << "an existing folder";
}

TEST(FileNameTest, OnlyPlainNamesAndViewerTypesPass)
{
    struct Case {
        const WCHAR* Name;
        BOOL Plain, Program;
    };
    // The two answers are independent: setup.exe is a plain name and still a program. A separator
    // or a colon makes a name not plain, as in C:evil.txt, which is relative to a drive. Only the
    // last extension counts, in either case of letters, so notes.exe.txt is no program. Windows
    // drops trailing dots and spaces, so "trail.exe. " is judged as trail.exe.
    const Case Cases[] = {
        {u"Plan.txt", TRUE, FALSE},     {u"V1_Handbook.pdf", TRUE, FALSE}, {u"", FALSE, FALSE},
        {u".", FALSE, FALSE},           {u"..", FALSE, FALSE},             {u"..\\up.txt", FALSE, FALSE},
        {u"a/b.txt", FALSE, FALSE},     {u"C:evil.txt", FALSE, FALSE},     {u"setup.exe", TRUE, TRUE},
        {u"Run.BAT", TRUE, TRUE},       {u"x.cmd", TRUE, TRUE},            {u"saver.scr", TRUE, TRUE},
        {u"pkg.msi", TRUE, TRUE},       {u"a.js", TRUE, TRUE},             {u"a.vbs", TRUE, TRUE},
        {u"a.ps1", TRUE, TRUE},         {u"link.lnk", TRUE, TRUE},         {u"trail.exe. ", TRUE, TRUE},
        {u"exe", TRUE, FALSE},          {u"notes.exe.txt", TRUE, FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<WCHAR>::length(C.Name)));
        EXPECT_EQ(IsPlainFileName(C.Name), C.Plain);
        EXPECT_EQ(IsLaunchedAsProgram(C.Name), C.Program);
    }
}

}  // namespace
