// The outside permissions control as a test double of the outside objects'
// server: a control that notes what its page gives it and what it is asked
// in C:\PermissionsCtrl.log, one line per call ("ReadOnly 0", "Server",
// "Item <Name>", "Apply"), lists the items' names in its window, fires its
// change event (dispid 2) when its window is clicked, and refuses Apply with
// E_ACCESSDENIED while C:\PermissionsCtrl.refuse exists.
#pragma once

#include "com/com.h"

HRESULT PermissionsDouble_GetClassObject(REFCLSID clsid, REFIID riid, void** out);
HRESULT PermissionsDouble_Register();
