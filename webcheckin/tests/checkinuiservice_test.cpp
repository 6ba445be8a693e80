// The check-in UI service as its callers run it: a request of the check-in
// service manager's kind (client, task, server, target folder, source
// item), the server's form loaded from the emulated server's language
// folder in the form dialog, the page's window.external reached as the
// form's script reaches it, and what closing the form gives the caller.
// Pages of another site get no scripting objects.
#include "formfixture.h"

#include "webcheckin/checkinuiservice.h"

#include "msxml/msxml.h"
#include "mshtmhst.h"
#include "ole/olecontrol.h"
#include <fstream>
#include <iterator>
#include "support/regkey.h"
#include "urlmon/urlmon.h"
#include "testing/uishot.h"

namespace {

using CheckinUIServiceTest = WebCheckinTest;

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
            // Its small icon is the library's form icon at the small size.
            HICON Icon = (HICON)SendMessageW(D.Window(), WM_GETICON, ICON_SMALL, 0);
            ICONINFO Info = {};
            BITMAP Colour = {};
            ASSERT_TRUE(Icon != NULL && GetIconInfo(Icon, &Info));
            EXPECT_EQ(GetObjectW(Info.hbmColor, sizeof Colour, &Colour), (int)sizeof Colour);
            EXPECT_EQ(Colour.bmWidth, GetSystemMetrics(SM_CXSMICON));
            DeleteObject(Info.hbmColor);
            DeleteObject(Info.hbmMask);
            Faults = PlvTest_PictureFaults(D, Root() + "/checkin-form.html");
            auto Write = (PlvBrowser_WriteSnapshotProc)(void*)GetProcAddress(GetModuleHandleW(u"ieframe.dll"),
                                                                             PLVBROWSER_WRITESNAPSHOT);
            ASSERT_NE(Write, nullptr);
            std::string Path = Root() + "/checkin-page.html";
            EXPECT_EQ(Write(Browser.Get(), Wide(Path).c_str(), 640, 480), S_OK);
            int Status = -1;
            std::string Report =
                PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", Path}, &Status);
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

// What passes the form's keyboard hook to the thread's older hook: the
// keys as they arrive after it ("0" for a wiped message).
std::vector<std::string> KeysPassed;
HHOOK OlderHook = NULL;

LRESULT OlderKeyHook(int code, WPARAM removed, LPARAM param)
{
    auto* Msg = (const MSG*)param;
    if (Msg->message == 0 || Msg->message == WM_KEYDOWN || Msg->message == WM_KEYUP)
        KeysPassed.push_back(Msg->message == 0 ? "0" : std::to_string(Msg->message) + " " + std::to_string(Msg->wParam));
    return CallNextHookEx(OlderHook, code, removed, param);
}

// The name of the page's focused field ("" for none).
std::string FocusedField(IWebBrowser2* browser)
{
    LvComPtr<IDispatch> Made;
    LvComPtr<IHTMLDocument2> Doc;
    LvComPtr<IHTMLElement> Active;
    LvBstr Name(u"name");
    LvVariant Value, Flags;
    if (browser->get_Document(Made.Put()) != S_OK || FAILED(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid())) ||
        Doc->get_activeElement(Active.Put()) != S_OK || !Active ||
        Active->getAttribute(Name.Get(), *Flags.Get(), Value.Put()) != S_OK || Value.Get()->vt != VT_BSTR)
        return "";
    std::u16string Text = Value.Get()->bstrVal;
    return std::string(Text.begin(), Text.end());
}

