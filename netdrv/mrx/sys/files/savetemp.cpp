/*
 * Turns an owner file's name into a pattern and tests document names against it. PlvIsSaveTempName
 * cuts out the last component, looks its extension up in the office table and lets the row's
 * OwnerMarker choose how the document's name is rebuilt; PlvNameMatchesPattern reads the result.
 * The two share no state, only the pattern's form, so a change to the wildcards or lengths on one
 * side must be made on the other.
 */
#include "savetemp.h"

#include "astring.h"
#include "officeext.h"

namespace {

// Also keeps the reads of the first three characters in PlvIsSaveTempName inside the name.
constexpr ULONG MinNameChars = 6;
// Owner files of '?' rows keep the name whole below this stem length and
// drop one character of it at exactly this length.
constexpr ULONG ShortStemChars = 8;
// A '*' pattern is the 8-character stem form of a 3- or 4-letter extension.
constexpr ULONG StarPatternMin = 11;
constexpr ULONG StarPatternMax = 12;

// The result points into Text's buffer, so it is not freed and lives no longer than that buffer; a
// Skip past the end gives an empty view.
UNICODE_STRING Tail(PCUNICODE_STRING Text, ULONG Skip)
{
    ULONG Chars = Text->Length / sizeof(WCHAR);
    if (Skip > Chars)
        Skip = Chars;
    UNICODE_STRING View;
    View.Buffer = Text->Buffer + Skip;
    View.Length = View.MaximumLength = (USHORT)((Chars - Skip) * sizeof(WCHAR));
    return View;
}

UNICODE_STRING LastComponent(PCUNICODE_STRING Name)
{
    ULONG Chars = Name->Length / sizeof(WCHAR), Start = Chars;
    while (Start > 0 && Name->Buffer[Start - 1] != '\\')
        Start--;
    return Tail(Name, Start);
}

// The upper-cased copy of Text into Pattern.
BOOLEAN AssignUpper(UString* Pattern, PCUNICODE_STRING Text)
{
    if (!UString_AssignUniStr(Pattern, Text))
        return FALSE;
    UString_Upcase(Pattern);
    return TRUE;
}

// Drops the '~' that follows the dot of the pattern's extension (".~VSDX"
// becomes ".VSDX"), when the extension has more than two characters.
void DropExtensionTilde(UString* Pattern)
{
    ULONG Chars = Pattern->Length / sizeof(WCHAR), Dot = Chars;
    while (Dot > 0 && Pattern->Buffer[Dot - 1] != '.')
        Dot--;
    if (Dot == 0 || Chars - (Dot - 1) <= 2 || Pattern->Buffer[Dot] != '~')
        return;
    // For "PLAN.~VSDX", Chars is 10 and Dot is 5: four characters move down by one, the last place
    // is zeroed and 9 characters remain.
    RtlMoveMemory(Pattern->Buffer + Dot, Pattern->Buffer + Dot + 1, (Chars - Dot - 1) * sizeof(WCHAR));
    Pattern->Buffer[Chars - 1] = 0;
    Pattern->Length -= sizeof(WCHAR);
}

}  // namespace

BOOLEAN PlvIsSaveTempName(PCUNICODE_STRING Name, UString* Pattern)
{
    if (Name == NULL || Name->Buffer == NULL)
        return FALSE;
    UNICODE_STRING Last = LastComponent(Name);
    ULONG Chars = Last.Length / sizeof(WCHAR);
    if (Chars < MinNameChars || Last.Buffer[0] != '~' || Last.Buffer[1] != '$')
        return FALSE;
    ULONG Dot = Chars;
    while (Dot > 0 && Last.Buffer[Dot - 1] != '.')
        Dot--;
    if (Dot == 0)
        return FALSE;
    UNICODE_STRING Extension = Tail(&Last, Dot - 1);
    const PlvOfficeExtRow* Row = PlvOfficeExtTable_Find(&Extension);
    if (Row == NULL || (Row->Flags & PLV_OFFICE_EXT_NO_OWNER_FILES) != 0)
        return FALSE;
    if (Pattern == NULL)
        return TRUE;

    ULONG Stem = Dot - 1;
    UNICODE_STRING Source;
    BOOLEAN Made;
    switch (Row->OwnerMarker) {
    case PLV_OWNER_MARKER_PREFIX:
        if (Stem > ShortStemChars) {
            Made = AssignUpper(Pattern, &Last);
            for (ULONG i = 0; Made && i < Row->OwnerPrefixLength && i < Chars; i++)
                Pattern->Buffer[i] = '?';
            return Made;
        }
        if (Stem == ShortStemChars) {
            // Skipping one character leaves the '$' as the place for the '*': "~$cument.docx"
            // becomes "*CUMENT.DOCX", 12 characters long.
            Source = Tail(&Last, 1);
            Made = AssignUpper(Pattern, &Source);
            if (Made)
                Pattern->Buffer[0] = '*';
            return Made;
        }
        break;
    case PLV_OWNER_MARKER_DOLLAR:
        if (Last.Buffer[2] != '$')
            return TRUE;
        Source = Tail(&Last, 3);
        Made = AssignUpper(Pattern, &Source);
        if (Made)
            DropExtensionTilde(Pattern);
        return Made;
    default:
        break;
    }
    // Short stems and rows with another marker come here: "~$plan.docx" gives "PLAN.DOCX".
    Source = Tail(&Last, 2);
    return AssignUpper(Pattern, &Source);
}

BOOLEAN PlvNameMatchesPattern(PCUNICODE_STRING Pattern, PCUNICODE_STRING Name)
{
    if (Pattern == NULL || Name == NULL || Pattern->Length == 0)
        return FALSE;
    ULONG PatternChars = Pattern->Length / sizeof(WCHAR), NameChars = Name->Length / sizeof(WCHAR);
    const WCHAR* P = Pattern->Buffer;
    if (P[0] == '*') {
        // The lower limit ensures that the name holds at least Rest characters, so N below cannot
        // start before the buffer. "*CUMENT.DOCX" admits names of 11 to 13 characters.
        if (PatternChars < StarPatternMin || PatternChars > StarPatternMax || NameChars + 1 < PatternChars ||
            NameChars > PatternChars + 1)
            return FALSE;
        ULONG Rest = PatternChars - 1;
        const WCHAR* N = Name->Buffer + (NameChars - Rest);
        for (ULONG i = 0; i < Rest; i++)
            if (RtlUpcaseUnicodeChar(N[i]) != P[1 + i])
                return FALSE;
        return TRUE;
    }
    if (NameChars != PatternChars)
        return FALSE;
    for (ULONG i = 0; i < PatternChars; i++)
        if (P[i] != '?' && RtlUpcaseUnicodeChar(Name->Buffer[i]) != P[i])
            return FALSE;
    return TRUE;
}
