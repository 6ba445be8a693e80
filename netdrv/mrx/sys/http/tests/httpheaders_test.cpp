/*
 * Checks how received bytes become an HTTP header record and how that record is then searched,
 * edited, merged and printed. A table of header blocks with known results is fed to
 * ResponseHeaders_Accumulate whole, cut in two and byte by byte, and must give the same record and
 * the same count of header bytes. Other tests build a set through the HeaderSet calls, make
 * allocations fail or read the trace log, and the last one feeds generated garbage. A set starts
 * zeroed, takes bytes until Complete is set and is cleared at the end.
 */
#include "plvhttpclient.h"
#include "pool.h"
#include "teststrings.h"

#include "tracetest.h"

#include <string>
#include <utility>
#include <vector>

namespace {

class HttpHeadersTest : public PlvRootTest {};
class HttpHeadersLogTest : public TraceFixture {};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the fields out in list order as pairs, not into a map, so that repeated names, empty
// names and the order of arrival take part in the comparison.
Fields FieldsOf(HttpHeaderSet* Set)
{
    Fields Out;
    for (LONG I = 0; I < Set->Fields.Count; I++) {
        auto* Pair = (NameValue*)Set->Fields.Items[I];
        Out.emplace_back(Text(Pair->Name), Text(Pair->Value));
    }
    return Out;
}

// HeaderBytes counts up to and including the empty line. In "plain" that is 17 + 19 + 6 + 2 = 44,
// and the five bytes of hello after it belong to the body.
struct BlockCase {
    const char* Name;
    std::string Wire;  // header block and any body bytes
    size_t HeaderBytes;
    std::string FirstLine;
    LONG Status;
    std::string Reason;
    ULONG Version;
    Fields Parsed;
    UCHAR Chunked;
};

const std::vector<BlockCase>& Blocks()
{
    // The odd rows fix the parser's rules. A folded line is joined without a blank, so one and two
    // give onetwo. Blanks after the reason phrase are dropped there but kept in FirstLine. Numbers
    // that are too large stop at a limit: the status at MAXLONG, the minor version at 0xFFFF in
    // the low word, hence 0x1FFFF. A line without a colon is skipped, while :v gives a field with
    // an empty name. The NUL row passes its lengths, because a string made from a plain literal
    // would end at the first NUL.
    static const std::vector<BlockCase> Cases = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX: y\r\n\r\nhello", 44, "HTTP/1.1 200 OK", 200, "OK", 0x10001,
         {{"Content-Length", "5"}, {"X", "y"}}, 0},
        {"bare LF lines", "HTTP/1.0 404 Not Found  \nA:\t b\n\nbody", 32, "HTTP/1.0 404 Not Found  ", 404, "Not Found",
         0x10000, {{"A", "b"}}, 0},
        {"folded value", "HTTP/1.1 207 Multi\r\nA: one\r\n  two\r\nB:\r\n\r\n", 41, "HTTP/1.1 207 Multi", 207, "Multi",
         0x10001, {{"A", "onetwo"}, {"B", ""}}, 0},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 47, "HTTP/1.1 200 OK", 200, "OK", 0x10001,
         {{"Transfer-Encoding", "chunked"}}, 1},
        {"huge numbers", "HTTP/1.99999999 99999999999 x\r\n\r\n", 33, "HTTP/1.99999999 99999999999 x", MAXLONG, "x",
         0x1FFFF, {}, 0},
        {"no status", "garbage\r\nno colon\r\n:v\r\n\r\n", 25, "garbage", 0, "", 0, {{"", "v"}}, 0},
        {"NUL bytes", std::string("HTTP/1.1 200 O\0K\r\nA: \0\r\n\r\n", 26), 26, std::string("HTTP/1.1 200 O\0K", 16), 200,
         std::string("O\0K", 3), 0x10001, {{"A", std::string("\0", 1)}}, 0},
    };
    return Cases;
}

