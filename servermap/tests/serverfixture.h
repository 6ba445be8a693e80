// The fixture of the Server object's tests: the process's store over a
// fresh shared block, objects released at the end, and the accessors of
// IServer as one-line calls.
#pragma once

#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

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
        m_servers.clear();
        delete ServerMapStore;
        ServerMapStore = nullptr;
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    // A new object, released by the fixture.
    CServer* NewServer()
    {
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
        EXPECT_EQ(Server->Save(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        return Server;
    }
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
        std::u16string Text = Value.Get() != NULL ? Value.Get() : u"(null)";
        return Text;
    }
    static LONG GetNumber(IServer* server, HRESULT (IServer::*getter)(LONG*), HRESULT expected = S_OK)
    {
        LONG Value = -12345;
        EXPECT_EQ((server->*getter)(&Value), expected);
        return Value;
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
