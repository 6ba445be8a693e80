// The per-user configuration of every start-up and of post-setup
// processing: the machine's installation settings become the user's own
// (his drive folders, the defaults under Preferences, copies of the
// administrator's options), the client library's configuration follows,
// then the hand-over to the desktop-integration program. A full run is
// made once per build and again while the last one failed; every other
// start makes a quick run that repairs what is missing.
#pragma once

#include "console/driveframe.h"
#include "console/eventlogger.h"

class DriveUiTrayPart;

// The build that configures the user (Install "ProductVersion", "Build").
constexpr DWORD ProductConfigVersion = 0x10502;
constexpr DWORD ProductConfigBuild = 30;

// Logger (the set-up log) and Tray may be NULL.
void ConfigProductPerUser(ProtoFrame* Frame, ProtoEventLogger* Logger, DriveUiTrayPart* Tray);
// 1 when Install's version or build is not this build's (missing counts as 0), else 0.
int NeedToUpdateConfig(DWORD* ExistingVersion, DWORD* ExistingBuild, ProtoEventLogger* Logger);
// 0: every failure inside is logged and passed over.
HRESULT ConfigLVDrivePerUser(ProtoFrame* Frame, ProtoEventLogger* Logger, BOOL Quick);
// The machine's interactive check-in applications copied into the user's
// Preferences: the open's or creation's error, else 0.
DWORD ReInitInteractiveCheckinApps();
// 0 started; 1 the client's namespace library is there, the program not;
// E_INVALIDARG no programs folder or neither file; E_FAIL the start failed.
HRESULT StartVEKConsole(HWND Owner);
// The client's place set-up's result; 5 when it cannot be reached.
int InitLVPlaces();