void CheckParsed(const BlockCase& C, HttpHeaderSet* Set)
{
    EXPECT_EQ(1, Set->Complete);
    EXPECT_EQ(C.FirstLine, Text(Set->FirstLine));
    EXPECT_EQ(C.Status, Set->StatusCode);
    EXPECT_EQ(C.Reason, Text(Set->ReasonPhrase));
    EXPECT_EQ(C.Version, Set->HttpVersion);
    EXPECT_EQ(C.Parsed, FieldsOf(Set));
    EXPECT_EQ(C.Chunked, Set->Chunked);
    // Parsing must not count as an edit. HeaderSet_AddText does set Modified, as FieldOperations
    // checks.
    EXPECT_EQ(0, Set->Modified);
}

TEST_F(HttpHeadersTest, AccumulateWholeBlocks)
{
    for (const BlockCase& C : Blocks()) {
        SCOPED_TRACE(C.Name);
        HttpHeaderSet Set{};
        ULONG Consumed = 0;
        // A result of 1 means that bytes are left over for the body, 0 that the whole input was
        // header. For "plain" 44 of 49 bytes are header, so 1; for "chunked" all 47 are, so 0.
        HRESULT Expected = C.HeaderBytes < C.Wire.size() ? 1 : 0;
        ASSERT_EQ(Expected, ResponseHeaders_Accumulate(&Set, C.Wire.data(), (ULONG)C.Wire.size(), &Consumed));
        EXPECT_EQ(C.HeaderBytes, Consumed);
        CheckParsed(C, &Set);
        // A finished set takes nothing more: the extra byte is refused and Consumed is reset to 0.
        EXPECT_EQ(1, ResponseHeaders_Accumulate(&Set, "x", 1, &Consumed));
        EXPECT_EQ(0u, Consumed);
        HeaderSet_Clear(&Set);
    }
}

// Every split into two receive blocks, and byte-by-byte feeding, gives the
// same record and tells exactly where the body begins.
TEST_F(HttpHeadersTest, AccumulateEverySplitAndByteByByte)
{
    for (const BlockCase& C : Blocks()) {
        SCOPED_TRACE(C.Name);
        for (size_t Cut = 1; Cut < C.Wire.size(); Cut++) {
            HttpHeaderSet Set{};
            ULONG Consumed = 0;
            size_t Taken = 0;
            HRESULT R = ResponseHeaders_Accumulate(&Set, C.Wire.data(), (ULONG)Cut, &Consumed);
            Taken += Consumed;
            // If the first piece already ended the header, the rest is body and is not offered.
            // Otherwise the second call has to go on in mid-line, even between CR and LF, and both
            // counts must add up to HeaderBytes.
            if (!Set.Complete) {
                R = ResponseHeaders_Accumulate(&Set, C.Wire.data() + Cut, (ULONG)(C.Wire.size() - Cut), &Consumed);
                Taken += Consumed;
            }
            ASSERT_TRUE(R == 0 || R == 1) << Cut;
            ASSERT_EQ(C.HeaderBytes, Taken) << Cut;
            ASSERT_EQ(C.Parsed, FieldsOf(&Set)) << Cut;
            HeaderSet_Clear(&Set);
        }
        HttpHeaderSet Set{};
        size_t Taken = 0;
        for (size_t I = 0; I < C.Wire.size() && !Set.Complete; I++) {
            ULONG Consumed = 0;
            ResponseHeaders_Accumulate(&Set, C.Wire.data() + I, 1, &Consumed);
            Taken += Consumed;
        }
        EXPECT_EQ(C.HeaderBytes, Taken);
        CheckParsed(C, &Set);
        HeaderSet_Clear(&Set);
    }
}

