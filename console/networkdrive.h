// The user's server maps as network connections of the router: each map is
// the share \\PLV@<map name>\Home, connected to its drive letter (the
// map's connection parameter 31) or, without one, only made known to the
// driver. Free functions over the console frame, on its main thread; the
// frame's driver-call flag is held around every router call, so that the
// frame's queued records wait.
#pragma once

#include "console/driveframe.h"
#include "console/handlevismaps.h"
#include "console/serverstatustable.h"
#include "lvservermap.h"

#include <string>

class DriveUiStatusPart;

// What the mounts of one console run keep: each map's state, and the maps
// whose visibility entries the driver got.
struct DriveMappingState {
    explicit DriveMappingState(ProtoFrame* Frame) : VisMaps(Frame) {}
    ServerStatusTable Table;
    HandleVisMaps VisMaps;
};

// The map's name as its "\\PLV@" paths carry it: "" for none.
std::u16string GetServerMapName(IServer* Server);

// The folder a map opens at: its drive's root, or its share's UNC path
// for no letter or -1, which stands for a mount that failed or was
// cancelled (the stored letter may belong to another device then).
std::u16string ServerFolderPath(const WCHAR* MapName, int Letter);

DWORD MountNetworkDrive(ProtoFrame* Frame, WCHAR Letter, const WCHAR* MapName);
DWORD ConnectToNetworkShare(ProtoFrame* Frame, const WCHAR* MapName);
// A letter below 'A' stands for a map without a drive: only the share's
// own connection is cancelled. The last failed cancel, else 0.
DWORD DisconnectNetworkDrive(ProtoFrame* Frame, WCHAR Letter, const WCHAR* MapName);
// 1 when Letter is connected to \\PLV@MapName\Share ("Home" for none).
int IsServerShareConnected(ProtoFrame* Frame, WCHAR Letter, const WCHAR* MapName, const WCHAR* Share,
                           WCHAR Expected);
// 1 when Windows knows a drive of any type at the letter's root.
int GetDriveState(ProtoFrame* Frame, WCHAR Letter);
// The driver makes its server call for the map when an enumeration of
// the share is opened.
DWORD MrxLoadServer(ProtoFrame* Frame, const WCHAR* MapName, const WCHAR* Share);
// The map's access flags say which object classes ("File", "Collection")
// want check-in properties; the driver also gets the map's custom classes.
HRESULT UpdateRequiredPropsFlags(ProtoFrame* Frame, IServer* Server);

// Brings every drive map of the store into the status table and mounts
// those whose state is 0; Status: the start-up status window, or NULL.
HRESULT RemountNetworkDrives(ProtoFrame* Frame, DriveMappingState& State, DriveUiStatusPart* Status);
HRESULT DisconnectNetworkDrives(ProtoFrame* Frame);
DWORD MapServerToMrx(ProtoFrame* Frame, DriveMappingState& State, IServer* Server);
DWORD DisconnectServerFromMrx(ProtoFrame* Frame, IServer* Server);

// After a map's drive is mounted: its auto-refresh interval and its saved
// visibility entries to the driver, its deferred mount forgotten.
void OnDriveMounted(ProtoFrame* Frame, DriveMappingState& State, IServer* Server);
