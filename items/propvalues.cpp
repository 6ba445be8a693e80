/*
 * Presents the values of one item property as a list of value objects that read and write through
 * the item. CEnumPropValues::Create fixes the name, schema and type, LoadValues then decides how
 * many values there are, and NewValue copies those settings into each CPropValue, which holds its
 * own references and can work without the list. get_value and put_value pick a route from the
 * copied settings: a property call on the item, a built-in property, a related list, or one
 * element of the item's record. Element changes go through EditElements, which works on a copy of
 * the record and hands it to the item at the end. An element value knows its place by number
 * alone, so removing an element has to renumber the later ones.
 */
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/propvalues.h"

#include "items/collectionenum.h"
#include "items/enumitemprops.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoeditor.h"
#include "support/variantholder.h"

#include <new>
#include <vector>

namespace {

// The type numbers whose record value is a text. AddBlank, SetTyped and LvRecordValueToVariant all
// rely on this one test, so a type added here is created, written and read as text alike.
bool IsTextType(DWORD type)
{
    return type == 1 || type == 2 || type == 3 || type == 7 || type == 9 || type == 14;
}

// The schema's Name, "" without one.
std::u16string SchemaName(IItemSchema* schema)
{
    LvBstr Name;
    std::u16string Text;
    if (schema != NULL && SUCCEEDED(schema->get_Name(Name.Put())) && Name.Get() != NULL)
        Text = Name.Get();
    return Text;
}

// Reads a number through the getter passed as a member pointer; without a schema the answer is 0.
LONG SchemaNumber(IItemSchema* schema, HRESULT (IItemSchema::*get)(LONG*))
{
    LONG Value = 0;
    if (schema != NULL)
        (schema->*get)(&Value);
    return Value;
}

// Counts as multi-valued on exactly S_OK with a set flag; S_FALSE, a failure or a missing schema
// means single-valued.
bool SchemaMultiValued(IItemSchema* schema)
{
    VARIANT_BOOL Flag = VARIANT_FALSE;
    return schema != NULL && schema->get_IsMultivalued(&Flag) == S_OK && Flag != VARIANT_FALSE;
}

// Wraps the schema as a call argument without AddRef. The variant borrows the pointer, so it must
// not be cleared and must not outlive the caller's reference.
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
    // The blank has the stored form of its type, a zero pair for type 8 for example, so that
    // SetTyped can later replace it by index. A type that is neither numeric nor text gets an
    // entry of no bytes.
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
    // The holder frees the converted string on every return path.
    LvVariant Holder;
    VARIANT& Converted = Holder.Value;
    // Types without a number or date form are converted to a string first. The text "12" for type
    // 5 becomes the VT_I4 12, while "abc" fails the conversion and gives 0.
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
    // A date is stored as the two halves of a FILETIME, high half first; LvRecordValueToVariant
    // reads them back in the same order. A date outside the range of either conversion leaves Done
    // at 0.
    case 8:
        Done = VariantTimeToSystemTime(Converted.date, &System) && SystemTimeToFileTime(&System, &Time) &&
               LvxInfoEditor_SetIntPairAt(editor, list, index, Time.dwHighDateTime, Time.dwLowDateTime);
        break;
    // A type that is not text either is refused here, even though its conversion to a string
    // worked.
    default:
        Done = IsTextType(type) && LvxInfoEditor_SetTextAt(editor, list, index, Converted.bstrVal);
        break;
    }
    return Done;
}

// Rewrites the element list of the property's node in a copy of the
// item's record through change (the editor, the node and the list); the
// copy replaces the item's record when change answers S_OK.
template <class Change> HRESULT EditElements(CItemObj* item, const std::u16string& name, Change change)
{
    // There must be a record to copy: an item without one cannot be edited this way.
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
    // A property the record does not hold yet is created in the copy. If change then refuses, the
    // copy is dropped and the item never sees the new node.
    LvxProperty* Node = LvxInfoEditor_FindProperty(Record, name.c_str());
    if (Node == NULL)
        Node = LvxInfoEditor_NewProperty(Record, name.c_str());
    // List 0x10 holds the property's values; list 0x1, used by get_Type and newItem, holds its
    // type number.
    LvxValueList* Elements = Node != NULL ? LvxInfoEditor_AddProperty(Record, Node, 0x10) : NULL;
    HRESULT Hr = Elements != NULL ? change(Record, Node, Elements) : E_OUTOFMEMORY;
    // Block starts as the copy and goes to Serialise by address, so from here on Block, not Copy,
    // names the memory to hand over and to free.
    BYTE* Block = Copy;
    // Any answer of change other than S_OK skips both this step and the hand-over, so change may
    // stop half way through its edits.
    if (Hr == S_OK)
        Hr = LvxInfoEditor_Serialise(Record, &Block);
    LvxInfoEditor_Close(Record);
    if (Hr == S_OK) {
        LONG Status = 0;
        // The item takes a copy; its block stays as it was when that fails.
        Hr = SetInfoBlock(item, &Status, Block) == S_OK ? S_OK : E_OUTOFMEMORY;
    }
    GlobalFree(Block);
    return Hr;
}

}  // namespace

