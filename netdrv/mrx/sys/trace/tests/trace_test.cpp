/*
 * Tests the trace log by writing lines through its public routines and comparing the resulting
 * file with golden text. The fixture supplies the log path, the shared state and the file readers;
 * tests set the global options and the state's flags directly, then write and read back. A line
 * carries a prefix with category, level and character count, and a line that is refused must leave
 * no file behind. Other tests cover masking of credentials, waiting for the busy flag, file-name
 * building, path entries, and the socket-layer callbacks.
 */
#include "tracetest.h"

#include "astring.h"

#include <vector>

#include <sys/stat.h>

class TraceLogTest : public TraceFixture {};

namespace {

// Returns system time in units of 100 nanoseconds. Milliseconds are zero, and so is the weekday,
// which the conversion ignores.
LONGLONG FixedTime(SHORT Year, SHORT Month, SHORT Day, SHORT Hour, SHORT Minute, SHORT Second)
{
    TIME_FIELDS Fields = {Year, Month, Day, Hour, Minute, Second, 0, 0};
    LARGE_INTEGER Time;
    EXPECT_TRUE(RtlTimeFieldsToTime(&Fields, &Time));
    return Time.QuadPart;
}

std::u16string Wide(const WCHAR* Text) { return Text != nullptr ? std::u16string(Text) : std::u16string(); }

// Sends the same text down either route. The printf route gets it as an argument of "%s", so a
// percent sign in it is not read as a format, and both routes must give the same line.
void WriteBoth(ULONG Category, ULONG Level, const char* Text, bool Printf)
{
    if (Printf)
        PlvLog_Printf(Category, Level, "%s", Text);
    else
        PlvLog_Text(Category, Level, Text);
}

}    // namespace

// Golden lines of the direct append: gating by category, mask, switch and
// level; the CRLF line end; the date line.
TEST_F(TraceLogTest, GoldenLinesInDirectMode)
{
    struct Case {
        const char* Name;
        // Replaces PlvEventLogOptions as a whole; 0 turns the file trace off, while the rows with
        // 1 and 7 write.
        ULONG EventLogOptions;
        // Category bits, moved to the high half of the trace options before the write.
        ULONG Mask;
        ULONG Category;
        ULONG Level;
        const char* Text;
        // An empty text means the line was refused and the log has no content.
        const char* Expected;
    };
    // The prefix shows the category in hex after E, the level after L and the text length after C.
    // The length counts the caller's own line end but not an added one: "line\n" is C5 and gets no
    // CRLF, "hello" is C5 and gets one. Level 0x12 prints as L2, and the top bit of 0x80000001
    // asks for the date line instead of changing the level.
    const Case Cases[] = {
        {"transport", 1, 0xFFFF, TRACE_TRANSPORT, 1, "hello", "P3A4-T1F08@T[E2-L1-C5] hello\r\n"},
        {"work list never passes", 1, 0xFFFF, TRACE_WORK_LIST, 1, "x", ""},
        {"utility never passes", 1, 0xFFFF, TRACE_UTILITY, 1, "x", ""},
        {"dev irp never passes", 1, 0xFFFF, TRACE_DEV_IRP, 1, "x", ""},
        {"utility with transport", 1, TRACE_TRANSPORT, TRACE_UTILITY | TRACE_TRANSPORT, 2, "ok",
         "P3A4-T1F08@T[E82-L2-C2] ok\r\n"},
        {"utility with transport, mask without it", 1, TRACE_SYSTEM_FILE, TRACE_UTILITY | TRACE_TRANSPORT, 2, "ok", ""},
        {"category outside the mask", 1, TRACE_TRANSPORT, TRACE_DIR_MANAGEMENT, 1, "dir", ""},
        {"whole category word", 1, TRACE_DEV_IOCTL, TRACE_DEV_IOCTL | TRACE_WORK_MANAGEMENT | TRACE_TRANSPORT, 0,
         "ioctl", "P3A4-T1F08@T[E2022-L0-C5] ioctl\r\n"},
        {"trace switch off", 0, 0xFFFF, TRACE_TRANSPORT, 1, "x", ""},
        {"switch at level 7", 7, 0xFFFF, TRACE_TRANSPORT, 3, "x", "P3A4-T1F08@T[E2-L3-C1] x\r\n"},
        {"own line end kept", 1, 0xFFFF, TRACE_TRANSPORT, 1, "line\n", "P3A4-T1F08@T[E2-L1-C5] line\n"},
        {"journal bits are no level", 1, 0xFFFF, TRACE_TRANSPORT, 0x20000001, "j", "P3A4-T1F08@T[E2-L1-C1] j\r\n"},
        {"line level is four bits", 1, 0xFFFF, TRACE_TRANSPORT, 0x12, "l", "P3A4-T1F08@T[E2-L2-C1] l\r\n"},
        {"date line", 1, 0xFFFF, TRACE_TRANSPORT, 0x80000001, "dated",
         "[2024/03/14-09:05:07 GMT]\nP3A4-T1F08@T[E2-L1-C5] dated\r\n"},
        {"empty text", 1, 0xFFFF, TRACE_TRANSPORT, 1, "", "P3A4-T1F08@T[E2-L1-C0] \r\n"},
    };
    LONGLONG Time = FixedTime(2024, 3, 14, 9, 5, 7);
    for (const Case& C : Cases) {
        for (bool Printf : {false, true}) {
            SCOPED_TRACE(std::string(C.Name) + (Printf ? " (printf)" : " (text)"));
            // Lines are appended, so the previous case's file has to go first.
            std::filesystem::remove(LogPath());
            NtTest_SetSystemTime(Time);
            PlvEventLogOptions = C.EventLogOptions;
            // The shift binds tighter than the or: mask 0xFFFF gives 0xFFFF0002, categories above
            // and level 2 below.
            PlvTroubleshootOptions = C.Mask << 16 | 2;
            WriteBoth(C.Category, C.Level, C.Text, Printf);
            EXPECT_EQ(ReadLogStamped(), C.Expected);
        }
    }
}

