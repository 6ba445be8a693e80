#include "support/lvsupcore.h"

LvsupCore LvsupModuleCore;

LvsupCore::LvsupCore()
    : StringCache{0, 0, NULL}, WindowsVersion(0), UserRootKey(HKEY_CURRENT_USER), ModuleInstance(NULL),
      ResourceModule(NULL)
{
}

LvsupCore::~LvsupCore() { free(StringCache.Buffer); }
