// The item's class schema, properties and presets: the members that hand
// out the schema enumerator, the property list and the preset list.
#include "items/enumobj.h"
#include "items/enumschema.h"
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/enumitemprops.h"
#include "items/itemschema.h"
#include "items/presets.h"
#include "items/schemacache.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxinfoeditor.h"
#include "support/variantholder.h"

namespace {

constexpr WCHAR LegalChildrenName[] = u"legal_children";
constexpr LONG UnknownClass = 16;
// The walk of a schema cache file's class records.
constexpr LONG ClassSchemaListFlags = 32;

// Whether a child of class child may lie in a parent of class parent: 0
// allowed, 1 refused; the unknown class as parent E_INVALIDARG, as child E_FAIL.
HRESULT IsLegalChild(LONG parent, LONG child)
{
    // The parent is checked first, so two unknown classes give E_INVALIDARG.
    if (parent == UnknownClass)
        return E_INVALIDARG;
    if (child == UnknownClass)
        return E_FAIL;
    bool Allowed;
    // Parent 2 refuses child 14 while parent 9 takes it; parent 3 takes just child 4. Parents not
    // listed hold nothing.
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
    // Both answers pass SUCCEEDED, so callers must compare with 0 to learn that a child is
    // allowed.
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
    // Numbered properties are passed on with a NULL name. The walk ends at the first failed build
    // or when no node is left.
    for (LvxProperty* Node; SUCCEEDED(Hr) && (Node = LvxInfoEditor_StepProperty(Record, &Cursor, &Id)) != NULL;)
        Hr = CEnumSchema::BuildFromSchemaInfo(NULL, enumerator, Record, Node, itemType, server);
    const WCHAR* Name = NULL;
    // The position is advanced by the call in the body, so skipping an unnamed node still moves
    // on; 0 marks the end.
    for (int Position = LvxInfoEditor_FirstProperty(Record); SUCCEEDED(Hr) && Position != 0;) {
        LvxProperty* Node = LvxInfoEditor_NextProperty(Record, &Name, &Position);
        if (Node == NULL || Name == NULL)
            continue;
        // The name is compared without regard to case, unlike the exact comparison in
        // FindSchemaProp.
        if (_wcsicmp(Name, LegalChildrenName) == 0)
            *legalChildren = true;
        Hr = CEnumSchema::BuildFromSchemaInfo(Name, enumerator, Record, Node, itemType, server);
    }
    // Reached after a failed build as well, so the record is closed on both paths. Entries added
    // before the failure stay in the enumerator, which the caller then drops.
    LvxInfoEditor_Close(Record);
    return Hr;
}

// The classes of the server's class list that may lie in the item, as the
// values of a new legal-children entry.
void AddLegalChildren(CEnumSchema* enumerator, IDispatch* server, LONG parentType)
{
    // A failure here is not reported: the schema remains usable without the list, or with the part
    // gathered so far.
    LvComPtr<IDispatch> Classes;
    if (Dispatch_InvokeWithText(server, u"CreateObject", u"ClassEnumerator", Classes.Put()) != S_OK || !Classes)
        return;
    LvComPtr<CItemSchema> Legal;
    LONG Result = 0;
    if (SUCCEEDED(CEnumSchema::GetLegalChildren(enumerator, Legal.Put())) &&
        SUCCEEDED(Dispatch_CallForNumber(Classes.Get(), u"reset", {}, &Result))) {
        // A class that arrives together with a non-zero result is still handled, since the result
        // is tested before the next step.
        while (Result == 0) {
            LvComPtr<IDispatch> Class;
            LvVariant Type;
            if (FAILED(Dispatch_NextItem(Classes.Get(), &Result, Class.Put())) || !Class)
                break;
            WString Name;
            // Comparing with 0 drops refused classes and the unknown class alike. A class without
            // a schema name is left out as well.
            if (Dispatch_GetProperty(Class.Get(), u"TypeNum", VT_I4, Type.Put()) == S_OK &&
                IsLegalChild(parentType, Type.Value.lVal) == 0 && LvSchemaClassName((DWORD)Type.Value.lVal, Name)) {
                LvVariant Text;
                Text.Value.vt = VT_BSTR;
                Text.Value.bstrVal = SysAllocString(Name.GetText());
                // AddSchemaProp copies the value, so Text can free its string at the end of the
                // round.
                CItemSchema::AddSchemaProp(Legal.Get(), &Text.Value);
            }
        }
    }
}

// The server object of the attached gateway handler's access data (its
// ServerMap value), as IServer; NULL without one.
LvComPtr<IDispatch> ServerOfGateway(IDispatch* gateway)
{
    // Access and Map hold the objects on the way for the length of the function; Server has its
    // own reference and outlives them. Any broken step in the chain gives an empty pointer.
    LvVariant Access, Map;
    LvComPtr<IDispatch> Server;
    if (gateway == NULL || Dispatch_GetProperty(gateway, u"LVAccessData", VT_DISPATCH, Access.Put()) != S_OK ||
        Access.Value.pdispVal == NULL ||
        Dispatch_GetProperty(Access.Value.pdispVal, u"ServerMap", VT_DISPATCH, Map.Put()) != S_OK ||
        Map.Value.pdispVal == NULL || FAILED(Map.Value.pdispVal->QueryInterface(IID_IServer, Server.PutVoid())))
        Server.Reset();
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
    // The second id is tried just when the first one's file does not exist; any other result ends
    // the loop.
    for (const WCHAR* Id : {u"InstanceId", u"HostServer"}) {
        LvVariant Number;
        // An InstanceId that is missing or zero is still tried, as number 0. A HostServer of zero
        // ends the search, and the test on the first letter tells the two rounds apart.
        LONG Server = Dispatch_GetProperty(server, Id, VT_I4, Number.Put()) == S_OK ? Number.Value.lVal : 0;
        WString Path;
        if ((Server == 0 && Id[0] == u'H') || !LvSchemaCacheFilePath(Server, className, Path))
            return NoPath;
        LvBstr File(Path.GetText());
        HRESULT Hr = File.Get() != NULL ? list->load(ClassSchemaListFlags, File.Get(), &Result) : E_OUTOFMEMORY;
        LV_RETURN_HR_IF(E_FAIL, FAILED(Hr));
        if (Result != ERROR_FILE_NOT_FOUND)
            break;
    }
    // A file that was missing for both ids ends here as E_FAIL, as does any other non-zero load
    // result.
    return Result == 0 ? S_OK : E_FAIL;
}

// The item of the class's schema cache file that holds the class's schema
// record, marked as the class holder (the caller's reference).
HRESULT MakeClassHolder(CItemObj* item, IDispatch* server, CItemObj** holder)
{
    *holder = NULL;
    // Classes below 2 have no class holder and are refused before any file is looked for.
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    if (Type < 2)
        return E_INVALIDARG;
    WString Name;
    if (Type == UnknownClass) {
        const WCHAR* Unknown = NULL;
        if (LvxInfo_GetString(item->m_infoBlock, u"Unknown Handle", &Unknown) == 0 && Unknown != NULL) {
            const WCHAR* Dash = wcschr(Unknown, u'-');
            // The class name is the part before the first dash, so a text of "abc-1-2" gives
            // "abc"; without a dash the whole text is used.
            Name.AssignCount(Unknown, Dash != NULL ? (int)(Dash - Unknown) : (int)wcslen(Unknown));
        }
    } else {
        // Versions and renditions share their document's schema.
        LvSchemaClassName(Type == 4 || Type == 12 ? 3 : (DWORD)Type, Name);
    }
    if (Name.GetText() == NULL || *Name.GetText() == 0)
        return E_UNEXPECTED;
    LvComPtr<CEnumObj> List;
    List.Attach(new (std::nothrow) CEnumObj);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, List.Get());
    HRESULT Hr = LoadClassSchemaList(List.Get(), server, Name.GetText());
    if (SUCCEEDED(Hr)) {
        CItemObj* First = List->FirstLive();
        if (First == NULL) {
            Hr = E_UNEXPECTED;
        } else {
            // The item belongs to List, which is released on return, so the caller's reference
            // must be taken before that.
            First->AddRef();
            // With this mark the item is its own holder: asking it for its schema reads its own
            // record and loads no file.
            First->m_options |= ItemOptSchemaHolder;
            *holder = First;
        }
    }
    return Hr;
}

}  // namespace