// Whatever a caller hands the trace log, passwords and credential header
// values reach the file masked; the count in the prefix is the masked length.
TEST_F(TraceLogTest, SecretsAreMaskedInEveryLine)
{
    struct Case {
        const char* Name;
        const char* Text;
        const char* Expected;
    };
    // The mask is seven asterisks whatever the length of the secret, so "Authorization: Basic "
    // plus the mask counts 21 + 7 = 28. The scheme name stays readable. A text that ends in its
    // own CRLF gets no second one.
    const Case Cases[] = {
        {"authorization", "Authorization: Basic dXNlcjpwdw==",
         "P3A4-T1F08@T[E2-L1-C28] Authorization: Basic *******\r\n"},
        {"proxy authorization in a request", "sent CONNECT h:443\r\nProxy-Authorization: NTLM TlRMTVNTUAAB\r\n",
         "P3A4-T1F08@T[E2-L1-C55] sent CONNECT h:443\r\nProxy-Authorization: NTLM *******\r\n"},
        {"password element", "login <user>bob</user><password>hunter2</password>",
         "P3A4-T1F08@T[E2-L1-C50] login <user>bob</user><password>*******</password>\r\n"},
        {"no secret", "WWW-Authenticate: NTLM abc", "P3A4-T1F08@T[E2-L1-C26] WWW-Authenticate: NTLM abc\r\n"},
    };
    PlvTroubleshootOptions = 0xFFFF0002;
    for (const Case& C : Cases) {
        for (bool Printf : {false, true}) {
            SCOPED_TRACE(std::string(C.Name) + (Printf ? " (printf)" : " (text)"));
            std::filesystem::remove(LogPath());
            WriteBoth(0x0002, 1, C.Text, Printf);
            EXPECT_EQ(ReadLogStamped(), C.Expected);
        }
    }
    // A line that needs masking but cannot be copied is dropped.
    std::filesystem::remove(LogPath());
    // The copy for masking is the allocation that fails. The next check proves that the failure
    // was used up, so the line was dropped there and not at an earlier gate.
    NtTest_FailAllocations(1);
    PlvLog_Text(0x0002, 1, "Authorization: Basic dXNlcjpwdw==");
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 0u);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(TraceLogTest, PrefixCarriesTheSystemTimeInHex)
{
    LONGLONG Time = FixedTime(2024, 3, 14, 9, 5, 7);
    NtTest_SetSystemTime(Time);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "Status=%s (%X)", "SUCCESS", 0);
    std::smatch Match;
    std::string Log = ReadLog();
    // C18 is the length of the formatted text "Status=SUCCESS (0)", not of the format string.
    ASSERT_TRUE(std::regex_match(Log, Match, std::regex("P3A4-T1F08@([0-9A-F]+)\\[E2-L1-C18\\] Status=SUCCESS \\(0\\)\r\n")))
        << Log;
    LONGLONG Stamp = (LONGLONG)std::stoull(Match[1].str(), nullptr, 16);
    EXPECT_GE(Stamp, Time);
    // Allows ten seconds after the set time, with 10000000 units of 100 nanoseconds to a second.
    EXPECT_LT(Stamp, Time + 10LL * 10000000);
}

