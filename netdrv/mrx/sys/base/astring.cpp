// Narrow counted strings: lifetime, assignment, appending, editing, trimming
// and the name/value pairs.
#include "astringpriv.h"
#include "pathutil.h"

namespace {

// Releases the buffer only if the record owns it. A view is left as it is, pointer included.
// Zeroing after the release means that a second call finds no buffer and does nothing.
template <typename Record>
void Record_Free(Record* Text)
{
    if (Text != NULL && Text->Owned && Text->Buffer != NULL) {
        Pool_Free(Text->Buffer);
        Record_Zero(Text);
    }
}

// Hands the buffer over by copying the fields and zeroing From, with no allocation. Whatever To
// held before is overwritten, not freed, so an owned buffer in To must be released first. Without
// MoveOwned, To->Owned keeps its old value and the return value tells whether From was the owner.
template <typename Record>
BOOLEAN Record_Move(Record* From, Record* To, BOOLEAN MoveOwned)
{
    if (From == NULL || To == NULL)
        return FALSE;
    // Read first, because From is zeroed before the return value is formed.
    BOOLEAN WasOwned = From->Owned;
    To->Buffer = From->Buffer;
    To->Length = From->Length;
    To->MaximumLength = From->MaximumLength;
    if (MoveOwned)
        To->Owned = WasOwned;
    Record_Zero(From);
    return MoveOwned ? TRUE : WasOwned;
}

}  // namespace

// ---- Lifetime and moves ----

void AString_Init(AString* Text)
{
    if (Text != NULL)
        Record_Zero(Text);
}

void AString_Init(UString* Text)
{
    if (Text != NULL)
        Record_Zero(Text);
}

void AString_InitArray(AString* First, ULONG Count)
{
    for (ULONG i = 0; i < Count; i++)
        AString_Init(&First[i]);
}

// Frees the texts but not the array that holds the records. The result is simply Count, not the
// number of buffers released.
ULONG AString_FreeArray(AString* First, ULONG Count)
{
    for (ULONG i = 0; i < Count; i++)
        AString_Free(&First[i]);
    return Count;
}

void AString_Free(AString* Text)
{
    Record_Free(Text);
}

void AString_Free(UString* Text)
{
    Record_Free(Text);
}

// Frees both the text and the record, so Text must itself be a pool block. The untyped parameter
// lets one function serve narrow and wide records.
void AString_Delete(PVOID Text)
{
    if (Text == NULL)
        return;
    // Both kinds share one layout; a copy reads either without aliasing it.
    AString Record;
    static_assert(sizeof(AString) == sizeof(UString));
    RtlCopyMemory(&Record, Text, sizeof(Record));
    // This zeroes only the local copy. The original still has the stale pointer, which doesn't
    // matter as it is released next.
    AString_Free(&Record);
    Pool_Free(Text);
}

// FALSE also comes back for a NULL argument, so it doesn't by itself prove that a view was moved.
BOOLEAN AString_Move(AString* From, AString* To)
{
    return Record_Move(From, To, FALSE);
}

BOOLEAN AString_MoveOwned(AString* From, AString* To)
{
    return Record_Move(From, To, TRUE);
}

BOOLEAN AString_MoveOwned(UString* From, UString* To)
{
    return Record_Move(From, To, TRUE);
}

// To shares From's buffer, which must outlive the view. Owned is cleared so that AString_Free
// leaves the buffer alone. An owned buffer already in To is not released here.
void UniStr_View(UString* To, PCUNICODE_STRING From)
{
    if (To == NULL || From == NULL)
        return;
    To->Buffer = From->Buffer;
    To->Length = From->Length;
    To->MaximumLength = From->MaximumLength;
    To->Owned = 0;
}

// Gives the record a new buffer of Size bytes with Length 0; the caller fills it and then sets
// Length. A size over 65535 leaves Text untouched, since the record's sizes are 16-bit. Zero or a
// negative size returns NULL too, but empties the record. The old buffer isn't freed in either
// case.
PCHAR AString_Reserve(AString* Text, LONG Size)
{
    if (Text == NULL || Size > (LONG)MAXUSHORT)
        return NULL;
    Record_Zero(Text);
    if (Size <= 0)
        return NULL;
    PVOID Block = Pool_Alloc((SIZE_T)Size, PLV_TAG_MISC);
    if (Block == NULL)
        return NULL;
    Record_Own(Text, Block, 0, (ULONG)Size);
    return Text->Buffer;
}

