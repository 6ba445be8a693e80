// The change-notify package: a waiting request takes one change of its
// directory; a change nobody waited for, or one too long for the buffer,
// makes the request re-read the folder; cleanup ends what waits.
#include "nt/nt.h"
#include "nt/ntfsrtl.h"
#include "nt/ntio.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// One notify request together with the IRP and the buffer it completes into. The IRP holds
// pointers to this object, so it must stay in place and alive until the request has completed.
struct Request {
    explicit Request(ULONG Length)
    {
        Irp = IoAllocateIrp(1, FALSE);
        // The routine goes into the next stack location, which the following call then makes the
        // current one, so completing the IRP finds it there. The three TRUE flags ask for the call
        // on success, error and cancel alike.
        IoSetCompletionRoutine(Irp, Keep, this, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(Irp);
        IoGetCurrentIrpStackLocation(Irp)->Parameters.NotifyDirectory.Length = Length;
        Irp->UserBuffer = Buffer;
    }
    ~Request() { IoFreeIrp(Irp); }
    // Saves the result, then stops the completion with STATUS_MORE_PROCESSING_REQUIRED. The IRP
    // thus still belongs to the Request, whose destructor frees it.
    static NTSTATUS Keep(PDEVICE_OBJECT, PIRP Irp, PVOID Context)
    {
        auto* R = static_cast<Request*>(Context);
        R->Status = Irp->IoStatus.Status;
        R->Information = Irp->IoStatus.Information;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Reads the first record of the buffer, so it is meaningful just after a successful
    // completion. FileNameLength counts bytes, hence the division.
    std::u16string Name() const
    {
        auto* Info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer);
        return std::u16string(Info->FileName, Info->FileNameLength / 2);
    }
    PIRP Irp;
    // Stays STATUS_PENDING until Keep runs, which is how the tests tell a request that still
    // waits.
    NTSTATUS Status = STATUS_PENDING;
    ULONG_PTR Information = 0;
    alignas(8) UCHAR Buffer[64] = {};
};

class FsRtlNotifyTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        InitializeListHead(&List);
        FsRtlNotifyInitializeSync(&Sync);
        ASSERT_NE(nullptr, Sync);
    }
    // A test's Request objects are locals and already gone here, so a test that leaves one waiting
    // must end it itself. The list is emptied before the sync object that guards it is released.
    void TearDown() override
    {
        FsRtlNotifyCleanupAll(Sync, &List);
        FsRtlNotifyUninitializeSync(&Sync);
        PlvRootTest::TearDown();
    }
    // Key stands for the open that asks, and the cleanup call later finds requests by it. The name
    // is UTF-16 carried in a STRING, so its length is in bytes. Subfolders are not watched.
    void Watch(PVOID Key, const char16_t* Directory, Request& R, ULONG Filter = FILE_NOTIFY_CHANGE_FILE_NAME)
    {
        STRING Name;
        Name.Buffer = (PCHAR)Directory;
        Name.Length = Name.MaximumLength = (USHORT)(std::char_traits<char16_t>::length(Directory) * 2);
        FsRtlNotifyFullChangeDirectory(Sync, &List, Key, &Name, FALSE, FALSE, Filter, R.Irp, NULL, NULL);
    }
    // NameOffset is the byte offset of the last path component: 12 for a file in \Docs, since
    // "\Docs\" is six characters.
    void Report(const char16_t* Path, USHORT NameOffset, ULONG Action = FILE_ACTION_ADDED)
    {
        STRING Target;
        Target.Buffer = (PCHAR)Path;
        Target.Length = Target.MaximumLength = (USHORT)(std::char_traits<char16_t>::length(Path) * 2);
        FsRtlNotifyFullReportChange(Sync, &List, &Target, NameOffset, NULL, NULL, FILE_NOTIFY_CHANGE_FILE_NAME,
                                    Action, NULL);
    }
    PNOTIFY_SYNC Sync = NULL;
    LIST_ENTRY List;
    int KeyA = 0, KeyB = 0, KeyC = 0;
};

}  // namespace

TEST_F(FsRtlNotifyTest, WaitingRequestTakesOneChange)
{
    Request First(64), Other(64);
    Watch(&KeyA, u"\\Docs", First);
    Watch(&KeyB, u"\\Other", Other);
    Report(u"\\Docs\\new.txt", 12, FILE_ACTION_RENAMED_NEW_NAME);
    EXPECT_EQ(STATUS_SUCCESS, First.Status);
    // The record is a 12-byte header followed by seven characters of two bytes, 26 in all.
    EXPECT_EQ(12u + 14u, First.Information);
    EXPECT_EQ(u"new.txt", First.Name());
    EXPECT_EQ(STATUS_PENDING, Other.Status);
    // The root's children have "\" as parent.
    Request Root(64);
    Watch(&KeyC, u"\\", Root);
    Report(u"\\top.txt", 2);
    EXPECT_EQ(STATUS_SUCCESS, Root.Status);
    EXPECT_EQ(u"top.txt", Root.Name());
    // Ended while the requests still exist.
    FsRtlNotifyCleanupAll(Sync, &List);
    EXPECT_EQ(STATUS_NOTIFY_CLEANUP, Other.Status);
}

TEST_F(FsRtlNotifyTest, MissedOrOversizedChangesAskForARereading)
{
    Request Small(16), Later(64);
    Watch(&KeyA, u"\\Docs", Small);
    // The name has 22 characters, so its record needs 12 + 44 = 56 bytes and the buffer was
    // declared with 16.
    Report(u"\\Docs\\a-rather-long-name.txt", 12);
    EXPECT_EQ(STATUS_NOTIFY_ENUM_DIR, Small.Status);
    EXPECT_EQ(0u, Small.Information);
    // Nothing waits now: the next request learns it missed a change.
    Report(u"\\Docs\\b.txt", 12);
    Watch(&KeyA, u"\\Docs", Later);
    // It completes inside Watch, without waiting for another report.
    EXPECT_EQ(STATUS_NOTIFY_ENUM_DIR, Later.Status);
}

TEST_F(FsRtlNotifyTest, CleanupEndsTheOpensRequests)
{
    Request A1(64), A2(64), B(64);
    Watch(&KeyA, u"\\Docs", A1);
    Watch(&KeyA, u"\\Docs", A2);
    Watch(&KeyB, u"\\Docs", B);
    // Requests are matched by key and not by folder: both of KeyA's end, while KeyB's on the same
    // folder goes on waiting.
    FsRtlNotifyCleanup(Sync, &List, &KeyA);
    EXPECT_EQ(STATUS_NOTIFY_CLEANUP, A1.Status);
    EXPECT_EQ(STATUS_NOTIFY_CLEANUP, A2.Status);
    EXPECT_EQ(STATUS_PENDING, B.Status);
    FsRtlNotifyCleanupAll(Sync, &List);
    EXPECT_EQ(STATUS_NOTIFY_CLEANUP, B.Status);
    EXPECT_TRUE(IsListEmpty(&List));
}
