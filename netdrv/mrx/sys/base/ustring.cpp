// UTF-16 counted strings: reservation, assignment and conversion from narrow
// text, appending, and the UNICODE_STRING view helpers.
#include "astringpriv.h"
#include "buffers.h"
#include "textutil.h"

namespace {

// Converts Count UTF-8 bytes into an owned record. The record is zeroed
// first, except when the result would be too long: then it stays as it was.
BOOLEAN Utf8_Assign(UString* Text, PCSTR Utf8, ULONG Count)
{
    // The first pass has no target and only measures: Size becomes the UTF-16 length in bytes,
    // without a terminator.
    ULONG Size = 0;
    NTSTATUS Status = RtlUTF8ToUnicodeN(NULL, 0, &Size, Utf8, Count);
    // Record lengths are USHORT byte counts, so text and terminator must fit in 65535. 32766
    // characters need 65532 + 2 = 65534 bytes and pass; 32767 need 65536 and are refused. The test
    // must stand before Record_Zero, or a text that is too long would cost the caller the old
    // content.
    if (Utf8_Accepted(Status) && (ULONG64)Size + sizeof(WCHAR) > MAXUSHORT)
        return FALSE;
    Record_Zero(Text);
    if (!Utf8_Accepted(Status))
        return FALSE;
    PWCH Block = (PWCH)Pool_Alloc(Size + sizeof(WCHAR), PLV_TAG_MISC);
    if (Block == NULL)
        return FALSE;
    ULONG Written = 0;
    // The second pass is given Size without the extra WCHAR, so the converted text cannot run into
    // the room kept behind it.
    Status = RtlUTF8ToUnicodeN(Block, Size, &Written, Utf8, Count);
    if (!Utf8_Accepted(Status)) {
        // The record does not own the block yet, so it has to be released here; Text stays zeroed.
        Pool_Free(Block);
        return FALSE;
    }
    Record_Own(Text, Block, Written, Size + sizeof(WCHAR));
    return TRUE;
}

}  // namespace

// Drops the old content and gives Text an empty block for Count characters, with no extra room for
// a terminator. NULL comes back for a failure and also for Count <= 0. A count above 32767 leaves
// Text as it was, while a count of 0 or less empties it.
PWCH UString_Reserve(UString* Text, LONG Count)
{
    if (Text == NULL || Count > (LONG)(MAXUSHORT / sizeof(WCHAR)))
        return NULL;
    Record_Zero(Text);
    if (Count <= 0)
        return NULL;
    ULONG Size = (ULONG)Count * sizeof(WCHAR);
    PVOID Block = Pool_Alloc(Size, PLV_TAG_MISC);
    if (Block == NULL)
        return NULL;
    // The length starts at 0 although the block has Size bytes: writing through the returned
    // pointer does not change the record's length.
    Record_Own(Text, Block, 0, Size);
    return Text->Buffer;
}

// ---- Assignment ----

BOOLEAN UString_Assign(UString* Text, PCWSTR Wide, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    if (Wide == NULL) {
        Record_Zero(Text);
        return TRUE;
    }
    ULONG Chars;
    if (!WStr_ResolveCount(Wide, Count, &Chars))
        return FALSE;
    // The product is formed in 64 bits: 0x80000000 characters times 2 would wrap to 0 in 32 bits
    // and pass for an empty text.
    return Record_AssignBytes(Text, Wide, (ULONG64)Chars * sizeof(WCHAR), sizeof(WCHAR));
}

// A NULL View empties Text and returns FALSE, but a View whose Buffer is NULL takes the NULL path
// of UString_Assign, which empties Text and returns TRUE. Length counts bytes, so 10 is passed on
// as 5 characters.
BOOLEAN UString_AssignUniStr(UString* Text, PCUNICODE_STRING View)
{
    if (Text == NULL)
        return FALSE;
    if (View == NULL) {
        Record_Zero(Text);
        return FALSE;
    }
    return UString_Assign(Text, View->Buffer, View->Length / sizeof(WCHAR));
}

// Text is replaced only after the conversion has succeeded, so a failure keeps the old content.
// UString_AssignUtf8 differs: there most failures past the count check leave Text empty.
BOOLEAN UString_AssignAnsi(UString* Text, PCSTR Ansi, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    if (Ansi == NULL) {
        Record_Zero(Text);
        return TRUE;
    }
    // A given count is taken as it is: the text need not be terminated.
    ULONG Length;
    if (!Str_ResolveCount(Ansi, Count, &Length) || Length > MAXUSHORT)
        return FALSE;
    ANSI_STRING Source = {(USHORT)Length, (USHORT)Length, (PCHAR)Ansi};
    // Size includes the terminator. With a single-byte code page each byte gives one character, so
    // 5 bytes need 5 * 2 + 2 = 12; a multi-byte code page has to be measured.
    ULONG64 Size = NLS_MB_CODE_PAGE_TAG ? RtlxAnsiStringToUnicodeSize(&Source) : (ULONG64)Length * sizeof(WCHAR) + sizeof(WCHAR);
    if (Size > MAXUSHORT)
        return FALSE;
    PWCH Block = (PWCH)Pool_Alloc((SIZE_T)Size, PLV_TAG_MISC);
    if (Block == NULL)
        return FALSE;
    UNICODE_STRING Target = {0, (USHORT)Size, Block};
    // FALSE makes the routine write into the block named by Target instead of allocating one. It
    // sets Target.Length to the bytes written without the terminator, which is the length the
    // record takes over below.
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&Target, &Source, FALSE))) {
        Pool_Free(Block);
        return FALSE;
    }
    Record_Own(Text, Block, Target.Length, (ULONG)Size);
    return TRUE;
}