// ---- Assignment ----

BOOLEAN AString_Assign(AString* Text, PCSTR Bytes, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    // A NULL source is a valid way to empty the record, whereas a count that can't be resolved
    // fails and leaves Text unchanged.
    if (Bytes == NULL) {
        Record_Zero(Text);
        return TRUE;
    }
    ULONG Length;
    if (!Str_ResolveCount(Bytes, Count, &Length))
        return FALSE;
    return Record_AssignBytes(Text, Bytes, Length, 1);
}

BOOLEAN AString_AssignAnsi(AString* Text, PCANSI_STRING View)
{
    if (View == NULL)
        return FALSE;
    return AString_Assign(Text, View->Buffer, View->Length);
}

BOOLEAN AString_TakeAnsi(PCANSI_STRING View, AString* Target)
{
    if (View == NULL || Target == NULL)
        return FALSE;
    // Copying into a local record first leaves Target untouched if the copy fails.
    AString Copy{};
    if (!AString_AssignAnsi(&Copy, View))
        return FALSE;
    AString_Move(&Copy, Target);
    return TRUE;
}

// Converts to the ANSI code page in a buffer sized beforehand. Length checks that fail leave Text
// as it was, but once the allocation has been tried, a failure empties it.
BOOLEAN AString_AssignWide(AString* Text, PCWSTR Wide, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    if (Wide == NULL) {
        Record_Zero(Text);
        return TRUE;
    }
    ULONG Chars;
    // The source must itself be a counted string.
    if (!WStr_ResolveCount(Wide, Count, &Chars) || Chars > MAXUSHORT / sizeof(WCHAR))
        return FALSE;
    // The byte counts are 16-bit, hence the limit above: 32767 units make 65534 bytes, and one
    // more would not fit.
    UNICODE_STRING Source = {(USHORT)(Chars * sizeof(WCHAR)), (USHORT)(Chars * sizeof(WCHAR)), (PWCH)Wide};
    // A multi-byte code page needs a pass over the text to find the size. With a single-byte one
    // each unit gives one byte, so 5 units need 6 with the NUL.
    ULONG Size = NLS_MB_CODE_PAGE_TAG ? RtlxUnicodeStringToAnsiSize(&Source) : Chars + 1;
    if (Size > MAXUSHORT)
        return FALSE;
    PCHAR Block = Size != 0 ? (PCHAR)Pool_Alloc(Size, PLV_TAG_MISC) : NULL;
    if (Block == NULL) {
        Record_Zero(Text);
        return FALSE;
    }
    ANSI_STRING Target = {0, (USHORT)Size, Block};
    // FALSE tells the routine to write into Block instead of allocating a buffer of its own.
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&Target, &Source, FALSE))) {
        Pool_Free(Block);
        Record_Zero(Text);
        return FALSE;
    }
    Record_Own(Text, Block, Target.Length, Size);
    return TRUE;
}

BOOLEAN AString_AssignUniStr(AString* Text, PCUNICODE_STRING View)
{
    if (View == NULL)
        return FALSE;
    // Counted strings store bytes, while the assignment expects units, so 10 bytes are passed as
    // 5.
    return AString_AssignWide(Text, View->Buffer, View->Length / sizeof(WCHAR));
}

// Works in two passes: one without a target to learn the size, and one to convert into a block of
// that size. A text too long for a 16-bit length leaves Text unchanged, while a rejected
// conversion or a failed allocation leaves it empty.
BOOLEAN AString_AssignWideUtf8(AString* Text, PCWSTR Wide, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    if (Wide == NULL) {
        Record_Zero(Text);
        return TRUE;
    }
    ULONG Chars;
    // Every UTF-16 unit gives at least one byte.
    if (!WStr_ResolveCount(Wide, Count, &Chars) || Chars + 1 > MAXUSHORT)
        return FALSE;
    ULONG Size = 0;
    NTSTATUS Status = RtlUnicodeToUTF8N(NULL, 0, &Size, Wide, Chars * sizeof(WCHAR));
    if (Utf8_Accepted(Status) && Size + 1 > MAXUSHORT)
        return FALSE;
    Record_Zero(Text);
    if (!Utf8_Accepted(Status))
        return FALSE;
    // The extra byte is room for the NUL. The conversion is told only Size, so it can't write
    // there.
    PCHAR Block = (PCHAR)Pool_Alloc(Size + 1, PLV_TAG_MISC);
    if (Block == NULL)
        return FALSE;
    ULONG Written = 0;
    Status = RtlUnicodeToUTF8N(Block, Size, &Written, Wide, Chars * sizeof(WCHAR));
    if (!Utf8_Accepted(Status)) {
        Pool_Free(Block);
        return FALSE;
    }
    Record_Own(Text, Block, Written, Size + 1);
    return TRUE;
}

