// What the work-file record files share. Callers hold PlvGlobalLock for the
// lookups; records are freed without it.
#pragma once

#include "workfilelist.h"

void WorkFileList_FreeRecord(PlvWorkFileRecord* Record);
// The records a caller reaches: those of his net root whose work files lie
// in his store. Users of one server name share the net root, each with a
// V_NET_ROOT of his own.
struct WorkFileKey {
    PCUNICODE_STRING NetRootName;
    SysuserId Owner;
};
// FALSE without a net-root name.
BOOLEAN WorkFileList_KeyOf(PMRX_V_NET_ROOT VNetRoot, WorkFileKey* Key);
BOOLEAN WorkFileList_IsOwn(const PlvWorkFileRecord* Record, const WorkFileKey* Key);
// The key's record of Name, NULL when none.
PlvWorkFileRecord* WorkFileList_Find(PlvDeviceState* State, const WorkFileKey* Key, PCUNICODE_STRING Name);
// The key's first record whose WorkFilePath is Path.
PlvWorkFileRecord* WorkFileList_FindByPath(PlvDeviceState* State, const WorkFileKey* Key, PCUNICODE_STRING Path);
// A record of Name without entries, not linked: net root, work path and
// object handle from the FCB and the open, the owner from the user of
// SrvOpen's V_NET_ROOT.
PlvWorkFileRecord* WorkFileList_NewRecord(PMRX_SRV_OPEN SrvOpen, const PlvFobxExtension* Open, PCUNICODE_STRING Name);
// Appends an entry for the open; the first one sets WriteTime and
// EndOfFile, and the open's changes and lock set flags 0x10 and 0x20.
NTSTATUS WorkFileList_AddEntry(PlvWorkFileRecord* Record, const PlvFobxExtension* Open);
// A copy as the lookups hand it out; EntryIndex -1 for none.
PlvWorkFileCopy* WorkFileList_Copy(const PlvWorkFileRecord* Record, LONG EntryIndex);
// For a lookup of the open (NULL, or one without work file, for none):
// STATUS_SUCCESS with a copy of Record and the open's entry in Copy unless
// Copy is NULL; STATUS_NO_SUCH_FILE when the record has no entry of the open
// or Record is NULL.
NTSTATUS WorkFileList_CopyForOpen(const PlvWorkFileRecord* Record, const PlvFobxExtension* Open,
                                  PlvWorkFileCopy** Copy);
// The index of the entry with Handle (and ProcessId when both are known), -1.
LONG WorkFileList_FindEntry(const PlvWorkFileRecord* Record, HANDLE Handle, ULONGLONG ProcessId);
// "\PLV@" ServerName "\Home" into Home (HomeChars characters) and View.
// STATUS_INVALID_PARAMETER for an empty name or one that does not fit.
NTSTATUS WorkFileList_BuildHomeName(PCUNICODE_STRING ServerName, PWCHAR Home, ULONG HomeChars, PUNICODE_STRING View);
