/*
 * Feeds a DataStream block by block into each of its three destinations: its own memory buffer,
 * the file in FileSink and the prefetch in PrefetchSink. The base fixture provides the device
 * state and one stream; the prefetch fixture adds a 1000-byte prefetch, listed in that state and
 * hooked to the stream. Prefetched blocks land in the buffer at Position, or pass through a ring
 * whose full slots are appended to a file. They are then recorded in Ranges and Downloaded, and a
 * waiting reader may be signalled. The tests steer this by setting Position and the wait fields
 * directly.
 */
#include "buffers.h"
#include "fshelp.h"
#include "pool.h"
#include "prefetch.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The letters repeat every 26 bytes, which divides none of the block, slot or ring sizes used
// here. A block stored 300 bytes off therefore shows letters shifted by 14 (300 mod 26) and fails
// the comparison.
std::string Pattern(size_t Length, size_t Seed = 0)
{
    std::string Out(Length, '\0');
    for (size_t i = 0; i < Length; i++)
        Out[i] = (char)('a' + (Seed + i) % 26);
    return Out;
}

// The device state holds the global lock and the file helpers' status slot.
class DataStreamTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The state has to be initialised before PlvDevice points to it and before a derived
        // fixture links a prefetch into its list.
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        S = DataStream_New();
        ASSERT_NE(S, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp failed, so S may still be NULL. A result
        // of 0 also proves that the test gave back each reference it had added.
        if (S != NULL) {
            EXPECT_EQ(DataStream_Release(S), 0);
        }
        PlvRootTest::TearDown();
    }
    std::string Content() const { return std::string((const char*)S->Buffer.Data, S->Buffer.Used); }
    // The file's first bytes (up to 4 KiB).
    static std::string ReadBack(PCWSTR Path)
    {
        HANDLE File = Filesys_Open(Path, FSOPEN_READ);
        EXPECT_NE(File, nullptr);
        std::string Out(4096, '\0');
        ULONG Read = 0;
        LARGE_INTEGER Zero;
        // An explicit offset of zero reads from the start, wherever earlier writes left off.
        Zero.QuadPart = 0;
        EXPECT_TRUE(Filesys_Read(File, &Zero, Out.data(), (ULONG)Out.size(), &Read));
        Filesys_Close(File);
        Out.resize(Read);
        return Out;
    }
    // A new empty file opened for reading only: writes to it fail.
    static HANDLE ReadOnlyFile(PCWSTR Path)
    {
        // The first open creates the file, or empties an old one, and the second takes away the
        // right to write. The caller owns the handle that is returned.
        HANDLE File = Filesys_Open(Path, FSOPEN_REPLACE);
        if (File == NULL)
            return NULL;
        Filesys_Close(File);
        return Filesys_Open(Path, FSOPEN_READ);
    }
    PlvDeviceState State{};
    DataStream* S = NULL;
};

TEST_F(DataStreamTest, LivesAsLongAsItsReferences)
{
    EXPECT_EQ(S->RefCount, 1);
    EXPECT_EQ(S->Buffer.Reserve, 1u);
    EXPECT_EQ(S->Received, 0);
    DataStream_AddRef(S);
    // Release returns the count that remains: 2 after the AddRef, 1 now, so the stream lives on
    // for TearDown.
    EXPECT_EQ(DataStream_Release(S), 1);

    // Init prepares storage the caller owns, here on the stack. With 0 passed it reserves nothing,
    // where the stream from DataStream_New has a reserve of 1.
    DataStream Local;
    DataStream_Init(&Local, 0);
    EXPECT_EQ(Local.RefCount, 1);
    EXPECT_EQ(Local.Buffer.Reserve, 0u);
    EXPECT_EQ(Local.FileSink, nullptr);
    EXPECT_EQ(Local.PrefetchSink, nullptr);

    // Makes the next allocation fail, so New has to return null instead of a stream set up in
    // part.
    NtTest_FailAllocations(1);
    EXPECT_EQ(DataStream_New(), nullptr);
}

