// The module's class table: each class with its ProgID name, display name
// and class factory. A class whose factory is not there yet answers
// CLASS_E_CLASSNOTAVAILABLE.
#pragma once

#include "com/com.h"

// ProgIDs "LVServerMap.<Name>.1".
HRESULT ServerMapClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out);
// Every class's keys below HKEY_CLASSES_ROOT and the type library of the
// module file at path; the first failure.
HRESULT ServerMapClasses_Register(const WCHAR* path);
HRESULT ServerMapClasses_Unregister();
