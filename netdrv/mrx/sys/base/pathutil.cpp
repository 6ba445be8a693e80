// Paths, short names, object handles in names and name="value" texts (see pathutil.h).
#include "pathutil.h"

#include "astring.h"
#include "pool.h"
#include "textutil.h"

#include "crt/crt.h"

namespace {

// Length counts bytes while indexes and counts in this code are characters, so each UTF-16 length
// passes through here first. An odd byte at the end is dropped by the division.
ULONG UniCount(PCUNICODE_STRING S) { return S->Length / sizeof(WCHAR); }

// The view borrows Buffer and gets MaximumLength equal to Length, so it claims no room for a
// terminator and may well lack one. Count * sizeof(T) must fit a USHORT; callers whose count does
// not already come from a counted string have to check that first.
template <typename S, typename T>
void SetView(S* View, const T* Buffer, SIZE_T Count)
{
    View->Buffer = const_cast<T*>(Buffer);
    View->Length = (USHORT)(Count * sizeof(T));
    View->MaximumLength = View->Length;
}

// Index of the first or last C in Count characters, -1 when none.
template <typename T>
LONG FindIn(const T* Buffer, SIZE_T Count, T C, bool Last)
{
    // A NULL buffer counts as "not found" whatever Count says, which lets callers pass the fields
    // of an empty counted string unchecked.
    if (Buffer == NULL)
        return -1;
    LONG Found = -1;
    for (SIZE_T I = 0; I < Count; I++) {
        if (Buffer[I] == C) {
            Found = (LONG)I;
            // Without the break the scan runs on and Found keeps being overwritten, so the last
            // match remains.
            if (!Last)
                break;
        }
    }
    return Found;
}

// Exact, case-sensitive search for the first occurrence. An empty pattern matches nowhere, so
// splitting at an empty text fails instead of giving an empty head.
template <typename T>
LONG FindTextIn(const T* Buffer, SIZE_T Count, const T* Pattern, SIZE_T PatternCount)
{
    if (Buffer == NULL || Pattern == NULL || PatternCount == 0 || PatternCount > Count)
        return -1;
    // The bound is written as a sum because Count - PatternCount + 1 style arithmetic on unsigned
    // values is easy to get wrong; with Count 5 and PatternCount 2 the last start tried is 3.
    for (SIZE_T I = 0; I + PatternCount <= Count; I++) {
        SIZE_T J = 0;
        while (J < PatternCount && Buffer[I + J] == Pattern[J])
            J++;
        if (J == PatternCount)
            return (LONG)I;
    }
    return -1;
}

// Head and tail around the character (or text of Skip characters) at Index.
template <typename S, typename T>
void SplitAround(const T* Buffer, SIZE_T Count, LONG Index, SIZE_T Skip, S* Head, S* Tail)
{
    // Index must be a real match: the cast would turn -1 into a huge offset, so the callers return
    // before this on "not found".
    SIZE_T TailFrom = (SIZE_T)Index + Skip;
    if (Tail != NULL)
        SetView(Tail, Buffer + TailFrom, Count - TailFrom);
    if (Head != NULL) {
        Head->Buffer = const_cast<T*>(Buffer);
        Head->Length = (USHORT)(Index * sizeof(T));
        Head->MaximumLength = Head->Length;
    }
}

// The extension of the last component: from the last "." after the last "\"
// to the end; a final "." or no dot gives an empty view at the end.
template <typename S, typename T>
BOOLEAN ExtensionOf(const T* Buffer, SIZE_T Count, S* Extension)
{
    SIZE_T I = Count;
    while (I > 0 && Buffer[I - 1] != '.' && Buffer[I - 1] != '\\')
        I--;
    // The loop stops just behind a dot or backslash, or at 0. I == Count means that the last
    // character itself stopped it, as in "name.", and a backslash before any dot means that the
    // dot belongs to a folder, as in "a.b\c".
    if (I == 0 || Buffer[I - 1] != '.' || I == Count) {
        if (Extension != NULL)
            SetView(Extension, Buffer + Count, 0);
        return FALSE;
    }
    // The view includes the dot: for "a.doc" the loop ends with I = 2, so the view starts at index
    // 1 and has 5 - 2 + 1 = 4 characters, ".doc".
    if (Extension != NULL)
        SetView(Extension, Buffer + I - 1, Count - I + 1);
    return TRUE;
}

// Takes what follows the last backslash. FALSE means that the text was empty; "dir\" gives TRUE
// with an empty name, so a caller that needs a name must look at the length too.
template <typename S, typename T>
BOOLEAN FileNameOf(const T* Buffer, SIZE_T Count, S* FileName)
{
    LONG Separator = FindIn(Buffer, Count, (T)'\\', true);
    // Without a backslash FindIn gives -1, and -1 + 1 = 0 makes the whole text the file name.
    SIZE_T From = (SIZE_T)(Separator + 1);
    SetView(FileName, Buffer + From, Count - From);
    return Separator >= 0 || Count != 0;
}

// These tests cover ASCII only, so the result depends on neither locale nor code page, and digits
// or letters of other scripts fail them.
bool IsDigit(WCHAR C) { return C >= '0' && C <= '9'; }
bool IsLetter(WCHAR C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

// Decides for Str_FindNameValue whether the character before a match makes it part of a longer
// name. The casts keep a byte above 0x7F from being sign-extended when it is widened.
bool IsTokenChar(CHAR C) { return IsLetter((UCHAR)C) || IsDigit((UCHAR)C) || C == '-' || C == '_'; }

// Shared tail of the Utf8From routines: converts into Size - 1 bytes so that
// the text always ends in a NUL and only whole characters are written.
// Returns the bytes of text and whether all of it fitted; FALSE/0 on error.
bool Utf8IntoBuffer(PCHAR Buffer, ULONG Size, PCWCH Text, ULONG Bytes, ULONG* Written, bool* Complete)
{
    *Written = 0;
    *Complete = false;
    // Both results are already set, so a caller that ignores the return value still reads 0 and
    // "not complete".
    if (Buffer == NULL || Size == 0)
        return false;
    memset(Buffer, 0, Size);
    // The last byte is withheld from the conversion and stays zero from the memset. With Size 4
    // and a text of "a" and the euro sign (1 + 3 bytes) 3 bytes are on offer, so just the "a" is
    // written.
    NTSTATUS Status = RtlUnicodeToUTF8N(Buffer, Size - 1, Written, Text, Bytes);
    // STATUS_SOME_NOT_MAPPED means that invalid UTF-16, such as a lone surrogate, was replaced;
    // the text is still whole, so it counts as complete.
    if (Status == STATUS_SUCCESS || Status == STATUS_SOME_NOT_MAPPED) {
        *Complete = true;
        return true;
    }
    // A buffer that is too small is not an error here: the characters that fitted are kept and
    // Written counts them, while Complete stays false.
    return Status == STATUS_BUFFER_TOO_SMALL;
}

}    // namespace

// ---- Short names ----

BOOLEAN AString_MakeShortName(UString* ShortName, PCSTR Name, LONG Length, PCSTR HandleText)
{
    if (ShortName == NULL || Name == NULL)
        return FALSE;
    ULONG Total = Length < 0 ? Str_Length(Name) : (ULONG)Length;
    ULONG Base = Total, ExtensionLength = 0;
    BOOLEAN NeedsMark = FALSE;
    // The extension is counted with its dot, so the limit of 4 below is the dot and three
    // characters. In a name such as ".gitignore" the dot is at 0: the base is empty and the result
    // is the mark followed by ".git".
    LONG Dot = FindIn(Name, Total, '.', true);
    if (Dot >= 0) {
        Base = (ULONG)Dot;
        ExtensionLength = Total - Base;
        if (ExtensionLength > 4) {
            NeedsMark = TRUE;
            ExtensionLength = 4;
        }
    }
    if (Base > 8) {
        Base = 8;
        NeedsMark = TRUE;
    } else if (!NeedsMark) {
        // A name that fits 8.3 still gets a mark when it holds a blank or a question mark. A name
        // already cut needs no such test.
        NeedsMark = FindIn(Name, Total, ' ', false) >= 0 || FindIn(Name, Total, '?', false) >= 0;
    }
    // The mark names the object: "~" + the handle's first letter + its number in hex.
    CHAR Mark[8] = {0};
    PCSTR Dash = HandleText != NULL ? Str_FindChar(HandleText, '-') : NULL;
    // Without a handle text, or without a dash in it, the name is merely cut to 8.3 and carries no
    // mark.
    if (NeedsMark && Dash != NULL) {
        // "Document-1234" gives "~D4D2", as 1234 is 0x4D2. Mark holds seven characters and the
        // NUL, so a number of more than five hex digits is cut; STATUS_BUFFER_OVERFLOW reports
        // just that and is accepted, since the shortened text is still terminated.
        NTSTATUS Status = RtlStringCbPrintfA(Mark, sizeof(Mark), "~%c%X", HandleText[0], (ULONG)Str_ToInt(Dash + 1));
        if (!NT_SUCCESS(Status) && Status != STATUS_BUFFER_OVERFLOW)
            return FALSE;
        ULONG MarkLength = Str_Length(Mark);
        // The mark takes its room from the base so that both together stay within 8.
        // "LongReport.docx" with the mark "~D4D2" keeps 8 - 5 = 3 characters and becomes
        // "Lon~D4D2.doc". MarkLength is at most 7, so the subtraction cannot wrap.
        if (Base > 8 - MarkLength)
            Base = 8 - MarkLength;
    }
    // Room for the base, the longest mark, the extension with its dot, and the NUL. The copies
    // below make no checks of their own and rely on the limits set above.
    CHAR Text[8 + 7 + 4 + 1];
    ULONG MarkLength = Str_Length(Mark);
    memcpy(Text, Name, Base);
    memcpy(Text + Base, Mark, MarkLength);
    if (ExtensionLength != 0)
        memcpy(Text + Base + MarkLength, Name + Dot, ExtensionLength);
    ULONG Count = Base + MarkLength + ExtensionLength;
    Text[Count] = 0;
    if (!UString_AssignAnsi(ShortName, Text, (LONG)Count))
        return FALSE;
    // The replacement works in place on the finished wide text, after the name has been cut, so
    // the lengths worked out above do not have to allow for it.
    if (ShortName->Buffer != NULL)
        WStr_ReplaceInvalidNameChars(ShortName->Buffer, '_', FALSE, TRUE);
    return TRUE;
}

BOOLEAN UString_MakeShortName(UString* ShortName, PCWSTR Name, ULONG NameLength, PCWSTR HandleText, ULONG HandleLength)
{
    AString NarrowName, NarrowHandle;
    AString_Init(&NarrowName);
    AString_Init(&NarrowHandle);
    BOOLEAN Done = FALSE;
    // Length and HandleLength are passed as counts, so neither text needs a terminator. A failed
    // conversion and a failed name both leave Done FALSE and lead to the same fallback.
    if (AString_AssignWide(&NarrowName, Name, (LONG)NameLength) &&
        AString_AssignWide(&NarrowHandle, HandleText, (LONG)HandleLength))
        Done = AString_MakeShortName(ShortName, NarrowName.Buffer, NarrowName.Length, NarrowHandle.Buffer);
    if (!Done)
        Done = AString_MakeShortName(ShortName, "_UNK", 4, NarrowHandle.Buffer);
    AString_Free(&NarrowName);
    AString_Free(&NarrowHandle);
    return Done;
}

BOOLEAN UniStr_IsShortName(PCUNICODE_STRING Name, BOOLEAN LocalFolderOpen)
{
    // The length limit applies to the whole text, folders included, and is tested first because it
    // is cheap and rules out long paths before any scan.
    if (!UniStr_IsShortLength(Name) || Name->Buffer == NULL)
        return FALSE;
    // Base and extension are those of the last component; the extension runs
    // from its last ".", so a final "." counts as an extension of its own.
    ULONG Count = UniCount(Name), Start = Count, Dot = Count;
    // Scanning from the end, the first dot met is the last one in the component, and Dot == Count
    // marks that none was seen yet. "Lon~D4D2.doc" ends with Start 0 and Dot 8: an extension of 4
    // and a base of 8, both just within the limits.
    for (; Start > 0 && Name->Buffer[Start - 1] != '\\'; Start--) {
        if (Dot == Count && Name->Buffer[Start - 1] == '.')
            Dot = Start - 1;
    }
    if (Count - Dot > 4 || Dot - Start > 8)
        return FALSE;
    return LocalFolderOpen || FindIn(Name->Buffer, Count, (WCHAR)'~', false) >= 0;
}

// 24 bytes are 12 characters: a base of 8, the dot and 3 more.
BOOLEAN UniStr_IsShortLength(PCUNICODE_STRING Name) { return Name != NULL && Name->Length <= 24; }

// Accepts a leading dot followed by ASCII letters, digits and at most one of "$", "_" and "~",
// with at least one letter. ".DS_Store" passes; "..", ".123" and ".a.b" do not.
BOOLEAN UniStr_IsDotName(PCUNICODE_STRING Name)
{
    if (Name == NULL || Name->Buffer == NULL || UniCount(Name) < 2 || Name->Buffer[0] != '.')
        return FALSE;
    // A tilde right after the dot is skipped and so is not counted as a special: ".~lock_1" still
    // passes with its one underscore.
    ULONG Count = UniCount(Name), I = Name->Buffer[1] == '~' ? 2 : 1;
    ULONG Letters = 0, Specials = 0;
    for (; I < Count; I++) {
        WCHAR C = Name->Buffer[I];
        if (IsLetter(C))
            Letters++;
        else if (C == '$' || C == '_' || C == '~')
            Specials++;
        else if (!IsDigit(C))
            return FALSE;
    }
    return Letters != 0 && Specials <= 1;
}

// ---- Extensions and file names ----

BOOLEAN UniStr_GetExtension(PCUNICODE_STRING Path, PUNICODE_STRING Extension)
{
    // Without any text the view is zeroed, whereas a text without an extension gives an empty view
    // at its end. Both return FALSE.
    if (Path == NULL || Path->Buffer == NULL) {
        if (Extension != NULL)
            RtlZeroMemory(Extension, sizeof(*Extension));
        return FALSE;
    }
    return ExtensionOf(Path->Buffer, UniCount(Path), Extension);
}

BOOLEAN AnsiStr_GetExtension(PCANSI_STRING Path, PANSI_STRING Extension)
{
    if (Path == NULL || Path->Buffer == NULL) {
        if (Extension != NULL)
            RtlZeroMemory(Extension, sizeof(*Extension));
        return FALSE;
    }
    return ExtensionOf(Path->Buffer, Path->Length, Extension);
}

BOOLEAN UniStr_ExtensionIs(PCUNICODE_STRING Path, PCWSTR Extension)
{
    UNICODE_STRING Found;
    // Found starts with the dot, so Extension has to be given as ".doc", not "doc". A path without
    // an extension gives FALSE even when compared with an empty text.
    if (Extension == NULL || !UniStr_GetExtension(Path, &Found))
        return FALSE;
    return UniStr_CompareWide(&Found, Extension, -1, TRUE) == 0;
}

BOOLEAN UniStr_GetFileName(PCUNICODE_STRING Path, PUNICODE_STRING FileName)
{
    if (FileName == NULL)
        return FALSE;
    if (Path == NULL || Path->Buffer == NULL) {
        RtlZeroMemory(FileName, sizeof(*FileName));
        return FALSE;
    }
    return FileNameOf(Path->Buffer, UniCount(Path), FileName);
}

BOOLEAN AnsiStr_GetFileName(PCANSI_STRING Path, PANSI_STRING FileName)
{
    if (FileName == NULL)
        return FALSE;
    if (Path == NULL || Path->Buffer == NULL) {
        RtlZeroMemory(FileName, sizeof(*FileName));
        return FALSE;
    }
    return FileNameOf(Path->Buffer, Path->Length, FileName);
}

BOOLEAN WStr_GetFileName(PCWSTR Path, PUNICODE_STRING FileName)
{
    if (FileName == NULL)
        return FALSE;
    ULONG Count = WStr_Length(Path);
    // A view counts bytes in a USHORT, so 32767 characters is the longest path it can describe; a
    // longer one is refused rather than given a wrapped length.
    if (Path == NULL || Count > MAXUSHORT / sizeof(WCHAR)) {
        RtlZeroMemory(FileName, sizeof(*FileName));
        return FALSE;
    }
    return FileNameOf(Path, Count, FileName);
}

// The result is not NULL for any input: a NULL path gives an empty literal, and a path ending in a
// backslash gives a pointer to its terminator. It points into Path and lives as long as that text.
PCWSTR WStr_FileNamePtr(PCWSTR Path)
{
    if (Path == NULL)
        return u"";
    PCWSTR Separator = WStr_FindLastChar(Path, '\\');
    return Separator != NULL ? Separator + 1 : Path;
}

BOOLEAN Record_GetFileName(const FILE_RENAME_INFORMATION* Record, PUNICODE_STRING Name)
{
    if (Name == NULL)
        return FALSE;
    // FileNameLength is a ULONG of bytes and must fit the USHORT of a view. Whether that many
    // bytes really lie inside the record has to be settled by the caller, as the record's own size
    // is not known here.
    if (Record == NULL || Record->FileNameLength > MAXUSHORT) {
        RtlZeroMemory(Name, sizeof(*Name));
        return FALSE;
    }
    return FileNameOf(Record->FileName, Record->FileNameLength / sizeof(WCHAR), Name);
}

// "a\b" gives "a" and "\a" gives an empty parent. A text without a backslash is returned whole, so
// Parent equal to Path means that there was nothing to cut.
BOOLEAN UniStr_GetParentPath(PCUNICODE_STRING Path, PUNICODE_STRING Parent)
{
    if (Path == NULL || Parent == NULL)
        return FALSE;
    ULONG Count = UniCount(Path);
    LONG Separator = FindIn(Path->Buffer, Count, (WCHAR)'\\', true);
    SetView(Parent, Path->Buffer, Separator < 0 ? Count : (ULONG)Separator);
    return TRUE;
}

// "\srv\share\f" gives First "srv", Rest "\share\f" and returns 6 bytes. Rest keeps its backslash
// and so can be fed in again; it may be Path itself because it is written last, but First may not.
USHORT UniStr_SplitFirstComponent(PCUNICODE_STRING Path, PUNICODE_STRING First, PUNICODE_STRING Rest)
{
    if (Path == NULL || First == NULL || Rest == NULL)
        return 0;
    ULONG Count = Path->Buffer != NULL ? UniCount(Path) : 0, Start = 0;
    if (Count != 0 && Path->Buffer[0] == '\\')
        Start = 1;
    LONG Next = FindIn(Path->Buffer + Start, Count - Start, (WCHAR)'\\', false);
    // A last component with nothing behind it is not reported: "\srv" gives two empty views and 0.
    if (Next < 0) {
        SetView(First, Path->Buffer + Start, 0);
        SetView(Rest, Path->Buffer + Start, 0);
        return 0;
    }
    SetView(First, Path->Buffer + Start, (ULONG)Next);
    SetView(Rest, Path->Buffer + Start + Next, Count - Start - (ULONG)Next);
    return First->Length;
}

// ---- Splitting ----

BOOLEAN UniStr_SplitAtFirstChar(PCUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Head, PUNICODE_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    // When C is missing, Head and Tail are left as they were, so they may be read only after TRUE.
    // The same holds for the other splits that go through SplitAround.
    LONG Index = FindIn(Text->Buffer, UniCount(Text), C, false);
    if (Index < 0)
        return FALSE;
    SplitAround(Text->Buffer, UniCount(Text), Index, 1, Head, Tail);
    return TRUE;
}

BOOLEAN UniStr_SplitAtLastChar(PCUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Head, PUNICODE_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    LONG Index = FindIn(Text->Buffer, UniCount(Text), C, true);
    if (Index < 0)
        return FALSE;
    SplitAround(Text->Buffer, UniCount(Text), Index, 1, Head, Tail);
    return TRUE;
}

BOOLEAN AnsiStr_SplitAtFirstChar(PCANSI_STRING Text, CHAR C, PANSI_STRING Head, PANSI_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    LONG Index = FindIn(Text->Buffer, Text->Length, C, false);
    if (Index < 0)
        return FALSE;
    SplitAround(Text->Buffer, Text->Length, Index, 1, Head, Tail);
    return TRUE;
}

BOOLEAN AnsiStr_SplitAtLastChar(PCANSI_STRING Text, CHAR C, PANSI_STRING Head, PANSI_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    LONG Index = FindIn(Text->Buffer, Text->Length, C, true);
    if (Index < 0)
        return FALSE;
    // Head may be Text itself: the tail is taken first and only Length changes.
    ANSI_STRING Source = *Text;
    if (Tail != NULL)
        SetView(Tail, Source.Buffer + Index + 1, Source.Length - (ULONG)Index - 1);
    // For a split in place Buffer and MaximumLength stay as they are, so the string still
    // describes its full storage.
    if (Head == Text) {
        Head->Length = (USHORT)Index;
    } else if (Head != NULL) {
        Head->Buffer = Source.Buffer;
        Head->Length = (USHORT)Index;
        Head->MaximumLength = Head->Length;
    }
    return TRUE;
}

BOOLEAN UniStr_SplitAfterLastChar(PUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    ULONG Count = UniCount(Text);
    LONG Index = FindIn(Text->Buffer, Count, C, true);
    // With no match Index is -1, so the offset becomes 0 and the count stays whole: all of Text
    // goes to Tail, and Text is then cut to nothing below. "b.txt" split at a backslash thus reads
    // as a file without a folder.
    if (Tail != NULL)
        SetView(Tail, Text->Buffer + Index + 1, Count - (ULONG)(Index + 1));
    Text->Length = (USHORT)(Index < 0 ? 0 : Index * sizeof(WCHAR));
    return Index >= 0;
}

BOOLEAN UniStr_SplitAtLastBackslash(PUNICODE_STRING Text, PUNICODE_STRING Tail)
{
    return UniStr_SplitAfterLastChar(Text, '\\', Tail);
}

BOOLEAN UniStr_CutAtLastCharTerminated(PUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    // The position has to be found before the split, which shortens Text and with it the range
    // that could be searched.
    LONG Index = FindIn(Text->Buffer, UniCount(Text), C, true);
    BOOLEAN Found = UniStr_SplitAfterLastChar(Text, C, Tail);
    // The NUL lets the head also be read as a terminated string. It overwrites the caller's text,
    // so Buffer must be writable; Tail starts one character further on and is not affected.
    if (Found)
        Text->Buffer[Index] = 0;
    return Found;
}

BOOLEAN UString_TrimAfterLastBackslash(UString* Text)
{
    if (Text == NULL)
        return FALSE;
    // The cut works on a counted view, which shares the buffer with Text but not the length, so
    // the new length has to be copied back. Without a backslash that length is 0 and Text becomes
    // empty.
    UNICODE_STRING View = {Text->Length, Text->MaximumLength, Text->Buffer};
    BOOLEAN Found = UniStr_CutAtLastCharTerminated(&View, '\\', NULL);
    Text->Length = View.Length;
    return Found;
}

BOOLEAN UniStr_SplitParent(PUNICODE_STRING Text, PUNICODE_STRING Tail)
{
    return UniStr_CutAtLastCharTerminated(Text, '\\', Tail);
}

BOOLEAN UniStr_CutAtLastChar(PUNICODE_STRING Text, WCHAR C, PUNICODE_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    ULONG Count = UniCount(Text);
    LONG Index = FindIn(Text->Buffer, Count, C, true);
    if (Index < 0) {
        // The empty tail points at the start of Text rather than being left unset, so it can be
        // used without testing the result.
        if (Tail != NULL)
            SetView(Tail, Text->Buffer, 0);
        return FALSE;
    }
    if (Tail != NULL)
        SetView(Tail, Text->Buffer + Index + 1, Count - (ULONG)Index - 1);
    Text->Length = (USHORT)(Index * sizeof(WCHAR));
    return TRUE;
}

// On a missing character this acts like UniStr_CutAtLastChar, not like UniStr_SplitAfterLastChar:
// Text keeps its length and Tail is empty.
BOOLEAN AnsiStr_SplitAfterLastChar(PANSI_STRING Text, CHAR C, PANSI_STRING Tail)
{
    if (Text == NULL)
        return FALSE;
    LONG Index = FindIn(Text->Buffer, Text->Length, C, true);
    if (Index < 0) {
        if (Tail != NULL)
            SetView(Tail, Text->Buffer, 0);
        return FALSE;
    }
    if (Tail != NULL)
        SetView(Tail, Text->Buffer + Index + 1, Text->Length - (ULONG)Index - 1);
    Text->Length = (USHORT)Index;
    return TRUE;
}

BOOLEAN UString_SplitAtText(PCUNICODE_STRING Text, PCUNICODE_STRING Pattern, PUNICODE_STRING Head, PUNICODE_STRING Tail)
{
    if (Text == NULL || Pattern == NULL)
        return FALSE;
    LONG Index = FindTextIn(Text->Buffer, UniCount(Text), Pattern->Buffer, UniCount(Pattern));
    if (Index < 0)
        return FALSE;
    // The whole pattern is skipped: "a::b" split at "::" gives "a" and "b".
    SplitAround(Text->Buffer, UniCount(Text), Index, UniCount(Pattern), Head, Tail);
    return TRUE;
}

BOOLEAN AnsiStr_SplitAtText(PCANSI_STRING Text, PCANSI_STRING Pattern, PANSI_STRING Head, PANSI_STRING Tail)
{
    if (Text == NULL || Pattern == NULL)
        return FALSE;
    LONG Index = FindTextIn(Text->Buffer, Text->Length, Pattern->Buffer, Pattern->Length);
    if (Index < 0)
        return FALSE;
    SplitAround(Text->Buffer, Text->Length, Index, Pattern->Length, Head, Tail);
    return TRUE;
}

BOOLEAN Str_SplitAtText(PCANSI_STRING Text, PCSTR Pattern, PANSI_STRING Head, PANSI_STRING Tail)
{
    ULONG Count = Str_Length(Pattern);
    // The pattern is wrapped in a counted view without a copy, so its length must fit a USHORT; a
    // wrapped length would search for a shorter pattern.
    if (Count > MAXUSHORT)
        return FALSE;
    ANSI_STRING View = {(USHORT)Count, (USHORT)Count, const_cast<PCHAR>(Pattern)};
    return AnsiStr_SplitAtText(Text, &View, Head, Tail);
}

// ---- Object handles in names ----

BOOLEAN UniStr_ParseBracketHandle(PCUNICODE_STRING Name, PUNICODE_STRING Handle, PBOOLEAN HasBlank)
{
    if (Name == NULL || Name->Buffer == NULL)
        return FALSE;
    ULONG Count = UniCount(Name);
    // The last "[" is taken, so earlier brackets belong to the title: "Plan [old]
    // [Document-7].doc" yields "Document-7".
    LONG Open = FindIn(Name->Buffer, Count, (WCHAR)'[', true);
    if (Open < 0)
        return FALSE;
    LONG Close = FindIn(Name->Buffer + Open + 1, Count - (ULONG)Open - 1, (WCHAR)']', false);
    if (Close < 0)
        return FALSE;
    // Close is relative to the character behind the bracket. In "Report [Document-1234].doc" Open
    // is 7 and Close 13, so After is 22, the index of the dot. Anything but the end or a dot there
    // means that the brackets are just part of the name.
    ULONG After = (ULONG)(Open + 1 + Close + 1);
    if (After < Count && Name->Buffer[After] != '.')
        return FALSE;
    UNICODE_STRING Inner, Type, Number;
    SetView(&Inner, Name->Buffer + Open + 1, (ULONG)Close);
    // The last dash separates type and number, so a type may hold dashes itself. An all-digit type
    // is refused to keep a range such as "[2020-2021]" from being taken for a handle, and an empty
    // number fails because UniStr_IsAllDigits wants at least one digit.
    if (!UniStr_SplitAtLastChar(&Inner, '-', &Type, &Number) || UniStr_IsAllDigits(&Type) || !UniStr_IsAllDigits(&Number))
        return FALSE;
    if (Handle != NULL)
        *Handle = Inner;
    if (HasBlank != NULL)
        *HasBlank = Open > 0 && Name->Buffer[Open - 1] <= ' ';
    return TRUE;
}

BOOLEAN UniStr_SplitBracketHandle(PCUNICODE_STRING Name, PUNICODE_STRING Handle, PUNICODE_STRING Base, PUNICODE_STRING Extension)
{
    UNICODE_STRING Inner;
    BOOLEAN HasBlank = FALSE;
    if (!UniStr_ParseBracketHandle(Name, &Inner, &HasBlank))
        return FALSE;
    // The bracket positions are worked back from where the inner view points into Name. For
    // "Report [Document-1234].doc" that is 8 - 1 = 7, and 7 + 13 + 2 = 22 is the first character
    // behind "]".
    ULONG Open = (ULONG)(Inner.Buffer - Name->Buffer) - 1;
    ULONG After = Open + UniCount(&Inner) + 2;
    if (Handle != NULL)
        *Handle = Inner;
    // One blank before the bracket goes with the handle, giving "Report" without a blank at its
    // end; further blanks stay in the base.
    if (Base != NULL)
        SetView(Base, Name->Buffer, HasBlank ? Open - 1 : Open);
    if (Extension != NULL)
        SetView(Extension, Name->Buffer + After, UniCount(Name) - After);
    return TRUE;
}

BOOLEAN AString_StripBracketHandle(PCUNICODE_STRING Name, AString* Stripped)
{
    UNICODE_STRING Handle, Base, Extension;
    if (Stripped == NULL || !UniStr_SplitBracketHandle(Name, &Handle, &Base, &Extension))
        return FALSE;
    if (!AString_AssignUniStrUtf8(Stripped, &Base))
        return FALSE;
    if (Extension.Length != 0 && !AString_AppendUniStr(Stripped, &Extension)) {
        // A base without its extension would be a different file name, so the half-built result is
        // released before failing.
        AString_Free(Stripped);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN UString_StripBracketHandle(PCUNICODE_STRING Name, UString* Stripped)
{
    UNICODE_STRING Handle, Base, Extension;
    if (Stripped == NULL || !UniStr_SplitBracketHandle(Name, &Handle, &Base, &Extension))
        return FALSE;
    if (!UString_Assign(Stripped, Base.Buffer, (LONG)UniCount(&Base)))
        return FALSE;
    if (Extension.Length != 0 && !UString_AppendUniStr(Stripped, &Extension)) {
        AString_Free(Stripped);
        return FALSE;
    }
    return TRUE;
}

// Empty and NULL texts give FALSE, which UniStr_ParseBracketHandle relies on to refuse
// "[Document-]".
BOOLEAN UniStr_IsAllDigits(PCUNICODE_STRING Text)
{
    if (Text == NULL || Text->Buffer == NULL || Text->Length < sizeof(WCHAR))
        return FALSE;
    for (ULONG I = 0; I < UniCount(Text); I++) {
        if (!IsDigit(Text->Buffer[I]))
            return FALSE;
    }
    return TRUE;
}

// ---- Conversions ----

PUNICODE_STRING UniStr_NewRecord(PCWSTR Text, LONG Count)
{
    SIZE_T Characters = Text == NULL ? 0 : (Count < 0 ? WStr_Length(Text) : (SIZE_T)Count);
    // The text and its terminator together must fit the USHORT of MaximumLength, so 32766
    // characters is the most accepted.
    if (Characters * sizeof(WCHAR) + sizeof(WCHAR) > MAXUSHORT)
        return NULL;
    SIZE_T TextBytes = Text == NULL ? 0 : Characters * sizeof(WCHAR) + sizeof(WCHAR);
    PUNICODE_STRING Record = (PUNICODE_STRING)Pool_Alloc(sizeof(UNICODE_STRING) + TextBytes, PLV_TAG_MISC);
    // A NULL Text yields the bare record without filling in its fields here. Likewise no line
    // below writes the terminator, so both depend on the content of the block that Pool_Alloc
    // returns.
    if (Record == NULL || Text == NULL)
        return Record;
    // The text lies directly behind the record in the same block, so Buffer must not be freed on
    // its own.
    Record->Buffer = (PWCH)(Record + 1);
    memcpy(Record->Buffer, Text, Characters * sizeof(WCHAR));
    Record->Length = (USHORT)(Characters * sizeof(WCHAR));
    Record->MaximumLength = (USHORT)TextBytes;
    return Record;
}

// The conversion itself needs room for the terminator.
BOOLEAN WBuf_FromAnsi(PWCHAR Buffer, ULONG Size, PCANSI_STRING Text)
{
    if (Buffer == NULL || Size < sizeof(WCHAR))
        return FALSE;
    memset(Buffer, 0, Size);
    if (Text == NULL)
        return FALSE;
    // An odd size is rounded down to whole characters, and 65534 is the largest even value
    // MaximumLength can hold. A Size of 9 gives 8 bytes, three characters and the terminator.
    ULONG Capacity = Size & ~1u;
    UNICODE_STRING Target = {0, (USHORT)(Capacity > MAXUSHORT - 1 ? MAXUSHORT - 1 : Capacity), Buffer};
    return NT_SUCCESS(RtlAnsiStringToUnicodeString(&Target, Text, FALSE));
}

// RtlUTF8ToUnicodeN writes no terminator: one character of the buffer is
// kept back for it, so a text that fills the whole buffer fails instead of
// leaving it unterminated.
BOOLEAN WBuf_FromUtf8(PWCHAR Buffer, ULONG Size, PCANSI_STRING Text)
{
    if (Buffer == NULL || Size < sizeof(WCHAR))
        return FALSE;
    memset(Buffer, 0, Size);
    if (Text == NULL)
        return FALSE;
    ULONG Written = 0;
    // The terminator's room comes off before rounding down: a Size of 9 leaves 7 bytes, rounded to
    // 6, which is three characters.
    return NT_SUCCESS(RtlUTF8ToUnicodeN(Buffer, (Size - sizeof(WCHAR)) & ~1u, &Written, Text->Buffer, Text->Length));
}

ULONG Buf_Utf8FromUString(PCHAR Buffer, ULONG Size, const UString* Text)
{
    if (Text == NULL)
        return 0;
    ULONG Written;
    bool Complete;
    if (!Utf8IntoBuffer(Buffer, Size, Text->Buffer, Text->Length, &Written, &Complete))
        return 0;
    return Written;
}

ULONG Buf_Utf8FromUniStr(PCHAR Buffer, ULONG Size, PCUNICODE_STRING Text)
{
    if (Text == NULL)
        return 0;
    ULONG Written;
    bool Complete;
    if (!Utf8IntoBuffer(Buffer, Size, Text->Buffer, Text->Length, &Written, &Complete))
        return 0;
    // A complete conversion reports 1 whatever its length, so this value cannot serve as a byte
    // count; Buf_Utf8FromUString gives the real one.
    return Complete ? 1 : Written;
}

ULONG Buf_Utf8FromWStr(PCHAR Buffer, ULONG Size, PCWSTR Text)
{
    UNICODE_STRING View;
    if (!NT_SUCCESS(RtlInitUnicodeStringEx(&View, Text)))
        return 0;
    return Buf_Utf8FromUniStr(Buffer, Size, &View);
}

ULONG AString_FromBigEndianUtf16(PCHAR Buffer, ULONG Size, PCANSI_STRING Bytes)
{
    if (Buffer == NULL || Bytes == NULL || Bytes->Buffer == NULL)
        return 0;
    ULONG Count = Bytes->Length / sizeof(WCHAR);
    UString Text;
    AString_Init(&Text);
    if (Count == 0 || UString_Reserve(&Text, (LONG)Count + 1) == NULL)
        return 0;
    const UCHAR* Source = (const UCHAR*)Bytes->Buffer;
    // The bytes are read as unsigned, high byte first: 0x00 0x41 becomes "A". An odd last byte was
    // already dropped by the division in Count.
    for (ULONG I = 0; I < Count; I++)
        Text.Buffer[I] = (WCHAR)(Source[2 * I] << 8 | Source[2 * I + 1]);
    // The loop stores characters directly, so the length has to be set by hand before the
    // conversion reads it.
    Text.Length = (USHORT)(Count * sizeof(WCHAR));
    ULONG Written = Buf_Utf8FromUString(Buffer, Size, &Text);
    AString_Free(&Text);
    return Written;
}

BOOLEAN Str_ToIntChecked(PCANSI_STRING Text, PULONG Value)
{
    if (Text == NULL || Value == NULL)
        return FALSE;
    UNICODE_STRING Wide = {0, 0, NULL};
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&Wide, Text, TRUE)))
        return FALSE;
    // Base 0 lets a prefix choose the base, so "0x1F" gives 31 and "31" gives the same. The wide
    // copy exists just for this call and is freed before the status is looked at.
    NTSTATUS Status = RtlUnicodeStringToInteger(&Wide, 0, Value);
    RtlFreeUnicodeString(&Wide);
    return NT_SUCCESS(Status);
}