// The form's keys go to the page before the dialog manager sees them: Tab
// moves the page's focus through the form's fields and is gone for the
// thread's other hooks; a letter passes on. The hook goes with the dialog.
TEST_F(CheckinUIServiceTest, TabGoesToThePageAndNoFurther)
{
    Prepare(u"DocCheckin");
    KeysPassed.clear();
    OlderHook = SetWindowsHookExW(WH_GETMESSAGE, OlderKeyHook, NULL, GetCurrentThreadId());
    ASSERT_NE(OlderHook, nullptr);
    std::vector<std::string> Focus;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            HWND Target = GetFocus() != NULL ? GetFocus() : D.Window();
            for (int i = 0; i < 3; i++) {
                PostMessageW(Target, WM_KEYDOWN, VK_TAB, 0);
                PostMessageW(Target, WM_KEYUP, VK_TAB, 0);
                D.Settle();
                Focus.push_back(FocusedField(Browser.Get()));
            }
            PostMessageW(Target, WM_KEYDOWN, 'A', 0);
            D.Settle();
            CloseForm(Browser.Get(), 2);
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(Result, 2);
    EXPECT_EQ(Focus, (std::vector<std::string>{"title", "status", "ok"}));
    std::vector<std::string> Expected(6, "0");
    Expected.push_back(std::to_string(WM_KEYDOWN) + " " + std::to_string('A'));
    EXPECT_EQ(KeysPassed, Expected);
    // Without the dialog a Tab reaches every hook as it is.
    KeysPassed.clear();
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, VK_TAB, 0));
    MSG Msg;
    ASSERT_TRUE(PeekMessageW(&Msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(Msg.message, (UINT)WM_KEYDOWN);
    EXPECT_EQ(KeysPassed, std::vector<std::string>{std::to_string(WM_KEYDOWN) + " " + std::to_string(VK_TAB)});
    EXPECT_TRUE(UnhookWindowsHookEx(OlderHook));
}

// A server whose map has no language list is asked for it: the list is
// stored with the user's map and the form comes from the folder of the
// server's default locale.
TEST_F(CheckinUIServiceTest, TheServersLanguageListGivesTheFormsFolder)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules(
        {PLV_REGSVR, "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll", "PlvOutsideObjects.dll", "PlvRecordList.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    PlvEmulatedServer Site;
    ASSERT_TRUE(Site.Start(Root() + "/site",
                           {"--repository", Root() + "/repository3", "--seed",
                            PlvTest_SourceDir() + "/tests/server/samples/demo.json", "--guest", "--switches",
                            "localeslicense=de_DE@Deutsch@1@0000000000000000@0000000000000000"}));
    std::filesystem::copy(PlvTest_SourceDir() + "/tests/server/forms/en", Site.Folder() + "/de_DE",
                          std::filesystem::copy_options::recursive);
    m_base = Wide("http://127.0.0.1:" + std::to_string(Site.Port()) + "/");
    // A German-speaking user: the map's default becomes the offered de_DE.
    LVClientRegistryKey Settings(u"LvOstra\\Settings");
    ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
    Settings.SetDword(u"LangId", 0x0407);
    const LONG MapId = 0x2A;
    LvComPtr<IStore> Store = Make<IStore>(u"LVServerMap.Store", IID_IStore);
    LvComPtr<IServer> Stored = NewServer();
    ASSERT_TRUE(Store && Stored);
    ASSERT_EQ(Stored->put_InstanceId(MapId), S_OK);
    LONG Status = -1;
    ASSERT_EQ(Store->Load(&Status), S_OK);
    LvComPtr<IDispatch> Entry;
    ASSERT_EQ(Stored->QueryInterface(IID_IDispatch, Entry.PutVoid()), S_OK);
    ASSERT_EQ(Store->Add(Entry.Get(), &Status), S_OK);
    ASSERT_EQ(Store->Save(&Status), S_OK);
    Entry.Reset();
    Stored.Reset();

    Prepare(u"DocCheckin");
    LvComPtr<IRequestData> Request;
    ASSERT_EQ(m_service->get_RequestData(Request.Put()), S_OK);
    LvComPtr<IDispatch> ServerObject;
    LvComPtr<IServer> Server;
    ASSERT_EQ(Request->get_Server(ServerObject.Put()), S_OK);
    ASSERT_EQ(ServerObject->QueryInterface(IID_IServer, Server.PutVoid()), S_OK);
    ASSERT_EQ(Server->put_InstanceId(MapId), S_OK);
    // Logged on as the check-in's callers are; the map's password as it is.
    LvBstr User(u"alice"), Password(u"alice-demo");
    ASSERT_EQ(Server->put_UserName(User.Get()), S_OK);
    ASSERT_EQ(Server->put_Password(Password.Get()), S_OK);
    ASSERT_EQ(Server->put_Options(0x20), S_OK);
    LONG LoggedOn = -1;
    ASSERT_EQ(Server->Logon(&LoggedOn), S_OK);
    ASSERT_EQ(LoggedOn, 0);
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
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(Result, 2);
    EXPECT_EQ(Shown, m_base + u"de_DE/LVClient/Forms/LvWebCheckinUI/DocCheckin.htm");
    LvBstr Locale;
    EXPECT_EQ(Server->get_DefaultLocale(Locale.Put()), S_OK);
    EXPECT_EQ(std::u16string(Locale.Get() != NULL ? Locale.Get() : u""), u"de_DE") << "the caller's object loaded again";

    // The user's map keeps the list.
    LvComPtr<IStore> Again = Make<IStore>(u"LVServerMap.Store", IID_IStore);
    ASSERT_EQ(Again->Load(&Status), S_OK);
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    Criterion.lVal = MapId;
    LvComPtr<IServer> Kept;
    ASSERT_EQ(Again->Find(&Criterion, (LONG)0x80000020, Kept.Put()), S_OK);
    ASSERT_TRUE(Kept);
    LvVariant List;
    ASSERT_EQ(Kept->get_Locales(List.Put()), S_OK);
    LvComPtr<ILocaleList> Locales;
    ASSERT_EQ(List.Get()->pdispVal->QueryInterface(IID_ILocaleList, Locales.PutVoid()), S_OK);
    LONG Count = 0;
    EXPECT_EQ(Locales->get_Count(&Count), S_OK);
    ASSERT_EQ(Count, 1);
    LvComPtr<ILocaleRecord> First;
    Locales->Reset();
    ASSERT_EQ(Locales->Next(First.Put()), S_OK);
    LvBstr Display;
    EXPECT_EQ(First->get_DisplayName(Display.Put()), S_OK);
    EXPECT_EQ(std::u16string(Display.Get() != NULL ? Display.Get() : u""), u"Deutsch");
    Site.Stop();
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

// The form's ServiceRequest sees the request: the source items counted by
// type and base type, XML for property requests under the server's
// address, and Update attaching the items to the target folder unless the
// form says SkipParentCheck.
TEST_F(CheckinUIServiceTest, TheFormsServiceRequestWorksOnTheRequest)
{
    Prepare(u"DocCheckin");
    LvComPtr<IRequestData> Request;
    ASSERT_EQ(m_service->get_RequestData(Request.Put()), S_OK);
    LvComPtr<IDispatch> First;
    ASSERT_EQ(Request->get_SourceItem(First.Put()), S_OK);
    LvComPtr<IItemObj> Item;
    ASSERT_EQ(First->QueryInterface(IID_IItemObj, Item.PutVoid()), S_OK);
    ASSERT_EQ(Item->put_TypeNum(3), S_OK);
    auto Count = [](IDispatch* request, VARIANT type) {
        LvVariant Counted;
        HRESULT Hr = Dispatch_CallByName(request, u"SourceItemCount", DISPATCH_PROPERTYGET, {type}, Counted.Put());
        return SUCCEEDED(Hr) && Counted.Get()->vt == VT_I4 ? Counted.Get()->lVal : -1;
    };
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            LvComPtr<IDispatch> Host = External(Browser.Get());
            ASSERT_TRUE(Host);
            LvComPtr<IDispatch> Service = Member(Host.Get(), u"ServiceRequest");
            ASSERT_TRUE(Service);
            VARIANT None, Three, Documents, Collections;
            VariantInit(&None);
            VariantInit(&Three);
            VariantInit(&Documents);
            VariantInit(&Collections);
            Three.vt = VT_I4;
            Three.lVal = 3;
            Documents.vt = VT_BSTR;
            Documents.bstrVal = SysAllocString(u"File");
            Collections.vt = VT_BSTR;
            Collections.bstrVal = SysAllocString(u"Collection");
            EXPECT_EQ(Count(Service.Get(), None), 1);
            EXPECT_EQ(Count(Service.Get(), Three), 1);
            EXPECT_EQ(Count(Service.Get(), Documents), 1);
            EXPECT_EQ(Count(Service.Get(), Collections), 0);
            VariantClear(&Documents);
            VariantClear(&Collections);

            VARIANT Type, Props;
            VariantInit(&Type);
            VariantInit(&Props);
            Type.vt = VT_BSTR;
            Type.bstrVal = SysAllocString(u"File-20");
            Props.vt = VT_BSTR;
            Props.bstrVal = SysAllocString(u"<title>Plan</title>");
            LvVariant Dom;
            EXPECT_EQ(Dispatch_CallByName(Service.Get(), u"CreateXML", DISPATCH_METHOD, {Type, Props}, Dom.Put()), S_OK);
            VariantClear(&Type);
            VariantClear(&Props);
            ASSERT_EQ(Dom.Get()->vt, VT_DISPATCH);
            LvComPtr<IXMLDOMDocument> Doc;
            ASSERT_EQ(Dom.Get()->pdispVal->QueryInterface(IID_IXMLDOMDocument, Doc.PutVoid()), S_OK);
            LvBstr Xml;
            ASSERT_EQ(Doc->get_xml(Xml.Put()), S_OK);
            ASSERT_NE(Xml.Get(), nullptr);
            std::u16string Text = Xml.Get();
            EXPECT_NE(Text.find(m_base + u"lvcgi/lv.py/File-20</href>"), std::u16string::npos);
            EXPECT_NE(Text.find(u"<prop><title>Plan</title></prop>"), std::u16string::npos);

            VARIANT Skip;
            VariantInit(&Skip);
            Skip.vt = VT_BSTR;
            Skip.bstrVal = SysAllocString(u"SkipParentCheck=1");
            EXPECT_TRUE(SUCCEEDED(Dispatch_CallByName(Service.Get(), u"Update", DISPATCH_METHOD, {Skip}, NULL)));
            VariantClear(&Skip);
            LvComPtr<IDispatch> Container;
            LONG Parent = 0;
            Item->get_ParentHandleNum(&Parent);
            EXPECT_NE(Parent, 10) << "the container stays";
            EXPECT_TRUE(SUCCEEDED(Dispatch_CallByName(Service.Get(), u"Update", DISPATCH_METHOD, {None}, NULL)));
            Item->get_ParentHandleNum(&Parent);
            EXPECT_EQ(Parent, 10) << "the item goes into the target folder";
            CloseForm(Browser.Get(), 2);
            D.Settle();
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(Result, 2);
}

// What the form gets from the options: the properties it may offer
// (links: a content handler of the first item's file type serves it;
// routing), the browser's own menu on fields, the host's menu elsewhere
// whose "Schließen" ends the form, and alerts under the host's caption.
TEST_F(CheckinUIServiceTest, TheFormsPropertiesMenuAndAlerts)
{
    LVClientRegistryKey Handler(u"LvClient\\ContentHandlers\\Office");
    ASSERT_EQ(Handler.Create(), ERROR_SUCCESS);
    Handler.SetString(u".doc,.TXT", u"FileExtensions");
    Prepare(u"DocCheckin");
    LvComPtr<IRequestData> Request;
    ASSERT_EQ(m_service->get_RequestData(Request.Put()), S_OK);
    LvComPtr<IDispatch> First;
    ASSERT_EQ(Request->get_SourceItem(First.Put()), S_OK);
    LvComPtr<IItemObj> Item;
    ASSERT_EQ(First->QueryInterface(IID_IItemObj, Item.PutVoid()), S_OK);
    LvBstr Path(u"C:\\work\\Plan.txt");
    ASSERT_EQ(Item->put_Name(Path.Get()), S_OK);
    std::u16string AlertCaption;
    Win32Test_Play([&](Win32TestDialog& D) {
        AlertCaption = D.Caption();
        D.Press(IDOK);
    }, u"Lumavault");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            LvComPtr<IDispatch> Host = External(Browser.Get());
            ASSERT_TRUE(Host);
            LvComPtr<IDispatch> Props = Member(Host.Get(), u"FormProps");
            ASSERT_TRUE(Props);
            for (const WCHAR* Name : {u"CanUploadLinks", u"CanRoute", u"CanSetExtendedPerms", u"UploadLinks",
                                      u"CanParseProps"}) {
                VARIANT Key;
                VariantInit(&Key);
                Key.vt = VT_BSTR;
                Key.bstrVal = SysAllocString(Name);
                LvVariant Value;
                Dispatch_CallByName(Props.Get(), u"Prop", DISPATCH_PROPERTYGET, {Key}, Value.Put());
                VariantClear(&Key);
                bool Offered = Value.Get()->vt == VT_BOOL && Value.Get()->boolVal != VARIANT_FALSE;
                bool Expected = std::u16string(Name) != u"UploadLinks" && std::u16string(Name) != u"CanParseProps";
                EXPECT_EQ(Offered, Expected) << std::string(Name, Name + wcslen(Name));
            }

            LvComPtr<IDispatch> Made, WindowDisp;
            LvComPtr<IHTMLDocument2> Doc;
            LvComPtr<IHTMLWindow2> Window;
            ASSERT_EQ(Browser->get_Document(Made.Put()), S_OK);
            ASSERT_EQ(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid()), S_OK);
            ASSERT_EQ(Doc->get_parentWindow(WindowDisp.Put()), S_OK);
            ASSERT_EQ(WindowDisp->QueryInterface(IID_IHTMLWindow2, Window.PutVoid()), S_OK);
            LvBstr Text(u"Gespeichert.");
            EXPECT_EQ(Window->alert(Text.Get()), S_OK);

            LvComPtr<IOleObject> Control;
            LvComPtr<IOleClientSite> Site;
            LvComPtr<IDocHostUIHandler> UI;
            ASSERT_EQ(Browser->QueryInterface(IID_IOleObject, Control.PutVoid()), S_OK);
            ASSERT_EQ(Control->GetClientSite(Site.Put()), S_OK);
            ASSERT_EQ(Site->QueryInterface(IID_IDocHostUIHandler, UI.PutVoid()), S_OK);
            LvComPtr<IHTMLElementCollection> All;
            ASSERT_EQ(Doc->get_all(All.Put()), S_OK);
            VARIANT Name, Missing;
            VariantInit(&Name);
            VariantInit(&Missing);
            Name.vt = VT_BSTR;
            Name.bstrVal = SysAllocString(u"title");
            Missing.vt = VT_ERROR;
            Missing.scode = DISP_E_PARAMNOTFOUND;
            LvComPtr<IDispatch> Field;
            ASSERT_EQ(All->item(Name, Missing, Field.Put()), S_OK);
            VariantClear(&Name);
            POINT At = {20, 20};
            EXPECT_EQ(UI->ShowContextMenu(0, &At, NULL, Field.Get()), S_FALSE) << "a field keeps the browser's menu";
            EXPECT_FALSE(D.Ended());
            Win32Test_ChooseMenuItem(u"Schließen");
            EXPECT_EQ(UI->ShowContextMenu(0, &At, NULL, Doc.Get()), S_OK);
            D.Settle();
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0x41, &Result), S_OK);
    EXPECT_EQ(Result, -1);
    EXPECT_EQ(AlertCaption, u"Lumavault");
    std::vector<std::string> Menus = Win32Test_MenusShown();
    std::string Shown;
    for (const std::string& Line : Menus)
        Shown += Line + "\n";
    EXPECT_NE(Shown.find("Neu laden"), std::string::npos) << Shown;
}

