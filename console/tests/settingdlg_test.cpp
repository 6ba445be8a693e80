// The driver setting dialog as a person uses it: the driver's value shown
// with its unit, a new value that is no number refused in place, a number
// sent to the driver even when unchanged, Cancel and an unreadable setting
// sending nothing.
#include "console/settingdlg.h"

#include "console/tests/uiframe.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <vector>

namespace {

// The driver's parameter 39 as the frame keeps it; each write noted.
class SettingFrame : public UiFrame {
public:
    HRESULT GetMrxParam(ULONG Id, ULONG* Value, const WCHAR*) override
    {
        if (ReadFails != S_OK)
            return ReadFails;
        EXPECT_EQ(Id, 39u);
        *Value = Stored;
        return S_OK;
    }
    HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data) override
    {
        Writes.push_back({Id, Type, Value});
        EXPECT_EQ(Data, nullptr);
        Stored = Value;
        return S_OK;
    }
    struct Write {
        ULONG Id, Type, Value;
        bool operator==(const Write& O) const { return Id == O.Id && Type == O.Type && Value == O.Value; }
    };
    ULONG Stored = 30;
    HRESULT ReadFails = S_OK;
    std::vector<Write> Writes;
};

class SettingDialogTest : public PlvRootTest {
protected:
    SettingFrame Frame;
};

TEST_F(SettingDialogTest, OnlyANumberLeavesTheDialogAndGoesToTheDriver)
{
    std::string File = Root() + "/setting2304.html";
    ULONG BeepsBefore = Win32Test_Beeps();
    Win32Test_Play([&](Win32TestDialog& D) {
        EXPECT_EQ(D.TemplateId(), (WORD)SettingTemplate);
        EXPECT_EQ(D.Text(SettingName), u"Response Receive Timeout");
        EXPECT_EQ(D.Text(SettingCurrent), u"30");
        EXPECT_EQ(D.Text(SettingNew), u"30");
        EXPECT_EQ(D.Text(SettingCurrentUnit), u"seconds");
        EXPECT_EQ(D.Text(SettingNewUnit), u"seconds");
        EXPECT_EQ(PlvTest_PictureFaults(D, File), "");
        const char16_t* NoNumbers[] = {u"ten", u"", u"-5", u"4294967296", u"12s"};
        for (int i = 0; i < 5; i++) {
            D.Type(SettingNew, NoNumbers[i]);
            D.Press(IDOK);
            EXPECT_FALSE(D.Ended()) << "taken as a number: case " << i;
        }
        D.Type(SettingNew, u"4294967295");
        D.Press(IDOK);
    });
    EXPECT_EQ(DlgUpdateIntMrxParam(&Frame, NULL), S_OK);
    EXPECT_EQ(Win32Test_Beeps() - BeepsBefore, 5u);
    EXPECT_EQ(Frame.Writes, (std::vector<SettingFrame::Write>{{39, 2, 0xFFFFFFFF}}));
    EXPECT_NE(Frame.Log().find("Updating driver setting 'Response Receive Timeout': 0x1E ==> 0xFFFFFFFF"),
              std::string::npos)
        << Frame.Log();

    // The same value again is still sent.
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDOK); });
    EXPECT_EQ(DlgUpdateIntMrxParam(&Frame, NULL), S_OK);
    ASSERT_EQ(Frame.Writes.size(), 2u);
    EXPECT_EQ(Frame.Writes[1].Value, 0xFFFFFFFFu);
}

TEST_F(SettingDialogTest, CancelAndAnUnreadableSettingSendNothing)
{
    Win32Test_Play([](Win32TestDialog& D) {
        D.Type(SettingNew, u"45");
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(DlgUpdateIntMrxParam(&Frame, NULL), S_OK);
    Frame.ReadFails = HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DlgUpdateIntMrxParam(&Frame, NULL), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(Frame.Writes.empty());
}

}
