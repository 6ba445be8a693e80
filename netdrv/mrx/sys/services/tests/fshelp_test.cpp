/*
 * Runs the Filesys_ and FilesysFolder_ helpers against files that live on the Linux side under
 * Root()/C/t. A test puts files there with the standard library, works on the same files through
 * NT paths, then compares the bytes on disk, the result and the last status kept by
 * PlvSetLastStatus and PlvGetLastStatus. That status slot outlives a call, so it is set to
 * STATUS_SUCCESS before many failing calls; a failure code found afterwards then comes from the
 * call under test. The fixture sets up a new device state for each test and checks at the end that
 * no NT handle stayed open.
 */
#include "fshelp.h"

#include "devstate.h"
#include "settings.h"
#include "trace.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class FsHelpTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The state is initialised before PlvDevice points at it, since the helpers run by the
        // tests share that global.
        PlvDeviceState_Init(&m_state);
        PlvDevice = &m_state;
        // Backs the NT folder \DosDevices\C:\t. Both levels are made here, so a test can put files
        // at once.
        std::filesystem::create_directories(Root() + "/C/t");
    }
    void TearDown() override
    {
        // A test that forgets a Filesys_Close fails here, even if its own expectations all held.
        // The count is taken before the base class tears down.
        EXPECT_EQ(NtHandle_OpenCount(), 0u);
        PlvRootTest::TearDown();
    }

    // "\DosDevices\C:\t\<name>" and the file behind it.
    static std::u16string Win(const std::u16string& Name) { return u"\\DosDevices\\C:\\t\\" + Name; }
    std::string Linux(const std::string& Name) const { return Root() + "/C/t/" + Name; }

    void Put(const std::string& Name, const std::string& Content)
    {
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before the next NT call. Opening also truncates: putting a name again replaces its old
        // content.
        std::ofstream(Linux(Name), std::ios::binary) << Content;
    }
    std::string Get(const std::string& Name) const
    {
        // A file that cannot be opened yields an empty string, just like an empty file. Where the
        // difference matters, a test has to ask Exists as well.
        std::ifstream In(Linux(Name), std::ios::binary);
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }
    bool Exists(const std::string& Name) const { return std::filesystem::exists(Linux(Name)); }

    // A second open of the file, sharing everything.
    static NTSTATUS OpenOther(const std::u16string& Path, ACCESS_MASK Access, ULONG Share, PHANDLE Handle)
    {
        // The share mode is the caller's choice: ShareAll tolerates other openers, while 0 keeps
        // them out for as long as the handle lives.
        UNICODE_STRING Name;
        // Name only points into Path and copies nothing, so Path has to live until ZwCreateFile
        // returns.
        RtlInitUnicodeString(&Name, Path.c_str());
        OBJECT_ATTRIBUTES Object;
        InitializeObjectAttributes(&Object, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        IO_STATUS_BLOCK Iosb;
        // FILE_OPEN takes existing files only, so this helper cannot create the file it is meant
        // to probe.
        return ZwCreateFile(Handle, Access, &Object, &Iosb, NULL, 0, Share, FILE_OPEN, 0, NULL, 0);
    }

    PlvDeviceState m_state{};
};

// With all three bits set, the second open objects to nobody itself. If it is refused for sharing,
// the cause is the share mode of the handle opened first.
constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One row describes one open mode: what its handle can do, what others can do while it is open,
// and what becomes of the file.
struct ModeCase {
    ULONG Mode;
    bool Reads;            // Filesys_Read gives the data
    bool Writes;           // Filesys_Write is allowed
    bool SetsAttributes;   // Filesys_SetAttributes works on the handle
    bool OthersRead;       // a second reader may open meanwhile
    bool OthersWrite;      // a second writer may open meanwhile
    bool Creates;          // a missing file is created
    // Serves twice: as the text read back through the handle and as the content on disk after the
    // close. Modes that cannot write keep "hello".
    const char* After;     // content after writing "xy" at the current position
};

