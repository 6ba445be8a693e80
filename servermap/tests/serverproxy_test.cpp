// UseProxy on the Server object: 0 and 1 set the bit alone; 2 lets the
// map's Proxy marker choose and keeps the map's store entry in step.
#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Key path under HKEY_CURRENT_USER where the two tests that let a "**" marker decide write
// ProxyType and ProxyHost; the ProxyMaps key opened further down is a subkey of it.
const WCHAR* const NetworkKey = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";

// Each test starts with one map saved in the store under id 0x7101, so a call of put_UseProxy can
// be checked twice: on the object and on its store entry.
class ServerProxyTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        ServerMapStore = new LvServerMapStore;
        ASSERT_TRUE(ServerMapStore->OpenIpcStore());
        Server = new CServer;
        Server->put_InstanceId(0x7101);
        Server->put_MapIndex(2);
        Server->Map.Text(SlotTitle).SetText(u"Docs");
        Server->Map.Text(SlotBaseURL).SetText(u"http://lv.example:8080/docs/");
        LONG Result = -1;
        ASSERT_EQ(Server->Save(&Result), S_OK);
    }
    void TearDown() override
    {
        // The object goes before the store it was saved into, and the global is then cleared so
        // that no later code finds a deleted store.
        Server->Release();
        delete ServerMapStore;
        ServerMapStore = nullptr;
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    struct State {
        LONG UseProxy;
        std::u16string Proxy;
        DWORD EntryFlag;
        std::u16string EntryProxy;
    };
    State Read()
    {
        // The start values -1 and 99 are none that a test expects, so a getter that leaves its
        // output alone fails the comparison. A null string becomes "(null)", since a
        // std::u16string cannot be built from a null pointer and null must stay distinct from the
        // empty proxy.
        State Out = {-1, u"", 99, u""};
        Server->get_UseProxy(&Out.UseProxy);
        LvBstr Proxy;
        Server->get_ProxyAddress(Proxy.Put());
        Out.Proxy = Proxy.Get() != NULL ? Proxy.Get() : u"(null)";
        // The entry is looked up by id and not through Server, which lets the last test watch the
        // stored map while it works on another object.
        ServerMapStore->GetEntryFlag(0x7101, 0, &Out.EntryFlag);
        LvBstr Entry;
        ServerMapStore->GetEntryStringText(0x7101, 3, Entry.Put());
        Out.EntryProxy = Entry.Get() != NULL ? Entry.Get() : u"(null)";
        return Out;
    }
    void SetProxy(const WCHAR* text)
    {
        LvBstr Value(text);
        Server->put_ProxyAddress(Value.Get());
    }

    CServer* Server = nullptr;
};

// With "**" in place, 1 resolves nothing: the marker reads back unchanged, and the entry's flag
// stays 0 although the object now answers 1.
TEST_F(ServerProxyTest, APlainValueSetsTheBitAlone)
{
    SetProxy(u"**");
    EXPECT_EQ(Server->put_UseProxy(1), S_OK);
    State On = Read();
    EXPECT_EQ(On.UseProxy, 1);
    EXPECT_EQ(On.Proxy, u"**");
    EXPECT_EQ(On.EntryFlag, 0u) << "no store value written";
    EXPECT_EQ(Server->put_UseProxy(0), S_OK);
    EXPECT_EQ(Read().UseProxy, 0);
}

// The steps build on one another. A successful lookup overwrites "**" with the address found, so
// the next call sees a plain address, and a marker has to be put back before another lookup can
// happen.
TEST_F(ServerProxyTest, TheMarkersDecideAndTheEntryFollows)
{
    RegistryKey Network(HKEY_CURRENT_USER, NetworkKey);
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    Network.SetDword(u"ProxyType", 1);
    Network.SetString(u"proxy.m", u"ProxyHost");
    SetProxy(u"**");
    EXPECT_EQ(Server->put_UseProxy(2), S_OK);
    State Manual = Read();
    EXPECT_EQ(Manual.UseProxy, 1);
    EXPECT_EQ(Manual.Proxy, u"http://proxy.m:8000");
    EXPECT_EQ(Manual.EntryFlag, 1u);
    EXPECT_EQ(Manual.EntryProxy, u"http://proxy.m:8000");

    // A plain proxy address: nothing is looked up, the proxy goes off.
    EXPECT_EQ(Server->put_UseProxy(2), S_OK);
    State Plain = Read();
    EXPECT_EQ(Plain.UseProxy, 0);
    EXPECT_EQ(Plain.Proxy, u"http://proxy.m:8000");
    EXPECT_EQ(Plain.EntryFlag, 1u) << "the entry is left as it was";

    // "*" with a proxy map of "(none)": no proxy text, the bit on.
    RegistryKey Maps(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps");
    ASSERT_EQ(Maps.Create(), ERROR_SUCCESS);
    // SetString takes the data first and the value's name second: the value is named by the map's
    // base URL from SetUp and holds "(none)".
    Maps.SetString(u"(none)", u"http://lv.example:8080/docs/");
    SetProxy(u"*");
    EXPECT_EQ(Server->put_UseProxy(2), S_OK);
    State None = Read();
    EXPECT_EQ(None.UseProxy, 1);
    EXPECT_EQ(None.Proxy, u"");
    EXPECT_EQ(None.EntryProxy, u"");

    // "**" with no proxy in the preferences: off, in the entry too.
    Network.SetDword(u"ProxyType", 0);
    SetProxy(u"**");
    EXPECT_EQ(Server->put_UseProxy(2), S_OK);
    State Off = Read();
    EXPECT_EQ(Off.UseProxy, 0);
    EXPECT_EQ(Off.EntryFlag, 0u);
    EXPECT_EQ(Off.EntryProxy, u"**");
}

// Fresh carries the id of the stored map on purpose: a write to the store by that id would show in
// the entry that Read looks at.
TEST_F(ServerProxyTest, AMapNotYetStoredChoosesWithoutTouchingTheStore)
{
    LvComPtr<CServer> Fresh = LvComPtr_Make<CServer>();
    Fresh->put_InstanceId(0x7101);
    Fresh->put_Options((LONG)ServerOptNotStored);
    RegistryKey Network(HKEY_CURRENT_USER, NetworkKey);
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    Network.SetDword(u"ProxyType", 1);
    Network.SetString(u"proxy.n", u"ProxyHost");
    Network.SetDword(u"ProxyPort", 3128);
    LvBstr Marker(u"**");
    Fresh->put_ProxyAddress(Marker.Get());
    EXPECT_EQ(Fresh->put_UseProxy(2), S_OK);
    LONG Use = -1;
    Fresh->get_UseProxy(&Use);
    EXPECT_EQ(Use, 1);
    // The proxy is taken from Fresh's own map because Read would report the fixture's Server.
    EXPECT_EQ(std::u16string(Fresh->Map.Text(SlotProxy).GetText()), u"http://proxy.n:3128");
    EXPECT_EQ(Read().EntryFlag, 0u) << "the stored map of the same id is untouched";
}

}  // namespace
