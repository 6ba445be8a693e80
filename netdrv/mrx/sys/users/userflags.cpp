/*
 * Answers a user's flag word and a map's refresh interval, each with a fallback to a wider
 * setting. A flag read goes from the request to its map session to the owner of the server map,
 * and ends at the global word when a step finds nothing. The map slots form one table in the
 * device state, keyed by map handle alone and searched under PlvGlobalLock. A slot whose handle is
 * 0 is free, so 0 cannot serve as a map handle.
 */
#include "userflags.h"

#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "userconfig.h"
#include "userparams.h"

namespace {

// The slot of the handle, or -1; the caller holds PlvGlobalLock.
LONG FindSlot(const PlvDeviceState* State, ULONG MapHandle)
{
    // Searching for handle 0 finds the first free slot, which is how MapSlots_Set claims one. The
    // public routines therefore turn a caller's 0 away before they search.
    for (ULONG i = 0; i < PLV_MAP_SLOTS; i++)
        if (State->MapSlots[i].Handle == MapHandle)
            return (LONG)i;
    return -1;
}

}  // namespace

ULONG UserKey_GetFlags(PlvDeviceState* State, const SysuserId* Key)
{
    ULONG Word;
    // Word has no value until the look-up succeeds. A failure of any kind, not just a missing
    // configuration, gives the global word.
    if (!NT_SUCCESS(UserConfig_GetFlagWord(State, Key, &Word)))
        Word = State->GlobalUserFlags;
    return Word;
}

BOOLEAN UserKey_HasFlag(PlvDeviceState* State, const SysuserId* Key, ULONG Bits)
{
    return (UserKey_GetFlags(State, Key) & Bits) != 0;
}

NTSTATUS UpdateUserConfig_Wrap(PlvDeviceState* State, const SysuserId* Key, ULONG Bits, BOOLEAN On)
{
    // The bits are cleared first and then set again when On. With a word of 0x5 and Bits 0x6, On
    // gives 0x7 and off gives 0x1.
    return UpdateUserConfig(State, Key, Bits, On ? Bits : 0);
}

ULONG MapSession_GetUserFlags(PlvDeviceState* State, const PlvMapSession* Session)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return State->GlobalUserFlags;
    return UserKey_GetFlags(State, &Session->ServerMap->SysuserId);
}

BOOLEAN MapSession_HasUserFlag(PlvDeviceState* State, const PlvMapSession* Session, ULONG Bits)
{
    return (MapSession_GetUserFlags(State, Session) & Bits) != 0;
}

ULONG RxContext_GetUserFlags(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    return MapSession_GetUserFlags(State, RxContext_GetMapSession(RxContext));
}

BOOLEAN RxContext_HasUserFlag(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Bits)
{
    return (RxContext_GetUserFlags(State, RxContext) & Bits) != 0;
}

NTSTATUS RxContext_UpdateUserFlags(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Bits, BOOLEAN On)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    // A read without a server map falls back to the global word, but a change must not reach it,
    // since that word answers for other users too.
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_SUCCESS;
    return UpdateUserConfig_Wrap(State, &Session->ServerMap->SysuserId, Bits, On);
}

NTSTATUS MapSlots_Set(PlvDeviceState* State, const SysuserId* Key, ULONG MapHandle, ULONG Reserved, USHORT Value)
{
    (void)Key;
    if (Reserved != 0 || MapHandle == 0)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    LONG Slot = FindSlot(State, MapHandle);
    if (Slot >= 0 && Value == PLV_MAP_SLOT_FREE) {
        // Zeroing the slot sets its handle to 0, which makes it free for the next new handle.
        State->MapSlots[Slot] = PlvMapSlot{};
    } else if (Slot >= 0) {
        State->MapSlots[Slot].Value = Value;
    } else if ((Slot = FindSlot(State, 0)) >= 0) {
        // The slot is found and claimed under one hold of the lock; otherwise two callers could
        // take the same one.
        State->MapSlots[Slot].Handle = MapHandle;
        State->MapSlots[Slot].Value = Value;
    } else {
        // The handle has no slot and none is free.
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS MapSlots_Get(PlvDeviceState* State, const SysuserId* Key, ULONG MapHandle, ULONG Reserved, PUSHORT Value)
{
    (void)Key;
    if (Reserved != 0 || MapHandle == 0)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    LONG Slot = FindSlot(State, MapHandle);
    if (Slot >= 0) {
        *Value = State->MapSlots[Slot].Value;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS MapSlots_ClearIndex(PlvDeviceState* State, const SysuserId* Key, ULONG MapHandle)
{
    (void)Key;
    if (MapHandle == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    LONG Slot = FindSlot(State, MapHandle);
    if (Slot >= 0) {
        State->MapSlots[Slot] = PlvMapSlot{};
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

USHORT MapSlots_GetIntervalForHandle(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle)
{
    USHORT Value = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Handle 0 would match a free slot, so it skips the search.
    LONG Slot = MapHandle != 0 ? FindSlot(State, MapHandle) : -1;
    if (Slot >= 0)
        Value = State->MapSlots[Slot].Value;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // A slot value of 30 is returned as it is; 0 goes on to the owner's parameter. The lock is
    // already released here, so UserParam_Get runs without it.
    if (Value == 0)
        Value = (USHORT)UserParam_Get(State, Owner, PlvUserParam_RefreshInterval);
    return Value;
}

USHORT MapSlots_GetRefreshInterval(PlvDeviceState* State, const PlvMapSession* Session)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return 0;
    return MapSlots_GetIntervalForHandle(State, &Session->ServerMap->SysuserId, Session->ServerMap->Handle);
}
