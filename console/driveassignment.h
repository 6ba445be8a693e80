// Repairs that keep the user's server maps usable as drives: the maps'
// collection shortcuts and file maps given back to the driver, drive
// letters for maps without one, and duplicated or unusable letters of the
// client's server list moved to free ones. Letters are given out from Z
// down to D, only when no map, connection or local device holds them.
#pragma once

#include "console/driveframe.h"
#include "lvservermap.h"
#include "support/objlist.h"
#include "support/stringprop.h"

// 0, or E_UNEXPECTED without a store.
HRESULT RestoreMappedCollections(ProtoFrame* Frame);
HRESULT RestoreMappedColletionsPerServer(ProtoFrame* Frame, IServer* Server);
HRESULT RestoreMappedFilesPerServer(ProtoFrame* Frame, IServer* Server);

// The first letter from Z down to D that no device and no server map of
// the store holds; 0 when none.
WCHAR FindFreeDriveLetter(ProtoFrame* Frame);
// The entries (server address and drive) of the drive-map backup that an
// uninstallation left in "LVDriveUninstall\drivemap.xml" of the temporary
// folder, in file order: every child of a "drivemaps" element, its "url"
// and "drive" texts (empty when missing). The number of entries; -1 when
// the file cannot be read or holds no "drivemaps" element with children.
int ReadDriveMapBackup(CppObjList<WStringProp>& Entries);
// The number of drive maps that got a letter (the backup's letter for the
// map's server address when it is free); -1 when the store cannot be had
// or locked.
int RestoreServermapDriveAssignment(ProtoFrame* Frame);
// 0; E_FAIL when a new letter could not be stored; E_UNEXPECTED when a
// map found no free letter.
HRESULT ValidateServermapDriveAssignment(ProtoFrame* Frame);
