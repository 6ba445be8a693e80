// Default-property templates: an item rendered as XML into the Cache
// folder and registered, per class, in a custom-property store of the
// server map; GlobalFlags tells the item operations that defaults are on.
#include "itemdefaults.h"

#include "itembinding.h"
#include "itemobj.h"
#include "streamonfile.h"
#include "tempfiles.h"

#include "itemschema.h"

#include "msxml/msxml.h"
#include "support/dispatch.h"
#include "support/itemhandle.h"
#include "support/lvxinfoblock.h"
#include "support/lvxpropids.h"
#include "support/regkey.h"
#include "xml/servermaps.h"

#include <mutex>
#include <string>

namespace {

const CLSID ConfigObjectClass = {0xA0483515, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
const WCHAR DefaultStoreName[] = u"SDKProps";
const WCHAR EntryPrefix[] = u"DefaultProps.";
const WCHAR SettingsKey[] = u"LvOstra\\Settings";
const WCHAR GlobalFlagsValue[] = u"GlobalFlags";
constexpr DWORD EntryOn = 0x1;
constexpr LONG SaveFailed = -201;
// LoadDefaultProps results.
constexpr LONG LoadNoServer = -222;
constexpr LONG LoadNoStore = -221;
constexpr LONG LoadNoEntry = 2;
constexpr LONG LoadNoFile = 3;
constexpr LONG LoadFileNotOpened = -210;
// Criteria flags.
constexpr LONG AcceptRequiredOnly = 0x1;
constexpr LONG AcceptEmptyOnly = 0x2;
constexpr DWORD ServerOptionsBit31 = 0x80000000;
constexpr LONG AnyMapIndex = 255;
constexpr LONG MultiValuedType = (LONG)0x80000000;
constexpr DWORD CustomPropsBit = 0x1;
constexpr DWORD ClassNibble = 0xF0000000;
constexpr LONG EntryNotAdded = 1;

std::mutex StateLock;
LvDefaultPropsState State = {};

VARIANT Long(LONG value)
{
    VARIANT Out;
    Out.vt = VT_I4;
    Out.lVal = value;
    return Out;
}

// The class handle text: the item's handle with the handle number 0.
std::u16string ClassHandleText(CItemObj* item)
{
    LONG Type = (LONG)CItemObj::GetHeader(item, LvxAtClass, 2);
    if (Type == 4) {
        item->get_ParentTypeNum(&Type);
        if (Type == 4)
            Type = 3;
    }
    return LVXITEM_NumericHandleOfCustomClass((int)Type).GetClassName();
}

// The item's own Server object when it is bound to one, else a new one.
HRESULT DefaultsServer(CItemObj* item, IDispatch** server)
{
    *server = NULL;
    if (item->m_serverMapId != 0 || item->m_server != NULL) {
        LONG Error = 0;
        return CItemObj::GetServerMap(item, server, &Error);
    }
    return CoCreateInstance(CLSID_ServerMapServer, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)server);
}

HRESULT OpenStore(IDispatch* server, const WCHAR* storeName, IDispatch** store)
{
    HRESULT Hr = Dispatch_InvokeWithText(server, u"CustomProps",
                                         storeName != NULL && *storeName != 0 ? storeName : DefaultStoreName, store);
    return Hr == S_OK ? S_OK : FAILED(Hr) ? Hr : E_FAIL;
}

IDispatch* NewConfigObject()
{
    IDispatch* Config = NULL;
    if (FAILED(CoCreateInstance(ConfigObjectClass, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&Config)))
        return NULL;
    return Config;
}

void SetOstraGlobalFlags(DWORD value)
{
    if (IDispatch* Config = NewConfigObject()) {
        HRESULT Hr = Dispatch_CallByName(Config, u"SetOstraGlobalFlags", DISPATCH_METHOD, {Long((LONG)value)}, NULL);
        Config->Release();
        if (SUCCEEDED(Hr))
            return;
    }
    LVClientRegistryKey Key(SettingsKey);
    if (Key.Create() == ERROR_SUCCESS)
        Key.SetDword(GlobalFlagsValue, value);
}

// Steps of WriteDefaultsEntry: the entry's flags and file, the collection
// saved; the entry is left alone when turning off the default store's
// entry that no save of ours turned on.
HRESULT WriteEntry(IDispatch* store, const std::u16string& entryId, const WCHAR* file, bool on, bool leaveEntry)
{
    MyComVariant Loaded;
    HRESULT Hr = Dispatch_CallByName(store, u"Load", DISPATCH_METHOD, {}, &Loaded.Value);
    if (FAILED(Hr))
        return Hr;
    IDispatch* Entry = NULL;
    if (Dispatch_InvokeWithText(store, u"Find", entryId.c_str(), &Entry) != S_OK) {
        if (Entry != NULL)
            Entry->Release();
        Entry = NULL;
        if (Dispatch_InvokeWithText(store, u"Add", entryId.c_str(), &Entry) != S_OK || Entry == NULL) {
            if (Entry != NULL)
                Entry->Release();
            return EntryNotAdded;
        }
    }
    if (!leaveEntry) {
        MyComVariant Flags;
        Hr = Dispatch_GetProperty(Entry, u"Flags", VT_I4, &Flags.Value);
        DWORD Value = Hr == S_OK ? (DWORD)Flags.Value.lVal : 0;
        Value = on ? (Value | EntryOn) : (Value & ~EntryOn);
        Hr = Dispatch_PutProperty(Entry, u"Flags", Long((LONG)Value));
    }
    if (SUCCEEDED(Hr) && file != NULL) {
        VARIANT Path;
        Path.vt = VT_BSTR;
        Path.bstrVal = SysAllocString(file);
        Hr = Path.bstrVal != NULL ? Dispatch_PutProperty(Entry, u"Value", Path) : E_OUTOFMEMORY;
        VariantClear(&Path);
    }
    Entry->Release();
    if (FAILED(Hr))
        return Hr;
    MyComVariant Saved;
    return Dispatch_CallByName(store, u"Save", DISPATCH_METHOD, {}, &Saved.Value);
}

// The store entry ("DefaultProps." and the class handle text) and GlobalFlags.
HRESULT WriteDefaultsEntry(const WCHAR* storeName, CItemObj* item, const WCHAR* file, DWORD coreMask,
                           DWORD classMask, bool on)
{
    LvDefaultPropsState Before;
    {
        std::lock_guard<std::mutex> Hold(StateLock);
        Before = State;
        State.StoreName[0] = 0;
        State.CoreMask = State.ClassMask = 0;
    }
    IDispatch *Server = NULL, *Store = NULL;
    HRESULT Hr = DefaultsServer(item, &Server);
    if (FAILED(Hr))
        return Hr;
    if (Server == NULL)
        return E_FAIL;
    Hr = OpenStore(Server, storeName, &Store);
    Server->Release();
    if (FAILED(Hr))
        return Hr;
    bool DefaultStore = storeName == NULL || *storeName == 0;
    bool LeaveEntry = !on && DefaultStore && (!Before.Remembered || (Before.GlobalFlags & GlobalFlagDefaultProps));
    Hr = WriteEntry(Store, EntryPrefix + ClassHandleText(item), file, on, LeaveEntry);
    Store->Release();
    if (Hr != S_OK)
        return Hr;
    DWORD Flags = LvGetOstraGlobalFlags();
    {
        std::lock_guard<std::mutex> Hold(StateLock);
        if (on) {
            State.GlobalFlags = Flags;
            State.Remembered = 1;
            size_t Length = DefaultStore ? 0 : std::char_traits<WCHAR>::length(storeName);
            if (Length > 39)
                Length = 39;
            memcpy(State.StoreName, storeName, Length * sizeof(WCHAR));
            State.StoreName[Length] = 0;
            State.CoreMask = coreMask;
            State.ClassMask = classMask;
            Flags |= GlobalFlagDefaultProps;
        } else {
            if (Before.Remembered && !(Before.GlobalFlags & GlobalFlagDefaultProps))
                Flags &= ~GlobalFlagDefaultProps;
            State.GlobalFlags = 0;
            State.Remembered = 0;
        }
    }
    SetOstraGlobalFlags(Flags);
    return S_OK;
}

// The item's XMLDOM saved into a new template file of the Cache folder.
HRESULT WriteTemplate(CItemObj* item, BSTR* file)
{
    *file = NULL;
    IDispatch* Document = NULL;
    HRESULT Hr = item->get_XMLDOM(&Document);
    if (FAILED(Hr))
        return Hr;
    if (Document == NULL)
        return E_FAIL;
    BSTR Name = LvNewItemListFileName(u".XML");
    auto* File = Name != NULL ? new (std::nothrow) items::CStreamOnFile() : NULL;
    IPersistStreamInit* Persist = NULL;
    if (File == NULL)
        Hr = E_OUTOFMEMORY;
    else if (SUCCEEDED(Hr = File->Create(Name, items::StreamFileRead | items::StreamFileWrite)) &&
             SUCCEEDED(Hr = Document->QueryInterface(IID_IPersistStreamInit, (void**)&Persist)) &&
             SUCCEEDED(Hr = Persist->Save(File, FALSE)) && SUCCEEDED(Hr = File->Commit(0)))
        Hr = File->Close();
    if (Persist != NULL)
        Persist->Release();
    if (File != NULL)
        File->Release();
    Document->Release();
    if (FAILED(Hr)) {
        SysFreeString(Name);
        return Hr;
    }
    *file = Name;
    return S_OK;
}

bool IsEmptyValue(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        return value.bstrVal == NULL || *value.bstrVal == 0;
    case VT_DATE:
        return value.date == 0;
    case VT_DISPATCH: {
        // A value list without values.
        if (value.pdispVal == NULL)
            return true;
        MyComVariant Length;
        return Dispatch_GetProperty(value.pdispVal, u"Length", VT_I4, &Length.Value) == S_OK && Length.Value.lVal == 0;
    }
    default:
        return false;
    }
}

