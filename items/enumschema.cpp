#include "items/enumschema.h"

#include "items/itemlock.h"
#include "items/itemobj.h"
#include "items/propvalues.h"
#include "items/schemacache.h"
#include "items/schemaprops.h"

#include "lvgateway.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

namespace {

constexpr LONG SchemaItemsWithoutBlock = -202;
constexpr LONG SchemaDataUnusable = -222;
constexpr LONG NoMoreEntries = 259;

const BYTE* FirstValue(LvxInfoEditor* record, LvxProperty* node, LONG bit)
{
    LvxValueList* List = LvxInfoEditor_GetValues(record, node, bit);
    return List != NULL ? LvxInfoEditor_ValueAt(List, 0) : NULL;
}

bool FirstDword(LvxInfoEditor* record, LvxProperty* node, LONG bit, DWORD* value)
{
    const BYTE* Value = FirstValue(record, node, bit);
    return Value != NULL && LvxInfo_ValueDword(Value, value);
}

BSTR FirstText(LvxInfoEditor* record, LvxProperty* node, LONG bit)
{
    const BYTE* Value = FirstValue(record, node, bit);
    const WCHAR* Text = Value != NULL ? LvxInfoEditor_GetText(Value) : NULL;
    return Text != NULL ? SysAllocString(Text) : NULL;
}

// A FILETIME value (high half first) as an OLE date.
bool DateOf(const BYTE* value, DATE* date)
{
    DWORD High, Low;
    if (!LvxInfo_PairFields(value, &High, &Low))
        return false;
    FILETIME Time = {Low, High};
    SYSTEMTIME System;
    return FileTimeToSystemTime(&Time, &System) && SystemTimeToVariantTime(&System, date);
}

// The typed default of a single-valued property of type T.
bool ReadDefault(const BYTE* value, DWORD type, VARIANT* out)
{
    DWORD Number;
    switch (type) {
    case 0: {
        // A binary default is taken only in the form of a packed value
        // record: its length word, then 0x100.
        DWORD Length = 0;
        const BYTE* Data = LvxInfo_ValueData(value, &Length);
        if (Data == NULL || Length <= 13 || Lvx_Get16(Data) != Length || Lvx_Get16(Data + 2) != 0x100)
            return false;
        return SUCCEEDED(SafeArray_FromBytes(out, Data, Length, 0));
    }
    case 4:
        if (!LvxInfo_ValueDword(value, &Number))
            return false;
        out->vt = VT_BOOL;
        out->boolVal = (VARIANT_BOOL)(WORD)Number;
        return true;
    case 5:
        if (!LvxInfo_ValueDword(value, &Number))
            return false;
        out->vt = VT_I4;
        out->lVal = (LONG)Number;
        return true;
    case 6:
        out->vt = VT_R8;
        return LvxInfo_ValueDouble(value, &out->dblVal);
    case 8:
        out->vt = VT_DATE;
        return DateOf(value, &out->date);
    case 1: case 2: case 3: case 7: case 9: case 14: {
        const WCHAR* Text = LvxInfoEditor_GetText(value);
        if (Text == NULL)
            return false;
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(Text);
        return out->bstrVal != NULL;
    }
    default:
        return false;
    }
}

// A limit: MinimumValue (maximum false) or MaximumValue of type T.
bool ReadLimit(const BYTE* value, DWORD type, bool maximum, VARIANT* out)
{
    DWORD Number;
    if (type == 0) {
        const WCHAR* Text = LvxInfoEditor_GetText(value);
        if (Text == NULL)
            return false;
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(Text);
        return out->bstrVal != NULL;
    }
    if (type == 6) {
        out->vt = VT_R8;
        return LvxInfo_ValueDouble(value, &out->dblVal);
    }
    if (type == 5 || (maximum && (type == 1 || type == 3 || type == 9))) {
        if (!LvxInfo_ValueDword(value, &Number))
            return false;
        out->vt = VT_I4;
        out->lVal = (LONG)Number;
        return true;
    }
    return false;
}

// A multi-valued default: the values written as the element values of a
// new record's node, and the value list over an item holding it.
HRESULT MultiValuedDefault(CItemSchema* entry, LvxInfoEditor* record, LvxProperty* node, DWORD type, VARIANT* out)
{
    LvxValueList* Values = LvxInfoEditor_GetValues(record, node, 0x200);
    BYTE* Empty = (BYTE*)GlobalAlloc(GPTR, LvxHeaderSize);
    if (Empty == NULL)
        return E_OUTOFMEMORY;
    Lvx_Put32(Empty, LvxHeaderSize);
    LvxInfoEditor* Target = LvxInfoEditor_Open(Empty);
    const std::u16string Name = entry->m_name.value_or(std::u16string());
    LvxProperty* Node = Target != NULL ? LvxInfoEditor_NewProperty(Target, Name.c_str()) : NULL;
    LvxValueList* TypeList = Node != NULL ? LvxInfoEditor_AddProperty(Target, Node, 0x1) : NULL;
    LvxValueList* Elements = Node != NULL ? LvxInfoEditor_AddProperty(Target, Node, 0x10) : NULL;
    HRESULT Hr = TypeList != NULL && Elements != NULL && LvxInfoEditor_AddInt(Target, TypeList, (LONG)(type | 0x80000000))
                     ? S_OK
                     : E_OUTOFMEMORY;
    for (int I = 0; SUCCEEDED(Hr) && I < LvxInfoEditor_ValueCount(Values); I++) {
        const BYTE* Value = LvxInfoEditor_ValueAt(Values, I);
        DWORD Number;
        double Real;
        const WCHAR* Text;
        DWORD High, Low;
        int Added = 1;
        switch (type) {
        case 1: case 2: case 3: case 7: case 9: case 14:
            if ((Text = LvxInfoEditor_GetText(Value)) != NULL)
                Added = LvxInfoEditor_AddString(Target, Elements, Text);
            break;
        case 4: case 5:
            if (LvxInfo_ValueDword(Value, &Number))
                Added = LvxInfoEditor_AddInt(Target, Elements, (LONG)Number);
            break;
        case 6:
            if (LvxInfo_ValueDouble(Value, &Real))
                Added = LvxInfoEditor_AddDouble(Target, Elements, Real);
            break;
        case 8:
            if (LvxInfo_PairFields(Value, &High, &Low))
                Added = LvxInfoEditor_AddRange(Target, Elements, High, Low);
            break;
        default:
            break;
        }
        if (!Added)
            Hr = E_OUTOFMEMORY;
    }
    BYTE* Block = Empty;
    if (SUCCEEDED(Hr))
        Hr = LvxInfoEditor_Serialise(Target, &Block);
    LvxInfoEditor_Close(Target);
    LvComPtr<CItemObj> Item;
    if (SUCCEEDED(Hr))
        Item.Attach(new (std::nothrow) CItemObj(NULL, Block));
    GlobalFree(Block);
    LV_RETURN_IF_FAILED(Hr);
    if (!Item || Item->m_infoBlock == NULL)
        return E_OUTOFMEMORY;
    LvComPtr<CEnumPropValues> List;
    Hr = CEnumPropValues::Create(Item.Get(), entry, List.Put());
    Item.Reset();
    LV_RETURN_IF_FAILED(Hr);
    Hr = List->LoadValues(ITEMOBJPROPSCOPE_SERVER, ITEMOBJPROPTYPE_CUSTOM, -1);
    List->DropSchema();
    LV_RETURN_IF_FAILED(Hr);
    out->vt = VT_DISPATCH;
    out->pdispVal = static_cast<IEnumPropValues*>(List.Detach());
    return S_OK;
}

// A list's Next through its dispatch face: the item handed out (NULL for
// none) and whether another follows.
LvComPtr<IDispatch> NextOf(IDispatch* list, bool* more)
{
    LONG Result = NoMoreEntries;
    LvComPtr<IDispatch> Next;
    HRESULT Hr = Dispatch_NextItem(list, &Result, Next.Put());
    *more = SUCCEEDED(Hr) && Result == 0;
    return Next;
}

// A copy of a schema item's record (GetPropStruct, as a byte array); NULL
// when the item gives none.
BYTE* RecordOf(IDispatch* item)
{
    LvVariant Record;
    {
        LvComPtr<IItemObj> Item;
        if (FAILED(item->QueryInterface(IID_IItemObj, Item.PutVoid())) || FAILED(Item->GetPropStruct(Record.Put())))
            return NULL;
    }
    if (Record.Value.vt != (VT_ARRAY | VT_UI1) || Record.Value.parray == NULL)
        return NULL;
    BYTE* Data = NULL;
    ULONG Bytes = Record.Value.parray->rgsabound[0].cElements;
    if (Bytes < LvxHeaderSize || FAILED(SafeArrayAccessData(Record.Value.parray, (void**)&Data)))
        return NULL;
    BYTE* Copy = NULL;
    // The array's own length bounds the record, whatever its size field says.
    if (LvxInfoBlock_Size(Data) <= Bytes && (Copy = (BYTE*)GlobalAlloc(GPTR, Bytes)) != NULL)
        memcpy(Copy, Data, Bytes);
    SafeArrayUnaccessData(Record.Value.parray);
    return Copy;
}

// The item list of a server response: ContentData, its
// ItemDescriptorArray, that array's Enumerator with flags 110.
LvComPtr<IDispatch> ListOfResponse(IDispatch* response)
{
    LvVariant Content, Array, List;
    LvComPtr<IDispatch> Found;
    if (FAILED(Dispatch_GetProperty(response, u"ContentData", VT_DISPATCH, Content.Put())) ||
        Content.Value.pdispVal == NULL ||
        FAILED(Dispatch_GetProperty(Content.Value.pdispVal, u"ItemDescriptorArray", VT_DISPATCH, Array.Put())) ||
        Array.Value.pdispVal == NULL)
        return Found;
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = 110;
    if (SUCCEEDED(Dispatch_CallByName(Array.Value.pdispVal, u"Enumerator", DISPATCH_PROPERTYGET, {Flags}, List.Put())) &&
        List.Value.vt == VT_DISPATCH)
        Found.Assign(List.Value.pdispVal);
    return Found;
}

}  // namespace

