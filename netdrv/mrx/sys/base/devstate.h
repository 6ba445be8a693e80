// The mini-redirector's device state: the one global lock and what it guards.
// Fields are added by the modules that own them; every list here is guarded by
// PlvGlobalLock.
#pragma once

#include "nt/nt.h"
#include "iomgr/iomgr.h"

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

// The device state is the redirector device's extension (driver entry
// registers it so); tests may hold one of their own.
constexpr USHORT PLV_NTC_DEVICE_STATE = 0xFF00;

struct PlvDeviceState {
    USHORT NodeTypeCode;
    USHORT NodeByteSize;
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
    // The range maps with their prefetches (data/rangemap.h) and the sum of
    // the BufferSize of their live prefetch buffers.
    LIST_ENTRY PrefetchList;
    ULONGLONG PrefetchBytes;
    LIST_ENTRY DeferredJobs;
    // Logins in progress, one per user and server map (serverops/logingate).
    LIST_ENTRY LoginGates;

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
    ULONG ReadCacheLimit;  // bytes of the RAM read cache; 0 = cache off
    ULONG PrefetchSize;
    ULONG ReadCatchupWindow;

    // One byte switch per bit of "TransportOptions", indexed by bit number
    // (PLV_TRANSPORT_* bits; see PlvTransport_IsOn); the NTLMv1 forcing of
    // "AltCred.AuthFlags" (0x1 and 0x10 together, parameter 34).
    BOOLEAN TransportSwitches[32];
    BOOLEAN NtlmV1Forced;

    // Special directory entries: product root, further places, web check-outs.
    PlvDirEntry* SpecialEntries[3];
    // The directory cache's folders, the not-found cache's nodes, the
    // work-file entry list's nodes, the handle visibility maps, the folder
    // and file maps and the web check-outs; a head whose Flink is still NULL
    // was never set up.
    LIST_ENTRY DirCacheFolders;
    LIST_ENTRY NFDircacheNodes;
    LIST_ENTRY DirentNodes;
    LIST_ENTRY HandleVisMaps;
    LIST_ENTRY FolderMaps;
    LIST_ENTRY FileMaps;
    LIST_ENTRY WebCheckouts;
    // The work-file records (files/workfilelist.h), newest first.
    LIST_ENTRY WorkFileList;
    // The watched folders (one poller each) and the folder-query claims that
    // keep their pollers from all asking the server in one interval.
    LIST_ENTRY DirWatches;
    LIST_ENTRY ClaimedQueries;
    // The server users list: one group per server label (serverops/userslist).
    LIST_ENTRY ServerUserGroups;
    // The network provider's user HTTP sessions (control/httpsession.h).
    LIST_ENTRY UserHttpSessions;
    // Save-temporary files waiting for their document (files/tempnames.h).
    LIST_ENTRY TempNames;
    // The connected map sessions and the handleless renames waiting for
    // their notifier (dircache/usersessions.h, dircache/handlelessrename.h).
    LIST_ENTRY UserSessions;
    LIST_ENTRY HandlelessRenames;
    // Changed documents not yet checked in (files/editsession.h), newest first.
    LIST_ENTRY EditSessions;
    // The system time of this start: a work file marked pending by another
    // start is content that start left behind (files/workfile.h).
    LONGLONG StartTime;
    // Per-process check-in records (files/checkininfo.h) and the editor
    // check-outs user mode reports (files/editorcheckout.h).
    LIST_ENTRY CheckinInfoList;
    LIST_ENTRY EditorCheckouts;

    // Drive letters A to Z held by a connection; map slots; refresh interval.
    UCHAR DriveTable[26];
    PlvMapSlot MapSlots[PLV_MAP_SLOTS];
    USHORT DefaultRefreshInterval;
    LONG volatile DriveConnectionDeletions;

    // Check-in entries of an ended process whose deferred start failed, kept
    // with the system time of the failure for a later attempt.
    PtrVector* KeptCheckinEntries;
    LONGLONG KeptCheckinTime;

