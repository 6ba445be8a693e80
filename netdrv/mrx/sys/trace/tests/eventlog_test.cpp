/*
 * Tests the event-log writers by letting them write into the test platform's error log and reading
 * the packets back. The fixture turns on the event-log switch and trace level 1; a test then calls
 * a writer, checks the packet count and takes a packet apart with PacketAt to compare header, dump
 * block and insertion string. The tables cover cutting to 240 bytes and the conversions of the
 * wrapper routines. Further tests cover the conditions under which an event is dropped: switch
 * off, no memory, raised interrupt level, no trace level. The platform reset clears the settings
 * as well, so loops that restart the log must switch it on again before the next write.
 */
#include "eventlog.h"

#include "settings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// The one bit of PlvEventLogOptions that lets packets out. The switch-off test sets the sixteen
// bits below it and expects silence.
constexpr ULONG EventLogBit = 0x10000;

// One written packet, taken apart.
struct Packet {
    // Length of the whole packet in bytes; Raw is cut to the same length.
    ULONG Size = 0;
    // Copy of the packet's leading bytes. Fields that a short packet does not reach stay zero.
    IO_ERROR_LOG_PACKET Head = {};
    // Holds DumpDataSize bytes, zero padding included, so a comparison has to spell out the
    // padding too.
    std::string Dump;
    std::u16string Text;    // up to the first NUL
    std::vector<UCHAR> Raw;
};

// Reads the packet with the given zero-based index and splits it. Call it only after the count has
// been asserted, so that the index is known to exist.
Packet PacketAt(ULONG Index)
{
    Packet P;
    // More room than the 240 bytes a packet may have; the buffer is cut to the real size
    // afterwards.
    P.Raw.resize(256);
    P.Size = NtTest_ErrorLogEntry(Index, P.Raw.data(), (ULONG)P.Raw.size());
    P.Raw.resize(P.Size);
    // Takes the smaller of the two sizes, so a packet shorter than the structure is not read past
    // its end.
    memcpy(&P.Head, P.Raw.data(), sizeof(P.Head) < P.Size ? sizeof(P.Head) : P.Size);
    const ULONG DumpStart = offsetof(IO_ERROR_LOG_PACKET, DumpData);
    P.Dump.assign((const char*)P.Raw.data() + DumpStart, P.Head.DumpDataSize);
    // Without a string the offset is 0 and would point at the header, so Text stays empty. The
    // loop bound admits whole 16-bit units only, and a string without a terminator ends at the
    // packet's end.
    if (P.Head.NumberOfStrings != 0)
        for (ULONG Offset = P.Head.StringOffset; Offset + 1 < P.Size; Offset += 2) {
            WCHAR C;
            // Copied byte by byte because Raw is a byte buffer and the offset comes from the
            // packet.
            memcpy(&C, P.Raw.data() + Offset, 2);
            if (C == 0)
                break;
            P.Text += C;
        }
    return P;
}

// Makes a text whose letters depend on their position, so a kept head and a kept tail can be told
// apart. The letters repeat after 26: index 26 is "A" again.
std::u16string Letters(size_t Count)
{
    std::u16string Text;
    for (size_t i = 0; i < Count; i++)
        Text += (char16_t)(u'A' + i % 26);
    return Text;
}

class EventLogTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the platform reset would clear the switches set after
        // it.
        PlvRootTest::SetUp();
        SwitchOn();
    }
    static void SwitchOn()
    {
        PlvEventLogOptions = EventLogBit;
        // Level 1 in the low half, with no category bits; the debug events need a level above 0,
        // and this one is enough for them.
        PlvTroubleshootOptions = 1;
    }
    // An empty error log: the platform reset, which resets the settings too.
    static void Restart()
    {
        NtTest_ResetPlatform();
        SwitchOn();
    }
    // Writes one event with fixed header values, so a test varies only dump and string. 0x1234 and
    // 0x567 are wider than the byte-sized fields they go to, which makes the narrowing visible.
    static void Write(PCVOID Dump, ULONG DumpLength, PCUNICODE_STRING Insertion)
    {
        SysLog_WriteEntry(2, PLVMSG_UPLOAD_COMPLETED, 0x11, STATUS_TIMEOUT, 0x1234, 0x567, 9, 0x22, Dump, DumpLength,
                          Insertion);
    }
};

