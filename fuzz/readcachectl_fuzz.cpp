// The read cache's CACHECONTROL records (flags 8, 4 and 0x80) fed random
// records and output sizes over a cache holding RAM entries and range maps
// of two users: no answer reads or writes outside the output, which has
// exactly its length, nor reports more than it holds.
#include "devstate.h"
#include "prefetch.h"
#include "rangemap.h"
#include "readcache.h"
#include "readcachectl.h"
#include "settings.h"
#include "streamprefetch.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

PlvDeviceState* Device()
{
    static PlvDeviceState State;
    static bool Ready = false;
    if (!Ready) {
        PlvDeviceState_Init(&State);
        State.ReadCacheLimit = PLV_DEFAULT_READ_CACHE_LIMIT;
        PlvDevice = &State;
        Ready = true;
    }
    return &State;
}

SysuserId Key(const char* Name)
{
    SysuserId K{};
    memcpy(K.Name, Name, strlen(Name));
    return K;
}

// RAM entries of maps 5 and 6 and a range map with two ranges, per user.
void Fill(PlvDeviceState* State)
{
    static const UCHAR Bytes[300] = {1, 2, 3};
    for (const char* Owner : {"ALICE", "BOB"}) {
        SysuserId Who = Key(Owner);
        for (ULONG Map : {5u, 6u}) {
            PlvReadCacheKey K{};
            K.MapIndex = Map;
            K.Owner = Who;
            if (PlvReadCache_ObjectKey(u"Document-12", &K.ObjectKey))
                PlvFileReadRamCache_Add(State, &K, 1, 100, 1 << 20, NULL, 0, sizeof Bytes, Bytes);
        }
        PlvRangeMap* Range = PlvRangeMap_New(u"\\DosDevices\\C:\\Temp\\none.tmp", &Who, u"srv", u"Document-12");
        if (Range != nullptr) {
            PlvFileReadSLSPrefetch_OnData(&Range->Prefetch, 0, 100);
            PlvFileReadSLSPrefetch_OnData(&Range->Prefetch, 4096, 50);
            PlvRangeMap_Append(State, Range);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // Head: the caller is the machine (bit 0 of 1 byte), the output's
    // length (2); then the record, zero-filled to its 200 bytes.
    if (Size < 3)
        return 0;
    PlvDeviceState* State = Device();
    BOOLEAN Machine = (Data[0] & 1) != 0;
    ULONG OutLength = (Data[1] | Data[2] << 8) % 2048;
    Data += 3;
    Size -= 3;
    auto* Record = static_cast<PlvCacheControlRecord*>(calloc(1, sizeof(PlvCacheControlRecord)));
    memcpy(Record, Data, Size < sizeof *Record ? Size : sizeof *Record);
    std::vector<uint8_t> Output(OutLength);
    PVOID Out = OutLength != 0 ? Output.data() : nullptr;
    Fill(State);
    ULONG Information = 0;
    NTSTATUS Status = (Record->Flags & PLV_CACHECTL_READ_CACHE) != 0
                          ? PlvIoctlCacheControlRead(State, Record, Machine, OutLength, Out, &Information)
                          : PlvIoctlReadCacheControl(State, Record, OutLength, Out, &Information);
    if (NT_SUCCESS(Status) && Information > OutLength)
        abort();
    PlvFileReadRamCache_FreeAll(State);
    PlvFileReadSLSPrefetch_FreeAll(State);
    free(Record);
    return 0;
}
