// The close helpers: the work-file checksum (sums of files worked out by
// hand), the mail program's unchanged re-save by the user's file events,
// the check-in information an edit session keeps for its process, and the
// rules that decide the upload of a temporary name at close.
#include "closehelpers.h"
#include "closepriv.h"

#include "checkininfo.h"
#include "createhelpers.h"
#include "editsession.h"
#include "fshelp.h"
#include "userconfig.h"

#include "autodefer.h"

#include "testing/plvtest.h"
#include "workfiletest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class ChecksumTest : public PlvRootTest {
protected:
    NTSTATUS Sum(const std::string& Bytes, ULONG Sums[2], LONGLONG* PositionAfter)
    {
        std::filesystem::create_directories(Root() + "/C/work");
        std::ofstream(Root() + "/C/work/sum.bin", std::ios::binary) << Bytes;
        HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\work\\sum.bin", FSOPEN_READ);
        EXPECT_NE(nullptr, File);
        // Moved away first, so that the reset to 0 shows.
        IO_STATUS_BLOCK Io;
        FILE_POSITION_INFORMATION Position = {};
        Position.CurrentByteOffset.QuadPart = 3;
        ZwSetInformationFile(File, &Io, &Position, sizeof Position, FilePositionInformation);
        NTSTATUS Status = PlvWorkFile_Checksum(File, Sums);
        ZwQueryInformationFile(File, &Io, &Position, sizeof Position, FilePositionInformation);
        *PositionAfter = Position.CurrentByteOffset.QuadPart;
        Filesys_Close(File);
        return Status;
    }
};

}  // namespace

// 4,097 bytes: a first block of 0x01 bytes (2,048 words of 0x0101) and a
// one-byte second block 0xFF. The byte sum covers all of them, the
// Fletcher sums only the words of the first block:
// a = 257 * 2048 mod 65535 = 2056, b = 257 * (2048 * 2049 / 2) mod 65535 = 9252.
// An empty file sums to zero.
TEST_F(ChecksumTest, SumsOverBlocksOfWords)
{
    struct Case {
        std::string Bytes;
        ULONG ByteSum;
        ULONG Fletcher;
    };
    for (const Case& C : {Case{std::string(4096, '\x01') + "\xFF", 4096 + 255, 9252u << 16 | 2056},
                          Case{"", 0, 0}}) {
        SCOPED_TRACE(C.Bytes.size());
        ULONG Sums[2] = {~0u, ~0u};
        LONGLONG Position = -1;
        ASSERT_EQ(STATUS_SUCCESS, Sum(C.Bytes, Sums, &Position));
        EXPECT_EQ(C.ByteSum, Sums[0]);
        EXPECT_EQ(C.Fletcher, Sums[1]);
        EXPECT_EQ(0, Position);
    }
}

// An odd byte at the end of a short block stays out of the word sums: "ab"
// and "abc" differ only in their byte sums.
TEST_F(ChecksumTest, OddLastByteCountsOnlyInTheByteSum)
{
    ULONG Two[2], Three[2];
    LONGLONG Position;
    ASSERT_EQ(STATUS_SUCCESS, Sum("ab", Two, &Position));
    ASSERT_EQ(STATUS_SUCCESS, Sum("abc", Three, &Position));
    EXPECT_EQ(Two[0] + 'c', Three[0]);
    EXPECT_EQ(Two[1], Three[1]);
    // One word 0x6261: a = b = 0x6261.
    EXPECT_EQ(0x62616261u, Two[1]);
}

namespace {

// Alice's open of a message in her work folder, closed by process 100, and
// her user configuration that keeps the file events.
class CloseRecordTest : public WorkFileDiskTest {
protected:
    void SetUp() override
    {
        WorkFileDiskTest::SetUp();
        PlvLogonUser Logon{};
        TestSetSlot(Logon.UserName, 40, u"alice");
        ASSERT_EQ(AddUserConfig(S(), &Logon), STATUS_SUCCESS);
        Alice.SetFile(u"\\Mail\\msg.eml");
        Alice.Open.ProcessId = 100;
        TestSetSlot(Alice.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, Work16(u"[Collection-12]msg.eml"));
        TestSetSlot(Alice.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, u"Document-9");
        Alice.SetObject(u"Document-9");
        Alice.Open.ImageName[0] = u'w';
    }
    void TearDown() override
    {
        PlvEditSessionList_Clear(S());
        PlvCheckinInfoList_Clear(S());
        UserConfigList_FreeAll(S());
        WorkFileDiskTest::TearDown();
    }
    // The work file holds Bytes; the open knows Size as its end of file.
    void Content(const std::string& Bytes, LONGLONG Size)
    {
        std::filesystem::create_directories(Disk("x").parent_path());
        std::ofstream(Disk("[Collection-12]msg.eml"), std::ios::binary | std::ios::trunc) << Bytes;
        Alice.Open.StandardInfo.EndOfFile.QuadPart = Size;
    }
    BOOLEAN Resave(PCWSTR Handle = u"Document-9")
    {
        return PlvClose_UpdateUserEventList(S(), &Alice.Rx, Handle, &Alice.Open);
    }
    ULONG CheckinRecords()
    {
        ULONG Count = 0;
        for (PLIST_ENTRY L = S()->CheckinInfoList.Flink; L != &S()->CheckinInfoList; L = L->Flink)
            Count += (ULONG)CONTAINING_RECORD(L, PlvCheckinInfo, Link)->Files->Count;
        return Count;
    }
};

}  // namespace

