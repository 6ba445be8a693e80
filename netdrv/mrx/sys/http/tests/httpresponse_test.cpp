/*
 * Feeds wire bytes to a response object and checks the status, the body, the moment of completion
 * and the close decision that come out. A test normally takes a new object with Fresh, sets that
 * object's sinks and limits, passes blocks through Feed and then asks PlvHttpResponse_IsComplete.
 * The derived fixtures send the body to a read-cache entry or a file instead of the memory stream
 * that BodyOf reads. The transport switches live in the device state and the error log is outside
 * the response, so both carry over from one Fresh to the next.
 */
#include "devstate.h"
#include "eventlog.h"
#include "fshelp.h"
#include "plvhttpclient.h"
#include "pool.h"
#include "prefetch.h"
#include "teststrings.h"

#include "tracetest.h"

#include <string>
#include <vector>

namespace {

// Returns the bytes held in memory, taken by count so that embedded zero bytes survive. A reply
// with no body record yet, or with an empty stream, gives an empty string. The same happens when
// the body went to a cache entry or a file, so those tests look at the sink itself.
std::string BodyOf(PlvHttpResponse* R)
{
    if (R->Body == NULL || R->Body->Stream == NULL || R->Body->Stream->Buffer.Data == NULL)
        return "";
    return std::string((const char*)R->Body->Stream->Buffer.Data, R->Body->Stream->Buffer.Used);
}

// The dump data follows the fixed head at a variable length, so it is kept apart as a string that
// can be searched.
struct Packet {
    IO_ERROR_LOG_PACKET Head = {};
    std::string Dump;
};

Packet PacketAt(ULONG Index)
{
    // The buffer starts zeroed, so an entry shorter than the head leaves the remaining head fields
    // at zero, and a size of zero gives an empty dump.
    std::vector<UCHAR> Raw(256);
    ULONG Size = NtTest_ErrorLogEntry(Index, Raw.data(), (ULONG)Raw.size());
    Packet P;
    memcpy(&P.Head, Raw.data(), sizeof(P.Head) < Size ? sizeof(P.Head) : Size);
    // The dump starts at the offset of DumpData, not at sizeof the head, because the structure's
    // size includes the first dump element and padding.
    P.Dump.assign((const char*)Raw.data() + offsetof(IO_ERROR_LOG_PACKET, DumpData), P.Head.DumpDataSize);
    return P;
}

// A device state for the global lock, the read-cache list and the
// transport switches; events and traces are on.
class HttpResponseTest : public TraceFixture {
protected:
    void SetUp() override
    {
        TraceFixture::SetUp();
        PlvEventLogOptions = EVENTLOG_SYSTEM_LOG | 1;
        Response = PlvHttpResponse_New();
        ASSERT_NE(Response, nullptr);
    }
    void TearDown() override
    {
        // The fixture's reference has to be the last one. A test that takes a further reference
        // must drop it before it ends, or the count here is not zero.
        EXPECT_EQ(PlvHttpResponse_Release(Response), 0u);
        TraceFixture::TearDown();
    }
    // The switch sits in the device state, not in the response, so it may be set before or after
    // Fresh and stays as it is until the next call.
    void XmlEnd(BOOLEAN On) { State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_XML_REPLY_END)] = On; }
    // Replaces the response only. Sinks, capacity and limits set on the old object are gone and
    // must be set again, while the trace log, the error-log count and the switches stay.
    void Fresh()
    {
        PlvHttpResponse_Release(Response);
        Response = PlvHttpResponse_New();
        ASSERT_NE(Response, nullptr);
    }
    // The size is passed explicitly, so zero bytes inside a block reach the parser and an empty
    // string becomes a valid block of length zero.
    HRESULT Feed(const std::string& Bytes)
    {
        return PlvHttpResponse_ProcessReceived(Response, Bytes.data(), (ULONG)Bytes.size());
    }
    PlvHttpResponse* Response = nullptr;
};

struct ReplyCase {
    const char* Name;
    std::string Wire;
    // For the chunked cases this is 2: the reply counts as complete once "0\r\n" is in, without
    // waiting for the final empty line. For "bytes beyond the length" it is 3, the surplus XYZ.
    size_t After;  // bytes of the wire after the one that completes the reply
    LONG Status;
    std::string Body;
    BOOLEAN XmlEnd;
};

