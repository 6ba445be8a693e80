// The main window's answers to the tray menus: which items the state
// leaves, the mapped servers, the tray commands and the balloon commands.
#include "console/ballooncommands.h"
#include "console/drivewindow.h"
#include "console/kvtfolder.h"
#include "console/traymenus.h"

#include <cstring>

int DriveUiWindow::EnableTrayMenuItems(HMENU Menu, int Mode, HBITMAP* Bitmaps, int Count)
{
    TrayMenus_EnableItems(GetFlags(), Menu, Mode);
    if (Mode == TRAYMENU_ENABLEFULL && Bitmaps != nullptr && Count >= 2 && Later)
        Later->AddEditSessionPopups(Menu, Bitmaps, Count);
    return 0;
}

BOOL DriveUiWindow::OnTrayCommand(UINT Command, int)
{
    switch (Command) {
    case 11:
        ShowWindow(m_window, IsWindowVisible(m_window) ? SW_HIDE : SW_SHOW);
        return TRUE;
    case 16:
        if (GetFlags() & DRVUIFLAG_DRIVERUNAVAILABLE) {
            if (Control)
                Control->StartMrxService();
        } else {
            StartDrivesDeferred();
        }
        return TRUE;
    case 3021:
        OpenKvtNamespaceFolder();
        return TRUE;
    default:
        return Later ? Later->OnTrayCommand(m_window, Command) : FALSE;
    }
}

void DriveUiWindow::UpdateServerListMenu(HMENU Menu, UINT BaseId, HBITMAP* Bitmaps, int Count)
{
    // The offline servers are the window's own list: deferred mounts and
    // servers the reflector could not list.
    std::vector<LONG> Offline;
    for (const std::pair<ULONG, ULONG>& Mount : DeferredMounts)
        Offline.push_back((LONG)Mount.first);
    TrayMenus_UpdateServerList(this, Menu, BaseId, Bitmaps, Count, Offline);
}

void DriveUiWindow::OnBalloonCommand(const BYTE* Command)
{
    if (Command == NULL)
        return;
    BalloonCommand Record;
    std::memcpy(&Record, Command, sizeof Record);
    // The alerts still waiting for a balloon go at once.
    if (Record.Kind == BalloonDiscard) {
        Alerts.clear();
        KillTimer(m_window, DRVUITIMER_ALERTS);
    } else if (Later) {
        Later->OnBalloonCommand(Command);
    }
}

DWORD DriveUiWindow::GetTrayMenuMode()
{
    return TrayMenuModeOfFlags(GetFlags());
}
