/*
 * Walks the values of one property, or the names of the named properties, and hands each out as a
 * pointer with a length in bytes. Open has to succeed first, because First, Next and
 * RemoveProperty work through the editor it creates. First picks the value list and type that Next
 * reads, while the caller carries the index from call to call until it is -1. Removals stay in the
 * editor and are counted until Commit serialises them into a new record block.
 */
#include "support/records/lvxvaluecursor.h"

#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxpropids.h"

#include <cwchar>

LvxValueCursor::LvxValueCursor(LONG kind, DWORD id, const WCHAR* name, BYTE* record, bool copy, int referencePart)
    : m_kind(kind), m_id(id), m_part(referencePart), m_name(name), m_copy(copy), m_record(record)
{
}

LvxValueCursor::~LvxValueCursor()
{
    LvxInfoEditor_Close(m_editor);
    if (m_copied != NULL)
        GlobalFree(m_copied);
}

HRESULT LvxValueCursor::Open()
{
    BYTE* Record = m_record;
    if (m_copy) {
        HRESULT Hr = LvxInfo_Copy(m_record, &m_copied);
        if (FAILED(Hr))
            return Hr;
        // The editor works on the private copy, which the cursor owns until the destructor or a
        // successful Commit frees it.
        Record = m_copied;
    }
    m_editor = LvxInfoEditor_Open(Record);
    return m_editor != NULL ? S_OK : 1;
}

int LvxValueCursor::First()
{
    m_values = NULL;
    m_names = m_kind == LvxGroupName && m_id == LvxNamedId && m_name == NULL;
    // Names have no value list, so m_values stays NULL here and Next asks the editor for each name
    // instead.
    if (m_names) {
        m_type = LvxTypeString;
        return LvxInfoEditor_NamedCount(m_editor) > 0 ? 0 : -1;
    }
    LvxProperty* Property = m_name != NULL ? LvxInfoEditor_FindProperty(m_editor, m_name)
                                           : LvxInfoEditor_FindPropertyById(m_editor, m_id);
    // The type settles the form in which Next hands out data: the type group holds integers, and
    // any other group except the values group reads as strings.
    if (m_kind == LvxGroupType)
        m_type = LvxTypeInteger;
    else if (m_kind != LvxGroupValues)
        m_type = LvxTypeString;
    else if (m_name == NULL)
        m_type = LvxInfo_PropertyType(m_id);
    else {
        // A named property keeps its type in its type group, the multi-value mark aside.
        DWORD Type = 0;
        LvxValueList* Types = LvxInfoEditor_GetValues(m_editor, Property, LvxGroupType);
        if (LvxInfoEditor_ValueCount(Types) > 0 && LvxInfo_ValueDword(LvxInfoEditor_ValueAt(Types, 0), &Type))
            m_type = (int)(Type & ~LvxMultiValued);
    }
    m_values = LvxInfoEditor_GetValues(m_editor, Property, m_kind);
    return LvxInfoEditor_ValueCount(m_values) > 0 ? 0 : -1;
}

const void* LvxValueCursor::Next(int* entry, DWORD* length)
{
    *length = 0;
    const BYTE* Record = NULL;
    int Count = 0;
    if (m_names) {
        Count = LvxInfoEditor_NamedCount(m_editor);
        const WCHAR* Name = NULL;
        // The index counts from 0 but the editor's position from 1, so entry 0 asks for position
        // 1.
        int Position = *entry + 1;
        if (*entry >= 0 && *entry < Count && LvxInfoEditor_NextProperty(m_editor, &Name, &Position) != NULL &&
            Name != NULL) {
            *length = (DWORD)(wcslen(Name) + 1) * sizeof(WCHAR);
            *entry = *entry + 1 < Count ? *entry + 1 : -1;
            return Name;
        }
        return NULL;
    }
    Count = LvxInfoEditor_ValueCount(m_values);
    Record = LvxInfoEditor_ValueAt(m_values, *entry);
    // Without a record *entry stays as it was. Otherwise it moves on before the value is decoded,
    // so even a value that yields NULL is passed over; three values give 1, 2, then -1.
    if (Record == NULL)
        return NULL;
    *entry = *entry + 1 < Count ? *entry + 1 : -1;
    DWORD Size = 0;
    const BYTE* Data = LvxInfo_ValueData(Record, &Size);
    int Class = 0;
    DWORD Id = 0, Rights = 0;
    const WCHAR* Text = NULL;
    if (LvxInfo_IsTextType(m_type) || m_type == LvxTypePassword) {
        Text = LvxInfoEditor_GetText(Record);
        if (Text != NULL)
            *length = (DWORD)(wcslen(Text) + 1) * sizeof(WCHAR);
        return Text;
    }
    switch (m_type) {
    case LvxTypeBinary:
        *length = Size;
        return Data;
    // Fixed-size types are cut to their size, and a shorter value gives NULL with length 0 instead
    // of a partial one.
    case LvxTypeBoolean:
    case LvxTypeInteger:
        *length = Size >= 4 ? 4 : 0;
        return *length != 0 ? Data : NULL;
    case LvxTypeDate:
        *length = Size >= LvxPairBytes ? LvxPairBytes : 0;
        return *length != 0 ? Data : NULL;
    case LvxTypeHandle:
    case LvxTypePrincipal:
    case LvxTypeHandleList:
    case LvxTypeAce: {
        bool Read = m_type == LvxTypeAce ? LvxInfo_AceFields(Record, &Class, &Id, &Text, &Rights)
                                         : LvxInfo_HandleFields(Record, &Class, &Id, &Text);
        if (!Read)
            return NULL;
        // The data starts with a 2-byte type and the 4-byte handle at offset 2. The rights of an
        // access entry follow the name's terminator: after "Ann" they start 4 characters on.
        switch (m_part) {
        case PartType: *length = 2; return Data;
        case PartHandle: *length = 4; return Data + 2;
        case PartName: *length = (DWORD)(wcslen(Text) + 1) * sizeof(WCHAR); return Text;
        case PartAccess:
            if (m_type != LvxTypeAce)
                return NULL;
            *length = 4;
            return Text + wcslen(Text) + 1;
        default: return NULL;
        }
    }
    default:
        return NULL;
    }
}

int LvxValueCursor::RemoveProperty(const WCHAR* name)
{
    if (!LvxInfoEditor_RemoveNamedProperty(m_editor, name))
        return 0;
    m_changes++;
    // The list may belong to the property just removed, so First must be called again before
    // walking on.
    m_values = NULL;
    return 1;
}

HRESULT LvxValueCursor::Commit(BYTE** record)
{
    if (m_changes == 0)
        return S_OK;
    BYTE* Written = NULL;
    // Nothing is freed until the new block exists; a failure leaves *record alone and the changes
    // still counted.
    HRESULT Hr = LvxInfoEditor_Serialise(m_editor, &Written);
    if (FAILED(Hr))
        return Hr;
    // The editor now stands on the written block.
    if (m_copied != NULL) {
        GlobalFree(m_copied);
        m_copied = NULL;
    }
    if (*record != NULL)
        GlobalFree(*record);
    *record = Written;
    // The caller owns the written block; the cursor only points at it and never frees it.
    m_record = Written;
    m_changes = 0;
    return S_OK;
}
