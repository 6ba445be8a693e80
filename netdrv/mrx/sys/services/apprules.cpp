/*
 * Answers two kinds of question: whether a program's image name stands in a built-in table or in a
 * list held by the device state, and whether a file name has the form of a temporary file. The
 * tables are compared as wide text through ImageName_Equals. The lists are compared as UTF-8
 * through AppList_MatchName, so an image must first pass ListName. The pattern tests judge the
 * form of the file name first; only when it fits and an image is given do they ask the program
 * tests whether the form counts for that program.
 */
#include "apprules.h"

#include "buffers.h"
#include "mime.h"
#include "pathutil.h"
#include "settings.h"
#include "textutil.h"

namespace {

// The entries of these tables carry their extension, so the fallback of ImageName_Equals for names
// without a dot does not apply to them: an image "WINWORD" is not found.
const PCWSTR OfficeApps[] = {u"WINWORD.EXE", u"EXCEL.EXE", u"POWERPNT.EXE", u"OUTLOOK.EXE", u"VISIO.EXE", u"MSPUB.EXE"};
const PCWSTR AcrobatApps[] = {u"AcroRd32.exe", u"Acrobat.exe"};
const PCWSTR AutoDeferApps[] = {u"NOTEPAD.EXE", u"MSPAINT.EXE", u"WINWORD.EXE",
                                u"EXCEL.EXE",   u"POWERPNT.EXE", u"OUTLOOK.EXE"};
const PCWSTR ShellAndMail[] = {u"EXPLORER.EXE", u"OUTLOOK.EXE"};

// Bytes of the UTF-8 buffer an image name is listed through.
constexpr ULONG ListNameBytes = 40;
constexpr ULONG ListNameMaxWideBytes = 80;
// Characters of a temporary-file extension, and its buffer.
constexpr ULONG TempExtensionChars = 16;
constexpr WCHAR RightToLeftOverride = 0x202E;

template <size_t N>
BOOLEAN InTable(const PCWSTR (&Table)[N], PCWSTR Image)
{
    if (Image == NULL)
        return FALSE;
    for (PCWSTR Name : Table)
        if (ImageName_Equals(Name, Image))
            return TRUE;
    return FALSE;
}

// The last '.' of [Text, Text + Length), or -1.
LONG LastDot(PCSTR Text, LONG Length)
{
    // Length is an exclusive end, so passing the position of one dot finds the dot before it;
    // AppList_MatchName relies on this. The signed index lets an empty text fall through to -1.
    for (LONG I = Length - 1; I >= 0; I--)
        if (Text[I] == '.')
            return I;
    return -1;
}

BOOLEAN SameText(PCSTR A, LONG ALength, PCSTR B, LONG BLength)
{
    // The lengths are compared first because the texts are slices without a terminator; otherwise
    // a mere prefix would count as equal.
    return ALength == BLength && Str_CompareN(A, B, (ULONG)ALength, TRUE) == 0;
}

BOOLEAN IsStar(PCSTR Text, LONG Length) { return Length == 1 && Text[0] == '*'; }

// The image as UTF-8 in Buffer; FALSE for names too long to be listed.
BOOLEAN ListName(PCWSTR Image, CHAR (&Buffer)[ListNameBytes])
{
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Image);
    // 80 bytes are 40 wide characters, so at most 39 pass; as ASCII they leave one byte of Buffer
    // for a terminator.
    return View.Length < ListNameMaxWideBytes && Buf_Utf8FromUniStr(Buffer, ListNameBytes, &View) == 1;
}

