/*
 * Tests the ring buffer that takes trace lines and the writer thread that moves them to the log
 * file or, in capture mode, to a buffer read out by request. Some tests run the thread and wait
 * for its results. Others keep it idle, so that counts and offsets in the shared State can be
 * checked exactly, and step the flush or the drain by hand with a writer record of their own. The
 * ring size must be set before a start, since a size of 0 refuses both the writer and capture.
 */
#include "tracetest.h"

#include "nt/handle.h"

#include <vector>

#include <sys/stat.h>

// The ring helpers expect a running ring, as StartIdle makes it. The capture helpers build the
// request block and take the reply apart, so that tests deal with sizes, flags and text alone.
class TraceRingTest : public TraceFixture {
protected:
    // A running ring whose writer stays idle: without a log file name it
    // leaves the text in the ring.
    void StartIdle(ULONG Capacity)
    {
        PlvTraceLogBufferSize = Capacity;
        // The name is saved and blanked before the start; otherwise the new thread could empty the
        // ring into the file before the test looks at it.
        SavedName = PlvLogFileName;
        PlvLogFileName[0] = 0;
        ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
        ASSERT_NE(State->TraceWriterRecord, nullptr);
        ASSERT_EQ(State->TraceCapacity, Capacity);
        ASSERT_EQ(State->TraceRingFlags & TRACE_RING_RUNNING, TRACE_RING_RUNNING);
    }

    // StartIdle must have run before, as it fills SavedName. After this a flush can open the log
    // file again.
    void RestoreName() { std::copy(SavedName.begin(), SavedName.end() + 1, PlvLogFileName); }

    void Write(const std::string& Text) { ASSERT_EQ(TraceLog_BufferWrite(State, Text.data(), (ULONG)Text.size()), STATUS_SUCCESS); }

    // Takes up to Maximum bytes out of the ring and cuts the result to the count delivered. Lost
    // may be null; the ring clears its loss count all the same.
    std::string Read(ULONG Maximum, ULONG* Lost)
    {
        std::string Out(Maximum, '\0');
        ULONG Count = 0;
        EXPECT_EQ(TraceLog_BufferRead(State, Out.data(), Maximum, &Count, Lost), STATUS_SUCCESS);
        Out.resize(Count);
        return Out;
    }

    // Command 2 into a reply of OutputLength bytes.
    NTSTATUS CopyOut(ULONG Size, USHORT Flags, ULONG OutputLength, PlvDebugInfoReply* Header, std::string* Text)
    {
        PlvDebugInfoRequest Request = {};
        Request.Command = DEBUGINFO_READ_CAPTURE;
        Request.Flags = Flags;
        Request.Size = Size;
        // At least one header long, even when the call is told of less, so that copying the header
        // below stays inside the buffer. CopyOutChecksItsRequest passes a length of 4.
        std::vector<UCHAR> Reply(std::max<size_t>(OutputLength, sizeof(PlvDebugInfoReply)));
        // Preset so that finding 0 after a failure proves that the call wrote it.
        ULONG_PTR Information = 99;
        NTSTATUS Status = TraceLog_CopyOut(State, &Request, Reply.data(), OutputLength, &Information);
        memcpy(Header, Reply.data(), sizeof(*Header));
        if (NT_SUCCESS(Status)) {
            EXPECT_GE(Information, sizeof(PlvDebugInfoReply));
            // Information includes the 8 bytes of the header, so 13 means 5 bytes of text.
            Text->assign((const char*)Reply.data() + 8, Information - 8);
        } else {
            EXPECT_EQ(Information, 0u);
        }
        return Status;
    }

    // A size above 0 starts capture with a buffer of that size; 0 ends it.
    NTSTATUS SetCapture(ULONG Size)
    {
        PlvDebugInfoRequest Request = {};
        Request.Command = DEBUGINFO_SET_CAPTURE;
        Request.Size = Size;
        return TraceLog_Control(State, &Request);
    }

    // A read of size 0 takes nothing out, and Length then tells how many bytes are held. This can
    // be polled without disturbing the capture.
    ULONG CaptureUsed()
    {
        PlvDebugInfoReply Header;
        std::string Text;
        EXPECT_EQ(CopyOut(0, 0, 64, &Header, &Text), STATUS_SUCCESS);
        return Header.Length;
    }

    std::u16string SavedName;
};

