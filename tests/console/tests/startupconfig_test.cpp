// The main window's start-up against the real driver in plvmrxd: once the
// user's set-up is accepted (a double of that later layer answers 0), the
// start-up switches of the user's preferences reach the driver as its
// parameters, and so does "start-up done" (parameter 1). The window's own
// parameter reads go to the driver too. Its other parts are doubles.
#include "support/productkeys.h"
#include "console/tests/partsdouble.h"
#include "testing/messagewindow.h"
#include "tests/console/tests/consoledriverhost.h"

#include <memory>

namespace {

class StartupConfigTest : public PlvConsoleDriverTest {
protected:
    void TearDown() override
    {
        if (Window && Window->GetWindow())
            DestroyWindow(Window->GetWindow());
        Window.reset();
        PlvConsoleDriverTest::TearDown();
    }

    bool Logged(const std::u16string& Text)
    {
        DriveUiView& View = Window->GetView();
        for (size_t i = 0; i < View.LineCount(); i++)
            if (View.Line(i).GetText() && std::u16string(View.Line(i).GetText()).find(Text) != std::u16string::npos)
                return true;
        return false;
    }

    PartsRecord R;
    std::unique_ptr<DriveUiWindow> Window;
};

TEST_F(StartupConfigTest, TheUsersStartupSwitchesBecomeDriverParameters)
{
    // Interrupting a server login is allowed, interrupting a web login not.
    PreferencesKey(u"Network").SetDword(u"LVLoginCanInterrupt", 1);
    PreferencesKey(u"Network").SetDword(u"WWWLoginCanInterrupt", 0);
    OpenMrxServiceKey().SetDword(u"Start", 1);
    Window = std::make_unique<DriveUiWindow>(DoubleParts(R));
    ASSERT_TRUE(Window->Create());
    ASSERT_TRUE(PlvMessageWindow::PumpUntil([&] { return (Window->GetFlags() & DRVUIFLAG_DRIVESSTARTED) != 0; }, 20));
    EXPECT_EQ(R.UserConfigs, 1);
    EXPECT_TRUE(Logged(u"DoStartupConfig: AppState=0x"));
    EXPECT_FALSE(Logged(u"UpdateMrxParam: HR=8")) << "a parameter the driver refused";

    ULONG Value = 7;
    ASSERT_EQ(Window->GetMrxParam(MRXPARAM_STARTED, &Value, NULL), S_OK);
    EXPECT_EQ(Value, 1u);
    ASSERT_EQ(Window->GetMrxParam(MRXPARAM_LVLOGINCANINTERRUPT, &Value, NULL), S_OK);
    EXPECT_EQ(Value, 1u);
    ASSERT_EQ(Window->GetMrxParam(MRXPARAM_WWWLOGINCANINTERRUPT, &Value, NULL), S_OK);
    EXPECT_EQ(Value, 0u);
    // A toggle flips the driver's value both ways; the driver-call bit is
    // clear afterwards.
    ASSERT_EQ(Window->ToggleMrxParam(MRXPARAM_WWWLOGINCANINTERRUPT), S_OK);
    ASSERT_EQ(Window->GetMrxParam(MRXPARAM_WWWLOGINCANINTERRUPT, &Value, NULL), S_OK);
    EXPECT_EQ(Value, 1u);
    ASSERT_EQ(Window->ToggleMrxParam(MRXPARAM_WWWLOGINCANINTERRUPT), S_OK);
    ASSERT_EQ(Window->GetMrxParam(MRXPARAM_WWWLOGINCANINTERRUPT, &Value, NULL), S_OK);
    EXPECT_EQ(Value, 0u);
    EXPECT_EQ(Window->GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);
}

}
