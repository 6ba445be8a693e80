// This process's sessions on the user's maps: 128 places, one per map list
// slot, each bound to the Handle of the map that first used the slot and
// holding the number of sessions this process opened on it. Every change of
// a count goes to the map's logon count in the shared block too, so that
// the block counts the sessions of all processes.
#pragma once

#include "com/com.h"

#include "support/critsec.h"

constexpr int LogonTablePlaces = 128;

class ProcessLogonTable {
public:
    // Binds place i to a handle with count 0; E_INVALIDARG outside 0 to 127.
    HRESULT SetPlace(int place, DWORD handle);
    // Adds delta to place i's count (never below 0) and the same change to
    // the map's logon count in the shared block; the new count in *count.
    HRESULT AddToPlace(int place, LONG delta, LONG* count);
    // Takes place i's sessions out of the shared block's count and sets
    // the count to 0; nothing for a place outside the table.
    void ReleasePlace(int place);
    // Gives every count back to the shared block and empties the table.
    void GiveBack();

private:
    struct Place {
        DWORD Handle;
        LONG Count;
    };
    Place m_places[LogonTablePlaces] = {};
    LvCriticalSection m_lock;
};

extern ProcessLogonTable LogonTable;