CEnumSchema::~CEnumSchema()
{
    LvItemLockHolder Lock;
    for (CItemSchema* Entry = m_head; Entry != NULL;) {
        CItemSchema* Next = Entry->m_next;
        Entry->m_previous = Entry->m_next = NULL;
        Entry->m_inUse = 0;
        Entry->Release();
        Entry = Next;
    }
    m_head = NULL;
}

HRESULT CEnumSchema::get_Length(LONG* pData)
{
    if (pData == NULL)
        return E_POINTER;
    LvItemLockHolder Lock;
    LONG Live = 0;
    for (CItemSchema* Entry = m_head; Entry != NULL; Entry = Entry->m_next)
        Live += Entry->m_inUse != 0;
    *pData = Live;
    return S_OK;
}

HRESULT CEnumSchema::Next(LONG* pRes, IItemSchema** ppItemSchema)
{
    if (pRes == NULL)
        return E_POINTER;
    if (ppItemSchema == NULL)
        return E_INVALIDARG;
    *ppItemSchema = NULL;
    LvItemLockHolder Lock;
    if (m_position == NULL)
        return E_UNEXPECTED;
    CItemSchema* Entry = m_position;
    Entry->AddRef();
    *ppItemSchema = Entry;
    CItemSchema* Following = Entry->m_next;
    while (Following != NULL && Following->m_inUse == 0)
        Following = Following->m_next;
    m_position = Following;
    *pRes = Following != NULL ? 0 : NoMoreEntries;
    return S_OK;
}

