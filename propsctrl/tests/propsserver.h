// The fixture of the properties control's tests against the emulated
// server: the modules the control drives registered by plvregsvr, alice's
// map of the server logged on with its class schemas refreshed, the
// documents of the properties sample (tests/server/samples) as items of
// the map, and what a person reads of the control's tree.
#pragma once

#include "lvpropsobj.h"
#include "lvservermap.h"

#include "itemcat.h"
#include "support/bstring.h"
#include "support/comptr.h"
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
#include <string>
#include <vector>


constexpr LONG MapId = 0x41;
constexpr int TreeId = 104;
constexpr LONG ModeAll = 0x3F;
constexpr int LogonPasswordField = 203;


class PropsServerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Every module caches the class schemas in one folder.
        std::filesystem::create_directories(Root() + "/C/Cache");
        LVClientRegistryKey Location(u"Location");
        ASSERT_EQ(Location.Create(), ERROR_SUCCESS);
        Location.SetString(u"C:\\Cache", u"Cache");
        std::vector<std::string> Argv = {PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll",
                                         "ITEMCAT.dll", "PlvOutsideObjects.dll", "LVSvrMap.dll", "LvPropsObj.dll"};
        for (const std::string& Module : MoreModules())
            Argv.push_back(Module);
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules(Argv, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        std::vector<std::string> Options = {"--repository", Root() + "/repository", "--seed", Seed(), "--fault-queue",
                                            Root() + "/faults"};
        for (const std::string& Switches : ServerSwitches())
            Options.insert(Options.end(), {"--switches", Switches});
        ASSERT_TRUE(m_peer.Start(Root() + "/peer", Options));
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

    // The modules a fixture's tests need besides the control's, registered
    // with them before the server starts: once it writes into the root, a
    // registration is no longer remembered.
    virtual std::vector<std::string> MoreModules() { return {}; }
    // The seed the server starts from.
    virtual std::string Seed() { return PlvTest_SourceDir() + "/tests/server/samples/properties.json"; }
    // Switches the server applies to every request (plvserver.py --switches).
    virtual std::vector<std::string> ServerSwitches() { return {}; }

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
    // The custom property of the type as a fresh item of the map loads it
    // from the server.
    std::u16string ServerValue(const WCHAR* handle, const WCHAR* name, LONG typeNumber = 1)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Fresh;
        if (!Object || FAILED(Object->QueryInterface(IID_IItemObj, Fresh.PutVoid())))
            return u"(no item)";
        LvBstr Name(name);
        LvVariant Declared;
        Declared.Value.vt = VT_BSTR;
        Declared.Value.bstrVal = SysAllocString(u"");
        Fresh->put_CustomProp(Name.Get(), typeNumber, Declared.Value);
        LONG Status = -1;
        Fresh->LVLoadProps(&Status);
        LvVariant Value;
        Fresh->get_CustomProp(Name.Get(), typeNumber, Value.Put());
        if (Value.Value.vt != VT_BSTR)
            return u"(none)";
        return Value.Value.bstrVal != NULL ? Value.Value.bstrVal : u"";
    }
    // The custom property as the server keeps it in its repository.
    std::string StoredValue(const std::string& handle, const std::string& name)
    {
        int Status = -1;
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", "-c",
             "import json,sys; items={i['handle']: i for i in json.load(open(sys.argv[1]+"
             "'/repository.json', encoding='utf-8'))['items']}; "
             "v=str(items[sys.argv[2]].get('properties', {}).get(sys.argv[3])); sys.stdout.buffer.write(v.encode('utf-8'))",
             Root() + "/repository", handle, name},
            &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }
    size_t Proppatches(const std::string& handle) const
    {
        size_t Count = 0;
        for (const std::string& Line : m_peer.LogLines())
            Count += Line.find("PROPPATCH/" + handle) != std::string::npos;
        return Count;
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
    // The editor of the row a person selects in the tree; NULL when none opens.
    static HWND EditorOfRow(Win32TestDialog& d, const WCHAR* row)
    {
        HWND Tree = d.Control(TreeId);
        EXPECT_NE(Tree, nullptr) << d.Dump();
        if (Tree == nullptr)
            return nullptr;
        d.Choose(TreeId, row);
        return Editor(Tree);
    }
    // The popup dialog of the template that the tree window opened.
    static HWND PopupOf(HWND tree, WORD templateId)
    {
        for (HWND W = FindWindowExW(NULL, NULL, u"#32770", NULL); W != NULL; W = FindWindowExW(NULL, W, u"#32770", NULL))
            if (GetWindow(W, GW_OWNER) == tree && Win32TestDialog(W).TemplateId() == templateId)
                return W;
        return NULL;
    }
    // The next requests of the command are refused with the status, the
    // server left as it was.
    void FailNext(const std::string& command, int status, int times)
    {
        std::ofstream Queue(Root() + "/faults", std::ios::app);
        for (int i = 0; i < times; i++)
            Queue << command << " refuse=" << status << "\n";
    }
    static size_t BoxesWith(const std::u16string& text)
    {
        size_t Count = 0;
        for (const WIN32TEST_MESSAGEBOX& Box : Win32Test_MessageBoxes())
            Count += Box.Text.find(text) != std::u16string::npos;
        return Count;
    }

    PlvEmulatedServer m_peer;
    LvComPtr<IServer> m_server;
    std::vector<LvComPtr<IDispatch>> m_items;
};

