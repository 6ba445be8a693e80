/*
 * Converts the password field of a server map between plain text and its scrambled form.
 * MapPassword_Store fills the field and hands over to MapPassword_Seal, while MapPassword_OpenCopy
 * and MapPassword_Chars both go through MapPassword_Open. Local buffers that held the password are
 * zeroed before the functions return.
 */
#include "mappassword.h"

#include "scramble.h"
#include "servermap.h"
#include "textutil.h"

NTSTATUS MapPassword_Seal(PlvServerMap* Map)
{
    NTSTATUS Status = STATUS_SUCCESS;
    if (ServerMap_HasPassword(Map)) {
        UCHAR Sealed[sizeof Map->Password];
        ULONG Length = 0;
        Status = Cred_ScrambleToBuffer(Map->Password, sizeof Map->Password, Sealed, sizeof Sealed, &Length);
        // The plain text goes before the status is looked at, so a failed scramble leaves an empty
        // field.
        RtlZeroMemory(Map->Password, sizeof Map->Password);
        if (NT_SUCCESS(Status))
            RtlCopyMemory(Map->Password, Sealed, sizeof Sealed);
        RtlZeroMemory(Sealed, sizeof Sealed);
    }
    return Status;
}

// Plain must not point into Map->Password, which is cleared before the copy.
NTSTATUS MapPassword_Store(PlvServerMap* Map, PCWSTR Plain, ULONG Chars)
{
    RtlZeroMemory(Map->Password, sizeof Map->Password);
    if (Plain != NULL && Chars != 0)
        RtlCopyMemory(Map->Password, Plain, (Chars < MAP_PASSWORD_CHARS ? Chars : MAP_PASSWORD_CHARS) * sizeof(WCHAR));
    return MapPassword_Seal(Map);
}

NTSTATUS MapPassword_Open(const PlvServerMap* Map, WCHAR (&Plain)[MAP_PASSWORD_CHARS])
{
    RtlZeroMemory(Plain, sizeof Plain);
    if (!ServerMap_HasPassword(Map))
        return STATUS_SUCCESS;
    // The unscrambler wants room for a terminator behind the bytes.
    UCHAR Opened[sizeof Map->Password + 2 * sizeof(WCHAR)];
    NTSTATUS Status = Cred_UnscrambleToBuffer(Map->Password, sizeof Map->Password, Opened, sizeof Opened);
    // Plain was zeroed above and is filled only on success; a failure of any kind is reported as
    // STATUS_INSUFFICIENT_RESOURCES.
    if (NT_SUCCESS(Status))
        RtlCopyMemory(Plain, Opened, sizeof Plain);
    else
        Status = STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(Opened, sizeof Opened);
    return Status;
}

NTSTATUS MapPassword_OpenCopy(const PlvServerMap* Map, PlvServerMap* Copy)
{
    RtlCopyMemory(Copy, Map, sizeof *Copy);
    WCHAR Plain[MAP_PASSWORD_CHARS];
    NTSTATUS Status = MapPassword_Open(Map, Plain);
    // Runs after a failure too: Plain is then all zero, so Copy does not keep the scrambled bytes.
    RtlCopyMemory(Copy->Password, Plain, sizeof Plain);
    RtlZeroMemory(Plain, sizeof Plain);
    return Status;
}

ULONG MapPassword_Chars(const PlvServerMap* Map)
{
    WCHAR Plain[MAP_PASSWORD_CHARS];
    ULONG Chars = NT_SUCCESS(MapPassword_Open(Map, Plain)) ? WStr_SlotLength(Plain, MAP_PASSWORD_CHARS) : 0;
    RtlZeroMemory(Plain, sizeof Plain);
    return Chars;
}
