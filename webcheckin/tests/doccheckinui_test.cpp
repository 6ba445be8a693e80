// The document check-in object as the reflector and the shell extension
// use it: an existing document's new version runs the server's version
// form when the settings ask for it, with the document as the target; the
// form's close decides the answer; without the classic check-in library
// the classic path says so.
#include "formfixture.h"

#include "support/classfactory.h"
#include "support/regkey.h"

namespace {

// Runs the check-in object through its modal call and compares the answer, the page shown and the
// registry entries with what callers rely on. Prepare builds an object that already holds the
// server, the item and parent folder 10. A dialog test then hands its player to Win32Test_Play
// before it calls DoModal, since the modal call returns once the dialog has been closed. The
// player reads the page's address and closes the form from inside, and the checks follow after
// DoModal. The last test opens no dialog and reads the registration alone.
class DocCheckinUITest : public WebCheckinTest {
protected:
    void TearDown() override
    {
        // The item goes before the base class unloads unused libraries; a reference held past that
        // point would keep its module in use.
        m_item.Reset();
        WebCheckinTest::TearDown();
    }
    // The check-in object for the document File-20 in Collection-10.
    LvComPtr<ILvCheckin> Prepare(LONG handle)
    {
        // This Prepare hides the base class's Prepare, so m_service stays empty in these tests.
        // The object is made through the classic ProgID, as an existing caller would do it.
        LvComPtr<ILvCheckin> Checkin = Make<ILvCheckin>(u"LvCheckinUI.LvCheckin", IID_ILvCheckin);
        EXPECT_TRUE(Checkin) << "the classic library's ProgID names the web form";
        // A function that returns a value cannot use ASSERT, so a failure hands back the empty
        // pointer and the callers assert on it.
        if (!Checkin)
            return Checkin;
        LvComPtr<IServer> Server = NewServer();
        LvComPtr<IDispatch> ServerObject;
        Server->QueryInterface(IID_IDispatch, ServerObject.PutVoid());
        EXPECT_EQ(Checkin->put_Server(ServerObject.Get()), S_OK);
        LvComPtr<IItemObj> Item = Make<IItemObj>(u"LVITEMCATLib.ItemObj", IID_IItemObj);
        // Type 3 is a document here, while the base fixture uses type 2 for a folder. Handle 20
        // gives File-20, and handle 0 stands for a document that is new to the server.
        Item->put_TypeNum(3);
        Item->put_HandleNum(handle);
        LvComPtr<IDispatch> ItemObject;
        Item->QueryInterface(IID_IDispatch, ItemObject.PutVoid());
        EXPECT_EQ(Checkin->put_ItemObject(ItemObject.Get()), S_OK);
        EXPECT_EQ(Checkin->put_ParentHandle(10), S_OK);
        // The test keeps its own reference to the item until TearDown, whatever happens to the
        // check-in object.
        m_item = Item;
        return Checkin;
    }

