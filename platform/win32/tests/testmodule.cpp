// A module loaded by LoadLibraryW in the module tests: it tells its attach
// and detach through an environment variable of the process and carries a
// string table.
#include "win32/win32.h"

namespace {
const WIN32_STRING_RESOURCE Strings[] = {
    {101, u"Modultext"},
};
}

WIN32_EXPORT const WIN32_STRING_TABLE Win32ModuleStringTable = {Strings, 1};

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    SetEnvironmentVariableW(u"TestModuleState", Reason == DLL_PROCESS_ATTACH ? u"attached" : u"detached");
    return TRUE;
}

WIN32_EXPORT int TestModule_Answer() { return 42; }