// Looks for a ready enumerator in the memory cache first. Otherwise it finds the record that
// describes the class, builds an entry per property, adds the legal children where they apply, and
// caches the result for the server and class.
HRESULT CItemObj::get_SchemaEnumerator(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    // The item's own server is preferred; the gateway's is the fallback. Without either the cache
    // is skipped and just an item marked as holder can still answer, because loading a class file
    // needs a server.
    if (FAILED(GetServerMap(this, Server.Put(), &Error)) || !Server)
        Server = ServerOfGateway(m_gateway);
    LONG Type = (LONG)GetHeader(this, LvxAtClass, 2);
    LvComPtr<IEnumSchema> Cached;
    if (Server && LvItemSchemaRamCache::Find(Server.Get(), (DWORD)Type, Cached.Put()) == S_OK) {
        *pVal = Cached.Detach();
        return S_OK;
    }
    // The class holder: an item whose record is the class's schema record,
    // this item itself or the first of the class's schema cache file.
    LvComPtr<CItemObj> Holder;
    if (m_options & ItemOptSchemaHolder)
        Holder.Assign(this);
    else if (FAILED(MakeClassHolder(this, Server.Get(), Holder.Put())))
        return E_FAIL;
    LvComPtr<CEnumSchema> Enumerator;
    Enumerator.Attach(new (std::nothrow) CEnumSchema);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Enumerator.Get());
    bool LegalChildren = false;
    HRESULT Hr = FillFromRecord(Enumerator.Get(), Holder->m_infoBlock, (DWORD)Type, Server.Get(), &LegalChildren);
    Holder.Reset();
    VARIANT_BOOL Container = VARIANT_FALSE;
    // The server's class list is consulted just for containers whose record does not already carry
    // a legal-children list.
    if (SUCCEEDED(Hr) && !LegalChildren && Server && get_IsContainer(&Container) == S_OK &&
        Container != VARIANT_FALSE)
        AddLegalChildren(Enumerator.Get(), Server.Get(), Type);
    // Caching waits until the fill has succeeded, so a partly built enumerator does not get into
    // the cache.
    if (SUCCEEDED(Hr) && Server)
        LvItemSchemaRamCache::Add(Enumerator.Get(), Server.Get(), (DWORD)Type);
    Server.Reset();
    LV_RETURN_IF_FAILED(Hr);
    *pVal = Enumerator.Detach();
    return S_OK;
}

