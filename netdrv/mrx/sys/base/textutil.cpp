// Text routines of the driver (see textutil.h).
#include "textutil.h"

#include "astring.h"
#include "devstate.h"
#include "pathutil.h"
#include "pool.h"

#include <cstdarg>

namespace {

// The characters a file name may not hold; the local-name comparison and
// both replacement routines use this one list.
constexpr char InvalidNameChars[] = ":\\/*?\"<>|";

// C is ULONG so that one routine serves narrow and wide text. The scan stops at the list's own
// terminator, so a zero character is not reported as invalid.
bool IsInvalidNameChar(ULONG C)
{
    for (const char* P = InvalidNameChars; *P != 0; P++) {
        if (C == (ULONG)(UCHAR)*P)
            return true;
    }
    return false;
}

CHAR AsciiUpper(CHAR C) { return (C >= 'a' && C <= 'z') ? (CHAR)(C - 'a' + 'A') : C; }

// NULL counts as an empty text. Callers such as Str_Concat3 rely on this and pass optional parts
// without testing them first.
template <typename T>
SIZE_T TextLength(const T* Text)
{
    SIZE_T N = 0;
    if (Text != NULL) {
        while (Text[N] != 0)
            N++;
    }
    return N;
}

// The length, looking at no more than Max characters: counted comparisons
// meet texts without a terminator.
template <typename T>
SIZE_T TextLengthMax(const T* Text, SIZE_T Max)
{
    SIZE_T N = 0;
    if (Text != NULL) {
        while (N < Max && Text[N] != 0)
            N++;
    }
    return N;
}

// Each difference is B minus A, so the sign is the reverse of strcmp. The narrow forms go through
// signed char, which places bytes 0x80 and above before the ASCII characters.
LONG UpcaseDiff(WCHAR A, WCHAR B) { return (LONG)RtlUpcaseUnicodeChar(B) - (LONG)RtlUpcaseUnicodeChar(A); }
LONG UpcaseDiff(CHAR A, CHAR B) { return (LONG)(signed char)RtlUpperChar(B) - (LONG)(signed char)RtlUpperChar(A); }
LONG PlainDiff(WCHAR A, WCHAR B) { return (LONG)B - (LONG)A; }
LONG PlainDiff(CHAR A, CHAR B) { return (LONG)(signed char)B - (LONG)(signed char)A; }

// The driver's comparison rule: the byte lengths decide first (B - A), then
// the first differing character (B - A); case-insensitive repeats the scan on
// upper-cased characters only when the exact scan found a difference.
template <typename T>
LONG CompareCounted(const T* A, SIZE_T CountA, const T* B, SIZE_T CountB, BOOLEAN CaseInsensitive)
{
    // The length difference is in bytes, not characters. Wide texts of 3 and 5 characters give 10
    // - 6 = 4 without a single character being compared.
    if (CountA != CountB)
        return (LONG)(CountB * sizeof(T)) - (LONG)(CountA * sizeof(T));
    LONG Result = 0;
    for (SIZE_T I = 0; I < CountA && Result == 0; I++)
        Result = PlainDiff(A[I], B[I]);
    if (Result != 0 && CaseInsensitive) {
        // The exact difference is dropped and the scan restarts at the first character. For "aX"
        // and "AY" the exact pass gives 'A' - 'a' = -32; the second pass finds the first pair
        // equal and returns 'Y' - 'X' = 1.
        Result = 0;
        for (SIZE_T I = 0; I < CountA && Result == 0; I++)
            Result = UpcaseDiff(A[I], B[I]);
    }
    return Result;
}

// Writes Count + 1 characters, so Dest needs room for the terminator. Callers with a NULL source
// pass Dest as Source together with a Count of 0, which leaves just the terminator to write.
template <typename T>
T* CopyText(T* Dest, const T* Source, SIZE_T Count)
{
    for (SIZE_T I = 0; I < Count; I++)
        Dest[I] = Source[I];
    Dest[Count] = 0;
    return Dest;
}

// An empty or NULL pattern matches at the start of the text. The inner loop cannot run past the
// end of Text, because the terminator differs from every pattern character before PatternLength.
template <typename T>
T* FindText(const T* Text, const T* Pattern)
{
    if (Text == NULL)
        return NULL;
    SIZE_T PatternLength = TextLength(Pattern);
    for (const T* P = Text;; P++) {
        SIZE_T I = 0;
        while (I < PatternLength && P[I] == Pattern[I])
            I++;
        if (I == PatternLength)
            return const_cast<T*>(P);
        // The end test comes after the comparison, so an empty text is still tried once against
        // the pattern.
        if (*P == 0)
            return NULL;
    }
}

// A NULL text produces an allocated empty string, so a NULL result means that the allocation
// failed. The caller owns the copy and releases it with Pool_Free, as Str_UpperInPlace does.
template <typename T>
T* DuplicateText(const T* Text)
{
    SIZE_T Count = TextLength(Text);
    T* Copy = (T*)Pool_Alloc((Count + 1) * sizeof(T), PLV_TAG_MISC);
    if (Copy == NULL)
        return NULL;
    return CopyText(Copy, Text == NULL ? Copy : Text, Count);
}

template <typename T>
T* FindCharIn(const T* Text, T C, bool Last)
{
    if (Text == NULL)
        return NULL;
    const T* Found = NULL;
    for (const T* P = Text;; P++) {
        // The match is tested before the end of the text, so a search for the zero character
        // returns a pointer to the terminator. With Last set, the scan goes on and Found keeps the
        // latest hit.
        if (*P == C) {
            Found = P;
            if (!Last)
                break;
        }
        if (*P == 0)
            break;
    }
    return const_cast<T*>(Found);
}

// One pass of the invalid-name replacement over Count characters.
template <typename T>
ULONG ReplaceInvalid(T* Text, SIZE_T Count, T Replacement, BOOLEAN KeepBlanks, BOOLEAN UpperCase)
{
    // Replacement is one for one and in place, so the length never changes. A result of 0 means
    // the text was left as it was. With '^' as the replacement, "a:b." becomes "a^b_" and the
    // result is 2.
    ULONG Changed = 0;
    for (SIZE_T I = 0; I < Count; I++) {
        T C = Text[I];
        // Signed comparison: narrow bytes 0x80 and above count as control characters.
        bool Control = sizeof(T) == 1 ? (signed char)C < 0x20 : C < 0x20;
        if (Control || (C == ' ' && !KeepBlanks) || IsInvalidNameChar((ULONG)C)) {
            Text[I] = Replacement;
            Changed++;
        } else if (UpperCase) {
            T Upper;
            if constexpr (sizeof(T) == 1)
                Upper = RtlUpperChar(C);
            else
                Upper = RtlUpcaseUnicodeChar(C);
            if (Upper != C) {
                Text[I] = Upper;
                Changed++;
            }
        }
    }
    // A final dot becomes '_' whatever Replacement is. UniStr_CompareFileName repeats this rule
    // and has to be kept in step with it.
    if (Count > 0 && Text[Count - 1] == '.') {
        Text[Count - 1] = '_';
        Changed++;
    }
    return Changed;
}

ULONG UniCount(PCUNICODE_STRING S) { return S->Length / sizeof(WCHAR); }

// The view borrows Buffer, so it is valid only as long as that text is, and it must not be freed.
// Count * 2 has to fit a USHORT; callers with unbounded input check this first.
void MakeView(PUNICODE_STRING View, PCWCH Buffer, ULONG Count)
{
    View->Buffer = const_cast<PWCH>(Buffer);
    View->Length = (USHORT)(Count * sizeof(WCHAR));
    View->MaximumLength = View->Length;
}

bool IsBlankOrBelow(WCHAR C) { return C <= ' '; }

}    // namespace

