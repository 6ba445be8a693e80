// The Web check-out page (checkoutpage.h).
#include "prefs/checkoutpage.h"

#include "prefs/advancedpage.h"
#include "prefs/filetypedlg.h"
#include "prefs/listview.h"

#include "support/productkeys.h"
#include "support/resstring.h"
#include "win32/win32account.h"

#include <cwchar>

namespace {
// Control IDs of the page's dialog. OnLoad, OnCommand and OnApply find the controls by these
// numbers, so they must agree with dialog resource 101.
enum : int {
    IdHandle = 1114,
    IdOverrideEditor = 1115,
    IdTypes = 1116,
    IdAdd = 1081,
    IdRemove = 1082,
    IdReset = 1083,
    IdLog = 1117,
    IdShowLog = 1118,
};
// The first two bits are negative: a set bit means the box is unchecked. With ControlFlags 0, the
// value used when nothing is stored, handling and the editor override are on and the log is off.
constexpr DWORD NotHandled = 0x1;
constexpr DWORD NotOverridden = 0x2;
constexpr DWORD TroubleshootLog = 0x10000;
constexpr DWORD ListChars = 1024;
const WCHAR CheckoutKey[] = u"WebCheckout";
const WCHAR NewProcessKey[] = u"WebCheckout\\NewProcess";
// Compared as plain text in ContentTypeExtensions; the "*" is not expanded there.
const WCHAR OfficeTypes[] = u"application/vnd.openxmlformats-officedocument.*";

// A list value of the user's, else the machine's default; FALSE when neither reads.
BOOL ReadList(const WCHAR* Name, std::u16string& Out)
{
    std::vector<WCHAR> Text(ListChars + 1);
    // The machine's key is tried only when the user's read fails. A user's list that reads
    // successfully wins even when it is empty, so a list the user has cleared does not fall back
    // to the defaults.
    if (PreferencesKey(NewProcessKey).QueryString(Name, ListChars, Text.data()) != ERROR_SUCCESS &&
        CommonSettingsKey(NewProcessKey).QueryString(Name, ListChars, Text.data()) != ERROR_SUCCESS)
        return FALSE;
    Out = Text.data();
    return TRUE;
}

// The query's result is not checked; the zeroed buffer makes an absent value read as an empty
// list.
std::u16string ReadNpOverride(const std::u16string& Sid)
{
    WCHAR Text[513] = {};
    LowIntegrityPreferencesKey(Sid.c_str(), CheckoutKey).QueryString(u"NpOverride", 513, Text);
    return Text;
}

// Written under the Preferences key and its low-integrity copy.
void WriteBoth(const std::u16string& Sid, const WCHAR* SubKey, const WCHAR* Name, const WCHAR* Text)
{
    PreferencesKey(SubKey).WriteString(Name, Text);
    LowIntegrityPreferencesKey(Sid.c_str(), SubKey).WriteString(Name, Text);
}

bool SameText(const std::u16string& A, const std::u16string& B) { return _wcsicmp(A.c_str(), B.c_str()) == 0; }
}

// Cuts at each ";" and trims spaces only, not tabs. " .doc; ;.xls" gives ".doc" and ".xls": the
// middle piece is blank and is dropped.
std::vector<std::u16string> SplitTrimmed(const std::u16string& Text)
{
    std::vector<std::u16string> Pieces;
    size_t Start = 0;
    // "<=" lets Start equal the length after a trailing ";". substr then yields an empty piece,
    // which is dropped, and the missing separator ends the loop.
    while (Start <= Text.size()) {
        size_t End = Text.find(u';', Start);
        std::u16string Piece = Text.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
        size_t First = Piece.find_first_not_of(u' '), Last = Piece.find_last_not_of(u' ');
        if (First != std::u16string::npos)
            Pieces.push_back(Piece.substr(First, Last - First + 1));
        if (End == std::u16string::npos)
            break;
        Start = End + 1;
    }
    return Pieces;
}

