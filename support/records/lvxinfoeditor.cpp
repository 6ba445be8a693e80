/*
 * Holds a packed record as an editable view and writes it out again as one block.
 * LvxInfoEditor_Open parses the block into properties sorted by id or by name, each with groups
 * sorted by type and their values. Values read from the block are pointers into it, added or
 * replaced ones are heap copies, and an address test tells them apart when memory is freed. Edits
 * keep a running byte size, by which callers allocate the buffer for LvxInfoEditor_WriteBlock. The
 * block has to stay alive and unchanged until the editor is closed or has written a new one.
 */
#include "support/records/lvxinfoeditor.h"

#include "support/records/itemhandle.h"
#include "support/records/propertyvalue.h"

#include <cstdlib>
#include <vector>

namespace {
// Texts of a title form longer than this keep their last characters.
constexpr SIZE_T TitleChars = 352;
// Handle texts of a title form read as handles below this length.
constexpr SIZE_T TitleHandleChars = 96;
constexpr int ServerRecordFields = 5;
constexpr int Hex64Digits = 16;

struct RightWord {
    const WCHAR* Word;
    DWORD Bit;
};
const RightWord RightWords[] = {
    {u"Reader", LvxRightReader},           {u"Writer", LvxRightWriter},
    {u"Manager", LvxRightManager},         {u"readlinked", LvxRightReadLinked},
    {u"readobject", LvxRightReadObject},   {u"readhistory", LvxRightReadHistory},
    {u"writelinked", LvxRightWriteLinked}, {u"writeobject", LvxRightWriteObject},
    {u"manage", LvxRightManage},
};

// Grows an array of element pointers or entries to hold one more.
template <typename T> bool Reserve(T*& items, int count, int& capacity)
{
    if (count < capacity)
        return true;
    int Grown = capacity == 0 ? 4 : capacity * 2;
    // Capacities go 4, 8, 16 and so on. realloc leaves the old array intact when it fails, so
    // items is replaced only after the test and the caller still has a valid array to free.
    T* Items = (T*)realloc(items, (SIZE_T)Grown * sizeof(T));
    if (Items == NULL)
        return false;
    items = Items;
    capacity = Grown;
    return true;
}

// The caller must have reserved room for one more, and T has to be a type that memmove may move.
// With 3 items and at 1, two move up and the new one lands behind the first; at equal to count
// appends.
template <typename T> void InsertAt(T* items, int& count, int at, const T& item)
{
    memmove(items + at + 1, items + at, (SIZE_T)(count - at) * sizeof(T));
    items[at] = item;
    count++;
}

// A value starts with its own length both in the block and on the heap, so either kind can be read
// and copied the same way.
DWORD RecordLength(const BYTE* record) { return Lvx_Get32(record); }

// A character of a text that may lie at an odd address: values follow
// each other without padding, so a text after a binary value of odd length
// is not aligned.
WCHAR CharAt(const WCHAR* text, SIZE_T index)
{
    WCHAR C;
    memcpy(&C, (const BYTE*)text + index * sizeof(WCHAR), sizeof(WCHAR));
    return C;
}

// The text at from inside the record's data, when it ends with a NUL
// inside the data.
const WCHAR* TextAt(const BYTE* record, DWORD from, DWORD* after)
{
    if (record == NULL)
        return NULL;
    DWORD Length = RecordLength(record);
    if (from >= Length)
        return NULL;
    const WCHAR* Text = (const WCHAR*)(record + LvxLengthBytes + from);
    // The division drops an odd last byte, so no half character is read. For a handle value of 12
    // bytes with the text "Ab" and from 6, Chars is 3, the NUL is found at index 2 and after
    // becomes 6 + 3 * 2 = 12.
    SIZE_T Chars = (Length - from) / sizeof(WCHAR);
    SIZE_T N = 0;
    while (N < Chars && CharAt(Text, N) != 0)
        N++;
    if (N == Chars)
        return NULL;
    if (after != NULL)
        *after = from + (DWORD)((N + 1) * sizeof(WCHAR));
    return Text;
}

// Decides who owns a value: one inside the block goes with the block, one outside was allocated
// here and is released with free. The test reads the block's size field, so editor->Block must be
// valid memory, and it must not be switched while values still point into the old block.
bool IsInBlock(const LvxInfoEditor* editor, const BYTE* record)
{
    return editor->Block != NULL && record >= editor->Block + LvxHeaderSize &&
           record < editor->Block + LvxInfoBlock_Size(editor->Block);
}

// Leaves editor->Size alone; callers that drop values already counted adjust it themselves.
void FreeList(const LvxInfoEditor* editor, LvxValueList* list)
{
    for (int i = 0; i < list->Count; i++)
        if (!IsInBlock(editor, list->Records[i]))
            free(list->Records[i]);
    free(list->Records);
    free(list);
}

void FreeProperty(const LvxInfoEditor* editor, LvxProperty* property)
{
    if (property == NULL)
        return;
    for (int i = 0; i < property->Count; i++)
        FreeList(editor, property->Groups[i]);
    free(property->Groups);
    free(property);
}

// Where a group type belongs in a property: its index when found.
int FindGroup(const LvxProperty* property, LONG type, bool& found)
{
    // When the type is missing, Low ends at the index that keeps the order, and callers pass it to
    // InsertAt. With groups 1, 2 and 16 and type 4, Mid is 1, then 2, and the result is 2, just
    // before 16.
    int Low = 0, High = property->Count;
    while (Low < High) {
        int Mid = (Low + High) / 2;
        LONG T = property->Groups[Mid]->Type;
        if (T == type) {
            found = true;
            return Mid;
        }
        if (T < type)
            Low = Mid + 1;
        else
            High = Mid;
    }
    found = false;
    return Low;
}

int FindNumbered(const LvxInfoEditor* editor, LONG id, bool& found)
{
    int Low = 0, High = editor->NumberedCount;
    while (Low < High) {
        int Mid = (Low + High) / 2;
        // Ids compare as signed numbers, so those with the top bit set come first: 0x80000008
        // sorts before 0x2. Searching and inserting rely on the same order; changing it in one
        // place would make entries impossible to find.
        LONG T = editor->Numbered[Mid].Id;
        if (T == id) {
            found = true;
            return Mid;
        }
        if (T < id)
            Low = Mid + 1;
        else
            High = Mid;
    }
    found = false;
    return Low;
}

// The key of a named property is the first value of its name group and is stored nowhere else.
// That value must not change while the property stands in Named, or the order there breaks. NULL
// comes back when the group is missing or empty or its text has no NUL.
const WCHAR* NameOf(const LvxProperty* property)
{
    bool Found;
    int At = FindGroup(property, LvxGroupName, Found);
    if (!Found || property->Groups[At]->Count == 0)
        return NULL;
    return LvxInfoEditor_GetText(property->Groups[At]->Records[0]);
}

int FindNamed(const LvxInfoEditor* editor, const WCHAR* name, bool& found)
{
    int Low = 0, High = editor->NamedCount;
    while (Low < High) {
        int Mid = (Low + High) / 2;
        const WCHAR* Name = NameOf(editor->Named[Mid]);
        int C = LvxInfo_CompareNoCase(Name != NULL ? Name : u"", name);
        if (C == 0) {
            found = true;
            return Mid;
        }
        if (C < 0)
            Low = Mid + 1;
        else
            High = Mid;
    }
    found = false;
    return Low;
}

LvxProperty* NewEmptyProperty() { return (LvxProperty*)calloc(1, sizeof(LvxProperty)); }

int PropertyCount(const LvxInfoEditor* editor) { return editor->NumberedCount + editor->NamedCount; }

// A property joins the view: the table head comes with the first one.
void CountNewProperty(LvxInfoEditor* editor)
{
    // This has to run before the new entry is counted, since a count of 0 is what tells that the
    // marker and the property count are still to be added.
    if (PropertyCount(editor) == 0)
        editor->Size += LvxTableHeadBytes;
    editor->Size += LvxPropertyBytes;
    editor->Changed = TRUE;
}

// Appends an empty record of length bytes; its data, or NULL.
BYTE* NewRecord(LvxInfoEditor* editor, LvxValueList* list, DWORD length)
{
    // The sum is taken in 64 bits, so a size above 32 bits is refused instead of wrapping. A NULL
    // editor or list fails here too, which lets callers pass on the result of
    // LvxInfoEditor_AddProperty unchecked.
    if (editor == NULL || list == NULL || (ULONGLONG)editor->Size + LvxValueBytes + length > 0xFFFFFFFFu)
        return NULL;
    if (!Reserve(list->Records, list->Count, list->Capacity))
        return NULL;
    BYTE* Record = (BYTE*)calloc(1, (SIZE_T)LvxValueBytes + length);
    if (Record == NULL)
        return NULL;
    Lvx_Put32(Record, length);
    // The record joins the list at once with zeroed data; the caller fills it in with steps that
    // cannot fail.
    list->Records[list->Count++] = Record;
    editor->Size += LvxValueBytes + length;
    return Record + LvxValueBytes;
}

// The NUL is included: NULL and "" take 2 bytes, "ab" takes 6. The result must agree with what
// Lvx_PutText writes, since records are allocated by it.
DWORD TextBytes(const WCHAR* text) { return (DWORD)((text != NULL ? wcslen(text) : 0) + 1) * sizeof(WCHAR); }

// Parsing: what a block's parts take, every part checked against the size
// field; the sum of all parts (kept or not) may not exceed it, so that no
// byte is counted twice and the work stays bounded by the block.
//
// Without an editor the parser only checks the block as it would for one
// and notes, in Wanted, the first value of one numbered property's values
// group: a property read in place, with nothing allocated.
struct WantedValue {
    LONG Id;
    bool Taken;    // the first entry of the id was met
    bool Present;
    const BYTE* First;
};

struct Parser {
    LvxBlockReader Reader;
    ULONGLONG Budget;
    LvxInfoEditor* Editor;
    WantedValue* Wanted = NULL;