// A routing slip page ("Route.htm") gets the server's session as its
// cookie and the routing caption, on the server's own site only.
TEST_F(CheckinUIServiceTest, RoutePagesGetTheSessionOnTheServersSiteOnly)
{
    for (PlvEmulatedServer* Server : {&m_server, &m_other})
        std::ofstream(Server->Folder() + "/Route.htm") << "<html><head><title>Laufzettel</title></head><body>"
                                                          "<p>Route</p></body></html>";
    Prepare(u"DocCheckin");
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDOK); }, u"Lumavault");
    std::u16string OwnCaption, ForeignCaption;
    std::string OwnCookie = "none";
    // The page's caption, and its cookies as the page sees them.
    auto Visit = [&](Win32TestDialog& D, IWebBrowser2* browser, const std::u16string& url, std::u16string& caption) {
        LvBstr Target(url.c_str());
        VARIANT Empty;
        VariantInit(&Empty);
        EXPECT_EQ(browser->Navigate(Target.Get(), Empty, Empty, Empty, Empty), S_OK);
        D.Settle();
        caption = D.Caption();
        LvComPtr<IDispatch> Made;
        LvComPtr<IHTMLDocument2> Doc;
        LvBstr Cookie;
        if (browser->get_Document(Made.Put()) != S_OK ||
            FAILED(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid())) || FAILED(Doc->get_cookie(Cookie.Put())))
            return std::string("none");
        return Cookie.Get() != NULL ? std::string(Cookie.Get(), Cookie.Get() + SysStringLen(Cookie.Get())) : "";
    };
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            OwnCookie = Visit(D, Browser.Get(), m_base + u"Route.htm", OwnCaption);
            Visit(D, Browser.Get(), m_otherBase + u"Route.htm", ForeignCaption);
            D.Close();
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(OwnCaption, u"Laufzettelerstellung");
    EXPECT_NE(OwnCookie.find("PlvForm=7"), std::string::npos) << OwnCookie;
    // Another port's Route.htm stays a foreign page: not the routing slip.
    // (Its cookies cannot tell: the jar keeps them by host, as browsers do.)
    EXPECT_EQ(ForeignCaption, u"Externe nicht zu Lumavault gehörende Seite");
}

