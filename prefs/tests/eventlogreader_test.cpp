// The event export over logs of known records: the live System log and
// archive files, the header, the walk from the newest entry down, the
// decoded fields and the dump of each driver entry, and entries whose data
// lies about itself left out.
#include "prefs/eventlogreader.h"

#include "win32/win32evtlog.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// What a test sets of a driver packet. Tests fill it by position, so a new member placed among the
// others would shift their values; only EventId has no default. PacketOf lays the fields out as
// bytes and RecordOf wraps those bytes in an event record. One field carries different things from
// event to event: UE is a socket error in one form and a pair of lengths in another.
struct PacketFields {
    DWORD EventId;
    UCHAR MFC = 0;
    UCHAR RC = 0;
    USHORT CAT = 0;
    ULONG UE = 0;
    ULONG ST = 0;
    ULONG SEQ = 0;
    ULONG IOC = 0;
    std::string Dump;
    // Changes only the stated length, so the packet can claim more dump than it carries: 160 with
    // a dump of 1 byte states 161.
    int LieAboutDump = 0;    // added to DLEN
};

// A driver packet as the I/O error log files it: the packet up to its dump.
std::vector<unsigned char> PacketOf(const PacketFields& F)
{
    // The fixed fields take 40 bytes and the dump follows them. Bytes 4 to 7, 10 to 11 and 32 to
    // 39 are not set below and rely on this zero fill; the hex dump expected in the first test
    // shows them as 00.
    std::vector<unsigned char> Data(40 + F.Dump.size(), 0);
    Data[0] = F.MFC;
    Data[1] = F.RC;
    // The stated length is 16 bits wide and is worked out apart from the size of Data, which
    // follows the real dump.
    USHORT Length = (USHORT)(F.Dump.size() + F.LieAboutDump);
    memcpy(&Data[2], &Length, 2);
    memcpy(&Data[8], &F.CAT, 2);
    memcpy(&Data[12], &F.EventId, 4);
    memcpy(&Data[16], &F.UE, 4);
    memcpy(&Data[20], &F.ST, 4);
    memcpy(&Data[24], &F.SEQ, 4);
    memcpy(&Data[28], &F.IOC, 4);
    memcpy(Data.data() + 40, F.Dump.data(), F.Dump.size());
    return Data;
}

// The source and the time are parameters because the export selects by both. The default time, in
// seconds since 1970, falls in November 2023.
plvfs::EventRecordParts RecordOf(const PacketFields& F, const std::u16string& Source = u"PLVMRX",
                                 DWORD Time = 1700000000)
{
    plvfs::EventRecordParts Parts;
    Parts.EventId = F.EventId;
    // The top two bits of the number give the severity: 0xC02A0005 >> 30 is 3, an error;
    // 0x802A000D gives 2, a warning; 0x402A001B gives 1 and falls through to information.
    Parts.EventType = F.EventId >> 30 == 3 ? EVENTLOG_ERROR_TYPE : F.EventId >> 30 == 2 ? EVENTLOG_WARNING_TYPE
                                                                                          : EVENTLOG_INFORMATION_TYPE;
    Parts.TimeGenerated = Time;
    Parts.Source = Source;
    // Comes back in the header's WORKSTATION line.
    Parts.Computer = u"WORKHOST";
    Parts.Strings = {Source, u"demo"};
    Parts.Data = PacketOf(F);
    return Parts;
}

class EventLogReaderTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The exports and the archive file are written here; ReadBack reaches the same directory
        // as C/Out below Root().
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Out", NULL));
    }

    // The export's text, UTF-16 read back as it was written.
    std::u16string Export(EventLogReader& Reader, const char16_t* Out, int* Count = nullptr,
                          const SYSTEMTIME* Since = nullptr)
    {
        // Open returns 1 on success. After a failure the caller gets an empty text and its Count
        // is left as it was, so a test that starts Count at a value of its own can tell.
        if (Reader.Open(u"System", Out) != 1) {
            ADD_FAILURE() << "not opened: " << Reader.LastError;
            return u"";
        }
        int Written = Reader.ExportEventLogText(u"PLVMRX", Since);
        if (Count != nullptr)
            *Count = Written;
        // Read while the caller's Reader still exists, so the export has to have its text in the
        // file by the time ExportEventLogText returns.
        return ReadBack(Out);
    }

    std::u16string ReadBack(const char16_t* Out)
    {
        // Skips the 7 characters of "C:\Out\", so Out must begin with just that. The rest is
        // narrowed character by character, which suits ASCII file names only.
        std::string Path = Root() + "/C/Out/" + std::string(Out + 7, Out + std::char_traits<char16_t>::length(Out));
        std::ifstream In(Path, std::ios::binary);
        std::string Bytes((std::istreambuf_iterator<char>(In)), {});
        // The units are copied in the machine's byte order and the byte order mark stays as the
        // first one. A last odd byte would be dropped.
        std::u16string Text(Bytes.size() / 2, u'\0');
        memcpy(Text.data(), Bytes.data(), Text.size() * 2);
        return Text;
    }
};

