// What the installer's switches do for the logged-on user ("-i" after the
// product was set up, "-x" before it is removed, and the console menu's
// re-initialisation), each with its step-by-step log in the user's
// temporary folder; and the start-up's check that the driver's network
// provider stands in the system's provider order.
#pragma once

#include "console/driveframe.h"

class DriveUiTrayPart;

// Keeps or deletes the old server list (only while setup's post-setup
// processing runs, frame flag DRVUIFLAG_INSTALLING), creates the offline
// library and runs the per-user configuration. Tray may be NULL.
void OnInstall(ProtoFrame* Frame, DriveUiTrayPart* Tray);
// Shuts the console's helpers down and removes what the console made for
// the user; the go-to-URL maps are saved for a reinstallation. Every
// step's outcome is only logged.
void OnUninstall(ProtoFrame* Frame);
// 0 when the order names the provider; after the user's question 1 (the
// provider-order fix-up, re-run elevated where needed, repaired it),
// E_ABORT (declined) or E_ACCESSDENIED (the repair failed).
HRESULT VerifyNetProviderOrder(ProtoFrame* Frame);
// Whether the comma-separated order holds Name as one whole entry, without
// regard to case or blanks around the entries.
BOOL ProviderOrder_HasEntry(const WCHAR* Order, const WCHAR* Name);