// The form window's members need the dialog: without one they answer
// E_UNEXPECTED, and the window handle is 0.
TEST_F(CheckinUIServiceTest, AFormWindowWithoutItsDialog)
{
    LvComPtr<IFormWindow> Window = Make<IFormWindow>(u"LvWebCheckinUI.FormWindow", IID_IFormWindow);
    ASSERT_TRUE(Window);
    LONG Value = -1;
    EXPECT_EQ(Window->get_WindowHandle(&Value), S_OK);
    EXPECT_EQ(Value, 0);
    for (HRESULT (IFormWindow::*Get)(LONG*) :
         {&IFormWindow::get_Left, &IFormWindow::get_Top, &IFormWindow::get_Width, &IFormWindow::get_Height})
        EXPECT_EQ((Window.Get()->*Get)(&Value), E_UNEXPECTED);
    for (HRESULT (IFormWindow::*Put)(LONG) :
         {&IFormWindow::put_Left, &IFormWindow::put_Top, &IFormWindow::put_Width, &IFormWindow::put_Height})
        EXPECT_EQ((Window.Get()->*Put)(10), E_UNEXPECTED);
    LvBstr Text;
    EXPECT_EQ(Window->get_Caption(Text.Put()), E_UNEXPECTED);
    EXPECT_EQ(Window->get_FormURL(Text.Put()), E_UNEXPECTED);
    EXPECT_EQ(Window->LoadForm(), E_UNEXPECTED);
    EXPECT_EQ(Window->Close(2), E_UNEXPECTED);
}

