/*
 * Matches version tags by exact bytes and fills fixed-size slots.
 */
#include "versiontag.h"

#include <cstring>

BOOLEAN PlvVersion_MayServe(PCSTR Tag, PCSTR Version)
{
    return Version[0] == 0 || (Tag[0] != 0 && strcmp(Tag, Version) == 0);
}

void PlvVersion_Copy(PCHAR Slot, PCSTR Tag)
{
    SIZE_T Length = Tag != NULL ? strlen(Tag) : 0;
    // 127 characters fit; 128 leave no room for the terminator.
    if (Length >= PLV_OPEN_ETAG_BYTES)
        Length = 0;
    if (Length != 0)
        RtlCopyMemory(Slot, Tag, Length);
    Slot[Length] = 0;
}