    // Two entries may share one property record, each within bounds on its own. In a block of 200
    // bytes with a shared record costing 110, the first makes 44 + 110 = 154 and passes, the
    // second makes 264 and ends the parsing.
    bool Spend(ULONGLONG bytes)
    {
        Budget += bytes;
        return Budget <= Reader.Size;
    }

    // The list of values at; for the editor in out, else its first value in first.
    bool ReadList(ULONGLONG at, LONG type, LvxValueList*& out, const BYTE*& first, DWORD& bytes)
    {
        WORD Count;
        // The ten bytes pay for the value count read here and for the group's entry in the
        // property record.
        if (!Reader.U16(at, Count) || !Spend(LvxGroupBytes))
            return false;
        LvxValueList* List = NULL;
        if (Editor != NULL) {
            List = (LvxValueList*)calloc(1, sizeof(LvxValueList));
            if (List == NULL)
                return false;
            List->Type = type;
            // One slot more than Count keeps an empty list from asking malloc for 0 bytes, where a
            // NULL would look like short memory.
            List->Records = (BYTE**)malloc(((SIZE_T)Count + 1) * sizeof(BYTE*));
            List->Capacity = Count + 1;
            if (List->Records == NULL) {
                free(List);
                return false;
            }
        }
        first = NULL;
        bytes = LvxGroupBytes;
        ULONGLONG Value = at + LvxCountBytes;
        for (WORD i = 0; i < Count; i++) {
            DWORD Length;
            // The length is checked before it moves the position, and Value is 64 bits wide, so a
            // huge length cannot wrap back into the block. A length of 0 is valid.
            if (!Reader.U32(Value, Length) || !Reader.Holds(Value + LvxValueBytes, Length) ||
                !Spend((ULONGLONG)LvxValueBytes + Length)) {
                if (List != NULL) {
                    free(List->Records);
                    free(List);
                }
                return false;
            }
            // Nothing is copied: the record is the address of the length field inside the block.
            // Edits replace this pointer and do not write through it, although the cast drops
            // const.
            BYTE* Record = (BYTE*)Reader.Block + Value;
            if (List != NULL)
                List->Records[List->Count++] = Record;
            else if (i == 0)
                first = Record;
            bytes += LvxValueBytes + Length;
            Value += LvxValueBytes + Length;
        }
        out = List;
        return true;
    }

    // The property record at; for the editor in out, else the first value
    // of its first values group in first (present when it has that group).
    bool ReadProperty(ULONGLONG at, LvxProperty*& out, bool& present, const BYTE*& first, DWORD& bytes)
    {
        WORD Groups;
        if (!Reader.U16(at, Groups) || !Reader.Holds(at + LvxCountBytes, (ULONGLONG)Groups * LvxEntryBytes) ||
            !Spend(LvxPropertyBytes))
            return false;
        LvxProperty* Property = NULL;
        if (Editor != NULL && (Property = NewEmptyProperty()) == NULL)
            return false;
        present = false;
        first = NULL;
        bytes = LvxPropertyBytes;
        for (WORD g = 0; g < Groups; g++) {
            DWORD Type;
            ULONGLONG ListAt;
            LvxValueList* List;
            const BYTE* First;
            DWORD ListBytes;
            bool Found;
            if (!Reader.Entry(at + LvxCountBytes, g, Type, ListAt) ||
                !ReadList(ListAt, (LONG)Type, List, First, ListBytes) ||
                (Property != NULL && !Reserve(Property->Groups, Property->Count, Property->Capacity))) {
                FreeProperty(Editor, Property);
                return false;
            }
            if (Property == NULL) {
                // The first group of a type is the one kept.
                if ((LONG)Type == LvxGroupValues && !present) {
                    // An empty group is told from a missing one this way: present is true while
                    // first stays NULL.
                    present = true;
                    first = First;
                }
                continue;
            }
            int Slot = FindGroup(Property, (LONG)Type, Found);
            // A repeated type has been parsed and paid for in the budget but is not kept. Its
            // bytes stay out of the property's size, which counts only what will be written back.
            if (Found) {
                FreeList(Editor, List);
                continue;
            }
            InsertAt(Property->Groups, Property->Count, Slot, List);
            bytes += ListBytes;
        }
        out = Property;
        return true;
    }