// A server of version 2 gets the client's own form files; the browser's
// local-machine lockdown, when on, is lifted while the form runs and is
// on again afterwards.
// The client's folders, as the module reads them when it loads: the
// folder of its local check-in forms, made.
std::u16string LocalFormsFolder()
{
    LVClientRegistryKey Folders(u"Location");
    EXPECT_EQ(Folders.Create(), ERROR_SUCCESS);
    Folders.SetString(u"C:\\LvData", u"Data");
    Folders.SetString(u"C:\\LvPrograms", u"Programs");
    std::u16string Folder = u"C:\\LvData";
    CreateDirectoryW(Folder.c_str(), NULL);
    for (const WCHAR* Part : {u"\\Scripts", u"\\Forms", u"\\LvWebCheckinUI"}) {
        Folder += Part;
        CreateDirectoryW(Folder.c_str(), NULL);
    }
    return Folder;
}

// The request's server is one before 3.0, whose forms are the client's own.
void GiveOldServer(ICheckinUIService* service)
{
    LvComPtr<IRequestData> Request;
    ASSERT_EQ(service->get_RequestData(Request.Put()), S_OK);
    LvComPtr<IDispatch> ServerObject;
    ASSERT_EQ(Request->get_Server(ServerObject.Put()), S_OK);
    LvComPtr<IServer> Server;
    ASSERT_EQ(ServerObject->QueryInterface(IID_IServer, Server.PutVoid()), S_OK);
    ASSERT_EQ(Server->put_Version(0x20000), S_OK);
}

