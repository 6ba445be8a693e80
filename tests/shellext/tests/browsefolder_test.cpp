// The folder-browse dialog of a server map, rooted at its share on the real
// drive, and the server-map lookup of a drive path.
#include "explorerdrive.h"

#include "shellext/serverresolve.h"
#include "shellext/shellpidl.h"

#include "shell/namespace.h"

namespace {

// Nobody sits at the dialog: the callbacks given to ShellTest_AnswerBrowse make the choice, one
// for each browse in the order given. Each browse runs Init, the call and Release on the same
// State, and the chosen path is read before Release. The lookup test needs no dialog and goes to
// OpenServerStoreEntry directly.
typedef ExplorerDriveTest BrowseFolderTest;

TEST_F(BrowseFolderTest, TheBrowseStartsAtTheSharesRootAndHandsBackTheChosenFolder)
{
    LvComPtr<IServer> Map;
    ASSERT_TRUE(FindServerByName(u"demo", Map.Put()));
    std::u16string Root;
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) -> LPITEMIDLIST {
        WCHAR Path[MAX_PATH] = {};
        SHGetPathFromIDListW(Info.pidlRoot, Path);
        Root = Path;
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(u"\\\\PLV@demo\\Home\\Projects", NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    // Answers the second browse: a null item list is a cancelled dialog, which comes back as
    // E_ABORT.
    ShellTest_AnswerBrowse([](const BROWSEINFOW&, HWND) -> LPITEMIDLIST { return NULL; });
    BrowseForServerFolderState State;
    BrowseForServerFolder_Init(State, Map.Get(), NULL);
    ASSERT_EQ(BrowseForServerFolder(State, u"Ordner"), S_OK);
    EXPECT_EQ(Root, u"\\\\PLV@demo\\Home") << "a server without domain is browsed from its Home share";
    EXPECT_EQ(std::u16string(State.result), u"\\\\PLV@demo\\Home\\Projects");
    BrowseForServerFolder_Release(State);
    // Cancelled.
    BrowseForServerFolder_Init(State, Map.Get(), NULL);
    EXPECT_EQ(BrowseForServerFolder(State, u"Ordner"), E_ABORT);
    BrowseForServerFolder_Release(State);
}

TEST_F(BrowseFolderTest, ADrivePathFindsItsMapAndAShortOneNeverReachesTheStore)
{
    // E_FAIL is for a well-formed path whose server has no map, E_INVALIDARG for a path refused by
    // its form.
    const struct {
        const WCHAR* path;
        HRESULT result;
    } Cases[] = {
        {u"\\\\PLV@demo\\Home\\Projects", S_OK},
        {u"Q:\\Projects", S_OK},
        {u"\\\\PLV@other\\Home", E_FAIL},
        {u"Q:\\", E_INVALIDARG},
        {nullptr, E_INVALIDARG},
    };
    for (const auto& C : Cases) {
        // Made anew for each case, so a map found earlier cannot pass for the result of a failed
        // lookup.
        LvComPtr<IServer> Map;
        EXPECT_EQ(OpenServerStoreEntry(C.path, FALSE, Map.Put()), C.result) << (C.path ? "path" : "null");
        EXPECT_EQ(Map.Get() != nullptr, C.result == S_OK);
    }
}

}  // namespace
