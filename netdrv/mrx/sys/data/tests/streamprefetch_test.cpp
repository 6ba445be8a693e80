// The whole-file prefetch without a server: when one is tried, preparing
// and joining, the memory limit, waiting readers, the stop with its
// hand-over to the RAM read cache, and reads of the buffer.
#include "rangemaptest.h"

#include "nt/nttest.h"
#include "pool.h"

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A 64-bit type, so offsets built from it do not overflow beyond 2 GiB. Being constexpr, a product
// that fits may still initialise a ULONG field inside braces, as the tables of limits below do.
constexpr LONGLONG MiB = 1 << 20;

// The thread body of a made-up download: it returns at once, which gives the record a genuine
// handle and thread object with no work running behind them.
void EndAtOnce(PVOID) {}

// The tests play the download by hand. Prepare creates the map and its buffer, FakeDownload hangs
// a download record on that map, and Arrive puts bytes into the buffer and reports them. Prepare
// has to come first, since the other two work on the map it returns. Each map it returns carries a
// reference that the test must release.
class StreamPrefetchTest : public RangeMapTest {
protected:
    // File size, version and process are taken from Share.Open, so a test changes those fields
    // before the call. The default arguments stand for a first read of 4096 bytes at the start of
    // the file.
    NTSTATUS Prepare(WorkShare& Share, PlvRangeMap** Map, LONGLONG Offset = 0, ULONG Length = 4096)
    {
        return PlvFileReadSLSPrefetch_Prepare(S(), &Share.Session, &Share.FcbExt, &Share.Open, Offset, Length, Map);
    }
    // A download record as Start makes it, whose thread has already ended
    // with Status (or none at all without WithThread).
    PlvPrefetchWorker* FakeDownload(PlvRangeMap* Map, NTSTATUS Status, bool Done, bool WithThread = true)
    {
        auto* Worker = static_cast<PlvPrefetchWorker*>(Pool_AllocNonPaged(sizeof(PlvPrefetchWorker)));
        // The zeros matter most without a thread: ThreadHandle and Thread then stay null, as
        // neither is set further down.
        memset(Worker, 0, sizeof *Worker);
        Worker->State = S();
        Worker->Map = Map;
        // No test drops this reference itself. It goes with the download that the map points to,
        // so a test must not touch the record once the download has been stopped.
        Worker->References = 1;
        Worker->Download.Status = Status;
        Worker->Download.Done = Done ? 1 : 0;
        // A notification event stays set until it is reset, so a stop is seen by whoever looks
        // later.
        KeInitializeEvent(&Worker->Download.StopEvent, NotificationEvent, FALSE);
        // A synchronization event releases one waiter for each signal and then resets itself. With
        // several readers waiting, one signal reaches all of them only if each woken reader
        // signals again.
        KeInitializeEvent(&Worker->Download.ReaderEvent, SynchronizationEvent, FALSE);
        if (WithThread) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in
            // functions returning void.
            EXPECT_EQ(PsCreateSystemThread(&Worker->ThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL, EndAtOnce, NULL),
                      STATUS_SUCCESS);
            // The object reference is held apart from the handle: closing the handle leaves the
            // thread object valid for a wait, and each of the two has to be given up on its own.
            EXPECT_EQ(ObReferenceObjectByHandle(Worker->ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                                &Worker->Thread, NULL),
                      STATUS_SUCCESS);
        }
        // This replaces the flags instead of adding to them, so whatever Prepare had set, such as
        // PLV_PREFETCH_FOR_WORK_FILE, is gone after this call.
        Map->Prefetch.Flags = PLV_PREFETCH_DOWNLOADING;
        // From here on the map counts as having a download, and Done tells whether that download
        // is still running.
        Map->Prefetch.Download = &Worker->Download;
        return Worker;
    }
    // The file's byte at x: no stretch of it repeats at a power of two, so
    // bytes from the wrong place are told apart.
    static UCHAR FileByte(LONGLONG x) { return (UCHAR)(x * 7 + 3 + (x >> 12) * 5 + (x >> 20)); }
    // The buffer filled with the file's bytes up to Downloaded.
    static void Arrive(PlvRangeMap* Map, LONGLONG Downloaded)
    {
        // Starts where the last call ended, so a test can let the file grow in steps, say to 4, 6
        // and 8 MiB. The file offset is used directly as the buffer index, which holds for
        // whole-file buffers but not for a ring.
        for (LONGLONG i = Map->Prefetch.Downloaded; i < Downloaded; i++)
            Map->Prefetch.Buffer[i] = FileByte(i);
        // Downloaded is raised before OnData is called, and the range reported starts at 0 each
        // time, not at the newly arrived bytes. While readers are waiting, the caller must hold
        // PlvGlobalLock.
        Map->Prefetch.Downloaded = Downloaded;
        ASSERT_EQ(PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, 0, (ULONG)Downloaded), STATUS_SUCCESS);
    }
    // What a correct read of this range returns, computed from the offset alone and not from the
    // buffer under test.
    static std::vector<UCHAR> Expected(LONGLONG Offset, ULONG Count)
    {
        std::vector<UCHAR> Out(Count);
        for (ULONG i = 0; i < Count; i++)
            Out[i] = FileByte(Offset + i);
        return Out;
    }
};

