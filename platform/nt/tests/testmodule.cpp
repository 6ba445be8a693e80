// A module linked against the platform as the driver module is, for the test
// that checks a process has one platform.
#include "testmodule.h"

#define TESTMODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr ULONG ModuleTag = 0x646F4D54;    // "TMod"
}

TESTMODULE_EXPORT void TestModule_Look(TestModuleView* View)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    View->SystemTime = Now.QuadPart;
    View->InterruptTime = KeQueryInterruptTime();
    View->Irql = KeGetCurrentIrql();
    PVOID Block = ExAllocatePoolWithTag(PagedPool, 16, ModuleTag);
    View->AllocationFailed = Block == NULL;
    if (Block != NULL)
        ExFreePoolWithTag(Block, ModuleTag);
}

TESTMODULE_EXPORT NTSTATUS TestModule_Close(HANDLE Handle) { return ZwClose(Handle); }
