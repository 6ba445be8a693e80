// The shell extension's class table: the seventeen handler classes in their
// registration order, and the class factories that DllGetClassObject hands
// out for them. The check-in helper is registered beside the table.
#pragma once

#include "support/moduleclasses.h"

struct PlvShextClassEntry {
    const WCHAR* clsidText;      // registry form, written exactly so
    const WCHAR* displayName;
    const WCHAR* overlayName;    // empty for the classes that are no overlay
    DWORD overlayLevel;          // 0 for the classes that are no overlay
    ModuleClassFactoryMaker getFactory;    // NULL: not built in this module yet
};

constexpr int PlvShextClassCount = 17;
extern const PlvShextClassEntry PlvShextClasses[PlvShextClassCount];

// Row numbers of the table that other code names.
enum PlvShextClassRow {
    PlvShextFileContextMenuRow = 0,
    PlvShextBackgroundContextMenuRow = 1,
    PlvShextShortcutContextMenuRow = 2,
    PlvShextFilePropertyPageRow = 3,
    PlvShextDrivePropertyPageRow = 4,
    PlvShextFileDropHandlerRow = 5,
    PlvShextFolderDropMenuRow = 6,
};

// The class of the row, parsed from its text.
CLSID PlvShextClass_Id(const PlvShextClassEntry& row);
// DllGetClassObject: a factory of a table class; CLASS_E_CLASSNOTAVAILABLE
// for any other class or one whose row has no factory.
HRESULT PlvShextClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