TEST_F(StreamPrefetchTest, OnlyFilesAboveTheThresholdAreTried)
{
    // The threshold is a global and not part of the state from S(), so it is set here and put back
    // at the end for the tests that follow.
    PlvFileReadSLSThreshold = PLV_DEFAULT_PREFETCH_THRESHOLD;
    struct Case {
        LONGLONG Size;
        bool Tried;
    } Cases[] = {{0, false}, {48 * MiB, false}, {48 * MiB + 1, true}, {0x100000000LL, true}};
    // The comparison is strict: exactly 48 MiB is not tried, one byte more is.
    for (const Case& C : Cases)
        EXPECT_EQ(PlvFileReadSLSPrefetch_IsCandidate(C.Size), C.Tried) << C.Size;
    // A threshold above 4 GiB still tries files of 4 GiB and more.
    PlvFileReadSLSThreshold = 0xFFFFFFFF;
    // A size equal to the largest 32-bit threshold is not above it. The next size, 0x100000000,
    // has a low half of zero, so a comparison of the low 32 bits alone would wrongly turn it down.
    EXPECT_FALSE(PlvFileReadSLSPrefetch_IsCandidate(0xFFFFFFFFLL));
    EXPECT_TRUE(PlvFileReadSLSPrefetch_IsCandidate(0x100000000LL));
    PlvFileReadSLSThreshold = PLV_DEFAULT_PREFETCH_THRESHOLD;
}

TEST_F(StreamPrefetchTest, PreparationIsRefusedWhereNoPrefetchMayRun)
{
    PlvRangeMap* Map = NULL;
    struct Case {
        const char* Name;
        std::u16string Image;
        NTSTATUS Status;
    } Images[] = {{"the shell", u"explorer.exe", STATUS_NOT_IMPLEMENTED},
                  {"the console, any case", u"PlvDrive.EXE", STATUS_NOT_IMPLEMENTED},
                  {"the command prompt", u"cmd.exe", STATUS_NOT_IMPLEMENTED},
                  {"the reflector", u"plvk2u.exe", STATUS_NOT_IMPLEMENTED}};
    // Nothing but the image name changes between these cases, so the refusal comes from the name.
    // It is compared without regard to case, as PlvDrive.EXE shows.
    for (const Case& C : Images) {
        SCOPED_TRACE(C.Name);
        TestSetSlot(Alice.Open.ImageName, PLV_OPEN_IMAGE_CHARS, C.Image);
        EXPECT_EQ(Prepare(Alice, &Map), C.Status);
    }
    // An ordinary program name again, so that each refusal below has its own cause and not the
    // image.
    TestSetSlot(Alice.Open.ImageName, PLV_OPEN_IMAGE_CHARS, u"viewer.exe");

    S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_WORK_FILE_READS)] = FALSE;
    EXPECT_EQ(Prepare(Alice, &Map), STATUS_NOT_IMPLEMENTED);
    // Switched on again before the next case, which would otherwise be refused for the switch and
    // not for the missing server map.
    S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_WORK_FILE_READS)] = TRUE;
    Alice.Session.ServerMap = NULL;
    EXPECT_EQ(Prepare(Alice, &Map), STATUS_INVALID_PARAMETER);
    Alice.Session.ServerMap = &Alice.Map;
    // A file above the limit streams through a window, unless the limit
    // holds no window or the file is too large for a window's ranges.
    struct Limit {
        const char* Name;
        ULONG PrefetchSize;
        LONGLONG Size;
    } Limits[] = {{"a limit below two slots", 6 * MiB, 7 * MiB}, {"4 GiB and more", 32 * MiB, 0x100000000LL}};
    // Two slots of 4 MiB need 8 MiB, so a limit of 6 MiB can hold neither the file of 7 MiB nor a
    // ring for it. In the second case the limit would hold eight slots, and only the file size
    // stands in the way.
    for (const Limit& L : Limits) {
        SCOPED_TRACE(L.Name);
        S()->PrefetchSize = L.PrefetchSize;
        Alice.Open.StandardInfo.EndOfFile.QuadPart = L.Size;
        EXPECT_EQ(Prepare(Alice, &Map), STATUS_BUFFER_TOO_SMALL);
        // A refusal leaves no trace: no map is returned, none stays in the list, and nothing is
        // charged against the limit.
        EXPECT_EQ(Map, nullptr);
        EXPECT_TRUE(Maps().empty());
        EXPECT_EQ(S()->PrefetchBytes, 0u);
    }
}

