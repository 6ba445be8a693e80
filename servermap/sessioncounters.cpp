// The process's session counters of the maps.
#include "servermap/sessioncounters.h"

#include "servermap/server.h"

#include <mutex>

namespace {

// A counter belongs to the process that counted: a copy of this memory in
// another process (a forked child) reads 0.
struct Counter {
    DWORD Process = 0;
    DWORD Handle = 0;
    LONG Count = 0;
};

std::mutex CountersLock;
Counter Counters[ServerMaxMaps];

}  // namespace

LONG ProcessSessions_Get(DWORD mapIndex, DWORD handle)
{
    if (mapIndex >= ServerMaxMaps)
        return 0;
    std::lock_guard<std::mutex> Guard(CountersLock);
    const Counter& C = Counters[mapIndex];
    return C.Handle == handle && C.Process == GetCurrentProcessId() ? C.Count : 0;
}

LONG ProcessSessions_Add(DWORD mapIndex, DWORD handle, LONG amount)
{
    if (mapIndex >= ServerMaxMaps)
        return 0;
    std::lock_guard<std::mutex> Guard(CountersLock);
    Counter& C = Counters[mapIndex];
    if (C.Handle != handle || C.Process != GetCurrentProcessId()) {
        C.Process = GetCurrentProcessId();
        C.Handle = handle;
        C.Count = 0;
    }
    C.Count = C.Count + amount > 0 ? C.Count + amount : 0;
    return C.Count;
}
