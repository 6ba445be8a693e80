// The editor program list (appslist.h).
#include "prefs/appslist.h"

#include "prefs/filetypedlg.h"
#include "prefs/listview.h"
#include "prefs/prefsdriver.h"
#include "prefs/propsheet.h"

#include "shell/commdlg.h"
#include "support/fileutil.h"
#include "support/productkeys.h"
#include "support/resstring.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {
// Shows the user's registered programs in a check-box list and writes the list back to the
// registry. The list view is the working copy: AddProgram and RemoveSelected change only its rows
// and set Modified, and the registry stays as it was until OnOK. OnOK then deletes the key, writes
// one value per row and sends the driver a record for each ticked row. Descriptions are read from
// version resources for display alone and are not stored.
const WCHAR AppsKey[] = u"Checkin\\InteractiveApps";
const WCHAR AppsPath[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin\\InteractiveApps";
constexpr ULONG ProgramRecordSize = 616;
constexpr size_t ProgramNameOffset = 88;

// The name as listed: ".exe" added when its last part has no extension.
WString ShownName(const WCHAR* Name)
{
    WString Shown(Name);
    const WCHAR* Last = wcsrchr(Name, u'\\');
    const WCHAR* Part = Last != NULL ? Last + 1 : Name;
    const WCHAR* Dot = wcsrchr(Part, u'.');
    // A blank after the last dot means the dot belongs to the name and starts no extension: "Draw
    // 2.0 Beta" has ".0 Beta" there and becomes "Draw 2.0 Beta.exe", while "draw.exe" stays as it
    // is.
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL)
        Shown.Append(u".exe");
    return Shown;
}

void SetChecked(HWND List, int Item, bool Checked)
{
    LVITEMW State = {};
    State.stateMask = LVIS_STATEIMAGEMASK;
    // With LVS_EX_CHECKBOXES the tick is a state image: index 1 is the empty box, index 2 the
    // ticked one.
    State.state = INDEXTOSTATEIMAGEMASK(Checked ? 2 : 1);
    SendMessageW(List, LVM_SETITEMSTATE, (WPARAM)Item, (LPARAM)&State);
}

BOOL IsPlainFile(const WCHAR* Path)
{
    if (wcschr(Path, u'*') != NULL || wcschr(Path, u'?') != NULL)
        return FALSE;
    DWORD Attributes = GetFileAttributesW(Path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The default value of a key, environment strings expanded.
BOOL DefaultValue(HKEY Root, const WCHAR* Path, WCHAR* Out, DWORD Capacity)
{
    return RegistryKeyHolder(Root, Path, NULL).QueryString(NULL, Capacity, Out) == ERROR_SUCCESS && Out[0] != 0;
}
}

BOOL ReadVersionString(const WCHAR* Path, const WCHAR* Name, WString& Out)
{
    DWORD Size = GetFileVersionInfoSizeW(Path, NULL);
    if (Size == 0)
        return FALSE;
    std::vector<BYTE> Block(Size);
    WORD* Translation = NULL;
    UINT Length = 0;
    // The translation entry is a pair of WORDs, language and code page, so fewer than 4 bytes
    // cannot hold one. Further pairs are ignored.
    if (!GetFileVersionInfoW(Path, 0, Size, Block.data()) ||
        !VerQueryValueW(Block.data(), u"\\VarFileInfo\\Translation", (LPVOID*)&Translation, &Length) || Length < 4)
        return FALSE;
    WCHAR Query[96];
    // The pair names the string table in hexadecimal: 0x0409 and 0x04B0 give
    // "\StringFileInfo\040904b0\FileDescription".
    _snwprintf(Query, 96, u"\\StringFileInfo\\%04x%04x\\%s", Translation[0], Translation[1], Name);
    WCHAR* Text = NULL;
    if (!VerQueryValueW(Block.data(), Query, (LPVOID*)&Text, &Length) || Length == 0)
        return FALSE;
    // Text points into Block, which is freed on return, so the string has to be copied out here.
    Out.Assign(Text);
    return TRUE;
}

BOOL ProgramFromCommandLine(WCHAR* Command)
{
    if (Command[0] == u'"') {
        WCHAR* Close = wcschr(Command + 1, u'"');
        if (Close == NULL)
            return FALSE;
        *Close = 0;
        // The count takes the new NUL along: for "C:\a.exe" in quotes the closing quote is at
        // index 9, so 9 units move down by one, 8 characters and the NUL.
        memmove(Command, Command + 1, (size_t)(Close - Command) * sizeof(WCHAR));
        return TRUE;
    }
    WCHAR* Blank = wcschr(Command, u' ');
    if (Blank == NULL)
        return FALSE;
    *Blank = 0;
    return TRUE;
}

WString ReadProgramDescription(const WCHAR* NameOrPath)
{
    WString Description;
    if (IsPlainFile(NameOrPath) && ReadVersionString(NameOrPath, u"FileDescription", Description))
        return Description;
    WCHAR Key[300], Program[260];
    // From here on the argument serves as a registry key name, so a bare file name can still lead
    // to a program on disk.
    _snwprintf(Key, 300, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\%s", NameOrPath);
    if (DefaultValue(HKEY_LOCAL_MACHINE, Key, Program, 260) &&
        ReadVersionString(Program, u"FileDescription", Description))
        return Description;
    for (const WCHAR* Verb : {u"edit", u"open"}) {
        _snwprintf(Key, 300, u"Applications\\%s\\shell\\%s\\command", NameOrPath, Verb);
        // The order of the tests matters: the command is read into Program, cut there to the
        // program alone, and only then opened as a file.
        if (DefaultValue(HKEY_CLASSES_ROOT, Key, Program, 260) && ProgramFromCommandLine(Program) &&
            ReadVersionString(Program, u"FileDescription", Description))
            return Description;
    }
    return WString(u"");
}

AppsList::AppsList(HWND Parent) : CMyDialog(111, PrefsInstance, Parent), Modified(FALSE) {}

BOOL AppsList::OnInitDialog()
{
    SendMessageW(List(), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    InsertListColumn(List(), 0, 205, 100);
    InsertListColumn(List(), 1, 206, 200);
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, AppsPath, 0, KEY_READ, &Key) == ERROR_SUCCESS) {
        for (DWORD Index = 0; Index < 1024; Index++) {
            WCHAR Name[256];
            // NameChars and Bytes are overwritten by each RegEnumValueW call and must be set anew
            // in every round. A value with more than 4 bytes of data fails the call and is
            // skipped, as is one of another type.
            DWORD NameChars = 256, Type = 0, Value = 0, Bytes = sizeof Value;
            LSTATUS Result = RegEnumValueW(Key, Index, Name, &NameChars, NULL, &Type, (BYTE*)&Value, &Bytes);
            if (Result == ERROR_NO_MORE_ITEMS)
                break;
            if (Result != ERROR_SUCCESS || Type != REG_DWORD)
                continue;
            WString Shown = ShownName(Name);
            int Item = ListView_AddItem(List(), Shown.GetText());
            if (Item < 0)
                continue;
            // Looked up under the shown name, so an entry stored without an extension is searched
            // with ".exe" added.
            ListView_SetText(List(), Item, 1, ReadProgramDescription(Shown.GetText()).GetText());
            SetChecked(List(), Item, (Value & 1) != 0);
        }
        RegCloseKey(Key);
    }
    // No row is selected yet; OnNotify switches the button when a selection changes.
    EnableWindow(GetDlgItem(m_window, 1082), FALSE);
    return TRUE;
}

BOOL AppsList::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case 1081:
        AddProgram();
        return TRUE;
    case 1082:
        RemoveSelected();
        return TRUE;
    default:
        return CMyDialog::OnCommand(wParam, lParam);
    }
}