TEST_F(DataStreamTest, MemoryModeCollectsTheBody)
{
    EXPECT_EQ(DataStream_Put(S, "abc", 3), S_OK);
    EXPECT_EQ(DataStream_Put(S, "defg", 4), S_OK);
    EXPECT_EQ(DataStream_GetLength(S), 7);
    EXPECT_EQ(Content(), "abcdefg");
    // A zero byte follows the seven bytes of content. GetLength does not count it.
    EXPECT_EQ(S->Buffer.Data[7], 0);
    EXPECT_EQ(DataStream_Put(S, NULL, 4), E_INVALIDARG);

    DataStream_Reset(S);
    EXPECT_EQ(DataStream_GetLength(S), 0);
    // Starting from 99 shows that the call really stores a count, even when that count is zero.
    ULONG Written = 99;
    // An empty block succeeds but does not count as data: Received stays 0 until the five bytes
    // below arrive.
    EXPECT_EQ(DataStream_Write(S, "", 0, &Written), S_OK);
    EXPECT_EQ(Written, 0u);
    EXPECT_EQ(S->Received, 0);
    EXPECT_EQ(DataStream_Write(S, "hello", 5, &Written), S_OK);
    EXPECT_EQ(Written, 5u);
    EXPECT_EQ(S->Received, 1);
    // The count is optional. Position still moves on by the block's length, 5 + 6 = 11.
    EXPECT_EQ(DataStream_Write(S, " world", 6, NULL), S_OK);
    EXPECT_EQ(S->Position, 11);
    EXPECT_EQ(Content(), "hello world");

    // After a reset the next block starts the buffer again.
    DataStream_Reset(S);
    EXPECT_EQ(DataStream_Write(S, "x", 1, &Written), S_OK);
    EXPECT_EQ(Content(), "x");
    EXPECT_EQ(DataStream_GetLength(S), 1);
}

TEST_F(DataStreamTest, NoStreamIsRefused)
{
    // A null stream gives an error from the calls that return a result and a length of 0. Reset
    // just has to return.
    EXPECT_EQ(DataStream_Put(NULL, "a", 1), E_UNEXPECTED);
    EXPECT_EQ(DataStream_Write(NULL, "a", 1, NULL), E_UNEXPECTED);
    EXPECT_EQ(DataStream_GetLength(NULL), 0);
    DataStream_Reset(NULL);
}

TEST_F(DataStreamTest, ShortMemoryInMemoryMode)
{
    std::string Big = Pattern(5000);
    NtTest_FailAllocations(1);
    EXPECT_EQ(DataStream_Put(S, Big.data(), (ULONG)Big.size()), PLV_E_NO_MEMORY);
    ULONG Written = 99;
    // The failure is armed again because the Put above has met the first one.
    NtTest_FailAllocations(1);
    EXPECT_EQ(DataStream_Write(S, Big.data(), (ULONG)Big.size(), &Written), PLV_E_NO_MEMORY);
    // A failed write reports no bytes and leaves Position where it was, so the stream does not
    // claim data it never stored.
    EXPECT_EQ(Written, 0u);
    EXPECT_EQ(S->Position, 0);
    EXPECT_EQ(DataStream_GetLength(S), 0);
}

using DataStreamFileTest = DataStreamTest;

TEST_F(DataStreamFileTest, FileModeWritesAtTheFilePosition)
{
    PCWSTR Path = u"\\DosDevices\\C:\\body.bin";
    HANDLE File = Filesys_Open(Path, FSOPEN_REPLACE);
    ASSERT_NE(File, nullptr);
    // With FileSink set, blocks go to the file and the memory buffer stays empty, which the check
    // of Buffer.Used below confirms.
    S->FileSink = File;
    ULONG Written = 0;
    EXPECT_EQ(DataStream_Write(S, "first ", 6, &Written), S_OK);
    EXPECT_EQ(Written, 6u);
    // Put carries on where Write stopped: 6 + 6 gives the length of 12 and the joined text in the
    // file.
    EXPECT_EQ(DataStream_Put(S, "second", 6), S_OK);
    EXPECT_EQ(DataStream_GetLength(S), 12);
    EXPECT_EQ(S->Buffer.Used, 0u);
    EXPECT_EQ(S->Received, 1);
    // The test opened the handle and closes it itself. The sink is cleared so that the stream
    // released in TearDown no longer refers to a closed handle.
    Filesys_Close(File);
    S->FileSink = NULL;
    EXPECT_EQ(ReadBack(Path), "first second");
}