// Turns one stored value into a VARIANT. The type must come without the multi-valued mark, which
// the callers mask off, or no case matches. On false the variant may already carry a vt, so its
// content must not be used.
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
        // FILETIME lists its low half first, the reverse of the stored pair.
        FILETIME Time = {Low, High};
        SYSTEMTIME System;
        out->vt = VT_DATE;
        return FileTimeToSystemTime(&Time, &System) && SystemTimeToVariantTime(&System, &out->date);
    }
    default: {
        // Types that are neither numeric nor text have no VARIANT form here and give false.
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
    // These references were taken one by one when the value was made, so a caller may keep a value
    // after its list is gone.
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

// The schema's type wins. Without a schema an instance property is looked up in the item's record,
// and other values answer 0 with S_OK, so 0 means that no type is known.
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
        // The type is the first entry of list 0x1. The multi-valued mark is taken off, so the
        // caller sees the type of a single value. List belongs to the open record and must be read
        // before the close.
        if (List != NULL && LvxInfo_ValueDword(LvxInfoEditor_ValueAt(List, 0), &Type))
            *pVal = (LONG)(Type & ~LvMultiValuedType);
        LvxInfoEditor_Close(Record);
    }
    return S_OK;
}

// Tries the routes in a fixed order: element, server property without a schema, server property
// with one, built-in property, then custom property by name. put_value follows the same order, and
// the two must stay in step or a value would be written to a different place than it is read from.
HRESULT CPropValue::get_value(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    if (m_item == NULL)
        return E_FAIL;
    // An element is one place in the record's value list, which the property calls below cannot
    // address, so it is read directly.
    if (m_isElement) {
        if (m_elementNumber < 0)
            return E_FAIL;
        return CEnumPropValues::ElementValue(m_item, m_name, m_elementType, m_elementNumber, pVal);
    }
    LvBstr Name(m_name.c_str());
    HRESULT Hr = E_FAIL;
    // Without a schema the type code chooses between client and custom property; another code
    // leaves E_FAIL.
    if (m_scope == ITEMOBJPROPSCOPE_SERVER && m_schema == NULL) {
        if (m_typeCode == ITEMOBJPROPTYPE_APP)
            Hr = m_item->get_ClientProp(Name.Get(), pVal);
        else if (m_typeCode == ITEMOBJPROPTYPE_INSTANCE)
            Hr = m_item->get_CustomProp(Name.Get(), 0, pVal);
    } else if (m_scope == ITEMOBJPROPSCOPE_SERVER) {
        if (m_relatedList != NULL) {
            // The item at this value's place in the related list.
            LONG Result = 0;
            // The list is walked from its start on each read, which moves a position shared by all
            // values of that list. With m_index 2 the loop takes three steps and keeps the third
            // item.
            Hr = Dispatch_CallForNumber(m_relatedList, u"reset", {}, &Result);
            for (DWORD I = 0; SUCCEEDED(Hr) && I <= m_index; I++) {
                // Releases the item of the step before, so that just the last one is left in pVal.
                VariantClear(pVal);
                IDispatch* Item = NULL;
                // A nonzero Result from reset or from the step before means the list ended early,
                // for instance because it has become shorter since the values were made.
                Hr = Result == 0 ? Dispatch_NextItem(m_relatedList, &Result, &Item) : E_UNEXPECTED;
                if (SUCCEEDED(Hr) && Item == NULL)
                    Hr = E_UNEXPECTED;
                if (Item != NULL) {
                    pVal->vt = VT_DISPATCH;
                    pVal->pdispVal = Item;
                }
            }
            // Keeps an item from an earlier step from reaching the caller together with a failure.
            if (FAILED(Hr))
                VariantClear(pVal);
        } else {
            Hr = m_item->get_Prop(SchemaArgument(m_schema), pVal);
        }
    } else if (m_builtinIndex >= 0) {
        Hr = LvBuiltinProp_Get(m_item, m_builtinIndex, pVal);
    } else if (!m_name.empty()) {
        // The value's own name goes before the schema's, since Create lets a given name replace
        // it.
        Hr = m_item->get_CustomProp(Name.Get(), (LONG)m_typeId, pVal);
    } else if (m_schema != NULL) {
        LvBstr SchemaText(SchemaName(m_schema).c_str());
        Hr = m_item->get_CustomProp(SchemaText.Get(), (LONG)m_typeId, pVal);
    }
    return Hr;
}

