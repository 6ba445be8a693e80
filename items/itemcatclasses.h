// ITEMCAT's classes: each with its registered name, ProgID and class
// factory. The classes of the item enumeration and the schemas have no
// factory yet and answer CLASS_E_CLASSNOTAVAILABLE.
#pragma once

#include "com/com.h"

HRESULT ItemCatClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out);
// The classes, the interfaces and the type library below HKEY_CLASSES_ROOT
// for the module file at path; the first failure.
HRESULT ItemCatClasses_Register(const WCHAR* path);
// Every key tree the registration wrote; the first failure, in the order
// type library, interfaces, classes (last class first).
HRESULT ItemCatClasses_Unregister();
