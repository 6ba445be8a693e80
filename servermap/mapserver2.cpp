// The wizard's account pages: the choice between an existing and a new
// account, and the two data pages with the server's auto-login rules.
#include "servermap/mapwizardpages.h"

#include "servermap/serverhistory.h"

#include "support/bstring.h"
#include "support/weblogontoken.h"

#include <cstring>

namespace {
// The array reference lets the template see the size of the target: it wipes the whole array, so
// nothing of a longer earlier value stays behind the new text, and it caps chars at N.
// GetDlgItemTextW then stores at most N - 1 units and a terminator.
template <size_t N>
void ReadField(HWND page, int id, WCHAR (&to)[N], int chars = (int)N)
{
    ZeroSecret(to, sizeof to);
    GetDlgItemTextW(page, id, to, chars < (int)N ? chars : (int)N);
}

std::u16string FormatWith(UINT id, const WCHAR* text)
{
    WCHAR Buffer[512] = {};
    _snwprintf(Buffer, 512, MapWizardString(id).c_str(), text);
    return Buffer;
}
}

CMapServer2::CMapServer2(CMapServerWizard* wizard, bool offerNew)
    : CPropPage(MapPageChoice), sheet(wizard), newAccounts(offerNew)
{
}

INT_PTR CMapServer2::OnInitDialog()
{
    CPropPage::OnInitDialog();
    if (newAccounts)
        EnableWindow(GetDlgItem(Window, MapCreateNew), TRUE);
    return 1;
}

// Only autoLoginType 2 has a note here; in other cases the empty text removes one left from an
// earlier visit.
int CMapServer2::OnSetActive()
{
    MapWizardData& Data = sheet->Data;
    std::u16string Note;
    if (Data.autoLoginType == 2)
        Note = Data.autoLogon == 0 ? MapWizardString(5502) : FormatWith(5509, Data.userName);
    SetDlgItemTextW(Window, MapChoiceNote, Note.c_str());
    CheckRadioButton(Window, MapUseExisting, MapCreateNew, Data.createAccount ? MapCreateNew : MapUseExisting);
    sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CPropPage::OnSetActive();
}

INT_PTR CMapServer2::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == MapUseExisting)
        sheet->Data.createAccount = 0;
    else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == MapCreateNew)
        sheet->Data.createAccount = 1;
    return CPropPage::OnCommand(wParam, lParam);
}

LRESULT CMapServer2::OnWizardNext() { return sheet->Data.createAccount ? MapPageNew : MapPageExisting; }

CMapAccountPage::CMapAccountPage(UINT templateId, CMapServerWizard* wizard)
    : CPropPage(templateId), sheet(wizard), userCombo(NULL)
{
}

// Reads the list selection first, because at CBN_SELCHANGE the edit field still shows the previous
// text. Without a selection, or with an entry of 260 units or more, it takes the edit text, cut to
// 79 units.
std::u16string CMapAccountPage::ChosenUser() const
{
    LRESULT At = SendMessageW(userCombo, CB_GETCURSEL, 0, 0);
    WCHAR Name[260] = {};
    if (At >= 0 && SendMessageW(userCombo, CB_GETLBTEXTLEN, (WPARAM)At, 0) < 260)
        SendMessageW(userCombo, CB_GETLBTEXT, (WPARAM)At, (LPARAM)Name);
    else
        GetWindowTextW(userCombo, Name, 80);
    return Name;
}

bool CMapAccountPage::IsGuestChosen() const { return ChosenUser() == MapWizardString(5462); }

// A Refresh that returns 0 leaves only Back enabled and the record unshown. Otherwise ShowRecord
// comes after Refresh, so that a password wiped there appears empty in the field.
int CMapAccountPage::OnSetActive()
{
    if (!Refresh()) {
        sheet->SetWizardButtons(PSWIZB_BACK);
    } else {
        ShowRecord();
        sheet->FillDomainList(GetDlgItem(Window, MapDomainCombo), GetDlgItem(Window, MapDomainLabel));
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    }
    return CPropPage::OnSetActive();
}

// Turns PresetPassword's answer into page state: 1 switches the password field off and picks note
// 5506, -1 only picks note 5524, and -2 gives false, on which both Refresh methods stop before
// touching a control. Other values change nothing.
bool CMapAccountPage::ApplyPreset(bool& passwordOn, UINT& note)
{
    int Preset = sheet->PresetPassword();
    if (Preset == 1) {
        passwordOn = false;
        note = 5506;
    } else if (Preset == -1) {
        note = 5524;
    }
    return Preset != -2;
}

