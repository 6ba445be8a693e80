// The configuration object's storage and stream slots.
#include "utility/config/configaccessor.h"
#include "utility/config/configobject.h"
#include "utility/config/ipcstorage.h"
#include "utility/config/ipcstream.h"

#include "support/narrowstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <cstring>
#include <new>
#include <vector>

namespace {
// A size given to ResizeSlot while the slot was not open is used at a later open; 0 means none was
// given.
DWORD CreationSize(const IpcSlotEntry& Entry) { return Entry.CreationSize != 0 ? Entry.CreationSize : IpcSlotDefaultSize; }

// Storage slot 0 alone is used under the user's mutex.
BOOL WithMutex(IpcKind Kind, LONG Slot) { return Kind == IpcKindStorage && Slot == 0; }

// The data length as far as the capacity allows.
DWORD DataLength(const CConfigAccessor& Access)
{
    // Cutting the length keeps copies within the recorded capacity: a length of 5000 with a
    // capacity of 4096 counts as 4096.
    DWORD Length = Access.Word(IpcSlotDataLength);
    return Length <= Access.Word(IpcSlotCapacity) ? Length : Access.Word(IpcSlotCapacity);
}

// A new IpcStorage on the compound file in data, or an empty one when
// data is NULL.
HRESULT NewIpcStorage(const BYTE* data, DWORD length, IStorage** storage)
{
    LvComPtr<IpcStorage> Made;
    Made.Attach(new (std::nothrow) IpcStorage);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made.Get());
    LV_RETURN_IF_FAILED(Made->Init(data, length));
    *storage = Made.Detach();
    return S_OK;
}
}

// Serves both reading and writing: a non-NULL newTag is stored and tag is ignored, otherwise the
// slot's tag goes to tag, which the callers have checked for NULL. When this object does not have
// the slot open, bit 0 of flags allows it to be opened here; without that bit the call fails.
HRESULT CConfigObject::GetSlotTag(IpcKind kind, LONG slot, DWORD flags, DWORD* tag, const DWORD* newTag)
{
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(kind, slot);
    if (Entry.Mapping == NULL &&
        ((flags & 1) == 0 || FAILED(IpcSlot_Open(kind, slot, FALSE, IpcSlotDefaultSize, Entry))))
        return E_FAIL;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, WithMutex(kind, slot))))
        return E_POINTER;
    if (newTag != NULL)
        Access.SetWord(IpcSlotTag, *newTag);
    else
        *tag = Access.Word(IpcSlotTag);
    return S_OK;
}

HRESULT CConfigObject::GetStorageTag(LONG slot, DWORD flags, DWORD* tag)
{
    return tag == NULL ? E_POINTER : GetSlotTag(IpcKindStorage, slot, flags, tag, NULL);
}
HRESULT CConfigObject::SetStorageTag(LONG slot, DWORD flags, DWORD tag)
{
    return GetSlotTag(IpcKindStorage, slot, flags, NULL, &tag);
}
HRESULT CConfigObject::GetStreamTag(LONG slot, DWORD flags, DWORD* tag)
{
    return tag == NULL ? E_POINTER : GetSlotTag(IpcKindStream, slot, flags, tag, NULL);
}
HRESULT CConfigObject::SetStreamTag(LONG slot, DWORD flags, DWORD tag)
{
    return GetSlotTag(IpcKindStream, slot, flags, NULL, &tag);
}

// With bit 0 of flags clear, the slot is marked IpcSlotReleased before it is closed; with the bit
// set, the shared flags stay as they are. OpenStream, OpenStorage and CreateStorage clear the mark
// again. Closing a slot that is not open gives S_FALSE.
HRESULT CConfigObject::CloseSlot(IpcKind kind, LONG slot, DWORD flags)
{
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(kind, slot);
    if (Entry.Mapping == NULL)
        return S_FALSE;
    if ((flags & 1) == 0) {
        CConfigAccessor Access;
        if (SUCCEEDED(Access.Lock(Entry.Mapping, WithMutex(kind, slot))))
            Access.SetWord(IpcSlotFlags, Access.Word(IpcSlotFlags) | IpcSlotReleased);
    }
    IpcSlot_Close(Entry.Mapping, (flags & 1) == 0);
    Entry.Mapping = NULL;
    return S_OK;
}