TEST_F(EventLogTest, PacketCarriesEveryValue)
{
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"doc.txt");
    const UCHAR Dump[5] = {1, 2, 3, 4, 5};
    Write(Dump, sizeof(Dump), &Name);
    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    Packet P = PacketAt(0);
    EXPECT_EQ(P.Head.ErrorCode, PLVMSG_UPLOAD_COMPLETED);
    EXPECT_EQ(P.Head.EventCategory, 2);
    EXPECT_EQ(P.Head.UniqueErrorValue, 0x11u);
    EXPECT_EQ(P.Head.FinalStatus, STATUS_TIMEOUT);
    // Only the low byte fits: 0x1234 becomes 0x34, and 0x567 becomes 0x67 in the next field.
    EXPECT_EQ(P.Head.MajorFunctionCode, 0x34);
    EXPECT_EQ(P.Head.RetryCount, 0x67);
    EXPECT_EQ(P.Head.SequenceNumber, 9u);
    EXPECT_EQ(P.Head.IoControlCode, 0x22u);
    EXPECT_EQ(P.Head.DeviceOffset.QuadPart, 0);
    // The dump length is rounded up to a multiple of 4, here from 5 to 8, and the added bytes are
    // zero.
    EXPECT_EQ(P.Head.DumpDataSize, 8);
    EXPECT_EQ(P.Dump, std::string("\1\2\3\4\5\0\0\0", 8));
    EXPECT_EQ(P.Head.NumberOfStrings, 1);
    // The string starts right behind the padded dump: 44 + 8 = 52.
    EXPECT_EQ(P.Head.StringOffset, 44 + 8);
    EXPECT_EQ(P.Text, u"doc.txt");
    // Seven characters take 14 bytes and the terminator 2, so the packet has 44 + 8 + 14 + 2 = 68
    // bytes.
    EXPECT_EQ(P.Size, 44u + 8 + 14 + 2);
}

// The insertion string is made of letters A-Z repeated; the expected string
// is its first Head characters, "..." when Dots, and its last Tail characters.
struct FitCase {
    const char* Name;
    ULONG DumpLength;
    LONG StringChars;      // -1: no insertion string
    // Expected size of the whole packet in bytes.
    ULONG Size;
    // Expected dump size after rounding up to 4 and after any cut.
    USHORT DumpDataSize;
    ULONG Head;
    // False with a Head shorter than the string means a plain cut, for when there is too little
    // room for a head, dots and a tail.
    bool Dots;
    ULONG Tail;
};

// In "small dump, long string" 44 + 4 bytes come first, then 44 + 3 + 47 = 94 characters and a
// terminator: 238 bytes in a 240-byte packet. "exactly full" needs no cut, since 44 + 4 + 190 + 2
// is 240. With no string a dump of 300 is cut to 188; beside a 50-character string a dump of 200
// is cut to 152, so that some text survives.
const FitCase FitCases[] = {
    {"fits", 8, 10, 44 + 8 + 20 + 2, 8, 10, false, 0},
    {"odd dump rounds up", 7, -1, 44 + 8, 8, 0, false, 0},
    {"no dump, no string", 0, -1, 44, 0, 0, false, 0},
    {"empty string", 0, 0, 46, 0, 0, false, 0},
    {"small dump, long string", 4, 150, 240, 4, 44, true, 47},
    {"no dump, long string", 0, 150, 232, 0, 43, true, 46},
    {"long dump and string", 200, 50, 230, 152, 5, true, 7},
    {"long dump, no string", 300, -1, 232, 188, 0, false, 0},
    {"dump leaves little room", 184, 20, 240, 184, 4, false, 0},
    {"exactly full", 4, 95, 240, 4, 95, false, 0},
};