// ---- C strings ----

ULONG Str_Length(PCSTR Text) { return (ULONG)TextLength(Text); }

ULONG WStr_Length(PCWSTR Text) { return (ULONG)TextLength(Text); }

// Max is signed, and zero or a negative value gives 0. Callers with an unsigned limit must clamp
// it, as Str_CopyN does.
ULONG Str_LengthMax(PCSTR Text, LONG Max)
{
    if (Text == NULL || Max <= 0)
        return 0;
    ULONG N = 0;
    while (N < (ULONG)Max && Text[N] != 0)
        N++;
    return N;
}

// Dest must hold the source and its terminator, since no size is passed. A NULL source makes Dest
// an empty string.
PCHAR Str_Copy(PCHAR Dest, PCSTR Source)
{
    if (Dest == NULL)
        return NULL;
    return CopyText(Dest, Source == NULL ? Dest : Source, TextLength(Source));
}

PWCHAR WStr_Copy(PWCHAR Dest, PCWSTR Source)
{
    if (Dest == NULL)
        return NULL;
    return CopyText(Dest, Source == NULL ? Dest : Source, TextLength(Source));
}

// The terminator is written only if the source is shorter than N. With N = 3, "ab" ends up
// terminated, while "abcd" fills Dest with "abc" and no terminator. The rest of Dest is not
// padded.
PCHAR Str_CopyN(PCHAR Dest, PCSTR Source, ULONG N)
{
    if (Dest == NULL)
        return NULL;
    // Without the clamp, an N above MAXLONG would turn negative in the cast and Str_LengthMax
    // would return 0.
    ULONG Count = Str_LengthMax(Source, (LONG)(N > MAXLONG ? MAXLONG : N));
    memcpy(Dest, Source == NULL ? Dest : Source, Count);
    if (Count < N)
        Dest[Count] = 0;
    return Dest;
}

PWCHAR WStr_CopyN(PWCHAR Dest, PCWSTR Source, ULONG N)
{
    if (Dest == NULL)
        return NULL;
    ULONG Count = 0;
    while (Source != NULL && Count < N && Source[Count] != 0) {
        Dest[Count] = Source[Count];
        Count++;
    }
    if (Count < N)
        Dest[Count] = 0;
    return Dest;
}

// Dest must already be terminated, because its length is measured to find where Source goes, and
// it needs room for both texts and one terminator.
PCHAR Str_Append(PCHAR Dest, PCSTR Source)
{
    if (Dest == NULL)
        return NULL;
    Str_Copy(Dest + TextLength(Dest), Source);
    return Dest;
}

PWCHAR WStr_Append(PWCHAR Dest, PCWSTR Source)
{
    if (Dest == NULL)
        return NULL;
    WStr_Copy(Dest + TextLength(Dest), Source);
    return Dest;
}

PCHAR Str_FindChar(PCSTR Text, CHAR C) { return FindCharIn(Text, C, false); }
PCHAR Str_FindLastChar(PCSTR Text, CHAR C) { return FindCharIn(Text, C, true); }
PWCHAR WStr_FindChar(PCWSTR Text, WCHAR C) { return FindCharIn(Text, C, false); }
PWCHAR WStr_FindLastChar(PCWSTR Text, WCHAR C) { return FindCharIn(Text, C, true); }
PCHAR Str_Find(PCSTR Text, PCSTR Pattern) { return FindText(Text, Pattern); }
PWCHAR WStr_Find(PCWSTR Text, PCWSTR Pattern) { return FindText(Text, Pattern); }

// Letters are folded through AsciiUpper, so bytes outside a-z must match exactly. Unlike Str_Find,
// an empty pattern finds nothing here.
PCHAR Str_FindNoCase(PCSTR Text, PCSTR Pattern)
{
    if (Text == NULL || Pattern == NULL || *Pattern == 0)
        return NULL;
    for (PCSTR P = Text; *P != 0; P++) {
        SIZE_T I = 0;
        while (Pattern[I] != 0 && P[I] != 0 && AsciiUpper(P[I]) == AsciiUpper(Pattern[I]))
            I++;
        if (Pattern[I] == 0)
            return const_cast<PCHAR>(P);
    }
    return NULL;
}

PCHAR Str_Duplicate(PCSTR Text) { return DuplicateText(Text); }
PWCHAR WStr_Duplicate(PCWSTR Text) { return DuplicateText(Text); }

