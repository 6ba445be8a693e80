// DeviceIoControl on files and folders of the mount, over the tree driver:
// each call reaches the driver as the control request Windows would send,
// on the handle's own open, and comes back with the driver's status, count
// and bytes; calls that cannot be carried, and hostile frames, never reach
// the driver.
#include "fsfront/fsfront.h"
#include "fsfront/fsioctl.h"
#include "nt/nt.h"
#include "testing/plvtest.h"
#include "treedriver.h"
#include "treemount.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using treedriver::Seen;

// The driver logs names with one leading backslash and CreateFileW takes the same objects as UNC
// paths with two, so each object has both spellings here. A change to one has to be made to its
// twin, since the tests open by path and compare the logged name.
const std::u16string FileName = u"\\PLV@srv\\share\\doc.txt";
const std::u16string FolderName = u"\\PLV@srv\\share\\folder";
const WCHAR FilePath[] = u"\\\\PLV@srv\\share\\doc.txt";
const WCHAR FolderPath[] = u"\\\\PLV@srv\\share\\folder";

constexpr ULONG ObjectIdCode = 0x900C0;    // FSCTL_CREATE_OR_GET_OBJECT_ID: file system, buffered, any access
// CTL_CODE packs device type, required access, function and method into one number, and these
// codes differ in just those parts. ReadCode, for example, is 9 << 16, read access 1 << 14,
// function 36 << 2 and method 0, which gives 0x94090.
constexpr ULONG NeitherCode = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 40, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG DirectCode = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 41, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
// The device type differs from FILE_DEVICE_FILE_SYSTEM, which is why the table below expects this
// code as IRP_MJ_DEVICE_CONTROL.
constexpr ULONG DeviceCode = CTL_CODE(FILE_DEVICE_NETWORK_FILE_SYSTEM, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG ReadCode = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 36, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG WriteCode = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 42, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr char Guard = '\x5A';

// Byte i is Seed + 13 * i cut to a char, so Bytes(3, 7) holds 7, 20 and 33. As 13 is odd, the
// pattern repeats only after 256 bytes, and shifted or lost data shows up in a comparison.
std::string Bytes(size_t Size, int Seed)
{
    std::string Out(Size, '\0');
    for (size_t i = 0; i < Size; i++)
        Out[i] = (char)(Seed + i * 13);
    return Out;
}

// Filters the driver's log down to its control requests, in order. Creates, cleanups and other
// traffic of the mount fall away, so the size of the result tells whether a call arrived once or
// not at all.
std::vector<Seen> ControlsSeen()
{
    std::vector<Seen> Out;
    for (const Seen& S : treedriver::Log())
        if (S.Major == IRP_MJ_FILE_SYSTEM_CONTROL || S.Major == IRP_MJ_DEVICE_CONTROL)
            Out.push_back(S);
    return Out;
}

// Whether File is the file object of the open a handle made of Name: the
// create of the FUSE open (not of a lookup around it), not cleaned up
// before the control came.
bool IsTheHandlesOpen(const std::u16string& Name, const void* File, bool Folder)
{
    // Replays the log up to the first control on File. The log must therefore still hold the
    // create: clear it before opening the handle, not between the open and the control.
    bool Opened = false;
    for (const Seen& S : treedriver::Log()) {
        if (S.File != File || S.Name != Name)
            continue;
        // A later create with the same File value replaces the verdict, so the latest open before
        // the control decides. Asking for data or list access is what tells the real open from a
        // lookup.
        if (S.Major == IRP_MJ_CREATE)
            Opened = S.Status == STATUS_SUCCESS &&
                     (Folder ? (S.Access & FILE_LIST_DIRECTORY) != 0 : (S.Access & FILE_READ_DATA) != 0);
        else if (S.Major == IRP_MJ_CLEANUP)
            Opened = false;
        else if (S.Major == IRP_MJ_FILE_SYSTEM_CONTROL || S.Major == IRP_MJ_DEVICE_CONTROL)
            return Opened;
    }
    // No control was logged for this file object and name.
    return false;
}

class FsIoctlTest : public TreeMountTest {
protected:
    void SetUp() override
    {
        TreeMountTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the driver is given any files.
        if (IsSkipped() || HasFatalFailure())
            return;
        treedriver::AddFile(FileName, "content");
        treedriver::AddFolder(FolderName);
    }

    void TearDown() override
    {
        WaitForCloses();
        TreeMountTest::TearDown();
    }

    // The kernel releases a closed file after close returns: the test ends
    // once the driver has closed every open, so that no release is still
    // on its way when the mount goes (up to 5 s).
    static void WaitForCloses()
    {
        // 500 rounds of 10 ms make the 5 s. Running out of time does not fail the test; teardown
        // simply goes on.
        for (int i = 0; i < 500 && treedriver::OpenCount() != 0; i++)
            usleep(10000);
    }

    // Shares read, write and delete, so that opens of the same object do not shut each other out.
    // Folders need FILE_FLAG_BACKUP_SEMANTICS in Flags. The caller checks for INVALID_HANDLE_VALUE
    // and closes the handle.
    static HANDLE Open(const WCHAR* Path, DWORD Access, DWORD Flags = 0)
    {
        return CreateFileW(Path, Access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, Flags, nullptr);
    }
};

// Each row arms the driver with an answer, sends one control through a fresh handle, then checks
// both ends: what the caller got back and what the driver logged.
TEST_F(FsIoctlTest, ControlsReachTheDriverOnTheHandlesOwnOpenAndBringBackItsAnswer)
{
    struct Case {
        const char* What;
        bool Folder;
        ULONG Code;
        ULONG InputLength, OutputLength;
        NTSTATUS Status;        // the driver's answer
        size_t Produced;        // bytes the driver writes
        // Kept apart from Produced because a driver may report more than it wrote: one row writes
        // 16 bytes, reports 200, and the caller must be told 16.
        ULONG_PTR Information;  // the count it reports
        UCHAR Major;
        BOOL Succeeds;
        // Compared only where Succeeds is FALSE.
        DWORD Error;
        DWORD Returned;
    };
    // The kind of status decides whether output travels. STATUS_BUFFER_OVERFLOW is a warning, so
    // the call returns FALSE yet delivers its 10 bytes and count; STATUS_INVALID_HANDLE is an
    // error, so the 32 bytes the driver produced are dropped and the count is 0.
    const Case Cases[] = {
        {"object id of a file", false, ObjectIdCode, 0, 64, STATUS_SUCCESS, 64, 64, IRP_MJ_FILE_SYSTEM_CONTROL, TRUE,
         0, 64},
        {"object id of a folder", true, ObjectIdCode, 0, 64, STATUS_SUCCESS, 64, 64, IRP_MJ_FILE_SYSTEM_CONTROL, TRUE,
         0, 64},
        {"too small a buffer", false, ObjectIdCode, 0, 63, STATUS_BUFFER_TOO_SMALL, 0, 0, IRP_MJ_FILE_SYSTEM_CONTROL,
         FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
        {"another device type is a device control", false, DeviceCode, 300, 0, STATUS_INVALID_PARAMETER, 0, 0,
         IRP_MJ_DEVICE_CONTROL, FALSE, ERROR_INVALID_PARAMETER, 0},
        {"a device control answered", true, DeviceCode, 20, 40, STATUS_SUCCESS, 12, 12, IRP_MJ_DEVICE_CONTROL, TRUE, 0,
         12},
        {"more data: part of the output and its count", false, NeitherCode, 5, 10, STATUS_BUFFER_OVERFLOW, 10, 10,
         IRP_MJ_FILE_SYSTEM_CONTROL, FALSE, ERROR_MORE_DATA, 10},
        {"direct output shorter than its buffer", false, DirectCode, 3, 100, STATUS_SUCCESS, 7, 7,
         IRP_MJ_FILE_SYSTEM_CONTROL, TRUE, 0, 7},
        {"a count past the buffer is cut at it", false, ReadCode, 8, 16, STATUS_SUCCESS, 16, 200,
         IRP_MJ_FILE_SYSTEM_CONTROL, TRUE, 0, 16},
        {"a data error", false, ReadCode, 300, 0, STATUS_DATA_ERROR, 0, 0, IRP_MJ_FILE_SYSTEM_CONTROL, FALSE,
         ERROR_CRC, 0},
        {"an error status brings no bytes", false, ReadCode, 0, 32, STATUS_INVALID_HANDLE, 32, 32,
         IRP_MJ_FILE_SYSTEM_CONTROL, FALSE, ERROR_INVALID_HANDLE, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        std::string Output = Bytes(C.Produced, 7);
        treedriver::AnswerControl(C.Code, C.Status, Output, C.Information);
        // Cleared before the open, because IsTheHandlesOpen needs the create in the log.
        treedriver::ClearLog();
        HANDLE H = C.Folder ? Open(FolderPath, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS) : Open(FilePath, GENERIC_READ);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
        std::string Input = Bytes(C.InputLength, 1);
        // Eight guard bytes follow the length the call is told about, so a write past the caller's
        // buffer is caught, even where the output length is 0.
        std::vector<char> Out(C.OutputLength + 8, Guard);
        // A value no row expects, so a count left unwritten fails the comparison, also in rows
        // that expect 0.
        DWORD Returned = 12345;
        SetLastError(0);
        BOOL Done = DeviceIoControl(H, C.Code, C.InputLength != 0 ? Input.data() : nullptr, C.InputLength,
                                    C.OutputLength != 0 ? Out.data() : nullptr, C.OutputLength, &Returned, nullptr);
        // Read at once, before another call can change it.
        DWORD Error = GetLastError();
        EXPECT_EQ(Done, C.Succeeds);
        if (!C.Succeeds) {
            EXPECT_EQ(Error, C.Error);
        }
        EXPECT_EQ(Returned, C.Returned);
        EXPECT_EQ(std::string(Out.data(), C.Returned), Output.substr(0, C.Returned));
        // Starts at the returned count, not at the buffer's end: for the 7 byte direct answer,
        // bytes 7 to 107 must still be the guard.
        for (size_t i = C.Returned; i < Out.size(); i++)
            ASSERT_EQ(Out[i], Guard) << "byte " << i << " past what the driver answered";

        std::vector<Seen> Controls = ControlsSeen();
        // Exactly one request: a retry or an extra probe of the driver would fail here.
        ASSERT_EQ(Controls.size(), 1u);
        const Seen& S = Controls[0];
        EXPECT_EQ(S.Major, C.Major);
        EXPECT_EQ(S.Minor, C.Major == IRP_MJ_FILE_SYSTEM_CONTROL ? IRP_MN_USER_FS_REQUEST : 0);
        EXPECT_EQ(S.Code, C.Code);
        EXPECT_EQ(S.Length, C.InputLength);
        EXPECT_EQ(S.OutputLength, C.OutputLength);
        EXPECT_TRUE(S.Input == Input);
        EXPECT_EQ(S.Name, C.Folder ? FolderName : FileName);
        EXPECT_TRUE(IsTheHandlesOpen(S.Name, S.File, C.Folder)) << "the control went to another open";
        // The request carries the identity of the process that called DeviceIoControl, here the
        // test itself.
        EXPECT_EQ(S.Uid, (ULONG)getuid());
        EXPECT_EQ(S.ProcessId, (ULONG)getpid());
        EXPECT_TRUE(CloseHandle(H));
    }

    // A file's handle is synchronous: an OVERLAPPED given is completed before
    // the call returns, its event set.
    treedriver::AnswerControl(ObjectIdCode, STATUS_BUFFER_OVERFLOW, Bytes(64, 3), 40);
    HANDLE H = Open(FilePath, GENERIC_READ);
    ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
    OVERLAPPED Overlapped{};
    // Manual reset and initially unset, so only the control can have signalled it.
    Overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<char> Out(64);
    DWORD Returned = 0;
    // The driver is armed with 64 bytes but a count of 40, and the count is what both Returned and
    // InternalHigh must show.
    EXPECT_FALSE(DeviceIoControl(H, ObjectIdCode, nullptr, 0, Out.data(), 64, &Returned, &Overlapped));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Returned, 40u);
    // The cast through ULONG stops the negative NTSTATUS from being sign-extended to 64 bits.
    EXPECT_EQ(Overlapped.Internal, (ULONG_PTR)(ULONG)STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Overlapped.InternalHigh, 40u);
    // A zero timeout succeeds only if the event is already set when the call has returned.
    EXPECT_EQ(WaitForSingleObject(Overlapped.hEvent, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(Overlapped.hEvent));
    EXPECT_TRUE(CloseHandle(H));
}

TEST_F(FsIoctlTest, CallsThatCannotBeCarriedNeverReachTheDriver)
{
    // All three codes are armed to succeed, so a refusal in the table cannot be the driver's own
    // answer.
    treedriver::AnswerControl(ReadCode, STATUS_SUCCESS, "", 0);
    treedriver::AnswerControl(WriteCode, STATUS_SUCCESS, "", 0);
    treedriver::AnswerControl(ObjectIdCode, STATUS_SUCCESS, "", 0);
    // One byte above the limit, so the oversized rows have real memory behind their lengths and
    // are refused for the length alone.
    std::vector<char> Big(FsIoctlMaxData + 1, 'b');
    struct Case {
        const char* What;
        DWORD Access;
        ULONG Code;
        ULONG InputLength, OutputLength;
        bool NoInputBuffer;
        DWORD Error;    // 0: reaches the driver
    };
    // The rows sit on both sides of each limit: the size at FsIoctlMaxData and one above, and the
    // access bits in the code against those of the handle. ObjectIdCode asks for no access, so
    // even an attributes-only handle may send it.
    const Case Cases[] = {
        {"the largest input", GENERIC_READ, ReadCode, FsIoctlMaxData, 0, false, 0},
        {"the largest output", GENERIC_READ, ReadCode, 0, FsIoctlMaxData, false, 0},
        {"an input one byte larger", GENERIC_READ, ReadCode, FsIoctlMaxData + 1, 0, false, ERROR_INVALID_PARAMETER},
        {"an output one byte larger", GENERIC_READ, ReadCode, 16, FsIoctlMaxData + 1, false, ERROR_INVALID_PARAMETER},
        {"a length without its buffer", GENERIC_READ, ReadCode, 16, 0, true, ERROR_INVALID_PARAMETER},
        {"write access on a handle opened to read", GENERIC_READ, WriteCode, 16, 0, false, ERROR_ACCESS_DENIED},
        {"write access on a handle opened to write", GENERIC_READ | GENERIC_WRITE, WriteCode, 16, 0, false, 0},
        {"read access on a handle of attributes only", FILE_READ_ATTRIBUTES, ReadCode, 16, 0, false,
         ERROR_ACCESS_DENIED},
        {"any access on a handle of attributes only", FILE_READ_ATTRIBUTES, ObjectIdCode, 0, 64, false, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        HANDLE H = Open(FilePath, C.Access);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
        // Cleared after the open this time, since only controls are counted here.
        treedriver::ClearLog();
        DWORD Returned;
        BOOL Done = DeviceIoControl(H, C.Code, C.NoInputBuffer ? nullptr : Big.data(), C.InputLength, Big.data(),
                                    C.OutputLength, &Returned, nullptr);
        DWORD Error = GetLastError();
        std::vector<Seen> Controls = ControlsSeen();
        if (C.Error == 0) {
            EXPECT_TRUE(Done) << Error;
            ASSERT_EQ(Controls.size(), 1u);
            EXPECT_EQ(Controls[0].Length, C.InputLength);
            EXPECT_EQ(Controls[0].OutputLength, C.OutputLength);
            EXPECT_TRUE(Controls[0].Input == std::string(Big.data(), C.InputLength));
        } else {
            EXPECT_FALSE(Done);
            EXPECT_EQ(Error, C.Error);
            EXPECT_TRUE(Controls.empty());
        }
        EXPECT_TRUE(CloseHandle(H));
    }

    // A file the mount does not hold has no driver to ask.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
    HANDLE H = CreateFileW(u"C:\\dir\\local.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    std::vector<char> Out(64);
    DWORD Returned;
    // The driver would answer this code with success, so the error below shows the call was not
    // carried to it.
    EXPECT_FALSE(DeviceIoControl(H, ObjectIdCode, nullptr, 0, Out.data(), 64, &Returned, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(CloseHandle(H));
}

// The mount's side of the frame, fed by hand: a frame whose lengths do not
// make the frame the ioctl carries is refused before anything is read.
TEST_F(FsIoctlTest, FramesThatDoNotAddUpAreRefused)
{
    treedriver::AnswerControl(ReadCode, STATUS_SUCCESS, "answer", 6);
    // The mount's own folders are no files of the driver: they answer
    // without asking it.
    for (std::string Folder : {Mount, Mount + "/PLV@srv"}) {
        SCOPED_TRACE(Folder);
        treedriver::ClearLog();
        int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(Fd, 0);
        std::vector<UCHAR> Frame(64);
        // The head takes 16 bytes and 48 are left for output, which fills the 64 byte frame
        // exactly.
        FsIoctlCall Call{ObjectIdCode, 0, 48, 0};
        memcpy(Frame.data(), &Call, sizeof Call);
        // The ioctl itself succeeds; the refusal travels inside the frame as an NTSTATUS.
        ASSERT_EQ(ioctl(Fd, FsIoctl_Command(64), Frame.data()), 0) << strerror(errno);
        FsIoctlAnswer Answer;
        ASSERT_TRUE(FsIoctl_ReadAnswer(Frame.data(), 64, 48, &Answer));
        EXPECT_EQ(Answer.Status, STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(Answer.Information, 0u);
        EXPECT_TRUE(ControlsSeen().empty());
        close(Fd);
    }

    std::string Path = Mount + "/PLV@srv/share/doc.txt";
    int Fd = open(Path.c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0);
    struct Case {
        const char* What;
        // The frame's size is part of the command number, so it can disagree with the lengths in
        // Call.
        unsigned Command;
        FsIoctlCall Call;
        int Errno;    // 0: the driver answers
    };
    constexpr unsigned Frame64 = FsIoctl_Command(64);
    // A frame adds up when 16 plus the larger of the two lengths equals its size: 48 and 10 give
    // 64, while 10 and 10 give 26 and are refused. An input of 0xFFFFFFF0 plus 16 wraps to 0 in 32
    // bits and must not pass as small. A wrong number or direction is another command, hence
    // ENOTTY.
    const Case Cases[] = {
        {"a frame that adds up", Frame64, {ReadCode, 48, 10, 0}, 0},
        {"the output decides the length", Frame64, {ReadCode, 0, 48, 0}, 0},
        {"an input past the frame", Frame64, {ReadCode, 49, 0, 0}, EINVAL},
        {"an output past the frame", Frame64, {ReadCode, 0, 49, 0}, EINVAL},
        {"a frame longer than its call", Frame64, {ReadCode, 10, 10, 0}, EINVAL},
        {"lengths that wrap", Frame64, {ReadCode, 0xFFFFFFF0u, 0, 0}, EINVAL},
        {"a reserved field set", Frame64, {ReadCode, 48, 0, 1}, EINVAL},
        {"a frame shorter than its head", FsIoctl_Command(8), {ReadCode, 0, 0, 0}, EINVAL},
        {"another number", (unsigned)_IOC(_IOC_READ | _IOC_WRITE, FsIoctlType, FsIoctlNumber + 1, 64),
         {ReadCode, 48, 0, 0}, ENOTTY},
        {"written only", (unsigned)_IOC(_IOC_WRITE, FsIoctlType, FsIoctlNumber, 64), {ReadCode, 48, 0, 0}, ENOTTY},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        treedriver::ClearLog();
        // Filled with a nonzero byte, so that anything left uncleared in the answer is seen.
        std::vector<UCHAR> Frame(_IOC_SIZE(C.Command) > 0 ? _IOC_SIZE(C.Command) : 1, 0x33);
        // An 8 byte frame takes only the first half of the head.
        memcpy(Frame.data(), &C.Call, std::min(sizeof C.Call, Frame.size()));
        int Result = ioctl(Fd, C.Command, Frame.data());
        std::vector<Seen> Controls = ControlsSeen();
        if (C.Errno != 0) {
            EXPECT_EQ(Result, -1);
            EXPECT_EQ(errno, C.Errno);
            EXPECT_TRUE(Controls.empty());
            continue;
        }
        ASSERT_EQ(Result, 0) << strerror(errno);
        ASSERT_EQ(Controls.size(), 1u);
        EXPECT_EQ(Controls[0].Length, C.Call.InputLength);
        FsIoctlAnswer Answer;
        ASSERT_TRUE(FsIoctl_ReadAnswer(Frame.data(), (ULONG)Frame.size(), C.Call.OutputLength, &Answer));
        EXPECT_EQ(Answer.Status, STATUS_SUCCESS);
        // The armed answer has 6 bytes and both accepted rows leave room for it, 10 and 48, so
        // Count is 6 in each.
        ULONG Count = std::min<ULONG>(6, C.Call.OutputLength);
        EXPECT_EQ(Answer.Information, Count);
        EXPECT_EQ(std::string((const char*)Frame.data() + sizeof Answer, Count), std::string("answer", Count));
        // The rest of the frame is cleared, none of the call left in it.
        for (size_t i = sizeof Answer + Count; i < Frame.size(); i++)
            ASSERT_EQ(Frame[i], 0) << "byte " << i;
    }
    close(Fd);

}

// An item-change control rewrites what the driver answers for the folder's
// entries; attributes the mount kept from a listing must not hide that.
TEST_F(FsIoctlTest, AControlForgetsTheAttributesKeptFromListings)
{
    // The control itself changes nothing in the driver; the test swaps the file's content by hand
    // to stand for its effect.
    treedriver::AnswerControl(ReadCode, STATUS_SUCCESS, "", 0);
    std::u16string Entry = FolderName + u"\\entry.txt";
    treedriver::AddFile(Entry, "short");
    std::string Listed = Mount + "/PLV@srv/share/folder";
    std::string EntryPath = Listed + "/entry.txt";
    // The listing keeps its entries' attributes for this thread, the caller.
    DIR* D = opendir(Listed.c_str());
    ASSERT_NE(D, nullptr);
    size_t Entries = 0;
    while (readdir(D) != nullptr)
        Entries++;
    closedir(D);
    // The two dot entries and entry.txt.
    ASSERT_EQ(Entries, 3u);
    struct stat St;
    ASSERT_EQ(stat(EntryPath.c_str(), &St), 0);
    ASSERT_EQ(St.st_size, 5);

    // Grows the file from 5 to 13 bytes behind the mount's back, so a size kept from the listing
    // is now stale.
    treedriver::AddFile(Entry, "a longer text");
    HANDLE H = Open(FolderPath, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
    std::string Record(300, '\0');
    DWORD Returned;
    // Sent on the folder's handle, not the entry's, yet the entry's attributes must be forgotten
    // too.
    EXPECT_TRUE(DeviceIoControl(H, ReadCode, Record.data(), (DWORD)Record.size(), nullptr, 0, &Returned, nullptr));
    EXPECT_TRUE(CloseHandle(H));
    ASSERT_EQ(stat(EntryPath.c_str(), &St), 0);
    // A result of 5 here would mean the kept attributes outlived the control.
    EXPECT_EQ(St.st_size, 13);
}

}  // namespace
