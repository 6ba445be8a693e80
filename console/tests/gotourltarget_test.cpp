// The go-to-URL command after the dialog: a cancelled dialog opens nothing;
// an accepted address that leads to no object of the drive is answered with
// the alert of its reason and E_FAIL, and keeps no title; an aliased host
// is looked up again under its map's address.
#include "console/gotourltarget.h"

#include "console/gotourldlg.h"
#include "console/gotourlhistory.h"
#include "console/tests/uiframe.h"
#include "servermap/tests/storefixture.h"
#include "support/regkey.h"
#include "support/wstring.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <string>
#include <vector>

namespace {

class AlertFrame : public UiFrame {
public:
    void Alert(const WCHAR* Text, const WCHAR*, const BYTE*) override { Alerts.push_back(Text != NULL ? Text : u""); }
    std::vector<std::u16string> Alerts;
};

class GotoUrlTargetTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        ASSERT_EQ(SaveNewMap({u"Harbour", u"harbour.example", u"https://harbour.example/", u"Work"}, 0x7501), S_OK);
    }
    // The dialog answered with Address and OK.
    HRESULT Answer(const char16_t* Address)
    {
        Win32Test_Play([&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), (WORD)GotoUrlTemplate);
            D.Type(GotoUrlCombo, Address);
            D.Press(IDOK);
        });
        return DlgGotoLVUrl(&Frame, NULL);
    }
    static std::u16string Resource(UINT Id)
    {
        WString Text;
        Text.FormatResource(Id);
        return Text.GetText() != NULL ? Text.GetText() : u"";
    }
    AlertFrame Frame;
};

TEST_F(GotoUrlTargetTest, CancelOpensNothing)
{
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    EXPECT_EQ(DlgGotoLVUrl(&Frame, NULL), E_ABORT);
    EXPECT_TRUE(Frame.Alerts.empty());
}

TEST_F(GotoUrlTargetTest, AddressOfNoObjectIsAlertedWithItsReason)
{
    RegistryKey Aliases(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases");
    ASSERT_EQ(Aliases.Create(), ERROR_SUCCESS);
    Aliases.SetString(u"harbour.example", u"intranet:81");
    const struct {
        const char16_t* Url;
        UINT Text;
    } Cases[] = {
        {u"https://harbour.example/lvweb/View/Server-1", 1207},
        {u"https://harbour.example/lvweb/View/Folder-8", 1207},
        {u"https://harbour.example/lvweb/Open/Collection-5", 1208},
        {u"https://harbour.example/lvweb/Get/Collection-5", 1208},
        // The map is found; the object is not on the drive.
        {u"https://harbour.example/lvweb/View/Document-404", 1206},
        // Found again under the map's own address, so not "no map".
        {u"http://intranet:81/lvweb/View/Document-404", 1206},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Url, C.Url + std::char_traits<char16_t>::length(C.Url)));
        Frame.Alerts.clear();
        EXPECT_EQ(Answer(C.Url), E_FAIL);
        EXPECT_EQ(Frame.Alerts, std::vector<std::u16string>{Resource(C.Text)});
        EXPECT_EQ(GotoUrlTitle(C.Url), u"");
    }
}

}