TEST_F(EventLogTest, PacketsAreCutToFit240Bytes)
{
    for (const FitCase& C : FitCases) {
        SCOPED_TRACE(C.Name);
        // Empties the log, so that the count of 1 and index 0 hold for this case alone.
        Restart();
        std::string Dump(C.DumpLength, '\0');
        // Counting from 1 keeps the kept bytes different from zero padding; the longest kept dump,
        // 188 bytes, ends before the value wraps to 0.
        for (ULONG i = 0; i < C.DumpLength; i++)
            Dump[i] = (char)(i + 1);
        // Absent and empty strings both give an empty Text here; they differ below, where the
        // absent one is passed as NULL.
        std::u16string Text = Letters(C.StringChars < 0 ? 0 : (size_t)C.StringChars);
        // Lengths are in bytes and leave out the terminator, so the writer has to add its own.
        UNICODE_STRING Insertion = {(USHORT)(Text.size() * 2), (USHORT)(Text.size() * 2), Text.data()};
        Write(C.DumpLength != 0 ? Dump.data() : NULL, C.DumpLength, C.StringChars < 0 ? NULL : &Insertion);

        ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
        Packet P = PacketAt(0);
        EXPECT_EQ(P.Size, C.Size);
        EXPECT_LE(P.Size, SYSLOG_PACKET_MAX);
        EXPECT_EQ(P.Head.DumpDataSize, C.DumpDataSize);
        // Splits the stored dump into given bytes and padding. A dump of 7 stored as 8 has 7 kept
        // and one zero; a dump of 300 stored as 188 has 188 kept and no padding.
        const ULONG Kept = C.DumpDataSize < C.DumpLength ? C.DumpDataSize : C.DumpLength;
        EXPECT_EQ(P.Dump.substr(0, Kept), Dump.substr(0, Kept));
        EXPECT_EQ(P.Dump.substr(Kept), std::string(C.DumpDataSize - Kept, '\0'));
        // An absent string leaves count and offset at 0, while an empty one counts as a string and
        // costs 2 bytes for its terminator.
        if (C.StringChars < 0) {
            EXPECT_EQ(P.Head.NumberOfStrings, 0);
            EXPECT_EQ(P.Head.StringOffset, 0);
            continue;
        }
        EXPECT_EQ(P.Head.NumberOfStrings, 1);
        EXPECT_EQ(P.Head.StringOffset, 44 + C.DumpDataSize);
        std::u16string Expected = Text.substr(0, C.Head);
        // The middle of the string is what gets lost; its beginning and end stay readable around
        // the dots.
        if (C.Dots)
            Expected += u"..." + Text.substr(Text.size() - C.Tail);
        EXPECT_EQ(P.Text, Expected);
        // The string is terminated inside the packet.
        EXPECT_EQ(P.Raw[P.Size - 1], 0);
        EXPECT_EQ(P.Raw[P.Size - 2], 0);
    }
}

TEST_F(EventLogTest, NothingIsWrittenWithTheSwitchOff)
{
    PlvEventLogOptions = 0xFFFF;    // every other bit
    // The trace options are fully on, so only the missing event-log bit can account for the
    // silence of the calls below.
    PlvTroubleshootOptions = 0xFFFFFFFF;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"x");
    Write("d", 1, &Name);
    SysLog_WriteEntryWide2(0, PLVMSG_PROXY_CHANGED, 0, 0, 0, 0, 0, 0, u"dump", u"proxy");
    SysLog_WriteEntryText(0, PLVMSG_PROXY_CHANGED, 0, 0, 0, 0, 0, 0, "d", 1, "proxy");
    SysLog_WriteNamedEvent(u"Routine", 0, 0, 0, 0, 0, 0, "d", 1);
    PLVSYSLOGPRINTF(u"Routine", 0, 0, 0, 0, 0, 0, "text %d", 1);
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);
}

