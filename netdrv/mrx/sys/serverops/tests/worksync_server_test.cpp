// The work file's sync check and content resync against the emulated
// document server, with the stored-entry list on: when the server is
// asked, what counts as out of sync, and what the resync leaves on disk.
#include "worksync.h"

#include "servertest.h"

#include "direntlist.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "netquery.h"
#include "nt/nttest.h"
#include "objectops.h"
#include "pool.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string Seed = ServerTest_ReportsSeed(
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]}");

constexpr LONGLONG Second = 10000000;

class WorkSyncServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (!StartLoggedOn(Seed))
            return;
        PlvDirectoryCacheLevel = 1;
        Map.SysuserId.Name[0] = 'A';
        RtlInitUnicodeString(&NetRootName, u"\\PLV@srv\\Home");
        Context.NetRoot.pNetRootName = &NetRootName;
        RtlInitUnicodeString(&Handle, u"File-20");
        PlvDirEntry* Entry = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObject(&Context.Rx, u"File-20", 0, &Entry));
        LARGE_INTEGER Time;
        ASSERT_TRUE(RtlTimeFieldsToTime(&Entry->LastWriteTime, &Time));
        ServerTime = Time.QuadPart;
        Pool_Free(Entry);
        std::filesystem::create_directories(Root() + "/C/work");
    }
    void TearDown() override
    {
        if (Started)
            PlvDirentList_Clear(&State);
        PlvDirectoryCacheLevel = 0;
        ServerTest::TearDown();
    }
    // One check; the number of PROPFINDs it sent in *Asked.
    NTSTATUS Check(UCHAR Direction, LONGLONG LocalTime, LONGLONG LocalSize, size_t* Asked, ULONG* Attributes = nullptr)
    {
        FILE_DIRECTORY_INFORMATION Local{};
        Local.LastWriteTime.QuadPart = LocalTime;
        Local.EndOfFile.QuadPart = LocalSize;
        USHORT Count = 0;
        UString Parents{};
        PlvSyncInfo* Info = nullptr;
        size_t Before = Server.LogLines().size();
        NTSTATUS Status =
            PlvNetCheckWorkFileSyncStatus(&Context.Rx, &Handle, &Local, Direction, &Count, &Parents, &Info);
        *Asked = Server.LogLines().size() - Before;
        EXPECT_NE(nullptr, Info);
        if (Info != nullptr) {
            EXPECT_EQ(ServerTime, Info->LastWriteTime.QuadPart);
            EXPECT_EQ(5, Info->EndOfFile.QuadPart);
            EXPECT_EQ(std::u16string(u"Q1.doc"), Info->FileName);
            EXPECT_EQ(0u, Info->FileNameLength);
            if (Attributes != nullptr)
                *Attributes = Info->FileAttributes;
            Pool_Free(Info);
        }
        // The stored entry tells the parents the server's did.
        std::u16string Text(Parents.Buffer, Parents.Length / 2);
        if (Asked != nullptr && *Asked != 0) {
            SeenParents = Text;
            SeenCount = Count;
        }
        EXPECT_EQ(SeenParents, Text);
        EXPECT_EQ(SeenCount, Count);
        AString_Free(&Parents);
        return Status;
    }
    std::string WorkFile()
    {
        std::ifstream In(Root() + "/C/work/q1.doc", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }

    std::u16string SeenParents;
    USHORT SeenCount = 0;
    UNICODE_STRING NetRootName;
    UNICODE_STRING Handle;
    LONGLONG ServerTime = 0;
    TestRxContext Context{&Session, u"\\Reports\\Q1.doc"};
};

}  // namespace

// The server's entry, once stored, answers for two minutes without a
// request; then it is dropped and the server asked again.
TEST_F(WorkSyncServerTest, StoredEntryAnswersForTwoMinutes)
{
    LONGLONG Local = ServerTime - 61 * Second;
    size_t Asked = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Check(PLV_SYNC_SERVER_NEWER, Local, 3, &Asked));
    EXPECT_EQ(1u, Asked);
    NtTest_AdvanceClock(119 * Second);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Check(PLV_SYNC_SERVER_NEWER, Local, 3, &Asked));
    EXPECT_EQ(0u, Asked);
    // Within the minute's slack the copies are the same.
    EXPECT_EQ(STATUS_SUCCESS, Check(PLV_SYNC_SERVER_NEWER, ServerTime - 59 * Second, 3, &Asked));
    EXPECT_EQ(0u, Asked);
    NtTest_AdvanceClock(2 * Second);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Check(PLV_SYNC_SERVER_NEWER, Local, 3, &Asked));
    EXPECT_EQ(1u, Asked);
}

// A work file a minute and more newer than the server object but of the
// same size: out of sync when the server answers, in sync when a stored
// entry does, which also compares the sizes.
TEST_F(WorkSyncServerTest, NewerWorkFileOfTheSameSize)
{
    LONGLONG Local = ServerTime + 61 * Second;
    size_t Asked = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Check(PLV_SYNC_LOCAL_NEWER, Local, 5, &Asked));
    EXPECT_EQ(1u, Asked);
    EXPECT_EQ(STATUS_SUCCESS, Check(PLV_SYNC_LOCAL_NEWER, Local, 5, &Asked));
    EXPECT_EQ(0u, Asked);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Check(PLV_SYNC_LOCAL_NEWER, Local, 4, &Asked));
    EXPECT_EQ(0u, Asked);
}

