// The driver's handle visibility entries of each server map made lasting:
// read from the driver at shutdown into one file per map,
// "HVMAP~<map name>.xml" in LVDriveHandleVisMaps of the temporary folder,
// and handed back to the driver after the map's drive is mounted.
#pragma once

#include "console/driveframe.h"
#include "lvservermap.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

class MrxDevice;

// An entry as the file holds it: object handle text and display name,
// UTF-8.
struct HandleVisEntry {
    std::string Handle;
    std::string DisplayName;
};

class HandleVisMaps {
public:
    explicit HandleVisMaps(ProtoFrame* Frame) : m_frame(Frame) {}

    // The map's file to the driver when it was written for the map's
    // server address and user: the last ADDVISMAP's result, the file's
    // error, or 0. Until then shutdown leaves the map's file alone.
    HRESULT LoadHandleVisMaps(IServer* Server);
    // The file of every map whose entries the driver got this run: the
    // last file's result, or the driver's.
    HRESULT SaveHandleVisMaps();
    // The file of one map; S_FALSE, and the file left as it is, when the
    // driver did not get the map's entries this run.
    HRESULT SaveServerVisMaps(IServer* Server);
    // S_OK added or replaced, S_FALSE unchanged.
    HRESULT SendHandleVisMapToDriver(MrxDevice& Device, ULONG MapHandle, const WCHAR* Object, const WCHAR* Name);
    // The entries in the driver's order; those read before a failure stay.
    HRESULT ReadHandleVisMaps(ULONG MapHandle, std::vector<HandleVisEntry>& Out);

    // The map's file; "" without a temporary folder. Characters that
    // would leave the folder or are not allowed in a file name become "_".
    static std::u16string FilePath(const std::u16string& MapName);

private:
    ProtoFrame* m_frame;
    std::set<ULONG> m_loaded;    // map handles
};
