// The wizard's folder page (the names under which the map is shown, made
// unique among the user's maps, and a free drive letter) and its review
// page with the finish: the logon, the map's completion, the drive letter.
#include "servermap/mapwizardpages.h"

#include "servermap/logondlg.h"

#include "support/bstring.h"
#include "support/weblogontoken.h"
#include "support/regkey.h"

#include <cstring>

namespace {
// Holds the letters remembered from earlier maps, each a DWORD under the name that
// DrivePreferenceName gives, and the DontPreselectDrive switch.
const WCHAR DrivePreferencesKey[] = u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers\\DrivePreferences";
const WCHAR SupportSettingsKey[] = u"Software\\Pelam\\Lumavault Client\\LVSUP\\Settings";
constexpr LONG NameInUse = -704;
constexpr LONG FolderInUse = -705;
constexpr LONG FolderCharacters = -706;
constexpr LONG SameServerAndUser = -708;
constexpr DWORD LetterParam = 31;

// Answers 0 both for a value of 0 and for a key that does not open. The callers can therefore
// treat 0 as "not set", and a user without these keys gets the normal behaviour.
DWORD ReadDword(const WCHAR* path, const WCHAR* name)
{
    RegistryKey Key(HKEY_CURRENT_USER, path);
    return Key.Open(KEY_READ) == ERROR_SUCCESS ? Key.QueryDword(name, 0) : 0;
}

}

CMapServer3::CMapServer3(CMapServerWizard* wizard) : CPropPage(MapPageFolder), sheet(wizard) {}

// Fills the drive list with the letters from Z down to D that have no drive behind them, so A to C
// are not offered. The list is built once per dialog; OnSetActive later only moves the selection
// within it.
INT_PTR CMapServer3::OnInitDialog()
{
    CPropPage::OnInitDialog();
    HWND Drives = GetDlgItem(Window, MapDriveCombo);
    if (!sheet->Data.noDrive) {
        LRESULT Chosen = -1;
        for (WCHAR Letter = u'Z'; Letter >= u'D'; Letter--) {
            WCHAR Root[4] = {Letter, u':', u'\\', 0};
            UINT Type = GetDriveTypeW(Root);
            // A letter counts as free when it has no root directory or its type cannot be told.
            // Any other answer means that a drive already uses it.
            if (Type != DRIVE_UNKNOWN && Type != DRIVE_NO_ROOT_DIR)
                continue;
            WCHAR Entry[3] = {Letter, u':', 0};
            LRESULT At = SendMessageW(Drives, CB_ADDSTRING, 0, (LPARAM)Entry);
            // The letter is kept as a number in the item data, for instance 88 for X, so
            // OnSetActive and OnWizardNext compare and read it without parsing the entry's text.
            SendMessageW(Drives, CB_SETITEMDATA, (WPARAM)At, Letter);
            if (Letter == u'X')
                Chosen = At;
        }
        LRESULT Count = SendMessageW(Drives, CB_GETCOUNT, 0, 0);
        // X is the preferred choice while it is free; otherwise the first entry is selected. On an
        // empty list the call selects nothing.
        SendMessageW(Drives, CB_SETCURSEL, (WPARAM)(Chosen >= 0 ? Chosen : 0), 0);
        // The box starts ticked only when there is a letter to mount on and the user's settings do
        // not turn the preset off.
        if (Count > 0 && ReadDword(SupportSettingsKey, u"UncheckDriveMountOnInit") == 0)
            CheckDlgButton(Window, MapMountCheck, BST_CHECKED);
    } else {
        // With the box cleared and hidden, OnWizardNext finds it unticked and leaves the drive
        // letter at 0.
        CheckDlgButton(Window, MapMountCheck, BST_UNCHECKED);
        for (int Id : {MapMountCheck, MapDriveCombo}) {
            EnableWindow(GetDlgItem(Window, Id), FALSE);
            ShowWindow(GetDlgItem(Window, Id), SW_HIDE);
        }
    }
    // The preset goes into the field too, which set-active reads the name from.
    std::u16string Preset = sheet->ServerNameOfServer();
    if (!Preset.empty()) {
        MapWizardCopyText(networkName, Preset.c_str());
        SetDlgItemTextW(Window, MapServerNameField, networkName);
    }
    return 1;
}

// Answers 0 when the names could not be made; OnSetActive then offers only the way back.
int CMapServer3::MakeDefaults() { return MakeFolderNames(*this, sheet->Data, sheet->Data.autoLoginType == 0); }