TEST_F(WorkSyncServerTest, LockedObjectIsReportedSo)
{
    ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObject(&Context.Rx, u"File-20", nullptr, TRUE));
    size_t Asked = 0;
    ULONG Attributes = 0;
    EXPECT_EQ(STATUS_SUCCESS, Check(PLV_SYNC_SERVER_NEWER, ServerTime, 5, &Asked, &Attributes));
    EXPECT_EQ(PLV_SYNC_LOCKED, Attributes);
}

// A newer server copy replaces a read-only work file's content, which then
// carries the server's time and READONLY; the local record and the stored
// entry follow, so the next check is in step without asking the server. A
// copy in step is left alone; a work file that cannot be opened fails.
TEST_F(WorkSyncServerTest, ResyncBringsTheServersCopy)
{
    const char16_t* Path = u"\\DosDevices\\C:\\work\\q1.doc";
    std::ofstream(Root() + "/C/work/q1.doc", std::ios::binary) << "old";
    FILE_BASIC_INFORMATION ReadOnly{};
    ReadOnly.FileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_EQ(STATUS_SUCCESS, Filesys_SetBasicInfo(Path, &ReadOnly));
    FILE_DIRECTORY_INFORMATION Local{};
    Local.LastWriteTime.QuadPart = ServerTime - 120 * Second;
    Local.EndOfFile.QuadPart = 3;
    Local.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN;
    USHORT Count = 0;
    UString Parents{}, LongName{};
    ASSERT_EQ(STATUS_SUCCESS,
              PlvNetResyncWorkFileContent(&Context.Rx, &Handle, Path, &Local, &Count, &Parents, &LongName));
    EXPECT_EQ("first", WorkFile());
    FILE_BASIC_INFORMATION Now{};
    ASSERT_EQ(STATUS_SUCCESS, Filesys_QueryBasicInfo(Path, &Now, nullptr));
    EXPECT_EQ(ServerTime, Now.LastWriteTime.QuadPart);
    EXPECT_EQ((ULONG)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), Now.FileAttributes);
    EXPECT_EQ(ServerTime, Local.LastWriteTime.QuadPart);
    EXPECT_EQ(5, Local.EndOfFile.QuadPart);
    EXPECT_EQ(4096, Local.AllocationSize.QuadPart);
    EXPECT_EQ(u"Q1.doc", std::u16string(LongName.Buffer, LongName.Length / 2));
    AString_Free(&Parents);
    AString_Free(&LongName);

    PlvDirentRecord* Stored = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvDirentList_FindForFile(&State, &Context.Rx, &Handle, &Stored));
    EXPECT_NE(0, Stored->UpdateTime);
    EXPECT_EQ(4096, Stored->Entry.AllocationSize);
    Pool_Free(Stored);

    size_t Before = Server.LogLines().size();
    ASSERT_EQ(STATUS_SUCCESS,
              PlvNetResyncWorkFileContent(&Context.Rx, &Handle, Path, &Local, &Count, &Parents, &LongName));
    EXPECT_EQ(Before, Server.LogLines().size());
    EXPECT_EQ(u"Q1.doc", std::u16string(LongName.Buffer, LongName.Length / 2));
    AString_Free(&Parents);
    AString_Free(&LongName);

    Local.LastWriteTime.QuadPart = ServerTime - 120 * Second;
    Local.EndOfFile.QuadPart = 3;
    PlvDirentList_Clear(&State);
    EXPECT_EQ(STATUS_OPEN_FAILED, PlvNetResyncWorkFileContent(&Context.Rx, &Handle, u"\\DosDevices\\C:\\gone\\q1.doc",
                                                              &Local, &Count, &Parents, &LongName));
    EXPECT_EQ(ServerTime - 120 * Second, Local.LastWriteTime.QuadPart);
    EXPECT_EQ(3, Local.EndOfFile.QuadPart);
    AString_Free(&Parents);
    AString_Free(&LongName);
}

// A download that fails after the check leaves the local record as it was,
// so that the next check still finds the work file behind the server.
TEST_F(WorkSyncServerTest, FailedResyncKeepsTheLocalRecord)
{
    const char16_t* Path = u"\\DosDevices\\C:\\work\\q1.doc";
    std::ofstream(Root() + "/C/work/q1.doc", std::ios::binary) << "old";
    LONGLONG LocalTime = ServerTime - 120 * Second;
    size_t Asked = 0;
    // The entry the resync's check will answer from.
    ASSERT_EQ(STATUS_UNSUCCESSFUL, Check(PLV_SYNC_SERVER_NEWER, LocalTime, 3, &Asked));
    Server.Stop();
    FILE_DIRECTORY_INFORMATION Local{};
    Local.LastWriteTime.QuadPart = LocalTime;
    Local.EndOfFile.QuadPart = 3;
    Local.AllocationSize.QuadPart = 4096;
    Local.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    USHORT Count = 0;
    UString Parents{}, LongName{};
    EXPECT_NE(STATUS_SUCCESS,
              PlvNetResyncWorkFileContent(&Context.Rx, &Handle, Path, &Local, &Count, &Parents, &LongName));
    EXPECT_EQ(LocalTime, Local.LastWriteTime.QuadPart);
    EXPECT_EQ(3, Local.EndOfFile.QuadPart);
    EXPECT_EQ(4096, Local.AllocationSize.QuadPart);
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_ARCHIVE, Local.FileAttributes);
    AString_Free(&Parents);
    AString_Free(&LongName);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Check(PLV_SYNC_SERVER_NEWER, LocalTime, 3, &Asked));
    EXPECT_EQ(0u, Asked);
}