TEST_F(EventLogTest, NoMemoryDropsTheEvent)
{
    // Arms a single failure. The event is dropped as a whole, with no shortened packet in its
    // place.
    NtTest_FailAllocations(1);
    Write("dump", 4, NULL);
    NtTest_FailAllocations(0);
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);

    // The formatted text of a debug event has no room either.
    NtTest_FailAllocations(1);
    PLVSYSLOGPRINTF(u"Routine", 0, 0, 0, 0, 0, 0, "text %d", 1);
    NtTest_FailAllocations(0);
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);
}

struct WrapperCase {
    const char* Name;
    // The calls capture the test's local strings by reference, so the case table must not outlive
    // them.
    std::function<void()> Call;
    std::string Dump;          // the dump block, padded to 4 bytes
    // Expected NumberOfStrings: 0 for an absent insertion, 1 for a given one, even if it is empty.
    LONG Strings;
    std::u16string Text;
};

TEST_F(EventLogTest, WrappersConvertDumpAndInsertion)
{
    // Four characters that become four bytes, since U+00E9 is one byte in code page 1252. The dump
    // therefore needs no padding.
    UNICODE_STRING DumpView;
    RtlInitUnicodeString(&DumpView, u"caf\u00E9");    // 1252: "caf\xE9"
    UNICODE_STRING NameView;
    RtlInitUnicodeString(&NameView, u"name");
    // Zero length with a NULL buffer: the event is still written, with an empty dump.
    UNICODE_STRING EmptyView = {};
    const std::string Cafe("caf\xE9", 4);
    // Conversion runs both ways. Wide dumps are narrowed to code page 1252, while the narrow
    // insertion of the Text wrapper is read as UTF-8, so the bytes C3 A9 arrive as U+00E9. The
    // Data row has a zero byte in the middle to show that its length counts, not a terminator. For
    // strings, "" yields an empty insertion and NULL yields none.
    const WrapperCase Cases[] = {
        {"UniStr", [&] { SysLog_WriteEntryUniStr(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, &DumpView, &NameView); },
         Cafe, 1, u"name"},
        {"UniStr without insertion",
         [&] { SysLog_WriteEntryUniStr(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, &DumpView, NULL); }, Cafe, 0, u""},
        {"UniStr empty dump",
         [&] { SysLog_WriteEntryUniStr(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, &EmptyView, &NameView); }, "", 1,
         u"name"},
        {"Wide", [&] { SysLog_WriteEntryWide(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, u"caf\u00E9", &NameView); },
         Cafe, 1, u"name"},
        {"Wide absent dump", [&] { SysLog_WriteEntryWide(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, NULL, &NameView); },
         "", 1, u"name"},
        {"Wide2", [&] { SysLog_WriteEntryWide2(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, u"abcde", u"w2"); },
         std::string("abcde\0\0\0", 8), 1, u"w2"},
        {"Wide2 empty dump", [&] { SysLog_WriteEntryWide2(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, u"", NULL); }, "",
         0, u""},
        {"UniStr2", [&] { SysLog_WriteEntryUniStr2(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, &DumpView, u"u2"); },
         Cafe, 1, u"u2"},
        {"Data", [&] { SysLog_WriteEntryData(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, "\x01\x00\x02", 3, u"d"); },
         std::string("\x01\x00\x02\x00", 4), 1, u"d"},
        {"Text", [&] { SysLog_WriteEntryText(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, NULL, 0, "\xC3\xA9t\xC3\xA9"); },
         "", 1, u"\u00E9t\u00E9"},
        {"Text empty", [&] { SysLog_WriteEntryText(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, NULL, 0, ""); }, "", 1,
         u""},
        {"Text absent", [&] { SysLog_WriteEntryText(1, PLVMSG_UPLOAD_CONTROL, 0, 0, 0, 0, 0, 0, "ab", 2, NULL); },
         std::string("ab\0\0", 4), 0, u""},
    };
    for (const WrapperCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Restart();
        C.Call();
        ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
        Packet P = PacketAt(0);
        EXPECT_EQ(P.Head.ErrorCode, PLVMSG_UPLOAD_CONTROL);
        EXPECT_EQ(P.Head.EventCategory, 1);
        // The outer remainder keeps an aligned size as it is: 4 gives 0 extra bytes rather than 4,
        // and 5 would give 3.
        std::string Padded = C.Dump + std::string((4 - C.Dump.size() % 4) % 4, '\0');
        EXPECT_EQ(P.Dump, Padded);
        EXPECT_EQ(P.Head.NumberOfStrings, C.Strings);
        EXPECT_EQ(P.Text, C.Text);
        // For the first row this is 44 + 4 + 4 * 2 + 2 = 58 bytes.
        EXPECT_EQ(P.Size, 44 + Padded.size() + (C.Strings != 0 ? C.Text.size() * 2 + 2 : 0));
    }
}

