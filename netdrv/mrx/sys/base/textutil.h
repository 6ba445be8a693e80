// Text routines of the driver: null-safe C-string functions for narrow and
// wide text, the comparison rules of counted strings (the length decides
// first), number conversion, path-component tests and the rules that turn
// server names into valid local file names. All are plain functions without
// state; a NULL text argument counts as an empty text.
#pragma once

#include "nt/nt.h"

struct AString;
struct UString;

// ---- C strings ----
ULONG Str_Length(PCSTR Text);
ULONG WStr_Length(PCWSTR Text);
ULONG Str_LengthMax(PCSTR Text, LONG Max);
PCHAR Str_Copy(PCHAR Dest, PCSTR Source);
PWCHAR WStr_Copy(PWCHAR Dest, PCWSTR Source);
// Copies min(length, N) characters; terminates only when fewer than N were copied.
PCHAR Str_CopyN(PCHAR Dest, PCSTR Source, ULONG N);
PWCHAR WStr_CopyN(PWCHAR Dest, PCWSTR Source, ULONG N);
PCHAR Str_Append(PCHAR Dest, PCSTR Source);
PWCHAR WStr_Append(PWCHAR Dest, PCWSTR Source);
PCHAR Str_FindChar(PCSTR Text, CHAR C);
PCHAR Str_FindLastChar(PCSTR Text, CHAR C);
PWCHAR WStr_FindChar(PCWSTR Text, WCHAR C);
PWCHAR WStr_FindLastChar(PCWSTR Text, WCHAR C);
PCHAR Str_Find(PCSTR Text, PCSTR Pattern);
PWCHAR WStr_Find(PCWSTR Text, PCWSTR Pattern);
// ASCII case folding; an empty pattern finds nothing.
PCHAR Str_FindNoCase(PCSTR Text, PCSTR Pattern);
// Pool copies (tag PvMs) with terminator; NULL when memory is short.
PCHAR Str_Duplicate(PCSTR Text);
PWCHAR WStr_Duplicate(PCWSTR Text);
PCHAR Str_UpperN(PCHAR Buffer, ULONG N);
PCHAR Str_UpperInPlace(PCHAR Text);
// Out = A + B + C; FALSE when a part does not fit (what was copied stays).
BOOLEAN Str_Concat3(PCHAR Out, ULONG Size, PCSTR A, PCSTR B, PCSTR C);
// Out zero-filled, then Text1 + Counted + Text2; FALSE when the total is not below Size.
BOOLEAN Str_JoinCounted(PCHAR Out, ULONG Size, PCSTR Text1, PCANSI_STRING Counted, PCSTR Text2);

// ---- Comparisons: 0 when equal; a NULL operand gives -1. Different lengths
// are never equal and the sign says nothing about alphabetical order. ----
LONG UniStr_Compare(PCUNICODE_STRING A, PCUNICODE_STRING B, BOOLEAN CaseInsensitive);
BOOLEAN UniStr_Equal(PCUNICODE_STRING A, PCUNICODE_STRING B, BOOLEAN CaseInsensitive);
LONG AnsiStr_Compare(PCANSI_STRING A, PCANSI_STRING B, BOOLEAN CaseInsensitive);
BOOLEAN AnsiStr_Equal(PCANSI_STRING A, PCANSI_STRING B, BOOLEAN CaseInsensitive);
BOOLEAN AnsiStr_EqualStr(PCANSI_STRING A, PCSTR B, BOOLEAN CaseInsensitive);
LONG Str_Compare(PCSTR A, PCSTR B, BOOLEAN CaseInsensitive);
LONG Str_CompareN(PCSTR A, PCSTR B, ULONG N, BOOLEAN CaseInsensitive);
// Two NULLs, or NULL against an empty text, are equal here.
LONG WStr_Compare(PCWSTR A, PCWSTR B, BOOLEAN CaseInsensitive);
LONG WStr_CompareN(PCWSTR A, PCWSTR B, ULONG N, BOOLEAN CaseInsensitive);
LONG WStr_CompareUtf8(PCWSTR Wide, PCSTR Utf8, ULONG ByteCount, BOOLEAN CaseInsensitive);
LONG WStr_CompareUtf8Z(PCWSTR Wide, PCSTR Utf8, BOOLEAN CaseInsensitive);
// Length in bytes, or -1 for a NUL-terminated text.
LONG UniStr_CompareWide(PCUNICODE_STRING A, PCWSTR B, LONG Length, BOOLEAN CaseInsensitive);
// 0 when A begins with B; negative when A is shorter than B.
LONG UniStr_HasPrefix(PCUNICODE_STRING A, PCWSTR B, LONG Length, BOOLEAN CaseInsensitive);
BOOLEAN Mem_Differs(PCVOID A, PCVOID B, SIZE_T N);
// 0 when the local name stands for the server name it was made from.
LONG UniStr_CompareFileName(PCUNICODE_STRING LocalName, PCUNICODE_STRING ServerName);

// ---- Numbers ----
// Buffer holds at least 17 bytes.
PCHAR Str_FromInt(ULONG Value, PCHAR Buffer, ULONG Radix);
ULONGLONG Num_Pow10(ULONG Exponent);
ULONGLONG Str_ParseDecimalN(PCSTR Text, ULONG Length);
ULONGLONG Str_ParseDecimal64(PCSTR Text);
// Radix 0 reads the prefixes 0x, 0o and 0b; 0 when not a number.
LONG Str_ToIntRadix(PCSTR Text, ULONG Radix);
LONG Str_ToInt(PCSTR Text);
LONG WStr_ToIntRadix(PCWSTR Text, ULONG Radix);
LONG WStr_ToInt(PCWSTR Text);
BOOLEAN Char_IsHexDigit(WCHAR C);

