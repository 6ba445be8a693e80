// The version-drop file types over the registry of the test's root: types
// added through the chooser and removed from the list, applied directly or
// as change-script lines, each type's value bits and its drop handler.
#include "prefs/filetypedlg.h"
#include "prefs/versiondrop.h"

#include "support/productkeys.h"
#include "testing/pictures.h"
#include "win32/win32comctl.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>

namespace {
// Drives the version-drop type list and its type chooser against a test registry and checks the
// handler keys, value bits, rows and script lines that result. The fixture first registers a few
// file classes and creates a real list view, since the list object reads its selection and names
// back from that control. A test then seeds values, builds a VersionDropTypeList on the control,
// adds or removes types, and calls ApplyChanges, before which the registry must still be
// unchanged. The helpers read the registry directly, so the results do not depend on the list's
// own bookkeeping.
const WCHAR Types[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\VersionDropFileTypes";

class VersionDropTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        SetText(u".doc", u"Word.Document.12");
        SetText(u"Word.Document.12", u"Microsoft Word-Dokument");
        SetText(u".rtf", u"Word.RTF");
        SetText(u"Word.RTF", u"Microsoft Word-Dokument");
        SetText(u".txt", u"txtfile");
        SetText(u"txtfile", u"Textdokument");
        // An extension key without a class: AddFromDialog then lists the extension itself in
        // capitals, here ".XYZ".
        SetText(u".xyz", nullptr);
        Page = CreateWindowExW(0, u"Static", u"page", WS_OVERLAPPED, 0, 0, 300, 200, NULL, NULL, NULL, NULL);
        // The control sorts by the first column, the type's description, so a new row can land
        // before older ones. Row numbers in the tests follow the descriptions, not the order of
        // adding.
        List = CreateWindowExW(0, WC_LISTVIEWW, NULL, WS_CHILD | LVS_REPORT | LVS_SORTASCENDING, 0, 0, 290, 150, Page,
                               (HMENU)1058, NULL, NULL);
        ASSERT_NE(List, nullptr);
    }
    void TearDown() override
    {
        // Destroying the page also destroys its child list view, including the one a test created
        // in place of the first.
        DestroyWindow(Page);
        PlvRootTest::TearDown();
    }

    // The unnamed value of HKCR\Path; NULL makes the key without one.
    void SetText(const WCHAR* Path, const WCHAR* Text)
    {
        HKEY Key;
        // Creates missing parent keys as well, so a path such as "txtfile\ShellEx\DropHandler"
        // works in one call. A failed assertion here leaves just this helper, not the calling
        // test.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, Path, 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL), ERROR_SUCCESS);
        if (Text != nullptr)
            RegSetValueExW(Key, NULL, 0, REG_SZ, (const BYTE*)Text,
                           (DWORD)((std::char_traits<char16_t>::length(Text) + 1) * 2));
        RegCloseKey(Key);
    }
    std::u16string Handler(const WCHAR* Class)
    {
        std::u16string Path = std::u16string(Class) + u"\\ShellEx\\DropHandler";
        HKEY Key;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
            return u"(no key)";
        WCHAR Text[80] = {};
        DWORD Size = sizeof Text;
        LSTATUS Error = RegQueryValueExW(Key, NULL, NULL, NULL, (BYTE*)Text, &Size);
        RegCloseKey(Key);
        return Error == ERROR_SUCCESS ? Text : u"(no value)";
    }
    // The type's value; -1 when there is none.
    long long Value(const WCHAR* Class)
    {
        // Tells a missing value from a stored 0, which TypeValue in the tested code does not: it
        // reads both as 0. The wider return type leaves room for -1 beside the full DWORD range.
        RegistryKey Key(HKEY_LOCAL_MACHINE, Types);
        DWORD Data = 0;
        return Key.QueryValue(Class, &Data) == ERROR_SUCCESS ? (long long)Data : -1;
    }
    void SetValue(const WCHAR* Class, DWORD Data)
    {
        CommonSettingsKey Key(u"VersionDropFileTypes");
        ASSERT_EQ(Key.WriteDword(Class, Data), ERROR_SUCCESS);
    }
    // Chooses Typed in the chooser and presses OK.
    bool AddByChooser(VersionDropTypeList& Drops, const char16_t* Typed)
    {
        // The steps must be set up before AddFromDialog, which does not return until its modal
        // dialog has closed.
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                D.Type(1101, Typed);
                D.Press(IDOK);
            },
            u"Ausgeschlossenen Typ hinzufügen");
        // False does not have to mean a cancelled dialog: a type whose class is already listed is
        // refused after OK.
        return Drops.AddFromDialog(Page);
    }
    void Select(int Row)
    {
        LVITEMW Item = {};
        // The mask limits the message to the selection bit; RemoveSelected later looks for the
        // first row that has it.
        Item.stateMask = LVIS_SELECTED;
        Item.state = LVIS_SELECTED;
        SendMessageW(List, LVM_SETITEMSTATE, (WPARAM)Row, (LPARAM)&Item);
    }
    int Rows() { return (int)SendMessageW(List, LVM_GETITEMCOUNT, 0, 0); }

    HWND Page = NULL;
    HWND List = NULL;
};

