// The Network page's search port as the user tries it: a scan proposes a
// free loopback port, a test names the port the search connector holds,
// a port another program holds and a free one apart, and a port outside
// 1-65535 is refused on apply with nothing of the page written.
#include "prefs/netpage.h"
#include "prefs/propsheet.h"

#include "support/productkeys.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "winsock/winsock.h"

#include <string>
#include <vector>

namespace {
std::u16string PortText(USHORT Port)
{
    std::string Digits = std::to_string(Port);
    return std::u16string(Digits.begin(), Digits.end());
}

class NetPageTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PrefsInstance = GetModuleHandleW(nullptr);
        WSADATA Data;
        ASSERT_EQ(WSAStartup(0x0202, &Data), 0);
        Held = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address = {};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(0x7F000001);
        ASSERT_EQ(bind(Held, (sockaddr*)&Address, sizeof Address), 0);
        ASSERT_EQ(listen(Held, 1), 0);
        int Length = sizeof Address;
        ASSERT_EQ(getsockname(Held, (sockaddr*)&Address, &Length), 0);
        HeldPort = ntohs(Address.sin_port);
    }
    void TearDown() override
    {
        closesocket(Held);
        WSACleanup();
        PlvRootTest::TearDown();
    }
    // The texts of the message boxes the page showed while Do ran.
    std::vector<std::u16string> Run(std::function<void(Win32TestDialog&)> Do, int Boxes)
    {
        std::vector<std::u16string> Texts;
        CPropSheet Sheet(140, nullptr, 0);
        ProppageNet Page;
        Sheet.AddPage(&Page, 0);
        Win32Test_Play(Do, u"Eigenschaften");
        for (int i = 0; i < Boxes; i++)
            Win32Test_Play(
                [&](Win32TestDialog& D) {
                    Texts.push_back(D.Text(0xFFFF));
                    D.Press(IDOK);
                },
                u"Lumavault Drive");
        Sheet.Run();
        return Texts;
    }
    SOCKET Held = INVALID_SOCKET;
    USHORT HeldPort = 0;
};

TEST_F(NetPageTest, TheSearchPortIsScannedTestedAndRefusedOutOfRange)
{
    ASSERT_EQ(PreferencesKey(u"Search").WriteDword(u"Port", HeldPort), ERROR_SUCCESS);
    std::u16string Scanned;
    bool ChangedByScan = false;
    std::vector<std::u16string> Texts = Run(
        [&](Win32TestDialog& D) {
            D.Press(1060);
            Scanned = D.Text(1074);
            ChangedByScan = D.Enabled(IDD_PROPSHEET_APPLY);
            D.Type(1074, PortText(HeldPort));
            D.Press(1059);
            D.Type(1074, Scanned);
            D.Press(1059);
            D.Press(IDCANCEL);
        },
        2);
    EXPECT_NE(Scanned, PortText(HeldPort));
    EXPECT_TRUE(ChangedByScan);
    ASSERT_EQ(Texts.size(), 2u);
    // The held port is the search connector's own; the scanned one is free.
    EXPECT_NE(Texts[0].find(u"bereits vom Suchconnector verwendet"), std::u16string::npos);
    EXPECT_NE(Texts[0].find(u"ADDRINUSE"), std::u16string::npos);
    EXPECT_NE(Texts[1].find(u"kann zur Verwendung"), std::u16string::npos);

    // Another search port: the held one is another program's.
    ASSERT_EQ(PreferencesKey(u"Search").WriteDword(u"Port", 8088), ERROR_SUCCESS);
    Texts = Run(
        [&](Win32TestDialog& D) {
            D.Type(1074, PortText(HeldPort));
            D.Press(1059);
            D.Check(1091);
            D.Type(1074, u"70000");
            D.Press(IDD_PROPSHEET_APPLY);
            EXPECT_TRUE(D.Enabled(IDD_PROPSHEET_APPLY));
            D.Press(IDCANCEL);
        },
        2);
    ASSERT_EQ(Texts.size(), 2u);
    EXPECT_NE(Texts[0].find(u"kann nicht zur Verwendung"), std::u16string::npos);
    EXPECT_NE(Texts[1].find(u"1 bis 65535"), std::u16string::npos);
    EXPECT_EQ(PreferencesKey(u"Search").QueryDword(u"Port", 0), 8088u);
    EXPECT_EQ(PreferencesKey(u"Network").QueryDword(u"IgnoreTempSSLCert", 0xDEAD), 0xDEADu);
}
}