const std::vector<ReplyCase>& Replies()
{
    static const std::string Ok = "HTTP/1.1 200 OK\r\n";
    static const std::string Continue = "HTTP/1.1 100 Continue\r\n\r\n";
    static const std::string Xml = Ok + "Content-Type: text/xml\r\n\r\n<a><multistatus>x</multistatus>";
    // Bytes 10-14 announce a part of five bytes, which is the size of "hello". The expected body
    // is the raw multipart text from the first delimiter on, as the part framing is not stripped.
    static const std::string Ranges = Ok + "Content-Type: multipart/x-byteranges; boundary=XYZ\r\n\r\n--XYZ\r\n"
                                           "Content-Range: bytes 10-14/100\r\n\r\nhello\r\n--XYZ--";
    static const std::vector<ReplyCase> Cases = {
        {"length", Ok + "Content-Length: 5\r\n\r\nhello", 0, 200, "hello", FALSE},
        {"zero length", Ok + "Content-Length: 0\r\n\r\n", 0, 200, "", FALSE},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 0, 204, "", FALSE},
        {"chunked", Ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 2, 200, "hello", FALSE},
        {"chunked over a length", Ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         2, 200, "hello", FALSE},
        {"chunked in capitals", Ok + "Transfer-Encoding: Chunked\r\nContent-Length: 0\r\n\r\n2\r\nhi\r\n0\r\n\r\n", 2, 200,
         "hi", FALSE},
        {"continue first", Continue + Ok + "Content-Length: 2\r\n\r\nok", 0, 200, "ok", FALSE},
        {"two continues", Continue + Continue + Ok + "Content-Length: 2\r\n\r\nok", 0, 200, "ok", FALSE},
        {"bytes beyond the length", Ok + "Content-Length: 3\r\n\r\nabcXYZ", 3, 200, "abc", FALSE},
        {"xml end", Xml, 0, 200, "<a><multistatus>x</multistatus>", TRUE},
        {"byte ranges end", Ranges, 0, 200, Ranges.substr(Ranges.find("--XYZ\r\n")), TRUE},
    };
    return Cases;
}

// Every reply at every split into two blocks, and byte by byte: the same
// status and body, complete exactly once its last needed byte is in.
TEST_F(HttpResponseTest, RepliesAtEverySplit)
{
    for (const ReplyCase& C : Replies()) {
        SCOPED_TRACE(C.Name);
        XmlEnd(C.XmlEnd);
        // The "chunked" wire has 62 bytes and After is 2, so CompleteAt is 60: a first block of 59
        // bytes must leave the reply open and one of 60 must complete it.
        size_t CompleteAt = C.Wire.size() - C.After;
        // Both ends are included on purpose. Split 0 starts with an empty block and the last split
        // ends with one, and neither may fail or change the result.
        for (size_t Split = 0; Split <= C.Wire.size(); Split++) {
            SCOPED_TRACE(Split);
            Fresh();
            ASSERT_GE(Feed(C.Wire.substr(0, Split)), 0);
            EXPECT_EQ(PlvHttpResponse_IsComplete(Response), Split >= CompleteAt ? 1u : 0u);
            ASSERT_GE(Feed(C.Wire.substr(Split)), 0);
            EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
            EXPECT_EQ(Response->Headers->StatusCode, C.Status);
            EXPECT_EQ(BodyOf(Response), C.Body);
        }
        Fresh();
        for (size_t I = 0; I < C.Wire.size(); I++) {
            ASSERT_GE(Feed(C.Wire.substr(I, 1)), 0) << I;
            ASSERT_EQ(PlvHttpResponse_IsComplete(Response), I + 1 >= CompleteAt ? 1u : 0u) << I;
        }
        EXPECT_EQ(Response->Headers->StatusCode, C.Status);
        EXPECT_EQ(BodyOf(Response), C.Body);
    }
}

TEST_F(HttpResponseTest, ContinueEndingWithTheBlockIsDropped)
{
    // The interim reply carries a field of its own, so the checks below prove that status, first
    // line and fields are all cleared while the header record itself stays. Anything left over
    // would mix with the final reply's headers.
    ASSERT_EQ(Feed("HTTP/1.1 100 Continue\r\nX: y\r\n\r\n"), 0);
    ASSERT_NE(Response->Headers, nullptr);
    EXPECT_EQ(Response->Headers->Complete, 0);
    EXPECT_EQ(Response->Headers->StatusCode, 0);
    EXPECT_EQ(Response->Headers->Fields.Count, 0);
    EXPECT_EQ(Response->Headers->FirstLine.Length, 0);
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 0u);
    EXPECT_EQ(Response->Body, nullptr);
    ASSERT_GE(Feed("HTTP/1.1 401 Unauthorized\r\nContent-Length: 1\r\n\r\nz"), 0);
    EXPECT_EQ(Response->Headers->StatusCode, 401);
    EXPECT_EQ(Response->Headers->Got100, 0);
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
    EXPECT_EQ(BodyOf(Response), "z");
    EXPECT_NE(ReadLog().find("100 Continue received"), std::string::npos);
}

