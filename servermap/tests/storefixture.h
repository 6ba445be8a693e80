// What the tests of the Store class share: a root with the module
// registered, and Store and Server objects made by ProgID as callers make
// them, so that every object is the module's own.
#pragma once

#include "lvservermap.h"

#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

// One map as a test gives it; empty texts are not set.
struct TestMap {
    const WCHAR* Title;
    const WCHAR* ServerName;
    const WCHAR* Address;
    const WCHAR* Folder;
    const WCHAR* User = u"alice";
};

class StoreFixture : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    static IStore* NewStore()
    {
        CLSID Clsid;
        IStore* Store = NULL;
        EXPECT_EQ(CLSIDFromProgID(u"LVServerMap.Store", &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)&Store), S_OK);
        return Store;
    }
    // A loaded store of the user's maps.
    static IStore* LoadedStore()
    {
        IStore* Store = NewStore();
        LONG Status = -1;
        EXPECT_EQ(Store->Load(&Status), S_OK);
        EXPECT_EQ(Status, 0);
        return Store;
    }
    static IServer* NewServer()
    {
        CLSID Clsid;
        IServer* Server = NULL;
        EXPECT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IServer, (void**)&Server), S_OK);
        return Server;
    }
    static void PutText(IServer* Server, HRESULT (IServer::*Putter)(BSTR), const WCHAR* Text)
    {
        if (Text == NULL)
            return;
        BSTR Value = SysAllocString(Text);
        EXPECT_EQ((Server->*Putter)(Value), S_OK);
        SysFreeString(Value);
    }
    static std::u16string TextOf(IServer* Server, HRESULT (IServer::*Getter)(BSTR*))
    {
        BSTR Value = NULL;
        EXPECT_EQ((Server->*Getter)(&Value), S_OK);
        std::u16string Out = Value != NULL ? Value : u"";
        SysFreeString(Value);
        return Out;
    }
    static LONG LongOf(IServer* Server, HRESULT (IServer::*Getter)(LONG*))
    {
        LONG Value = 0;
        EXPECT_EQ((Server->*Getter)(&Value), S_OK);
        return Value;
    }
    // A server map (FolderType 1) with its names and a handle of its own.
    static IServer* MapOf(const TestMap& Map, LONG Id)
    {
        IServer* Server = NewServer();
        Server->put_InstanceId(Id);
        Server->put_FolderType(1);
        // Name is the server name while Options has 0x800000.
        Server->put_Options(0x800000);
        PutText(Server, &IServer::put_Name, Map.ServerName);
        Server->put_Options(0);
        PutText(Server, &IServer::put_Name, Map.Title);
        PutText(Server, &IServer::put_LumavaultAddress, Map.Address);
        PutText(Server, &IServer::put_WIPFolder, Map.Folder);
        PutText(Server, &IServer::put_UserName, Map.User);
        return Server;
    }
    // Adds the map to the store: S_OK with status 0.
    static void AddMap(IStore* Store, const TestMap& Map, LONG Id)
    {
        IServer* Server = MapOf(Map, Id);
        LONG Status = -1;
        EXPECT_EQ(Store->Add(Server, &Status), S_OK);
        EXPECT_EQ(Status, 0);
        Server->Release();
    }
};
