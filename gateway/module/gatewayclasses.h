// The gateway's class table: the sixteen classes in registration order,
// each with its ProgID name, display name and class factory. A class
// whose factory is not there yet answers CLASS_E_CLASSNOTAVAILABLE.
#pragma once

#include "support/moduleclasses.h"

// ProgIDs "LVGateway.<Name>.1".
typedef ModuleClass GatewayClass;

extern const GatewayClass GatewayClasses[16];

// The class factory of a class of the table; CLASS_E_CLASSNOTAVAILABLE for
// a class without one or outside the table.
HRESULT GatewayClasses_GetClassObject(REFCLSID rclsid, REFIID riid, void** out);
// Every class's keys below HKEY_CLASSES_ROOT and the type library of the
// module file at path; the first failure.
HRESULT GatewayClasses_Register(const WCHAR* path);
HRESULT GatewayClasses_Unregister();
