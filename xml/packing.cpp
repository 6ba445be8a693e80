/*
 * Packs an item header into one flat record and turns texts into property values for the record
 * editor. LvxInfo_PackHeader runs the packer in two passes: Lay collects the properties and their
 * value bytes and returns the size, then Write fills a block of that size in the same order. The
 * passes share m_properties and m_values, so Write needs a preceding Lay with the same header, and
 * a layout change in one must be matched in the other. LvxInfo_SetPropertyFromTexts instead
 * changes a record that is already open in an editor.
 */
#include "xml/packing.h"
#include "xml/textcells.h"

#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxpropids.h"
#include "support/texthelpers.h"

#include <algorithm>
#include <cstdlib>

namespace {
// The bits are tested in PropertyBits, but LockOwnerBit also serves in Write as a bit of
// ClassBits. LastBit is the highest property bit; the four bits above it number the class group.
constexpr DWORD HandleBit = 0x20;
constexpr DWORD ParentsBit = 0x400;
constexpr DWORD LockOwnerBit = 0x800;
constexpr DWORD LastBit = 0x08000000;

// Slots count from 1, so slot 1 is ClassSlots[0]. A slot holds a pointer or a number, and only the
// form in ClassEntries tells which.
const WCHAR* SlotText(const LvxItemInfoHeader& header, int slot)
{
    return (const WCHAR*)header.ClassSlots[slot - 1];
}

// The low 32 bits are taken as signed, so 0xFFFFFFFF comes out as -1, which Write and the number
// forms test for.
LONG SlotNumber(const LvxItemInfoHeader& header, int slot) { return (LONG)(DWORD)header.ClassSlots[slot - 1]; }

// The two number-text forms differ only at 0: one writes "" for it, the other "0". AsReference
// takes three slots: class, number and text.
enum SlotForm { AsText, AsInteger, AsNumberTextAbove0, AsNumberTextFrom0, AsReference };

// Code is the group in the top four bits joined with one property bit: 0x30000080 is bit 0x80 of
// group 3.
struct ClassEntry {
    DWORD Code;
    int Slot;
    SlotForm Form;
};

// Codes not listed here add no property. The entry 0x80000800 names slot 5 but uses 5 to 7, which
// is why the next one of its group starts at 8.
const ClassEntry ClassEntries[] = {
    {0x10000002, 1, AsText},     {0x10000004, 2, AsText},     {0x10000008, 3, AsText},
    {0x10000010, 4, AsText},     {0x10000020, 5, AsText},     {0x10000040, 6, AsNumberTextAbove0},
    {0x10000080, 7, AsText},     {0x10000100, 8, AsText},     {0x10000200, 9, AsText},
    {0x10000400, 10, AsText},    {0x10002000, 11, AsText},    {0x10000800, 12, AsText},
    {0x10001000, 13, AsInteger}, {0x20000002, 1, AsInteger},  {0x20000010, 2, AsInteger},
    {0x30000002, 1, AsInteger},  {0x30000004, 2, AsInteger},  {0x30000008, 3, AsInteger},
    {0x30000010, 4, AsInteger},  {0x30000020, 5, AsInteger},  {0x30000040, 6, AsInteger},
    {0x30000080, 7, AsNumberTextFrom0}, {0x30000100, 8, AsInteger}, {0x40000002, 1, AsText},
    {0x40000004, 2, AsText},     {0x40000008, 3, AsNumberTextAbove0}, {0x40000010, 4, AsInteger},
    {0x70000002, 1, AsInteger},  {0x80000002, 1, AsText},     {0x80000004, 2, AsText},
    {0x80000008, 3, AsText},     {0x80000010, 4, AsInteger},  {0x80000800, 5, AsReference},
    {0x80000040, 8, AsInteger},  {0x80000080, 9, AsText},     {0x80000400, 10, AsInteger},
    {0x80001000, 11, AsInteger}, {0x90000002, 1, AsInteger},  {0xA0000002, 1, AsText},
    {0xB0000040, 1, AsInteger},  {0xC0000002, 1, AsNumberTextAbove0}, {0xC0000010, 2, AsInteger},
    {0xE0000002, 1, AsInteger},  {0xE0000004, 2, AsInteger},  {0xE0000008, 3, AsText},
};

int TypeOfHandleText(const WCHAR* text, DWORD* number)
{
    int Class = ItemClassNone, Id = -1;
    HandleParseCursor Cursor = {text, FALSE, FALSE};
    LVXITEM_StringHandle_ParseClass(Cursor, &Class, &Id, NULL);
    *number = (DWORD)Id;
    return Class;
}

// The terminator is counted and null counts as an empty text: "abc" takes (3 + 1) * 2 = 8 bytes,
// null takes 2.
DWORD TextBytes(const WCHAR* text) { return (DWORD)((text != NULL ? wcslen(text) : 0) + 1) * sizeof(WCHAR); }

FILETIME DateValue(const SYSTEMTIME* date)
{
    FILETIME Time = {0, 0};
    if (date != NULL)
        SystemTimeToFileTime(date, &Time);
    return Time;
}

void AddDate(LvxInfoEditor* editor, LvxValueList* list, const SYSTEMTIME* date)
{
    FILETIME Time = DateValue(date);
    LvxInfoEditor_AddRange(editor, list, Time.dwHighDateTime, Time.dwLowDateTime);
}
}

