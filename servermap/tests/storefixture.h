// What the tests of the Store class share: a root with the module
// registered, and Store and Server objects made by ProgID as callers make
// them, so that every object is the module's own.
#pragma once

#include "lvservermap.h"

#include "support/bstring.h"
#include "support/comptr.h"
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

    static LvComPtr<IStore> NewStore()
    {
        CLSID Clsid;
        LvComPtr<IStore> Store;
        EXPECT_EQ(CLSIDFromProgID(u"LVServerMap.Store", &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()), S_OK);
        return Store;
    }
    // A loaded store of the user's maps.
    static LvComPtr<IStore> LoadedStore()
    {
        LvComPtr<IStore> Store = NewStore();
        LONG Status = -1;
        EXPECT_EQ(Store->Load(&Status), S_OK);
        EXPECT_EQ(Status, 0);
        return Store;
    }
    static LvComPtr<IServer> NewServer()
    {
        CLSID Clsid;
        LvComPtr<IServer> Server;
        EXPECT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid()), S_OK);
        return Server;
    }
    static void PutText(IServer* Server, HRESULT (IServer::*Putter)(BSTR), const WCHAR* Text)
    {
        if (Text == NULL)
            return;
        LvBstr Value(Text);
        EXPECT_EQ((Server->*Putter)(Value.Get()), S_OK);
    }
    static std::u16string TextOf(IServer* Server, HRESULT (IServer::*Getter)(BSTR*))
    {
        LvBstr Value;
        EXPECT_EQ((Server->*Getter)(Value.Put()), S_OK);
        return Value.Get() != NULL ? Value.Get() : u"";
    }
    static LONG LongOf(IServer* Server, HRESULT (IServer::*Getter)(LONG*))
    {
        LONG Value = 0;
        EXPECT_EQ((Server->*Getter)(&Value), S_OK);
        return Value;
    }
    // A server map (FolderType 1) with its names and a handle of its own.
    static LvComPtr<IServer> MapOf(const TestMap& Map, LONG Id)
    {
        LvComPtr<IServer> Server = NewServer();
        Server->put_InstanceId(Id);
        Server->put_FolderType(1);
        // Name is the server name while Options has 0x800000.
        Server->put_Options(0x800000);
        PutText(Server.Get(), &IServer::put_Name, Map.ServerName);
        Server->put_Options(0);
        PutText(Server.Get(), &IServer::put_Name, Map.Title);
        PutText(Server.Get(), &IServer::put_LumavaultAddress, Map.Address);
        PutText(Server.Get(), &IServer::put_WIPFolder, Map.Folder);
        PutText(Server.Get(), &IServer::put_UserName, Map.User);
        return Server;
    }
    // Adds the map to the store: S_OK with status 0.
    static void AddMap(IStore* Store, const TestMap& Map, LONG Id)
    {
        LvComPtr<IServer> Server = MapOf(Map, Id);
        LONG Status = -1;
        EXPECT_EQ(Store->Add(Server.Get(), &Status), S_OK);
        EXPECT_EQ(Status, 0);
    }
    // The map added to the stored maps and the store saved: the save's result.
    static HRESULT SaveNewMap(const TestMap& Map, LONG Id)
    {
        LvComPtr<IStore> Store = LoadedStore();
        AddMap(Store.Get(), Map, Id);
        LONG Result = -1;
        return Store->Save(&Result);
    }
};