TEST_F(DataStreamFileTest, FailedFileWriteIsReported)
{
    HANDLE File = ReadOnlyFile(u"\\DosDevices\\C:\\readonly.bin");
    ASSERT_NE(File, nullptr);
    S->FileSink = File;
    ULONG Written = 99;
    // The refused write turns the 99 into 0 and adds nothing to the length.
    EXPECT_EQ(DataStream_Write(S, "data", 4, &Written), E_FAIL);
    EXPECT_EQ(Written, 0u);
    EXPECT_EQ(DataStream_GetLength(S), 0);
    Filesys_Close(File);
    S->FileSink = NULL;
}

// A prefetch of 1000 bytes, listed in the device state, with its download.
class DataStreamPrefetchTest : public DataStreamTest {
protected:
    void SetUp() override
    {
        DataStreamTest::SetUp();
        // StopEvent is a notification event and stays set until it is cleared. ReaderEvent is a
        // synchronization event that one satisfied wait resets; KeReadStateEvent only looks at it,
        // so the tests can check it without using up the signal.
        KeInitializeEvent(&Download.StopEvent, NotificationEvent, FALSE);
        KeInitializeEvent(&Download.ReaderEvent, SynchronizationEvent, FALSE);
        Prefetch.FileSize = 1000;
        Prefetch.Buffer = static_cast<PUCHAR>(Pool_Alloc(1000, PLV_TAG_MISC));
        ASSERT_NE(Prefetch.Buffer, nullptr);
        Prefetch.Download = &Download;
        // Being on this list is what makes the prefetch valid for the stream: a write to one that
        // has been taken off ends with PLV_E_ABORTED.
        InsertTailList(&State.PrefetchList, &Prefetch.Link);
        S->PrefetchSink = &Prefetch;
    }
    void TearDown() override
    {
        // The range records are allocated one by one, while Prefetch itself is a member, so only
        // its items and its buffer are freed.
        PtrVector_FreeItems(&Prefetch.Ranges);
        Pool_Free(Prefetch.Buffer);
        DataStreamTest::TearDown();
    }
    // A ring of two slots of 300 bytes in the 1000-byte buffer, writing to File.
    void StartRing(HANDLE File)
    {
        // A failed ASSERT returns from this helper alone. Callers therefore ask HasFatalFailure
        // before they go on.
        ASSERT_NE(File, nullptr);
        // Offsets wrap at 600: bytes 0 to 299 use the first slot, 300 to 599 the second, 600 to
        // 899 the first again, and 900 to 999 part of the second.
        Prefetch.WindowSize = 300;
        Prefetch.BufferSize = 600;
        ASSERT_EQ(PlvPrefetchStream_Start(&State, &Prefetch, File), STATUS_SUCCESS);
    }
    std::vector<std::pair<LONGLONG, ULONG>> Ranges()
    {
        std::vector<std::pair<LONGLONG, ULONG>> Out;
        // Walks the whole capacity and skips null items, since the vector may have gaps. The
        // result follows item order, not file offset.
        for (LONG i = 0; i < Prefetch.Ranges.Capacity; i++) {
            auto* R = static_cast<PlvRange*>(Prefetch.Ranges.Items[i]);
            if (R != NULL)
                Out.emplace_back(R->Offset, R->Length);
        }
        return Out;
    }
    PlvPrefetchDownload Download{};
    PlvPrefetch Prefetch{};
};

TEST_F(DataStreamPrefetchTest, BlocksAreClippedToThePrefetchSize)
{
    std::string Block = Pattern(200);
    // Only 1000 - 900 = 100 of the 200 bytes fit. The write still succeeds, and Written tells the
    // caller how many were taken.
    S->Position = 900;
    ULONG Written = 0;
    EXPECT_EQ(DataStream_Write(S, Block.data(), 200, &Written), S_OK);
    EXPECT_EQ(Written, 100u);
    EXPECT_EQ(S->Position, 1000);
    // Downloaded is the end offset reached, 900 + 100, and not a sum of the bytes received, which
    // would be 100.
    EXPECT_EQ(Prefetch.Downloaded, 1000);
    EXPECT_EQ(std::string((char*)Prefetch.Buffer + 900, 100), Block.substr(0, 100));
    EXPECT_EQ(Ranges(), (std::vector<std::pair<LONGLONG, ULONG>>{{900, 100}}));
    EXPECT_EQ(DataStream_GetLength(S), 1000);

    // Beyond the end nothing more is taken.
    EXPECT_EQ(DataStream_Put(S, Block.data(), 200), S_OK);
    EXPECT_EQ(DataStream_Write(S, Block.data(), 200, &Written), S_OK);
    EXPECT_EQ(Written, 0u);
    EXPECT_EQ(S->Position, 1000);
    EXPECT_EQ(S->Buffer.Used, 0u);
}