// Only the same process closing the same size and content again is a
// re-save without change; the event of the first close stays for it while
// other closes are told of a change.
TEST_F(CloseRecordTest, ResaveOfTheSameProcessIsUnchanged)
{
    struct Step {
        const char* Case;
        ULONGLONG Process;
        const char* Bytes;
        LONGLONG Size;
        BOOLEAN Unchanged;
    };
    const Step Steps[] = {
        {"first close records", 100, "hello", 5, FALSE},
        {"same process, same content", 100, "hello", 5, TRUE},
        {"another process", 200, "hello", 5, FALSE},
        {"the first process again", 100, "hello", 5, TRUE},
        {"changed content of the same size", 100, "jello", 5, FALSE},
        {"another end of file", 100, "hello", 6, FALSE},
        {"the recorded close still stands", 100, "hello", 5, TRUE},
    };
    for (const Step& St : Steps) {
        SCOPED_TRACE(St.Case);
        Content(St.Bytes, St.Size);
        Alice.Open.ProcessId = St.Process;
        EXPECT_EQ(St.Unchanged, Resave());
    }
    // Read through the open's own handle, which is left at offset 0.
    Content("hello", 5);
    Alice.Open.ProcessId = 100;
    Alice.Open.WorkFileHandle = Filesys_Open(Alice.Open.WorkFilePath, FSOPEN_READ);
    ASSERT_NE(Alice.Open.WorkFileHandle, nullptr);
    EXPECT_TRUE(Resave());
}

TEST_F(CloseRecordTest, ResaveWithoutHandleProcessOrFileIsAChange)
{
    Content("hello", 5);
    ASSERT_FALSE(Resave());
    ASSERT_TRUE(Resave());
    EXPECT_FALSE(Resave(u""));
    Alice.Open.ProcessId = 0;
    EXPECT_FALSE(Resave());
    Alice.Open.ProcessId = 100;
    std::filesystem::remove(Disk("[Collection-12]msg.eml"));
    EXPECT_FALSE(Resave());
}

// An editor's edit session records the check-in information of its
// process once: a later close of the same object finds it and records no
// second one. With a record the information names its current name.
TEST_F(CloseRecordTest, EditSessionRecordsCheckinInformationOnce)
{
    Content("hello", 5);
    UNICODE_STRING Name = Alice.PathView(), Folder = TestView(u"\\Mail");
    ASSERT_EQ(PlvClose_UpdateEditSession(S(), &Alice.Rx, &Alice.Open, &Name, &Folder, NULL), STATUS_SUCCESS);
    EXPECT_EQ(CheckinRecords(), 1u);
    EXPECT_EQ(PlvEditSessionList_CopyByPath(S(), &Alice.NameView, &Name, PLV_EDIT_MODE_EITHER, NULL), STATUS_SUCCESS);
    ASSERT_EQ(PlvClose_UpdateEditSession(S(), &Alice.Rx, &Alice.Open, &Name, &Folder, NULL), STATUS_SUCCESS);
    EXPECT_EQ(CheckinRecords(), 1u);

    // Another object of the same process under a record's current name.
    TestSetSlot(Alice.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, u"Document-10");
    Alice.SetObject(u"Document-10");
    PlvWorkFileCopy Record{};
    TestSetSlot(Record.Record.CurrentName, PLV_WORK_NAME_CHARS, u"renamed.eml");
    ASSERT_EQ(PlvClose_UpdateEditSession(S(), &Alice.Rx, &Alice.Open, &Name, &Folder, &Record), STATUS_SUCCESS);
    EXPECT_EQ(CheckinRecords(), 2u);
    UNICODE_STRING Renamed = TestView(u"\\Mail\\renamed.eml");
    EXPECT_EQ(PlvOpenFile_Lookup(&Alice.Rx, 100, &Renamed, NULL), STATUS_SUCCESS);
    EXPECT_EQ(PlvEditSessionList_CopyByPath(S(), &Alice.NameView, &Renamed, PLV_EDIT_MODE_EITHER, NULL),
              STATUS_SUCCESS);
}

