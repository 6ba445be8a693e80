// The console's lookups of the user's server maps in the real store: by
// server name (case-insensitive, the first for none), by the driver's
// record, by handle, and what an unknown map gives.
#include "console/serverstore.h"

#include "console/serverhelpers.h"
#include "servermap/tests/storefixture.h"

#include <string>

namespace {

class ServerStoreTest : public StoreFixture {
protected:
    // A map of the store with its server name and a title of its own.
    void AddServer(LONG Instance, const std::u16string& ServerName)
    {
        LvComPtr<IStore> Store = LoadedStore();
        std::u16string Title = u"Title of " + ServerName, Address = u"https://" + ServerName + u"/";
        AddMap(Store.Get(), {Title.c_str(), ServerName.c_str(), Address.c_str(), u"Work"}, Instance);
        LONG Result = -1;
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
