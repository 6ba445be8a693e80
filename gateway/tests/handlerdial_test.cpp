// Going online and offline through a handler made by its ProgID: the
// module dials the first phone-book entry of a machine without a LAN,
// asks before it hangs up, and reports what it left.
#include "handlertesting.h"

#include "gateway/base/lvostatus.h"
#include "ras/rastest.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "win32/win32test.h"

namespace {

class HandlerDialUpTest : public GatewayHandlerTest {
protected:
    // Dialling allowed, a present network counts.
    void PrepareRoot() override { LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"DialUpFlags", 0x3); }

    static VARIANT Long(LONG value)
    {
        VARIANT Value;
        Value.vt = VT_I4;
        Value.lVal = value;
        return Value;
    }
};

TEST_F(HandlerDialUpTest, GoesOnlineByTheModemAndOfflineWhenTheUserAgrees)
{
    RasTest_SetLan(FALSE);
    RasTest_SetEntries({u"Office"});
    RasTest_QueueDial(RASTEST_DIAL_CLOSED);
    RasTest_QueueDial(RASTEST_DIAL_CONNECTS);
    LONG Result = 99;
    LvVariant Text;
    Text.Value.vt = VT_BSTR;
    Text.Value.bstrVal = SysAllocString(u"3");
    EXPECT_EQ(Handler->GoOnline(Text.Get(), NULL, NULL, &Result), S_FALSE);
    EXPECT_EQ(Result, LVOSTR_E_BADPARAM);
    // The user closes the first dialog, dials in the second.
    EXPECT_EQ(Handler->GoOnline(NULL, NULL, NULL, &Result), S_FALSE);
    EXPECT_EQ(Result, LVOSTR_E_CANCEL);
    EXPECT_EQ(Handler->GoOnline(NULL, NULL, NULL, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(RasTest_ConnectionCount(), 1u);

    // Offline as the console's server object asks: the question, then the
    // hang-up; with the connection gone the LAN's state is no change.
    VARIANT Flags = Long(0x282);
    LvVariant Title;
    Title.Value.vt = VT_BSTR;
    Title.Value.bstrVal = SysAllocString(u"Lumavault-Verbindung");
    Win32Test_AnswerMessageBox(IDYES, u"Netzwerkverbindung");
    EXPECT_EQ(Handler->GoOffline(&Flags, NULL, Title.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(RasTest_ConnectionCount(), 0u);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault-Verbindung");
    EXPECT_EQ(Boxes[0].Text, u"Die Netzwerkverbindung trennen?");
    RasTest_SetLan(TRUE);
    EXPECT_EQ(Handler->GoOffline(&Flags, NULL, Title.Get(), &Result), S_FALSE);
    EXPECT_EQ(Result, LVOSTR_NOCHANGE);
    // No network at all: the state cannot be read.
    RasTest_SetLan(FALSE);
    EXPECT_EQ(Handler->GoOffline(&Flags, NULL, Title.Get(), &Result), S_FALSE);
    EXPECT_EQ(Result, LVOSTR_E_FAIL);
}

}  // namespace
