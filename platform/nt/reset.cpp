// Reset routines of the stand-in modules, run by every test fixture.
#include "ntke.h"
#include "nttest.h"

namespace {
// Upper bound of the table, checked when a routine is added.
constexpr int MaxResetRoutines = 64;
NTTEST_RESET_ROUTINE ResetRoutines[MaxResetRoutines];
int ResetCount;
}

void NtTest_RegisterReset(NTTEST_RESET_ROUTINE Routine)
{
    // Registering the same routine twice leaves one entry, so it runs once per reset.
    for (int i = 0; i < ResetCount; i++)
        if (ResetRoutines[i] == Routine)
            return;
    NT_ASSERT(ResetCount < MaxResetRoutines);
    ResetRoutines[ResetCount++] = Routine;
}

void NtTest_ResetPlatform()
{
    // The built-in settings go back to zero before the registered routines run, in the order they
    // were added.
    NtTest_SetClockOffset(0);
    NtTest_FailAllocations(0);
    NtTest_FailAllocationAt(0);
    NtTest_SetCurrentIds(0, 0);
    for (int i = 0; i < ResetCount; i++)
        ResetRoutines[i]();
}