    // The property of entry i joins the view unless its key is taken.
    bool ReadEntry(DWORD i)
    {
        DWORD Id;
        ULONGLONG At;
        LvxProperty* Property;
        bool Present;
        const BYTE* First;
        DWORD Bytes;
        if (!Reader.Entry(LvxAtTable, i, Id, At) || !ReadProperty(At, Property, Present, First, Bytes))
            return false;
        bool Found;
        // Without an editor the property is NULL and there is nothing to free. Entries after the
        // wanted one are still parsed, so a lookup refuses the same malformed blocks as an editor
        // does.
        if (Editor == NULL) {
            // The first entry of an id is the one kept.
            if ((Id & LvxNamedId) == 0 && (LONG)Id == Wanted->Id && !Wanted->Taken)
                *Wanted = {Wanted->Id, true, Present, First};
            return true;
        }
        if ((Id & LvxNamedId) != 0) {
            const WCHAR* Name = NameOf(Property);
            int Slot = Name != NULL ? FindNamed(Editor, Name, Found) : 0;
            // An entry without a readable name has no place in the order and is dropped, and so is
            // a second one whose name differs only in case.
            if (Name == NULL || Found) {
                FreeProperty(Editor, Property);
                return true;
            }
            if (!Reserve(Editor->Named, Editor->NamedCount, Editor->NamedCapacity)) {
                FreeProperty(Editor, Property);
                return false;
            }
            InsertAt(Editor->Named, Editor->NamedCount, Slot, Property);
        } else {
            int Slot = FindNumbered(Editor, (LONG)Id, Found);
            if (Found) {
                FreeProperty(Editor, Property);
                return true;
            }
            if (!Reserve(Editor->Numbered, Editor->NumberedCount, Editor->NumberedCapacity)) {
                FreeProperty(Editor, Property);
                return false;
            }
            InsertAt(Editor->Numbered, Editor->NumberedCount, Slot, LvxNumberedEntry{(LONG)Id, Property});
        }
        // Only properties that joined the view are counted. The table head is not part of Bytes;
        // LvxInfoEditor_Open adds it once at the end.
        Editor->Size += Bytes;
        return true;
    }

    // Every entry of the table read, as LvxInfoEditor_Open reads them.
    bool ReadTable()
    {
        WORD Count;
        // Spend(0) adds nothing and only tests the starting budget of 44 against the size. A count
        // of 0 is accepted and leaves an empty view.
        bool Good =
            Reader.U16(LvxAtPropertyCount, Count) && Reader.Holds(LvxAtTable, (ULONGLONG)Count * LvxEntryBytes) && Spend(0);
        for (DWORD i = 0; Good && i < Count; i++)
            Good = ReadEntry(i);
        return Good;
    }
};

} // namespace

// Copies into the header what it repeats from the property with this id. It runs during a write,
// after the old header has been copied in, so a field whose property is absent or has no readable
// first value keeps its old content.
void LvxInfo_UpdateHeader(BYTE* header, DWORD id, const BYTE* first, DWORD count)
{
    const BYTE* First = count > 0 ? first : NULL;
    int Class;
    DWORD Id, Value, High, Low;
    const WCHAR* Text;
    switch (id) {
    case 0x20:
        if (LvxInfo_HandleFields(First, &Class, &Id, &Text)) {
            Lvx_Put16(header + LvxAtClass, (WORD)Class);
            Lvx_Put32(header + LvxAtId, Id);
        }
        break;
    case 0x40:
        if (LvxInfo_HandleFields(First, &Class, &Id, &Text))
            Lvx_Put32(header + LvxAtOwner, Id);
        break;
    case 0x400:
        // The count is replaced on each write, also by 0, while the first parent is filled in only
        // as long as the header holds none.
        Lvx_Put32(header + LvxAtParentCount, count);
        if (Lvx_Get32(header + LvxAtFirstParent) == 0 && LvxInfo_HandleFields(First, &Class, &Id, &Text))
            Lvx_Put32(header + LvxAtFirstParent, Id);
        break;
    case 0x80000040:
    case 0xB0000040:
    case 0x40000010:
    case 0x20000010:
    case 0xC0000010:
    case 0x70000002:
        if (LvxInfo_ValueDword(First, &Value))
            Lvx_Put32(header + LvxAtCount, Value);
        break;
    case 0x80:
    case 0x100:
        if (LvxInfo_PairFields(First, &High, &Low)) {
            // The value has the high half first, FILETIME the low half. Date and Clock start at 0
            // because the conversion fails for times before 1980, where DOS dates begin; an unset
            // date of 0/0 thus clears the header fields.
            FILETIME Time = {Low, High};
            WORD Date = 0, Clock = 0;
            FileTimeToDosDateTime(&Time, &Date, &Clock);
            Lvx_Put16(header + (id == 0x80 ? LvxAtCreatedDate : LvxAtModifiedDate), Date);
            Lvx_Put16(header + (id == 0x80 ? LvxAtCreatedTime : LvxAtModifiedTime), Clock);
        }
        break;
    default:
        break;
    }
}

namespace {
// Writes one property at its place; the position after it. Every value is
// copied and pointed at its copy; heap records are freed.
BYTE* WriteProperty(LvxInfoEditor* editor, BYTE* buffer, BYTE* at, DWORD id, LvxProperty* property)
{
    BYTE* Record = at;
    // Group offsets count from Entries, two bytes into the record. With two groups the first value
    // list gets offset 16, right behind the entries.
    BYTE* Entries = Lvx_Put16(Record, (WORD)property->Count);
    at = Entries + (SIZE_T)property->Count * LvxEntryBytes;
    for (int g = 0; g < property->Count; g++) {
        LvxValueList* List = property->Groups[g];
        Lvx_PutPair(Entries + (SIZE_T)g * LvxEntryBytes, (DWORD)List->Type, (DWORD)(at - Entries));
        at = Lvx_Put16(at, (WORD)List->Count);
        for (int v = 0; v < List->Count; v++) {
            BYTE* Old = List->Records[v];
            SIZE_T Bytes = LvxValueBytes + RecordLength(Old);
            memcpy(at, Old, Bytes);
            // IsInBlock still tests against the old block here, because editor->Block changes only
            // after the last property. The heap record can go once its bytes are copied; from then
            // on the value belongs to the buffer.
            if (!IsInBlock(editor, Old))
                free(Old);
            List->Records[v] = at;
            at += Bytes;
        }
        // The values have been moved by now, so the header is fed from the copies in the new
        // buffer. Named properties come with id 1, which matches no case and changes nothing.
        if (List->Type == LvxGroupValues)
            LvxInfo_UpdateHeader(buffer, id, LvxInfoEditor_ValueAt(List, 0), (DWORD)List->Count);
    }
    return at;
}
}

