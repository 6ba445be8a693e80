/*
 * Checks that DefineDosDeviceW ties a drive letter to a target and that the type, query, open,
 * find and attribute calls then follow it. The first test takes one share drive through its life:
 * absent, defined, used, kept after a refused removal, then removed, so its steps depend on their
 * order. The second runs a table of targets and then asks about the drives that the table left
 * defined.
 */
#include "win32/win32.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {
class DosDeviceTest : public PlvRootTest {
protected:
    // The returned count takes in the closing NULs, and building the string from N units keeps
    // them, so callers compare with the text plus two NULs. A failed query gives an empty string.
    std::u16string Query(const WCHAR* Device)
    {
        WCHAR Target[512];
        DWORD N = QueryDosDeviceW(Device, Target, 512);
        return N == 0 ? std::u16string() : std::u16string(Target, N);
    }
    // Turns a failure into text such as "error 2", so one comparison covers both the content and
    // the error code. It reads once, at most 64 bytes, so test files must stay within that.
    std::string Read(const WCHAR* Path)
    {
        HANDLE H = CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (H == INVALID_HANDLE_VALUE)
            return "error " + std::to_string(GetLastError());
        char Buffer[64];
        DWORD N = 0;
        EXPECT_TRUE(ReadFile(H, Buffer, sizeof Buffer, &N, NULL));
        CloseHandle(H);
        return std::string(Buffer, N);
    }
};

const WCHAR* const ShareTarget = u"\\Device\\PLVMRX\\;X:\\PLV@srv\\Home";

TEST_F(DosDeviceTest, ADefinedDriveIsItsSharesFolderForTheFileCalls)
{
    // The caller's own mount of the redirector's namespace.
    const std::string Home = Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/Home";
    std::filesystem::create_directories(Home + "/Projects");
    {
        // The file is closed in this block so that its text is flushed before Read opens it
        // through the drive.
        std::FILE* F = std::fopen((Home + "/Projects/Plan.txt").c_str(), "w");
        std::fputs("the plan", F);
        std::fclose(F);
    }
    EXPECT_EQ(GetDriveTypeW(u"X:\\"), (UINT)DRIVE_NO_ROOT_DIR);
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, u"x:", ShareTarget));
    // The link of the caller's own session.
    std::string Link = Root() + "/drives/" + std::to_string(getuid()) + "/X:";
    // lstat looks at the link itself, where stat would follow it to the folder.
    struct stat St;
    ASSERT_EQ(lstat(Link.c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(Link).string(), Home);

    EXPECT_EQ(Query(u"X:"), std::u16string(ShareTarget) + u'\0' + u'\0');
    EXPECT_EQ(Query(nullptr), std::u16string(u"X:") + u'\0' + u'\0');
    EXPECT_EQ(GetDriveTypeW(u"X:\\"), (UINT)DRIVE_REMOTE);
    EXPECT_EQ(GetDriveTypeW(u"x:"), (UINT)DRIVE_REMOTE);
    EXPECT_EQ(Read(u"X:\\Projects\\Plan.txt"), "the plan");
    EXPECT_EQ(Read(u"x:\\Projects\\..\\Projects\\Plan.txt"), "the plan");
    // Error 2 means that the drive resolved and only the file is missing. Once the drive is
    // removed, a read gives 3, path not found.
    EXPECT_EQ(Read(u"X:\\Projects\\Missing.txt"), "error 2");
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(u"X:\\Projects\\*.txt", &Data);
    ASSERT_NE(Find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(Data.cFileName), u"Plan.txt");
    FindClose(Find);
    EXPECT_TRUE(GetFileAttributesW(u"X:\\Projects") & FILE_ATTRIBUTE_DIRECTORY);

    // A removal that names another target leaves the definition.
    EXPECT_FALSE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, u"X:",
                                  u"\\Device\\PLVMRX\\;X:\\PLV@other\\Home"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // The exact match ignores case, so this differently written target still removes the drive.
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, u"X:",
                                 u"\\device\\plvmrx\\;x:\\PLV@SRV\\home"));
    EXPECT_EQ(Query(u"X:"), u"");
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetDriveTypeW(u"X:\\"), (UINT)DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(Read(u"X:\\Projects\\Plan.txt"), "error 3");
    EXPECT_FALSE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"X:", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(DosDeviceTest, TargetsAndNames)
{
    std::filesystem::create_directories(Root() + "/C/Data");
    struct Case {
        DWORD Flags;
        const WCHAR* Device;
        const WCHAR* Target;
        DWORD Error;             // 0: defined
        const WCHAR* Queried;    // what QueryDosDeviceW gives then
    } Cases[] = {
        {0, u"Q:", u"C:\\Data", 0, u"\\??\\C:\\Data"},
        {DDD_RAW_TARGET_PATH, u"R:", u"\\??\\C:\\Data", 0, u"\\??\\C:\\Data"},
        {DDD_RAW_TARGET_PATH, u"S:", u"\\Device\\PLVMRX\\;S:\\PLV@srv\\Docs", 0,
         u"\\Device\\PLVMRX\\;S:\\PLV@srv\\Docs"},
        {DDD_RAW_TARGET_PATH, u"T:", u"\\Device\\Other\\x", ERROR_INVALID_PARAMETER, nullptr},
        {0, u"LPT1", u"C:\\Data", ERROR_INVALID_PARAMETER, nullptr},
        {0, u"U:", u"", ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "device " << (char)C.Device[0] << (char)C.Device[1]);
        BOOL Done = DefineDosDeviceW(C.Flags, C.Device, C.Target);
        // Refused rows have a null Queried, which must not reach the u16string constructor below.
        if (C.Error != 0) {
            EXPECT_FALSE(Done);
            EXPECT_EQ(GetLastError(), C.Error);
            continue;
        }
        ASSERT_TRUE(Done) << GetLastError();
        EXPECT_EQ(Query(C.Device), std::u16string(C.Queried) + u'\0' + u'\0');
    }
    // Drives that exist as folders of the root are fixed disks.
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"\\\\PLV@srv\\Home\\"), (UINT)DRIVE_REMOTE);
    // A letter of a local folder is a fixed disk, one of a share remote.
    EXPECT_EQ(GetDriveTypeW(u"Q:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"R:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"S:\\"), (UINT)DRIVE_REMOTE);
    // A short buffer.
    WCHAR Small[4];
    // The stored target has 11 characters and two closing NULs, 13 in all, so a buffer of four
    // cannot hold it.
    EXPECT_EQ(QueryDosDeviceW(u"Q:", Small, 4), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}
}
