// The context menus of the drive in plvexplorer: which menu each kind of
// item gets, the items' states, verbs and help texts, the default item, and
// the dispatch of a chosen item to its command.
#include "commanddrive.h"

#include "shellext/copyurl.h"
#include "shellext/offlinecommands.h"

#include "ole/clipboard.h"
#include "testing/uishot.h"

#include <fstream>
#include <iterator>

namespace {

// Plays scripts in plvexplorer through the fixture and judges the tab-separated record it prints,
// its message box log, or what a command left on the server, on the clipboard or on disk. A script
// opens a folder and selects items before it asks for a menu, and a menushot or invoke step
// follows the menu it refers to. MenuOf flattens a record into one string, so that a whole menu is
// compared at once. Registry values and offline files are prepared in this process before the
// explorer starts on the same root. One test calls BuildObjectUrl directly instead.
typedef CommandDriveTest ContextMenuTest;

// The items of the menu as "text state" (the host lists texts without
// their accelerators), separators as "-".
std::string MenuOf(const CommandLines& Record)
{
    std::string Out;
    for (const std::string& Line : Record) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // that drops the records of other steps.
        if (Line.rfind("item\t", 0) != 0)
            continue;
        std::string Text = CommandField(Line, 2), State = CommandField(Line, 3);
        // Field 2 is the text and field 3 the state, where "-" means no state. "Auschecken" with
        // "default" becomes "Auschecken default", with "-" just "Auschecken", and an empty text
        // becomes the "-" of a separator.
        Out += (Out.empty() ? "" : "|") + (Text.empty() ? std::string("-") : Text + (State == "-" ? "" : " " + State));
    }
    // An empty result means that the record lists no items, which is what the tests expect where a
    // menu must add nothing.
    return Out;
}

// Plan.txt in the offline library: its menu offers the removal and checks
// the include item.
void IncludePlanOffline()
{
    // The command runs in this process, so the explorer runs that follow find the file already in
    // the library. A failed ASSERT leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    LvComPtr<IItemObj> Plan;
    ASSERT_EQ(ResolveServerObject(TRUE, u"\\\\PLV@srv\\Home\\Projects\\Plan.txt", Plan.Put()), S_OK);
    ASSERT_EQ(CmdIncludeFileOffline(NULL, Plan.Get(), u"\\\\PLV@srv\\Home\\Projects\\Plan.txt", NULL), S_OK);
}

// The menu of a file outside the offline library. It begins with the separator that sets the added
// items off, and the order is part of what is checked.
const char FileMenu[] = "-|Auschecken|Sperren|Entsperren|-|Neue Version einchecken|Versionsverlauf anzeigen|-|"
                        "In Browser öffnen|Lumavault-URL kopieren|Weiterleiten|"
                        "In Lumavault Offline-Bibliothek einschließen";

TEST_F(ContextMenuTest, EachKindOfItemGetsItsMenu)
{
    // Has to come before the table is played: the removal item of Plan.txt in Projects and the two
    // cases in Offline Files depend on it.
    ASSERT_NO_FATAL_FAILURE(IncludePlanOffline());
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
    // Each case is a new explorer process with a script of its own, so no selection or menu
    // carries over from the case before.
    for (const auto& C : Cases) {
        Lines Record = Explore({{"open", C.Folder}, {"select", C.Item}, {"menu", "normal"}});
        EXPECT_EQ(MenuOf(Record), C.Menu) << C.Folder << "\\" << C.Item << "\n" << ::testing::PrintToString(Record);
    }
}