HRESULT CEnumSchema::get_nextItem(IItemSchema** ppItemSchema)
{
    LONG Result = 0;
    HRESULT Hr = Next(&Result, ppItemSchema);
    if (FAILED(Hr))
        return Hr;
    return Result == NoMoreEntries ? S_FALSE : S_OK;
}

HRESULT CEnumSchema::get_NextPos(LONG* pPos)
{
    if (pPos == NULL)
        return E_POINTER;
    LvItemLockHolder Lock;
    LONG Ordinal = 0;
    *pPos = 0;
    for (CItemSchema* Entry = m_head; Entry != NULL && m_position != NULL; Entry = Entry->m_next) {
        Ordinal += Entry->m_inUse != 0;
        if (Entry == m_position) {
            *pPos = Ordinal;
            break;
        }
    }
    return S_OK;
}

HRESULT CEnumSchema::reset(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    LvItemLockHolder Lock;
    if (!m_sorted) {
        Sort();
        m_sorted = true;
    }
    m_position = m_head;
    while (m_position != NULL && m_position->m_inUse == 0)
        m_position = m_position->m_next;
    *pRes = m_position != NULL ? 0 : NoMoreEntries;
    return S_OK;
}

HRESULT CEnumSchema::NewEntry(CItemSchema** entry)
{
    *entry = NULL;
    CItemSchema* Entry;
    {
        LvComPtr<ITypeInfo> Info;
        GetOtherTypeInfo(Info.Put());
        Entry = new (std::nothrow) CItemSchema(Info.Get());
    }
    if (Entry == NULL)
        return E_OUTOFMEMORY;
    LvItemLockHolder Lock;
    // The chain holds the creation reference; the caller gets one of its own.
    Entry->m_inUse = 1;
    if (m_head == NULL) {
        m_head = Entry;
    } else {
        CItemSchema* Last = m_head;
        while (Last->m_next != NULL)
            Last = Last->m_next;
        Last->m_next = Entry;
        Entry->m_previous = Last;
    }
    m_count++;
    Entry->AddRef();
    *entry = Entry;
    return S_OK;
}