// Values go into the scratch as the record holds them: a u32 length and
// the bytes.
BYTE* LvxRecordPacker::NewValue(DWORD length)
{
    // An index is kept because the resize may move the scratch. For the same reason the returned
    // pointer must be filled before the next value is added. The value goes to the property opened
    // last, so Begin must have run.
    size_t At = m_values.size();
    m_values.resize(At + LvxValueBytes + length);
    m_properties.back().Count++;
    m_properties.back().To = m_values.size();
    return Lvx_Put32(&m_values[At], length);
}

void LvxRecordPacker::AddString(const WCHAR* text) { Lvx_PutText(NewValue(TextBytes(text)), text); }

void LvxRecordPacker::AddInt(LONG value) { Lvx_Put32(NewValue(sizeof(LONG)), (DWORD)value); }

void LvxRecordPacker::AddDouble(double value) { memcpy(NewValue(sizeof(double)), &value, sizeof(double)); }

void LvxRecordPacker::AddHandle(WORD classNumber, DWORD id, const WCHAR* text)
{
    // Reads from the inside out: class number, id, then text, each call returning the place behind
    // what it wrote.
    Lvx_PutText(Lvx_Put32(Lvx_Put16(NewValue(LvxHandleHeadBytes + TextBytes(text)), classNumber), id), text);
}

void LvxRecordPacker::AddDate(const SYSTEMTIME* date)
{
    FILETIME Time = DateValue(date);
    Lvx_PutPair(NewValue(LvxPairBytes), Time.dwHighDateTime, Time.dwLowDateTime);
}

void LvxRecordPacker::AddReferences(const LvxHandleEntry* entries, DWORD count)
{
    // No entries means a property with no values, not a missing property.
    for (DWORD i = 0; entries != NULL && i < count; i++)
        AddHandle((WORD)entries[i].Type, entries[i].Number, entries[i].Name);
}

void LvxRecordPacker::AddNumberText(LONG value, bool condition)
{
    // A false condition still adds a value, the empty text. The longest number, -2147483648, needs
    // 11 characters and the terminator.
    WCHAR Text[16] = u"";
    if (condition)
        WString_FormatBuffer(Text, 16, u"%d", value);
    AddString(Text);
}

