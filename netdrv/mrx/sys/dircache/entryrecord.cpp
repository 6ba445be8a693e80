/*
 * Builds, checks and edits directory entries: fixed fields followed by one area that holds five
 * strings, each found through an offset in characters and a length in bytes. The builders end in
 * BuildRecord, which checks the limits, sizes a zeroed block, copies a template's fixed fields and
 * packs the strings. Readers take views into the record instead of copies, so the record must
 * outlive them and must be well formed. Shortening a string in place leaves a gap, which
 * PlvDirEntry_Compact can close afterwards.
 */
#include "entryrecord.h"

#include "astring.h"
#include "objhandle.h"
#include "pool.h"
#include "textutil.h"

namespace {

// Bytes of the fixed fields: everything in front of the packed strings.
constexpr ULONG FixedFieldBytes = offsetof(PlvDirEntry, ObjectHandle);

ULONG Chars(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL ? Text->Length / sizeof(WCHAR) : 0; }

// The strings of a record in the packing order.
struct PackingOrder {
    // Texts[I] goes to Slots[I]; LongName stands before ParentHandles here, unlike in the
    // builders' parameter lists.
    PCUNICODE_STRING Texts[5];
    PackedString* Slots[5];
};

void Order_Init(PackingOrder* Order, PlvDirEntry* Entry, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING LongName,
                PCUNICODE_STRING ParentHandles, PCUNICODE_STRING ShortName, PCUNICODE_STRING Title)
{
    *Order = {{ObjectHandle, LongName, ParentHandles, ShortName, Title},
              {&Entry->ObjectHandle, &Entry->LongName, &Entry->ParentHandles, &Entry->ShortName, &Entry->Title}};
}

// Packs the first Count texts from the start of the area; the area is
// zero-filled.
void Order_Pack(const PackingOrder* Order, PlvDirEntry* Entry, ULONG Count)
{
    // Cursor carries the position in characters from one text to the next. With Count 4 the Title
    // slot is not touched and stays {0, 0} in a zeroed record.
    ULONG Cursor = 0;
    for (ULONG I = 0; I < Count; I++)
        PackedString_PutUniStr(Order->Texts[I], Order->Slots[I], PlvDirEntry_TextArea(Entry), &Cursor);
}

// The string area the packing needs, in characters: every text and its NUL.
// FALSE when an offset would not fit 16 bits.
BOOLEAN Order_AreaChars(PCUNICODE_STRING const* Texts, PULONG Count)
{
    ULONG Cursor = 0;
    for (ULONG I = 0; I < 5; I++) {
        // Checks where a string would start, not where it ends. Two texts of 32767 characters move
        // the cursor to 32768 and then 65536, so the third is refused. The sum itself cannot
        // overflow, as five texts add at most 163840.
        if (Cursor > MAXUSHORT)
            return FALSE;
        Cursor += Chars(Texts[I]) + 1;
    }
    *Count = Cursor;
    return TRUE;
}

void View_FromText(PUNICODE_STRING View, PCWSTR Text)
{
    View->Buffer = const_cast<PWCH>(Text);
    SIZE_T Count = Text != NULL ? WStr_Length(Text) : 0;
    View->Length = View->MaximumLength = (USHORT)(Count * sizeof(WCHAR));
}

BOOLEAN Text_Fits(PCWSTR Text)
{
    return Text == NULL || WStr_Length(Text) <= USTRING_MAX_CHARS;
}

}  // namespace

BOOLEAN PlvDirEntry_IsWellFormed(const PlvDirEntry* Entry, ULONG Available)
{
    if (Entry == NULL || Available < PLV_DIR_ENTRY_HEAD || Entry->Size < PLV_DIR_ENTRY_HEAD || Entry->Size > Available)
        return FALSE;
    ULONG AreaBytes = Entry->Size - PLV_DIR_ENTRY_HEAD;
    const PackedString* Strings[] = {&Entry->ObjectHandle, &Entry->ParentHandles, &Entry->LongName, &Entry->ShortName,
                                     &Entry->Title};
    for (const PackedString* Packed : Strings) {
        // In an area of 38 bytes, Offset 10 allows a Length of 18 (20 + 18), while 20 is refused.
        // Overlapping strings and a missing NUL both pass, so readers must go by Length.
        if (Packed->Length % sizeof(WCHAR) != 0 || (ULONG)Packed->Offset * sizeof(WCHAR) + Packed->Length > AreaBytes)
            return FALSE;
    }
    return TRUE;
}

SHORT PlvPath_Depth(PCUNICODE_STRING Path)
{
    if (Path == NULL || Path->Buffer == NULL || Path->Length == 0)
        return PLV_PATH_DEPTH_NONE;
    return (SHORT)UniStr_CountComponentSeparators(Path);
}

