// A module loaded by LoadLibraryW in the module tests: it tells its attach
// and detach through an environment variable of the process, and carries
// the resources of testmodule.rc.
#include "win32/win32.h"

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    SetEnvironmentVariableW(u"TestModuleState", Reason == DLL_PROCESS_ATTACH ? u"attached" : u"detached");
    return TRUE;
}

WIN32_EXPORT int TestModule_Answer() { return 42; }