TEST_F(HttpResponseTest, ContentLengthIsReadStrictly)
{
    struct Case {
        std::string Fields;
        BOOLEAN Valid;
        ULONGLONG Length;
    };
    // The largest accepted value is 2^64 - 1, and one more is an overflow, not a wrap to 0. Blanks
    // around the number and leading zeros are allowed, signs and trailing characters are not.
    // Repeating the field with an equal value is accepted, but a list such as "7, 7" in one field
    // is refused.
    const std::vector<Case> Cases = {
        {"Content-Length: 7", TRUE, 7},
        {"Content-Length: \t 7 \t", TRUE, 7},
        {"Content-Length: 007", TRUE, 7},
        {"Content-Length: 18446744073709551615", TRUE, ~0ULL},
        {"Content-Length: 7\r\nContent-Length: 7", TRUE, 7},
        {"Content-Length: 18446744073709551616", FALSE, 0},
        {"Content-Length: 99999999999999999999999", FALSE, 0},
        {"Content-Length: -1", FALSE, 0},
        {"Content-Length: +7", FALSE, 0},
        {"Content-Length: 7x", FALSE, 0},
        {"Content-Length: 0x10", FALSE, 0},
        {"Content-Length: 7 7", FALSE, 0},
        {"Content-Length: 7, 7", FALSE, 0},
        {"Content-Length:", FALSE, 0},
        {"Content-Length: 7\r\nContent-Length: 8", FALSE, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Fields);
        std::string Head = "HTTP/1.1 200 OK\r\n" + C.Fields + "\r\n\r\n";
        // The header block is tried alone and with seven body bytes, because a bad length must be
        // refused in both situations.
        for (const std::string& Tail : {std::string(), std::string("abcdefg")}) {
            Fresh();
            HRESULT Result = Feed(Head + Tail);
            if (!C.Valid) {
                EXPECT_EQ(Result, E_FAIL);
                EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 0u);
                EXPECT_TRUE(BodyOf(Response).empty());
                continue;
            }
            ASSERT_GE(Result, 0);
            // The body record is looked at only when body bytes were sent; the header block alone
            // is not required to create one.
            if (!Tail.empty()) {
                ASSERT_NE(Response->Body, nullptr);
                EXPECT_EQ(Response->Body->ContentLength, C.Length);
                EXPECT_EQ(BodyOf(Response), "abcdefg");
            }
            // The tail has seven bytes, so only a length of 7 is satisfied by it. The length 2^64
            // - 1 stays incomplete with the same tail.
            EXPECT_EQ(PlvHttpResponse_IsComplete(Response), Tail.empty() ? 0u : C.Length == 7 ? 1u : 0u);
        }
    }
}

TEST_F(HttpResponseTest, ProxyConnectionOfA407)
{
    struct Case {
        const char* Version;
        const char* Field;
        UCHAR Before;
        UCHAR After;
        const char* Line;
    };
    // Before is mostly set to the opposite of After, so a change has to come from the rule under
    // test. The value "other" keeps what was there, and a missing field means close for HTTP/1.0
    // but leaves HTTP/1.1 alone.
    const Case Cases[] = {
        {"1.0", NULL, 0, 1, "Proxy-Connection not received for HTTP/1.0. CLOSE is assumed."},
        {"1.1", NULL, 0, 0, NULL},
        {"1.0", "Keep-Alive", 1, 0, "KEEP-ALIVE detected for Proxy-Connection"},
        {"1.1", "close", 0, 1, "CLOSE detected for Proxy-Connection"},
        {"1.1", "other", 1, 1, NULL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Version) + (C.Field != NULL ? C.Field : "-"));
        Fresh();
        // Each case searches the log for its own line, so lines from the case before must be gone.
        std::filesystem::remove(LogPath());
        std::string Wire = std::string("HTTP/") + C.Version + " 407 Proxy Authentication Required\r\n";
        if (C.Field != NULL)
            Wire += std::string("Proxy-Connection: ") + C.Field + "\r\n";
        Wire += "\r\n";
        // The block ends with the header block: the 407 rules run.
        ASSERT_EQ(Feed(Wire.substr(0, 20)), 0);
        Response->Headers->CloseAfter = C.Before;
        ASSERT_EQ(Feed(Wire.substr(20)), 0);
        EXPECT_EQ(Response->Headers->CloseAfter, C.After);
        std::string Log = ReadLog();
        EXPECT_NE(Log.find("407 Proxy-Authenticate received"), std::string::npos);
        if (C.Line != NULL) {
            EXPECT_NE(Log.find(C.Line), std::string::npos);
        }
    }
}

TEST_F(HttpResponseTest, ConnectionFieldsDecideTheClose)
{
    struct Case {
        const char* Fields;
        UCHAR Before;
        UCHAR After;
    };
    // Values are compared without regard to case. Connection wins over Proxy-Connection when both
    // are present, as the fourth case shows, and an unrelated value or no field at all leaves the
    // flag untouched.
    const Case Cases[] = {
        {"Connection: close\r\n", 0, 1},
        {"Connection: Keep-Alive\r\n", 1, 0},
        {"Proxy-Connection: CLOSE\r\n", 0, 1},
        {"Connection: keep-alive\r\nProxy-Connection: close\r\n", 1, 0},
        {"Connection: upgrade\r\n", 1, 1},
        {"", 1, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Fields);
        Fresh();
        ASSERT_GE(Feed(std::string("HTTP/1.1 200 OK\r\n") + C.Fields + "Content-Length: 0\r\n\r\n"), 0);
        // CloseAfter is preset after the whole reply has been fed, so the value found afterwards
        // shows that PlvHttpResponse_IsComplete itself applies the connection fields. Asking for
        // completion therefore has a side effect on a complete reply.
        Response->Headers->CloseAfter = C.Before;
        EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
        EXPECT_EQ(Response->Headers->CloseAfter, C.After);
    }
}

