// The mini-redirector's device state: the one global lock and what it guards.
// Fields are added by the modules that own them; every list here is guarded by
// PlvGlobalLock.
#pragma once

#include "nt/nt.h"

struct ValueList;
struct PlvDirEntry;
struct TraceWriter;
struct TraceCapture;
struct PtrVector;

// The application lists, in the order of their settings.
enum PlvAppList {
    PlvAppList_TempFileExtensions,
    PlvAppList_WriteEnabled,
    PlvAppList_SilentCheckin,
    PlvAppList_Console,
    PlvAppList_DelayedUnlock,
    PlvAppList_Safesave,
    PlvAppList_SyncRead,
    PlvAppList_Seqwrite,
    PlvAppList_FsFilter,
    PlvAppList_Unsafe,
    PlvAppList_Count
};

// One server map's own directory refresh interval; Handle 0 is a free slot.
constexpr ULONG PLV_MAP_SLOTS = 4;
struct PlvMapSlot {
    ULONG Handle;
    USHORT Value;
};

struct PlvDeviceState {
    FAST_MUTEX PlvGlobalLock;

    // The redirector's device object: I/O error-log packets are allocated on it.
    PVOID DeviceObject;

    // Lists of the driver's records.
    LIST_ENTRY SysUsers;
    USHORT SysUserNodes;
    USHORT SysUsersRegistered;
    LIST_ENTRY ServerMaps;
    LIST_ENTRY DriveConnections;
    LIST_ENTRY ClassEntries;
    LIST_ENTRY UserConfigs;
    ULONG GlobalUserFlags;  // the flag word of users without configuration
    LIST_ENTRY Processes;
    LIST_ENTRY SystemThreadValues;
    LIST_ENTRY CertCache;
    USHORT CertCacheCount;
    LIST_ENTRY PrefetchList;
    LIST_ENTRY DeferredJobs;

    // Trace ring buffer and writer.
    ULONG TraceRingFlags;
    ULONG TraceLostBytes;
    ULONG TraceReadOffset;
    ULONG TraceWriteOffset;
    ULONG TraceCapacity;
    ULONG TraceUsed;
    PCHAR TraceBuffer;
    TraceWriter* TraceWriterRecord;
    TraceCapture* TraceCaptureRecord;
    // Taken by atomic exchange around starting and stopping the writer.
    LONG volatile TraceControlBusy;
    BOOLEAN LogSuspended;
    LONG volatile DirectAppendBusy;
    KEVENT WakeEvent;

    // Status of the last failed file-system helper.
    NTSTATUS LastFsStatus;

    // Application lists and read settings.
    ValueList* AppLists[PlvAppList_Count];
    ULONG ReadBlockSize;
    ULONG ReadCacheLimit;
    ULONG PrefetchSize;
    ULONG ReadCatchupWindow;

    // One byte switch per bit of "TransportOptions", indexed by bit number
    // (PLV_TRANSPORT_* bits; see PlvTransport_IsOn); the NTLMv1 forcing of
    // "AltCred.AuthFlags" (0x1 and 0x10 together, parameter 34).
    BOOLEAN TransportSwitches[32];
    BOOLEAN NtlmV1Forced;

    // Special directory entries: product root, further places, web check-outs.
    PlvDirEntry* SpecialEntries[3];

    // Drive letters A to Z held by a connection; map slots; refresh interval.
    UCHAR DriveTable[26];
    PlvMapSlot MapSlots[PLV_MAP_SLOTS];
    USHORT DefaultRefreshInterval;
    LONG volatile DriveConnectionDeletions;

    // Check-in entries of an ended process whose deferred start failed, kept
    // with the system time of the failure for a later attempt.
    PtrVector* KeptCheckinEntries;
    LONGLONG KeptCheckinTime;
};

// Bits of "TransportOptions" that the driver reads; no other bit has a switch.
constexpr ULONG PLV_TRANSPORT_LOGIN_WITHOUT_USER_MODE = 0x1;
constexpr ULONG PLV_TRANSPORT_WAIT_FOR_USER_MODE = 0x2;
constexpr ULONG PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG = 0x4;
constexpr ULONG PLV_TRANSPORT_RAM_READ_CACHE = 0x10;
constexpr ULONG PLV_TRANSPORT_SYNC_READ = 0x20;
constexpr ULONG PLV_TRANSPORT_REUSE_CONNECTIONS = 0x40;
constexpr ULONG PLV_TRANSPORT_KNOWN_BITS = 0xFB173F77;

// The switch slot of a TransportOptions bit (the lowest bit set in Bit).
inline ULONG PlvTransport_Index(ULONG Bit)
{
    ULONG Index = 0;
    while (Index < 31 && (Bit & ((ULONG)1 << Index)) == 0)
        Index++;
    return Index;
}

inline BOOLEAN PlvTransport_IsOn(const PlvDeviceState* State, ULONG Bit)
{
    return State->TransportSwitches[PlvTransport_Index(Bit)];
}

// The one device state of the loaded driver.
extern PlvDeviceState* PlvDevice;

// Initialises the lock, the list heads and the wake event of a zeroed state.
void PlvDeviceState_Init(PlvDeviceState* State);

// Moves every entry of one of the state's lists to Taken (initialised here)
// under PlvGlobalLock, so that the caller can free them without the lock.
void PlvDeviceState_TakeList(PlvDeviceState* State, PLIST_ENTRY List, PLIST_ENTRY Taken);
