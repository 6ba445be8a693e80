// The state of each server map the console has updated: one entry per map
// handle, kept as long as the console window. Every access takes the
// table's own lock; the search workers and the main thread share it.
#pragma once

#include "lvservermap.h"

#include <mutex>
#include <vector>

// Flags of an entry.
enum : ULONG {
    SERVERSTATUS_PASSWORDEXPIRES = 0x1,  // the user's information holds a password expiration date
    SERVERSTATUS_PASSWORDEXPIRED = 0x2,  // the reflector's notices; the logon renewal clears them
    SERVERSTATUS_AUTOLOGOUT = 0x8,
};

struct ServerStatusEntry {
    ULONG Handle;
    ULONG State;
    ULONG Flags;
};

class ServerStatusTable {
public:
    // State and flags of the entry of Entry.Handle: its index; -1 and
    // nothing added when there is none.
    int Set(const ServerStatusEntry& Entry);
    // The first entry after index After (-1: from the start) with any flag
    // of Mask, copied out: its index, or -1.
    int FindNext(int After, ULONG Mask, ServerStatusEntry* Out);
    // The server's entry gets State, added when new; for states 0 and 1 the
    // password-expiration flag joins when the map's user information holds
    // such a date.
    void Update(IServer* Server, ULONG State);
    // State and flags of the entry of Entry->Handle copied out: its index,
    // or -1.
    int Find(ServerStatusEntry* Entry);
    // The entries whose state is neither 0 (to mount) nor 1.
    int CountUnsettled();

private:
    std::mutex m_lock;
    std::vector<ServerStatusEntry> m_entries;
};
