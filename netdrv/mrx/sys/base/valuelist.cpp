// Value lists: one pool block holds the items of a separated text, each
// terminated by NUL where its separator stood.
#include "astring.h"
#include "buffers.h"
#include "pool.h"
#include "textutil.h"

namespace {

// Visible skips this character behind a separator, and ValueList_New stores it as the one that
// joining writes there.
constexpr CHAR Blank = ' ';

// The stored item after Item; callers stay within Count items.
PCSTR NextStored(PCSTR Item)
{
    // The 1 steps over the item's NUL. In "a", NUL, "bc", NUL the items start at 0 and 2. After
    // the last item the result is 5, just behind the data: it may be used to measure, but not
    // read.
    return Item + Str_Length(Item) + 1;
}

// An item as handed out: items after the first lose the blanks that followed
// their separator.
PCSTR Visible(PCSTR Stored, LONG N)
{
    // N counts from 1. With a comma as separator, "a,  b" is stored with its blanks and item 2 is
    // handed out as "b". Blanks before the first item and at the end of any item stay. An item of
    // blanks only becomes empty, since the loop stops at its NUL.
    if (N > 1) {
        while (*Stored == Blank)
            Stored++;
    }
    return Stored;
}

// Bytes of the joined text with its terminator.
ULONG JoinedSize(ValueList* List)
{
    // Must count exactly what JoinInto writes, as the result sizes its buffer. Items "a" and "b"
    // give 1 + 1 + 2 + 1 = 5 bytes for "a, b" and the terminator; the 2 stands for separator and
    // blank.
    ULONG Size = 1;
    PCSTR Stored = List->Data;
    for (LONG N = 1; N <= List->Count; N++, Stored = NextStored(Stored)) {
        Size += Str_Length(Visible(Stored, N));
        if (N < List->Count)
            Size += 2;
    }
    return Size;
}

// Writes the joined text and its terminator; Out holds JoinedSize bytes.
void JoinInto(ValueList* List, PCHAR Out)
{
    PCSTR Stored = List->Data;
    for (LONG N = 1; N <= List->Count; N++, Stored = NextStored(Stored)) {
        PCSTR Item = Visible(Stored, N);
        ULONG Length = Str_Length(Item);
        RtlCopyMemory(Out, Item, Length);
        Out += Length;
        if (N < List->Count) {
            *Out++ = List->Separator;
            *Out++ = List->Blank;
        }
    }
    *Out = 0;
}

} // namespace

// Builds a list from a private copy of Text. With a NULL Text neither Data nor Count is set here,
// and the byte behind the copied text is not written either, so the function depends on Pool_Alloc
// returning zeroed memory.
ValueList* ValueList_New(CHAR Separator, PCSTR Text)
{
    auto* List = static_cast<ValueList*>(Pool_Alloc(sizeof(ValueList), PLV_TAG_MISC));
    if (List == NULL)
        return NULL;
    List->Separator = Separator;
    List->Blank = Blank;
    if (Text != NULL) {
        ULONG Length = Str_Length(Text);
        List->Data = static_cast<PCHAR>(Pool_Alloc((SIZE_T)Length + 1, PLV_TAG_MISC));
        if (List->Data == NULL) {
            // The list record is already allocated and must not outlive the failed data block.
            Pool_Free(List);
            return NULL;
        }
        RtlCopyMemory(List->Data, Text, Length);
        ValueList_Split(List, Length);
    }
    return List;
}

ValueList* ValueList_FromWide(CHAR Separator, PCWSTR Text)
{
    AString Ansi;
    AString_Init(&Ansi);
    if (!AString_AssignWide(&Ansi, Text, -1))
        return NULL;
    ValueList* List = ValueList_New(Separator, Ansi.Buffer);
    // ValueList_New has copied the characters, so the narrow text can go before the list is
    // returned.
    AString_Free(&Ansi);
    return List;
}

// Turns the raw text in Data into items in place. Length excludes the terminator. It is meant for
// fresh text: a second run would find the separators gone and set Count back to 1.
void ValueList_Split(ValueList* List, ULONG Length)
{
    if (List == NULL || List->Data == NULL)
        return;
    // Has to be read before the loop, which may overwrite Data[0] with NUL. An empty text has no
    // items, otherwise there is one more item than separators: "a,b,c" gives 3, and "a," gives 2
    // with an empty last one.
    List->Count = List->Data[0] != 0 ? 1 : 0;
    for (ULONG i = 0; i < Length; i++) {
        if (List->Data[i] == List->Separator) {
            List->Data[i] = 0;
            List->Count++;
        }
    }
}

// N counts from 1. The result points into the list's own block, so it is valid only until
// ValueList_Append, ValueList_Clear or ValueList_Delete frees that block.
PCSTR ValueList_Get(ValueList* List, LONG N)
{
    if (List == NULL || List->Data == NULL || N < 1 || N > List->Count)
        return NULL;
    PCSTR Stored = List->Data;
    for (LONG i = 1; i < N; i++)
        Stored = NextStored(Stored);
    return Visible(Stored, N);
}

