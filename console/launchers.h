// The console's program launchers: the preferences program and the help
// file, each opened by the shell from its folder.
#pragma once

#include "console/driveframe.h"

// PLVPREFS.EXE of the programs folder; with Shift held, an administrator
// without elevation starts it elevated. E_FAIL when the shell refused.
HRESULT ViewPrefs(ProtoFrame* Frame);
// LVDrive.chm of the data folder; E_FAIL when the shell refused.
HRESULT OpenHelp(ProtoFrame* Frame);