// Without a length and without chunks the reply is reported (secrets
// masked) and still read; its end is then unknown.
TEST_F(HttpResponseTest, ReplyWithoutLengthIsReported)
{
    std::string Wire = "HTTP/1.1 200 OK\r\nSet-Cookie: VelinUser=secret1\r\n\r\nbody";
    ASSERT_GE(Feed(Wire), 0);
    EXPECT_EQ(BodyOf(Response), "body");
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 0u);
    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    Packet P = PacketAt(0);
    EXPECT_EQ(P.Head.ErrorCode, PLVMSG_HTTP_DATA_CORRUPTION);
    EXPECT_EQ(P.Head.UniqueErrorValue, 200u);
    EXPECT_EQ(P.Head.FinalStatus, STATUS_INVALID_NETWORK_RESPONSE);
    // The cookie value has to be masked in both outputs: in the error-log packet here and in the
    // trace dump below. The field name and the body remain readable.
    EXPECT_EQ(P.Dump.find("secret1"), std::string::npos);
    EXPECT_NE(P.Dump.find("Set-Cookie: *******"), std::string::npos);
    std::string Log = ReadLog();
    EXPECT_NE(Log.find("DETECTED POSSIBLE HEADER CORRUPTION"), std::string::npos);
    std::string Dumped = DumpedBytes(Log);
    EXPECT_NE(Dumped.find("Set-Cookie: *******\r\n\r\nbody"), std::string::npos);
    EXPECT_EQ(Dumped.find("secret1"), std::string::npos);

    // A chunked reply or one with a length is not reported.
    for (const char* Field : {"Transfer-Encoding: Chunked", "Content-Length: 4"}) {
        Fresh();
        ASSERT_GE(Feed(std::string("HTTP/1.1 200 OK\r\n") + Field + "\r\n\r\n4\r\n"), 0);
    }
    // Fresh does not empty the error log, so the count of 1 is still the report from the first
    // reply.
    EXPECT_EQ(NtTest_ErrorLogCount(), 1u);
}

TEST_F(HttpResponseTest, XmlReplyEndsWithItsClosingElement)
{
    struct Case {
        const char* Type;
        const char* Body;
        BOOLEAN Switch;
        ULONG Complete;
    };
    // The closing element alone is enough, with no opening one needed. It is recognised in all
    // lower or all upper case but not in mixed case, and the content type is matched
    // case-sensitively.
    const Case Cases[] = {
        {"text/xml", "<multistatus></multistatus>", TRUE, 1},
        {"text/xml; charset=UTF-8", "<MULTISTATUS></MULTISTATUS>", TRUE, 1},
        {"application/xml", "</multistatus>", TRUE, 1},
        {"text/xml", "<multistatus></multistatu", TRUE, 0},
        {"text/xml", "</MultiStatus>", TRUE, 0},
        {"text/xml", "</multistatus>", FALSE, 0},
        {"text/html", "</multistatus>", TRUE, 0},
        {"Text/xml", "</multistatus>", TRUE, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Type) + " " + C.Body);
        XmlEnd(C.Switch);
        Fresh();
        ASSERT_GE(Feed(std::string("HTTP/1.1 207 Multi-Status\r\nContent-Type: ") + C.Type + "\r\n\r\n" + C.Body), 0);
        EXPECT_EQ(PlvHttpResponse_IsComplete(Response), C.Complete);
    }
    // A range part whose size is not announced does not end the reply.
    Fresh();
    // The loop's last case left the switch on, so it is the missing Content-Range, not the switch,
    // that keeps this reply open despite its final delimiter.
    ASSERT_GE(Feed("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-byteranges; boundary=B\r\n\r\n"
                   "--B\r\nContent-Type: text/plain\r\n\r\nhello\r\n--B--"),
              0);
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 0u);
    // A length still ends the reply first.
    XmlEnd(TRUE);
    Fresh();
    // Only the 14 bytes of the closing element have arrived out of 100 declared, yet with the
    // switch on the reply counts as complete.
    ASSERT_GE(Feed("HTTP/1.1 207 M\r\nContent-Type: text/xml\r\nContent-Length: 100\r\n\r\n</multistatus>"), 0);
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
}

// A read-cache entry of 1000 bytes on the device state's list.
class HttpResponseCacheTest : public HttpResponseTest {
protected:
    void SetUp() override
    {
        HttpResponseTest::SetUp();
        // A notification event stays signalled until it is reset, whereas the synchronization
        // event below releases one waiter and then clears itself.
        KeInitializeEvent(&Download.StopEvent, NotificationEvent, FALSE);
        KeInitializeEvent(&Download.ReaderEvent, SynchronizationEvent, FALSE);
        Entry.FileSize = 1000;
        Entry.Buffer = static_cast<PUCHAR>(Pool_Alloc(1000, PLV_TAG_MISC));
        ASSERT_NE(Entry.Buffer, nullptr);
        Entry.Download = &Download;
        InsertTailList(&State->PrefetchList, &Entry.Link);
    }
    // The entry is a member of the fixture, so its link has to leave the device state's list
    // before the object goes away. Tests may have unlinked it already, which is why Listed is
    // asked first.
    void TearDown() override
    {
        if (Listed())
            RemoveEntryList(&Entry.Link);
        PtrVector_FreeItems(&Entry.Ranges);
        Pool_Free(Entry.Buffer);
        HttpResponseTest::TearDown();
    }
    // Compares only the first link, which suffices because the fixture puts this one entry on the
    // list.
    BOOLEAN Listed() { return State->PrefetchList.Flink == &Entry.Link; }
    // Must follow Fresh, which discards the earlier sink. The capacity equals the entry's file
    // size, and that is what the declared length is measured against.
    void Attach()
    {
        Response->CacheSink = &Entry;
        Response->CacheCapacity = 1000;
    }
    PlvPrefetchDownload Download{};
    PlvPrefetch Entry{};
};

