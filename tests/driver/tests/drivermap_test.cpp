// A map's logon token in the driver's copy of the map, with the driver in
// plvmrxd: the map added as the console adds it (plvconnect against the
// emulated server), its token stored through SAVEMAP and read back through
// LOADMAP in UTF-8, also for characters beyond ASCII.
#include "servermap/drivermapchannel.h"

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

}  // namespace