// Add, apply, remove, apply: the handler and the value come and go again,
// and a further apply changes nothing.
TEST_F(VersionDropTest, AnAddedTypeRemovedAgainLeavesNoHandler)
{
    VersionDropTypeList Drops(List);
    EXPECT_EQ(Rows(), 0);
    ASSERT_TRUE(AddByChooser(Drops, u".doc"));
    EXPECT_EQ(Drops.Changes, 1);
    EXPECT_EQ(Drops.ApplyChanges(), 1);
    EXPECT_EQ(Handler(u"Word.Document.12"), PrefsDropHandlerClass);
    EXPECT_EQ(Value(u"Word.Document.12"), 1);

    Select(0);
    ASSERT_TRUE(Drops.RemoveSelected());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Drops.ApplyChanges(), 1);
    EXPECT_EQ(Handler(u"Word.Document.12"), u"(no key)");
    EXPECT_EQ(Value(u"Word.Document.12"), -1);
    // The previous apply set Changes back to 0, so this call returns before it compares or writes
    // anything.
    EXPECT_EQ(Drops.ApplyChanges(), 0);

    // A new list finds what the registry holds.
    ASSERT_TRUE(AddByChooser(Drops, u".txt"));
    EXPECT_EQ(Drops.ApplyChanges(), 1);
    // Drops still holds the handle of the destroyed control, so from here on the test uses Again
    // alone.
    DestroyWindow(List);
    List = CreateWindowExW(0, WC_LISTVIEWW, NULL, WS_CHILD | LVS_REPORT, 0, 0, 290, 150, Page, NULL, NULL, NULL);
    VersionDropTypeList Again(List);
    ASSERT_EQ(Rows(), 1);
    WCHAR Text[64] = {};
    LVITEMW Item = {};
    Item.pszText = Text;
    Item.cchTextMax = 64;
    SendMessageW(List, LVM_GETITEMTEXTW, 0, (LPARAM)&Item);
    EXPECT_EQ(std::u16string(Text), u"Textdokument");
}

// The value bits and a handler of another program on register and
// unregister; an extension without a class; a class the same as a listed one.
TEST_F(VersionDropTest, EachTypesValueAndHandlerAreKeptAsTheyMean)
{
    // Bit 1 puts a type on the list and bit 2 keeps its value after removal. So 3 and 1 give two
    // rows, while "Unlisted" with 2 gives none and must come through untouched.
    SetValue(u"Word.Document.12", 3);
    SetValue(u"txtfile", 1);
    SetValue(u"Unlisted", 2);
    SetText(u"txtfile\\ShellEx\\DropHandler", u"{00000000-1111-2222-3333-444444444444}");
    VersionDropTypeList Drops(List);
    EXPECT_EQ(Rows(), 2);

    // Word.RTF stands for the same text as the listed Word.Document.12.
    EXPECT_FALSE(AddByChooser(Drops, u".rtf"));
    EXPECT_FALSE(AddByChooser(Drops, u".DOC"));
    ASSERT_TRUE(AddByChooser(Drops, u".xyz"));
    // Removes the two seeded types and leaves the new one. With more than one row there is a row
    // other than ".XYZ", so the inner search ends.
    while (Rows() > 1) {
        int Row = 0;
        WCHAR Text[64] = {};
        LVITEMW Item = {};
        Item.iSubItem = 1;
        Item.pszText = Text;
        Item.cchTextMax = 64;
        for (;; Row++) {
            SendMessageW(List, LVM_GETITEMTEXTW, (WPARAM)Row, (LPARAM)&Item);
            if (std::u16string(Text) != u".XYZ")
                break;
        }
        Select(Row);
        ASSERT_TRUE(Drops.RemoveSelected());
    }
    // One registration and two removals. Removal turns 3 into 2 and deletes the value that was 1;
    // the foreign handler under txtfile stays, because its class differs from
    // PrefsDropHandlerClass.
    EXPECT_EQ(Drops.ApplyChanges(), 3);
    EXPECT_EQ(Handler(u".XYZ"), PrefsDropHandlerClass);
    EXPECT_EQ(Value(u".XYZ"), 1);
    EXPECT_EQ(Value(u"Word.Document.12"), 2);
    EXPECT_EQ(Handler(u"Word.Document.12"), u"(no key)");
    EXPECT_EQ(Value(u"txtfile"), -1);
    EXPECT_EQ(Handler(u"txtfile"), u"{00000000-1111-2222-3333-444444444444}");
    EXPECT_EQ(Value(u"Unlisted"), 2);
}

