// Kernel objects and handles: one handle table for the host process, shared
// by every kind of object a Zw routine hands out (registry keys, files,
// threads). An object is a pool block with a reference count; the table holds
// one reference per handle, and a routine that uses a handle holds one more
// for the time of the call, so ZwClose racing with a use is safe: the object
// goes when the last reference does.
#pragma once

#include "ntdef.h"
#include "ntstatus.h"
#include "ntaccess.h"

// A kind of object. Delete (may be NULL) runs once, when the last reference
// goes, and releases what the body holds; the table then frees the body.
typedef struct _NT_OBJECT_TYPE {
    const char* Name;
    void (*Delete)(PVOID Object);
} NT_OBJECT_TYPE, *PNT_OBJECT_TYPE;
typedef const NT_OBJECT_TYPE* PCNT_OBJECT_TYPE;

// A zero-filled body of BodySize bytes from paged pool with one reference,
// the caller's. NULL when the pool fails (the allocation-failure hook counts it).
PVOID NtObject_Create(PCNT_OBJECT_TYPE Type, SIZE_T BodySize);
void NtObject_Reference(PVOID Object);
void NtObject_Dereference(PVOID Object);
PCNT_OBJECT_TYPE NtObject_GetType(PVOID Object);

// Makes a handle for an object. Takes over the caller's reference, on failure
// too (the object is then dereferenced). STATUS_INSUFFICIENT_RESOURCES when
// the table cannot grow.
NTSTATUS NtHandle_Insert(PVOID Object, PHANDLE Handle);
// The handle's object with a reference for the caller, who drops it with
// NtObject_Dereference. Type NULL accepts any type. STATUS_INVALID_HANDLE for
// a handle that is not open, STATUS_OBJECT_TYPE_MISMATCH for another type.
NTSTATUS NtHandle_Reference(HANDLE Handle, PCNT_OBJECT_TYPE Type, PVOID* Object);
// Closes a handle of any type. STATUS_INVALID_HANDLE when it is not open.
NTSTATUS ZwClose(HANDLE Handle);

// For tests: the handles open now. The platform reset closes those left open.
ULONG NtHandle_OpenCount();

// ---- Object attributes: the name and root of an open ----
#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_KERNEL_HANDLE 0x00000200
// A kernel-mode open that the requestor's rights decide, not the kernel's:
// the file system is walked and the file opened or created as the user of
// the calling thread's token (the host's own rights for SYSTEM).
#define OBJ_FORCE_ACCESS_CHECK 0x00000400

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;               // sizeof(OBJECT_ATTRIBUTES)
    HANDLE RootDirectory;       // ObjectName is relative to this open when set
    PUNICODE_STRING ObjectName;
    ULONG Attributes;           // OBJ_*
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef const OBJECT_ATTRIBUTES* PCOBJECT_ATTRIBUTES;
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48);
static_assert(offsetof(OBJECT_ATTRIBUTES, RootDirectory) == 8 && offsetof(OBJECT_ATTRIBUTES, ObjectName) == 16 &&
              offsetof(OBJECT_ATTRIBUTES, Attributes) == 24 && offsetof(OBJECT_ATTRIBUTES, SecurityDescriptor) == 32);

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r, PVOID s)
{
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->Attributes = a;
    p->ObjectName = n;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = NULL;
}