HRESULT CEnumSchema::newItem(IItemSchema** ppItemSchema)
{
    if (ppItemSchema == NULL)
        return E_POINTER;
    CItemSchema* Entry = NULL;
    HRESULT Hr = NewEntry(&Entry);
    *ppItemSchema = Entry;
    return Hr;
}

void CEnumSchema::Unlink(CItemSchema* entry)
{
    if (entry->m_previous != NULL)
        entry->m_previous->m_next = entry->m_next;
    else
        m_head = entry->m_next;
    if (entry->m_next != NULL)
        entry->m_next->m_previous = entry->m_previous;
    if (m_position == entry) {
        m_position = entry->m_next;
        while (m_position != NULL && m_position->m_inUse == 0)
            m_position = m_position->m_next;
    }
    entry->m_previous = entry->m_next = NULL;
    entry->m_inUse = 0;
    m_count--;
}

void CEnumSchema::Discard(CItemSchema* entry)
{
    {
        LvItemLockHolder Lock;
        Unlink(entry);
    }
    // The chain's reference and the caller's.
    entry->Release();
    entry->Release();
}

HRESULT CEnumSchema::RemoveItem(IDispatch* pItemSchema, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemSchema == NULL)
        return E_INVALIDARG;
    CItemSchema* Found = NULL;
    {
        LvComPtr<IItemSchema> Wanted;
        if (FAILED(pItemSchema->QueryInterface(IID_IItemSchema, Wanted.PutVoid()))) {
            *pRes = 1;
            return S_OK;
        }
        LvItemLockHolder Lock;
        for (CItemSchema* Entry = m_head; Entry != NULL && Found == NULL; Entry = Entry->m_next) {
            if (Entry->m_inUse != 0 && static_cast<IItemSchema*>(Entry) == Wanted.Get())
                Found = Entry;
        }
        if (Found != NULL)
            Unlink(Found);
    }
    if (Found == NULL) {
        *pRes = 1;
        return S_OK;
    }
    Found->Release();
    // A changed enumerator is no longer the class's schema as the server has it.
    LvItemSchemaRamCache::RemoveEnumerator(this);
    *pRes = 0;
    return S_OK;
}

HRESULT CEnumSchema::get_SortByDisplaySequence(SHORT* pData)
{
    if (pData == NULL)
        return E_POINTER;
    *pData = m_displaySequence.value_or(0);
    return m_displaySequence ? S_OK : S_FALSE;
}

HRESULT CEnumSchema::put_SortByDisplaySequence(SHORT val)
{
    LvItemLockHolder Lock;
    if (!m_displaySequence || *m_displaySequence != val)
        m_sorted = false;
    m_displaySequence = val;
    return S_OK;
}