TEST_F(CheckinUIServiceTest, LocalFormsRunWithTheLockdownLiftedForTheDialogOnly)
{
    std::u16string Local = LocalFormsFolder() + u"\\DocCheckin.htm";
    std::ifstream In(m_server.Folder() + "/en/LVClient/Forms/LvWebCheckinUI/DocCheckin.htm", std::ios::binary);
    std::string Page((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(Page.empty());
    HANDLE File = CreateFileW(Local.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    EXPECT_TRUE(WriteFile(File, Page.data(), (DWORD)Page.size(), &Written, NULL));
    CloseHandle(File);
    Prepare(u"DocCheckin");
    ASSERT_NO_FATAL_FAILURE(GiveOldServer(m_service.Get()));
    ASSERT_EQ(CoInternetSetFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_ON_PROCESS, TRUE), S_OK);
    HRESULT During = E_FAIL;
    LvBstr FormUrl;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            During = CoInternetIsFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, GET_FEATURE_FROM_PROCESS);
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            LvComPtr<IDispatch> Host = External(Browser.Get());
            std::u16string Shown = WebCheckinTest::Location(Browser.Get());
            ASSERT_TRUE(Host) << "the local form is the form's own site: " << std::string(Shown.begin(), Shown.end());
            LvComPtr<IDispatch> Window = Member(Host.Get(), u"FormWindow");
            ASSERT_TRUE(Window);
            LvVariant Url;
            EXPECT_EQ(Dispatch_GetProperty(Window.Get(), u"FormURL", VT_BSTR, Url.Put()), S_OK);
            FormUrl.Assign(Url.Get()->bstrVal);
            CloseForm(Browser.Get(), 3);
            D.Settle();
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(Result, 3);
    EXPECT_EQ(std::u16string(FormUrl.Get() != NULL ? FormUrl.Get() : u""), Local);
    EXPECT_EQ(During, S_FALSE) << "lifted while the form runs";
    EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, GET_FEATURE_FROM_PROCESS), S_OK)
        << "and on again afterwards";
    CoInternetSetFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_ON_PROCESS, FALSE);
}

