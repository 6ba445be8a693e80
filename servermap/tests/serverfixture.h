// The fixture of the Server object's tests: the process's store over a
// fresh shared block, objects released at the end, and the accessors of
// IServer as one-line calls.
#pragma once

#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

// Sets up the process-wide ServerMapStore for one test and owns the CServer objects the test
// makes. NewServer puts each object into m_servers and hands out a borrowed pointer; SavedServer
// builds on it, fills in the properties and saves. TearDown undoes this in reverse: objects first,
// then the store, then the root. The text and number helpers wrap the accessors, and
// StoredProperty goes through a fresh object to see what really reached the registry.
class ServerFixture : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ServerMapStore = new LvServerMapStore;
        ASSERT_TRUE(ServerMapStore->OpenIpcStore());
    }
    void TearDown() override
    {
        // The objects must go while the store still exists, so this comes before the delete.
        m_servers.clear();
        delete ServerMapStore;
        ServerMapStore = nullptr;
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    // A new object, released by the fixture.
    CServer* NewServer()
    {
        // The caller gets a borrowed pointer, good until TearDown, and must not release it. Growth
        // of the vector moves the holders and not the objects, so earlier pointers stay valid.
        m_servers.emplace_back();
        m_servers.back().Attach(new CServer);
        return m_servers.back().Get();
    }
    // A map with the names Save needs, at a map index, saved into the block.
    CServer* SavedServer(DWORD handle, SHORT index, const WCHAR* title, const WCHAR* address = u"https://docs.example/")
    {
        CServer* Server = NewServer();
        Server->put_InstanceId((LONG)handle);
        Server->put_MapIndex(index);
        PutText(Server, &IServer::put_Name, title);
        PutText(Server, &IServer::put_LumavaultAddress, address);
        PutText(Server, &IServer::put_UserName, u"jo");
        LONG Result = -1;
        // A failed save is reported but does not stop the test, and the object is returned all the
        // same.
        EXPECT_EQ(Server->Save(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        return Server;
    }
    // The BSTR is freed on return, so a putter has to copy what it keeps. The HRESULT goes back
    // unchecked; callers that care must test it.
    static HRESULT PutText(IServer* server, HRESULT (IServer::*putter)(BSTR), const WCHAR* text)
    {
        LvBstr Value(text);
        HRESULT Hr = (server->*putter)(Value.Get());
        return Hr;
    }
    static std::u16string GetText(IServer* server, HRESULT (IServer::*getter)(BSTR*), HRESULT expected = S_OK)
    {
        LvBstr Value;
        EXPECT_EQ((server->*getter)(Value.Put()), expected);
        // A NULL string reads as "(null)", which keeps it apart from an empty one.
        std::u16string Text = Value.Get() != NULL ? Value.Get() : u"(null)";
        return Text;
    }
    static LONG GetNumber(IServer* server, HRESULT (IServer::*getter)(LONG*), HRESULT expected = S_OK)
    {
        // A getter that writes nothing leaves -12345 behind.
        LONG Value = -12345;
        EXPECT_EQ((server->*getter)(&Value), expected);
        return Value;
    }
    // A property of a map's collection as a fresh object loads it from the
    // registry.
    struct StoredProp {
        // Found stays false, and the rest at these defaults, when the collection or the property
        // cannot be had.
        bool Found = false;
        std::u16string Value, Description, Path, Name;
        LONG Flags = -1;
    };
    StoredProp StoredProperty(LONG instanceId, const WCHAR* collection, const WCHAR* id)
    {
        CServer* Reader = NewServer();
        Reader->put_InstanceId(instanceId);
        LONG Result = -1;
        EXPECT_EQ(Reader->Load(&Result), S_OK);
        LvComPtr<IPropCollection> Props;
        LvBstr CollectionId(collection), Id(id), PathName(u"Path");
        StoredProp Out;
        if (Reader->get_CustomProps(CollectionId.Get(), Props.Put()) != S_OK)
            return Out;
        // The collection of a fresh object has to be loaded before Find can see stored properties.
        Props->Load(&Result);
        LvComPtr<ICustomProp> Prop;
        if (Props->Find(Id.Get(), Prop.Put()) != S_OK || !Prop)
            return Out;
        Out.Found = true;
        LvVariant Value;
        Prop->get_Value(Value.Put());
        // Any other type leaves the value text empty.
        if (Value.Value.vt == VT_BSTR)
            Out.Value = Value.Value.bstrVal;
        LvBstr Text;
        Prop->get_Description(Text.Put());
        Out.Description = Text.Get() != NULL ? Text.Get() : u"";
        Prop->get_Attribute(PathName.Get(), Text.Put());
        Out.Path = Text.Get() != NULL ? Text.Get() : u"";
        Prop->get_Name(Text.Put());
        Out.Name = Text.Get() != NULL ? Text.Get() : u"";
        Prop->get_Flags(&Out.Flags);
        return Out;
    }
    static LONG Param(CServer* server, int id, HRESULT expected = S_OK)
    {
        LONG Value = -12345;
        EXPECT_EQ(server->get_ConnectionParam(id, &Value), expected) << id;
        return Value;
    }

private:
    std::vector<LvComPtr<CServer>> m_servers;
};

#ifdef PLV_REGSVR
#include "testing/peers.h"

// The fixture of tests that make objects of the item library (registered
// in the test's root).
class ItemLibraryFixture : public ServerFixture {
protected:
    void SetUp() override
    {
        // The base comes first because the modules are registered in the root it prepares.
        ServerFixture::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    void TearDown() override
    {
        // Releases the objects first, so that libraries no longer in use can then be unloaded.
        ServerFixture::TearDown();
        CoFreeUnusedLibraries();
    }
};
#endif