std::u16string CurrentUserSidText()
{
    WCHAR Name[258] = {};
    ULONG Chars = 257;
    DWORD Size = 257;
    if (!GetUserNameExW(NameSamCompatible, Name, &Chars) && !GetUserNameW(Name, &Size))
        return {};
    DWORD SidBytes = 0, DomainChars = 0;
    SID_NAME_USE Use;
    // Called without buffers, this lookup is expected to fail; it is made for the two sizes it
    // returns. A SID size still 0 means that the account was not found.
    LookupAccountNameW(NULL, Name, NULL, &SidBytes, NULL, &DomainChars, &Use);
    if (SidBytes == 0)
        return {};
    std::vector<BYTE> Sid(SidBytes);
    std::vector<WCHAR> Domain(DomainChars + 1);
    LPWSTR Text = NULL;
    if (!LookupAccountNameW(NULL, Name, Sid.data(), &SidBytes, Domain.data(), &DomainChars, &Use) ||
        !ConvertSidToStringSidW(Sid.data(), &Text))
        return {};
    // Copied before LocalFree, because the system allocated Text and the caller gets an
    // independent string.
    std::u16string Result = Text;
    LocalFree(Text);
    return Result;
}

// Looks for the type's "Extension" value in the MIME database. When there is one, the description
// is that of the file type; otherwise Extension is emptied and the description is made from string
// 215 for the Office pattern or 216 with the type's name.
WString ContentTypeExtensions(const WCHAR* ContentType, WString& Extension)
{
    std::u16string Key = std::u16string(u"MIME\\Database\\Content Type\\") + ContentType;
    WCHAR Found[260] = {};
    if (RegistryKeyHolder(HKEY_CLASSES_ROOT, Key.c_str(), NULL).QueryString(u"Extension", 260, Found) ==
            ERROR_SUCCESS &&
        Found[0] != 0) {
        Extension.Assign(Found);
        return WString(FileTypeDescription(Found).c_str());
    }
    Extension.Assign(u"");
    TResString Description(0);
    if (wcscmp(ContentType, OfficeTypes) == 0)
        Description.Assign(TResString(215).GetText());
    else
        Description.Format(216, ContentType);
    return WString(Description.GetText());
}

// Column 2 decides the kind of an item: it is filled for a content type and left empty for an
// extension. Save sorts the items by that column alone, so a new kind of item would need its own
// mark.
int ContentTypeList::AddItem(const WCHAR* Extension, const WCHAR* ContentType)
{
    WString Found(Extension != NULL ? Extension : u"");
    WString Description = ContentType != NULL ? ContentTypeExtensions(ContentType, Found)
                                              : WString(FileTypeDescription(Found.GetText()).c_str());
    int Item = ListView_AddItem(m_list, Description.GetText());
    if (Item < 0)
        return -1;
    // For a content type this is the registered extension, shown for information; Save does not
    // write it to FileExtensions.
    ListView_SetText(m_list, Item, 1, Found.GetText());
    if (ContentType != NULL)
        ListView_SetText(m_list, Item, 2, ContentType);
    return Item;
}

void ContentTypeList::AddContentTypes(const std::u16string& List)
{
    for (const std::u16string& Type : SplitTrimmed(List))
        AddItem(NULL, Type.c_str());
}

// Creates the columns, so it may run once per list view; LoadCommonSettings refills the rows
// without touching them. Content types come first, then the extensions that NpOverride does not
// name.
void ContentTypeList::Load()
{
    InsertListColumn(m_list, 0, 203, 220);
    InsertListColumn(m_list, 1, 207, 74);
    InsertListColumn(m_list, 2, 208, 166);
    std::u16string Types, Extensions;
    if (ReadList(u"ContentTypes", Types))
        AddContentTypes(Types);
    // An extension the browser side overrides is not shown; its pieces
    // compare trimmed, as they are written.
    std::vector<std::u16string> Overridden = SplitTrimmed(ReadNpOverride(CurrentUserSidText()));
    if (!ReadList(u"FileExtensions", Extensions))
        return;
    for (const std::u16string& Extension : SplitTrimmed(Extensions)) {
        bool Hidden = false;
        for (const std::u16string& O : Overridden)
            Hidden = Hidden || SameText(O, Extension);
        if (!Hidden)
            AddItem(Extension.c_str(), NULL);
    }
}