int LvxInfo_CompareNoCase(const WCHAR* a, const WCHAR* b)
{
    for (SIZE_T i = 0;; i++) {
        // Characters are fetched through CharAt because a name read from a block may lie at an odd
        // address. Both texts must be given and end with a NUL. The result defines the order of
        // the named properties: by character code after conversion to upper case.
        WCHAR A = towupper(CharAt(a, i)), B = towupper(CharAt(b, i));
        if (A != B)
            return A < B ? -1 : 1;
        if (A == 0)
            return 0;
    }
}

// NULL means a malformed block or short memory, while no block, or one with a header alone, gives
// an empty view. The block is only borrowed: LvxInfoEditor_Close does not free it.
LvxInfoEditor* LvxInfoEditor_Open(BYTE* block)
{
    LvxInfoEditor* Editor = (LvxInfoEditor*)calloc(1, sizeof(LvxInfoEditor));
    if (Editor == NULL)
        return NULL;
    Editor->Block = block;
    Editor->Size = LvxHeaderSize;
    if (LvxInfoBlock_Size(block) <= LvxHeaderSize)
        return Editor;
    Parser P{LvxBlockReader(block), LvxHeaderSize + LvxTableHeadBytes, Editor};
    // A failure midway leaves the properties read so far in the arrays, so closing the editor
    // releases them.
    if (!P.ReadTable()) {
        LvxInfoEditor_Close(Editor);
        return NULL;
    }
    if (PropertyCount(Editor) > 0)
        Editor->Size += LvxTableHeadBytes;
    return Editor;
}

// Reads one numbered property without building a view; the result points into the block and lives
// as long as it does. True with *present false means that the property or its values group is
// missing, true with *present set and a NULL *value that the group is empty. False means a
// malformed block, even when the value was met before the bad part. An id with bit 0 set is not
// found.
bool LvxInfo_FindValue(const BYTE* block, DWORD id, const BYTE** value, bool* present)
{
    *value = NULL;
    *present = false;
    if (LvxInfoBlock_Size(block) <= LvxHeaderSize)
        return true;
    WantedValue Wanted{(LONG)id, false, false, NULL};
    Parser P{LvxBlockReader(block), LvxHeaderSize + LvxTableHeadBytes, NULL, &Wanted};
    if (!P.ReadTable())
        return false;
    *value = Wanted.First;
    *present = Wanted.Present;
    return true;
}

// Frees the view and the heap values, so changes not written before are lost. The block must still
// be readable during this call and may be freed only after it.
void LvxInfoEditor_Close(LvxInfoEditor* editor)
{
    if (editor == NULL)
        return;
    for (int i = 0; i < editor->NumberedCount; i++)
        FreeProperty(editor, editor->Numbered[i].Property);
    for (int i = 0; i < editor->NamedCount; i++)
        FreeProperty(editor, editor->Named[i]);
    free(editor->Numbered);
    free(editor->Named);
    free(editor);
}

// This is the running total, not a fresh count. One named property "ab" with an integer type and
// the text "x" takes 40 + 4 + 10 for header, table head and property, 30 for three groups and 10 +
// 8 + 8 for the values, 110 bytes in all.
DWORD LvxInfoEditor_BlockSize(const LvxInfoEditor* editor) { return editor != NULL ? editor->Size : 0; }

// The buffer must hold LvxInfoEditor_BlockSize bytes; its length is not checked here. Afterwards
// the view points into the buffer, so the caller has to keep it until the editor is closed. Record
// pointers fetched before the write must be fetched again.
DWORD LvxInfoEditor_WriteBlock(LvxInfoEditor* editor, BYTE* buffer)
{
    if (editor == NULL || buffer == NULL)
        return 0;
    // The old header goes over whole, so fields that no property feeds, such as the version number
    // and the reserved word, survive the rewrite.
    if (LvxInfoBlock_Size(editor->Block) >= LvxHeaderSize)
        memcpy(buffer, editor->Block, LvxHeaderSize);
    else
        memset(buffer, 0, LvxHeaderSize);
    BYTE* At = buffer + LvxHeaderSize;
    int Count = PropertyCount(editor);
    if (Count > 0) {
        At = Lvx_Put16(Lvx_Put16(At, LvxTableMarker), (WORD)Count);
        BYTE* Table = At;
        At += (SIZE_T)Count * LvxEntryBytes;
        for (int i = 0; i < Count; i++) {
            bool Numbered = i < editor->NumberedCount;
            // Numbered properties come first in signed order of their ids, then the named ones by
            // name, and these are written with id 1 whatever odd id they were read with.
            DWORD Id = Numbered ? (DWORD)editor->Numbered[i].Id : LvxNamedId;
            LvxProperty* Property = Numbered ? editor->Numbered[i].Property : editor->Named[i - editor->NumberedCount];
            // Property offsets count from the table itself: with three properties the first one
            // gets 24.
            Lvx_PutPair(Table + (SIZE_T)i * LvxEntryBytes, Id, (DWORD)(At - Table));
            At = WriteProperty(editor, buffer, At, Id, Property);
        }
    }
    DWORD Written = (DWORD)(At - buffer);
    Lvx_Put32(buffer + LvxAtSize, Written);
    // From here on IsInBlock tests against the buffer, to which WriteProperty has already turned
    // the records. Setting this earlier would make it take values in the old block for heap memory
    // and free them.
    editor->Block = buffer;
    editor->Changed = FALSE;
    return Written;
}

HRESULT LvxInfoEditor_Serialise(LvxInfoEditor* editor, BYTE** block)
{
    BYTE* Buffer = (BYTE*)GlobalAlloc(GPTR, LvxInfoEditor_BlockSize(editor));
    if (Buffer == NULL)
        return E_OUTOFMEMORY;
    if (LvxInfoEditor_WriteBlock(editor, Buffer) == 0) {
        GlobalFree(Buffer);
        return E_FAIL;
    }
    // The old block may go only now, because the write took its header and values from it. A
    // failure before this point leaves *block as it was.
    if (*block != NULL)
        GlobalFree(*block);
    *block = Buffer;
    return 0;
}