bool IsAbsent(const VARIANT& value) { return value.vt == VT_EMPTY || (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND); }

// The names of a comma-separated list, each compared whole.
bool ListNames(const std::u16string& list, const WCHAR* name)
{
    size_t Start = 0;
    std::u16string Wanted = name;
    while (Start <= list.size()) {
        size_t End = list.find(u',', Start);
        if (End == std::u16string::npos)
            End = list.size();
        if (list.compare(Start, End - Start, Wanted) == 0)
            return true;
        Start = End + 1;
    }
    return false;
}

// One schema entry as LoadDefaultProps reads it.
struct DefaultsEntry {
    BSTR Name = NULL;
    LONG Type = 0;
    bool System = false, Required = false, MultiValued = false;
    VARIANT Default;
    DefaultsEntry() { VariantInit(&Default); }
    ~DefaultsEntry()
    {
        SysFreeString(Name);
        VariantClear(&Default);
    }
    bool Read(IItemSchema* entry)
    {
        VARIANT_BOOL Flag = VARIANT_FALSE;
        if (entry->get_Name(&Name) != S_OK || Name == NULL || entry->get_TypeNum(&Type) != S_OK ||
            entry->get_IsSystem(&Flag) != S_OK)
            return false;
        System = Flag != VARIANT_FALSE;
        Flag = VARIANT_FALSE;
        entry->get_IsRequired(&Flag);
        Required = Flag != VARIANT_FALSE;
        Flag = VARIANT_FALSE;
        entry->get_IsMultivalued(&Flag);
        MultiValued = Flag != VARIANT_FALSE;
        entry->get_DefaultValue(&Default);
        return true;
    }
};

