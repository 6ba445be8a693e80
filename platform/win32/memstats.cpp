// The memory counters of the calling process, from /proc/self/status.
#include "win32int.h"

#include <fstream>
#include <string>

// Reports the process's current and peak resident memory, accepting only the constant
// pseudo-handle -1 that stands for the caller itself.
HANDLE GetCurrentProcess() { return (HANDLE)(LONG_PTR)-1; }

BOOL GetProcessMemoryInfo(HANDLE Process, PPROCESS_MEMORY_COUNTERS ppsmemCounters, DWORD cb)
{
    if (Process != GetCurrentProcess() || ppsmemCounters == NULL || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PROCESS_MEMORY_COUNTERS Counters = {};
    Counters.cb = sizeof Counters;
    std::ifstream Status("/proc/self/status");
    // If the status file cannot be opened the loop never runs, and the counters stay zero.
    for (std::string Line; std::getline(Status, Line);) {
        // "VmHWM:     1234 kB"
        SIZE_T* Field = Line.rfind("VmHWM:", 0) == 0 ? &Counters.PeakWorkingSetSize
                        : Line.rfind("VmRSS:", 0) == 0 ? &Counters.WorkingSetSize
                                                        : NULL;
        // Both labels are 6 characters long; stoull skips the blanks and stops at the unit, so
        // 1234 kB becomes 1263616 bytes.
        if (Field != NULL)
            *Field = (SIZE_T)std::stoull(Line.substr(6)) * 1024;
    }
    *ppsmemCounters = Counters;
    return TRUE;
}
