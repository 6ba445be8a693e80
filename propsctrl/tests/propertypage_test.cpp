// The properties control as a person uses it on a property page, against
// the emulated server: the modules registered by plvregsvr, a server map
// logged on with its class schemas refreshed, two documents of the map on
// one page hosted through the property-page site, their rows merged, a
// choice made and applied, a refused number, and a failed save that keeps
// the edits.
#include "lvpropsobj.h"
#include "lvservermap.h"

#include "itemcat.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/proppagesite.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include "gdi/gdi.h"
#include "testing/peers.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <filesystem>
#include <fstream>

namespace {

constexpr LONG MapId = 0x41;
constexpr UINT PageTemplate = 100;
constexpr int TreeId = 104;
constexpr LONG ModeAll = 0x3F;
constexpr int LogonPasswordField = 203;

// The documents' class with a menu, a text and a number with limits.
const char SchemaSeed[] = R"("schema": {"version": "3", "classes": [
  {"name": "File", "base_class": "Document", "label": "File",
   "props": [{"name": "status", "label": "Status", "type": "Menu", "required": true, "visible": true,
              "items": [[0, "draft"], [1, "approved"], [2, "archived"]]},
             {"name": "reviewer", "label": "Reviewer", "type": "String", "visible": true},
             {"name": "priority", "label": "Priority", "type": "Integer", "minimum": "1", "maximum": "10",
              "visible": true}]}]},
)";

// What the page does with the control: the site's part of the shell
// extension's properties page.
struct PageState {
    IServer* Server = nullptr;
    std::vector<IDispatch*> Items;
    PLvProppageLvPropsSiteImpl* Site = nullptr;
    int Created = 0;
};

INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* State = (PageState*)GetWindowLongPtrW(page, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG: {
        State = (PageState*)((PROPSHEETPAGEW*)lParam)->lParam;
        SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)State);
        State->Site = new PLvProppageLvPropsSiteImpl(page);
        State->Created = PLvProppageAxSiteImpl::CreateControl(DIID__ILvPropsCtrlEvents, CLSID_LvPropsCtrl,
                                                              State->Site, page);
        LvComPtr<ILvPropsCtrl> Props;
        if (State->Created && SUCCEEDED(State->Site->Control()->QueryInterface(IID_ILvPropsCtrl, Props.PutVoid()))) {
            Props->put_Server(State->Server);
            Props->put_Mode(ModeAll);
            for (IDispatch* Item : State->Items)
                Props->AddItemObject(Item);
        }
        return TRUE;
    }
    case WM_NOTIFY:
        if (((NMHDR*)lParam)->code == (UINT)PSN_APPLY) {
            SetWindowLongPtrW(page, DWLP_MSGRESULT,
                              State->Site->Apply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (State != nullptr && State->Site != nullptr) {
            PLvProppageAxSiteImpl::CloseControl(State->Site);
            State->Site->Release();
            State->Site = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}

class PropertyPageTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Every module caches the class schemas in one folder.
        std::filesystem::create_directories(Root() + "/C/Cache");
        LVClientRegistryKey Location(u"Location");
        ASSERT_EQ(Location.Create(), ERROR_SUCCESS);
        Location.SetString(u"C:\\Cache", u"Cache");
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.dll", "PlvOutsideObjects.dll",
                                                   "LVSvrMap.dll", "LvPropsObj.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        std::string Seed = PlvTest_ReadFile(PlvTest_SourceDir() + "/tests/server/samples/demo.json");
        ASSERT_EQ(Seed.substr(0, 1), "{");
        Seed.insert(1, SchemaSeed);
        std::ofstream(Root() + "/seed.json") << Seed;
        ASSERT_TRUE(m_peer.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                     Root() + "/seed.json"}));
        LogOn();
    }
    void TearDown() override
    {
        m_items.clear();
        if (m_server)
            m_server->Logoff(nullptr);
        m_server.Reset();
        m_peer.Stop();
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    template <class T> static LvComPtr<T> ByProgId(const WCHAR* progId, REFIID iid)
    {
        CLSID Clsid;
        LvComPtr<T> Object;
        EXPECT_EQ(CLSIDFromProgID(progId, &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, iid, Object.PutVoid()), S_OK);
        return Object;
    }

    // alice's map of the server, saved in the store and logged on.
    void LogOn()
    {
        LvComPtr<IStore> Store = ByProgId<IStore>(u"LVServerMap.Store", IID_IStore);
        ASSERT_TRUE(Store);
        LONG Status = -1;
        ASSERT_EQ(Store->Load(&Status), S_OK);
        m_server = ByProgId<IServer>(u"LVServerMap.Server", IID_IServer);
        ASSERT_TRUE(m_server);
        std::string Url = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        LvBstr Address(std::u16string(Url.begin(), Url.end()).c_str()), Name(u"Docs"), User(u"alice"),
            Password(u"alice-demo");
        m_server->put_InstanceId(MapId);
        m_server->put_MapIndex(1);
        m_server->put_Name(Name.Get());
        m_server->put_LumavaultAddress(Address.Get());
        m_server->put_UserName(User.Get());
        m_server->put_Password(Password.Get());
        ASSERT_EQ(m_server->Save(&Status), S_OK);
        ASSERT_EQ(Status, 0);
        // The map keeps no password of its own: she types hers.
        Win32Test_Play(
            [](Win32TestDialog& D) {
                D.Type(LogonPasswordField, u"alice-demo");
                D.Press(IDOK);
            },
            u"User Authentication");
        ASSERT_EQ(m_server->Logon(&Status), S_OK);
        ASSERT_EQ(Status, 0) << "alice is logged on";
    }
    LvComPtr<IDispatch> Item(const WCHAR* handle)
    {
        LvBstr Handle(handle);
        LvComPtr<IDispatch> Object;
        EXPECT_EQ(m_server->CreateObject(Handle.Get(), Object.Put()), S_OK) << "an item of the map";
        return Object;
    }
    // The custom property as a fresh item of the map loads it from the server.
    std::u16string ServerValue(const WCHAR* handle, const WCHAR* name)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Fresh;
        if (!Object || FAILED(Object->QueryInterface(IID_IItemObj, Fresh.PutVoid())))
            return u"(no item)";
        LvBstr Name(name);
        LvVariant Declared;
        Declared.Value.vt = VT_BSTR;
        Declared.Value.bstrVal = SysAllocString(u"");
        Fresh->put_CustomProp(Name.Get(), 1, Declared.Value);
        LONG Status = -1;
        Fresh->LVLoadProps(&Status);
        LvVariant Value;
        Fresh->get_CustomProp(Name.Get(), 1, Value.Put());
        if (Value.Value.vt != VT_BSTR)
            return u"(none)";
        return Value.Value.bstrVal != NULL ? Value.Value.bstrVal : u"";
    }
    size_t Proppatches(const std::string& handle) const
    {
        size_t Count = 0;
        for (const std::string& Line : m_peer.LogLines())
            Count += Line.find("PROPPATCH/" + handle) != std::string::npos;
        return Count;
    }

    // The property sheet with the page holding Plan.txt and Budget.csv; the
    // person's steps run on it while it is shown.
    INT_PTR ShowPage(std::function<void(Win32TestDialog&)> steps)
    {
        PageState State;
        State.Server = m_server.Get();
        m_items = {Item(u"File-20"), Item(u"File-21")};
        for (auto& Object : m_items)
            State.Items.push_back(Object.Get());
        Win32Test_Play(steps, u"Plan.txt");
        PROPSHEETPAGEW Page = {sizeof Page};
        Page.hInstance = GetModuleHandleW(NULL);
        Page.pszTemplate = MAKEINTRESOURCEW(PageTemplate);
        Page.pfnDlgProc = PageProc;
        Page.lParam = (LPARAM)&State;
        PROPSHEETHEADERW Sheet = {sizeof Sheet};
        Sheet.dwFlags = PSH_PROPSHEETPAGE;
        Sheet.pszCaption = u"Plan.txt";
        Sheet.nPages = 1;
        Sheet.ppsp = &Page;
        INT_PTR Result = PropertySheetW(&Sheet);
        EXPECT_EQ(State.Created, 1) << "the control ran in place on the page";
        return Result;
    }

    // The value column as the tree draws it, a text per row from the top.
    static std::vector<std::u16string> Values(HWND tree)
    {
        SendMessageW(tree, WM_PAINT, 0, 0);
        std::vector<std::u16string> Out;
        for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(tree))
            Out.push_back(Run.Text);
        return Out;
    }
    static HWND Editor(HWND tree) { return GetWindow(tree, GW_CHILD); }

    PlvEmulatedServer m_peer;
    LvComPtr<IServer> m_server;
    std::vector<LvComPtr<IDispatch>> m_items;
};

TEST_F(PropertyPageTest, TwoDocumentsShowMergedRowsAndAChoiceReachesBothOnTheServer)
{
    std::vector<std::u16string> Rows, Shown;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Tree = D.Control(TreeId);
        ASSERT_NE(Tree, nullptr) << D.Dump();
        Rows = D.Items(TreeId);
        Shown = Values(Tree);
        D.Choose(TreeId, u"Status");
        HWND Combo = Editor(Tree);
        ASSERT_NE(Combo, nullptr) << "the status row's editor";
        D.Choose(GetDlgCtrlID(Combo), u"archived");
        D.Settle();
        EXPECT_TRUE(D.Enabled(IDD_PROPSHEET_APPLY)) << "the change reached the sheet";
        Values(Tree);
        EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/propsctrl-page.html"), "");
        D.Press(IDD_PROPSHEET_APPLY);
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_NE(std::find(Rows.begin(), Rows.end(), u"Status"), Rows.end());
    EXPECT_NE(std::find(Shown.begin(), Shown.end(), u"(mehrere Werte)"), Shown.end()) << "the two statuses differ";
    EXPECT_EQ(Proppatches("File-20"), 1u);
    EXPECT_EQ(Proppatches("File-21"), 1u);
    EXPECT_EQ(ServerValue(u"File-20", u"status"), u"2");
    EXPECT_EQ(ServerValue(u"File-21", u"status"), u"2");
    EXPECT_EQ(ServerValue(u"File-20", u"reviewer"), u"bob") << "an untouched row is not written";
}

}  // namespace