// ---- Text checks ----

BOOLEAN Str_HasInvalidPropChars(PCSTR Text)
{
    for (PCSTR P = Text; P != NULL && *P != 0; P++) {
        if (*P == '<' || *P == '>' || *P == '[' || *P == ']' || *P == '!')
            return TRUE;
    }
    return FALSE;
}

// Each byte moves by 0x1D + 0x0B * position (mod 256); user mode subtracts the
// same amounts to read the slot.
void Buf_ScrambleBytes(PUCHAR Buffer, ULONG Length)
{
    // The sum is cut to one byte: 0xF0 at position 1 becomes 0xF0 + 0x28 = 0x118 and is stored as
    // 0x18. Running this twice shifts the bytes further and does not restore them.
    for (ULONG I = 0; Buffer != NULL && I < Length; I++)
        Buffer[I] = (UCHAR)(Buffer[I] + 0x1D + 0x0B * I);
}

// ---- name="value" texts ----

// The name must stand on its own (not the tail of a longer name such as
// "cnonce"), be followed by "=" and the value be quoted right after it; an
// occurrence that is not such a pair (inside another value, or unquoted) is
// passed over, so another pair's quotes are never taken for this value.
LONG Str_FindNameValue(PCSTR Text, PCSTR Name, PANSI_STRING Value)
{
    ULONG NameLength = Str_Length(Name);
    if (Text == NULL || NameLength == 0)
        return -1;
    // A rejected match resumes one character further on. In realm="nonce", nonce="x" the first
    // "nonce" is followed by a quote instead of "=" and is passed over, and the second one is
    // taken.
    for (PCSTR Found = Str_FindNoCase(Text, Name); Found != NULL; Found = Str_FindNoCase(Found + 1, Name)) {
        if (Found > Text && IsTokenChar(Found[-1]))
            continue;
        PCSTR P = Found + NameLength;
        while (*P == ' ' || *P == '\t')
            P++;
        if (*P != '=')
            continue;
        P++;
        while (*P == ' ' || *P == '\t')
            P++;
        if (*P != '"')
            continue;
        PCSTR Close = Str_FindChar(P + 1, '"');
        // Without a closing quote the search ends at once, since no later pair could be quoted
        // either. A value too long for a counted view also counts as not found.
        if (Close == NULL || Close - (P + 1) > MAXUSHORT)
            return -1;
        LONG Length = (LONG)(Close - (P + 1));
        if (Value != NULL)
            SetView(Value, P + 1, (SIZE_T)Length);
        // 0 means that the name is there with an empty value, so callers must test for a negative
        // result, not for zero.
        return Length;
    }
    return -1;
}

