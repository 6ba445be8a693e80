/*
 * Lists the module's COM classes in one table and passes that table to the shared ModuleClasses
 * functions, which find class objects and add or remove the registration. Each row joins a name, a
 * CLSID and a description to a factory for the implementing class. The three functions at the end
 * read the same table, so a class added there can be both registered and created.
 */
#include "servermap/servermapclasses.h"

#include "servermap/browserobject.h"
#include "servermap/checkinservicemanager.h"
#include "servermap/propcollection.h"
#include "lvservermap.h"
#include "servermap/server.h"
#include "servermap/store.h"
#include "servermap/wizard.h"

#include "support/moduleclasses.h"

namespace {

const ModuleClass ServerMapClasses[] = {
    {u"Store", CLSID_Store, u"Store Class", ModuleClass_Factory<CStore>},
    {u"Server", CLSID_Server, u"Server Class", ModuleClass_Factory<CServer>},
    {u"PropCollection", CLSID_PropCollection, u"PropCollection Class", ModuleClass_Factory<CPropCollection>},
    {u"CustomProp", CLSID_CustomProp, u"CustomProp Class", ModuleClass_Factory<CCustomProp>},
    {u"Wizard", CLSID_Wizard, u"Wizard Class", ModuleClass_Factory<CWizard>},
    {u"Browser", CLSID_Browser, u"Browser Class", ModuleClass_Factory<CBrowser>},
    {u"CheckinServiceManager", CLSID_LVCheckinServiceManager, u"LVCheckinServiceManager Class",
     ModuleClass_Factory<CCheckinServiceManager>},
};

// The row count is computed from the array, so it stays right when a row is added or removed.
const ModuleClassTable ServerMapClassTable = {u"LVServerMap", &LIBID_LVServerMap, 1, 5, FALSE, ServerMapClasses,
                                                 sizeof ServerMapClasses / sizeof ServerMapClasses[0]};

}  // namespace

HRESULT ServerMapClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out)
{
    return ModuleClasses_GetClassObject(ServerMapClassTable, rclsid, riid, out);
}

HRESULT ServerMapClasses_Register(const WCHAR* path) { return ModuleClasses_Register(ServerMapClassTable, path); }

HRESULT ServerMapClasses_Unregister() { return ModuleClasses_Unregister(ServerMapClassTable); }
