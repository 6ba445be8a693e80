// A module's table of creatable classes, each with its ProgID name, display
// name and class factory, registered below HKEY_CLASSES_ROOT as
// "<prefix>.<Name>" and "<prefix>.<Name>.<version>" (1 unless the class
// says otherwise) under the module's type library. A class whose factory is not there yet answers
// CLASS_E_CLASSNOTAVAILABLE.
#pragma once

#include "support/classfactory.h"

#include <cstddef>
#include <new>

typedef HRESULT (*ModuleClassFactoryMaker)(REFIID riid, void** out);

struct ModuleClass {
    const WCHAR* Name;    // the coclass
    CLSID Clsid;
    const WCHAR* DisplayName;
    ModuleClassFactoryMaker GetFactory;
    const WCHAR* ProgIdVersion = u"1";    // the versioned ProgID's number
    // A control's toolbox bitmap in the module and whether it is insertable.
    WORD ToolboxBitmap = 101;
    BOOL Insertable = TRUE;
};

struct ModuleClassTable {
    const WCHAR* ProgIdPrefix;
    const GUID* TypeLibrary;
    WORD Major, Minor;
    BOOL Programmable;    // each class gets the "Programmable" key
    const ModuleClass* Classes;
    size_t Count;
    const WCHAR* ThreadingModel = u"Both";    // of every class's InprocServer32
};

// The class factory of a class of the table; CLASS_E_CLASSNOTAVAILABLE for
// a class without one or outside the table.
HRESULT ModuleClasses_GetClassObject(const ModuleClassTable& table, REFCLSID rclsid, REFIID riid, void** out);
// Every class's keys and the type library of the module file at path; the
// first failure.
HRESULT ModuleClasses_Register(const ModuleClassTable& table, const WCHAR* path);
// The same for a module of ActiveX controls: each class's key and its keys
// "Programmable", "Control", "Insertable" and "ToolboxBitmap32" are first
// removed whole, so no stale subkeys stay; then each class also gets the
// keys "Control", "Insertable" (unless the class says not),
// "ToolboxBitmap32" (the class's bitmap in the module), "MiscStatus" ("0",
// for the content aspect ControlMiscStatus in decimal), "Version" (the
// library's) and the "Apartment" threading model.
HRESULT ModuleClasses_RegisterControl(const ModuleClassTable& table, const WCHAR* path);
// Every class's keys and the type library; the first failure, a key that
// is already gone counting as removed.
HRESULT ModuleClasses_Unregister(const ModuleClassTable& table);
