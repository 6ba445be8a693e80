// The gateway's object-type numbers and the item type numbers.
#pragma once

#include "com/com.h"

// -1 for a number without an item type; custom classes (above 32) stay.
int LvxObjTypeToItemType(int objectType);
// -1 for a type without an object type; custom classes (above 32) stay.
int LvItemTypeToObjType(int itemType);