TEST_F(DataStreamPrefetchTest, AWindowsHalvesGoToTheFileOnceFullOrAtTheFilesEnd)
{
    PCWSTR Path = u"\\DosDevices\\C:\\window.bin";
    StartRing(Filesys_Open(Path, FSOPEN_APPEND_SHARED));
    if (HasFatalFailure())
        return;
    // A reader waits for bytes of the second half.
    Download.WaitFlag = 1;
    // The reader wants bytes 310 to 409, so the first slot, ending at 300, cannot serve it, and
    // the second, ending at 600, can.
    Download.Waiters = 1;
    Download.WaitOffset = 310;
    Download.WaitLength = 100;
    std::string Body = Pattern(1000, 5);
    // Blocks that fill a slot part way, straddle its end, or span one.
    // The reader is woken once a full slot brings its bytes.
    // A slot's older bytes leave the ring (WindowEnd) with its first block.
    struct Step {
        ULONG Length;
        ULONG Fill;
        LONGLONG WindowEnd;
        bool Woken;
    };
    // Traced: 250 bytes leave the first slot part full. The next 100 reach 350, fill that slot and
    // put 50 into the second. The next 400 reach 750, which completes the second slot, wakes the
    // reader and leaves 750 - 600 = 150 in the third. The last 250 reach 1000, where the short
    // slot counts as complete, so the fill is 0 and WindowEnd is 1000 instead of 1200.
    const Step Steps[] = {{250, 250, 300, false}, {100, 50, 600, false}, {400, 150, 900, true}, {250, 0, 1000, true}};
    ULONG At = 0;
    for (const Step& Each : Steps) {
        SCOPED_TRACE(At);
        ULONG Written = 0;
        ASSERT_EQ(DataStream_Write(S, Body.data() + At, Each.Length, &Written), S_OK);
        EXPECT_EQ(Written, Each.Length);
        At += Each.Length;
        EXPECT_EQ(S->Position, (LONGLONG)At);
        EXPECT_EQ(Prefetch.WindowEnd, Each.WindowEnd);
        EXPECT_EQ(Prefetch.WindowFill, Each.Fill);
        EXPECT_EQ(Prefetch.RingEnd, (LONGLONG)At);
        // Nothing waits on the event here, so once signalled it still reads as set in the last
        // step.
        EXPECT_EQ(KeReadStateEvent(&Download.ReaderEvent) != 0, Each.Woken);
        // What the file holds is recorded, no more.
        ExAcquireFastMutex(&State.PlvGlobalLock);
        // The file may lag behind the ring, so this is an upper bound and not an equality. At 350
        // with a fill of 50, at most 300 bytes can be recorded. The lock is held because
        // Downloaded may change meanwhile.
        EXPECT_LE(Prefetch.Downloaded, (LONGLONG)(At - Each.Fill));
        EXPECT_TRUE(Prefetch.Downloaded % 300 == 0 || Prefetch.Downloaded == 1000) << Prefetch.Downloaded;
        ExReleaseFastMutex(&State.PlvGlobalLock);
    }
    // Beyond the end nothing is taken; a block that is not the next one
    // belongs to no order of the file's bytes and ends the transfer.
    ULONG Written = 99;
    EXPECT_EQ(DataStream_Write(S, "abcd", 4, &Written), S_OK);
    EXPECT_EQ(Written, 0u);
    // The ring has reached 1000, so a block at 500 is not the next one.
    S->Position = 500;
    EXPECT_EQ(DataStream_Write(S, "abcd", 4, &Written), PLV_E_ABORTED);
    EXPECT_EQ(Written, 0u);

    // Finish has to come before the checks below: only after it are all slots certain to be in the
    // file and recorded, as a single range.
    PlvPrefetchStream_Finish(&Prefetch);
    EXPECT_EQ(Prefetch.Stream, nullptr);
    EXPECT_EQ(Prefetch.Downloaded, 1000);
    EXPECT_EQ(Ranges(), (std::vector<std::pair<LONGLONG, ULONG>>{{0, 1000}}));
    EXPECT_EQ(KeReadStateEvent(&Download.ReaderEvent), 1);
    EXPECT_EQ(Download.Waiters, 0);
    EXPECT_EQ(ReadBack(Path), Body);
    // The ring holds the last 600 bytes, byte x at x mod 600.
    EXPECT_EQ(std::string((char*)Prefetch.Buffer, 400), Body.substr(600, 400));
    // The last slot brought only 100 bytes, to places 300 to 399, so places 400 to 599 still hold
    // bytes 400 to 599 of the second slot.
    EXPECT_EQ(std::string((char*)Prefetch.Buffer + 400, 200), Body.substr(400, 200));
}