HRESULT CEnumSchema::BuildFromSchemaInfo(const WCHAR* name, CEnumSchema* enumerator, LvxInfoEditor* record,
                                         LvxProperty* node, DWORD itemType, IDispatch* server)
{
    if (record == NULL || node == NULL)
        return E_INVALIDARG;
    LvComPtr<CItemSchema> Entry;
    LV_RETURN_IF_FAILED(enumerator->NewEntry(Entry.Put()));
    if (server != NULL)
        Entry->put_Server(server);
    Entry->put_ItemTypeNum((LONG)itemType);
    DWORD Type = 0;
    {
        LvBstr Name;
        Name.Attach(name != NULL ? SysAllocString(name) : FirstText(record, node, 0x2));
        if (Name.Get() == NULL || !FirstDword(record, node, 0x1, &Type)) {
            enumerator->Discard(Entry.Detach());
            return S_FALSE;
        }
        Entry->put_Name(Name.Get());
    }
    Entry->put_TypeNum((LONG)Type);
    const struct {
        LONG Bit;
        HRESULT (CItemSchema::*Put)(BSTR);
    } Texts[] = {{0x4, &CItemSchema::put_Label}, {0x20, &CItemSchema::put_HelpText}};
    for (const auto& Text : Texts) {
        LvBstr Value;
        Value.Attach(FirstText(record, node, Text.Bit));
        if (Value.Get() != NULL)
            (Entry.Get()->*Text.Put)(Value.Get());
    }
    const struct {
        LONG Bit;
        HRESULT (CItemSchema::*Put)(VARIANT_BOOL);
    } Flags[] = {{0x40, &CItemSchema::put_IsSystem},
                 {0x80, &CItemSchema::put_IsRequired},
                 {0x100, &CItemSchema::put_IsReadOnly},
                 {0x1000, &CItemSchema::put_IsMultivalued}};
    DWORD Number;
    for (const auto& Flag : Flags) {
        if (FirstDword(record, node, Flag.Bit, &Number))
            (Entry.Get()->*Flag.Put)(Number != 0 ? VARIANT_TRUE : VARIANT_FALSE);
    }
    LvVariant Default, Minimum, Maximum;
    bool MultiValued = Entry->m_isMultivalued && *Entry->m_isMultivalued != VARIANT_FALSE;
    if (const BYTE* Value = FirstValue(record, node, 0x200); Value != NULL) {
        if (MultiValued ? SUCCEEDED(MultiValuedDefault(Entry.Get(), record, node, Type, &Default.Value))
                        : ReadDefault(Value, Type, &Default.Value))
            Entry->put_DefaultValue(Default.Value);
    }
    if (const BYTE* Value = FirstValue(record, node, 0x400); Value != NULL && ReadLimit(Value, Type, false, &Minimum.Value))
        Entry->put_MinimumValue(Minimum.Value);
    if (const BYTE* Value = FirstValue(record, node, 0x800); Value != NULL && ReadLimit(Value, Type, true, &Maximum.Value))
        Entry->put_MaximumValue(Maximum.Value);
    LvxValueList* Menu = LvxInfoEditor_GetValues(record, node, 0x8);
    for (int I = 0; I < LvxInfoEditor_ValueCount(Menu); I++) {
        const WCHAR* Text = LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(Menu, I));
        if (Text == NULL)
            continue;
        // "id:item"; a text without a colon is an item with an empty id.
        const WCHAR* Colon = wcschr(Text, u':');
        std::u16string Id = Colon != NULL ? std::u16string(Text, (size_t)(Colon - Text)) : std::u16string();
        LvBstr Item(Colon != NULL ? Colon + 1 : Text);
        LvBstr IdText(Id.c_str());
        LONG Ignored;
        Entry->NewMenuItemEx(Item.Get(), IdText.Get(), &Ignored);
    }
    if (FirstDword(record, node, 0x2000, &Number))
        Entry->put_IsSearchable(Number != 0 ? VARIANT_TRUE : VARIANT_FALSE);
    if (FirstDword(record, node, 0x8000, &Number))
        Entry->put_IsVisible(Number != 0 ? VARIANT_TRUE : VARIANT_FALSE);
    if (FirstDword(record, node, 0x4000, &Number))
        Entry->put_UseMenuItemOrder(Number != 0 ? VARIANT_FALSE : VARIANT_TRUE);
    LvBstr Position;
    Position.Attach(FirstText(record, node, 0x10000));
    if (Position.Get() != NULL)
        Entry->put_DisplayPosition(Position.Get());
    return S_OK;
}