TEST_F(TraceLogTest, NothingIsWrittenWithoutFileNameWhileSuspendedOrAboveRaisedLevel)
{
    // A holder of the global lock runs at APC_LEVEL: its lines are dropped.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvLog_Text(TRACE_TRANSPORT, 1, "under the lock");
    PlvLog_Printf(TRACE_TRANSPORT, 1, "%s", "under the lock");
    // The line writer below the two public routines refuses as well and reports it with FALSE.
    EXPECT_FALSE(TraceLog_WriteLine(TRACE_TRANSPORT, 1, "x", 1, TRUE));
    ExReleaseFastMutex(&State->PlvGlobalLock);

    State->LogSuspended = TRUE;
    PlvLog_Text(TRACE_TRANSPORT, 1, "suspended");
    // The suspend flag also stops a raw write, which carries no category.
    EXPECT_FALSE(TraceLog_Write("x", 1, NULL, 0, TRUE));
    State->LogSuspended = FALSE;

    std::u16string Name = PlvLogFileName;
    // An empty name acts as an off switch: the category reads as off and the output mode as 0,
    // though the options are unchanged.
    PlvLogFileName[0] = 0;
    EXPECT_FALSE(Log_IsCategoryOn(TRACE_TRANSPORT));
    EXPECT_EQ(Log_GetOutputMode(TRACE_TRANSPORT), 0u);
    PlvLog_Text(TRACE_TRANSPORT, 1, "no name");
    std::copy(Name.begin(), Name.end() + 1, PlvLogFileName);

    // None of the dropped lines may even have created the file.
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_TRUE(Log_IsCategoryOn(TRACE_TRANSPORT));
    EXPECT_EQ(Log_GetOutputMode(TRACE_TRANSPORT), TRACE_OUTPUT_FILE);
    PlvLog_Text(TRACE_TRANSPORT, 1, "written");
    EXPECT_EQ(ReadLogStamped(), "P3A4-T1F08@T[E2-L1-C7] written\r\n");
}

TEST_F(TraceLogTest, LinesAreAppendedToAnExistingFile)
{
    PlvLog_Text(TRACE_TRANSPORT, 1, "one");
    PlvLog_Text(TRACE_SYSTEM_FILE, 2, "two\n");
    EXPECT_EQ(ReadLogStamped(), "P3A4-T1F08@T[E2-L1-C3] one\r\nP3A4-T1F08@T[E4-L2-C4] two\n");
}

TEST_F(TraceLogTest, WriteToFileRoutesByName)
{
    // The global name goes through the normal route; another file directly.
    EXPECT_TRUE(TraceLog_WriteToFile(PlvLogFileName, "global", -1, TRUE));
    // An explicit length of 3 writes "dir" only, and FALSE leaves out the line end.
    EXPECT_TRUE(TraceLog_WriteToFile(u"\\DosDevices\\C:\\Logs\\other.txt", "direct", 3, FALSE));
    EXPECT_FALSE(TraceLog_WriteToFile(u"", "x", -1, TRUE));
    EXPECT_FALSE(TraceLog_WriteToFile(NULL, "x", -1, TRUE));
    EXPECT_EQ(ReadLog(), "global\r\n");
    EXPECT_EQ(ReadFile(Root() + "/C/Logs/other.txt"), "dir");

    // Capture mode keeps everything away from files.
    PlvEventLogOptions |= EVENTLOG_CAPTURE_MODE;
    // Capture mode refuses the other file too, so the contents read below must be the same as
    // before.
    EXPECT_FALSE(TraceLog_WriteToFile(u"\\DosDevices\\C:\\Logs\\other.txt", "more", -1, FALSE));
    EXPECT_FALSE(TraceLog_AppendToFile(PlvLogFileName, "x", 1, NULL, 0, TRUE));
    EXPECT_EQ(ReadFile(Root() + "/C/Logs/other.txt"), "dir");
    EXPECT_EQ(ReadLog(), "global\r\n");
}

