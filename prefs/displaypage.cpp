// The Display page (displaypage.h).
#include "prefs/displaypage.h"

#include "prefs/prefsdriver.h"
#include "prefs/refreshreview.h"

#include "support/productkeys.h"
#include "support/resstring.h"

#include <string>

namespace {
// Shows the driver's display switches and refresh rate in dialog controls and writes changes back.
// OnLoad fills the controls and the fields, which then serve as the baseline that OnCommand
// compares with to mark the page modified and OnApply to find what has to be written. The four
// switches share one table, so loading, change detection and applying run over the same entries. A
// new rate is stored in the registry first and then passed by SendRefreshInterval to the driver
// and the console.
enum : int {
    IdAddHandle = 401,
    IdExtendHandle = 404,
    IdAutoRefresh = 402,
    IdDenyFolderIcons = 403,
    IdFlash = 410,
    IdRate = 1127,
    IdReview = 500,
};
constexpr ULONG ParamInterval = 95;

// A switch of the DirQuery key: its control and driver parameter.
struct DisplaySwitch {
    int Control;
    ULONG Param;
    const WCHAR* Name;
    DWORD Default;
    // Pointer to the page's field for this switch, so one loop can read and write all four through
    // this->*S.Field.
    DWORD ProppageDisplay::*Field;
};
// In the order the page reads and applies them.
const DisplaySwitch Switches[] = {
    {IdAddHandle, 85, u"AddLVHandle", 0, &ProppageDisplay::AddLVHandle},
    {IdExtendHandle, 108, u"ExtendAddLVHandle", 0, &ProppageDisplay::ExtendAddLVHandle},
    {IdDenyFolderIcons, 93, u"DenyFolderIconQuery", 1, &ProppageDisplay::DenyFolderIconQuery},
    {IdAutoRefresh, 86, u"AutoRefresh", 1, &ProppageDisplay::AutoRefresh},
};

// Yields exactly 1 or 0, so the result compares directly with the fields, which OnLoad reduces to
// the same two values.
DWORD Ticked(HWND Page, int Id) { return IsDlgButtonChecked(Page, Id) == BST_CHECKED ? 1 : 0; }
}

ProppageDisplay::ProppageDisplay()
    : CPropPage(106), FlashTaskbar(1), AddLVHandle(0), ExtendAddLVHandle(0), AutoRefresh(1), DenyFolderIconQuery(1),
      RefreshInterval(300)
{
}

BOOL ProppageDisplay::SelectedRate(DWORD& Seconds) const
{
    LRESULT Index = SendDlgItemMessageW(Window, IdRate, CB_GETCURSEL, 0, 0);
    if (Index == CB_ERR)
        return FALSE;
    // The seconds travel as the item's data, set in OnLoad; the visible text is never parsed
    // again.
    Seconds = (DWORD)SendDlgItemMessageW(Window, IdRate, CB_GETITEMDATA, (WPARAM)Index, 0);
    return TRUE;
}

INT_PTR ProppageDisplay::OnLoad()
{
    CPropPage::OnLoad();
    FlashTaskbar = PreferencesKey(u"Checkin").QueryDword(u"FlashTaskbar", 1) != 0 ? 1 : 0;
    CheckDlgButton(Window, IdFlash, FlashTaskbar);
    PreferencesKey DirQuery(u"DirQuery");
    for (const DisplaySwitch& S : Switches) {
        // The driver's current value wins; the registry value, or the table's default, counts only
        // when the driver cannot be asked.
        DWORD Value = 0;
        if (FAILED(PrefsDriverGetParam(S.Param, &Value)))
            Value = DirQuery.QueryDword(S.Name, S.Default);
        this->*S.Field = Value != 0 ? 1 : 0;
        CheckDlgButton(Window, S.Control, this->*S.Field);
    }
    RefreshInterval = DirQuery.QueryDword(u"RefreshInterval", 300);

    // "seconds,text" entries parted by ";", blanks after a separator skipped.
    std::u16string Choices = TResString(141).GetText();
    size_t Start = 0;
    // For example "60,one minute; 300,five minutes" gives two entries: 60 and 300 become item
    // data, the text after the comma is shown. An entry without a comma is passed over.
    while (Start < Choices.size()) {
        size_t End = Choices.find(u';', Start);
        std::u16string Entry = Choices.substr(Start, End == std::u16string::npos ? End : End - Start);
        size_t Comma = Entry.find(u',');
        if (Comma != std::u16string::npos) {
            DWORD Seconds = (DWORD)_wtoi(Entry.substr(0, Comma).c_str());
            LRESULT Index = SendDlgItemMessageW(Window, IdRate, CB_ADDSTRING, 0, (LPARAM)(Entry.c_str() + Comma + 1));
            // The index comes from CB_ADDSTRING, as a sorted list may insert the text elsewhere
            // than at the end.
            SendDlgItemMessageW(Window, IdRate, CB_SETITEMDATA, (WPARAM)Index, Seconds);
            // If no entry matches the stored interval, nothing is selected; SelectedRate then
            // returns FALSE and OnApply leaves the stored value alone.
            if (Seconds == RefreshInterval)
                SendDlgItemMessageW(Window, IdRate, CB_SETCURSEL, (WPARAM)Index, 0);
        }
        if (End == std::u16string::npos)
            break;
        Start = End + 1;
        while (Start < Choices.size() && Choices[Start] == u' ')
            Start++;
    }

    if (WantsRefreshReview()) {
        RECT Combo;
        GetWindowRect(GetDlgItem(Window, IdRate), &Combo);
        // Both corners are converted from screen to page coordinates, which a child window's
        // position needs.
        MapWindowPoints(NULL, Window, (POINT*)&Combo, 2);
        CreateWindowExW(0, u"BUTTON", u"...", WS_CHILD | WS_VISIBLE, Combo.right + 26, Combo.top, 26,
                        Combo.bottom - Combo.top, Window, (HMENU)(INT_PTR)IdReview, PrefsInstance, NULL);
    }
    return TRUE;
}