void CMapAccountPage::AddWebUser()
{
    MapWizardData& Data = sheet->Data;
    // The search ignores case and covers the whole list, so calling this again adds no second
    // entry.
    if (SendMessageW(userCombo, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)Data.webUser) != CB_ERR)
        return;
    LRESULT At = SendMessageW(userCombo, CB_ADDSTRING, 0, (LPARAM)Data.webUser);
    if (At >= 0)
        SendMessageW(userCombo, CB_SETITEMDATA, (WPARAM)At, 1);
}

// Follows the user name as it changes. Say the server's type is 2 and webUser is "web1": picking
// "other" sets autoLoginType to 0, makes sure "web1" is in the list and refreshes; picking "web1"
// again puts the type back to 2, unless autoLoginChosen is set and ReturnAlwaysRestores gives
// false.
INT_PTR CMapAccountPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    WORD Code = HIWORD(wParam);
    if (LOWORD(wParam) != MapUserCombo || (Code != CBN_SELCHANGE && Code != CBN_EDITCHANGE))
        return CPropPage::OnCommand(wParam, lParam);
    MapWizardData& Data = sheet->Data;
    // Taken before Refresh can change the field: while automatic login is off, a disabled field
    // may have to come on again for the new name, whereas an enabled one needs work only for the
    // guest.
    bool PasswordOff = !IsWindowEnabled(GetDlgItem(Window, MapPasswordField));
    std::u16string Chosen = ChosenUser();
    if (Data.serverAutoLoginType == 0) {
        if (IsGuestChosen() || PasswordOff)
            Refresh();
    } else if (IsGuestChosen() || (Data.webUser[0] != 0 && Chosen != Data.webUser)) {
        if (Data.autoLoginType == 0) {
            if (IsGuestChosen() || PasswordOff)
                Refresh();
        } else {
            Data.autoLoginType = 0;
            AddWebUser();
            Refresh();
        }
    } else if (Data.autoLoginType != Data.serverAutoLoginType) {
        if (ReturnAlwaysRestores() || !Data.autoLoginChosen)
            Data.autoLoginType = Data.serverAutoLoginType;
        Refresh();
    }
    return 1;
}

CMapServer2a::CMapServer2a(CMapServerWizard* wizard) : CMapAccountPage(MapPageExisting, wizard) {}

INT_PTR CMapServer2a::OnInitDialog()
{
    CPropPage::OnInitDialog();
    userCombo = GetDlgItem(Window, MapUserCombo);
    UserList::Fill(userCombo);
    return 1;
}

// Works out the state of the controls first and applies it at the end, so a return of 0 leaves
// them as they were. The user name is locked only for type 2 with autoLogon 1; the password is
// wiped and locked for any non-zero type with autoLogon 1.
int CMapServer2a::Refresh()
{
    MapWizardData& Data = sheet->Data;
    bool PasswordOn = !IsGuestChosen();
    bool UserOn = !(Data.autoLoginType == 2 && Data.autoLogon == 1);
    UINT Note = 0;
    if (Data.autoLogon == 1 && Data.autoLoginType != 0) {
        ZeroSecret(Data.password, sizeof Data.password);
        SetDlgItemTextW(Window, MapPasswordField, u"");
        PasswordOn = false;
        Note = Data.autoLoginType == 2 ? 5505 : Data.autoLoginType == 3 ? 5513 : 5514;
    } else if (PasswordOn && !ApplyPreset(PasswordOn, Note)) {
        return 0;
    }
    EnableWindow(userCombo, UserOn);
    EnableWindow(GetDlgItem(Window, MapPasswordField), PasswordOn);
    HWND NoteField = GetDlgItem(Window, MapAccountNote);
    if (Note != 0)
        SetWindowTextW(NoteField, MapWizardString(Note).c_str());
    ShowWindow(NoteField, Note != 0 ? SW_SHOW : SW_HIDE);
    return 1;
}

void CMapServer2a::ShowRecord()
{
    SetWindowTextW(userCombo, sheet->Data.userName);
    SetDlgItemTextW(Window, MapPasswordField, sheet->Data.password);
}

int CMapServer2a::OnKillActive()
{
    MapWizardData& Data = sheet->Data;
    WCHAR Before[80];
    // Kept because ReadField overwrites the name; the comparison below ignores case, so "User"
    // after "user" is no change.
    memcpy(Before, Data.userName, sizeof Before);
    ReadField(Window, MapUserCombo, Data.userName);
    ReadField(Window, MapPasswordField, Data.password);
    ReadField(Window, MapDomainCombo, Data.domain);
    if (_wcsicmp(Before, Data.userName) != 0)
        Data.userChanged = 1;
    if (MapWizardString(5462) == Data.userName) {
        if (Data.siteAccess > 0) {
            MessageBoxW(Window, MapWizardString(5569).c_str(), MapWizardString(5463).c_str(), MB_OK | MB_ICONEXCLAMATION);
            return 0;
        }
        Data.guest = 1;
    }
    UserList::Save(userCombo);
    return 1;
}