TEST_F(HttpHeadersTest, AccumulateArgumentsAndTruncation)
{
    HttpHeaderSet Set{};
    ULONG Consumed = 9;
    EXPECT_EQ(E_INVALIDARG, ResponseHeaders_Accumulate(&Set, NULL, 1, &Consumed));
    EXPECT_EQ(0, ResponseHeaders_Accumulate(&Set, "x", 0, &Consumed));
    std::string Truncated = "HTTP/1.1 200 OK\r\nA: b\r\n";
    // The empty line has not come yet, so all 23 bytes are taken and Complete stays 0. A result of
    // 0 alone does not mean that the header has ended.
    EXPECT_EQ(0, ResponseHeaders_Accumulate(&Set, Truncated.data(), (ULONG)Truncated.size(), &Consumed));
    EXPECT_EQ(Truncated.size(), Consumed);
    EXPECT_EQ(0, Set.Complete);
    HeaderSet_Clear(&Set);
    NtTest_FailAllocations(1);
    EXPECT_EQ(PLV_E_NO_MEMORY, ResponseHeaders_Accumulate(&Set, "x", 1, &Consumed));
    NtTest_FailAllocations(0);
    HeaderSet_Clear(&Set);
}

TEST_F(HttpHeadersTest, SessionCookieRepair)
{
    std::string Wire =
        "HTTP/1.1 200 OK\r\nSet-Cookie: SMSESSION=abc\r\nCache-Control: private\r\n\r\nX-After: 1\r\n\r\nbody";
    for (UCHAR Repair = 0; Repair <= 1; Repair++) {
        SCOPED_TRACE(Repair);
        HttpHeaderSet Set{};
        Set.RawTextMode = Repair;
        ULONG Consumed = 0;
        EXPECT_EQ(1, ResponseHeaders_Accumulate(&Set, Wire.data(), (ULONG)Wire.size(), &Consumed));
        // With RawTextMode set, the early empty line after private is turned into two blanks and
        // parsing goes on to the next empty line. The blanks stay in the value, X-After becomes a
        // field and Consumed is 84 instead of 70. Two blanks for two bytes keep the offsets equal
        // to those received.
        Fields Expected = {{"Set-Cookie", "SMSESSION=abc"}, {"Cache-Control", Repair ? "private  " : "private"}};
        if (Repair)
            Expected.emplace_back("X-After", "1");
        EXPECT_EQ(Expected, FieldsOf(&Set));
        EXPECT_EQ(Repair ? Wire.size() - 4 : Wire.find("X-After"), Consumed);
        HeaderSet_Clear(&Set);
    }
    // Without a later terminator the first one stands.
    std::string Short = "HTTP/1.1 200 OK\r\nSet-Cookie: SMSESSION=abc\r\nCache-Control: private\r\n\r\nX";
    HttpHeaderSet Set{};
    Set.RawTextMode = 1;
    ULONG Consumed = 0;
    EXPECT_EQ(1, ResponseHeaders_Accumulate(&Set, Short.data(), (ULONG)Short.size(), &Consumed));
    EXPECT_EQ(Short.size() - 1, Consumed);
    HeaderSet_Clear(&Set);
    // The field's text in body bytes received with the header repairs
    // nothing: only the header is searched.
    std::string InBody = "HTTP/1.1 200 OK\r\nX-Before: 1\r\n\r\nSet-Cookie: SMSESSION=abc\r\nCache-Control: private"
                         "\r\n\r\nX-After: 1\r\n\r\n";
    HttpHeaderSet Plain{};
    Plain.RawTextMode = 1;
    EXPECT_EQ(1, ResponseHeaders_Accumulate(&Plain, InBody.data(), (ULONG)InBody.size(), &Consumed));
    EXPECT_EQ((Fields{{"X-Before", "1"}}), FieldsOf(&Plain));
    EXPECT_EQ(InBody.find("Set-Cookie"), Consumed);
    HeaderSet_Clear(&Plain);
}

