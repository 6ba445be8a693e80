// Paths, 8.3 short names, object handles in names, conversions into caller
// buffers, name="value" texts and the format tests of the string formatter.
// Views returned here point into the caller's text: nothing is copied and
// nothing must be freed. Lengths of views are bytes.
#pragma once

#include "nt/nt.h"

struct AString;
struct UString;

// ---- Short names ----
// Local 8.3 name of a server item; Length -1 runs to the terminator. The
// handle text ("Document-1234") gives the "~D4D2" mark of a cut name.
BOOLEAN AString_MakeShortName(UString* ShortName, PCSTR Name, LONG Length, PCSTR HandleText);
// Lengths in characters; falls back to the base name "_UNK".
BOOLEAN UString_MakeShortName(UString* ShortName, PCWSTR Name, ULONG NameLength, PCWSTR HandleText, ULONG HandleLength);
// 8.3 form (base of the last component at most 8 characters, its extension,
// dot included, at most 4) holding a "~", or on a local-folder open any name
// of that form. LocalFolderOpen is PlvMRxIsLocalFolderRoot of the request,
// FALSE without one.
BOOLEAN UniStr_IsShortName(PCUNICODE_STRING Name, BOOLEAN LocalFolderOpen);
BOOLEAN UniStr_IsShortLength(PCUNICODE_STRING Name);
BOOLEAN UniStr_IsDotName(PCUNICODE_STRING Name);

// ---- Extensions and file names ----
BOOLEAN UniStr_GetExtension(PCUNICODE_STRING Path, PUNICODE_STRING Extension);
BOOLEAN AnsiStr_GetExtension(PCANSI_STRING Path, PANSI_STRING Extension);
BOOLEAN UniStr_ExtensionIs(PCUNICODE_STRING Path, PCWSTR Extension);
BOOLEAN UniStr_GetFileName(PCUNICODE_STRING Path, PUNICODE_STRING FileName);
BOOLEAN AnsiStr_GetFileName(PCANSI_STRING Path, PANSI_STRING FileName);
BOOLEAN WStr_GetFileName(PCWSTR Path, PUNICODE_STRING FileName);
PCWSTR WStr_FileNamePtr(PCWSTR Path);
// The file name of the target of a rename or link information record (both
// share the FileNameLength and FileName layout).
BOOLEAN Record_GetFileName(const FILE_RENAME_INFORMATION* Record, PUNICODE_STRING Name);
BOOLEAN UniStr_GetParentPath(PCUNICODE_STRING Path, PUNICODE_STRING Parent);
USHORT UniStr_SplitFirstComponent(PCUNICODE_STRING Path, PUNICODE_STRING First, PUNICODE_STRING Rest);

// ---- Splitting: the character belongs to neither head nor tail ----
BOOLEAN UniStr_SplitAtFirstChar(PCUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Head, PUNICODE_STRING Tail);
BOOLEAN UniStr_SplitAtLastChar(PCUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Head, PUNICODE_STRING Tail);
BOOLEAN AnsiStr_SplitAtFirstChar(PCANSI_STRING Text, CHAR C, PANSI_STRING Head, PANSI_STRING Tail);
// Head may be Text itself.
BOOLEAN AnsiStr_SplitAtLastChar(PCANSI_STRING Text, CHAR C, PANSI_STRING Head, PANSI_STRING Tail);
// Text is cut to the head; not found: Tail = all of Text, Text cut to length 0.
BOOLEAN UniStr_SplitAfterLastChar(PUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Tail);
BOOLEAN UniStr_SplitAtLastBackslash(PUNICODE_STRING Text, PUNICODE_STRING Tail);
// As UniStr_SplitAfterLastChar, and a NUL is written in place of the character.
BOOLEAN UniStr_CutAtLastCharTerminated(PUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Tail);
BOOLEAN UString_TrimAfterLastBackslash(UString* Text);
BOOLEAN UniStr_SplitParent(PUNICODE_STRING Text, PUNICODE_STRING Tail);
// Text cut to the head; not found: Text unchanged, Tail empty at its start.
BOOLEAN UniStr_CutAtLastChar(PUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Tail);
BOOLEAN AnsiStr_SplitAfterLastChar(PANSI_STRING Text, CHAR C, PANSI_STRING Tail);
BOOLEAN UString_SplitAtText(PCUNICODE_STRING Text, PCUNICODE_STRING Pattern, PUNICODE_STRING Head, PUNICODE_STRING Tail);
BOOLEAN AnsiStr_SplitAtText(PCANSI_STRING Text, PCANSI_STRING Pattern, PANSI_STRING Head, PANSI_STRING Tail);
BOOLEAN Str_SplitAtText(PCANSI_STRING Text, PCSTR Pattern, PANSI_STRING Head, PANSI_STRING Tail);

