// The support library's reset between tests, registered with the platform's
// resets at load (every test fixture runs them): the module core as a module
// has it before it initialises the library (a satellite it loaded is freed),
// and the module-wide counters back at their start.
#include "support/classfactory.h"
#include "support/filestream.h"
#include "support/records/itemtransfer.h"
#include "support/lvsupcore.h"
#include "support/mywnd.h"
#include "support/xmlvalue.h"

#include "nt/nttest.h"

#include <new>

namespace {

void ResetModuleCore()
{
    LvsupModuleCore.~LvsupCore();
    new (&LvsupModuleCore) LvsupCore();
    ModuleObjectCount = 0;
    ModuleLockCount = 0;
    CStreamOnFile::SerialCounter = 0;
    CMyDialog::ModuleHelp = NULL;
    XmlValue_ResetFlags();
    ItemTransfer_Clear();
}

[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetModuleCore), true);

}