void LvxRecordPacker::Begin(DWORD id, const WCHAR* name, LONG type)
{
    // The value range starts empty at the end of the scratch and grows with NewValue. The name is
    // kept as a pointer, so it must stay valid until Write is done.
    m_properties.push_back(Property{id, name, type, m_values.size(), m_values.size(), 0});
}

void LvxRecordPacker::GeneralProperty(const LvxItemInfoHeader& header, DWORD bit)
{
    // Only bits that have a value case below may open a property. A new bit must go into both
    // lists: missing here it is ignored, missing below it gives a property without values.
    switch (bit) {
    case 0x2: case 0x4: case 0x8: case 0x10: case HandleBit: case 0x40: case 0x80: case 0x100: case 0x200:
    case ParentsBit: case LockOwnerBit: case 0x2000: case 0x4000: case 0x8000: case 0x20000: case 0x40000:
    case 0x80000: case 0x100000:
        break;
    default:
        return;
    }
    Begin(bit, NULL, 0);
    switch (bit) {
    case 0x2: AddString(header.DisplayName); break;
    case 0x4: AddString(header.Summary); break;
    case 0x8: AddString(header.Description); break;
    case 0x10: AddString(header.Keywords); break;
    case HandleBit:
        // The title goes along only if the header says it is set; otherwise the handle carries an
        // empty text.
        AddHandle((WORD)header.TypeNumber, header.HandleNumber, (header.PropertyBits & 0x2) ? header.DisplayName : NULL);
        break;
    case 0x40: AddHandle(ItemClassUser, header.OwnerNumber, header.OwnerName); break;
    case 0x80: AddDate(header.CreationDate); break;
    case 0x100: AddDate(header.LastModifiedDate); break;
    case 0x200: AddHandle((WORD)header.ModifiedByType, header.ModifiedByNumber, header.ModifiedByName); break;
    case ParentsBit: AddReferences(header.Parents, header.ParentCount); break;
    case LockOwnerBit:
        for (DWORD i = 0; header.Aces != NULL && i < header.AceCount; i++) {
            const LvxAceEntry& Ace = header.Aces[i];
            // One value per entry: a handle followed by the rights, hence the extra DWORD in the
            // length.
            BYTE* At = NewValue(LvxHandleHeadBytes + TextBytes(Ace.PrincipalName) + sizeof(DWORD));
            Lvx_Put32(Lvx_PutText(Lvx_Put32(Lvx_Put16(At, (WORD)Ace.PrincipalType), Ace.PrincipalNumber),
                                  Ace.PrincipalName),
                      Ace.Rights);
        }
        break;
    case 0x2000: AddInt(header.Private); break;
    case 0x4000: AddReferences(header.Subscriptions, header.SubscriptionCount); break;
    case 0x8000: AddReferences(header.Children, header.ChildCount); break;
    case 0x20000: AddReferences(header.Related, header.RelatedCount); break;
    case 0x40000:
        // Year 0 stands for no date; the property is then present without a value.
        if (header.ExpirationDate != NULL && header.ExpirationDate->wYear != 0)
            AddDate(header.ExpirationDate);
        break;
    case 0x80000: AddInt(header.IsRecord); break;
    case 0x100000: AddInt(header.ReadyForDeclare); break;
    }
}

void LvxRecordPacker::ClassProperty(const LvxItemInfoHeader& header, DWORD code)
{
    for (const ClassEntry& Entry : ClassEntries) {
        if (Entry.Code != code)
            continue;
        Begin(code, NULL, 0);
        LONG Number = SlotNumber(header, Entry.Slot);
        switch (Entry.Form) {
        case AsText: AddString(SlotText(header, Entry.Slot)); break;
        case AsInteger: AddInt(Number); break;
        case AsNumberTextAbove0: AddNumberText(Number, Number > 0); break;
        case AsNumberTextFrom0: AddNumberText(Number, Number >= 0); break;
        case AsReference:
            // The slots are fixed here, so the table's slot for this form only documents where
            // they start.
            AddHandle((WORD)SlotNumber(header, 5), (DWORD)SlotNumber(header, 6), SlotText(header, 7));
            break;
        }
        return;
    }
}