// ---- Object handles in names: "Report [Document-1234].doc" ----
BOOLEAN UniStr_ParseBracketHandle(PCUNICODE_STRING Name, PUNICODE_STRING Handle, PBOOLEAN HasBlank);
BOOLEAN UniStr_SplitBracketHandle(PCUNICODE_STRING Name, PUNICODE_STRING Handle, PUNICODE_STRING Base, PUNICODE_STRING Extension);
// Base in UTF-8, extension in the ANSI code page.
BOOLEAN AString_StripBracketHandle(PCUNICODE_STRING Name, AString* Stripped);
BOOLEAN UString_StripBracketHandle(PCUNICODE_STRING Name, UString* Stripped);
BOOLEAN UniStr_IsAllDigits(PCUNICODE_STRING Text);

// ---- Conversions into caller buffers (zero-filled first; sizes in bytes) ----
// One pool block: the record, its text and a terminator; freed with Pool_Free.
PUNICODE_STRING UniStr_NewRecord(PCWSTR Text, LONG Count);
BOOLEAN WBuf_FromAnsi(PWCHAR Buffer, ULONG Size, PCANSI_STRING Text);
BOOLEAN WBuf_FromUtf8(PWCHAR Buffer, ULONG Size, PCANSI_STRING Text);
// Bytes written; a cut text ends in a NUL and counts one less; 0 on error.
ULONG Buf_Utf8FromUString(PCHAR Buffer, ULONG Size, const UString* Text);
// 1 for a complete conversion, the shortened count when cut, 0 on error.
ULONG Buf_Utf8FromUniStr(PCHAR Buffer, ULONG Size, PCUNICODE_STRING Text);
// The same for a NUL-terminated text; 0 for one too long for a counted view.
ULONG Buf_Utf8FromWStr(PCHAR Buffer, ULONG Size, PCWSTR Text);
// Big-endian UTF-16 bytes (certificate name fields) to UTF-8.
ULONG AString_FromBigEndianUtf16(PCHAR Buffer, ULONG Size, PCANSI_STRING Bytes);
BOOLEAN Str_ToIntChecked(PCANSI_STRING Text, PULONG Value);

// ---- Text checks ----
// "<", ">", "[", "]" or "!": the value must go in a CDATA section.
BOOLEAN Str_HasInvalidPropChars(PCSTR Text);
// The position-dependent transform of a credential entry's password slot.
void Buf_ScrambleBytes(PUCHAR Buffer, ULONG Length);

// ---- name="value" texts (quoted values only) ----
LONG Str_FindNameValue(PCSTR Text, PCSTR Name, PANSI_STRING Value);
// The value's full length or -1; copies at most Size - 1 bytes.
LONG Str_GetNameValue(PCSTR Text, PCSTR Name, PCHAR Buffer, ULONG Size);
LONG WBuf_GetNameValue(PCSTR Text, PCSTR Name, PWCHAR Buffer, ULONG Count);

// ---- Format tests of the size estimate ----
BOOLEAN Fmt_IsI64Spec(PCSTR Text, ULONG Length);
// TRUE for a floating-point conversion.
BOOLEAN Fmt_ParseWidth(PCSTR Text, ULONG Length, PBOOLEAN StarSeen, PULONG Precision);
