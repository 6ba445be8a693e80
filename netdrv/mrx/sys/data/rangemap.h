// Range maps: which byte ranges of a server file's temporary file (a sparse
// local copy beside the work files, ".tmp") hold server data, and the
// whole-file prefetch of that file (streamprefetch.h). One record per file
// version in the device state's PrefetchList; on disk the map is the stream
// ":LVDriveRangeMap" of the temporary file, rewritten whole after every
// change, so that a temporary file can be adopted again after a restart.
//
// A file's record is keyed by the owner of its server map (SysuserId), the
// map's ServerName (compared ignoring case) and the file's handle text
// (exact): map names are each user's own, so two users' maps of one name
// never see each other's ranges. Lookups take the first record of the key.
//
// Locking and lifetime: the list, every record field and the range list are
// guarded by PlvGlobalLock; disk work runs without it and looks the record up
// again afterwards. The list holds one reference on a listed record; a
// caller that uses a record outside the lock takes one of its own under it
// (PlvRangeMap_Reference) and gives it back with PlvRangeMap_Release. The
// last release stops a running download (waiting for its thread) before the
// record, its ranges and its buffer are freed, so no record goes while its
// download thread runs. Callers hold no lock, PASSIVE_LEVEL, unless said.
//
// The operations for a file answer STATUS_NOT_IMPLEMENTED while the
// range-map switch (PLV_TRANSPORT_RAM_READ_CACHE of "TransportOptions") is
// off.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "prefetch.h"

struct PlvMapSession;
struct PlvFcbExtension;
struct PlvFobxExtension;

constexpr ULONG PLV_RANGEMAP_SERVER_CHARS = 56;
constexpr ULONG PLV_RANGEMAP_HANDLE_CHARS = 80;
// The stream and its limits: a length line of 4 digits, so a text below 8192
// bytes; anything of 24 bytes or less cannot hold the header.
constexpr WCHAR PLV_RANGEMAP_STREAM[] = u":LVDriveRangeMap";
constexpr ULONG PLV_RANGEMAP_STREAM_MAX = 8192;
constexpr ULONG PLV_RANGEMAP_STREAM_MIN = 24;
// The temporary file's suffix.
constexpr WCHAR PLV_RANGEMAP_SUFFIX[] = u".tmp";

struct PlvRangeMap {
    PlvPrefetch Prefetch;       // first: its Link is the list link, its Ranges the range list
    LONG References;            // the list's one and the callers'; under PlvGlobalLock
    LONGLONG LastReadTime;      // system time of the last read served from the temporary file
    SysuserId Owner;            // the server map's SysuserId
    WCHAR ServerName[PLV_RANGEMAP_SERVER_CHARS];  // NUL-padded, the map's first 56 characters
    WCHAR Handle[PLV_RANGEMAP_HANDLE_CHARS];      // NUL-padded
    LONGLONG WriteTime;         // server last-write time of the version the temporary file holds
    LONGLONG FileSize;          // server size of that version
    ULONG Attributes;           // of the open that created the record
    WCHAR TempPath[1];          // terminated, runs to the record's end
};

inline PlvRangeMap* PlvRangeMap_FromLink(PLIST_ENTRY Link)
{
    return CONTAINING_RECORD(Link, PlvRangeMap, Prefetch.Link);
}

// ---- Records ----
// A zeroed record with the path, the key and one reference (the list's);
// not linked. NULL when memory is short or the path is empty.
PlvRangeMap* PlvRangeMap_New(PCWSTR TempPath, const SysuserId* Owner, PCWSTR ServerName, PCWSTR Handle);
// The temporary path of Handle for the session's map owner into Path (empty
// on entry; the caller frees it). FALSE without a server map or path.
BOOLEAN PlvRangeMap_BuildTempPath(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle, UString* Path);
// The first listed record of the session's map and the FCB's handle text, or
// NULL (also without a server map). The caller holds PlvGlobalLock.
PlvRangeMap* PlvRangeMap_FindForFileLocked(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb);
// The record's key equals Owner, ServerName and Handle. Any lock state.
BOOLEAN PlvRangeMap_IsFile(const PlvRangeMap* Map, const SysuserId* Owner, PCWSTR ServerName, PCWSTR Handle);
// The first listed record of the key, or NULL. The caller holds PlvGlobalLock.
PlvRangeMap* PlvRangeMap_FindLocked(PlvDeviceState* State, const SysuserId* Owner, PCWSTR ServerName,
                                    PCWSTR Handle);