// Named properties are kept in name order without case; a name given twice
// keeps its first spelling and place and takes the last type and values.
void LvxRecordPacker::CustomProperties(const LvxItemInfoHeader& header)
{
    // Marks where the named properties begin; the replacing, closing up and sorting below must not
    // touch the numbered ones before it.
    size_t Numbered = m_properties.size();
    for (DWORD i = 0; header.CustomProps != NULL && i < header.CustomCount; i++) {
        const LvxCustomValue& Custom = header.CustomProps[i];
        if (Custom.Name == NULL)
            continue;
        const WCHAR* Name = Custom.Name;
        // "Color" of type 1 followed by "COLOR" of type 4 leaves one property, "Color" of type 4.
        // The old entry loses its name as a mark for removal; its bytes stay in the scratch, but
        // Lay and Write no longer count them.
        for (size_t p = Numbered; p < m_properties.size(); p++) {
            if (m_properties[p].Name != NULL && LvxInfo_CompareNoCase(m_properties[p].Name, Name) == 0) {
                Name = m_properties[p].Name;
                m_properties[p].Name = NULL;
                break;
            }
        }
        Begin(LvxNamedId, Name, (LONG)Custom.Type);
        for (DWORD v = 0; Custom.Values != NULL && v < Custom.Count; v++) {
            const WCHAR* Text = Custom.Values[v] != NULL ? Custom.Values[v] : u"";
            // A type without a case keeps its property and type but gets no values.
            switch (Custom.Type) {
            case 1: case 2: case 3: case 7: AddString(Text); break;
            case 4: case 5: AddInt(Text_ToLong(Text)); break;
            case 6: AddDouble(Text_ToDouble(Text)); break;
            case 8:
                if (*Text == 0) {
                    Lvx_PutPair(NewValue(LvxPairBytes), 0, 0);
                } else {
                    SYSTEMTIME Date = {};
                    LvsupGMT3(&Date).ParseDateText(Text);
                    AddDate(&Date);
                }
                break;
            default: break;
            }
        }
    }
    // The replaced entries (no name left) go; the rest are sorted by name.
    size_t Kept = Numbered;
    for (size_t p = Numbered; p < m_properties.size(); p++) {
        if (m_properties[p].Name != NULL)
            m_properties[Kept++] = m_properties[p];
    }
    // The nameless entries must be gone before the sort, which compares the names.
    m_properties.resize(Kept);
    std::stable_sort(m_properties.begin() + (ptrdiff_t)Numbered, m_properties.end(),
                     [](const Property& A, const Property& B) { return LvxInfo_CompareNoCase(A.Name, B.Name) < 0; });
}

DWORD LvxRecordPacker::Lay(const LvxItemInfoHeader& header)
{
    m_properties.clear();
    m_values.clear();
    // Numbered properties in id order as signed numbers: class codes of the
    // groups from 8 up come before the general bits, the others after.
    bool ClassFirst = (header.ClassBits & 0x80000000) != 0;
    auto ClassProperties = [&]() {
        // ClassBits of 0x30000006 gives the codes 0x30000002 and 0x30000004.
        for (DWORD Bit = 0x2; Bit <= LastBit; Bit <<= 1) {
            if (header.ClassBits & Bit)
                ClassProperty(header, (header.ClassBits & 0xF0000000) | Bit);
        }
    };
    if (ClassFirst)
        ClassProperties();
    for (DWORD Bit = 0x2; Bit <= LastBit; Bit <<= 1) {
        // The handle is packed whether the header asks for it or not, so a laid record has at
        // least this property.
        if ((header.PropertyBits | HandleBit) & Bit)
            GeneralProperty(header, Bit);
    }
    if (!ClassFirst)
        ClassProperties();
    if (header.PropertyBits & 0x1)
        CustomProperties(header);
    // Summed in 64 bits so that a total beyond 32 bits is noticed. It is then reported as 0, and
    // LvxInfo_PackHeader allocates nothing.
    ULONGLONG Size = LvxHeaderSize;
    if (!m_properties.empty())
        Size += LvxTableHeadBytes;
    for (const Property& P : m_properties) {
        // Must count exactly what Write puts down: one group for each property, and for a named
        // one also the type group with its LONG and the name group with its text.
        Size += LvxPropertyBytes + LvxGroupBytes;
        if (P.Id == LvxNamedId)
            Size += 2 * LvxGroupBytes + LvxValueBytes + sizeof(LONG) + LvxValueBytes + TextBytes(P.Name);
        Size += P.To - P.From;
    }
    return Size > 0xFFFFFFFFull ? 0 : (DWORD)Size;
}