// The header, then the driver's entries newest first, another source's
// left out; each with its number, type, message (the system's text or the
// code when the driver's messages are not there), the decoded fields and
// the dump.
TEST_F(EventLogReaderTest, DriverEntriesAreWrittenNewestFirstWithTheirFields)
{
    // UE holds two lengths, 4 in the low word and 5 in the high one, written as USERLEN=4/5. The
    // dump's four bytes are read as the number 0x10. The explicit length 4 keeps the zero bytes,
    // at which a plain literal would end.
    PacketFields Logon = {0xC02A0005, 0, 0, 0, 0x00050004, 0xC000006D, 3, 0, std::string("\x10\x00\x00\x00", 4)};
    PacketFields Control = {0x402A001B, 2, 1, 0, 9, 0, 4, 0x142354, ""};
    ASSERT_EQ(plvfs::EventLog_Append(u"System", RecordOf(Logon)), STATUS_SUCCESS);
    // Takes record number 2 in the log, so the driver's entries are 1 and 3 and a gap in the
    // numbers shows the filter at work.
    ASSERT_EQ(plvfs::EventLog_Append(u"System", RecordOf(Control, u"Other")), STATUS_SUCCESS);
    // The lower-case source must still match the PLVMRX asked for below. The entry is 60 seconds
    // younger than the first.
    ASSERT_EQ(plvfs::EventLog_Append(u"System", RecordOf(Control, u"plvmrx", 1700000060)), STATUS_SUCCESS);

    EventLogReader Reader(TRUE);
    int Count = 0;
    std::u16string Text = Export(Reader, u"C:\\Out\\events.txt", &Count);
    EXPECT_EQ(Count, 2);
    ASSERT_FALSE(Text.empty());
    EXPECT_EQ(Text[0], u'\xFEFF');
    // The zone's name depends on the machine and the season, so the expected header takes it from
    // the system instead of a fixed text.
    TIME_ZONE_INFORMATION Zone;
    DWORD ZoneId = GetTimeZoneInformation(&Zone);
    std::u16string ZoneName = ZoneId == TIME_ZONE_ID_DAYLIGHT ? Zone.DaylightName : Zone.StandardName;
    std::u16string Head = u"\xFEFFLVDRIVE: 1.5.2 b30\r\nSOURCE: PLVMRX\r\nSINCE: (all events) (" + ZoneName +
                          u")\r\nWORKSTATION: WORKHOST\r\n\r\nTIME\tEVENT-DATA\tRECORD\tEVENT-TYPE\tEVENT-MESSAGE\r\n\r\n";
    EXPECT_EQ(Text.substr(0, Head.size()), Head);
    size_t Newest = Text.find(u"\t3\tINFORMATION\t(402A001B)\r\n");
    size_t Oldest = Text.find(u"\t1\tERROR\t(C02A0005)\r\n");
    EXPECT_NE(Newest, std::u16string::npos) << std::string(Text.begin(), Text.end());
    EXPECT_NE(Oldest, std::u16string::npos);
    EXPECT_LT(Newest, Oldest);
    EXPECT_EQ(Text.find(u"\t2\t"), std::u16string::npos);
    // UE and SEQ are written in decimal, EC, ST and IOC in hex; the name after IOC is the one the
    // control-code table has for 0x142354.
    EXPECT_NE(Text.find(u"\tFN=2, RETRY=1, EC=402A001B, UE=9, ST=0, SEQ=4, IOC=142354 (GETPARAM)\r\n"),
              std::u16string::npos);
    EXPECT_NE(Text.find(u"\tUSERLEN=4/5, ST=C000006D, SEQ=3, AccessFlags=10\r\n"), std::u16string::npos);
    // The dump covers the whole packet, not just the bytes after the fixed fields: 40 + 4 = 44
    // bytes, two full rows and one of 12. Numbers appear low byte first, so the event number
    // C02A0005 reads 05 00 2a c0.
    EXPECT_NE(Text.find(u"\t0000: 00 00 04 00 00 00 00 00 00 00 00 00 05 00 2a c0   ..............*.\r\n"
                        u"\t0010: 04 00 05 00 6d 00 00 c0 03 00 00 00 00 00 00 00   ....m...........\r\n"
                        u"\t0020: 00 00 00 00 00 00 00 00 10 00 00 00   ............\r\n\r\n"),
              std::u16string::npos);
}