LvxProperty* LvxInfoEditor_FindPropertyById(const LvxInfoEditor* editor, DWORD id)
{
    if (editor == NULL)
        return NULL;
    bool Found;
    int At = FindNumbered(editor, (LONG)id, Found);
    return Found ? editor->Numbered[At].Property : NULL;
}

LvxProperty* LvxInfoEditor_FindProperty(const LvxInfoEditor* editor, const WCHAR* name)
{
    if (editor == NULL || name == NULL)
        return NULL;
    bool Found;
    int At = FindNamed(editor, name, Found);
    return Found ? editor->Named[At] : NULL;
}

// Finds the property or makes one without groups, which has no values until
// LvxInfoEditor_AddProperty gives it a list. A new one adds 10 bytes to the size, and 4 more when
// it is the first in the view.
LvxProperty* LvxInfoEditor_Insert(LvxInfoEditor* editor, DWORD id)
{
    if (editor == NULL)
        return NULL;
    bool Found;
    int At = FindNumbered(editor, (LONG)id, Found);
    if (Found)
        return editor->Numbered[At].Property;
    LvxProperty* Property = NewEmptyProperty();
    if (Property == NULL || !Reserve(editor->Numbered, editor->NumberedCount, editor->NumberedCapacity)) {
        free(Property);
        return NULL;
    }
    CountNewProperty(editor);
    InsertAt(editor->Numbered, editor->NumberedCount, At, LvxNumberedEntry{(LONG)id, Property});
    return Property;
}

// An existing property is returned as it is, values included, so a caller that wants to replace
// them empties its lists first. The name is matched without regard to case, and the spelling
// already stored stays.
LvxProperty* LvxInfoEditor_NewProperty(LvxInfoEditor* editor, const WCHAR* name)
{
    if (editor == NULL || name == NULL)
        return NULL;
    bool Found;
    int At = FindNamed(editor, name, Found);
    if (Found)
        return editor->Named[At];
    LvxProperty* Property = NewEmptyProperty();
    if (Property == NULL || !Reserve(editor->Named, editor->NamedCount, editor->NamedCapacity)) {
        free(Property);
        return NULL;
    }
    // The name group first, so that the property is never without its key.
    DWORD Before = editor->Size;
    LvxValueList* Names = LvxInfoEditor_AddProperty(editor, Property, LvxGroupName);
    if (Names == NULL || !LvxInfoEditor_AddString(editor, Names, name)) {
        FreeProperty(editor, Property);
        // FreeProperty does not touch the size, so the bytes counted for the name group are taken
        // back by restoring the earlier total.
        editor->Size = Before;
        return NULL;
    }
    CountNewProperty(editor);
    InsertAt(editor->Named, editor->NamedCount, At, Property);
    return Property;
}

int LvxInfoEditor_NamedCount(const LvxInfoEditor* editor) { return editor != NULL ? editor->NamedCount : 0; }

int LvxInfoEditor_FirstProperty(const LvxInfoEditor* editor)
{
    return editor != NULL && editor->NamedCount > 0 ? 1 : 0;
}

// Positions count from 1 and 0 ends the walk: with two named properties *position goes 1, 2, 0. It
// is an index into the sorted array, so adding or removing a named property during the walk may
// skip or repeat one.
LvxProperty* LvxInfoEditor_NextProperty(const LvxInfoEditor* editor, const WCHAR** name, int* position)
{
    if (editor == NULL || position == NULL || *position <= 0 || *position > editor->NamedCount)
        return NULL;
    LvxProperty* Property = editor->Named[*position - 1];
    if (name != NULL)
        *name = NameOf(Property);
    *position = *position < editor->NamedCount ? *position + 1 : 0;
    return Property;
}

// The cursor starts at 0, unlike the position of the named walk, and NULL comes back once it has
// reached the count. It too is an array index and does not survive insertions or removals.
LvxProperty* LvxInfoEditor_StepProperty(const LvxInfoEditor* editor, int* cursor, DWORD* id)
{
    if (editor == NULL || cursor == NULL || *cursor < 0 || *cursor >= editor->NumberedCount)
        return NULL;
    const LvxNumberedEntry& Entry = editor->Numbered[(*cursor)++];
    if (id != NULL)
        *id = (DWORD)Entry.Id;
    return Entry.Property;
}

LvxValueList* LvxInfoEditor_GetValues(const LvxInfoEditor* editor, const LvxProperty* property, LONG groupType)
{
    if (editor == NULL || property == NULL)
        return NULL;
    bool Found;
    int At = FindGroup(property, groupType, Found);
    return Found ? property->Groups[At] : NULL;
}

// Finds the group or makes an empty one at its place in the order. An existing group keeps its
// values and later ones are appended behind them. A new group counts 10 bytes even while it has no
// value.
LvxValueList* LvxInfoEditor_AddProperty(LvxInfoEditor* editor, LvxProperty* property, LONG groupType)
{
    if (editor == NULL || property == NULL)
        return NULL;
    bool Found;
    int At = FindGroup(property, groupType, Found);
    if (Found)
        return property->Groups[At];
    LvxValueList* List = (LvxValueList*)calloc(1, sizeof(LvxValueList));
    if (List == NULL || !Reserve(property->Groups, property->Count, property->Capacity)) {
        free(List);
        return NULL;
    }
    List->Type = groupType;
    InsertAt(property->Groups, property->Count, At, List);
    editor->Size += LvxGroupBytes;
    editor->Changed = TRUE;
    return List;
}

// The group stays and still counts its 10 bytes, and the array keeps its capacity for the next
// values. Pointers into the dropped values must not be used afterwards.
void LvxInfoEditor_EmptyValueList(LvxInfoEditor* editor, LvxValueList* list)
{
    if (editor == NULL || list == NULL)
        return;
    for (int i = 0; i < list->Count; i++) {
        // The length is part of the record, so it has to be read before the record is freed.
        editor->Size -= LvxValueBytes + RecordLength(list->Records[i]);
        if (!IsInBlock(editor, list->Records[i]))
            free(list->Records[i]);
    }
    list->Count = 0;
}