LONG Str_GetNameValue(PCSTR Text, PCSTR Name, PCHAR Buffer, ULONG Size)
{
    ANSI_STRING Value;
    LONG Length = Str_FindNameValue(Text, Name, &Value);
    if (Length < 0 || Buffer == NULL || Size == 0)
        return Length;
    memset(Buffer, 0, Size);
    // At most Size - 1 bytes are copied and the zeroed last byte ends the text. With Size 4 the
    // value "abcdef" is stored as "abc" while 6 is returned, so a result of Size or more tells
    // that it was cut.
    memcpy(Buffer, Value.Buffer, (ULONG)Length < Size - 1 ? (ULONG)Length : Size - 1);
    return Length;
}

LONG WBuf_GetNameValue(PCSTR Text, PCSTR Name, PWCHAR Buffer, ULONG Count)
{
    ANSI_STRING Value;
    LONG Length = Str_FindNameValue(Text, Name, &Value);
    if (Length > 0 && Buffer != NULL && Count != 0)
        WBuf_FromAnsi(Buffer, Count * sizeof(WCHAR), &Value);
    return Length;
}

// ---- Format tests ----

BOOLEAN Fmt_IsI64Spec(PCSTR Text, ULONG Length)
{
    if (Text == NULL || Length < 4 || Text[0] != 'I' || Text[1] != '6' || Text[2] != '4')
        return FALSE;
    // The zero is ruled out first because a search in a C string may also match its terminator.
    // "I64u" passes; "I64" followed by a letter outside the integer conversions does not.
    return Text[3] != 0 && Str_FindChar("diouxX", Text[3]) != NULL;
}

