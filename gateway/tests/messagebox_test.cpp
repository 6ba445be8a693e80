// The gateway's message boxes: the gateway's caption when the caller names
// none, topmost only without an active window, and a string-table text
// formatted with its arguments.
#include "gateway/ui/messagebox.h"

#include "gateway/base/gatewayapp.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <gtest/gtest.h>

namespace {

// The module's texts come from its resources once it is loaded.
class GatewayMessageBoxTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // A fatal failure in SetUp keeps googletest from running the test body, so no box is asked
        // for while the module's texts are missing.
        ASSERT_EQ(App.InitModule(NULL), 1);
    }

    CLVGatewayApp App;
};

TEST_F(GatewayMessageBoxTest, TheCaptionAndTheTopmostFlagFollowTheCallerAndTheActiveWindow)
{
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"GatewayBoxOwner";
    ASSERT_NE(RegisterClassW(&Class), 0);
    HWND Owner = CreateWindowExW(0, u"GatewayBoxOwner", u"Owner", 0, 0, 0, 0, 0, NULL, NULL, NULL, nullptr);
    ASSERT_NE(Owner, nullptr);
    // The calls below pass plain MB_OK, so MB_TOPMOST in Type can come only from the function
    // under test: it is there in the two rows without an active window and gone in the third.
    const struct {
        const WCHAR* Caption;
        bool Active;
        const char16_t* Shown;
        UINT Type;
    } Cases[] = {
        {NULL, false, u"Lumavault Client-Gateway", MB_OK | MB_TOPMOST},
        {u"Upload", false, u"Upload", MB_OK | MB_TOPMOST},
        {NULL, true, u"Lumavault Client-Gateway", MB_OK},
    };
    for (const auto& C : Cases) {
        SetActiveWindow(C.Active ? Owner : NULL);
        // The answer must be in place before the call, because GatewayMessageBox returns the
        // pressed button from that same call.
        Win32Test_AnswerMessageBox(IDOK, u"text");
        EXPECT_EQ(GatewayMessageBox(C.Caption, MB_OK, u"the text"), IDOK);
        std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
        // Calling back() on an empty vector is undefined, hence the assertion. The last entry
        // belongs to this pass even when the list still holds earlier boxes.
        ASSERT_FALSE(Boxes.empty());
        EXPECT_EQ(Boxes.back().Caption, C.Shown);
        EXPECT_EQ(Boxes.back().Type, C.Type);
        EXPECT_EQ(Boxes.back().Text, u"the text");
    }
    SetActiveWindow(NULL);
    DestroyWindow(Owner);
}

TEST_F(GatewayMessageBoxTest, AFormattedTextAsksWithItsArgumentsAndGivesTheButton)
{
    // The quoted intranet is the argument of the call below, set into string 2699. Answering
    // IDCANCEL instead of IDOK shows that the return value is the button.
    Win32Test_AnswerMessageBox(IDCANCEL, u"Webserver 'intranet'");
    EXPECT_EQ(GatewayMessageBoxFormat(MB_TOPMOST | MB_ICONWARNING | MB_OKCANCEL, 2699, u"intranet"), IDCANCEL);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Client-Gateway");
    EXPECT_EQ(Boxes[0].Type, (UINT)(MB_TOPMOST | MB_ICONWARNING | MB_OKCANCEL));
}

}  // namespace