// Writes by the route that get_value reads; see the order there.
HRESULT CPropValue::put_value(VARIANT newVal)
{
    if (m_item == NULL)
        return E_FAIL;
    if (m_isElement) {
        if (m_elementNumber < 0)
            return E_FAIL;
        return CEnumPropValues::SetElementValue(m_item, m_name, m_elementType, m_elementNumber, newVal);
    }
    LvBstr Name(m_name.c_str());
    HRESULT Hr = E_FAIL;
    if (m_scope == ITEMOBJPROPSCOPE_SERVER && m_schema == NULL) {
        if (m_typeCode == ITEMOBJPROPTYPE_APP)
            Hr = m_item->put_ClientProp(Name.Get(), newVal);
        else if (m_typeCode == ITEMOBJPROPTYPE_INSTANCE)
            Hr = m_item->put_CustomProp(Name.Get(), 0, newVal);
    } else if (m_scope == ITEMOBJPROPSCOPE_SERVER) {
        // Values from a related list can be read but not written.
        Hr = m_relatedList != NULL ? E_NOTIMPL : m_item->put_Prop(SchemaArgument(m_schema), newVal);
    } else if (m_builtinIndex >= 0) {
        Hr = LvBuiltinProp_Put(m_item, m_builtinIndex, newVal);
    } else if (!m_name.empty()) {
        Hr = m_item->put_CustomProp(Name.Get(), (LONG)m_typeId, newVal);
    } else if (m_schema != NULL) {
        LvBstr SchemaText(SchemaName(m_schema).c_str());
        Hr = m_item->put_CustomProp(SchemaText.Get(), (LONG)m_typeId, newVal);
    }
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

// The item must not be NULL; the list keeps a reference to it. A given name replaces the schema's,
// but typeId counts just when there is no schema.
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
        // With a schema, m_typeId stays plain and m_elementType adds the multi-valued mark.
        // Without one, both take typeId as given, mark included.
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
    // The holder releases the value if Add fails; the caller's reference is handed over at the end
    // by Detach.
    LvComPtr<CPropValue> Value;
    Value.Attach(new (std::nothrow) CPropValue);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.Get());
    // Numbers values in the order they are made. Removal does not lower the counter, so the number
    // is not a current slot: after values 0, 1 and 2, removing 1 makes the next one 3.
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
    LV_RETURN_IF_FAILED(m_entries.Add(Value.Get()));
    *value = Value.Detach();
    return S_OK;
}

