// The write path: the mode an open writes in, random-access writes into
// the work file with the sizes they move, block-file and streamed writes
// handed to an upload job (a stand-in worker takes the streamed blocks),
// and the extension callbacks.
#include "rangemaptest.h"

#include "mrxwrite.h"
#include "plvhttpclient.h"
#include "settings.h"

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Counts finished requests. Write sets it to 0 before each request and polls it while one is
// pended, and the worker thread raises it through RxLowIoCompletion, hence the atomic.
std::atomic<int> Completed{0};

NTSTATUS NoteCompletion(PRX_CONTEXT)
{
    Completed++;
    return STATUS_SUCCESS;
}

// An upload job as the uploader leaves it for the writers: events set up,
// the announced size, block files under the test root.
struct TestJob {
    explicit TestJob(ULONG Flags, LONGLONG EndOfFile, const std::u16string& BlockPrefix = u"")
    {
        Job.Flags = Flags;
        Job.EndOfFile = EndOfFile;
        // The two notification events stay signalled once set, so a wait that starts later still
        // sees them. The synchronization events release one waiter per set. WriterSlot starts
        // signalled because no write is under way yet, and otherwise the first one would find no
        // free slot.
        KeInitializeEvent(&Job.Kill, NotificationEvent, FALSE);
        KeInitializeEvent(&Job.BlockReady, SynchronizationEvent, FALSE);
        KeInitializeEvent(&Job.Done, SynchronizationEvent, FALSE);
        KeInitializeEvent(&Job.WriterSlot, SynchronizationEvent, TRUE);
        KeInitializeEvent(&Job.Ended, NotificationEvent, FALSE);
        Prefix = BlockPrefix;
        // The job points into Prefix and holds no copy, so the string must stay unchanged while
        // the job is in use. Both lengths are in bytes, two for each char16_t, and leave out the
        // terminating NUL.
        Job.BlockPathPrefix.Buffer = Prefix.data();
        Job.BlockPathPrefix.Length = Job.BlockPathPrefix.MaximumLength = (USHORT)(Prefix.size() * 2);
    }
    // Plays the worker of the direct variant: takes each ready block. In
    // the asynchronous variant it takes the handed-over request instead,
    // completes it and frees the writers' slot.
    void StartWorker()
    {
        Worker = std::thread([this] {
            while (!Stop) {
                LARGE_INTEGER Slice;
                // A negative time is relative and counts units of 100 ns, so -100000 is 10 ms. The
                // wait has to run out by itself, or the loop would not look at Stop again once no
                // more blocks come.
                Slice.QuadPart = -100000;
                if (KeWaitForSingleObject(&Job.BlockReady, Executive, KernelMode, FALSE, &Slice) != STATUS_SUCCESS)
                    continue;
                // The block is only lent to the worker, so its bytes are copied before the writer
                // gets an answer and may give up the buffer.
                const auto* Bytes = static_cast<const char*>(Job.BlockAddress);
                Sent.append(Bytes, Job.BlockLength);
                if ((Job.Flags & UPLOAD_JOB_ASYNC) == 0) {
                    // The status goes in before Done is set, so that the writer it wakes finds the
                    // answer. BytesDelivered is not touched in this branch: the direct tests still
                    // expect it to grow, so there the write path does the counting.
                    InterlockedExchange(&Job.JobStatus, (LONG)UPLOAD_JOB_SENDING);
                    KeSetEvent(&Job.Done, IO_NO_INCREMENT, FALSE);
                    continue;
                }
                // The exchange takes the request and leaves NULL in one step, so the same request
                // cannot be picked up and completed a second time.
                auto Write = (PRX_CONTEXT)InterlockedExchangePointer(&Job.PendingContext, NULL);
                Job.BytesDelivered += Job.BlockLength;
                // Status and size must be in the request before it is completed, because Write
                // reads StoreStatus as soon as Completed is no longer 0.
                Write->StoreStatus = STATUS_SUCCESS;
                Write->InformationToReturn = Job.BlockLength;
                RxLowIoCompletion(Write);
                // This comes last: with the slot free another writer may fill in the job's block
                // fields, and the worker reads nothing of them until the next BlockReady.
                KeSetEvent(&Job.WriterSlot, IO_NO_INCREMENT, FALSE);
            }
        });
    }
    ~TestJob()
    {
        // The thread works on this object, and destroying a std::thread that is still joinable
        // ends the program, so it is stopped and joined first; it notices Stop after at most one
        // 10 ms wait. Pieces that are still parked are freed afterwards, when no worker uses the
        // job.
        Stop = true;
        if (Worker.joinable())
            Worker.join();
        PtrVector_FreeItems(&Job.PieceList);
    }
    UPLOADTHREADPARAMS Job{};
    std::u16string Prefix;
    std::thread Worker;
    std::atomic<bool> Stop{false};
    // Holds the blocks in the order the worker took them. The worker appends before it answers, so
    // a test may compare the string once its Write has returned.
    std::string Sent;
};

