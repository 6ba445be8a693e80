// What the schema tests share: schema records built node by node, an item
// that holds one as its class holder, and its enumerator's entries read.
#pragma once

#include "items/enumschema.h"
#include "items/itemobj.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A schema record built node by node; Block() serialises it (the caller's
// to GlobalFree).
class SchemaRecord {
public:
    explicit SchemaRecord(WORD classType = 3)
    {
        m_empty = (BYTE*)GlobalAlloc(GPTR, LvxHeaderSize);
        Lvx_Put32(m_empty, LvxHeaderSize);
        Lvx_Put16(m_empty + LvxAtClass, classType);
        m_editor = LvxInfoEditor_Open(m_empty);
    }
    ~SchemaRecord()
    {
        LvxInfoEditor_Close(m_editor);
        GlobalFree(m_empty);
    }
    SchemaRecord(const SchemaRecord&) = delete;
    SchemaRecord& operator=(const SchemaRecord&) = delete;

    LvxProperty* Named(const char16_t* name) { return LvxInfoEditor_NewProperty(m_editor, name); }
    LvxProperty* Numbered(DWORD id) { return LvxInfoEditor_Insert(m_editor, id); }
    SchemaRecord& Int(LvxProperty* node, LONG bit, LONG value)
    {
        LvxInfoEditor_AddInt(m_editor, LvxInfoEditor_AddProperty(m_editor, node, bit), value);
        return *this;
    }
    SchemaRecord& Text(LvxProperty* node, LONG bit, const char16_t* text)
    {
        LvxInfoEditor_AddString(m_editor, LvxInfoEditor_AddProperty(m_editor, node, bit), text);
        return *this;
    }
    SchemaRecord& Real(LvxProperty* node, LONG bit, double value)
    {
        LvxInfoEditor_AddDouble(m_editor, LvxInfoEditor_AddProperty(m_editor, node, bit), value);
        return *this;
    }
    SchemaRecord& Date(LvxProperty* node, LONG bit, DWORD high, DWORD low)
    {
        LvxInfoEditor_AddRange(m_editor, LvxInfoEditor_AddProperty(m_editor, node, bit), high, low);
        return *this;
    }
    SchemaRecord& Bytes(LvxProperty* node, LONG bit, const std::vector<BYTE>& bytes)
    {
        LvxInfoEditor_AppendBytes(m_editor, LvxInfoEditor_AddProperty(m_editor, node, bit), bytes.data(),
                                  (DWORD)bytes.size());
        return *this;
    }
    // A property definition: its type and label.
    LvxProperty* Definition(const char16_t* name, LONG type, const char16_t* label)
    {
        LvxProperty* Node = Named(name);
        Int(Node, 0x1, type);
        if (label != nullptr)
            Text(Node, 0x4, label);
        return Node;
    }
    BYTE* Block()
    {
        // The serialised block replaces (and frees) the editor's.
        EXPECT_EQ(LvxInfoEditor_Serialise(m_editor, &m_empty), S_OK);
        BYTE* Copy = (BYTE*)GlobalAlloc(GPTR, LvxInfoBlock_Size(m_empty));
        memcpy(Copy, m_empty, LvxInfoBlock_Size(m_empty));
        return Copy;
    }

private:
    BYTE* m_empty;
    LvxInfoEditor* m_editor;
};

// An item holding the record, marked as the class holder of its schema.
inline LvComPtr<CItemObj> SchemaHolder(SchemaRecord& record)
{
    BYTE* Block = record.Block();
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>(nullptr, Block);
    GlobalFree(Block);
    Item->m_options |= ItemOptSchemaHolder;
    return Item;
}

// The enumerator of the holder's record.
inline LvComPtr<IEnumSchema> SchemaOf(SchemaRecord& record)
{
    LvComPtr<CItemObj> Item = SchemaHolder(record);
    LvComPtr<IDispatch> Schemas;
    EXPECT_EQ(Item->get_SchemaEnumerator(Schemas.Put()), S_OK);
    Item.Reset();
    LvComPtr<IEnumSchema> Enumerator;
    if (Schemas.Get() != nullptr)
        Schemas.As(IID_IEnumSchema, &Enumerator);
    return Enumerator;
}

// The Name, or the Label when asked, of each entry in enumeration order.
inline std::vector<std::u16string> EntryTexts(IEnumSchema* schemas, bool labels = false)
{
    std::vector<std::u16string> Texts;
    LONG Result = 0;
    if (schemas->reset(&Result) != S_OK)
        return Texts;
    while (Result == 0) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(schemas->Next(&Result, Entry.Put())))
            break;
        LvBstr Text;
        (labels ? Entry->get_Label(Text.Put()) : Entry->get_Name(Text.Put()));
        Texts.push_back(Text.Get() != nullptr ? Text.Get() : u"");
    }
    return Texts;
}
