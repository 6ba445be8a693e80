// The driver's visibility entries of a server map kept across console
// runs, against the real driver in plvmrxd: read from the driver into the
// map's file (texts that end a CDATA section and non-ASCII names intact),
// handed back to the driver after a mount, refused for another user, and
// a map whose entries were never loaded keeps its file.
#include "console/handlevismaps.h"
#include "console/mrxman.h"
#include "console/tests/logframe.h"
#include "servermap/tests/serverfixture.h"
#include "tests/console/tests/consoledriverhost.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

class HandleVisMapsTest : public PlvConsoleDriverTestOf<ServerFixture> {
protected:
    void SetUp() override
    {
        PlvConsoleDriverTestOf<ServerFixture>::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(Root() + "/C/Windows/Temp");
    }
    // A map in the store and in the driver, of the user with the handle
    // number User on the server.
    CServer* DriverMap(DWORD Handle, LONG User, const WCHAR* Address = u"https://docs.example/")
    {
        CServer* Server = SavedServer(Handle, (SHORT)(Handle & 0xF), u"Docs", Address);
        Server->put_UserHandle(User);
        EXPECT_TRUE(SUCCEEDED(Mrx.MrxUpdateServerMap(Server)));
        return Server;
    }
    std::string FileOf(IServer* Server)
    {
        LvBstr Name;
        Server->put_Options(0x800000);
        Server->get_Name(Name.Put());
        Server->put_Options(0);
        std::u16string Path = HandleVisMaps::FilePath(Name.Get());
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return "(none)";
        char Buffer[4096];
        DWORD Read = 0;
        ReadFile(File, Buffer, sizeof Buffer, &Read, NULL);
        CloseHandle(File);
        return std::string(Buffer, Read);
    }
    std::vector<HandleVisEntry> Entries(HandleVisMaps& Maps, ULONG Handle)
    {
        std::vector<HandleVisEntry> Out;
        EXPECT_EQ(Maps.ReadHandleVisMaps(Handle, Out), S_OK);
        return Out;
    }

    LogFrame Frame;
    MrxMan Mrx{&Frame};
};

const char16_t OddName[] = u"Plan ]]> Brücke";

TEST_F(HandleVisMapsTest, EntriesGoToTheFileAndBackToTheDriverAfterAMount)
{
    CServer* First = DriverMap(0x7311, 7);
    HandleVisMaps Run(&Frame);
    // No file yet (nor its folder): nothing to load, and shutdown will
    // write one.
    EXPECT_EQ(Run.LoadHandleVisMaps(First), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    {
        MrxDevice Device;
        EXPECT_EQ(Run.SendHandleVisMapToDriver(Device, 0x7311, u"Document-12", OddName), S_OK);
        EXPECT_EQ(Run.SendHandleVisMapToDriver(Device, 0x7311, u"Document-12", OddName), S_FALSE);
        EXPECT_EQ(Run.SendHandleVisMapToDriver(Device, 0x7311, u"Collection-3", u"Quay"), S_OK);
    }
    ASSERT_EQ(Run.SaveServerVisMaps(First), S_OK);
    std::string File = FileOf(First);
    const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<hvmconfig>\n<smap><![CDATA[";
    EXPECT_EQ(File.compare(0, Head.size(), Head), 0) << File;
    EXPECT_NE(File.find("<user>User-7</user>\n"), std::string::npos) << File;
    EXPECT_NE(File.find("<url><![CDATA[https://docs.example/]]></url>\n"), std::string::npos) << File;
    EXPECT_NE(File.find("<vismap><handle>Document-12</handle><displayname><![CDATA[Plan ]]]]><![CDATA[> Br\xC3\xBC"
                        "cke]]></displayname></vismap>\n"),
              std::string::npos)
        << File;

    // The next run mounts a map of the same server and user: the driver
    // gets the entries back, names intact.
    CServer* Next = DriverMap(0x7312, 7);
    HandleVisMaps NextRun(&Frame);
    EXPECT_EQ(NextRun.LoadHandleVisMaps(Next), S_OK);
    std::vector<HandleVisEntry> Back = Entries(NextRun, 0x7312);
    ASSERT_EQ(Back.size(), 2u);
    EXPECT_EQ(Back[0].Handle, "Document-12");
    EXPECT_EQ(Back[0].DisplayName, "Plan ]]> Br\xC3\xBC"
                                   "cke");
    EXPECT_EQ(Back[1].DisplayName, "Quay");

    // Another user of the server gets none of them.
    CServer* Other = DriverMap(0x7313, 8);
    EXPECT_EQ(NextRun.LoadHandleVisMaps(Other), S_OK);
    EXPECT_TRUE(Entries(NextRun, 0x7313).empty());
}

TEST_F(HandleVisMapsTest, AMapWhoseEntriesWereNotLoadedKeepsItsFile)
{
    CServer* Server = DriverMap(0x7321, 7);
    HandleVisMaps Run(&Frame);
    EXPECT_EQ(Run.LoadHandleVisMaps(Server), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    {
        MrxDevice Device;
        EXPECT_EQ(Run.SendHandleVisMapToDriver(Device, 0x7321, u"Document-5", u"Kept"), S_OK);
    }
    ASSERT_EQ(Run.SaveServerVisMaps(Server), S_OK);
    std::string Saved = FileOf(Server);
    // A run in which the map did not mount writes nothing over it.
    HandleVisMaps Unmounted(&Frame);
    EXPECT_EQ(Unmounted.SaveServerVisMaps(Server), S_FALSE);
    EXPECT_EQ(FileOf(Server), Saved);
    EXPECT_NE(Saved.find("Kept"), std::string::npos);
}

}  // namespace
