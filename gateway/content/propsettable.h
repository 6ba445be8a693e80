// A property set against the gateway's lists: names and values given as
// arrays, its names handed to a property table that reads them from the
// server, and the values read back taken into the set.
#pragma once

#include "gateway/content/propertytable.h"

#include "support/records/lvxpropset.h"

// The table made anew with the set's names in order (an empty set leaves it
// empty); 0 when memory is short.
int LvxPropertySet_CopyTo(const LvxPropertySet* set, PropertyTable* table);
// Entry by entry, the storage's value (when it has one) replaces the set's,
// and a value the storage flags multi-valued marks the entry multi-valued;
// entries past the shorter of the two stay as they are. 0 when memory is
// short (the entries before it merged).
int LvxPropertySet_Merge(LvxPropertySet* set, const PropertyTable* storage);
// The texts of two arrays of BSTRs as names and values, types as
// AddFromMultiString with type 0, when both hold count texts (else nothing
// is added and 0 returned); -222 for an empty or unreadable array, -202
// when memory is short.
int LvxPropertySet_AddFromSafeArrays(LvxPropertySet* set, SAFEARRAY* names, SAFEARRAY* values, int count);