HRESULT CEnumSchema::GetLegalChildren(CEnumSchema* enumerator, CItemSchema** entry)
{
    LvComPtr<CItemSchema> Entry;
    LV_RETURN_IF_FAILED(enumerator->NewEntry(Entry.Put()));
    Entry->put_Name(LvBstr(u"legal_children").Get());
    Entry->put_TypeNum(1);
    Entry->put_IsSystem(VARIANT_TRUE);
    // The list starts empty: the allowed classes are added as its values.
    Entry->m_properties = new (std::nothrow) CEnumSchemaProps;
    if (Entry->m_properties == NULL) {
        enumerator->Discard(Entry.Detach());
        return E_OUTOFMEMORY;
    }
    *entry = Entry.Detach();
    return S_OK;
}

HRESULT CEnumSchema::LoadList(IDispatch* list, DWORD classType, IDispatch* server, LONG* result)
{
    LONG Start = NoMoreEntries;
    if (FAILED(Dispatch_CallForNumber(list, u"reset", {}, &Start)) || Start != 0)
        return S_OK;
    for (bool More = true; More;) {
        LvComPtr<IDispatch> Item = NextOf(list, &More);
        if (!Item)
            break;
        BYTE* Block = RecordOf(Item.Get());
        Item.Reset();
        if (Block == NULL) {
            *result = SchemaItemsWithoutBlock;
            break;
        }
        DWORD Type = Lvx_Get16(Block + LvxAtClass);
        if (classType == 0 || classType == Type) {
            LvxInfoEditor* Record = LvxInfoEditor_Open(Block);
            int Cursor = 0;
            DWORD Id;
            for (LvxProperty* Node; Record != NULL && (Node = LvxInfoEditor_StepProperty(Record, &Cursor, &Id)) != NULL;)
                BuildFromSchemaInfo(NULL, this, Record, Node, Type, server);
            const WCHAR* Name = NULL;
            for (int Position = Record != NULL ? LvxInfoEditor_FirstProperty(Record) : 0; Position != 0;) {
                LvxProperty* Node = LvxInfoEditor_NextProperty(Record, &Name, &Position);
                if (Node != NULL && Name != NULL)
                    BuildFromSchemaInfo(Name, this, Record, Node, Type, server);
            }
            LvxInfoEditor_Close(Record);
        }
        GlobalFree(Block);
    }
    return S_OK;
}

HRESULT CEnumSchema::load(VARIANT SchemaData, VARIANT Class, VARIANT Server, LONG* Result)
{
    LONG Status = 0;
    DWORD ClassType = 0;
    if (Class.vt == VT_I4)
        ClassType = (DWORD)Class.lVal;
    else if (Class.vt == VT_BSTR && Class.bstrVal != NULL)
        ClassType = (DWORD)LVXITEM_StringHandleOfCustomClass(Class.bstrVal).GetType();
    LvComPtr<IDispatch> ServerObject;
    if (Server.vt == VT_DISPATCH && Server.pdispVal != NULL &&
        FAILED(Server.pdispVal->QueryInterface(IID_IServer, ServerObject.PutVoid())))
        return E_INVALIDARG;
    IUnknown* Data = SchemaData.vt == VT_DISPATCH || SchemaData.vt == VT_UNKNOWN ? SchemaData.punkVal : NULL;
    LvComPtr<IDispatch> List;
    if (Data != NULL && FAILED(Data->QueryInterface(IID_IEnumObj, List.PutVoid()))) {
        LvComPtr<IDispatch> Response;
        if (SUCCEEDED(Data->QueryInterface(IID_IServerResponse, Response.PutVoid())))
            List = ListOfResponse(Response.Get());
    }
    if (!List)
        Status = SchemaDataUnusable;
    else
        LoadList(List.Get(), ClassType, ServerObject.Get(), &Status);
    List.Reset();
    ServerObject.Reset();
    if (Result != NULL)
        *Result = Status;
    return S_OK;
}
