// The check-in UI service as its callers run it: a request of the check-in
// service manager's kind (client, task, server, target folder, source
// item), the server's form loaded from the emulated server's language
// folder in the form dialog, the page's window.external reached as the
// form's script reaches it, and what closing the form gives the caller.
// Pages of another site get no scripting objects.
#include "webcheckin/formdlg.h"

#include "browsertest.h"
#include "itemcat.h"
#include "lvservermap.h"
#include "support/axhost.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "testing/peers.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <filesystem>
#include <string>

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class CheckinUIServiceTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "ieframe.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll", "LvWebCheckinUI.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        for (PlvEmulatedServer* Server : {&m_server, &m_other})
            ASSERT_TRUE(Server->Start(Root() + (Server == &m_server ? "/peer" : "/other"),
                                      {"--repository", Root() + (Server == &m_server ? "/repository" : "/repository2"),
                                       "--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json", "--guest"}));
        std::filesystem::copy(PlvTest_SourceDir() + "/tests/server/forms", m_server.Folder(),
                              std::filesystem::copy_options::recursive);
        m_base = Wide("http://127.0.0.1:" + std::to_string(m_server.Port()) + "/");
        m_otherBase = Wide("http://127.0.0.1:" + std::to_string(m_other.Port()) + "/");
    }
    void TearDown() override
    {
        m_service.Reset();
        m_server.Stop();
        m_other.Stop();
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    template <typename T> static LvComPtr<T> Make(const WCHAR* progId, REFIID iid)
    {
        CLSID Clsid;
        LvComPtr<T> Made;
        EXPECT_EQ(CLSIDFromProgID(progId, &Clsid), S_OK) << "not registered";
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, iid, Made.PutVoid()), S_OK);
        return Made;
    }
    // The service with a DocCheckin request of one new document into the
    // folder Collection-10 of the emulated server.
    void Prepare(const WCHAR* task)
    {
        m_service = Make<ICheckinUIService>(u"LvWebCheckinUI.CheckinUIService", IID_ICheckinUIService);
        ASSERT_TRUE(m_service);
        LvComPtr<IServer> Server = Make<IServer>(u"LVServerMap.Server", IID_IServer);
        ASSERT_TRUE(Server);
        LvBstr Address(m_base.c_str()), Token(u"PlvForm=7");
        ASSERT_EQ(Server->put_LumavaultAddress(Address.Get()), S_OK);
        ASSERT_EQ(Server->put_Version(0x60000), S_OK);
        ASSERT_EQ(Server->put_AuthToken(Token.Get()), S_OK);
        LvComPtr<IRequestData> Request;
        ASSERT_EQ(m_service->get_RequestData(Request.Put()), S_OK);
        LvBstr Task(task);
        ASSERT_EQ(Request->put_Task(Task.Get()), S_OK);
        LvComPtr<IDispatch> ServerObject;
        ASSERT_EQ(Server->QueryInterface(IID_IDispatch, ServerObject.PutVoid()), S_OK);
        ASSERT_EQ(Request->put_Server(ServerObject.Get()), S_OK);
        LvComPtr<IItemObj> Folder = Make<IItemObj>(u"LVITEMCATLib.ItemObj", IID_IItemObj);
        ASSERT_TRUE(Folder);
        Folder->put_TypeNum(2);
        Folder->put_HandleNum(10);
        LvComPtr<IDispatch> FolderObject;
        ASSERT_EQ(Folder->QueryInterface(IID_IDispatch, FolderObject.PutVoid()), S_OK);
        ASSERT_EQ(Request->put_TargetFolder(FolderObject.Get()), S_OK);
        // An empty list's new item is its first already.
        LvComPtr<IDispatch> Item;
        ASSERT_EQ(Request->get_SourceItem(Item.Put()), S_OK);
        ASSERT_TRUE(Item);
        EXPECT_EQ(Request->put_SourceItem(Item.Get()), S_FALSE);
    }
    static LvComPtr<IWebBrowser2> BrowserOf(Win32TestDialog& D)
    {
        LvComPtr<IWebBrowser2> Browser;
        EXPECT_EQ(AxHost_QueryControl(D.Control(FormBrowserId), IID_IWebBrowser2, Browser.PutVoid()), S_OK);
        return Browser;
    }
    static std::u16string Location(IWebBrowser2* browser)
    {
        LvBstr Url;
        browser->get_LocationURL(Url.Put());
        return Url.Get() != NULL ? Url.Get() : u"";
    }
    // The page's window.external, as its script would read it (NULL for none).
    static LvComPtr<IDispatch> External(IWebBrowser2* browser)
    {
        LvComPtr<IDispatch> Made, WindowDisp, Got;
        LvComPtr<IHTMLDocument2> Doc;
        LvComPtr<IHTMLWindow2> Window;
        if (browser->get_Document(Made.Put()) != S_OK ||
            FAILED(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid())) ||
            FAILED(Doc->get_parentWindow(WindowDisp.Put())) ||
            FAILED(WindowDisp->QueryInterface(IID_IHTMLWindow2, Window.PutVoid())))
            return Got;
        Window->get_external(Got.Put());
        return Got;
    }
    static LvComPtr<IDispatch> Member(IDispatch* object, const WCHAR* name)
    {
        LvVariant Value;
        EXPECT_EQ(Dispatch_GetProperty(object, name, Value.Put()), S_OK) << std::string(name, name + wcslen(name));
        LvComPtr<IDispatch> Got;
        if (Value.Get()->vt == VT_DISPATCH)
            Got = LvComPtr<IDispatch>(Value.Get()->pdispVal);
        return Got;
    }

    PlvEmulatedServer m_server, m_other;
    std::u16string m_base, m_otherBase;
    LvComPtr<ICheckinUIService> m_service;
};

