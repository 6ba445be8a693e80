// The configuration object's slots: eight storage and eight stream slots
// per user, each a named mapping "LvKvtStorage-%X" or "LvKvtStream-%X" of
// the user's namespace, whose header tells who uses it, its tag, data
// length, capacity and change stamp, and for storages a writer's hold.
#pragma once

#include "win32/win32.h"

enum IpcKind { IpcKindStorage = 0, IpcKindStream = 1, IpcKindCount = 2 };
constexpr LONG IpcSlotCount = 8;
constexpr DWORD IpcSlotDefaultSize = 0x4000;
constexpr DWORD IpcSlotHeaderSize = 552;

// The header, little-endian.
constexpr DWORD IpcSlotUsers = 0;
constexpr DWORD IpcSlotFlags = 4;
constexpr DWORD IpcSlotTag = 8;
constexpr DWORD IpcSlotDataLength = 12;
constexpr DWORD IpcSlotCapacity = 16;
constexpr DWORD IpcSlotStamp = 20;
constexpr DWORD IpcSlotHold = 24;          // storages: i64 seconds, 0 no hold
constexpr DWORD IpcSlotPosition = 24;      // streams: u32
constexpr DWORD IpcSlotSourceName = 28;    // streams: 260 WCHARs
constexpr DWORD IpcSlotSourceChars = 260;
constexpr DWORD IpcSlotStorageData = 32;
constexpr DWORD IpcSlotStreamData = 548;
static_assert(IpcSlotSourceName + IpcSlotSourceChars * 2 == IpcSlotStreamData);
constexpr DWORD IpcSlotReleased = 0x1;

// How long a writer's hold keeps other writers out, in seconds.
constexpr LONGLONG IpcSlotHoldSeconds = 10;

// What one configuration object knows of a slot.
struct IpcSlotEntry {
    HANDLE Mapping;       // NULL while not open here
    DWORD SeenStamp;      // the change stamp at this process's last open or save
    DWORD CreationSize;   // 0: the default capacity
    LONGLONG SeenHold;    // storages: the hold this process took
};

inline DWORD IpcSlot_DataOffset(IpcKind kind) { return kind == IpcKindStorage ? IpcSlotStorageData : IpcSlotStreamData; }

// Opens (or with create makes) the slot into entry; S_OK at once when it
// is open here. E_INVALIDARG for a slot number outside 0 to 7, E_FAIL
// without a mapping, 0x80070002 when opening a slot its writer released.
HRESULT IpcSlot_Open(IpcKind kind, LONG slot, BOOL create, DWORD size, IpcSlotEntry& entry);
// Counts the user in; a new slot is zeroed to size bytes with that capacity.
void IpcSlot_InitHeader(HANDLE mapping, BOOL isNew, DWORD size);
// Counts the user out; at 0 with closeHandle the mapping goes.
void IpcSlot_Close(HANDLE mapping, BOOL closeHandle);
// Whether a hold time is free: 0, or more than 10 seconds old.
BOOL IpcSlot_IsExpired(LONGLONG holdTime);
// Seconds since 1970 (UTC) on the system clock.
LONGLONG IpcSlot_Now();
// Whether a slot number is one of the eight.
inline BOOL IpcSlot_Valid(LONG slot) { return slot >= 0 && slot < IpcSlotCount; }