    LvComPtr<IItemObj> m_item;
};

TEST_F(DocCheckinUITest, ANewVersionRunsTheVersionFormWhenAsked)
{
    LVClientRegistryKey Settings(u"LvClient\\Settings");
    ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
    // The value is read by the check-in object, so it must be written before DoModal runs.
    Settings.SetDword(u"UseHtmlVersionCheckin", 1);
    struct Case {
        LONG Close;
        LONG Result;
    };
    // Codes 2 and 0 give the answer 1, codes -1 and 3 give 0. Each pass prepares a new check-in
    // object, so no status is carried over from the code before.
    for (const Case& C : {Case{2, 1}, Case{0, 1}, Case{-1, 0}, Case{3, 0}}) {
        LvComPtr<ILvCheckin> Checkin = Prepare(20);
        ASSERT_TRUE(Checkin);
        // The player fills this through a reference capture while DoModal runs, so it has to be
        // declared outside the player and outlive the call.
        std::u16string Shown;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                D.Settle();
                LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
                ASSERT_TRUE(Browser);
                // The address has to be read before CloseForm, while the browser still belongs to
                // an open dialog.
                Shown = Location(Browser.Get());
                CloseForm(Browser.Get(), C.Close);
                D.Settle();
            },
            u"Einchecken");
        // 12345 is none of the expected answers, so a DoModal that left the result unwritten would
        // fail the comparison.
        LONG Result = 12345;
        EXPECT_EQ(Checkin->DoModal(&Result), S_OK);
        EXPECT_EQ(Result, C.Result) << "closed with " << C.Close;
        EXPECT_EQ(Shown, m_base + u"en/LVClient/Forms/LvWebCheckinUI/DocVersionCheckin.htm");
        // The same object is asked for its second interface. The result is reduced to 1 or 0, but
        // the upload status keeps the raw code: closing with 3 gives result 0 and status 3.
        LvComPtr<IDocCheckinUI> Web;
        ASSERT_EQ(Checkin->QueryInterface(IID_IDocCheckinUI, Web.PutVoid()), S_OK);
        LONG Status = 0;
        EXPECT_EQ(Web->get_UploadStatus(&Status), S_OK);
        EXPECT_EQ(Status, C.Close);
    }
}

// Without the setting, an existing document goes to the classic dialog;
// without the classic library the user is told and the failure answered.
TEST_F(DocCheckinUITest, WithoutTheSettingTheClassicDialogIsAskedFor)
{
    LVClientRegistryKey Settings(u"LvClient\\Settings");
    ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
    Settings.SetDword(u"UseHtmlVersionCheckin", 0);
    LvComPtr<ILvCheckin> Checkin = Prepare(20);
    ASSERT_TRUE(Checkin);
    std::u16string Told;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            // 0xFFFF is the control ID of the text in a standard message box. The text is read
            // before OK is pressed, because the press ends the box.
            Told = D.Text(0xFFFF);
            D.Press(IDOK);
        },
        u"Lumavault");
    LONG Result = 12345;
    // The error code is returned and the result is still written: 12345 must have become 0, so a
    // caller that looks at the result alone sees no check-in.
    EXPECT_EQ(Checkin->DoModal(&Result), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Result, 0);
    EXPECT_NE(Told.find(u"CoCreateInstance(CLSID_LvCheckin)"), std::u16string::npos);
}

// A new document gets the check-in form of its folder.
TEST_F(DocCheckinUITest, ANewDocumentGetsTheCheckinForm)
{
    // Handle 0 picks the path for a new document. The test writes no UseHtmlVersionCheckin value,
    // so the form must come up without it.
    LvComPtr<ILvCheckin> Checkin = Prepare(0);
    ASSERT_TRUE(Checkin);
    std::u16string Shown;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            Shown = Location(Browser.Get());
            CloseForm(Browser.Get(), 2);
            D.Settle();
        },
        u"Einchecken");
    // The start value is the opposite of the expected 1, so an unwritten result would show.
    LONG Result = 0;
    EXPECT_EQ(Checkin->DoModal(&Result), S_OK);
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(Shown, m_base + u"en/LVClient/Forms/LvWebCheckinUI/DocCheckin.htm");
}

