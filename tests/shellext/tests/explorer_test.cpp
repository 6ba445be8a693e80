// The shell extension as Explorer shows the drive, played by plvexplorer on
// the real mount: the volume overlay of the drive's roots, the server page
// of the share with its new-credentials button, and the item pages of a
// document.
#include "explorerdrive.h"

#include <algorithm>

namespace {

// Plays scripts of Explorer steps through Explore, which runs plvexplorer as a separate process
// and returns its output as lines. The tests pick lines out of that record by prefix or as a
// whole, then confirm effects outside the process: the server's repository, the outside control's
// log, or the lint of a page snapshot. Steps run against the sheet opened by the steps before
// them, so their order in a script matters.
typedef ExplorerDriveTest ExplorerTest;

// Matches a whole line, where the fixture's Starting matches only a prefix; use it when trailing
// text must fail the test.
bool Has(const std::vector<std::string>& Record, const std::string& Line)
{
    return std::find(Record.begin(), Record.end(), Line) != Record.end();
}

TEST_F(ExplorerTest, TheVolumeOverlayClaimsTheShareRootAndTheDriveButNotTheirItems)
{
    Lines Record = Explore({{"open", "\\\\PLV@demo\\Home"},
                            {"overlays", ".", "Projects"},
                            {"open", "Q:\\"},
                            {"overlays", ".", "Projects"},
                            {"open", "\\\\PLV@demo\\Home\\Projects\\Harbour bridge"},
                            {"overlays", "Plan.txt"}});
    // A claim of "-" means that no overlay took the path. The list is compared whole, so a
    // missing, extra or reordered claim fails too. The parentheses around Lines keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Starting(Record, "claims\t"),
              (Lines{"claims\t\\\\PLV@demo\\Home\tLumavaultVolume", "claims\t\\\\PLV@demo\\Home\\Projects\t-",
                     "claims\tQ:\\\tLumavaultVolume", "claims\tQ:\\Projects\t-",
                     "claims\t\\\\PLV@demo\\Home\\Projects\\Harbour bridge\\Plan.txt\t-"}));
}

TEST_F(ExplorerTest, TheSharesServerPageShowsTheMapAndNewCredentialsReachTheDriver)
{
    // Field 318 is read before and after button 1007 is pressed, so the record holds seven reads
    // for six different fields. The snapshot is taken before the press and shows the page as it
    // first opened.
    Lines Record = Explore({{"open", "\\\\PLV@demo\\Home"},
                            {"select", "."},
                            {"properties"},
                            {"sheet", "tab", "Lumavault"},
                            {"sheet", "read", "312"},
                            {"sheet", "read", "314"},
                            {"sheet", "read", "317"},
                            {"sheet", "read", "319"},
                            {"sheet", "read", "318"},
                            {"sheet", "read", "316"},
                            {"sheet", "snapshot", Root() + "/serverpage.html"},
                            {"sheet", "press", "1007"},
                            {"sheet", "read", "318"}});
    EXPECT_EQ(Starting(Record, "sheet\tread\t"),
              (Lines{"sheet\tread\t312\t\\\\PLV@demo\\Home", "sheet\tread\t314\t" + Url,
                     "sheet\tread\t317\tLumavault-Standardanmeldung", "sheet\tread\t319\t6.5 (keine Revisionen)",
                     "sheet\tread\t318\t3", "sheet\tread\t316\talice",
                     // Refreshed: the schema cache's version read back.
                     "sheet\tread\t318\t3"}));
    // Lines that begin with "failure" are checked apart from the exit status, which Explore
    // already expects to be 0; the whole record is printed when one turns up.
    EXPECT_TRUE(Starting(Record, "failure").empty()) << ::testing::PrintToString(Record);
    EXPECT_EQ(Lint(Root() + "/serverpage.html"), "");

    // The two box answers and the dialog's password are given ahead of the press of 602 that uses
    // them. The password is the one alice already has, so the logon can succeed with the map
    // otherwise unchanged.
    Record = Explore({{"open", "\\\\PLV@demo\\Home"},
                      {"select", "."},
                      {"properties"},
                      {"sheet", "tab", "Lumavault"},
                      {"sheet", "answer", "ok", "Serverzuweisung wird damit aktualisiert"},
                      {"sheet", "dialog", "203", "alice-demo"},
                      {"sheet", "answer", "ok", "Die Serverzuweisung wurde aktualisiert"},
                      {"sheet", "press", "602"},
                      {"sheet", "boxes"}});
    Lines Boxes = Starting(Record, "sheet\tbox\t");
    // This has to be an ASSERT: the next line indexes Boxes[1], which does not exist if fewer than
    // two boxes were shown.
    ASSERT_EQ(Boxes.size(), 2u) << ::testing::PrintToString(Record);
    EXPECT_NE(Boxes[1].find("Die Serverzuweisung wurde aktualisiert."), std::string::npos) << Boxes[1];
    EXPECT_TRUE(Starting(Record, "failure").empty()) << ::testing::PrintToString(Record);
}