namespace {
// What a group counts for in the written block.
DWORD GroupBytes(const LvxValueList* list)
{
    DWORD Bytes = LvxGroupBytes;
    for (int i = 0; i < list->Count; i++)
        Bytes += LvxValueBytes + RecordLength(list->Records[i]);
    return Bytes;
}

void DropGroups(LvxInfoEditor* editor, LvxProperty* property, bool keepName)
{
    int Kept = 0;
    for (int i = 0; i < property->Count; i++) {
        LvxValueList* List = property->Groups[i];
        if (keepName && List->Type == LvxGroupName) {
            // Kept groups move to the front in their old sequence, so the order by type that
            // FindGroup needs still holds.
            property->Groups[Kept++] = List;
            continue;
        }
        editor->Size -= GroupBytes(List);
        FreeList(editor, List);
        editor->Changed = TRUE;
    }
    property->Count = Kept;
}

// The property leaves the view; the table head goes with the last one.
void Forget(LvxInfoEditor* editor, LvxProperty* property)
{
    // DropGroups comes first because it subtracts the sizes; FreeProperty then finds no groups and
    // frees the bare property. The caller must already have taken the property out of its array,
    // or the count would not reach 0 with the last one.
    DropGroups(editor, property, false);
    FreeProperty(editor, property);
    editor->Size -= LvxPropertyBytes;
    if (PropertyCount(editor) == 0)
        editor->Size -= LvxTableHeadBytes;
    editor->Changed = TRUE;
}
}

// The type group goes along with the values; a name group stays because it is the key. The
// property itself remains in the view and will be written, if need be with no groups.
void LvxInfoEditor_ClearValues(LvxInfoEditor* editor, LvxProperty* property)
{
    if (editor != NULL && property != NULL)
        DropGroups(editor, property, true);
}

int LvxInfoEditor_RemoveProperty(LvxInfoEditor* editor, DWORD id)
{
    if (editor == NULL)
        return 0;
    bool Found;
    int At = FindNumbered(editor, (LONG)id, Found);
    if (!Found)
        return 0;
    LvxProperty* Property = editor->Numbered[At].Property;
    // With 5 entries and At 1, the 3 behind it move down by one; for the last entry the length is
    // 0 and nothing moves.
    memmove(editor->Numbered + At, editor->Numbered + At + 1,
            (size_t)(editor->NumberedCount - At - 1) * sizeof(LvxNumberedEntry));
    editor->NumberedCount--;
    Forget(editor, Property);
    return 1;
}

int LvxInfoEditor_RemoveNamedProperty(LvxInfoEditor* editor, const WCHAR* name)
{
    if (editor == NULL || name == NULL)
        return 0;
    bool Found;
    int At = FindNamed(editor, name, Found);
    if (!Found)
        return 0;
    LvxProperty* Property = editor->Named[At];
    memmove(editor->Named + At, editor->Named + At + 1, (size_t)(editor->NamedCount - At - 1) * sizeof(LvxProperty*));
    editor->NamedCount--;
    Forget(editor, Property);
    return 1;
}

int LvxInfoEditor_ValueCount(const LvxValueList* list) { return list != NULL ? list->Count : 0; }

// The result points at the value's length field, not at its data. It holds until the value is
// replaced, its list is emptied or dropped, or the block is written.
const BYTE* LvxInfoEditor_ValueAt(const LvxValueList* list, int index)
{
    return list != NULL && index >= 0 && index < list->Count ? list->Records[index] : NULL;
}

const BYTE* LvxInfo_ValueData(const BYTE* record, DWORD* length)
{
    if (record == NULL)
        return NULL;
    if (length != NULL)
        *length = RecordLength(record);
    return record + LvxValueBytes;
}

const WCHAR* LvxInfoEditor_GetText(const BYTE* record) { return TextAt(record, 0, NULL); }

// Longer data is accepted and only its first four bytes are read. On false *value is left
// untouched, so callers have to test the result before using it.
bool LvxInfo_ValueDword(const BYTE* record, DWORD* value)
{
    if (record == NULL || RecordLength(record) < sizeof(DWORD))
        return false;
    *value = Lvx_Get32(record + LvxValueBytes);
    return true;
}

bool LvxInfo_ValueDouble(const BYTE* record, double* value)
{
    if (record == NULL || RecordLength(record) < sizeof(double))
        return false;
    memcpy(value, record + LvxValueBytes, sizeof(double));
    return true;
}

bool LvxInfo_HandleFields(const BYTE* record, int* classNumber, DWORD* id, const WCHAR** text)
{
    // A text found at offset 6 proves that the class and the id before it lie inside the data, so
    // this one test covers all three fields. The text points into the record and may lie at an odd
    // address.
    const WCHAR* Text = TextAt(record, LvxHandleHeadBytes, NULL);
    if (Text == NULL)
        return false;
    *classNumber = Lvx_Get16(record + LvxValueBytes);
    *id = Lvx_Get32(record + LvxValueBytes + 2);
    *text = Text;
    return true;
}

bool LvxInfo_PairFields(const BYTE* record, DWORD* first, DWORD* second)
{
    if (record == NULL || RecordLength(record) < LvxPairBytes)
        return false;
    *first = Lvx_Get32(record + LvxValueBytes);
    *second = Lvx_Get32(record + LvxValueBytes + 4);
    return true;
}

bool LvxInfoEditor_GetRecordParts(const BYTE* record, const WCHAR** text1, const WCHAR** text2, DWORD* flag,
                                  double* real1, double* real2)
{
    DWORD AfterFirst = 0, AfterSecond = 0;
    const WCHAR* First = TextAt(record, 0, &AfterFirst);
    const WCHAR* Second = First != NULL ? TextAt(record, AfterFirst, &AfterSecond) : NULL;
    // TextAt does not set a position beyond the data's length, so the subtraction cannot wrap. The
    // tail is the flag and two doubles, 4 + 8 + 8 = 20 bytes.
    if (Second == NULL || RecordLength(record) - AfterSecond < LvxServerRecordTailBytes)
        return false;
    const BYTE* Tail = record + LvxValueBytes + AfterSecond;
    *text1 = First;
    *text2 = Second;
    *flag = Lvx_Get32(Tail);
    memcpy(real1, Tail + 4, sizeof(double));
    memcpy(real2, Tail + 12, sizeof(double));
    return true;
}

bool LvxInfo_AceFields(const BYTE* record, int* classNumber, DWORD* id, const WCHAR** name, DWORD* rights)
{
    DWORD After;
    const WCHAR* Name = TextAt(record, LvxHandleHeadBytes, &After);
    // The rights follow the name directly. For "Ann" the text takes 8 bytes behind the 6 of the
    // head, so After is 14 and the data must be at least 18 bytes long.
    if (Name == NULL || RecordLength(record) - After < sizeof(DWORD))
        return false;
    *classNumber = Lvx_Get16(record + LvxValueBytes);
    *id = Lvx_Get32(record + LvxValueBytes + 2);
    *name = Name;
    *rights = Lvx_Get32(record + LvxValueBytes + After);
    return true;
}

// Appends one value and returns 1; on 0 the list holds the same values as before. NULL is stored
// as an empty text of 2 bytes. The Add functions for the other forms follow the same pattern.
int LvxInfoEditor_AddString(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text)
{
    BYTE* Data = NewRecord(editor, list, TextBytes(text));
    if (Data == NULL)
        return 0;
    Lvx_PutText(Data, text);
    return 1;
}

