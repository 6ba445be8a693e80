#include "xml/packing.h"
#include "xml/textcells.h"

#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxpropids.h"
#include "support/texthelpers.h"

#include <cstdlib>

namespace {
constexpr DWORD HandleBit = 0x20;
constexpr DWORD ParentsBit = 0x400;
constexpr DWORD LockOwnerBit = 0x800;
constexpr DWORD LastBit = 0x08000000;

// The emptied value list of a property taken or inserted by number.
LvxValueList* Values(LvxInfoEditor* editor, DWORD id)
{
    LvxProperty* Property = LvxInfoEditor_Insert(editor, id);
    if (Property == NULL)
        return NULL;
    LvxValueList* List = LvxInfoEditor_AddProperty(editor, Property, LvxGroupValues);
    if (List != NULL)
        LvxInfoEditor_EmptyValueList(editor, List);
    return List;
}

void AddDate(LvxInfoEditor* editor, LvxValueList* list, const SYSTEMTIME* date)
{
    FILETIME Time = {0, 0};
    if (date != NULL)
        SystemTimeToFileTime(date, &Time);
    LvxInfoEditor_AddRange(editor, list, Time.dwHighDateTime, Time.dwLowDateTime);
}

void AddReferences(LvxInfoEditor* editor, LvxValueList* list, const LvxHandleEntry* entries, DWORD count)
{
    for (DWORD i = 0; entries != NULL && i < count; i++)
        LvxInfoEditor_AddText(editor, list, (WORD)entries[i].Type, entries[i].Number, entries[i].Name);
}

const WCHAR* SlotText(const LvxItemInfoHeader& header, int slot)
{
    return (const WCHAR*)header.ClassSlots[slot - 1];
}

LONG SlotNumber(const LvxItemInfoHeader& header, int slot) { return (LONG)(DWORD)header.ClassSlots[slot - 1]; }

// The decimal text of a slot when the condition holds, else "".
void AddNumberText(LvxInfoEditor* editor, LvxValueList* list, LONG value, bool condition)
{
    WCHAR Text[16] = u"";
    if (condition)
        WString_FormatBuffer(Text, 16, u"%d", value);
    LvxInfoEditor_AddString(editor, list, Text);
}

enum SlotForm { AsText, AsInteger, AsNumberTextAbove0, AsNumberTextFrom0, AsReference };

struct ClassEntry {
    DWORD Code;
    int Slot;
    SlotForm Form;
};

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
}

void LvxInfo_WriteGeneralProperty(LvxInfoEditor* editor, const LvxItemInfoHeader& header, DWORD bit)
{
    switch (bit) {
    case 0x2: case 0x4: case 0x8: case 0x10: case HandleBit: case 0x40: case 0x80: case 0x100: case 0x200:
    case ParentsBit: case LockOwnerBit: case 0x2000: case 0x4000: case 0x8000: case 0x20000: case 0x40000:
    case 0x80000: case 0x100000:
        break;
    default:
        return;
    }
    LvxValueList* List = Values(editor, bit);
    if (List == NULL)
        return;
    switch (bit) {
    case 0x2: LvxInfoEditor_AddString(editor, List, header.DisplayName); break;
    case 0x4: LvxInfoEditor_AddString(editor, List, header.Summary); break;
    case 0x8: LvxInfoEditor_AddString(editor, List, header.Description); break;
    case 0x10: LvxInfoEditor_AddString(editor, List, header.Keywords); break;
    case HandleBit:
        LvxInfoEditor_AddText(editor, List, (WORD)header.TypeNumber, header.HandleNumber,
                              (header.PropertyBits & 0x2) ? header.DisplayName : NULL);
        break;
    case 0x40: LvxInfoEditor_AddText(editor, List, ItemClassUser, header.OwnerNumber, header.OwnerName); break;
    case 0x80: AddDate(editor, List, header.CreationDate); break;
    case 0x100: AddDate(editor, List, header.LastModifiedDate); break;
    case 0x200:
        LvxInfoEditor_AddText(editor, List, (WORD)header.ModifiedByType, header.ModifiedByNumber,
                              header.ModifiedByName);
        break;
    case ParentsBit: AddReferences(editor, List, header.Parents, header.ParentCount); break;
    case LockOwnerBit:
        for (DWORD i = 0; header.Aces != NULL && i < header.AceCount; i++) {
            const LvxAceEntry& Ace = header.Aces[i];
            LvxInfoEditor_AddAce(editor, List, (WORD)Ace.PrincipalType, Ace.PrincipalNumber, Ace.PrincipalName,
                                 Ace.Rights);
        }
        break;
    case 0x2000: LvxInfoEditor_AddInt(editor, List, header.Private); break;
    case 0x4000: AddReferences(editor, List, header.Subscriptions, header.SubscriptionCount); break;
    case 0x8000: AddReferences(editor, List, header.Children, header.ChildCount); break;
    case 0x20000: AddReferences(editor, List, header.Related, header.RelatedCount); break;
    case 0x40000:
        if (header.ExpirationDate != NULL && header.ExpirationDate->wYear != 0)
            AddDate(editor, List, header.ExpirationDate);
        break;
    case 0x80000: LvxInfoEditor_AddInt(editor, List, header.IsRecord); break;
    case 0x100000: LvxInfoEditor_AddInt(editor, List, header.ReadyForDeclare); break;
    }
}

