// What the reflector sends the console: log lines, dumps and alerts, the
// log filters, and the alerts it holds back.
#include "consolewindows.h"

#include "reflector/k2usupport.h"
#include "reflector/k2uwindow.h"
#include "support/regkey.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Drives the reflector's console sender against a live ConsoleWindows and checks the raw
// WM_COPYDATA bytes it keeps. The fixture starts the console first and then attaches the link,
// because Attach has to find a window. Each test sends through ConsoleLink or k2uWindow and reads
// the kept records back by kind. Because the records are sent and not posted, they can be read as
// soon as the sending call returns. Offsets into a record are written as plain numbers, so a
// change of layout shows up here.
const WCHAR Reflector[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector";

// memcpy reads the value at any alignment. Offset is not checked against the size, so Offset + 4
// must lie within Data; assert the record's size first.
DWORD DwordAt(const std::string& Data, size_t Offset)
{
    DWORD Value = 0;
    memcpy(&Value, Data.data() + Offset, sizeof Value);
    return Value;
}

WORD WordAt(const std::string& Data, size_t Offset)
{
    WORD Value = 0;
    memcpy(&Value, Data.data() + Offset, sizeof Value);
    return Value;
}

// The terminator is not part of the result: u"Text" gives 8 bytes. Expectations that include the
// NUL append u'\0' to the string themselves.
std::string Bytes(const std::u16string& Text) { return std::string((const char*)Text.data(), Text.size() * 2); }

class ConsoleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on both
        // windows and the link.
        ASSERT_TRUE(Console.Start());
        // Needs no real window behind it: the value just travels as the WPARAM of WM_COPYDATA and
        // is compared there.
        Sender = (HWND)(ULONG_PTR)0x1234;
        ASSERT_TRUE(Link.Attach(Sender));
    }

    // Members are destroyed in reverse order, so Link goes before the console's thread is stopped.
    ConsoleWindows Console;
    ConsoleLink Link;
    HWND Sender = NULL;
};

TEST_F(ConsoleTest, TheMessagingWindowIsPreferredAndARestartedConsoleIsFound)
{
    EXPECT_EQ(Link.GetConsole(), Console.Message);
    EXPECT_TRUE(Link.Refresh());
    EXPECT_EQ(Link.GetConsole(), Console.Message);
    Console.DestroyMessaging();
    // The main window alone is no messaging window.
    EXPECT_FALSE(Link.Refresh());
    EXPECT_FALSE(Link.SendLogText(1, u"x", K2ULOGTEXT_PLAIN));
    // The new window may have another handle, so the link has to look for it again before the
    // comparison below.
    Console.CreateMessaging();
    EXPECT_TRUE(Link.Refresh());
    EXPECT_EQ(Link.GetConsole(), Console.Message);
}

TEST_F(ConsoleTest, ALogLineIsSentWholeOrNotAtAll)
{
    struct Case {
        size_t Chars;
        bool Sent;
    };
    // An empty text is still a record, of 12 bytes. 2047 characters make 2047 * 2 + 12 = 4106
    // bytes and go; one more character and nothing is sent, not even a shortened line.
    const Case Cases[] = {{0, true}, {2047, true}, {2048, false}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Chars);
        Console.Clear();
        std::u16string Text(C.Chars, u'x');
        EXPECT_EQ(Link.SendLogText(0x8000, Text.c_str(), K2ULOGTEXT_PLAIN), C.Sent);
        std::vector<ConsoleWindows::Record> Records = Console.Records(COPYDATA_LOGTEXT);
        ASSERT_EQ(Records.size(), C.Sent ? 1u : 0u);
        if (!C.Sent)
            continue;
        const std::string& Data = Records[0].Data;
        ASSERT_EQ(Data.size(), C.Chars * 2 + 12);
        EXPECT_EQ(DwordAt(Data, 0), 0x8000u);
        EXPECT_EQ(WordAt(Data, 4), K2ULOGTEXT_PLAIN);
        EXPECT_EQ(WordAt(Data, 6), 0u);
        EXPECT_EQ(Data.substr(8, C.Chars * 2), Bytes(Text));
        // The text is followed by four zero bytes, which with the 8 bytes of head make up the 12
        // in the size above.
        EXPECT_EQ(Data.substr(8 + C.Chars * 2), std::string(4, '\0'));
        EXPECT_EQ(Records[0].Sender, (WPARAM)Sender);
    }
}

