/*
 * Checks the source block, blanks the secrets in a private copy and writes the target only when
 * all of that has succeeded and the maps fit.
 */
#include "servermap/lowintegrity.h"

#include "servermap/mapstore.h"

#include <vector>

HRESULT ServerMapBlock_CopyWithoutSecrets(const BYTE* source, DWORD sourceSize, BYTE* target, DWORD targetSize)
{
    if (sourceSize < StoreData || targetSize < StoreData)
        return E_UNEXPECTED;
    DWORD Capacity;
    memcpy(&Capacity, source + StoreCapacity, 4);
    // The subtraction cannot wrap, because sourceSize was found to be at least StoreData above.
    if (Capacity > sourceSize - StoreData)
        return E_UNEXPECTED;
    // The secrets are blanked in a private copy, so that they never reach
    // the target's memory.
    std::vector<BYTE> Area(source + StoreData, source + StoreData + Capacity);
    PersistIpcServerMaps List;
    HRESULT Hr = List.Create(Area.data(), Capacity);
    if (FAILED(Hr))
        return Hr;
    // Adds up the area's start and the size of each record; the sum is both the space needed and
    // the length copied.
    DWORD Used = MapAreaFirst;
    for (int i = 0; i < List.Count(); i++) {
        PersistIpcServerMap* Record = List.At(i);
        if (Record->SourceSize() > 4 && FAILED(Hr = Record->BlankSecrets()))
            return Hr;
        Used += Record->SourceSize();
    }
    DWORD TargetCapacity = targetSize - StoreData;
    if (Used > TargetCapacity)
        return DISP_E_BUFFERTOOSMALL;
    // The target keeps its own attach count.
    DWORD Attached;
    memcpy(&Attached, target + StoreAttachCount, 4);
    memcpy(target, source, StoreData);
    memcpy(target + StoreAttachCount, &Attached, 4);
    memcpy(target + StoreCapacity, &TargetCapacity, 4);
    // Zeroing the whole area leaves nothing of a longer earlier content behind the new records.
    memset(target + StoreData, 0, TargetCapacity);
    memcpy(target + StoreData, Area.data(), Used);
    return S_OK;
}