int LvxInfoEditor_AddInt(LvxInfoEditor* editor, LvxValueList* list, LONG value)
{
    BYTE* Data = NewRecord(editor, list, sizeof(LONG));
    if (Data == NULL)
        return 0;
    Lvx_Put32(Data, (DWORD)value);
    return 1;
}

int LvxInfoEditor_AddDouble(LvxInfoEditor* editor, LvxValueList* list, double value)
{
    BYTE* Data = NewRecord(editor, list, sizeof(double));
    if (Data == NULL)
        return 0;
    memcpy(Data, &value, sizeof(double));
    return 1;
}

int LvxInfoEditor_AddText(LvxInfoEditor* editor, LvxValueList* list, WORD classNumber, DWORD id, const WCHAR* text)
{
    BYTE* Data = NewRecord(editor, list, LvxHandleHeadBytes + TextBytes(text));
    if (Data == NULL)
        return 0;
    // The calls work from the inside out: each writer returns the position after its field, so
    // class, id and text lie next to each other without padding.
    Lvx_PutText(Lvx_Put32(Lvx_Put16(Data, classNumber), id), text);
    return 1;
}

int LvxInfoEditor_AddRange(LvxInfoEditor* editor, LvxValueList* list, DWORD first, DWORD second)
{
    BYTE* Data = NewRecord(editor, list, LvxPairBytes);
    if (Data == NULL)
        return 0;
    Lvx_PutPair(Data, first, second);
    return 1;
}

int LvxInfoEditor_AddAce(LvxInfoEditor* editor, LvxValueList* list, WORD classNumber, DWORD id, const WCHAR* name,
                         DWORD rights)
{
    BYTE* Data = NewRecord(editor, list, LvxHandleHeadBytes + TextBytes(name) + sizeof(DWORD));
    if (Data == NULL)
        return 0;
    Lvx_Put32(Lvx_PutText(Lvx_Put32(Lvx_Put16(Data, classNumber), id), name), rights);
    return 1;
}

int LvxInfoEditor_AddServerRecord(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text1, const WCHAR* text2,
                                  DWORD flag, const BYTE* bytes1, const BYTE* bytes2)
{
    BYTE* Data = NewRecord(editor, list, TextBytes(text1) + TextBytes(text2) + LvxServerRecordTailBytes);
    if (Data == NULL)
        return 0;
    Lvx_Put8Bytes(Lvx_Put8Bytes(Lvx_Put32(Lvx_PutText(Lvx_PutText(Data, text1), text2), flag), bytes1), bytes2);
    return 1;
}

int LvxInfoEditor_AppendBytes(LvxInfoEditor* editor, LvxValueList* list, const BYTE* bytes, DWORD length)
{
    BYTE* Data = NewRecord(editor, list, length);
    if (Data == NULL)
        return 0;
    if (length > 0)
        memcpy(Data, bytes, length);
    return 1;
}

// Replaces one value by a new heap record of whatever length; a value in the block is not
// overwritten, only no longer pointed at. The new data is copied before the old record is freed,
// so bytes may point into the value being replaced.
int LvxInfoEditor_SetBytesAt(LvxInfoEditor* editor, LvxValueList* list, int index, const BYTE* bytes, DWORD length)
{
    if (editor == NULL || list == NULL || index < 0 || index >= list->Count)
        return 0;
    BYTE* Old = list->Records[index];
    DWORD OldLength = RecordLength(Old);
    // Both records have the same four bytes of length field, so only the data lengths enter the
    // sum: replacing 4 bytes by 10 adds 6.
    if ((ULONGLONG)editor->Size - OldLength + length > 0xFFFFFFFFu)
        return 0;
    BYTE* Record = (BYTE*)calloc(1, (SIZE_T)LvxValueBytes + length);
    if (Record == NULL)
        return 0;
    Lvx_Put32(Record, length);
    if (length > 0)
        memcpy(Record + LvxValueBytes, bytes, length);
    if (!IsInBlock(editor, Old))
        free(Old);
    list->Records[index] = Record;
    editor->Size = editor->Size - OldLength + length;
    editor->Changed = TRUE;
    return 1;
}

int LvxInfoEditor_SetIntAt(LvxInfoEditor* editor, LvxValueList* list, int index, LONG value)
{
    BYTE Bytes[4];
    Lvx_Put32(Bytes, (DWORD)value);
    return LvxInfoEditor_SetBytesAt(editor, list, index, Bytes, sizeof Bytes);
}

int LvxInfoEditor_SetDoubleAt(LvxInfoEditor* editor, LvxValueList* list, int index, double value)
{
    return LvxInfoEditor_SetBytesAt(editor, list, index, (const BYTE*)&value, sizeof value);
}

int LvxInfoEditor_SetIntPairAt(LvxInfoEditor* editor, LvxValueList* list, int index, DWORD first, DWORD second)
{
    BYTE Bytes[LvxPairBytes];
    Lvx_PutPair(Bytes, first, second);
    return LvxInfoEditor_SetBytesAt(editor, list, index, Bytes, sizeof Bytes);
}

int LvxInfoEditor_SetTextAt(LvxInfoEditor* editor, LvxValueList* list, int index, const WCHAR* text)
{
    // The packed form is put together in a temporary buffer, since LvxInfoEditor_SetBytesAt makes
    // its own copy.
    std::vector<BYTE> Bytes(TextBytes(text));
    Lvx_PutText(Bytes.data(), text);
    return LvxInfoEditor_SetBytesAt(editor, list, index, Bytes.data(), (DWORD)Bytes.size());
}

int LvxInfoEditor_SetRefAt(LvxInfoEditor* editor, LvxValueList* list, int index, WORD classNumber, DWORD id,
                           const WCHAR* text)
{
    std::vector<BYTE> Bytes(LvxHandleHeadBytes + TextBytes(text));
    Lvx_PutText(Lvx_Put32(Lvx_Put16(Bytes.data(), classNumber), id), text);
    return LvxInfoEditor_SetBytesAt(editor, list, index, Bytes.data(), (DWORD)Bytes.size());
}

int LvxInfoEditor_AddHandleFromText(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* name,
                                    const WCHAR* handleText)
{
    // Both texts are needed: the name becomes the value's text and the handle gives class and id.
    // If either is missing or empty, nothing is added.
    if (name == NULL || name[0] == 0 || handleText == NULL || handleText[0] == 0)
        return 0;
    int Class, Id;
    LVXITEM_StringHandle_ParseClass(HandleParseCursor{handleText, FALSE, FALSE}, &Class, &Id, NULL);
    return LvxInfoEditor_AddText(editor, list, (WORD)Class, (DWORD)Id, name);
}