// Works on exactly N bytes and does not stop at a terminator, so Buffer must really hold N bytes.
PCHAR Str_UpperN(PCHAR Buffer, ULONG N)
{
    if (Buffer == NULL)
        return NULL;
    for (ULONG I = 0; I < N; I++)
        Buffer[I] = RtlUpperChar(Buffer[I]);
    return Buffer;
}

PCHAR Str_UpperInPlace(PCHAR Text)
{
    SIZE_T Count = TextLength(Text);
    // Count + 1 has to fit the USHORT MaximumLength, so 65534 characters is the longest text
    // converted. Longer texts, and a failed allocation below, leave Text unchanged without
    // reporting it.
    if (Count == 0 || Count >= MAXUSHORT)
        return Text;
    // RtlUpperString reads the source while writing the target: work from a copy.
    PCHAR Copy = Str_Duplicate(Text);
    if (Copy == NULL)
        return Text;
    STRING Source = {(USHORT)Count, (USHORT)(Count + 1), Copy};
    STRING Target = {0, (USHORT)(Count + 1), Text};
    RtlUpperString(&Target, &Source);
    Pool_Free(Copy);
    return Text;
}

// Each part is checked just before it is copied, so a failure leaves the parts that did fit. With
// Size 8, "abc", "def" and "gh" return FALSE with "abcdef" in Out; Size 9 holds everything.
BOOLEAN Str_Concat3(PCHAR Out, ULONG Size, PCSTR A, PCSTR B, PCSTR C)
{
    if (Out == NULL)
        return FALSE;
    SIZE_T La = TextLength(A), Lb = TextLength(B), Lc = TextLength(C);
    if (La >= Size)
        return FALSE;
    Str_Copy(Out, A);
    // The earlier check guarantees La < Size, so the subtraction cannot wrap. Using >= rather than
    // > reserves the terminator.
    if (Lb >= Size - La)
        return FALSE;
    Str_Copy(Out + La, B);
    if (Lc >= Size - La - Lb)
        return FALSE;
    Str_Copy(Out + La + Lb, C);
    return TRUE;
}

// Unlike Str_Concat3, nothing is copied unless the whole result fits. Counted needs no terminator,
// because its Length is used.
BOOLEAN Str_JoinCounted(PCHAR Out, ULONG Size, PCSTR Text1, PCANSI_STRING Counted, PCSTR Text2)
{
    if (Out == NULL)
        return FALSE;
    // Clearing the whole buffer supplies the terminator for the copies below and leaves an empty
    // string on failure. It also means that none of the inputs may lie inside Out.
    memset(Out, 0, Size);
    SIZE_T L1 = TextLength(Text1), L2 = TextLength(Text2);
    SIZE_T Lc = (Counted != NULL && Counted->Buffer != NULL) ? Counted->Length : 0;
    if (L1 + Lc + L2 >= Size)
        return FALSE;
    memcpy(Out, Text1 == NULL ? "" : Text1, L1);
    if (Lc != 0)
        memcpy(Out + L1, Counted->Buffer, Lc);
    memcpy(Out + L1 + Lc, Text2 == NULL ? "" : Text2, L2);
    return TRUE;
}

// ---- Comparisons ----

LONG UniStr_Compare(PCUNICODE_STRING A, PCUNICODE_STRING B, BOOLEAN CaseInsensitive)
{
    // A missing string gives -1 even if both are missing, so UniStr_Equal treats NULL as equal to
    // nothing. An ordinary difference can be -1 too, so the value does not identify this case.
    if (A == NULL || B == NULL)
        return -1;
    return CompareCounted(A->Buffer, UniCount(A), B->Buffer, UniCount(B), CaseInsensitive);
}

BOOLEAN UniStr_Equal(PCUNICODE_STRING A, PCUNICODE_STRING B, BOOLEAN CaseInsensitive)
{
    return UniStr_Compare(A, B, CaseInsensitive) == 0;
}

LONG AnsiStr_Compare(PCANSI_STRING A, PCANSI_STRING B, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return -1;
    return CompareCounted(A->Buffer, A->Length, B->Buffer, B->Length, CaseInsensitive);
}

BOOLEAN AnsiStr_Equal(PCANSI_STRING A, PCANSI_STRING B, BOOLEAN CaseInsensitive)
{
    return AnsiStr_Compare(A, B, CaseInsensitive) == 0;
}

BOOLEAN AnsiStr_EqualStr(PCANSI_STRING A, PCSTR B, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return FALSE;
    return CompareCounted(A->Buffer, A->Length, B, TextLength(B), CaseInsensitive) == 0;
}

LONG Str_Compare(PCSTR A, PCSTR B, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return -1;
    return CompareCounted(A, TextLength(A), B, TextLength(B), CaseInsensitive);
}

// Both lengths are capped at N before the comparison. "abc" and "abd" are equal for N = 2, while
// "ab" and "abc" with N = 3 give 1 from the lengths alone.
LONG Str_CompareN(PCSTR A, PCSTR B, ULONG N, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return -1;
    return CompareCounted(A, TextLengthMax(A, N), B, TextLengthMax(B, N), CaseInsensitive);
}

// Unlike Str_Compare, NULL is treated as an empty text: NULL against NULL or against an empty
// string gives 0, and against anything longer -1.
LONG WStr_Compare(PCWSTR A, PCWSTR B, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return TextLength(A) == 0 && TextLength(B) == 0 ? 0 : -1;
    return CompareCounted(A, TextLength(A), B, TextLength(B), CaseInsensitive);
}

LONG WStr_CompareN(PCWSTR A, PCWSTR B, ULONG N, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return TextLength(A) == 0 && TextLength(B) == 0 ? 0 : -1;
    return CompareCounted(A, TextLengthMax(A, N), B, TextLengthMax(B, N), CaseInsensitive);
}

