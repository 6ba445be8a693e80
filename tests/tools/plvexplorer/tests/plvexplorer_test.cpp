// The test host drives the registered test extension as the shell would:
// its context menu, overlays, property page, drop handler and drop menu,
// each call visible in the host's record.
#include "tests/tools/plvexplorer/testext/testext.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Serves both ways of the exchange: the fields of one script step going in, and the lines of the
// host's record coming out.
typedef std::vector<std::string> Lines;

// Writes the id in the braced, upper-case form the record uses, since the tests compare whole
// lines. The text takes 38 characters: 32 digits, 4 dashes and 2 braces, so with its NUL it fits
// the 40 of the buffer.
std::string Guid(const GUID& G)
{
    char Text[40];
    snprintf(Text, sizeof Text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)G.Data1, G.Data2,
             G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
    return Text;
}

// Gives each test a fresh set of files and a registered extension. What is made below C/ in the
// test root is what the scripts name as C:\, so "C/Data/a.txt" here is C:\Data\a.txt to the host.
class ExplorerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // An ASSERT inside Register returns from Register alone. This wrapper carries the failure
        // on, so the setup stops here instead of running tests without the extension.
        ASSERT_NO_FATAL_FAILURE(Register(true));
        Make("C/Data/a.txt", "alpha\n");
        Make("C/Data/b-marked.bin", "bravo\n");
        Make("C/Data/c-marked.txt", "charlie\n");
        Make("C/Data/Report.plvdoc", "report\n");
        std::filesystem::create_directories(Root() + "/C/Data/Sub");
        Make("C/Drops/one.txt", "first dropped file\n");
        Make("C/Drops/two.txt", "second\n");
        // The length is given because the bytes begin with a NUL: built from the literal alone the
        // string would be empty. The 9 are three binary bytes, the blank and "third".
        Make("C/Drops/three.bin", std::string("\x00\x01\xFF third", 9));
    }

    // Runs the registration program on the extension, with -u put before the library's name to
    // undo it. The function returns void because ASSERT_EQ needs that.
    void Register(bool On)
    {
        // The status starts as a failure, so it has to be set to 0 before the assertion below can
        // pass.
        int Status = -1;
        std::vector<std::string> Argv = {PLV_REGSVR};
        if (!On)
            Argv.push_back("-u");
        Argv.push_back("PlvTestExt.dll");
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }

    void Make(const std::string& Below, const std::string& Bytes)
    {
        std::filesystem::path Path = Root() + "/" + Below;
        std::filesystem::create_directories(Path.parent_path());
        // The stream is a temporary, so the file is flushed and closed by the end of the
        // statement. Binary mode keeps the bytes as given.
        std::ofstream(Path, std::ios::binary) << Bytes;
    }
    std::string Read(const std::string& Below) { return PlvTest_ReadFile(Root() + "/" + Below); }

    // Runs the host on the script (one step a line, fields separated by
    // blanks-free tabs); its record, one line each.
    Lines Run(const std::vector<Lines>& Script, int ExpectedStatus = 0)
    {
        std::string File = Root() + "/script.txt";
        std::ofstream Out(File);
        for (const Lines& Step : Script) {
            // The tab goes before each field but the first: {"select", "a.txt"} becomes "select",
            // a tab, "a.txt".
            for (size_t I = 0; I < Step.size(); I++)
                Out << (I ? "\t" : "") << Step[I];
            Out << "\n";
        }
        // The script must be closed before the host starts, or lines still in the stream's buffer
        // would be missing from what it reads.
        Out.close();
        int Status = -1;
        std::string Output = PlvTest_RunProgram({PLV_EXPLORER, File}, &Status);
        // This is an EXPECT, so a wrong status is reported with the whole output and the record
        // still goes back to the test. WIFEXITED comes first because the exit code has a meaning
        // only for a process that ended by itself, not by a signal.
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == ExpectedStatus) << Output;
        Lines Record;
        std::istringstream In(Output);
        for (std::string Line; std::getline(In, Line);)
            Record.push_back(Line);
        return Record;
    }

    // The lines that begin with Prefix (a tab ends each field).
    static Lines Starting(const Lines& Record, const std::string& Prefix)
    {
        Lines Out;
        // With the position 0, rfind tries the start of the line alone. The match is
        // case-sensitive, which keeps "Drop" and "drop" lines apart, and the lines found stay in
        // the order they were recorded.
        for (const std::string& Line : Record)
            if (Line.rfind(Prefix, 0) == 0)
                Out.push_back(Line);
        return Out;
    }
    // The texts of the menu's items, each with its verb when it has one.
    static Lines Items(const Lines& Record)
    {
        Lines Out;
        for (const std::string& Line : Starting(Record, "item\t")) {
            std::vector<std::string> F;
            std::istringstream Split(Line);
            for (std::string Field; std::getline(Split, Field, '\t');)
                F.push_back(Field);
            // The fields used are the text in F[2], the state in F[3] ("-" for none) and the verb
            // in F[4], so an item line needs at least four fields. "Test Open", "default" and
            // "plvopen" give "Test Open = plvopen (default)"; an item without a verb has no fifth
            // field and leaves out the " = " part.
            Out.push_back(F[2] + (F.size() > 4 ? " = " + F[4] : "") + (F[3] != "-" ? " (" + F[3] + ")" : ""));
        }
        return Out;
    }
};