LRESULT CMapServer2a::OnWizardBack() { return MapPageAddress; }
LRESULT CMapServer2a::OnWizardNext() { return MapPageFolder; }

CMapServer2b::CMapServer2b(CMapServerWizard* wizard) : CMapAccountPage(MapPageNew, wizard), direction(0) {}

INT_PTR CMapServer2b::OnInitDialog()
{
    CPropPage::OnInitDialog();
    userCombo = GetDlgItem(Window, MapUserCombo);
    UserList::Fill(userCombo);
    LvBstr Policy;
    if (sheet->IsServerKnown() && SUCCEEDED(sheet->LoadPasswordPolicy(Policy.Put())))
        SetDlgItemTextW(Window, MapAccountNote, (MapWizardString(5527) + Policy.Get()).c_str());
    return 1;
}

// Unlike on the existing-account page, any non-zero autoLoginType locks the user name whatever
// autoLogon says, while the password fields stay usable unless the guest is chosen.
int CMapServer2b::Refresh()
{
    MapWizardData& Data = sheet->Data;
    bool PasswordOn = !IsGuestChosen();
    bool UserOn = true;
    HWND NoteField = GetDlgItem(Window, MapAccountNote);
    UINT Note = 0;
    if (Data.autoLoginType != 0) {
        UserOn = false;
        Note = Data.autoLoginType == 2 ? 5510 : Data.autoLoginType == 3 ? 5511 : 5512;
    } else if (PasswordOn && !ApplyPreset(PasswordOn, Note)) {
        return 0;
    }
    if (Note != 0) {
        SetWindowTextW(NoteField, MapWizardString(Note).c_str());
        ShowWindow(NoteField, SW_SHOW);
    } else {
        ShowWindow(NoteField, Data.passwordPolicyShown ? SW_SHOW : SW_HIDE);
    }
    EnableWindow(userCombo, UserOn);
    EnableWindow(GetDlgItem(Window, MapPasswordField), PasswordOn);
    EnableWindow(GetDlgItem(Window, MapConfirmField), PasswordOn);
    return 1;
}

void CMapServer2b::ShowRecord()
{
    MapWizardData& Data = sheet->Data;
    SetWindowTextW(userCombo, Data.userName);
    SetDlgItemTextW(Window, MapPasswordField, Data.password);
    SetDlgItemTextW(Window, MapConfirmField, Data.confirmation);
    SetDlgItemTextW(Window, MapFirstNameField, Data.firstName);
    SetDlgItemTextW(Window, MapLastNameField, Data.lastName);
    SetDlgItemTextW(Window, MapEmailField, Data.email);
}

LRESULT CMapServer2b::OnWizardBack()
{
    // OnKillActive checks the fields only when direction names the folder page, so direction has
    // to be set before that runs.
    direction = MapPageChoice;
    return MapPageChoice;
}

LRESULT CMapServer2b::OnWizardNext()
{
    direction = MapPageFolder;
    return MapPageFolder;
}

int CMapServer2b::OnKillActive()
{
    MapWizardData& Data = sheet->Data;
    WCHAR Typed[260] = {};
    GetWindowTextW(userCombo, Typed, 260);
    // Must come before ReadField replaces the stored name: another name, even one that differs
    // only in case, means the account created earlier no longer matches.
    if (Data.accountCreated == 1 && wcscmp(Typed, Data.userName) != 0)
        Data.accountCreated = 0;
    ReadField(Window, MapUserCombo, Data.userName);
    ReadField(Window, MapPasswordField, Data.password);
    ReadField(Window, MapConfirmField, Data.confirmation);
    ReadField(Window, MapFirstNameField, Data.firstName);
    ReadField(Window, MapLastNameField, Data.lastName);
    ReadField(Window, MapEmailField, Data.email);
    ReadField(Window, MapDomainCombo, Data.domain);
    ZeroSecret(Typed, sizeof Typed);
    // The fields are read into the record in either direction, so what was typed survives going
    // back; the checks apply only on the way forward. The passwords are compared first, and one of
    // the two names is enough.
    if (direction == MapPageFolder) {
        UINT Problem = 0;
        if (wcscmp(Data.password, Data.confirmation) != 0)
            Problem = 5488;
        else if (Data.firstName[0] == 0 && Data.lastName[0] == 0)
            Problem = 5490;
        if (Problem != 0) {
            MessageBoxW(Window, MapWizardString(Problem).c_str(), MapWizardString(5460).c_str(), MB_OK);
            return 0;
        }
    }
    UserList::Save(userCombo);
    return 1;
}
