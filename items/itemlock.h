// The item library's process-wide item lock: changes of enumerator and
// schema chains, schema menus and the schema RAM cache run under it. It
// lives as long as the module and goes when the library unloads.
#pragma once

#include "support/critsec.h"

LvCriticalSection& LvItemLock();

// Holds the item lock for a scope.
class LvItemLockHolder {
public:
    LvItemLockHolder() { LvItemLock().Enter(); }
    ~LvItemLockHolder() { LvItemLock().Leave(); }
    LvItemLockHolder(const LvItemLockHolder&) = delete;
    LvItemLockHolder& operator=(const LvItemLockHolder&) = delete;
};