TEST_F(StreamPrefetchTest, AFileAboveTheLimitStreamsThroughARing)
{
    // Slots of 4 MiB, as many as the limit holds up to eight.
    struct Limit {
        ULONG PrefetchSize;
        ULONGLONG Ring;
    } Limits[] = {{12 * MiB, 12 * MiB}, {64 * MiB, 32 * MiB}};
    // A limit of 12 MiB gives three slots. One of 64 MiB could hold sixteen, but the ring stops at
    // eight, which is 32 MiB.
    for (const Limit& L : Limits) {
        SCOPED_TRACE(L.PrefetchSize);
        S()->PrefetchSize = L.PrefetchSize;
        Alice.Open.StandardInfo.EndOfFile.QuadPart = 100 * MiB;
        PlvRangeMap* Map = NULL;
        ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
        ASSERT_NE(Map, nullptr);
        EXPECT_EQ(Map->Prefetch.WindowSize, 4 * MiB);
        EXPECT_EQ(Map->Prefetch.BufferSize, L.Ring);
        EXPECT_EQ(S()->PrefetchBytes, L.Ring);
        PlvRangeMap_Release(S(), Map);
        // Releasing the reference does not free the buffer, because the map stays in the list.
        // Without FreeAll the next round would meet the map and the charge of this one.
        PlvFileReadSLSPrefetch_FreeAll(S());
    }

    // The sink took 36 MiB into a ring of 32 and copied 35, of which the
    // file holds 34: the ring holds the bytes from 4 MiB to 35 MiB, byte x
    // at x mod 32 MiB.
    S()->PrefetchSize = 32 * MiB;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 40 * MiB;
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    PlvPrefetch* Prefetch = &Map->Prefetch;
    // The loop covers exactly 32 MiB, so each byte of the ring is written once. File offset 32 MiB
    // lands at index 0 and 35 MiB at index 3 MiB, over what had been the first 4 MiB of the file.
    for (LONGLONG x = 4 * MiB; x < 36 * MiB; x++)
        Prefetch->Buffer[x % (32 * MiB)] = FileByte(x);
    // WindowEnd gives the lower bound of what can be read: 36 - 32 = 4 MiB, since everything
    // before that has been overwritten.
    Prefetch->WindowEnd = 36 * MiB;
    // RingEnd is the upper bound for reads. Downloaded, set lower at 34 MiB, does not limit them.
    Prefetch->RingEnd = 35 * MiB;
    Prefetch->Downloaded = 34 * MiB;
    ASSERT_EQ(PlvFileReadSLSPrefetch_OnData(Prefetch, 0, 34 * MiB), STATUS_SUCCESS);
    // A read is found if it starts at 4 MiB or later and ends at 35 MiB or earlier. For example,
    // 34 MiB - 100 with 200 bytes ends at 34 MiB + 100 and is found, while 35 MiB - 100 with 200
    // bytes ends 100 bytes too late.
    struct Read {
        const char* Name;
        LONGLONG Offset;
        ULONG Count;
        bool Found;
    } Reads[] = {{"the ring's oldest bytes", 4 * MiB, 4096, true},
                 {"across the ring's wrap", 32 * MiB - 2048, 4096, true},
                 {"not yet in the file", 34 * MiB - 100, 200, true},
                 {"up to what was copied", 35 * MiB - 4096, 4096, true},
                 {"bytes the ring gave up", 4 * MiB - 4096, 4096, false},
                 {"partly given up", 4 * MiB - 1, 2, false},
                 {"not yet copied", 35 * MiB - 100, 200, false},
                 // Longer reads are copied piece by piece: each piece must hold.
                 {"a MiB across the wrap", 32 * MiB - 300000, (ULONG)MiB, true},
                 {"a MiB up to what was copied", 34 * MiB, (ULONG)MiB, true},
                 {"a MiB from given-up bytes", 4 * MiB - 100, (ULONG)MiB, false},
                 {"a MiB past what was copied", 34 * MiB + 1, (ULONG)MiB, false},
                 {"nothing, in the ring", 5 * MiB, 0, true}};
    for (const Read& R : Reads) {
        SCOPED_TRACE(R.Name);
        // For the read of nothing this vector is empty and data() may be null; the read must
        // succeed all the same.
        std::vector<UCHAR> Out(R.Count);
        NTSTATUS Status =
            PlvFileReadSLSPrefetch_Read(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, R.Offset, R.Count, Out.data());
        EXPECT_EQ(Status, R.Found ? STATUS_SUCCESS : STATUS_NOT_FOUND);
        // The output is compared only for a hit. A long read is copied in pieces, so a miss may
        // come after some of them were already written.
        if (R.Found) {
            EXPECT_EQ(Out, Expected(R.Offset, R.Count));
        }
    }
    // The ring is no copy of the file for the RAM read cache.
    EXPECT_EQ(PlvFileReadRamCache_AttachSLSCache(S(), Map), STATUS_INVALID_PARAMETER);
    // The refused hand-over leaves the buffer with the map, which still owns it.
    EXPECT_NE(Prefetch->Buffer, nullptr);
    PlvRangeMap_Release(S(), Map);
}

TEST_F(StreamPrefetchTest, ASecondOpenJoinsTheRunningPrefetch)
{
    // The buffer size is rounded up to a multiple of 16: 1000001 becomes 62501 * 16 = 1000016, and
    // that rounded size is what counts against the limit.
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 1000001;
    Alice.Open.ProcessId = 10;
    Alice.Open.PrefetchStarted = 1;
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    ASSERT_NE(Map, nullptr);
    EXPECT_EQ(Map->Prefetch.BufferSize, 1000016u);
    EXPECT_EQ(S()->PrefetchBytes, 1000016u);
    EXPECT_EQ(Map->Prefetch.Flags, PLV_PREFETCH_FOR_WORK_FILE);
    EXPECT_EQ(Map->Prefetch.StarterProcessId, 10u);
    EXPECT_EQ(Map->Prefetch.MapIndex, 1u);
    EXPECT_EQ(Alice.Open.RangeMapRefs, 1);
    // Pending and not done, the download looks as if it were running, which lets the next open
    // join it. No thread is needed, as nothing here waits for one.
    PlvPrefetchWorker* Worker = FakeDownload(Map, STATUS_PENDING, false, false);

    Alice.Open.ProcessId = 11;
    PlvRangeMap* Joined = NULL;
    ASSERT_EQ(Prepare(Alice, &Joined), PLV_PREFETCH_JOINED);
    EXPECT_EQ(Joined, Map);
    EXPECT_EQ(Map->Prefetch.Opens, 1u);
    EXPECT_EQ(Map->Prefetch.LatestProcessId, 11u);
    EXPECT_NE(Map->Prefetch.LastUseTime, 0);
    EXPECT_EQ(Maps().size(), 1u);
    // The join took a reference of its own on the same map, so it is released apart from the one
    // held by the first Prepare.
    PlvRangeMap_Release(S(), Joined);

    // An open of a newer version replaces it.
    Worker->Download.Done = 1;
    PlvRangeMap_Release(S(), Map);
    // The last write time is part of the file's version. Name and size stay the same, so this
    // alone keeps the open from joining the old map.
    Alice.Open.BasicInfo.LastWriteTime.QuadPart = Time + 1;
    PlvRangeMap* Newer = NULL;
    ASSERT_EQ(Prepare(Alice, &Newer), STATUS_SUCCESS);
    EXPECT_EQ(Maps(), std::vector<PlvRangeMap*>{Newer});
    // One buffer is charged and not two, so the old map's share was given back when it was
    // replaced.
    EXPECT_EQ(S()->PrefetchBytes, 1000016u);
    PlvRangeMap_Release(S(), Newer);
}

