// TLS start-up and shutdown with the socket layer, and the in-memory cache
// of server certificates (DER, keyed by subject text) that the certificate
// checks consult and user mode fills, empties and reads.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"

#include "devstate.h"
#include "packedstring.h"
#include "sysuser.h"

// ---- Start-up ----
// Starts the socket layer in full: 1.
ULONG Tls_Startup();
// Ends the socket layer; the next session initialises the TLS library again.
void Tls_Shutdown();
// Builds the start record from the settings: the result of PSOCK_Startup.
ULONG Tls_StartSocketLayer(BOOLEAN Full);

// ---- Certificate cache ----
constexpr ULONG CERT_CACHE_MAX_ENTRIES = 8;

// One entry, as the driver keeps it and user mode reads it.
struct CertCacheEntry {
    LIST_ENTRY Links;
    ULONG EntrySize;       // subject length + data length + 49
    ULONG Reserved;
    LONGLONG LastUsed;     // system time of the add or the last refreshing read
    PackedString Subject;  // offsets from Area
    PackedString Data;
    UCHAR Area[1];
};
static_assert(offsetof(CertCacheEntry, EntrySize) == 16 && offsetof(CertCacheEntry, LastUsed) == 24);
static_assert(offsetof(CertCacheEntry, Subject) == 32 && offsetof(CertCacheEntry, Data) == 36);
static_assert(offsetof(CertCacheEntry, Area) == 40);
constexpr ULONG CERT_CACHE_ENTRY_EXTRA = 49;

// The subject key is narrow text, compared ignoring case. The user key is
// the caller's and does not partition the cache.
NTSTATUS CertCache_Add(PlvDeviceState* State, const SysuserId* UserKey, PCANSI_STRING Data, PCANSI_STRING Subject);
NTSTATUS CertCache_Remove(PlvDeviceState* State, const SysuserId* UserKey, PCANSI_STRING Subject);
// A new pool copy (tag PvMs, the caller's) of the DER bytes; refreshes LastUsed.
NTSTATUS CertCache_Get(PlvDeviceState* State, const SysuserId* UserKey, PCANSI_STRING Subject, PUCHAR* Data,
                       PULONG Length);
// Copies the whole entry into Buffer; *Count is its EntrySize.
NTSTATUS CertCache_GetEntry(PlvDeviceState* State, const SysuserId* UserKey, PCANSI_STRING Subject, BOOLEAN Refresh,
                            PVOID Buffer, ULONG Size, PULONG Count);
NTSTATUS CertCache_GetEntryAt(PlvDeviceState* State, const SysuserId* UserKey, ULONG Index, PVOID Buffer, ULONG Size,
                              PULONG Count);
void CertCache_FreeAll(PlvDeviceState* State);
// The certificate part of the cache-control request; *Count the bytes returned.
NTSTATUS CertCache_Control(PlvDeviceState* State, const CertCacheRequest* Request, ULONG InputSize, ULONG OutputSize,
                           PVOID Buffer, PULONG Count);