// Decides how many values the property shows: one per element, one per item of a related list, or
// a single plain value. Related values use m_index as their place in the list, so they must be the
// first ones this list makes.
HRESULT CEnumPropValues::LoadValues(LONG scope, LONG typeCode, int builtinIndex)
{
    LvComPtr<CPropValue> Value;
    HRESULT Hr = S_OK;
    // A name with a blank has no schema entry: the multi-valued mark of its
    // type stands for the entry's.
    bool Multi = m_schema != NULL ? SchemaMultiValued(m_schema) : (m_elementType & LvMultiValuedType) != 0;
    // A multi-valued server property without elements adds no value and answers S_FALSE.
    if (scope == ITEMOBJPROPSCOPE_SERVER && Multi) {
        LONG Count = 0;
        {
            LvxInfoEditor* Record = LvxInfoEditor_Open(m_item->m_infoBlock);
            LvxProperty* Node = Record != NULL ? LvxInfoEditor_FindProperty(Record, m_name.c_str()) : NULL;
            Count = Node != NULL ? LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(Record, Node, 0x10)) : 0;
            // The count is all that is needed, so the record is closed before values are made;
            // each value opens it again when read.
            LvxInfoEditor_Close(Record);
        }
        for (LONG I = 0; SUCCEEDED(Hr) && I < Count; I++) {
            Hr = NewValue(scope, typeCode, builtinIndex, Value.Put());
            if (SUCCEEDED(Hr)) {
                Value->m_isElement = 1;
                Value->m_elementNumber = I;
            }
        }
        return FAILED(Hr) ? Hr : (Count == 0 ? S_FALSE : S_OK);
    }
    // These names answer with a list of items instead of one value, so each item gets its own
    // value.
    if (scope == ITEMOBJPROPSCOPE_SERVER && m_schema != NULL &&
        (m_name == u"children" || m_name == u"parents" || m_name == u"subscriptions")) {
        LvVariant Related;
        LV_RETURN_IF_FAILED(m_item->get_Prop(SchemaArgument(m_schema), Related.Put()));
        LvComPtr<IDispatch> List;
        if (Related.Value.vt != VT_DISPATCH || Related.Value.pdispVal == NULL ||
            FAILED(Related.Value.pdispVal->QueryInterface(IID_IEnumObj, List.PutVoid())))
            return E_UNEXPECTED;
        LvVariant Length;
        Hr = Dispatch_GetProperty(List.Get(), u"Length", VT_I4, Length.Put());
        // A Length of 3 makes the values 0, 1 and 2. The items themselves are not fetched here but
        // in get_value.
        for (LONG I = 0; Hr == S_OK && I < Length.Value.lVal; I++) {
            Hr = NewValue(scope, typeCode, builtinIndex, Value.Put());
            // The values share one list object, each with a reference that its destructor
            // releases.
            if (SUCCEEDED(Hr))
                List.CopyTo(&Value->m_relatedList);
        }
        return FAILED(Hr) ? Hr : S_OK;
    }
    if (scope == ITEMOBJPROPSCOPE_CLIENT && (m_elementType & LvMultiValuedType)) {
        LvxInfoEditor* Record = LvxInfoEditor_Open(m_item->m_infoBlock);
        LvxProperty* Node = Record != NULL ? LvxInfoEditor_FindProperty(Record, m_name.c_str()) : NULL;
        LONG Count = Node != NULL ? LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(Record, Node, 0x10)) : 0;
        LvxInfoEditor_Close(Record);
        for (LONG I = 0; SUCCEEDED(Hr) && I < Count; I++) {
            Hr = NewValue(scope, typeCode, builtinIndex, Value.Put());
            if (SUCCEEDED(Hr)) {
                Value->m_isElement = 1;
                Value->m_elementNumber = I;
            }
        }
        LV_RETURN_IF_FAILED(Hr);
    }
    return NewValue(scope, typeCode, builtinIndex, Value.Put());
}

// Opens the item's current record on each call, so a change made through another value is seen.
// element must not be negative: the callers check that, and here just the upper end is tested.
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

// The index is checked against the copy. If the property is missing, EditElements creates it with
// no elements, so the check fails and the item stays unchanged.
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