// Not elevated, the same changes become lines of the change script, and
// nothing is written.
TEST_F(VersionDropTest, WithAScriptTheChangesBecomeItsLines)
{
    SetValue(u"txtfile", 3);
    VersionDropTypeList Drops(List);
    ASSERT_TRUE(AddByChooser(Drops, u".doc"));
    // "Microsoft Word-Dokument" sorts before "Textdokument", so row 1 is the seeded txtfile.
    Select(1);
    ASSERT_TRUE(Drops.RemoveSelected());
    PrefsChangeScript Script;
    // The script is looked at when changes are applied, so it can be set after the list was
    // edited.
    Drops.SetChangeScript(&Script);
    EXPECT_EQ(Drops.ApplyChanges(), 2);
    // Script is declared after Drops and destroyed before it, so the list must not keep the
    // pointer.
    Drops.SetChangeScript(NULL);
    std::vector<std::u16string> Lines;
    for (int i = 0; i < Script.Lines.GetCapacity(); i++) {
        WStringProp* Line = NULL;
        if (Script.Lines.GetAt(i, &Line) == S_OK)
            Lines.push_back(std::u16string(Line->Name.GetText()) + u" = " + Line->Value.GetText());
    }
    // The added type gives a handler line and a value line, the removed one a value line alone, as
    // it had no handler of ours to delete. Additions come first because ApplyChanges handles them
    // first.
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_NE(Lines[0].find(u"Word.Document.12\\ShellEx\\DropHandler\\(Default) = wsz:{22e85b01"), std::u16string::npos)
        << std::string(Lines[0].begin(), Lines[0].end());
    EXPECT_NE(Lines[1].find(u"VersionDropFileTypes\\Word.Document.12 = dword:1"), std::u16string::npos)
        << std::string(Lines[1].begin(), Lines[1].end());
    EXPECT_NE(Lines[2].find(u"VersionDropFileTypes\\txtfile = dword:2"), std::u16string::npos)
        << std::string(Lines[2].begin(), Lines[2].end());
    EXPECT_EQ(Handler(u"Word.Document.12"), u"(no key)");
    EXPECT_EQ(Value(u"txtfile"), 3);
}

// The chooser lists the extensions with their types, takes a row's
// extension with its dot, and beeps at a text without one.
TEST_F(VersionDropTest, TheChooserGivesAnExtensionWithItsDot)
{
    FiletypeSelectionDlg Dialog(Page);
    std::vector<std::u16string> Shown;
    std::string Faults;
    // Starts at -1 so that the later comparison with 1 fails if the steps never ran.
    int Beeps = -1;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_FALSE(D.Enabled(IDOK));
            for (int Row = 0; Row < (int)SendMessageW(D.Control(1102), LVM_GETITEMCOUNT, 0, 0); Row++) {
                WCHAR Text[64] = {};
                LVITEMW Item = {};
                Item.iSubItem = 1;
                Item.pszText = Text;
                Item.cchTextMax = 64;
                SendMessageW(D.Control(1102), LVM_GETITEMTEXTW, (WPARAM)Row, (LPARAM)&Item);
                Shown.push_back(Text);
            }
            D.Type(1101, u"doc");
            // "doc" has no dot, so OK beeps and the dialog stays open for the following steps.
            D.Press(IDOK);
            Beeps = (int)Win32Test_Beeps();
            LVITEMW Item = {};
            Item.stateMask = LVIS_SELECTED;
            Item.state = LVIS_SELECTED;
            // Row 2 is the third entry, "Textdokument", whose extension is ".txt".
            SendMessageW(D.Control(1102), LVM_SETITEMSTATE, 2, (LPARAM)&Item);
            Faults = PlvTest_PictureFaults(D, Root() + "/filetypes.html");
            D.Press(IDOK);
        },
        u"Ausgeschlossenen Typ hinzufügen");
    EXPECT_EQ(Dialog.DoModal(), IDOK);
    EXPECT_EQ(Beeps, 1);
    EXPECT_EQ(Faults, "");
    // Two extensions may show the same type text, and one without a class is shown by its capitals
    // and "Datei".
    EXPECT_EQ(Shown, (std::vector<std::u16string>{u"Microsoft Word-Dokument", u"Microsoft Word-Dokument",
                                                  u"Textdokument", u".XYZ Datei"}));
    EXPECT_EQ(std::u16string(Dialog.Extension.GetText()), u".txt");
}
}