// The form of the task comes from the server's language folder with the
// session's cookie; the page's script sets a form property and closes the
// form with 2, which the caller gets with the option bit of that property.
TEST_F(CheckinUIServiceTest, TheServersFormRunsAndItsCloseIsTheResult)
{
    Prepare(u"DocCheckin");
    LONG Can = -1;
    ASSERT_EQ(m_service->CanProcess(&Can), S_OK);
    EXPECT_EQ(Can, 1);
    std::u16string Form = m_base + u"en/LVClient/Forms/LvWebCheckinUI/DocCheckin.htm";
    std::string Faults = "not shown";
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            EXPECT_EQ(D.TemplateId(), FormDialogFree) << "no owner window: the free-standing dialog";
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            EXPECT_EQ(Location(Browser.Get()), Form);
            EXPECT_EQ(D.Caption(), u"Einchecken von Dateien");
            Faults = PlvTest_PictureFaults(D, Root() + "/checkin-form.html");
            auto Write = (PlvBrowser_WriteSnapshotProc)(void*)GetProcAddress(GetModuleHandleW(u"ieframe.dll"),
                                                                             PLVBROWSER_WRITESNAPSHOT);
            ASSERT_NE(Write, nullptr);
            std::string Path = Root() + "/checkin-page.html";
            EXPECT_EQ(Write(Browser.Get(), Wide(Path).c_str(), 640, 480), S_OK);
            int Status = -1;
            std::string Report =
                PlvTest_RunProgram({PLV_PYTHON3, PLV_UISHOT, "--lint", Path}, &Status, {}, -1, -1, true);
            EXPECT_EQ(Status, 0) << Report;

            LvComPtr<IDispatch> Host = External(Browser.Get());
            ASSERT_TRUE(Host) << "the form's page has window.external";
            LvVariant Name;
            EXPECT_EQ(Dispatch_GetProperty(Host.Get(), u"HostName", Name.Put()), S_OK);
            EXPECT_EQ(std::u16string(Name.Get()->bstrVal), u"LvWebCheckinUI");
            LvComPtr<IDispatch> Props = Member(Host.Get(), u"FormProps");
            ASSERT_TRUE(Props);
            VARIANT PropName, True;
            VariantInit(&PropName);
            VariantInit(&True);
            PropName.vt = VT_BSTR;
            PropName.bstrVal = SysAllocString(u"ApplyToAll");
            True.vt = VT_BOOL;
            True.boolVal = VARIANT_TRUE;
            EXPECT_EQ(Dispatch_CallByName(Props.Get(), u"Prop", DISPATCH_PROPERTYPUT, {PropName, True}, NULL), S_OK);
            VariantClear(&PropName);
            LvComPtr<IDispatch> Window = Member(Host.Get(), u"FormWindow");
            ASSERT_TRUE(Window);
            VARIANT Two;
            VariantInit(&Two);
            Two.vt = VT_I4;
            Two.lVal = 2;
            EXPECT_EQ(Dispatch_CallByName(Window.Get(), u"Close", DISPATCH_METHOD, {Two}, NULL), S_OK);
            D.Settle();
        },
        u"Einchecken");
    LONG Result = 12345;
    EXPECT_EQ(m_service->ProcessRequest(0x4, &Result), S_OK);
    EXPECT_EQ(Result, 2);
    LONG Options = 0;
    EXPECT_EQ(m_service->get_Options(&Options), S_OK);
    EXPECT_EQ(Options, 0x4 | 0x20000 | 0x40000);
    EXPECT_EQ(Faults, "");
    bool Cookie = false;
    for (const std::string& Line : m_server.LogLines())
        if (Line.find("DocCheckin.htm") != std::string::npos)
            Cookie = Line.find("PlvForm=7") != std::string::npos;
    EXPECT_TRUE(Cookie) << "the form was asked for with the session's cookie";
}