TEST_F(StreamPrefetchTest, ACompleteTemporaryFileNeedsNoDownload)
{
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 5000;
    // The length has to equal the file size of 5000 for the temporary file to count as complete.
    WriteFile(TempDisk("alice"), std::string(5000, 'x'));
    PlvRangeMap* Map = NULL;
    // STATUS_PENDING is no failure here: the file was found on disk, a map covering all of it was
    // added to the list, and the caller gets no map because there is nothing to download.
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_PENDING);
    EXPECT_EQ(Map, nullptr);
    ASSERT_EQ(Maps().size(), 1u);
    EXPECT_EQ(RangesOf(Maps()[0]), (RangeList{{0, 5000}}));
    EXPECT_EQ(Maps()[0]->Prefetch.Buffer, nullptr);
    EXPECT_EQ(S()->PrefetchBytes, 0u);
    // The next read finds its range mapped.
    EXPECT_EQ(Prepare(Alice, &Map, 1000, 100), PLV_PREFETCH_RANGE_MAPPED);
    EXPECT_EQ(Maps().size(), 1u);
}

TEST_F(StreamPrefetchTest, TheLimitEvictsTheLeastRecentlyUsedBufferOnly)
{
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 4096;
    // Room for exactly two buffers of 4096 bytes, so the third Prepare has to evict one.
    S()->PrefetchSize = 8192;
    // A plain map holds no buffer: it is passed over, never looped on.
    AddMap(Bob, u"bob", {{0, 10}});
    PlvRangeMap *Old = NULL, *Recent = NULL, *Third = NULL;
    ASSERT_EQ(Prepare(Alice, &Old), STATUS_SUCCESS);
    // Another object name makes the next Prepare start a map of its own instead of meeting the
    // first one.
    Alice.SetObject(u"Document-6");
    ASSERT_EQ(Prepare(Alice, &Recent), STATUS_SUCCESS);
    // The times are set by hand so that the order of use does not hang on the clock: Old, at 5, is
    // the one to go.
    Old->Prefetch.LastUseTime = 5;
    Recent->Prefetch.LastUseTime = 50;
    EXPECT_EQ(S()->PrefetchBytes, 8192u);
    Alice.SetObject(u"Document-7");
    ASSERT_EQ(Prepare(Alice, &Third), STATUS_SUCCESS);
    // The test still holds a reference to Old. A reference keeps the map alive, not its buffer, so
    // whoever holds a map must check Buffer before using it.
    EXPECT_EQ(Old->Prefetch.Buffer, nullptr);
    EXPECT_TRUE(Old->Prefetch.Flags & PLV_PREFETCH_FREED);
    EXPECT_NE(Recent->Prefetch.Buffer, nullptr);
    EXPECT_EQ(S()->PrefetchBytes, 8192u);
    // Downloads keep their buffers: nothing is left to evict.
    PlvPrefetchWorker* A = FakeDownload(Recent, STATUS_PENDING, false, false);
    PlvPrefetchWorker* B = FakeDownload(Third, STATUS_PENDING, false, false);
    Alice.SetObject(u"Document-8");
    PlvRangeMap* Refused = NULL;
    EXPECT_EQ(Prepare(Alice, &Refused), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(S()->PrefetchBytes, 8192u);
    // The downloads are marked as ended before the maps are released, so that they no longer count
    // as running when the test is cleaned up.
    A->Download.Done = B->Download.Done = 1;
    for (PlvRangeMap* Map : {Old, Recent, Third})
        PlvRangeMap_Release(S(), Map);
}

TEST_F(StreamPrefetchTest, ReadersWaitCloseBehindTheDownloadAndReissueFarAhead)
{
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 16 * MiB;
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    PlvPrefetchWorker* Worker = FakeDownload(Map, STATUS_PENDING, false, false);
    Arrive(Map, 4 * MiB);

    // Arrived: at once. More than the catch-up window ahead: to the server.
    EXPECT_EQ(PlvFileReadSLSPrefetch_WaitForRange(S(), Map, MiB, 4096), STATUS_SUCCESS);
    // With 4 MiB arrived, 10 MiB lies 6 MiB ahead and is sent to the server, while 7 MiB further
    // down lies only 3 MiB ahead and is waited for.
    EXPECT_EQ(PlvFileReadSLSPrefetch_WaitForRange(S(), Map, 10 * MiB, 4096), STATUS_IO_REISSUE_AS_CACHED);
    std::thread Late([&] {
        // Woken for another range first, the reader waits on for its own.
        EXPECT_TRUE(NtTest_WaitForWaiters(&Worker->Download.ReaderEvent, 1, 10000));
        // The lock covers the change of the buffer and of Downloaded, which the waiting reader
        // checks. It is released before the signal, so the woken reader can take it.
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        Arrive(Map, 6 * MiB);
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
        // The bytes end at 6 MiB and the reader wants 7 MiB, so it has to be found waiting again
        // here, not back from its call with data that has not arrived.
        EXPECT_TRUE(NtTest_WaitForWaiters(&Worker->Download.ReaderEvent, 1, 10000));
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        Arrive(Map, 8 * MiB);
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
    });
    // STATUS_PENDING means the range arrived after a wait; STATUS_SUCCESS, as above, means it was
    // there without one.
    EXPECT_EQ(PlvFileReadSLSPrefetch_WaitForRange(S(), Map, 7 * MiB, 4096), STATUS_PENDING);
    Late.join();
    std::vector<UCHAR> Bytes(4096);
    EXPECT_EQ(PlvFileReadSLSPrefetch_Read(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 7 * MiB, 4096,
                                          Bytes.data()),
              STATUS_SUCCESS);
    EXPECT_EQ(Bytes, Expected(7 * MiB, 4096));
    // A read of many pieces, up to the last byte arrived.
    std::vector<UCHAR> Long(MiB + 5000);
    // The read starts at 7 MiB - 5000 and is 1 MiB + 5000 long, so it ends at exactly 8 MiB, the
    // last byte arrived.
    EXPECT_EQ(PlvFileReadSLSPrefetch_Read(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 7 * MiB - 5000,
                                          (ULONG)Long.size(), Long.data()),
              STATUS_SUCCESS);
    EXPECT_EQ(Long, Expected(7 * MiB - 5000, (ULONG)Long.size()));
    // Behind the arrived bytes the buffer holds zeros: no read from there.
    EXPECT_EQ(PlvFileReadSLSPrefetch_Read(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 8 * MiB - 100, 4096,
                                          Bytes.data()),
              STATUS_NOT_FOUND);

    // Several readers waiting when the download fails all learn of it.
    std::vector<std::thread> Readers;
    // Starts as STATUS_SUCCESS, a value the check below does not accept, so a reader that stored
    // no result is noticed.
    std::vector<NTSTATUS> Results(3, STATUS_SUCCESS);
    for (size_t i = 0; i < Results.size(); i++) {
        // The reference is taken here and not in the thread, so that the map cannot go away before
        // the reader has started. The reader releases it when done.
        PlvRangeMap_Reference(Map);
        // The index is captured by value, because the loop changes it while the threads are
        // running.
        Readers.emplace_back([&, i] {
            Results[i] = PlvFileReadSLSPrefetch_WaitForRange(S(), Map, 9 * MiB + (LONGLONG)i, 10);
            PlvRangeMap_Release(S(), Map);
        });
    }
    EXPECT_TRUE(NtTest_WaitForWaiters(&Worker->Download.ReaderEvent, 3, 10000));
    // Status is stored before Done. A reader that sees Done set may read Status at once, and the
    // interlocked exchange keeps the two writes in that order.
    Worker->Download.Status = STATUS_CONNECTION_ABORTED;
    InterlockedExchange(&Worker->Download.Done, 1);
    KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
    for (std::thread& T : Readers)
        T.join();
    // Two answers are accepted, because a reader woken later may find that the download has
    // already been taken off the map.
    for (NTSTATUS Status : Results)
        EXPECT_TRUE(Status == STATUS_CONNECTION_ABORTED || Status == STATUS_REQUEST_ABORTED) << std::hex << Status;
    // The test never stopped the download itself, so one of the readers did when it learned of the
    // end. The record must not be used after this.
    EXPECT_EQ(Map->Prefetch.Download, nullptr);
    PlvRangeMap_Release(S(), Map);
}

// Readers waiting for ranges that arrive in one block are woken by one
// signal of the sink: each served reader passes it on, so all of them are
// answered while the download still runs, not at its end.
TEST_F(StreamPrefetchTest, ReadersWhoseBytesArriveTogetherAreAllServed)
{
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 16 * MiB;
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    // The failure status is in place from the start, though the download still counts as running.
    // A reader freed only by its end would report a failure, and so is told apart from one served
    // in time.
    PlvPrefetchWorker* Worker = FakeDownload(Map, STATUS_CONNECTION_ABORTED, false, false);
    Arrive(Map, 8 * MiB);
    std::vector<std::thread> Readers;
    std::vector<NTSTATUS> Results(3, STATUS_SUCCESS);
    std::atomic<int> Answered{0};
    for (size_t i = 0; i < Results.size(); i++) {
        PlvRangeMap_Reference(Map);
        Readers.emplace_back([&, i] {
            // The readers want 9, 10 and 11 MiB. With 8 MiB arrived, the farthest is 3 MiB ahead,
            // still close enough to wait, and the last range ends before the 12 MiB that arrive
            // together.
            Results[i] = PlvFileReadSLSPrefetch_WaitForRange(S(), Map, (9 + (LONGLONG)i) * MiB, 4096);
            Answered++;
            PlvRangeMap_Release(S(), Map);
        });
    }
    EXPECT_TRUE(NtTest_WaitForWaiters(&Worker->Download.ReaderEvent, 3, 10000));
    ExAcquireFastMutex(&S()->PlvGlobalLock);
    Arrive(Map, 12 * MiB);
    ExReleaseFastMutex(&S()->PlvGlobalLock);
    KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
    // Waits up to 200 times 10 ms, about two seconds, for all three answers. A lost wake-up then
    // shows as a wrong status below and not as a test that hangs.
    for (int Waited = 0; Answered < 3 && Waited < 200; Waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The end of the download frees any reader still waiting.
    InterlockedExchange(&Worker->Download.Done, 1);
    KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
    for (std::thread& T : Readers)
        T.join();
    for (NTSTATUS Status : Results)
        EXPECT_EQ(Status, STATUS_PENDING) << std::hex << Status;
    // If all readers were served in time, none of them saw the end, so the download is still on
    // the map and is stopped here. Otherwise a reader has already taken it off.
    if (Map->Prefetch.Download != NULL)
        PlvFileReadSLSPrefetch_StopDownload(S(), Map, TRUE);
    PlvRangeMap_Release(S(), Map);
}

TEST_F(StreamPrefetchTest, AGoodStopHandsTheBufferToTheReadCache)
{
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 100000;
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    FakeDownload(Map, STATUS_SUCCESS, true);
    Arrive(Map, 100000);
    // The cache makes room for the buffer: an older block of another file
    // loses its head.
    S()->ReadCacheLimit = 100000 + 4096;
    PlvReadCacheKey Other;
    ASSERT_EQ(PlvReadCache_KeyFor(&Alice.Map, u"Document-9", &Other), STATUS_SUCCESS);
    std::vector<UCHAR> Block(8192, 1);
    // The cache now holds 8192 bytes of another file. Taking over 100000 more makes 108192, which
    // is 4096 above the limit of 104096, so exactly the first 4096 bytes of this block have to go.
    ASSERT_EQ(PlvFileReadRamCache_Add(S(), &Other, 1, Time, 8192, NULL, 0, 8192, Block.data()), STATUS_SUCCESS);

    // The checksum kept for the prefetch must equal the one the cache computes over the same
    // bytes, since the buffer passes from one to the other.
    EXPECT_EQ(PlvFileReadSLSPrefetch_Checksum(&Map->Prefetch),
              PlvReadCache_Checksum(Map->Prefetch.Buffer, (ULONG)Map->Prefetch.Downloaded));
    ASSERT_EQ(PlvFileReadSLSPrefetch_StopDownload(S(), Map, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Map->Prefetch.Flags, PLV_PREFETCH_COMPLETE);
    EXPECT_EQ(Map->Prefetch.Buffer, nullptr);
    // The charge moves with the buffer: the prefetch gives back its 100000 bytes, and the cache
    // now counts 100000 + 4096, exactly its limit.
    EXPECT_EQ(S()->PrefetchBytes, 0u);
    EXPECT_EQ(S()->ReadCacheBytes, S()->ReadCacheLimit);
    // No output buffer is passed, so the status alone tells which half of the older block is left.
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Alice.Map, u"Document-9", Time, 8192, NULL, 0, 4096, NULL), STATUS_NOT_FOUND);
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Alice.Map, u"Document-9", Time, 8192, NULL, 4096, 4096, NULL),
              STATUS_SUCCESS);
    std::vector<UCHAR> Bytes(5000);
    ASSERT_EQ(PlvFileReadRamCache_Lookup(S(), &Alice.Map, u"Document-5", Time, 100000, NULL, 95000, 5000, Bytes.data()),
              STATUS_SUCCESS);
    EXPECT_EQ(Bytes, Expected(95000, 5000));
    // Bob's map of the same name and number gets none of it.
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Bob.Map, u"Document-5", Time, 100000, NULL, 0, 10, Bytes.data()),
              STATUS_NOT_FOUND);
    // The first stop took the download off the map, so a second one finds nothing to stop and
    // reports that as an error.
    EXPECT_EQ(PlvFileReadSLSPrefetch_StopDownload(S(), Map, FALSE), STATUS_INTERNAL_ERROR);
    PlvRangeMap_Release(S(), Map);

    // A buffer larger than the cache is freed at the stop instead.
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 200000;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    FakeDownload(Map, STATUS_SUCCESS, true);
    Arrive(Map, 200000);
    ASSERT_EQ(PlvFileReadSLSPrefetch_StopDownload(S(), Map, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Map->Prefetch.Buffer, nullptr);
    EXPECT_EQ(S()->PrefetchBytes, 0u);
    // 200000 bytes do not fit under a limit of 104096. The cache is still as full as before, so
    // nothing was evicted for a buffer it could not take.
    EXPECT_EQ(S()->ReadCacheBytes, S()->ReadCacheLimit);
    PlvRangeMap_Release(S(), Map);
}

