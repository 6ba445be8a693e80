// Repairs that keep the user's server maps usable as drives: the maps'
// collection shortcuts and file maps given back to the driver, drive
// letters for maps without one, and duplicated or unusable letters of the
// client's server list moved to free ones. Letters are given out from Z
// down to D, only when no map, connection or local device holds them.
#pragma once

#include "console/driveframe.h"
#include "lvservermap.h"

// 0, or E_UNEXPECTED without a store.
HRESULT RestoreMappedCollections(ProtoFrame* Frame);
HRESULT RestoreMappedColletionsPerServer(ProtoFrame* Frame, IServer* Server);
HRESULT RestoreMappedFilesPerServer(ProtoFrame* Frame, IServer* Server);

// The first letter from Z down to D that no device and no server map of
// the store holds; 0 when none.
WCHAR FindFreeDriveLetter(ProtoFrame* Frame);
// The number of drive maps that got a letter; -1 when the store cannot be
// had or locked.
int RestoreServermapDriveAssignment(ProtoFrame* Frame);
// 0; E_FAIL when a new letter could not be stored; E_UNEXPECTED when a
// map found no free letter.
HRESULT ValidateServermapDriveAssignment(ProtoFrame* Frame);