// The file holds "hello" before each row. Replacing empties it first, so writing "xy" leaves "xy";
// appending gives "helloxy"; FSOPEN_READWRITE starts at offset 0 and overwrites two of the five
// bytes, which gives "xyllo".
const ModeCase ModeCases[] = {
    {FSOPEN_READ, true, false, false, true, false, false, "hello"},
    {FSOPEN_READ_SHARED, true, false, false, true, true, false, "hello"},
    {FSOPEN_REPLACE, true, true, true, false, false, true, "xy"},
    {FSOPEN_APPEND, false, true, false, false, false, true, "helloxy"},
    {FSOPEN_READWRITE, true, true, true, false, false, false, "xyllo"},
    {FSOPEN_READ_RETRY, true, false, false, true, false, false, "hello"},
    {FSOPEN_ATTRIBUTES, false, false, false, true, true, false, "hello"},
    {FSOPEN_WRITE_ATTRIBUTES, false, false, true, true, true, false, "hello"},
    {FSOPEN_READ_SHARED_RW, true, false, false, true, true, false, "hello"},
    {FSOPEN_APPEND_SHARED, false, true, false, true, false, true, "helloxy"},
    {FSOPEN_APPEND_UNCACHED, false, true, false, true, false, true, "helloxy"},
    {FSOPEN_REPLACE_UNCACHED, true, true, true, false, false, true, "xy"},
    {42, true, false, false, true, false, false, "hello"},    // unknown modes open as FSOPEN_READ
};

TEST_F(FsHelpTest, OpenModesGiveTheirAccessSharingAndDisposition)
{
    for (const ModeCase& C : ModeCases) {
        SCOPED_TRACE("mode " + std::to_string(C.Mode));
        // The previous round removed the file, so each mode starts from the same five bytes and no
        // attributes carry over.
        Put("a.txt", "hello");
        HANDLE File = Filesys_Open(Win(u"a.txt").c_str(), C.Mode);
        ASSERT_NE(File, nullptr);

        // Starts as NULL because a refused open may leave it alone, and Filesys_Close accepts
        // NULL.
        HANDLE Other = NULL;
        EXPECT_EQ(NT_SUCCESS(OpenOther(Win(u"a.txt"), GENERIC_READ, ShareAll, &Other)), C.OthersRead);
        Filesys_Close(Other);
        // The variable still holds the reader's closed handle. Without this reset, a refused
        // writer open could lead to closing that value a second time.
        Other = NULL;
        EXPECT_EQ(NT_SUCCESS(OpenOther(Win(u"a.txt"), GENERIC_WRITE, ShareAll, &Other)), C.OthersWrite);
        Filesys_Close(Other);

        // A write that works must leave the slot at this value; a handle without write access must
        // change it to STATUS_ACCESS_DENIED.
        PlvSetLastStatus(STATUS_SUCCESS);
        // Neither outcome gives 99, so the check below proves that a refused write stores 0 as its
        // count.
        ULONG Written = 99;
        EXPECT_EQ(Filesys_Write(File, "xy", 2, &Written) != FALSE, C.Writes);
        EXPECT_EQ(Written, C.Writes ? 2u : 0u);
        EXPECT_EQ(PlvGetLastStatus(), C.Writes ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);

        char Buffer[16] = {};
        // The write has moved the position. Reading with an explicit offset 0 sees the whole file;
        // going on from the current position after "xyllo" would give just "llo".
        LARGE_INTEGER Zero = {};
        ULONG Read = 0;
        EXPECT_EQ(Filesys_Read(File, &Zero, Buffer, sizeof(Buffer), &Read) != FALSE, C.Reads);
        if (C.Reads) {
            // The longest content is 7 bytes and the buffer holds 16, so one read brings the whole
            // file.
            EXPECT_EQ(std::string(Buffer, Read), C.After);
        }

        // The second argument holds the bits to clear, the third the bits to set. The result
        // depends on the access the mode asked for, not on whether it can write data:
        // FSOPEN_APPEND writes but is refused here.
        EXPECT_EQ(Filesys_SetAttributes(File, 0, FILE_ATTRIBUTE_ARCHIVE) != FALSE, C.SetsAttributes);
        Filesys_Close(File);
        // Read from the Linux side, this also covers the append modes, whose handles cannot read,
        // and shows that a refused write changed nothing.
        EXPECT_EQ(Get("a.txt"), C.After);

        // With the file gone, the same mode is opened again to tell the modes that create a file
        // from those that need an existing one.
        std::filesystem::remove(Linux("a.txt"));
        File = Filesys_Open(Win(u"a.txt").c_str(), C.Mode);
        EXPECT_EQ(File != nullptr, C.Creates);
        if (File == nullptr) {
            EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_NAME_NOT_FOUND);
        }
        // File is NULL for the modes that do not create. The removal below likewise accepts a file
        // that is not there.
        Filesys_Close(File);
        std::filesystem::remove(Linux("a.txt"));
    }
}