// For a multi-valued schema a blank element is first written to the item's record, then a value is
// made that points at it. Otherwise the record is left alone until the value is put.
HRESULT CEnumPropValues::newItem(IPropValue** item)
{
    if (item == NULL)
        return E_POINTER;
    *item = NULL;
    LvComPtr<IPropValue> First;
    LONG FirstCode = 0;
    // Slots can be empty, so the search runs over the whole capacity and takes the first slot that
    // answers S_OK. Its type code decides the code of the new value.
    for (int I = 0; I < m_entries.GetCapacity() && !First; I++)
        if (m_entries.GetAt(I, First.Put()) == S_OK)
            FirstCode = static_cast<CPropValue*>(First.Get())->m_typeCode;
    First.Reset();
    bool Element = SchemaMultiValued(m_schema);
    LONG Appended = -1;
    if (Element) {
        DWORD Type = (DWORD)SchemaNumber(m_schema, &IItemSchema::get_TypeNum);
        HRESULT Hr = EditElements(m_item, m_name, [&](LvxInfoEditor* record, LvxProperty* node, LvxValueList* elements) -> HRESULT {
            LvxValueList* TypeList = LvxInfoEditor_AddProperty(record, node, 0x1);
            if (TypeList == NULL)
                return E_OUTOFMEMORY;
            // The type list must hold one entry, the type with its mark; emptying it first
            // prevents a second entry when the property already had a type.
            LvxInfoEditor_EmptyValueList(record, TypeList);
            if (!LvxInfoEditor_AddInt(record, TypeList, (LONG)(Type | LvMultiValuedType)) || !AddBlank(record, elements, Type))
                return E_OUTOFMEMORY;
            // The blank went to the end, so its index is the new count less one: with two elements
            // before, the count is 3 and the index 2.
            Appended = LvxInfoEditor_ValueCount(elements) - 1;
            return S_OK;
        });
        // Leaves before a value is made, so a failed edit does not put an entry without an element
        // into the list.
        LV_RETURN_IF_FAILED(Hr);
    }
    LvComPtr<CPropValue> Value;
    LV_RETURN_IF_FAILED(NewValue(ITEMOBJPROPSCOPE_CLIENT, FirstCode == ITEMOBJPROPTYPE_CUSTOM ? 2 : 1, -1, Value.Put()));
    Value->m_isElement = Element ? 1 : 0;
    Value->m_elementNumber = Element ? Appended : 0;
    *item = Value.Detach();
    return S_OK;
}

// Removes a value from the list and, if it is an element, from the item's record too. A value that
// is not in this list gives S_OK with *Result 1, so the caller must look at Result.
HRESULT CEnumPropValues::RemoveItem(IDispatch* item, LONG* Result)
{
    if (item == NULL)
        return E_INVALIDARG;
    int Slot;
    {
        LvComPtr<IPropValue> Wanted;
        if (FAILED(item->QueryInterface(IID_IPropValue, Wanted.PutVoid())))
            return E_INVALIDARG;
        Slot = m_entries.IndexOf(Wanted.Get());
    }
    if (Slot < 0) {
        if (Result != NULL)
            *Result = 1;
        return S_OK;
    }
    LvComPtr<IPropValue> Entry;
    m_entries.GetAt(Slot, Entry.Put());
    auto* Value = static_cast<CPropValue*>(Entry.Get());
    HRESULT Hr = S_OK;
    // A plain value just leaves the list; the item's property keeps its content.
    if (Value->m_isElement) {
        LONG Removed = Value->m_elementNumber;
        Hr = EditElements(m_item, m_name, [&](LvxInfoEditor* record, LvxProperty*, LvxValueList* elements) -> HRESULT {
            // The remaining elements are copied out, the list is emptied and then refilled. The
            // copies are needed because Data points into the list that is about to be emptied.
            std::vector<std::vector<BYTE>> Kept;
            for (int I = 0; I < LvxInfoEditor_ValueCount(elements); I++) {
                DWORD Length = 0;
                const BYTE* Data = LvxInfo_ValueData(LvxInfoEditor_ValueAt(elements, I), &Length);
                // An element without data is kept as an entry of no bytes; skipping it would shift
                // the numbers of those after it.
                if (I != Removed)
                    Kept.emplace_back(Data, Data + (Data != NULL ? Length : 0));
            }
            LvxInfoEditor_EmptyValueList(record, elements);
            for (const auto& Bytes : Kept)
                if (!LvxInfoEditor_AppendBytes(record, elements, Bytes.data(), (DWORD)Bytes.size()))
                    return E_OUTOFMEMORY;
            return S_OK;
        });
        // Renumbers once the item has taken the new record. After removing element 1 of 0, 1 and
        // 2, the value that pointed at 2 must point at 1, or it would read past the end.
        if (SUCCEEDED(Hr)) {
            for (int I = 0; I < m_entries.GetCapacity(); I++) {
                LvComPtr<IPropValue> Other;
                if (m_entries.GetAt(I, Other.Put()) != S_OK)
                    continue;
                auto* OtherValue = static_cast<CPropValue*>(Other.Get());
                if (OtherValue->m_isElement && OtherValue->m_elementNumber > Removed)
                    OtherValue->m_elementNumber--;
            }
        }
    }
    // Value borrows its pointer from Entry and must not be used after this.
    Entry.Reset();
    if (SUCCEEDED(Hr))
        m_entries.RemoveAt(Slot);
    if (Result != NULL)
        *Result = SUCCEEDED(Hr) ? 0 : 1;
    return Hr;
}

