#include "propvalues.h"

#include "collectionenum.h"
#include "itemprops.h"

#include "support/dispatch.h"
#include "support/lvxinfoeditor.h"

#include <new>
#include <vector>

namespace {

bool IsTextType(DWORD type)
{
    return type == 1 || type == 2 || type == 3 || type == 7 || type == 9 || type == 14;
}

// The schema's Name, "" without one.
std::u16string SchemaName(IItemSchema* schema)
{
    BSTR Name = NULL;
    std::u16string Text;
    if (schema != NULL && SUCCEEDED(schema->get_Name(&Name)) && Name != NULL)
        Text = Name;
    SysFreeString(Name);
    return Text;
}

LONG SchemaNumber(IItemSchema* schema, HRESULT (IItemSchema::*get)(LONG*))
{
    LONG Value = 0;
    if (schema != NULL)
        (schema->*get)(&Value);
    return Value;
}

bool SchemaMultiValued(IItemSchema* schema)
{
    VARIANT_BOOL Flag = VARIANT_FALSE;
    return schema != NULL && schema->get_IsMultivalued(&Flag) == S_OK && Flag != VARIANT_FALSE;
}

VARIANT SchemaArgument(IItemSchema* schema)
{
    VARIANT Name;
    VariantInit(&Name);
    Name.vt = VT_DISPATCH;
    Name.pdispVal = schema;
    return Name;
}

// Appends the blank value of a multi-valued property of type T.
int AddBlank(LvxInfoEditor* editor, LvxValueList* list, DWORD type)
{
    switch (type) {
    case 4: case 5: return LvxInfoEditor_AddInt(editor, list, 0);
    case 6: return LvxInfoEditor_AddDouble(editor, list, 0.0);
    case 8: return LvxInfoEditor_AddRange(editor, list, 0, 0);
    default: return IsTextType(type) ? LvxInfoEditor_AddString(editor, list, u"") : LvxInfoEditor_AppendBytes(editor, list, NULL, 0);
    }
}

// Replaces the value at index by value converted to type T.
int SetTyped(LvxInfoEditor* editor, LvxValueList* list, int index, DWORD type, const VARIANT& value)
{
    VARIANT Converted;
    VariantInit(&Converted);
    VARTYPE Wanted = type == 4 ? VT_BOOL : type == 5 ? VT_I4 : type == 6 ? VT_R8 : type == 8 ? VT_DATE : VT_BSTR;
    if (FAILED(VariantChangeType(&Converted, &value, 0, Wanted)))
        return 0;
    int Done = 0;
    SYSTEMTIME System;
    FILETIME Time;
    switch (type) {
    case 4: Done = LvxInfoEditor_SetIntAt(editor, list, index, Converted.boolVal != VARIANT_FALSE ? 1 : 0); break;
    case 5: Done = LvxInfoEditor_SetIntAt(editor, list, index, Converted.lVal); break;
    case 6: Done = LvxInfoEditor_SetDoubleAt(editor, list, index, Converted.dblVal); break;
    case 8:
        Done = VariantTimeToSystemTime(Converted.date, &System) && SystemTimeToFileTime(&System, &Time) &&
               LvxInfoEditor_SetIntPairAt(editor, list, index, Time.dwHighDateTime, Time.dwLowDateTime);
        break;
    default:
        Done = IsTextType(type) && LvxInfoEditor_SetTextAt(editor, list, index, Converted.bstrVal);
        break;
    }
    VariantClear(&Converted);
    return Done;
}

// Rewrites the element list of the property's node in a copy of the
// item's record through change (the editor, the node and the list); the
// copy replaces the item's record when change answers S_OK.
template <class Change> HRESULT EditElements(CItemObj* item, const std::u16string& name, Change change)
{
    if (item == NULL || item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    BYTE* Copy = (BYTE*)GlobalAlloc(GPTR, LvxInfoBlock_Size(item->m_infoBlock));
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    memcpy(Copy, item->m_infoBlock, LvxInfoBlock_Size(item->m_infoBlock));
    LvxInfoEditor* Record = LvxInfoEditor_Open(Copy);
    if (Record == NULL) {
        GlobalFree(Copy);
        return E_UNEXPECTED;
    }
    LvxProperty* Node = LvxInfoEditor_FindProperty(Record, name.c_str());
    if (Node == NULL)
        Node = LvxInfoEditor_NewProperty(Record, name.c_str());
    LvxValueList* Elements = Node != NULL ? LvxInfoEditor_AddProperty(Record, Node, 0x10) : NULL;
    HRESULT Hr = Elements != NULL ? change(Record, Node, Elements) : E_OUTOFMEMORY;
    BYTE* Block = Copy;
    if (Hr == S_OK)
        Hr = LvxInfoEditor_Serialise(Record, &Block);
    LvxInfoEditor_Close(Record);
    if (Hr == S_OK) {
        LONG Status = 0;
        // The item takes a copy; its block stays as it was when that fails.
        Hr = CItemObj::SetInfoBlock(item, &Status, Block) == S_OK ? S_OK : E_OUTOFMEMORY;
    }
    GlobalFree(Block);
    return Hr;
}

}  // namespace

bool LvRecordValueToVariant(const BYTE* record, DWORD type, VARIANT* out)
{
    VariantInit(out);
    DWORD Number, High, Low;
    switch (type) {
    case 4:
        if (!LvxInfo_ValueDword(record, &Number))
            return false;
        out->vt = VT_BOOL;
        out->boolVal = (VARIANT_BOOL)(WORD)Number;
        return true;
    case 5:
        if (!LvxInfo_ValueDword(record, &Number))
            return false;
        out->vt = VT_I4;
        out->lVal = (LONG)Number;
        return true;
    case 6:
        out->vt = VT_R8;
        return LvxInfo_ValueDouble(record, &out->dblVal);
    case 8: {
        if (!LvxInfo_PairFields(record, &High, &Low))
            return false;
        FILETIME Time = {Low, High};
        SYSTEMTIME System;
        out->vt = VT_DATE;
        return FileTimeToSystemTime(&Time, &System) && SystemTimeToVariantTime(&System, &out->date);
    }
    default: {
        const WCHAR* Text = IsTextType(type) ? LvxInfoEditor_GetText(record) : NULL;
        if (Text == NULL)
            return false;
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(Text);
        return out->bstrVal != NULL;
    }
    }
}

// ---- CPropValue ----

CPropValue::~CPropValue()
{
    if (m_item != NULL)
        m_item->Release();
    if (m_schema != NULL)
        m_schema->Release();
    if (m_relatedList != NULL)
        m_relatedList->Release();
}

HRESULT CPropValue::get_index(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_index;
    return S_OK;
}

HRESULT CPropValue::get_Type(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = 0;
    if (m_schema != NULL)
        return m_schema->get_TypeNum(pVal);
    if (m_typeCode == ITEMOBJPROPTYPE_INSTANCE && m_item != NULL) {
        LvxInfoEditor* Record = LvxInfoEditor_Open(m_item->m_infoBlock);
        LvxProperty* Node = Record != NULL ? LvxInfoEditor_FindProperty(Record, m_name.c_str()) : NULL;
        LvxValueList* List = Node != NULL ? LvxInfoEditor_GetValues(Record, Node, 0x1) : NULL;
        DWORD Type = 0;
        if (List != NULL && LvxInfo_ValueDword(LvxInfoEditor_ValueAt(List, 0), &Type))
            *pVal = (LONG)(Type & ~LvMultiValuedType);
        LvxInfoEditor_Close(Record);
    }
    return S_OK;
}

HRESULT CPropValue::get_value(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    if (m_item == NULL)
        return E_FAIL;
    if (m_isElement) {
        if (m_elementNumber < 0)
            return E_FAIL;
        return CEnumPropValues::ElementValue(m_item, m_name, m_elementType, m_elementNumber, pVal);
    }
    BSTR Name = SysAllocString(m_name.c_str());
    HRESULT Hr = E_FAIL;
    if (m_scope == ITEMOBJPROPSCOPE_SERVER && m_schema == NULL) {
        if (m_typeCode == ITEMOBJPROPTYPE_APP)
            Hr = m_item->get_ClientProp(Name, pVal);
        else if (m_typeCode == ITEMOBJPROPTYPE_INSTANCE)
            Hr = m_item->get_CustomProp(Name, 0, pVal);
    } else if (m_scope == ITEMOBJPROPSCOPE_SERVER) {
        if (m_relatedList != NULL) {
            // The item at this value's place in the related list.
            LONG Result = 0;
            MyComVariant Start;
            VARIANT ResultArg;
            VariantInit(&ResultArg);
            ResultArg.vt = VT_I4 | VT_BYREF;
            ResultArg.byref = &Result;
            Hr = Dispatch_CallByName(m_relatedList, u"reset", DISPATCH_METHOD, {ResultArg}, &Start.Value);
            for (DWORD I = 0; SUCCEEDED(Hr) && I <= m_index; I++) {
                VariantClear(pVal);
                Hr = Result == 0 ? Dispatch_CallByName(m_relatedList, u"Next", DISPATCH_METHOD, {ResultArg}, pVal)
                                 : E_UNEXPECTED;
                if (SUCCEEDED(Hr) && (pVal->vt != VT_DISPATCH || pVal->pdispVal == NULL))
                    Hr = E_UNEXPECTED;
            }
            if (FAILED(Hr))
                VariantClear(pVal);
        } else {
            Hr = m_item->get_Prop(SchemaArgument(m_schema), pVal);
        }
    } else if (m_builtinIndex >= 0) {
        Hr = LvBuiltinProp_Get(m_item, m_builtinIndex, pVal);
    } else if (!m_name.empty()) {
        Hr = m_item->get_CustomProp(Name, (LONG)m_typeId, pVal);
    } else if (m_schema != NULL) {
        BSTR SchemaText = SysAllocString(SchemaName(m_schema).c_str());
        Hr = m_item->get_CustomProp(SchemaText, (LONG)m_typeId, pVal);
        SysFreeString(SchemaText);
    }
    SysFreeString(Name);
    return Hr;
}

HRESULT CPropValue::put_value(VARIANT newVal)
{
    if (m_item == NULL)
        return E_FAIL;
    if (m_isElement) {
        if (m_elementNumber < 0)
            return E_FAIL;
        return CEnumPropValues::SetElementValue(m_item, m_name, m_elementType, m_elementNumber, newVal);
    }
    BSTR Name = SysAllocString(m_name.c_str());
    HRESULT Hr = E_FAIL;
    if (m_scope == ITEMOBJPROPSCOPE_SERVER && m_schema == NULL) {
        if (m_typeCode == ITEMOBJPROPTYPE_APP)
            Hr = m_item->put_ClientProp(Name, newVal);
        else if (m_typeCode == ITEMOBJPROPTYPE_INSTANCE)
            Hr = m_item->put_CustomProp(Name, 0, newVal);
    } else if (m_scope == ITEMOBJPROPSCOPE_SERVER) {
        Hr = m_relatedList != NULL ? E_NOTIMPL : m_item->put_Prop(SchemaArgument(m_schema), newVal);
    } else if (m_builtinIndex >= 0) {
        Hr = LvBuiltinProp_Put(m_item, m_builtinIndex, newVal);
    } else if (!m_name.empty()) {
        Hr = m_item->put_CustomProp(Name, (LONG)m_typeId, newVal);
    } else if (m_schema != NULL) {
        BSTR SchemaText = SysAllocString(SchemaName(m_schema).c_str());
        Hr = m_item->put_CustomProp(SchemaText, (LONG)m_typeId, newVal);
        SysFreeString(SchemaText);
    }
    SysFreeString(Name);
    return Hr;
}

// ---- CEnumPropValues ----

CEnumPropValues::~CEnumPropValues()
{
    m_entries.DeleteAll();
    if (m_item != NULL)
        m_item->Release();
    if (m_schema != NULL)
        m_schema->Release();
}

HRESULT CEnumPropValues::Create(CItemObj* item, IItemSchema* schema, CEnumPropValues** out, const WCHAR* name,
                                DWORD typeId)
{
    *out = NULL;
    auto* List = new (std::nothrow) CEnumPropValues;
    if (List == NULL)
        return E_OUTOFMEMORY;
    List->m_item = item;
    item->AddRef();
    List->m_schema = schema;
    if (schema != NULL) {
        schema->AddRef();
        List->m_name = SchemaName(schema);
        List->m_typeId = (DWORD)SchemaNumber(schema, &IItemSchema::get_TypeNum);
        List->m_elementType = List->m_typeId | (SchemaMultiValued(schema) ? LvMultiValuedType : 0);
    }
    if (name != NULL && *name != 0)
        List->m_name = name;
    if (schema == NULL) {
        List->m_typeId = typeId;
        List->m_elementType = typeId;
    }
    *out = List;
    return S_OK;
}

HRESULT CEnumPropValues::NewValue(LONG scope, LONG typeCode, int builtinIndex, CPropValue** value)
{
    *value = NULL;
    auto* Value = new (std::nothrow) CPropValue;
    if (Value == NULL)
        return E_OUTOFMEMORY;
    Value->m_index = m_made++;
    Value->m_typeCode = typeCode;
    Value->m_scope = scope;
    Value->m_builtinIndex = builtinIndex;
    Value->m_typeId = m_typeId;
    Value->m_elementType = m_elementType;
    Value->m_name = m_name;
    Value->m_item = m_item;
    m_item->AddRef();
    Value->m_schema = m_schema;
    if (m_schema != NULL)
        m_schema->AddRef();
    HRESULT Hr = m_entries.Add(Value);
    if (FAILED(Hr)) {
        Value->Release();
        return Hr;
    }
    *value = Value;
    return S_OK;
}

HRESULT CEnumPropValues::LoadValues(LONG scope, LONG typeCode, int builtinIndex)
{
    CPropValue* Value = NULL;
    HRESULT Hr = S_OK;
    // A name with a blank has no schema entry: the multi-valued mark of its
    // type stands for the entry's.
    bool Multi = m_schema != NULL ? SchemaMultiValued(m_schema) : (m_elementType & LvMultiValuedType) != 0;
    if (scope == ITEMOBJPROPSCOPE_SERVER && Multi) {
        LONG Count = 0;
        {
            LvxInfoEditor* Record = LvxInfoEditor_Open(m_item->m_infoBlock);
            LvxProperty* Node = Record != NULL ? LvxInfoEditor_FindProperty(Record, m_name.c_str()) : NULL;
            Count = Node != NULL ? LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(Record, Node, 0x10)) : 0;
            LvxInfoEditor_Close(Record);
        }
        for (LONG I = 0; SUCCEEDED(Hr) && I < Count; I++) {
            Hr = NewValue(scope, typeCode, builtinIndex, &Value);
            if (SUCCEEDED(Hr)) {
                Value->m_isElement = 1;
                Value->m_elementNumber = I;
                Value->Release();
            }
        }
        return FAILED(Hr) ? Hr : (Count == 0 ? S_FALSE : S_OK);
    }
    if (scope == ITEMOBJPROPSCOPE_SERVER && m_schema != NULL &&
        (m_name == u"children" || m_name == u"parents" || m_name == u"subscriptions")) {
        MyComVariant Related;
        Hr = m_item->get_Prop(SchemaArgument(m_schema), &Related.Value);
        if (FAILED(Hr))
            return Hr;
        IDispatch* List = NULL;
        const IID IID_IEnumObjOfList = {0xA0473612, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
        if (Related.Value.vt != VT_DISPATCH || Related.Value.pdispVal == NULL ||
            FAILED(Related.Value.pdispVal->QueryInterface(IID_IEnumObjOfList, (void**)&List)))
            return E_UNEXPECTED;
        MyComVariant Length;
        Hr = Dispatch_GetProperty(List, u"Length", VT_I4, &Length.Value);
        for (LONG I = 0; Hr == S_OK && I < Length.Value.lVal; I++) {
            Hr = NewValue(scope, typeCode, builtinIndex, &Value);
            if (SUCCEEDED(Hr)) {
                Value->m_relatedList = List;
                List->AddRef();
                Value->Release();
            }
        }
        List->Release();
        return FAILED(Hr) ? Hr : S_OK;
    }
    if (scope == ITEMOBJPROPSCOPE_CLIENT && (m_elementType & LvMultiValuedType)) {
        LvxInfoEditor* Record = LvxInfoEditor_Open(m_item->m_infoBlock);
        LvxProperty* Node = Record != NULL ? LvxInfoEditor_FindProperty(Record, m_name.c_str()) : NULL;
        LONG Count = Node != NULL ? LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(Record, Node, 0x10)) : 0;
        LvxInfoEditor_Close(Record);
        for (LONG I = 0; SUCCEEDED(Hr) && I < Count; I++) {
            Hr = NewValue(scope, typeCode, builtinIndex, &Value);
            if (SUCCEEDED(Hr)) {
                Value->m_isElement = 1;
                Value->m_elementNumber = I;
                Value->Release();
            }
        }
        if (FAILED(Hr))
            return Hr;
    }
    Hr = NewValue(scope, typeCode, builtinIndex, &Value);
    if (SUCCEEDED(Hr))
        Value->Release();
    return Hr;
}