LRESULT AppsList::OnNotify(NMHDR* Header)
{
    if (Header->idFrom == 1080 && Header->code == (UINT)LVN_ITEMCHANGED) {
        auto* Change = (NMLISTVIEW*)Header;
        if ((Change->uChanged & LVIF_STATE) != 0)
            EnableWindow(GetDlgItem(m_window, 1082), (Change->uNewState & LVIS_SELECTED) != 0);
    }
    return 0;
}

void AppsList::AddProgram()
{
    WCHAR Path[MAX_PATH] = {};
    TResString Title(221);
    OPENFILENAMEW Open = {};
    Open.lStructSize = sizeof Open;
    Open.hwndOwner = m_window;
    // The filter list must end with two NULs: the written one and the literal's own.
    Open.lpstrFilter = u"Executable\0*.exe\0";
    Open.lpstrFile = Path;
    Open.nMaxFile = MAX_PATH;
    Open.lpstrInitialDir = u"C:\\Program Files";
    Open.lpstrTitle = Title.GetText();
    Open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameW(&Open))
        return;
    int Item = ListView_AddItem(List(), Path_FileName(Path));
    if (Item < 0)
        return;
    // The full path is used while it is still known; the row keeps only the file name, which is
    // also what OnOK stores.
    ListView_SetText(List(), Item, 1, ReadProgramDescription(Path).GetText());
    SetChecked(List(), Item, true);
    Modified = TRUE;
}

void AppsList::RemoveSelected()
{
    // Deleting a row shifts the ones after it, so the search starts again from the top each time
    // instead of going on from Item.
    for (int Item = ListView_Next(List(), -1, LVNI_SELECTED); Item >= 0;
         Item = ListView_Next(List(), -1, LVNI_SELECTED)) {
        SendMessageW(List(), LVM_DELETEITEM, (WPARAM)Item, 0);
        Modified = TRUE;
    }
}

void AppsList::OnOK()
{
    if (!Modified) {
        EndDialog(IDOK);
        return;
    }
    PrefsDriverReportChange(NULL);
    // The whole key goes first so that programs removed from the list leave no value behind; the
    // loop below writes the remaining ones again.
    RegDeleteTreeW(HKEY_CURRENT_USER, AppsPath);
    PreferencesKey Key(AppsKey);
    for (int Item = ListView_Next(List(), -1, LVNI_ALL); Item >= 0; Item = ListView_Next(List(), Item, LVNI_ALL)) {
        WString Name = ListView_Text(List(), Item, 0);
        Name.Truncate(127);
        BOOL Ticked = ListView_GetCheckState(List(), Item);
        Key.WriteDword(Name.GetText(), Ticked ? 1 : 0);
        if (!Ticked)
            continue;
        // The vector starts zeroed, so the name ends with a NUL and unset fields are 0. The name
        // has 616 - 88 = 528 bytes, 264 units with the NUL, which is ample after the cut to 127.
        std::vector<BYTE> Record(ProgramRecordSize);
        PlvChangeReport* Report = (PlvChangeReport*)Record.data();
        Report->Size = ProgramRecordSize;
        Report->Command = 9;
        size_t Chars = std::min<size_t>(Name.GetLength(), (ProgramRecordSize - ProgramNameOffset) / 2 - 1);
        memcpy(Record.data() + ProgramNameOffset, Name.GetText(), Chars * sizeof(WCHAR));
        PrefsDriverReportChange(Report);
    }
    EndDialog(IDOK);
}
