// Base types of the kernel stand-in, with Windows x64 sizes.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives driver code the Windows names it expects for integers, pointers, status values, strings
// and lists, on a compiler whose own types differ in width. Scalars map to fixed-width types, the
// records are built from those scalars, and the static_asserts stop the build when a layout
// drifts. The list helpers at the end link nodes embedded in larger records, and CONTAINING_RECORD
// leads from such a node back to its record. None of them locks, so callers serialize access
// themselves.
typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
// Fixed at 32 bits because plain long is 64 bits wide on 64-bit Linux, which would change each
// record holding a LONG.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;
typedef ptrdiff_t SSIZE_T;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t DWORD64;
typedef uint64_t QWORD;
// One byte, while BOOL below takes four; swapping them in a record moves the fields that follow.
typedef uint8_t BOOLEAN;
typedef int32_t BOOL;
// A 16-bit unit, so literals need the u"" prefix; wchar_t is 32 bits wide on Linux.
typedef char16_t WCHAR;
typedef int32_t NTSTATUS;
typedef int32_t HRESULT;
typedef PVOID HANDLE;
typedef ULONG ACCESS_MASK;

typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef ULONG64* PULONG64;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef ULONG_PTR* PULONG_PTR;
typedef SIZE_T* PSIZE_T;
typedef BOOLEAN* PBOOLEAN;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef HANDLE* PHANDLE;
typedef NTSTATUS* PNTSTATUS;
typedef WCHAR* PWCH;
typedef const WCHAR* PCWCH;
typedef const CHAR* PCCH;
typedef CHAR* PSZ;
typedef const CHAR* PCSZ;

#define TRUE 1
#define FALSE 0

#ifndef NULL
#define NULL nullptr
#endif

#define IN
#define OUT
#define OPTIONAL
#define UNREFERENCED_PARAMETER(P) ((void)(P))

// Tests only the sign, so informational codes pass as well: 0x40000000 is a success, 0x80000005 is
// negative and is not.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
// The top two bits hold the severity: 0x80000005 >> 30 is 2, a warning, and 0xC0000001 >> 30 is 3,
// an error.
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))
// Needs a real array; for a pointer it divides the pointer's size by the element's.
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) RTL_NUMBER_OF(a)
// Steps back from an embedded field to its record: with the field at offset 16, address 0x1010
// gives 0x1000.
#define CONTAINING_RECORD(address, type, field) \
    ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))

#define MAXUSHORT 0xffff
#define MAXULONG 0xffffffffu
#define MAXLONG 0x7fffffff
#define MINLONG (-MAXLONG - 1)
#define MAXLONGLONG 0x7fffffffffffffffLL

typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
static_assert(sizeof(LARGE_INTEGER) == 8);

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID;
static_assert(sizeof(GUID) == 16);

// A locally unique id (logon sessions), kernel and user mode alike.
struct LUID {
    ULONG LowPart;
    LONG HighPart;
};
typedef LUID* PLUID;
static_assert(sizeof(LUID) == 8);

// Counted strings: Length and MaximumLength are bytes.
typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, OEM_STRING, *PSTRING, *PANSI_STRING, *POEM_STRING;
typedef const STRING* PCSTRING;
typedef const ANSI_STRING* PCANSI_STRING;

// Length excludes any terminator, and the text need not have one: u"abc" has Length 6.
typedef struct _UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;
static_assert(sizeof(STRING) == 16 && sizeof(UNICODE_STRING) == 16);


typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

inline void InitializeListHead(PLIST_ENTRY Head) { Head->Flink = Head->Blink = Head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* Head) { return Head->Flink == Head; }

// Returns TRUE when the list is left empty, as both neighbours are then the head. The entry keeps
// its old links.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry)
{
    PLIST_ENTRY Next = Entry->Flink;
    PLIST_ENTRY Prev = Entry->Blink;
    Prev->Flink = Next;
    Next->Blink = Prev;
    return Next == Prev;
}

// On an empty list this returns Head itself, so test IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY Head)
{
    PLIST_ENTRY Entry = Head->Flink;
    RemoveEntryList(Entry);
    return Entry;
}

inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY Head)
{
    PLIST_ENTRY Entry = Head->Blink;
    RemoveEntryList(Entry);
    return Entry;
}

// Adding here and taking with RemoveHeadList gives first in, first out.
inline void InsertTailList(PLIST_ENTRY Head, PLIST_ENTRY Entry)
{
    PLIST_ENTRY Prev = Head->Blink;
    Entry->Flink = Head;
    Entry->Blink = Prev;
    Prev->Flink = Entry;
    Head->Blink = Entry;
}

inline void InsertHeadList(PLIST_ENTRY Head, PLIST_ENTRY Entry)
{
    PLIST_ENTRY Next = Head->Flink;
    Entry->Flink = Next;
    Entry->Blink = Head;
    Next->Blink = Entry;
    Head->Flink = Entry;
}

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;