TEST_F(DataStreamPrefetchTest, AWindowIsReceivedInPlaceUpToTheSlotsEnd)
{
    PCWSTR Path = u"\\DosDevices\\C:\\window-in-place.bin";
    StartRing(Filesys_Open(Path, FSOPEN_APPEND_SHARED));
    if (HasFatalFailure())
        return;
    std::string Body = Pattern(1000, 7);
    // Receives of up to 250 bytes: each room ends at its slot's end (or the
    // file's), at the ring's place of its first byte, whose slot has left
    // the ring before anything is received into it.
    struct Step {
        ULONG Room;
        LONGLONG WindowEnd;
    };
    // Each room is the smaller of 250 and what is left of the slot: at 250 that is 300 - 250 = 50,
    // at 300 it is 250 again, and at 900 the file's end leaves 100.
    const Step Steps[] = {{250, 300}, {50, 300}, {250, 600}, {50, 600}, {250, 900}, {50, 900}, {100, 1000}};
    ULONG At = 0;
    for (const Step& Each : Steps) {
        SCOPED_TRACE(At);
        ULONG Room = 250;
        PUCHAR Into = DataStream_PrefetchRoom(S, &Room);
        // At 850, for example, the room begins at 850 mod 600 = 250.
        ASSERT_EQ(Into, Prefetch.Buffer + At % 600);
        EXPECT_EQ(Room, Each.Room);
        // Asking for room already moves WindowEnd on, while RingEnd waits for the write that
        // reports the bytes.
        EXPECT_EQ(Prefetch.WindowEnd, Each.WindowEnd);
        EXPECT_EQ(Prefetch.RingEnd, (LONGLONG)At);
        RtlCopyMemory(Into, Body.data() + At, Room);
        ULONG Written = 0;
        // The source is the very place in the ring the bytes belong to, so the write has to accept
        // its own buffer as input and account for the bytes.
        ASSERT_EQ(DataStream_Write(S, Into, Room, &Written), S_OK);
        EXPECT_EQ(Written, Room);
        At += Room;
        EXPECT_EQ(Prefetch.RingEnd, (LONGLONG)At);
    }
    // Past the end, or out of order, there is no room.
    ULONG Room = 250;
    // Position is 1000 here, the prefetch's end. The second call fails because 500 is not where
    // the ring ends, and neither call may move WindowEnd.
    EXPECT_EQ(DataStream_PrefetchRoom(S, &Room), nullptr);
    S->Position = 500;
    EXPECT_EQ(DataStream_PrefetchRoom(S, &Room), nullptr);
    EXPECT_EQ(Prefetch.WindowEnd, 1000);

    PlvPrefetchStream_Finish(&Prefetch);
    EXPECT_EQ(Ranges(), (std::vector<std::pair<LONGLONG, ULONG>>{{0, 1000}}));
    EXPECT_EQ(ReadBack(Path), Body);
}

