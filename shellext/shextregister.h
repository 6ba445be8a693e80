// Registration of the shell extension: its class keys, the shell hooks for
// files, folders, backgrounds, drives and Internet shortcuts, the overlay
// identifiers, the approved list, the optional drop hooks on document types
// and the check-in helper with its interface and type library.
#pragma once

#include "win32/win32.h"

// DllRegisterServer: E_UNEXPECTED without the module's instance, else the
// check-in helper's registration result; the other writes are best-effort.
HRESULT PlvShext_Register();
// DllUnregisterServer: removes what registration wrote; S_OK always.
HRESULT PlvShext_Unregister();