TEST_F(FsHelpTest, ReadRetryOpensAFileThatAWriterHolds)
{
    // The same file is opened twice while a writer holds it: the plain read mode fails, the retry
    // mode gets through.
    Put("held.txt", "held data");
    HANDLE Writer;
    // The writer itself lets others read. The violation below arises because the plain read open
    // does not permit writers, so an open that shares writing can succeed.
    ASSERT_EQ(OpenOther(Win(u"held.txt"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Writer), STATUS_SUCCESS);

    // A plain read open refuses to share with the writer.
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_EQ(Filesys_Open(Win(u"held.txt").c_str(), FSOPEN_READ), nullptr);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_SHARING_VIOLATION);

    PlvSetLastStatus(STATUS_SUCCESS);
    HANDLE File = Filesys_Open(Win(u"held.txt").c_str(), FSOPEN_READ_RETRY);
    // The handle alone tells whether the open worked: it is valid here although the slot holds a
    // failure. Code that looks at the last status only would take this success for an error.
    ASSERT_NE(File, nullptr);
    // The first attempt's failure stays recorded.
    EXPECT_EQ(PlvGetLastStatus(), STATUS_SHARING_VIOLATION);
    char Buffer[32] = {};
    ULONG Read = 0;
    EXPECT_TRUE(Filesys_Read(File, NULL, Buffer, sizeof(Buffer), &Read));
    EXPECT_EQ(std::string(Buffer, Read), "held data");
    Filesys_Close(File);
    Filesys_Close(Writer);

    // A missing file is not retried.
    EXPECT_EQ(Filesys_Open(Win(u"none.txt").c_str(), FSOPEN_READ_RETRY), nullptr);
    // The slot last held the sharing violation, so this other value was recorded by the open of
    // the missing file.
    EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(FsHelpTest, BadPathsAndConversionFailuresAreRecorded)
{
    // The three bad paths below give the same status, so the slot is reset before each; otherwise
    // a later check could pass on an earlier call's value.
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_EQ(Filesys_Open(NULL, FSOPEN_READ), nullptr);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INVALID_PARAMETER);
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_EQ(Filesys_Open(u"", FSOPEN_READ), nullptr);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INVALID_PARAMETER);
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_EQ(Filesys_OpenUtf8("", FSOPEN_READ), nullptr);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INVALID_PARAMETER);

    // The name on disk has a lower-case e with an acute accent (UTF-8 bytes C3 A9), the path asks
    // for the capital letter (C3 89). The open finds it only if the text is converted properly and
    // case is ignored beyond ASCII too.
    Put("caf\xC3\xA9.txt", "accent");
    HANDLE File = Filesys_OpenUtf8("\\DosDevices\\C:\\t\\CAF\xC3\x89.TXT", FSOPEN_READ);
    ASSERT_NE(File, nullptr);
    char Buffer[16] = {};
    ULONG Read = 0;
    EXPECT_TRUE(Filesys_Read(File, NULL, Buffer, sizeof(Buffer), &Read));
    EXPECT_EQ(std::string(Buffer, Read), "accent");
    Filesys_Close(File);

    // Makes the next allocation fail. The path names the file that was just opened, so lack of
    // memory is the one reason left for a failure; the setting is cleared afterwards so that it
    // cannot hit later calls.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Filesys_OpenUtf8("\\DosDevices\\C:\\t\\caf\xC3\xA9.txt", FSOPEN_READ), nullptr);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);

    // Closing nothing is harmless.
    Filesys_Close(NULL);
    // The value -1 is what Win32 uses for an invalid handle; it is accepted in the same way as
    // NULL.
    Filesys_Close((HANDLE)(LONG_PTR)-1);
}