// Each event's own line; an event whose form needs a category or function
// it lacks decodes to nothing, and its dump is still written.
TEST_F(EventLogReaderTest, EachEventDecodesInItsOwnForm)
{
    // The cases go into one log, so their order sets their record numbers. In the first, UE
    // 0x0003FFFE splits into the low word 0xFFFE, read as the signed scope -2, and the high word
    // 3, the cache level. In the 0x402A0020 case IOC 0x00010002 splits likewise into error 2 and
    // cookie 1.
    struct Case {
        PacketFields Fields;
        const char16_t* Line;    // NULL: no decoded line
    } Cases[] = {
        {{0x402A0019, 1, 2, 2, 0x0003FFFE, 0x103, 77, 0x20, "a*b"},
         u"\tFN=QUERYALL, Flags=20, ST=103, Scope=DIRCACHE-2, CacheLevel=3, FileId=77, Search=a*b\r\n"},
        {{0x402A0019, 0, 0, 2, 5, 0, 8, 1, ""}, u"\tFN=QUERYONE, Flags=1, ST=0, ST2=5, FileId=8, Search=\r\n"},
        {{0x402A0019, 0, 0, 3, 5, 0, 8, 1, "x"}, nullptr},
        {{0x402A001C, 2, 1, 0, 0x40, 0x103, 2, 512, "Plan.txt"},
         u"\tCTL=CLOSE, JOB=40, ST=103, InProg=1, Sent=2, EOF=512, Filename=Plan.txt\r\n"},
        {{0x402A001C, 1, 0, 0, 0, 0, 0, 0, "x"}, nullptr},
        {{0x402A001F, 1, 0, 0, 19, 0x80, 0, 0, "demo"},
         u"\tFN=LOGIN/demo, AUTH-REASON=PwExpired, GATEWAY-STATUS=0x80\r\n"},
        {{0x402A0020, 11, 2, 0, 401, 0, 3, 0x00010002, "Doc-5"},
         u"\tFN=UPLOAD/Doc-5, HTTP-RESULT=401, GATEWAY-STATUS=0x0\r\n\tAUTH-TRIES=2, AUTH-METHOD=0x3, "
         u"RESP-PROCESS-ERROR=2, HTTP-COOKIE=1\r\n"},
        {{0x802A0008, 0, 0, 0, 12, 0x105, 1, 0, std::string("\0\0\0\0", 4)},
         u"\tQueryIndex=12, ST=105, SideBuffer=1\r\n"},
        {{0x802A001E, 1, 1, 0, 100, 50, 3, 4096, "H-1"},
         u"\tRANGE-OFFSET=4096, LENGTH=50 (REQ=100), CRLF=1-1 LF=1-1, HANDLE=H-1\r\n"},
        {{0xC00000BE, 0, 0, 0, 0, 0xC0000034, 0, 0, std::string("\x03\x00", 2)}, u"\tST=C0000034, ShareType=3\r\n"},
        {{0xC02A0003, 0, 0, 0, 10061, 0, 0, 0, "server.example"}, u"\tSocketError=10061, Host=server.example\r\n"},
        {{0x402A0021, 3, 0, 0, 1, 2, 3, 0x142354, ""}, u"\tFN=3, RETRY=0, EC=402A0021, UE=1, ST=2, SEQ=3, IOC=142354\r\n"},
    };
    for (const Case& C : Cases)
        ASSERT_EQ(plvfs::EventLog_Append(u"System", RecordOf(C.Fields)), STATUS_SUCCESS);
    EventLogReader Reader(TRUE);
    int Count = 0;
    std::u16string Text = Export(Reader, u"C:\\Out\\forms.txt", &Count);
    // The cases without a decoded line count too.
    EXPECT_EQ(Count, (int)(sizeof Cases / sizeof Cases[0]));
    // Record numbers start at 1 in a fresh log and follow the order of appending, while the text
    // runs the other way; each search therefore starts from the top.
    DWORD Number = 1;
    for (const Case& C : Cases) {
        std::string Digits = std::to_string(Number);
        // The tabs on both sides keep record 1 from matching 10, 11 or 12.
        std::u16string Mark = u"\t" + std::u16string(Digits.begin(), Digits.end()) + u"\t";
        size_t Start = Text.find(Mark);
        ASSERT_NE(Start, std::u16string::npos) << Number;
        // A blank line closes an entry, after its dump. The 4 added below takes in those two line
        // ends.
        size_t End = Text.find(u"\r\n\r\n", Start);
        std::u16string Body = Text.substr(Start, End - Start + 4);
        // With no decoded line, the dump's first row must follow the entry's heading directly: the
        // first line end in the entry is then also the one before "0000: ".
        if (C.Line != nullptr)
            EXPECT_NE(Body.find(C.Line), std::u16string::npos) << std::string(Body.begin(), Body.end());
        else
            EXPECT_EQ(Body.find(u"\r\n\t0000: "), Body.find(u"\r\n") + 0) << std::string(Body.begin(), Body.end());
        Number++;
    }
}