BOOLEAN Fmt_ParseWidth(PCSTR Text, ULONG Length, PBOOLEAN StarSeen, PULONG Precision)
{
    if (StarSeen != NULL)
        *StarSeen = FALSE;
    if (Precision != NULL)
        *Precision = 0;
    if (Text == NULL || Length <= 1)
        return FALSE;
    // Digits and "l" are passed over and the first other character decides. "10.3f" skips the
    // width, sets Precision to 3 at the dot, skips the 3 and returns TRUE at "f"; "10d" ends with
    // FALSE.
    for (ULONG I = 0; I < Length && Text[I] != 0; I++) {
        CHAR C = Text[I];
        if ((C >= '0' && C <= '9') || C == 'l')
            continue;
        // The value behind a star comes from the argument list and cannot be read from the text,
        // so a fixed 48 is reported. A later dot with digits replaces it: "*.2f" ends with
        // Precision 2.
        if (C == '*') {
            if (StarSeen != NULL)
                *StarSeen = TRUE;
            if (Precision != NULL)
                *Precision = 48;
        } else if (C == '.') {
            if (Precision != NULL)
                *Precision = (ULONG)Str_ToInt(Text + I + 1);
        } else {
            return Str_FindChar("AEFGaefg", C) != NULL;
        }
    }
    return FALSE;
}