TEST_F(DataStreamPrefetchTest, AStopWithinASlotRecordsNoMoreOfTheWindow)
{
    // No writer is started. At most 150 bytes arrive in this test, so no slot of 300 fills up and
    // nothing is due for a file.
    Prefetch.WindowSize = 300;
    Prefetch.BufferSize = 600;
    std::string Body = Pattern(1000, 9);
    ULONG Written = 0;
    ASSERT_EQ(DataStream_Write(S, Body.data(), 100, &Written), S_OK);
    // The slot's later blocks take the lock only after their copy: a stop
    // that came in before it leaves them unrecorded.
    enum What { Unlisted, NoDownload };
    // Each round breaks one condition, taking the prefetch off the list or removing its download,
    // and mends it at the end.
    for (What W : {Unlisted, NoDownload}) {
        SCOPED_TRACE(W);
        if (W == Unlisted)
            RemoveEntryList(&Prefetch.Link);
        else
            Prefetch.Download = NULL;
        // An aborted write sets Position to 0 and may drop the sink, so both are put back before
        // each round.
        S->PrefetchSink = &Prefetch;
        S->Position = 100;
        ULONG Room = 50;
        EXPECT_EQ(DataStream_PrefetchRoom(S, &Room), nullptr);
        Written = 99;
        EXPECT_EQ(DataStream_Write(S, Body.data() + 100, 50, &Written), PLV_E_ABORTED);
        EXPECT_EQ(Written, 0u);
        EXPECT_EQ(S->Position, 0);
        // The ring's state is untouched by the refused block, which is why the transfer can go on
        // at 100 afterwards.
        EXPECT_EQ(Prefetch.RingEnd, 100);
        EXPECT_EQ(Prefetch.WindowFill, 100u);

        Prefetch.Download = &Download;
        if (W == Unlisted)
            InsertTailList(&State.PrefetchList, &Prefetch.Link);
    }
    // Once listed with its download again, the next block is taken.
    S->Position = 100;
    ASSERT_EQ(DataStream_Write(S, Body.data() + 100, 50, &Written), S_OK);
    EXPECT_EQ(Written, 50u);
    EXPECT_EQ(Prefetch.RingEnd, 150);
    EXPECT_EQ(std::string((char*)Prefetch.Buffer, 150), Body.substr(0, 150));
}

TEST_F(DataStreamPrefetchTest, AFailedAppendEndsTheWindowedTransfer)
{
    // A file opened for reading only: the writer's first append fails.
    StartRing(ReadOnlyFile(u"\\DosDevices\\C:\\readonly-window.bin"));
    if (HasFatalFailure())
        return;
    std::string Body = Pattern(1000, 5);
    ULONG Written = 0;
    // The first slot goes to the writer; the next hand-over meets its failure.
    ASSERT_EQ(DataStream_Write(S, Body.data(), 300, &Written), S_OK);
    // This block fills the second slot, and its hand-over reports the failed append of the first.
    // None of its 300 bytes count as written.
    EXPECT_EQ(DataStream_Write(S, Body.data() + 300, 300, &Written), E_FAIL);
    EXPECT_EQ(Written, 0u);
    PlvPrefetchStream_Finish(&Prefetch);
    // Only what reached the file is recorded. The bytes of the first slot were in the ring, but no
    // append succeeded, so there is no range.
    EXPECT_EQ(Prefetch.Downloaded, 0);
    EXPECT_TRUE(Ranges().empty());
}

TEST_F(DataStreamPrefetchTest, ConsecutiveBlocksFormOneRange)
{
    std::string Body = Pattern(1000, 3);
    // Without a window each block goes to its own offset in the full-size buffer. Every block
    // starts where the previous one ended, so the four grow one range to 1000.
    for (size_t Offset = 0; Offset < Body.size(); Offset += 250)
        ASSERT_EQ(DataStream_Put(S, Body.data() + Offset, 250), S_OK);
    EXPECT_EQ(std::string((char*)Prefetch.Buffer, 1000), Body);
    EXPECT_EQ(Ranges(), (std::vector<std::pair<LONGLONG, ULONG>>{{0, 1000}}));
    EXPECT_EQ(Prefetch.Downloaded, 1000);
    // WaitFlag is 0 throughout, so no block may signal the event.
    EXPECT_EQ(KeReadStateEvent(&Download.ReaderEvent), 0);
}

