/*
 * Converts handle texts into an object number with a type number and back, and tells whether a
 * class is document-like or folder-like. Both directions search one table of built-in classes from
 * its top. When no row fits, parsing computes a type number from the class name's characters,
 * while the way back and the class tests ask the class list. The ANSI, counted and control-code
 * entry points copy or convert their text into a zeroed local buffer and end in HandleType_Lookup.
 * The folder and document tests end in ClassList_IsFolderType, differing in text form, mode and
 * where the map session comes from.
 */
#include "objhandle.h"

#include "astring.h"
#include "classlist.h"
#include "devstate.h"
#include "mapsession.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

namespace {

struct HandleTypeRow {
    // Written without the hyphen. Matching is by exact case, so "collection-12" does not find the
    // "Collection" row.
    PCWSTR ClassName;
    ULONG TypeNumber;
    // Ends up in the upper 16 bits of the HandleName_ClassAndKind answer.
    USHORT ClassCode;
    // One HANDLE_KIND_ bit. ClassList_IsFolderType masks it, while HandleName_IsCollectionW
    // compares it as a whole, so a row with two bits set would pass the first and fail the second.
    USHORT Kind;
};

// "File" stands before "Document" with the same type number, so a type
// number turns back into the local name.
const HandleTypeRow HandleTypeTable[] = {
    {u"File", 3, 0x78, HANDLE_KIND_DOCUMENT},
    {u"Collection", 2, 0x02, HANDLE_KIND_FOLDER},
    {u"Workspace", 20, 0x79, HANDLE_KIND_FOLDER},
    {u"User", 14, 0x83, HANDLE_KIND_OTHER},
    {u"Group", 15, 0x84, HANDLE_KIND_OTHER},
    {u"MailMessage", 19, 0x7B, HANDLE_KIND_OTHER},
    {u"Calendar", 5, 0x7C, HANDLE_KIND_OTHER},
    {u"BulletinBoard", 6, 0x7D, HANDLE_KIND_OTHER},
    {u"Document", 3, 0x78, HANDLE_KIND_DOCUMENT},
    {u"URL", 7, 0x81, HANDLE_KIND_OTHER},
    {u"Wiki", 21, 0x80, HANDLE_KIND_OTHER},
    {u"Weblog", 22, 0x7F, HANDLE_KIND_OTHER},
    {u"Event", 10, 0x82, HANDLE_KIND_OTHER},
    {u"Bulletin", 8, 0x7E, HANDLE_KIND_OTHER},
};

// Base types of the class list searched for a custom class's type number.
const ULONG CustomClassBaseTypes[] = {3, 2, 20};

// Length counts bytes, so a 26-byte text has 13 characters. An odd trailing byte is dropped by the
// division.
ULONG Chars(PCUNICODE_STRING Text)
{
    return Text->Length / sizeof(WCHAR);
}

// Signed decimal; digits stop at the first other character, none give 0.
ULONG ParseDecimal(PCWCH Text, ULONG Count)
{
    ULONG I = 0;
    BOOLEAN Negative = FALSE;
    if (I < Count && (Text[I] == '-' || Text[I] == '+')) {
        Negative = Text[I] == '-';
        I++;
    }
    // The value wraps at 32 bits: "4294967297" gives 1. "12abc" gives 12, because the loop stops
    // at the "a".
    ULONG Value = 0;
    for (; I < Count && Text[I] >= '0' && Text[I] <= '9'; I++)
        Value = Value * 10 + (ULONG)(Text[I] - '0');
    // A negative number is kept as its two's complement: "-5" becomes 0xFFFFFFFB, which
    // HandleName_ToLocalName prints as -5 again through its cast to LONG.
    return Negative ? 0u - Value : Value;
}

// The hyphen that HandleName_Split demands right after the name keeps longer names apart:
// "Documents-5" has an "s" where "Document" needs its hyphen, so no row matches. Rest is filled
// for the matching row only.
const HandleTypeRow* FindRowByPrefix(PCUNICODE_STRING Handle, PUNICODE_STRING Rest)
{
    for (const HandleTypeRow& Row : HandleTypeTable) {
        if (HandleName_Split(Handle, Row.ClassName, Rest))
            return &Row;
    }
    return NULL;
}

// Compares a counted class part, which has no terminator of its own, with a whole name, ignoring
// case. The lengths have to agree first, which also keeps the loop inside both texts.
BOOLEAN IsDocumentOrFile(PCWCH Class, ULONG Count, PCWSTR Name)
{
    ULONG NameCount = (ULONG)wcslen(Name);
    if (Count != NameCount)
        return FALSE;
    for (ULONG I = 0; I < Count; I++) {
        if (RtlUpcaseUnicodeChar(Class[I]) != RtlUpcaseUnicodeChar(Name[I]))
            return FALSE;
    }
    return TRUE;
}

// Replaces the class part before the last "-" by To when it is From.
NTSTATUS ReplaceClass(PCUNICODE_STRING Handle, PCWSTR From, PCWSTR To, UString* Result)
{
    if (Handle == NULL || Result == NULL)
        return STATUS_INVALID_PARAMETER;
    ULONG Count = Handle->Buffer != NULL ? Chars(Handle) : 0;
    // Stays -1 when the text has no hyphen; such a text is copied unchanged. The last hyphen
    // counts, so in "File-1-2" the class part is "File-1", which is not "File", and the text is
    // copied too.
    LONG Hyphen = -1;
    for (ULONG I = 0; I < Count; I++) {
        if (Handle->Buffer[I] == '-')
            Hyphen = (LONG)I;
    }
    BOOLEAN Ok;
    if (Hyphen >= 0 && IsDocumentOrFile(Handle->Buffer, (ULONG)Hyphen, From)) {
        // The appended tail starts at the hyphen itself. For "file-12" the hyphen is at 4 and the
        // tail has 7 - 4 = 3 characters, so "Document" plus "-12" gives "Document-12".
        Ok = UString_Assign(Result, To, -1) &&
             UString_Append(Result, Handle->Buffer + Hyphen, (LONG)(Count - (ULONG)Hyphen));
    } else {
        Ok = UString_Assign(Result, Handle->Buffer != NULL ? Handle->Buffer : u"", (LONG)Count);
    }
    if (!Ok) {
        // Drops whatever the assignment already stored when the append fails, so the caller gets
        // no half-built name.
        AString_Free(Result);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

}  // namespace

// The position factor makes the order of the characters count: "AB" gives 1 * 65 + 2 * 66 = 197,
// "BA" gives 1 * 66 + 2 * 65 = 196. A null text gives 0.
ULONG HandleName_WeightedSum(PCWSTR Text, ULONG Count)
{
    ULONG Sum = 0;
    for (ULONG I = 0; Text != NULL && I < Count; I++)
        Sum += (I + 1) * (ULONG)Text[I];
    return Sum;
}

// Rest becomes a view into Handle's buffer, not a copy, so it is usable only as long as that
// buffer and need not be terminated at its Length. The comparison is case-sensitive.
BOOLEAN HandleName_Split(PCUNICODE_STRING Handle, PCWSTR ClassName, PUNICODE_STRING Rest)
{
    if (Handle == NULL || Handle->Buffer == NULL || ClassName == NULL)
        return FALSE;
    ULONG ClassCount = (ULONG)wcslen(ClassName);
    ULONG Count = Chars(Handle);
    // The length test has to come first, since it makes the index ClassCount valid. "Document-"
    // passes with 9 characters against 8 and leaves an empty Rest.
    if (Count <= ClassCount || Handle->Buffer[ClassCount] != '-')
        return FALSE;
    if (RtlCompareMemory(Handle->Buffer, ClassName, ClassCount * sizeof(WCHAR)) != ClassCount * sizeof(WCHAR))
        return FALSE;
    if (Rest != NULL) {
        Rest->Buffer = Handle->Buffer + ClassCount + 1;
        // For "Collection-12" this is 13 - 10 - 1 = 2 characters, or 4 bytes.
        Rest->Length = (USHORT)((Count - ClassCount - 1) * sizeof(WCHAR));
        Rest->MaximumLength = Rest->Length;
    }
    return TRUE;
}

BOOLEAN HandleName_SplitWide(PCWSTR Handle, PCWSTR ClassName, PCWSTR* Rest)
{
    if (Handle == NULL)
        return FALSE;
    UNICODE_STRING View;
    if (!NT_SUCCESS(RtlInitUnicodeStringEx(&View, Handle)))
        return FALSE;
    UNICODE_STRING After;
    if (!HandleName_Split(&View, ClassName, &After))
        return FALSE;
    // The view runs to the end of a terminated text, so this pointer is itself a terminated string
    // inside Handle.
    if (Rest != NULL)
        *Rest = After.Buffer;
    return TRUE;
}

// "Collection-12" gives 0x02 << 16 | 0x2 = 0x20002 with type number 2. Callers that want just the
// kind mask the answer with 0xFFFF.
ULONG HandleName_ClassAndKind(PCUNICODE_STRING Handle, PULONG TypeNumber)
{
    const HandleTypeRow* Row = FindRowByPrefix(Handle, NULL);
    if (TypeNumber != NULL)
        *TypeNumber = Row != NULL ? Row->TypeNumber : 0;
    return Row != NULL ? (ULONG)Row->ClassCode << 16 | Row->Kind : HANDLE_KIND_UNKNOWN;
}

// Tests the folder kind and not the one class, so "Workspace-4" answers TRUE as well. A class
// outside the table answers FALSE, whatever the class list holds.
BOOLEAN HandleName_IsCollectionW(PCWSTR Handle)
{
    UNICODE_STRING View;
    if (Handle == NULL || !NT_SUCCESS(RtlInitUnicodeStringEx(&View, Handle)))
        return FALSE;
    return (HandleName_ClassAndKind(&View, NULL) & 0xFFFF) == HANDLE_KIND_FOLDER;
}

BOOLEAN HandleType_Lookup(PCWSTR Handle, PlvHandleNumber* Record)
{
    if (Record == NULL)
        return FALSE;
    // Cleared before the handle is checked, so that a FALSE answer leaves zeros. The counted
    // variants rely on this and pass a null handle just to clear the record.
    Record->ObjectNumber = 0;
    Record->TypeNumber = 0;
    UNICODE_STRING View;
    if (Handle == NULL || Handle[0] == 0 || !NT_SUCCESS(RtlInitUnicodeStringEx(&View, Handle)))
        return FALSE;
    UNICODE_STRING Rest;
    const HandleTypeRow* Row = FindRowByPrefix(&View, &Rest);
    if (Row != NULL) {
        Record->ObjectNumber = ParseDecimal(Rest.Buffer, Chars(&Rest));
        Record->TypeNumber = Row->TypeNumber;
        return TRUE;
    }
    // The table has no such class, so the name's weighted sum serves as type number. The class
    // ends at the first hyphen here: "AB-7" gives type 197 and object 7. Without a hyphen the
    // whole text is summed and the object number stays 0.
    ULONG Count = Chars(&View);
    ULONG Hyphen = 0;
    while (Hyphen < Count && Handle[Hyphen] != '-')
        Hyphen++;
    Record->TypeNumber = HandleName_WeightedSum(Handle, Hyphen);
    if (Hyphen < Count)
        Record->ObjectNumber = ParseDecimal(Handle + Hyphen + 1, Count - Hyphen - 1);
    return TRUE;
}

BOOLEAN HandleType_LookupAnsi(PCSTR Handle, PlvHandleNumber* Record)
{
    if (Handle == NULL) {
        return HandleType_Lookup(NULL, Record);
    }
    ANSI_STRING View;
    ULONG Length = Str_Length(Handle);
    View.Buffer = (PCHAR)Handle;
    // The counted length is a USHORT. Capping keeps a long text from wrapping to a short length
    // that could pass; the capped length is still far too long for the buffer of
    // HandleType_LookupCountedAnsi, which refuses it.
    View.Length = (USHORT)(Length > MAXUSHORT ? MAXUSHORT : Length);
    View.MaximumLength = View.Length;
    return HandleType_LookupCountedAnsi(&View, Record);
}

BOOLEAN HandleType_LookupCountedAnsi(PCANSI_STRING Handle, PlvHandleNumber* Record)
{
    WCHAR Buffer[HANDLE_TEXT_BUFFER_BYTES / sizeof(WCHAR)] = {};
    if (Handle != NULL && Handle->Buffer != NULL && Handle->Length != 0) {
        ULONG Written = 0;
        // One character stays zero as the terminator.
        NTSTATUS Status = RtlMultiByteToUnicodeN(Buffer, sizeof(Buffer) - sizeof(WCHAR), &Written, Handle->Buffer, Handle->Length);
        // The conversion may stop early when the buffer is full, so the written size is checked
        // too: 79 bytes become 158 and pass, while 80 bytes would need 160 and are refused instead
        // of being looked up cut short.
        if (!NT_SUCCESS(Status) || Written < Handle->Length * sizeof(WCHAR)) {
            HandleType_Lookup(NULL, Record);
            return FALSE;
        }
    }
    return HandleType_Lookup(Buffer, Record);
}

BOOLEAN HandleType_LookupUniStr(PCUNICODE_STRING Handle, PlvHandleNumber* Record)
{
    WCHAR Buffer[HANDLE_TEXT_BUFFER_BYTES / sizeof(WCHAR)] = {};
    if (Handle == NULL || Handle->Buffer == NULL || Handle->Length == 0 ||
        Handle->Length > HANDLE_TEXT_BUFFER_BYTES - sizeof(WCHAR)) {
        HandleType_Lookup(NULL, Record);
        return FALSE;
    }
    // A counted string need not be terminated. The size limit checked above leaves at least one
    // zero character behind the copy, which HandleType_Lookup needs to find the end.
    RtlCopyMemory(Buffer, Handle->Buffer, Handle->Length);
    return HandleType_Lookup(Buffer, Record);
}

NTSTATUS HandleType_Ioctl(PCVOID Input, ULONG InputLength, PVOID Output, ULONG OutputLength, PULONG Information)
{
    // Cleared first so that every refusal reports zero bytes.
    if (Information != NULL)
        *Information = 0;
    if (InputLength > HANDLE_TEXT_MAX_BYTES || (Input == NULL && InputLength != 0) || Output == NULL ||
        OutputLength < sizeof(PlvHandleNumber))
        return STATUS_INVALID_PARAMETER;
    // One character more than the input can fill, so that an odd-length
    // input still ends in a whole zero character.
    WCHAR Buffer[HANDLE_TEXT_BUFFER_BYTES / sizeof(WCHAR) + 1] = {};
    if (InputLength != 0)
        RtlCopyMemory(Buffer, Input, InputLength);
    // Filled locally and copied out after a successful lookup, so a refused input leaves Output
    // untouched. Empty input leaves the buffer zeroed and is refused by the lookup.
    PlvHandleNumber Record;
    if (!HandleType_Lookup(Buffer, &Record))
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Output, &Record, sizeof(Record));
    if (Information != NULL)
        *Information = sizeof(Record);
    return STATUS_SUCCESS;
}

BOOLEAN HandleName_HasNumberPart(PCWSTR Text)
{
    if (Text == NULL)
        return FALSE;
    // Just the presence of a character is tested, not that it is a digit: "Document-x" passes and
    // "Document-" does not.
    PCWSTR Hyphen = wcsrchr(Text, u'-');
    return Hyphen != NULL && Hyphen[1] != 0;
}

NTSTATUS HandleName_ToLocalName(const PlvHandleNumber* Record, PWCHAR Buffer, ULONG Size)
{
    if (Record == NULL || Buffer == NULL || Size == 0)
        return STATUS_INVALID_PARAMETER;
    Buffer[0] = 0;
    // The first row with the type number wins, so type 3 with object 5 gives "File-5" and not
    // "Document-5". A buffer too small for the name returns the print function's failure status.
    for (const HandleTypeRow& Row : HandleTypeTable) {
        if (Row.TypeNumber == Record->TypeNumber) {
            NTSTATUS Status = RtlStringCchPrintfW(Buffer, Size, u"%s-%d", Row.ClassName, (LONG)Record->ObjectNumber);
            return NT_SUCCESS(Status) ? STATUS_SUCCESS : Status;
        }
    }
    // Custom classes: entries are kept per server and none is named here, so
    // only an entry without server key could answer.
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    // The base types are tried in array order and the first hit is printed. After three misses the
    // status of the last search is returned; without a device it is still STATUS_NO_SUCH_FILE.
    for (ULONG BaseType : CustomClassBaseTypes) {
        if (PlvDevice == NULL)
            break;
        UString Name;
        AString_Init(&Name);
        Status = ClassList_FindByHash(PlvDevice, "", BaseType, Record->TypeNumber, &Name);
        if (NT_SUCCESS(Status)) {
            Status = RtlStringCchPrintfW(Buffer, Size, u"%wZ-%d", (PCUNICODE_STRING)&Name, (LONG)Record->ObjectNumber);
            AString_Free(&Name);
            return NT_SUCCESS(Status) ? STATUS_SUCCESS : Status;
        }
    }
    return Status;
}

NTSTATUS HandleName_ToLocalNameUniStr(const PlvHandleNumber* Record, PANSI_STRING Name)
{
    // Both numbers zero is what a failed lookup leaves behind, so such a record is refused. A zero
    // in just one of them is accepted.
    if (Record == NULL || Name == NULL || (Record->ObjectNumber == 0 && Record->TypeNumber == 0))
        return STATUS_INVALID_PARAMETER;
    WCHAR Buffer[HANDLE_TEXT_BUFFER_BYTES / sizeof(WCHAR)];
    NTSTATUS Status = HandleName_ToLocalName(Record, Buffer, RTL_NUMBER_OF(Buffer));
    if (!NT_SUCCESS(Status))
        return Status;
    AString Text;
    AString_Init(&Text);
    if (!AString_AssignWide(&Text, Buffer, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    *Name = Text;
    // The buffer now belongs to the caller through Name, so Text must not be freed here.
    return STATUS_SUCCESS;
}

NTSTATUS HandleName_ToLocalNameRecord(const PlvHandleNumber* Record, UString* Name)
{
    if (Record == NULL || Name == NULL || (Record->ObjectNumber == 0 && Record->TypeNumber == 0))
        return STATUS_INVALID_PARAMETER;
    WCHAR Buffer[HANDLE_TEXT_BUFFER_BYTES / sizeof(WCHAR)];
    NTSTATUS Status = HandleName_ToLocalName(Record, Buffer, RTL_NUMBER_OF(Buffer));
    if (!NT_SUCCESS(Status))
        return Status;
    if (!UString_Assign(Name, Buffer, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

NTSTATUS HandleName_FileToDocument(PCUNICODE_STRING Handle, UString* Result)
{
    return ReplaceClass(Handle, u"File", u"Document", Result);
}

NTSTATUS HandleName_DocumentToFile(PCUNICODE_STRING Handle, UString* Result)
{
    return ReplaceClass(Handle, u"Document", u"File", Result);
}

LONG UniStr_CountComponentSeparators(PCUNICODE_STRING Path)
{
    if (Path == NULL)
        return -1;
    LONG Count = 0;
    BOOLEAN InComponent = FALSE;
    for (ULONG I = 0; Path->Buffer != NULL && I < Chars(Path); I++) {
        if (Path->Buffer[I] == '\\') {
            // Adds 1 only when a component came just before, so leading and doubled backslashes
            // add nothing: "\a\\b\" counts 2, one after "a" and one after "b".
            Count += InComponent;
            InComponent = FALSE;
        } else {
            InComponent = TRUE;
        }
    }
    return Count;
}

// A null buffer gets a capacity of 0 whatever Size says, so the string never claims room it does
// not have.
void UniStr_InitBuffer(PUNICODE_STRING String, PWCH Buffer, USHORT Size)
{
    String->Buffer = Buffer;
    String->Length = 0;
    String->MaximumLength = Buffer != NULL ? Size : 0;
}

// Points into the FCB itself, so the result must not be freed and lasts only as long as the FCB.
PUNICODE_STRING Fcb_GetAltName(PMRX_FCB Fcb)
{
    return Fcb != NULL ? &static_cast<PFCB>(Fcb)->PrivateAlreadyPrefixedName : NULL;
}

namespace {

// The class part is in the server's list of one of the base types. Any
// failure (no map, no server key, no entry) answers FALSE.
BOOLEAN CustomClassIn(PlvDeviceState* State, const PlvMapSession* Session, PCWCH Class, ULONG Count, ULONG Mode)
{
    if (Session == NULL || Session->ServerMap == NULL || Count == 0)
        return FALSE;
    AString Key, Name;
    // Both strings are initialised before anything can fail, because the two frees at the end run
    // on every path from here, including one where Name was never filled.
    AString_Init(&Key);
    AString_Init(&Name);
    BOOLEAN Found = FALSE;
    if (NT_SUCCESS(ClassList_ServerKeyOfMap(Session->ServerMap, &Key)) &&
        AString_AssignWide(&Name, Class, (LONG)Count)) {
        if (Mode == HANDLE_MODE_DOCUMENT) {
            Found = NT_SUCCESS(ClassList_Contains(State, Key.Buffer, CLASSLIST_BASE_DOCUMENT, Name.Buffer));
        } else {
            // Any mode other than document lands here and accepts a class listed under either
            // folder base.
            Found = NT_SUCCESS(ClassList_Contains(State, Key.Buffer, CLASSLIST_BASE_COLLECTION, Name.Buffer)) ||
                    NT_SUCCESS(ClassList_Contains(State, Key.Buffer, CLASSLIST_BASE_WORKSPACE, Name.Buffer));
        }
    }
    AString_Free(&Name);
    AString_Free(&Key);
    return Found;
}

// Characters before the last "-"; FALSE without one.
BOOLEAN ClassPart(PCWCH Text, ULONG Count, PULONG ClassCount)
{
    // Searches backwards so that a class name may contain hyphens: "My-Class-7" gives 8
    // characters, "My-Class". Without a hyphen the count covers the whole text, which callers that
    // do not require one use as the class.
    for (ULONG I = Count; I > 0; I--) {
        if (Text[I - 1] == '-') {
            *ClassCount = I - 1;
            return TRUE;
        }
    }
    *ClassCount = Count;
    return FALSE;
}

// Takes a bare class without hyphen, unlike FindRowByPrefix. The length has to match exactly, so
// neither a shortened nor a lengthened name finds a row.
const HandleTypeRow* FindRowByClass(PCWCH Class, ULONG Count)
{
    for (const HandleTypeRow& Row : HandleTypeTable) {
        if (wcslen(Row.ClassName) == Count && RtlEqualMemory(Row.ClassName, Class, Count * sizeof(WCHAR)))
            return &Row;
    }
    return NULL;
}

BOOLEAN IsFolderWide(PlvDeviceState* State, PCWSTR Text, ULONG Mode, BOOLEAN HyphenRequired,
                     const PlvMapSession* Session)
{
    UNICODE_STRING View;
    if (Text == NULL || !NT_SUCCESS(RtlInitUnicodeStringEx(&View, Text)))
        return FALSE;
    return ClassList_IsFolderType(State, &View, Mode, HyphenRequired, Session);
}

}  // namespace

// A table class answers whatever the mode: "User-4" gives 14 in both. For other classes the mode
// picks the list to search, and a mode that is neither document nor folder gives 0.
USHORT HandleName_TypeNumber(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle, ULONG Mode)
{
    UNICODE_STRING View;
    if (Handle == NULL || Handle[0] == 0 || !NT_SUCCESS(RtlInitUnicodeStringEx(&View, Handle)))
        return 0;
    const HandleTypeRow* Row = FindRowByPrefix(&View, NULL);
    if (Row != NULL)
        return (USHORT)Row->TypeNumber;
    ULONG Count = 0;
    if (!ClassPart(View.Buffer, Chars(&View), &Count))
        return 0;
    if (Mode == HANDLE_MODE_DOCUMENT && CustomClassIn(State, Session, View.Buffer, Count, Mode))
        return CLASSLIST_BASE_DOCUMENT;
    if (Mode == HANDLE_MODE_FOLDER && CustomClassIn(State, Session, View.Buffer, Count, Mode))
        return CLASSLIST_BASE_COLLECTION;
    return 0;
}

BOOLEAN ClassList_IsFolderType(PlvDeviceState* State, PCUNICODE_STRING Text, ULONG Mode, BOOLEAN HyphenRequired,
                               const PlvMapSession* Session)
{
    if (Text == NULL || Text->Buffer == NULL || Chars(Text) == 0)
        return FALSE;
    ULONG Count = 0;
    // ClassPart has to run even when no hyphen is required, since it sets Count; keep it left of
    // the "&&".
    if (!ClassPart(Text->Buffer, Chars(Text), &Count) && HyphenRequired)
        return FALSE;
    const HandleTypeRow* Row = FindRowByClass(Text->Buffer, Count);
    // The table's answer is final. "Collection-12" is TRUE in folder mode (2 & 2) and FALSE in
    // document mode (2 & 1), and a kind of 4, as for "User", is FALSE in both.
    if (Row != NULL)
        return (Row->Kind & (Mode == HANDLE_MODE_DOCUMENT ? HANDLE_KIND_DOCUMENT : HANDLE_KIND_FOLDER)) != 0;
    if ((State->GlobalUserFlags & PLV_GENERAL_ACCEPT_ALL_CERTS) == 0)
        return FALSE;
    return CustomClassIn(State, Session, Text->Buffer, Count, Mode);
}

BOOLEAN ClassList_IsFolderHandle(PlvDeviceState* State, PCWSTR Text, PRX_CONTEXT RxContext)
{
    return IsFolderWide(State, Text, HANDLE_MODE_FOLDER, TRUE, RxContext_GetMapSession(RxContext));
}

// Despite the name, TRUE means document-like here: "Document-5" passes and "Collection-12" does
// not. ClassList_IsFolderForContext and ClassList_IsFolderForSession use the same mode.
BOOLEAN ClassList_IsFolderHandle1(PlvDeviceState* State, PCWSTR Text, PRX_CONTEXT RxContext)
{
    return IsFolderWide(State, Text, HANDLE_MODE_DOCUMENT, TRUE, RxContext_GetMapSession(RxContext));
}

BOOLEAN ClassList_IsFolderName(PlvDeviceState* State, PCWSTR Text, const PlvMapSession* Session)
{
    return IsFolderWide(State, Text, HANDLE_MODE_FOLDER, TRUE, Session);
}

BOOLEAN ClassList_IsFolderAnsi(PlvDeviceState* State, PCSTR Text)
{
    UString Wide;
    AString_Init(&Wide);
    if (Text == NULL || !UString_AssignAnsi(&Wide, Text, -1))
        return FALSE;
    BOOLEAN Result = ClassList_IsFolderType(State, &Wide, HANDLE_MODE_FOLDER, TRUE, NULL);
    AString_Free(&Wide);
    return Result;
}

BOOLEAN ClassList_IsFolderForContext(PlvDeviceState* State, PCUNICODE_STRING Text, PRX_CONTEXT RxContext)
{
    return ClassList_IsFolderType(State, Text, HANDLE_MODE_DOCUMENT, TRUE, RxContext_GetMapSession(RxContext));
}

BOOLEAN ClassList_IsFolderForSession(PlvDeviceState* State, PCUNICODE_STRING Text, const PlvMapSession* Session)
{
    return ClassList_IsFolderType(State, Text, HANDLE_MODE_DOCUMENT, TRUE, Session);
}

// With no hyphen required, a bare "Collection" is accepted as a class, where the other wrappers
// answer FALSE.
BOOLEAN ClassList_IsFolderWStr(PlvDeviceState* State, PCWSTR Text, ULONG Mode, const PlvMapSession* Session)
{
    return IsFolderWide(State, Text, Mode, FALSE, Session);
}