TEST_F(ConsoleTest, ADumpCarriesSixteenBytesALineAndTheWholeLength)
{
    std::string Data(100, '\0');
    for (size_t i = 0; i < Data.size(); i++)
        Data[i] = (char)i;
    struct Case {
        ULONG Lines;
        size_t Dumped;
    };
    // The dump is the smaller of Lines * 16 and the data: 4 lines give 64 of the 100 bytes, and 10
    // lines would hold 160 but give 100.
    const Case Cases[] = {{0, 0}, {4, 64}, {10, 100}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Lines);
        Console.Clear();
        EXPECT_TRUE(Link.SendLogDump(1, u"Label", Data.data(), (ULONG)Data.size(), C.Lines));
        std::vector<ConsoleWindows::Record> Records = Console.Records(COPYDATA_LOGTEXT);
        ASSERT_EQ(Records.size(), 1u);
        const std::string& R = Records[0].Data;
        ASSERT_EQ(R.size(), 12 + 12 + C.Dumped);
        EXPECT_EQ(WordAt(R, 4), K2ULOGTEXT_DUMP);
        // The length field stays 100 even when fewer bytes, or none, are dumped.
        EXPECT_EQ(WordAt(R, 6), 100u);
        EXPECT_EQ(R.substr(8, 12), Bytes(std::u16string(u"Label") + u'\0'));
        // The label takes 5 characters and a NUL, 12 bytes from offset 8, so the dump starts at
        // 20.
        EXPECT_EQ(R.substr(20, C.Dumped), Data.substr(0, C.Dumped));
    }
    // Label and dump together over 4096 bytes: nothing.
    std::string Large(4096, 'a');
    // 256 lines of 16 bytes cover all 4096 bytes of data, and the label then takes the sum over
    // the limit.
    EXPECT_FALSE(Link.SendLogDump(1, u"L", Large.data(), (ULONG)Large.size(), 256));
}

TEST_F(ConsoleTest, AnAlertCarriesItsContextCaptionAndText)
{
    k2uAlertContext Context = {2, 0, 17, 3, 9, 0};
    EXPECT_TRUE(Link.SendAlert(u"Text", u"Caption", &Context));
    std::vector<ConsoleWindows::Record> Records = Console.Records(COPYDATA_ALERT);
    ASSERT_EQ(Records.size(), 1u);
    const std::string& R = Records[0].Data;
    ASSERT_EQ(R.size(), 36u + 14 + 8);
    EXPECT_EQ(R.substr(0, 24), std::string((const char*)&Context, 24));
    // The caption starts right after the 24 context bytes. Its 7 characters and NUL take 16 bytes,
    // which puts the text at 40.
    EXPECT_EQ(R.substr(24, 16), Bytes(std::u16string(u"Caption") + u'\0'));
    EXPECT_EQ(R.substr(40, 10), Bytes(std::u16string(u"Text") + u'\0'));
    // Caption and text of 512 bytes together are dropped, 510 go.
    std::u16string Half(128, u'c');
    EXPECT_FALSE(Link.SendAlert(Half.c_str(), Half.c_str(), NULL));
    std::u16string Less(127, u'c');
    // 127 and 128 characters are 254 + 256 = 510 bytes, so the terminators do not count towards
    // the limit.
    EXPECT_TRUE(Link.SendAlert(Less.c_str(), Half.c_str(), NULL));
    Records = Console.Records(COPYDATA_ALERT);
    ASSERT_EQ(Records.size(), 2u);
    // The refused alert left no record, so the second one is the 510-byte alert. A NULL context is
    // sent as 24 zero bytes.
    EXPECT_EQ(Records[1].Data.substr(0, 24), std::string(24, '\0'));
}

