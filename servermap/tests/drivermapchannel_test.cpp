// The driver-map channel against a control device of the test's own: the
// LOADMAP and SAVEMAP records byte for byte (offsets written down here, not
// taken from the records), the token in UTF-8 both ways, and replies whose
// offsets or lengths do not lie inside them.
#include "servermap/drivermapchannel.h"

#include "testing/ctldevice.h"
#include "testing/plvtest.h"
#include "testing/recordbytes.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ULONG LoadMapCode = 0x14233C;
constexpr ULONG SaveMapCode = 0x142340;

using Bytes = PlvTestBytes;

// A map record as the driver answers it: its server name and handle.
std::string MapRecord()
{
    // The length 6 is passed because the literal contains NULs that would otherwise end it after
    // "s"; the bytes spell "srv" in UTF-16. The handle at 1192 is the one the channels in these
    // tests are opened for.
    Bytes Map(1248);
    Map.Text(0, std::string("s\0r\0v\0", 6)).U32(1192, 0x1234);
    return Map.Data;
}

// Turns the units into raw bytes, two per unit, so embedded NULs and surrogates are compared too.
std::string U16Text(const std::u16string& text) { return std::string((const char*)text.data(), text.size() * 2); }

// A test queues the device's replies with Answer in the order the channel will ask for them, runs
// the channel, and then inspects the recorded requests through Calls. UserKey is worked out once
// because every expected LOADMAP selector begins with it.
class DriverMapChannelTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Device.Start());
        WCHAR Name16[64];
        DWORD Chars = 64;
        ASSERT_TRUE(GetUserNameW(Name16, &Chars));
        // Only the letters a to z are raised, so "jane7" becomes "JANE7"; the selector holds the
        // name in this form, one byte per character.
        for (const WCHAR* C = Name16; *C != 0; C++)
            UserKey.push_back((char)(*C >= u'a' && *C <= u'z' ? *C - 32 : *C));
    }
    void TearDown() override
    {
        Device.Stop();
        PlvRootTest::TearDown();
    }
    void Answer(const std::string& out, NTSTATUS status = STATUS_SUCCESS) { Device.Queue(out, status); }
    std::vector<PlvTestControlDevice::Call> Calls() { return Device.Calls(); }
    // The selector of a LOADMAP for the map 0x1234 of this user.
    std::string Selector(ULONG flags) const
    {
        // The name starts at 0 and the flags at 36, so the user name has to fit into the 36 bytes
        // between them.
        Bytes S(48);
        S.Text(0, UserKey).U32(36, flags).U32(40, 0x1234);
        return S.Data;
    }
    // A LOADMAP reply with stored texts: the record, the flag word, the
    // first text's offset and length, then Area as the text area.
    static std::string TextReply(ULONG flags, USHORT offset, USHORT length, const std::string& area)
    {
        // The first text's offset counts from the text area at 1268, not from the start of the
        // reply. With the area "abc" and its NUL the reply has 1272 bytes, and offset 0 with
        // length 3 yields "abc".
        Bytes R(1268 + area.size());
        R.Text(0, MapRecord()).U32(1248, flags).U16(1252, offset).U16(1254, length).Text(1268, area);
        return R.Data;
    }
    static std::string SizeReply(ULONG size)
    {
        Bytes R(4);
        R.U32(0, size);
        return R.Data;
    }

    PlvTestControlDevice Device;
    std::string UserKey;
};

