// Alerts of the server-map library to the drive console: the record byte
// by byte, the window it goes to, and the alerts that are dropped.
#include "servermap/mapalerts.h"

#include "fakeconsole.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class ConsoleAlertTest : public PlvRootTest {
protected:
    // The record the console should get for a caption and a text.
    static std::string Expected(const std::u16string& caption, const std::u16string& text)
    {
        // Fixed parts are 24 bytes in front, 2 after the caption and 10 after the text: 36 in all,
        // plus 2 for each character.
        std::string Bytes(24, '\0');
        Bytes.append((const char*)caption.data(), caption.size() * 2);
        Bytes.append(2, '\0');
        Bytes.append((const char*)text.data(), text.size() * 2);
        Bytes.append(10, '\0');
        return Bytes;
    }
};

TEST_F(ConsoleAlertTest, RecordReachesTheMessagingWindowWhenThereIsOne)
{
    PlvConsoleWindow Main, Messaging;
    Main.Create(u"LumavaultDriveUI", false);
    LvAlertConsole(u"Die Daten der Serververbindung wurden nicht gespeichert.", u"Lumavault");
    ASSERT_EQ(Main.Records.size(), 1u);
    EXPECT_EQ(Main.Records[0].Word, 3u);
    EXPECT_EQ(Main.Records[0].Sender, (HWND) nullptr);
    EXPECT_EQ(Main.Records[0].Bytes, Expected(u"Lumavault", u"Die Daten der Serververbindung wurden nicht gespeichert."));

    Messaging.Create(u"LumavaultDriveMessagingWindow", true);
    LvAlertConsole(u"Text", u"Caption");
    // Still the one record from before: the second alert was not sent to both windows.
    EXPECT_EQ(Main.Records.size(), 1u);
    ASSERT_EQ(Messaging.Records.size(), 1u);
    EXPECT_EQ(Messaging.Records[0].Bytes, Expected(u"Caption", u"Text"));
    // 14 bytes of caption, 8 of text and 36 fixed make 58.
    EXPECT_EQ(Messaging.Records[0].Bytes.size(), 2u * 7 + 2u * 4 + 36);
}

TEST_F(ConsoleAlertTest, AlertsThatCannotBeShownAreDropped)
{
    PlvConsoleWindow Messaging;
    Messaging.Create(u"LumavaultDriveMessagingWindow", true);
    LvAlertConsole(u"Text", u"Caption");
    EXPECT_TRUE(Messaging.Records.empty()) << "without the main window the console does not run";

    PlvConsoleWindow Main;
    Main.Create(u"LumavaultDriveUI", false);
    std::u16string Caption(100, u'c');
    // 100 and 155 characters are 255, or 510 bytes, which still goes out. One more character makes
    // 512 and the alert is dropped whole, not shortened.
    std::u16string Text(155, u't');
    std::u16string TooLong(156, u't');
    struct Case {
        const WCHAR* Text;
        const WCHAR* Caption;
        bool Sent;
    } Cases[] = {
        {Text.c_str(), Caption.c_str(), true},    // 510 bytes
        {TooLong.c_str(), Caption.c_str(), false},
        {nullptr, u"Caption", false},
        {u"Text", nullptr, false},
        {u"", u"", true},
    };
    for (const Case& C : Cases) {
        // Counted anew for each case, as the sent ones add up.
        size_t Before = Messaging.Records.size();
        LvAlertConsole(C.Text, C.Caption);
        EXPECT_EQ(Messaging.Records.size(), Before + (C.Sent ? 1 : 0));
    }
    EXPECT_EQ(Messaging.Records[0].Bytes, Expected(Caption, Text));
    // The second record comes from the last case, since the three between were dropped. Empty
    // strings are sent, unlike null ones, and leave just the 36 zero bytes.
    EXPECT_EQ(Messaging.Records[1].Bytes, std::string(36, '\0'));
}

}
