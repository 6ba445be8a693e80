// The temporary-name list: save-temporary files (savetemp.h) opened before
// their document exists on the server, remembered until a new file that
// matches the name's pattern is created in the same folder by the same
// process, the temporary file is closed, its process ends, or the driver
// unloads.
//
// One pool block per node in the device state's TempNames list, guarded by
// PlvGlobalLock; every routine takes the lock itself, so callers hold none
// and run at or below APC_LEVEL. Nodes are built under the lock. Net-root
// names and paths compare ignoring case, folder handles exactly.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "packedstring.h"

struct PlvDeviceState;

// The fixed fields, then the five texts in this order in the string area
// behind them, each followed by one NUL.
struct PlvTempNameEntry {
    ULONG Size;  // of the whole block
    LIST_ENTRY Link;
    ULONGLONG ProcessId;       // the process that created the temporary file
    ULONG MapHandle;           // the server map's Handle; 0 without one
    PackedString NetRootName;  // the share's net-root name
    PackedString TempPath;     // the temporary file's path below the share
    PackedString SecondName;   // a second name of the caller; may be empty
    PackedString Pattern;      // PlvIsSaveTempName's pattern of TempPath
    PackedString FolderHandle; // of the folder that holds the temporary file
};

// A view of one of the entry's texts; it lives as long as the entry.
UNICODE_STRING PlvTempNameEntry_Text(const PlvTempNameEntry* Entry, const PackedString& Packed);

// A new unlinked node (freed with Pool_Free); NULL texts are stored empty.
// STATUS_INVALID_PARAMETER when the texts together exceed what 16-bit
// offsets reach; STATUS_NO_MEMORY.
NTSTATUS PlvTempNameEntry_Create(PCUNICODE_STRING NetRootName, PCUNICODE_STRING SecondName,
                                 PCUNICODE_STRING TempPath, PCUNICODE_STRING Pattern, PCUNICODE_STRING FolderHandle,
                                 ULONG MapHandle, ULONGLONG ProcessId, PlvTempNameEntry** Entry);

// Remembers the save-temporary file TempPath of the net root of SrvOpen's
// FCB for the process, with the map of SrvOpen's user, in FolderHandle or,
// when that is NULL, the FCB extension's
// ParentHandle. A node of the process and net root whose SecondName (when
// not empty) or else TempPath equals SecondName (when not empty) or else
// TempPath already stands for it: success, nothing added. New nodes go to
// the head. STATUS_INVALID_PARAMETER when TempPath is no save-temporary
// name or the FCB has no net root; STATUS_NO_MEMORY when its pattern cannot
// be made; the failures of PlvTempNameEntry_Create.
NTSTATUS PlvTempNameList_Add(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING FolderHandle,
                             PCUNICODE_STRING SecondName, PCUNICODE_STRING TempPath, ULONGLONG ProcessId);

// The first node of the process and the FCB's net root in FolderHandle whose
// pattern matches the last component of NewName: copied into *Copy when
// asked (a pool block the caller frees, its Link unused; without memory
// STATUS_INSUFFICIENT_RESOURCES and the node kept), freed with Remove.
// STATUS_NO_SUCH_FILE when none matches.
NTSTATUS PlvTempNameList_TakeMatch(PlvDeviceState* State, PMRX_FCB Fcb, PCUNICODE_STRING FolderHandle,
                                   PCUNICODE_STRING NewName, ULONGLONG ProcessId, BOOLEAN Remove,
                                   PlvTempNameEntry** Copy);

// Frees the first node of the process and the FCB's net root whose TempPath
// is TempPath; STATUS_NO_SUCH_FILE when there is none.
NTSTATUS PlvTempNameList_Remove(PlvDeviceState* State, PMRX_FCB Fcb, ULONGLONG ProcessId, PCUNICODE_STRING TempPath);

// Frees every node of the ended process: success when one was freed, else
// STATUS_NO_SUCH_FILE.
NTSTATUS PlvTempNameList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId);

// Frees every node (driver unload).
void PlvTempNameList_Clear(PlvDeviceState* State);