// Moves the folder name on to its next numbered form: "Docs" becomes "Docs-2", then "Docs-3", up
// to "Docs-9". After that the answer is false, which bounds the loops that call it. An old suffix
// is cut off before the checks, so the name may come back without it when the answer is false.
bool CMapServer3::RaiseFolderSuffix()
{
    size_t Length = wcslen(wipFolder);
    int N = 0;
    if (Length >= 2 && wipFolder[Length - 2] == u'-') {
        N = (wipFolder[Length - 1] - u'0') + 1;
        Length -= 2;
        wipFolder[Length] = 0;
    }
    // A base of at most 37 characters plus the two of the suffix keeps the whole name within 39
    // characters and its terminator.
    if (Length >= 38)
        return false;
    // A name without a suffix arrives with N at 0 and counts as the first of its kind, so
    // numbering starts at 2.
    if (N < 2)
        N = 2;
    if (N >= 10)
        return false;
    wipFolder[Length] = u'-';
    wipFolder[Length + 1] = (WCHAR)(u'0' + N);
    wipFolder[Length + 2] = 0;
    return true;
}

// Prepares the names each time the page is shown. Only fresh names, made after a change of user or
// for an empty field, are altered here until they are unique. A name already in the field is kept
// as it is and tested in OnWizardNext.
int CMapServer3::OnSetActive()
{
    MapWizardData& Data = sheet->Data;
    bool Fresh = false;
    if (Data.userChanged) {
        // The flag is used up here. Left set, it would discard the user's own name at each later
        // visit to the page.
        Data.userChanged = 0;
        networkName[0] = displayName[0] = wipFolder[0] = 0;
        Fresh = true;
    } else {
        GetDlgItemTextW(Window, MapServerNameField, networkName, 56);
        Fresh = networkName[0] == 0;
    }
    if (!MakeDefaults()) {
        sheet->SetWizardButtons(PSWIZB_BACK);
        return CPropPage::OnSetActive();
    }
    bool Conflict = false, DefaultsFailed = false;
    LONG Result = 0;
    // Each round changes the name or the folder according to what CheckUnique objected to and then
    // tests again. A result that cannot be mended here ends the loop, and OnWizardNext makes the
    // final check.
    while (Fresh && !CheckUnique(*this, Window, true, &Result)) {
        if (Result == NameInUse) {
            size_t N = wcslen(networkName);
            // Stops well before the 56 characters of the field are used up, as a round can add one
            // character and the terminator.
            if (N == 0 || N + 8 >= 56)
                break;
            WCHAR& Last = networkName[N - 1];
            // Counts up at the end of the name: "Docs" becomes "Docs2", "Docs2" becomes "Docs3",
            // and "Docs9" becomes "Docs10", where the 9 turns into 1 and a 0 follows it.
            if (Last < u'1' || Last > u'9') {
                networkName[N] = u'2';
                networkName[N + 1] = 0;
            } else if (Last == u'9') {
                Last = u'1';
                networkName[N] = u'0';
                networkName[N + 1] = 0;
            } else {
                Last++;
            }
            // Both are emptied before MakeDefaults runs, so that neither keeps text built from the
            // name just given up.
            displayName[0] = wipFolder[0] = 0;
            DefaultsFailed = !MakeDefaults();
            Conflict = true;
        } else if (Result == SameServerAndUser) {
            size_t N = wcslen(networkName), User = wcslen(Data.userName);
            // The underscore, the user name and the terminator must fit into 56 characters: a name
            // of 40 takes a user name of up to 14. If it does not fit, the name stays unchanged.
            if (N > 0 && User > 0 && N + 1 + User < 56) {
                wcscat(networkName, u"_");
                wcscat(networkName, Data.userName);
            }
            break;
        } else if (Result != FolderInUse || !RaiseFolderSuffix()) {
            break;
        }
    }
    SetDlgItemTextW(Window, MapServerNameField, networkName);
    if (Conflict) {
        MessageBoxW(Window, MapWizardString(5568).c_str(), MapWizardString(5463).c_str(), MB_OKCANCEL | MB_ICONQUESTION);
        // The buttons are set after the field's text, because filling the field can raise
        // EN_CHANGE, and OnCommand answers that by enabling Next.
        sheet->SetWizardButtons(DefaultsFailed ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
        return CPropPage::OnSetActive();
    }
    if (Data.noDrive)
        Data.driveLetter = 0;
    // The remembered letter is used only while none has been chosen, so a choice carried over from
    // OnWizardNext is not replaced. A remembered letter that is no longer free is not in the list,
    // and the selection then stays where it was.
    if (Data.driveLetter == 0 && ReadDword(DrivePreferencesKey, u"DontPreselectDrive") == 0) {
        DWORD Remembered = ReadDword(DrivePreferencesKey, sheet->DrivePreferenceName().c_str());
        HWND Drives = GetDlgItem(Window, MapDriveCombo);
        LRESULT Count = SendMessageW(Drives, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; Remembered != 0 && i < Count; i++)
            if ((DWORD)SendMessageW(Drives, CB_GETITEMDATA, (WPARAM)i, 0) == Remembered)
                SendMessageW(Drives, CB_SETCURSEL, (WPARAM)i, 0);
    }
    sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CPropPage::OnSetActive();
}

INT_PTR CMapServer3::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Typing a name enables Next again after OnSetActive had left only Back because no default
    // names could be made.
    if (LOWORD(wParam) == MapServerNameField && HIWORD(wParam) == EN_CHANGE) {
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        return 1;
    }
    return CPropPage::OnCommand(wParam, lParam);
}