TEST_F(FsHelpTest, ReadsAtOffsetsAndWritesWherePositioned)
{
    // Each digit equals its offset, so the expected strings show directly which bytes were read or
    // overwritten.
    Put("rw.bin", "0123456789");
    HANDLE File = Filesys_Open(Win(u"rw.bin").c_str(), FSOPEN_READWRITE);
    ASSERT_NE(File, nullptr);
    char Buffer[8] = {};
    LARGE_INTEGER Offset;
    // Reading 3 bytes at offset 6 gives "678" and also moves the current position to 9, where the
    // next read goes on.
    Offset.QuadPart = 6;
    ULONG Read = 0;
    EXPECT_TRUE(Filesys_Read(File, &Offset, Buffer, 3, &Read));
    EXPECT_EQ(std::string(Buffer, Read), "678");
    // NULL goes on from the current position.
    EXPECT_TRUE(Filesys_Read(File, NULL, Buffer, 8, &Read));
    // Eight bytes were asked for and one was left. A short read still succeeds, so callers must
    // use the returned length.
    EXPECT_EQ(std::string(Buffer, Read), "9");
    // At the end the read fails with the status recorded.
    EXPECT_FALSE(Filesys_Read(File, NULL, Buffer, 8, NULL));
    // The position is now 10, the size of the file, so there is nothing to return. The length
    // pointer may be NULL, as here.
    EXPECT_EQ(PlvGetLastStatus(), STATUS_END_OF_FILE);

    // Two bytes written at position 2 replace "23" and turn the content into "01ab456789".
    EXPECT_TRUE(Filesys_SetPosition(File, 2));
    EXPECT_TRUE(Filesys_Write(File, "ab", 2, NULL));
    // A negative position is refused and the refusal is recorded.
    EXPECT_FALSE(Filesys_SetPosition(File, -1));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INVALID_PARAMETER);
    // The variable keeps its value after the close, and no NT open follows that could hand it out
    // again. The last read of this test therefore meets a closed handle.
    Filesys_Close(File);
    EXPECT_EQ(Get("rw.bin"), "01ab456789");

    // A closed handle fails every call.
    EXPECT_FALSE(Filesys_Read(File, NULL, Buffer, 1, NULL));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INVALID_HANDLE);
}

TEST_F(FsHelpTest, SetAttributesClearsAndSetsBitsAndKeepsTimes)
{
    Put("attr.txt", "x");
    // Taken before any change, to compare the times with later.
    FILE_BASIC_INFORMATION Before;
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"attr.txt").c_str(), &Before, NULL), STATUS_SUCCESS);

    HANDLE File = Filesys_Open(Win(u"attr.txt").c_str(), FSOPEN_WRITE_ATTRIBUTES);
    ASSERT_NE(File, nullptr);
    // Nothing to clear, two bits to set. The query below expects exactly these two, so no other
    // attribute may appear beside them.
    EXPECT_TRUE(Filesys_SetAttributes(File, 0, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    FILE_BASIC_INFORMATION After;
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"attr.txt").c_str(), &After, NULL), STATUS_SUCCESS);
    EXPECT_EQ(After.FileAttributes, (ULONG)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Attributes and times travel together in FILE_BASIC_INFORMATION, so changing the one must not
    // disturb the other.
    EXPECT_EQ(After.LastWriteTime.QuadPart, Before.LastWriteTime.QuadPart);
    EXPECT_EQ(After.CreationTime.QuadPart, Before.CreationTime.QuadPart);

    // Clearing one of the two bits must leave the other: read-only and hidden become read-only
    // alone.
    EXPECT_TRUE(Filesys_SetAttributes(File, FILE_ATTRIBUTE_HIDDEN, 0));
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"attr.txt").c_str(), &After, NULL), STATUS_SUCCESS);
    EXPECT_EQ(After.FileAttributes, (ULONG)FILE_ATTRIBUTE_READONLY);
    // Clearing the last bit really clears it.
    EXPECT_TRUE(Filesys_SetAttributes(File, FILE_ATTRIBUTE_READONLY, 0));
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"attr.txt").c_str(), &After, NULL), STATUS_SUCCESS);
    // FILE_ATTRIBUTE_NORMAL stands for "no other attribute". In NT, setting an attribute value of
    // 0 means "leave unchanged", so an empty set has to be written as NORMAL or the read-only bit
    // would stay.
    EXPECT_EQ(After.FileAttributes, (ULONG)FILE_ATTRIBUTE_NORMAL);
    Filesys_Close(File);
}

