// The file-extension chooser (filetypedlg.h).
#include "prefs/filetypedlg.h"

#include "support/regkey.h"
#include "support/wstring.h"
#include "win32/win32case.h"
#include "win32/win32comctl.h"
#include "win32/win32dialog.h"

namespace {

// Lists the registered file extensions with their types and gives back the one picked or typed.
// OnInitDialog fills the list; selecting a row copies its extension into the edit field, and each
// change of that field updates Extension and the OK button. OnOK reads the field once more and has
// the last word on whether the text is accepted. The type texts come from a lookup in two steps
// below HKEY_CLASSES_ROOT.
constexpr int TypeList = 1102;
constexpr int ExtensionEdit = 1101;
// Limits the keys looked at, not the rows shown: keys without a leading dot count too.
constexpr DWORD MaxKeys = 1024;
constexpr DWORD NameChars = 256;
constexpr UINT ExtensionColumn = 207;
constexpr UINT TypeColumn = 203;
constexpr UINT UnknownType = 214;

// A failed read and an empty default value both give an empty string, so callers need only one
// test.
std::u16string DefaultText(const std::u16string& Path)
{
    RegistryKey Key(HKEY_CLASSES_ROOT, Path.c_str());
    WCHAR Text[NameChars + 1] = {};
    return Key.QueryString(NULL, NameChars, Text) == ERROR_SUCCESS ? Text : u"";
}

}  // namespace

void InsertListColumn(HWND List, int Index, UINT Title, int Width)
{
    WString Text;
    Text.LoadModuleResourceText(Title);
    LVCOLUMNW Column = {};
    Column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    Column.fmt = LVCFMT_LEFT;
    Column.cx = Width;
    // Text must outlive the SendMessageW call below, which reads the title through this pointer
    // before it returns.
    Column.pszText = (LPWSTR)Text.GetText();
    Column.iSubItem = Index;
    SendMessageW(List, LVM_INSERTCOLUMNW, (WPARAM)Index, (LPARAM)&Column);
}

// The extension's default value names a class, and that class's default value is the description:
// ".txt" may lead to "txtfile" and from there to its text. If either is empty, the upper-cased
// extension goes into a resource text, and if that yields no text, it is returned bare.
std::u16string FileTypeDescription(const WCHAR* Extension)
{
    std::u16string Class = DefaultText(Extension);
    std::u16string Text = Class.empty() ? u"" : DefaultText(Class);
    if (!Text.empty())
        return Text;
    std::u16string Upper = Extension;
    CharUpperBuffW(Upper.data(), (DWORD)Upper.size());
    WString Formatted;
    Formatted.FormatResource(UnknownType, Upper.c_str());
    return Formatted.GetText() != NULL ? Formatted.GetText() : Upper;
}

FiletypeSelectionDlg::FiletypeSelectionDlg(HWND Parent) : CMyDialog(210, NULL, Parent) {}

BOOL FiletypeSelectionDlg::OnInitDialog()
{
    HWND List = GetDlgItem(m_window, TypeList);
    InsertListColumn(List, 0, ExtensionColumn, 74);
    InsertListColumn(List, 1, TypeColumn, 220);
    for (DWORD Index = 0; Index < MaxKeys; Index++) {
        WCHAR Name[NameChars + 1] = {};
        // RegEnumKeyExW overwrites this with the length of the name found, so it has to be set to
        // the full buffer size again for each key.
        DWORD Chars = NameChars + 1;
        if (RegEnumKeyExW(HKEY_CLASSES_ROOT, Index, Name, &Chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        if (Name[0] != u'.')
            continue;
        LVITEMW Item = {};
        Item.mask = LVIF_TEXT;
        Item.iItem = (int)SendMessageW(List, LVM_GETITEMCOUNT, 0, 0);
        // The list shows extensions without their dot; OnNotify puts it back.
        Item.pszText = Name + 1;
        // The row actually used is taken from the reply, since a sorting list may place the item
        // elsewhere than asked.
        int Row = (int)SendMessageW(List, LVM_INSERTITEMW, 0, (LPARAM)&Item);
        if (Row < 0)
            continue;
        std::u16string Type = FileTypeDescription(Name);
        LVITEMW Sub = {};
        Sub.iSubItem = 1;
        Sub.pszText = Type.data();
        SendMessageW(List, LVM_SETITEMTEXTW, (WPARAM)Row, (LPARAM)&Sub);
    }
    Extension.Clear();
    return TRUE;
}

LRESULT FiletypeSelectionDlg::OnNotify(NMHDR* Header)
{
    if (Header->idFrom != TypeList || Header->code != (UINT)LVN_ITEMCHANGED)
        return 0;
    auto* Change = (NMLISTVIEW*)Header;
    // The notification also arrives for the row that loses the selection, and for other state
    // changes; only a newly selected row may fill the edit field.
    if ((Change->uNewState & LVIS_SELECTED) == 0)
        return 0;
    WCHAR Text[NameChars] = {};
    LVITEMW Item = {};
    // Leaves the first element free for the dot, hence one character less of room: "txt" is read
    // behind it and becomes ".txt".
    Item.pszText = Text + 1;
    Item.cchTextMax = NameChars - 1;
    SendMessageW(Header->hwndFrom, LVM_GETITEMTEXTW, (WPARAM)Change->iItem, (LPARAM)&Item);
    Text[0] = u'.';
    SetDlgItemTextW(m_window, ExtensionEdit, Text);
    // Has to come after the text is set, because the EN_CHANGE this causes enables OK for any
    // text, even a bare dot.
    EnableWindow(GetDlgItem(m_window, IDOK), Text[1] != 0);
    return 0;
}

BOOL FiletypeSelectionDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == ExtensionEdit && HIWORD(wParam) == EN_CHANGE) {
        WCHAR Text[NameChars + 1] = {};
        GetDlgItemTextW(m_window, ExtensionEdit, Text, NameChars + 1);
        Extension.Assign(Text);
        EnableWindow(GetDlgItem(m_window, IDOK), Text[0] != 0);
        return TRUE;
    }
    return CMyDialog::OnCommand(wParam, lParam);
}

void FiletypeSelectionDlg::OnOK()
{
    WCHAR Text[NameChars + 1] = {};
    GetDlgItemTextW(m_window, ExtensionEdit, Text, NameChars + 1);
    // A text without a leading dot only beeps and keeps the dialog open for correction.
    if (Text[0] != u'.') {
        MessageBeep(MB_OK);
        return;
    }
    Extension.Assign(Text);
    EndDialog(IDOK);
}