TEST_F(ExplorerTest, TheContextMenuMergesTheHandlersItemsInEachModeAndRunsTheirCommands)
{
    const std::string Menu = Guid(CLSID_PlvTestMenu);
    // One row is one opening of the menu. The flags join the window's kind and the mode: exploring
    // (0x4) with extended verbs (0x100) gives 0x104, and asking for the default item alone gives
    // 0x1.
    struct Case {
        const char* Window;
        const char* Select;
        const char* Mode;
        const char* Key;    // the class key the handler is registered under
        const char* Flags;
        Lines Items;
    } Cases[] = {
        {"open", "a.txt", "normal", "*", "0x0",
         {"Test Open = plvopen (default)", "Test Say = plvsay", "Test More (popup)"}},
        {"open", "a.txt", "default", "*", "0x1", {"Test Open = plvopen (default)"}},
        {"explore", "a.txt", "extended", "*", "0x104",
         {"Test Open = plvopen (default)", "Test Say = plvsay", "Test More (popup)", "Test Extended = plvextended"}},
        {"open", "Sub", "normal", "Directory", "0x0",
         {"Test Open = plvopen (default)", "Test Say = plvsay", "Test More (popup)"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Select) + " " + C.Mode);
        Lines Record = Run({{C.Window, "C:\\Data"}, {"select", C.Select}, {"menu", C.Mode}});
        // One side is made a std::string so that the characters are compared; two const char
        // pointers would be compared as addresses.
        EXPECT_EQ(Starting(Record, "window\t"),
                  Lines{std::string("window\t") + (C.Window == std::string("open") ? "CabinetWClass" : "ExploreWClass") +
                        "\tC:\\Data\topen"});
        // Comparing the complete list also shows that the handler was loaded once and that no
        // other handler was.
        EXPECT_EQ(Starting(Record, "load\t"), Lines{"load\tContextMenuHandlers\t" + Menu + "\t" + C.Key + "\t0x00000000"});
        EXPECT_EQ(Starting(Record, "ext\tInitialize"),
                  Lines{std::string("ext\tInitialize\tmenu\tC:\\Data\tC:\\Data\\") + C.Select});
        // The low part of a successful result tells how far the handler's command ids reach, not
        // how many items are shown. It is 4 in normal mode too, where three items appear, and 1
        // when the default item stands alone.
        EXPECT_EQ(Starting(Record, "QueryContextMenu\t"),
                  Lines{"QueryContextMenu\t" + Menu + "\t0\t1\t" + C.Flags + "\t0x0000000" +
                        (C.Mode == std::string("default") ? "1" : "4")});
        EXPECT_EQ(Items(Record), C.Items);
    }

    // Two files: a command by verb, then one of the submenu the handler
    // fills when it opens, by its id.
    Lines Record = Run({{"open", "C:\\Data"},
                        {"select", "a.txt", "b-marked.bin"},
                        {"menu", "extended"},
                        {"popup", "Test More"},
                        {"list"},
                        {"invoke", "verb", "plvsay"},
                        {"invoke", "item", "Test More\\Count items"},
                        {"invoke", "verb", "plvnothing"}},
                       2);
    // Opening the submenu sends this message to the handler, which fills it then. That is why the
    // script has "popup" before "list" and before the command inside the submenu.
    EXPECT_EQ(Starting(Record, "HandleMenuMsg2\t"),
              Lines{"HandleMenuMsg2\t" + Menu + "\tWM_INITMENUPOPUP\tTest More\t0x00000000\t0"});
    Lines Listed = Items(Record);
    EXPECT_EQ(std::count(Listed.begin(), Listed.end(), "Test More\\Count items = plvcount"), 1) << Listed.size();
    const std::string Files = "C:\\Data\\a.txt;C:\\Data\\b-marked.bin";
    // The second command went out by id, yet the extension reports it as plvcount, so id and verb
    // lead to the same command. The unknown verb leaves no line here.
    EXPECT_EQ(Starting(Record, "ext\tInvokeCommand"),
              (Lines{"ext\tInvokeCommand\tmenu\tplvsay\t" + Files + "\tshift",
                     "ext\tInvokeCommand\tmenu\tplvcount\t" + Files + "\tshift"}));
    // The host's side has three calls, the last answered with E_FAIL (0x80004005) for a verb the
    // handler does not know. This is the script for which Run expects exit status 2.
    EXPECT_EQ(Starting(Record, "InvokeCommand\t"),
              (Lines{"InvokeCommand\t" + Menu + "\tverb\tplvsay\t0x00000000",
                     "InvokeCommand\t" + Menu + "\tid\t2\t0x00000000",
                     "InvokeCommand\t" + Menu + "\tverb\tplvnothing\t0x80004005"}));
}

