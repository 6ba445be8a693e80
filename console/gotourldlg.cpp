/*
 * Takes an address from the combo box, reduces it to the bare URL and closes with OK only when the
 * server store maps it. Opening fills the list from the history; choosing an entry parses it the
 * same way and looks for its screenshot file to show in the viewer. PreviewShown links that step
 * to ReadGotoUrlPolicy, which normally answers 0 once a preview was shown. Accepting writes the
 * history and the selection-only choice, while the position is saved whenever the window is
 * destroyed.
 */
#include "console/gotourldlg.h"

#include "console/gotourlhistory.h"
#include "console/gotourlmaps.h"
#include "support/productkeys.h"
#include "console/serverstore.h"
#include "console/serverstorebyhandle.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"

#include <algorithm>
#include <vector>

GotoLVUrlDlg::GotoLVUrlDlg(ProtoFrame* Frame, HWND Parent)
    : CMyDialog(GotoUrlTemplate, GetModuleHandleW(NULL), Parent), m_frame(Frame)
{
    m_viewer.HandCursor = LoadCursorW(NULL, IDC_HAND);
}

BOOL GotoLVUrlDlg::OnInitDialog()
{
    m_combo = GetDlgItem(m_window, GotoUrlCombo);
    GotoUrlHistory::Load(m_combo);
    // Must follow Load, which puts the first history entry into the edit field; Url replaces it.
    SetWindowTextW(m_combo, Url.c_str());
    DWORD Selection = PreferencesKey(u"GotoUrl").QueryDword(u"SelectionOnly", 0);
    CheckDlgButton(m_window, GotoUrlSelectionOnly, Selection != 0 ? BST_CHECKED : BST_UNCHECKED);
    if (GetKeyState(VK_SHIFT) < 0)
        AddAssociateCheckBox();
    PreferencesKey Position(u"GotoUrl\\Window");
    int X = (int)Position.QueryDword(u"x", 0), Y = (int)Position.QueryDword(u"y", 0);
    RECT Own = {};
    GetWindowRect(m_window, &Own);
    // A 0 in either coordinate counts as no saved position and centres the dialog: 400 wide on a
    // desktop from 0 to 1920 gives X = (1920 - 400) / 2 = 760.
    if (X == 0 || Y == 0) {
        RECT Desktop = {};
        GetWindowRect(GetDesktopWindow(), &Desktop);
        X = Desktop.left + (Desktop.right - Desktop.left - (Own.right - Own.left)) / 2;
        Y = Desktop.top + (Desktop.bottom - Desktop.top - (Own.bottom - Own.top)) / 2;
    }
    SetWindowPos(m_window, NULL, X, Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TRUE;
}

void GotoLVUrlDlg::OnDestroy()
{
    m_viewer.Close();
    RECT Own = {};
    if (GetWindowRect(m_window, &Own)) {
        PreferencesKey Position(u"GotoUrl\\Window");
        Position.SetDword(u"x", (DWORD)Own.left);
        Position.SetDword(u"y", (DWORD)Own.top);
    }
    CMyDialog::OnDestroy();
}

void GotoLVUrlDlg::AddAssociateCheckBox()
{
    RECT Ok = {};
    GetWindowRect(GetDlgItem(m_window, IDOK), &Ok);
    // The rectangle's two corners go from screen to client coordinates, by which CreateWindowExW
    // places a child. With the left edge of OK at 200, the box starts at 24 and is 200 - 20 - 24 =
    // 156 pixels wide.
    MapWindowPoints(NULL, m_window, (POINT*)&Ok, 2);
    HWND Box = CreateWindowExW(0, u"Button", u"Associate screenshot", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                               24, Ok.top + 2, Ok.left - 20 - 24, Ok.bottom - Ok.top - 4, m_window,
                               (HMENU)(INT_PTR)GotoUrlAssociate, GetModuleHandleW(NULL), NULL);
    if (Box == NULL)
        return;
    SendMessageW(Box, BM_SETCHECK, ReadGotoUrlPolicy() ? BST_CHECKED : BST_UNCHECKED, 0);
}

BOOL GotoLVUrlDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == GotoUrlCombo && HIWORD(wParam) == CBN_SELCHANGE) {
        OnHistorySelChange();
        return TRUE;
    }
    if (wParam == ImageViewerCloseCommand && lParam == 0) {
        m_viewer.Close();
        return TRUE;
    }
    if (LOWORD(wParam) == GotoUrlAssociate && HIWORD(wParam) == BN_CLICKED) {
        // BS_AUTOCHECKBOX has toggled the box before BN_CLICKED arrives, so this reads the new
        // state.
        BOOL Ticked = IsDlgButtonChecked(m_window, GotoUrlAssociate) == BST_CHECKED;
        PreferencesKey(u"GotoUrl").SetDword(u"AssociateScreen", Ticked ? 1 : 0);
        return TRUE;
    }
    return CMyDialog::OnCommand(wParam, lParam);
}

