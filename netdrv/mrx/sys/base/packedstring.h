// Strings of the records the driver exchanges with user mode or writes to its
// own files: one pool block with a fixed head and a string area behind it.
// Each string is located by a PackedString in the head and is followed by
// one zero character, also when empty. Writers keep a cursor counted in
// characters from the start of the area; the record is allocated zero-filled,
// so the packing routines never write the zero characters themselves.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct PackedString {
    USHORT Length;  // bytes, without the terminator
    USHORT Offset;  // characters (bytes or WCHARs) from the start of the area
};
static_assert(sizeof(PackedString) == 4);
static_assert(offsetof(PackedString, Length) == 0 && offsetof(PackedString, Offset) == 2);

// Packs a narrow string (NULL packs an empty one) at the cursor and moves the
// cursor past it and its zero character.
void PackedString_PutAString(PCANSI_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor);
// The same for UTF-16: the copy goes to Area + 2 * cursor.
void PackedString_PutUniStr(PCUNICODE_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor);
// Views into the record; they live as long as the record.
void PackedString_GetAnsi(PANSI_STRING View, const PackedString* Packed, PVOID Area);
void PackedString_GetUniStr(PUNICODE_STRING View, const PackedString* Packed, PVOID Area);

constexpr ULONG PLV_OPEN_HANDLE_CHARS = 62;
constexpr ULONG PLV_OPEN_IMAGE_CHARS = 64;

// The per-open record of the redirector that RDBSS keeps behind each FOBX
// (in the FOBX's Context); the fields the name and pending-create routines
// read.
struct PlvFobxExtension {
    // Set when the open is known under another name than its FCB's (after a
    // rename, or an object opened by id); the buffer belongs to the open.
    UNICODE_STRING ServerPath;
    // The file's information as known at the open.
    FILE_BASIC_INFORMATION BasicInfo;
    FILE_STANDARD_INFORMATION StandardInfo;
    ULONG AccessFlags;
    ULONGLONG CurrentPosition;
    ULONG Mode;
    // The object handle text (the parent folder's handle for a new file).
    WCHAR ObjectHandle[PLV_OPEN_HANDLE_CHARS];
    // The writer's process and its image name.
    ULONGLONG ProcessId;
    WCHAR ProcessImage[PLV_OPEN_IMAGE_CHARS];
    // Kept for a later create of the same file by Create_PrepareUserAndPaths.
    ULONG CreateValues[3];
    USHORT CreateShorts[3];
};

constexpr ULONG PLV_FCB_TEXT_CHARS = 80;

// The per-file record of the redirector behind each FCB (in its Context).
struct PlvFcbExtension {
    // The object's path or handle text.
    WCHAR ObjectPath[PLV_FCB_TEXT_CHARS];
    // Marks of the pending-create answers to queries of the file.
    ULONG QueryMarks;
};

// The name RDBSS knows the request's open under: the open's override when
// set, else the FCB's path below the net root.
PUNICODE_STRING RxContext_GetRemainingName(PRX_CONTEXT RxContext);
// The override of the FOBX's open when set, else its SRV_OPEN's name.
PUNICODE_STRING Fobx_GetRemainingName(PMRX_FOBX Fobx);
// The extension's override when given and set, else the SRV_OPEN's name.
PUNICODE_STRING Fcb_GetName(PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Extension);
