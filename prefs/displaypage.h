// The page "Anzeige": how drive contents look in Explorer (object handles
// in names, automatic refresh and its rate, custom folder pictures) and
// the tray icon's flashing during check-in prompts. The user's own values;
// all but the flashing reach the driver, the refresh rate the console too.
#pragma once

#include "prefs/propsheet.h"

class ProppageDisplay : public CPropPage {
public:
    ProppageDisplay();

    BOOL OnApply() override;
    INT_PTR OnLoad() override;
    INT_PTR OnCommand(WPARAM WParam, LPARAM LParam) override;

    // Parameter 95, then the console's notice (-1 when refresh is off).
    HRESULT SendRefreshInterval(BOOL AutoRefresh, DWORD Seconds);
    BOOL WantsRefreshReview();

    // As loaded or last applied.
    DWORD FlashTaskbar;
    DWORD AddLVHandle;
    DWORD ExtendAddLVHandle;
    DWORD AutoRefresh;
    DWORD DenyFolderIconQuery;
    DWORD RefreshInterval;

private:
    // The seconds of the selected rate; FALSE without a selection.
    BOOL SelectedRate(DWORD& Seconds) const;
};
