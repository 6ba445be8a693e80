// A property set against the gateway's property table: its names handed to
// a table that reads them from the server, and the values read back taken
// into the set.
#pragma once

#include "propertytable.h"

#include "support/lvxpropset.h"

// The table made anew with the set's names in order (an empty set leaves it
// empty); 0 when memory is short.
int LvxPropertySet_CopyTo(const LvxPropertySet* set, PropertyTable* table);
// Entry by entry, the storage's value (when it has one) replaces the set's,
// and a value the storage flags multi-valued marks the entry multi-valued;
// entries past the shorter of the two stay as they are. 0 when memory is
// short (the entries before it merged).
int LvxPropertySet_Merge(LvxPropertySet* set, const PropertyTable* storage);