TEST_F(ExplorerTest, OverlaysAreTakenInKeyOrderAndTheHighestPriorityClaimsAnItem)
{
    Lines Record = Run({{"open", "C:\\Data"},
                        {"overlays", "a.txt", "b-marked.bin", "c-marked.txt", "Sub", "Report.plvdoc"}});
    // The two blanks are part of the key's name and sort before letters, so this handler comes
    // first. They have to be kept in the expected texts below as well.
    EXPECT_EQ(Starting(Record, "load\t"),
              (Lines{"load\tShellIconOverlayIdentifiers\t" + Guid(CLSID_PlvTestMarkedOverlay) + "\t  PlvTestMarked\t0x00000000",
                     "load\tShellIconOverlayIdentifiers\t" + Guid(CLSID_PlvTestTextOverlay) + "\tPlvTestText\t0x00000000"}));
    // A lower number is a higher priority, 0 being the highest. PlvTestText therefore wins
    // c-marked.txt, although PlvTestMarked is loaded and asked before it.
    EXPECT_EQ(Starting(Record, "GetPriority\t"),
              (Lines{"GetPriority\t  PlvTestMarked\t0x00000000\t5", "GetPriority\tPlvTestText\t0x00000000\t0"}));
    Lines Info = Starting(Record, "GetOverlayInfo\t");
    ASSERT_EQ(Info.size(), 2u);
    // Only the end of the line is looked for, which leaves the library's folder open. A negative
    // icon index names a resource id, and the flags 3 say that both the file (1) and the index (2)
    // were filled in.
    EXPECT_NE(Info[0].find("PlvTestExt.dll\t-101\t3"), std::string::npos) << Info[0];
    EXPECT_NE(Info[1].find("PlvTestExt.dll\t-102\t3"), std::string::npos) << Info[1];
    // Each item is asked of both, in key order; a file both claim shows the
    // one of the higher priority.
    EXPECT_EQ(Starting(Record, "IsMemberOf\t  PlvTestMarked").size(), 5u);
    EXPECT_EQ(Starting(Record, "IsMemberOf\tPlvTestText").size(), 5u);
    // The 16 is the directory attribute handed to the handler, and the result 1 is S_FALSE, a
    // successful call that says "not a member".
    EXPECT_EQ(Starting(Record, "IsMemberOf\t  PlvTestMarked\tC:\\Data\\Sub\t16\t"),
              Lines{"IsMemberOf\t  PlvTestMarked\tC:\\Data\\Sub\t16\t0x00000001"});
    EXPECT_EQ(Starting(Record, "claims\t"), (Lines{"claims\tC:\\Data\\a.txt\tPlvTestText",
                                                   "claims\tC:\\Data\\b-marked.bin\t  PlvTestMarked",
                                                   "claims\tC:\\Data\\c-marked.txt\tPlvTestText",
                                                   "claims\tC:\\Data\\Sub\t-", "claims\tC:\\Data\\Report.plvdoc\t-"}));
}