// An archive names its version, zone and bias in its file name. Of its
// entries the one whose dump runs past its data, and the one too short for
// a packet, are left out; the rest stands.
TEST_F(EventLogReaderTest, AnArchivesLyingEntriesAreLeftOut)
{
    PacketFields Good = {0x802A000D, 0, 0, 0, 10054, 0xC0000001, 0, 0, "x"};
    PacketFields Lying = Good;
    // The packet states 1 + 160 = 161 dump bytes but its data ends after 41 bytes in all.
    Lying.LieAboutDump = 160;
    plvfs::EventRecordParts Short = RecordOf(Good);
    // Half of the 40 bytes the fixed fields need.
    Short.Data.resize(20);
    std::vector<unsigned char> File;
    DWORD Number = 1;
    // The archive is just the built records one after another, numbered 1 to 3, with nothing
    // before or between them.
    for (const plvfs::EventRecordParts& Parts : {RecordOf(Good), RecordOf(Lying), Short}) {
        std::vector<unsigned char> Record = plvfs::EventRecord_Build(Parts, Number++);
        File.insert(File.end(), Record.begin(), Record.end());
    }
    const char Name[] = "System_lvd1.6.0.b12_tzCentral.Europe_tb-60.evtx";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the reader opens it.
    std::ofstream(Root() + "/C/Out/" + Name, std::ios::binary).write((const char*)File.data(), (std::streamsize)File.size());

    EventLogReader Reader(TRUE);
    wcscpy(Reader.ArchivePath, u"C:\\Out\\System_lvd1.6.0.b12_tzCentral.Europe_tb-60.evtx");
    // Has to come before Export, whose header shows the version and the zone found here. With
    // ArchivePath set, the entries come from that file although Export still passes "System" to
    // Open.
    Reader.ParseArchiveName();
    int Count = 0;
    std::u16string Text = Export(Reader, u"C:\\Out\\archive.txt", &Count);
    EXPECT_EQ(Count, 1);
    // The version is the name's 1.6.0 and b12, the source is the file's name, and of the zone
    // "Central.Europe" the part before the dot is shown.
    std::u16string Head = u"\xFEFFLVDRIVE: 1.6.0 b12\r\nSOURCE: System_lvd1.6.0.b12_tzCentral.Europe_tb-60.evtx\r\n"
                          u"SINCE: (all events) (Central)\r\nWORKSTATION: WORKHOST\r\n";
    EXPECT_EQ(Text.substr(0, Head.size()), Head);
    EXPECT_NE(Text.find(u"\t1\tWARNING\t(802A000D)\r\n\tSocketError=10054, ST=C0000001\r\n"), std::u16string::npos);
    EXPECT_EQ(Text.find(u"\t2\t"), std::u16string::npos);
    EXPECT_EQ(Text.find(u"\t3\t"), std::u16string::npos);
}