TEST_F(DataStreamPrefetchTest, DroppedOrEmptyPrefetchEndsTheTransfer)
{
    enum What { Unlisted, NoBuffer, NoDownload };
    for (What W : {Unlisted, NoBuffer, NoDownload}) {
        SCOPED_TRACE(W);
        // The NoBuffer round clears the pointer. It is kept here to be put back, since TearDown
        // frees the buffer through Prefetch.
        PUCHAR Buffer = Prefetch.Buffer;
        if (W == Unlisted)
            RemoveEntryList(&Prefetch.Link);
        if (W == NoBuffer)
            Prefetch.Buffer = NULL;
        if (W == NoDownload)
            Prefetch.Download = NULL;
        // The round before may have cleared the sink, and its abort has set Position to 0.
        S->PrefetchSink = &Prefetch;
        S->Position = 100;
        ULONG Written = 99;
        EXPECT_EQ(DataStream_Write(S, "abcd", 4, &Written), PLV_E_ABORTED);
        EXPECT_EQ(Written, 0u);
        EXPECT_EQ(S->Position, 0);
        // A prefetch that is no longer listed is let go by the stream. One that is listed but
        // lacks its buffer or download stays attached.
        EXPECT_EQ(S->PrefetchSink, W == Unlisted ? nullptr : &Prefetch);
        EXPECT_TRUE(Ranges().empty());
        EXPECT_EQ(Prefetch.Downloaded, 0);

        Prefetch.Buffer = Buffer;
        Prefetch.Download = &Download;
        if (W == Unlisted)
            InsertTailList(&State.PrefetchList, &Prefetch.Link);
    }
}

// One row of reader and stop state before a write, with the state expected after it. Two readers
// are counted before each write, so WaitersAfter is 1 where the request was dealt with and 2 where
// it was left alone.
struct ReaderCase {
    const char* Name;
    LONG WaitFlag;
    LONGLONG WaitOffset, WaitLength;
    bool StopSet;
    // Outcome of writing 100 bytes at 150.
    HRESULT Result;
    bool ReaderSignalled;
    LONG FlagAfter;
    LONG WaitersAfter;
    bool StopAfter;
};

TEST_F(DataStreamPrefetchTest, WaitingReaderIsServedOnceItsRangeHasArrived)
{
    // The block covers 150 to 249. A request for 100 + 150 = 250 just fits, while 251 does not.
    // One that starts at 150, the block's own start, is left waiting. A set stop event matters
    // only when the request could be served: the write then aborts, clears the event and signals
    // no reader; otherwise it succeeds and the event stays set.
    const ReaderCase Cases[] = {
        {"range within what has arrived", 1, 100, 100, false, S_OK, true, 0, 1, false},
        {"range ending at the block's end", 1, 100, 150, false, S_OK, true, 0, 1, false},
        {"range reaching past the block", 1, 100, 151, false, S_OK, false, 1, 2, false},
        {"range starting where the block starts", 1, 150, 10, false, S_OK, false, 1, 2, false},
        {"no reader waiting", 0, 100, 100, false, S_OK, false, 0, 2, false},
        {"worker stopped", 1, 100, 100, true, PLV_E_ABORTED, false, 0, 1, false},
        {"worker stopped, reader not served", 1, 100, 400, true, S_OK, false, 1, 2, true},
    };
    std::string Block = Pattern(100);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Serving a reader changes the flag and the count, so every row sets them afresh.
        Download.WaitFlag = C.WaitFlag;
        Download.WaitOffset = C.WaitOffset;
        Download.WaitLength = C.WaitLength;
        Download.Waiters = 2;
        KeClearEvent(&Download.ReaderEvent);
        if (C.StopSet)
            KeSetEvent(&Download.StopEvent, IO_NO_INCREMENT, FALSE);
        else
            KeClearEvent(&Download.StopEvent);
        // The row before left Position at 250, or at 0 after an abort.
        S->Position = 150;
        ULONG Written = 99;
        EXPECT_EQ(DataStream_Write(S, Block.data(), 100, &Written), C.Result);
        EXPECT_EQ(Written, C.Result == S_OK ? 100u : 0u);
        EXPECT_EQ(S->Position, C.Result == S_OK ? 250 : 0);
        EXPECT_EQ(KeReadStateEvent(&Download.ReaderEvent) != 0, C.ReaderSignalled);
        EXPECT_EQ(Download.WaitFlag, C.FlagAfter);
        EXPECT_EQ(Download.Waiters, C.WaitersAfter);
        EXPECT_EQ(KeReadStateEvent(&Download.StopEvent) != 0, C.StopAfter);
        // The bytes are in the buffer even when the transfer is ended.
        EXPECT_EQ(std::string((char*)Prefetch.Buffer + 150, 100), Block);
        // The block is recorded before the stop is acted on, so the end is 150 + 100 in every row,
        // aborted ones included.
        EXPECT_EQ(Prefetch.Downloaded, 250);
    }
}

