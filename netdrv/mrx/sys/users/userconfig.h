// User configurations: per logon user the flag word, his values of the
// per-user parameters, the language sent as "Accept-Language", the data
// block of user mode, recent file events and one pending-create record.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "openfile.h"
#include "sysuser.h"
#include "userparams.h"

struct PtrVector;

// An event or pending-create answer older than this is stale (100-ns units).
constexpr LONGLONG PLV_USERCONFIG_STALE_AGE = 10LL * 10000000;

// Stored answers of the pending-create record.
constexpr ULONG PLV_PENDING_ACTIVE = 0x80000000;
constexpr ULONG PLV_PENDING_BASIC = 0x1;
constexpr ULONG PLV_PENDING_STANDARD = 0x2;
constexpr ULONG PLV_PENDING_INTERNAL = 0x4;
constexpr ULONG PLV_PENDING_EA = 0x8;
constexpr ULONG PLV_PENDING_NETWORK_OPEN = 0x10;
constexpr ULONG PLV_PENDING_VOLUME = 0x20;
constexpr ULONG PLV_PENDING_VOLUME_LABEL = 0x40;
constexpr ULONG PLV_PENDING_NAME_BYTES = 712;

// What a create that replaces a file learns from the file's previous open.
struct PlvPendingCreate {
    WCHAR Name[PLV_PENDING_NAME_BYTES / sizeof(WCHAR)];
    ULONG State;
    LONGLONG StoredTime;
    LONGLONG AnswerTime;
    ULONG OpenValues[3];    // the open's OwnerId, ModifierId, LockOwnerId
    USHORT OpenShorts[3];   // its VersionNumber, ObjectType, PathDepth
    USHORT NameStart;  // bytes, start of the part below the net root
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    UCHAR Internal[8];
    ULONG EaSize;
    ULONG Access;
    LONGLONG Position;
    ULONG Mode;
    ULONG Alignment;
    ULONG NameLength;  // bytes below the net root
    UCHAR NetworkOpen[56];
    UCHAR Volume[24];
    WCHAR VolumeLabel[56];
    WCHAR ObjectPath[80];
    WCHAR ObjectHandle[80];
    WCHAR ProcessImage[64];
    ULONGLONG ProcessId;
};

// One recent file event of a user; the title follows the record.
constexpr ULONG PLV_FILE_EVENT_HANDLE_CHARS = 80;
struct PlvFileEventData {
    ULONGLONG OpenValue;
    ULONGLONG Checksum;
    ULONGLONG ProcessId;
};
static_assert(sizeof(PlvFileEventData) == 24);
struct PlvFileEvent {
    ULONG Bits;
    LONGLONG Time;
    PlvFileEventData Data;
    ULONG MapHandle;
    WCHAR Handle[PLV_FILE_EVENT_HANDLE_CHARS];
    CHAR Title[1];
};
static_assert(sizeof(PlvFileEvent) == 208);

struct PlvUserConfig {
    LIST_ENTRY Links;
    // Its user unregistered while a create was pending: no look-up finds
    // it, and the end of that create frees it.
    BOOLEAN Departed;
    ULONG Flags;
    // Bit n set: Params[n] is the user's own value of PlvUserParam n.
    ULONG ParamsSet;
    ULONG Params[PlvUserParam_Count];
    SysuserId Key;
    PlvPendingCreate Pending;
    USHORT BlockId;
    USHORT BlockLength;
    CHAR Language[4];
    PtrVector* Events;
    UCHAR Block[1];  // BlockLength bytes
};

NTSTATUS AddUserConfig(PlvDeviceState* State, const PlvLogonUser* Logon);
// flags = (flags & ~Clear) | Set, for the key's first record or, for "*",
// the global word.
NTSTATUS UpdateUserConfig(PlvDeviceState* State, const SysuserId* Key, ULONG Clear, ULONG Set);
NTSTATUS UserConfig_GetFlagWord(PlvDeviceState* State, const SysuserId* Key, PULONG Word);
// The user's own value of the parameter; FALSE when he set none or has no
// configuration.
BOOLEAN UserConfig_GetParamValue(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param, PULONG Value);
NTSTATUS UserConfig_SetParamValue(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param, ULONG Value);
// Up to 3 characters of language code.
NTSTATUS UserConfig_SetText(PlvDeviceState* State, const SysuserId* Key, PCSTR Text);
NTSTATUS UserConfig_SetTextWide(PlvDeviceState* State, const SysuserId* Key, PCWSTR Text);
NTSTATUS UserConfig_GetAcceptLanguage(PlvDeviceState* State, const SysuserId* Key, AString* Language);
// Replaces the key's record by one carrying the block, appended at the tail.
NTSTATUS UserConfig_SetBlock(PlvDeviceState* State, const SysuserId* Key, USHORT Id, USHORT Length, PCVOID Data);
// Name NULL: the whole block. Name with SubKey NULL: the value; with SubKey:
// the item's setting. *Length is the answer's length (with its NUL), also
// when the buffer is missing or short (STATUS_BUFFER_TOO_SMALL).
NTSTATUS UserConfig_GetBlockValue(PlvDeviceState* State, const SysuserId* Key, PCSTR Name, PCSTR SubKey, PUSHORT Id,
                                  PULONG Length, PVOID Buffer, ULONG BufferLength);
