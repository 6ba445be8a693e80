/*
 * Turns object types into item types by table; 21 to 32 give -1, above 32 pass unchanged.
 */
#include "lvxobjtype.h"

int LvxObjTypeToItemType(int objectType)
{
    static const int Types[] = {3, 2, 1, -1, 5, 6, 7, 8, 14, 15, 9, 10, -1, 13, 12, 11, 18, 19, 20, 21, 22};
    if (objectType < 0)
        return -1;
    if (objectType > 32)
        return objectType;
    return objectType < (int)(sizeof Types / sizeof Types[0]) ? Types[objectType] : -1;
}
