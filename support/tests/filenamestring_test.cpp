/*
 * Checks how TFilenameString joins paths, tells folders from files, builds a chain of folders and
 * walks a tree to count or delete it. The tests that touch the disk make their own folders and
 * files first, then compare both the return values and what is left on disk. Success is not
 * reported in one way: CreateDirectoryTree returns 1 and gives 0 on failure, while DeleteTree
 * returns 0 and gives an error code when there is no tree.
 */
#include "support/filenamestring.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// A walk that cannot delete one file, as when another program holds it open.
class HeldFileString : public TFilenameString {
public:
    HeldFileString(const WCHAR* path, const WCHAR* held) : TFilenameString(path), Held(held) {}
    // The walk deletes files through this virtual method, which is what lets the test refuse one
    // of them. The comparison is by exact text, so Held must be spelled just as the walk builds
    // the path.
    BOOL DeleteFileW(const WCHAR* path) override
    {
        // Counted before the comparison, so the refused file is part of the total.
        Attempts++;
        return Held == path ? FALSE : TFilenameString::DeleteFileW(path);
    }
    std::u16string Held;
    int Attempts = 0;
};

class FilenameStringTest : public PlvRootTest {
protected:
    static void MakeFile(const WCHAR* path)
    {
        // The handle shares nothing, so it has to be closed before the file can be opened or
        // deleted again.
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
    }
    // True for folders as well as files, unlike FileExists.
    static BOOL Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(FilenameStringTest, AppendPathPartPutsOneBackslash)
{
    // One leading backslash of the part is dropped and one is put in only where the text needs it.
    // Empty text gets none, so "\Plan.txt" becomes the relative "Plan.txt". A second leading
    // backslash belongs to the part and stays, as the last row shows.
    struct Case {
        const WCHAR* Text;
        const WCHAR* Part;
        const WCHAR* Result;
    } Cases[] = {{u"C:\\Work\\", u"\\Plan.txt", u"C:\\Work\\Plan.txt"},
                 {u"C:\\Work", u"Plan.txt", u"C:\\Work\\Plan.txt"},
                 {u"", u"\\Plan.txt", u"Plan.txt"},
                 {u"C:\\Work", u"\\\\x", u"C:\\Work\\\\x"}};
    for (const Case& C : Cases) {
        TFilenameString Path(C.Text);
        ASSERT_NE(Path.AppendPathPart(C.Part), 0);
        EXPECT_EQ(std::u16string(Path.GetText()), C.Result);
    }
}

TEST_F(FilenameStringTest, FoldersFilesAndTheTemporaryFolder)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", NULL));
    MakeFile(u"C:\\Work\\Plan.txt");
    // A pattern is neither a folder nor a file, even though P*.txt would match Plan.txt.
    struct Case {
        const WCHAR* Path;
        BOOL Directory, File;
    } Cases[] = {{u"", FALSE, FALSE},         {u"C:\\Work", TRUE, FALSE},          {u"C:\\Work\\", TRUE, FALSE},
                 {u"C:\\", TRUE, FALSE},      {u"C:\\Work\\Plan.txt", FALSE, TRUE}, {u"C:\\Work\\P*.txt", FALSE, FALSE},
                 {u"C:\\Work\\Gone", FALSE, FALSE}};
    for (const Case& C : Cases) {
        TFilenameString Path(C.Path);
        EXPECT_EQ(Path.IsDirectory(), C.Directory) << std::string(C.Path, C.Path + wcslen(C.Path));
        EXPECT_EQ(Path.FileExists(), C.File) << std::string(C.Path, C.Path + wcslen(C.Path));
    }
    // The trailing backslash is put back after the test.
    TFilenameString Slashed(u"C:\\Work\\");
    Slashed.IsDirectory();
    EXPECT_EQ(std::u16string(Slashed.GetText()), u"C:\\Work\\");