BOOLEAN UString_AssignUtf8(UString* Text, PCSTR Utf8, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    if (Utf8 == NULL) {
        Record_Zero(Text);
        return TRUE;
    }
    ULONG Length;
    if (!Str_ResolveCount(Utf8, Count, &Length))
        return FALSE;
    return Utf8_Assign(Text, Utf8, Length);
}

// View is a narrow counted text that holds UTF-8, whatever the name suggests; its Length is
// already a byte count and is passed on unchanged.
BOOLEAN UString_AssignUtf8UniStr(UString* Text, PCANSI_STRING View)
{
    if (Text == NULL)
        return FALSE;
    if (View == NULL) {
        Record_Zero(Text);
        return FALSE;
    }
    return Utf8_Assign(Text, View->Buffer, View->Length);
}

// ---- Appending ----

BOOLEAN UString_Append(UString* Text, PCWSTR Wide, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    if (Wide == NULL)
        return TRUE;
    ULONG Chars;
    if (!WStr_ResolveCount(Wide, Count, &Chars))
        return FALSE;
    return Record_AppendBytes(Text, Wide, (ULONG64)Chars * sizeof(WCHAR), sizeof(WCHAR));
}

// Here a NULL View is a failure, whereas UString_Append accepts NULL text as nothing to add.
BOOLEAN UString_AppendUniStr(UString* Text, PCUNICODE_STRING View)
{
    if (View == NULL)
        return FALSE;
    return UString_Append(Text, View->Buffer, View->Length / sizeof(WCHAR));
}

BOOLEAN UString_AppendAnsi(UString* Text, PCSTR Ansi, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    // The text is converted into a temporary record first, so a failed conversion leaves Text
    // untouched.
    UString Converted{};
    if (!UString_AssignAnsi(&Converted, Ansi, Count))
        return FALSE;
    BOOLEAN Result = UString_Append(Text, Converted.Buffer, Converted.Length / sizeof(WCHAR));
    // The temporary record is released whether or not the append worked, which is why the result
    // is kept in a variable.
    AString_Free(&Converted);
    return Result;
}

BOOLEAN UString_AppendUtf8(UString* Text, PCSTR Utf8, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    UString Converted{};
    if (!UString_AssignUtf8(&Converted, Utf8, Count))
        return FALSE;
    BOOLEAN Result = UString_Append(Text, Converted.Buffer, Converted.Length / sizeof(WCHAR));
    AString_Free(&Converted);
    return Result;
}

// ---- Editing and searching ----

void UString_Upcase(UString* Text)
{
    if (Text == NULL || Text->Buffer == NULL)
        return;
    // Each UTF-16 unit is replaced by exactly one unit, so the length stays the same and the work
    // is done in place.
    for (ULONG i = 0; i < Text->Length / sizeof(WCHAR); i++)
        Text->Buffer[i] = RtlUpcaseUnicodeChar(Text->Buffer[i]);
}

WCHAR UString_LastChar(PCUNICODE_STRING Text)
{
    if (Text == NULL || Text->Buffer == NULL || Text->Length < sizeof(WCHAR))
        return 0;
    return Text->Buffer[Text->Length / sizeof(WCHAR) - 1];
}

BOOLEAN UniStr_IsEmpty(PCUNICODE_STRING View)
{
    return View == NULL || View->Length == 0;
}

// Returns the slot index of the first text equal to View, with case respected, or -1.
LONG PtrVector_FindUniStr(const PtrVector* Vector, PCUNICODE_STRING View)
{
    if (Vector == NULL || Vector->Items == NULL)
        return -1;
    // Emptied slots hold NULL anywhere among the Capacity slots.
    for (LONG i = 0; i < Vector->Capacity; i++) {
        if (Vector->Items[i] != NULL && UniStr_Equal((PCUNICODE_STRING)Vector->Items[i], View, FALSE))
            return i;
    }
    return -1;
}

// ---- Trimming ----

void UniStr_TrimLeft(PUNICODE_STRING View)
{
    if (View == NULL || View->Buffer == NULL)
        return;
    ULONG Chars = View->Length / sizeof(WCHAR);
    ULONG Run = 0;
    while (Run < Chars && View->Buffer[Run] == u' ')
        Run++;
    // The text moves to the front instead of Buffer moving forward, so Buffer still points to the
    // start of its block. "  ab" has Run = 2: 4 bytes move and Length falls from 8 to 4. Source
    // and target can overlap, hence the move instead of a copy.
    RtlMoveMemory(View->Buffer, View->Buffer + Run, (Chars - Run) * sizeof(WCHAR));
    View->Length = (USHORT)(View->Length - Run * sizeof(WCHAR));
}

void UniStr_TrimRight(PUNICODE_STRING View)
{
    if (View == NULL || View->Buffer == NULL)
        return;
    // Each blank removed is overwritten with NUL, so the writes stay inside the old length: "ab  "
    // goes from 8 to 6 to 4 bytes.
    while (View->Length >= sizeof(WCHAR) && View->Buffer[View->Length / sizeof(WCHAR) - 1] == u' ') {
        View->Length = (USHORT)(View->Length - sizeof(WCHAR));
        View->Buffer[View->Length / sizeof(WCHAR)] = 0;
    }
}

void UniStr_Trim(PUNICODE_STRING View)
{
    // Trimming the right end first leaves fewer characters for the left trim to move.
    UniStr_TrimRight(View);
    UniStr_TrimLeft(View);
}