// The log names every user's folders, documents and server user handles:
// each file it makes is readable by root alone.
TEST_F(TraceLogTest, LogFilesAreMadeForRootAlone)
{
    PlvLog_Text(TRACE_TRANSPORT, 1, "one");
    ASSERT_TRUE(TraceLog_WriteToFile(u"\\DosDevices\\C:\\Logs\\other.txt", "direct", -1, FALSE));
    for (const std::string& Path : {LogPath(), Root() + "/C/Logs/other.txt"}) {
        SCOPED_TRACE(Path);
        struct stat St;
        ASSERT_EQ(stat(Path.c_str(), &St), 0);
        // Drops the file-type bits and leaves the permissions: read and write for the owner,
        // nothing for others.
        EXPECT_EQ(St.st_mode & 0777, 0600u);
    }
}

TEST_F(TraceLogTest, DirectAppendWaitsForTheBusyFlag)
{
    // Held by another thread for a while: this line waits and is written.
    State->DirectAppendBusy = 1;
    // Stands in for another writer and frees the flag after 250 ms, while this thread is already
    // waiting in the append.
    std::thread Holder([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        InterlockedExchange(&State->DirectAppendBusy, 0);
    });
    auto Start = std::chrono::steady_clock::now();
    EXPECT_TRUE(TraceLog_AppendToFile(PlvLogFileName, "late", 4, NULL, 0, TRUE));
    auto Waited = std::chrono::steady_clock::now() - Start;
    Holder.join();
    // The lower bound is a little under the 250 ms hold, because the holder starts before the
    // clock is read.
    EXPECT_GE(Waited, std::chrono::milliseconds(200));
    // The append takes the flag after the wait and must give it back.
    EXPECT_EQ(State->DirectAppendBusy, 0);
    EXPECT_EQ(ReadLog(), "late\r\n");

    // The wake event (the driver stops) ends the waiting at once; the flag
    // of the other holder stays as it is.
    State->DirectAppendBusy = 1;
    KeSetEvent(&State->WakeEvent, IO_NO_INCREMENT, FALSE);
    Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TraceLog_AppendToFile(PlvLogFileName, "dropped", 7, NULL, 0, TRUE));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(90));
    // A writer that gave up never owned the flag; clearing it would let two writers in at once.
    EXPECT_EQ(State->DirectAppendBusy, 1);
    EXPECT_EQ(ReadLog(), "late\r\n");
    State->DirectAppendBusy = 0;
}

TEST_F(TraceLogTest, DirectAppendJoinsTheParts)
{
    // Three calls build one line: only the last asks for a line end, so the pieces join without a
    // break.
    EXPECT_TRUE(TraceLog_AppendToFile(PlvLogFileName, "ab", 2, "cd", 2, FALSE));
    EXPECT_TRUE(TraceLog_AppendToFile(PlvLogFileName, "ef", 2, NULL, 0, FALSE));
    EXPECT_TRUE(TraceLog_AppendToFile(PlvLogFileName, "gh", 2, NULL, 0, TRUE));
    EXPECT_EQ(ReadLog(), "abcdefgh\r\n");
    // A folder that does not exist: the open fails, the flag is released.
    EXPECT_FALSE(TraceLog_AppendToFile(u"\\DosDevices\\C:\\Missing\\x.log", "x", 1, NULL, 0, TRUE));
    // A flag left set after a failed open would make later appends wait for nobody.
    EXPECT_EQ(State->DirectAppendBusy, 0);
}

TEST_F(TraceLogTest, LinesAreDroppedWhenMemoryIsShort)
{
    PlvTraceLogBufferSize = 0;
    NtTest_FailAllocations(1);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "%s", "formatted");
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 0u);
    NtTest_FailAllocations(1);
    // Two parts need memory to be joined. The failure must still release the busy flag, which the
    // next check covers.
    EXPECT_FALSE(TraceLog_AppendToFile(PlvLogFileName, "a", 1, "b", 1, TRUE));
    EXPECT_EQ(State->DirectAppendBusy, 0);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    // Same call as the first one, now with memory: the earlier loss leaves no lasting state
    // behind.
    PlvLog_Printf(TRACE_TRANSPORT, 1, "%s", "formatted");
    EXPECT_EQ(ReadLogStamped(), "P3A4-T1F08@T[E2-L1-C9] formatted\r\n");
}