// The handed-over buffer is one block of its own size; the first eviction
// that trims it puts what is left into blocks of the cache's block size,
// so that the trims after it cost a block at most, and its bytes stay
// the file's.
TEST_F(StreamPrefetchTest, AHandedOverBufferTrimmedByAnEvictionKeepsItsTailInBlocks)
{
    constexpr ULONG FileSize = 300000;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = FileSize;
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    FakeDownload(Map, STATUS_SUCCESS, true);
    Arrive(Map, FileSize);
    // The cache is full with this one buffer, 300000 bytes being a multiple of 16 already. Each
    // block added afterwards therefore forces an eviction.
    S()->ReadCacheLimit = (ULONG)Map->Prefetch.BufferSize;
    ASSERT_EQ(PlvFileReadSLSPrefetch_StopDownload(S(), Map, FALSE), STATUS_SUCCESS);
    ASSERT_EQ(Map->Prefetch.Buffer, nullptr);
    PlvRangeMap_Release(S(), Map);
    // It is the only entry, so the first link in the list leads to it. The pointer is used in all
    // rounds below, which is why each of them first checks that the entry is still at the head.
    auto* Taken = CONTAINING_RECORD(S()->ReadCacheEntries.Flink, PlvReadCacheEntry, Link);
    ASSERT_EQ(Taken->Count, 1u);

    PlvReadCacheKey Other;
    ASSERT_EQ(PlvReadCache_KeyFor(&Alice.Map, u"Document-9", &Other), STATUS_SUCCESS);
    std::vector<UCHAR> Block(70000, 1);
    LONGLONG Kept = 0;
    // Each round adds 70000 bytes right behind those of the round before, so the entry under test
    // is trimmed again and again. The first round alone needs at least 70000 of its 300000 bytes.
    for (LONGLONG Round = 0; Round < 3; Round++) {
        SCOPED_TRACE(Round);
        ASSERT_EQ(PlvFileReadRamCache_Add(S(), &Other, 1, Time, 10 * FileSize, NULL, Round * 70000, 70000, Block.data()),
                  STATUS_SUCCESS);
        ASSERT_EQ(S()->ReadCacheEntries.Flink, &Taken->Link);
        // Trimming takes bytes from the front only: the end stays at the file's end, while the
        // offset grows with each round.
        EXPECT_EQ(Taken->Offset + Taken->Length, FileSize);
        EXPECT_GT(Taken->Offset, Kept);
        Kept = Taken->Offset;
        ULONGLONG Sizes = 0;
        // The blocks in use run from First for Count entries, so a walk over them must not start
        // at index 0.
        for (ULONG I = Taken->First; I < Taken->First + Taken->Count; I++) {
            EXPECT_LE(Taken->Blocks[I].Size, PLV_READCACHE_BLOCK_BYTES);
            Sizes += Taken->Blocks[I].Size;
        }
        // AllocSize must stay the sum of the blocks, or the cache's count of its bytes would drift
        // away from what it really holds.
        EXPECT_EQ(Sizes, Taken->AllocSize);
        EXPECT_LE(S()->ReadCacheBytes, S()->ReadCacheLimit);
        std::vector<UCHAR> Bytes(Taken->Length);
        ASSERT_EQ(PlvFileReadRamCache_Lookup(S(), &Alice.Map, u"Document-5", Time, FileSize, NULL, Taken->Offset,
                                             Taken->Length, Bytes.data()),
                  STATUS_SUCCESS);
        EXPECT_EQ(Bytes, Expected(Taken->Offset, Taken->Length));
        // The hit keeps it from being the next victim: take it back.
        Taken->Hits = 0;
        // Both values are cleared, so that the next round picks this entry for eviction again and
        // not the block just added.
        Taken->LastHitTime = 0;
    }
}

