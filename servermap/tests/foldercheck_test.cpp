// Whether the user's store takes a new map of the folder names the wizard
// made: the names go into a Server object as the store's rules read them.
#include "servermap/accessparams.h"

#include "storefixture.h"

#include "support/comptr.h"
#include "win32/win32test.h"

namespace {

class FolderCheckTest : public StoreFixture {
protected:
    // The three names must fit their fields including the terminator, as wcscpy checks no length.
    static LvServerFolderParams Names(const WCHAR* network, const WCHAR* display, const WCHAR* wip)
    {
        LvServerFolderParams F;
        wcscpy(F.networkName, network);
        wcscpy(F.displayName, display);
        wcscpy(F.wipFolder, wip);
        return F;
    }
};

// The map is saved and the store released first, because CheckUnique is handed no store and has to
// find the map itself. The clashing names differ in case from the saved ones, "main" against
// "Main", so the comparison must ignore it.
TEST_F(FolderCheckTest, NamesInUseAreRefused)
{
    LvComPtr<IStore> Store = LoadedStore();
    AddMap(Store.Get(), {u"Main site", u"Main", u"https://docs.example/lv/", u"MainWip"}, 40);
    LONG Saved = -1;
    ASSERT_EQ(Store->Save(&Saved), S_OK);
    Store.Reset();
    struct Case {
        const char* Why;
        LvServerFolderParams Params;
        int Unique;
        LONG Status;
        const WCHAR* Message;    // shown without the flag
    } Cases[] = {
        {"new names", Names(u"AlphaBeta", u"AlphaBeta (jane)", u"ALPHABETA_jane"), 1, 0, nullptr},
        {"server name used", Names(u"main", u"AlphaBeta (jane)", u"ALPHABETA_jane"), 0, -708,
         u"The server name is already used for another server. Enter a different name."},
        {"map name used", Names(u"AlphaBeta", u"MAIN SITE", u"ALPHABETA_jane"), 0, -704,
         u"Internal Error: The map name is already used for another server."},
        {"work folder used", Names(u"AlphaBeta", u"AlphaBeta (jane)", u"mainwip"), 0, -705, nullptr},
    };
    for (bool Flag : {true, false})
        for (const Case& C : Cases) {
            SCOPED_TRACE(C.Why);
            // The answer is queued only where a box is expected: with the flag set, or for a used
            // work folder, none appears.
            if (!Flag && C.Message != nullptr)
                Win32Test_AnswerMessageBox(IDOK, C.Message);
            // Boxes add up over all rows, so each row compares with the count before its call.
            size_t Boxes = Win32Test_MessageBoxes().size();
            // 99 is none of the expected results, so a status left unwritten would show.
            LONG Status = 99;
            EXPECT_EQ(CheckUnique(C.Params, NULL, Flag, &Status), C.Unique);
            EXPECT_EQ(Status, C.Status);
            EXPECT_EQ(Win32Test_MessageBoxes().size(), Boxes + (!Flag && C.Message != nullptr ? 1 : 0));
        }
}

}