class WritePathTest : public RangeMapTest {
protected:
    void SetUp() override
    {
        RangeMapTest::SetUp();
        // The starting point is an existing server document that was opened, not created. Tests
        // that need another kind of open change these fields themselves.
        Alice.Open.OpenKind = PlvOpenKind_ServerObject;
        Alice.Open.CreateAction = FILE_OPENED;
    }
    void TearDown() override
    {
        // The jobs are locals of the test bodies and are gone by now, so the pointer is cleared
        // before the base class takes the open apart.
        Alice.Open.UploadJob = NULL;
        RangeMapTest::TearDown();
    }
    void GiveWorkFile(const std::string& Bytes)
    {
        MakeFile(Disk("[Collection-12]report.docx"));
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // disk before the file is opened below.
        std::ofstream(Disk("[Collection-12]report.docx"), std::ios::binary) << Bytes;
        Alice.Open.WorkFileHandle = Filesys_Open(Work16(u"[Collection-12]report.docx").c_str(), FSOPEN_READWRITE);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(Alice.Open.WorkFileHandle, nullptr);
        // The open and the FCB both start with the true size. A later change in any of these
        // fields therefore comes from the write under test.
        Alice.Open.StandardInfo.EndOfFile.QuadPart = (LONGLONG)Bytes.size();
        Alice.Fcb.Header.FileSize.QuadPart = (LONGLONG)Bytes.size();
        Alice.Fcb.Header.ValidDataLength.QuadPart = (LONGLONG)Bytes.size();
    }
    std::string WorkBytes()
    {
        std::ifstream In(Disk("[Collection-12]report.docx"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    void UseJob(TestJob& J)
    {
        // Both fields are needed: a job without the upload state, or the state without a job,
        // still gives random access.
        Alice.Open.SeqUploadState = 1;
        Alice.Open.UploadJob = &J.Job;
    }
    // One write through the low-I/O routine (streamed writes through their
    // worker routine, run here), or through Routine.
    NTSTATUS Write(LONGLONG Offset, const std::string& Bytes, bool MapBuffer = true,
                   NTSTATUS (*Routine)(PRX_CONTEXT) = nullptr)
    {
        // The MDL describes this copy, so it has to live until the request is finished. That is
        // why a pended write is waited for here and the MDL is freed only after the wait.
        std::string Data = Bytes;
        PMDL Mdl = IoAllocateMdl(Data.data(), (ULONG)Data.size(), FALSE, FALSE, NULL);
        EXPECT_NE(Mdl, nullptr);
        MmBuildMdlForNonPagedPool(Mdl);
        auto& P = Alice.Rx.LowIoContext.ParamsFor.ReadWrite;
        // Without the MDL the request has a length but no mapped buffer, which the write routines
        // refuse as an invalid parameter.
        P.Buffer = MapBuffer ? Mdl : NULL;
        P.ByteOffset = Offset;
        P.ByteCount = (ULONG)Data.size();
        // Cleared for each request, so that a size seen after a refusal cannot be left over from
        // the write before.
        Alice.Rx.InformationToReturn = 0;
        Alice.Rx.LowIoContext.CompletionRoutine = NoteCompletion;
        // This has to happen before the routine is called, because the worker may complete an
        // asynchronous write before the routine has even returned.
        Completed = 0;
        if (Routine == nullptr)
            Routine = PlvMRxGetWriteMode(&Alice.Rx) == PlvWriteMode_Streamed ? PlvMRxWriteSequential : PlvMRxWrite;
        NTSTATUS Status = Routine(&Alice.Rx);
        // A pended write is the worker's until it completes it.
        if (Status == STATUS_PENDING) {
            // Gives up after 12000 rounds of 10 ms, about two minutes; the check below then
            // reports the missing completion. The caller gets the final status from StoreStatus
            // and never sees STATUS_PENDING.
            for (int Wait = 0; Wait < 12000 && Completed == 0; Wait++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(1, Completed.load());
            Status = Alice.Rx.StoreStatus;
        }
        IoFreeMdl(Mdl);
        P.Buffer = NULL;
        return Status;
    }
};

TEST_F(WritePathTest, TheModeFollowsTheUploadJob)
{
    TestJob Blocks(UPLOAD_JOB_BLOCK_FILES, 100);
    TestJob Direct(0, 100);
    EXPECT_EQ(PlvMRxGetWriteMode(&Alice.Rx), PlvWriteMode_RandomAccess);
    Alice.Open.UploadJob = &Direct.Job;
    EXPECT_EQ(PlvMRxGetWriteMode(&Alice.Rx), PlvWriteMode_RandomAccess);  // no upload state
    Alice.Open.SeqUploadState = 1;
    EXPECT_EQ(PlvMRxGetWriteMode(&Alice.Rx), PlvWriteMode_Streamed);
    Alice.Open.UploadJob = &Blocks.Job;
    EXPECT_EQ(PlvMRxGetWriteMode(&Alice.Rx), PlvWriteMode_BlockFiles);
    TestJob Async(UPLOAD_JOB_ASYNC, 100);
    Alice.Open.UploadJob = &Async.Job;
    EXPECT_EQ(PlvMRxGetWriteMode(&Alice.Rx), PlvWriteMode_Async);
}

TEST_F(WritePathTest, ARandomAccessWriteGoesIntoTheWorkFile)
{
    GiveWorkFile(std::string(1000, 'o'));
    ASSERT_EQ(Write(100, "abc"), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 3u);
    EXPECT_EQ(Alice.Rx.StoreStatus, STATUS_SUCCESS);
    // Three bytes at offset 100 move the position to 103. The text read from 99 on shows that the
    // neighbours on both sides were left alone.
    EXPECT_EQ(Alice.Open.FilePosition, 103);
    EXPECT_EQ(Alice.Open.ChangeCount, 1);
    EXPECT_NE(Alice.Open.BasicInfo.LastWriteTime.QuadPart, Time);
    EXPECT_EQ(WorkBytes().substr(99, 5), "oabco");
    // Inside the file: the sizes stay.
    EXPECT_EQ(Alice.Open.StandardInfo.EndOfFile.QuadPart, 1000);
    EXPECT_EQ(Alice.Fcb.Header.FileSize.QuadPart, 1000);

    // Ending exactly at 8192: one more allocation unit.
    ASSERT_EQ(Write(8000, std::string(192, 'e')), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.StandardInfo.EndOfFile.QuadPart, 8192);
    // The allocation is the next multiple of 4096 above the size, even if the size is a multiple
    // itself: 8000 + 192 gives 8192, and that gives 12288.
    EXPECT_EQ(Alice.Open.StandardInfo.AllocationSize.QuadPart, 8192 + 4096);
    EXPECT_EQ(Alice.Fcb.Header.FileSize.QuadPart, 8192);
    EXPECT_EQ(Alice.Fcb.Header.ValidDataLength.QuadPart, 8192);
    EXPECT_EQ(Alice.Fcb.Header.AllocationSize.QuadPart, 8192 + 4096);
    EXPECT_EQ(WorkBytes().size(), 8192u);
}

TEST_F(WritePathTest, AWriteMakesANewDocumentLocalContent)
{
    GiveWorkFile("");
    // The write looks at how the file came to be: a server document created by this open becomes
    // local only and is marked read-only in the requested attributes.
    Alice.Open.CreateAction = FILE_CREATED;
    ASSERT_EQ(Write(0, "new"), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.OpenKind, (ULONG)PlvOpenKind_LocalOnly);
    EXPECT_EQ(Alice.Open.RequestedAttributes & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    // A local folder's file stays what it is.
    Alice.Open.OpenKind = PlvOpenKind_LocalFolder;
    Alice.Open.RequestedAttributes = 0;
    // CreateAction is still FILE_CREATED here, so it is the open kind alone that keeps the
    // attributes at 0. Offset 3 continues right behind "new".
    ASSERT_EQ(Write(3, "more"), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.OpenKind, (ULONG)PlvOpenKind_LocalFolder);
    EXPECT_EQ(Alice.Open.RequestedAttributes, 0);
    EXPECT_EQ(WorkBytes(), "newmore");
}

TEST_F(WritePathTest, RandomAccessRefusals)
{
    EXPECT_EQ(Write(0, "x"), STATUS_INTERNAL_ERROR);  // no work file
    GiveWorkFile("data");
    // Each step breaks one condition and puts it right again, so each status can be traced to its
    // cause. The file contents are compared at the end to show that no refusal wrote anything.
    Alice.Open.CheckinUiFailed = 1;
    EXPECT_EQ(Write(0, "x"), STATUS_ACCESS_DENIED);
    Alice.Open.CheckinUiFailed = 0;
    EXPECT_EQ(Write(0, "x", false), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Write(0, ""), STATUS_INVALID_PARAMETER);
    TestJob Direct(0, 100);
    UseJob(Direct);
    // The routine is named because Write would choose the streamed one for this job. Called
    // directly, it refuses an open that has a streaming upload.
    EXPECT_EQ(Write(0, "x", true, PlvMRxWriteRandomAccessFileBuffering), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WorkBytes(), "data");
}

TEST_F(WritePathTest, BlockFileWritesComeInOrder)
{
    fs::create_directories(TestDiskPath(Root(), "Temp\\alice"));
    // The files are named by this prefix, a number counted from 1 and ".blk". With 1000 bytes
    // announced, the last write below starts at the right place, 350, but would end at 1050.
    TestJob Blocks(UPLOAD_JOB_BLOCK_FILES, 1000, u"\\DosDevices\\C:\\Temp\\alice\\Document-5_1_");
    UseJob(Blocks);
    ASSERT_EQ(Write(0, std::string(100, '1')), STATUS_SUCCESS);
    ASSERT_EQ(Write(100, std::string(200, '2')), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.FilePosition, 300);
    // A gap or a rewrite is refused and stores nothing.
    EXPECT_EQ(Write(350, "gap"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Write(200, "again"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 0u);
    // The position is still 300 after both refusals, so the next write in order is taken and
    // becomes block 3, with no number skipped.
    ASSERT_EQ(Write(300, std::string(50, '3')), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 50u);
    EXPECT_EQ(Alice.Open.ChangeCount, 3);
    EXPECT_EQ(Blocks.Job.BlocksWritten, 3);
    for (auto [Number, Size] : {std::pair{1, 100u}, {2, 200u}, {3, 50u}})
        EXPECT_EQ(fs::file_size(TestDiskPath(Root(), "Temp\\alice\\Document-5_1_" + std::to_string(Number) + ".blk")),
                  Size);
    EXPECT_FALSE(fs::exists(TestDiskPath(Root(), "Temp\\alice\\Document-5_1_4.blk")));
    // Nothing announced beyond: refused.
    EXPECT_EQ(Write(350, std::string(700, '4')), STATUS_INVALID_PARAMETER);
}

// A streamed write ahead of the sent bytes waits on disk as a block file
// and follows the write that fills the gap before it.
TEST_F(WritePathTest, StreamedWritesAheadAreParkedUntilTheGapIsFilled)
{
    fs::create_directories(TestDiskPath(Root(), "Temp\\alice"));
    const fs::path Block1 = TestDiskPath(Root(), "Temp\\alice\\Document-5_1_1.blk");
    TestJob Direct(0, 12288, u"\\DosDevices\\C:\\Temp\\alice\\Document-5_1_");
    UseJob(Direct);
    Direct.StartWorker();
    ASSERT_EQ(Write(0, std::string(4096, 'a')), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 4096u);
    // The gap from 4096 to 8192 is still open. The write is reported as done with its full size
    // although its bytes are only parked, and neither the position nor Sent moves.
    ASSERT_EQ(Write(8192, std::string(4096, 'c')), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 4096u);
    EXPECT_EQ(Alice.Open.FilePosition, 4096);
    EXPECT_EQ(Direct.Sent, std::string(4096, 'a'));
    ASSERT_TRUE(fs::exists(Block1));
    EXPECT_EQ(fs::file_size(Block1), 4096u);
    EXPECT_EQ(Direct.Job.PieceBytes, 4096);
    // This one call sends two blocks: its own bytes up to 8192, then the parked piece up to 12288.
    // The block file and the list entry are gone afterwards.
    ASSERT_EQ(Write(4096, std::string(4096, 'b')), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.FilePosition, 12288);
    EXPECT_EQ(Direct.Job.BytesDelivered, 12288);
    EXPECT_EQ(Direct.Sent, std::string(4096, 'a') + std::string(4096, 'b') + std::string(4096, 'c'));
    EXPECT_FALSE(fs::exists(Block1));
    EXPECT_EQ(Direct.Job.PieceBytes, 0);
    EXPECT_EQ(Direct.Job.PieceList.Count, 0);
    // Everything announced was sent: a repeat inside is dropped, anything
    // beyond can never go.
    EXPECT_EQ(Write(100, "zz"), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 2u);
    // 12000 + 300 is 12300, past the announced 12288. The write is refused as a whole, and the
    // part that lies inside is not sent either.
    EXPECT_EQ(Write(12000, std::string(300, 'z')), STATUS_END_OF_FILE);
    EXPECT_EQ(Direct.Sent.size(), 12288u);
    // A worker that has ended fails the write with its status.
    Direct.Job.EndOfFile = 20000;
    // With the size raised to 20000 a write at 12288 would be in order, so the failure can only
    // come from the ended worker. Its status has to be in place before Ended is set.
    Direct.Job.NtStatus = STATUS_CONNECTION_RESET;
    KeSetEvent(&Direct.Job.Ended, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(Write(12288, "late"), STATUS_CONNECTION_RESET);
}

// Writers that are not serialised cannot park: a write ahead is refused.
TEST_F(WritePathTest, UnserialisedStreamedWritesAheadAreRefused)
{
    PlvSequentialWriteOptions = PLV_SEQWRITE_PARALLEL_WRITERS;
    // No block path is given, as nothing may be parked in this test. The refused write must leave
    // both the reported size and Sent as they were.
    TestJob Direct(0, 12288);
    UseJob(Direct);
    Direct.StartWorker();
    ASSERT_EQ(Write(0, std::string(4096, 'a')), STATUS_SUCCESS);
    EXPECT_EQ(Write(8192, std::string(4096, 'c')), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 0u);
    EXPECT_EQ(Direct.Sent, std::string(4096, 'a'));
    // The option is a global and outlives the test, and the other streamed tests count on writes
    // being serialised.
    PlvSequentialWriteOptions = 0;
}

// An asynchronous write pends with its request handed to the worker, which
// completes it; refusals are answered at once and complete nothing.
TEST_F(WritePathTest, AsynchronousWritesPendUntilTheWorkerCompletesThem)
{
    TestJob Async(UPLOAD_JOB_ASYNC, 12288);
    UseJob(Async);
    Async.StartWorker();
    ASSERT_EQ(Write(0, std::string(4096, 'a')), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 4096u);
    EXPECT_EQ(Write(8192, std::string(4096, 'c')), STATUS_INVALID_PARAMETER);
    // Write has set the counter to 0, so this shows that the refusal came back as the routine's
    // own result and did not go through the completion routine as well.
    EXPECT_EQ(Completed.load(), 0);
    EXPECT_EQ(Alice.Rx.StoreStatus, STATUS_INVALID_PARAMETER);
    ASSERT_EQ(Write(4096, std::string(8192, 'b')), STATUS_SUCCESS);
    EXPECT_EQ(Async.Sent, std::string(4096, 'a') + std::string(8192, 'b'));
    // The range was sent long ago, so the write succeeds at once without reaching the worker, and
    // again nothing is completed.
    EXPECT_EQ(Write(100, "zz"), STATUS_SUCCESS);
    EXPECT_EQ(Completed.load(), 0);
    EXPECT_EQ(Write(12000, std::string(300, 'z')), STATUS_END_OF_FILE);
    EXPECT_EQ(Async.Sent.size(), 12288u);
    // A worker that has ended takes nothing more: its status at once.
    Async.Job.EndOfFile = 20000;
    Async.Job.NtStatus = STATUS_CONNECTION_RESET;
    KeSetEvent(&Async.Job.Ended, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(Write(12288, "late"), STATUS_CONNECTION_RESET);
    // The refused request must not stay behind in the job, where a worker would pick it up
    // although its writer already has an answer.
    EXPECT_EQ(Async.Job.PendingContext, nullptr);
}

TEST_F(WritePathTest, SequentialWritesNeedAJob)
{
    Alice.Open.SeqUploadState = 1;
    EXPECT_EQ(Write(0, "x"), STATUS_INTERNAL_ERROR);  // random access: no work file
    EXPECT_EQ(Write(0, "x", true, PlvMRxWriteSequential), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(Write(0, "x", true, PlvMRxWriteSequentialBlockBuffering), STATUS_INTERNAL_ERROR);
    // The buffer is checked before the job: both are missing here, and the status is the one for
    // the missing buffer.
    EXPECT_EQ(Write(0, "x", false, PlvMRxWriteSequential), STATUS_INVALID_PARAMETER);
}

TEST_F(WritePathTest, ExtendingSetsTheSizesButNotTheValidData)
{
    LARGE_INTEGER NewSize, NewAllocation;
    NewSize.QuadPart = 5000;
    // Without a work file the extension answers with another status than a write, which gives
    // STATUS_INTERNAL_ERROR.
    EXPECT_EQ(PlvMRxExtendForCache(&Alice.Rx, &NewSize, &NewAllocation), STATUS_OBJECT_NAME_NOT_FOUND);
    GiveWorkFile(std::string(1000, 'x'));
    ASSERT_EQ(PlvMRxExtendForCache(&Alice.Rx, &NewSize, &NewAllocation), STATUS_SUCCESS);
    EXPECT_EQ(NewAllocation.QuadPart, 8192);
    // The valid data length ends up at the file size from before the extension: 1000 here, and
    // 5000 after the second call below. The file on disk grows at once.
    EXPECT_EQ(Alice.Fcb.Header.ValidDataLength.QuadPart, 1000);
    EXPECT_EQ(Alice.Fcb.Header.FileSize.QuadPart, 5000);
    EXPECT_EQ(Alice.Fcb.Header.AllocationSize.QuadPart, 8192);
    EXPECT_EQ(Alice.Open.StandardInfo.EndOfFile.QuadPart, 5000);
    EXPECT_EQ(Alice.Open.StandardInfo.AllocationSize.QuadPart, 8192);
    EXPECT_EQ(Alice.Open.ChangeCount, 1);
    EXPECT_EQ(fs::file_size(Disk("[Collection-12]report.docx")), 5000u);
    // The allocation may go unasked.
    NewSize.QuadPart = 8192;
    ASSERT_EQ(PlvMRxExtendForCache(&Alice.Rx, &NewSize, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Fcb.Header.AllocationSize.QuadPart, 12288);
    EXPECT_EQ(Alice.Fcb.Header.ValidDataLength.QuadPart, 5000);
}

}  // namespace