    // The parked user-mode calls (K2UREQ): the cancel-safe queue, its IRPs
    // (linked through Tail.Overlay.ListEntry) and its own lock; the waiter
    // list of the kernel-to-user channel with its own lock.
    IO_CSQ K2uQueue;
    LIST_ENTRY K2uParked;
    FAST_MUTEX K2uQueueLock;
    LIST_ENTRY K2uWaiters;
    FAST_MUTEX K2uWaiterLock;
    // The file-activity history, oldest first, and its count.
    LIST_ENTRY History;
    ULONG HistoryCount;
    // The RAM read cache's entries (data/readcache.h), oldest first, and
    // the sum of their allocation sizes.
    LIST_ENTRY ReadCacheEntries;
    ULONG ReadCacheBytes;
    // Raised and lowered by REPORTCHANGE while a user-mode program drives
    // the uploads; above 0 the editor check-out list counts as suspended.
    LONG volatile CheckoutSuspendCount;
};

// "TransportOptions": each bit the driver reads becomes a one-byte switch of
// its own (TransportSwitches); no other bit has a switch. The comment names
// the SETPARAM parameter that reads and writes the switch alone, where one does.
constexpr ULONG PLV_TRANSPORT_LOGIN_WITHOUT_USER_MODE = 0x1;      // 27: a login without user mode succeeds
constexpr ULONG PLV_TRANSPORT_WAIT_FOR_USER_MODE = 0x2;           // dialogs and questions wait for user mode
constexpr ULONG PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG = 0x4;       // 38
constexpr ULONG PLV_TRANSPORT_RAM_READ_CACHE = 0x10;              // 20
constexpr ULONG PLV_TRANSPORT_SYNC_READ = 0x20;                   // 21
constexpr ULONG PLV_TRANSPORT_REUSE_CONNECTIONS = 0x40;           // 31; also "ReuseConnection=" of plvmrx.cfg
constexpr ULONG PLV_TRANSPORT_DOCUMENT_NAME_AS_LONG_NAME = 0x100; // PROPFIND items, set-information
constexpr ULONG PLV_TRANSPORT_XML_REPLY_END = 0x200;              // an XML reply ends at its closing element
constexpr ULONG PLV_TRANSPORT_TUNNEL_AUTH = 0x400;                // 52: CONNECT tunnel with proxy authentication
constexpr ULONG PLV_TRANSPORT_TUNNEL_ASYNC = 0x800;               // 53: the tunnel through asynchronous requests
constexpr ULONG PLV_TRANSPORT_KEEP_ALIVE = 0x1000;                // 35: SO_KEEPALIVE on new connections
constexpr ULONG PLV_TRANSPORT_NO_DELAY = 0x2000;                  // 36: TCP_NODELAY on new connections
constexpr ULONG PLV_TRANSPORT_ASYNC_UPLOAD = 0x10000;             // 55: the sequential uploader sends asynchronously
constexpr ULONG PLV_TRANSPORT_WORK_FILE_READS = 0x20000;          // 22: work-file fetch and reads
constexpr ULONG PLV_TRANSPORT_HIDDEN_PROPERTY = 0x40000;          // hidden-attribute property
constexpr ULONG PLV_TRANSPORT_IGNORE_LOW_STACK = 0x100000;        // exchanges go on with little kernel stack
constexpr ULONG PLV_TRANSPORT_KEEP_NAME_EXTENSION = 0x1000000;    // PROPFIND items, child queries
constexpr ULONG PLV_TRANSPORT_TMP_TAKES_EXTENSION = 0x2000000;    // PROPFIND items
constexpr ULONG PLV_TRANSPORT_EXPORTED_CERTS = 0x8000000;         // 98: trust the exported certificates
constexpr ULONG PLV_TRANSPORT_NO_SSL3_FALLBACK = 0x10000000;      // no step from TLS 1.0 to SSL 3.0
constexpr ULONG PLV_TRANSPORT_ONE_UNTRUSTED_ISSUER = 0x20000000;  // certificate verification
constexpr ULONG PLV_TRANSPORT_PRELOAD_CLIENT_CERT = 0x40000000;   // 88 (with the next)
constexpr ULONG PLV_TRANSPORT_NO_CLIENT_CERT = 0x80000000;        // 88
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

// A TransportOptions bit is on in the loaded driver (off while none is loaded).
inline BOOLEAN PlvTransport_Has(ULONG Bit) { return PlvDevice != NULL && PlvTransport_IsOn(PlvDevice, Bit); }

// Initialises the lock, the list heads and the wake event of a zeroed state.
void PlvDeviceState_Init(PlvDeviceState* State);

// Moves every entry of one of the state's lists to Taken (initialised here)
// under PlvGlobalLock, so that the caller can free them without the lock.
void PlvDeviceState_TakeList(PlvDeviceState* State, PLIST_ENTRY List, PLIST_ENTRY Taken);