BOOLEAN AString_AssignUniStrUtf8(AString* Text, PCUNICODE_STRING View)
{
    if (Text == NULL)
        return FALSE;
    // A missing view gives an owned, empty, one-byte buffer, so Buffer is not NULL. A view whose
    // own Buffer is NULL goes on to the call below and ends with no buffer at all.
    if (View == NULL) {
        PVOID Block = Pool_Alloc(1, PLV_TAG_MISC);
        if (Block == NULL)
            return FALSE;
        Record_Own(Text, Block, 0, 1);
        return TRUE;
    }
    return AString_AssignWideUtf8(Text, View->Buffer, View->Length / sizeof(WCHAR));
}

// ---- Appending ----

BOOLEAN AString_Append(AString* Text, PCSTR Bytes, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    // Nothing to append counts as success.
    if (Bytes == NULL)
        return TRUE;
    ULONG Length;
    if (!Str_ResolveCount(Bytes, Count, &Length))
        return FALSE;
    return Record_AppendBytes(Text, Bytes, Length, 1);
}

BOOLEAN AString_AppendAString(AString* Text, PCANSI_STRING Other)
{
    if (Other == NULL)
        return FALSE;
    return AString_Append(Text, Other->Buffer, Other->Length);
}

// Converts into a temporary record and appends that. A NULL source converts to an empty record,
// whose NULL buffer AString_Append accepts, so the call succeeds without changing Text.
BOOLEAN AString_AppendWide(AString* Text, PCWSTR Wide, LONG Count)
{
    if (Text == NULL)
        return FALSE;
    AString Converted{};
    if (!AString_AssignWide(&Converted, Wide, Count))
        return FALSE;
    // The result is kept so that the temporary is freed whether or not the append worked.
    BOOLEAN Result = AString_Append(Text, Converted.Buffer, Converted.Length);
    AString_Free(&Converted);
    return Result;
}

BOOLEAN AString_AppendUniStr(AString* Text, PCUNICODE_STRING View)
{
    if (View == NULL)
        return FALSE;
    return AString_AppendWide(Text, View->Buffer, View->Length / sizeof(WCHAR));
}

BOOLEAN AString_AppendGuid(AString* Text, const GUID* Guid)
{
    if (Text == NULL)
        return FALSE;
    AString Formatted{};
    if (!AString_FromGuid(&Formatted, Guid))
        return FALSE;
    BOOLEAN Result = AString_Append(Text, Formatted.Buffer, Formatted.Length);
    AString_Free(&Formatted);
    return Result;
}

// ---- Editing and searching ----

BOOLEAN AString_ReplaceCharAt(AString* Text, ULONG Position, CHAR Expected, PCSTR Replacement)
{
    if (Text == NULL || Text->Buffer == NULL || Replacement == NULL)
        return FALSE;
    if (Position >= Text->Length || Text->Buffer[Position] != Expected)
        return FALSE;
    // The new text is built apart from the old one: head, replacement, tail. For "a%b" with
    // position 1 and "25" that is "a", "25", "b". If a step fails, Text still has its old content.
    AString Edited{};
    // The tail is skipped when the character is the last one. Position is below Length, so Length
    // is at least 1 and the subtraction can't wrap.
    if (!AString_Assign(&Edited, Text->Buffer, (LONG)Position) || !AString_Append(&Edited, Replacement, -1)
        || (Position < Text->Length - 1u
            && !AString_Append(&Edited, Text->Buffer + Position + 1, (LONG)(Text->Length - Position - 1)))) {
        AString_Free(&Edited);
        return FALSE;
    }
    // Released only now, since the head and the tail were read from this buffer. A view's buffer
    // isn't freed, merely replaced in the record.
    AString_Free(Text);
    AString_MoveOwned(&Edited, Text);
    return TRUE;
}