TEST_F(HttpHeadersTest, FieldOperations)
{
    HttpHeaderSet Set{};
    ASSERT_EQ(0, HeaderSet_AddText(&Set, "WWW-Authenticate", "NTLM"));
    ASSERT_EQ(0, HeaderSet_AddText(&Set, "Host", "srv"));
    ASSERT_EQ(0, HeaderSet_AddText(&Set, "www-authenticate", "Basic realm=x"));
    EXPECT_EQ(1, Set.Modified);
    // The last argument is the index to start after, with -1 for the beginning. Entries 0 and 2
    // match without regard to case; a start at or past the last entry finds nothing.
    EXPECT_EQ(0, HeaderSet_FindIndex(&Set, "WWW-AUTHENTICATE", -1));
    EXPECT_EQ(2, HeaderSet_FindIndex(&Set, "WWW-AUTHENTICATE", 0));
    EXPECT_EQ(-1, HeaderSet_FindIndex(&Set, "WWW-AUTHENTICATE", 2));
    EXPECT_EQ(-1, HeaderSet_FindIndex(&Set, "WWW-AUTHENTICATE", 99));
    // Here the last argument limits how many entries are looked at. Host is at index 1, so a limit
    // of 1 misses it; -1 means no limit.
    EXPECT_EQ(-1, HeaderSet_FindFirstN(&Set, "host", 1));
    EXPECT_EQ(1, HeaderSet_FindFirstN(&Set, "host", -1));
    EXPECT_EQ(1, HeaderSet_FindFirstN(&Set, "host", 50));

    // The cursor carries the position from call to call. When no match is left the call returns 1
    // and sets Value to NULL, so an old pointer cannot pass for a hit.
    LONG Cursor = 0;
    const AString* Value = NULL;
    ASSERT_EQ(0, HeaderSet_Get(&Set, "www-authenticate", &Value, &Cursor));
    EXPECT_EQ("NTLM", Text(*Value));
    ASSERT_EQ(0, HeaderSet_Get(&Set, "www-authenticate", &Value, &Cursor));
    EXPECT_EQ("Basic realm=x", Text(*Value));
    EXPECT_EQ(1, HeaderSet_Get(&Set, "www-authenticate", &Value, &Cursor));
    EXPECT_EQ(NULL, Value);
    EXPECT_EQ(E_INVALIDARG, HeaderSet_Get(&Set, NULL, &Value, NULL));

    // Replaces the value but keeps the stored spelling Host, as the formatted text below shows.
    // Depth is not present yet and is appended.
    ASSERT_EQ(0, HeaderSet_SetText(&Set, "HOST", "other"));
    ASSERT_EQ(0, HeaderSet_SetInt(&Set, "Depth", -1));
    ASSERT_EQ(0, HeaderSet_SetText(&Set, "Transfer-Encoding", "chunked"));
    EXPECT_EQ(1, Set.Chunked);
    ASSERT_EQ(0, HeaderSet_SetText(&Set, "Transfer-Encoding", "identity"));
    EXPECT_EQ(0, Set.Chunked);
    AString Copy{};
    ASSERT_EQ(0, HeaderSet_GetValue(&Set, "host", &Copy));
    EXPECT_EQ("other", Text(Copy));
    AString_Free(&Copy);
    EXPECT_EQ(1, HeaderSet_GetValue(&Set, "missing", &Copy));
    EXPECT_EQ(0, Copy.Length);

    // One call removes both entries of this name, so the second call has nothing left to remove
    // and returns 1.
    EXPECT_EQ(0, HeaderSet_Remove(&Set, "WWW-Authenticate"));
    EXPECT_EQ(1, HeaderSet_Remove(&Set, "WWW-Authenticate"));
    EXPECT_EQ(E_INVALIDARG, HeaderSet_Remove(&Set, NULL));
    ASSERT_TRUE(AString_Assign(&Set.FirstLine, "GET /x HTTP/1.1", -1));
    AString Formatted{};
    ASSERT_EQ(0, HeaderSet_Format(&Set, &Formatted));
    EXPECT_EQ("GET /x HTTP/1.1\r\nHost: other\r\nDepth: -1\r\nTransfer-Encoding: identity\r\n\r\n", Text(Formatted));
    AString_Free(&Formatted);

    AString Joined{};
    // For a name other than Set-Cookie the values are just joined, so -1 and 0 both appear
    // although neither has an equals sign.
    ASSERT_EQ(0, HeaderSet_AddText(&Set, "Depth", "0"));
    EXPECT_EQ(0, HeaderSet_GetSetCookie(&Set, "depth", &Joined));
    EXPECT_EQ("-1; 0", Text(Joined));
    AString_Free(&Joined);
    EXPECT_EQ(1, HeaderSet_GetSetCookie(&Set, "none", &Joined));

    // The failure is armed again before the second call. Neither call may leave a trace: no Late
    // entry in the list and no buffer in Formatted.
    NtTest_FailAllocations(1);
    EXPECT_EQ(PLV_E_NO_MEMORY, HeaderSet_AddText(&Set, "Late", "x"));
    NtTest_FailAllocations(1);
    EXPECT_EQ(PLV_E_NO_MEMORY, HeaderSet_Format(&Set, &Formatted));
    NtTest_FailAllocations(0);
    EXPECT_EQ(NULL, Formatted.Buffer);
    EXPECT_EQ(-1, HeaderSet_FindIndex(&Set, "Late", -1));
    HeaderSet_Clear(&Set);
    EXPECT_EQ(0, Set.Fields.Count);
}