TEST_F(EventLogTest, InterruptLevelGates)
{
    KIRQL Old;
    // The wrappers accept APC_LEVEL, the debug events only PASSIVE_LEVEL.
    KeRaiseIrql(APC_LEVEL, &Old);
    SysLog_WriteEntryWide2(0, PLVMSG_PROXY_CHANGED, 0, 0, 0, 0, 0, 0, NULL, u"apc");
    SysLog_WriteNamedEvent(u"Routine", 0, 0, 0, 0, 0, 0, "d", 1);
    PLVSYSLOGPRINTF(u"Routine", 0, 0, 0, 0, 0, 0, "text");
    KeLowerIrql(Old);
    // Of the three calls only the wrapper's event arrives; the two debug events are dropped
    // without an error.
    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    EXPECT_EQ(PacketAt(0).Text, u"apc");

    // Above APC_LEVEL only the common writer still writes.
    KeRaiseIrql(DISPATCH_LEVEL, &Old);
    SysLog_WriteEntryWide2(0, PLVMSG_PROXY_CHANGED, 0, 0, 0, 0, 0, 0, NULL, u"dispatch");
    SysLog_WriteEntryData(0, PLVMSG_PROXY_CHANGED, 0, 0, 0, 0, 0, 0, "d", 1, u"dispatch");
    Write("d", 1, NULL);
    // Lowered before the assertions, because a failed ASSERT leaves the test at once and would
    // keep the level raised.
    KeLowerIrql(Old);
    ASSERT_EQ(NtTest_ErrorLogCount(), 2u);
    EXPECT_EQ(PacketAt(1).Head.ErrorCode, PLVMSG_UPLOAD_COMPLETED);
}

TEST_F(EventLogTest, NamedEventNeedsTheTraceLevel)
{
    // The low half of the options is the level and the high half the categories. Categories alone
    // do not enable the event.
    PlvTroubleshootOptions = 0xFFFF0000;    // categories, but level 0
    SysLog_WriteNamedEvent(u"ProcessNotify", 0, 0, 0, 0, 0, 0, "Created", 7);
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);

    // Level 2 without any category bit: the event is written, so the level alone decides.
    PlvTroubleshootOptions = 2;
    SysLog_WriteNamedEvent(u"ProcessNotify", STATUS_PENDING, 7, 1, 2, 3, 4, "Created", 7);
    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    Packet P = PacketAt(0);
    EXPECT_EQ(P.Head.ErrorCode, PLVMSG_DEBUG_OUTPUT);
    EXPECT_EQ(P.Head.EventCategory, PLVMSG_CATEGORY_DEBUG);
    EXPECT_EQ(P.Head.FinalStatus, STATUS_PENDING);
    EXPECT_EQ(P.Head.UniqueErrorValue, 7u);
    EXPECT_EQ(P.Head.MajorFunctionCode, 1);
    EXPECT_EQ(P.Head.RetryCount, 2);
    EXPECT_EQ(P.Head.SequenceNumber, 3u);
    EXPECT_EQ(P.Head.IoControlCode, 4u);
    // Seven characters and one byte of padding; the routine name travels as the insertion string.
    EXPECT_EQ(P.Dump, std::string("Created\0", 8));
    EXPECT_EQ(P.Text, u"ProcessNotify");
}

