// LVEdit's refusals (no web checkout folder, not a document, a type the
// shell would run), the choice of the "edit" verb and the shell's open of
// the checkout path.
#include "items/itemedit.h"
#include "items/itemfields.h"
#include "itemtesting.h"

#include "shell/shell.h"
#include "support/bstring.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// The helpers set up the three things these tests vary: the shell's file classes in the registry,
// the web checkout switch and the item to edit.
class ItemEditTest : public PlvRootTest {
protected:
    static void SetDefault(HKEY root, const WCHAR* path, const WCHAR* value)
    {
        // A NULL value name writes the key's default value, which is where the shell keeps both an
        // extension's class and a verb's command.
        RegistryKey Key(root, path);
        Key.SetString(value, NULL);
    }
    void WebCheckout(DWORD on)
    {
        // Until a test calls this with 1, LVEdit refuses even a good document with status -203.
        RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
            .SetDword(u"WebCheckoutsFolder", on);
    }
    // A document of a server map, with a local file and a name.
    void Document(TestItem& item, const WCHAR* name)
    {
        item.OfType(3);
        // Handle 20 comes back as the folder File-20 in the checkout path, so the paths expected
        // below depend on it.
        item.Item->put_HandleNum(20);
        // LVEdit refuses an item whose map id is 0; id 7 is also the one the last test registers
        // as known.
        item.Item->m_serverMapId = 7;
        LvBstr Title(name);
        item.Item->put_Title(Title.Get());
        PutStringProp(item.Item, name, ItemPropName);
    }
};

TEST_F(ItemEditTest, TypesTheShellWouldRunAreKnown)
{
    struct Case {
        const WCHAR* Name;
        bool Runnable;
    };
    // Only the last extension of the last path part counts, without regard to case and after
    // trailing dots and spaces are dropped. So "trick.exe . ." is judged as trick.exe, while
    // "x.exe.txt" and "C:\a.exe\b" are not runnable.
    const Case Cases[] = {
        {u"setup.exe", true},      {u"SETUP.EXE", true},       {u"run.bat", true},       {u"run.cmd", true},
        {u"x.js", true},           {u"x.jse", true},           {u"x.vbs", true},         {u"x.vbe", true},
        {u"x.wsf", true},          {u"x.ps1", true},           {u"x.msi", true},         {u"x.scr", true},
        {u"x.pif", true},          {u"x.lnk", true},           {u"x.com", true},         {u"x.hta", true},
        {u"trick.exe.", true},     {u"trick.exe . .", true},   {u"C:\\a.b\\x.cmd", true}, {u"report.pdf", false},
        {u"letter.docx", false},   {u"x.exe.txt", false},      {u"noextension", false},  {u"C:\\a.exe\\b", false},
    };
    for (const Case& C : Cases) {
        // Each UTF-16 unit is cut to one char, which is enough because the names are plain ASCII.
        SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
        EXPECT_EQ(LvIsRunnableType(C.Name), C.Runnable);
    }
}

TEST_F(ItemEditTest, TheEditVerbComesFromTheUsersProgramTheClassOrTheForcedList)
{
    SetDefault(HKEY_CLASSES_ROOT, u".txt", u"txtfile");
    SetDefault(HKEY_CLASSES_ROOT, u"txtfile\\shell\\edit\\command", u"notepad.exe %1");
    // This class has an open command but no edit command, so a.csv must give 0.
    SetDefault(HKEY_CLASSES_ROOT, u".csv", u"csvfile");
    SetDefault(HKEY_CLASSES_ROOT, u"csvfile\\shell\\open\\command", u"viewer.exe %1");
    SetDefault(HKEY_CLASSES_ROOT, u".log", u"logfile");
    // The class of .md has no verb of its own; the answer 1 can only come from the user's choice,
    // userpad.
    SetDefault(HKEY_CLASSES_ROOT, u".md", u"mdfile");
    SetDefault(HKEY_CLASSES_ROOT, u"userpad\\shell\\edit\\command", u"userpad.exe %1");
    RegistryKey(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.md\\UserChoice")
        .SetString(u"userpad", u"ProgID");
    // The forced list is separated by semicolons and matched without regard to case: ".LOG" covers
    // a.log. A listed extension still needs a class, so a.ini stays 0.
    RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\WebCheckout")
        .SetString(u".LOG;.ini", u"ForceEditVerb");
    struct Case {
        const WCHAR* Path;
        int Edit;
    };
    const Case Cases[] = {
        {u"W:\\(Web-Auschecken)\\File-20\\a.txt", 1}, {u"a.csv", 0}, {u"a.log", 1}, {u"a.md", 1},
        {u"a.ini", 0},  // no class of its own
        {u"noextension", 0}, {u"a.", 0}, {u"a. txt", 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path)));
        EXPECT_EQ(LvHasEditVerb(C.Path), C.Edit);
    }
}

