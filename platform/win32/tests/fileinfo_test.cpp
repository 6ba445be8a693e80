/*
 * Checks what an open handle reports about its file: size, attributes, link count, times, final
 * path and pending deletion. Files are made through Win32 calls on a drive C that is the folder C
 * under the test root. One test queries a fresh file and then repeats the query on the closed
 * handle. The other keeps one handle open while shell commands rename, move and remove the file,
 * and asks the handle again after each step. Those steps build on one another, so their order
 * matters.
 */
#include "win32/win32.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <sys/stat.h>

namespace {
class FileInfoTest : public PlvRootTest {};

TEST_F(FileInfoTest, TellsSizeAttributesAndTimes)
{
    HANDLE File = CreateFileW(u"C:\\info.txt", GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written;
    ASSERT_TRUE(WriteFile(File, "twelve bytes", 12, &Written, NULL));
    BY_HANDLE_FILE_INFORMATION Info;
    ASSERT_TRUE(GetFileInformationByHandle(File, &Info));
    EXPECT_EQ(Info.nFileSizeLow, 12u);
    EXPECT_EQ(Info.nFileSizeHigh, 0u);
    // The mask leaves other attribute bits free to be set without failing the test.
    EXPECT_EQ(Info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, (DWORD)FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Info.nNumberOfLinks, 1u);
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    // A FILETIME counts units of 100 ns in two 32-bit halves. The high half is widened before the
    // shift, since shifting a 32-bit value by 32 is undefined.
    ULONGLONG Written100ns = ((ULONGLONG)Info.ftLastWriteTime.dwHighDateTime << 32) | Info.ftLastWriteTime.dwLowDateTime;
    ULONGLONG Now100ns = ((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime;
    // 600000000 units of 100 ns are 60 seconds. The subtraction is unsigned, so a write time later
    // than the clock wraps to a huge number and fails as well.
    EXPECT_LE(Now100ns - Written100ns, 600000000ull);
    EXPECT_NE(Info.ftCreationTime.dwHighDateTime, 0u);
    EXPECT_FALSE(GetFileInformationByHandle(File, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(File);
    // Info is a valid buffer here, so the error can come from the closed handle alone.
    EXPECT_FALSE(GetFileInformationByHandle(File, &Info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// The name an open has follows what other programs do to the file while it
// stays open: each step is a shell command of its own.
TEST_F(FileInfoTest, FinalPathFollowsRenamesAndRemovalByOtherPrograms)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Folder", NULL));
    HANDLE Made = CreateFileW(u"C:\\Folder\\Final.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(Made, INVALID_HANDLE_VALUE);
    DWORD Written;
    ASSERT_TRUE(WriteFile(Made, "bytes", 5, &Written, NULL));
    CloseHandle(Made);
    // Opened in another letter case than it was created with: the names expected below carry the
    // stored spelling, not the one used for this open.
    HANDLE File = CreateFileW(u"c:\\FOLDER\\final.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // This folder lies beside C, not in it, so a file moved there has no name on the drive
    // although it still exists.
    ASSERT_EQ(mkdir((Root() + "/outside").c_str(), 0755), 0);
    struct Step {
        const char* Command;    // run in the root's drive C
        const char16_t* Name;    // what the open is called then, or NULL
        DWORD Error;
    } Steps[] = {
        {"true", u"\\\\?\\C:\\Folder\\Final.txt", 0},
        {"mv Folder/Final.txt Folder/moved.txt", u"\\\\?\\C:\\Folder\\moved.txt", 0},
        {"mv Folder Other", u"\\\\?\\C:\\Other\\moved.txt", 0},
        {"mv Other/moved.txt ../outside/", NULL, ERROR_PATH_NOT_FOUND},
        {"mv ../outside/moved.txt ./back.txt", u"\\\\?\\C:\\back.txt", 0},
        {"rm back.txt", NULL, ERROR_FILE_NOT_FOUND},
    };
    for (const Step& S : Steps) {
        int Status = -1;
        // The root's path travels as $1 instead of being pasted into the script, so quoting holds
        // whatever characters it has; "sh" fills $0. With && a failed cd gives a nonzero status
        // too.
        std::string Out = PlvTest_RunProgram({"/bin/sh", "-c", std::string("cd \"$1\" && ") + S.Command, "sh",
                                              Root() + "/C"},
                                             &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << S.Command << ": " << Out;
        FILE_STANDARD_INFO Standard;
        ASSERT_TRUE(GetFileInformationByHandleEx(File, FileStandardInfo, &Standard, sizeof Standard));
        // Only the rm step expects 0 links. The move to the outside folder also has no name to
        // expect, but its error is ERROR_PATH_NOT_FOUND and the file keeps its one link.
        EXPECT_EQ(Standard.NumberOfLinks, S.Name != NULL || S.Error != ERROR_FILE_NOT_FOUND ? 1u : 0u) << S.Command;
        EXPECT_FALSE(Standard.DeletePending);
        EXPECT_EQ(Standard.EndOfFile.QuadPart, 5);
        LARGE_INTEGER Size;
        ASSERT_TRUE(GetFileSizeEx(File, &Size)) << S.Command;
        EXPECT_EQ(Size.QuadPart, 5) << S.Command;
        WCHAR Name[MAX_PATH];
        // Cleared so that an error read below stems from the name query and not from an earlier
        // call.
        SetLastError(0);
        DWORD Length = GetFinalPathNameByHandleW(File, Name, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (S.Name == NULL) {
            EXPECT_EQ(Length, 0u) << S.Command;
            EXPECT_EQ(GetLastError(), S.Error) << S.Command;
            continue;
        }
        std::u16string Wanted(S.Name);
        // On success the length leaves out the terminator: \\?\C:\back.txt gives 15.
        ASSERT_EQ(Length, Wanted.size()) << S.Command;
        EXPECT_EQ(std::u16string(Name), Wanted) << S.Command;
        // Too small a buffer: the size with the terminator, nothing written.
        Name[0] = u'#';
        // Length used as the buffer size is one short, as the terminator needs a place: for a name
        // of 15 characters, a buffer of 15 is refused and 16 is returned.
        EXPECT_EQ(GetFinalPathNameByHandleW(File, Name, Length, 0), Length + 1) << S.Command;
        EXPECT_EQ(Name[0], u'#');
    }
    CloseHandle(File);
    WCHAR Name[MAX_PATH];
    EXPECT_EQ(GetFinalPathNameByHandleW(File, Name, MAX_PATH, 0), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // A delete of this process waits for the last close and shows as pending.
    File = CreateFileW(u"C:\\pending.txt", GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileW(u"C:\\pending.txt"));
    FILE_STANDARD_INFO Standard;
    ASSERT_TRUE(GetFileInformationByHandleEx(File, FileStandardInfo, &Standard, sizeof Standard));
    EXPECT_TRUE(Standard.DeletePending);
    // Until the last close the name still counts as a link, unlike after the rm above.
    EXPECT_EQ(Standard.NumberOfLinks, 1u);
    // One byte less than the structure is refused outright rather than filled in part.
    EXPECT_FALSE(GetFileInformationByHandleEx(File, FileStandardInfo, &Standard, sizeof Standard - 1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    CloseHandle(File);
}
}
