// The context menus of the drive in plvexplorer: which menu each kind of
// item gets, the items' states, verbs and help texts, the default item, and
// the dispatch of a chosen item to its command.
#include "commanddrive.h"

#include "shellext/offlinecommands.h"

namespace {

typedef CommandDriveTest ContextMenuTest;

// The items of the menu as "text state" (the host lists texts without
// their accelerators), separators as "-".
std::string MenuOf(const CommandLines& Record)
{
    std::string Out;
    for (const std::string& Line : Record) {
        if (Line.rfind("item\t", 0) != 0)
            continue;
        std::string Text = CommandField(Line, 2), State = CommandField(Line, 3);
        Out += (Out.empty() ? "" : "|") + (Text.empty() ? std::string("-") : Text + (State == "-" ? "" : " " + State));
    }
    return Out;
}

const char FileMenu[] = "-|Auschecken|Sperren|Entsperren|-|Neue Version einchecken|Versionsverlauf anzeigen|-|"
                        "In Browser öffnen|Lumavault-URL kopieren|Weiterleiten|"
                        "In Lumavault Offline-Bibliothek einschließen";

TEST_F(ContextMenuTest, EachKindOfItemGetsItsMenu)
{
    LvComPtr<IItemObj> Plan;
    ASSERT_EQ(ResolveServerObject(TRUE, u"\\\\PLV@srv\\Home\\Projects\\Plan.txt", Plan.Put()), S_OK);
    ASSERT_EQ(CmdIncludeFileOffline(NULL, Plan.Get(), u"\\\\PLV@srv\\Home\\Projects\\Plan.txt", NULL), S_OK);
    const struct {
        const char* Folder;
        const char* Item;
        std::string Menu;
    } Cases[] = {
        {"\\\\PLV@srv\\Home\\Projects", "Notes.txt", FileMenu},
        // In the library: the removal before the checked include item.
        {"\\\\PLV@srv\\Home\\Projects", "Plan.txt",
         "-|Auschecken|Sperren|Entsperren|-|Neue Version einchecken|Versionsverlauf anzeigen|-|"
         "In Browser öffnen|Lumavault-URL kopieren|Weiterleiten|Aus Lumavault Offline-Bibliothek entfernen|"
         "In Lumavault Offline-Bibliothek einschließen checked"},
        {"\\\\PLV@srv\\Home", "Projects",
         "-|Dokument(e) einchecken|Sammlung erstellen|-|Alle sperren|Alle entsperren|-|"
         "Lumavault-Handle anzeigen|-|In Browser öffnen|Lumavault-URL kopieren|"
         "In Lumavault Offline-Bibliothek einschließen"},
        {"\\\\PLV@srv\\Home", ".",
         "-|Dokument(e) einchecken grayed|Sammlung erstellen|-|Alle sperren grayed|Alle entsperren grayed|-|"
         "Lumavault-Handle anzeigen|-|In Browser öffnen|Lumavault-URL kopieren|"
         "In Lumavault Offline-Bibliothek einschließen grayed"},
        {"\\\\PLV@srv\\Home", "(Mehr Umgebungen)", "-|Sammlung zuweisen|Datei zuweisen"},
        {"\\\\PLV@srv\\Home", "Readme.txt", ""},
        {"\\\\PLV@srv\\Home\\Projects", "Site.url", "-|Lumavault-URL kopieren"},
        {"\\\\PLV@srv\\Offline Files", "Plan.txt",
         "-|Einchecken|Sperren|Entsperren|Neueste Version abrufen|Versionsverlauf anzeigen|-|"
         "In Browser öffnen|Lumavault-URL kopieren|Gehe zu Serverdatei|Serververknüpfung entfernen"},
        {"\\\\PLV@srv\\Offline Files", ".",
         "-|Datei von Server abrufen|Einchecken|Alle sperren grayed|Alle entsperren grayed|-|In Browser öffnen grayed|"
         "Lumavault-URL kopieren grayed|Gehe zu Serverordner grayed|Serververknüpfung entfernen grayed"},
    };
    for (const auto& C : Cases) {
        Lines Record = Explore({{"open", C.Folder}, {"select", C.Item}, {"menu", "normal"}});
        EXPECT_EQ(MenuOf(Record), C.Menu) << C.Folder << "\\" << C.Item << "\n" << ::testing::PrintToString(Record);
    }
}

TEST_F(ContextMenuTest, TheItemsCarryTheirVerbsAndHelpTexts)
{
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "normal"}});
    Lines Items = Starting(Record, "item\t");
    auto Find = [&](const std::string& Text) {
        for (const std::string& Line : Items)
            if (FieldOf(Line, 2) == Text)
                return FieldOf(Line, 4) + " | " + FieldOf(Line, 5);
        return std::string("missing");
    };
    EXPECT_EQ(Find("Auschecken"), "plvcheckout | Die Datei vom Lumavault-Server auschecken und in einer verknüpften "
                                   "Anwendung bearbeiten.");
    EXPECT_EQ(Find("Neue Version einchecken"), "plvaddversion | Im Dialogfeld \"Durchsuchen\" eine lokale Datei "
                                                "auswählen und als neue Version einer Serverdatei übertragen.");
    EXPECT_EQ(Find("Lumavault-URL kopieren"), "plvcopyurl | Die URL der ausgewählten Datei in die Zwischenablage "
                                               "kopieren.");
    // Commands without a verb answer the host's question with a refusal.
    Record = Explore({{"open", "\\\\PLV@srv\\Home"}, {"select", "Projects"}, {"menu", "normal"}});
    for (const std::string& Line : Starting(Record, "item\t")) {
        if (FieldOf(Line, 2) == "Lumavault-Handle anzeigen") {
            EXPECT_EQ(FieldOf(Line, 4), "(0x80070057)") << Line;
        }
    }
}