void LvxInfo_WriteClassProperty(LvxInfoEditor* editor, const LvxItemInfoHeader& header, DWORD code)
{
    for (const ClassEntry& Entry : ClassEntries) {
        if (Entry.Code != code)
            continue;
        LvxValueList* List = Values(editor, code);
        if (List == NULL)
            return;
        LONG Number = SlotNumber(header, Entry.Slot);
        switch (Entry.Form) {
        case AsText: LvxInfoEditor_AddString(editor, List, SlotText(header, Entry.Slot)); break;
        case AsInteger: LvxInfoEditor_AddInt(editor, List, Number); break;
        case AsNumberTextAbove0: AddNumberText(editor, List, Number, Number > 0); break;
        case AsNumberTextFrom0: AddNumberText(editor, List, Number, Number >= 0); break;
        case AsReference:
            LvxInfoEditor_AddText(editor, List, (WORD)SlotNumber(header, 5), (DWORD)SlotNumber(header, 6),
                                  SlotText(header, 7));
            break;
        }
        return;
    }
}

void LvxInfo_WriteCustomProperties(LvxInfoEditor* editor, const LvxItemInfoHeader& header)
{
    for (DWORD i = 0; header.CustomProps != NULL && i < header.CustomCount; i++) {
        const LvxCustomValue& Custom = header.CustomProps[i];
        LvxProperty* Property = LvxInfoEditor_FindProperty(editor, Custom.Name);
        if (Property == NULL)
            Property = LvxInfoEditor_NewProperty(editor, Custom.Name);
        if (Property == NULL)
            continue;
        LvxValueList* Type = LvxInfoEditor_AddProperty(editor, Property, LvxGroupType);
        if (Type != NULL) {
            LvxInfoEditor_EmptyValueList(editor, Type);
            LvxInfoEditor_AddInt(editor, Type, (LONG)Custom.Type);
        }
        LvxValueList* List = LvxInfoEditor_AddProperty(editor, Property, LvxGroupValues);
        if (List == NULL)
            continue;
        LvxInfoEditor_EmptyValueList(editor, List);
        for (DWORD v = 0; Custom.Values != NULL && v < Custom.Count; v++) {
            const WCHAR* Text = Custom.Values[v] != NULL ? Custom.Values[v] : u"";
            switch (Custom.Type) {
            case 1: case 2: case 3: case 7: LvxInfoEditor_AddString(editor, List, Text); break;
            case 4: case 5: LvxInfoEditor_AddInt(editor, List, Text_ToLong(Text)); break;
            case 6: LvxInfoEditor_AddDouble(editor, List, Text_ToDouble(Text)); break;
            case 8:
                if (*Text == 0) {
                    LvxInfoEditor_AddRange(editor, List, 0, 0);
                } else {
                    SYSTEMTIME Date = {};
                    LvsupGMT3(&Date).ParseDateText(Text);
                    AddDate(editor, List, &Date);
                }
                break;
            default: break;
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
        const WCHAR* Open = wcsrchr(text, u'(');
        if (Open == NULL)
            break;
        const WCHAR* Close = wcsrchr(Open, u')');
        WString Handle;
        Handle.AssignCount(Open + 1, (int)(Close != NULL ? Close - Open - 1 : (int)wcslen(Open + 1)));
        DWORD Number;
        int Type = TypeOfHandleText(Handle.GetText() != NULL ? Handle.GetText() : u"", &Number);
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
    if (editor == NULL)
        return 0;
    DWORD Number = LvxInfo_NameToBits(name);
    LvxProperty* Property;
    int Type;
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
    LvxInfoEditor_EmptyValueList(editor, List);
    for (int i = 0; i < count; i++)
        LvxInfo_AddValueFromText(editor, List, Number, Type, texts[i]);
    return 1;
}

int LvxInfo_PackHeader(const LvxItemInfoHeader& header, BYTE** block)
{
    if (block == NULL)
        return 0;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(*block);
    if (Editor == NULL)
        return 0;
    if (!(header.PropertyBits & HandleBit))
        LvxInfo_WriteGeneralProperty(Editor, header, HandleBit);
    for (DWORD Bit = 0x2; Bit <= LastBit; Bit <<= 1) {
        if (header.PropertyBits & Bit)
            LvxInfo_WriteGeneralProperty(Editor, header, Bit);
    }
    for (DWORD Bit = 0x2; Bit <= LastBit; Bit <<= 1) {
        if (header.ClassBits & Bit)
            LvxInfo_WriteClassProperty(Editor, header, (header.ClassBits & 0xF0000000) | Bit);
    }
    if (header.PropertyBits & 0x1)
        LvxInfo_WriteCustomProperties(Editor, header);
    // Serialise frees the block the editor was opened on, so the caller's
    // block goes only with success.
    BYTE* Block = *block;
    HRESULT Hr = LvxInfoEditor_Serialise(Editor, &Block);
    LvxInfoEditor_Close(Editor);
    if (FAILED(Hr) || Block == NULL)
        return 0;
    *block = Block;

    DWORD Type = header.TypeNumber;
    if (Type >= 33 && Type <= 255) {
        const WCHAR* Base = NULL;
        if (LvxInfo_GetString(Block, u"LVClient BaseType", &Base) == S_OK && Base != NULL && *Base != 0)
            Type = (DWORD)LVXITEM_StringHandleOfCustomClass(Base).GetType();
    }
    if (Type == ItemClassFile && (header.ClassBits & LockOwnerBit))
        Lvx_Put16(Block + LvxAtVersion, SlotNumber(header, 6) != -1 ? 1 : 0);
    else if (header.TypeNumber == ItemClassFileVersionRoot)
        Lvx_Put16(Block + LvxAtVersion, (WORD)header.VersionNumber);
    if ((header.PropertyBits & ParentsBit) && header.ParentCount >= 2 && header.Parents != NULL) {
        for (DWORD i = 0; i < header.ParentCount; i++) {
            if (header.Parents[i].Type == header.ContainerType && header.Parents[i].Number == header.ContainerNumber) {
                Lvx_Put32(Block + LvxAtFirstParent, header.ContainerNumber);
                break;
            }
        }
    }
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
    FreeCustomProperties(header);
    header.CustomProps = new LvxCustomValue[1];
    header.CustomProps[0].Name = u"LVXAttrib MailAttachType";
    header.CustomProps[0].Type = 1;
    header.CustomProps[0].Count = 1;
    header.CustomProps[0].Values = new const WCHAR*[1]{text};
    header.CustomProps[0].MultiValued = FALSE;
    header.CustomCount = 1;
    header.PropertyBits |= 0x1;
    return 1;
}

void FreeCustomProperties(LvxItemInfoHeader& header)
{
    for (DWORD i = 0; header.CustomProps != NULL && i < header.CustomCount; i++)
        delete[] header.CustomProps[i].Values;
    delete[] header.CustomProps;
    header.CustomProps = NULL;
    header.CustomCount = 0;
}
