/*
 * Hands out the class factories of the shell extension by class id. A request is first compared
 * with the check-in helper's id, which has no row in the table, and then with the table's rows in
 * order until one matches. The ids are kept as text and parsed anew for each comparison, so the
 * table needs no set-up before its first use.
 */
#include "shellext/shextclasses.h"

#include "shellext/checkinhelper.h"
#include "shellext/contextmenu.h"
#include "shellext/drophandler.h"
#include "shellext/dropmenu.h"
#include "shellext/overlays.h"
#include "shellext/propsheets.h"
#include "shellext/shextmodule.h"
#include "shellext/syncoverlays.h"

// Rows for menus, property pages and drop handlers carry an empty name and 0; overlay rows carry a
// name and a number from 1 to 4. Take care with the ids, as many differ in a few digits: in the
// sync overlays the third group is 01d3 for the locked form and 21d3 for the plain one. The
// array's size is fixed by PlvShextClassCount: a surplus row does not compile, and a lacking one
// is filled with zeros.
const PlvShextClassEntry PlvShextClasses[PlvShextClassCount] = {
    {u"{22e85b01-9721-11d3-BA5D-00104BC64064}", u"Lumavault File Context Menu", u"", 0,
     ModuleClass_Factory<PLvContextMenuImpl>},
    {u"{22e85b01-9721-11d3-BA5D-00104BC64165}", u"Lumavault Background Context Menu", u"", 0,
     ModuleClass_Factory<PLvBkgndContextMenuImpl>},
    {u"{22e85b01-9721-11d3-BA5D-00104BC64266}", u"Lumavault InternetShortcut Context Menu", u"", 0,
     ModuleClass_Factory<PLvShortcutContextMenuImpl>},
    {u"{22e85b01-9724-11d3-BA5D-00104BC64064}", u"Lumavault File Property Page", u"", 0,
     ModuleClass_Factory<PLvPropSheetExtImpl>},
    {u"{22e85b01-9725-11d3-BA5D-00104BC64064}", u"Lumavault Drive Property Page", u"", 0,
     ModuleClass_Factory<PLvDrivePropSheetExtImpl>},
    {u"{22e85b01-9726-11d3-BA5D-00104BC64064}", u"Lumavault File Drop Handler", u"", 0,
     ModuleClass_Factory<PLvFileDropHandlerImpl>},
    {u"{22e85b01-9727-11d3-BA5D-00104BC64064}", u"Lumavault Folder Drop Menu Handler", u"", 0,
     ModuleClass_Factory<PLvFolderDropMenuImpl>},
    {u"{22e85b01-9723-11d3-BA5D-00104BC64064}", u"Lumavault Volume Icon Overlay", u"LumavaultVolume", 2,
     ModuleClass_Factory<PLvIconVolumeOverlayIdentifier>},
    {u"{22e85b01-9722-11d3-BA5D-00104BC64064}", u"Lumavault Lock Icon Overlay", u"LumavaultLock", 1,
     ModuleClass_Factory<PLvIconLockOverlayIdentifier>},
    {u"{22e85b01-9732-01d3-BA5D-00104BC64064}", u"Lumavault Sync Locked Icon Overlay", u"LumavaultSyncLocked", 4,
     ModuleClass_Factory<PLvIconSyncLockedOverlayIdentifier>},
    {u"{22e85b01-9732-21d3-BA5D-00104BC64064}", u"Lumavault Sync Icon Overlay", u"LumavaultSync", 4,
     ModuleClass_Factory<PLvIconSyncOverlayIdentifier>},
    {u"{22e85b01-9722-01d3-BA5D-00104BC64064}", u"Lumavault In-Sync Locked Icon Overlay", u"LumavaultInSyncLocked", 4,
     ModuleClass_Factory<PLvIconInSyncLockedOverlayIdentifier>},
    {u"{22e85b01-9722-21d3-BA5D-00104BC64064}", u"Lumavault In-Sync Icon Overlay", u"LumavaultInSync", 3,
     ModuleClass_Factory<PLvIconInSyncOverlayIdentifier>},
    {u"{22e85b01-9712-01d3-BA5D-00104BC64064}", u"Lumavault Out-of-Sync Locked Icon Overlay", u"LumavaultOutSyncLocked",
     4, ModuleClass_Factory<PLvIconOutSyncLockedOverlayIdentifier>},
    {u"{22e85b01-9712-21d3-BA5D-00104BC64064}", u"Lumavault Out-of-Sync Icon Overlay", u"LumavaultOutSync", 3,
     ModuleClass_Factory<PLvIconOutSyncOverlayIdentifier>},
    {u"{22e85b01-9702-01d3-BA5D-00104BC64064}", u"Lumavault Unknown Sync Locked Icon Overlay", u"LumavaultUnkSyncLocked",
     4, ModuleClass_Factory<PLvIconUnknownSyncLockedOverlayIdentifier>},
    {u"{22e85b01-9702-21d3-BA5D-00104BC64064}", u"Lumavault Unknown Sync Icon Overlay", u"LumavaultUnkSync", 4,
     ModuleClass_Factory<PLvIconUnknownSyncOverlayIdentifier>},
};

CLSID PlvShextClass_Id(const PlvShextClassEntry& row)
{
    // A text that does not parse gives the null id, so its row does not answer for a real class.
    CLSID Id = IID_NULL;
    CLSIDFromString(row.clsidText, &Id);
    return Id;
}

HRESULT PlvShextClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    // Runs on every request, before the id is looked at, so it has to bear repeated calls.
    PlvShextInit();
    LV_RETURN_IF_FAILED(Lv_OutParam(ppv));
    // Tested apart from the loop because the helper is not listed in PlvShextClasses.
    if (rclsid == CLSID_PLVShellExtension)
        return ModuleClass_Factory<PLvFileCheckinHelperImpl>(riid, ppv);
    for (const PlvShextClassEntry& Row : PlvShextClasses) {
        // The first row with the id decides and later ones are not tried. A row without a factory
        // is answered like an unknown class.
        if (PlvShextClass_Id(Row) == rclsid)
            return Row.getFactory != NULL ? Row.getFactory(riid, ppv) : CLASS_E_CLASSNOTAVAILABLE;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
