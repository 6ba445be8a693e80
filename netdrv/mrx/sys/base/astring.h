// The driver's counted strings. AString holds narrow text (ANSI code page or
// UTF-8, as the caller decides), UString UTF-16 text. Both start like the
// kernel's ANSI_STRING and UNICODE_STRING, so a record goes wherever a counted
// kernel string is expected. Owned buffers are zero-filled pool blocks (tag
// PvMs) with one zero terminator after the text; a record with Owned 0 is a
// view of memory somebody else owns, and freeing it does nothing.
//
// Routines return 1 for success and 0 for failure unless said otherwise; a
// NULL record gives 0. A count of -1 means a text that runs to its
// terminator; AString counts are bytes, UString counts characters. Length
// plus terminator never exceeds 0xFFFF bytes: an operation whose result
// would be larger fails and leaves the record as it was.
#pragma once

#include "nt/nt.h"
#include "crt/crt.h"

struct AString : ANSI_STRING {
    UCHAR Owned;
};
struct UString : UNICODE_STRING {
    UCHAR Owned;
};
static_assert(sizeof(AString) == 24 && sizeof(UString) == 24);

// Longest texts whose terminator still fits the 16-bit MaximumLength.
constexpr ULONG ASTRING_MAX_LENGTH = MAXUSHORT - 1;                   // bytes
constexpr ULONG USTRING_MAX_CHARS = (MAXUSHORT - sizeof(WCHAR)) / 2;  // characters

// ---- Lifetime and moves ----
void AString_Init(AString* Text);
void AString_Init(UString* Text);
void AString_InitArray(AString* First, ULONG Count);
ULONG AString_FreeArray(AString* First, ULONG Count);
// Frees an owned buffer and zeroes the record; a view is left unchanged.
void AString_Free(AString* Text);
void AString_Free(UString* Text);
// AString_Free, then frees the pool record that holds the string (AString or
// UString); a list's release callback.
void AString_Delete(PVOID Text);
// To takes Buffer and both lengths, From is zeroed; To keeps its own Owned.
// Returns the Owned flag From had.
BOOLEAN AString_Move(AString* From, AString* To);
// As AString_Move, and Owned moves too.
BOOLEAN AString_MoveOwned(AString* From, AString* To);
BOOLEAN AString_MoveOwned(UString* From, UString* To);
void UniStr_View(UString* To, PCUNICODE_STRING From);
// An owned zeroed block of Size bytes (Count characters) with Length 0;
// NULL (and an empty record) for a size of 0 or less or no memory.
PCHAR AString_Reserve(AString* Text, LONG Size);
PWCH UString_Reserve(UString* Text, LONG Count);

// ---- Assignment: the target is taken as empty and not freed first ----
BOOLEAN AString_Assign(AString* Text, PCSTR Bytes, LONG Count);
BOOLEAN AString_AssignAnsi(AString* Text, PCANSI_STRING View);
// Copies View and moves the copy into Target, whose Owned stays as it was:
// the caller frees that buffer with Pool_Free itself.
BOOLEAN AString_TakeAnsi(PCANSI_STRING View, AString* Target);
// UTF-16 to the ANSI code page.
BOOLEAN AString_AssignWide(AString* Text, PCWSTR Wide, LONG Count);
BOOLEAN AString_AssignUniStr(AString* Text, PCUNICODE_STRING View);
// UTF-16 to UTF-8; unmappable characters are replaced and the text stands.
BOOLEAN AString_AssignWideUtf8(AString* Text, PCWSTR Wide, LONG Count);
// A NULL view gives an owned empty text.
BOOLEAN AString_AssignUniStrUtf8(AString* Text, PCUNICODE_STRING View);
BOOLEAN UString_Assign(UString* Text, PCWSTR Wide, LONG Count);
// A NULL view gives an empty record and 0.
BOOLEAN UString_AssignUniStr(UString* Text, PCUNICODE_STRING View);
// ANSI code page to UTF-16.
BOOLEAN UString_AssignAnsi(UString* Text, PCSTR Ansi, LONG Count);
BOOLEAN UString_AssignUtf8(UString* Text, PCSTR Utf8, LONG Count);
// A NULL view gives an empty record and 0.
BOOLEAN UString_AssignUtf8UniStr(UString* Text, PCANSI_STRING View);

