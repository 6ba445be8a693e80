// Object handle texts: a class name, "-" and a decimal number (Collection-12,
// Document-5). The drive writes "File-" where the server writes "Document-".
// Built-in classes come from a fixed table; a class the table lacks is
// numbered by the position-weighted sum of its name's characters.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct UString;

// Answer of LVOBJHANDLENUM: the object's number and its class's type number.
struct PlvHandleNumber {
    ULONG ObjectNumber;
    ULONG TypeNumber;
};
static_assert(sizeof(PlvHandleNumber) == 8);
static_assert(offsetof(PlvHandleNumber, ObjectNumber) == 0 && offsetof(PlvHandleNumber, TypeNumber) == 4);

// Kinds of a table class; a class outside the table has kind 0x8000.
constexpr ULONG HANDLE_KIND_DOCUMENT = 0x1;
constexpr ULONG HANDLE_KIND_FOLDER = 0x2;
constexpr ULONG HANDLE_KIND_OTHER = 0x4;
constexpr ULONG HANDLE_KIND_UNKNOWN = 0x8000;

// Longest LVOBJHANDLENUM input; the text is looked up in a zeroed buffer.
constexpr ULONG HANDLE_TEXT_MAX_BYTES = 159;
constexpr ULONG HANDLE_TEXT_BUFFER_BYTES = 160;

// Each UTF-16 code unit (or byte) times its 1-based position, in 32 bits.
ULONG HandleName_WeightedSum(PCWSTR Text, ULONG Count);

// TRUE when Handle begins with ClassName and "-" and is longer than that;
// Rest is the text after the hyphen.
BOOLEAN HandleName_Split(PCUNICODE_STRING Handle, PCWSTR ClassName, PUNICODE_STRING Rest);
BOOLEAN HandleName_SplitWide(PCWSTR Handle, PCWSTR ClassName, PCWSTR* Rest);

// (class code << 16) | kind of the first table class that prefixes Handle,
// with its type number; 0x8000 and type 0 for other classes.
ULONG HandleName_ClassAndKind(PCUNICODE_STRING Handle, PULONG TypeNumber);
BOOLEAN HandleName_IsCollectionW(PCWSTR Handle);

// FALSE (and a zeroed record) for a missing or empty handle.
BOOLEAN HandleType_Lookup(PCWSTR Handle, PlvHandleNumber* Record);
BOOLEAN HandleType_LookupAnsi(PCSTR Handle, PlvHandleNumber* Record);
BOOLEAN HandleType_LookupCountedAnsi(PCANSI_STRING Handle, PlvHandleNumber* Record);
// Refused with a zeroed record when empty or longer than 158 bytes.
BOOLEAN HandleType_LookupUniStr(PCUNICODE_STRING Handle, PlvHandleNumber* Record);

// LVOBJHANDLENUM: Input is a UTF-16 handle text of at most 159 bytes; the
// 8-byte record goes to Output. Information receives the bytes written.
NTSTATUS HandleType_Ioctl(PCVOID Input, ULONG InputLength, PVOID Output, ULONG OutputLength, PULONG Information);

// TRUE when the text holds a "-" and something follows the last one.
BOOLEAN HandleName_HasNumberPart(PCWSTR Text);

// Class name, "-" and decimal number of the record into Buffer (Size
// characters, terminated). STATUS_NO_SUCH_FILE when no class has the type.
NTSTATUS HandleName_ToLocalName(const PlvHandleNumber* Record, PWCHAR Buffer, ULONG Size);
// The same as a new pool narrow text (freed with UniStr_Free) or an owned
// UString; an all-zero record gives STATUS_INVALID_PARAMETER.
NTSTATUS HandleName_ToLocalNameUniStr(const PlvHandleNumber* Record, PANSI_STRING Name);
NTSTATUS HandleName_ToLocalNameRecord(const PlvHandleNumber* Record, UString* Name);

// "File-n" (any case) becomes "Document-n"; anything else is copied as it is.
NTSTATUS HandleName_FileToDocument(PCUNICODE_STRING Handle, UString* Result);
// "Document-n" (any case) becomes "File-n".
NTSTATUS HandleName_DocumentToFile(PCUNICODE_STRING Handle, UString* Result);

// Backslashes that follow a non-empty component; -1 for a missing string.
LONG UniStr_CountComponentSeparators(PCUNICODE_STRING Path);
// An empty counted string over a caller's buffer of Size bytes.
void UniStr_InitBuffer(PUNICODE_STRING String, PWCH Buffer, USHORT Size);
// The FCB's own path below the net root, as RDBSS keeps it.
PUNICODE_STRING Fcb_GetAltName(PMRX_FCB Fcb);

struct PlvDeviceState;
struct PlvMapSession;

// Modes of the class tests: document-like or folder-like.
constexpr ULONG HANDLE_MODE_DOCUMENT = 1;
constexpr ULONG HANDLE_MODE_FOLDER = 2;

// The type number of a table class; for another class 3 (mode 1) when it is
// a document class of the session's server, 2 (mode 2) when it is a
// collection or workspace class there; else 0.
USHORT HandleName_TypeNumber(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle, ULONG Mode);
// The class part is the text before the last "-". A table class answers by
// its kind (mode 1 document-like, else folder-like); another class only
// when the global flag word has PLV_GENERAL_ACCEPT_ALL_CERTS (settings.h),
// from the class list of the server of the session's map.
BOOLEAN ClassList_IsFolderType(PlvDeviceState* State, PCUNICODE_STRING Text, ULONG Mode, BOOLEAN HyphenRequired,
                               const PlvMapSession* Session);
// Folder-like (mode 2) and document-like (mode 1), for the map session of
// the request.
BOOLEAN ClassList_IsFolderHandle(PlvDeviceState* State, PCWSTR Text, PRX_CONTEXT RxContext);
BOOLEAN ClassList_IsFolderHandle1(PlvDeviceState* State, PCWSTR Text, PRX_CONTEXT RxContext);
BOOLEAN ClassList_IsFolderName(PlvDeviceState* State, PCWSTR Text, const PlvMapSession* Session);
// Without a session only the table classes answer.
BOOLEAN ClassList_IsFolderAnsi(PlvDeviceState* State, PCSTR Text);
BOOLEAN ClassList_IsFolderForContext(PlvDeviceState* State, PCUNICODE_STRING Text, PRX_CONTEXT RxContext);
BOOLEAN ClassList_IsFolderForSession(PlvDeviceState* State, PCUNICODE_STRING Text, const PlvMapSession* Session);
// Any mode; the hyphen is not required.
BOOLEAN ClassList_IsFolderWStr(PlvDeviceState* State, PCWSTR Text, ULONG Mode, const PlvMapSession* Session);