namespace {
// A group at at: its entry, its value count and values; at moves past it.
void PutGroup(BYTE* entries, int index, BYTE*& at, LONG type, WORD count, const BYTE* values, size_t bytes)
{
    // The offset counts from the first group entry of the property, not from the block, and is
    // taken before at moves on.
    Lvx_PutPair(entries + (SIZE_T)index * LvxEntryBytes, (DWORD)type, (DWORD)(at - entries));
    at = Lvx_Put16(at, count);
    if (bytes > 0)
        memcpy(at, values, bytes);
    at += bytes;
}
}

void LvxRecordPacker::Write(const LvxItemInfoHeader& header, BYTE* block)
{
    memset(block, 0, LvxHeaderSize);
    BYTE* At = block + LvxHeaderSize;
    if (!m_properties.empty()) {
        At = Lvx_Put16(Lvx_Put16(At, LvxTableMarker), (WORD)m_properties.size());
        // Offsets of properties count from here, behind the marker and the count. The whole table
        // is skipped first and filled in as the place of each property becomes known.
        BYTE* Table = At;
        At += m_properties.size() * LvxEntryBytes;
        for (size_t i = 0; i < m_properties.size(); i++) {
            const Property& P = m_properties[i];
            const BYTE* Values = m_values.data() + P.From;
            Lvx_PutPair(Table + i * LvxEntryBytes, P.Id, (DWORD)(At - Table));
            if (P.Id != LvxNamedId) {
                BYTE* Entries = Lvx_Put16(At, 1);
                At = Entries + LvxEntryBytes;
                PutGroup(Entries, 0, At, LvxGroupValues, P.Count, Values, P.To - P.From);
                // Numbered values are offered to the record header too; Write itself sets no class
                // or id there.
                LvxInfo_UpdateHeader(block, P.Id, Values, P.Count);
                continue;
            }
            // A named property has three groups in fixed order: type, name, values. Its entries
            // are skipped before the first group is written, since the groups follow them.
            BYTE* Entries = Lvx_Put16(At, 3);
            At = Entries + 3 * LvxEntryBytes;
            BYTE Type[LvxValueBytes + sizeof(LONG)];
            Lvx_Put32(Lvx_Put32(Type, sizeof(LONG)), (DWORD)P.Type);
            PutGroup(Entries, 0, At, LvxGroupType, 1, Type, sizeof Type);
            // The name group is written by hand, without PutGroup, because its text has no copy in
            // the scratch.
            Lvx_PutPair(Entries + LvxEntryBytes, (DWORD)LvxGroupName, (DWORD)(At - Entries));
            At = Lvx_PutText(Lvx_Put32(Lvx_Put16(At, 1), TextBytes(P.Name)), P.Name);
            PutGroup(Entries, 2, At, LvxGroupValues, P.Count, Values, P.To - P.From);
        }
    }
    // The record is complete from here on, which the reading of "LVClient BaseType" below relies
    // on.
    Lvx_Put32(block + LvxAtSize, (DWORD)(At - block));

    DWORD Type = header.TypeNumber;
    // For types 33 to 255 the base type's handle, if the record has one, decides which type the
    // file test below sees. The version root test still uses the header's own type.
    if (Type >= 33 && Type <= 255) {
        const WCHAR* Base = NULL;
        if (LvxInfo_GetString(block, u"LVClient BaseType", &Base) == S_OK && Base != NULL && *Base != 0)
            Type = (DWORD)LVXITEM_StringHandleOfCustomClass(Base).GetType();
    }
    // This is bit 0x800 of the class bits, and slot 6 is the number of that reference: -1 writes
    // 0, anything else 1.
    if (Type == ItemClassFile && (header.ClassBits & LockOwnerBit))
        Lvx_Put16(block + LvxAtVersion, SlotNumber(header, 6) != -1 ? 1 : 0);
    else if (header.TypeNumber == ItemClassFileVersionRoot)
        Lvx_Put16(block + LvxAtVersion, (WORD)header.VersionNumber);
    // With two or more parents the container's number is recorded, but only if type and number
    // both match one of them.
    if ((header.PropertyBits & ParentsBit) && header.ParentCount >= 2 && header.Parents != NULL) {
        for (DWORD i = 0; i < header.ParentCount; i++) {
            if (header.Parents[i].Type == header.ContainerType && header.Parents[i].Number == header.ContainerNumber) {
                Lvx_Put32(block + LvxAtFirstParent, header.ContainerNumber);
                break;
            }
        }
    }
}