HRESULT CEnumPropValues::ElementValue(CItemObj* item, const std::u16string& name, DWORD elementType, LONG element,
                                      VARIANT* value)
{
    LvxInfoEditor* Record = LvxInfoEditor_Open(item->m_infoBlock);
    LvxProperty* Node = Record != NULL ? LvxInfoEditor_FindProperty(Record, name.c_str()) : NULL;
    LvxValueList* Elements = Node != NULL ? LvxInfoEditor_GetValues(Record, Node, 0x10) : NULL;
    HRESULT Hr = E_INVALIDARG;
    if (element < LvxInfoEditor_ValueCount(Elements))
        Hr = LvRecordValueToVariant(LvxInfoEditor_ValueAt(Elements, element), elementType & ~LvMultiValuedType, value)
                 ? S_OK
                 : E_FAIL;
    LvxInfoEditor_Close(Record);
    return Hr;
}

HRESULT CEnumPropValues::SetElementValue(CItemObj* item, const std::u16string& name, DWORD elementType, LONG element,
                                         const VARIANT& value)
{
    DWORD Type = elementType & ~LvMultiValuedType;
    return EditElements(item, name, [&](LvxInfoEditor* record, LvxProperty*, LvxValueList* elements) -> HRESULT {
        if (element >= LvxInfoEditor_ValueCount(elements))
            return E_INVALIDARG;
        return SetTyped(record, elements, element, Type, value) ? S_OK : E_INVALIDARG;
    });
}