// Escape (the dialog's cancel) ends the form with -1; Enter does not end it.
TEST_F(CheckinUIServiceTest, CancelEndsTheFormAndEnterDoesNot)
{
    Prepare(u"DocCheckin");
    bool EndedByEnter = true;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            D.Key(VK_RETURN);
            EndedByEnter = D.Ended();
            D.Close();
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(Result, -1);
    EXPECT_FALSE(EndedByEnter);
}

// A page of another site (here another port) raises the question; after
// OK it is shown, but it gets no scripting objects.
TEST_F(CheckinUIServiceTest, APageOfAnotherSiteGetsNoScriptingObjects)
{
    Prepare(u"DocCheckin");
    std::string Question;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            std::u16string Caption = D.Caption();
            Question = std::string(Caption.begin(), Caption.end());
            D.Press(IDOK);
        },
        u"Lumavault");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            EXPECT_TRUE(External(Browser.Get())) << "the form itself has them";
            LvBstr Foreign(m_otherBase.c_str());
            VARIANT Empty;
            VariantInit(&Empty);
            EXPECT_EQ(Browser->Navigate(Foreign.Get(), Empty, Empty, Empty, Empty), S_OK);
            D.Settle();
            EXPECT_EQ(Location(Browser.Get()), m_otherBase);
            EXPECT_EQ(D.Caption(), u"Externe nicht zu Lumavault gehörende Seite");
            EXPECT_FALSE(External(Browser.Get())) << "another site's page has no window.external";
            D.Close();
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(Result, -1);
    EXPECT_EQ(Question, "Lumavault");
}

// A request without source items, or whose target folder is the server
// with a task other than SetDefaultProps, is not processed.
TEST_F(CheckinUIServiceTest, RequestsItCannotProcess)
{
    m_service = Make<ICheckinUIService>(u"LvWebCheckinUI.CheckinUIService", IID_ICheckinUIService);
    ASSERT_TRUE(m_service);
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_FALSE);
    EXPECT_EQ(Result, -222);
    LONG Can = -1;
    EXPECT_EQ(m_service->CanProcess(&Can), S_OK);
    EXPECT_EQ(Can, 0);

    Prepare(u"DocCheckin");
    LvComPtr<IRequestData> Request;
    ASSERT_EQ(m_service->get_RequestData(Request.Put()), S_OK);
    LvComPtr<IItemObj> ServerItem = Make<IItemObj>(u"LVITEMCATLib.ItemObj", IID_IItemObj);
    ServerItem->put_TypeNum(1);
    LvComPtr<IDispatch> Folder;
    ServerItem->QueryInterface(IID_IDispatch, Folder.PutVoid());
    ASSERT_EQ(Request->put_TargetFolder(Folder.Get()), S_OK);
    EXPECT_EQ(m_service->CanProcess(&Can), S_OK);
    EXPECT_EQ(Can, 0);
    LvBstr Task(u"SetDefaultProps");
    Request->put_Task(Task.Get());
    EXPECT_EQ(m_service->CanProcess(&Can), S_OK);
    EXPECT_EQ(Can, 1);
}

}  // namespace
