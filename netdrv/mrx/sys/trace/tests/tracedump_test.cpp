/*
 * Tests how text, HTTP bodies and binary data are dumped to the trace log, and how passwords and
 * authorization values are masked on the way. The log tests set the global option words, make a
 * dump call and compare what the file then holds; dumps append, so the file is removed between
 * cases. Hex dumps hand their texts to a sink callback, which lets a test collect them in memory.
 * Forced allocation failures check that a dump which cannot be masked is dropped. Option words and
 * armed failures are shared state and must be set again before a step that depends on them.
 */
#include "tracetest.h"

#include "astring.h"
#include "pool.h"

#include <vector>

class TraceDumpTest : public TraceFixture {};

namespace {

// A sink that keeps every text; stops after Limit calls when Limit is set.
struct Collected {
    std::vector<std::string> Texts;
    size_t Limit = 0;
};

// Answers nonzero to go on and 0 to end the dump. The text is stored before the count is compared,
// so with Limit 2 the second text is kept and its call answers 0. Length gives the size, because a
// row may hold raw bytes.
ULONG CollectSink(ULONG Category, ULONG LevelWord, PCSTR Text, ULONG Length, PVOID Context)
{
    auto* Sink = (Collected*)Context;
    Sink->Texts.emplace_back(Text, Length);
    return Sink->Limit == 0 || Sink->Texts.size() < Sink->Limit;
}

// A null Copy after success means there was nothing to mask, so the input itself is the result.
// Otherwise the copy belongs to the caller and goes back to the pool.
std::string Masked(const std::string& Data)
{
    PCHAR Copy = nullptr;
    ULONG Length = 0;
    EXPECT_TRUE(Log_MaskSecrets(Data.data(), (ULONG)Data.size(), &Copy, &Length));
    if (Copy == nullptr)
        return Data;
    std::string Out(Copy, Length);
    Pool_Free(Copy);
    return Out;
}

// The view borrows Text without copying it, so Text must outlive the result. A null Text gives an
// empty view, which happens in HttpBodies for the case without a content type.
ANSI_STRING A(const char* Text)
{
    ANSI_STRING View;
    RtlInitAnsiString(&View, Text);
    return View;
}

}    // namespace

TEST_F(TraceDumpTest, TextDumpWritesHeaderAndRawPieces)
{
    // 256 bytes: one full piece with the line end; 257: a full piece
    // without, then one byte with it.
    std::string Data256(256, 'x'), Data257 = std::string(256, 'y') + "z";
    Log_TextDump(TRACE_TRANSPORT, 1, 1, "BODY", Data256.data(), 256);
    // Written straight to the file, header and data both end with CR LF; in ring mode below they
    // end with LF alone.
    std::string Expected = Line(TRACE_TRANSPORT, 1, "*** BODY (256 BYTES) ***") + "\r\n" + Data256 + "\r\n";
    EXPECT_EQ(ReadLogStamped(), Expected);
    // This dump appends to the same file, so Expected grows instead of being replaced.
    Log_TextDump(TRACE_TRANSPORT, 1, 1, "BODY", Data257.data(), 257);
    Expected += Line(TRACE_TRANSPORT, 1, "*** BODY (257 BYTES) ***") + "\r\n" + Data257 + "\r\n";
    EXPECT_EQ(ReadLogStamped(), Expected);

    // In ring mode the pieces enter the ring as they are.
    std::filesystem::remove(LogPath());
    PlvTraceLogBufferSize = 65536;
    ASSERT_EQ(TraceLog_Start(State), STATUS_SUCCESS);
    Log_TextDump(TRACE_TRANSPORT, 1, 1, "BODY", Data257.data(), 257);
    // The writer thread moves the ring to the file in its own time. The z is the last data byte
    // and occurs nowhere else in the dump, so finding it shows that both data pieces arrived.
    ASSERT_TRUE(WaitFor([&] { return ReadLog().find('z') != std::string::npos; }));
    EXPECT_EQ(TraceLog_StopWriter(State), STATUS_SUCCESS);
    EXPECT_EQ(ReadLogStamped(), Line(TRACE_TRANSPORT, 1, "*** BODY (257 BYTES) ***") + "\n" + Data257 + "\n");
}