    WCHAR Folder[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, Folder), 0u);
    // Starts with text so that the IsEmpty check below shows that a failed SetToTempPath clears
    // it.
    TFilenameString Temp(u"x");
    if (!TFilenameString(Folder).IsDirectory()) {
        EXPECT_EQ(Temp.SetToTempPath(), 0);
        EXPECT_TRUE(Temp.IsEmpty());
        ASSERT_EQ(TFilenameString(Folder).CreateDirectoryTree(), 1);
    }
    ASSERT_EQ(Temp.SetToTempPath(), 1);
    EXPECT_EQ(std::u16string(Temp.GetText()), Folder);
}

TEST_F(FilenameStringTest, CreateDirectoryTreeMakesEachMissingFolder)
{
    TFilenameString Deep(u"C:\\Work\\A\\B\\C");
    ASSERT_EQ(Deep.CreateDirectoryTree(), 1);
    EXPECT_TRUE(TFilenameString(u"C:\\Work\\A\\B\\C").IsDirectory());
    // A tree that is already there counts as success, so the call can be repeated.
    EXPECT_EQ(Deep.CreateDirectoryTree(), 1);
    EXPECT_EQ(TFilenameString(u"").CreateDirectoryTree(), 0);
    // A file in the way stops the tree.
    MakeFile(u"C:\\Work\\File");
    EXPECT_EQ(TFilenameString(u"C:\\Work\\File\\Below").CreateDirectoryTree(), 0);
}

TEST_F(FilenameStringTest, DeleteTreeLeavesWhatCannotBeDeleted)
{
    TFilenameString(u"C:\\Work\\Tree\\Sub\\Deeper").CreateDirectoryTree();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work\\Tree\\Other", NULL));
    MakeFile(u"C:\\Work\\Tree\\top.txt");
    MakeFile(u"C:\\Work\\Tree\\Sub\\held.txt");
    MakeFile(u"C:\\Work\\Tree\\Sub\\Deeper\\x.txt");
    MakeFile(u"C:\\Work\\Tree\\Other\\y.txt");

    // The walk meets four files, top.txt, held.txt, x.txt and y.txt, and tries each once, hence
    // Attempts of 4. One refusal does not stop it.
    HeldFileString Tree(u"C:\\Work\\Tree", u"C:\\Work\\Tree\\Sub\\held.txt");
    // The result is 0 although held.txt and the folders above it remain, so a caller that needs
    // the tree gone has to look for it.
    EXPECT_EQ(Tree.DeleteTree(), 0);
    EXPECT_EQ(Tree.Attempts, 4);
    EXPECT_TRUE(Exists(u"C:\\Work\\Tree\\Sub\\held.txt"));
    for (const WCHAR* Gone : {u"C:\\Work\\Tree\\top.txt", u"C:\\Work\\Tree\\Sub\\Deeper", u"C:\\Work\\Tree\\Other"})
        EXPECT_FALSE(Exists(Gone)) << std::string(Gone, Gone + wcslen(Gone));

    // Once nothing holds it the tree goes whole.
    TFilenameString Again(u"C:\\Work\\Tree");
    EXPECT_EQ(Again.DeleteTree(), 0);
    EXPECT_FALSE(Exists(u"C:\\Work\\Tree"));
    EXPECT_EQ(Again.DeleteTree(), E_FAIL);

    // Without deletion the walk only counts.
    TFilenameString(u"C:\\Work\\Kept\\Sub").CreateDirectoryTree();
    MakeFile(u"C:\\Work\\Kept\\Sub\\a.txt");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work\\Kept\\Empty", NULL));
    int Files = 0, Folders = 0;
    EXPECT_EQ(TFilenameString().DeleteContents(u"C:\\Work\\Kept", NULL, FALSE, &Files, &Folders), S_OK);
    EXPECT_EQ(Files, 1);
    // Sub is entered, since a.txt is counted, yet it does not add to Folders. The empty folder is
    // removed even with deletion off, and it is not counted either.
    EXPECT_EQ(Folders, 0);
    EXPECT_TRUE(Exists(u"C:\\Work\\Kept\\Sub\\a.txt"));
    EXPECT_FALSE(Exists(u"C:\\Work\\Kept\\Empty"));
}

}
