/*
 * Translates between two type numberings through one index table per direction; the tables are not
 * exact inverses, since item types 3 and 4 both give object type 0, which gives back 3.
 */
#include "support/records/lvxobjtype.h"

int LvxObjTypeToItemType(int objectType)
{
    static const int Types[] = {3, 2, 1, -1, 5, 6, 7, 8, 14, 15, 9, 10, -1, 13, 12, 11, 18, 19, 20, 21, 22};
    if (objectType < 0)
        return -1;
    if (objectType > 32)
        return objectType;
    return objectType < (int)(sizeof Types / sizeof Types[0]) ? Types[objectType] : -1;
}

int LvItemTypeToObjType(int itemType)
{
    static const int Types[] = {-1, 2, 1, 0, 0, 4, 5, 6, 7, 10, 11, 15, 14, 13, 8, 9, -1, -1, 16, 17, 18, 19, 20};
    if (itemType > 32)
        return itemType;
    return itemType >= 0 && itemType < (int)(sizeof Types / sizeof Types[0]) ? Types[itemType] : -1;
}
