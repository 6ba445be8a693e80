// The decisions of the loaders that need no control: item type bits, the
// name lists, property ids by name and base type, and help texts.
#pragma once

#include "com/com.h"

#include <string>

// The bit of the loaded-types set for an item type; 0 for a type that is
// never remembered.
DWORD ItemTypeBit(LONG typeNumber);
// Names shown even when their schema entry is not visible.
BOOL IsAlwaysShownName(const WCHAR* name);
// The shared standard rows.
BOOL IsCoreGroupName(const WCHAR* name);
// The property id of a name for an item of the base type; 0 for a custom property.
ULONG PropertyIdOfName(const WCHAR* name, LONG baseType);
// Whether a class-specific id (its top four bits) applies to the base type.
BOOL ClassIdMatchesBaseType(ULONG propertyId, LONG baseType);
// A help text with its XML character entities decoded; a text without
// '<', '>' and '&' unchanged.
std::u16string ConvertMarkupText(const std::u16string& text);