TEST_F(HttpHeadersTest, RequestReset)
{
    HttpRequestHeaderSet Set{};
    ASSERT_TRUE(AString_Assign(&Set.Method, "POST", -1));
    ASSERT_TRUE(AString_Assign(&Set.Command, "Login", -1));
    ASSERT_TRUE(AString_Assign(&Set.Target, "/", -1));
    ASSERT_TRUE(AString_Assign(&Set.FirstLine, "POST /Login HTTP/1.1", -1));
    ASSERT_EQ(0, HeaderSet_AddText(&Set, "Host", "srv"));
    // From here on the stream is left to RequestHeaders_Reset; the test does not release it
    // itself.
    Set.RawBlock = DataStream_New();
    ASSERT_NE(nullptr, Set.RawBlock);
    RequestHeaders_Reset(&Set);
    EXPECT_EQ(NULL, Set.Method.Buffer);
    EXPECT_EQ(NULL, Set.Command.Buffer);
    EXPECT_EQ(NULL, Set.Target.Buffer);
    EXPECT_EQ(NULL, Set.FirstLine.Buffer);
    EXPECT_EQ(NULL, Set.RawBlock);
    EXPECT_EQ(0, Set.Fields.Count);
    ASSERT_EQ(0, HeaderSet_AddText(&Set, "Host", "again"));
    RequestHeaders_Reset(&Set);
}

struct CookieCase {
    const char* Name;
    std::vector<std::string> Values;
    HRESULT Result;
    std::string Merged;
};

TEST_F(HttpHeadersTest, SetCookieMergeTable)
{
    // Cookie names compare without regard to case, and the last value wins at its own place: a=1,
    // b=2, A=3 gives b=2; A=3. The session cookie is rebuilt with path and HTTPOnly in a fixed
    // spelling, and a stray item such as x is left out.
    const CookieCase Cases[] = {
        {"last of a name wins", {"a=1; path=/", "b=2", "A=3"}, 0, "b=2; A=3"},
        {"values without = skipped", {"novalue", "c=1"}, 0, "c=1"},
        {"session cookie rewritten", {"RVMSESSION=xyz; Path=/lv; HttpOnly"}, 0, "RVMSESSION=xyz; path=/lv; HTTPOnly"},
        {"session cookie with stray item", {"rvmsession=;x"}, 0, "rvmsession="},
        {"none", {}, 1, ""},
    };
    for (const CookieCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        HttpHeaderSet Set{};
        for (const std::string& V : C.Values)
            ASSERT_EQ(0, HeaderSet_AddText(&Set, "Set-Cookie", V.c_str()));
        ASSERT_EQ(0, HeaderSet_AddText(&Set, "Other", "z=9"));
        AString Merged{};
        EXPECT_EQ(C.Result, HeaderSet_GetSetCookie(&Set, "set-cookie", &Merged));
        EXPECT_EQ(C.Merged, Text(Merged));
        AString_Free(&Merged);
        NtTest_FailAllocations(1);
        HRESULT Oom = HeaderSet_GetSetCookie(&Set, "Set-Cookie", &Merged);
        NtTest_FailAllocations(0);
        // Without a matching field the answer is still 1, so the armed failure shows up just in
        // the rows that have values.
        EXPECT_EQ(C.Values.empty() ? 1 : PLV_E_NO_MEMORY, Oom);
        EXPECT_EQ(NULL, Merged.Buffer);
        HeaderSet_Clear(&Set);
    }
}