// ---- Searching counted text: indexes in characters, -1 when not found ----
LONG UniStr_FindChar(PCUNICODE_STRING Text, WCHAR C);
LONG AnsiStr_FindChar(PCANSI_STRING Text, CHAR C);
LONG AnsiStr_FindLastChar(PCANSI_STRING Text, CHAR C);
PCHAR Str_FindInBuffer(PCSTR Pattern, PCVOID Buffer, ULONG Length);
// Byte offset of a narrow pattern in the record's bytes.
LONG UniStr_FindAnsiOffset(PCUNICODE_STRING Text, PCSTR Pattern);
BOOLEAN WBuf_FindBetween(WCHAR StartChar, WCHAR EndChar, PCWSTR Array, ULONG Count, PUNICODE_STRING Between);
ULONG AnsiStr_CutAtBlank(PANSI_STRING Text);
ULONG AnsiStr_InitPrintable(PANSI_STRING View, PCSTR Data, USHORT Length);

// ---- Counted-string ownership (pool buffers, tag PvMs) ----
void UniStr_Free(PUNICODE_STRING Text);
void UniStr_Free(PANSI_STRING Text);
void UniStr_TakeOver(PUNICODE_STRING Target, PUNICODE_STRING Source);
BOOLEAN UniStr_Duplicate(PUNICODE_STRING Target, PCUNICODE_STRING Source);
// Narrow copies: Length = n, MaximumLength = n + 1.
BOOLEAN UniStr_FromStr(PANSI_STRING Target, PCSTR Text);
BOOLEAN UniStr_FromStrN(PANSI_STRING Target, PCSTR Bytes, ULONG N);
BOOLEAN UniStr_Printf(PANSI_STRING Target, PCSTR Format, ...);
BOOLEAN UniStr_EndsWithChar(PCUNICODE_STRING Text, WCHAR C);

// ---- Hashes of the object-handle tables ----
ULONG UniStr_Hash(PCUNICODE_STRING Text);
ULONG Str_Hash(PCSTR Text);
ULONG AnsiStr_Hash(PCANSI_STRING Text);

// ---- Path tests (separator "\") ----
ULONG UniStr_CountBackslashes(PCUNICODE_STRING Path);
ULONG UniStr_GetComponent(PCUNICODE_STRING Path, ULONG N, BOOLEAN SkipSeparator, PUNICODE_STRING Rest);
BOOLEAN UniStr_LastComponentEquals(PCUNICODE_STRING Path, PCUNICODE_STRING Name, BOOLEAN AsPrefix);
BOOLEAN UniStr_LastComponentIs(PCUNICODE_STRING Path, PCWSTR Name, BOOLEAN AsPrefix);
// Office owner files ("~$...") and ".tmp" files.
BOOLEAN Name_IsOwnerOrTmpFile(PCSTR Name);

// ---- Local names for server names ----
// Control characters, blanks (unless kept) and : \ / * ? " < > | become the
// replacement, a final "." becomes "_"; returns the characters changed.
ULONG WStr_ReplaceInvalidNameChars(PWSTR Text, WCHAR Replacement, BOOLEAN KeepBlanks, BOOLEAN UpperCase);
ULONG Str_ReplaceInvalidNameChars(PCHAR Text, CHAR Replacement, BOOLEAN KeepBlanks, BOOLEAN UpperCase);
// "<tag>content</tag>" becomes "`content`" (STATUS_FILE_RENAMED).
BOOLEAN UString_AngleTagsMatch(PCUNICODE_STRING Opening, PCUNICODE_STRING Closing);
NTSTATUS UString_UnquoteAngleName(UString* Name);
NTSTATUS UString_MakeValidFileName(UString* Name);
BOOLEAN UString_FromUtf8FileName(UString* Name, PCSTR Utf8, LONG Length, BOOLEAN KeepAsIs);
BOOLEAN UString_AppendPath(PCUNICODE_STRING Part1, PCUNICODE_STRING Part2, UString* Path);
BOOLEAN UString_BuildPath(PCUNICODE_STRING First, PCUNICODE_STRING Part1, PCUNICODE_STRING Part2, UString* Path);

// ---- Time ----
// A fixed-width UTF-16 field: its characters up to the first NUL, and a view
// of them (the maximum length is the field's).
ULONG WStr_SlotLength(const WCHAR* Slot, ULONG Chars);
UNICODE_STRING UniStr_SlotView(const WCHAR* Slot, ULONG Chars);
// A terminated copy of a fixed-width field, for traces and event texts.
template <ULONG N>
struct FieldText {
    explicit FieldText(const WCHAR (&Field)[N]) { RtlCopyMemory(Text, Field, sizeof Field); }
    WCHAR Text[N + 1] = {};
};
// The system time (UTC, 100-ns units since 1601): the driver's one reader of
// it, so every use follows the platform's clock.
LONGLONG Time_Now();
BOOLEAN Time_FromFields(PTIME_FIELDS Fields, PLARGE_INTEGER Time);
BOOLEAN Time_IsOlderThan(PTIME_FIELDS Fields, LONGLONG Period);
// Waits on the device's wake event: TRUE when the whole time elapsed, FALSE
// when the event ended the wait (the driver stops, or user mode asked all
// waits to end). 0 only tests the event.
BOOLEAN Util_SleepMs(ULONG Milliseconds);
