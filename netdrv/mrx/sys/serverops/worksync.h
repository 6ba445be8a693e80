// Whether a document's work file is in step with its server object, and
// the work file's content brought up to the server's. The answer comes
// from the work file's stored server entry (direntlist.h) while that is at
// most two minutes old, else from the server, whose entry is then stored.
// Both run on the request's thread; the stored-entry list takes its own
// lock.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"

// The server object as the sync check saw it: the layout of a directory
// record with its name behind it, a pool block of the check that the
// caller frees with Pool_Free. Set are LastWriteTime, EndOfFile,
// FileAttributes (PLV_SYNC_LOCKED when the server named a lock owner, else
// 0) and FileName (the long name, NUL-terminated; FileNameLength stays 0).
struct PlvSyncInfo : FILE_DIRECTORY_INFORMATION {};

constexpr ULONG PLV_SYNC_LOCKED = 0x1000080;  // the private locked bit and NORMAL

// Direction of the sync check.
constexpr UCHAR PLV_SYNC_LOCAL_NEWER = 0;   // the work file holds changes the server lacks
constexpr UCHAR PLV_SYNC_SERVER_NEWER = 1;  // the server holds a newer copy

// STATUS_UNSUCCESSFUL when out of sync in Direction, 0 when in sync; a
// minute's difference of the last-write times is allowed, and a stored
// entry counts only when the end of files differ too. Local is the work
// file's record of the local folder listing (its LastWriteTime and
// EndOfFile are read). ParentCount, Parents (empty on entry) and Info
// receive the entry's parents and the object as seen. STATUS_OBJECT_NAME_NOT_FOUND
// when the server lists nothing; STATUS_INVALID_PARAMETER for a handle of
// PLV_DIRENT_HANDLE_BYTES or more; the query's failure;
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvNetCheckWorkFileSyncStatus(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                       const FILE_DIRECTORY_INFORMATION* Local, UCHAR Direction, PUSHORT ParentCount,
                                       UString* Parents, PlvSyncInfo** Info);
// When the server holds a newer copy, downloads it over the work file at
// WorkPath, which then carries the server's last-write time and READONLY,
// and updates Local (last-write time, sizes, and the attributes of a locked
// object) and the stored entry. The check's answer when it says anything
// but "out of sync" (0: nothing to do); STATUS_OPEN_FAILED when the work
// file cannot be opened for overwriting; else the download's status.
// ParentCount, Parents and LongName (empty on entry) receive the entry's
// parents and long name whenever the check saw the object.
NTSTATUS PlvNetResyncWorkFileContent(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, PCWSTR WorkPath,
                                     PFILE_DIRECTORY_INFORMATION Local, PUSHORT ParentCount, UString* Parents,
                                     UString* LongName);