LONG WStr_CompareUtf8(PCWSTR Wide, PCSTR Utf8, ULONG ByteCount, BOOLEAN CaseInsensitive)
{
    ULONG Size = 0;
    // The first call has no output buffer and just reports the needed size in bytes.
    // STATUS_SOME_NOT_MAPPED is accepted because malformed sequences are still converted, to
    // replacement characters. A ByteCount of 0 ends in -1, even if Wide is empty.
    NTSTATUS Status = RtlUTF8ToUnicodeN(NULL, 0, &Size, Utf8, ByteCount);
    if ((Status != STATUS_SUCCESS && Status != STATUS_SOME_NOT_MAPPED) || Size == 0)
        return -1;
    // One spare character keeps the converted text terminated.
    PWCHAR Converted = (PWCHAR)Pool_Alloc(Size + sizeof(WCHAR), PLV_TAG_MISC);
    if (Converted == NULL)
        return -1;
    LONG Result = -1;
    Status = RtlUTF8ToUnicodeN(Converted, Size, &Size, Utf8, ByteCount);
    if ((Status == STATUS_SUCCESS || Status == STATUS_SOME_NOT_MAPPED) && Size != 0)
        Result = WStr_Compare(Wide, Converted, CaseInsensitive);
    Pool_Free(Converted);
    return Result;
}

LONG WStr_CompareUtf8Z(PCWSTR Wide, PCSTR Utf8, BOOLEAN CaseInsensitive)
{
    if (Utf8 == NULL)
        return -1;
    // The terminator is included in the byte count, so an empty Utf8 still converts to one
    // character. It can then equal an empty Wide instead of being rejected for a zero size.
    return WStr_CompareUtf8(Wide, Utf8, Str_Length(Utf8) + 1, CaseInsensitive);
}

// Length is in bytes, and a negative value means up to the terminator. RtlCompareUnicodeString
// orders by characters first and returns A minus B, so the sign is not interchangeable with that
// of UniStr_Compare.
LONG UniStr_CompareWide(PCUNICODE_STRING A, PCWSTR B, LONG Length, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return -1;
    SIZE_T Bytes = Length < 0 ? TextLength(B) * sizeof(WCHAR) : (SIZE_T)Length;
    if (Bytes > MAXUSHORT)
        return -1;
    UNICODE_STRING View = {(USHORT)Bytes, (USHORT)Bytes, const_cast<PWCH>(B)};
    return RtlCompareUnicodeString(A, &View, CaseInsensitive);
}

// Returns 0 when A starts with B, so a caller must test for zero, not for true. Length is in
// bytes, or negative to measure B.
LONG UniStr_HasPrefix(PCUNICODE_STRING A, PCWSTR B, LONG Length, BOOLEAN CaseInsensitive)
{
    if (A == NULL || B == NULL)
        return -1;
    SIZE_T Bytes = Length < 0 ? TextLength(B) * sizeof(WCHAR) : (SIZE_T)Length;
    // Besides rejecting a text shorter than the prefix, this bounds Bytes by a USHORT length, so
    // the casts below lose nothing.
    if (A->Length < Bytes)
        return -1;
    UNICODE_STRING Lead = {(USHORT)Bytes, (USHORT)Bytes, A->Buffer};
    UNICODE_STRING Prefix = {(USHORT)Bytes, (USHORT)Bytes, const_cast<PWCH>(B)};
    return RtlCompareUnicodeString(&Lead, &Prefix, CaseInsensitive);
}

// Zero bytes are equal even with NULL pointers. Otherwise a NULL on either side counts as a
// difference, also when both are NULL.
BOOLEAN Mem_Differs(PCVOID A, PCVOID B, SIZE_T N)
{
    if (N == 0)
        return FALSE;
    if (A == NULL || B == NULL)
        return TRUE;
    return RtlCompareMemory(A, B, N) != N;
}

// Tests whether LocalName is the local form of ServerName, and returns 0 if so. The replacement of
// single characters keeps the length, so server "a:b." matches local "a^b_" in place. Only the
// removal of angle tags shortens a name, and that case is converted in full first.
LONG UniStr_CompareFileName(PCUNICODE_STRING LocalName, PCUNICODE_STRING ServerName)
{
    if (LocalName == NULL || ServerName == NULL)
        return -1;
    LONG Result = (LONG)ServerName->Length - (LONG)LocalName->Length;
    ULONG ServerCount = UniCount(ServerName);
    if (Result > 0 && ServerName->Buffer[0] == '<' && ServerName->Buffer[ServerCount - 1] == '>') {
        UString Converted;
        AString_Init(&Converted);
        // If the copy fails, the length difference is returned. It is positive here, so the names
        // count as different.
        if (!UString_AssignUniStr(&Converted, ServerName))
            return Result;
        UString_MakeValidFileName(&Converted);
        Result = UniStr_Compare(LocalName, &Converted, TRUE);
        AString_Free(&Converted);
        return Result;
    }
    if (Result != 0)
        return Result;
    for (ULONG I = 0; I < ServerCount; I++) {
        WCHAR L = LocalName->Buffer[I], S = ServerName->Buffer[I];
        if (L == S)
            continue;
        // The local form puts "^" for every character the mapping replaced.
        if (L == '^' && (S < 0x20 || IsInvalidNameChar(S)))
            continue;
        // Mirrors the final-dot rule of ReplaceInvalid. A '_' opposite a dot elsewhere in the name
        // remains a difference.
        if (L == '_' && S == '.' && I == ServerCount - 1)
            continue;
        LONG Diff = UpcaseDiff(L, S);
        if (Diff != 0)
            return Diff;
    }
    return 0;
}

// ---- Numbers ----

PCHAR Str_FromInt(ULONG Value, PCHAR Buffer, ULONG Radix)
{
    // Buffer needs at most 17 bytes, since no more than 16 digits and a terminator are written. A
    // radix that RtlIntegerToUnicodeString refuses leaves an empty string.
    if (Buffer == NULL)
        return NULL;
    WCHAR Digits[34];
    UNICODE_STRING Text = {0, sizeof(Digits), Digits};
    ULONG Count = 0;
    if (NT_SUCCESS(RtlIntegerToUnicodeString(Value, Radix, &Text))) {
        for (; Count < UniCount(&Text) && Count < 16; Count++)
            Buffer[Count] = (CHAR)Digits[Count];
    }
    Buffer[Count] = 0;
    return Buffer;
}

// Exponent 0 gives 1. Powers up to 10^19 fit in 64 bits; beyond that the product wraps.
ULONGLONG Num_Pow10(ULONG Exponent)
{
    ULONGLONG Value = 1;
    while (Exponent-- > 0)
        Value *= 10;
    return Value;
}