TEST_F(FsHelpTest, BasicInformationAndSizeByPath)
{
    Put("info.txt", std::string(1234, 'z'));
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"info.txt").c_str(), &Basic, &Standard), STATUS_SUCCESS);
    EXPECT_EQ(Standard.EndOfFile.QuadPart, 1234);
    EXPECT_FALSE(Standard.Directory);
    // Both outputs are optional. With neither, the status still tells whether the path can be
    // queried.
    EXPECT_EQ(Filesys_QueryBasicInfo(Win(u"info.txt").c_str(), NULL, NULL), STATUS_SUCCESS);

    // The other times stay 0, which NT takes as "do not change".
    FILE_BASIC_INFORMATION Update = {};
    Update.LastWriteTime.QuadPart = 130000000000000000LL;
    Update.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_EQ(Filesys_SetBasicInfo(Win(u"info.txt").c_str(), &Update), STATUS_SUCCESS);
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"info.txt").c_str(), &Basic, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Basic.LastWriteTime.QuadPart, 130000000000000000LL);
    EXPECT_EQ(Basic.FileAttributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);

    // Starts at a value no file size can have, so a success that stored nothing would show.
    LONGLONG Size = -1;
    EXPECT_TRUE(Filesys_QueryFileSize(Win(u"info.txt").c_str(), &Size));
    EXPECT_EQ(Size, 1234);
    Put("empty.txt", "");
    EXPECT_TRUE(Filesys_QueryFileSize(Win(u"empty.txt").c_str(), &Size));
    // Size held 1234 before this call, so the 0 was really stored for the empty file.
    EXPECT_EQ(Size, 0);

    // A TRUE or FALSE result cannot say why it failed; for the size query the reason is found in
    // the slot.
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_FALSE(Filesys_QueryFileSize(Win(u"none.txt").c_str(), &Size));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_NAME_NOT_FOUND);
    // The status routines leave the slot alone.
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_EQ(Filesys_QueryBasicInfo(Win(u"none.txt").c_str(), &Basic, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Filesys_SetBasicInfo(Win(u"none.txt").c_str(), &Update), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_SUCCESS);
}

TEST_F(FsHelpTest, CheckSizeAndTimeComparesWithTheServerVersion)
{
    Put("copy.doc", "12345");
    FILE_BASIC_INFORMATION Basic;
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"copy.doc").c_str(), &Basic, NULL), STATUS_SUCCESS);
    // The cases are built around the file's own write time, one 100-nanosecond unit to either
    // side. The time is a minimum, so an older limit passes and a newer one fails; the size has to
    // match exactly.
    const LONGLONG Written = Basic.LastWriteTime.QuadPart;
    struct {
        LONGLONG MinLastWrite;
        LONGLONG Size;
        NTSTATUS Expected;
    } Cases[] = {
        {Written, 5, STATUS_SUCCESS},
        {Written - 1, 5, STATUS_SUCCESS},
        {Written + 1, 5, STATUS_DATA_LATE_ERROR},
        {Written, 6, STATUS_INVALID_BUFFER_SIZE},
        {Written + 1, 6, STATUS_DATA_LATE_ERROR},    // the time is checked first
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Filesys_CheckSizeAndTime(Win(u"copy.doc").c_str(), C.MinLastWrite, C.Size), C.Expected);
    // With limits of 0 the missing file is still an error, and the status of the failed lookup
    // comes back.
    EXPECT_EQ(Filesys_CheckSizeAndTime(Win(u"none.doc").c_str(), 0, 0), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(FsHelpTest, TouchSetsOnlyTheLastAccessTime)
{
    Put("touch.txt", "t");
    FILE_BASIC_INFORMATION Before;
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"touch.txt").c_str(), &Before, NULL), STATUS_SUCCESS);
    // One hour in 100-nanosecond units. Any time that Touch changes by mistake would then differ
    // clearly from the one in Before.
    NtTest_AdvanceClock(3600LL * 10000000);
    LARGE_INTEGER Start;
    KeQuerySystemTime(&Start);
    EXPECT_EQ(Filesys_Touch(Win(u"touch.txt").c_str()), STATUS_SUCCESS);
    FILE_BASIC_INFORMATION After;
    ASSERT_EQ(Filesys_QueryBasicInfo(Win(u"touch.txt").c_str(), &After, NULL), STATUS_SUCCESS);
    // At least, not equal: the clock may move on between reading Start and the touch.
    EXPECT_GE(After.LastAccessTime.QuadPart, Start.QuadPart);
    EXPECT_EQ(After.LastWriteTime.QuadPart, Before.LastWriteTime.QuadPart);
    EXPECT_EQ(After.CreationTime.QuadPart, Before.CreationTime.QuadPart);
    EXPECT_EQ(Filesys_Touch(Win(u"none.txt").c_str()), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(FsHelpTest, DeleteAndRename)
{
    Put("gone.txt", "g");
    EXPECT_EQ(Filesys_DeleteFile(Win(u"gone.txt").c_str()), STATUS_SUCCESS);
    EXPECT_FALSE(Exists("gone.txt"));
    // The same call again shows that a missing file is reported and not taken as already deleted.
    EXPECT_EQ(Filesys_DeleteFile(Win(u"gone.txt").c_str()), STATUS_OBJECT_NAME_NOT_FOUND);

    Put("from.txt", "new");
    Put("to.txt", "old content");
    // An existing target is replaced as a whole: the three bytes of "new" remain, with no rest of
    // the longer old text.
    EXPECT_TRUE(Filesys_RenameFile(Win(u"from.txt").c_str(), Win(u"to.txt").c_str()));
    EXPECT_FALSE(Exists("from.txt"));
    EXPECT_EQ(Get("to.txt"), "new");

    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_FALSE(Filesys_RenameFile(Win(u"from.txt").c_str(), Win(u"to.txt").c_str()));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_NAME_NOT_FOUND);

    // No memory for the rename record.
    NtTest_FailAllocations(1);
    EXPECT_FALSE(Filesys_RenameFile(Win(u"to.txt").c_str(), Win(u"from.txt").c_str()));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    // The failed rename left the file under its old name with its content.
    EXPECT_EQ(Get("to.txt"), "new");
}