HRESULT CConfigObject::CloseStorage(LONG slot, DWORD flags) { return CloseSlot(IpcKindStorage, slot, flags); }
HRESULT CConfigObject::CloseStream(LONG slot, DWORD flags) { return CloseSlot(IpcKindStream, slot, flags); }

// A mapping's size is fixed when it is made, so an open slot is copied out, closed, opened again
// at the new size and filled back in. For a slot that is not open the size is only remembered, and
// only when bit 0 of flags is set.
HRESULT CConfigObject::ResizeSlot(IpcKind kind, LONG slot, DWORD size, DWORD flags)
{
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(kind, slot);
    if (Entry.Mapping == NULL) {
        if ((flags & 1) == 0)
            return E_INVALIDARG;
        Entry.CreationSize = size;
        return S_OK;
    }
    // Header and data as they are, to be put back into the new mapping.
    DWORD Data = IpcSlot_DataOffset(kind);
    std::vector<BYTE> Header, Content;
    {
        // This scope must end before the close below, so that the old view is unmapped and the
        // mutex released by then.
        CConfigAccessor Access;
        if (FAILED(Access.Lock(Entry.Mapping, WithMutex(kind, slot))))
            return E_POINTER;
        // Only a sole user may resize, as another one would still be working on the old mapping.
        if (Access.Word(IpcSlotUsers) != 1)
            return E_FAIL;
        Header.assign(Access.View, Access.View + Data);
        Content.assign(Access.View + Data, Access.View + Data + DataLength(Access));
    }
    IpcSlot_Close(Entry.Mapping, TRUE);
    Entry.Mapping = NULL;
    Entry.CreationSize = size;
    if (FAILED(IpcSlot_Open(kind, slot, TRUE, size, Entry)))
        return S_OK;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, WithMutex(kind, slot))))
        return S_OK;
    // The capacity is the new mapping's: a mapping that another process
    // still held keeps its own.
    DWORD Users = Access.Word(IpcSlotUsers);
    DWORD Capacity = Access.Word(IpcSlotCapacity);
    // Streams keep their whole header (position and source name); storages
    // their flags, tag and hold.
    DWORD Kept = kind == IpcKindStream ? Data : IpcSlotStorageData;
    // Users and capacity were read before this copy and are written again after it, so the new
    // mapping's values win wherever the old header covers them.
    memcpy(Access.View + IpcSlotFlags, Header.data() + IpcSlotFlags, Kept - IpcSlotFlags);
    Access.SetWord(IpcSlotUsers, Users);
    Access.SetWord(IpcSlotCapacity, Capacity);
    DWORD Length = (DWORD)Content.size() < Capacity ? (DWORD)Content.size() : Capacity;
    memcpy(Access.View + Data, Content.data(), Length);
    Access.SetWord(IpcSlotDataLength, Length);
    // The new stamp shows other objects that the slot changed; keeping it in SeenStamp stops this
    // object from taking its own change for someone else's.
    DWORD Stamp = GetTickCount();
    Access.SetWord(IpcSlotStamp, Stamp);
    Entry.SeenStamp = Stamp;
    return S_OK;
}

HRESULT CConfigObject::SetStorageSize(LONG slot, DWORD size, DWORD flags) { return ResizeSlot(IpcKindStorage, slot, size, flags); }
HRESULT CConfigObject::SetStreamSize(LONG slot, DWORD size, DWORD flags) { return ResizeSlot(IpcKindStream, slot, size, flags); }

// S_OK means the stamp differs from the one this object last saw, S_FALSE that it is the same. An
// unexpired hold gives E_ACCESSDENIED before the stamps are compared, even when the hold is this
// object's own, since SeenHold plays no part here.
HRESULT CConfigObject::IsStorageCurrent(LONG slot)
{
    // Bit 31 of slot asks for a hold and must be masked off before the range check: 0x80000001
    // means slot 1 with a hold.
    BOOL TakeHold = (slot & 0x80000000) != 0;
    slot &= 0x7FFFFFFF;
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(IpcKindStorage, slot);
    HRESULT Hr = IpcSlot_Open(IpcKindStorage, slot, FALSE, CreationSize(Entry), Entry);
    if (FAILED(Hr))
        return Hr;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, WithMutex(IpcKindStorage, slot))))
        return E_POINTER;
    LONGLONG* Hold = (LONGLONG*)(Access.View + IpcSlotHold);
    if (!IpcSlot_IsExpired(*Hold))
        return E_ACCESSDENIED;
    if (Access.Word(IpcSlotStamp) != Entry.SeenStamp)
        return S_OK;
    // The hold is taken only when the stamp is unchanged; SeenHold keeps its value so that
    // SaveStorage can recognise it.
    if (TakeHold) {
        *Hold = IpcSlot_Now();
        Entry.SeenHold = *Hold;
    }
    return S_FALSE;
}

