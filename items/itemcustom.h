// The item's named properties: custom properties by name or id and the
// mail attachment type.
#pragma once

#include "items/itemobj.h"

// Id 0 finds the property by its name, else by its
// core or class id; bit 31 of type asks for the multi-valued form.
// Get: S_OK, S_FALSE when missing (with a NULL value only whether it
// exists); E_INVALIDARG for a value that is not empty or a type the
// stored one does not convert to.
HRESULT GetCustomProp(CItemObj* item, DWORD id, DWORD type, const WCHAR* name, VARIANT* value);

// Put: VT_EMPTY removes the property; a value must fit the type.
HRESULT PutCustomProp(CItemObj* item, DWORD id, DWORD type, const WCHAR* name, const VARIANT* value);

// Every custom property of the source without a blank in its name into
// the target: multi-valued ones through CustomProp, single-valued ones
// with their type and first value (the password and reference types
// with their type alone; none removes the target's). The HRESULT of a
// failing multi-valued copy, or S_FALSE with *result -201 (target
// record unusable) or -202 (not written); *result 0 otherwise.
HRESULT CopyCustomProps(CItemObj* source, CItemObj* target, LONG* result);

// From a display name "AttachType-" number "::" name (S_FALSE without
// "::"), else from the "LVXAttrib MailAttachType" attribute (E_FAIL
// without one).
HRESULT GetMailAttachType(CItemObj* item, int* type, WString& name);