TEST_F(TraceRingTest, RefusedWhileStopped)
{
    char Buffer[8];
    // Preset to 5 to show that a refused read still clears both counts.
    ULONG Count = 5, Lost = 5;
    EXPECT_EQ(TraceLog_BufferWrite(State, "x", 1), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(TraceLog_BufferRead(State, Buffer, sizeof(Buffer), &Count, &Lost), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(Lost, 0u);
    // A ring-mode line is lost while no writer runs.
    PlvTraceLogBufferSize = 64;
    EXPECT_FALSE(TraceLog_Write("x", 1, NULL, 0, TRUE));
    PlvLog_Text(TRACE_TRANSPORT, 1, "lost");
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(TraceRingTest, StartRefusals)
{
    PlvTraceLogBufferSize = 0;
    EXPECT_EQ(TraceLog_Start(State), STATUS_NOT_SUPPORTED);
    PlvTraceLogBufferSize = 64;
    // Journal mode rules out the ring even though a size is set.
    PlvEventLogOptions = EVENTLOG_JOURNALS;
    EXPECT_EQ(TraceLog_Start(State), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(State->TraceWriterRecord, nullptr);
    EXPECT_EQ(State->TraceBuffer, nullptr);

    // Without memory for the writer record nothing starts.
    PlvEventLogOptions = 1;
    // The failed start must leave no record, buffer or flag behind, so that the same call can
    // succeed right after it.
    NtTest_FailAllocations(1);
    EXPECT_EQ(TraceLog_Start(State), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(State->TraceWriterRecord, nullptr);
    EXPECT_EQ(State->TraceBuffer, nullptr);
    EXPECT_EQ(State->TraceRingFlags, 0u);

    // A second start keeps the running writer.
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    // The second start must answer success and leave this very record in place, not put a new one
    // there.
    TraceWriter* Writer = State->TraceWriterRecord;
    EXPECT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    EXPECT_EQ(State->TraceWriterRecord, Writer);
    EXPECT_EQ(Writer->ChunkSize, TRACE_WRITER_CHUNK_SIZE);
}

// One write into this ring of 64 keeps at most 32 bytes: of 100 characters those from index 68 on
// remain. The tests below therefore fill the ring in pieces of 32 bytes or less.
TEST_F(TraceRingTest, LongTextKeepsItsTail)
{
    StartIdle(64);
    std::string Text;
    for (int Index = 0; Index < 100; Index++)
        Text += (char)('0' + Index % 10);
    Write(Text);
    EXPECT_EQ(State->TraceUsed, 32u);
    ULONG Lost = 9;
    EXPECT_EQ(Read(100, &Lost), Text.substr(68));
    // The cut head does not count as lost.
    EXPECT_EQ(Lost, 0u);
}

TEST_F(TraceRingTest, OverflowDropsTheOldestBytes)
{
    StartIdle(64);
    // The three writes make 90 bytes for a ring of 64. The oldest 26 are overwritten, which leaves
    // 4 of the 30 A.
    Write(std::string(30, 'A'));
    Write(std::string(30, 'B'));
    Write(std::string(30, 'C'));
    EXPECT_EQ(State->TraceUsed, 64u);
    EXPECT_EQ(State->TraceLostBytes, 26u);
    EXPECT_EQ(State->TraceRingFlags & TRACE_RING_LOST, TRACE_RING_LOST);
    ULONG Lost = 0;
    EXPECT_EQ(Read(10, &Lost), std::string(4, 'A') + std::string(6, 'B'));
    EXPECT_EQ(Lost, 26u);
    // The loss is reported once.
    EXPECT_EQ(Read(100, &Lost), std::string(24, 'B') + std::string(30, 'C'));
    EXPECT_EQ(Lost, 0u);
    EXPECT_EQ(State->TraceUsed, 0u);
    // Without a lost count asked for, the loss is still cleared.
    Write(std::string(30, 'D'));
    Write(std::string(30, 'E'));
    // 70 bytes in all, so 6 D are lost and 24 stay. The read of one byte clears the loss, and the
    // next one returns the other 23 and reports 0.
    Write(std::string(10, 'F'));
    EXPECT_EQ(Read(1, nullptr), "D");
    EXPECT_EQ(Read(100, &Lost), std::string(23, 'D') + std::string(30, 'E') + std::string(10, 'F'));
    EXPECT_EQ(Lost, 0u);
}

TEST_F(TraceRingTest, WritesAndReadsWrapAtTheEnd)
{
    StartIdle(64);
    Write(std::string(32, 'a'));
    Write(std::string(32, 'b'));
    // Ending exactly at the end leaves the offset at the capacity.
    EXPECT_EQ(State->TraceWriteOffset, 64u);
    ULONG Lost = 0;
    // Takes the 32 a and 8 of the b, which leaves 24 b at the end of the ring.
    EXPECT_EQ(Read(40, &Lost), std::string(32, 'a') + std::string(8, 'b'));
    Write("0123456789");
    // An offset equal to the capacity continues at 0, so the ten digits lie at the start of the
    // ring. The 24 b are older and are still read first.
    EXPECT_EQ(State->TraceWriteOffset, 10u);
    EXPECT_EQ(Read(100, &Lost), std::string(24, 'b') + "0123456789");
    // A write across the end is split; the read follows it.
    Write(std::string(30, 'x'));
    Write(std::string(30, 'y'));
    // From offset 10 the x reach up to 40. Of the y, 24 fit before the end and the other 6 go to
    // the start.
    EXPECT_EQ(State->TraceWriteOffset, 6u);
    EXPECT_EQ(Read(100, &Lost), std::string(30, 'x') + std::string(30, 'y'));
    EXPECT_EQ(Lost, 0u);
    // Reading an empty ring gives nothing.
    EXPECT_EQ(Read(100, &Lost), "");
}

TEST_F(TraceRingTest, LinesEnterTheRingWhole)
{
    StartIdle(256);
    // The last argument asks for a line end. The second call does without, so the text of the
    // third follows on the same line.
    EXPECT_TRUE(TraceLog_Write("pre ", 4, "text", 4, TRUE));
    EXPECT_TRUE(TraceLog_Write("plain", 5, NULL, 0, FALSE));
    EXPECT_TRUE(TraceLog_Write("end", 3, NULL, 0, TRUE));
    ULONG Lost = 0;
    EXPECT_EQ(Read(256, &Lost), "pre text\nplainend\n");
    // Without memory to join the parts the line is dropped.
    NtTest_FailAllocations(1);
    EXPECT_FALSE(TraceLog_Write("pre ", 4, "text", 4, TRUE));
    // Nothing of a dropped line may be left in the ring, not even its first part.
    EXPECT_EQ(State->TraceUsed, 0u);
}

// The writer thread moves golden lines into PLVMRX(...).log with LF line
// ends and stops cleanly.
TEST_F(TraceRingTest, WriterWritesGoldenLinesToTheLogFile)
{
    // Compared after the stop, to show that starting, writing and stopping leave no handle open.
    ULONG Handles = NtHandle_OpenCount();
    PlvTraceLogBufferSize = 65536;
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    PlvLog_Text(TRACE_TRANSPORT, 1, "first");
    // TRACE_UTILITY alone does not pass, as the next call shows. Together with TRACE_TRANSPORT it
    // does, and both bits appear as E82.
    PlvLog_Printf(TRACE_UTILITY | TRACE_TRANSPORT, 2, "second %d", 2);
    PlvLog_Text(TRACE_UTILITY, 1, "never");
    // The text brings its own line end, so no second one is added, and C8 counts it.
    PlvLog_Text(TRACE_TRANSPORT, 0, "own end\n");
    // The top bit of the level word puts a date line before the text; the level printed is still
    // 1.
    PlvLog_Text(TRACE_TRANSPORT, 0x80000001, "dated");
    ASSERT_TRUE(WaitFor([&] { return ReadLogStamped().find("dated") != std::string::npos; }));
    // Nothing waits for this line, so the stop itself must see to it that the rest of the ring is
    // written before the thread ends.
    PlvLog_Text(TRACE_SYSTEM_FILE, 3, "last");
    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
    EXPECT_EQ(State->TraceWriterRecord, nullptr);
    EXPECT_EQ(State->TraceBuffer, nullptr);
    EXPECT_EQ(State->TraceRingFlags, 0u);
    EXPECT_EQ(State->TraceCapacity, 0u);
    EXPECT_EQ(NtHandle_OpenCount(), Handles);

    struct stat St;
    ASSERT_EQ(stat(LogPath().c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);  // for root alone
    std::string Log = ReadLogStamped();
    // The date changes from run to run, so a fixed word replaces it before the comparison.
    std::regex Date("\\[\\d{4}/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d GMT\\]\n");
    Log = std::regex_replace(Log, Date, "[DATE]\n");
    EXPECT_EQ(Log, "P3A4-T1F08@T[E2-L1-C5] first\n"
                   "P3A4-T1F08@T[E82-L2-C8] second 2\n"
                   "P3A4-T1F08@T[E2-L0-C8] own end\n"
                   "[DATE]\n"
                   "P3A4-T1F08@T[E2-L1-C5] dated\n"
                   "P3A4-T1F08@T[E4-L3-C4] last\n");

    // Stopped: lines are refused again, and a restart works.
    PlvLog_Text(TRACE_TRANSPORT, 1, "stopped");
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    PlvLog_Text(TRACE_TRANSPORT, 1, "again");
    // A writer stopped before its first look at the state ends at once.
    ASSERT_TRUE(WaitFor([&] { return ReadLog().find("again") != std::string::npos; }));
    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
    // The line refused while stopped must not turn up later through the new writer.
    EXPECT_EQ(ReadLogStamped().find("stopped"), std::string::npos);
    EXPECT_NE(ReadLogStamped().find("P3A4-T1F08@T[E2-L1-C5] again\n"), std::string::npos);
    // Stopping a stopped writer is harmless.
    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
}

TEST_F(TraceRingTest, ConcurrentStartsAndStopsKeepOneWriter)
{
    PlvTraceLogBufferSize = 4096;
    std::vector<std::thread> Threads;
    for (int Index = 0; Index < 4; Index++)
        Threads.emplace_back([this, Index] {
            for (int Round = 0; Round < 20; Round++) {
                // In each round two threads start while the other two stop, and they change places
                // in the next. Both calls must succeed whatever state they meet, so starting a
                // running writer or stopping a stopped one is no error.
                if ((Round + Index) % 2 == 0)
                    EXPECT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
                else
                    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
                // May meet a running or a stopped ring. It puts writes in the way of starts and
                // stops, and whether the line survives is not checked.
                PlvLog_Text(TRACE_TRANSPORT, 1, "busy");
            }
        });
    for (auto& Thread : Threads)
        Thread.join();
    // The last call of the threads may have been a start or a stop, so start once more to reach a
    // known state.
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    EXPECT_EQ(State->TraceCapacity, 4096u);
    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
}

TEST_F(TraceRingTest, FlushReportsLostBytesBeforeTheChunk)
{
    StartIdle(64);
    Write(std::string(30, 'A'));
    Write(std::string(30, 'B'));
    Write(std::string(30, 'C'));
    RestoreName();
    // One step of the writer with a record of its own.
    auto* Writer = new TraceWriter();
    // TraceLog_Start sets this in its own record; a record made by hand needs it before a flush.
    Writer->ChunkSize = TRACE_WRITER_CHUNK_SIZE;
    EXPECT_EQ(TraceLog_FlushToFile(State, Writer), STATUS_SUCCESS);
    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
    // The 26 lost bytes are older than the 64 still held, so their notice comes first. It is
    // written without the prefix of a trace line.
    EXPECT_EQ(ReadLog(), "\n\t[DATA LOST 26 bytes]\n" + std::string(4, 'A') + std::string(30, 'B') + std::string(30, 'C'));
    // Nothing in the ring (now stopped) writes nothing.
    EXPECT_EQ(TraceLog_FlushToFile(State, Writer), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Writer->LastStatus, STATUS_NOT_SUPPORTED);
    delete Writer;
}

TEST_F(TraceRingTest, FlushWaitsWithoutSwitchOrFileName)
{
    StartIdle(64);
    Write("kept");
    auto* Writer = new TraceWriter();
    Writer->ChunkSize = TRACE_WRITER_CHUNK_SIZE;
    // The file name is missing here, and in the second call the switch is off. Both times the
    // flush answers STATUS_PENDING and leaves the 4 bytes in the ring for a later try.
    EXPECT_EQ(TraceLog_FlushToFile(State, Writer), STATUS_PENDING);
    RestoreName();
    PlvEventLogOptions = 0;
    EXPECT_EQ(TraceLog_FlushToFile(State, Writer), STATUS_PENDING);
    EXPECT_EQ(State->TraceUsed, 4u);
    delete Writer;
}

TEST_F(TraceRingTest, FailedOpenEndsTheWriterAndTheRingKeepsCollecting)
{
    PlvTraceLogBufferSize = 64;
    // Points the log into a folder that does not exist, so that the open in the writer thread
    // fails.
    ASSERT_NE(TraceLog_BuildFileName(u"C:\\Missing", u"PLVMRX", u"log", PlvLogFileName, TRACE_LOG_FILE_CHARS), 0u);
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    // The thread ends by itself in this test, but its record stays valid until a stop, so
    // LastStatus can be read afterwards.
    TraceWriter* Writer = State->TraceWriterRecord;
    PlvLog_Text(TRACE_TRANSPORT, 1, "lost with the open");
    LARGE_INTEGER Timeout;
    // A negative value is a time from now in units of 100 ns, so the wait for the thread to end
    // lasts 5 seconds at most.
    Timeout.QuadPart = -5LL * 10000000;
    ASSERT_EQ(KeWaitForSingleObject(Writer->Thread, Executive, KernelMode, FALSE, &Timeout), STATUS_SUCCESS);
    EXPECT_EQ(Writer->LastStatus, STATUS_OBJECT_PATH_NOT_FOUND);
    // The line had already left the ring when the open failed, so it is gone and not kept for
    // another try.
    EXPECT_EQ(State->TraceUsed, 0u);
    Write(std::string(30, 'x'));
    Write(std::string(30, 'y'));
    Write(std::string(30, 'z'));
    // No writer empties the ring any more, so it overflows as usual: 90 bytes written, 64 held, 26
    // lost.
    EXPECT_EQ(State->TraceUsed, 64u);
    EXPECT_EQ(State->TraceLostBytes, 26u);
}

TEST_F(TraceRingTest, CaptureCollectsLinesInsteadOfTheFile)
{
    PlvTraceLogBufferSize = 4096;
    // There is no TraceLog_Start here: starting capture also starts the writer, which then moves
    // lines from the ring to the capture buffer.
    ASSERT_EQ(SetCapture(1024), STATUS_SUCCESS);
    EXPECT_NE(PlvEventLogOptions & EVENTLOG_CAPTURE_MODE, 0u);
    ASSERT_NE(State->TraceCaptureRecord, nullptr);
    PlvLog_Text(TRACE_TRANSPORT, 1, "captured");
    const std::string Line = "P3A4-T1F08@";
    ASSERT_TRUE(WaitFor([&] { return CaptureUsed() != 0; }));

    PlvDebugInfoReply Header;
    std::string Text, Peeked;
    // Size 0 only reports what is held.
    ASSERT_EQ(CopyOut(0, 0, 64, &Header, &Text), STATUS_SUCCESS);
    // Later compared with the length a peek reports, as both must name all the text held.
    ULONG Held = Header.Length;
    EXPECT_EQ(Text, "");
    // Peek twice: the same text.
    ASSERT_EQ(CopyOut(1000, DEBUGINFO_PEEK, 1008, &Header, &Peeked), STATUS_SUCCESS);
    EXPECT_EQ(Header.Length, Held);
    ASSERT_EQ(CopyOut(1000, DEBUGINFO_PEEK, 1008, &Header, &Text), STATUS_SUCCESS);
    EXPECT_EQ(Text, Peeked);
    EXPECT_EQ(Peeked.rfind(Line, 0), 0u);
    // The ending compared next has 11 characters; on a shorter text the start given to substr
    // would wrap around and be out of range.
    ASSERT_GE(Peeked.size(), 11u);
    EXPECT_EQ(Peeked.substr(Peeked.size() - 11), "] captured\n");
    // A read in two parts takes the text out.
    ASSERT_EQ(CopyOut(5, 0, 13, &Header, &Text), STATUS_SUCCESS);
    EXPECT_EQ(Text, Peeked.substr(0, 5));
    EXPECT_EQ(Header.Length, 5u);
    ASSERT_EQ(CopyOut(1000, 0, 1008, &Header, &Text), STATUS_SUCCESS);
    EXPECT_EQ(Text, Peeked.substr(5));
    EXPECT_EQ(Header.LostMarks, 0u);
    EXPECT_EQ(Header.Overflows, 0u);
    EXPECT_EQ(CaptureUsed(), 0u);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));

    // Ending capture frees the buffer and stops the writer.
    ASSERT_EQ(SetCapture(0), STATUS_SUCCESS);
    EXPECT_EQ(State->TraceCaptureRecord, nullptr);
    EXPECT_EQ(State->TraceWriterRecord, nullptr);
    EXPECT_EQ(PlvEventLogOptions & EVENTLOG_CAPTURE_MODE, 0u);
    // Without a capture buffer even the size query is refused.
    EXPECT_EQ(CopyOut(0, 0, 64, &Header, &Text), STATUS_LOG_SPACE_RESERVED_INVALID);
}

TEST_F(TraceRingTest, CopyOutChecksItsRequest)
{
    PlvDebugInfoReply Header;
    std::string Text;
    EXPECT_EQ(CopyOut(0, 0, 64, &Header, &Text), STATUS_LOG_SPACE_RESERVED_INVALID);
    PlvTraceLogBufferSize = 4096;
    ASSERT_EQ(SetCapture(64), STATUS_SUCCESS);
    // 57 bytes and the header of 8 exceed the reply of 64 by one, while 56 fit exactly. A reply
    // shorter than the header is refused even for size 0.
    EXPECT_EQ(CopyOut(57, 0, 64, &Header, &Text), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(CopyOut(56, 0, 64, &Header, &Text), STATUS_SUCCESS);
    EXPECT_EQ(CopyOut(0, 0, 4, &Header, &Text), STATUS_INVALID_PARAMETER);

    PlvDebugInfoRequest Request = {};
    // The two handlers do not take each other's commands: the copy gets the set command here, and
    // the control call gets the read command below.
    Request.Command = DEBUGINFO_SET_CAPTURE;
    ULONG_PTR Information = 7;
    UCHAR Reply[16];
    EXPECT_EQ(TraceLog_CopyOut(State, &Request, Reply, sizeof(Reply), &Information), STATUS_INVALID_PARAMETER);
    Request.Command = DEBUGINFO_READ_CAPTURE;
    EXPECT_EQ(TraceLog_Control(State, &Request), STATUS_INVALID_PARAMETER);
    // The refused command left capture as it was.
    EXPECT_NE(State->TraceCaptureRecord, nullptr);
}

TEST_F(TraceRingTest, CaptureCountsLossAndOverflow)
{
    PlvTraceLogBufferSize = 64;
    // With 40 bytes the capture buffer is smaller than the ring of 64, so one drain can fill it.
    ASSERT_EQ(SetCapture(40), STATUS_SUCCESS);
    // Keep the writer idle, then step it by hand.
    PlvEventLogOptions &= ~EVENTLOG_CAPTURE_MODE;
    PlvLogFileName[0] = 0;
    auto* Writer = new TraceWriter();
    Writer->ChunkSize = TRACE_WRITER_CHUNK_SIZE;

    // 26 bytes lost in the ring: the mark, then what fits of the chunk.
    Write(std::string(30, 'a'));
    Write(std::string(30, 'b'));
    Write(std::string(30, 'c'));
    EXPECT_EQ(TraceLog_DrainToCaller(State, Writer), STATUS_SUCCESS);
    PlvDebugInfoReply Header;
    std::string First, Text;
    ASSERT_EQ(CopyOut(40, DEBUGINFO_PEEK, 48, &Header, &First), STATUS_SUCCESS);
    // The mark takes 3 bytes, which leaves 37 of 40 for the chunk: 4 a, 30 b and 3 c. The other 27
    // c are dropped, and a chunk stored in part does not count as an overflow.
    EXPECT_EQ(First, "{-}" + std::string(4, 'a') + std::string(30, 'b') + std::string(3, 'c'));
    EXPECT_EQ(Header.LostMarks, 1u);
    EXPECT_EQ(Header.Overflows, 0u);

    // A full buffer refuses the next chunk and counts it.
    Write("more");
    // The drain answers success even when the buffer refuses the chunk. The chunk has left the
    // ring by then, and Overflows is what tells of it.
    EXPECT_EQ(TraceLog_DrainToCaller(State, Writer), STATUS_SUCCESS);
    ASSERT_EQ(CopyOut(0, 0, 48, &Header, &Text), STATUS_SUCCESS);
    EXPECT_EQ(Header.Length, 40u);
    EXPECT_EQ(Header.Overflows, 1u);

    // Room of exactly 4 bytes refuses too; 5 bytes take what fits.
    ASSERT_EQ(CopyOut(4, 0, 48, &Header, &Text), STATUS_SUCCESS);
    // Reading 4 of the 40 bytes left room for 4, so none of these 5 bytes is stored and Overflows
    // goes to 2.
    Write("xyz!!");
    EXPECT_EQ(TraceLog_DrainToCaller(State, Writer), STATUS_SUCCESS);
    ASSERT_EQ(CopyOut(0, 0, 48, &Header, &Text), STATUS_SUCCESS);
    EXPECT_EQ(Header.Length, 36u);
    EXPECT_EQ(Header.Overflows, 2u);
    ASSERT_EQ(CopyOut(1, 0, 48, &Header, &Text), STATUS_SUCCESS);
    // One more byte read makes the room 5, and of these eight digits 12345 are stored.
    Write("12345678");
    EXPECT_EQ(TraceLog_DrainToCaller(State, Writer), STATUS_SUCCESS);
    ASSERT_EQ(CopyOut(40, 0, 48, &Header, &Text), STATUS_SUCCESS);
    // 4 + 1 bytes were read before, so the rest of First starts at index 5. Both counters are
    // totals that a read does not reset.
    EXPECT_EQ(Text, First.substr(5) + "12345");
    EXPECT_EQ(Header.LostMarks, 1u);
    EXPECT_EQ(Header.Overflows, 2u);
    delete Writer;
}

// Capture mode switched on by another setter than DEBUGINFO, without a
// capture buffer: the writer discards the lines and keeps running.
TEST_F(TraceRingTest, CaptureModeWithoutBufferDiscardsLines)
{
    PlvTraceLogBufferSize = 4096;
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    PlvEventLogOptions |= EVENTLOG_CAPTURE_MODE;
    PlvLog_Text(TRACE_TRANSPORT, 1, "discarded");
    ASSERT_TRUE(WaitFor([&] { return RingUsed() == 0; }));
    TraceWriter* Writer = State->TraceWriterRecord;
    // A cleared event shows that the writer has used up the wake-up, so the check of the thread
    // comes after its work and not before.
    ASSERT_TRUE(WaitFor([&] { return KeReadStateEvent(&Writer->DataEvent) == 0; }));
    LARGE_INTEGER Zero = {};
    // A zero timeout asks without waiting. STATUS_TIMEOUT means that the thread has not ended.
    EXPECT_EQ(KeWaitForSingleObject(Writer->Thread, Executive, KernelMode, FALSE, &Zero), STATUS_TIMEOUT);
    EXPECT_EQ(State->TraceCaptureRecord, nullptr);
    // Back to the file: the writer still serves the ring. It samples the
    // mode once per wake-up, so a line of the same wake-up may still go.
    PlvEventLogOptions &= ~EVENTLOG_CAPTURE_MODE;
    ASSERT_TRUE(WaitFor([&] {
        // Written again on each try, because one line alone could still be discarded and the wait
        // would then fail.
        PlvLog_Text(TRACE_TRANSPORT, 1, "written");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ReadLog().find("written") != std::string::npos;
    }));
    EXPECT_EQ(ReadLog().find("discarded"), std::string::npos);
}

TEST_F(TraceRingTest, StopAtUnloadEndsCapture)
{
    PlvTraceLogBufferSize = 4096;
    ASSERT_EQ(SetCapture(128), STATUS_SUCCESS);
    // Ends the writer and capture in one call: the buffer is given up and the mode bit cleared,
    // without a SetCapture(0) before it.
    EXPECT_EQ(TraceLog_Stop(State), STATUS_SUCCESS);
    EXPECT_EQ(State->TraceCaptureRecord, nullptr);
    EXPECT_EQ(State->TraceWriterRecord, nullptr);
    EXPECT_EQ(PlvEventLogOptions & EVENTLOG_CAPTURE_MODE, 0u);
    // Capture cannot start while the ring is switched off.
    PlvTraceLogBufferSize = 0;
    // Capture is fed from the ring, so a ring size of 0 refuses it, and the failed call must leave
    // no capture record behind.
    EXPECT_EQ(SetCapture(128), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(State->TraceCaptureRecord, nullptr);
}
