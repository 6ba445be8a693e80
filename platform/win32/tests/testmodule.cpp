// A module loaded by LoadLibraryW in the module tests: it tells its attach
// and detach through an environment variable of the process, carries the
// resources of testmodule.rc and exports by ordinal.
#include "win32/win32.h"

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    SetEnvironmentVariableW(u"TestModuleState", Reason == DLL_PROCESS_ATTACH ? u"attached" : u"detached");
    return TRUE;
}

WIN32_EXPORT int TestModule_Answer() { return 42; }
WIN32_EXPORT int TestModule_Other() { return 7; }

namespace {
const WIN32_EXPORT_ORDINAL Ordinals[] = {
    {1, "TestModule_Answer"},
    {5, "TestModule_Other"},
    {6, "TestModule_Missing"},
};
}
WIN32_EXPORT const WIN32_ORDINAL_TABLE Win32ModuleOrdinals = {Ordinals, 3};

// A message table as the message compiler would make it, read by
// FormatMessageW from the module loaded as data.
#include "nt/ntmsgtable.h"

namespace {
struct TestMessage {
    DWORD Id;
    const char* Text;
};
constexpr TestMessage Messages[] = {
    {0x402A0006, "Redirector started\r\n"},
    {0xC02A0005, "User logon failed (server '%2', by %1)\r\n"},
    {0x00000100, "%1!u! of %2!04X!%% done%n"},
    {0x00000101, "Cut here%0 and not here"},
    {0x00000102, "Caf\xe9 %t%b%r%."},
};
PLV_MESSAGE_TABLE(MessageTable, Messages, 0x409);
}