// Empties the list and, for elements, the item's value list. The property's node and its type list
// stay in the record.
HRESULT CEnumPropValues::Clear(LONG* Result)
{
    bool Elements = false;
    // Looks for element values before the entries are deleted, since the flag is kept in them.
    for (int I = 0; I < m_entries.GetCapacity() && !Elements; I++) {
        LvComPtr<IPropValue> Entry;
        if (m_entries.GetAt(I, Entry.Put()) == S_OK)
            Elements = static_cast<CPropValue*>(Entry.Get())->m_isElement != 0;
    }
    m_entries.DeleteAll();
    HRESULT Hr = S_OK;
    // The type's mark counts as well, so the elements in the record are cleared even when no value
    // was loaded for them.
    if (Elements || (m_elementType & LvMultiValuedType))
        Hr = EditElements(m_item, m_name, [&](LvxInfoEditor* record, LvxProperty*, LvxValueList* elements) -> HRESULT {
            LvxInfoEditor_EmptyValueList(record, elements);
            return S_OK;
        });
    if (Result != NULL)
        *Result = SUCCEEDED(Hr) ? 0 : 1;
    return Hr;
}

// Releases the schema in the list and in the values it still holds. From then on get_value and
// put_value take their routes without a schema, by type code or by name; a value already removed
// from the list keeps its schema.
void CEnumPropValues::DropSchema()
{
    for (int I = 0; I < m_entries.GetCapacity(); I++) {
        LvComPtr<IPropValue> Entry;
        if (m_entries.GetAt(I, Entry.Put()) != S_OK)
            continue;
        auto* Value = static_cast<CPropValue*>(Entry.Get());
        if (Value->m_schema != NULL)
            Value->m_schema->Release();
        Value->m_schema = NULL;
    }
    if (m_schema != NULL)
        m_schema->Release();
    m_schema = NULL;
}

HRESULT CEnumPropValues::get_Length(LONG* pVal) { return LvCollection_Length(m_entries, pVal); }
// The walking position belongs to m_entries, so all users of this list object share it; call reset
// before a walk.
HRESULT CEnumPropValues::get_nextItem(IPropValue** item) { return LvCollection_NextItem(m_entries, item); }
HRESULT CEnumPropValues::get_NextPos(LONG* pVal) { return LvCollection_NextPos(m_entries, pVal); }
HRESULT CEnumPropValues::reset(LONG* Result) { return LvCollection_Reset(m_entries, Result); }
HRESULT CEnumPropValues::Next(LONG* Result, IPropValue** item) { return LvCollection_Next(m_entries, Result, item); }
HRESULT CEnumPropValues::get_item(VARIANT index, IPropValue** item) { return LvCollection_Item(m_entries, index, item); }

// Walks the list from its start and so moves its shared position. Values that are not text, or
// cannot be read, are left out, so an index in the result need not match one in the list.
std::vector<std::u16string> LvValueTexts(IEnumPropValues* list)
{
    std::vector<std::u16string> Out;
    LONG Result = 0;
    list->reset(&Result);
    while (Result == 0) {
        LvComPtr<IPropValue> Entry;
        // Result is tested at the top of the loop, so an entry that arrives together with a
        // nonzero Result is still read before the walk ends.
        if (FAILED(list->Next(&Result, Entry.Put())) || !Entry)
            break;
        LvVariant Value;
        if (SUCCEEDED(Entry->get_value(Value.Put())) && Value.Value.vt == VT_BSTR && Value.Value.bstrVal != NULL)
            Out.push_back(Value.Value.bstrVal);
    }
    return Out;
}

// NULL when the property cannot be read or its value is not a list of values. Otherwise the caller
// owns a reference and must release it; it is separate from the one List gives up on return.
IEnumPropValues* LvTextValueList(CItemObj* item, const WCHAR* name)
{
    LvVariant List;
    LvComPtr<IEnumPropValues> Values;
    if (GetCustomProp(item, 0, LvMultiValuedType | LvxTypeString, name, List.Put()) == S_OK &&
        List.Value.vt == VT_DISPATCH && List.Value.pdispVal != NULL)
        List.Value.pdispVal->QueryInterface(IID_IEnumPropValues, Values.PutVoid());
    return Values.Detach();
}
