// The folder-browse dialog in a program a test runs: its script's choices
// are selected as a person clicks them and taken only where the caller's
// callback enables OK, and each dialog is logged.
#include "shell/namespace.h"

#include "testing/plvtest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
// Enables OK for folders whose path ends in "Sub".
int EnableSub(HWND Dialog, UINT Msg, LPARAM LParam, LPARAM)
{
    if (Msg == BFFM_SELCHANGED) {
        WCHAR Path[MAX_PATH];
        std::u16string Chosen = SHGetPathFromIDListW((LPCITEMIDLIST)LParam, Path) ? Path : u"";
        bool Sub = Chosen.size() >= 3 && Chosen.compare(Chosen.size() - 3, 3, u"Sub") == 0;
        SendMessageW(Dialog, BFFM_ENABLEOK, 0, Sub);
    }
    return 0;
}

class BrowseTest : public PlvRootTest {};

TEST_F(BrowseTest, AProgramsScriptChoosesWhereOkIsEnabledAndIsLogged)
{
    std::filesystem::create_directories(Root() + "/C/Data/Sub");
    std::filesystem::create_directories(Root() + "/C/Data/Other");
    std::string Script = Root() + "/browse.script";
    std::ofstream(Script) << "CHOOSE C:\\Data\\Other\nCHOOSE c:\\data\\sub\nCHOOSE C:\\Missing\nCANCEL\n";
    setenv("PLV_BROWSE_SCRIPT", Script.c_str(), 1);
    std::vector<std::u16string> Results;
    for (int I = 0; I < 4; I++) {
        BROWSEINFOW Info = {};
        Info.lpszTitle = u"Ordner w\u00E4hlen";
        Info.lpfn = EnableSub;
        LPITEMIDLIST Chosen = SHBrowseForFolderW(&Info);
        WCHAR Path[MAX_PATH];
        Results.push_back(Chosen == nullptr ? u"(none)" : SHGetPathFromIDListW(Chosen, Path) ? Path : u"(no path)");
        ILFree(Chosen);
    }
    unsetenv("PLV_BROWSE_SCRIPT");
    EXPECT_EQ(Results, (std::vector<std::u16string>{u"(none)", u"C:\\Data\\Sub", u"(none)", u"(none)"}));

    std::ifstream Log(Script + ".log");
    std::string Text((std::istreambuf_iterator<char>(Log)), {});
    EXPECT_EQ(Text, "BROWSE Ordner w\xC3\xA4hlen\nDISABLED C:\\Data\\Other\n"
                    "BROWSE Ordner w\xC3\xA4hlen\nRESULT c:\\data\\sub\n"
                    "BROWSE Ordner w\xC3\xA4hlen\nUNKNOWN C:\\Missing\n"
                    "BROWSE Ordner w\xC3\xA4hlen\nCANCEL\n");
}
}  // namespace
