// The product password of a server map as it is kept: every stored map and
// every copy of one (the list, map sessions, answers to user mode) holds it
// scrambled (Cred_ScrambleToBuffer over the whole 80-byte field); an empty
// password is an all-zero field. Only the login opens it, into a buffer the
// caller wipes. No lock is taken; the caller owns the map it passes.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"

constexpr ULONG MAP_PASSWORD_CHARS = RTL_NUMBER_OF(((PlvServerMap*)0)->Password);

// Map->Password holds plain text (as user mode or a conversion wrote it) and
// becomes its kept form. On failure (STATUS_INSUFFICIENT_RESOURCES) the field
// is cleared, never left plain.
NTSTATUS MapPassword_Seal(PlvServerMap* Map);
// Plain text of at most MAP_PASSWORD_CHARS characters becomes Map's kept
// password; a longer text is cut to the field. As MapPassword_Seal.
NTSTATUS MapPassword_Store(PlvServerMap* Map, PCWSTR Plain, ULONG Chars);
// The plain password of a kept field into Plain (zeroed first; all zero for
// an empty field). STATUS_INSUFFICIENT_RESOURCES when memory is short.
NTSTATUS MapPassword_Open(const PlvServerMap* Map, WCHAR (&Plain)[MAP_PASSWORD_CHARS]);
// Copy becomes Map with its password opened, for the stores that keep
// their own plain form (the connection records); the caller wipes Copy.
NTSTATUS MapPassword_OpenCopy(const PlvServerMap* Map, PlvServerMap* Copy);
// The length in characters of the plain password, 0 when it cannot be opened.
ULONG MapPassword_Chars(const PlvServerMap* Map);