ULONGLONG Str_ParseDecimalN(PCSTR Text, ULONG Length)
{
    if (Text == NULL)
        return 0;
    // The digits are counted first, because the weight of each one depends on how many follow.
    // "407x" has 3 digits and gives 4 * 100 + 0 * 10 + 7 * 1 = 407. A leading sign or blank gives
    // 0.
    ULONG Digits = 0;
    while (Digits < Length && Text[Digits] >= '0' && Text[Digits] <= '9')
        Digits++;
    ULONGLONG Value = 0;
    for (ULONG I = 0; I < Digits; I++)
        Value += (ULONGLONG)(Text[I] - '0') * Num_Pow10(Digits - 1 - I);
    return Value;
}

ULONGLONG Str_ParseDecimal64(PCSTR Text) { return Str_ParseDecimalN(Text, Str_Length(Text)); }

// A failed conversion returns 0, which the caller cannot tell from a text that says 0.
LONG Str_ToIntRadix(PCSTR Text, ULONG Radix)
{
    if (Text == NULL)
        return 0;
    ULONG Value = 0;
    if (!NT_SUCCESS(RtlCharToInteger(Text, Radix, &Value)))
        return 0;
    return (LONG)Value;
}

// Radix 0 lets the text choose its base by prefix: "0x1F" gives 31, and without a prefix the
// digits are decimal.
LONG Str_ToInt(PCSTR Text) { return Str_ToIntRadix(Text, 0); }

LONG WStr_ToIntRadix(PCWSTR Text, ULONG Radix)
{
    if (Text == NULL)
        return 0;
    UNICODE_STRING View;
    // The Ex form reports a text too long for a USHORT byte length instead of producing a wrong
    // one, and such a text then converts to 0.
    if (!NT_SUCCESS(RtlInitUnicodeStringEx(&View, Text)))
        return 0;
    ULONG Value = 0;
    if (!NT_SUCCESS(RtlUnicodeStringToInteger(&View, Radix, &Value)))
        return 0;
    return (LONG)Value;
}

LONG WStr_ToInt(PCWSTR Text) { return WStr_ToIntRadix(Text, 0); }

BOOLEAN Char_IsHexDigit(WCHAR C)
{
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

// ---- Searching counted text ----

LONG UniStr_FindChar(PCUNICODE_STRING Text, WCHAR C)
{
    if (Text == NULL || Text->Buffer == NULL)
        return -1;
    for (ULONG I = 0; I < UniCount(Text); I++) {
        if (Text->Buffer[I] == C)
            return (LONG)I;
    }
    return -1;
}

LONG AnsiStr_FindChar(PCANSI_STRING Text, CHAR C)
{
    if (Text == NULL || Text->Buffer == NULL)
        return -1;
    for (ULONG I = 0; I < Text->Length; I++) {
        if (Text->Buffer[I] == C)
            return (LONG)I;
    }
    return -1;
}

LONG AnsiStr_FindLastChar(PCANSI_STRING Text, CHAR C)
{
    if (Text == NULL || Text->Buffer == NULL)
        return -1;
    for (ULONG I = Text->Length; I > 0; I--) {
        if (Text->Buffer[I - 1] == C)
            return (LONG)(I - 1);
    }
    return -1;
}

// Compares raw bytes, and zeros inside Buffer do not end the search. An empty or NULL pattern
// finds nothing, in contrast to Str_Find.
PCHAR Str_FindInBuffer(PCSTR Pattern, PCVOID Buffer, ULONG Length)
{
    SIZE_T PatternLength = TextLength(Pattern);
    if (PatternLength == 0 || Buffer == NULL || PatternLength > Length)
        return NULL;
    PCSTR Bytes = (PCSTR)Buffer;
    for (ULONG I = 0; I + PatternLength <= Length; I++) {
        if (memcmp(Bytes + I, Pattern, PatternLength) == 0)
            return const_cast<PCHAR>(Bytes + I);
    }
    return NULL;
}

// The wide text is searched as raw bytes, so the result is a byte offset and not a character
// index.
LONG UniStr_FindAnsiOffset(PCUNICODE_STRING Text, PCSTR Pattern)
{
    if (Text == NULL)
        return -1;
    PCHAR Found = Str_FindInBuffer(Pattern, Text->Buffer, Text->Length);
    return Found == NULL ? -1 : (LONG)(Found - (PCHAR)Text->Buffer);
}

BOOLEAN WBuf_FindBetween(WCHAR StartChar, WCHAR EndChar, PCWSTR Array, ULONG Count, PUNICODE_STRING Between)
{
    if (Array == NULL || Between == NULL)
        return FALSE;
    ULONG Start = 0;
    while (Start < Count && Array[Start] != StartChar)
        Start++;
    if (Start == Count)
        return FALSE;
    // The search for EndChar begins after the start character, so both may be the same. In
    // "a(bc)d" with '(' and ')', Start is 1 and End is 4, which gives a view of 2 characters at
    // index 2. Adjacent delimiters give TRUE and an empty view.
    ULONG End = Start + 1;
    while (End < Count && Array[End] != EndChar)
        End++;
    // The view's byte length must fit a USHORT, hence the limit of 32767 characters. Between is
    // left untouched on failure.
    if (End == Count || End - Start - 1 > MAXUSHORT / sizeof(WCHAR))
        return FALSE;
    MakeView(Between, Array + Start + 1, End - Start - 1);
    return TRUE;
}

// Length is rebuilt from the contents of the buffer: the scan runs up to MaximumLength, not the
// old Length, so it may also grow. The signed comparison makes bytes 0x80 and above end the text
// just as a blank does.
ULONG AnsiStr_CutAtBlank(PANSI_STRING Text)
{
    if (Text == NULL || Text->Buffer == NULL)
        return 0;
    ULONG I = 0;
    while (I < Text->MaximumLength && (signed char)Text->Buffer[I] > ' ')
        I++;
    Text->Length = (USHORT)I;
    return I;
}

// The view borrows Data and ends before the first control character or byte of 0x80 and above;
// blanks are kept. MaximumLength still records the full Length that was offered.
ULONG AnsiStr_InitPrintable(PANSI_STRING View, PCSTR Data, USHORT Length)
{
    if (View == NULL)
        return 0;
    USHORT Count = 0;
    while (Data != NULL && Count < Length && (signed char)Data[Count] > 0x1F)
        Count++;
    View->Buffer = const_cast<PCHAR>(Data);
    View->Length = Count;
    View->MaximumLength = Length;
    return Count;
}

// ---- Counted-string ownership ----

void UniStr_Free(PUNICODE_STRING Text)
{
    if (Text == NULL)
        return;
    if (Text->Buffer != NULL)
        Pool_Free(Text->Buffer);
    RtlZeroMemory(Text, sizeof(*Text));
}

void UniStr_Free(PANSI_STRING Text)
{
    if (Text == NULL)
        return;
    if (Text->Buffer != NULL)
        Pool_Free(Text->Buffer);
    RtlZeroMemory(Text, sizeof(*Text));
}

void UniStr_TakeOver(PUNICODE_STRING Target, PUNICODE_STRING Source)
{
    // Without the test for the same string, the buffer would be freed and then kept in use.
    if (Target == NULL || Source == NULL || Target == Source)
        return;
    UniStr_Free(Target);
    *Target = *Source;
    // Clearing Source leaves the buffer with a single owner, so a later UniStr_Free on Source
    // cannot release it.
    RtlZeroMemory(Source, sizeof(*Source));
}

BOOLEAN UniStr_Duplicate(PUNICODE_STRING Target, PCUNICODE_STRING Source)
{
    if (Target == NULL)
        return FALSE;
    // Target is overwritten without being freed, so a buffer it already owns must be released
    // beforehand. A missing source then counts as success with an empty Target.
    RtlZeroMemory(Target, sizeof(*Target));
    if (Source == NULL || Source->Buffer == NULL)
        return TRUE;
    // The copy always has room for the text and a terminator, also when the
    // source's MaximumLength leaves none.
    ULONG Size = Source->Length + sizeof(WCHAR);
    // With a Length of 6, a MaximumLength of 6 gives 8 bytes, while a MaximumLength of 20 keeps
    // all 20, so spare room in the source carries over to the copy.
    if (Size < Source->MaximumLength)
        Size = Source->MaximumLength;
    if (Size > MAXUSHORT)
        return FALSE;
    PWCH Buffer = (PWCH)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Buffer == NULL)
        return FALSE;
    memcpy(Buffer, Source->Buffer, Source->Length);
    Target->Buffer = Buffer;
    Target->Length = Source->Length;
    Target->MaximumLength = (USHORT)Size;
    return TRUE;
}