// A save is two calls: LOADMAP fetches the driver's record, and SAVEMAP sends that record back
// unchanged with the token behind it. The length field counts UTF-8 bytes without the NUL: the two
// characters of the second row give 5, as do the three UTF-16 units of the third.
TEST_F(DriverMapChannelTest, ASavedTokenTravelsAsUtf8BehindTheDriversOwnRecord)
{
    struct Case {
        const char* Name;
        std::u16string Token;
        std::string Utf8;
    } Cases[] = {
        {"ASCII", u"cookie=1", "cookie=1"},
        {"Latin and euro", u"\u00C4\u20AC", "\xC3\x84\xE2\x82\xAC"},
        {"outside the basic plane", u"a\U0001F600", "a\xF0\x9F\x98\x80"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Device.ClearCalls();
        Answer(MapRecord());
        Answer("");
        DriverMapChannel Channel(0x1234);
        ASSERT_TRUE(Channel.Token.Assign(C.Token.c_str()));
        EXPECT_EQ(DriverMapChannel_SaveToken(Channel), S_OK);
        auto Sent = Calls();
        ASSERT_EQ(Sent.size(), 2u);
        EXPECT_EQ(Sent[0].Code, LoadMapCode);
        EXPECT_EQ(Sent[0].In, Selector(0x10));
        // The save asks for the bare record, so the room is exactly its 1248 bytes and no stored
        // text comes along.
        EXPECT_EQ(Sent[0].OutLength, 1248u);
        // For "cookie=1" N is 8: the request has 1280 bytes, the text fills 1268 to 1275, and the
        // NUL stands at 1276.
        Bytes Expected(1272 + C.Utf8.size());
        Expected.Text(0, MapRecord()).U32(1248, 0x10FFF).U16(1252, 0).U16(1254, (USHORT)C.Utf8.size()).Text(1268,
                                                                                                            C.Utf8);
        EXPECT_EQ(Sent[1].Code, SaveMapCode);
        EXPECT_EQ(Sent[1].In, Expected.Data) << "NUL-terminated at 1268 + N, N the UTF-8 length";
        EXPECT_EQ(Sent[1].OutLength, 0u);
    }
}

// Without a token the save returns S_FALSE before it reaches the driver. A driver failure in
// either call comes back as the matching Win32 error in an HRESULT, and a failed LOADMAP must stop
// the save, since there is no record to send back.
TEST_F(DriverMapChannelTest, ASaveSendsNothingForAnEmptyTokenAndStopsWhenTheMapIsUnknown)
{
    DriverMapChannel Empty(0x1234);
    EXPECT_EQ(DriverMapChannel_SaveToken(Empty), S_FALSE);
    EXPECT_TRUE(Calls().empty());

    Answer("", STATUS_BAD_NETWORK_NAME);
    DriverMapChannel Unknown(0x1234);
    ASSERT_TRUE(Unknown.Token.Assign(u"t"));
    EXPECT_EQ(DriverMapChannel_SaveToken(Unknown), HRESULT_FROM_WIN32(ERROR_BAD_NET_NAME));
    ASSERT_EQ(Calls().size(), 1u) << "no SAVEMAP after a failed LOADMAP";
    EXPECT_EQ(Calls()[0].Code, LoadMapCode);

    // The driver refuses the save itself.
    Answer(MapRecord());
    Answer("", STATUS_ACCESS_DENIED);
    DriverMapChannel Refused(0x1234);
    ASSERT_TRUE(Refused.Token.Assign(u"t"));
    EXPECT_EQ(DriverMapChannel_SaveToken(Refused), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

// The failing rows announce their true size, so the size check passes and the refusal must come
// from the offset or length. The flags decide whether a text is there at all: with 0 the load
// succeeds with an empty token. In the last row 0xFFFF + 0xFFFF is 0x1FFFE, far outside an area of
// four bytes.
TEST_F(DriverMapChannelTest, ALoadAsksTheSizeFirstAndTakesTheFirstStoredText)
{
    struct Case {
        const char* Name;
        std::string Reply;
        HRESULT Result;
        std::u16string Token;
    } Cases[] = {
        {"a token", TextReply(0x10000, 0, 5, std::string("\xC3\x84\xE2\x82\xAC\0", 6)), S_OK, u"\u00C4\u20AC"},
        {"a token, then a user handle",
         TextReply(0x30000, 0, 3, std::string("abc\0h\0", 6)), S_OK, u"abc"},
        {"no stored token", TextReply(0, 0, 0, std::string(4, '\0')), S_OK, u""},
        {"an offset past the reply", TextReply(0x10000, 7, 1, std::string("abc\0", 4)), E_UNEXPECTED, u""},
        {"a length past the reply", TextReply(0x10000, 0, 9, std::string("abc\0", 4)), E_UNEXPECTED, u""},
        {"offset and length that wrap", TextReply(0x10000, 0xFFFF, 0xFFFF, std::string("abc\0", 4)), E_UNEXPECTED,
         u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Device.ClearCalls();
        Answer(SizeReply((ULONG)C.Reply.size()));
        Answer(C.Reply);
        DriverMapChannel Channel(0x1234);
        EXPECT_EQ(DriverMapChannel_LoadToken(Channel), C.Result);
        // The token is compared after a successful load only; nothing is asserted about it after a
        // failure.
        if (C.Result == S_OK) {
            EXPECT_EQ(U16Text(Channel.Token.GetText()), U16Text(C.Token));
        }
        auto Sent = Calls();
        ASSERT_EQ(Sent.size(), 2u);
        // The two requests differ only in the top bit, 0x80000000: with it the driver answers with
        // the four-byte size, without it with the reply itself, for which exactly that size is
        // offered.
        EXPECT_EQ(Sent[0].In, Selector(0x80030010));
        EXPECT_EQ(Sent[0].OutLength, 4u);
        EXPECT_EQ(Sent[1].In, Selector(0x30010));
        EXPECT_EQ(Sent[1].OutLength, (ULONG)C.Reply.size());
    }
}

// Sizes from 1272 up to 1272 + 2 * 65536 = 132344 are plausible; the rows try 1271 and 132345, one
// beyond each end. The check comes before the second call, so an absurd size never becomes a
// buffer.
TEST_F(DriverMapChannelTest, ALoadRefusesSizesNoReplyCanHaveAndPassesTheDriversFailure)
{
    struct Case {
        const char* Name;
        std::string SizeAnswer;
        NTSTATUS Status;
        HRESULT Result;
    } Cases[] = {
        {"a size below the record and its text fields", SizeReply(1271), STATUS_SUCCESS, E_UNEXPECTED},
        {"a size beyond two longest texts", SizeReply(1272 + 2 * 65536 + 1), STATUS_SUCCESS, E_UNEXPECTED},
        {"no size at all", "", STATUS_SUCCESS, E_UNEXPECTED},
        {"an unknown map", "", STATUS_BAD_NETWORK_NAME, HRESULT_FROM_WIN32(ERROR_BAD_NET_NAME)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Device.ClearCalls();
        Answer(C.SizeAnswer, C.Status);
        DriverMapChannel Channel(0x1234);
        EXPECT_EQ(DriverMapChannel_LoadToken(Channel), C.Result);
        EXPECT_EQ(Calls().size(), 1u) << "no second LOADMAP";
    }
    // The token grew between the two calls: the driver's refusal of the room.
    Device.ClearCalls();
    // 1272 is the smallest size accepted, so the second LOADMAP goes out and its failure is what
    // the caller sees.
    Answer(SizeReply(1272));
    Answer("", STATUS_BUFFER_TOO_SMALL);
    DriverMapChannel Channel(0x1234);
    EXPECT_EQ(DriverMapChannel_LoadToken(Channel), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // A reply that stops before the text fields it announced.
    Answer(SizeReply(1272));
    // The room was 1272 bytes but only 1248 come back. The load has to go by the length returned,
    // or it would read text fields the driver never wrote.
    Answer(MapRecord());
    DriverMapChannel Short(0x1234);
    EXPECT_EQ(DriverMapChannel_LoadToken(Short), E_UNEXPECTED);
}

// Opening an open channel returns S_FALSE and keeps the device; closing resets the handle to
// INVALID_HANDLE_VALUE. Load and save open the device themselves when needed, so without a driver
// each returns the very error that opening gave.
TEST_F(DriverMapChannelTest, TheDeviceIsOpenedOnceAndAMissingDriverFailsEveryCall)
{
    DriverMapChannel Channel(0x1234);
    EXPECT_EQ(DriverMapChannel_Open(Channel), S_OK);
    EXPECT_EQ(DriverMapChannel_Open(Channel), S_FALSE);
    DriverMapChannel_Close(Channel);
    EXPECT_EQ(Channel.Device, INVALID_HANDLE_VALUE);

    Device.Stop();
    DriverMapChannel Missing(0x1234);
    HRESULT Opened = DriverMapChannel_Open(Missing);
    // Only the upper half is compared, as the test leaves open which Win32 error a missing device
    // gives.
    EXPECT_EQ((ULONG)Opened & 0xFFFF0000, 0x80070000u) << "a Win32 error";
    PlvServerMap Map;
    EXPECT_EQ(DriverMapChannel_LoadMap(Missing, &Map), Opened);
    EXPECT_EQ(DriverMapChannel_LoadToken(Missing), Opened);
    ASSERT_TRUE(Missing.Token.Assign(u"t"));
    EXPECT_EQ(DriverMapChannel_SaveToken(Missing), Opened);
    // Holds for the whole test: opening and closing alone send no request.
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
