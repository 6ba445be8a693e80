#include "ctlinput.h"

#include "pool.h"

PlvMapSelector* PlvIoctl_CopySelector(const PlvIoctlCall* Call)
{
    if (Call->InLength > MAXULONG - 2 * sizeof(WCHAR))
        return NULL;
    ULONG Length = ((Call->InLength + 1) & ~1u) + sizeof(WCHAR);
    if (Length < sizeof(PlvMapSelector) + sizeof(WCHAR))
        Length = sizeof(PlvMapSelector) + sizeof(WCHAR);
    auto* Copy = static_cast<PlvMapSelector*>(Pool_Alloc(Length, PLV_TAG_MISC));
    if (Copy == NULL)
        return NULL;
    RtlZeroMemory(Copy, Length);
    RtlCopyMemory(Copy, Call->In, Call->InLength);
    return Copy;
}

void PlvIoctl_KeyText(const SysuserId* Key, CHAR Text[sizeof(SysuserId) + 1])
{
    RtlCopyMemory(Text, Key->Name, sizeof Key->Name);
    Text[sizeof Key->Name] = 0;
}