// Whether the criteria let the entry's property be filled; current is the
// item's value of it.
bool Accepts(const VARIANT& criteria, const DefaultsEntry& entry, const VARIANT& current, HRESULT currentRead)
{
    if (IsAbsent(criteria))
        return true;
    if (criteria.vt != VT_I4)
        return false;
    if ((criteria.lVal & AcceptRequiredOnly) && !entry.Required)
        return false;
    if ((criteria.lVal & AcceptEmptyOnly) && !(FAILED(currentRead) || IsEmptyValue(current)))
        return false;
    return true;
}

// The template's value when it has one, else the entry's default; false
// when neither is there.
bool PickValue(VARIANT& fromTemplate, const DefaultsEntry& entry, VARIANT** value)
{
    if (!IsEmptyValue(fromTemplate)) {
        *value = &fromTemplate;
        return true;
    }
    if (!IsEmptyValue(entry.Default)) {
        *value = const_cast<VARIANT*>(&entry.Default);
        return true;
    }
    return false;
}

// Copies by name every property the masks select from the template, for a
// class without a schema.
void CopyByName(CItemObj* item, CItemObj* from, DWORD coreMask, DWORD classMask)
{
    auto Copy = [&](DWORD id) {
        const WCHAR* Name = LvxInfo_NameOf(id);
        if (Name == NULL || *Name == 0)
            return;
        VARIANT Key;
        Key.vt = VT_BSTR;
        Key.bstrVal = SysAllocString(Name);
        MyComVariant Value;
        if (Key.bstrVal != NULL && SUCCEEDED(from->get_Prop(Key, &Value.Value)))
            item->put_Prop(Key, Value.Value);
        VariantClear(&Key);
    };
    for (DWORD Bit = 0x2; Bit != 0; Bit <<= 1)
        if (coreMask & Bit)
            Copy(Bit);
    for (DWORD Bit = 0x2; Bit < 0x10000000; Bit <<= 1)
        if (classMask & Bit)
            Copy((classMask & ClassNibble) | Bit);
}