TEST_F(StreamPrefetchTest, FinishedDownloadsOfOtherFilesAreStoppedAndAllAtTheEnd)
{
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 4096;
    PlvRangeMap *Current = NULL, *Other = NULL, *Running = NULL;
    ASSERT_EQ(Prepare(Alice, &Current), STATUS_SUCCESS);
    Alice.SetObject(u"Document-6");
    ASSERT_EQ(Prepare(Alice, &Other), STATUS_SUCCESS);
    Alice.SetObject(u"Document-7");
    ASSERT_EQ(Prepare(Alice, &Running), STATUS_SUCCESS);
    for (PlvRangeMap* Map : {Current, Other, Running})
        Arrive(Map, 4096);
    // Only the first two downloads are done. Current is spared by StopFinished because its name is
    // passed in, and Running because it has not ended, which leaves Other as the single one
    // counted.
    FakeDownload(Current, STATUS_SUCCESS, true);
    FakeDownload(Other, STATUS_SUCCESS, true);
    FakeDownload(Running, STATUS_PENDING, false);

    EXPECT_EQ(PlvFileReadSLSPrefetch_StopFinished(S(), &Alice.Map.SysuserId, u"srv1", u"Document-5"), 1u);
    EXPECT_NE(Current->Prefetch.Download, nullptr);
    EXPECT_NE(Running->Prefetch.Download, nullptr);
    EXPECT_EQ(Other->Prefetch.Download, nullptr);
    EXPECT_EQ(Other->Prefetch.Buffer, nullptr);
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Alice.Map, u"Document-6", Time, 4096, NULL, 0, 4096, NULL), STATUS_SUCCESS);

    // At the stop of the redirector the buffers stay for the reads.
    EXPECT_EQ(PlvFileReadSLSPrefetch_StopAll(S()), 2u);
    for (PlvRangeMap* Map : {Current, Running}) {
        EXPECT_EQ(Map->Prefetch.Download, nullptr);
        EXPECT_NE(Map->Prefetch.Buffer, nullptr);
    }
    EXPECT_EQ(Current->Prefetch.Flags, PLV_PREFETCH_COMPLETE);
    // Stopping a download does not take its map off the list, not even for Other, whose buffer is
    // gone.
    EXPECT_EQ(Maps().size(), 3u);
    for (PlvRangeMap* Map : {Current, Other, Running})
        PlvRangeMap_Release(S(), Map);
    // Counts the two buffers still held, 8192 bytes. Other adds nothing, since its buffer went to
    // the read cache.
    EXPECT_EQ(PlvFileReadSLSPrefetch_FreeAll(S()), 2 * 4096u);
    EXPECT_TRUE(Maps().empty());
    EXPECT_EQ(S()->PrefetchBytes, 0u);
}