// An owned copy in Text (empty on entry) of the value, or of the SubKey's
// setting, in the block of the session map's owner.
NTSTATUS UserConfig_GetBlockValueForMap(PlvDeviceState* State, const PlvMapSession* Session, PCSTR Name, PCSTR SubKey,
                                        AString* Text);
// The same with a wide SubKey, taken in the ANSI code page.
NTSTATUS UserConfig_GetBlockValueForMapW(PlvDeviceState* State, const PlvMapSession* Session, PCSTR Name, PCWSTR SubKey,
                                         AString* Text);
NTSTATUS PendingCreate_EndForUser(PlvDeviceState* State, const SysuserId* Key);

// Information classes that the pending-create record answers.
constexpr ULONG PLV_INFO_VOLUME = 1;  // query-volume-information
constexpr ULONG PLV_INFO_BASIC = 4;
constexpr ULONG PLV_INFO_STANDARD = 5;
constexpr ULONG PLV_INFO_INTERNAL = 6;
constexpr ULONG PLV_INFO_EA = 7;
constexpr ULONG PLV_INFO_ALL = 18;
constexpr ULONG PLV_INFO_NETWORK_OPEN = 34;
constexpr ULONG PLV_INFO_ALL_MIN = 104;

// The current open's values that the all-information answer carries.
struct PlvPendingOpenValues {
    ULONG Access;
    LONGLONG Position;
    ULONG Mode;
    ULONG Alignment;
};

// The request paths pass the owner of the request's map session and the
// file's full name. A record stored more than 10 seconds ago is stale and
// answers nothing.
NTSTATUS PendingCreate_AddAnswerForOwner(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING Name,
                                         ULONG InfoClass, PCVOID Data, ULONG Length, PCUNICODE_STRING Label);
// Fills Buffer from the record: 0, STATUS_BUFFER_OVERFLOW (volume label cut)
// or STATUS_BUFFER_TOO_SMALL; *Written bytes, *Mark the FCB extension's
// PLV_FCB_PENDING_ANSWERED or PLV_FCB_PENDING_NOT_STORED.
NTSTATUS PendingCreate_AnswerForOwner(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING Name,
                                      ULONG InfoClass, const PlvPendingOpenValues* Current, PVOID Buffer, ULONG Length,
                                      PULONG Written, PULONG Mark);
void UserConfigList_FreeAll(PlvDeviceState* State);
// At the key's unregister: its records are freed, one that a pending create
// still holds once that create ends, so a later user of a colliding key
// starts from a fresh record.
void UserConfig_RemoveForUser(PlvDeviceState* State, const SysuserId* Key);

// The request routines: the owner is the request's map session's, the name
// the one its create gave (the file object's). Without server map
// STATUS_INTERNAL_ERROR; names of 712 bytes or more STATUS_INVALID_PARAMETER.

// Fills the owner's record from the request's FCB and its open, and
// activates it with basic, internal and EA information stored.
NTSTATUS PendingCreate_Begin(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open);

// The previous open's values as Create_PrepareUserAndPaths hands them over:
// laid out as the head of a directory entry up to its item type.
constexpr ULONG PLV_PREPARED_ENTRY_SIZE = 144;
struct PlvPreparedEntry {
    ULONG Size;  // PLV_PREPARED_ENTRY_SIZE
    UCHAR Reserved0[68];
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;
    ULONG Attributes;
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;
    SHORT Version;
    USHORT Reserved1[2];
    USHORT ObjectType;
    UCHAR Reserved2[32];
};
static_assert(sizeof(PlvPreparedEntry) == PLV_PREPARED_ENTRY_SIZE);
static_assert(offsetof(PlvPreparedEntry, EndOfFile) == 72 && offsetof(PlvPreparedEntry, AllocationSize) == 80 &&
              offsetof(PlvPreparedEntry, Attributes) == 88 && offsetof(PlvPreparedEntry, OwnerId) == 92 &&
              offsetof(PlvPreparedEntry, ModifierId) == 96 && offsetof(PlvPreparedEntry, LockOwnerId) == 100 &&
              offsetof(PlvPreparedEntry, Version) == 104 && offsetof(PlvPreparedEntry, ObjectType) == 110);

// The previous open's process as Create_PrepareUserAndPaths hands it over.
struct PlvPendingProcess {
    WCHAR ImageName[PLV_OPEN_IMAGE_CHARS];
    ULONGLONG ProcessId;
};
static_assert(sizeof(PlvPendingProcess) == 136);