// A local form that is missing: the browser reports the failed navigation
// and shows its own page about it, so the dialog leaves its loading state
// (caption and wait cursor) and the user can cancel.
TEST_F(CheckinUIServiceTest, AMissingLocalFormEndsTheLoadOnTheBrowsersFailurePage)
{
    std::u16string Local = LocalFormsFolder() + u"\\DocCheckin.htm";
    DeleteFileW(Local.c_str());
    Prepare(u"DocCheckin");
    ASSERT_NO_FATAL_FAILURE(GiveOldServer(m_service.Get()));
    std::u16string Shown, Caption;
    LRESULT Waiting = -1;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            ASSERT_TRUE(Browser);
            Shown = Location(Browser.Get());
            Caption = D.Caption();
            Waiting = SendMessageW(D.Window(), WM_SETCURSOR, (WPARAM)D.Window(), MAKELPARAM(0, WM_MOUSEMOVE));
            D.Close();
        },
        u"Einchecken");
    LONG Result = 0;
    EXPECT_EQ(m_service->ProcessRequest(0, &Result), S_OK);
    EXPECT_EQ(Result, -1);
    EXPECT_EQ(Shown, u"res://ieframe.dll/navfail.htm#file:///C:/LvData/Scripts/Forms/LvWebCheckinUI/DocCheckin.htm");
    EXPECT_EQ(Caption, u"Einchecken von Dateien") << "not the loading caption";
    EXPECT_EQ(Waiting, FALSE) << "the wait cursor was given back";
}

