/*
 * Opens, initialises and closes the named shared mappings behind the slots. IpcSlot_Open builds
 * the name, creates or opens the mapping, turns away a released slot and counts the caller in
 * through IpcSlot_InitHeader; IpcSlot_Close counts it out again. The header words are read and
 * written under a CConfigAccessor lock, because several processes share them.
 */
#include "utility/config/ipcslot.h"
#include "utility/config/configaccessor.h"

#include <cstring>

namespace {
void SlotName(IpcKind kind, LONG slot, WCHAR (&name)[32])
{
    const WCHAR* Kind = kind == IpcKindStorage ? u"LvKvtStorage" : u"LvKvtStream";
    size_t At = 0;
    for (; Kind[At] != 0; At++)
        name[At] = Kind[At];
    name[At++] = u'-';
    // A single digit is enough for slots 0 to 7: storage slot 3 becomes "LvKvtStorage-3".
    name[At++] = (WCHAR)(u'0' + slot);
    name[At] = 0;
}
}

LONGLONG IpcSlot_Now()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = (ULONGLONG)Now.dwHighDateTime << 32 | Now.dwLowDateTime;
    // FILETIME counts 100 ns units from 1601: ten million make a second, and 11644473600 seconds
    // lie between 1601 and 1970.
    return (LONGLONG)(Ticks / 10000000ULL) - 11644473600LL;
}

// A hold taken at second 100 still stands at 110 and is free at 111.
BOOL IpcSlot_IsExpired(LONGLONG holdTime) { return holdTime == 0 || IpcSlot_Now() > holdTime + IpcSlotHoldSeconds; }

void IpcSlot_InitHeader(HANDLE mapping, BOOL isNew, DWORD size)
{
    CConfigAccessor Access;
    if (FAILED(Access.Lock(mapping, FALSE)))
        return;
    if (isNew) {
        // A slot that existed keeps the capacity its mapping was made with.
        DWORD Capacity = Access.Word(IpcSlotCapacity) != 0 ? Access.Word(IpcSlotCapacity) : size;
        // This wipes the capacity word too, so it is read before and written back after.
        memset(Access.View, 0, IpcSlotHeaderSize + Capacity);
        Access.SetWord(IpcSlotCapacity, Capacity);
    }
    Access.SetWord(IpcSlotUsers, Access.Word(IpcSlotUsers) + 1);
}

void IpcSlot_Close(HANDLE mapping, BOOL closeHandle)
{
    DWORD Users = 0;
    {
        CConfigAccessor Access;
        if (SUCCEEDED(Access.Lock(mapping, FALSE))) {
            Users = Access.Word(IpcSlotUsers);
            if (Users != 0)
                Access.SetWord(IpcSlotUsers, --Users);
        }
    }
    if (Users == 0 && closeHandle)
        CloseHandle(mapping);
}

HRESULT IpcSlot_Open(IpcKind kind, LONG slot, BOOL create, DWORD size, IpcSlotEntry& entry)
{
    if (!IpcSlot_Valid(slot))
        return E_INVALIDARG;
    // An entry already open is not counted in a second time.
    if (entry.Mapping != NULL)
        return S_OK;
    WCHAR Name[32];
    SlotName(kind, slot, Name);
    HANDLE Mapping;
    BOOL Existed = FALSE;
    if (create) {
        Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, size + IpcSlotHeaderSize, Name);
        // The last error must be read before another call can replace it.
        Existed = Mapping != NULL && GetLastError() == ERROR_ALREADY_EXISTS;
    } else {
        Mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, Name);
        Existed = TRUE;
    }
    if (Mapping == NULL)
        return E_FAIL;
    if (!create) {
        BOOL Released;
        {
            CConfigAccessor Access;
            Released = SUCCEEDED(Access.Lock(Mapping, FALSE)) && (Access.Word(IpcSlotFlags) & IpcSlotReleased) != 0;
        }
        if (Released) {
            CloseHandle(Mapping);
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
    }
    // Storage slot 0 starts anew whenever it is opened to be made.
    BOOL IsNew = create && (!Existed || (kind == IpcKindStorage && slot == 0));
    IpcSlot_InitHeader(Mapping, IsNew, size);
    entry.Mapping = Mapping;
    return S_OK;
}
