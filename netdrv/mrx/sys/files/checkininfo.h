// Check-in records of documents whose check-in waits for the end of the
// process that keeps them open (an editor that saves and goes on editing).
// The records (PlvCheckinFileInfo, services/proclist.h) of one process hang
// in one PlvCheckinInfo node of the device state's CheckinInfoList; the
// process notification takes the node at the process's end and hands it to
// the deferred check-in.
//
// The list is guarded by PlvGlobalLock, which every routine here takes
// itself: callers hold no lock and run at or below APC_LEVEL. Records are
// built and freed outside the lock; the debug events are written after it
// is released. A record's cookie is secret: it is never written to a log,
// and PlvCheckinInfo_FreeBlock wipes it before it is freed.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "proclist.h"

struct PlvDeviceState;
struct PlvMapSession;
struct PlvFobxExtension;

// A new record (freed with PlvCheckinInfo_FreeRecord) with Flags 0, no
// cookie and user key 0: Path, then Parent, then List when given (a NULL or
// empty List gives ListOffset 0). ObjectHandle is cut to 79 characters.
// NULL when memory is short or the list's offset passes 16 bits.
PlvCheckinFileInfo* PlvCheckinInfo_NewRecord(ULONG MapHandle, PCWSTR ObjectHandle, PCUNICODE_STRING Path,
                                             PCUNICODE_STRING Parent, PCUNICODE_STRING List);

// The record of a document of the session's map: a copy of the session's
// cookie and its user handle's object key; with WithList the parent-handle
// list of the document's entry cached in the folder NetRootName (when
// cached) as the third text. NULL without session or server map, or when
// memory is short.
PlvCheckinFileInfo* PlvCheckinInfo_Build(PlvDeviceState* State, const PlvMapSession* Session,
                                         PCUNICODE_STRING NetRootName, PCUNICODE_STRING ParentHandle,
                                         PCWSTR ObjectHandle, PCUNICODE_STRING Path, BOOLEAN WithList);

// Records the document of the open for its process, replacing the record
// of the same document (same map, and the same handle text when one is
// given, else the same path ignoring case): the handle text, cookie and
// user key become the new ones. FALSE when the document's editor check-out
// is marked, without session, or when memory is short.
BOOLEAN SetCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR ObjectHandle,
                       PCUNICODE_STRING Path);
// SetCheckinInfo with the handle as UTF-8 text; FALSE for a text that is
// not UTF-8 or longer than 79 characters.
BOOLEAN PlvSetCheckinInfoForName(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                 PCANSI_STRING ObjectHandle, PCUNICODE_STRING Path);

// Frees the process's first record of the session's map with the handle
// text (when not empty) or else the path; a node left empty is freed.
// TRUE whenever the process has a node; FALSE without handle text and path.
BOOLEAN UnsetCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONGLONG ProcessId, PCWSTR ObjectHandle,
                         PCUNICODE_STRING Path);

// Unlinks the process's node into *Holder, which the caller owns from then
// on (PlvCheckinInfo_Free); FALSE when the process has none.
BOOLEAN RemoveCheckinInfo(PlvDeviceState* State, HANDLE ProcessId, PlvCheckinInfo** Holder);

// At unload: every node.
void PlvCheckinInfoList_Clear(PlvDeviceState* State);