// ---- Appending: in place while the text and its terminator fit, else an
// exact-fit owned block. A failed append leaves the record unchanged. ----
BOOLEAN AString_Append(AString* Text, PCSTR Bytes, LONG Count);
BOOLEAN AString_AppendAString(AString* Text, PCANSI_STRING Other);
BOOLEAN AString_AppendWide(AString* Text, PCWSTR Wide, LONG Count);
BOOLEAN AString_AppendUniStr(AString* Text, PCUNICODE_STRING View);
BOOLEAN AString_AppendGuid(AString* Text, const GUID* Guid);
BOOLEAN UString_Append(UString* Text, PCWSTR Wide, LONG Count);
BOOLEAN UString_AppendUniStr(UString* Text, PCUNICODE_STRING View);
BOOLEAN UString_AppendAnsi(UString* Text, PCSTR Ansi, LONG Count);
BOOLEAN UString_AppendUtf8(UString* Text, PCSTR Utf8, LONG Count);

// ---- Formatting ----
struct AStringFormatSizes {
    ULONG Total;            // FormatLength + ArgumentsLength + 1
    ULONG FormatLength;     // length of the format text
    ULONG ArgumentsLength;  // estimate for the conversions
};
// Estimates the bytes that a narrow format needs with Args (a deliberate
// estimate, not the formatter: a too small one only cuts the text). 0 when
// the format cannot be sized ('l' before anything but d i o u x X).
BOOLEAN AString_GetFormatLength(PCSTR Format, va_list Args, AStringFormatSizes* Sizes);
// Formats into a new owned block of Size bytes, or of the estimated size when
// Size is 0xFFFF; a text cut at the block's end still counts as success.
BOOLEAN AString_Printf(AString* Text, USHORT Size, PCSTR Format, ...);
BOOLEAN AString_VPrintf(AString* Text, PCSTR Format, va_list Args);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
BOOLEAN AString_FromGuid(AString* Text, const GUID* Guid);
// An object name of a backslash and a raw GUID becomes a backslash and the
// braced GUID text.
BOOLEAN AString_AssignGuidName(AString* Text, PCUNICODE_STRING View);

// ---- Editing and searching ----
// Replaces the character at Position, when it is Expected, by Text.
BOOLEAN AString_ReplaceCharAt(AString* Text, ULONG Position, CHAR Expected, PCSTR Replacement);
// Replaces every occurrence of the Count (1 to 3) bytes of Sequence by
// Character in place; returns the number of replacements.
ULONG AString_ReplaceSequence(AString* Text, PCSTR Sequence, ULONG Count, CHAR Character);
// -1 when Pattern does not occur in the text; any other value means found.
LONG AString_FindOffset(const AString* Text, PCSTR Pattern);
PCHAR AString_UpperInPlace(AString* Text);
void UString_Upcase(UString* Text);
// The last character; 0 for a missing or empty text.
WCHAR UString_LastChar(PCUNICODE_STRING Text);
BOOLEAN UniStr_IsEmpty(PCUNICODE_STRING View);
struct PtrVector;
// Index of the first UNICODE_STRING item equal to View (exact case); -1 when
// none is or the vector is NULL.
LONG PtrVector_FindUniStr(const PtrVector* Vector, PCUNICODE_STRING View);
// RtlCompareString results; -1 when an argument is NULL (or, for the wide
// form, when the conversion fails).
LONG AnsiStr_CompareStr(PCANSI_STRING View, PCSTR Text, BOOLEAN CaseInsensitive);
LONG AnsiStr_CompareWide(PCANSI_STRING View, PCWSTR Wide, BOOLEAN CaseInsensitive);
LONG AnsiStr_CompareCounted(PCANSI_STRING View1, PCANSI_STRING View2, BOOLEAN CaseInsensitive);
// The value of Name in a name="value" text.
BOOLEAN AString_GetNameValue(AString* Text, PCSTR Name, PCSTR Source);
// Converts the text into a caller's buffer of Count characters (cleared
// first); returns the bytes written, 0 for a missing or empty argument.
ULONG AString_ToWideBuffer(PCANSI_STRING Text, PWCH Buffer, ULONG Count);

// ---- Trimming: only the blank 0x20 counts ----
void AString_TrimLeftChar(AString* Text, CHAR Character);
void AString_TrimRightChar(AString* Text, CHAR Character);
void AString_TrimLeft(AString* Text);
void AString_TrimRight(AString* Text);
void AString_Trim(AString* Text);
void UniStr_TrimLeft(PUNICODE_STRING View);
void UniStr_TrimRight(PUNICODE_STRING View);
void UniStr_Trim(PUNICODE_STRING View);

// ---- Name/value pairs of header and cookie lists ----
struct NameValue {
    AString Name;
    AString Value;
    ULONG64 Flags;
};
NameValue* NameValue_New();
void NameValue_Clear(NameValue* Pair);
void NameValue_Delete(NameValue* Pair);
// NameValue_Delete as a list's release callback.
void NameValue_DeleteItem(PVOID Pair);
