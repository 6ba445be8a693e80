// The File page (filepage.h).
#include "prefs/filepage.h"

#include "prefs/appslist.h"
#include "prefs/prefsdriver.h"

#include "support/productkeys.h"
#include "support/resstring.h"

namespace {
// Shows the check-in switches, the write restriction and the double-click choice in the page's
// controls and stores what the user changed. OnLoad fills the fields from the registry and lets
// the driver's parameters override them, except for the double-click choice, which is kept in the
// registry alone. OnApply compares the controls with those fields, writes the differences and then
// updates the fields, which makes them the baseline for the next apply. One table drives the four
// check-in switches in both directions.
enum : int {
    IdPrompt = 1062,
    IdSilent = 1063,
    IdCommdlgApps = 1054,
    IdListedApps = 1055,
    IdEditors = 1067,
    IdDefer = 1077,
    IdReadOnly = 1050,
    IdCheckedOutWritable = 1053,
    IdAllWritable = 1051,
    IdOpen = 1112,
    IdLock = 1113,
};

// A check-in switch: its control, value under Checkin and driver parameter.
struct CheckinSwitch {
    int Control;
    const WCHAR* Name;
    ULONG Param;
    // A pointer to member, so that the loops in OnLoad and OnApply can reach the matching field of
    // the page through this->*.
    DWORD ProppageFile::*Field;
};
// The silent radio button has no entry: it is the other half of the pair, so a cleared IdPrompt
// already stands for 0.
const CheckinSwitch Switches[] = {
    {IdPrompt, u"InteractiveCheckin", 4, &ProppageFile::InteractiveCheckin},
    {IdCommdlgApps, u"IncludeCommdlgApps", 13, &ProppageFile::IncludeCommdlgApps},
    {IdListedApps, u"IncludeInteractiveApps", 12, &ProppageFile::IncludeInteractiveApps},
    {IdDefer, u"DeferUntilAppExits", 25, &ProppageFile::DeferUntilAppExits},
};

DWORD CheckedValue(HWND Page, int Id) { return IsDlgButtonChecked(Page, Id) == BST_CHECKED ? 1 : 0; }

void SetBoolean(ULONG Param, DWORD Value) { PrefsDriverSetParam(Param, PLV_PARAM_TYPE_BOOLEAN, Value, NULL); }
}

ProppageFile::ProppageFile()
    : CPropPage(103), InteractiveCheckin(0), IncludeCommdlgApps(0), IncludeInteractiveApps(0), DeferUntilAppExits(0),
      WriteRestrictionLevel(0), LockOnDoubleClick(0)
{
}

INT_PTR ProppageFile::OnLoad()
{
    CPropPage::OnLoad();
    PreferencesKey Checkin(u"Checkin");
    for (const CheckinSwitch& S : Switches) {
        // The driver's value is the live one; the registry's serves when it
        // does not answer.
        DWORD Value = Checkin.QueryDword(S.Name, 0);
        PrefsDriverGetParam(S.Param, &Value);
        // Reduced to 0 or 1 because OnApply compares the field with CheckedValue, which returns
        // nothing else; a stored 5 kept as it is would count as a change on every apply.
        this->*S.Field = Value != 0 ? 1 : 0;
    }
    CheckRadioButton(Window, IdPrompt, IdSilent, InteractiveCheckin ? IdPrompt : IdSilent);
    CheckDlgButton(Window, IdCommdlgApps, IncludeCommdlgApps);
    CheckDlgButton(Window, IdListedApps, IncludeInteractiveApps);
    CheckDlgButton(Window, IdDefer, DeferUntilAppExits);

    DWORD Level = PreferencesKey(u"Volume").QueryDword(u"WriteRestrictionLevel", 0);
    PrefsDriverGetParam(14, &Level);
    PrefsDriverGetParam(15, &Level);
    int Selected = IdAllWritable;
    // Parameter 16 matters only when the level is 0: it separates read-only from checked-out files
    // writable. With level 0 and parameter 16 at 1, IdReadOnly is selected and the field becomes
    // -1; without an answer ReadOnly stays 0.
    if (Level == 0) {
        DWORD ReadOnly = 0;
        PrefsDriverGetParam(16, &ReadOnly);
        Selected = ReadOnly != 0 ? IdReadOnly : IdCheckedOutWritable;
    }
    // The first and last arguments bound the group by number, 1050 to 1053, so the button between
    // them, 1051, is cleared as well.
    CheckRadioButton(Window, IdReadOnly, IdCheckedOutWritable, Selected);
    // The level shown is the one kept: had the registry's been kept while
    // the driver's differs, every apply would ask to reset the driver.
    WriteRestrictionLevel = Selected == IdReadOnly ? -1 : Selected == IdAllWritable ? 2 : 0;

    HKEY Handler = NULL;
    // Only the key's existence counts, so the handle is closed at once. Without the key the
    // double-click choice cannot be made and both buttons are disabled.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT,
                      u"CLSID\\{22e85b01-9721-11d3-BA5D-00104BC64064}\\shellex\\MayChangeDefaultMenu", 0, KEY_READ,
                      &Handler) == ERROR_SUCCESS) {
        RegCloseKey(Handler);
        // Bit 0 alone belongs to this page: a stored 3 gives 1, a stored 2 gives 0.
        LockOnDoubleClick = PreferencesKey(u"General").QueryDword(u"ContextMenuOptions", 0) & 1;
        CheckRadioButton(Window, IdOpen, IdLock, LockOnDoubleClick ? IdLock : IdOpen);
    } else {
        // Field and button agree on 0 here, so OnApply sees no difference and leaves
        // ContextMenuOptions alone, even if its bit 0 is set.
        LockOnDoubleClick = 0;
        CheckRadioButton(Window, IdOpen, IdLock, IdOpen);
        EnableWindow(GetDlgItem(Window, IdOpen), FALSE);
        EnableWindow(GetDlgItem(Window, IdLock), FALSE);
    }
    // Must follow the radio button setup above, since it reads the control and not the field.
    UpdateCheckinControls();
    return TRUE;
}