// A request without source items, or whose target folder is the server
// with a task other than SetDefaultProps, is not processed.
// The request's folder with the redirect flag and, when given, the form of
// the task: properties its class's schema lists, valued on the folder.
void GiveFolderSchema(ICheckinUIService* service, bool redirect, const std::u16string& form)
{
    LvComPtr<IRequestData> Request;
    LvComPtr<IDispatch> FolderObject;
    LvComPtr<IItemObj> Folder;
    ASSERT_EQ(service->get_RequestData(Request.Put()), S_OK);
    ASSERT_EQ(Request->get_TargetFolder(FolderObject.Put()), S_OK);
    ASSERT_EQ(FolderObject->QueryInterface(IID_IItemObj, Folder.PutVoid()), S_OK);
    CLSID Class;
    LvComPtr<IEnumSchema> Schemas;
    ASSERT_EQ(CLSIDFromProgID(u"LVITEMCATLib.EnumSchema", &Class), S_OK);
    ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IEnumSchema, Schemas.PutVoid()), S_OK);
    auto Entry = [&](const WCHAR* name, LONG type, const VARIANT& value) {
        LvComPtr<IItemSchema> One;
        ASSERT_EQ(Schemas->newItem(One.Put()), S_OK);
        LvBstr Name(name), Label(name);
        One->put_Name(Name.Get());
        One->put_Label(Label.Get());
        One->put_TypeNum(type);
        ASSERT_EQ(Folder->put_CustomProp(Name.Get(), type, value), S_OK);
    };
    VARIANT Flag;
    VariantInit(&Flag);
    Flag.vt = VT_BOOL;
    Flag.boolVal = redirect ? VARIANT_TRUE : VARIANT_FALSE;
    Entry(u"redirect_lvclient_webcheckinui", 4, Flag);
    if (!form.empty()) {
        LvBstr Form(form.c_str());
        Entry(u"form_lvclient_webcheckinui_doccheckin", 3, Variant_Text(Form.Get()));
    }
    LvComPtr<IDispatch> SchemaObject;
    ASSERT_EQ(Schemas->QueryInterface(IID_IDispatch, SchemaObject.PutVoid()), S_OK);
    ASSERT_EQ(Folder->put_SchemaEnumerator(SchemaObject.Get()), S_OK);
    // Bit 31 adds the bit: the folder holds its class's schema itself.
    ASSERT_EQ(Dispatch_PutProperty(FolderObject.Get(), u"Options", Variant_Long((LONG)0x80008000)), S_OK);
}

// A folder whose class names a form of its own for the task gets that
// form, from the server's own site only: a form elsewhere, a class without
// the flag set or without a form for the task leave the request
// unprocessed.
TEST_F(CheckinUIServiceTest, AFolderClassMayNameItsOwnFormOnTheServersSite)
{
    const std::u16string Folder = u"en/LVClient/Forms/LvWebCheckinUI/SeqCheckin.htm";
    const struct {
        const char* What;
        bool Redirect;
        std::u16string Form;
        bool Shown;
    } Cases[] = {
        {"the class's form on the server's site", true, m_base + Folder, true},
        {"a form of another port", true, m_otherBase + Folder, false},
        {"a form that is no web page", true, u"file:///C:/Forms/SeqCheckin.htm", false},
        {"the flag not set", false, m_base + Folder, false},
        {"no form for the task", true, u"", false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        Prepare(u"DocCheckin");
        ASSERT_NO_FATAL_FAILURE(GiveFolderSchema(m_service.Get(), Case.Redirect, Case.Form));
        std::u16string Shown;
        if (Case.Shown)
            Win32Test_Play(
                [&](Win32TestDialog& D) {
                    D.Settle();
                    LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
                    ASSERT_TRUE(Browser);
                    Shown = Location(Browser.Get());
                    CloseForm(Browser.Get(), 2);
                },
                u"Einchecken");
        LONG Result = 0;
        EXPECT_EQ(m_service->ProcessRequest(0, &Result), Case.Shown ? S_OK : S_FALSE);
        EXPECT_EQ(Result, Case.Shown ? 2 : CheckinNotProcessed);
        EXPECT_EQ(Shown, Case.Shown ? Case.Form : u"");
    }
}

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
