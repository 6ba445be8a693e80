// The menus' commands run in plvexplorer on the real drive: lock and
// unlock of files and folders, the check-in of new versions, and the copy
// of an item's address.
#include "commanddrive.h"

namespace {

class MenuCommandsTest : public CommandDriveTest {
protected:
    // Who holds each document's lock on the server, in the names' order.
    std::string Holders(std::initializer_list<const char*> Names)
    {
        std::string Out;
        for (const char* Name : Names)
            Out += ItemValue(Name, "i.get('locked_by')");
        return Out;
    }
    Lines LockRun(const char* Item, const std::string& Boxes = "")
    {
        return Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                        {"select", "Plan.txt", "Notes.txt", "Sub"},
                        {"menu", "normal"},
                        {"invoke", "item", Item}},
                       Boxes);
    }
};

TEST_F(MenuCommandsTest, LockAndUnlockReachEveryFileOfTheSelectionAndItsFolders)
{
    LockRun("Sperren");
    EXPECT_EQ(Holders({"Plan.txt", "Notes.txt", "Draft.txt", "Final.txt"}),
              "['User-5']\n['User-5']\n['User-5']\n['User-5']\n");
    EXPECT_EQ(ShownBoxes(), "");
    LockRun("Entsperren");
    EXPECT_EQ(Holders({"Plan.txt", "Notes.txt", "Draft.txt", "Final.txt"}), "[None]\n[None]\n[None]\n[None]\n");
    EXPECT_EQ(ShownBoxes(), "");
}

// "Ja" to the skip question after the first refused lock passes over the
// next refusal without asking; the folder's files are still locked.
TEST_F(MenuCommandsTest, YesToTheSkipQuestionPassesOverTheRestsPermissionProblems)
{
    QueueFault("Lock", "unavailable=1");
    QueueFault("Lock", "unavailable=1");
    LockRun("Sperren", "YES Berechtigungsproblem\n");
    EXPECT_EQ(Holders({"Plan.txt", "Notes.txt", "Draft.txt", "Final.txt"}),
              "[None]\n[None]\n['User-5']\n['User-5']\n");
    std::string Shown = ShownBoxes();
    EXPECT_NE(Shown.find("übergehen"), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find("übergehen"), Shown.rfind("übergehen")) << "asked once: " << Shown;
}

// Bob's lock is left to him: the box says so and the run goes on.
TEST_F(MenuCommandsTest, AFileLockedByAnotherUserIsReportedAndLeftAlone)
{
    Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
             {"select", "Kept.txt", "Notes.txt"},
             {"menu", "normal"},
             {"invoke", "item", "Sperren"}},
            "OK anderen Benutzer\n");
    EXPECT_EQ(Holders({"Kept.txt", "Notes.txt"}), "['User-6']\n['User-5']\n");
    EXPECT_NE(ShownBoxes().find("Die Datei wurde bereits durch einen anderen Benutzer gesperrt."), std::string::npos)
        << ShownBoxes();
}

}  // namespace