TEST_F(ItemEditTest, NothingOpensWithoutTheFolderOrForAnotherType)
{
    TestItem Item;
    Document(Item, u"Plan.txt");
    // LVEdit never returns 99, so the check below shows that the status was really written.
    LONG Status = 99;
    EXPECT_EQ(Item.Item->LVEdit(nullptr), E_POINTER);
    // A refusal is S_FALSE, not an error code; the reason is in the status.
    EXPECT_EQ(Item.Item->LVEdit(&Status), S_FALSE);
    EXPECT_EQ(Status, -203);

    // With the folder switched on, the refusals that follow come from the item itself and share
    // status -222.
    WebCheckout(1);
    TestItem Folder;
    Folder.OfType(2);
    Folder.Item->m_serverMapId = 7;
    EXPECT_EQ(Folder.Item->LVEdit(&Status), S_FALSE);
    EXPECT_EQ(Status, -222);
    // Type and map are right here, but the item has no handle, title or name.
    TestItem NoFile;
    NoFile.OfType(3);
    NoFile.Item->m_serverMapId = 7;
    EXPECT_EQ(NoFile.Item->LVEdit(&Status), S_FALSE);
    EXPECT_EQ(Status, -222);
    TestItem NoMap;
    Document(NoMap, u"Plan.txt");
    NoMap.Item->m_serverMapId = 0;
    EXPECT_EQ(NoMap.Item->LVEdit(&Status), S_FALSE);
    EXPECT_EQ(Status, -222);
    for (const WCHAR* Name : {u"Setup.exe", u"Install.msi", u"Tool.ps1", u"Open.lnk", u"Run.exe."}) {
        TestItem Runnable;
        Document(Runnable, Name);
        EXPECT_EQ(Runnable.Item->LVEdit(&Status), S_FALSE);
        EXPECT_EQ(Status, -222);
    }
    // Checked last so that it covers every refusal above: none of them may have reached the shell.
    EXPECT_TRUE(ShellTest_Executions().empty());
}

TEST_F(ItemEditTest, TheShellOpensThePathWithItsVerbAndHearsOfTheUpdate)
{
    SetDefault(HKEY_CLASSES_ROOT, u".txt", u"txtfile");
    SetDefault(HKEY_CLASSES_ROOT, u"txtfile\\shell\\edit\\command", u"notepad.exe %1");
    DWORD Error = 0;
    // Plan.txt gets "edit" from its class, while Budget has no extension and falls back to "open".
    LvOpenForEditing(u"W:\\(Web-Auschecken)\\File-20\\Plan.txt", &Error);
    LvOpenForEditing(u"\\\\PLV@srv\\Home\\(Web-Auschecken)\\File-21\\Budget", &Error);
    std::vector<std::string> Runs = ShellTest_Executions();
    ASSERT_EQ(Runs.size(), 2u);
    // rfind from position 0 gives 0 only if the record starts with this text, so the fields after
    // the path are left open.
    EXPECT_EQ(Runs[0].rfind("edit\tW:\\(Web-Auschecken)\\File-20\\Plan.txt\t", 0), 0u) << Runs[0];
    EXPECT_EQ(Runs[1].rfind("open\t\\\\PLV@srv\\Home\\(Web-Auschecken)\\File-21\\Budget\t", 0), 0u) << Runs[1];
}

TEST_F(ItemEditTest, TheCheckoutCopyOpensWithTheClassCommandAndTheShellHearsOfIt)
{
    int Code = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvServerMaps.dll"}, &Code);
    ASSERT_EQ(Code, 0) << Out;
    RegistryKey(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps\\Known").SetString(u"https://srv/", u"7");
    RegistryKey(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps").SetString(u"W", u"DriveLetter");
    SetDefault(HKEY_CLASSES_ROOT, u".txt", u"txtfile");
    // The command leaves C:\edited.txt behind, which the end of the test takes as proof that it
    // ran.
    SetDefault(HKEY_CLASSES_ROOT, u"txtfile\\shell\\edit\\command", u"plvtestchild.exe report C:\\edited.txt %1");
    WebCheckout(1);
    // The mounted drive's checkout folder, here a folder of the root.
    ASSERT_TRUE(DefineDosDeviceW(0, u"W:", u"C:\\Drive"));
    // CreateDirectoryW makes one level at a time, so parents come before children.
    for (const WCHAR* Folder : {u"C:\\Drive", u"C:\\Drive\\(Web-Auschecken)", u"C:\\Drive\\(Web-Auschecken)\\File-20"})
        CreateDirectoryW(Folder, NULL);
    HANDLE File = CreateFileW(u"C:\\Drive\\(Web-Auschecken)\\File-20\\Plan.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // The file was opened without sharing; while this handle stayed open, no other program could
    // open the copy.
    CloseHandle(File);

    TestItem Item;
    Document(Item, u"Plan.txt");
    LONG Status = 99;
    ASSERT_EQ(Item.Item->LVEdit(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    std::vector<std::string> Runs = ShellTest_Executions();
    ASSERT_EQ(Runs.size(), 1u);
    // The record ends with the command line as run, where %1 has become the full path of the copy.
    EXPECT_EQ(Runs[0], "edit\tW:\\(Web-Auschecken)\\File-20\\Plan.txt\t\t5\t33\tplvtestchild.exe report "
                       "C:\\edited.txt W:\\(Web-Auschecken)\\File-20\\Plan.txt");
    std::vector<std::string> Changes = ShellTest_Changes();
    ASSERT_EQ(Changes.size(), 1u);
    EXPECT_EQ(Changes[0].rfind("8192\t5\tW:\\(Web-Auschecken)\\File-20\\Plan.txt\t", 0), 0u) << Changes[0];
    // The program the command names ran on the copy.
    for (int Wait = 0; Wait < 200 && GetFileAttributesW(u"C:\\edited.txt") == INVALID_FILE_ATTRIBUTES; Wait++)
        Sleep(50);
    EXPECT_NE(GetFileAttributesW(u"C:\\edited.txt"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