// Returns to whichever page led here: the one for a new account or the one for an existing user.
LRESULT CMapServer3::OnWizardBack() { return sheet->Data.createAccount ? MapPageNew : MapPageExisting; }

// Checks the entries and passes them to the wizard's shared data. Any answer of -1 keeps the user
// on this page; 0 lets the wizard go on.
LRESULT CMapServer3::OnWizardNext()
{
    MapWizardData& Data = sheet->Data;
    WCHAR Name[56] = {};
    GetDlgItemTextW(Window, MapServerNameField, Name, 56);
    // The comparison must come before networkName is overwritten below. It ignores case, so
    // changing "docs" to "Docs" keeps the display name while the new spelling still becomes the
    // network name.
    if (_wcsicmp(Name, networkName) != 0 || displayName[0] == 0)
        _snwprintf(displayName, 260, MapWizardString(5520).c_str(), Name, Data.userName);
    MapWizardCopyText(networkName, Name);
    // Reset first, so that unticking the box after an earlier visit drops the letter chosen then.
    Data.driveLetter = 0;
    HWND Drives = GetDlgItem(Window, MapDriveCombo);
    LRESULT At = SendMessageW(Drives, CB_GETCURSEL, 0, 0);
    if (IsDlgButtonChecked(Window, MapMountCheck) == BST_CHECKED && At >= 0)
        Data.driveLetter = (DWORD)SendMessageW(Drives, CB_GETITEMDATA, (WPARAM)At, 0);
    if (!IsValid(*this)) {
        MessageBoxW(Window, MapWizardString(5461).c_str(), MapWizardString(5460).c_str(), MB_OK | MB_TOPMOST);
        return -1;
    }
    // A folder that is taken or has unsuitable characters is retried with the next suffix without
    // asking the user. The loop ends because RaiseFolderSuffix gives up after 9.
    for (;;) {
        LONG Result = 0;
        if (CheckUnique(*this, Window, false, &Result)) {
            // The shared data receives the three names only once they have passed together, so the
            // review page does not see a rejected set.
            MapWizardCopyText(Data.mapName, displayName);
            MapWizardCopyText(Data.wipFolder, wipFolder);
            MapWizardCopyText(Data.serverName, networkName);
            return 0;
        }
        if (Result != FolderInUse && Result != FolderCharacters)
            return -1;
        if (!RaiseFolderSuffix()) {
            MessageBoxW(Window, MapWizardString(Result == FolderInUse ? 5474 : 5475).c_str(),
                        MapWizardString(5463).c_str(), MB_OK | MB_ICONEXCLAMATION);
            return -1;
        }
    }
}

CMapServer4::CMapServer4(CMapServerWizard* wizard)
    : CPropPage(MapPageReview), sheet(wizard), url(), userName(), mapName(), wipFolder()
{
}