TEST_F(EventLogTest, PrintfEventCarriesTheFormattedText)
{
    // In this formatter %S takes a wide string. The result has 14 characters and is padded to 16.
    PLVSYSLOGPRINTF(u"UpdateProcessInfo", STATUS_BUFFER_TOO_SMALL, 2, 0, 0, 1234, 0, "%S #%d", u"WINWORD.EXE", 5);
    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    Packet P = PacketAt(0);
    EXPECT_EQ(P.Head.ErrorCode, PLVMSG_DEBUG_OUTPUT);
    EXPECT_EQ(P.Head.EventCategory, PLVMSG_CATEGORY_DEBUG);
    EXPECT_EQ(P.Head.FinalStatus, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(P.Head.SequenceNumber, 1234u);
    EXPECT_EQ(P.Dump, std::string("WINWORD.EXE #5\0\0", 16));
    EXPECT_EQ(P.Text, u"UpdateProcessInfo");

    // A long text is cut to fit the packet.
    std::string Long(500, 'L');
    PLVSYSLOGPRINTF(u"R", 0, 0, 0, 0, 0, 0, "%s", Long.c_str());
    ASSERT_EQ(NtTest_ErrorLogCount(), 2u);
    P = PacketAt(1);
    // The string "R" with its terminator takes 4 bytes, and the 500 characters of text are cut to
    // 184, giving 232 in all.
    EXPECT_EQ(P.Size, 44u + 184 + 4);
    EXPECT_EQ(P.Dump, std::string(184, 'L'));
    EXPECT_EQ(P.Text, u"R");

    // A text the formatter cut short is still written; a format it cannot size is not.
    PLVSYSLOGPRINTF(u"R", 0, 0, 0, 0, 0, 0, "%300d", 7);
    ASSERT_EQ(NtTest_ErrorLogCount(), 3u);
    P = PacketAt(2);
    // Cut at the first NUL to drop the padding. How much the formatter keeps is left open, so only
    // bounds are checked.
    std::string Dump = P.Dump.substr(0, P.Dump.find('\0'));
    EXPECT_FALSE(Dump.empty());
    EXPECT_LT(Dump.size(), 300u);
    // %300d puts 299 spaces before the digit, so a text cut short holds spaces alone.
    EXPECT_EQ(Dump, std::string(Dump.size(), ' '));
    PLVSYSLOGPRINTF(u"R", 0, 0, 0, 0, 0, 0, "%lf", 1.0);
    PLVSYSLOGPRINTF(u"R", 0, 0, 0, 0, 0, 0, NULL);
    // Neither the %lf format nor the NULL format adds a packet; the count stays at 3.
    EXPECT_EQ(NtTest_ErrorLogCount(), 3u);
}

TEST_F(EventLogTest, MessageTableHoldsEveryTextOfFacility2A)
{
    // The top bits of an id are its severity: 0x4 informational, 0x8 warning, 0xC error. %2 marks
    // where the insertion string goes when the event is displayed.
    const struct {
        NTSTATUS Id;
        const char* Text;
    } Messages[] = {
        {(NTSTATUS)0x402A0006, "Redirector started"},
        {(NTSTATUS)0x402A0007, "Redirector stopped"},
        {(NTSTATUS)0x402A0009, "Offline synchronization detected a network disconnect for '%2'"},
        {(NTSTATUS)0x402A000C, "Proxy selection is changed to %2."},
        {(NTSTATUS)0x402A000E, "Auto-save association failed for %2."},
        {(NTSTATUS)0x402A000F, "Upload completed for %2."},
        {(NTSTATUS)0x402A0010, "Debug output from %2."},
        {(NTSTATUS)0x402A0019, "Single query completed for %2."},
        {(NTSTATUS)0x402A001A, "Directory query completed for %2."},
        {(NTSTATUS)0x402A001B, "PLVMRX IO control (param=%2)."},
        {(NTSTATUS)0x402A001C, "Upload control (param=%2)."},
        {(NTSTATUS)0x402A001D, "Cache query status (param=%2)."},
        {(NTSTATUS)0x402A001F, "SiteMinder authentication challenge for %2."},
        {(NTSTATUS)0x402A0020, "HTTP postprocess completed for %2."},
        {(NTSTATUS)0x402A0022, "Could not recover from an expired logon session."},
        {(NTSTATUS)0x802A0001, "%2 detected low stack space"},
        {(NTSTATUS)0x802A0008, "Enumeration capacity exceeded for '%2'"},
        {(NTSTATUS)0x802A000A, "Obsolete work '%2' cannot be deleted. A subsequent check-out may malfunction."},
        {(NTSTATUS)0x802A000B, "Obsolete File '%2' may not have been written due to a timeout error."},
        {(NTSTATUS)0x802A000D, "Socket routine %2 failed."},
        {(NTSTATUS)0x802A0011, "Buffering file could not be created %2."},
        {(NTSTATUS)0x802A0012, "Buffering file could not be opened %2."},
        {(NTSTATUS)0x802A0013, "Buffering file could not be written %2."},
        {(NTSTATUS)0x802A0014, "Buffering file could not be read %2."},
        {(NTSTATUS)0x802A0015, "SID not found in RxContext for %2."},
        {(NTSTATUS)0x802A0016, "Logon user lookup failed for %2."},
        {(NTSTATUS)0x802A0017, "User credential lookup failed in accessing server %2."},
        {(NTSTATUS)0x802A0018, "Network share initialization failed for %2."},
        {(NTSTATUS)0x802A001E, "Range header parsing inconsistency for %2."},
        {(NTSTATUS)0x802A0021, "A possible HTTP data corruption detected."},
        {(NTSTATUS)0x802A0023, "Connect succeeded but had to retry."},
        {(NTSTATUS)0xC02A0002, "Could not establish connection (ip address not found)"},
        {(NTSTATUS)0xC02A0003, "Could not establish connection (socket connect failed)"},
        {(NTSTATUS)0xC02A0004, "Could not establish SSL connection"},
        {(NTSTATUS)0xC02A0005, "Lumavault user logon failed (server '%2')"},
    };
    for (const auto& M : Messages) {
        SCOPED_TRACE(M.Text);
        PCSTR Text = SysLog_MessageText(M.Id);
        ASSERT_NE(Text, nullptr);
        // The stored texts end in CRLF, which the table above leaves out.
        EXPECT_EQ(std::string(Text), std::string(M.Text) + "\r\n");
    }
    // Compares pointers, not text: the named constant and the number must lead to the same table
    // entry.
    EXPECT_EQ(SysLog_MessageText(PLVMSG_DEBUG_OUTPUT), SysLog_MessageText((NTSTATUS)0x402A0010));
    EXPECT_EQ(SysLog_MessageText(PLVMSG_LOGON_FAILED), SysLog_MessageText((NTSTATUS)0xC02A0005));
    // Number 8 exists only as the warning 0x802A0008. The lookup takes the whole id, so the same
    // number with another severity finds nothing.
    EXPECT_EQ(SysLog_MessageText((NTSTATUS)0x402A0008), nullptr);
    EXPECT_EQ(SysLog_MessageText(STATUS_SUCCESS), nullptr);
}

}
