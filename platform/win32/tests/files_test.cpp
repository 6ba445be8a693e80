/*
 * Exercises the Win32 file calls against real folders under a test root: path normalisation,
 * wildcard search, opening and sharing, attributes, links, moves, temporary names, UNC paths and
 * copying with progress. Tests set up their files through the Win32 calls or directly on the host,
 * and check results from either side. On the host, drive C is the folder C of the root, and a UNC
 * path lies under mount, then the effective user id, server and share. Many tests run a table of
 * cases in order, and later checks often rely on files that earlier ones left behind.
 */
#include "security/security.h"
#include "win32/win32.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Fixture whose helpers go through the Win32 calls themselves, so a test using them also depends
// on create, write and search working.
class FilesTest : public PlvRootTest {
protected:
    // Creates the file or empties an existing one, then writes Text up to its first NUL, as the
    // length comes from strlen. A failed ASSERT leaves this helper only; the calling test carries
    // on.
    void MakeFile(const WCHAR* Path, const char* Text = "")
    {
        HANDLE H = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD Written;
        ASSERT_TRUE(WriteFile(H, Text, (DWORD)strlen(Text), &Written, NULL));
        CloseHandle(H);
    }

    // Returns the matching names sorted by UTF-16 code unit, so capitals come before '[' and that
    // before small letters. The result is empty both when nothing matches and when the search
    // cannot start; a test that must tell these apart calls FindFirstFileW itself.
    std::vector<std::u16string> List(const WCHAR* Pattern)
    {
        std::vector<std::u16string> Names;
        WIN32_FIND_DATAW Data;
        HANDLE Find = FindFirstFileW(Pattern, &Data);
        if (Find == INVALID_HANDLE_VALUE)
            return Names;
        do
            Names.push_back(Data.cFileName);
        while (FindNextFileW(Find, &Data));
        // FindNextFileW also returns FALSE on a real error, so the loop's end alone does not prove
        // that the list is complete.
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
        FindClose(Find);
        std::sort(Names.begin(), Names.end());
        return Names;
    }
};

TEST_F(FilesTest, FullPathNames)
{
    struct Case {
        const WCHAR* In;
        const WCHAR* Out;
    } Cases[] = {
        {u"C:\\a\\b.txt", u"C:\\a\\b.txt"},
        {u"c:/a/./b/../c", u"C:\\a\\c"},
        {u"C:\\a\\..\\..\\x", u"C:\\x"},
        {u"C:\\a\\", u"C:\\a\\"},
        {u"C:", u"C:\\work"},
        {u"E:", u"E:\\"},
        {u"D:rel", u"D:\\rel"},
        {u"rel\\f", u"C:\\work\\rel\\f"},
        {u"\\top", u"C:\\top"},
        {u"C:\\a\\name. .", u"C:\\a\\name"},
        {u"\\\\PLV@srv\\share\\x\\..\\y", u"\\\\PLV@srv\\share\\y"},
        {u"\\\\srv\\share\\..\\..", u"\\\\srv\\share"},
        {u"\\\\?\\C:\\long", u"C:\\long"},
    };
    // The relative rows depend on this current directory: "C:" becomes C:\work and "rel\f" becomes
    // C:\work\rel\f, while "\top" takes just the drive from it. D: and E: were given no directory
    // of their own, so they resolve to their roots.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\work", NULL));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work"));
    for (const auto& C : Cases) {
        WCHAR Out[MAX_PATH];
        WCHAR* Part = NULL;
        DWORD N = GetFullPathNameW(C.In, MAX_PATH, Out, &Part);
        // The string is built from the returned length, so a count that included the terminator
        // would fail the comparison.
        EXPECT_EQ(std::u16string(Out, N), std::u16string(C.Out));
    }
    WCHAR Small[4];
    // C:\abc\def has 10 characters. Four places are too few, so the call returns the size needed
    // with the terminator, 11.
    EXPECT_EQ(GetFullPathNameW(u"C:\\abc\\def", 4, Small, NULL), 11u);
    WCHAR Out[MAX_PATH];
    WCHAR* Part = NULL;
    GetFullPathNameW(u"C:\\dir\\file.txt", MAX_PATH, Out, &Part);
    // Part points into Out at the last component, so it is valid as long as Out is.
    EXPECT_EQ(std::u16string(Part), u"file.txt");
}