HRESULT CEnumPropValues::newItem(IPropValue** item)
{
    if (item == NULL)
        return E_POINTER;
    *item = NULL;
    IPropValue* First = NULL;
    LONG FirstCode = 0;
    for (int I = 0; I < m_entries.GetCapacity() && First == NULL; I++)
        if (m_entries.GetAt(I, &First) == S_OK)
            FirstCode = static_cast<CPropValue*>(First)->m_typeCode;
    if (First != NULL)
        First->Release();
    bool Element = SchemaMultiValued(m_schema);
    LONG Appended = -1;
    if (Element) {
        DWORD Type = (DWORD)SchemaNumber(m_schema, &IItemSchema::get_TypeNum);
        HRESULT Hr = EditElements(m_item, m_name, [&](LvxInfoEditor* record, LvxProperty* node, LvxValueList* elements) -> HRESULT {
            LvxValueList* TypeList = LvxInfoEditor_AddProperty(record, node, 0x1);
            if (TypeList == NULL)
                return E_OUTOFMEMORY;
            LvxInfoEditor_EmptyValueList(record, TypeList);
            if (!LvxInfoEditor_AddInt(record, TypeList, (LONG)(Type | LvMultiValuedType)) || !AddBlank(record, elements, Type))
                return E_OUTOFMEMORY;
            Appended = LvxInfoEditor_ValueCount(elements) - 1;
            return S_OK;
        });
        if (FAILED(Hr))
            return Hr;
    }
    CPropValue* Value = NULL;
    HRESULT Hr = NewValue(ITEMOBJPROPSCOPE_CLIENT, FirstCode == ITEMOBJPROPTYPE_CUSTOM ? 2 : 1, -1, &Value);
    if (FAILED(Hr))
        return Hr;
    Value->m_isElement = Element ? 1 : 0;
    Value->m_elementNumber = Element ? Appended : 0;
    *item = Value;
    return S_OK;
}