// The menus as a person sees them: their pictures pass tools/uishot
// --lint and show the items' mnemonics, bitmaps and grey states.
TEST_F(ContextMenuTest, TheMenusPicturesShowTheirItems)
{
    ASSERT_NO_FATAL_FAILURE(IncludePlanOffline());
    const struct {
        const char* Folder;
        const char* Item;
        const char* Picture;
        // Fragments of the written page: the u element underlines a mnemonic, as the c in
        // Auschecken, the data prefix shows that a bitmap is embedded, and the disabled class
        // marks a grey item.
        std::vector<std::string> Shows;
    } Cases[] = {
        {"\\\\PLV@srv\\Home\\Projects", "Plan.txt", "filemenu.html",
         {"Aus<u>c</u>hecken", "In Lumavault <u>O</u>ffline-Bibliothek einschließen", "data:image/bmp;base64,"}},
        {"\\\\PLV@srv\\Home", "Projects", "foldermenu.html",
         {"<u>D</u>okument(e) einchecken", "Lumavault-<u>H</u>andle anzeigen", "data:image/bmp;base64,"}},
        // The share root: its check-in and lock items grey.
        {"\\\\PLV@srv\\Home", ".", "rootmenu.html", {"static disabled\"", "<u>D</u>okument(e) einchecken"}},
    };
    for (const auto& C : Cases) {
        std::string File = Root() + "/" + C.Picture;
        Lines Record =
            Explore({{"open", C.Folder}, {"select", C.Item}, {"menu", "normal"}, {"menushot", File}});
        // Comparing with a list of one line demands exactly one menushot record, and one that
        // reports the file as written.
        EXPECT_EQ(Starting(Record, "menushot\t"), Lines{"menushot\t" + File + "\twritten"})
            << ::testing::PrintToString(Record);
        int Status = 0;
        // The lint run has to print nothing and also exit with 0; either alone would not do.
        EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "")
            << C.Picture;
        EXPECT_EQ(Status, 0) << C.Picture;
        std::ifstream In(File);
        std::string Page((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        for (const std::string& Shown : C.Shows)
            EXPECT_NE(Page.find(Shown), std::string::npos) << C.Picture << " lacks " << Shown;
    }
}

TEST_F(ContextMenuTest, TheItemsCarryTheirVerbsAndHelpTexts)
{
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "normal"}});
    Lines Items = Starting(Record, "item\t");
    // Looks an item up by its text and joins verb (field 4) and help text (field 5) into one
    // string. An absent item yields "missing", so the comparison fails with a readable reason.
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
    // 0x80070057 is E_INVALIDARG; the host lists the failure code in parentheses where the verb
    // would stand.
    for (const std::string& Line : Starting(Record, "item\t")) {
        if (FieldOf(Line, 2) == "Lumavault-Handle anzeigen") {
            EXPECT_EQ(FieldOf(Line, 4), "(0x80070057)") << Line;
        }
    }
}

TEST_F(ContextMenuTest, TheCheckoutIsTheDefaultOnlyWhenTheOptionsSaySo)
{
    // Run before the registry value is written, to show that a default menu stays empty without
    // the option.
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "default"}});
    EXPECT_EQ(MenuOf(Record), "");
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\General", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD One = 1;
    ASSERT_EQ(RegSetValueExW(Key, u"ContextMenuOptions", 0, REG_DWORD, (const BYTE*)&One, sizeof One), ERROR_SUCCESS);
    RegCloseKey(Key);
    // The same script again. A new explorer process starts for it, so it reads the option just
    // written.
    Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "default"}});
    EXPECT_EQ(MenuOf(Record), "Auschecken default");
    EXPECT_EQ(Starting(Record, "QueryContextMenu\t").size(), 1u);
    // QueryContextMenu returns, in the code part of its HRESULT, the highest command offset used
    // plus one. The value 3 therefore means offset 2, although the menu holds a single item: the
    // checkout keeps its number in the default menu too.
    EXPECT_NE(Starting(Record, "QueryContextMenu\t").front().find("\t0x00000003"), std::string::npos)
        << ::testing::PrintToString(Record);
    // A folder gets no default; a file's full menu marks the checkout.
    Record = Explore({{"open", "\\\\PLV@srv\\Home"}, {"select", "Projects"}, {"menu", "default"}});
    EXPECT_EQ(MenuOf(Record), "");
    Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"select", "Notes.txt"}, {"menu", "normal"}});
    // The bars on both sides make this match the whole entry including its state, not a longer
    // text that contains it.
    EXPECT_NE(MenuOf(Record).find("|Auschecken default|"), std::string::npos) << MenuOf(Record);
}

// Command 2 locks the document for the user and starts its editor.
TEST_F(ContextMenuTest, CheckingOutFromTheMenuLocksAndEdits)
{
    // The shell finds an editor in two steps: the extension names a class, and the class holds the
    // command of its edit verb. Both keys must exist before the checkout, or there is no editor to
    // start for Plan.txt.
    const struct {
        const char16_t* Key;
        std::u16string Text;
    } Classes[] = {{u"Software\\Classes\\.txt", u"Text.Document"},
                   {u"Software\\Classes\\Text.Document\\shell\\edit\\command", u"plvtable.exe \"%1\""}};
    for (const auto& C : Classes) {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, C.Key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        // An empty value name sets the key's default value, where the shell looks for both texts.
        // The size is in bytes and includes the terminator, hence one character more, times two
        // for UTF-16.
        RegSetValueExW(Key, u"", 0, REG_SZ, (const BYTE*)C.Text.c_str(), (DWORD)(C.Text.size() + 1) * 2);
        RegCloseKey(Key);
    }
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                            {"select", "Plan.txt"},
                            {"menu", "normal"},
                            {"invoke", "item", "Auschecken"}});
    EXPECT_EQ(Starting(Record, "InvokeCommand\t").size(), 1u) << ::testing::PrintToString(Record);
    // The lock is read from the server's own data, not from the menu, so it proves that the
    // checkout reached the server.
    EXPECT_EQ(ItemValue("Plan.txt", "i.get('locked_by')"), "['User-5']\n");
    std::vector<std::string> Executions = ShellTest_Executions();
    // Has to stop the test on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(Executions.empty());
    // The entry must begin with the verb and the path; the tab after the path keeps a longer file
    // name from matching.
    EXPECT_EQ(Executions.back().rfind("edit\t\\\\PLV@srv\\Home\\Projects\\Plan.txt\t", 0), 0u) << Executions.back();
}