// The upload decision of a temporary name with a record, by application
// class and user rules. The rows run in order on one user: the mail
// program's unchanged re-save is recognised for the process that closed it
// before, not for another one.
TEST_F(CloseRecordTest, TemporaryNameRulesByApplicationClass)
{
    constexpr ULONG Smart = PLV_FATE_SMART_SAVE, Up = PLV_FATE_UPLOAD;
    struct Row {
        const char* Case;
        UCHAR AppClass;
        const char16_t* Image;
        ULONG OpenKind;
        const char16_t* FcbHandle;
        const char16_t* OpenHandle;
        const char16_t* RecordHandle;
        UCHAR ServerChanged;
        ULONGLONG Process;
        ULONG UserFlags;
        ULONG RecordFlags;
        ULONG Fate;
        const char16_t* FcbAfter;
    };
    const Row Rows[] = {
        // Objects of a class that holds content keep what is saved in them.
        {"rule class, temporary name in a content object", 1, u"app.exe", PlvOpenKind_TempName, u"", u"Document-12",
         u"", 0, 100, 0, 0, Up, u"Document-12"},
        {"rule class, temporary name in a plain folder", 1, u"app.exe", PlvOpenKind_TempName, u"", u"Collection-12",
         u"", 0, 100, 0, 0, 0, u""},
        {"rule class, temporary name of no folder", 1, u"app.exe", PlvOpenKind_TempName, u"", u"", u"", 0, 100, 0, 0,
         0, u""},
        {"mail program's local content", 129, u"OUTLOOK.EXE", PlvOpenKind_LocalOnly, u"", u"Collection-12", u"", 0,
         100, 0, 0, 0, u""},
        {"another rule class's local content", 1, u"app.exe", PlvOpenKind_LocalOnly, u"", u"Collection-12", u"", 0,
         100, 0, 0, Up, u""},
        {"mail program saves into its message", 129, u"OUTLOOK.EXE", PlvOpenKind_LocalOnly, u"Document-9",
         u"Document-9", u"Document-9", 1, 100, 0, 0, Smart | Up, u"Document-9"},
        {"the same process closes it unchanged", 129, u"OUTLOOK.EXE", PlvOpenKind_LocalOnly, u"Document-9",
         u"Document-9", u"Document-9", 1, 100, 0, 0, 0, u"Document-9"},
        {"another process closes the same content", 129, u"OUTLOOK.EXE", PlvOpenKind_LocalOnly, u"Document-9",
         u"Document-9", u"Document-9", 1, 200, 0, 0, Smart | Up, u"Document-9"},
        {"the first process again", 129, u"OUTLOOK.EXE", PlvOpenKind_LocalOnly, u"Document-9", u"Document-9",
         u"Document-9", 1, 100, 0, 0, 0, u"Document-9"},
        {"a save the server object did not change", 129, u"OUTLOOK.EXE", PlvOpenKind_LocalOnly, u"Document-9",
         u"Document-9", u"Document-9", 0, 100, 0, 0, Smart | Up, u"Document-9"},
        {"edit sessions, a decided record", 0, u"notepad.exe", PlvOpenKind_TempName, u"", u"", u"", 0, 100,
         PLV_USER_CHECKIN_DIALOG, PLV_WORK_DECIDED, Up, u""},
        {"edit sessions, no object", 0, u"notepad.exe", PlvOpenKind_TempName, u"", u"", u"", 0, 100,
         PLV_USER_CHECKIN_DIALOG, 0, 0, u""},
        {"no rule, a content object's temporary name", 0, u"notepad.exe", PlvOpenKind_TempName, u"", u"Document-12",
         u"", 0, 100, 0, 0, Up, u"Document-12"},
        {"no rule, a plain folder's temporary name", 0, u"notepad.exe", PlvOpenKind_TempName, u"", u"Collection-12",
         u"", 0, 100, 0, 0, Up, u""},
    };
    Content("hello", 5);
    UNICODE_STRING Folder = TestView(u"\\Mail"), Leaf = TestView(u"msg.eml");
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        ASSERT_EQ(UpdateUserConfig(S(), &Alice.Map.SysuserId, ~0u, R.UserFlags), STATUS_SUCCESS);
        Alice.Open.AppClass = R.AppClass;
        TestSetSlot(Alice.Open.ImageName, PLV_OPEN_IMAGE_CHARS, R.Image);
        Alice.Open.OpenKind = R.OpenKind;
        Alice.Open.ServerChanged = R.ServerChanged;
        Alice.Open.ProcessId = R.Process;
        TestSetSlot(Alice.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, R.OpenHandle);
        Alice.SetObject(R.FcbHandle);
        PlvWorkFileCopy Record{};
        TestSetSlot(Record.Record.ObjectHandle, PLV_WORK_HANDLE_CHARS, R.RecordHandle);
        Record.Record.Flags = R.RecordFlags;
        PlvClose C{};
        C.State = S();
        C.RxContext = &Alice.Rx;
        C.FcbExt = &Alice.FcbExt;
        C.Open = &Alice.Open;
        C.Name = Alice.PathView();
        C.Folder = Folder;
        C.Leaf = Leaf;
        C.Record = &Record;
        C.RecordLooked = TRUE;
        C.WorkFileFate = PLV_FATE_DELETE_ON_CLOSE | Up;
        PlvClose_DecideTempName(&C);
        EXPECT_EQ(C.WorkFileFate & (Smart | Up), R.Fate);
        EXPECT_EQ(TestSlot(Alice.FcbExt.ObjectHandle), R.FcbAfter);
        AString_Free(&C.TargetName);
    }
}