void LvxInfo_AddValueFromText(LvxInfoEditor* editor, LvxValueList* list, DWORD propertyNumber, int type,
                              const WCHAR* text)
{
    if (editor == NULL || list == NULL || text == NULL)
        return;
    switch (type) {
    case 1: case 2: case 3: case 7: case 9: case 10: case 14: LvxInfoEditor_AddString(editor, list, text); break;
    case 4: case 5: LvxInfoEditor_AddInt(editor, list, Text_ToLong(text)); break;
    case 6: LvxInfoEditor_AddDouble(editor, list, Text_ToDouble(text)); break;
    case 8: {
        if (*text == 0) {
            LvxInfoEditor_AddRange(editor, list, 0, 0);
            break;
        }
        SYSTEMTIME Date = {};
        // Property 0x100, the last modified date, is read as an HTTP date; other dates go through
        // the general parser.
        if (propertyNumber == 0x100)
            LvsupGMT3(&Date).ParseHttpDate(text);
        else
            LvsupGMT3(&Date).ParseDateText(text);
        AddDate(editor, list, &Date);
        break;
    }
    case 11: {
        DWORD Number;
        int Type = TypeOfHandleText(text, &Number);
        LvxInfoEditor_AddText(editor, list, (WORD)Type, Number, NULL);
        break;
    }
    case 12: case 19: {
        // Takes the "title (handle)" form that XPLvLinkProp::Write produces. The last bracket
        // counts, so "Plan (old) (X-12)" splits into the title "Plan (old)" and the handle text
        // "X-12". A text without a bracket adds nothing.
        const WCHAR* Open = wcsrchr(text, u'(');
        if (Open == NULL)
            break;
        const WCHAR* Close = wcsrchr(Open, u')');
        WString Handle;
        Handle.AssignCount(Open + 1, (int)(Close != NULL ? Close - Open - 1 : (int)wcslen(Open + 1)));
        DWORD Number;
        int Type = TypeOfHandleText(Handle.GetText() != NULL ? Handle.GetText() : u"", &Number);
        // 0xFFFFFFFF is the -1 that TypeOfHandleText starts from; neither it nor 0 is added as a
        // handle.
        if (Number == 0 || Number == 0xFFFFFFFF)
            break;
        WString Title;
        Title.AssignCount(text, (int)(Open - text));
        Title.TrimTrailingBlanks();
        LvxInfoEditor_AddText(editor, list, (WORD)Type, Number, Title.GetText() != NULL ? Title.GetText() : u"");
        break;
    }
    default: break;
    }
}

