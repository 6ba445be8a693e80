/*
 * Pins an open to the first server version it meets and checks later tags against it; both
 * functions hold PlvGlobalLock around their use of the kept tag.
 */
#include "openversion.h"

#include "devstate.h"
#include "openfile.h"
#include "trace.h"

BOOLEAN PlvOpen_TakeVersion(PlvDeviceState* State, PlvFobxExtension* Open, PCSTR Tag, ULONG Length)
{
    if (Length == 0)
        return TRUE;
    BOOLEAN Same = TRUE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (Open->ETag[0] == 0) {
        // One byte must remain for the terminator. A longer tag leaves ETag empty, so the next tag
        // is again treated as the first.
        if (Length < sizeof Open->ETag) {
            RtlCopyMemory(Open->ETag, Tag, Length);
            Open->ETag[Length] = 0;
        }
    } else {
        // Tag is counted, not terminated, so the lengths are compared before the bytes.
        Same = strlen(Open->ETag) == Length && RtlEqualMemory(Open->ETag, Tag, Length);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!Same)
        PlvLog_Printf(TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT, 1,
                      "The server holds another version: %.*s, the open reads %s; open the file again", (int)Length,
                      Tag, Open->ETag);
    return Same;
}

void PlvOpen_CopyVersion(PlvDeviceState* State, const PlvFobxExtension* Open, PCHAR Slot)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvVersion_Copy(Slot, Open->ETag);
    ExReleaseFastMutex(&State->PlvGlobalLock);
}