// The bytes are copied as they are, embedded zeros included. Target is overwritten without being
// freed, and NULL Bytes gives TRUE with an empty Target.
BOOLEAN UniStr_FromStrN(PANSI_STRING Target, PCSTR Bytes, ULONG N)
{
    if (Target == NULL)
        return FALSE;
    RtlZeroMemory(Target, sizeof(*Target));
    if (Bytes == NULL)
        return TRUE;
    if (N + 1 > MAXUSHORT)
        return FALSE;
    PCHAR Buffer = (PCHAR)Pool_Alloc(N + 1, PLV_TAG_MISC);
    if (Buffer == NULL)
        return FALSE;
    memcpy(Buffer, Bytes, N);
    Target->Buffer = Buffer;
    Target->Length = (USHORT)N;
    Target->MaximumLength = (USHORT)(N + 1);
    return TRUE;
}

BOOLEAN UniStr_FromStr(PANSI_STRING Target, PCSTR Text) { return UniStr_FromStrN(Target, Text, Str_Length(Text)); }

BOOLEAN UniStr_Printf(PANSI_STRING Target, PCSTR Format, ...)
{
    if (Target == NULL)
        return FALSE;
    RtlZeroMemory(Target, sizeof(*Target));
    AString Text;
    AString_Init(&Text);
    va_list Args;
    va_start(Args, Format);
    BOOLEAN Done = AString_VPrintf(&Text, Format, Args);
    va_end(Args);
    if (!Done)
        return FALSE;
    // The formatted buffer is handed to Target rather than copied, so Text must not be freed after
    // this point.
    Target->Buffer = Text.Buffer;
    Target->Length = Text.Length;
    Target->MaximumLength = Text.MaximumLength;
    return TRUE;
}

BOOLEAN UniStr_EndsWithChar(PCUNICODE_STRING Text, WCHAR C)
{
    return Text != NULL && Text->Buffer != NULL && Text->Length >= sizeof(WCHAR) && Text->Buffer[UniCount(Text) - 1] == C;
}

// ---- Hashes ----

ULONG UniStr_Hash(PCUNICODE_STRING Text)
{
    ULONG Hash = 0;
    if (Text != NULL && Text->Buffer != NULL) {
        for (ULONG I = 0; I < UniCount(Text); I++)
            Hash += (I + 1) * (ULONG)Text->Buffer[I];
    }
    return Hash;
}

// Characters are sign-extended, so a byte of 0x80 or above subtracts from the sum. The result
// equals UniStr_Hash for ASCII text, but not beyond it.
ULONG Str_Hash(PCSTR Text)
{
    ULONG Hash = 0;
    for (ULONG I = 0; Text != NULL && Text[I] != 0; I++)
        Hash += (I + 1) * (ULONG)(LONG)(signed char)Text[I];
    return Hash;
}

ULONG AnsiStr_Hash(PCANSI_STRING Text)
{
    ULONG Hash = 0;
    if (Text != NULL && Text->Buffer != NULL) {
        for (ULONG I = 0; I < Text->Length; I++)
            Hash += (I + 1) * (ULONG)(LONG)(signed char)Text->Buffer[I];
    }
    return Hash;
}

// ---- Path tests ----

ULONG UniStr_CountBackslashes(PCUNICODE_STRING Path)
{
    ULONG Count = 0;
    if (Path != NULL && Path->Buffer != NULL) {
        for (ULONG I = 0; I < UniCount(Path); I++)
            Count += Path->Buffer[I] == '\\';
    }
    return Count;
}