TEST_F(FsHelpTest, CopyFileCopiesEveryBlockAndReplacesTheTarget)
{
    // The sizes lie around a block of 65536 bytes: nothing, less than one block, exactly one, and
    // 3 * 65536 + 17 = 196625, which needs three full blocks and a short one.
    struct {
        const char* Name;
        size_t Size;
    } Cases[] = {{"empty", 0}, {"small", 10}, {"one-block", 65536}, {"blocks", 3 * 65536 + 17}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Data(C.Size, '\0');
        // The term i * 7 repeats every 256 bytes and would make all blocks alike. Adding i / 65536
        // sets them apart: their first bytes are 0, 1, 2 and 3, so a block copied twice or in the
        // wrong place shows.
        for (size_t i = 0; i < C.Size; i++)
            Data[i] = (char)(i * 7 + i / 65536);
        Put("src.bin", Data);
        // The old target is 100 bytes longer than the source, so a copy that does not cut it off
        // leaves some "x" at the end.
        Put("dst.bin", std::string(C.Size + 100, 'x'));
        EXPECT_EQ(Filesys_CopyFile(Win(u"src.bin").c_str(), Win(u"dst.bin").c_str()), STATUS_SUCCESS);
        // Compared as a plain truth value, which keeps a failure from printing up to 196625 bytes.
        EXPECT_TRUE(Get("dst.bin") == Data);
        // Also needed after the last round: the missing-source check further down expects that no
        // dst.bin exists.
        std::filesystem::remove(Linux("dst.bin"));
    }
    // A new target is created, an empty one too.
    Put("src.bin", "");
    EXPECT_EQ(Filesys_CopyFile(Win(u"src.bin").c_str(), Win(u"new.bin").c_str()), STATUS_SUCCESS);
    EXPECT_TRUE(Exists("new.bin"));
    EXPECT_EQ(Get("new.bin"), "");

    // A missing source gives STATUS_NO_SUCH_FILE, not the STATUS_OBJECT_NAME_NOT_FOUND that
    // Filesys_Open records. Callers that test for it have to compare with the right one.
    EXPECT_EQ(Filesys_CopyFile(Win(u"none.bin").c_str(), Win(u"dst.bin").c_str()), STATUS_NO_SUCH_FILE);
    EXPECT_FALSE(Exists("dst.bin"));
    // The target cannot be created in a missing folder: the open's status.
    EXPECT_EQ(Filesys_CopyFile(Win(u"src.bin").c_str(), Win(u"no\\dst.bin").c_str()), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_PATH_NOT_FOUND);
    // A source that nobody may read: the read-shared open fails.
    Put("locked.bin", "l");
    HANDLE Holder;
    // Share mode 0 refuses every reader until Holder is closed.
    ASSERT_EQ(OpenOther(Win(u"locked.bin"), GENERIC_WRITE, 0, &Holder), STATUS_SUCCESS);
    EXPECT_EQ(Filesys_CopyFile(Win(u"locked.bin").c_str(), Win(u"dst.bin").c_str()), STATUS_SHARING_VIOLATION);
    Filesys_Close(Holder);
}