// Start with *Cursor = 1. With two items the cursor goes 1, 2, 0: the call that finds 0 returns
// NULL as the end mark and sets the cursor back to 1, ready for another round.
PCSTR ValueList_Next(ValueList* List, PLONG Cursor)
{
    if (List == NULL || Cursor == NULL)
        return NULL;
    PCSTR Item = ValueList_Get(List, *Cursor);
    *Cursor = *Cursor < List->Count ? *Cursor + 1 : 0;
    return Item;
}

BOOLEAN ValueList_HasItems(ValueList* List)
{
    return List != NULL && List->Count != 0;
}

LONG ValueList_Find(ValueList* List, PCSTR Text, ULONG ExactCase)
{
    if (List == NULL || List->Data == NULL || Text == NULL)
        return -1;
    PCSTR Stored = List->Data;
    for (LONG N = 1; N <= List->Count; N++, Stored = NextStored(Stored)) {
        // The result counts from 0 while ValueList_Get counts from 1, so add 1 before fetching the
        // item found. Comparison uses the item without its leading blanks, as the caller would see
        // it.
        if (Str_Compare(Visible(Stored, N), Text, ExactCase == 0) == 0)
            return N - 1;
    }
    return -1;
}

// On success the caller owns the pool block in *Text; on failure *Text is not written. Spacing is
// made uniform: "a,b" and "a,   b" both come back as "a, b".
HRESULT ValueList_Join(ValueList* List, PCHAR* Text)
{
    if (List == NULL || Text == NULL)
        return E_POINTER;
    ULONG Size = List->Data != NULL ? JoinedSize(List) : 1;
    auto* Joined = static_cast<PCHAR>(Pool_Alloc(Size, PLV_TAG_MISC));
    if (Joined == NULL)
        return PLV_E_NO_MEMORY;
    if (List->Data != NULL)
        JoinInto(List, Joined);
    *Text = Joined;
    return S_OK;
}

// *Size is the buffer's capacity on entry and the bytes used, terminator included, on success. A
// NULL list succeeds with size 0, whereas ValueList_Join rejects it.
HRESULT ValueList_JoinToBuffer(ValueList* List, PCHAR Buffer, PULONG Size)
{
    if (Size == NULL)
        return E_POINTER;
    if (List == NULL) {
        if (Buffer != NULL)
            RtlZeroMemory(Buffer, *Size);
        *Size = 0;
        return S_OK;
    }
    ULONG Needed = List->Data != NULL ? JoinedSize(List) : 1;
    // A buffer that is too small leaves *Size unchanged, so the size needed is not reported.
    if (Needed > *Size)
        return E_INVALIDARG;
    if (Buffer == NULL)
        return E_POINTER;
    if (List->Data != NULL)
        JoinInto(List, Buffer);
    else
        Buffer[0] = 0;
    *Size = Needed;
    return S_OK;
}

// Adds Text as a single item, even if it contains the separator, and returns 1, or 0 on failure
// with the list unchanged.
ULONG ValueList_Append(ValueList* List, PCSTR Text)
{
    if (List == NULL || Text == NULL)
        return 0;
    SIZE_T Add = Str_Length(Text) + 1;
    // A list without items (no data, or an empty text) takes the text as its only item.
    SIZE_T Old = 0;
    if (List->Data != NULL && List->Count != 0) {
        PCSTR End = List->Data;
        // Walking over all items leaves End behind the last NUL, so Old is the number of bytes in
        // use, terminators included.
        for (LONG N = 1; N <= List->Count; N++)
            End = NextStored(End);
        Old = (SIZE_T)(End - List->Data);
    }
    auto* Data = static_cast<PCHAR>(Pool_Alloc(Old + Add, PLV_TAG_MISC));
    if (Data == NULL)
        return 0;
    if (Old != 0)
        RtlCopyMemory(Data, List->Data, Old);
    // The old block is freed only after this copy, so Text may itself be an item of this list.
    RtlCopyMemory(Data + Old, Text, Add);
    Pool_Free(List->Data);
    List->Data = Data;
    List->Count = Old != 0 ? List->Count + 1 : 1;
    return 1;
}

ULONG ValueList_Remove(ValueList* List, PCSTR Text)
{
    UNREFERENCED_PARAMETER(List);
    UNREFERENCED_PARAMETER(Text);
    return 0;
}

// The list record stays usable: ValueList_Append can fill it again.
void ValueList_Clear(ValueList* List)
{
    if (List == NULL)
        return;
    Pool_Free(List->Data);
    List->Data = NULL;
    List->Count = 0;
}

void ValueList_Delete(ValueList* List)
{
    if (List == NULL)
        return;
    // The items go first, because the pointer to them is stored in the record freed next.
    ValueList_Clear(List);
    Pool_Free(List);
}
