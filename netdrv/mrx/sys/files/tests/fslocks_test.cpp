// Locks and flush through request contexts: every lock operation is
// accepted without touching the open, and flush reaches the work file only
// for the open kinds that own one.
#include "fslocks.h"

#include "rxcontexttest.h"

#include "testing/plvtest.h"

#include "nt/ntfile.h"

#include <cstring>

namespace {

class FsLocksTest : public PlvRootTest {
protected:
    // The request contexts are given its address, so it has to live as long as they do.
    PlvMapSession Session{};
};

// A work file on the test's drive, opened for writing.
HANDLE OpenWorkFile()
{
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"\\??\\C:\\work.bin");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, NULL, NULL);
    HANDLE Handle = NULL;
    IO_STATUS_BLOCK Io;
    // The sharing flags matter because the flush test opens this file a second time while the
    // first handle is still open. A failure here does not stop the test; the handle then stays
    // NULL for the caller to check.
    EXPECT_EQ(ZwCreateFile(&Handle, GENERIC_WRITE | SYNCHRONIZE, &Attributes, &Io, NULL, FILE_ATTRIBUTE_NORMAL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0),
              STATUS_SUCCESS);
    return Handle;
}

}  // namespace

TEST_F(FsLocksTest, EveryLockOperationIsAccepted)
{
    TestRxContext R(&Session, u"\\a.doc");
    PlvFobxExtension Before;
    // Copied and later compared as raw bytes, so a change to any field shows without naming the
    // fields.
    memcpy(&Before, &R.Open, sizeof Before);
    for (USHORT Operation : {LOWIO_OP_SHAREDLOCK, LOWIO_OP_EXCLUSIVELOCK, LOWIO_OP_UNLOCK, LOWIO_OP_UNLOCK_MULTIPLE}) {
        R.Rx.LowIoContext.Operation = Operation;
        R.Rx.LowIoContext.ParamsFor.Locks.ByteOffset = 10;
        R.Rx.LowIoContext.ParamsFor.Locks.Length = 5;
        // Unlocking several ranges has an entry point of its own, while the other operations share
        // one.
        NTSTATUS Status = Operation == LOWIO_OP_UNLOCK_MULTIPLE ? PlvMRxUnlockMultiple(&R.Rx) : PlvMRxLocks(&R.Rx);
        EXPECT_EQ(Status, STATUS_SUCCESS) << Operation;
    }
    EXPECT_EQ(memcmp(&R.Open, &Before, sizeof Before), 0);
}

TEST_F(FsLocksTest, FlushReachesOnlyAUsableWorkFile)
{
    HANDLE WorkFile = OpenWorkFile();
    ASSERT_NE(WorkFile, nullptr);
    // A closed handle shows whether the flush was tried: it fails then.
    HANDLE Stale = OpenWorkFile();
    // Nothing should be opened between this close and the loop: a new handle could get the same
    // value, and a flush would then succeed.
    ASSERT_EQ(ZwClose(Stale), STATUS_SUCCESS);
    struct Case {
        const char* Name;
        ULONG Kind;
        HANDLE Handle;
        UCHAR Invalid;
        bool Flushed;
    } Cases[] = {
        {"temporary name", PlvOpenKind_TempName, Stale, 0, true},
        {"hidden", PlvOpenKind_Hidden, Stale, 0, true},
        {"save temporary", PlvOpenKind_SaveTemp, Stale, 0, true},
        {"local folder", PlvOpenKind_LocalFolder, Stale, 0, true},
        {"server object", PlvOpenKind_ServerObject, Stale, 0, false},
        {"local only", PlvOpenKind_LocalOnly, Stale, 0, false},
        {"invalid work file", PlvOpenKind_TempName, Stale, 1, false},
        {"metadata only", PlvOpenKind_TempName, PLV_NO_WORK_FILE, 0, false},
        {"no work file", PlvOpenKind_TempName, NULL, 0, false},
    };
    // With the stale handle a failure means that the flush was tried, and success means that the
    // handle was left alone. The last two rows have no handle to use and must succeed as well.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestRxContext R(&Session, u"\\a.doc");
        R.Open.OpenKind = C.Kind;
        R.Open.WorkFileHandle = C.Handle;
        R.Open.WorkFileInvalid = C.Invalid;
        NTSTATUS Status = PlvMRxFlush(&R.Rx);
        if (C.Flushed)
            EXPECT_FALSE(NT_SUCCESS(Status));
        else
            EXPECT_EQ(Status, STATUS_SUCCESS);
    }
    TestRxContext R(&Session, u"\\a.doc");
    R.Open.OpenKind = PlvOpenKind_LocalFolder;
    // The counterpart with a live handle: a flush that is tried and works returns success, so the
    // failures above come from the handle and not from the open kind.
    R.Open.WorkFileHandle = WorkFile;
    EXPECT_EQ(PlvMRxFlush(&R.Rx), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(WorkFile), STATUS_SUCCESS);
}