HRESULT CEnumPropValues::RemoveItem(IDispatch* item, LONG* Result)
{
    if (item == NULL)
        return E_INVALIDARG;
    IPropValue* Wanted = NULL;
    if (FAILED(item->QueryInterface(IID_IPropValue, (void**)&Wanted)))
        return E_INVALIDARG;
    int Slot = m_entries.IndexOf(Wanted);
    Wanted->Release();
    if (Slot < 0) {
        if (Result != NULL)
            *Result = 1;
        return S_OK;
    }
    IPropValue* Entry = NULL;
    m_entries.GetAt(Slot, &Entry);
    auto* Value = static_cast<CPropValue*>(Entry);
    HRESULT Hr = S_OK;
    if (Value->m_isElement) {
        LONG Removed = Value->m_elementNumber;
        Hr = EditElements(m_item, m_name, [&](LvxInfoEditor* record, LvxProperty*, LvxValueList* elements) -> HRESULT {
            std::vector<std::vector<BYTE>> Kept;
            for (int I = 0; I < LvxInfoEditor_ValueCount(elements); I++) {
                DWORD Length = 0;
                const BYTE* Data = LvxInfo_ValueData(LvxInfoEditor_ValueAt(elements, I), &Length);
                if (I != Removed)
                    Kept.emplace_back(Data, Data + (Data != NULL ? Length : 0));
            }
            LvxInfoEditor_EmptyValueList(record, elements);
            for (const auto& Bytes : Kept)
                if (!LvxInfoEditor_AppendBytes(record, elements, Bytes.data(), (DWORD)Bytes.size()))
                    return E_OUTOFMEMORY;
            return S_OK;
        });
        if (SUCCEEDED(Hr)) {
            for (int I = 0; I < m_entries.GetCapacity(); I++) {
                IPropValue* Other = NULL;
                if (m_entries.GetAt(I, &Other) != S_OK)
                    continue;
                auto* OtherValue = static_cast<CPropValue*>(Other);
                if (OtherValue->m_isElement && OtherValue->m_elementNumber > Removed)
                    OtherValue->m_elementNumber--;
                Other->Release();
            }
        }
    }
    Entry->Release();
    if (SUCCEEDED(Hr))
        m_entries.RemoveAt(Slot);
    if (Result != NULL)
        *Result = SUCCEEDED(Hr) ? 0 : 1;
    return Hr;
}