// Edits the buffer in place, also when it belongs to someone else and Text is a view. The text can
// only shrink or stay the same size, so no capacity check is needed. Returns the number of
// replacements, with 0 for a Count outside 1 to 3.
ULONG AString_ReplaceSequence(AString* Text, PCSTR Sequence, ULONG Count, CHAR Character)
{
    if (Text == NULL || Text->Buffer == NULL || Sequence == NULL || Count < 1 || Count > 3 || Count > Text->Length)
        return 0;
    PCHAR Buffer = Text->Buffer;
    ULONG Length = Text->Length;
    ULONG Replaced = 0;
    for (ULONG i = 0; i + Count <= Length; i++) {
        if (memcmp(Buffer + i, Sequence, Count) != 0)
            continue;
        Buffer[i] = Character;
        // Closes the gap behind the new character. With "a%20b", Count 3 and a space, i is 1: the
        // single byte "b" moves to index 2, bytes 3 and 4 are zeroed and Length becomes 3. The
        // search goes on after the inserted character, so that one can't start another match.
        RtlMoveMemory(Buffer + i + 1, Buffer + i + Count, Length - (i + Count));
        RtlZeroMemory(Buffer + Length - (Count - 1), Count - 1);
        Length -= Count - 1;
        Replaced++;
    }
    Text->Length = (USHORT)Length;
    return Replaced;
}

LONG AString_FindOffset(const AString* Text, PCSTR Pattern)
{
    if (Text == NULL || Text->Buffer == NULL || Pattern == NULL)
        return -1;
    // A C-string search that never runs past the record's text.
    const void* End = memchr(Text->Buffer, 0, Text->Length);
    // An embedded NUL ends the searchable text even when Length goes further.
    SIZE_T TextLength = End != NULL ? (SIZE_T)((PCSTR)End - Text->Buffer) : Text->Length;
    SIZE_T PatternLength = strlen(Pattern);
    // Written as a sum so that a pattern longer than the text ends the loop at once, where an
    // unsigned subtraction would wrap. An empty pattern matches at offset 0.
    for (SIZE_T i = 0; i + PatternLength <= TextLength; i++) {
        if (memcmp(Text->Buffer + i, Pattern, PatternLength) == 0)
            return (LONG)i;
    }
    return -1;
}

PCHAR AString_UpperInPlace(AString* Text)
{
    if (Text == NULL)
        return NULL;
    if (Text->Buffer != NULL) {
        // A second descriptor over the same buffer, so the routine reads and writes the same bytes
        // and no copy of the text is needed.
        ANSI_STRING Source = *Text;
        RtlUpperString(Text, &Source);
    }
    return Text->Buffer;
}

LONG AnsiStr_CompareStr(PCANSI_STRING View, PCSTR Text, BOOLEAN CaseInsensitive)
{
    if (View == NULL || Text == NULL)
        return -1;
    ANSI_STRING Other;
    RtlInitAnsiString(&Other, Text);
    return RtlCompareString(View, &Other, CaseInsensitive);
}

// The wide text is converted to the ANSI code page before comparing. A NULL argument or a failed
// conversion gives -1, which looks the same as "View sorts first"; only 0 says that the texts are
// equal.
LONG AnsiStr_CompareWide(PCANSI_STRING View, PCWSTR Wide, BOOLEAN CaseInsensitive)
{
    if (View == NULL || Wide == NULL)
        return -1;
    AString Converted{};
    if (!AString_AssignWide(&Converted, Wide, -1))
        return -1;
    LONG Result = RtlCompareString(View, &Converted, CaseInsensitive);
    AString_Free(&Converted);
    return Result;
}

LONG AnsiStr_CompareCounted(PCANSI_STRING View1, PCANSI_STRING View2, BOOLEAN CaseInsensitive)
{
    if (View1 == NULL || View2 == NULL)
        return -1;
    return RtlCompareString(View1, View2, CaseInsensitive);
}