HRESULT CConfigObject::IsStreamCurrent(LONG slot)
{
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(IpcKindStream, slot);
    HRESULT Hr = IpcSlot_Open(IpcKindStream, slot, FALSE, CreationSize(Entry), Entry);
    if (FAILED(Hr))
        return Hr;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, FALSE)))
        return E_POINTER;
    return Access.Word(IpcSlotStamp) == Entry.SeenStamp ? S_FALSE : S_OK;
}

// Bit 0 or bit 1 of flags lets the slot be created, and bit 1 also loads the file sourceName into
// it. Without bit 1 the present content is used, and a sourceName, when given, must match the
// recorded one, ignoring case.
HRESULT CConfigObject::OpenStream(LONG slot, DWORD flags, LPCWSTR sourceName, IStream** stream)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(stream));
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(IpcKindStream, slot);
    HRESULT Hr = IpcSlot_Open(IpcKindStream, slot, (flags & 3) != 0, CreationSize(Entry), Entry);
    if (FAILED(Hr))
        return Hr;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, FALSE)))
        return E_POINTER;
    WCHAR* Source = (WCHAR*)(Access.View + IpcSlotSourceName);
    if (flags & 2) {
        if (sourceName == NULL)
            return E_INVALIDARG;
        // The file is read and measured before the slot's text is touched, so a failed read or an
        // oversized file leaves the old text and source name in place.
        AString Text;
        Hr = Text.ReadFile(sourceName);
        if (FAILED(Hr))
            return Hr;
        if ((DWORD)Text.GetLength() > Access.Word(IpcSlotCapacity))
            return E_OUTOFMEMORY;
        memcpy(Access.View + IpcSlotStreamData, Text.GetText(), (size_t)Text.GetLength());
        Access.SetWord(IpcSlotDataLength, (DWORD)Text.GetLength());
        Access.SetWord(IpcSlotPosition, 0);
        size_t Chars = 0;
        for (; Chars < IpcSlotSourceChars - 1 && sourceName[Chars] != 0; Chars++)
            Source[Chars] = sourceName[Chars];
        Source[Chars] = 0;
    } else if (sourceName != NULL && _wcsicmp(sourceName, Source) != 0) {
        return E_INVALIDARG;
    }
    Access.SetWord(IpcSlotFlags, Access.Word(IpcSlotFlags) & ~IpcSlotReleased);
    Entry.SeenStamp = Access.Word(IpcSlotStamp);
    LvComPtr<IpcStream> Made;
    Made.Attach(new (std::nothrow) IpcStream);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made.Get());
    DWORD Length = DataLength(Access);
    LV_RETURN_IF_FAILED(Made->Init(this, slot, Access.View + IpcSlotStreamData, Length, Access.Word(IpcSlotPosition)));
    *stream = Made.Detach();
    return S_OK;
}

// Bit 0 of flags creates the slot or empties an existing one, bit 4 accepts a slot without data,
// and bit 31 takes the hold for writing. With bits 0 and 4 both clear, an empty slot gives
// STG_E_FILENOTFOUND. An unexpired hold refuses the open before any of this, even if this object
// took it.
HRESULT CConfigObject::OpenStorage(LONG slot, DWORD flags, IStorage** storage)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(storage));
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(IpcKindStorage, slot);
    BOOL Create = (flags & 1) != 0, Write = (flags & 0x80000000) != 0;
    HRESULT Hr = IpcSlot_Open(IpcKindStorage, slot, Create, CreationSize(Entry), Entry);
    if (FAILED(Hr))
        return Hr;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, WithMutex(IpcKindStorage, slot))))
        return E_POINTER;
    LONGLONG* Hold = (LONGLONG*)(Access.View + IpcSlotHold);
    if (!IpcSlot_IsExpired(*Hold))
        return E_ACCESSDENIED;
    Access.SetWord(IpcSlotFlags, Access.Word(IpcSlotFlags) & ~IpcSlotReleased);
    DWORD Length = DataLength(Access);
    if (!Create && Length == 0 && (flags & 0x10) == 0)
        return STG_E_FILENOTFOUND;
    BOOL Empty = Create || Length == 0;
    if (Write)
        *Hold = IpcSlot_Now();
    if (Empty) {
        Access.SetWord(IpcSlotDataLength, 0);
        Access.SetWord(IpcSlotStamp, 0);
    }
    Hr = NewIpcStorage(Empty ? NULL : Access.View + IpcSlotStorageData, Length, storage);
    if (FAILED(Hr))
        return Hr;
    Entry.SeenStamp = Access.Word(IpcSlotStamp);
    // An open without bit 31 records 0, so another object's unexpired hold does not pass for this
    // one's in SaveStorage.
    Entry.SeenHold = Write ? *Hold : 0;
    return S_OK;
}