TEST_F(ExplorerTest, ThePropertyPageIsAddedToTheSheetAndHearsApply)
{
    // The script is text, so the control ids from the extension's header are turned into decimal
    // strings.
    const std::string Note = std::to_string(IDC_PLVTESTPAGE_NOTE), File = std::to_string(IDC_PLVTESTPAGE_FILE);
    // A page's controls exist once its tab has been shown, so the script turns to Test Page before
    // it reads or types there. It goes back to General before OK, which shows that a page out of
    // sight still hears the closing apply.
    Lines Record = Run({{"open", "C:\\Data"},
                        {"select", "c-marked.txt"},
                        {"properties"},
                        {"sheet", "read", "1001"},
                        {"sheet", "tab", "Test Page"},
                        {"sheet", "read", File},
                        {"sheet", "type", Note, "checked by hand"},
                        {"sheet", "press", "apply"},
                        {"sheet", "tab", "General"},
                        {"sheet", "press", "ok"}});
    EXPECT_EQ(Starting(Record, "load\t"),
              Lines{"load\tPropertySheetHandlers\t" + Guid(CLSID_PlvTestPage) + "\t*\t0x00000000"});
    EXPECT_EQ(Starting(Record, "AddPages\t"), Lines{"AddPages\t" + Guid(CLSID_PlvTestPage) + "\t0x00000000\t1"});
    // Typing and pressing leave no "sheet" line. Tabs count from 0, so Test Page is 1 and General
    // is 0.
    EXPECT_EQ(Starting(Record, "sheet\t"),
              (Lines{"sheet\tc-marked.txt Properties\tGeneral,Test Page", "sheet\tread\t1001\tc-marked.txt",
                     "sheet\ttab\tc-marked.txt Properties\t1", "sheet\tread\t" + File + "\tc-marked.txt",
                     "sheet\ttab\tc-marked.txt Properties\t0"}));
    // Apply reaches the page, and OK applies once more as the sheet closes.
    EXPECT_EQ(Starting(Record, "ext\tApply"), (Lines{"ext\tApply\tc-marked.txt\tchecked by hand\topen",
                                                     "ext\tApply\tc-marked.txt\tchecked by hand\tclosing"}));
    EXPECT_EQ(Starting(Record, "PropertySheet\t"), Lines{"PropertySheet\t1"});
    EXPECT_EQ(Starting(Record, "failure\t"), Lines{});

    // A folder has no page of the extension: the sheet has the host's alone.
    Record = Run({{"open", "C:\\Data"}, {"select", "Sub"}, {"properties"}, {"sheet", "press", "cancel"}});
    // The handler is registered for files under "*", which does not cover the folder Sub.
    EXPECT_EQ(Starting(Record, "sheet\t"), Lines{"sheet\tSub Properties\tGeneral"});
    EXPECT_EQ(Starting(Record, "PropertySheet\t"), Lines{"PropertySheet\t0"});
}