// Alice's prefetch serves Alice only, and only her version.
TEST_F(StreamPrefetchTest, BuffersAnswerOnlyTheirOwnersVersion)
{
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 3;
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    // Filled directly and not through Arrive, so that the bytes and their checksum are known: 97 +
    // 98 + 99 = 294, which is 0x126.
    memcpy(Map->Prefetch.Buffer, "abc", 3);
    Map->Prefetch.Downloaded = 3;
    ASSERT_EQ(PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, 0, 3), STATUS_SUCCESS);
    EXPECT_EQ(PlvFileReadSLSPrefetch_Checksum(&Map->Prefetch), 0x126u);

    // The fourth byte stays zero and ends the string for the comparison after a read of three
    // bytes.
    char Out[4] = {};
    EXPECT_EQ(PlvFileReadSLSPrefetch_Read(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, 3, Out), STATUS_SUCCESS);
    EXPECT_STREQ(Out, "abc");
    Bob.Open.StandardInfo.EndOfFile.QuadPart = 3;
    EXPECT_EQ(PlvFileReadSLSPrefetch_Read(S(), &Bob.Session, &Bob.FcbExt, &Bob.Open, 0, 3, Out), STATUS_NOT_FOUND);
    LONGLONG Downloaded = 0;
    EXPECT_EQ(PlvFileReadSLSPrefetch_Find(S(), &Bob.Session, &Bob.FcbExt, &Bob.Open, &Downloaded), STATUS_NOT_FOUND);
    PlvRangeMap* Taken = NULL;
    EXPECT_EQ(PlvFileReadSLSPrefetch_TakeWholeFile(S(), &Bob.Session, &Bob.FcbExt, &Bob.Open, &Taken),
              STATUS_NOT_FOUND);
    // A newer version of the file is not in this buffer.
    Alice.Open.BasicInfo.LastWriteTime.QuadPart = Time + 1;
    EXPECT_EQ(PlvFileReadSLSPrefetch_Read(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, 3, Out),
              STATUS_NOT_FOUND);
    // A read only reports a miss for a changed version, while taking the file names the mismatch.
    // The map stays in the list either way, as the calls below with the old time show.
    EXPECT_EQ(PlvFileReadSLSPrefetch_TakeWholeFile(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, &Taken),
              STATUS_INCOMPATIBLE_FILE_MAP);
    Alice.Open.BasicInfo.LastWriteTime.QuadPart = Time;
    ASSERT_EQ(PlvFileReadSLSPrefetch_Find(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, &Downloaded),
              STATUS_SUCCESS);
    EXPECT_EQ(Downloaded, 3);
    ASSERT_EQ(PlvFileReadSLSPrefetch_TakeWholeFile(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, &Taken),
              STATUS_SUCCESS);
    EXPECT_EQ(Taken, Map);
    EXPECT_TRUE(Maps().empty());
    // Taking the file removed the map from the list and gave the caller a reference. With this one
    // and the one from Prepare released, nothing holds the map, so its buffer is freed without a
    // call to FreeAll.
    PlvRangeMap_Release(S(), Taken);
    PlvRangeMap_Release(S(), Map);
    EXPECT_EQ(S()->PrefetchBytes, 0u);
}

}  // namespace