TEST_F(TraceDumpTest, TextDumpReplacesControlCharacters)
{
    PlvEventLogOptions = 2;
    // Nine bytes without the closing NUL. 0x01 and 0x1F come out as dots, while tab, CR, LF, 0x7F
    // and 0x80 pass unchanged. One byte stays one byte, so the count in the header still fits.
    const char Data[] = "a\x01\tb\r\n\x1F\x7F\x80";
    Log_TextDump(TRACE_TRANSPORT, 1, 2, "T", Data, sizeof(Data) - 1);
    EXPECT_EQ(ReadLogStamped(), Line(TRACE_TRANSPORT, 1, "*** T (9 BYTES) ***") + "\r\na.\tb\r\n.\x7F\x80\r\n");
}

TEST_F(TraceDumpTest, TextDumpGates)
{
    struct Case {
        const char* Name;
        ULONG EventLogOptions;
        ULONG Category;
        ULONG LevelWord;
        ULONG Level;
        std::string Expected;
    };
    // Both passing cases print level 1: the high bits of level word 0x20000001 do not show in the
    // line.
    const std::string Written = Line(TRACE_TRANSPORT, 1, "*** D (3 BYTES) ***") + "\r\nabc\r\n";
    // The switch must reach the level of the dump: 2 against 2 passes, 1 against 2 writes nothing.
    // Level 3 stays out even with switch 7, and switch 0 lets nothing through even at level 0.
    const Case Cases[] = {
        {"written", 2, TRACE_TRANSPORT, 1, 2, Written},
        {"journal level word", 2, TRACE_TRANSPORT, 0x20000001, 1, Written},
        {"switch below the level", 1, TRACE_TRANSPORT, 1, 2, ""},
        {"level 3 is never a text dump", 7, TRACE_TRANSPORT, 1, 3, ""},
        {"level word 0", 2, TRACE_TRANSPORT, 0, 1, ""},
        {"category never passes", 2, TRACE_UTILITY, 1, 1, ""},
        {"switch off", 0, TRACE_TRANSPORT, 1, 0, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Start without a file, or the text of an earlier case would be read again.
        std::filesystem::remove(LogPath());
        PlvEventLogOptions = C.EventLogOptions;
        Log_TextDump(C.Category, C.LevelWord, C.Level, "D", "abc", 3);
        EXPECT_EQ(ReadLogStamped(), C.Expected);
    }
    // Not enabled: nothing, whatever the settings.
    PlvEventLogOptions = 7;
    std::filesystem::remove(LogPath());
    Log_DumpData(FALSE, TRACE_TRANSPORT, 1, 1, "D", "abc", 3);
    EXPECT_EQ(ReadLog(), "");
    // The header alone when the switch is below the level of the data.
    PlvEventLogOptions = 1;
    // Log_TextDump writes nothing for switch 1 and level 2. This call still writes the header with
    // the byte count and leaves out the data.
    Log_DumpData(TRUE, TRACE_TRANSPORT, 1, 2, "D", "abc", 3);
    EXPECT_EQ(ReadLogStamped(), Line(TRACE_TRANSPORT, 1, "*** D (3 BYTES) ***") + "\r\n");
}

// Log_MaskXmlElement changes the text in place and masks the first matching element; a second one
// stays as it was. Log_MaskSecrets, tested below, masks both.
TEST_F(TraceDumpTest, MaskXmlElement)
{
    struct Case {
        const char* Text;
        BOOLEAN Masked;
        const char* Expected;
    };
    // The mask is seven stars whatever the length of the value, so an empty element gets them too.
    // An element without its end tag or with its name in another case answers FALSE and stays
    // unchanged.
    const Case Cases[] = {
        {"<a><password>secret</password></a>", TRUE, "<a><password>*******</password></a>"},
        {"<password><![CDATA[se]cret]]></password>", TRUE, "<password><![CDATA[*******]cret]]></password>"},
        {"<password><![CDATA[secret]]></password><password>two</password>", TRUE,
         "<password><![CDATA[*******]]></password><password>two</password>"},
        {"<password></password>", TRUE, "<password>*******</password>"},
        {"<password>open", FALSE, "<password>open"},
        {"<Password>x</Password>", FALSE, "<Password>x</Password>"},
        {"none", FALSE, "none"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        AString Text;
        AString_Init(&Text);
        ASSERT_TRUE(AString_Assign(&Text, C.Text, -1));
        EXPECT_EQ(Log_MaskXmlElement("password", &Text), C.Masked);
        EXPECT_EQ(std::string(Text.Buffer, Text.Length), C.Expected);
        AString_Free(&Text);
    }
    // No memory for the masked text: FALSE and the text unchanged.
    AString Text;
    AString_Init(&Text);
    ASSERT_TRUE(AString_Assign(&Text, "<password>x</password>", -1));
    // Armed after the assignment, so that the failure falls on the masking and not on the setup.
    NtTest_FailAllocations(1);
    EXPECT_FALSE(Log_MaskXmlElement("password", &Text));
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "<password>x</password>");
    AString_Free(&Text);
}

TEST_F(TraceDumpTest, MaskSecrets)
{
    struct Case {
        const char* Data;
        const char* Expected;
    };
    // In a header the scheme word and the blanks are kept and the rest of the line is masked:
    // "Negotiate  abc def" becomes "Negotiate  *******". A value of one word has no scheme and is
    // hidden whole. The header name matches without regard to case, but not as the tail of a
    // longer name such as X-Authorization.
    const Case Cases[] = {
        {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nHost: h\r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization: Basic *******\r\nHost: h\r\n\r\n"},
        {"CONNECT h:443 HTTP/1.1\r\nproxy-authorization:NTLM TlRMTVNTUAAB\r\n",
         "CONNECT h:443 HTTP/1.1\r\nproxy-authorization:NTLM *******\r\n"},
        {"Authorization: dXNlcjpwdw==", "Authorization: *******"},
        {"AUTHORIZATION  :  Negotiate  abc def\n", "AUTHORIZATION  :  Negotiate  *******\n"},
        {"Authorization:\r\nX: y", "Authorization:\r\nX: y"},
        {"WWW-Authenticate: NTLM abc\r\nX-Authorization: no\r\n", "WWW-Authenticate: NTLM abc\r\nX-Authorization: no\r\n"},
        // A header quoted inside a message line.
        {"Sent (Authorization: Basic abc)\r\nnext", "Sent (Authorization: Basic *******\r\nnext"},
        {"MyAuthorization: x", "MyAuthorization: x"},
        {"<a><password>one</password><password>two</password></a>",
         "<a><password>*******</password><password>*******</password></a>"},
        {"<password><![CDATA[s3cr]]t]]></password>", "<password><![CDATA[*******]]t]]></password>"},
        // A dump cut inside the element still hides its end.
        {"<login><password>cut off", "<login><password>*******"},
        {"<password>", "<password>*******"},
        {"nothing secret", "nothing secret"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Data);
        EXPECT_EQ(Masked(C.Data), C.Expected);
    }
    // Preset to a value other than null, so the check below proves that the call clears it when
    // there is nothing to mask.
    PCHAR Copy = (PCHAR)1;
    ULONG Length = 5;
    EXPECT_TRUE(Log_MaskSecrets("plain", 5, &Copy, &Length));
    EXPECT_EQ(Copy, nullptr);
    NtTest_FailAllocations(1);
    // FALSE means that a mask was needed but could not be made, so the caller must not log the
    // original. TRUE with a null copy means the original can be used as it is.
    EXPECT_FALSE(Log_MaskSecrets("<password>x</password>", 22, &Copy, &Length));
    EXPECT_EQ(Copy, nullptr);
}

// A hidden body is still shown, masked, if its type is exactly text/xml and it holds a password
// element. Otherwise a fixed notice takes its place; a charset parameter after the type is enough
// for that.
TEST_F(TraceDumpTest, HttpBodies)
{
    const std::string Login =
        "<authorization>\r\n\t<username><![CDATA[u]]></username>\r\n\t<password><![CDATA[pw1]]></password>\r\n"
        "</authorization>\r\n";
    std::string MaskedLogin = Login;
    // Three bytes become seven, so the masked body is 4 bytes longer than Login, and the header
    // has to count the longer one.
    MaskedLogin.replace(MaskedLogin.find("pw1"), 3, "*******");
    // The notice has its own CR LF and the dump adds another, so the log shows a blank line after
    // it.
    const char Hidden[] = "[Intentionally Hidden Content Data]\r\n";
    struct Case {
        const char* Name;
        BOOLEAN Hide;
        const char* ContentType;
        std::string Body;
        std::string Dumped;
    };
    const Case Cases[] = {
        {"xml login", TRUE, "text/xml", Login, MaskedLogin},
        {"charset parameter", TRUE, "text/xml; charset=utf-8", Login, Hidden},
        {"no content type", TRUE, nullptr, Login, Hidden},
        {"xml without password", TRUE, "text/xml", "<a>b</a>", Hidden},
        {"other type", TRUE, "application/octet-stream", "data", Hidden},
        {"not hidden", FALSE, "text/plain", "plain body", "plain body"},
        // Shown bodies are masked as well.
        {"not hidden, with a password", FALSE, "text/xml", Login, MaskedLogin},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(LogPath());
        ANSI_STRING Type = A(C.ContentType);
        // A missing type goes in as a null pointer, not as an empty string.
        Log_HttpBody(TRACE_TRANSPORT, 1, 1, C.Hide, C.ContentType != nullptr ? &Type : nullptr, "BODY", C.Body.data(),
                     (ULONG)C.Body.size());
        // The header counts the bytes dumped, not those of the body: the 4 bytes of "data" are
        // reported as the 37 of the notice.
        std::string Header = "*** BODY (" + std::to_string(C.Dumped.size()) + " BYTES) ***";
        EXPECT_EQ(ReadLogStamped(), Line(TRACE_TRANSPORT, 1, Header) + "\r\n" + C.Dumped + "\r\n");
    }
    // Gated like a text dump.
    std::filesystem::remove(LogPath());
    PlvEventLogOptions = 1;
    ANSI_STRING Type = A("text/xml");
    // The first call fails because level 2 is above the switch of 1, the second because of its
    // category. Not even an empty file may appear.
    Log_HttpBody(TRACE_TRANSPORT, 1, 2, TRUE, &Type, "BODY", Login.data(), (ULONG)Login.size());
    Log_HttpBody(TRACE_UTILITY, 1, 1, TRUE, &Type, "BODY", Login.data(), (ULONG)Login.size());
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(TraceDumpTest, HexDumpRows)
{
    std::string Data;
    // Bytes 0x41 to 0x68 fill two rows of 16 and one of 8, which with the header makes 4 texts.
    for (int Index = 0; Index < 40; Index++)
        Data += (char)(0x41 + Index);
    // By default 0x7F appears in the text column as it is, while 0x00 and 0x9C become dots.
    Data[3] = '\x7F';
    Data[4] = '\x00';
    Data[5] = '\x9C';
    Collected Sink;
    EXPECT_NE(Log_HexDumpToSink(TRACE_TRANSPORT, 1, "HDR", Data.data(), 40, TRUE, 0, CollectSink, &Sink), 0u);
    ASSERT_EQ(Sink.Texts.size(), 4u);
    EXPECT_EQ(Sink.Texts[0], "\r\n*** HDR (40 BYTES) ***\r\n");
    EXPECT_EQ(Sink.Texts[1], "00000000  41 42 43 7F 00 9C 47 48 49 4A 4B 4C 4D 4E 4F 50  ABC\x7F..GHIJKLMNOP\r\n");
    EXPECT_EQ(Sink.Texts[2], "00000010  51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60  QRSTUVWXYZ[\\]^_`\r\n");
    // A short last row is padded with three blanks per missing byte.
    EXPECT_EQ(Sink.Texts[3], "00000020  61 62 63 64 65 66 67 68 " + std::string(24, ' ') + " abcdefgh\r\n");

    // Any byte but 0x00, 0x08, 0x09, 0x0A and 0x0D as text.
    PlvLogFormatOptions = LOGFORMAT_ANY_BYTE_TEXT;
    // The data starts with 0x00, so its length 7 is passed along; a NUL must not end the row.
    const char Bytes[] = "\x00\x08\x09\x0A\x0D\x0B\x9C";
    Sink = {};
    Log_HexDumpToSink(TRACE_TRANSPORT, 1, "B", Bytes, 7, TRUE, 0, CollectSink, &Sink);
    ASSERT_EQ(Sink.Texts.size(), 2u);
    EXPECT_EQ(Sink.Texts[1], "00000000  00 08 09 0A 0D 0B 9C " + std::string(27, ' ') + " .....\x0B\x9C\r\n");
    PlvLogFormatOptions = 0;

    struct RowCase {
        ULONG Length;
        BOOLEAN WithRows;
        ULONG MaxRows;
        size_t Texts;
    };
    // 40 bytes are two full rows and a short one. A maximum of 1 gives the header and one row, but
    // a maximum of 2 gives 4 texts, as many as 3 does: the short last row does not count against
    // the limit. A maximum of 0 sets no limit, and without rows or data the header stands alone.
    const RowCase RowCases[] = {
        {40, TRUE, 1, 2}, {40, TRUE, 2, 4}, {40, TRUE, 3, 4}, {32, TRUE, 2, 3}, {32, TRUE, 0, 3},
        {40, FALSE, 0, 1}, {0, TRUE, 0, 1},  {16, TRUE, 1, 2},
    };
    for (const RowCase& C : RowCases) {
        SCOPED_TRACE(std::to_string(C.Length) + " bytes, max " + std::to_string(C.MaxRows));
        Sink = {};
        Log_HexDumpToSink(TRACE_TRANSPORT, 1, "R", Data.data(), C.Length, C.WithRows, C.MaxRows, CollectSink, &Sink);
        EXPECT_EQ(Sink.Texts.size(), C.Texts);
    }
    // The first sink call that answers 0 ends the dump.
    Sink = {};
    // The header is answered with 1 and the first row with 0, so the other two rows are not sent
    // and the dump returns 0.
    Sink.Limit = 2;
    EXPECT_EQ(Log_HexDumpToSink(TRACE_TRANSPORT, 1, "R", Data.data(), 40, TRUE, 0, CollectSink, &Sink), 0u);
    EXPECT_EQ(Sink.Texts.size(), 2u);
}

TEST_F(TraceDumpTest, DataDumpGates)
{
    struct Case {
        const char* Name;
        ULONG EventLogOptions;
        ULONG TraceLevel;
        ULONG Importance;
        ULONG Level;
        size_t Lines;    // trace lines: the header and the rows
    };
    // The first five cases fit one rule: importance and trace level must add up to at least 4. So
    // 3 + 1 passes, while 2 + 1 and 0 + 3 do not. Besides that the switch must reach the level,
    // and at level 3 the rows need the full-dump bit as well.
    const Case Cases[] = {
        {"importance 3 at trace level 1", 7, 1, 3, 1, 2},
        {"importance 2 at trace level 1", 7, 1, 2, 1, 0},
        {"importance 2 at trace level 2", 7, 2, 2, 1, 2},
        {"importance 0 needs level 4", 7, 3, 0, 1, 0},
        {"importance 0 at level 4", 7, 4, 0, 1, 2},
        {"switch below the level", 1, 4, 3, 2, 0},
        {"level 3: header only", 3, 4, 3, 3, 1},
        {"level 3 with full dumps", 3 | EVENTLOG_FULL_HEX_DUMPS, 4, 3, 3, 2},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(LogPath());
        PlvEventLogOptions = C.EventLogOptions;
        PlvTroubleshootOptions = 0xFFFF0000 | C.TraceLevel;
        // 15 bytes fit in one row, so a complete dump is two trace lines. The result must be
        // nonzero exactly when something is written.
        ULONG Result = Log_DataDump(TRACE_TRANSPORT, C.Importance, C.Level, "REPLY", "HTTP/1.1 200 OK", 15);
        EXPECT_EQ(Result != 0, C.Lines != 0);
        std::string Log = ReadLog();
        size_t Lines = 0;
        // Counting the prefix counts trace lines, even though a hex header has line ends of its
        // own inside.
        for (size_t At = Log.find("P3A4-T1F08@"); At != std::string::npos; At = Log.find("P3A4-T1F08@", At + 1))
            Lines++;
        EXPECT_EQ(Lines, C.Lines);
    }
    // The row limit comes from LogFormatOptions.
    std::filesystem::remove(LogPath());
    PlvEventLogOptions = 7;
    PlvTroubleshootOptions = 0xFFFF0004;
    // The value 1 allows one row. The 64 bytes would fill four, so the log must end after the
    // first.
    PlvLogFormatOptions = 1;
    std::string Data(64, 'r');
    Log_DataDump(TRACE_TRANSPORT, 3, 1, "ROWS", Data.data(), 64);
    std::string Row = "00000000  ";
    for (int Index = 0; Index < 16; Index++)
        Row += "72 ";
    Row += " rrrrrrrrrrrrrrrr\r\n";
    // The hex header brings its own CR LF before and after the text, unlike the header of a text
    // dump.
    EXPECT_EQ(ReadLogStamped(),
              Line(TRACE_TRANSPORT, 1, "\r\n*** ROWS (64 BYTES) ***\r\n") + Line(TRACE_TRANSPORT, 1, Row));
}

// Log_WriteDumpLine has the signature of a sink: it writes the text as a trace line and appends it
// to the AString passed as context. With the switch off it still appends and answers nonzero, so a
// dump that uses it as sink goes on.
TEST_F(TraceDumpTest, WriteDumpLineCollects)
{
    AString Text;
    AString_Init(&Text);
    EXPECT_NE(Log_WriteDumpLine(TRACE_TRANSPORT, 1, "ab", 2, &Text), 0u);
    EXPECT_NE(Log_WriteDumpLine(TRACE_TRANSPORT, 1, "cd", 2, &Text), 0u);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "abcd");
    EXPECT_EQ(ReadLogStamped(), Line(TRACE_TRANSPORT, 1, "ab") + Line(TRACE_TRANSPORT, 1, "cd"));
    // Collected also with the trace switch off.
    PlvEventLogOptions = 0;
    EXPECT_NE(Log_WriteDumpLine(TRACE_TRANSPORT, 1, "ef", 2, &Text), 0u);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "abcdef");
    EXPECT_EQ(ReadLogStamped(), Line(TRACE_TRANSPORT, 1, "ab") + Line(TRACE_TRANSPORT, 1, "cd"));
    AString_Free(&Text);
}

// No dump path lets a password or an authorization value reach the log.
TEST_F(TraceDumpTest, SecretsAreMaskedInEveryDumpPath)
{
    // Holds both kinds of secret, a header value and an element, so that the calls below have to
    // mask both.
    const std::string Request = "POST /lvcgi HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\n\r\n"
                                "<login><password>hunter2</password></login>";
    const std::string Secrets[] = {"c2VjcmV0", "hunter2"};
    PlvEventLogOptions = 7;
    PlvTroubleshootOptions = 0xFFFF0004;
    AString Collected;
    AString_Init(&Collected);

    Log_TextDump(TRACE_TRANSPORT, 1, 1, "SENDING", Request.data(), (ULONG)Request.size());
    Log_DumpData(TRUE, TRACE_TRANSPORT, 1, 1, "SENDING", Request.data(), (ULONG)Request.size());
    // Hide is FALSE on purpose: a hidden body without a type would be replaced by the notice and
    // the mask would not be tried.
    Log_HttpBody(TRACE_TRANSPORT, 1, 1, FALSE, nullptr, "BODY", Request.data(), (ULONG)Request.size());
    Log_DataDump(TRACE_TRANSPORT, 3, 1, "HEX", Request.data(), (ULONG)Request.size());
    // With Log_WriteDumpLine as sink the rows reach both the log and Collected.
    Log_HexDumpToSink(TRACE_TRANSPORT, 1, "HEX", Request.data(), (ULONG)Request.size(), TRUE, 0, Log_WriteDumpLine,
                      &Collected);
    Psock_LogCallbackData(0, Request.data(), (ULONG)Request.size());
    Psock_LogCallbackHex(1, "REC", Request.data(), (ULONG)Request.size());

    std::string Log = ReadLog();
    std::string Text(Collected.Buffer, Collected.Length);
    AString_Free(&Collected);
    // An empty log would pass the absence checks below, so first make sure that masked text was
    // written.
    EXPECT_NE(Log.find("Authorization: Basic *******"), std::string::npos);
    EXPECT_NE(Log.find("<password>*******</password>"), std::string::npos);
    // A row shows 16 bytes, so a mask can be cut in two. The one of the header value is, at
    // offsets 43 to 49. The one of the password lies at 71 to 77, inside the row from 64 to 79,
    // and is found whole. Changing Request can shift this.
    EXPECT_NE(Text.find("*******"), std::string::npos);
    for (const std::string& Secret : Secrets) {
        EXPECT_EQ(Log.find(Secret), std::string::npos) << Secret;
        EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret;
    }
    // Nor spelled out in hex rows: "hunter" is 68 75 6E 74 65 72.
    EXPECT_EQ(Log.find("68 75 6E 74 65 72"), std::string::npos);
}

TEST_F(TraceDumpTest, DumpNeedingMaskIsDroppedWithoutMemory)
{
    const std::string Request = "Authorization: Basic c2VjcmV0\r\n";
    NtTest_FailAllocations(1);
    Log_TextDump(TRACE_TRANSPORT, 1, 1, "SENDING", Request.data(), (ULONG)Request.size());
    // A failure serves one allocation and the text dump used it up, so it is armed again before
    // the next call.
    NtTest_FailAllocations(1);
    Collected Sink;
    EXPECT_EQ(Log_HexDumpToSink(TRACE_TRANSPORT, 1, "HEX", Request.data(), (ULONG)Request.size(), TRUE, 0, CollectSink,
                                &Sink),
              0u);
    EXPECT_TRUE(Sink.Texts.empty());
    NtTest_FailAllocations(1);
    EXPECT_EQ(Log_WriteDumpLine(TRACE_TRANSPORT, 1, Request.data(), (ULONG)Request.size(), nullptr), 0u);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    // A text without secrets needs no copy.
    NtTest_FailAllocations(1);
    PCHAR Copy = nullptr;
    ULONG Length = 0;
    EXPECT_TRUE(Log_MaskSecrets("abc", 3, &Copy, &Length));
    EXPECT_EQ(Copy, nullptr);
    // The armed failure is still pending, which proves that no allocation was tried.
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 1u);
    // Disarm it, or it would hit some later allocation that is meant to succeed.
    NtTest_FailAllocations(0);
}