// A command for one item refuses a selection of several; the dispatch
// answers S_OK whatever the command did.
TEST_F(ContextMenuTest, ASingleItemCommandRefusesASelectionOfSeveral)
{
    // A select step takes several names as further fields. The last argument scripts the answer to
    // the message box, which would otherwise have none.
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                            {"select", "Plan.txt", "Notes.txt"},
                            {"menu", "normal"},
                            {"invoke", "item", "Versionsverlauf anzeigen"}},
                           "OK Mehrfachauswahl\n");
    EXPECT_EQ(Starting(Record, "InvokeCommand\t").size(), 1u);
    // 0x00000000 is S_OK: the refusal reaches the user through the message box, not through the
    // result of InvokeCommand.
    EXPECT_NE(Starting(Record, "InvokeCommand\t").front().find("\t0x00000000"), std::string::npos)
        << ::testing::PrintToString(Record);
    // The text searched for stops before the umlaut of the last word, so the match does not depend
    // on how the log encodes it.
    EXPECT_NE(ShownBoxes().find("Dieser Befehl steht bei einer Mehrfachauswahl nicht zur Verf"), std::string::npos)
        << ShownBoxes();
    EXPECT_EQ(ItemValue("Plan.txt", "i.get('locked_by')"), "[None]\n");
}

// The version history is the outside object's: the menu gives it the owner
// window and the item, then shows it.
TEST_F(ContextMenuTest, VersionHistoryHandsTheItemToTheOutsideWindow)
{
    Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
             {"select", "Notes.txt"},
             {"menu", "normal"},
             {"invoke", "item", "Versionsverlauf anzeigen"}});
    // File-21 is the handle that SeedItems gives Notes.txt. Comparing the whole log also fixes the
    // order: owner and item must be set before Show.
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/VersionHistory.log"), "Owner set\r\nItem File-21\r\nShow\r\n");
}

// The copied address: the Services page of the document by its number;
// with Shift its title before it and a line end after it.
TEST_F(ContextMenuTest, CopyingTheUrlPutsTheDocumentsAddressOnTheClipboard)
{
    // The server's port is known only at run time, so the expected addresses are put together
    // here.
    std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    const struct {
        const char* mode;
        std::string text;
    } Cases[] = {{"normal", Url + "lvweb/Services/Document-21"},
                 {"extended", "Notes.txt:\r\n" + Url + "lvweb/Services/Document-21\r\n"}};
    // The explorer has exited by the time the clipboard is read, so the copied text must outlive
    // the process that put it there.
    for (const auto& C : Cases) {
        Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                 {"select", "Notes.txt"},
                 {"menu", C.mode},
                 {"invoke", "item", "Lumavault-URL kopieren"}});
        ASSERT_TRUE(OpenClipboard(NULL));
        // The clipboard owns the handles it returns: they are locked, copied and unlocked but not
        // freed, and the copies are made before CloseClipboard.
        HANDLE Text = GetClipboardData(CF_UNICODETEXT);
        std::u16string Copied = Text != NULL ? (const WCHAR*)GlobalLock(Text) : u"";
        if (Text != NULL)
            GlobalUnlock(Text);
        // The ANSI text is read as well, since programs that ask only for CF_TEXT should get the
        // same address.
        HANDLE Ansi = GetClipboardData(CF_TEXT);
        std::string CopiedAnsi = Ansi != NULL ? (const char*)GlobalLock(Ansi) : "";
        if (Ansi != NULL)
            GlobalUnlock(Ansi);
        CloseClipboard();
        // Narrowing each character is lossless here because the expected title and address are
        // plain ASCII.
        EXPECT_EQ(std::string(Copied.begin(), Copied.end()), C.text) << C.mode;
        EXPECT_EQ(CopiedAnsi, C.text) << C.mode;
    }
}