TEST_F(FilesTest, WildcardsFollowWindows)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w", NULL));
    for (const WCHAR* Name : {u"C:\\w\\README", u"C:\\w\\a.txt", u"C:\\w\\b.TXT", u"C:\\w\\c.txt.bak",
                              u"C:\\w\\[x].doc", u"C:\\w\\ab"})
        MakeFile(Name);
    struct Case {
        const WCHAR* Pattern;
        std::vector<std::u16string> Names;
    } Cases[] = {
        {u"C:\\w\\*.*", {u".", u"..", u"README", u"[x].doc", u"a.txt", u"ab", u"b.TXT", u"c.txt.bak"}},
        {u"C:\\w\\*", {u".", u"..", u"README", u"[x].doc", u"a.txt", u"ab", u"b.TXT", u"c.txt.bak"}},
        {u"C:\\w\\*.txt", {u"a.txt", u"b.TXT"}},
        {u"C:\\w\\*.", {u".", u"..", u"README", u"ab"}},
        {u"C:\\w\\?", {}},
        {u"C:\\w\\??", {u"ab"}},
        {u"C:\\w\\?.txt", {u"a.txt", u"b.TXT"}},
        {u"C:\\w\\[x]*", {u"[x].doc"}},
        {u"C:\\w\\readme", {u"README"}},
        {u"C:\\w\\c.txt*", {u"c.txt.bak"}},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(List(C.Pattern), C.Names) << std::string(C.Pattern, C.Pattern + wcslen(C.Pattern));

    WIN32_FIND_DATAW Data;
    // A folder without a match and a folder that does not exist give different errors, which
    // callers can use to tell them apart.
    EXPECT_EQ(FindFirstFileW(u"C:\\w\\*.xyz", &Data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"C:\\missing\\*", &Data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // Without a wildcard the search finds the folder itself as an entry, not what it holds.
    HANDLE Find = FindFirstFileW(u"C:\\w", &Data);
    ASSERT_NE(Find, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(Find);
}

TEST_F(FilesTest, CreateReadWriteSeekSize)
{
    HANDLE H = CreateFileW(u"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    // The last error is part of a successful open's result: 0 says that the file is new, while the
    // table below expects ERROR_ALREADY_EXISTS from CREATE_ALWAYS and OPEN_ALWAYS on a file that
    // was there.
    EXPECT_EQ(GetLastError(), 0u);
    DWORD N;
    ASSERT_TRUE(WriteFile(H, "hello world", 11, &N, NULL));
    EXPECT_EQ(N, 11u);
    LARGE_INTEGER Move, Pos;
    // Offset 6 skips "hello ", so the read gets the 5 bytes left although the buffer has room for
    // 16.
    Move.QuadPart = 6;
    ASSERT_TRUE(SetFilePointerEx(H, Move, &Pos, FILE_BEGIN));
    char Buffer[16] = {};
    ASSERT_TRUE(ReadFile(H, Buffer, sizeof(Buffer), &N, NULL));
    EXPECT_EQ(std::string(Buffer, N), "world");
    // Reading at the end of the file is a success with 0 bytes, not an error.
    ASSERT_TRUE(ReadFile(H, Buffer, sizeof(Buffer), &N, NULL));
    EXPECT_EQ(N, 0u);
    // Counted from the end: 11 - 3 puts the pointer at 8.
    Move.QuadPart = -3;
    ASSERT_TRUE(SetFilePointerEx(H, Move, &Pos, FILE_END));
    EXPECT_EQ(Pos.QuadPart, 8);
    // 8 - 20 would be -12. The refused move must leave the pointer at 8, because SetEndOfFile
    // below cuts the file there.
    Move.QuadPart = -20;
    EXPECT_FALSE(SetFilePointerEx(H, Move, &Pos, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    ASSERT_TRUE(SetEndOfFile(H));
    LARGE_INTEGER Size;
    ASSERT_TRUE(GetFileSizeEx(H, &Size));
    EXPECT_EQ(Size.QuadPart, 8);
    EXPECT_EQ(GetFileSize(H, NULL), 8u);
    CloseHandle(H);

    // f.bin still exists from above, which is why CREATE_NEW has to fail. The opens spell it
    // F.BIN, so a lookup that minded letter case would miss the file.
    struct Case {
        DWORD Disposition;
        bool Opens;
        DWORD Error;
    } Cases[] = {
        {CREATE_NEW, false, ERROR_FILE_EXISTS},
        {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {OPEN_EXISTING, true, 0},
        {TRUNCATE_EXISTING, true, 0},
    };
    for (const auto& C : Cases) {
        H = CreateFileW(u"c:\\F.BIN", GENERIC_WRITE, 0, NULL, C.Disposition, 0, NULL);
        EXPECT_EQ(H != INVALID_HANDLE_VALUE, C.Opens) << C.Disposition;
        // Checked for opens that succeed too, and before CloseHandle, which could change the last
        // error.
        EXPECT_EQ(GetLastError(), C.Error) << C.Disposition;
        if (H != INVALID_HANDLE_VALUE)
            CloseHandle(H);
    }
    // A missing last component gives ERROR_FILE_NOT_FOUND, a missing folder on the way to it
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(CreateFileW(u"C:\\none", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileW(u"C:\\none\\x", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // H still has the value from the last row, TRUNCATE_EXISTING, whose handle the loop has
    // closed, so this is a second close.
    EXPECT_FALSE(CloseHandle(H));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// A descriptor with a DACL gives what is created to its creator alone;
// without one the process's default access holds.
TEST_F(FilesTest, APrivateDescriptorCreatesForTheCreatorAlone)
{
    SECURITY_DESCRIPTOR Descriptor;
    // An ACL holds 16- and 32-bit fields, while a plain byte array may start at any address; hence
    // the alignment.
    alignas(4) BYTE Acl[64];
    BYTE Sid[SECURITY_MAX_SID_SIZE];
    DWORD SidSize = sizeof Sid;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, NULL, Sid, &SidSize));
    ASSERT_TRUE(InitializeAcl((PACL)Acl, sizeof Acl, ACL_REVISION));
    // The one entry grants access to the world SID, yet the modes expected below are the owner's
    // alone: what counts for creation here is that a DACL is present, not whom it names.
    ASSERT_TRUE(AddAccessAllowedAce((PACL)Acl, ACL_REVISION, GENERIC_ALL, Sid));
    EXPECT_FALSE(AddAccessAllowedAce((PACL)Acl, ACL_REVISION, GENERIC_ALL, NULL));
    ASSERT_TRUE(InitializeSecurityDescriptor(&Descriptor, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_FALSE(InitializeSecurityDescriptor(&Descriptor, 2));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&Descriptor, TRUE, (PACL)Acl, FALSE));
    // Holds a pointer to Descriptor, not a copy, so the change made to Descriptor further down
    // also takes effect through Private.
    SECURITY_ATTRIBUTES Private = {sizeof Private, &Descriptor, FALSE};
    ASSERT_TRUE(CreateDirectoryW(u"C:\\mine", &Private));
    HANDLE H = CreateFileW(u"C:\\mine\\secret", GENERIC_WRITE, 0, &Private, CREATE_NEW, 0, NULL);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    CloseHandle(H);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\open", NULL));
    struct stat Info;
    ASSERT_EQ(stat((Root() + "/C/mine").c_str(), &Info), 0);
    // 0077 covers the permission bits of group and others; all of them must be clear.
    EXPECT_EQ(Info.st_mode & 0077, 0u);
    ASSERT_EQ(stat((Root() + "/C/mine/secret").c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0077, 0u);
    ASSERT_EQ(stat((Root() + "/C/open").c_str(), &Info), 0);
    // 0055 covers read and execute for group and others. One bit left set is enough, as the
    // process's umask may take some away.
    EXPECT_NE(Info.st_mode & 0055, 0u);
    // A descriptor without a DACL is no private one.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&Descriptor, FALSE, NULL, FALSE));
    // The same Private as before, but its descriptor now says that no DACL is present, so the
    // default access applies.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\shared", &Private));
    ASSERT_EQ(stat((Root() + "/C/shared").c_str(), &Info), 0);
    EXPECT_NE(Info.st_mode & 0055, 0u);
}

TEST_F(FilesTest, ShareModes)
{
    MakeFile(u"C:\\s.txt", "x");
    // Two opens must agree in both directions: the second's access must be within the first's
    // share mode, and the first's access within the second's. In the fourth row the reader is
    // allowed by the writer but shares reading alone, so the writer already there shuts it out;
    // the fifth row adds FILE_SHARE_WRITE and opens.
    struct Case {
        DWORD FirstAccess, FirstShare, SecondAccess, SecondShare;
        bool SecondOpens;
    } Cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const auto& C : Cases) {
        HANDLE First = CreateFileW(u"C:\\s.txt", C.FirstAccess, C.FirstShare, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(First, INVALID_HANDLE_VALUE);
        // Another spelling of the same name, so sharing has to be tracked by file and not by the
        // string passed in.
        HANDLE Second = CreateFileW(u"C:\\S.TXT", C.SecondAccess, C.SecondShare, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(Second != INVALID_HANDLE_VALUE, C.SecondOpens);
        if (Second != INVALID_HANDLE_VALUE)
            CloseHandle(Second);
        else
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        // Has to close before the next row, or its access and share mode would count against that
        // row's opens.
        CloseHandle(First);
    }
}

TEST_F(FilesTest, AttributesDirectoriesAndDeletion)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d", NULL));
    // Names that differ only in letter case are the same folder, so this create finds it taken.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\D", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\x\\y", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    MakeFile(u"C:\\d\\f.txt", "abc");
    EXPECT_TRUE(GetFileAttributesW(u"C:\\d") & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(GetFileAttributesW(u"C:\\d\\f.txt") & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\g"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\d\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Setting attributes replaces the whole set: exactly these two bits are left, without the
    // archive bit that a new file has.
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\f.txt"), (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // The read-only attribute blocks deletion, so it has to be cleared before the delete further
    // down can succeed.
    EXPECT_FALSE(DeleteFileW(u"C:\\d\\f.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\d\\f.txt", FILE_ATTRIBUTE_NORMAL));
    // A folder is no file to open or delete, and one that holds files stays.
    EXPECT_EQ(CreateFileW(u"C:\\d", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(u"C:\\d"));
    // f.txt is still inside at this point, and the folder can go only after the file is deleted.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\d"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
    ASSERT_TRUE(DeleteFileW(u"C:\\d\\f.txt"));
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\d"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\d"), INVALID_FILE_ATTRIBUTES);
}

// The system's programs answer at the folder the image table installs
// them in, until a test takes them off the machine.
TEST_F(FilesTest, InstalledImagesAreFilesOfTheirFolder)
{
    WCHAR System[MAX_PATH];
    // C:\Windows\System32 has 19 characters; a buffer that is too small gets the size with the
    // terminator instead, 20.
    EXPECT_EQ(GetSystemDirectoryW(System, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(System), u"C:\\Windows\\System32");
    EXPECT_EQ(GetSystemDirectoryW(System, 5), 20u);
    // The file name is found in another letter case, and the exact comparison says that an
    // installed image has the archive attribute and no other.
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32\\EXTRAC32.exe"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32\\nosuch.exe"), INVALID_FILE_ATTRIBUTES);
    // The same image name one folder higher is not found: an image answers at its full path, not
    // wherever its name is used.
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\extrac32.exe"), INVALID_FILE_ATTRIBUTES);
    Win32Test_RemoveImage(u"extrac32.exe");
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32\\extrac32.exe"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

// Links planted in a tree, pointing outside it: C:\tree\toFile and
// C:\tree\toFolder, with the targets C:\outside\victim.txt and C:\outside.
class LinkFilesTest : public FilesTest {
protected:
    // The base set-up runs first because the paths below are built on Root(). The links are made
    // on the host with absolute host paths as targets, so that they are real symbolic links for
    // the calls under test.
    void SetUp() override
    {
        FilesTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\tree", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\outside", NULL));
        MakeFile(u"C:\\outside\\victim.txt", "keep me");
        std::filesystem::create_symlink(Root() + "/C/outside/victim.txt", Root() + "/C/tree/toFile");
        std::filesystem::create_directory_symlink(Root() + "/C/outside", Root() + "/C/tree/toFolder");
    }

    // Reads the target by its own path and not through a link, so the text shows whether a call on
    // a link changed the file behind it. The checks are EXPECT because ASSERT needs a function
    // that returns void.
    std::string Victim()
    {
        HANDLE H = CreateFileW(u"C:\\outside\\victim.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                               NULL);
        EXPECT_NE(H, INVALID_HANDLE_VALUE);
        char Buffer[64];
        DWORD Read = 0;
        EXPECT_TRUE(ReadFile(H, Buffer, sizeof Buffer, &Read, NULL));
        CloseHandle(H);
        return std::string(Buffer, Read);
    }

    // is_symlink looks at the entry itself and does not follow it, so the answer does not depend
    // on the target.
    bool LinkThere(const char* Name) { return std::filesystem::is_symlink(Root() + "/C/tree/" + Name); }
};

TEST_F(LinkFilesTest, AnOpenThatMustNotFollowNeverReachesTheTarget)
{
    // Reading or writing through a link is refused, DELETE access opens the link itself, and
    // CREATE_NEW finds the name taken. The folder rows add FILE_FLAG_BACKUP_SEMANTICS, without
    // which a folder does not open at all. The last row shows that the flag does not hinder an
    // ordinary new file.
    struct Case {
        const WCHAR* Path;
        DWORD Access;
        DWORD Disposition;
        DWORD Flags;
        DWORD Error;    // ERROR_SUCCESS: the open succeeds
    } Cases[] = {
        {u"C:\\tree\\toFile", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
        {u"C:\\tree\\toFile", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {u"C:\\tree\\toFile", GENERIC_WRITE, TRUNCATE_EXISTING, 0, ERROR_ACCESS_DENIED},
        {u"C:\\tree\\toFile", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {u"C:\\tree\\toFile", GENERIC_WRITE, CREATE_NEW, 0, ERROR_FILE_EXISTS},
        {u"C:\\tree\\toFile", DELETE, OPEN_EXISTING, 0, ERROR_SUCCESS},
        {u"C:\\tree\\toFolder", GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_ACCESS_DENIED},
        {u"C:\\tree\\toFolder", DELETE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS},
        {u"C:\\tree\\plain.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_SUCCESS},
    };
    for (const auto& C : Cases) {
        HANDLE H = CreateFileW(C.Path, C.Access, 0, NULL, C.Disposition, C.Flags | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        // The last error is looked at only after a failure, since an open that succeeds may set
        // ERROR_ALREADY_EXISTS.
        DWORD Error = H == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        EXPECT_EQ(Error, C.Error) << std::string(C.Path, C.Path + wcslen(C.Path)) << " " << C.Disposition;
        if (H != INVALID_HANDLE_VALUE)
            CloseHandle(H);
    }
    // Two of the refused opens, CREATE_ALWAYS and TRUNCATE_EXISTING, would have emptied the target
    // had they followed the link.
    EXPECT_EQ(Victim(), "keep me");
    EXPECT_TRUE(LinkThere("toFile"));
    // Without the flag the last link is followed, as Windows does.
    HANDLE H = CreateFileW(u"C:\\tree\\toFile", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(H, INVALID_HANDLE_VALUE);
    CloseHandle(H);
}

// GetFileAttributesW reads only the attributes; it must answer as the full
// query of an open handle does, for every kind of name.
TEST_F(LinkFilesTest, AttributesAloneAgreeWithTheFullQuery)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\tree\\hidden", NULL));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\tree\\hidden", FILE_ATTRIBUTE_HIDDEN));
    MakeFile(u"C:\\tree\\plain.txt", "p");
    MakeFile(u"C:\\tree\\marked.txt", "m");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\tree\\marked.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    // The part after the second colon names a stream of plain.txt. Streams have no attributes of
    // their own: the table expects those of the file they belong to.
    MakeFile(u"C:\\tree\\plain.txt:extra", "s");
    // marked.txt is read-only by now, so its stream is made by an OPEN_ALWAYS that asks just to
    // read; MakeFile would ask for write access.
    HANDLE Stream = CreateFileW(u"C:\\tree\\marked.txt:extra", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0,
                                NULL);
    ASSERT_NE(Stream, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(Stream);
    struct Case {
        const WCHAR* Path;
        DWORD Attributes;
    } Cases[] = {
        {u"C:\\tree", FILE_ATTRIBUTE_DIRECTORY},
        {u"C:\\tree\\hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {u"C:\\tree\\plain.txt", FILE_ATTRIBUTE_ARCHIVE},
        {u"C:\\tree\\marked.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM},
        {u"C:\\tree\\plain.txt:extra", FILE_ATTRIBUTE_ARCHIVE},
        {u"C:\\tree\\marked.txt:extra", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM},
        {u"C:\\tree\\toFile", FILE_ATTRIBUTE_REPARSE_POINT},
        {u"C:\\tree\\toFolder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path, C.Path + wcslen(C.Path)));
        // Access 0 asks for no data, FILE_FLAG_BACKUP_SEMANTICS lets folders open, and
        // FILE_FLAG_OPEN_REPARSE_POINT stops at a link. Without the last flag the handle would
        // describe the link's target and the two answers would differ.
        HANDLE H = CreateFileW(C.Path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
        BY_HANDLE_FILE_INFORMATION Info;
        ASSERT_TRUE(GetFileInformationByHandle(H, &Info));
        CloseHandle(H);
        EXPECT_EQ(Info.dwFileAttributes, C.Attributes);
        // Both answers are compared with the table, so the two calls cannot agree on a wrong value
        // unnoticed.
        EXPECT_EQ(GetFileAttributesW(C.Path), C.Attributes);
    }
}

TEST_F(LinkFilesTest, LinksShowThemselvesAndDeletingOneKeepsItsTarget)
{
    DWORD FileLink = GetFileAttributesW(u"C:\\tree\\toFile");
    DWORD FolderLink = GetFileAttributesW(u"C:\\tree\\toFolder");
    // The full value is compared: a link to a file shows none of its target's attributes, and a
    // link to a folder adds just the directory bit.
    EXPECT_EQ(FileLink, (DWORD)FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(FolderLink, (DWORD)(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    WIN32_FIND_DATAW Data;
    // The pattern fits toFile and toFolder, the two entries of the tree, so each must show up as a
    // reparse point to reach the count of 2.
    HANDLE Find = FindFirstFileW(u"C:\\tree\\toF*", &Data);
    ASSERT_NE(Find, INVALID_HANDLE_VALUE);
    int Links = 0;
    do
        Links += (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    while (FindNextFileW(Find, &Data));
    FindClose(Find);
    EXPECT_EQ(Links, 2);

    // A link to a folder is a folder to remove, not a file.
    EXPECT_FALSE(DeleteFileW(u"C:\\tree\\toFolder"));
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\tree\\toFile"));
    // A refused call must not have removed its link either, or the deletions below would have
    // nothing to act on.
    EXPECT_TRUE(LinkThere("toFolder") && LinkThere("toFile"));
    ASSERT_TRUE(DeleteFileW(u"C:\\tree\\toFile"));
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\tree\\toFolder"));
    EXPECT_FALSE(LinkThere("toFile") || LinkThere("toFolder"));
    EXPECT_EQ(Victim(), "keep me");
    // Removing the link to the folder must leave the folder itself in place, with the victim file
    // still in it.
    EXPECT_TRUE(GetFileAttributesW(u"C:\\outside") & FILE_ATTRIBUTE_DIRECTORY);

    // The same through an open marked for deletion on close.
    std::filesystem::create_symlink(Root() + "/C/outside/victim.txt", Root() + "/C/tree/again");
    // The reparse flag makes the handle stand for the link, so the deletion on close hits the link
    // and not victim.txt.
    HANDLE H = CreateFileW(u"C:\\tree\\again", DELETE, 0, NULL, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    // This close carries out the deletion; until then the link is only marked.
    CloseHandle(H);
    EXPECT_FALSE(LinkThere("again"));
    EXPECT_EQ(Victim(), "keep me");
}

TEST_F(FilesTest, MoveReplacesOnlyWhenAsked)
{
    MakeFile(u"C:\\old.txt", "new content");
    MakeFile(u"C:\\kept.txt", "kept");
    // Without the replace flag an existing target stops the move and old.txt stays, which the next
    // move needs.
    EXPECT_FALSE(MoveFileExW(u"C:\\old.txt", u"C:\\kept.txt", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(MoveFileExW(u"C:\\old.txt", u"C:\\kept.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributesW(u"C:\\old.txt"), INVALID_FILE_ATTRIBUTES);
    HANDLE H = CreateFileW(u"C:\\kept.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    char Buffer[32] = {};
    DWORD Read;
    ASSERT_TRUE(ReadFile(H, Buffer, sizeof Buffer, &Read, NULL));
    CloseHandle(H);
    // The text is that of old.txt, so the target was really replaced and not just left standing
    // while the source vanished.
    EXPECT_EQ(std::string(Buffer, Read), "new content");
    EXPECT_FALSE(MoveFileExW(u"C:\\missing.txt", u"C:\\other.txt", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // The refusal must leave kept.txt where it is, because the MoveFileW check below needs it as
    // an existing target.
    EXPECT_FALSE(MoveFileExW(u"C:\\kept.txt", u"C:\\other.txt", 0x8));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // MoveFileW never replaces, and moves folders with what they hold.
    MakeFile(u"C:\\second.txt", "second");
    EXPECT_FALSE(MoveFileW(u"C:\\second.txt", u"C:\\kept.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Folder", NULL));
    MakeFile(u"C:\\Folder\\inner.txt", "inner");
    // Brackets and the at sign are ordinary characters in a name; the move must not treat them as
    // a pattern.
    ASSERT_TRUE(MoveFileW(u"C:\\Folder", u"C:\\[Collection-7@Collection-3]Folder"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\Folder"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"C:\\[Collection-7@Collection-3]Folder\\inner.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, TemporaryNames)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Temp", NULL));
    ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"/tmp"));    // a Linux path is no Windows folder
    ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", u"C:\\Temp"));
    WCHAR Folder[MAX_PATH];
    ASSERT_EQ(GetTempPathW(MAX_PATH, Folder), 8u);
    EXPECT_EQ(std::u16string(Folder), u"C:\\Temp\\");
    WCHAR Name[MAX_PATH], Second[MAX_PATH];
    // With number 0 the call picks one itself and creates the file, which is why the file's
    // attributes can be read below. Three characters of the prefix are used, so "LVXY" gives a
    // name starting with LVX.
    UINT Number = GetTempFileNameW(Folder, u"LVXY", 0, Name);
    ASSERT_NE(Number, 0u);
    ASSERT_NE(GetTempFileNameW(Folder, u"LVX", 0, Second), 0u);
    EXPECT_NE(std::u16string(Name), std::u16string(Second));
    // The folder's 8 characters and the 3 of the prefix make 11; the number that follows varies
    // and is not checked.
    EXPECT_EQ(std::u16string(Name).substr(0, 11), u"C:\\Temp\\LVX");
    EXPECT_EQ(std::u16string(Name).substr(wcslen(Name) - 4), u".TMP");
    EXPECT_NE(GetFileAttributesW(Name), INVALID_FILE_ATTRIBUTES);
    // A number other than 0 is used as given and written in hexadecimal: 0x1A2B with the prefix
    // "ab" makes ab1A2B.TMP. The folder may come without its trailing backslash.
    EXPECT_EQ(GetTempFileNameW(u"C:\\Temp", u"ab", 0x1A2B, Name), 0x1A2Bu);
    EXPECT_EQ(std::u16string(Name), u"C:\\Temp\\ab1A2B.TMP");
    EXPECT_EQ(GetTempFileNameW(u"C:\\NoSuch", u"x", 0, Name), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
    // The environment belongs to the whole process, so both variables are removed again for the
    // tests that follow.
    SetEnvironmentVariableW(u"TMP", NULL);
    SetEnvironmentVariableW(u"TEMP", NULL);
}

TEST_F(FilesTest, UncPathsLiveInTheRedirectorNamespace)
{
    // Without the redirector's share there is nothing to create in.
    EXPECT_FALSE(CreateDirectoryW(u"\\\\PLV@srv\\share\\docs", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // The mount and the share's folder are the front end's; made here.
    std::filesystem::create_directories(Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/share");
    // The same call that failed above succeeds once the share's folder exists under the mount.
    ASSERT_TRUE(CreateDirectoryW(u"\\\\PLV@srv\\share\\docs", NULL));
    MakeFile(u"\\\\PLV@srv\\share\\docs\\a.txt", "text");
    EXPECT_EQ(List(u"\\\\PLV@srv\\share\\docs\\*.txt"), std::vector<std::u16string>{u"a.txt"});
    EXPECT_TRUE(GetFileAttributesW(u"\\\\PLV@srv\\share") & FILE_ATTRIBUTE_DIRECTORY);
    HANDLE H = CreateFileW(u"\\\\PLV@srv\\share\\docs\\a.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                           NULL);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    char Buffer[8];
    DWORD N;
    ASSERT_TRUE(ReadFile(H, Buffer, sizeof(Buffer), &N, NULL));
    EXPECT_EQ(std::string(Buffer, N), "text");
    EXPECT_EQ(GetFileSize(H, NULL), 4u);
    CloseHandle(H);
    WIN32_FIND_DATAW Data;
    // The share itself cannot be found as an entry, although its attributes were read above.
    EXPECT_EQ(FindFirstFileW(u"\\\\PLV@srv\\share", &Data), INVALID_HANDLE_VALUE);
    // The read-only attribute and the write time go to the mount's file; a
    // hidden one has nothing to go to there.
    ASSERT_TRUE(SetFileAttributesW(u"\\\\PLV@srv\\share\\docs\\a.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"\\\\PLV@srv\\share\\docs\\a.txt"), (DWORD)FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesW(u"\\\\PLV@srv\\share\\docs\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"\\\\PLV@srv\\share\\docs\\a.txt"), (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(SetFileAttributesW(u"\\\\PLV@srv\\share\\docs\\a.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    const FILETIME Then = {0x2A69C000, 0x01D9A000};
    // FILE_WRITE_ATTRIBUTES alone must be enough to set the times; no access to the data is asked
    // for.
    H = CreateFileW(u"\\\\PLV@srv\\share\\docs\\a.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                    0, NULL);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    // The two NULLs leave the creation and last access times as they are.
    EXPECT_TRUE(SetFileTime(H, NULL, NULL, &Then));
    CloseHandle(H);
    // The search fills Data before its handle is closed, so the times can be read afterwards. If
    // nothing were found, FindClose would get INVALID_HANDLE_VALUE and fail, which the assertion
    // reports.
    ASSERT_NE(FindClose(FindFirstFileW(u"\\\\PLV@srv\\share\\docs\\a.txt", &Data)), FALSE);
    EXPECT_EQ(Data.ftLastWriteTime.dwHighDateTime, Then.dwHighDateTime);
    EXPECT_EQ(Data.ftLastWriteTime.dwLowDateTime, Then.dwLowDateTime);
    // A rename stays within its share; the target is replaced only when asked.
    MakeFile(u"\\\\PLV@srv\\share\\docs\\b.txt", "other");
    EXPECT_FALSE(MoveFileExW(u"\\\\PLV@srv\\share\\docs\\b.txt", u"\\\\PLV@srv\\share\\docs\\a.txt", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(MoveFileExW(u"\\\\PLV@srv\\share\\docs\\b.txt", u"\\\\PLV@srv\\share\\docs\\a.txt",
                            MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(List(u"\\\\PLV@srv\\share\\docs\\*.txt"), std::vector<std::u16string>{u"a.txt"});
    // Read on the host, past the Win32 calls: a.txt now holds the text of b.txt, so the rename
    // reached the mount.
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/share/docs/a.txt"), "other");
    // A share cannot be the target of a move, even with the replace flag.
    EXPECT_FALSE(MoveFileExW(u"\\\\PLV@srv\\share\\docs\\a.txt", u"\\\\PLV@srv\\share", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(MoveFileExW(u"\\\\PLV@srv\\share\\docs\\gone.txt", u"\\\\PLV@srv\\share\\docs\\c.txt", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // A second share of the same server. It lies next to the first on the host, yet a move between
    // them must be refused as one between devices.
    std::filesystem::create_directories(Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/other");
    EXPECT_FALSE(MoveFileExW(u"\\\\PLV@srv\\share\\docs\\a.txt", u"\\\\PLV@srv\\other\\a.txt", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SAME_DEVICE);
    EXPECT_FALSE(MoveFileExW(u"\\\\PLV@srv\\share\\docs\\a.txt", u"C:\\a.txt", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SAME_DEVICE);
    // The refused moves must have left a.txt in place for this one. Renaming and then deleting it
    // empties docs, so that the folder can be removed.
    ASSERT_TRUE(MoveFileExW(u"\\\\PLV@srv\\share\\docs\\a.txt", u"\\\\PLV@srv\\share\\docs\\c.txt", 0));
    ASSERT_TRUE(DeleteFileW(u"\\\\PLV@srv\\share\\docs\\c.txt"));
    ASSERT_TRUE(RemoveDirectoryW(u"\\\\PLV@srv\\share\\docs"));
    EXPECT_EQ(GetFileAttributesW(u"\\\\PLV@srv\\share\\docs"), INVALID_FILE_ATTRIBUTES);
}

// A folder of the namespace lists itself, its parent and its entries with
// the mount's inode numbers as file ids, over as many calls as the buffer
// needs; a restart reads the folder again.
TEST_F(FilesTest, AUncFoldersListingGivesEachEntrysInodeAsItsFileId)
{
    std::string Share = Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/share";
    std::filesystem::create_directories(Share + "/docs/sub");
    MakeFile(u"\\\\PLV@srv\\share\\docs\\a.txt", "text");
    // Gives -1 where stat fails, so a missing file shows up as a mismatch instead of passing as
    // some plausible id.
    auto InodeOf = [](const std::string& Path) {
        struct stat St;
        return stat(Path.c_str(), &St) == 0 ? (LONGLONG)St.st_ino : -1;
    };
    // The parent of docs is the share's folder, so ".." must bring the share's inode.
    const std::map<std::u16string, LONGLONG> Expected = {
        {u".", InodeOf(Share + "/docs")},
        {u"..", InodeOf(Share)},
        {u"a.txt", InodeOf(Share + "/docs/a.txt")},
        {u"sub", InodeOf(Share + "/docs/sub")},
    };
    // The listing's position belongs to this handle: later calls on it go on where the last one
    // stopped, so both full reads below share one open.
    HANDLE Folder = CreateFileW(u"\\\\PLV@srv\\share\\docs", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(Folder, INVALID_HANDLE_VALUE) << GetLastError();
    // Room for one record at a time: every call goes on with the next.
    alignas(8) BYTE Buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 32];
    // Reads to the end of the folder. First is used for the first call alone and then replaced by
    // the class that continues; with the restart class in every call the listing would begin again
    // each time and not end. Order keeps each name as it came, while the map would hide a
    // duplicate.
    auto ReadAll = [&](FILE_INFO_BY_HANDLE_CLASS First, std::vector<std::u16string>& Order) {
        std::map<std::u16string, LONGLONG> Ids;
        FILE_INFO_BY_HANDLE_CLASS Class = First;
        while (GetFileInformationByHandleEx(Folder, Class, Buffer, sizeof Buffer)) {
            Class = FileIdBothDirectoryInfo;
            // NextEntryOffset counts bytes from the start of the current record, hence the BYTE
            // pointer; 0 marks the last record in the buffer.
            for (auto* R = (FILE_ID_BOTH_DIR_INFO*)Buffer;; R = (FILE_ID_BOTH_DIR_INFO*)((BYTE*)R + R->NextEntryOffset)) {
                // FileNameLength is in bytes, so it is divided by the size of a WCHAR: a.txt has
                // 10 bytes and 5 characters. The name is built from this length and needs no
                // terminator.
                std::u16string Name(R->FileName, R->FileNameLength / sizeof(WCHAR));
                Order.push_back(Name);
                Ids[Name] = R->FileId.QuadPart;
                // The files in this folder end in .txt and hold the 4 bytes of "text"; whatever
                // else is listed is a folder, and its size must be 0.
                bool IsFile = Name.size() > 4 && Name.compare(Name.size() - 4, 4, u".txt") == 0;
                EXPECT_EQ(R->FileAttributes & FILE_ATTRIBUTE_DIRECTORY, IsFile ? 0u : (DWORD)FILE_ATTRIBUTE_DIRECTORY);
                EXPECT_EQ(R->EndOfFile.QuadPart, IsFile ? 4 : 0);
                if (R->NextEntryOffset == 0)
                    break;
            }
        }
        // The loop stops on any failure, and this tells the end of the folder from a real error.
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
        return Ids;
    };
    std::vector<std::u16string> Order;
    EXPECT_EQ(ReadAll(FileIdBothDirectoryInfo, Order), Expected);
    ASSERT_GE(Order.size(), 2u);
    EXPECT_EQ(Order[0], u".");
    EXPECT_EQ(Order[1], u"..");
    // The restart sees what changed since.
    MakeFile(u"\\\\PLV@srv\\share\\docs\\b.txt", "text");
    std::vector<std::u16string> Again;
    std::map<std::u16string, LONGLONG> Ids = ReadAll(FileIdBothDirectoryRestartInfo, Again);
    // The 4 entries from before plus b.txt make 5. The handle stood at the end of the listing, so
    // they can come only from a new read of the folder.
    EXPECT_EQ(Ids.size(), Expected.size() + 1);
    EXPECT_EQ(Ids[u"b.txt"], InodeOf(Share + "/docs/b.txt"));
    CloseHandle(Folder);
    // A record that does not fit is kept for the next call.
    MakeFile(u"\\\\PLV@srv\\share\\docs\\sub\\a longer name.txt", "text");
    Folder = CreateFileW(u"\\\\PLV@srv\\share\\docs\\sub", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(Folder, INVALID_HANDLE_VALUE);
    // 16 bytes cannot hold even the fixed part of a record. The failed call must not use up an
    // entry, as the loop below still expects "." first.
    EXPECT_FALSE(GetFileInformationByHandleEx(Folder, FileIdBothDirectoryInfo, Buffer, 16));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    // The bare structure is big enough for the short names of the dot entries, one record for each
    // call.
    for (const char16_t* Dots : {u".", u".."}) {
        ASSERT_TRUE(GetFileInformationByHandleEx(Folder, FileIdBothDirectoryInfo, Buffer, sizeof(FILE_ID_BOTH_DIR_INFO)));
        auto* R = (FILE_ID_BOTH_DIR_INFO*)Buffer;
        EXPECT_EQ(std::u16string(R->FileName, R->FileNameLength / sizeof(WCHAR)), Dots);
    }
    // "a longer name.txt" needs 17 characters, or 34 bytes, more than the bare structure has room
    // for. The error differs from the one for a buffer too small for any record.
    EXPECT_FALSE(GetFileInformationByHandleEx(Folder, FileIdBothDirectoryInfo, Buffer, sizeof(FILE_ID_BOTH_DIR_INFO)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    // With 32 bytes more the same entry arrives, so the failed call did not skip it.
    ASSERT_TRUE(GetFileInformationByHandleEx(Folder, FileIdBothDirectoryInfo, Buffer, sizeof Buffer));
    auto* Long = (FILE_ID_BOTH_DIR_INFO*)Buffer;
    EXPECT_EQ(std::u16string(Long->FileName, Long->FileNameLength / sizeof(WCHAR)), u"a longer name.txt");
    EXPECT_EQ(Long->FileId.QuadPart, InodeOf(Share + "/docs/sub/a longer name.txt"));
    CloseHandle(Folder);
    HANDLE File = CreateFileW(u"\\\\PLV@srv\\share\\docs\\a.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // A listing asked of a file's handle is refused for its class; the buffer is the one that
    // worked for the folder.
    EXPECT_FALSE(GetFileInformationByHandleEx(File, FileIdBothDirectoryInfo, Buffer, sizeof Buffer));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(File);
}
}

namespace {
// Carries a test's instructions to RecordProgress and its record back. CopyFileExW hands its
// address through as the routine's data, so it has to outlive the copy.
struct CopyProgress {
    std::vector<std::pair<DWORD, LONGLONG>> Calls;    // reason, bytes so far
    // Stays at -1 if the routine is not called, a value that no file size can have.
    LONGLONG Total = -1;
    DWORD Answer = PROGRESS_CONTINUE;
    // With 0 the answer is given from the first call on.
    size_t AnswerAfter = 0;    // the answer once this many calls were made
    BOOL* Cancel = NULL;       // set instead of answering
};

// Progress routine for CopyFileExW that notes each call and then answers as the CopyProgress
// behind Data says: go on, raise the cancel flag, or return the chosen answer.
DWORD RecordProgress(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred, LARGE_INTEGER,
                     LARGE_INTEGER, DWORD, DWORD Reason, HANDLE, HANDLE, LPVOID Data)
{
    CopyProgress& P = *(CopyProgress*)Data;
    P.Calls.push_back({Reason, TotalBytesTransferred.QuadPart});
    P.Total = TotalFileSize.QuadPart;
    // The current call has already been counted, so with AnswerAfter 2 the first call goes on and
    // the second one acts.
    if (P.Calls.size() < P.AnswerAfter)
        return PROGRESS_CONTINUE;
    if (P.Cancel != NULL) {
        *P.Cancel = TRUE;
        // The answer itself says to go on, so the copy can be stopped only by its noticing the
        // flag.
        return PROGRESS_CONTINUE;
    }
    return P.Answer;
}
}

TEST_F(FilesTest, CopyWithProgressAndCancel)
{
    // 3 MiB and 17 bytes, 3145745 in all, so the size is no multiple of 1 MiB. The text has no
    // NUL, which MakeFile needs in order to write all of it.
    const std::string Content(3 * (1 << 20) + 17, 'x');
    MakeFile(u"C:\\big.bin", Content.c_str());
    CopyProgress Whole;
    ASSERT_TRUE(CopyFileExW(u"C:\\big.bin", u"C:\\copy.bin", RecordProgress, &Whole, NULL, 0));
    EXPECT_EQ(Whole.Total, (LONGLONG)Content.size());
    // One call for the stream switch at 0 bytes and four for finished chunks, which fits three
    // pieces of 1 MiB and a last one of 17 bytes.
    ASSERT_EQ(Whole.Calls.size(), 5u);
    EXPECT_EQ(Whole.Calls.front(), std::make_pair((DWORD)CALLBACK_STREAM_SWITCH, (LONGLONG)0));
    EXPECT_EQ(Whole.Calls.back(), std::make_pair((DWORD)CALLBACK_CHUNK_FINISHED, (LONGLONG)Content.size()));
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(Root() + "/C/copy.bin")), Content.size());
    // The copy keeps the source's last write time.
    const FILETIME Then = {0x2A69C000, 0x01D9A000};
    // The source gets a fixed time of its own first; otherwise the two times could be close just
    // because both files were written moments ago.
    HANDLE Source = CreateFileW(u"C:\\big.bin", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(Source, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(Source, NULL, NULL, &Then));
    CloseHandle(Source);
    ASSERT_TRUE(CopyFileExW(u"C:\\big.bin", u"C:\\dated.bin", NULL, NULL, NULL, 0));
    WIN32_FIND_DATAW Dated;
    ASSERT_NE(FindClose(FindFirstFileW(u"C:\\dated.bin", &Dated)), FALSE);
    EXPECT_EQ(Dated.ftLastWriteTime.dwHighDateTime, Then.dwHighDateTime);
    EXPECT_EQ(Dated.ftLastWriteTime.dwLowDateTime, Then.dwLowDateTime);

    // Cancelled by the routine's answer or by the flag: no target the copy
    // made is left; one that stood before stays.
    struct Case {
        const WCHAR* Target;
        DWORD Answer;
        bool ByFlag;
        // Whether the target exists afterwards: for copy.bin because it was there before the
        // cancelled copy, for stopped.bin because PROGRESS_STOP, unlike PROGRESS_CANCEL, leaves
        // what was written.
        bool PartKept;
    } Cases[] = {
        {u"C:\\cancelled.bin", PROGRESS_CANCEL, false, false},
        {u"C:\\copy.bin", PROGRESS_CANCEL, false, true},
        {u"C:\\flagged.bin", PROGRESS_CONTINUE, true, false},
        {u"C:\\stopped.bin", PROGRESS_STOP, false, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(&C - Cases);
        BOOL Cancel = FALSE;
        CopyProgress P;
        P.Answer = C.Answer;
        // The first call, the stream switch, passes; the copy is stopped at the second, when the
        // target has already been created.
        P.AnswerAfter = 2;
        P.Cancel = C.ByFlag ? &Cancel : NULL;
        // The flag is handed over in all rows but stays FALSE unless the routine raises it, so the
        // other rows stop by the answer alone.
        EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", C.Target, RecordProgress, &P, &Cancel, 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_REQUEST_ABORTED);
        EXPECT_EQ(GetFileAttributesW(C.Target) != INVALID_FILE_ATTRIBUTES, C.PartKept);
        // The stop comes at the second call; at most one more is allowed before the copy must have
        // ended.
        EXPECT_LE(P.Calls.size(), 3u);
    }

    // Quiet: no more calls, the copy goes on.
    CopyProgress Quiet;
    // AnswerAfter is left at 0, so the very first call gets this answer, and that call must remain
    // the only one.
    Quiet.Answer = PROGRESS_QUIET;
    ASSERT_TRUE(CopyFileExW(u"C:\\big.bin", u"C:\\quiet.bin", RecordProgress, &Quiet, NULL, 0));
    EXPECT_EQ(Quiet.Calls.size(), 1u);
    // quiet.bin was made by the copy just above, so the flag has an existing target to refuse.
    EXPECT_FALSE(CopyFileExW(u"C:\\big.bin", u"C:\\quiet.bin", NULL, NULL, NULL, COPY_FILE_FAIL_IF_EXISTS));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
    // FALSE as the last argument permits overwriting, so the target that was just refused is now
    // accepted.
    EXPECT_TRUE(CopyFileW(u"C:\\big.bin", u"C:\\quiet.bin", FALSE));
}