HRESULT CEnumPropValues::Clear(LONG* Result)
{
    bool Elements = false;
    for (int I = 0; I < m_entries.GetCapacity() && !Elements; I++) {
        IPropValue* Entry = NULL;
        if (m_entries.GetAt(I, &Entry) == S_OK) {
            Elements = static_cast<CPropValue*>(Entry)->m_isElement != 0;
            Entry->Release();
        }
    }
    m_entries.DeleteAll();
    HRESULT Hr = S_OK;
    if (Elements || (m_elementType & LvMultiValuedType))
        Hr = EditElements(m_item, m_name, [&](LvxInfoEditor* record, LvxProperty*, LvxValueList* elements) -> HRESULT {
            LvxInfoEditor_EmptyValueList(record, elements);
            return S_OK;
        });
    if (Result != NULL)
        *Result = SUCCEEDED(Hr) ? 0 : 1;
    return Hr;
}

void CEnumPropValues::DropSchema()
{
    for (int I = 0; I < m_entries.GetCapacity(); I++) {
        IPropValue* Entry = NULL;
        if (m_entries.GetAt(I, &Entry) != S_OK)
            continue;
        auto* Value = static_cast<CPropValue*>(Entry);
        if (Value->m_schema != NULL)
            Value->m_schema->Release();
        Value->m_schema = NULL;
        Entry->Release();
    }
    if (m_schema != NULL)
        m_schema->Release();
    m_schema = NULL;
}