TEST_F(ExplorerTest, ADocumentsPageShowsItsServerPropertiesAndAChoiceWithApplyReachesTheServer)
{
    // The snapshot comes after the Status row is chosen but before the editor sets "archived", so
    // the linted page shows the old value. Apply is pressed before OK.
    Lines Record = Explore({{"open", "\\\\PLV@demo\\Home\\Projects\\Harbour bridge"},
                            {"select", "Plan.txt"},
                            {"properties"},
                            {"sheet", "tab", "Lumavault"},
                            {"sheet", "shown", "104"},
                            {"sheet", "choose", "104", "Status"},
                            {"sheet", "snapshot", Root() + "/propspage.html"},
                            {"sheet", "editor", "104", "archived"},
                            {"sheet", "press", "apply"},
                            {"sheet", "press", "ok"}});
    EXPECT_TRUE(Has(Record, "sheet\tPlan.txt Properties\tGeneral,Lumavault")) << ::testing::PrintToString(Record);
    // The values the control draws come from the server: the reviewer bob first.
    EXPECT_EQ(Starting(Record, "sheet\tshown\t104\tbob").size(), 1u) << ::testing::PrintToString(Record);
    EXPECT_TRUE(Starting(Record, "failure").empty()) << ::testing::PrintToString(Record);
    // ItemStatus reads the repository file itself, so this proves that the choice reached the
    // server and not just the page. The result is a Python list with an entry for each item of
    // that name, hence the brackets.
    EXPECT_EQ(ItemStatus("Plan.txt"), "['2']\n") << "archived, the menu's second value";
    EXPECT_EQ(Lint(Root() + "/propspage.html"), "");
}

// The drive's own sheet (the "Drive" class) gets the same server page
// through the drive handler, by the drive's connection.
TEST_F(ExplorerTest, TheDriveLetterGetsTheServerPageOfItsConnection)
{
    Lines Record = Explore({{"open", "Q:\\"},
                            {"select", "."},
                            {"properties"},
                            {"sheet", "tab", "Lumavault"},
                            {"sheet", "read", "312"},
                            {"sheet", "read", "316"}});
    EXPECT_EQ(Starting(Record, "sheet\tread\t"),
              (Lines{"sheet\tread\t312\t\\\\PLV@demo\\Home", "sheet\tread\t316\talice"}))
        << ::testing::PrintToString(Record);
    EXPECT_EQ(Starting(Record, "AddPages\t{22E85B01-9725-11D3-BA5D-00104BC64064}\t0x00000000\t1").size(), 1u)
        << ::testing::PrintToString(Record);
}

// With the installer's PermissionsTab option the permissions page follows
// the properties page and hands the outside control the server, the item
// (its Name the drive path) and the read-only switch, in that order; OK
// applies it.
TEST_F(ExplorerTest, ThePermissionsTabHostsTheOutsideControlBesideTheProperties)
{
    // The option is written before Explore starts plvexplorer, so the new process finds it already
    // in place.
    HKEY Options = NULL;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &Options, nullptr),
              ERROR_SUCCESS);
    DWORD On = 1;
    ASSERT_EQ(RegSetValueExW(Options, u"PermissionsTab", 0, REG_DWORD, (const BYTE*)&On, 4), ERROR_SUCCESS);
    RegCloseKey(Options);
    Lines Record = Explore({{"open", "\\\\PLV@demo\\Home\\Projects\\Harbour bridge"},
                            {"select", "Plan.txt"},
                            {"properties"},
                            {"sheet", "tab", "Lumavault-Berechtigungen"},
                            {"sheet", "press", "ok"}});
    // Without the option the sheet has a single page titled "Lumavault"; with it, that page is
    // called "Lumavault-Eigenschaften" and the permissions page comes after it.
    EXPECT_TRUE(Has(Record, "sheet\tPlan.txt Properties\tGeneral,Lumavault-Eigenschaften,Lumavault-Berechtigungen"))
        << ::testing::PrintToString(Record);
    EXPECT_TRUE(Starting(Record, "failure").empty()) << ::testing::PrintToString(Record);
    std::string Log = PlvTest_ReadFile(Root() + "/C/PermissionsCtrl.log");
    // Carriage returns are dropped so that the log can be compared with plain "\n" line ends.
    Log.erase(std::remove(Log.begin(), Log.end(), '\r'), Log.end());
    // Comparing the whole log checks the order of the calls and also that nothing else was logged,
    // such as a second Apply.
    EXPECT_EQ(Log, "Server\nItem \\\\PLV@demo\\Home\\Projects\\Harbour bridge\\Plan.txt\nReadOnly 0\nApply\n");
}

}  // namespace
