/*
 * The lock is constructed on the first call, and later calls return that same object.
 */
#include "items/itemlock.h"

LvCriticalSection& LvItemLock()
{
    static LvCriticalSection Lock;
    return Lock;
}
