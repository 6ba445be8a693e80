// A map's share and its UNC path by its folder settings, and the folders
// a search's folderpath cannot use: a path too short, one that is missing,
// and a folder the drive gives no server object (here the namespace's
// folder outside the mount, whose file id names none).
#include "console/searchfolders.h"

#include "servermap/tests/serverfixture.h"

#include "support/bstring.h"

#include <filesystem>

namespace {
class SearchFoldersTest : public ServerFixture {};

TEST_F(SearchFoldersTest, TheShareIsHomeOrTheMapsFolder)
{
    CServer* Server = SavedServer(0x7101, 2, u"Docs");
    Server->Map.Text(SlotServerName).SetText(u"docs");
    struct Case {
        SHORT Type;
        LONG Handle;
        const char16_t* Share;
    } Cases[] = {
        {0, 12, u"Home"},
        {1, 12, u"Home"},
        {2, 12, u"Collection-12"},
        {20, 7, u"Workspace-7"},
    };
    for (const Case& C : Cases) {
        ASSERT_EQ(Server->put_FolderType(C.Type), S_OK);
        ASSERT_EQ(Server->put_FolderHandle(C.Handle), S_OK);
        LvBstr Share;
        Share.Attach(GetServerShareName(Server));
        ASSERT_NE(Share.Get(), nullptr);
        EXPECT_EQ(std::u16string(Share.Get()), C.Share) << C.Type;
        std::u16string Unc;
        ASSERT_EQ(BuildServerUncPath(Server, Unc), S_OK);
        EXPECT_EQ(Unc, u"\\\\PLV@docs\\" + std::u16string(C.Share)) << C.Type;
    }
}

TEST_F(SearchFoldersTest, AFolderPathWithoutAServerFolderGivesNoHandle)
{
    CServer* Server = SavedServer(0x7101, 2, u"Docs");
    Server->Map.Text(SlotServerName).SetText(u"docs");
    std::filesystem::create_directories(Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@docs/Home/Projects");
    struct Case {
        const char16_t* Path;
        HRESULT Result;
    } Cases[] = {
        {u"P", E_INVALIDARG},
        {u"Missing\\Folder", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"\\\\PLV@docs\\Home\\Missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {u"Projects", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"\\Projects", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    };
    for (const Case& C : Cases) {
        std::u16string Handle = u"left over";
        EXPECT_EQ(FolderPathToHandle(Server, C.Path, Handle), C.Result) << std::string(C.Path, C.Path + 2);
        EXPECT_TRUE(Handle.empty());
    }
}
}