BOOLEAN PlvName_HasWildcards(PCUNICODE_STRING Name)
{
    for (ULONG I = 0; I < Chars(Name); I++) {
        WCHAR C = Name->Buffer[I];
        if (C == '*' || C == '?' || C == '<' || C == '>' || C == '"')
            return TRUE;
    }
    return FALSE;
}

UNICODE_STRING PlvDirEntry_Text(const PlvDirEntry* Entry, const PackedString& Packed)
{
    UNICODE_STRING View;
    View.Buffer = const_cast<PWCH>(PlvDirEntry_TextArea(Entry)) + Packed.Offset;
    View.Length = View.MaximumLength = Packed.Length;
    return View;
}

PlvDirEntry* PlvDirEntry_Copy(const PlvDirEntry* Entry)
{
    return (PlvDirEntry*)Pool_Duplicate(Entry, Entry->Size, PLV_TAG_MISC);
}

PlvCachedEntry* PlvCachedEntry_Copy(const PlvDirEntry* Entry)
{
    PlvCachedEntry* Copy = (PlvCachedEntry*)Pool_Alloc(PlvCachedEntry_BlockSize(Entry->Size), PLV_TAG_MISC);
    if (Copy != NULL) {
        DirIndex_InitEntry(Copy);
        RtlCopyMemory(&Copy->Entry, Entry, Entry->Size);
    }
    return Copy;
}

