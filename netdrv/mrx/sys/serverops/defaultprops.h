// The document properties and class of an upload, before its request goes
// out: from the check-in dialog of user mode, or, while a user-mode program
// drives the uploads (the editor check-out list is suspended), from the
// default-properties files (".props") that program leaves in the owner's
// folder of the map. Properties become NameValue records of the
// operation's property list (created on first use); the class name goes to
// the caller's ClassName text (empty on entry), which the upload appends to
// its command path.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "mapsession.h"
#include "serverop.h"

struct PlvDeviceState;
struct PlvFobxExtension;

// The ".props" record, little-endian, read whole.
struct PlvDefaultPropsHeader {
    ULONG Size;          // bytes of the record; the file holds at least this many
    ULONG ProcessId;     // 0, or the process that created the uploaded file
    LONGLONG Time;       // system time the record was written
    USHORT Version;      // PLV_DEFAULT_PROPS_VERSION
    USHORT Flags;        // PLV_DEFAULT_PROPS_*
    USHORT Count;        // entries that follow the header
    USHORT TextBase;     // offset of the text area, counted from the entry table
};
static_assert(sizeof(PlvDefaultPropsHeader) == 24);
static_assert(offsetof(PlvDefaultPropsHeader, Time) == 8 && offsetof(PlvDefaultPropsHeader, Version) == 16 &&
              offsetof(PlvDefaultPropsHeader, Count) == 20 && offsetof(PlvDefaultPropsHeader, TextBase) == 22);
// Entry i's text lies at 24 + TextBase + Offset: "name:value", or for the
// first entry a class name (no ":", no "-", not "File").
struct PlvDefaultPropsEntry {
    USHORT Length;
    USHORT Offset;
};
static_assert(sizeof(PlvDefaultPropsEntry) == 4);

constexpr USHORT PLV_DEFAULT_PROPS_VERSION = 0x100;
constexpr USHORT PLV_DEFAULT_PROPS_DELETE = 0x1;    // delete the file once read
constexpr USHORT PLV_DEFAULT_PROPS_EXPIRES = 0x2;   // refused PLV_DEFAULT_PROPS_LIFETIME after Time
constexpr LONGLONG PLV_DEFAULT_PROPS_LIFETIME = 600 * 10000000LL;
constexpr ULONG PLV_DEFAULT_PROPS_MIN_BYTES = 32;
constexpr ULONG PLV_DEFAULT_PROPS_MAX_BYTES = 65535;
constexpr ULONG PLV_DEFAULT_PROPS_MAX_TEXT = 4176;

// AdminOptions: the check-in dialog also when the server requires no
// metadata; the machine's value of the per-user FilemanUsesUI.
constexpr ULONG PLV_ADMIN_CHECKIN_UI_ALWAYS = 0x40000000;

// Answers besides the failures: no metadata is required for the upload, and
// a record that gave no property.
constexpr NTSTATUS PLV_DEFAULT_PROPS_NOT_REQUIRED = STATUS_PROCESS_NOT_IN_JOB;
constexpr NTSTATUS PLV_DEFAULT_PROPS_NO_PROPERTY = STATUS_NO_DATA_DETECTED;

// One record of Length bytes: STATUS_UNSUCCESSFUL when it is shorter than
// its Size; STATUS_INVALID_PARAMETER for another version or a ProcessId that
// is neither 0 nor the open's; STATUS_TRANSACTION_OBJECT_EXPIRED;
// STATUS_FILE_CORRUPT_ERROR when the entry table or an entry's text leaves
// the record or a text is longer than PLV_DEFAULT_PROPS_MAX_TEXT (nothing is
// taken then); STATUS_INSUFFICIENT_RESOURCES; else 0 when a property was
// added, PLV_DEFAULT_PROPS_NO_PROPERTY when none was.
NTSTATUS PlvDefaultProps_ParseLine(const UCHAR* Record, ULONG Length, PlvFobxExtension* Open, PlvServerOp* Op,
                                   AString* ClassName);
// The file at Path: STATUS_NO_SUCH_FILE when missing; STATUS_UNSUCCESSFUL
// for a size outside 32 to 65535 bytes or a failed read; else the record's
// answer. A record marked PLV_DEFAULT_PROPS_DELETE is deleted after the
// answers 0, PLV_DEFAULT_PROPS_NO_PROPERTY and STATUS_TRANSACTION_OBJECT_EXPIRED.
NTSTATUS PlvDefaultProps_ReadFile(PCWSTR Path, PlvFobxExtension* Open, PlvServerOp* Op, AString* ClassName);

// The properties of the open's upload whose target (Op->Target) is the
// folder of a new document or the document itself, named Op->NamePattern.
// STATUS_INVALID_PARAMETER without a server map. Not suspended: 0 after the
// check-in dialog, which runs only when the server requires metadata or
// the map owner's FilemanUsesUI is set (STATUS_CANCELLED when it fails or is
// put off); else PLV_DEFAULT_PROPS_NOT_REQUIRED or STATUS_NO_TXF_METADATA,
// which a folder always gets. Suspended: the first ".props" file found, in
// this order, decides: "<handle>.props\<file name>",
// "<handle>.props\DefaultProps.File" (only when the target is no folder), then the same
// folder of each parent collection up to PathDepth - 1 levels with
// "DefaultProps.Version" (target a folder) or "DefaultProps.File". A
// failure other than STATUS_INSUFFICIENT_RESOURCES becomes
// STATUS_NO_TXF_METADATA when the server requires metadata.
NTSTATUS PlvDefaultProps_Apply(PlvDeviceState* State, PlvMapSession* Session, PlvFobxExtension* Open,
                               PlvServerOp* Op, AString* ClassName);

// The handle text of the parent collection of the object Handle into
// Parent (empty on entry): from the directory cache of the session's map
// and user, else from the server's list of the object's parents; of
// several parents the last one. STATUS_INVALID_PARAMETER for an empty
// handle or a session without server map, STATUS_OBJECT_NAME_NOT_FOUND
// when no parent is listed, STATUS_INSUFFICIENT_RESOURCES, or the failed
// query's status. Takes PlvGlobalLock for the cache lookup.
NTSTATUS PlvDefaultProps_FindEntry(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle, UString* Parent);