int LvxInfoEditor_AddHandleFromTitle(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text)
{
    if (text == NULL)
        return 0;
    SIZE_T Length = wcslen(text);
    if (Length > TitleChars) {
        // The handle stands at the end of the text, so a long text loses the start of its title
        // and not the handle.
        text += Length - TitleChars;
        Length = TitleChars;
    }
    WString Title, Handle;
    // The last "(" counts, so parentheses within a title are kept: in "Plan (old) (X-12)" it
    // stands at 11, which gives a title of 10 characters, "Plan (old)", and the handle text
    // "X-12".
    const WCHAR* Open = wcsrchr(text, u'(');
    int Class = ItemClassUnknown;
    DWORD Id = 0;
    if (Open == NULL) {
        if (!Title.Assign(text))
            return 0;
    } else {
        // The blank before "(" separates title and handle.
        if (!Title.AssignCount(text, Open > text ? (int)(Open - text - 1) : 0))
            return 0;
        const WCHAR* Close = wcschr(Open, u')');
        // Without a ")", or with 96 or more characters before it, the title is still stored, with
        // an unknown class and id 0.
        if (Close != NULL && (SIZE_T)(Close - Open - 1) < TitleHandleChars) {
            if (!Handle.AssignCount(Open + 1, (int)(Close - Open - 1)))
                return 0;
            LVXITEM_StringHandleOfCustomClass Parsed(Handle.GetText());
            Class = Parsed.GetType();
            Id = (DWORD)Parsed.GetNumber();
        }
    }
    return LvxInfoEditor_AddText(editor, list, (WORD)Class, Id, Title.GetText());
}

// Reads a quoted name, a handle in parentheses and the rights after a colon. In
// "Ann"(User-7):Reader, quotes included, the name is Ann, the handle text User-7 and the rights
// 0x1. A text that does not start with a quote, or has no second one, adds nothing.
int LvxInfoEditor_AddAceFromText(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text)
{
    if (text == NULL || text[0] != u'"')
        return 0;
    const WCHAR* Quote = wcsrchr(text, u'"');
    if (Quote == text)
        return 0;
    const WCHAR* End = text + wcslen(text);
    // The search starts at the last quote, so a colon inside the name does no harm. Without a
    // colon the rights text is empty and no bit is set.
    const WCHAR* Colon = wcsrchr(Quote, u':');
    const WCHAR* Rights = Colon != NULL ? Colon + 1 : End;
    // The character before ":" (normally ")") and before "(" (normally the
    // closing quote) are cut off.
    const WCHAR* HandleEnd = Colon != NULL ? Colon - 1 : End;
    const WCHAR* Open = wcschr(Quote, u'(');
    const WCHAR* NameEnd = Open != NULL ? Open - 1 : Quote;
    WString Name, Handle;
    // The count cannot be negative: the closing quote lies behind the opening one, and "(" is
    // searched from the closing quote on.
    if (!Name.AssignCount(text + 1, (int)(NameEnd - text - 1)))
        return 0;
    // With "()" before the colon HandleEnd equals Open + 1, so the copy is left out and the handle
    // stays empty.
    if (Open != NULL && HandleEnd > Open + 1 && !Handle.AssignCount(Open + 1, (int)(HandleEnd - Open - 1)))
        return 0;
    DWORD Bits = 0;
    // Words are found anywhere in the rights text and with regard to case, so "Manager" does not
    // also set the bit of "manage". Words not in the table are ignored.
    for (const RightWord& R : RightWords)
        if (wcsstr(Rights, R.Word) != NULL)
            Bits |= R.Bit;
    PropertyValueText Principal{Handle.GetText(), 0};
    int Class = ItemClassUnknown;
    DWORD Id = ItemNoId;
    int Number;
    // A handle that is neither a user's nor a group's still gives an entry, with ItemClassUnknown
    // and ItemNoId beside the name and the rights.
    if ((Number = Principal.UserId()) != -1) {
        Class = ItemClassUser;
        Id = (DWORD)Number;
    } else if ((Number = Principal.GroupId()) != -1) {
        Class = ItemClassGroup;
        Id = (DWORD)Number;
    }
    return LvxInfoEditor_AddAce(editor, list, (WORD)Class, Id, Name.GetText(), Bits);
}

// Takes five fields joined by "@": two texts, a flag of 0 or 1 and two hexadecimal numbers, as in
// "a@b@1@1F@3FF0000000000000". They are all checked before the value is added, so a bad text
// leaves the list unchanged.
int LvxInfoEditor_AddServerRecordFromText(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text)
{
    if (text == NULL)
        return 0;
    WString Fields[ServerRecordFields];
    const WCHAR* P = text;
    for (int i = 0; i < ServerRecordFields; i++) {
        // The last field takes the whole rest. A further "@" ends up in it and is refused as a
        // hexadecimal digit.
        const WCHAR* At = i < ServerRecordFields - 1 ? wcschr(P, u'@') : NULL;
        if (i < ServerRecordFields - 1 && At == NULL)
            return 0;
        if (!Fields[i].AssignCount(P, At != NULL ? (int)(At - P) : (int)wcslen(P)))
            return 0;
        P = At != NULL ? At + 1 : P;
    }
    const WCHAR* Flag = Fields[2].GetText();
    if (Flag == NULL || (wcscmp(Flag, u"0") != 0 && wcscmp(Flag, u"1") != 0))
        return 0;
    BYTE Numbers[2][8];
    for (int n = 0; n < 2; n++) {
        const WCHAR* Hex = Fields[3 + n].GetText();
        SIZE_T Digits = Hex != NULL ? wcslen(Hex) : 0;
        // 16 digits fill the 64 bits of Value; with more, the leading ones would be shifted out
        // unnoticed.
        if (Digits == 0 || Digits > Hex64Digits)
            return 0;
        ULONGLONG Value = 0;
        for (SIZE_T d = 0; d < Digits; d++) {
            WCHAR C = Hex[d];
            int Digit = C >= u'0' && C <= u'9' ? C - u'0'
                      : C >= u'a' && C <= u'f' ? C - u'a' + 10
                      : C >= u'A' && C <= u'F' ? C - u'A' + 10
                                               : -1;
            if (Digit < 0)
                return 0;
            Value = Value << 4 | (ULONGLONG)Digit;
        }
        // The lowest byte goes first, so 1F becomes 1F and seven zero bytes.
        // LvxInfoEditor_GetRecordParts reads the eight bytes back as a double, and
        // 3FF0000000000000 comes out as 1.0.
        for (int b = 0; b < 8; b++)
            Numbers[n][b] = (BYTE)(Value >> (8 * b));
    }
    return LvxInfoEditor_AddServerRecord(editor, list, Fields[0].GetText(), Fields[1].GetText(),
                                         Flag[0] == u'1' ? 1 : 0, Numbers[0], Numbers[1]);
}