namespace {

// Sets up an open for writing whose work file is only a placeholder of 10 bytes, while the file
// itself has 5000. The content of the work file afterwards tells whether CompleteWorkFile replaced
// it or left it alone.
class WorkFileCompletionTest : public StreamPrefetchTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the lines below change the open it has set up.
        StreamPrefetchTest::SetUp();
        Alice.Open.StandardInfo.EndOfFile.QuadPart = 5000;
        Alice.Open.PrefetchStarted = 1;
        Alice.Open.DesiredAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        Alice.Open.ShareAccess = FILE_SHARE_READ;
        TestSetSlot(Alice.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, Work16(u"[Collection-12]report.docx"));
        MakeFile(Disk("[Collection-12]report.docx"), 10);
    }
    std::string WorkBytes()
    {
        // Binary mode keeps line ends from being translated, so the length and bytes compared are
        // those on disk.
        std::ifstream In(Disk("[Collection-12]report.docx"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
};

TEST_F(WorkFileCompletionTest, TheWholeTemporaryFileBecomesTheWorkFile)
{
    // With neither a map nor a temporary file there is nothing to complete the work file from.
    EXPECT_EQ(PlvFileReadSLSPrefetch_CompleteWorkFile(&Alice.Rx), STATUS_NOT_FOUND);
    WriteFile(TempDisk("alice"), std::string(5000, 't'));
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_PENDING);
    ASSERT_EQ(PlvFileReadSLSPrefetch_CompleteWorkFile(&Alice.Rx), STATUS_SUCCESS);
    EXPECT_EQ(WorkBytes(), std::string(5000, 't'));
    // The temporary file and its map are used up by the completion; the open is left with a handle
    // to the finished work file.
    EXPECT_FALSE(fs::exists(TempDisk("alice")));
    EXPECT_TRUE(Maps().empty());
    ASSERT_NE(Alice.Open.WorkFileHandle, nullptr);
}

TEST_F(WorkFileCompletionTest, APartialCopyLeavesTheWorkFileAlone)
{
    WriteFile(TempDisk("alice"), std::string(5000, 't'));
    // The temporary file has its full length of 5000, but only 4000 bytes are recorded as valid.
    // The ranges decide and not the length, so the last 1000 bytes keep it from being used.
    AddMap(Alice, u"alice", {{0, 4000}});
    EXPECT_EQ(PlvFileReadSLSPrefetch_CompleteWorkFile(&Alice.Rx), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(WorkBytes(), std::string(10, 'x'));
    EXPECT_TRUE(fs::exists(TempDisk("alice")));
}

TEST_F(WorkFileCompletionTest, AFinishedDownloadIsWaitedForAndItsBufferUsed)
{
    PlvRangeMap* Map = NULL;
    ASSERT_EQ(Prepare(Alice, &Map), STATUS_SUCCESS);
    PlvPrefetchWorker* Worker = FakeDownload(Map, STATUS_PENDING, false);
    Arrive(Map, 2000);
    // The download ends while the writer waits; its thread saved the file.
    std::thread Ending([&] {
        // Waits until CompleteWorkFile is waiting for the download, so the rest arrives during
        // that wait and not before it.
        EXPECT_TRUE(NtTest_WaitForWaiters(&Worker->Download.ReaderEvent, 1, 10000));
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        Arrive(Map, 5000);
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        // The bytes are copied out and saved before Done is set. After that the waiting writer may
        // stop the download, which takes the buffer away from the map.
        std::string Saved(Map->Prefetch.Buffer, Map->Prefetch.Buffer + 5000);
        WriteFile(TempDisk("alice"), Saved);
        Worker->Download.Status = STATUS_SUCCESS;
        // Done comes last, after the saved file and the status, because the writer goes on as soon
        // as it sees it.
        InterlockedExchange(&Worker->Download.Done, 1);
        KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
    });
    ASSERT_EQ(PlvFileReadSLSPrefetch_CompleteWorkFile(&Alice.Rx), STATUS_SUCCESS);
    Ending.join();
    std::vector<UCHAR> Want = Expected(0, 5000);
    EXPECT_EQ(WorkBytes(), std::string(Want.begin(), Want.end()));
    // The buffer went to the RAM read cache at the stop.
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Alice.Map, u"Document-5", Time, 5000, NULL, 0, 5000, NULL), STATUS_SUCCESS);
    PlvRangeMap_Release(S(), Map);
}

}  // namespace