void GotoLVUrlDlg::OnHistorySelChange()
{
    // Cleared first, so each early return below leaves no preview on record.
    PreviewShown = FALSE;
    RECT Combo = {};
    GetWindowRect(m_combo, &Combo);
    m_viewer.Left = Combo.right + 2;
    m_viewer.Top = Combo.top + 2;
    m_viewer.Owner = m_window;
    m_viewer.Close();
    LRESULT Index = SendMessageW(m_combo, CB_GETCURSEL, 0, 0);
    LRESULT Length = Index < 0 ? -1 : SendMessageW(m_combo, CB_GETLBTEXTLEN, (WPARAM)Index, 0);
    if (Length < 0)
        return;
    std::u16string Entry((size_t)Length + 1, u'\0');
    SendMessageW(m_combo, CB_GETLBTEXT, (WPARAM)Index, (LPARAM)Entry.data());
    // CB_GETLBTEXTLEN may report more than the text's real length, so the string is cut at its
    // null.
    Entry.resize(std::char_traits<char16_t>::length(Entry.c_str()));
    std::u16string Title;
    if (!ParseGotoUrlEntry(Entry, &Title))
        return;
    std::u16string Folder = GotoUrlScreenshotFolder();
    DWORD FolderAttributes = Folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Folder.c_str());
    if (FolderAttributes == INVALID_FILE_ATTRIBUTES || !(FolderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    std::u16string Path = Folder + u"\\" + GotoUrlScreenshotName(Entry);
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    PreviewShown = m_viewer.CreateViewerWindow(Path.c_str(), Title.c_str());
}

int GotoLVUrlDlg::ReadGotoUrlPolicy()
{
    // A nonzero machine value hides the user's: 0x80000000 answers 0 whatever the user chose,
    // 0x80000001 answers 1 even after a preview, and plain 1 answers 0 after one.
    DWORD Value = CommonSettingsKey(u"GotoUrl").QueryDword(u"AssociateScreen", 0);
    if (Value == 0)
        Value = PreferencesKey(u"GotoUrl").QueryDword(u"AssociateScreen", 0);
    if ((Value & 0x80000000) == 0 && PreviewShown)
        return 0;
    return (int)(Value & 1);
}

BOOL GotoLVUrlDlg::IsMappedAddress()
{
    ServerStoreByURL Store(Url.c_str(), m_frame);
    // The host aliases are consulted only when no server map takes the address directly.
    return Store.FindServerMapByAddress() == S_OK || Store.LoadHostAliases() == 1;
}

void GotoLVUrlDlg::ShowUnmappedServers()
{
    WString Head;
    Head.FormatResource(GotoUrlNoServerText);
    std::u16string Text = Head.GetText() != NULL ? Head.GetText() : u"";
    std::vector<std::u16string> Seen;
    LvComPtr<IStore> Store;
    LONG Word = 0;
    // When the store cannot be created or loaded, the message shows its heading alone.
    if (SUCCEEDED(CreateServerStore(Store.Put())) && SUCCEEDED(Store->Load(&Word)))
        ForEachServerMap(Store.Get(), [&](IServer* Server) {
            LvBstr Address;
            Server->get_LumavaultAddress(Address.Put());
            std::u16string One = Address.Get() != NULL ? Address.Get() : u"";
            if (std::find(Seen.begin(), Seen.end(), One) == Seen.end()) {
                Seen.push_back(One);
                Text += One + u"\n";
            }
            return true;
        });
    MessageBoxW(m_window, Text.c_str(), NULL, MB_OK);
}

void GotoLVUrlDlg::OnOK()
{
    SelectionOnly = IsDlgButtonChecked(m_window, GotoUrlSelectionOnly) == BST_CHECKED ? 1 : 0;
    GetWindowTextString(m_combo, Url);
    // ParseGotoUrlEntry rewrites Url in place, so the map check and the caller see the address
    // without title or query.
    if (!ParseGotoUrlEntry(Url, NULL)) {
        WString Text;
        Text.FormatResource(GotoUrlNoAddressText);
        MessageBoxW(m_window, Text.GetText(), NULL, MB_OK);
        return;
    }
    if (!IsMappedAddress()) {
        ShowUnmappedServers();
        return;
    }
    // Add reads the combo box itself rather than Url, and is reached only after both checks, so
    // refused text does not enter the history.
    GotoUrlHistory::Add(m_combo);
    PreferencesKey(u"GotoUrl").SetDword(u"SelectionOnly", SelectionOnly);
    EndDialog(IDOK);
}

void GotoLVUrlDlg::OnCancel()
{
    // A negative GetKeyState means the key is down: Shift held with Cancel also empties the
    // history.
    if (GetKeyState(VK_SHIFT) < 0)
        GotoUrlHistory::Clear();
    EndDialog(IDCANCEL);
}