// The schema entry named exactly name: S_OK with the entry, S_FALSE
// without one, E_FAIL without a schema.
HRESULT FindSchemaEntry(CItemObj* item, const WCHAR* name, IItemSchema** found)
{
    *found = NULL;
    IDispatch* Enumerator = NULL;
    IEnumSchema* Schema = NULL;
    if (FAILED(item->get_SchemaEnumerator(&Enumerator)) || Enumerator == NULL ||
        FAILED(Enumerator->QueryInterface(IID_IEnumSchema, (void**)&Schema))) {
        if (Enumerator != NULL)
            Enumerator->Release();
        return E_FAIL;
    }
    Enumerator->Release();
    LONG Walk = 0;
    Schema->reset(&Walk);
    while (Walk == 0 && *found == NULL) {
        IItemSchema* Entry = NULL;
        if (FAILED(Schema->Next(&Walk, &Entry)) || Entry == NULL)
            break;
        BSTR Name = NULL;
        if (Entry->get_Name(&Name) == S_OK && Name != NULL && wcscmp(Name, name) == 0)
            *found = Entry;
        else
            Entry->Release();
        SysFreeString(Name);
    }
    Schema->Release();
    return *found != NULL ? S_OK : S_FALSE;
}

}  // namespace

HRESULT CItemObj::GetMaxVersionsDefault(CItemObj* item)
{
    constexpr DWORD MaxVersionsId = 0x80000010;
    IItemSchema* Entry = NULL;
    HRESULT Hr = FindSchemaEntry(item, u"max_versions", &Entry);
    if (Hr != S_OK)
        return Hr == S_FALSE ? E_INVALIDARG : Hr;
    LONG Type = 0;
    VARIANT_BOOL Required = VARIANT_FALSE;
    HRESULT RequiredRead = Entry->get_IsRequired(&Required);
    bool Usable = Entry->get_TypeNum(&Type) == S_OK && (RequiredRead != S_OK || Required != VARIANT_FALSE);
    MyComVariant Default;
    if (Usable)
        Entry->get_DefaultValue(&Default.Value);
    Entry->Release();
    if (!Usable)
        return E_INVALIDARG;
    if (IsEmptyValue(Default.Value))
        return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    return SetPropById(item, MaxVersionsId, &Default.Value);
}

HRESULT LvHasEntityOwner(CItemObj* item, bool* writable)
{
    IItemSchema* Entry = NULL;
    if (FindSchemaEntry(item, u"entityowner", &Entry) != S_OK)
        return S_FALSE;
    VARIANT_BOOL ReadOnly = VARIANT_FALSE;
    *writable = Entry->get_IsReadOnly(&ReadOnly) != S_OK || ReadOnly == VARIANT_FALSE;
    Entry->Release();
    return S_OK;
}

HRESULT LvLoadXmlFromFile(const WCHAR* path, IXMLDOMDocument** document, LONG* result)
{
    *document = NULL;
    auto* File = new (std::nothrow) items::CStreamOnFile();
    if (File == NULL)
        return E_OUTOFMEMORY;
    if (FAILED(File->Open(path, items::StreamFileRead))) {
        File->Release();
        *result = LoadFileNotOpened;
        return S_FALSE;
    }
    IXMLDOMDocument* Made = NULL;
    IPersistStreamInit* Persist = NULL;
    HRESULT Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, (void**)&Made);
    if (SUCCEEDED(Hr) && SUCCEEDED(Hr = Made->QueryInterface(IID_IPersistStreamInit, (void**)&Persist)))
        Hr = Persist->Load(File);
    if (Persist != NULL)
        Persist->Release();
    File->Release();
    if (Hr == S_OK)
        *document = Made;
    else if (Made != NULL)
        Made->Release();
    return Hr;
}