HRESULT CEnumPropValues::get_Length(LONG* pVal) { return LvCollection_Length(m_entries, pVal); }
HRESULT CEnumPropValues::get_nextItem(IPropValue** item) { return LvCollection_NextItem(m_entries, item); }
HRESULT CEnumPropValues::get_NextPos(LONG* pVal) { return LvCollection_NextPos(m_entries, pVal); }
HRESULT CEnumPropValues::reset(LONG* Result) { return LvCollection_Reset(m_entries, Result); }
HRESULT CEnumPropValues::Next(LONG* Result, IPropValue** item) { return LvCollection_Next(m_entries, Result, item); }
HRESULT CEnumPropValues::get_item(VARIANT index, IPropValue** item) { return LvCollection_Item(m_entries, index, item); }

std::vector<std::u16string> LvValueTexts(IEnumPropValues* list)
{
    std::vector<std::u16string> Out;
    LONG Result = 0;
    list->reset(&Result);
    while (Result == 0) {
        IPropValue* Entry = NULL;
        if (FAILED(list->Next(&Result, &Entry)) || Entry == NULL)
            break;
        VARIANT Value;
        VariantInit(&Value);
        if (SUCCEEDED(Entry->get_value(&Value)) && Value.vt == VT_BSTR && Value.bstrVal != NULL)
            Out.push_back(Value.bstrVal);
        VariantClear(&Value);
        Entry->Release();
    }
    return Out;
}

IEnumPropValues* LvTextValueList(CItemObj* item, const WCHAR* name)
{
    VARIANT List;
    VariantInit(&List);
    IEnumPropValues* Values = NULL;
    if (CItemObj::GetCustomProp(item, 0, LvMultiValuedType | LvxTypeString, name, &List) == S_OK &&
        List.vt == VT_DISPATCH && List.pdispVal != NULL)
        List.pdispVal->QueryInterface(IID_IEnumPropValues, (void**)&Values);
    VariantClear(&List);
    return Values;
}