// Registered, each class's ProgID names its versioned form, the classic
// library's ProgIDs name the document check-in object, and the classes run
// in their caller's apartment.
TEST_F(DocCheckinUITest, TheModuleRegistersTheVersionedProgIds)
{
    // A NULL value name reads the key's default value. A missing key becomes the text (none),
    // which lets the last check use the same helper to prove that a key is absent.
    auto ClassesText = [](const std::u16string& key) {
        WCHAR Text[MAX_PATH];
        if (RegistryKey(HKEY_CLASSES_ROOT, key.c_str()).QueryString(NULL, MAX_PATH, Text) != ERROR_SUCCESS)
            return std::u16string(u"(none)");
        return std::u16string(Text);
    };
    // The last row and the DocCheckinUI row share one CLSID but have different versioned names, .2
    // for the classic ProgID and .1 for the new one.
    struct Case {
        const WCHAR* ProgId;
        const WCHAR* Versioned;
        const CLSID* Clsid;
    } Cases[] = {
        {u"LvWebCheckinUI.CheckinUIService", u"LvWebCheckinUI.CheckinUIService.2", &CLSID_CheckinUIService},
        {u"LvWebCheckinUI.UIHandler", u"LvWebCheckinUI.UIHandler.2", &CLSID_UIHandler},
        {u"LvWebCheckinUI.ServiceRequest", u"LvWebCheckinUI.ServiceRequest.2", &CLSID_ServiceRequest},
        {u"LvWebCheckinUI.FormWindow", u"LvWebCheckinUI.FormWindow.2", &CLSID_FormWindow},
        {u"LvWebCheckinUI.Client", u"LvWebCheckinUI.Client.2", &CLSID_Client},
        {u"LvWebCheckinUI.RequestData", u"LvWebCheckinUI.RequestData.2", &CLSID_RequestData},
        {u"LvWebCheckinUI.ToolBox", u"LvWebCheckinUI.ToolBox.2", &CLSID_ToolBox},
        {u"LvWebCheckinUI.FormProps", u"LvWebCheckinUI.FormProps.2", &CLSID_FormProps},
        {u"LvWebCheckinUI.FormProp", u"LvWebCheckinUI.FormProp.2", &CLSID_FormProp},
        {u"LvWebCheckinUI.DocCheckinUI", u"LvWebCheckinUI.DocCheckinUI.1", &CLSID_DocCheckinUI},
        {u"LvWebCheckinUI.ControlMaps", u"LvWebCheckinUI.ControlMaps.2", &CLSID_LvWebControlMaps},
        {u"LvWebCheckinUI.ControlMap", u"LvWebCheckinUI.ControlMap.2", &CLSID_LvWebControlMap},
        {u"LvCheckinUI.LvCheckin", u"LvCheckinUI.LvCheckin.2", &CLSID_DocCheckinUI},
    };
    for (const Case& C : Cases) {
        const std::u16string Clsid = Guid_Text(*C.Clsid), Versioned = C.Versioned;
        // The lookup goes in two steps: CurVer under the plain ProgID names the versioned one, and
        // the CLSID key under that names the class.
        EXPECT_EQ(ClassesText(std::u16string(C.ProgId) + u"\\CurVer"), Versioned);
        EXPECT_EQ(ClassesText(Versioned + u"\\CLSID"), Clsid);
        CLSID Made = {};
        // COM's own lookup must arrive at the same class as the keys read by hand.
        EXPECT_EQ(CLSIDFromProgID(C.Versioned, &Made), S_OK);
        EXPECT_EQ(Guid_Text(Made), Clsid);
    }
    for (const CLSID* Class : {&CLSID_CheckinUIService, &CLSID_DocCheckinUI, &CLSID_LvWebControlMap}) {
        const std::u16string Key = u"CLSID\\" + Guid_Text(*Class) + u"\\InprocServer32";
        RegistryKey Server(HKEY_CLASSES_ROOT, Key.c_str());
        WCHAR Model[32] = {};
        EXPECT_EQ(Server.QueryString(u"ThreadingModel", 32, Model), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(Model), u"Apartment");
    }
    // In the other direction a class names one ProgID. CLSID_DocCheckinUI is reached from two, and
    // it must name its own, not the classic library's.
    EXPECT_EQ(ClassesText(u"CLSID\\" + Guid_Text(CLSID_ServiceRequest) + u"\\ProgID"),
              u"LvWebCheckinUI.ServiceRequest.2");
    EXPECT_EQ(ClassesText(u"CLSID\\" + Guid_Text(CLSID_DocCheckinUI) + u"\\ProgID"), u"LvWebCheckinUI.DocCheckinUI.1");
    EXPECT_EQ(ClassesText(u"LvWebCheckinUI.ServiceRequest.1"), u"(none)");
}

}  // namespace