// Loads what the slot contains and falls back to an empty storage when that fails, leaving the
// stored bytes and length alone. No hold is checked or taken here, so a conflict with another
// writer shows up only in SaveStorage.
HRESULT CConfigObject::CreateStorage(LONG slot, IStorage** storage)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(storage));
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(IpcKindStorage, slot);
    HRESULT Hr = IpcSlot_Open(IpcKindStorage, slot, TRUE, IpcSlotDefaultSize, Entry);
    if (FAILED(Hr))
        return Hr;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, WithMutex(IpcKindStorage, slot))))
        return E_POINTER;
    Access.SetWord(IpcSlotFlags, Access.Word(IpcSlotFlags) & ~IpcSlotReleased);
    Hr = NewIpcStorage(Access.View + IpcSlotStorageData, DataLength(Access), storage);
    if (FAILED(Hr))
        Hr = NewIpcStorage(NULL, 0, storage);
    if (FAILED(Hr))
        return Hr;
    Entry.SeenStamp = Access.Word(IpcSlotStamp);
    return S_OK;
}

HRESULT CConfigObject::SaveStorage(LONG slot, IStorage* storage)
{
    if (storage == NULL)
        return E_POINTER;
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    IpcSlotEntry& Entry = Slot(IpcKindStorage, slot);
    HRESULT Hr = IpcSlot_Open(IpcKindStorage, slot, TRUE, IpcSlotDefaultSize, Entry);
    if (FAILED(Hr))
        return Hr;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(Entry.Mapping, WithMutex(IpcKindStorage, slot))))
        return E_POINTER;
    LONGLONG* Hold = (LONGLONG*)(Access.View + IpcSlotHold);
    // An unexpired hold blocks the save unless it equals the one this object recorded when it took
    // it.
    if (!IpcSlot_IsExpired(*Hold) && *Hold != Entry.SeenHold)
        return E_ACCESSDENIED;
    // Only a storage of ours has memory to copy; its size comes from Stat,
    // the memory from its byte array.
    STATSTG Stat;
    LvComPtr<ILockBytes> Bytes;
    HGLOBAL Memory = NULL;
    Hr = S_OK;
    // When one of these three calls fails, nothing is copied and Hr stays S_OK, but the hold is
    // still given up below.
    if (SUCCEEDED(storage->Stat(&Stat, IpcStorageStatMemory)) &&
        SUCCEEDED(storage->QueryInterface(IID_ILockBytes, Bytes.PutVoid())) &&
        SUCCEEDED(GetHGlobalFromILockBytes(Bytes.Get(), &Memory))) {
        // The memory belongs to the byte array, so it is locked and unlocked but not freed, and
        // Bytes is kept until the unlock is done.
        const BYTE* Data = (const BYTE*)GlobalLock(Memory);
        if (Data == NULL) {
            Hr = E_UNEXPECTED;
        } else if (Stat.cbSize.QuadPart > Access.Word(IpcSlotCapacity)) {
            Hr = E_OUTOFMEMORY;
        } else {
            memcpy(Access.View + IpcSlotStorageData, Data, (size_t)Stat.cbSize.QuadPart);
            Access.SetWord(IpcSlotDataLength, (DWORD)Stat.cbSize.QuadPart);
            DWORD Stamp = GetTickCount();
            Access.SetWord(IpcSlotStamp, Stamp);
            Entry.SeenStamp = Stamp;
        }
        if (Data != NULL)
            GlobalUnlock(Memory);
    }
    Bytes.Reset();
    *Hold = 0;
    // The hold ends whether or not the copy succeeded; to keep others out again, a new one must be
    // taken through OpenStorage or IsStorageCurrent.
    Entry.SeenHold = 0;
    Access.Flush();
    return Hr;
}
