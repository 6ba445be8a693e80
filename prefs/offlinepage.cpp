// The Offline page (offlinepage.h).
#include "prefs/offlinepage.h"

#include "prefs/filetypedlg.h"
#include "prefs/listview.h"
#include "prefs/prefsdriver.h"

#include "support/productkeys.h"

#include <vector>

namespace {
// Shows the OfflineFiles settings and writes them all back on Apply, changed or not. OnLoad
// creates the type list helper for the dialog's list view; from then on the control itself holds
// the types, which the add and remove buttons edit directly and Save reads back row by row. The
// automatic synchronisation switch is stored in the opposite sense of its check box and also goes
// to the driver.
enum : int {
    IdKeepCopy = 1076,
    IdAutoSync = 1095,
    IdNoSubfolders = 1096,
    IdExcludeTypes = 1066,
    IdTypes = 1099,
    IdAdd = 1081,
    IdRemove = 1082,
};
constexpr ULONG ParamDisableAutoSync = 18;
const WCHAR OfflineKey[] = u"OfflineFiles";

DWORD Ticked(HWND Page, int Id) { return IsDlgButtonChecked(Page, Id) == BST_CHECKED ? 1 : 0; }
}

void OfflineFileTypeList::Init()
{
    InsertListColumn(m_list, 0, 207, 74);
    InsertListColumn(m_list, 1, 203, 220);
    // Read whole: a list of many types is longer than one buffer's worth.
    std::vector<WCHAR> Text(32768);
    if (PreferencesKey(OfflineKey).QueryString(u"ExcludedFileTypes", (DWORD)Text.size(), Text.data()) !=
        ERROR_SUCCESS)
        return;
    std::u16string All = Text.data();
    size_t Start = 0;
    // Empty pieces are dropped and blanks after a comma skipped: "tmp, bak,,log" gives tmp, bak
    // and log. After a trailing comma Start equals the size, and the last round finds an empty
    // piece and ends.
    while (Start <= All.size()) {
        size_t Comma = All.find(u',', Start);
        std::u16string Piece = All.substr(Start, Comma == std::u16string::npos ? std::u16string::npos : Comma - Start);
        if (!Piece.empty())
            AddType(Piece.c_str());
        if (Comma == std::u16string::npos)
            break;
        Start = Comma + 1;
        while (Start < All.size() && All[Start] == u' ')
            Start++;
    }
}

int OfflineFileTypeList::AddType(const WCHAR* Extension)
{
    int Item = ListView_AddItem(m_list, Extension);
    // The description needs the index the insert returned, since a sorted list may place the row
    // anywhere.
    if (Item >= 0)
        ListView_SetText(m_list, Item, 1, FileTypeDescription(Extension).c_str());
    return Item;
}

BOOL OfflineFileTypeList::AddFromDialog(HWND Owner)
{
    FiletypeSelectionDlg Dialog(Owner);
    // A cancelled dialog, an empty choice and a failed insert all give FALSE, so the page counts
    // as modified only for a new row.
    return Dialog.DoModal() == IDOK && !Dialog.Extension.IsEmpty() && AddType(Dialog.Extension.GetText()) >= 0;
}

int OfflineFileTypeList::Save()
{
    std::u16string Joined;
    int Rows = 0;
    // Starts before the first row with -1. Rows tmp and bak give "tmp,bak", which Init can split
    // again; an empty list stores an empty string.
    for (int Item = ListView_Next(m_list, -1, LVNI_ALL); Item >= 0; Item = ListView_Next(m_list, Item, LVNI_ALL)) {
        if (Rows++ != 0)
            Joined += u',';
        Joined += ListView_Text(m_list, Item, 0).GetText();
    }
    PreferencesKey(OfflineKey).WriteString(u"ExcludedFileTypes", Joined.c_str());
    return Rows;
}

INT_PTR ProppageOffline::OnLoad()
{
    CPropPage::OnLoad();
    Types = std::make_unique<OfflineFileTypeList>(GetDlgItem(Window, IdTypes));
    Types->Init();
    PreferencesKey Key(OfflineKey);
    CheckDlgButton(Window, IdKeepCopy, Key.QueryDword(u"RedirectCheckout", 0) != 0);
    CheckDlgButton(Window, IdNoSubfolders, Key.QueryDword(u"ExcludeSubfolders", 0) != 0);
    CheckDlgButton(Window, IdExcludeTypes, Key.QueryDword(u"ExcludeFileTypes", 0) != 0);
    DWORD DisableAutoSync = Key.QueryDword(u"DisableAutoSync", 0);
    // The registry value read above stands when the driver does not answer.
    PrefsDriverGetParam(ParamDisableAutoSync, &DisableAutoSync);
    CheckDlgButton(Window, IdAutoSync, DisableAutoSync == 0);
    return TRUE;
}

INT_PTR ProppageOffline::OnCommand(WPARAM WParam, LPARAM)
{
    HWND List = GetDlgItem(Window, IdTypes);
    switch (LOWORD(WParam)) {
    case IdExcludeTypes:
    case IdKeepCopy:
    case IdAutoSync:
    case IdNoSubfolders:
        SetModified(TRUE);
        break;
    case IdAdd:
        if (Types != nullptr && Types->AddFromDialog(PrefsSheetWindow))
            SetModified(TRUE);
        break;
    case IdRemove: {
        // One click removes the first selected row only, and the registry keeps the type until
        // Apply.
        int Selected = ListView_Next(List, -1, LVNI_SELECTED);
        if (Selected >= 0 && SendMessageW(List, LVM_DELETEITEM, (WPARAM)Selected, 0))
            SetModified(TRUE);
        break;
    }
    }
    return TRUE;
}

BOOL ProppageOffline::OnApply()
{
    PreferencesKey Key(OfflineKey);
    Key.WriteDword(u"RedirectCheckout", Ticked(Window, IdKeepCopy));
    Key.WriteDword(u"ExcludeSubfolders", Ticked(Window, IdNoSubfolders));
    Key.WriteDword(u"ExcludeFileTypes", Ticked(Window, IdExcludeTypes));
    DWORD DisableAutoSync = Ticked(Window, IdAutoSync) ? 0 : 1;
    Key.WriteDword(u"DisableAutoSync", DisableAutoSync);
    PrefsDriverSetParam(ParamDisableAutoSync, PLV_PARAM_TYPE_BOOLEAN, DisableAutoSync, NULL);
    // Types is created in OnLoad, so it is null on a page that was never loaded.
    if (Types != nullptr)
        Types->Save();
    SetUnchanged();
    return TRUE;
}