BOOLEAN IsHex(WCHAR C) { return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F'); }
BOOLEAN IsDigit(WCHAR C) { return C >= u'0' && C <= u'9'; }
BOOLEAN IsAlnum(WCHAR C) { return IsDigit(C) || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

// The part of a "[...]..." component after its last ']', when the component
// is longer than MinChars and begins with '['; else the whole component.
UNICODE_STRING AfterBracket(UNICODE_STRING Component, ULONG MinChars)
{
    ULONG Chars = Component.Length / sizeof(WCHAR);
    if (Chars <= MinChars || Component.Buffer[0] != u'[')
        return Component;
    // Searching from the end makes the last bracket count: "[a]b[2]x.tmp" yields "x.tmp". The
    // result points into the caller's text, and it is empty when ']' is the last character.
    for (ULONG I = Chars; I > 0; I--)
        if (Component.Buffer[I - 1] == u']') {
            Component.Buffer += I;
            Component.Length = (USHORT)((Chars - I) * sizeof(WCHAR));
            break;
        }
    return Component;
}

BOOLEAN HasTmpExtension(PCUNICODE_STRING Name) { return UniStr_ExtensionIs(Name, u".tmp"); }

BOOLEAN BeginsWith(PCUNICODE_STRING Text, PCWSTR Prefix, ULONG Chars)
{
    return Text->Length / sizeof(WCHAR) >= Chars && WStr_CompareN(Text->Buffer, Prefix, Chars, TRUE) == 0;
}

// Every character after Skip is accepted, and Separator occurs exactly twice.
template <typename Accept>
BOOLEAN TailHasTwo(PCWSTR Text, ULONG From, ULONG To, WCHAR Separator, Accept Accepted)
{
    ULONG Count = 0;
    for (ULONG I = From; I < To; I++) {
        // The separator is tested before Accepted, so the accepting function need not allow it.
        if (Text[I] == Separator)
            Count++;
        else if (!Accepted(Text[I]))
            return FALSE;
    }
    return Count == 2;
}

// The application pattern of a component with the ".tmp" extension.
BOOLEAN TmpComponentPasses(UNICODE_STRING Component)
{
    // The caller must have checked the ".tmp" extension. As ']' can then stand only before it, at
    // least four characters remain and the subtraction below cannot wrap.
    UNICODE_STRING Part = AfterBracket(Component, 12);
    ULONG Length = Part.Length / sizeof(WCHAR) - 4;  // without ".tmp"
    if (Length <= 3)
        return FALSE;
    if (Length <= 8) {
        // The first three characters are free and the rest must be hexadecimal: "~DF1A2B.tmp" has
        // a base of 7 characters and passes on "1A2B", while "abcnotes.tmp" fails at 'n'.
        for (ULONG I = 3; I < Length; I++)
            if (!IsHex(Part.Buffer[I]))
                return FALSE;
        return TRUE;
    }
    // The length is that of the part after the bracket, but the prefixes are sought in the whole
    // component, so an unwrapped name matches neither and passes. "acrolock1234.56789.0.tmp" has a
    // base of 20 characters and two dots among digits, so it passes. Bases of 9 to 18 or more than
    // 23 characters are not examined further.
    if (Length >= 19 && Length <= 23) {
        if (BeginsWith(&Component, u"acrolock", 8))
            return TailHasTwo(Component.Buffer, 8, Component.Length / sizeof(WCHAR) - 4, u'.', IsDigit);
        if (BeginsWith(&Component, u"A9R", 3))
            return TailHasTwo(Component.Buffer, 3, Component.Length / sizeof(WCHAR) - 4, u'_', IsAlnum);
    }
    return TRUE;
}

}  // namespace

BOOLEAN ImageName_Equals(PCWSTR TableName, PCWSTR Image)
{
    if (TableName == NULL || Image == NULL)
        return FALSE;
    if (WStr_Compare(TableName, Image, TRUE) == 0)
        return TRUE;
    UNICODE_STRING Table, View;
    RtlInitUnicodeString(&Table, TableName);
    RtlInitUnicodeString(&View, Image);
    ULONG TableChars = Table.Length / sizeof(WCHAR);
    // A table name without a dot also stands for the same name with ".exe": "WINWORD" has 7
    // characters and so matches only an image of 11 whose first 7 are equal.
    return UniStr_FindChar(&Table, u'.') < 0 && UniStr_ExtensionIs(&View, u".exe") &&
           View.Length / sizeof(WCHAR) == TableChars + 4 && WStr_CompareN(TableName, Image, TableChars, TRUE) == 0;
}

BOOLEAN ImageName_IsOfficeApp(PCWSTR Image) { return InTable(OfficeApps, Image); }
BOOLEAN ImageName_IsAcrobat(PCWSTR Image) { return InTable(AcrobatApps, Image); }
BOOLEAN ImageName_IsAutoDeferName(PCWSTR Image) { return InTable(AutoDeferApps, Image); }
BOOLEAN ImageName_IsExplorerOrOutlook(PCWSTR Image) { return InTable(ShellAndMail, Image); }
BOOLEAN ImageName_IsOutlook(PCWSTR Image) { return ImageName_Equals(u"OUTLOOK.EXE", Image); }

BOOLEAN ImageName_IsSafeSaveOrAcrobat(PlvDeviceState* State, PCWSTR Image)
{
    return ImageName_IsAcrobat(Image) || AppList_IsListed(State, PlvAppList_Safesave, Image);
}

BOOLEAN ImageName_IsSafeSaveApp(PlvDeviceState* State, PCWSTR Image)
{
    return ImageName_IsOfficeApp(Image) || ImageName_IsSafeSaveOrAcrobat(State, Image);
}

BOOLEAN AppList_MatchName(PCSTR Item, PCSTR Image)
{
    if (Item == NULL || Image == NULL)
        return FALSE;
    if (Str_Compare(Item, Image, TRUE) == 0)
        return TRUE;
    LONG ItemLength = (LONG)strlen(Item), ImageLength = (LONG)strlen(Image);
    LONG ItemDot = LastDot(Item, ItemLength), ImageDot = LastDot(Image, ImageLength);
    // An item without a dot, such as "winword", matches the image "winword.exe".
    if (ItemDot < 0)
        return ImageDot >= 0 && SameText(Image + ImageDot, ImageLength - ImageDot, ".exe", 4) &&
               SameText(Item, ItemLength, Image, ImageDot);
    if (ImageDot < 0 || !SameText(Item + ItemDot, ItemLength - ItemDot, Image + ImageDot, ImageLength - ImageDot))
        return FALSE;
    // From here both names need a second dot. Item "*.*.exe" against "report.pdf.exe" compares "*"
    // with "pdf" and "*" with "report". An item "*.exe" has no inner dot and so is no general
    // wildcard.
    LONG ItemInner = LastDot(Item, ItemDot), ImageInner = LastDot(Image, ImageDot);
    if (ItemInner < 0 || ImageInner < 0)
        return FALSE;
    PCSTR ItemSub = Item + ItemInner + 1, ImageSub = Image + ImageInner + 1;
    LONG ItemSubLength = ItemDot - ItemInner - 1, ImageSubLength = ImageDot - ImageInner - 1;
    // The slice starts one character early to take in the dot, giving ".pdf" in the example;
    // ImageInner is not negative here, so that dot exists. A star in this place matches only
    // extensions that the MIME lookup finds.
    ANSI_STRING Extension = {(USHORT)(ImageSubLength + 1), (USHORT)(ImageSubLength + 1), const_cast<PCHAR>(ImageSub - 1)};
    BOOLEAN SubMatches = SameText(ItemSub, ItemSubLength, ImageSub, ImageSubLength) ||
                         (IsStar(ItemSub, ItemSubLength) && Mime_ExtensionIndex(0, &Extension) >= 0);
    return SubMatches && (SameText(Item, ItemInner, Image, ImageInner) || IsStar(Item, ItemInner));
}

BOOLEAN AppList_IsListed(PlvDeviceState* State, PlvAppList List, PCWSTR Image)
{
    CHAR Name[ListNameBytes];
    ValueList* Items = State != NULL ? State->AppLists[List] : NULL;
    if (Items == NULL || Image == NULL || !ListName(Image, Name))
        return FALSE;
    // List positions count from 1 to Count inclusive.
    for (LONG N = 1; N <= Items->Count; N++)
        if (AppList_MatchName(ValueList_Get(Items, N), Name))
            return TRUE;
    return FALSE;
}

BOOLEAN AppList_IsUnsafeApp(PlvDeviceState* State, PCWSTR Image)
{
    if (Image == NULL)
        return FALSE;
    // After U+202E text is displayed from right to left, so the name shown can seem to end in
    // another extension. The test comes before the list, so it also holds for names too long to be
    // listed and without any list.
    for (PCWSTR C = Image; *C != 0; C++)
        if (*C == RightToLeftOverride)
            return TRUE;
    return AppList_IsListed(State, PlvAppList_Unsafe, Image);
}

BOOLEAN AppList_IsNotSyncReadApp(PlvDeviceState* State, PCWSTR Image)
{
    if (Image == NULL || ImageName_IsSafeSaveApp(State, Image))
        return FALSE;
    CHAR Name[ListNameBytes];
    // A missing list or a name too long to be listed answers TRUE, whereas a NULL image or a
    // safe-save program answers FALSE. State must not be NULL here.
    if (State->AppLists[PlvAppList_SyncRead] == NULL || !ListName(Image, Name))
        return TRUE;
    return !AppList_IsListed(State, PlvAppList_SyncRead, Image);
}

BOOLEAN AppList_IsTempExtension(PlvDeviceState* State, PCUNICODE_STRING Name)
{
    ValueList* Items = State != NULL ? State->AppLists[PlvAppList_TempFileExtensions] : NULL;
    UNICODE_STRING Extension;
    if (Items == NULL || Name == NULL || !UniStr_GetExtension(Name, &Extension))
        return FALSE;
    // The extension comes with its dot, while the list items are compared without one. At most 15
    // characters are accepted, leaving room for a terminator.
    Extension.Buffer++;
    Extension.Length -= sizeof(WCHAR);
    CHAR Text[TempExtensionChars];
    if (Extension.Length / sizeof(WCHAR) >= TempExtensionChars || Buf_Utf8FromUniStr(Text, sizeof Text, &Extension) != 1)
        return FALSE;
    for (LONG N = 1; N <= Items->Count; N++) {
        PCSTR Item = ValueList_Get(Items, N);
        if (Item != NULL && Str_Compare(Item, Text, TRUE) == 0)
            return TRUE;
    }
    return FALSE;
}

BOOLEAN Name_IsTempByPattern(PCUNICODE_STRING Name, PCWSTR Image)
{
    UNICODE_STRING Component;
    if (Name == NULL || !HasTmpExtension(Name) || !UniStr_GetFileName(Name, &Component))
        return FALSE;
    // A component of 13 characters or more must begin with '['; otherwise the empty part fails the
    // length test below. Without a bracket only 7 or 8 hexadecimal digits before ".tmp" pass, as
    // in "1A2B3C4D.tmp"; "[2]1A2B3C4D.tmp" passes through its 12-character part.
    UNICODE_STRING Part = Component.Length / sizeof(WCHAR) >= 13
                              ? (Component.Buffer[0] == u'[' ? AfterBracket(Component, 0) : UNICODE_STRING{})
                              : Component;
    ULONG Chars = Part.Length / sizeof(WCHAR);
    if (Chars <= 10)
        return FALSE;
    for (ULONG I = 0; I + 4 < Chars; I++)
        if (!IsHex(Part.Buffer[I]))
            return FALSE;
    // Without an image the form alone decides, which is what Name_IsTemp asks for.
    if (Image == NULL)
        return TRUE;
    // The name is a temporary one for some programs: the answer is the caller's.
    PsNoteAnswerForProcess();
    return ImageName_IsOfficeApp(Image);
}

BOOLEAN Name_IsTempByAppPattern(PlvDeviceState* State, PCUNICODE_STRING Name, PCWSTR Image, BOOLEAN SilentCheckin)
{
    UNICODE_STRING Component, Extension;
    if (Name == NULL || !UniStr_GetFileName(Name, &Component) || Component.Length == 0)
        return FALSE;
    if (UniStr_GetExtension(&Component, &Extension)) {
        if (!HasTmpExtension(&Component))
            return FALSE;
        // The administrator's option accepts any ".tmp" name and skips the pattern.
        if ((PlvAdminOptions & PLV_ADMIN_ANY_TMP_IS_TEMP) == 0 && !TmpComponentPasses(Component))
            return FALSE;
    } else {
        UNICODE_STRING Part = Component;
        // Without an extension, more than 8 characters are allowed only behind a bracket. Three
        // free characters must be followed by digits alone: "B5E10000" and "[1]B5E10000" pass,
        // "README12" fails at 'D'.
        if (Component.Length / sizeof(WCHAR) > 8) {
            if (Component.Buffer[0] != u'[')
                return FALSE;
            Part = AfterBracket(Component, 0);
        }
        ULONG Chars = Part.Length / sizeof(WCHAR);
        if (Chars <= 3)
            return FALSE;
        for (ULONG I = 3; I < Chars; I++)
            if (!IsDigit(Part.Buffer[I]))
                return FALSE;
    }
    if (Image == NULL)
        return TRUE;
    PsNoteAnswerForProcess();
    // This exclusion comes before the lists, so during a silent check-in Explorer and Outlook get
    // FALSE even when the safe-save list names them.
    if (SilentCheckin && ImageName_IsExplorerOrOutlook(Image))
        return FALSE;
    return ImageName_IsSafeSaveOrAcrobat(State, Image);
}

BOOLEAN Name_IsTemp(PlvDeviceState* State, PCUNICODE_STRING Name)
{
    // With a NULL image both tests return before they look at a program or at State.
    return Name_IsTempByPattern(Name, NULL) || Name_IsTempByAppPattern(State, Name, NULL, FALSE);
}

BOOLEAN Name_HasNonTmpExtension(PCUNICODE_STRING Name)
{
    if ((PlvAdminOptions & PLV_ADMIN_NON_TMP_EXTENSIONS) == 0 || Name == NULL || Name->Length == 0)
        return FALSE;
    // Answering the trailing dot here means that the extension below has a character after its
    // dot, so reading Buffer[1] stays inside the name. That character must be an ASCII letter or
    // digit: "draft.docx" gives TRUE, "draft.~x" and "draft.tmp" give FALSE.
    if (Name->Buffer[Name->Length / sizeof(WCHAR) - 1] == u'.')
        return TRUE;  // an extension of the dot alone
    UNICODE_STRING Extension;
    return UniStr_GetExtension(Name, &Extension) && IsAlnum(Extension.Buffer[1]) && !UniStr_ExtensionIs(Name, u".tmp");
}