TEST_F(ContextMenuTest, ObjectUrlsTakeTheFormTheOptionsAsk)
{
    // The logged-on server is needed because the items below are bound to it and their URLs come
    // out on its address.
    LvComPtr<IServer> Map;
    ASSERT_TRUE(FindServerByName(u"srv", Map.Put()));
    std::string Address = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    std::u16string Server16(Address.begin(), Address.end());
    // The services flag builds on the base address passed in and names the document by number,
    // while viewProps switches that to the handle. The file name is appended as percent-encoded
    // UTF-8, so a space gives %20 and ä gives %C3%A4. A collection yields the same View address
    // from a bare server URL as from a full script URL. The workspace keeps its own URL even with
    // viewProps set, with the title and a line end around it.
    const struct {
        LONG base, type, number;
        const char16_t *handle, *url, *title;
        BOOL services, withTitle, newline, fileName, viewProps;
        std::u16string expected;
    } Cases[] = {
        {3, 3, 12, u"File-12", u"http://h/lvcgi/lv.py/Get/File-12", u"Report.docx", TRUE, FALSE, FALSE, FALSE, FALSE,
         u"http://b/lvweb/Services/Document-12"},
        {3, 3, 12, u"File-12", u"http://h/lvcgi/lv.py/Get/File-12", u"Report.docx", TRUE, FALSE, FALSE, FALSE, TRUE,
         u"http://b/lvweb/ViewProps/File-12"},
        {3, 3, 12, u"File-12", u"http://h/lvcgi/lv.py/Get/File-12", u"Report Aä.docx", FALSE, FALSE, FALSE, TRUE,
         FALSE, u"http://h/lvweb/Get/Document-12/Report%20A%C3%A4.docx"},
        {2, 2, 3, u"Collection-3", u"http://h/", u"Projects", FALSE, FALSE, FALSE, FALSE, FALSE,
         u"http://h/lvweb/View/Collection-3"},
        {2, 2, 3, u"Collection-3", u"http://h/lvcgi/lv.py/View/Collection-3", u"Projects", FALSE, FALSE, FALSE, FALSE,
         FALSE, u"http://h/lvweb/View/Collection-3"},
        {20, 20, 4, u"Workspace-4", u"http://h/lvcgi/lv.py/View/Workspace-4", u"Shared", FALSE, TRUE, TRUE, FALSE,
         TRUE, u"Shared:\r\nhttp://h/lvcgi/lv.py/View/Workspace-4\r\n"},
    };
    for (const auto& C : Cases) {
        LvComPtr<IItemObj> Item;
        // The items are bare objects filled by hand, so types and handles that the seeded library
        // does not contain can be tried without asking the server.
        ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        Item->put_Server(Map.Get());
        Item->put_BaseTypeNum(C.base);
        Item->put_TypeNum(C.type);
        Item->put_HandleNum(C.number);
        LvBstr Handle(C.handle), Address(C.url), Title(C.title);
        Item->put_Handle(Handle.Get());
        Item->put_URL(Address.Get());
        Item->put_Title(Title.Get());
        WString Out(u"");
        EXPECT_EQ(BuildObjectUrl(C.services, Item.Get(), Out, u"http://b/", C.withTitle, C.newline, C.fileName,
                                 C.viewProps),
                  S_OK);
        // The item library gives an item's URL on its server's address.
        std::u16string Expected = C.expected;
        if (size_t At = Expected.find(u"http://h/"); At != std::u16string::npos)
            Expected.replace(At, 9, Server16);
        EXPECT_EQ(std::u16string(Out.GetText()), Expected) << std::string(Expected.begin(), Expected.end());
    }
}

// The handle display of a folder is the driver's list: the command adds
// the folder, its check mark shows it, and a second toggle removes it.
TEST_F(ContextMenuTest, ShowingHandlesTogglesTheFoldersEntryInTheDriversList)
{
    // Returns the state column of the handle item as a new explorer run shows it. "missing" keeps
    // an absent item apart from an unchecked one, which is "-".
    auto State = [&]() {
        Lines Record = Explore({{"open", "\\\\PLV@srv\\Home"}, {"select", "Projects"}, {"menu", "normal"}});
        for (const std::string& Line : Starting(Record, "item\t"))
            if (FieldOf(Line, 2) == "Lumavault-Handle anzeigen")
                return FieldOf(Line, 3);
        return std::string("missing");
    };
    // Toggling and reading the state happen in separate explorer processes, so the check mark can
    // only come from something that outlasts a process, not from the menu's own memory.
    auto Toggle = [&]() {
        Explore({{"open", "\\\\PLV@srv\\Home"},
                 {"select", "Projects"},
                 {"menu", "normal"},
                 {"invoke", "item", "Lumavault-Handle anzeigen"}});
    };
    // The starting state is checked first; without it, the later "checked" would not prove that
    // the command changed anything.
    EXPECT_EQ(State(), "-");
    Toggle();
    EXPECT_EQ(State(), "checked");
    Toggle();
    EXPECT_EQ(State(), "-");
    EXPECT_EQ(ShownBoxes(), "");
}

}  // namespace