namespace {

// Builds a record of the strings; without a Title slot it packs four strings
// and is 2 bytes shorter.
NTSTATUS BuildRecord(const PlvDirEntry* Template, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandles,
                     PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName, PCUNICODE_STRING Title,
                     BOOLEAN WithTitle, const LARGE_INTEGER* LastWriteTime, PlvCachedEntry** Result)
{
    *Result = NULL;
    PCUNICODE_STRING Texts[] = {ObjectHandle, LongName, ParentHandles, ShortName, WithTitle ? Title : NULL};
    ULONG AreaChars = 0;
    // The size below leaves the ShortName out, so this limit is what keeps the strings inside the
    // fixed tail: 10 bytes of NULs and 24 of ShortName out of 38.
    if (Chars(ShortName) * sizeof(WCHAR) > PLV_SHORT_NAME_MAX_BYTES || !Order_AreaChars(Texts, &AreaChars))
        return STATUS_INVALID_PARAMETER;
    // A handle and a parent of 8 characters each, a long name of 10 and no title give 178 + 52 =
    // 230 bytes, or 228 in the four-string form.
    ULONG Size = (WithTitle ? PLV_DIR_ENTRY_MIN_SIZE : PLV_DIR_ENTRY_FOUR_STRING_SIZE) +
                 (Chars(ObjectHandle) + Chars(ParentHandles) + Chars(LongName) + (WithTitle ? Chars(Title) : 0)) *
                     (ULONG)sizeof(WCHAR);
    PlvCachedEntry* Node = (PlvCachedEntry*)Pool_Alloc(PlvCachedEntry_BlockSize(Size), PLV_TAG_MISC);
    if (Node == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    DirIndex_InitEntry(Node);
    PlvDirEntry* Entry = &Node->Entry;
    if (Template != NULL)
        RtlCopyMemory(Entry, Template, FixedFieldBytes);
    Entry->Size = Size;
    // Without a given time the template's LastWriteTime stays, or zeroed fields when there is no
    // template either.
    if (LastWriteTime != NULL) {
        LARGE_INTEGER Time = *LastWriteTime;
        RtlTimeToTimeFields(&Time, &Entry->LastWriteTime);
    }
    PackingOrder Order;
    Order_Init(&Order, Entry, ObjectHandle, LongName, ParentHandles, ShortName, Title);
    Order_Pack(&Order, Entry, WithTitle ? 5 : 4);
    *Result = Node;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvDirEntry_Build(const PlvDirEntry* Template, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandles,
                           PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName, PCUNICODE_STRING Title,
                           const LARGE_INTEGER* LastWriteTime, PlvCachedEntry** Result)
{
    return BuildRecord(Template, ObjectHandle, ParentHandles, LongName, ShortName, Title, TRUE, LastWriteTime, Result);
}

NTSTATUS PlvDirEntry_BuildFourStrings(PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandles,
                                      PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName, PlvCachedEntry** Result)
{
    return BuildRecord(NULL, ObjectHandle, ParentHandles, LongName, ShortName, NULL, FALSE, NULL, Result);
}

NTSTATUS PlvDirEntry_BuildFromTexts(const PlvDirEntry* Template, PCWSTR ObjectHandle, PCWSTR ParentHandles,
                                    PCWSTR LongName, PCWSTR ShortName, PCWSTR Title, const LARGE_INTEGER* LastWriteTime,
                                    PlvCachedEntry** Result)
{
    *Result = NULL;
    // The lengths must be tested before the views are made, because a UNICODE_STRING keeps its
    // length in 16 bits.
    if (!Text_Fits(ObjectHandle) || !Text_Fits(ParentHandles) || !Text_Fits(LongName) || !Text_Fits(ShortName) ||
        !Text_Fits(Title))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Views[5];
    View_FromText(&Views[0], ObjectHandle);
    View_FromText(&Views[1], ParentHandles);
    View_FromText(&Views[2], LongName);
    View_FromText(&Views[3], ShortName);
    View_FromText(&Views[4], Title);
    return PlvDirEntry_Build(Template, &Views[0], &Views[1], &Views[2], &Views[3], &Views[4], LastWriteTime, Result);
}

NTSTATUS PlvDirEntry_CloneWithLongName(const PlvDirEntry* Entry, PCUNICODE_STRING LongName,
                                       const LARGE_INTEGER* Time, PlvCachedEntry** Result)
{
    // The views point into Entry, which is only read here, so LongName may be a view of it as
    // well. A stored ShortName above 24 bytes can be well formed and still make the build fail
    // with STATUS_INVALID_PARAMETER.
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    UNICODE_STRING Title = PlvDirEntry_Text(Entry, Entry->Title);
    return PlvDirEntry_Build(Entry, &Handle, &Parents, LongName, &Short, &Title, Time, Result);
}

NTSTATUS PlvDirEntry_Compact(PlvDirEntry* Entry)
{
    ULONG Needed = PLV_DIR_ENTRY_HEAD + 5 * (ULONG)sizeof(WCHAR) + Entry->ObjectHandle.Length +
                   Entry->ParentHandles.Length + Entry->LongName.Length + Entry->ShortName.Length + Entry->Title.Length;
    // Both tests are needed: overlapping strings can each lie inside the record and yet add up to
    // more than it holds once packed one behind the other.
    if (Needed > Entry->Size || !PlvDirEntry_IsWellFormed(Entry, Entry->Size))
        return STATUS_INTERNAL_ERROR;
    // The strings may lie in any order, so they are packed from a copy.
    PlvDirEntry* Old = PlvDirEntry_Copy(Entry);
    // The area is cleared only after the copy exists, so a shortage of memory leaves the record as
    // it was.
    if (Old == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING Handle = PlvDirEntry_Text(Old, Old->ObjectHandle);
    UNICODE_STRING Long = PlvDirEntry_Text(Old, Old->LongName);
    UNICODE_STRING Parents = PlvDirEntry_Text(Old, Old->ParentHandles);
    UNICODE_STRING Short = PlvDirEntry_Text(Old, Old->ShortName);
    UNICODE_STRING Title = PlvDirEntry_Text(Old, Old->Title);
    // The clearing supplies the NULs and empties the tail, since Size is kept although the strings
    // may now end earlier.
    RtlZeroMemory(PlvDirEntry_TextArea(Entry), Entry->Size - PLV_DIR_ENTRY_HEAD);
    PackingOrder Order;
    Order_Init(&Order, Entry, &Handle, &Long, &Parents, &Short, &Title);
    Order_Pack(&Order, Entry, 5);
    Pool_Free(Old);
    return STATUS_SUCCESS;
}

void PlvDirEntry_ShortenInPlace(PlvDirEntry* Entry, PackedString* Packed, PCUNICODE_STRING Text)
{
    PWCHAR Start = PlvDirEntry_TextArea(Entry) + Packed->Offset;
    // A move rather than a copy, so Text may be a view of the very string it replaces.
    RtlMoveMemory(Start, Text->Buffer, Text->Length);
    // Text must not be longer than the string, or this difference wraps. Going from 20 bytes to 12
    // clears 8; Offset and the other strings stay put.
    RtlZeroMemory((PUCHAR)Start + Text->Length, Packed->Length - Text->Length);
    Packed->Length = Text->Length;
}

BOOLEAN PlvHandleList_Contains(PCUNICODE_STRING List, PCUNICODE_STRING Folder)
{
    ULONG ListChars = Chars(List), FolderChars = Chars(Folder);
    if (FolderChars == 0)
        return ListChars == 0;
    ULONG Start = 0;
    // Walks the pieces between commas: in "a1,b2" the first spans 0 to 2 and the next starts at 3,
    // so "b2" matches and "b" does not. An empty List passes once with an empty piece, which
    // cannot equal the non-empty Folder.
    while (Start <= ListChars) {
        ULONG End = Start;
        while (End < ListChars && List->Buffer[End] != ',')
            End++;
        if (End - Start == FolderChars && RtlCompareMemory(List->Buffer + Start, Folder->Buffer,
                                                           FolderChars * sizeof(WCHAR)) == FolderChars * sizeof(WCHAR))
            return TRUE;
        Start = End + 1;
    }
    return FALSE;
}

BOOLEAN PlvDirEntry_HasParent(const PlvDirEntry* Entry, PCUNICODE_STRING Folder)
{
    UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    return PlvHandleList_Contains(&Parents, Folder);
}