TEST_F(TraceLogTest, BuildFileName)
{
    LONGLONG Time = FixedTime(2024, 3, 14, 9, 5, 7);
    NtTest_SetSystemTime(Time);
    LARGE_INTEGER System, Local;
    System.QuadPart = Time;
    // File names use local time, so the expected name is converted the same way and the test holds
    // in any time zone.
    ExSystemTimeToLocalTime(&System, &Local);
    TIME_FIELDS Fields;
    RtlTimeToTimeFields(&Local, &Fields);
    char Leaf[64];
    snprintf(Leaf, sizeof(Leaf), "PLVMRX(%02d-%02d-%02d-%02d).log", Fields.Month, Fields.Day, Fields.Hour,
             Fields.Minute);
    std::u16string WideLeaf(Leaf, Leaf + strlen(Leaf));
    // 7 characters for "PLVMRX(", 11 for the four numbers and dashes, 5 for ").log". The length
    // limits below rest on this sum.
    ASSERT_EQ(WideLeaf.size(), 23u);

    struct Case {
        std::u16string Folder;
        std::u16string Expected;    // empty: the build fails
    };
    // The two sides of the limit: 222 + 1 + 23 = 246 characters still fit, 247 do not.
    const std::u16string Long222(222, u'a'), Long223(223, u'a');
    const Case Cases[] = {
        {u"C:\\Logs", u"\\DosDevices\\C:\\Logs\\" + WideLeaf},
        {u"C:\\Logs\\", u"\\DosDevices\\C:\\Logs\\" + WideLeaf},
        {u"\\??\\C:\\Logs\\", u"\\??\\C:\\Logs\\" + WideLeaf},
        {u"\\DosDevices\\D:\\x", u"\\DosDevices\\D:\\x\\" + WideLeaf},
        {u"C:", u"C:\\" + WideLeaf},
        {u"", u""},
        {Long222, Long222 + u"\\" + WideLeaf},
        {Long223, u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Folder.begin(), C.Folder.end()));
        WCHAR Out[TRACE_LOG_FILE_CHARS];
        // Filled with a marker, so a failed build has to write the empty string itself to pass.
        std::fill(std::begin(Out), std::end(Out), u'#');
        ULONG Length = TraceLog_BuildFileName(C.Folder.c_str(), u"PLVMRX", u"log", Out, TRACE_LOG_FILE_CHARS);
        EXPECT_EQ(Wide(Out), C.Expected);
        EXPECT_EQ(Length, C.Expected.size());
    }
    WCHAR Out[TRACE_LOG_FILE_CHARS] = {u'#'};
    EXPECT_EQ(TraceLog_BuildFileName(NULL, u"PLVMRX", u"log", Out, TRACE_LOG_FILE_CHARS), 0u);
    EXPECT_EQ(Out[0], 0);
}

TEST_F(TraceLogTest, PathEntryNamesGuidsAndUtf8)
{
    // A backslash and the 16 raw bytes of a GUID.
    const GUID Guid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
    // One backslash and eight 16-bit units, which hold the 16 bytes of the GUID. There is no
    // terminator; the counted length of 18 bytes marks the end.
    WCHAR GuidName[9];
    GuidName[0] = u'\\';
    memcpy(GuidName + 1, &Guid, sizeof(Guid));
    UNICODE_STRING Name = {sizeof(GuidName), sizeof(GuidName), GuidName};
    UNICODE_STRING Parent;
    RtlInitUnicodeString(&Parent, u"Gr\u00FC\u00DFe");
    // The count is in UTF-8 bytes: 6 + 1 + 38 + 5 + 7 = 57, where the five letters of the parent
    // name take seven bytes.
    Log_PathEntry(TRACE_DIR_MANAGEMENT, 1, "Find '", &Name, "' in ", &Parent);
    // Nine characters without a control byte are an ordinary name.
    UNICODE_STRING Plain;
    RtlInitUnicodeString(&Plain, u"\\abcdefgh");
    Log_PathEntry(TRACE_DIR_MANAGEMENT, 1, "Find '", &Plain, "'", NULL);
    // The literal is split before "e" because a hex escape would take that letter as one more
    // digit.
    const std::string Expected = "P3A4-T1F08@T[E40-L1-C57] Find '\\{01020304-0506-0708-090A-0B0C0D0E0F10}' in "
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e\r\n"
                                 "P3A4-T1F08@T[E40-L1-C16] Find '\\abcdefgh'\r\n";
    EXPECT_EQ(ReadLogStamped(), Expected);
    // Not written when the category is off.
    PlvTroubleshootOptions = 0x00020004;
    // The options now hold only the transport category, so level 4 does not help this line.
    Log_PathEntry(TRACE_DIR_MANAGEMENT, 1, "Find '", &Plain, "'", NULL);
    EXPECT_EQ(ReadLogStamped(), Expected);
}