int LvxInfo_SetPropertyFromTexts(LvxInfoEditor* editor, const WCHAR* name, int count, const WCHAR* const* texts)
{
    // 0 comes back only for a missing editor, so 1 does not tell that the texts were stored.
    if (editor == NULL)
        return 0;
    DWORD Number = LvxInfo_NameToBits(name);
    LvxProperty* Property;
    int Type;
    // A known name has its type fixed by its number. Any other name is looked up or created and
    // set to type 1, replacing a type it had before.
    if (Number != 0) {
        Type = LvxInfo_PropertyType(Number);
        Property = LvxInfoEditor_Insert(editor, Number);
    } else {
        Property = LvxInfoEditor_FindProperty(editor, name);
        if (Property == NULL)
            Property = LvxInfoEditor_NewProperty(editor, name);
        LvxValueList* TypeList = LvxInfoEditor_AddProperty(editor, Property, LvxGroupType);
        if (TypeList != NULL) {
            LvxInfoEditor_EmptyValueList(editor, TypeList);
            LvxInfoEditor_AddInt(editor, TypeList, 1);
        }
        Type = 1;
    }
    LvxValueList* List = LvxInfoEditor_AddProperty(editor, Property, LvxGroupValues);
    if (List == NULL)
        return 1;
    // Emptied first, so the texts replace the old values; a count of 0 leaves the property without
    // any.
    LvxInfoEditor_EmptyValueList(editor, List);
    for (int i = 0; i < count; i++)
        LvxInfo_AddValueFromText(editor, List, Number, Type, texts[i]);
    return 1;
}

int LvxInfo_PackHeader(const LvxItemInfoHeader& header, BYTE** block)
{
    if (block == NULL)
        return 0;
    LvxRecordPacker Packer;
    DWORD Size = Packer.Lay(header);
    BYTE* Record = Size != 0 ? (BYTE*)GlobalAlloc(GPTR, Size) : NULL;
    if (Record == NULL)
        return 0;
    Packer.Write(header, Record);
    // The old block goes only after the new one is fully written, so a failure leaves the caller's
    // block untouched. It must come from GlobalAlloc or be null.
    if (*block != NULL)
        GlobalFree(*block);
    *block = Record;
    return 1;
}

const WCHAR* MailAttachTypeName(int kind)
{
    switch (kind) {
    case 1: return u"attachment";
    case 2: return u"nativemessage";
    case 3: return u"mailmessage";
    default: return u"";
    }
}

int SetMailAttachTypeProperty(LvxItemInfoHeader& header, const WCHAR* text)
{
    // Replaces the custom properties the header had, so that array and its value arrays must have
    // been made with new[].
    FreeCustomProperties(header);
    header.CustomProps = new LvxCustomValue[1];
    header.CustomProps[0].Name = u"LVXAttrib MailAttachType";
    header.CustomProps[0].Type = 1;
    header.CustomProps[0].Count = 1;
    // Only the pointer is stored: text must outlive the header's use.
    header.CustomProps[0].Values = new const WCHAR*[1]{text};
    header.CustomProps[0].MultiValued = FALSE;
    header.CustomCount = 1;
    // Without this bit Lay would pass over the custom properties.
    header.PropertyBits |= 0x1;
    return 1;
}

void FreeCustomProperties(LvxItemInfoHeader& header)
{
    // Only the arrays are freed, not the names and texts they point to. Bit 0x1 stays set, which
    // is harmless to Lay since a null array adds nothing.
    for (DWORD i = 0; header.CustomProps != NULL && i < header.CustomCount; i++)
        delete[] header.CustomProps[i].Values;
    delete[] header.CustomProps;
    header.CustomProps = NULL;
    header.CustomCount = 0;
}