TEST_F(DataStreamPrefetchTest, ReaderOnAnotherThreadWakesWithItsBytesInPlace)
{
    std::string Body = Pattern(1000, 7);
    // The request is posted before any block is written, so the block that completes it cannot
    // miss it.
    ExAcquireFastMutex(&State.PlvGlobalLock);
    Download.WaitOffset = 300;
    Download.WaitLength = 200;
    Download.Waiters = 1;
    Download.WaitFlag = 1;
    ExReleaseFastMutex(&State.PlvGlobalLock);

    NTSTATUS WaitStatus = STATUS_PENDING;
    std::string Seen;
    std::thread Reader([&] {
        LARGE_INTEGER Timeout;
        // A negative timeout is relative, in units of 100 ns: 10 * 1000 * 10000 of them make 10
        // seconds, which keeps a lost signal from hanging the test.
        Timeout.QuadPart = -10LL * 1000 * 10000;
        WaitStatus = KeWaitForSingleObject(&Download.ReaderEvent, Executive, KernelMode, FALSE, &Timeout);
        ExAcquireFastMutex(&State.PlvGlobalLock);
        Seen.assign((char*)Prefetch.Buffer + 300, 200);
        ExReleaseFastMutex(&State.PlvGlobalLock);
    });
    // The request ends at 500 and is complete with the fifth block. If the thread begins to wait
    // only later, the event is still set and the wait returns at once.
    for (size_t Offset = 0; Offset < Body.size(); Offset += 100)
        ASSERT_EQ(DataStream_Put(S, Body.data() + Offset, 100), S_OK);
    // WaitStatus and Seen are written by the other thread and may be read only after the join.
    Reader.join();
    EXPECT_EQ(WaitStatus, STATUS_SUCCESS);
    EXPECT_EQ(Seen, Body.substr(300, 200));
    EXPECT_EQ(Download.Waiters, 0);
    EXPECT_EQ(Download.WaitFlag, 0);
}

// The copy into the buffer runs without the global lock: a reader that
// takes the lock and reads a recorded range meanwhile finds that range's
// bytes in place, whatever block is being copied at the time.
TEST_F(DataStreamPrefetchTest, RecordedRangesReadWhileLaterBlocksArrive)
{
    std::string Body = Pattern(1000, 11);
    std::atomic<bool> Finished{false};
    std::atomic<int> Checked{0};
    std::string Mismatch;
    std::thread Reader([&] {
        while (!Finished.load()) {
            ExAcquireFastMutex(&State.PlvGlobalLock);
            // Stops at the first mismatch. The string is passed on to the main thread, which reads
            // it after the join.
            for (LONG i = 0; i < Prefetch.Ranges.Capacity && Mismatch.empty(); i++) {
                auto* R = static_cast<PlvRange*>(Prefetch.Ranges.Items[i]);
                if (R != NULL && std::string((char*)Prefetch.Buffer + R->Offset, R->Length) !=
                                     Body.substr((size_t)R->Offset, R->Length))
                    Mismatch = "range at " + std::to_string(R->Offset);
            }
            ExReleaseFastMutex(&State.PlvGlobalLock);
            Checked++;
        }
    });
    // A hundred small blocks give the reader many chances to take the lock between a copy and its
    // recording.
    for (size_t Offset = 0; Offset < Body.size(); Offset += 10)
        ASSERT_EQ(DataStream_Put(S, Body.data() + Offset, 10), S_OK);
    // Waits for at least one full pass, as the writes could otherwise be over before the reader
    // had checked anything.
    while (Checked.load() == 0)
        std::this_thread::yield();
    Finished = true;
    Reader.join();
    EXPECT_EQ(Mismatch, "");
    EXPECT_EQ(Ranges(), (std::vector<std::pair<LONGLONG, ULONG>>{{0, 1000}}));
}

} // namespace