// Merges the given schemas into a copy of the item's record and installs that copy at the end, so
// the item keeps its old record if an earlier step fails. Properties the enumerator does not
// mention stay in the record, as nothing here removes nodes.
HRESULT CItemObj::put_SchemaEnumerator(IDispatch* newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (newVal == NULL)
        return E_POINTER;
    LvComPtr<IEnumSchema> Schemas;
    HRESULT Hr = newVal->QueryInterface(IID_IEnumSchema, Schemas.PutVoid());
    LV_RETURN_IF_FAILED(Hr);
    DWORD Size = LvxInfoBlock_Size(m_infoBlock);
    BYTE* Copy = (BYTE*)GlobalAlloc(GPTR, Size);
    LvxInfoEditor* Record = NULL;
    if (Copy != NULL) {
        memcpy(Copy, m_infoBlock, Size);
        Record = LvxInfoEditor_Open(Copy);
    }
    // One test covers both a failed allocation and a failed open, since Record stays NULL in
    // either case.
    Hr = Record != NULL ? S_OK : E_OUTOFMEMORY;
    LONG Result = 0;
    if (SUCCEEDED(Hr) && SUCCEEDED(Schemas->reset(&Result))) {
        while (Result == 0) {
            LvComPtr<IItemSchema> Schema;
            if (FAILED(Schemas->Next(&Result, Schema.Put())))
                break;
            // Schemas lacking a type, name or label are passed over and add nothing to the record.
            CItemSchema::WriteToInfoBlock(Record, Schema.Get());
        }
    }
    Schemas.Reset();
    // Starting from Copy lets the single GlobalFree below release the memory also when the record
    // could not be opened.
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
    LV_RETURN_IF_FAILED(Lv_OutParam(Enumerator));
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LvComPtr<CEnumItemProps> List;
    List.Attach(new (std::nothrow) CEnumItemProps(this));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, List.Get());
    // The list is released by its holder when loading fails, and the caller gets no enumerator.
    LV_RETURN_IF_FAILED(List->LoadProps((DWORD)lFlags));
    *Enumerator = List.Detach();
    return S_OK;
}

