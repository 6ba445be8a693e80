// The process list: one entry for every process that exists while the driver
// runs, made and removed by the process notify routine. An entry holds the
// image name, the age, the open and close counts of files of the drive, the
// web check-out of the process and its per-thread values (the socket layer's
// last error). The thread values of the System process (4), which has no
// entry, live in the device state. Everything here is guarded by
// PlvGlobalLock, which the routines take themselves unless said otherwise;
// callers run at or below APC_LEVEL and must not hold it.
#pragma once

#include "astring.h"
#include "devstate.h"

struct PtrVector;

constexpr ULONG_PTR PLV_SYSTEM_PROCESS_ID = 4;
// The image-name field: at most 127 bytes of text and a terminator.
constexpr ULONG PLV_IMAGE_NAME_BYTES = 128;

// The web check-out an editor process holds; Name runs to its terminator.
struct PlvCheckout {
    ULONG Kind;
    ULONG_PTR Key;
    WCHAR Name[1];
};

struct PlvProcessEntry {
    LIST_ENTRY Link;
    HANDLE ProcessId;
    HANDLE ParentId;
    LONGLONG CreateTime;        // system time when the entry was made
    LIST_ENTRY ThreadValues;    // PlvThreadValue records
    USHORT OpenCount;
    USHORT CloseCount;
    WCHAR ImageName[PLV_IMAGE_NAME_BYTES / sizeof(WCHAR)];
    PlvCheckout* Checkout;
};
static_assert(sizeof(PlvProcessEntry) == 200 && offsetof(PlvProcessEntry, ImageName) == 60 &&
              offsetof(PlvProcessEntry, Checkout) == 192);

struct PlvThreadValue {
    LIST_ENTRY Link;
    HANDLE ThreadId;
    LONG Value;
    LONGLONG SetTime;           // when a non-zero Value was stored; 0 while Value is 0
    ULONG_PTR Extra;
    ULONG DataLength;           // fixed when the record is made
    UCHAR Data[1];
};

// ---- Check-in records that an ended process leaves behind ----
// One document to check in. The texts follow the fixed part: the path, NUL,
// the parent handle text, NUL and, when ListOffset is not 0, the list of
// further parent handles, NUL.
struct PlvCheckinFileInfo {
    ULONG Flags;                // 0x1: held by an editor under a web check-out
    ULONG MapHandle;            // the server map's Handle
    AString AuthCookie;         // owned copy of the session's cookie text
    ULONGLONG UserObjectKey;    // object key of the session's user handle; 0 when unknown
    USHORT ParentOffset;        // characters from Text to the parent handle text
    USHORT ListOffset;          // characters from Text to the further list; 0 for none
    WCHAR ObjectHandle[80];     // the document's handle text, NUL-terminated
    WCHAR Text[1];
};

// The records of one process: Files holds PlvCheckinFileInfo records.
struct PlvCheckinInfo {
    LIST_ENTRY Link;
    ULONGLONG ProcessId;
    PtrVector* Files;
};

// Wipes and frees the cookie a record holds (not the record); the cookie
// text is overwritten with zeros even where the record only views it.
void PlvCheckinInfo_FreeBlock(PlvCheckinFileInfo* Record);
// PlvCheckinInfo_FreeBlock, then the record; a vector's release callback.
void PlvCheckinInfo_FreeRecord(PVOID Record);
// Frees the records, the vector and the holder.
void PlvCheckinInfo_Free(PlvCheckinInfo* Holder);
// TRUE when Files holds a record for the same check-in as Record: the same
// map, the same handle text (exact, when the vector's record has one) or the
// same path (case ignored, when the vector's record has one), and the same
// user key where both have one.
BOOLEAN Checkout_EntriesMatch(const PlvCheckinFileInfo* Record, PtrVector* Files);

// ---- Services of the modules that keep per-process state of their own ----
// The process list calls them; each module sets its routine when the driver
// starts. A routine left NULL stands for a module that keeps nothing yet: the
// step that would call it has nothing to do (no image name can be read, no
// record is handed over, nothing is dropped).
struct PlvProcessServices {
    // Application rules: the current process's image file name into Buffer
    // (Size bytes); STATUS_NAME_TOO_LONG leaves the cut name. Runs at PASSIVE_LEVEL.
    NTSTATUS (*GetCurrentImageName)(PWCHAR Buffer, ULONG Size);
    // User configurations: drops the file events that name the process.
    // Called with PlvGlobalLock held.
    void (*DropProcessEvents)(PlvDeviceState* State, ULONGLONG ProcessId);
    // Web check-out tracking: gives the image name to the process's editor
    // check-outs that have none. Called with PlvGlobalLock held.
    NTSTATUS (*EditorCheckoutSetImageName)(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName);
    // Web check-out tracking: the documents an ended editor held, as records
    // added to *Holder (a new holder when it is NULL).
    NTSTATUS (*EditorCheckoutOnProcessExit)(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName,
                                            PlvCheckinInfo** Holder);
    // Check-in records: unlinks the process's records and hands them over.
    BOOLEAN (*RemoveCheckinInfo)(PlvDeviceState* State, HANDLE ProcessId, PlvCheckinInfo** Holder);
    // Edit sessions and save-temporary names of the process.
    NTSTATUS (*EditSessionOnProcessExit)(PlvDeviceState* State, HANDLE ProcessId);
    NTSTATUS (*TempNameOnProcessExit)(PlvDeviceState* State, HANDLE ProcessId);
    // Read cache: drops the entries of the process; their number.
    ULONG (*ReadCacheDropForProcess)(PlvDeviceState* State, HANDLE ProcessId);
    // Deferred close: starts checking the records in; on success it owns
    // Holder->Files (the caller frees only the holder block).
    NTSTATUS (*DeferredCloseStartForProcessExit)(PlvDeviceState* State, PlvCheckinInfo* Holder,
                                                 PCUNICODE_STRING ImageName);
    // User HTTP sessions of the network provider's pass-through.
    NTSTATUS (*UserHttpSessionOnProcessExit)(PlvDeviceState* State, HANDLE ProcessId);
};
extern PlvProcessServices PlvProcessHooks;