TEST_F(HttpResponseCacheTest, EntryTakesOnlyTheExpectedBody)
{
    struct Case {
        const char* Status;
        ULONG Length;
        ULONG Flag;
    };
    const Case Cases[] = {
        {"200 OK", 1000, PREFETCH_STATE_HTTP_STREAMED},
        {"200 OK", 999, PREFETCH_STATE_HTTP_IN_MEMORY},
        {"206 Partial", 1000, PREFETCH_STATE_HTTP_IN_MEMORY},
    };
    std::string Data(1000, 'q');
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Status) + " " + std::to_string(C.Length));
        Fresh();
        Attach();
        // Bits in two groups are set beforehand. The result must keep 0x40000, while the old
        // 0xFF00 bits give way to the one flag that tells where the body went.
        Entry.StateFlags = 0x40000 | 0xFF00;
        Entry.Downloaded = 0;
        RtlZeroMemory(Entry.Buffer, 1000);
        std::string Wire = std::string("HTTP/1.1 ") + C.Status + "\r\nContent-Length: " + std::to_string(C.Length) +
                           "\r\n\r\n" + Data.substr(0, C.Length);
        ASSERT_GE(Feed(Wire), 0);
        EXPECT_EQ(Entry.StateFlags, 0x40000 | C.Flag);
        EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
        if (C.Flag == PREFETCH_STATE_HTTP_STREAMED) {
            EXPECT_EQ(std::string((const char*)Entry.Buffer, 1000), Data);
            EXPECT_EQ(Entry.Downloaded, 1000);
            // A streamed body exists once, in the entry; the memory stream stays empty.
            EXPECT_EQ(Response->Body->Stream->Buffer.Used, 0u);
        } else {
            EXPECT_EQ(BodyOf(Response), Data.substr(0, C.Length));
            EXPECT_EQ(Entry.Downloaded, 0);
        }
        PtrVector_FreeItems(&Entry.Ranges);
    }
}