// Names without markers keep the defaults; "_lvd0" stops at major 0.
TEST_F(EventLogReaderTest, ArchiveNamesGiveVersionZoneAndBias)
{
    // Version holds major, minor, revision and build, 1.5.2 b30 by default. The marker matches in
    // either case but the build's "b" only in lower case, so "B9" leaves 30. A part that is 0 is
    // stored and ends the reading: "3.0.4.b1" gives 3 and 0, then the default 2 and 30. A bias
    // that is no number stays 0.
    struct Case {
        const char16_t* Path;
        USHORT Version[4];
        const char16_t* Zone;
        SHORT Bias;
    } Cases[] = {
        {u"C:\\Logs\\saved.evtx", {1, 5, 2, 30}, u"", 0},
        {u"C:\\Logs\\x_LVD2.7.1.B9.evtx", {2, 7, 1, 30}, u"", 0},
        {u"C:\\Logs\\x_lvd0.9.9.b9_TBx.evtx", {0, 5, 2, 30}, u"", 0},
        {u"C:\\Logs\\x_lvd3.0.4.b1_TB120", {3, 0, 2, 30}, u"", 120},
        {u"C:\\Logs\\x_tzPacific", {1, 5, 2, 30}, u"Pacific", 0},
    };
    for (const Case& C : Cases) {
        // A new reader for each name, since parts the name lacks keep what the reader already
        // holds.
        EventLogReader Reader(FALSE);
        wcscpy(Reader.ArchivePath, C.Path);
        Reader.ParseArchiveName();
        std::string Name(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(Reader.Version[i], C.Version[i]) << Name << " " << i;
        // GetText may give NULL when no zone was found; that counts as empty here.
        EXPECT_EQ(std::u16string(Reader.ArchiveZone.GetText() != NULL ? Reader.ArchiveZone.GetText() : u""), C.Zone)
            << Name;
        EXPECT_EQ(Reader.ArchiveBias, C.Bias) << Name;
    }
}

// An empty log, and one whose entries are all older than the start time,
// give the header and "(No event)" alone.
TEST_F(EventLogReaderTest, NothingToExportSaysNoEvent)
{
    EventLogReader Empty(TRUE);
    std::u16string Text = Export(Empty, u"C:\\Out\\empty.txt");
    EXPECT_NE(Text.find(u"SINCE: (all events) ("), std::u16string::npos);
    // The expected end is 15 characters long. Its ")" closes the SINCE line, which shows that
    // nothing stands between that line and "(No event)".
    EXPECT_EQ(Text.substr(Text.size() - 15), u")\r\n(No event)\r\n");
    EXPECT_EQ(Text.find(u"WORKSTATION"), std::u16string::npos);

    ASSERT_EQ(plvfs::EventLog_Append(u"System", RecordOf({0x402A0006}, u"PLVMRX", 1700000000)), STATUS_SUCCESS);
    // The third value is the day of the week and the fourth the day: 2 January 2030, later than
    // the entry's time. The header writes it as month/day/year without padding.
    SYSTEMTIME Since = {2030, 1, 0, 2, 12, 30, 15, 0};
    EventLogReader Later(TRUE);
    // Starts at -1 so that the 0 checked below must come from the export.
    int Count = -1;
    Text = Export(Later, u"C:\\Out\\later.txt", &Count, &Since);
    EXPECT_EQ(Count, 0);
    EXPECT_NE(Text.find(u"SINCE: 1/2/2030-12:30:15 ("), std::u16string::npos);
    EXPECT_EQ(Text.substr(Text.size() - 15), u")\r\n(No event)\r\n");

    // The export never writes over a file that is there.
    EventLogReader Again(TRUE);
    // The answer must be waiting before Open is called, as the refusal puts up a message box.
    Win32Test_AnswerMessageBox(IDOK);
    EXPECT_EQ(Again.Open(u"System", u"C:\\Out\\later.txt"), 0);
    EXPECT_EQ(Again.LastError, (DWORD)ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadBack(u"C:\\Out\\later.txt"), Text);
}
}