TEST_F(ConsoleTest, TheLogFilterFollowsEnableLog)
{
    struct Case {
        DWORD EnableLog;
        DWORD Type;
        bool Sent;
    };
    // The low bit switches logging on as a whole; progress lines need 0x10000 as well, and that
    // bit alone sends nothing.
    const Case Cases[] = {
        {0, 1, false},
        {1, 1, true},
        {1, K2ULOG_PROGRESS, false},
        {0x10001, K2ULOG_PROGRESS, true},
        {0x10000, K2ULOG_PROGRESS, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.EnableLog);
        // Written before the window is made, and each row makes its own window, so no row works
        // with an earlier row's setting.
        RegistryKey(HKEY_CURRENT_USER, Reflector).SetDword(u"EnableLog", C.EnableLog);
        k2uWindow Window;
        Window.m_console.Attach(Sender);
        Console.Clear();
        Window.LogText(C.Type, u"plain");
        Window.LogFormat(C.Type, u"%s-%d", u"wide", 7);
        Window.LogTextA(C.Type, "narrow");
        Window.LogFormatA(C.Type, "%s-%X", "narrow", 0xAB);
        Window.LogDump(C.Type, u"dump", "abc", 3, 1);
        std::vector<std::u16string> Texts = Console.LogTexts();
        if (!C.Sent) {
            EXPECT_TRUE(Texts.empty());
            continue;
        }
        ASSERT_EQ(Texts.size(), 5u);
        EXPECT_EQ(Texts[0], u"plain");
        EXPECT_EQ(Texts[1], u"wide-7");
        EXPECT_EQ(Texts[2], u"narrow");
        EXPECT_EQ(Texts[3], u"narrow-AB");
        // LogTexts stops at the first NUL, so a dump shows up as its label alone.
        EXPECT_EQ(Texts[4], u"dump");
        std::vector<ConsoleWindows::Record> Records = Console.Records(COPYDATA_LOGTEXT);
        EXPECT_EQ(WordAt(Records[0].Data, 4), K2ULOGTEXT_PLAIN);
        EXPECT_EQ(WordAt(Records[1].Data, 4), K2ULOGTEXT_FORMATTED);
        EXPECT_EQ(DwordAt(Records[0].Data, 0), C.Type);
    }
}

TEST_F(ConsoleTest, HeldBackAlertsLeaveOneATickFiveSecondsAfterTheyCame)
{
    k2uWindow Window;
    Window.m_console.Attach(Sender);
    auto Queue = [&](const WCHAR* Message, DWORD Item) {
        // The test does not delete the alert; once added it is left to the window's list.
        auto* Alert = new k2uPendedAlert;
        Alert->Context.ItemNumber = Item;
        Alert->Message.Assign(Message);
        Alert->Caption.Assign(u"Caption");
        Alert->Created = k2uNowSeconds();
        // A failed ASSERT here leaves the lambda, not the test.
        ASSERT_EQ(Window.m_pendedAlerts.Add(Alert), S_OK);
    };
    Queue(u"first", 1);
    // The clock counts in units of 100 ns, so 10000000 is one second. The second alert is
    // therefore two seconds younger than the first.
    NtTest_AdvanceClock(2LL * 10000000);
    Queue(u"second", 2);
    Window.FlushPendedAlerts();
    EXPECT_TRUE(Console.Records(COPYDATA_ALERT).empty());
    NtTest_AdvanceClock(4LL * 10000000);
    // At six seconds the first alert is 6 seconds old and goes; the second is 4 seconds old, so
    // the repeated flush sends nothing more.
    Window.FlushPendedAlerts();
    Window.FlushPendedAlerts();
    std::vector<ConsoleWindows::Record> Records = Console.Records(COPYDATA_ALERT);
    ASSERT_EQ(Records.size(), 1u);
    EXPECT_EQ(DwordAt(Records[0].Data, 8), 1u);
    EXPECT_EQ(Window.m_pendedAlerts.GetCount(), 1);
    // Now at eight seconds, the second alert is 6 seconds old and goes too.
    NtTest_AdvanceClock(2LL * 10000000);
    Window.FlushPendedAlerts();
    Records = Console.Records(COPYDATA_ALERT);
    ASSERT_EQ(Records.size(), 2u);
    EXPECT_EQ(DwordAt(Records[1].Data, 0), 2u);
    EXPECT_EQ(DwordAt(Records[1].Data, 8), 2u);
    EXPECT_EQ(Window.m_pendedAlerts.GetCount(), 0);
}

}  // namespace