TEST_F(TraceLogTest, SocketLayerCallbacks)
{
    Psock_LogCallbackText(0, "text");
    Psock_LogCallbackData(0, "data", 4);
    // The data callback adds no line end.
    Psock_LogCallbackText(0, "\n");
    // A data piece gets a prefix of its own but no line end, so the next prefix follows on the
    // same line.
    EXPECT_EQ(ReadLogStamped(), "P3A4-T1F08@T[E2-L1-C4] text\r\nP3A4-T1F08@T[E2-L1-C4] dataP3A4-T1F08@T[E2-L1-C1] \n");

    // Another category is unaffected by the transport bit.
    std::filesystem::remove(LogPath());
    PlvTroubleshootOptions = 0x00040004;
    Psock_LogCallbackText(0, "text");
    Psock_LogCallbackData(0, "data", 4);
    Psock_LogCallbackHex(1, "T", "data", 4);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

namespace {
// The callback takes a va_list, which only a variadic function can make, hence this helper.
void CallPrintfCallback(const char* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    Psock_LogCallbackPrintf(0, Format, Args);
    va_end(Args);
}
}    // namespace

TEST_F(TraceLogTest, SocketLayerPrintfAndHexCallbacks)
{
    CallPrintfCallback("%s=%d\n", "n", 5);
    // The hex callback is a dump of importance 0: only at trace level 4.
    PlvTroubleshootOptions = 0xFFFF0003;
    // At level 3 this call must leave nothing; the expected text has the dump of the second call
    // only.
    Psock_LogCallbackHex(1, "REC", "ab", 2);
    PlvTroubleshootOptions = 0xFFFF0004;
    Psock_LogCallbackHex(1, "REC", "ab", 2);
    const std::string Header = "\r\n*** REC (2 BYTES) ***\r\n";
    // A row has 16 places of three columns. Two bytes fill two of them, and 14 * 3 = 42 spaces
    // keep the text column in place.
    const std::string Row = "00000000  61 62 " + std::string(14 * 3, ' ') + " ab\r\n";
    // Header and row are written as separate entries, each with its own prefix and count.
    EXPECT_EQ(ReadLogStamped(), "P3A4-T1F08@T[E2-L1-C4] n=5\n"
                                "P3A4-T1F08@T[E2-L1-C" + std::to_string(Header.size()) + "] " + Header +
                                    "P3A4-T1F08@T[E2-L1-C" + std::to_string(Row.size()) + "] " + Row);
}

TEST(TraceStrTest, EndsWithNewline)
{
    struct Case {
        const char* Text;
        // -1 means up to the terminator; otherwise only that many characters count.
        LONG Length;
        BOOLEAN Expected;
    };
    // With length 2, "a\nb" ends in the newline; with 3 it ends in "b". Length 0 looks at nothing,
    // and "\n\r" fails because only the last character decides.
    const Case Cases[] = {
        {"a\n", -1, TRUE}, {"a\r\n", -1, TRUE}, {"a", -1, FALSE}, {"", -1, FALSE},     {NULL, -1, FALSE},
        {"a\nb", 2, TRUE}, {"a\nb", 3, FALSE},  {"\n", 0, FALSE}, {"\n\r", -1, FALSE},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Str_EndsWithNewline(C.Text, C.Length), C.Expected) << (C.Text ? C.Text : "(null)") << " " << C.Length;
}