// A body streaming into the entry is received in place: the room given is
// the entry's next bytes, cut to what the body still takes, and bytes put
// there arrive as if copied; any other body gets no room.
TEST_F(HttpResponseCacheTest, BodyIsReceivedInPlaceIntoTheEntry)
{
    // The x >> 8 term shifts the pattern from one 256-byte stretch to the next, so data misplaced
    // by a multiple of 256 is noticed too.
    auto FileByte = [](ULONG x) { return (UCHAR)(x * 13 + (x >> 8) + 1); };
    Fresh();
    Attach();
    ULONG Room = 65536;
    EXPECT_EQ(PlvHttpResponse_BodyRoom(Response, &Room), nullptr) << "no room before the header block";
    // The header block's own bytes bring the first three of the body.
    ASSERT_GE(Feed(std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n") + (char)FileByte(0) +
                   (char)FileByte(1) + (char)FileByte(2)),
              0);
    ULONG At = 3;
    // Starting at 3, the pieces give rooms of 500, 1 and 496: the last request of 65536 is cut to
    // 1000 - 504, which fills the entry exactly.
    for (ULONG Piece : {500u, 1u, 65536u}) {
        Room = Piece;
        // Room goes in as the wanted size and comes back as the granted one, so it has to be set
        // again before each call.
        PUCHAR Into = PlvHttpResponse_BodyRoom(Response, &Room);
        ASSERT_EQ(Into, Entry.Buffer + At);
        EXPECT_EQ(Room, Piece < 1000 - At ? Piece : 1000 - At);
        for (ULONG i = 0; i < Room; i++)
            Into[i] = FileByte(At + i);
        ASSERT_GE(PlvHttpResponse_ProcessReceived(Response, Into, Room), 0);
        At += Room;
        EXPECT_EQ(Entry.Downloaded, (LONGLONG)At);
    }
    EXPECT_EQ(At, 1000u);
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
    for (ULONG i = 0; i < 1000; i++)
        ASSERT_EQ(Entry.Buffer[i], FileByte(i)) << "byte " << i;
    EXPECT_EQ(Response->Body->Stream->Buffer.Used, 0u);
    Room = 65536;
    EXPECT_EQ(PlvHttpResponse_BodyRoom(Response, &Room), nullptr) << "no room past the body";

    const char* const Others[] = {
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1000\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n",
        "HTTP/1.1 206 Partial\r\nContent-Length: 1000\r\n\r\n",
    };
    for (const char* Head : Others) {
        SCOPED_TRACE(Head);
        Fresh();
        Attach();
        // With the count back at zero the entry has space again, so a refused room must come from
        // the reply's header block and not from a full entry.
        Entry.Downloaded = 0;
        PtrVector_FreeItems(&Entry.Ranges);
        ASSERT_GE(Feed(Head), 0);
        Room = 65536;
        EXPECT_EQ(PlvHttpResponse_BodyRoom(Response, &Room), nullptr);
    }
    // An entry dropped meanwhile gives no room either.
    Fresh();
    Attach();
    ASSERT_GE(Feed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"), 0);
    RemoveEntryList(&Entry.Link);
    // The removed link is pointed at itself so that it forms a valid empty list and no longer
    // refers to its old neighbours.
    InitializeListHead(&Entry.Link);
    Room = 65536;
    EXPECT_EQ(PlvHttpResponse_BodyRoom(Response, &Room), nullptr);
}

TEST_F(HttpResponseCacheTest, DroppedEntryEndsTheReply)
{
    RemoveEntryList(&Entry.Link);
    InitializeListHead(&Entry.Link);
    Attach();
    // The entry is already off the list when the first bytes arrive. The reply is aborted, the
    // sink pointer is cleared and the entry's flags are not touched.
    EXPECT_EQ(Feed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc"), PLV_E_ABORTED);
    EXPECT_EQ(Response->CacheSink, nullptr);
    EXPECT_EQ(Entry.StateFlags, 0u);
}

TEST_F(HttpResponseCacheTest, BlockCheckAllowsLessThan4096BeyondTheEntry)
{
    Attach();
    // The bound is 1000 + 4096 = 5096 and is exclusive: 5095 passes and 5096 is refused and
    // logged.
    EXPECT_TRUE(PlvHttpResponse_CheckBlock(Response, 5095));
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);
    EXPECT_FALSE(PlvHttpResponse_CheckBlock(Response, 5096));
    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    Packet P = PacketAt(0);
    EXPECT_EQ(P.Head.ErrorCode, PLVMSG_HTTP_DATA_CORRUPTION);
    EXPECT_EQ(P.Head.FinalStatus, (NTSTATUS)0x80000005L);
    ULONGLONG Total = 5096;
    // The packet's dump is the refused total as eight raw bytes in memory order, not text.
    EXPECT_EQ(P.Dump, std::string((const char*)&Total, 8));
    EXPECT_NE(ReadLog().find("DETECTED POSSIBLY CORRUPTED RESPONSE: NewBlock=5096, CurBytes=0, NewBytes=5096, "
                             "BufferSize=1000)"),
              std::string::npos);

    // At the largest capacity a plain sum with 4096 would wrap round to 4095 and refuse this
    // block. A capacity of 0, tried next, switches the check off.
    Response->CacheCapacity = ~0ULL;
    EXPECT_TRUE(PlvHttpResponse_CheckBlock(Response, MAXULONG));
    Response->CacheCapacity = 0;
    EXPECT_TRUE(PlvHttpResponse_CheckBlock(Response, MAXULONG));

    // A body in memory that outgrows the entry stops the reply.
    Response->CacheCapacity = 10;
    std::string Wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_GE(Feed(Wire + "1000\r\n" + std::string(4000, 'x')), 0);
    // The bound is now 10 + 4096 = 4106. The 4000 bytes held plus this block of 200 make 4200,
    // although the chunk of 0x1000 bytes has only 96 left to deliver: the whole block is counted,
    // before its framing is taken off.
    EXPECT_EQ(Feed(std::string(200, 'x')), (HRESULT)0x80000005L);
}

TEST_F(HttpResponseCacheTest, ResetClearsTheEntryAndTheReply)
{
    Attach();
    ASSERT_GE(Feed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc"), 0);
    Entry.StateFlags |= 0x40000;
    // This reply is not multipart, so the two strings are filled by hand to give the reset
    // something to free.
    ASSERT_TRUE(AString_Assign(&Response->MultipartBoundary, "b", 1));
    ASSERT_TRUE(AString_Assign(&Response->RangePartHeaders, "h", 1));
    EXPECT_EQ(Entry.Downloaded, 3);
    PlvHttpResponse_ResetForConnectionRetry(Response);
    // The count must return to zero, or the repeated reply would be written behind the three old
    // bytes. Flag 0x40000 survives because it does not describe this transfer's body.
    EXPECT_EQ(Entry.Downloaded, 0);
    EXPECT_EQ(Entry.StateFlags, 0x40000u);
    EXPECT_EQ(Response->Headers, nullptr);
    EXPECT_EQ(Response->Body, nullptr);
    EXPECT_EQ(Response->MultipartBoundary.Buffer, nullptr);
    EXPECT_EQ(Response->RangePartHeaders.Buffer, nullptr);
    EXPECT_NE(ReadLog().find("PlvHttpResponse_ResetForConnectionRetry"), std::string::npos);
    // The re-sent request's reply fills the entry from its start.
    ASSERT_GE(Feed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nxyz"), 0);
    EXPECT_EQ(std::string((const char*)Entry.Buffer, 3), "xyz");
    EXPECT_EQ(Entry.StateFlags, 0x40000u | PREFETCH_STATE_HTTP_STREAMED);
}

class HttpResponseFileTest : public HttpResponseTest {
protected:
    std::string FileText() { return ReadFile(Root() + "/C/reply.bin"); }
    HANDLE Open() { return Filesys_Open(u"\\DosDevices\\C:\\reply.bin", FSOPEN_REPLACE); }
};

TEST_F(HttpResponseFileTest, BodyGoesToTheFileAndResetEmptiesIt)
{
    // The directory has to exist before Open; the test reads the same file back through its host
    // path under Root.
    std::filesystem::create_directories(Root() + "/C");
    HANDLE File = Open();
    ASSERT_NE(File, nullptr);
    for (BOOLEAN Chunked : {FALSE, TRUE}) {
        SCOPED_TRACE(Chunked);
        // Both rounds use one response and one file handle. The sink is set again after the reset,
        // and the handle stays the caller's to close.
        PlvHttpResponse_SetBodySink(Response, File);
        std::string Wire = Chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
                                   : "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde";
        // Slices of seven bytes cut through header lines, chunk sizes and data, so the file must
        // receive only the body, "abcde", whatever the block borders are.
        for (size_t I = 0; I < Wire.size(); I += 7)
            ASSERT_GE(Feed(Wire.substr(I, 7)), 0);
        EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
        EXPECT_EQ(FileText(), "abcde");
        ULONGLONG Length = 0;
        EXPECT_EQ(RequestBody_GetLength(Response->Body, &Length), 0);
        EXPECT_EQ(Length, 5u);
        EXPECT_EQ(Response->Body->Stream->Buffer.Used, 0u);
        PlvHttpResponse_ResetForConnectionRetry(Response);
        EXPECT_EQ(FileText(), "");
    }
    Filesys_Close(File);
}

// A ranged read expects its bytes and a listing bounds them: with the first
// body byte the body gets room for the declared length, bounded by what the
// caller expects (plus the block check's slack) or by the listing's bound,
// so it is never moved while it arrives. Without an expectation, for a
// listing declared beyond its bound (refused) or for a chunked body it grows
// page by page as before.
TEST_F(HttpResponseTest, ExpectedBodyGetsItsRoomAtOnce)
{
    struct Case {
        const char* Name;
        ULONGLONG Expected;
        ULONG Limit;
        std::string Fields;
        ULONG MinFree, MaxFree;  // room after the first body byte
    };
    // An expectation of 200000 with a far larger declared length reserves about 200000 + 4096
    // bytes, one of which the first body byte has used, hence the minimum of 204095. The upper
    // bounds leave a page for rounding.
    const Case Cases[] = {
        {"declared as expected", 200000, 0, "Content-Length: 200000\r\n", 200000 - 1, 200000 + 4096},
        {"declared beyond the expectation", 200000, 0, "Content-Length: 900000000\r\n", 200000 + 4096 - 1,
         200000 + 2 * 4096},
        {"no expectation", 0, 0, "Content-Length: 200000\r\n", 0, 4096},
        {"chunked", 200000, 0, "Transfer-Encoding: chunked\r\n", 0, 4096},
        {"a listing within its bound", 0, 300000, "Content-Length: 200000\r\n", 200000 - 1, 200000 + 4096},
        {"a listing beyond its bound", 0, 300000, "Content-Length: 900000000\r\n", 0, 0},
        {"a chunked listing", 0, 300000, "Transfer-Encoding: chunked\r\n", 0, 4096},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fresh();
        Response->CacheCapacity = C.Expected;
        Response->BodyLimit = C.Limit;
        HRESULT Fed = Feed("HTTP/1.1 206 Partial Content\r\n" + C.Fields + "\r\n1");
        // A MaxFree of 0 also marks the one case in which the feed itself has to fail.
        EXPECT_EQ(Fed < 0, C.MaxFree == 0);
        const DataStream* Stream = Response->Body != NULL ? Response->Body->Stream : NULL;
        ULONG Free = Stream != NULL && Stream->Buffer.Data != NULL ? Stream->Buffer.Free : 0;
        EXPECT_GE(Free, C.MinFree);
        EXPECT_LE(Free, C.MaxFree);
    }
    // A listing's reserved block takes its whole body in place.
    Fresh();
    Response->BodyLimit = 300000;
    ASSERT_GE(Feed("HTTP/1.1 207 Multi-Status\r\nContent-Length: 150000\r\n\r\nx"), 0);
    // The address is kept from the first byte on; finding it unchanged at the end shows that the
    // buffer was not reallocated. The body adds up as 1 + 50000 + 50000 + 49999 = 150000.
    PUCHAR Listing = Response->Body->Stream->Buffer.Data;
    for (int I = 0; I < 3; I++)
        ASSERT_GE(Feed(std::string(I < 2 ? 50000 : 49999, (char)('a' + I))), 0);
    EXPECT_TRUE(PlvHttpResponse_IsComplete(Response));
    EXPECT_EQ(Response->Body->Stream->Buffer.Data, Listing);
    EXPECT_EQ(BodyOf(Response), "x" + std::string(50000, 'a') + std::string(50000, 'b') + std::string(49999, 'c'));
    // The block reserved with the first byte takes the whole body in place.
    Fresh();
    Response->CacheCapacity = 100000;
    ASSERT_GE(Feed("HTTP/1.1 206 Partial Content\r\nContent-Length: 100000\r\n\r\na"), 0);
    PUCHAR Block = Response->Body->Stream->Buffer.Data;
    ASSERT_GE(Feed(std::string(49999, 'a')), 0);
    ASSERT_GE(Feed(std::string(50000, 'b')), 0);
    EXPECT_TRUE(PlvHttpResponse_IsComplete(Response));
    EXPECT_EQ(Response->Body->Stream->Buffer.Data, Block);
    EXPECT_EQ(BodyOf(Response), std::string(50000, 'a') + std::string(50000, 'b'));
}

TEST_F(HttpResponseTest, BodyRecordTakenBeforeTheReply)
{
    HttpBody* Body = NULL;
    ASSERT_EQ(PlvHttpResponse_GetBodyRecord(Response, &Body), 0);
    ASSERT_NE(Body, nullptr);
    // One reference belongs to the response and one to the caller. Feed must then fill this very
    // record instead of creating another, since the caller already holds it.
    EXPECT_EQ(Body->ReferenceCount, 2u);
    ASSERT_GE(Feed("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nab"), 0);
    EXPECT_EQ(Response->Body, Body);
    EXPECT_EQ(Body->IsText, 1);
    EXPECT_EQ(Body->ContentLength, 3u);
    EXPECT_EQ(Text(Body->ContentType), "text/plain");
    // The string is built with a count because a plain "\0" literal would be empty. This third
    // byte completes the declared length, yet the trailing zero is not part of the reported length
    // of 2.
    ASSERT_GE(Feed(std::string("\0", 1)), 0);
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u);
    ULONGLONG Length = 0;
    EXPECT_EQ(RequestBody_GetLength(Body, &Length), 0);
    EXPECT_EQ(Length, 2u);
    // Leaves the response's own reference, which goes with the response in TearDown.
    EXPECT_EQ(ResponseBody_Release(Body), 1u);
}

TEST_F(HttpResponseTest, BodyTypesAndClosingElement)
{
    struct Case {
        const char* Type;
        UCHAR IsText;
    };
    // The xml type has to match exactly, so a parameter after it makes the body non-text, and a
    // capital in "Text" does the same.
    const Case Cases[] = {{"text/html", 1}, {"application/xml", 1}, {"application/xml; x", 0},
                          {"Text/html", 0}, {"image/png", 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Type);
        Fresh();
        ASSERT_GE(Feed(std::string("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Type: ") + C.Type + "\r\n\r\nx"), 0);
        EXPECT_EQ(Response->Body->IsText, C.IsText);
    }
    Fresh();
    ASSERT_GE(Feed("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n<a></a></MULTISTATUS>"), 0);
    // "<a></a>" takes offsets 0 to 6, so the upper-case element starts at 7 and is found by its
    // lower-case name. Only 21 of the 30 declared bytes are in: the search works on an unfinished
    // body.
    EXPECT_EQ(HttpBody_FindClosingElement(Response->Body, "multistatus"), 7);
    EXPECT_EQ(HttpBody_FindClosingElement(Response->Body, "a"), 3);
    EXPECT_EQ(HttpBody_FindClosingElement(Response->Body, "b"), -1);
    EXPECT_EQ(HttpBody_FindClosingElement(NULL, "a"), -1);
}

TEST_F(HttpResponseTest, FailuresAreClean)
{
    EXPECT_EQ(PlvHttpResponse_ProcessReceived(NULL, "x", 1), E_POINTER);
    EXPECT_EQ(PlvHttpResponse_ProcessReceived(Response, NULL, 1), E_INVALIDARG);
    EXPECT_EQ(PlvHttpResponse_IsComplete(NULL), 0u);
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 0u);
    NtTest_FailAllocations(1);
    EXPECT_EQ(Feed("HTTP/1.1 200 OK\r\n"), PLV_E_NO_MEMORY);
    NtTest_FailAllocations(0);
    // A failed allocation leaves no half-built header record, so the same response can parse a
    // full reply below. A NULL block is accepted in between because its length is zero.
    EXPECT_EQ(Response->Headers, nullptr);
    EXPECT_EQ(PlvHttpResponse_ProcessReceived(Response, NULL, 0), 0);
    ASSERT_GE(Feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"), 0);
    EXPECT_EQ(BodyOf(Response), "ab");
}

// Hostile replies from a fixed-seed generator, cut at random points: every
// call ends with a defined result and the body never exceeds the bytes fed.
TEST_F(HttpResponseTest, HostileRepliesStayInBounds)
{
    const char Alphabet[] = "HTP/1.0 2:\r\n\r\n0123456789abcdefContent-Length: Transfer-Encoding: chunked\0";
    // The fixed seed makes every run produce the same replies, so a failing round can be repeated.
    ULONG Seed = 4242;
    XmlEnd(TRUE);
    for (int Round = 0; Round < 1500; Round++) {
        // The prefix changes with Round % 3 and the capacity with Round % 2, so all six
        // combinations occur, 250 times each. Without a prefix the random bytes hit the header
        // parser directly.
        std::string Wire = Round % 3 == 0   ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           : Round % 3 == 1 ? "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"
                                            : "";
        size_t Length = 1 + RtlRandomEx(&Seed) % 120;
        for (size_t I = 0; I < Length; I++)
            Wire += Alphabet[RtlRandomEx(&Seed) % (sizeof(Alphabet) - 1)];
        Fresh();
        Response->CacheCapacity = Round % 2 == 0 ? 0 : 16;
        size_t Fed = 0;
        while (Fed < Wire.size()) {
            size_t Piece = 1 + RtlRandomEx(&Seed) % 24;
            if (Piece > Wire.size() - Fed)
                Piece = Wire.size() - Fed;
            HRESULT Result = Feed(Wire.substr(Fed, Piece));
            Fed += Piece;
            ASSERT_TRUE(Result == 0 || Result == 1 || Result == E_FAIL || Result == (HRESULT)0x80000005L)
                << std::hex << Result;
            // Completion is asked for even after a failed feed, because it must still answer 0 or
            // 1 then. Feeding also goes on after a complete reply, until the wire is used up or a
            // call fails.
            ULONG Complete = PlvHttpResponse_IsComplete(Response);
            ASSERT_LE(Complete, 1u);
            if (Result < 0)
                break;
        }
        ASSERT_LE(BodyOf(Response).size(), Wire.size());
    }
}

}  // namespace