// Replaces the rows by the machine's defaults in the window alone. Nothing is stored until Save
// runs from OnApply, and NpOverride is not consulted here.
BOOL ContentTypeList::LoadCommonSettings()
{
    SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    std::vector<WCHAR> Text(ListChars + 1);
    if (CommonSettingsKey(NewProcessKey).QueryString(u"ContentTypes", ListChars, Text.data()) == ERROR_SUCCESS)
        AddContentTypes(Text.data());
    // Cleared between the two reads so that content types left in the buffer cannot be taken for
    // extensions.
    Text.assign(ListChars + 1, 0);
    if (CommonSettingsKey(NewProcessKey).QueryString(u"FileExtensions", ListChars, Text.data()) == ERROR_SUCCESS)
        for (const std::u16string& Extension : SplitTrimmed(Text.data()))
            AddItem(Extension.c_str(), NULL);
    return TRUE;
}

// TRUE only when the dialog was confirmed, an extension was chosen and the row was inserted; the
// page enables Apply on that result.
BOOL ContentTypeList::AddExtension(HWND Owner)
{
    FiletypeSelectionDlg Dialog(Owner);
    return Dialog.DoModal() == IDOK && !Dialog.Extension.IsEmpty() && AddItem(Dialog.Extension.GetText(), NULL) >= 0;
}

// Walks the rows twice, first for the content types and then for the extensions, and writes each
// list joined with ";". An empty list is written as empty text, which then hides the machine's
// default in ReadList.
int ContentTypeList::Save()
{
    std::u16string Sid = CurrentUserSidText();
    std::u16string Types, Extensions;
    int Items = 0;
    for (int Item = ListView_Next(m_list, -1, LVNI_ALL); Item >= 0; Item = ListView_Next(m_list, Item, LVNI_ALL)) {
        Items++;
        WString Type = ListView_Text(m_list, Item, 2);
        if (!Type.IsEmpty())
            Types += (Types.empty() ? u"" : u";") + std::u16string(Type.GetText());
    }
    WriteBoth(Sid, NewProcessKey, u"ContentTypes", Types.c_str());
    std::vector<std::u16string> Overridden = SplitTrimmed(ReadNpOverride(Sid));
    int Removed = 0;
    for (int Item = ListView_Next(m_list, -1, LVNI_ALL); Item >= 0; Item = ListView_Next(m_list, Item, LVNI_ALL)) {
        if (!ListView_Text(m_list, Item, 2).IsEmpty())
            continue;
        std::u16string Extension = ListView_Text(m_list, Item, 1).GetText();
        Extensions += (Extensions.empty() ? u"" : u";") + Extension;
        size_t Before = Overridden.size();
        // An extension listed here is to be handled by the drive, so it leaves the browser side's
        // override list; otherwise Load would hide it the next time. Case does not matter: ".DOC"
        // removes ".doc".
        std::erase_if(Overridden, [&](const std::u16string& O) { return SameText(O, Extension); });
        if (Overridden.size() != Before)
            Removed++;
    }
    WriteBoth(Sid, NewProcessKey, u"FileExtensions", Extensions.c_str());
    // NpOverride is rewritten only when an entry was dropped. The "; " separator reads back the
    // same, since SplitTrimmed removes the blank.
    if (Removed != 0) {
        std::u16string Joined;
        for (const std::u16string& O : Overridden)
            Joined += (Joined.empty() ? u"" : u"; ") + O;
        WriteBoth(Sid, CheckoutKey, u"NpOverride", Joined.c_str());
    }
    return Items;
}