TEST_F(HttpHeadersLogTest, DumpsGoToTheTraceLog)
{
    HttpHeaderSet Set{};
    std::string Wire =
        "HTTP/1.1 200 OK\r\nSet-Cookie: SMSESSION=abc\r\nCache-Control: private\r\n\r\nX-After: 1\r\n\r\n";
    Set.RawTextMode = 1;
    ULONG Consumed = 0;
    ASSERT_EQ(0, ResponseHeaders_Accumulate(&Set, Wire.data(), (ULONG)Wire.size(), &Consumed));
    Log_HeaderSet(&Set, "RECEIVED SERVER RESPONSE");
    std::string Log = ReadLog();
    EXPECT_NE(std::string::npos, Log.find("DETECTED MALFORMED CACHE-CONTROL HEADER"));
    EXPECT_NE(std::string::npos, Log.find("RECEIVED SERVER RESPONSE"));
    HeaderSet_Clear(&Set);
    // Removes what the first dump wrote, so that the empty log below speaks for the quiet set
    // alone.
    std::filesystem::remove(LogPath());
    PlvEventLogOptions = 0;
    HttpHeaderSet Quiet{};
    ASSERT_EQ(0, HeaderSet_AddText(&Quiet, "A", "b"));
    Log_HeaderSet(&Quiet, "RECEIVED SERVER RESPONSE");
    EXPECT_EQ("", ReadLog());
    HeaderSet_Clear(&Quiet);
}

// Hostile header blocks from a fixed-seed generator: every record field
// stays within what was received, whatever the split.
TEST_F(HttpHeadersTest, HostileInputStaysInBounds)
{
    // Repeated characters raise the odds of line ends: CR is in here twice and LF three times. The
    // NUL is written out, and sizeof minus 1 below leaves off just the implicit terminator, so the
    // NUL can be drawn too.
    const char Alphabet[] = "HTP/1.0 9:\t\r\n\r\n\nSet-Cookie:=;RVMSESSION=SMSESSION\0";
    ULONG Seed = 777;
    for (int Round = 0; Round < 2000; Round++) {
        std::string Wire;
        size_t Length = 1 + RtlRandomEx(&Seed) % 96;
        for (size_t I = 0; I < Length; I++)
            Wire += Alphabet[RtlRandomEx(&Seed) % (sizeof(Alphabet) - 1)];
        HttpHeaderSet Set{};
        Set.RawTextMode = (UCHAR)(Round & 1);
        size_t Fed = 0, Taken = 0;
        while (Fed < Wire.size() && !Set.Complete) {
            size_t Piece = 1 + RtlRandomEx(&Seed) % 16;
            if (Piece > Wire.size() - Fed)
                Piece = Wire.size() - Fed;
            ULONG Consumed = 0;
            HRESULT Result = ResponseHeaders_Accumulate(&Set, Wire.data() + Fed, (ULONG)Piece, &Consumed);
            ASSERT_TRUE(Result == 0 || Result == 1);
            ASSERT_LE(Consumed, Piece);
            Taken += Consumed;
            Fed += Piece;
        }
        ASSERT_LE(Taken, Wire.size());
        ASSERT_LE(Set.FirstLine.Length, Wire.size());
        AString Merged{};
        // The merge and the formatting run on whatever was parsed, whether the header was
        // completed or not.
        HRESULT Result = HeaderSet_GetSetCookie(&Set, "Set-Cookie", &Merged);
        ASSERT_TRUE(Result == 0 || Result == 1);
        AString_Free(&Merged);
        AString Formatted{};
        ASSERT_EQ(0, HeaderSet_Format(&Set, &Formatted));
        AString_Free(&Formatted);
        HeaderSet_Clear(&Set);
    }
}

}  // namespace

