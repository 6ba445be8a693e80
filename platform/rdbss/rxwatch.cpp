// The explicit connections of each logon, counted for the host's watcher.
// Locking: one lock over the counts, held while the watcher runs, so that
// a logon's first and last are never reported out of order.
#include "rxhost.h"
#include "rxpriv.h"

#include <map>
#include <mutex>

namespace {

std::mutex WatchLock;
std::map<ULONGLONG, ULONG> Connections;
PRX_CONNECTION_WATCHER Watcher;

ULONGLONG KeyOf(const LUID& LogonId) { return (ULONGLONG)(ULONG)LogonId.HighPart << 32 | LogonId.LowPart; }

}  // namespace

VOID RxHost_SetConnectionWatcher(PRX_CONNECTION_WATCHER New)
{
    std::lock_guard<std::mutex> Guard(WatchLock);
    Watcher = New;
}

void RxpConnectionCounted(PV_NET_ROOT VNetRoot, bool Entered)
{
    if (!VNetRoot->IsExplicitConnection)
        return;
    std::lock_guard<std::mutex> Guard(WatchLock);
    ULONG& Count = Connections[KeyOf(VNetRoot->LogonId)];
    Count += Entered ? 1 : -1;
    bool Reported = Count == (Entered ? 1u : 0u);
    if (Count == 0)
        Connections.erase(KeyOf(VNetRoot->LogonId));
    if (Watcher != NULL && Reported)
        Watcher(&VNetRoot->LogonId, Entered);
}