// ---- Process list ----
NTSTATUS ProcessList_Add(PlvDeviceState* State, HANDLE ParentId, HANDLE ProcessId);
// STATUS_OBJECT_NAME_NOT_FOUND without an entry; the read cache drops the
// process's entries either way.
NTSTATUS ProcessList_Remove(PlvDeviceState* State, HANDLE ProcessId);
// At unload: every entry, then the System process's thread values.
void ProcessList_FreeAll(PlvDeviceState* State);
// Replaces the process's check-out record; the old one stays when the new
// one cannot be made. STATUS_OBJECT_NAME_NOT_FOUND without an entry or for id 0.
NTSTATUS ProcessList_SetCheckout(PlvDeviceState* State, HANDLE ProcessId, ULONG Kind, ULONG_PTR Key, PCWSTR Name);
// The first process whose check-out has that kind and key and the name (case ignored).
NTSTATUS ProcessList_FindCheckout(PlvDeviceState* State, ULONG Kind, ULONG_PTR Key, PCWSTR Name, PHANDLE ProcessId);
// Every output is optional; Name is a new owned copy. STATUS_NO_SUCH_FILE
// for id 0 or a process without an entry (with SystemFallback, process 4 is
// "System" with numbers 0); STATUS_OBJECT_NAME_NOT_FOUND when the name is
// asked and empty. TakeLock FALSE: the caller holds PlvGlobalLock, and an
// image name not yet known is then not read.
NTSTATUS ProcessList_QueryInfo(PlvDeviceState* State, HANDLE ProcessId, BOOLEAN SystemFallback, BOOLEAN TakeLock,
                               PULONG Seconds, PUSHORT OpenCount, PUSHORT CloseCount, UString* Name);
// ProcessList_QueryInfo without the fallback, then the debug event "GetProcessInfo".
NTSTATUS GetProcessInfo(PlvDeviceState* State, HANDLE ProcessId, PULONG Seconds, PUSHORT OpenCount,
                        PUSHORT CloseCount, UString* Name);
// Flags 0x1 counts an open, 0x2 a close; the image name is stored when it
// differs. STATUS_OBJECT_NAME_NOT_FOUND without an entry or without a name,
// STATUS_BUFFER_TOO_SMALL for a name of 128 bytes or more.
NTSTATUS UpdateProcessInfo(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName, ULONG Flags);

// ---- Per-thread values. Value and Extra may be NULL (left alone); Data is
// copied only when it fits the record's DataLength ----
NTSTATUS ThreadValue_Set(PlvDeviceState* State, HANDLE ProcessId, HANDLE ThreadId, const LONG* Value,
                         const ULONG_PTR* Extra, PCVOID Data, ULONG Length);
// The list routines: the caller holds PlvGlobalLock.
NTSTATUS ThreadValue_Update(PLIST_ENTRY List, HANDLE ThreadId, const LONG* Value, const ULONG_PTR* Extra, PCVOID Data,
                            ULONG Length);
NTSTATUS ThreadValue_Insert(PLIST_ENTRY List, HANDLE ThreadId, const LONG* Value, const ULONG_PTR* Extra, PCVOID Data,
                            ULONG Length);
// Outputs optional; *DataCopy is a new pool block, NULL when DataLength is 0
// or the pool is short.
NTSTATUS ThreadValue_Find(PLIST_ENTRY List, HANDLE ThreadId, PLONG Value, PLONGLONG SetTime, PULONG_PTR Extra,
                          PVOID* DataCopy, PULONG Length);
NTSTATUS ThreadValue_Remove(PLIST_ENTRY List, HANDLE ThreadId);
NTSTATUS ThreadValue_Delete(PlvDeviceState* State, HANDLE ProcessId, HANDLE ThreadId);
// The calling thread's value in the driver's device state.
NTSTATUS ThreadValue_GetCurrent(PLONG Value, PLONGLONG SetTime);
NTSTATUS ThreadValue_SetCurrent(LONG Value);

// ---- Notify routines, registered at driver start ----
void ThreadNotify(HANDLE ProcessId, HANDLE ThreadId, BOOLEAN Create);
void ProcessNotify(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create);
