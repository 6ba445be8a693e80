// The menu bar's popups whose items show the window's own switches and the
// console's settings.
#include "console/drivewindow.h"

#include "console/options.h"
#include "support/productkeys.h"

namespace {

constexpr DWORD ShellIntegrationHideMenus = 0x20000;
constexpr DWORD CleanupBeforeCheckout = 0x1;
constexpr DWORD CleanupPeriodically = 0x10000;

void Check(HMENU Menu, UINT Item, bool On)
{
    CheckMenuItem(Menu, Item, MF_BYCOMMAND | (On ? MF_CHECKED : MF_UNCHECKED));
}

}

// A popup is told by its position in the menu bar together with the command ID of its first item,
// since positions 1 and 2 each serve more than one popup. The result is 1 once a branch here has
// set the items; a popup that matches no branch goes to Later, or gives 0 without one.
LRESULT DriveUiWindow::OnInitMenuPopup(HMENU Menu, WORD Position, WORD IsSystem)
{
    if (IsSystem)
        return 0;
    // While the window is hidden, only Tray gets the popup and none of the branches below run.
    if (!IsWindowVisible(m_window))
        return Tray && Tray->OnMenuPopup(m_window, (WPARAM)Menu, Position, 0, FALSE) ? 1 : 0;
    LogFormat(DRVUILOG_DETAIL, u"OnInitMenuPopup: ItemPos=%d", Position);
    UINT First = GetMenuItemID(Menu, 0);
    if (Position == 1 && First == 130) {
        EnableMenuItem(Menu, 130, MF_BYCOMMAND | (View.CanClear() ? MF_ENABLED : MF_GRAYED));
        ULONG Capture = 0;
        // Without a value from the driver there is no state to show, so the item is grayed instead
        // of being checked or unchecked.
        if (GetMrxParam(48, &Capture, NULL) != S_OK)
            EnableMenuItem(Menu, 22, MF_BYCOMMAND | MF_GRAYED);
        else
            Check(Menu, 22, Capture != 0);
        Check(Menu, 27, (LogEventMask & DRVUILOG_OPTIN31) != 0);
        for (UINT Item = 23; Item <= 26; Item++)
            EnableMenuItem(Menu, Item, MF_BYCOMMAND | MF_GRAYED);
    } else if (Position == 1 && First == 140) {
        Check(Menu, 139, (ReadReflectorAuthOptions() & 0x1) != 0);
        // Item 139 is set before Later gets the same popup for its own items.
        return Later ? Later->OnInitMenuPopup(m_window, Menu, Position, IsSystem) : 1;
    } else if (Position == 2 && First == 144) {
        Check(Menu, 173, CanUpdateDirCache != FALSE);
        Check(Menu, 6, (ReadShellIntegrationOptions() & ShellIntegrationHideMenus) != 0);
        // An expiry of -1 leaves the item unchecked; any other value, 0 included, checks it.
        Check(Menu, 137, FileCacheExpirySeconds != -1);
    } else if (Position == 2) {
        // This branch takes whatever popup at position 2 does not start with 144, so it must stay
        // below that test.
        UINT State = CommonSettingsKey(u"Console").QueryDword(u"EnableToolsMenu", 0) != 0 ? MF_ENABLED : MF_GRAYED;
        for (UINT At = 0; At <= 5; At++)
            EnableMenuItem(Menu, At, MF_BYPOSITION | State);
    } else if (Position == 4 && First == 171) {
        Check(Menu, 171, AllocMonitor != FALSE);
    } else if (Position == 7 && First == 6) {
        Check(Menu, 6, (ReadShellIntegrationOptions() & ShellIntegrationHideMenus) != 0);
    } else if (Position == 8 && First == 196) {
        DWORD Flags = PreferencesKey(u"Console").QueryDword(u"WorkareaCleanupFlags", 0);
        // Item 197 shows its bit inverted, item 196 shows it directly: flags of 0x10000 check both
        // items, flags of 0x1 check neither.
        Check(Menu, 197, (Flags & CleanupBeforeCheckout) == 0);
        Check(Menu, 196, (Flags & CleanupPeriodically) != 0);
    } else {
        return Later ? Later->OnInitMenuPopup(m_window, Menu, Position, IsSystem) : 0;
    }
    return 1;
}