TEST_F(FsHelpTest, MoveFileFallsBackToCopyAndDeleteOnlyWhenAsked)
{
    Put("a.txt", "moved");
    // The target does not exist yet, so a rename is enough and no fallback is needed.
    EXPECT_EQ(Filesys_MoveFile(Win(u"a.txt").c_str(), Win(u"b.txt").c_str(), FALSE), STATUS_SUCCESS);
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(Get("b.txt"), "moved");

    // A target that is open cannot be replaced by a rename, but can be overwritten.
    Put("src.txt", "source");
    Put("dst.txt", "target");
    HANDLE Open;
    // This handle asks for attributes only and shares everything, so it does not stop a writer.
    // Being open is enough to stop a rename from replacing the file. It stays open through both
    // fallback moves below.
    ASSERT_EQ(OpenOther(Win(u"dst.txt"), FILE_READ_ATTRIBUTES, ShareAll, &Open), STATUS_SUCCESS);
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_EQ(Filesys_MoveFile(Win(u"src.txt").c_str(), Win(u"dst.txt").c_str(), FALSE), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvGetLastStatus(), STATUS_ACCESS_DENIED);
    // A refused move must leave source and target as they were.
    EXPECT_EQ(Get("src.txt"), "source");
    EXPECT_EQ(Get("dst.txt"), "target");

    // The same situation with the fallback allowed: the content is copied over the open target,
    // then the source is deleted.
    EXPECT_EQ(Filesys_MoveFile(Win(u"src.txt").c_str(), Win(u"dst.txt").c_str(), TRUE), STATUS_SUCCESS);
    EXPECT_FALSE(Exists("src.txt"));
    EXPECT_EQ(Get("dst.txt"), "source");

    // The copy succeeds but the source cannot be deleted: the deletion's status.
    Put("src.txt", "again");
    HANDLE Reader;
    // Sharing for reading only lets the copy read the source but refuses its deletion.
    ASSERT_EQ(OpenOther(Win(u"src.txt"), GENERIC_READ, FILE_SHARE_READ, &Reader), STATUS_SUCCESS);
    EXPECT_EQ(Filesys_MoveFile(Win(u"src.txt").c_str(), Win(u"dst.txt").c_str(), TRUE), STATUS_SHARING_VIOLATION);
    // The move stopped halfway: the target has the new content and the source is still there. A
    // failure with the fallback allowed therefore does not mean that the target is unchanged.
    EXPECT_EQ(Get("dst.txt"), "again");
    EXPECT_TRUE(Exists("src.txt"));
    Filesys_Close(Reader);
    Filesys_Close(Open);

    // This is the status the copy gives for a missing source, while a rename reports
    // STATUS_OBJECT_NAME_NOT_FOUND.
    EXPECT_EQ(Filesys_MoveFile(Win(u"none.txt").c_str(), Win(u"x.txt").c_str(), TRUE), STATUS_NO_SUCH_FILE);
}