// Asks for the value's length first, then reserves the buffer and fetches the value. A missing
// name or a value above 65534 characters leaves Text unchanged.
BOOLEAN AString_GetNameValue(AString* Text, PCSTR Name, PCSTR Source)
{
    if (Text == NULL)
        return FALSE;
    LONG Length = Str_GetNameValue(Source, Name, NULL, 0);
    if (Length < 0 || (ULONG)Length + 1 > MAXUSHORT)
        return FALSE;
    if (AString_Reserve(Text, Length + 1) == NULL)
        return FALSE;
    Str_GetNameValue(Source, Name, Text->Buffer, (ULONG)Length + 1);
    // AString_Reserve left Length at 0, so it has to be set once the value is in place.
    Text->Length = (USHORT)Length;
    return TRUE;
}

// Returns the number of bytes written, not characters, and 0 on failure. An empty or NULL text
// returns before the buffer is cleared, so the old content of Buffer stays.
ULONG AString_ToWideBuffer(PCANSI_STRING Text, PWCH Buffer, ULONG Count)
{
    if (Text == NULL || Buffer == NULL || Count == 0 || Text->Buffer == NULL || Text->Length == 0)
        return 0;
    RtlZeroMemory(Buffer, (SIZE_T)Count * sizeof(WCHAR));
    ULONG64 Capacity = (ULONG64)Count * sizeof(WCHAR);
    // The capacity is capped at 65534, the largest even 16-bit value: 40000 units would be 80000
    // bytes, which the cast alone would cut to 14464.
    UNICODE_STRING Target = {0, (USHORT)(Capacity > MAXUSHORT - 1 ? MAXUSHORT - 1 : Capacity), Buffer};
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&Target, Text, FALSE)))
        return 0;
    return Target.Length;
}

// ---- Trimming ----

void AString_TrimLeftChar(AString* Text, CHAR Character)
{
    if (Text == NULL || Text->Buffer == NULL || Text->Length == 0)
        return;
    ULONG Run = 0;
    while (Run < Text->Length && Text->Buffer[Run] == Character)
        Run++;
    // Source and target overlap, so this must be a move and not a copy. For "  ab" Run is 2 and
    // the last two bytes go to the front.
    RtlMoveMemory(Text->Buffer, Text->Buffer + Run, Text->Length - Run);
    Text->Length = (USHORT)(Text->Length - Run);
    // A view may end exactly at its text.
    if (Text->Length < Text->MaximumLength)
        Text->Buffer[Text->Length] = 0;
}

void AString_TrimRightChar(AString* Text, CHAR Character)
{
    if (Text == NULL || Text->Buffer == NULL)
        return;
    while (Text->Length > 0 && Text->Buffer[Text->Length - 1] == Character) {
        Text->Length--;
        // The NUL replaces the character just removed, so the write stays inside the old text and
        // needs no check against MaximumLength.
        Text->Buffer[Text->Length] = 0;
    }
}

void AString_TrimLeft(AString* Text)
{
    AString_TrimLeftChar(Text, ' ');
}

void AString_TrimRight(AString* Text)
{
    AString_TrimRightChar(Text, ' ');
}

void AString_Trim(AString* Text)
{
    // Trimming the right end first leaves fewer bytes to move. A text of spaces alone is already
    // empty after this step, and the left trim returns at once.
    AString_TrimRight(Text);
    AString_TrimLeft(Text);
}

// ---- Name/value pairs ----

NameValue* NameValue_New()
{
    // Can return NULL. Both records must be zeroed or hold valid fields before NameValue_Clear
    // sees them, because it reads Owned and Buffer.
    return (NameValue*)Pool_Alloc(sizeof(NameValue), PLV_TAG_MISC);
}

// Releases the texts but keeps the pair. A name or value that is only a view keeps its pointer.
void NameValue_Clear(NameValue* Pair)
{
    if (Pair == NULL)
        return;
    AString_Free(&Pair->Name);
    AString_Free(&Pair->Value);
}

void NameValue_Delete(NameValue* Pair)
{
    if (Pair == NULL)
        return;
    NameValue_Clear(Pair);
    Pool_Free(Pair);
}

// Untyped form of NameValue_Delete, with the same signature as AString_Delete.
void NameValue_DeleteItem(PVOID Pair)
{
    NameValue_Delete((NameValue*)Pair);
}