// Copies the collected data for display and decides whether Finish is offered. The address, map
// name and folder are required in any case; what is needed for the logon depends on the login
// type.
int CMapServer4::OnSetActive()
{
    MapWizardData& Data = sheet->Data;
    MapWizardCopyText(url, Data.url);
    MapWizardCopyText(userName, Data.userName);
    MapWizardCopyText(mapName, Data.mapName);
    MapWizardCopyText(wipFolder, Data.wipFolder);
    SetDlgItemTextW(Window, MapReviewUrl, Data.url);
    SetDlgItemTextW(Window, MapReviewUser, Data.userName);
    SetDlgItemTextW(Window, MapReviewServerName, Data.serverName);
    bool Guest = MapWizardString(5462) == Data.userName;
    bool Allowed = Data.url[0] != 0 && Data.mapName[0] != 0 && Data.wipFolder[0] != 0;
    // Without an automatic login type a user name is needed, and with it a password, the guest
    // name or an explicit choice of automatic login.
    if (Data.autoLoginType == 0)
        Allowed = Allowed && Data.userName[0] != 0 && (Data.password[0] != 0 || Guest || Data.autoLoginChosen);
    // Where the server has an automatic login type but automatic logon is off, an empty password
    // is acceptable only for the guest.
    if (Data.autoLogon == 0 && Data.autoLoginType != 0 && Data.password[0] == 0)
        Allowed = Allowed && Guest;
    SetDlgItemTextW(Window, MapReviewHint, MapWizardString(Allowed ? 334 : 335).c_str());
    sheet->SetWizardButtons(Allowed ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_BACK);
    return CPropPage::OnSetActive();
}

INT_PTR CMapServer4::OnCommand(WPARAM, LPARAM) { return 1; }

// Runs the steps in a fixed order: settings to the server, logon or stored credentials, completion
// of the map, drive letter. A failure or a cancelled dialog returns 0 at once and skips the later
// steps; 1 means all of them were reached.
int CMapServer4::OnWizardFinish()
{
    MapWizardData& Data = sheet->Data;
    bool Logon = false;
    if (Data.autoLoginType != 0 && Data.autoLogon == 1) {
        Logon = true;
        // Automatic logon does not need the typed password, so it is zeroed. For an account still
        // to be created it is kept.
        if (!Data.createAccount)
            ZeroSecret(Data.password, sizeof Data.password);
    } else if (Data.password[0] != 0 && MapWizardString(5462) != Data.userName) {
        Logon = true;
    }
    if (!Logon) {
        Data.guest = 1;
        if (sheet->ApplyToServer() == 0)
            return 0;
        sheet->StoreWebCredentials();
    }
    // The password the expired-password dialog gave, zeroed when the finish ends.
    struct WipedText {
        BSTR Text = NULL;
        ~WipedText() { WipeBstr(&Text); }
    } NewPassword;
    // Repeats only after a denied logon for which the user gave a new password. The settings are
    // applied again in each round, because the password in Data has changed since the last one.
    while (Logon) {
        if (sheet->ApplyToServer() == 0)
            return 0;
        int Before = SetBusy(1);
        HRESULT Hr = sheet->ConnectAndLogon(NewPassword.Text);
        // The earlier busy state is restored before a dialog can open, so the password prompt does
        // not appear under a busy cursor.
        SetBusy(Before);
        if (Hr == E_ACCESSDENIED) {
            CLogonDlg4 Dialog(Data.server, Window, false, true);
            LvBstr Url(Data.url), Domain(Data.domain), User(Data.userName), Password(Data.password);
            // Detach gives the strings over to the dialog, so the local wrappers no longer release
            // them at the end of this round.
            Dialog.server = Url.Detach();
            Dialog.domain = Domain.Detach();
            Dialog.userName = User.Detach();
            Dialog.password = Password.Detach();
            if (Dialog.DoModal() != 1)
                return 0;
            MapWizardCopyText(Data.password, Dialog.newPassword != NULL ? Dialog.newPassword : u"");
            // The string from the previous round is wiped before the pointer is replaced;
            // afterwards nothing would refer to it.
            WipeBstr(&NewPassword.Text);
            NewPassword.Text = SysAllocString(Data.password);
            continue;
        }
        if (Hr != S_OK)
            return 0;
        break;
    }
    int Before = SetBusy(1);
    HRESULT Completed = sheet->CompleteMap();
    SetBusy(Before);
    if (Completed != S_OK)
        return 0;
    // The letter is passed on and remembered only after the map is complete, so a failed finish
    // does not change the user's preference.
    if (Data.driveLetter != 0) {
        Data.server->put_ConnectionParam(LetterParam, (LONG)Data.driveLetter);
        sheet->RememberDriveLetter();
    }
    return 1;
}
