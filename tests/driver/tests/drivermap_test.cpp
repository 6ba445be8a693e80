// A map's logon token in the driver's copy of the map, with the driver in
// plvmrxd: the map added as the console adds it (plvconnect against the
// emulated server), its token stored through SAVEMAP and read back through
// LOADMAP in UTF-8, also for characters beyond ASCII, by the channel and by
// a Server object made by ProgID that holds the map in the driver.
#include "servermap/drivermapchannel.h"

#include "lvservermap.h"
#include "support/dispatch.h"

#include "testing/hosttest.h"

#include <fstream>
#include <pwd.h>
#include <string>

namespace {

std::string U16Bytes(const WCHAR* text) { return std::string((const char*)text, std::char_traits<char16_t>::length(text) * 2); }

class DriverMapTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_DRIVER);
        if (!CanMount())
            GTEST_SKIP() << "plvconnect's connection mounts, which needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(SetParameter());
        if (!Server.Start(Root(), {"--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json", "--repository",
                                   Root() + "/repository"})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        std::string Mounts;
        ASSERT_NO_FATAL_FAILURE(StartHostForMounts(PLV_HOST, &Mounts));
        std::string Secret = Root() + "/password";
        std::ofstream(Secret) << "alice-demo\n";
        int Status = -1;
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        std::string Out = PlvTest_RunProgram(
            {"/bin/sh", "-c", "exec \"$0\" --server demo --url \"$1\" --account alice < \"$2\"", PLV_CONNECT, Url, Secret},
            &Status, {"PLV_ROOT=" + Root(), "LC_ALL=C"}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        Server.Stop();
        PlvHostTest::TearDown();
    }
    // The number plvconnect gives the caller's map of the server, as the
    // console numbers its maps.
    static DWORD MapNumber(const std::string& server)
    {
        std::string User = getpwuid(getuid())->pw_name;
        ULONG Number = 2166136261u;
        for (char C : User + '\0' + server)
            Number = (Number ^ (unsigned char)C) * 16777619u;
        return (Number & 0x7FFFFFFF) | 1;
    }

    PlvEmulatedServer Server;
};

TEST_F(DriverMapTest, ATokenStoredThroughSaveMapReadsBackThroughLoadMap)
{
    const WCHAR* Tokens[] = {u"session=4711", u"\u00C4\u20AC", u"Zw\u00F6lf \u20AC und \U0001F511"};
    for (const WCHAR* Token : Tokens) {
        SCOPED_TRACE(std::string((const char*)Token, 2));
        {
            DriverMapChannel Saving(MapNumber("demo"));
            ASSERT_TRUE(Saving.Token.Assign(Token));
            EXPECT_EQ(DriverMapChannel_SaveToken(Saving), S_OK);
        }
        DriverMapChannel Loading(MapNumber("demo"));
        ASSERT_EQ(DriverMapChannel_LoadToken(Loading), S_OK);
        EXPECT_EQ(U16Bytes(Loading.Token.GetText()), U16Bytes(Token));
        // The map itself is the one plvconnect added, unchanged by the save.
        PlvServerMap Map;
        ASSERT_EQ(DriverMapChannel_LoadMap(Loading, &Map), S_OK);
        EXPECT_EQ(Map.Handle, MapNumber("demo"));
        EXPECT_EQ(std::u16string(Map.ServerName), u"demo");
        EXPECT_EQ(std::u16string(Map.UserName), u"alice");
    }
}

TEST_F(DriverMapTest, AMapTheDriverDoesNotKnowIsNotFoundEitherWay)
{
    // The logon of plvconnect's connection left the session's cookie as
    // the map's token.
    DriverMapChannel Known(MapNumber("demo"));
    ASSERT_EQ(DriverMapChannel_LoadToken(Known), S_OK);
    std::string Before = U16Bytes(Known.Token.GetText());
    EXPECT_NE(Before, "");

    DriverMapChannel Unknown(MapNumber("other"));
    EXPECT_EQ(DriverMapChannel_LoadToken(Unknown), HRESULT_FROM_WIN32(ERROR_BAD_NET_NAME));
    ASSERT_TRUE(Unknown.Token.Assign(u"t"));
    EXPECT_EQ(DriverMapChannel_SaveToken(Unknown), HRESULT_FROM_WIN32(ERROR_BAD_NET_NAME));
    ASSERT_EQ(DriverMapChannel_LoadToken(Known), S_OK);
    EXPECT_EQ(U16Bytes(Known.Token.GetText()), Before);
}

TEST_F(DriverMapTest, ADriverHeldServerKeepsItsTokenInTheDriversCopy)
{
    int Status = -1;
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, "LVSvrMap.dll"}, &Status, {}, -1, -1, true);
    ASSERT_EQ(Status, 0) << Out;
    // The console's store of the user's maps, which opens his shared block.
    CLSID StoreClass;
    ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Store", &StoreClass), S_OK);
    IDispatch* Store = NULL;
    ASSERT_EQ(CoCreateInstance(StoreClass, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&Store), S_OK);
    VARIANT Loaded;
    VariantInit(&Loaded);
    EXPECT_TRUE(SUCCEEDED(Dispatch_CallByName(Store, u"Load", DISPATCH_METHOD, {}, &Loaded)));
    VariantClear(&Loaded);
    CLSID Clsid;
    ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
    IServer* Map = NULL;
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IServer, (void**)&Map), S_OK);
    // The map as the store keeps it, under the number the driver knows it by.
    ASSERT_EQ(Map->put_InstanceId((LONG)MapNumber("demo")), S_OK);
    ASSERT_EQ(Map->put_MapIndex(1), S_OK);
    for (auto [Put, Text] : {std::pair{&IServer::put_Name, u"demo"},
                             std::pair{&IServer::put_LumavaultAddress, u"http://127.0.0.1/"},
                             std::pair{&IServer::put_UserName, u"alice"}}) {
        BSTR Value = SysAllocString(Text);
        ASSERT_EQ((Map->*Put)(Value), S_OK);
        SysFreeString(Value);
    }
    LONG Result = -1;
    ASSERT_EQ(Map->Save(&Result), S_OK);
    ASSERT_EQ(Result, 0);
    ASSERT_EQ(Map->put_Options(0x100000), S_OK);

    BSTR Token = SysAllocString(u"\u00C4\u20AC");
    EXPECT_EQ(Map->put_AuthToken(Token), S_OK);
    SysFreeString(Token);
    // The driver holds it, as LOADMAP answers it.
    DriverMapChannel Loading(MapNumber("demo"));
    ASSERT_EQ(DriverMapChannel_LoadToken(Loading), S_OK);
    EXPECT_EQ(U16Bytes(Loading.Token.GetText()), U16Bytes(u"\u00C4\u20AC"));
    BSTR Read = NULL;
    ASSERT_EQ(Map->get_AuthToken(&Read), S_OK);
    EXPECT_EQ(U16Bytes(Read), U16Bytes(u"\u00C4\u20AC"));
    SysFreeString(Read);

    // What the driver's copy holds is what the object answers.
    {
        DriverMapChannel Saving(MapNumber("demo"));
        ASSERT_TRUE(Saving.Token.Assign(u"from the driver \u00DF"));
        ASSERT_EQ(DriverMapChannel_SaveToken(Saving), S_OK);
    }
    ASSERT_EQ(Map->get_AuthToken(&Read), S_OK);
    EXPECT_EQ(U16Bytes(Read), U16Bytes(u"from the driver \u00DF"));
    SysFreeString(Read);
    Map->Release();
    Store->Release();
}

}  // namespace
