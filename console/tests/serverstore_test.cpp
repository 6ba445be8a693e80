// The console's lookups of the user's server maps in the real store: by
// server name (case-insensitive, the first for none), by the driver's
// record, by handle, and what an unknown map gives.
#include "console/serverstore.h"

#include "console/serverhelpers.h"
#include "support/comptr.h"
#include "testing/plvtest.h"
#include "testing/peers.h"

#include <string>

namespace {

class ServerStoreTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // A map of the store: its server name, title and address.
    void AddServer(LONG Instance, const std::u16string& ServerName)
    {
        LvComPtr<IStore> Store;
        ASSERT_EQ(CreateServerStore(Store.Put()), S_OK);
        LONG Result = -1;
        ASSERT_EQ(Store->Load(&Result), S_OK);
        LvComPtr<IServer> Map;
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, (void**)Map.Put()), S_OK);
        for (auto [Options, Value] :
             {std::pair<LONG, std::u16string>{0x800000, ServerName}, {0, u"Title of " + ServerName}}) {
            Map->put_Options(Options);
            BSTR Text = SysAllocString(Value.c_str());
            Map->put_Name(Text);
            SysFreeString(Text);
        }
        Map->put_Options(0);
        BSTR Address = SysAllocString((u"https://" + ServerName + u"/").c_str());
        Map->put_LumavaultAddress(Address);
        SysFreeString(Address);
        Map->put_InstanceId(Instance);
        Map->put_FolderType(1);
        ASSERT_EQ(Store->Add(Map.Get(), &Result), S_OK);
        ASSERT_EQ(Result, 0);
        ASSERT_EQ(Store->Save(&Result), S_OK);
    }
};

TEST_F(ServerStoreTest, MapsAreFoundByNameRecordAndHandle)
{
    LvComPtr<IServer> Found;
    EXPECT_EQ(FindServerMapByName("harbour", Found.Put()), E_FAIL) << "an empty store";
    ASSERT_NO_FATAL_FAILURE(AddServer(0x7401, u"harbour.example"));
    ASSERT_NO_FATAL_FAILURE(AddServer(0x7402, u"quay.example"));

    struct Case {
        const char* Name;
        ULONG Handle;  // 0: none
    } Cases[] = {{"QUAY.example", 0x7402}, {"harbour.example", 0x7401}, {"", 0x7401}, {NULL, 0x7401},
                 {"Title of quay.example", 0}, {"quay", 0}};
    for (const Case& C : Cases) {
        HRESULT Hr = FindServerMapByName(C.Name, Found.Put());
        EXPECT_EQ(Hr, C.Handle ? S_OK : E_FAIL) << (C.Name ? C.Name : "(null)");
        EXPECT_EQ(GetServerInstanceId(Found.Get()), C.Handle) << (C.Name ? C.Name : "(null)");
    }

    PlvServerMap Record{};
    Record.Handle = 0x7402;
    ASSERT_EQ(OpenServerOfMap(&Record, Found.Put()), S_OK);
    EXPECT_EQ(GetServerInstanceId(Found.Get()), 0x7402u);
    ASSERT_EQ(OpenServerByMapHandle(0x7401, Found.Put()), S_OK);
    EXPECT_EQ(GetServerInstanceId(Found.Get()), 0x7401u);
    EXPECT_EQ(OpenServerByMapHandle(0x7499, Found.Put()), E_INVALIDARG);
    EXPECT_EQ(Found.Get(), nullptr);
    Record.Handle = 0x7499;
    EXPECT_TRUE(FAILED(OpenServerOfMap(&Record, Found.Put())) || Found.Get() == nullptr);
}

}