// Rest becomes a view into Path from the Nth backslash to the end, not just one component. For
// "\srv\share\dir" and N = 2 it is "share\dir", or "\share\dir" without SkipSeparator. With fewer
// than N backslashes the result is 0 and Rest is untouched.
ULONG UniStr_GetComponent(PCUNICODE_STRING Path, ULONG N, BOOLEAN SkipSeparator, PUNICODE_STRING Rest)
{
    if (Path == NULL || Path->Buffer == NULL || Rest == NULL || N == 0)
        return 0;
    ULONG Seen = 0;
    for (ULONG I = 0; I < UniCount(Path); I++) {
        if (Path->Buffer[I] == '\\' && ++Seen == N) {
            ULONG From = SkipSeparator ? I + 1 : I;
            MakeView(Rest, Path->Buffer + From, UniCount(Path) - From);
            return N;
        }
    }
    return 0;
}

BOOLEAN UniStr_LastComponentEquals(PCUNICODE_STRING Path, PCUNICODE_STRING Name, BOOLEAN AsPrefix)
{
    if (Path == NULL || Name == NULL || (Path->Length != 0 && Path->Buffer == NULL))
        return FALSE;
    ULONG Count = UniCount(Path), Start = Count;
    // Steps back to just after the last backslash. A path that ends in a backslash has an empty
    // last component, and one without a backslash is compared whole.
    while (Start > 0 && Path->Buffer[Start - 1] != '\\')
        Start--;
    ULONG ComponentCount = Count - Start, NameCount = UniCount(Name);
    if (AsPrefix ? ComponentCount < NameCount : ComponentCount != NameCount)
        return FALSE;
    for (ULONG I = 0; I < NameCount; I++) {
        WCHAR A = Path->Buffer[Start + I], B = Name->Buffer[I];
        if (A != B && RtlUpcaseUnicodeChar(A) != RtlUpcaseUnicodeChar(B))
            return FALSE;
    }
    return TRUE;
}

BOOLEAN UniStr_LastComponentIs(PCUNICODE_STRING Path, PCWSTR Name, BOOLEAN AsPrefix)
{
    if (Name == NULL)
        return FALSE;
    SIZE_T Count = TextLength(Name);
    // MakeView stores the byte length in a USHORT; a longer name would be cut short and could
    // match wrongly.
    if (Count > MAXUSHORT / sizeof(WCHAR))
        return FALSE;
    UNICODE_STRING View;
    MakeView(&View, Name, (ULONG)Count);
    return UniStr_LastComponentEquals(Path, &View, AsPrefix);
}

BOOLEAN Name_IsOwnerOrTmpFile(PCSTR Name)
{
    if (Name == NULL)
        return FALSE;
    // The second character is read only after the first one matched, so an empty name is not read
    // past its terminator. The prefix is expected at the very start, so Name has to be a bare file
    // name, not a path.
    if (Name[0] == '~' && Name[1] == '$')
        return TRUE;
    // The last dot decides, ignoring case: "a.TMP" matches, while "a.tmp.doc" does not.
    PCSTR Dot = Str_FindLastChar(Name, '.');
    return Dot != NULL && Str_Compare(Dot, ".tmp", TRUE) == 0;
}

// ---- Local names for server names ----

ULONG WStr_ReplaceInvalidNameChars(PWSTR Text, WCHAR Replacement, BOOLEAN KeepBlanks, BOOLEAN UpperCase)
{
    if (Text == NULL)
        return 0;
    return ReplaceInvalid(Text, TextLength(Text), Replacement, KeepBlanks, UpperCase);
}

ULONG Str_ReplaceInvalidNameChars(PCHAR Text, CHAR Replacement, BOOLEAN KeepBlanks, BOOLEAN UpperCase)
{
    if (Text == NULL)
        return 0;
    return ReplaceInvalid(Text, TextLength(Text), Replacement, KeepBlanks, UpperCase);
}

// Opening has to start with '<', while Closing is the part after its '<', beginning with '/' and
// ending in '>'. The closing name is looked up inside the opening tag rather than compared with
// all of it, which leaves room for attributes.
BOOLEAN UString_AngleTagsMatch(PCUNICODE_STRING Opening, PCUNICODE_STRING Closing)
{
    if (Opening == NULL || Closing == NULL || Opening->Length < sizeof(WCHAR) || Opening->Buffer[0] != '<')
        return FALSE;
    ULONG Count = UniCount(Closing);
    if (Count < 2 || Closing->Buffer[0] != '/' || Closing->Buffer[Count - 1] != '>')
        return FALSE;
    // First and Last trim blanks around the tag name, with Last one past its end. "/ b >" starts
    // with 1 and 4 and ends with 2 and 3, leaving "b".
    ULONG First = 1, Last = Count - 1;
    while (First < Last && Closing->Buffer[First] == ' ')
        First++;
    while (Last > First && Closing->Buffer[Last - 1] == ' ')
        Last--;
    UNICODE_STRING Name, Head, Tail;
    MakeView(&Name, Closing->Buffer + First, Last - First);
    return UString_SplitAtText(Opening, &Name, &Head, &Tail);
}