TEST_F(FsHelpTest, FolderExistsAndCreate)
{
    // View points into this string, so it has to outlive every use of View.
    const std::u16string Folder = Win(u"sub");
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Folder.c_str());

    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_FALSE(FilesysFolder_Exists(&View));
    // Even the plain answer "no" records its status.
    EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(FilesysFolder_Create(&View));
    EXPECT_TRUE(std::filesystem::is_directory(Linux("sub")));
    EXPECT_TRUE(FilesysFolder_Exists(&View));
    // Folder names are matched without regard to case.
    EXPECT_TRUE(FilesysFolder_ExistsW(Win(u"SUB").c_str()));

    // Creating it again fails.
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_FALSE(FilesysFolder_CreateW(Folder.c_str()));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_NAME_COLLISION);
    // Only the last element is created.
    EXPECT_FALSE(FilesysFolder_CreateW(Win(u"x\\y").c_str()));
    // The missing parent x gives "path not found"; a missing last element would give "name not
    // found".
    EXPECT_EQ(PlvGetLastStatus(), STATUS_OBJECT_PATH_NOT_FOUND);
    // A file is not a folder.
    Put("file", "f");
    EXPECT_FALSE(FilesysFolder_ExistsW(Win(u"file").c_str()));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_NOT_A_DIRECTORY);

    // A zeroed UNICODE_STRING has length 0 and no buffer, and must be refused before anything is
    // created.
    UNICODE_STRING Empty = {};
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_FALSE(FilesysFolder_Create(&Empty));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INVALID_PARAMETER);
    PlvSetLastStatus(STATUS_SUCCESS);
    EXPECT_FALSE(FilesysFolder_CreateW(u""));
    EXPECT_EQ(PlvGetLastStatus(), STATUS_INVALID_PARAMETER);
}

// Every failure but "not found" of the folder test is traced, as are the
// failures of the folder creation.
TEST_F(FsHelpTest, FolderFailuresAreTraced)
{
    std::filesystem::create_directories(Root() + "/C/Logs");
    // Fills PlvLogFileName, which the trace needs as its target; a result of 0 means that no name
    // was built.
    ASSERT_NE(TraceLog_BuildFileName(u"C:\\Logs", u"PLVMRX", u"log", PlvLogFileName, TRACE_LOG_FILE_CHARS), 0u);
    PlvEventLogOptions = 1;
    PlvTroubleshootOptions = 0xFFFF0004;
    PlvTraceLogBufferSize = 0;
    Put("file", "f");
    EXPECT_FALSE(FilesysFolder_ExistsW(Win(u"missing").c_str()));
    EXPECT_FALSE(FilesysFolder_ExistsW(Win(u"file").c_str()));
    // Creating the folder once makes the second creation fail with a collision, the one creation
    // failure expected in the log.
    EXPECT_TRUE(FilesysFolder_CreateW(Win(u"made").c_str()));
    EXPECT_FALSE(FilesysFolder_CreateW(Win(u"made").c_str()));
    // These are globals that outlive the test. They are put back before the checks, so tracing
    // does not go on into other tests.
    PlvEventLogOptions = 0;
    PlvTroubleshootOptions = 0;
    PlvTraceLogBufferSize = PLV_DEFAULT_TRACE_LOG_BUFFER_SIZE;
    PlvLogFileName[0] = 0;

    // The exact log file name is not known here, so the text of every file in the folder is joined
    // and searched.
    std::string Log;
    for (const auto& Entry : std::filesystem::directory_iterator(Root() + "/C/Logs")) {
        std::ifstream In(Entry.path(), std::ios::binary);
        std::stringstream Text;
        Text << In.rdbuf();
        Log += Text.str();
    }
    // A folder that is not found is an ordinary answer and leaves no trace line.
    EXPECT_EQ(Log.find("missing"), std::string::npos);
    EXPECT_NE(Log.find("FilesysFolder_Exists stopped: ZwCreateFile failed (C0000103); \\DosDevices\\C:\\t\\file"),
              std::string::npos);
    const size_t Create = Log.find("FilesysFolder_Create");
    ASSERT_NE(Create, std::string::npos);
    // Cuts out the single line, so the three checks below cannot be met by text from other lines.
    const std::string Line = Log.substr(Create, Log.find('\n', Create) - Create);
    EXPECT_NE(Line.find("OBJECT_NAME_COLLISION"), std::string::npos);
    EXPECT_NE(Line.find("C0000035"), std::string::npos);
    EXPECT_NE(Line.find("\\DosDevices\\C:\\t\\made"), std::string::npos);
    // One line only: the successful creation was not traced.
    EXPECT_EQ(Log.find("FilesysFolder_Create", Create + 1), std::string::npos);
}

}
