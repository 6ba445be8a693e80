// What the web check-in tests share: the modules registered, the emulated
// server serving its form files (and a second one as another site), and
// the page's objects reached as the form's script reaches them.
#pragma once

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

// Sets up the surroundings of a web form test and gives it ways into the page. SetUp registers the
// modules, starts two emulated servers and notes their addresses, which NewServer and the tests
// build on, so nothing here works before it has run. Prepare fills the request of a check-in
// service, with a server object from NewServer. For an open form, BrowserOf finds the browser in
// the dialog, and CloseForm goes through External and Member to the object the page's script would
// call. Wide turns each byte into one character, which suits ASCII text such as the addresses
// built here.
inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A derived fixture that holds COM references of its own must release them before it calls this
// TearDown, which ends by unloading unused libraries.
class WebCheckinTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base class comes first, since the steps below place their files under Root().
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "ieframe.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll", "msxml3.dll", "LvWebCheckinUI.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        // Each server gets its own folder and repository but the same seed, so the two hold the
        // same documents and differ in their port. A failed ASSERT here skips the test's body,
        // while TearDown still runs.
        for (PlvEmulatedServer* Server : {&m_server, &m_other})
            ASSERT_TRUE(Server->Start(Root() + (Server == &m_server ? "/peer" : "/other"),
                                      {"--repository", Root() + (Server == &m_server ? "/repository" : "/repository2"),
                                       "--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json", "--guest"}));
        // The forms go to m_server alone, with their subfolders, because the tests address them by
        // path, such as en/LVClient/Forms below m_base.
        std::filesystem::copy(PlvTest_SourceDir() + "/tests/server/forms", m_server.Folder(),
                              std::filesystem::copy_options::recursive);
        // The ports are known once the servers have started. The closing slash lets a test append
        // a relative path directly.
        m_base = Wide("http://127.0.0.1:" + std::to_string(m_server.Port()) + "/");
        m_otherBase = Wide("http://127.0.0.1:" + std::to_string(m_other.Port()) + "/");
    }
    void TearDown() override
    {
        // The service is released while its server still runs and before the libraries are
        // unloaded.
        m_service.Reset();
        m_server.Stop();
        m_other.Stop();
        // Checking this in TearDown applies it to every test of the fixture, without a line in the
        // test itself.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    template <typename T> static LvComPtr<T> Make(const WCHAR* progId, REFIID iid)
    {
        CLSID Clsid;
        LvComPtr<T> Made;
        // EXPECT records a failure but goes on, so the caller may get an empty pointer and has to
        // test it.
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
        LvComPtr<IServer> Server = NewServer();
        ASSERT_TRUE(Server);
        LvComPtr<IRequestData> Request;
        // The request belongs to the service and is filled in place; there is no call that hands
        // it back.
        ASSERT_EQ(m_service->get_RequestData(Request.Put()), S_OK);
        LvBstr Task(task);
        ASSERT_EQ(Request->put_Task(Task.Get()), S_OK);
        LvComPtr<IDispatch> ServerObject;
        ASSERT_EQ(Server->QueryInterface(IID_IDispatch, ServerObject.PutVoid()), S_OK);
        ASSERT_EQ(Request->put_Server(ServerObject.Get()), S_OK);
        LvComPtr<IItemObj> Folder = Make<IItemObj>(u"LVITEMCATLib.ItemObj", IID_IItemObj);
        ASSERT_TRUE(Folder);
        // Type 2 with handle 10 is the folder Collection-10.
        Folder->put_TypeNum(2);
        Folder->put_HandleNum(10);
        LvComPtr<IDispatch> FolderObject;
        ASSERT_EQ(Folder->QueryInterface(IID_IDispatch, FolderObject.PutVoid()), S_OK);
        ASSERT_EQ(Request->put_TargetFolder(FolderObject.Get()), S_OK);
        // An empty list's new item is its first already.
        LvComPtr<IDispatch> Item;
        ASSERT_EQ(Request->get_SourceItem(Item.Put()), S_OK);
        ASSERT_TRUE(Item);
        // S_FALSE counts as a success code, so the exact comparison is needed to tell "already
        // there" from "added".
        EXPECT_EQ(Request->put_SourceItem(Item.Get()), S_FALSE);
    }
    // A server object of the emulated server, version 6.0, with the session's cookie.
    LvComPtr<IServer> NewServer()
    {
        LvComPtr<IServer> Server = Make<IServer>(u"LVServerMap.Server", IID_IServer);
        LvBstr Address(m_base.c_str()), Token(u"PlvForm=7");
        // The version keeps its major number in the high word, so 0x60000 is 6.0. If one of the
        // calls fails the object is dropped, and a caller gets either a fully set server or an
        // empty pointer.
        if (Server && (FAILED(Server->put_LumavaultAddress(Address.Get())) || FAILED(Server->put_Version(0x60000)) ||
                       FAILED(Server->put_AuthToken(Token.Get()))))
            Server.Reset();
        return Server;
    }
    // The page's script closes the form with the code.
    static void CloseForm(IWebBrowser2* browser, LONG code)
    {
        LvComPtr<IDispatch> Host = External(browser);
        ASSERT_TRUE(Host) << "the form's page has window.external";
        LvComPtr<IDispatch> Window = Member(Host.Get(), u"FormWindow");
        ASSERT_TRUE(Window);
        // A VT_I4 variant owns no memory, so it needs no VariantClear after the call.
        VARIANT Code;
        VariantInit(&Code);
        Code.vt = VT_I4;
        Code.lVal = code;
        EXPECT_EQ(Dispatch_CallByName(Window.Get(), u"Close", DISPATCH_METHOD, {Code}, NULL), S_OK);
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
        // An empty BSTR may be NULL, and a string must not be built from a null pointer.
        return Url.Get() != NULL ? Url.Get() : u"";
    }
    // The page's window.external, as its script would read it (NULL for none).
    static LvComPtr<IDispatch> External(IWebBrowser2* browser)
    {
        LvComPtr<IDispatch> Made, WindowDisp, Got;
        LvComPtr<IHTMLDocument2> Doc;
        LvComPtr<IHTMLWindow2> Window;
        // The way leads from the document to its parent window, and the first step that fails ends
        // it with an empty pointer. The order matters, since each step uses the pointer fetched by
        // the one before.
        if (browser->get_Document(Made.Put()) != S_OK ||
            FAILED(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid())) ||
            FAILED(Doc->get_parentWindow(WindowDisp.Put())) ||
            FAILED(WindowDisp->QueryInterface(IID_IHTMLWindow2, Window.PutVoid())))
            return Got;
        // The result code is left aside: a page without an external object gives an empty pointer,
        // which the caller tests.
        Window->get_external(Got.Put());
        return Got;
    }
    static LvComPtr<IDispatch> Member(IDispatch* object, const WCHAR* name)
    {
        LvVariant Value;
        EXPECT_EQ(Dispatch_GetProperty(object, name, Value.Put()), S_OK) << std::string(name, name + wcslen(name));
        LvComPtr<IDispatch> Got;
        // A property of another type gives an empty pointer, so CloseForm stops at its ASSERT
        // instead of calling through it.
        if (Value.Get()->vt == VT_DISPATCH)
            Got = LvComPtr<IDispatch>(Value.Get()->pdispVal);
        return Got;
    }

    PlvEmulatedServer m_server, m_other;
    std::u16string m_base, m_otherBase;
    // Empty until Prepare has run, and released in TearDown.
    LvComPtr<ICheckinUIService> m_service;
};