// Asks the control because InteractiveCheckin changes only on apply. Disabled boxes keep their
// check marks, and OnApply still compares and stores them.
void ProppageFile::UpdateCheckinControls()
{
    BOOL Prompt = IsDlgButtonChecked(Window, IdPrompt) == BST_CHECKED;
    for (int Id : {IdCommdlgApps, IdListedApps, IdDefer})
        EnableWindow(GetDlgItem(Window, Id), Prompt);
}

void ProppageFile::EditProgramList() { AppsList(Window).DoModal(); }

INT_PTR ProppageFile::OnCommand(WPARAM WParam, LPARAM)
{
    switch (LOWORD(WParam)) {
    case IdPrompt:
    case IdSilent:
        UpdateCheckinControls();
        SetModified(TRUE);
        break;
    case IdReadOnly:
    case IdAllWritable:
    case IdCheckedOutWritable:
    case IdCommdlgApps:
    case IdListedApps:
    case IdDefer:
    case IdOpen:
    case IdLock:
        SetModified(TRUE);
        break;
    // Opening the program list does not mark the page as modified.
    case IdEditors:
        EditProgramList();
        break;
    }
    return TRUE;
}

BOOL ProppageFile::OnApply()
{
    // With neither of the two buttons checked the level is 0, the checked-out choice.
    int Level = IsDlgButtonChecked(Window, IdReadOnly) == BST_CHECKED    ? -1
                : IsDlgButtonChecked(Window, IdAllWritable) == BST_CHECKED ? 2
                                                                           : 0;
    DWORD Lock = CheckedValue(Window, IdLock);
    BOOL SwitchChanged = FALSE;
    for (const CheckinSwitch& S : Switches)
        SwitchChanged = SwitchChanged || CheckedValue(Window, S.Control) != this->*S.Field;
    if (!SwitchChanged && Level == WriteRestrictionLevel && Lock == LockOnDoubleClick) {
        SetUnchanged();
        return TRUE;
    }
    if (Level != WriteRestrictionLevel) {
        TResString Caption(200), Question(150);
        // Asked before anything is written, so Cancel leaves registry, driver and fields as they
        // were, the check-in switches included, and the page stays modified.
        if (MessageBoxW(Window, Question.GetText(), Caption.GetText(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return FALSE;
        PrefsDriverCacheControl();
        // The cast stores level -1 as 0xFFFFFFFF.
        PreferencesKey(u"Volume").WriteDword(u"WriteRestrictionLevel", (DWORD)Level);
        if (Level == 2) {
            SetBoolean(15, 1);
        } else if (Level == 0) {
            SetBoolean(15, 0);
            SetBoolean(14, 0);
            SetBoolean(16, 0);
        } else {
            SetBoolean(16, 1);
        }
        WriteRestrictionLevel = Level;
    }
    for (const CheckinSwitch& S : Switches) {
        DWORD Value = CheckedValue(Window, S.Control);
        if (Value == this->*S.Field)
            continue;
        // Only switches that differ get here; registry, driver and field are then brought to the
        // same value, so a second apply finds nothing to do.
        PreferencesKey(u"Checkin").WriteDword(S.Name, Value);
        SetBoolean(S.Param, Value);
        this->*S.Field = Value;
    }
    if (Lock != LockOnDoubleClick) {
        PreferencesKey General(u"General");
        // Read afresh and written back whole so that the other bits survive: 6 becomes 7 when
        // locking is chosen, and 7 becomes 6 when it is not.
        DWORD Options = General.QueryDword(u"ContextMenuOptions", 0);
        General.Close();
        PreferencesKey(u"General").WriteDword(u"ContextMenuOptions", Lock ? Options | 1 : Options & ~1u);
        LockOnDoubleClick = Lock;
    }
    SetUnchanged();
    return TRUE;
}