// Turns a name wrapped in a matching tag pair into its trimmed content between backquotes.
// STATUS_FILE_RENAMED reports that Name was changed, and STATUS_SUCCESS that it had no such form
// and was left alone.
NTSTATUS UString_UnquoteAngleName(UString* Name)
{
    if (Name == NULL || Name->Buffer == NULL || Name->Length < sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Whole = {Name->Length, Name->Length, Name->Buffer};
    ULONG Count = UniCount(&Whole);
    if (Whole.Buffer[0] != '<' || Whole.Buffer[Count - 1] != '>')
        return STATUS_SUCCESS;
    UNICODE_STRING Opening, Rest, Content, Closing;
    if (!UniStr_SplitAtFirstChar(&Whole, '>', &Opening, &Rest) || !UniStr_SplitAtLastChar(&Rest, '<', &Content, &Closing))
        return STATUS_SUCCESS;
    if (!UString_AngleTagsMatch(&Opening, &Closing))
        return STATUS_SUCCESS;
    // Control characters are trimmed along with blanks. Content " ab " ends with First = 1 and
    // Last = 3, so "ab" is kept; content with nothing else in it leaves the name as it was.
    ULONG First = 0, Last = UniCount(&Content);
    while (First < Last && IsBlankOrBelow(Content.Buffer[First]))
        First++;
    while (Last > First && IsBlankOrBelow(Content.Buffer[Last - 1]))
        Last--;
    if (First == Last)
        return STATUS_SUCCESS;
    UString Quoted;
    AString_Init(&Quoted);
    if (!UString_Assign(&Quoted, u"`", 1) || !UString_Append(&Quoted, Content.Buffer + First, (LONG)(Last - First)) ||
        !UString_Append(&Quoted, u"`", 1)) {
        AString_Free(&Quoted);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Content still points into Name's buffer, so Name may be freed only after Quoted is complete.
    // This order also leaves Name intact if building Quoted fails.
    AString_Free(Name);
    AString_MoveOwned(&Quoted, Name);
    return STATUS_FILE_RENAMED;
}

NTSTATUS UString_MakeValidFileName(UString* Name)
{
    NTSTATUS Status = UString_UnquoteAngleName(Name);
    // STATUS_FILE_RENAMED has error severity, so NT_SUCCESS rejects it and it needs its own test.
    // A NULL or empty name returns here, before Name is used below.
    if (!NT_SUCCESS(Status) && Status != STATUS_FILE_RENAMED)
        return Status;
    // Blanks and letter case are kept. Brackets that were not removed as a tag pair are replaced
    // like the other invalid characters, so "<a:b" becomes "^a^b".
    ULONG Changed = ReplaceInvalid(Name->Buffer, Name->Length / sizeof(WCHAR), (WCHAR)'^', TRUE, FALSE);
    return (Status == STATUS_FILE_RENAMED || Changed != 0) ? STATUS_FILE_RENAMED : STATUS_SUCCESS;
}

BOOLEAN UString_FromUtf8FileName(UString* Name, PCSTR Utf8, LONG Length, BOOLEAN KeepAsIs)
{
    BOOLEAN Done = UString_AssignUtf8(Name, Utf8, Length);
    // An empty name is skipped because UString_MakeValidFileName refuses it. The return value
    // reports the conversion from UTF-8 alone.
    if (Done && !KeepAsIs && Name->Length != 0)
        UString_MakeValidFileName(Name);
    return Done;
}

BOOLEAN UString_AppendPath(PCUNICODE_STRING Part1, PCUNICODE_STRING Part2, UString* Path)
{
    if (Path == NULL)
        return FALSE;
    // A separator is added only if Path does not end in one, so an empty Path starts with a
    // backslash. None is added between the parts: "\a" with "b" and "\c" gives "\a\b\c". On
    // failure Path may already hold some of the additions.
    if (Path->Length < sizeof(WCHAR) || Path->Buffer[Path->Length / sizeof(WCHAR) - 1] != '\\') {
        if (!UString_Append(Path, u"\\", 1))
            return FALSE;
    }
    if (Part1 != NULL && Part1->Length != 0 && !UString_AppendUniStr(Path, Part1))
        return FALSE;
    if (Part2 != NULL && Part2->Length != 0 && !UString_AppendUniStr(Path, Part2))
        return FALSE;
    return TRUE;
}

BOOLEAN UString_BuildPath(PCUNICODE_STRING First, PCUNICODE_STRING Part1, PCUNICODE_STRING Part2, UString* Path)
{
    if (Path == NULL || First == NULL)
        return FALSE;
    if (!UString_AssignUniStr(Path, First))
        return FALSE;
    return UString_AppendPath(Part1, Part2, Path);
}

// ---- Time ----

BOOLEAN Time_FromFields(PTIME_FIELDS Fields, PLARGE_INTEGER Time)
{
    if (Time == NULL)
        return FALSE;
    if (Fields == NULL || !RtlTimeFieldsToTime(Fields, Time)) {
        // Time is set to zero on failure, so Time_IsOlderThan can use it without checking the
        // result.
        Time->QuadPart = 0;
        return FALSE;
    }
    return TRUE;
}

// A slot is a fixed array that may be filled to its end without a terminator, so Chars bounds the
// scan.
ULONG WStr_SlotLength(const WCHAR* Slot, ULONG Chars)
{
    ULONG n = 0;
    while (n < Chars && Slot[n] != 0)
        n++;
    return n;
}

// The view borrows the slot, and its MaximumLength covers the whole of it, not just the text.
// Chars * 2 must fit a USHORT.
UNICODE_STRING UniStr_SlotView(const WCHAR* Slot, ULONG Chars)
{
    UNICODE_STRING View;
    View.Buffer = (PWCH)Slot;
    View.Length = (USHORT)(WStr_SlotLength(Slot, Chars) * sizeof(WCHAR));
    View.MaximumLength = (USHORT)(Chars * sizeof(WCHAR));
    return View;
}

LONGLONG Time_Now()
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    return Now.QuadPart;
}

// Period is in units of 100 nanoseconds, like the system time. Fields that cannot be converted
// give time 0, in the year 1601, so they count as older for ordinary periods.
BOOLEAN Time_IsOlderThan(PTIME_FIELDS Fields, LONGLONG Period)
{
    LARGE_INTEGER Then;
    Time_FromFields(Fields, &Then);
    return Time_Now() >= Then.QuadPart + Period;
}

// Returns TRUE if the full time passed and FALSE if WakeEvent ended the wait early. The caller
// must run at an IRQL where waiting is allowed, and PlvDevice must already be set.
BOOLEAN Util_SleepMs(ULONG Milliseconds)
{
    LARGE_INTEGER Timeout;
    // A negative timeout is relative to now, in units of 100 nanoseconds: 250 ms gives -2500000.
    // The cast comes before the minus, as negating the unsigned value would wrap.
    Timeout.QuadPart = -(LONGLONG)Milliseconds * 10000;
    return KeWaitForSingleObject(&PlvDevice->WakeEvent, Executive, KernelMode, FALSE, &Timeout) == STATUS_TIMEOUT;
}