// For a create of the current process whose name has the owner's active,
// fresh record: the object path into the caller's Path buffer
// (STATUS_BUFFER_TOO_SMALL when it does not fit), the object handle as a new
// owned text, a new entry record with the sizes and the kept values, and a
// new process record (pool blocks the caller frees), the basic and standard
// information and the last kept u16 value. Nothing is handed out on failure.
NTSTATUS Create_PrepareUserAndPaths(PlvDeviceState* State, PRX_CONTEXT RxContext, PFILE_BASIC_INFORMATION Basic,
                                    PFILE_STANDARD_INFORMATION Standard, PUSHORT Value, PUNICODE_STRING Path,
                                    UString* Handle, PlvPreparedEntry** Entry, PlvPendingProcess** Process);
NTSTATUS PendingCreate_AddAnswer(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG InfoClass, PCVOID Data,
                                 ULONG Length, PCUNICODE_STRING Label);
// A query-information or query-volume-information request before RDBSS sees
// it, answered into its system buffer: the top-level dispatch completes it
// for 0, STATUS_BUFFER_OVERFLOW and STATUS_BUFFER_TOO_SMALL (with the IRP's
// information and the stack location's length set) and passes it on
// otherwise.
NTSTATUS PendingCreate_AnswerQuery(PlvDeviceState* State, PIRP Irp, PIO_STACK_LOCATION IrpSp);
// Ends the owner's active record; STATUS_OBJECT_NAME_NOT_FOUND when none is.
NTSTATUS PendingCreate_End(PlvDeviceState* State, PRX_CONTEXT RxContext);
// The request's user has opened the file: the record user mode prepared
// for the open is used up (its active bit cleared) and answers no later
// open. STATUS_INTERNAL_ERROR without server map; STATUS_OBJECT_NAME_NOT_FOUND
// when the map's owner has no configuration.
NTSTATUS Create_RecordUserFile(PlvDeviceState* State, PRX_CONTEXT RxContext);

// File events of a user's server map (the map session wrappers pass the
// map's owner and Handle). Handle texts are compared case-sensitively.
NTSTATUS UserConfig_AddFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, PCWSTR Handle,
                                         PCSTR Title, ULONG Bits, const PlvFileEventData* Data);
// 0 after removing the first matching event when forced or stale;
// STATUS_PENDING while it is younger.
NTSTATUS UserConfig_MarkFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, PCWSTR Handle,
                                          ULONG Bits, BOOLEAN Force);
// 0 for a fresh event, STATUS_TRANSACTION_OBJECT_EXPIRED for a stale one.
NTSTATUS UserConfig_QueryFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, PCWSTR Handle,
                                           ULONG Bits, PlvFileEventData* Data, PLONGLONG Time);
// Removes the stale events with any of the bits, or all of them when forced.
NTSTATUS UserConfig_RemoveFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, ULONG Bits,
                                            BOOLEAN Force);
// The caller holds PlvGlobalLock.
void UserConfig_DropProcessEvents(PlvDeviceState* State, ULONGLONG ProcessId);
// Points the process list's hook at UserConfig_DropProcessEvents.
void UserConfig_SetHooks();

// The same for the server map of a map session (STATUS_INVALID_PARAMETER
// without one), and for the map session of a request.
NTSTATUS PlvUserConfigList_AddFileToEventList(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                              PCSTR Title, ULONG Bits, const PlvFileEventData* Data);
NTSTATUS UserConfig_AddFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR Title, ULONG Bits,
                                 const PlvFileEventData* Data);
NTSTATUS UserConfig_MarkFileEventForSession(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                            ULONG Bits, BOOLEAN Force);
NTSTATUS UserConfig_MarkFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, ULONG Bits,
                                  BOOLEAN Force);
NTSTATUS UserConfig_QueryFileEventForSession(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                             ULONG Bits, PlvFileEventData* Data, PLONGLONG Time);
NTSTATUS UserConfig_QueryFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, ULONG Bits,
                                   PlvFileEventData* Data, PLONGLONG Time);
NTSTATUS UserConfig_RemoveFileEventForSession(PlvDeviceState* State, const PlvMapSession* Session, ULONG Bits,
                                              BOOLEAN Force);
NTSTATUS UserConfig_RemoveFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Bits, BOOLEAN Force);

// Control-code bodies of the per-user SETPARAM and GETPARAM parameters: a
// caller reads and changes his own records only; "*" is the system
// account's.
NTSTATUS PlvIoctl_SetUserFlags(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, ULONG Bits, BOOLEAN On);
NTSTATUS PlvIoctl_GetUserFlags(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, PVOID Out,
                               ULONG OutLength, PULONG Written);
// Parameter 57.
NTSTATUS PlvIoctl_SetUserBlock(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, USHORT Id, PCVOID In,
                               ULONG InLength);
NTSTATUS PlvIoctl_GetUserBlock(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, PUSHORT Id, PVOID Out,
                               ULONG OutLength, PULONG Written);
// Parameter 66: a wide text of InLength bytes.
NTSTATUS PlvIoctl_SetUserLanguage(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, PCVOID In,
                                  ULONG InLength);
// Parameter 17.
NTSTATUS PlvIoctl_EndPendingCreate(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key);