TEST_F(ContextMenuTest, TheCheckoutIsTheDefaultOnlyWhenTheOptionsSaySo)
{
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "default"}});
    EXPECT_EQ(MenuOf(Record), "");
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\General", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD One = 1;
    ASSERT_EQ(RegSetValueExW(Key, u"ContextMenuOptions", 0, REG_DWORD, (const BYTE*)&One, sizeof One), ERROR_SUCCESS);
    RegCloseKey(Key);
    Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "default"}});
    EXPECT_EQ(MenuOf(Record), "Auschecken default");
    EXPECT_EQ(Starting(Record, "QueryContextMenu\t").size(), 1u);
    EXPECT_NE(Starting(Record, "QueryContextMenu\t").front().find("\t0x00000003"), std::string::npos)
        << ::testing::PrintToString(Record);
    // A folder gets no default; a file's full menu marks the checkout.
    Record = Explore({{"open", "\\\\PLV@srv\\Home"}, {"select", "Projects"}, {"menu", "default"}});
    EXPECT_EQ(MenuOf(Record), "");
    Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "normal"}});
    EXPECT_NE(MenuOf(Record).find("|Auschecken default|"), std::string::npos) << MenuOf(Record);
}

// Command 2 locks the document for the user and starts its editor.
TEST_F(ContextMenuTest, CheckingOutFromTheMenuLocksAndEdits)
{
    const struct {
        const char16_t* Key;
        std::u16string Text;
    } Classes[] = {{u"Software\\Classes\\.txt", u"Text.Document"},
                   {u"Software\\Classes\\Text.Document\\shell\\edit\\command", u"plvtable.exe \"%1\""}};
    for (const auto& C : Classes) {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, C.Key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        RegSetValueExW(Key, u"", 0, REG_SZ, (const BYTE*)C.Text.c_str(), (DWORD)(C.Text.size() + 1) * 2);
        RegCloseKey(Key);
    }
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                            {"select", "Plan.txt"},
                            {"menu", "normal"},
                            {"invoke", "item", "Auschecken"}});
    EXPECT_EQ(Starting(Record, "InvokeCommand\t").size(), 1u) << ::testing::PrintToString(Record);
    EXPECT_EQ(ItemValue("Plan.txt", "i.get('locked_by')"), "['User-5']\n");
    std::vector<std::string> Executions = ShellTest_Executions();
    ASSERT_FALSE(Executions.empty());
    EXPECT_EQ(Executions.back().rfind("edit\t\\\\PLV@srv\\Home\\Projects\\Plan.txt\t", 0), 0u) << Executions.back();
}

// A command for one item refuses a selection of several; the dispatch
// answers S_OK whatever the command did.
TEST_F(ContextMenuTest, ASingleItemCommandRefusesASelectionOfSeveral)
{
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                            {"select", "Plan.txt", "Notes.txt"},
                            {"menu", "normal"},
                            {"invoke", "item", "Versionsverlauf anzeigen"}},
                           "OK Mehrfachauswahl\n");
    EXPECT_EQ(Starting(Record, "InvokeCommand\t").size(), 1u);
    EXPECT_NE(Starting(Record, "InvokeCommand\t").front().find("\t0x00000000"), std::string::npos)
        << ::testing::PrintToString(Record);
    EXPECT_NE(ShownBoxes().find("Dieser Befehl steht bei einer Mehrfachauswahl nicht zur Verf"), std::string::npos)
        << ShownBoxes();
    EXPECT_EQ(ItemValue("Plan.txt", "i.get('locked_by')"), "[None]\n");
}

}  // namespace
