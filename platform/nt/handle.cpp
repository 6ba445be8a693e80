// The kernel handle table. Handles look like Windows kernel handles (the
// high bit set, a multiple of 4) so that no handle is NULL or -1.
#include "handle.h"
#include "ntke.h"
#include "nttest.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

// Keeps counted objects and the table that maps handle values to them. Each object sits in a pool
// block behind a hidden header with its type and count; callers see only the body. A handle is a
// slot number in disguise, and its slot owns one reference. Lookups add a reference under the
// table lock, while references are dropped outside it, because the last one runs the type's Delete
// routine, which may close handles itself.
constexpr ULONG ObjectTag = 0x6A624F50;    // "PObj"
constexpr ULONG_PTR KernelHandleBit = 0xFFFFFFFF80000000ull;

// The 16-byte alignment makes the header's size a multiple of 16, so the body after it is as well
// aligned as the block.
struct alignas(16) ObjectHeader {
    PCNT_OBJECT_TYPE Type;
    volatile LONG References;
};

ObjectHeader* HeaderOf(PVOID Object) { return (ObjectHeader*)Object - 1; }

std::mutex TableLock;
std::vector<PVOID> Slots;          // NULL: free
// Holds the numbers of closed slots. The last one closed is reused first, so a closed handle's
// value can soon name another object.
std::vector<ULONG> FreeSlots;
ULONG OpenCount;

// Slot 0 becomes 0xFFFFFFFF80000004 and slot 1 ends in 08. Adding 1 keeps the index part from
// being zero.
HANDLE HandleOfSlot(ULONG Slot) { return (HANDLE)(KernelHandleBit | ((ULONG_PTR)(Slot + 1) << 2)); }

bool SlotOfHandle(HANDLE Handle, ULONG* Slot)
{
    // Undoes HandleOfSlot: a value ending in 80000008 has index 2 and so slot 1. -1 fails on its
    // two low bits. The caller holds TableLock, since Slots is read here.
    ULONG_PTR Value = (ULONG_PTR)Handle;
    if ((Value & KernelHandleBit) != KernelHandleBit || (Value & 3) != 0)
        return false;
    ULONG_PTR Index = ((Value & ~KernelHandleBit) >> 2);
    if (Index == 0 || Index > Slots.size())
        return false;
    *Slot = (ULONG)(Index - 1);
    return Slots[*Slot] != NULL;
}

// Takes every open handle out of the table; their objects go with their
// last reference, outside the lock, since a Delete routine may close handles.
void CloseAllHandles()
{
    std::vector<PVOID> Objects;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        for (PVOID Object : Slots)
            if (Object != NULL)
                Objects.push_back(Object);
        Slots.clear();
        FreeSlots.clear();
        OpenCount = 0;
    }
    for (PVOID Object : Objects)
        NtObject_Dereference(Object);
}

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(CloseAllHandles); }
} RegisterResetAtLoad;

}

PVOID NtObject_Create(PCNT_OBJECT_TYPE Type, SIZE_T BodySize)
{
    auto* Header = (ObjectHeader*)ExAllocatePoolWithTag(PagedPool, sizeof(ObjectHeader) + BodySize, ObjectTag);
    if (Header == NULL)
        return NULL;
    Header->Type = Type;
    Header->References = 1;
    return Header + 1;
}

void NtObject_Reference(PVOID Object)
{
    LONG References = InterlockedIncrement(&HeaderOf(Object)->References);
    // The count must have been at least 1 before: a caller may only add a reference while another
    // one keeps the object alive.
    NT_ASSERT(References > 1);
}

void NtObject_Dereference(PVOID Object)
{
    ObjectHeader* Header = HeaderOf(Object);
    LONG References = InterlockedDecrement(&Header->References);
    NT_ASSERT(References >= 0);
    if (References != 0)
        return;
    // Delete runs before the block is freed, because it still reads the body.
    if (Header->Type->Delete != NULL)
        Header->Type->Delete(Object);
    ExFreePoolWithTag(Header, ObjectTag);
}

PCNT_OBJECT_TYPE NtObject_GetType(PVOID Object) { return HeaderOf(Object)->Type; }

NTSTATUS NtHandle_Insert(PVOID Object, PHANDLE Handle)
{
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        try {
            ULONG Slot;
            if (!FreeSlots.empty()) {
                Slot = FreeSlots.back();
                FreeSlots.pop_back();
            } else {
                Slots.push_back(NULL);
                // Room for every slot, so that ZwClose never has to grow the list.
                FreeSlots.reserve(Slots.size());
                Slot = (ULONG)(Slots.size() - 1);
            }
            Slots[Slot] = Object;
            OpenCount++;
            *Handle = HandleOfSlot(Slot);
            return STATUS_SUCCESS;
        } catch (const std::bad_alloc&) {
        }
    }
    NtObject_Dereference(Object);
    return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS NtHandle_Reference(HANDLE Handle, PCNT_OBJECT_TYPE Type, PVOID* Object)
{
    std::lock_guard<std::mutex> Guard(TableLock);
    ULONG Slot;
    if (!SlotOfHandle(Handle, &Slot))
        return STATUS_INVALID_HANDLE;
    PVOID Found = Slots[Slot];
    if (Type != NULL && HeaderOf(Found)->Type != Type)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // Taken before the lock is released, so a ZwClose on another thread cannot drop the last
    // reference first.
    NtObject_Reference(Found);
    *Object = Found;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE Handle)
{
    PVOID Object;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        ULONG Slot;
        if (!SlotOfHandle(Handle, &Slot))
            return STATUS_INVALID_HANDLE;
        Object = Slots[Slot];
        Slots[Slot] = NULL;
        OpenCount--;
        FreeSlots.push_back(Slot);
    }
    NtObject_Dereference(Object);
    return STATUS_SUCCESS;
}

ULONG NtHandle_OpenCount()
{
    std::lock_guard<std::mutex> Guard(TableLock);
    return OpenCount;
}