// Appends a record (its reference becomes the list's). Takes PlvGlobalLock.
void PlvRangeMap_Append(PlvDeviceState* State, PlvRangeMap* Map);
// A reference for use outside the lock. The caller holds PlvGlobalLock.
void PlvRangeMap_Reference(PlvRangeMap* Map);
// Drops a reference; the last one frees the record (see above). The caller
// holds no lock.
void PlvRangeMap_Release(PlvDeviceState* State, PlvRangeMap* Map);
// Takes a listed record off the list; the list's reference passes to the
// caller, who releases it once the lock is dropped. The caller holds
// PlvGlobalLock (so that one remover alone finds the record listed).
void PlvRangeMap_UnlinkLocked(PlvRangeMap* Map);
// For a record just unlinked: stops its download and drops the list's
// reference. The caller holds no lock.
void PlvRangeMap_Discard(PlvDeviceState* State, PlvRangeMap* Map);
// Frees the ranges, the buffer and the record of one that is on no list and
// has no download (the final step of Release; also for half-built records).
void PlvRangeMap_Free(PlvDeviceState* State, PlvRangeMap* Map);

// ---- Range list ----
// One range starts at or before Offset and ends at or after Offset + Length.
// The caller holds PlvGlobalLock or owns the record.
BOOLEAN PlvRangeList_Covers(const PlvRangeMap* Map, LONGLONG Offset, ULONG Length);

// ---- The stream (rangemapstream.cpp) ----
// Formats the record and writes the stream of its temporary file whole.
// STATUS_INSUFFICIENT_RESOURCES, else the status of a failed open or write.
// The caller holds no lock and owns the record or a reference to it.
NTSTATUS PlvRangeMap_Write(PlvRangeMap* Map);
// Reads the stream into the record's key, version, attributes and ranges.
// STATUS_INVALID_PARAMETER for a malformed stream, STATUS_INSUFFICIENT_RESOURCES,
// or the status of the failed open or read. The record is on no list.
NTSTATUS PlvRangeMap_Read(PlvRangeMap* Map);
// Parses the stream text behind the length line (terminated).
NTSTATUS PlvRangeMap_Parse(PlvRangeMap* Map, PCSTR Text);
// The whole stream text of the record into Text (empty on entry; the caller
// frees it). STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvRangeMap_Format(const PlvRangeMap* Map, AString* Text);

// ---- Operations for a file (rangemapfile.cpp) ----
// Saves the open's work file as the file's temporary file: moved (Move set,
// falling back to a copy) or copied, and records [0, file size). Nothing when
// the file has a record already. STATUS_INVALID_PARAMETER without a server
// map or for a file of 4 GiB or more, STATUS_OBJECT_PATH_NOT_FOUND without a
// work or temporary path, the failed move's or copy's status.
NTSTATUS PlvRangeMap_SaveForContext(PRX_CONTEXT RxContext, const PlvMapSession* Session, PCUNICODE_STRING Name,
                                    const PlvFcbExtension* Fcb, PlvFobxExtension* Open, BOOLEAN Move);
// Adopts the file's temporary file and its stream when both are of the
// open's version (not older, same size). STATUS_OBJECT_PATH_NOT_FOUND
// without a temporary path, STATUS_OBJECT_NAME_NOT_FOUND for no current
// temporary file, STATUS_INVALID_PARAMETER for a stream of another version,
// else the read's status.
NTSTATUS PlvRangeMap_LoadTempFile(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                                  PlvFobxExtension* Open);
// The path of the file's record into Path (empty on entry; the caller frees
// it) with Found 1, else the path it would have with Found 0.
// STATUS_OBJECT_PATH_NOT_FOUND when none can be built.
NTSTATUS PlvRangeMap_GetTempPath(PRX_CONTEXT RxContext, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                                 UString* Path, PBOOLEAN Found);
// The file's record: its prefetch Flags and path. STATUS_NOT_FOUND.
NTSTATUS PlvRangeMap_Query(PRX_CONTEXT RxContext, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                           UString* Path, PULONG Flags);
// Removes the file's record (the temporary file stays). STATUS_NOT_FOUND.
NTSTATUS PlvRangeMap_DropForFile(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb);

// ---- Cache control (rangemapdrop.cpp) ----
// A record of Owner's map named by its ServerName, of that map's index when
// MapIndex is not 0, of Handle when given. The caller holds PlvGlobalLock.
BOOLEAN PlvRangeMap_Matches(PlvDeviceState* State, const PlvRangeMap* Map, const SysuserId* Owner, ULONG MapIndex,
                            PCWSTR Handle);
// Removes the matching records, deleting their temporary files with Delete.
// The bytes of their prefetch buffers.
ULONGLONG PlvRangeMap_DropForMap(PlvDeviceState* State, const SysuserId* Owner, ULONG MapIndex, PCWSTR Handle,
                                 BOOLEAN Delete);
// Removes every record without a buffer or whose download has ended badly
// (Flags with any of PLV_PREFETCH_ENDED_BITS), and the others last joined at
// least Seconds whole seconds ago (LastUseTime), whose buffer bytes count.
// The temporary files stay. The bytes counted.
ULONGLONG PlvRangeMap_Expire(PlvDeviceState* State, ULONG Seconds);
