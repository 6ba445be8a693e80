// The support library's reset between tests, registered with the platform's
// resets at load (every test fixture runs them): the module core as a module
// has it before it initialises the library, with an empty string cache, and
// the module-wide counters back at their start.
#include "support/comroot.h"
#include "support/filestream.h"
#include "support/lvsupcore.h"

#include "nt/nttest.h"

#include <cstdlib>

namespace {

void ResetModuleCore()
{
    free(LvsupModuleCore.StringCache.Buffer);
    LvsupModuleCore.StringCache = {0, 0, NULL};
    LvsupModuleCore.WindowsVersion = 0;
    LvsupModuleCore.UserRootKey = HKEY_CURRENT_USER;
    LvsupModuleCore.ModuleInstance = NULL;
    LvsupModuleCore.ResourceModule = NULL;
    LvsupModuleObjectCount = 0;
    CStreamOnFile::SerialCounter = 0;
}

[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetModuleCore), true);

}