HRESULT CItemObj::EnumPresets(LONG lFlags, IDispatch** Enumerator)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Enumerator));
    // Bit 0x1 must be set in the flags; other bits are passed on to the list unchecked.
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

// Gets the item's whole schema and walks it until the first exact, case-sensitive match. A schema
// that cannot be had and a name that is not found both give E_FAIL, so callers cannot tell them
// apart.
HRESULT FindSchemaProp(CItemObj* item, const WCHAR* name, IItemSchema** schema)
{
    *schema = NULL;
    LvComPtr<IDispatch> Made;
    LvComPtr<IEnumSchema> Schemas;
    if (FAILED(item->get_SchemaEnumerator(Made.Put())) || !Made || FAILED(Made.As(IID_IEnumSchema, &Schemas)))
        return E_FAIL;
    Made.Reset();
    LONG Result = 0;
    // The walk must begin with a reset, as it sets both the start position and the result that the
    // loop tests.
    Schemas->reset(&Result);
    // The result is tested after the entry has been compared, so the last entry, which comes with
    // a non-zero result, is not missed.
    while (*schema == NULL && Result == 0) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(Schemas->Next(&Result, Entry.Put())) || !Entry)
            break;
        LvBstr Name;
        if (SUCCEEDED(Entry->get_Name(Name.Put())) && Name.Get() != NULL && wcscmp(Name.Get(), name) == 0)
            *schema = Entry.Detach();
    }
    return *schema != NULL ? S_OK : E_FAIL;
}

HRESULT MakeSchemaItem(const WCHAR* name, LONG type, LONG itemType, IItemSchema** schema)
{
    *schema = NULL;
    LvComPtr<CItemSchema> Made;
    Made.Attach(new (std::nothrow) CItemSchema);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made.Get());
    HRESULT Hr;
    {
        LvBstr Name(name);
        // Going through put_Name, not the field, also sets the core bit that belongs to the name.
        Hr = Name.Get() != NULL ? Made->put_Name(Name.Get()) : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(Hr))
        Hr = Made->put_IsMultivalued(VARIANT_TRUE);
    if (SUCCEEDED(Hr))
        Hr = Made->put_TypeNum(type);
    if (SUCCEEDED(Hr))
        Hr = Made->put_ItemTypeNum(itemType);
    // Any failure on the way is reported as out of memory, and the unfinished schema is released
    // by its holder.
    LV_RETURN_HR_IF(E_OUTOFMEMORY, FAILED(Hr));
    *schema = Made.Detach();
    return S_OK;
}
