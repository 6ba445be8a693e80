// The item's class schema, properties and presets: the members that hand
// out the schema enumerator, the property list and the preset list.
#include "enumobj.h"
#include "enumschema.h"
#include "itemobj.h"
#include "itemprops.h"
#include "itemschema.h"
#include "presets.h"
#include "schemacache.h"

#include "support/dispatch.h"
#include "support/itemhandle.h"
#include "support/lvxinforead.h"
#include "support/lvxinfoeditor.h"

namespace {

constexpr WCHAR LegalChildrenName[] = u"legal_children";
constexpr LONG UnknownClass = 16;
// The walk of a schema cache file's class records.
constexpr LONG ClassSchemaListFlags = 32;

// Whether a child of class child may lie in a parent of class parent: 0
// allowed, 1 refused; the unknown class as parent E_INVALIDARG, as child E_FAIL.
HRESULT IsLegalChild(LONG parent, LONG child)
{
    if (parent == UnknownClass)
        return E_INVALIDARG;
    if (child == UnknownClass)
        return E_FAIL;
    bool Allowed;
    switch (parent) {
    case 0: Allowed = child == 1; break;
    case 1: Allowed = true; break;
    case 2: Allowed = child >= 2 && child != 14 && child != 15; break;
    case 9: Allowed = child >= 2; break;
    case 3: Allowed = child == 4; break;
    case 4: case 12: Allowed = child == 11; break;
    case 5: Allowed = child == 10; break;
    case 6: Allowed = child == 8; break;
    case 15: Allowed = child == 14 || child == 15; break;
    default: Allowed = false; break;
    }
    return Allowed ? 0 : 1;
}

// One entry per numbered property of the holder's record, then one per
// named property; whether one of them is the legal-children list.
HRESULT FillFromRecord(CEnumSchema* enumerator, BYTE* record, DWORD itemType, IDispatch* server, bool* legalChildren)
{
    *legalChildren = false;
    LvxInfoEditor* Record = LvxInfoEditor_Open(record);
    if (Record == NULL)
        return E_OUTOFMEMORY;
    int Cursor = 0;
    DWORD Id;
    HRESULT Hr = S_OK;
    for (LvxProperty* Node; SUCCEEDED(Hr) && (Node = LvxInfoEditor_StepProperty(Record, &Cursor, &Id)) != NULL;)
        Hr = CEnumSchema::BuildFromSchemaInfo(NULL, enumerator, Record, Node, itemType, server);
    const WCHAR* Name = NULL;
    for (int Position = LvxInfoEditor_FirstProperty(Record); SUCCEEDED(Hr) && Position != 0;) {
        LvxProperty* Node = LvxInfoEditor_NextProperty(Record, &Name, &Position);
        if (Node == NULL || Name == NULL)
            continue;
        if (_wcsicmp(Name, LegalChildrenName) == 0)
            *legalChildren = true;
        Hr = CEnumSchema::BuildFromSchemaInfo(Name, enumerator, Record, Node, itemType, server);
    }
    LvxInfoEditor_Close(Record);
    return Hr;
}

// The classes of the server's class list that may lie in the item, as the
// values of a new legal-children entry.
void AddLegalChildren(CEnumSchema* enumerator, IDispatch* server, LONG parentType)
{
    IDispatch* Classes = NULL;
    if (Dispatch_InvokeWithText(server, u"CreateObject", u"ClassEnumerator", &Classes) != S_OK || Classes == NULL)
        return;
    CItemSchema* Legal = NULL;
    LONG Result = 0;
    VARIANT ResultArg;
    VariantInit(&ResultArg);
    ResultArg.vt = VT_I4 | VT_BYREF;
    ResultArg.byref = &Result;
    MyComVariant Started;
    if (SUCCEEDED(CEnumSchema::GetLegalChildren(enumerator, &Legal)) &&
        SUCCEEDED(Dispatch_CallByName(Classes, u"reset", DISPATCH_METHOD, {ResultArg}, &Started.Value))) {
        while (Result == 0) {
            MyComVariant Class, Type;
            if (FAILED(Dispatch_CallByName(Classes, u"Next", DISPATCH_METHOD, {ResultArg}, &Class.Value)) ||
                Class.Value.vt != VT_DISPATCH || Class.Value.pdispVal == NULL)
                break;
            WString Name;
            if (Dispatch_GetProperty(Class.Value.pdispVal, u"TypeNum", VT_I4, &Type.Value) == S_OK &&
                IsLegalChild(parentType, Type.Value.lVal) == 0 && LvSchemaClassName((DWORD)Type.Value.lVal, Name)) {
                VARIANT Text;
                VariantInit(&Text);
                Text.vt = VT_BSTR;
                Text.bstrVal = SysAllocString(Name.GetText());
                CItemSchema::AddSchemaProp(Legal, &Text);
                VariantClear(&Text);
            }
        }
    }
    if (Legal != NULL)
        Legal->Release();
    Classes->Release();
}

// The server object of the attached gateway handler's access data (its
// ServerMap value), as IServer; NULL without one.
IDispatch* ServerOfGateway(IDispatch* gateway)
{
    MyComVariant Access, Map;
    if (gateway == NULL || Dispatch_GetProperty(gateway, u"LVAccessData", VT_DISPATCH, &Access.Value) != S_OK ||
        Access.Value.pdispVal == NULL ||
        Dispatch_GetProperty(Access.Value.pdispVal, u"ServerMap", VT_DISPATCH, &Map.Value) != S_OK ||
        Map.Value.pdispVal == NULL)
        return NULL;
    IDispatch* Server = NULL;
    if (FAILED(Map.Value.pdispVal->QueryInterface(IID_IServer, (void**)&Server)))
        return NULL;
    return Server;
}

// The class schema list of a server's schema cache file for a class name:
// the file of the server's InstanceId, else, when that is missing, of its
// HostServer. HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) when no file name
// can be made.
HRESULT LoadClassSchemaList(CEnumObj* list, IDispatch* server, const WCHAR* className)
{
    if (server == NULL)
        return E_POINTER;
    const HRESULT NoPath = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    LONG Result = 0;
    for (const WCHAR* Id : {u"InstanceId", u"HostServer"}) {
        MyComVariant Number;
        LONG Server = Dispatch_GetProperty(server, Id, VT_I4, &Number.Value) == S_OK ? Number.Value.lVal : 0;
        WString Path;
        if ((Server == 0 && Id[0] == u'H') || !LvSchemaCacheFilePath(Server, className, Path))
            return NoPath;
        BSTR File = SysAllocString(Path.GetText());
        HRESULT Hr = File != NULL ? list->load(ClassSchemaListFlags, File, &Result) : E_OUTOFMEMORY;
        SysFreeString(File);
        if (FAILED(Hr))
            return E_FAIL;
        if (Result != ERROR_FILE_NOT_FOUND)
            break;
    }
    return Result == 0 ? S_OK : E_FAIL;
}

// The item of the class's schema cache file that holds the class's schema
// record, marked as the class holder (the caller's reference).
HRESULT MakeClassHolder(CItemObj* item, IDispatch* server, CItemObj** holder)
{
    *holder = NULL;
    LONG Type = (LONG)CItemObj::GetHeader(item, LvxAtClass, 2);
    if (Type < 2)
        return E_INVALIDARG;
    WString Name;
    if (Type == UnknownClass) {
        const WCHAR* Unknown = NULL;
        if (LvxInfo_GetString(item->m_infoBlock, u"Unknown Handle", &Unknown) == 0 && Unknown != NULL) {
            const WCHAR* Dash = wcschr(Unknown, u'-');
            Name.AssignCount(Unknown, Dash != NULL ? (int)(Dash - Unknown) : (int)wcslen(Unknown));
        }
    } else {
        // Versions and renditions share their document's schema.
        LvSchemaClassName(Type == 4 || Type == 12 ? 3 : (DWORD)Type, Name);
    }
    if (Name.GetText() == NULL || *Name.GetText() == 0)
        return E_UNEXPECTED;
    auto* List = new (std::nothrow) CEnumObj;
    if (List == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = LoadClassSchemaList(List, server, Name.GetText());
    if (SUCCEEDED(Hr)) {
        CItemObj* First = List->FirstLive();
        if (First == NULL) {
            Hr = E_UNEXPECTED;
        } else {
            First->AddRef();
            First->m_options |= ItemOptSchemaHolder;
            *holder = First;
        }
    }
    List->Release();
    return Hr;
}

}  // namespace

HRESULT CItemObj::get_SchemaEnumerator(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    IDispatch* Server = NULL;
    LONG Error = 0;
    if (FAILED(GetServerMap(this, &Server, &Error)) || Server == NULL)
        Server = ServerOfGateway(m_gateway);
    LONG Type = (LONG)GetHeader(this, LvxAtClass, 2);
    IEnumSchema* Cached = NULL;
    if (Server != NULL && LvItemSchemaRamCache::Find(Server, (DWORD)Type, &Cached) == S_OK) {
        Server->Release();
        *pVal = Cached;
        return S_OK;
    }
    // The class holder: an item whose record is the class's schema record,
    // this item itself or the first of the class's schema cache file.
    CItemObj* Holder = this;
    if (!(m_options & ItemOptSchemaHolder) && FAILED(MakeClassHolder(this, Server, &Holder))) {
        if (Server != NULL)
            Server->Release();
        return E_FAIL;
    }
    if (Holder == this)
        AddRef();
    auto* Enumerator = new (std::nothrow) CEnumSchema;
    if (Enumerator == NULL) {
        Holder->Release();
        if (Server != NULL)
            Server->Release();
        return E_OUTOFMEMORY;
    }
    bool LegalChildren = false;
    HRESULT Hr = FillFromRecord(Enumerator, Holder->m_infoBlock, (DWORD)Type, Server, &LegalChildren);
    Holder->Release();
    VARIANT_BOOL Container = VARIANT_FALSE;
    if (SUCCEEDED(Hr) && !LegalChildren && Server != NULL && get_IsContainer(&Container) == S_OK &&
        Container != VARIANT_FALSE)
        AddLegalChildren(Enumerator, Server, Type);
    if (SUCCEEDED(Hr) && Server != NULL)
        LvItemSchemaRamCache::Add(Enumerator, Server, (DWORD)Type);
    if (Server != NULL)
        Server->Release();
    if (FAILED(Hr)) {
        Enumerator->Release();
        return Hr;
    }
    *pVal = Enumerator;
    return S_OK;
}

HRESULT CItemObj::put_SchemaEnumerator(IDispatch* newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (newVal == NULL)
        return E_POINTER;
    IEnumSchema* Schemas = NULL;
    HRESULT Hr = newVal->QueryInterface(IID_IEnumSchema, (void**)&Schemas);
    if (FAILED(Hr))
        return Hr;
    DWORD Size = LvxInfoBlock_Size(m_infoBlock);
    BYTE* Copy = (BYTE*)GlobalAlloc(GPTR, Size);
    LvxInfoEditor* Record = NULL;
    if (Copy != NULL) {
        memcpy(Copy, m_infoBlock, Size);
        Record = LvxInfoEditor_Open(Copy);
    }
    Hr = Record != NULL ? S_OK : E_OUTOFMEMORY;
    LONG Result = 0;
    if (SUCCEEDED(Hr) && SUCCEEDED(Schemas->reset(&Result))) {
        while (Result == 0) {
            IItemSchema* Schema = NULL;
            if (FAILED(Schemas->Next(&Result, &Schema)))
                break;
            CItemSchema::WriteToInfoBlock(Record, Schema);
            Schema->Release();
        }
    }
    Schemas->Release();
    BYTE* Block = Copy;
    if (SUCCEEDED(Hr))
        Hr = LvxInfoEditor_Serialise(Record, &Block);
    LvxInfoEditor_Close(Record);
    if (SUCCEEDED(Hr)) {
        LONG Status = 0;
        Hr = SetInfoBlock(this, &Status, Block);
    }
    if (Block != NULL)
        GlobalFree(Block);
    return Hr;
}

HRESULT CItemObj::EnumProps(LONG lFlags, IDispatch** Enumerator)
{
    if (Enumerator == NULL)
        return E_POINTER;
    *Enumerator = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    auto* List = new (std::nothrow) CEnumItemProps(this);
    if (List == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = List->LoadProps((DWORD)lFlags);
    if (FAILED(Hr)) {
        List->Release();
        return Hr;
    }
    *Enumerator = List;
    return S_OK;
}

HRESULT CItemObj::EnumPresets(LONG lFlags, IDispatch** Enumerator)
{
    if (Enumerator == NULL)
        return E_POINTER;
    *Enumerator = NULL;
    if (!(lFlags & 0x1))
        return E_INVALIDARG;
    auto* List = new (std::nothrow) CEnumPresets(lFlags);
    if (List == NULL)
        return E_OUTOFMEMORY;
    // A list that takes no item stays empty; that is no failure of the call.
    List->AddItemObject(static_cast<IItemObj*>(this));
    *Enumerator = List;
    return S_OK;
}

HRESULT CItemObj::FindSchemaProp(CItemObj* item, const WCHAR* name, IItemSchema** schema)
{
    *schema = NULL;
    IDispatch* Made = NULL;
    IEnumSchema* Schemas = NULL;
    if (FAILED(item->get_SchemaEnumerator(&Made)) || Made == NULL)
        return E_FAIL;
    HRESULT Hr = Made->QueryInterface(IID_IEnumSchema, (void**)&Schemas);
    Made->Release();
    if (FAILED(Hr))
        return E_FAIL;
    LONG Result = 0;
    Schemas->reset(&Result);
    while (*schema == NULL && Result == 0) {
        IItemSchema* Entry = NULL;
        if (FAILED(Schemas->Next(&Result, &Entry)) || Entry == NULL)
            break;
        BSTR Name = NULL;
        if (SUCCEEDED(Entry->get_Name(&Name)) && Name != NULL && wcscmp(Name, name) == 0)
            *schema = Entry;
        else
            Entry->Release();
        SysFreeString(Name);
    }
    Schemas->Release();
    return *schema != NULL ? S_OK : E_FAIL;
}

HRESULT CItemObj::MakeSchemaItem(const WCHAR* name, LONG type, LONG itemType, IItemSchema** schema)
{
    *schema = NULL;
    auto* Made = new (std::nothrow) CItemSchema;
    if (Made == NULL)
        return E_OUTOFMEMORY;
    BSTR Name = SysAllocString(name);
    HRESULT Hr = Name != NULL ? Made->put_Name(Name) : E_OUTOFMEMORY;
    SysFreeString(Name);
    if (SUCCEEDED(Hr))
        Hr = Made->put_IsMultivalued(VARIANT_TRUE);
    if (SUCCEEDED(Hr))
        Hr = Made->put_TypeNum(type);
    if (SUCCEEDED(Hr))
        Hr = Made->put_ItemTypeNum(itemType);
    if (FAILED(Hr)) {
        Made->Release();
        return E_OUTOFMEMORY;
    }
    *schema = Made;
    return S_OK;
}