TEST_F(ExplorerTest, ThreeFilesDroppedOnADocumentGoToItsDropHandler)
{
    const std::string Drop = Guid(CLSID_PlvTestDrop);
    Lines Record = Run({{"open", "C:\\Data"},
                        {"drop", "Report.plvdoc", "C:\\Drops\\one.txt", "C:\\Drops\\two.txt", "C:\\Drops\\three.bin"},
                        {"drop", "a.txt", "C:\\Drops\\one.txt"}});
    EXPECT_EQ(Starting(Record, "load\t"), Lines{"load\tDropHandler\t" + Drop + "\tPlvTestDoc\t0x00000000"});
    // The handler learns its target through Load before any drag call, as it needs the document's
    // path when the files arrive.
    EXPECT_EQ(Starting(Record, "ext\t"),
              (Lines{"ext\tLoad\tC:\\Data\\Report.plvdoc", "ext\tDragEnter\tC:\\Data\\Report.plvdoc\tcopy",
                     "ext\tDrop\tC:\\Data\\Report.plvdoc\tC:\\Drops\\one.txt;C:\\Drops\\two.txt;C:\\Drops\\three.bin"}));
    // The prefix has no tab so that it takes in both DragEnter and DragOver. The extension's own
    // lines begin with "ext" and stay out.
    EXPECT_EQ(Starting(Record, "Drag"), (Lines{"DragEnter\t" + Drop + "\t0x00000000\tcopy",
                                               "DragOver\t" + Drop + "\t0x00000000\tcopy"}));
    EXPECT_EQ(Starting(Record, "Drop\t"), Lines{"Drop\t" + Drop + "\t0x00000000\tcopy"});
    // The document keeps its old text and gains each file behind a heading, in the order dropped.
    // The last part again needs its length because of the NUL.
    EXPECT_EQ(Read("C/Data/Report.plvdoc"), "report\n== one.txt ==\nfirst dropped file\n== two.txt ==\nsecond\n"
                                            "== three.bin ==\n" +
                                                std::string("\x00\x01\xFF third", 9));
    // A text file has no drop handler, so the second drop ends in this line and adds no load line
    // above.
    EXPECT_EQ(Starting(Record, "drop\t"), Lines{"drop\tC:\\Data\\a.txt\tno drop handler"});
}

TEST_F(ExplorerTest, TheDropMenuOfAFolderCopiesTheDroppedFilesIntoIt)
{
    Lines Record = Run({{"open", "C:\\Data"},
                        {"dropmenu", "Sub", "C:\\Drops\\one.txt", "C:\\Drops\\two.txt", "C:\\Drops\\three.bin"},
                        {"invoke", "item", "Test copy here"}});
    EXPECT_EQ(Starting(Record, "load\t"),
              Lines{"load\tDragDropHandlers\t" + Guid(CLSID_PlvTestDropMenu) + "\tDirectory\t0x00000000"});
    // Here the folder is the drop's target and the list holds the dropped files. In the context
    // menu's Initialize line the folder is the one that contains the selected items.
    EXPECT_EQ(Starting(Record, "ext\tInitialize"),
              Lines{"ext\tInitialize\tdropmenu\tC:\\Data\\Sub\tC:\\Drops\\one.txt;C:\\Drops\\two.txt;C:\\Drops\\three.bin"});
    EXPECT_EQ(Items(Record), Lines{"Test copy here = plvcopyhere"});
    // Each copy is compared with its source as a whole string, so three.bin is checked past its
    // leading NUL.
    for (const char* Name : {"one.txt", "two.txt", "three.bin"})
        EXPECT_EQ(Read(std::string("C/Data/Sub/") + Name), Read(std::string("C/Drops/") + Name)) << Name;
    EXPECT_EQ(Starting(Record, "ext\tcopy").size(), 3u);
}

TEST_F(ExplorerTest, AnUnregisteredExtensionIsNoLongerLoaded)
{
    // SetUp has registered the extension already, so this removes a registration that was in
    // place.
    ASSERT_NO_FATAL_FAILURE(Register(false));
    Lines Record = Run({{"open", "C:\\Data"},
                        {"select", "a.txt"},
                        {"menu", "normal"},
                        {"overlays", "a.txt"},
                        {"drop", "Report.plvdoc", "C:\\Drops\\one.txt"}});
    EXPECT_EQ(Starting(Record, "load\t"), Lines{});
    EXPECT_EQ(Items(Record), Lines{});
    // The overlay step still runs and answers "-" for no claim. Run's default status of 0 also
    // requires the host to get through the script without the extension.
    EXPECT_EQ(Starting(Record, "claims\t"), Lines{"claims\tC:\\Data\\a.txt\t-"});
    EXPECT_EQ(Read("C/Data/Report.plvdoc"), "report\n");
}
}