BOOL ProppageDisplay::WantsRefreshReview()
{
    // This flag is a precondition: without it neither the server's prescription nor the user's own
    // value brings up the button.
    if ((CommonSettingsKey(u"DesktopIntegration").QueryDword(u"PreferencesFlags", 0) & 0x10000) == 0)
        return FALSE;
    return ServerPrescribesRefreshRate() ||
           PreferencesKey(u"DirQuery").QueryDword(u"WantPerServerRefreshCheckUI", 0) != 0;
}

INT_PTR ProppageDisplay::OnCommand(WPARAM WParam, LPARAM)
{
    int Id = LOWORD(WParam);
    switch (Id) {
    case IdFlash:
        SetModified(Ticked(Window, Id) != FlashTaskbar);
        break;
    case IdAddHandle:
    case IdExtendHandle:
    case IdAutoRefresh:
    case IdDenyFolderIcons:
        for (const DisplaySwitch& S : Switches)
            if (S.Control == Id)
                SetModified(Ticked(Window, Id) != this->*S.Field);
        break;
    case IdRate:
        if (HIWORD(WParam) == CBN_SELCHANGE) {
            DWORD Seconds = 0;
            SetModified(SelectedRate(Seconds) && Seconds != RefreshInterval);
        }
        break;
    case IdReview:
        AdminRefreshConfigReviewDlg(Window).DoModal();
        break;
    }
    return TRUE;
}

HRESULT ProppageDisplay::SendRefreshInterval(BOOL Auto, DWORD Seconds)
{
    HRESULT Result = PrefsDriverSetParam(ParamInterval, PLV_PARAM_TYPE_NUMBER, Seconds, NULL);
    if (FAILED(Result))
        return Result;
    // The console is told only after the driver has accepted the value.
    NotifyConsoleAutorefresh(Window, Auto ? (int)Seconds : -1, 0, NULL);
    return S_OK;
}

BOOL ProppageDisplay::OnApply()
{
    DWORD Flash = Ticked(Window, IdFlash);
    // The field follows only a successful registry write, so after a failure the tick still
    // differs and the next apply tries again.
    if (Flash != FlashTaskbar && PreferencesKey(u"Checkin").WriteDword(u"FlashTaskbar", Flash) == ERROR_SUCCESS)
        FlashTaskbar = Flash;
    for (const DisplaySwitch& S : Switches) {
        DWORD Value = Ticked(Window, S.Control);
        if (Value == this->*S.Field)
            continue;
        PrefsDriverSetParam(S.Param, PLV_PARAM_TYPE_BOOLEAN, Value, NULL);
        if (PreferencesKey(u"DirQuery").WriteDword(S.Name, Value) == ERROR_SUCCESS)
            this->*S.Field = Value;
    }
    DWORD Seconds = 0;
    if (SelectedRate(Seconds) && Seconds != RefreshInterval &&
        PreferencesKey(u"DirQuery").WriteDword(u"RefreshInterval", Seconds) == ERROR_SUCCESS) {
        RefreshInterval = Seconds;
        SendRefreshInterval(Ticked(Window, IdAutoRefresh), Seconds);
    }
    SetUnchanged();
    return TRUE;
}
