// The alert to the drive console: a window of another process receives the
// record byte for byte, its message window first; too long a text, a
// missing string or no console sends nothing.
#include "gateway/base/consolenotify.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class ConsoleAlertTest : public PlvRootTest {
protected:
    void StartConsole(bool messaging)
    {
        Record = Root() + "/alerts";
        std::vector<std::string> Argv = {PLV_CONSOLEPROBE, Record};
        if (messaging)
            Argv.push_back("messaging");
        ASSERT_TRUE(Console.Start(Argv, {"PLV_ROOT=" + Root()}));
        std::string Ready;
        ASSERT_TRUE(PlvTest_WaitForFileLine(Record, 30, &Ready));
        ASSERT_EQ(Ready, "ready");
    }
    // What the console received, once it has been closed.
    std::string CloseConsole()
    {
        HWND Window = FindWindowW(u"LumavaultDriveUI", NULL);
        EXPECT_NE(Window, nullptr);
        SendMessageW(Window, WM_CLOSE, 0, 0);
        int Status = 0;
        Console.Finish(&Status);
        return PlvTest_ReadFile(Record);
    }
    // The record as hexadecimal: 24 zero bytes, both strings with their
    // NULs, 8 zero bytes (cbData is 36 beyond the strings' own bytes).
    static std::string Expected(const std::u16string& caption, const std::u16string& text)
    {
        std::string Hex(48, '0');
        for (const std::u16string* Part : {&caption, &text}) {
            for (char16_t C : *Part) {
                char Pair[5];
                snprintf(Pair, sizeof Pair, "%02x%02x", C & 0xFF, C >> 8);
                Hex += Pair;
            }
            Hex += "0000";
        }
        return Hex + std::string(16, '0');
    }

    PlvClientProgram Console;
    std::string Record;
};

TEST_F(ConsoleAlertTest, TheConsoleWindowOfAnotherProcessGetsTheRecordByteForByte)
{
    EXPECT_EQ(NotifyDriveConsole(u"Kein Netz", u"Gateway"), 0);
    StartConsole(false);
    std::u16string Caption = u"Lumavault Client-Gateway";
    std::u16string Text = u"Fehler bei der Initialisierung. Übergröße ist kein Problem.";
    EXPECT_EQ(NotifyDriveConsole(Text.c_str(), Caption.c_str()), 1);
    // A caption of 10 characters and a text of 246 take 512 bytes: too long;
    // one character less is 510 and goes.
    std::u16string Long(246, u'x');
    EXPECT_EQ(NotifyDriveConsole(Long.c_str(), u"0123456789"), 0);
    EXPECT_EQ(NotifyDriveConsole(Long.substr(1).c_str(), u"0123456789"), 1);
    EXPECT_EQ(NotifyDriveConsole(NULL, u"Gateway"), 0);
    EXPECT_EQ(NotifyDriveConsole(u"Text", NULL), 0);
    EXPECT_EQ(CloseConsole(), "ready\n"
                              "ui 3 " + Expected(Caption, Text) + "\n"
                              "ui 3 " + Expected(u"0123456789", Long.substr(1)) + "\n");
}

TEST_F(ConsoleAlertTest, TheConsolesMessageWindowIsTheTargetWhenItHasOne)
{
    StartConsole(true);
    EXPECT_EQ(NotifyDriveConsole(u"", u""), 1);
    EXPECT_EQ(CloseConsole(), "ready\nmessaging 3 " + std::string(48 + 8 + 16, '0') + "\n");
}

}  // namespace