INT_PTR ProppageCheckout::OnLoad()
{
    CPropPage::OnLoad();
    Types = std::make_unique<ContentTypeList>(GetDlgItem(Window, IdTypes));
    Types->Load();
    PreferencesKey Checkout(CheckoutKey);
    // The whole value is kept in the member, so that OnApply can write back bits this page does
    // not show.
    ControlFlags = Checkout.QueryDword(u"ControlFlags", 0);
    CheckDlgButton(Window, IdHandle, (ControlFlags & NotHandled) == 0);
    CheckDlgButton(Window, IdOverrideEditor, (ControlFlags & NotOverridden) == 0);
    CheckDlgButton(Window, IdLog, (ControlFlags & TroubleshootLog) != 0);
    WCHAR Folder[261] = {};
    // Without a stored folder LogFolder stays empty and the button that opens it is disabled.
    if (Checkout.QueryString(u"LogFolder", 261, Folder) == ERROR_SUCCESS && Folder[0] != 0)
        LogFolder.Assign(Folder);
    else
        EnableWindow(GetDlgItem(Window, IdShowLog), FALSE);
    return TRUE;
}

INT_PTR ProppageCheckout::OnDestroy()
{
    // Messages may still reach the page afterwards, which is why OnCommand and OnApply test Types
    // for null.
    Types.reset();
    return 0;
}

INT_PTR ProppageCheckout::OnCommand(WPARAM WParam, LPARAM)
{
    HWND List = GetDlgItem(Window, IdTypes);
    switch (LOWORD(WParam)) {
    case IdAdd:
        if (Types != nullptr && Types->AddExtension(PrefsSheetWindow))
            SetModified(TRUE);
        break;
    case IdRemove: {
        int Selected = ListView_Next(List, -1, LVNI_SELECTED);
        // Apply is enabled only when a row was selected and really deleted.
        if (Selected >= 0 && SendMessageW(List, LVM_DELETEITEM, (WPARAM)Selected, 0))
            SetModified(TRUE);
        break;
    }
    case IdReset:
        if (Types != nullptr)
            Types->LoadCommonSettings();
        SetModified(TRUE);
        break;
    // The editor switch is applied like the others, so it enables Apply too.
    case IdHandle:
    case IdOverrideEditor:
    case IdLog:
        SetModified(TRUE);
        break;
    case IdShowLog:
        if (!LogFolder.IsEmpty())
            ShellOpenFile(LogFolder.GetText());
        break;
    }
    return TRUE;
}

BOOL ProppageCheckout::OnApply()
{
    // Clears the page's three bits and sets them anew, leaving the others alone. 0x10007 with only
    // the first box checked becomes 0x4 and then 0x6.
    ControlFlags &= ~(NotHandled | NotOverridden | TroubleshootLog);
    if (IsDlgButtonChecked(Window, IdHandle) != BST_CHECKED)
        ControlFlags |= NotHandled;
    if (IsDlgButtonChecked(Window, IdOverrideEditor) != BST_CHECKED)
        ControlFlags |= NotOverridden;
    if (IsDlgButtonChecked(Window, IdLog) == BST_CHECKED)
        ControlFlags |= TroubleshootLog;
    std::u16string Sid = CurrentUserSidText();
    PreferencesKey(CheckoutKey).WriteDword(u"ControlFlags", ControlFlags);
    // The same value goes to the low-integrity copy; a change to one write must be made to the
    // other, or the two sides disagree.
    LowIntegrityPreferencesKey(Sid.c_str(), CheckoutKey).WriteDword(u"ControlFlags", ControlFlags);
    if (Types != nullptr)
        Types->Save();
    SetUnchanged();
    return TRUE;
}