// The template of the item's class, as its store entry names it.
static HRESULT LoadDefaultsDocument(CItemObj* item, const WCHAR* storeName, IXMLDOMDocument** document, LONG* result)
{
    *document = NULL;
    IDispatch* Server = NULL;
    HRESULT Hr = DefaultsServer(item, &Server);
    if (FAILED(Hr) || Server == NULL) {
        *result = LoadNoServer;
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    // A map that answers for one index only is asked as any map for the call.
    MyComVariant Options;
    bool Widened = Dispatch_GetProperty(Server, u"Options", VT_I4, &Options.Value) == S_OK &&
                   ((DWORD)Options.Value.lVal & ServerOptionsBit31);
    if (Widened) {
        Dispatch_PutProperty(Server, u"Options", Long((LONG)((DWORD)Options.Value.lVal & ~ServerOptionsBit31)));
        Dispatch_PutProperty(Server, u"MapIndex", Long(AnyMapIndex));
    }
    IDispatch *Store = NULL, *Entry = NULL;
    MyComVariant Loaded, Flags, File;
    if (FAILED(Hr = OpenStore(Server, storeName, &Store))) {
        *result = LoadNoStore;
    } else if (FAILED(Hr = Dispatch_CallByName(Store, u"Load", DISPATCH_METHOD, {}, &Loaded.Value))) {
        *result = LoadNoStore;
    } else if (Dispatch_InvokeWithText(Store, u"Find", (EntryPrefix + ClassHandleText(item)).c_str(), &Entry) != S_OK ||
               Dispatch_GetProperty(Entry, u"Flags", VT_I4, &Flags.Value) != S_OK || !(Flags.Value.lVal & EntryOn)) {
        *result = LoadNoEntry;
        Hr = S_FALSE;
    } else if (Dispatch_GetProperty(Entry, u"Value", VT_BSTR, &File.Value) != S_OK || File.Value.bstrVal == NULL ||
               *File.Value.bstrVal == 0) {
        *result = LoadNoFile;
        Hr = S_FALSE;
    } else {
        Hr = LvLoadXmlFromFile(File.Value.bstrVal, document, result);
    }
    if (Entry != NULL)
        Entry->Release();
    if (Store != NULL)
        Store->Release();
    if (Widened)
        Dispatch_PutProperty(Server, u"Options", Options.Value);
    Server->Release();
    return Hr;
}

HRESULT CItemObj::LoadDefaultProps(LONG CorePropIds, LONG ItemPropIds, VARIANT PropStore, VARIANT ExcludedProps,
                                   VARIANT Criteria, LONG* Result)
{
    if (Result == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    std::u16string Excluded;
    if (!IsAbsent(ExcludedProps)) {
        if (ExcludedProps.vt != VT_BSTR || ExcludedProps.bstrVal == NULL || *ExcludedProps.bstrVal == 0) {
            *Result = LoadNoServer;
            return S_FALSE;
        }
        Excluded = ExcludedProps.bstrVal;
    }
    const WCHAR* StoreName = PropStore.vt == VT_BSTR && PropStore.bstrVal != NULL ? PropStore.bstrVal : u"";

    CItemObj* Template = NULL;
    IXMLDOMDocument* Document = NULL;
    if (LoadDefaultsDocument(this, StoreName, &Document, Result) == S_OK && Document != NULL) {
        Template = new (std::nothrow) CItemObj;
        IDispatch* AsDispatch = NULL;
        if (Template == NULL || FAILED(Template->put_LVServerMapId(m_serverMapId)) ||
            FAILED(Document->QueryInterface(IID_IDispatch, (void**)&AsDispatch)) ||
            FAILED(Template->put_XMLDOM(AsDispatch))) {
            if (Template != NULL)
                Template->Release();
            Template = NULL;
        }
        if (AsDispatch != NULL)
            AsDispatch->Release();
        Document->Release();
    }

    IDispatch* Found = NULL;
    IEnumSchema* Schema = NULL;
    HRESULT Hr = get_SchemaEnumerator(&Found);
    if (SUCCEEDED(Hr) && (Found == NULL || FAILED(Found->QueryInterface(IID_IEnumSchema, (void**)&Schema))))
        Hr = E_FAIL;
    if (Found != NULL)
        Found->Release();
    if (Hr == E_FAIL) {
        if (Template == NULL)
            return E_FAIL;
        CopyByName(this, Template, (DWORD)CorePropIds & ~CustomPropsBit, (DWORD)ItemPropIds & ~CustomPropsBit);
        Template->Release();
        return S_OK;
    }
    if (FAILED(Hr)) {
        if (Template != NULL)
            Template->Release();
        return Hr;
    }

    const int Class = (int)GetHeader(this, LvxAtClass, 2);
    LONG Walk = 0;
    Schema->reset(&Walk);
    while (Walk == 0) {
        IItemSchema* Item = NULL;
        if (FAILED(Schema->Next(&Walk, &Item)) || Item == NULL)
            break;
        DefaultsEntry Entry;
        bool Usable = Entry.Read(Item);
        Item->Release();
        if (!Usable)
            continue;
        MyComVariant Current, FromTemplate;
        VARIANT* Value = NULL;
        if (Entry.System || _wcsicmp(Entry.Name, u"author") == 0) {
            // A core id first, else one of the item's class.
            DWORD Id = LvxInfo_NameToBitsInClass(Entry.Name, 0, 0);
            if (Id == 0)
                Id = LvxInfo_NameToBitsInClass(Entry.Name, Class, 0);
            bool Selected = Id != 0 && ((Id & ClassNibble) == 0 ? ((DWORD)CorePropIds & Id) != 0
                                                                : (Id & ClassNibble) == ((DWORD)ItemPropIds & ClassNibble) &&
                                                                      ((DWORD)ItemPropIds & Id & ~ClassNibble) != 0);
            if (!Selected)
                continue;
            HRESULT Read = GetPropById(this, Id, &Current.Value, 1);
            if (!Accepts(Criteria, Entry, Current.Value, Read))
                continue;
            if (Template != NULL)
                GetPropById(Template, Id, &FromTemplate.Value, 1);
            if (PickValue(FromTemplate.Value, Entry, &Value))
                SetPropById(this, Id, Value);
            continue;
        }
        if (!((DWORD)CorePropIds & CustomPropsBit) || ListNames(Excluded, Entry.Name))
            continue;
        HRESULT Read = get_CustomProp(Entry.Name, Entry.Type, &Current.Value);
        if (!Accepts(Criteria, Entry, Current.Value, Read))
            continue;
        if (Template != NULL)
            Template->get_CustomProp(Entry.Name, Entry.Type | (Entry.MultiValued ? MultiValuedType : 0),
                                     &FromTemplate.Value);
        if (PickValue(FromTemplate.Value, Entry, &Value))
            put_CustomProp(Entry.Name, Entry.Type, *Value);
    }
    Schema->Release();
    if (Template != NULL)
        Template->Release();
    return S_OK;
}

LvDefaultPropsState LvDefaultPropsState_Get()
{
    std::lock_guard<std::mutex> Hold(StateLock);
    return State;
}

void LvDefaultPropsState_Clear()
{
    std::lock_guard<std::mutex> Hold(StateLock);
    State = {};
}

DWORD LvGetOstraGlobalFlags()
{
    if (IDispatch* Config = NewConfigObject()) {
        MyComVariant Value;
        HRESULT Hr = Dispatch_CallByName(Config, u"GetOstraGlobalFlags", DISPATCH_METHOD, {}, &Value.Value);
        Config->Release();
        if (SUCCEEDED(Hr) && Value.Value.vt == VT_I4)
            return (DWORD)Value.Value.lVal;
    }
    LVClientRegistryKey Key(SettingsKey);
    return Key.QueryDword(GlobalFlagsValue, 0);
}

HRESULT CItemObj::SaveDefaultProps(LONG CorePropIds, LONG ItemPropIds, VARIANT PropStore, LONG* Result)
{
    if (Result == NULL)
        return E_POINTER;
    std::u16string StoreName;
    if (PropStore.vt == VT_BSTR && PropStore.bstrVal != NULL)
        StoreName = PropStore.bstrVal;
    HRESULT Hr;
    if (CorePropIds != 0 || ItemPropIds != 0) {
        BSTR File = NULL;
        if (FAILED(WriteTemplate(this, &File))) {
            *Result = SaveFailed;
            return S_FALSE;
        }
        Hr = WriteDefaultsEntry(StoreName.c_str(), this, File, (DWORD)CorePropIds, (DWORD)ItemPropIds, true);
        SysFreeString(File);
    } else {
        if (StoreName.empty())
            StoreName = LvDefaultPropsState_Get().StoreName;
        Hr = WriteDefaultsEntry(StoreName.c_str(), this, NULL, 0, 0, false);
    }
    if (Hr != S_OK) {
        *Result = SaveFailed;
        return S_FALSE;
    }
    *Result = 0;
    return S_OK;
}
