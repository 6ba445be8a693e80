// Default-property templates: an item rendered as XML into the Cache
// folder and registered, per class, in a custom-property store of the
// server map; GlobalFlags tells the item operations that defaults are on.
#include "items/itemdefaults.h"
#include "items/itemfields.h"
#include "items/itemprop.h"

#include "confkit.h"
#include "items/itembinding.h"
#include "items/itemobj.h"
#include "items/memorystreamonfile.h"
#include "items/tempfiles.h"

#include "items/itemschema.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxpropids.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "xml/servermaps.h"

#include <mutex>
#include <string>

namespace {

// OpenStore falls back to this store name when the caller's name is null or empty.
const WCHAR DefaultStoreName[] = u"SDKProps";
// Saving and loading both build the entry key from this prefix and ClassHandleText, so a change
// here makes entries already stored impossible to find.
const WCHAR EntryPrefix[] = u"DefaultProps.";
const WCHAR SettingsKey[] = u"LvOstra\\Settings";
const WCHAR GlobalFlagsValue[] = u"GlobalFlags";
// The one bit of an entry's Flags that this code changes. Loading ignores an entry whose bit is
// clear, even if it still names a file.
constexpr DWORD EntryOn = 0x1;
// Goes out through Result together with S_FALSE, so a caller of SaveDefaultProps that tests with
// FAILED alone misses a failed save.
constexpr LONG SaveFailed = -201;
// LoadDefaultProps results.
constexpr LONG LoadNoServer = -222;
constexpr LONG LoadNoStore = -221;
// Covers three cases: no entry for the class, Flags that cannot be read, and EntryOn cleared.
constexpr LONG LoadNoEntry = 2;
constexpr LONG LoadNoFile = 3;
constexpr LONG LoadFileNotOpened = -210;
// Criteria flags.
constexpr LONG AcceptRequiredOnly = 0x1;
// May be combined with AcceptRequiredOnly; with the value 3 a property has to be both required and
// empty to be filled.
constexpr LONG AcceptEmptyOnly = 0x2;
constexpr DWORD ServerOptionsBit31 = 0x80000000;
constexpr LONG AnyMapIndex = 255;
// Put into the type number when a multi-valued property is read from the template: type 1 becomes
// 0x80000001.
constexpr LONG MultiValuedType = (LONG)0x80000000;
constexpr DWORD CustomPropsBit = 0x1;
// The top four bits of a property id or class mask give the class, the rest are one bit per
// property. A nibble of 0 marks a core id.
constexpr DWORD ClassNibble = 0xF0000000;
// A positive value, so FAILED does not catch it; whoever calls WriteEntry must compare the result
// with S_OK.
constexpr LONG EntryNotAdded = 1;

// Guards State. It is held just for copying or updating the structure, never across a call to the
// server, the store or the configuration object.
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
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    // Type 4 takes the type of its parent, and falls back to 3 when the parent also answers 4 or
    // the call leaves Type unchanged. With a parent type of 7, the text is that of class 7.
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
    // Either a map id or a server pointer counts as bound. The Error value is dropped, since
    // callers go by the HRESULT and the pointer.
    if (item->m_serverMapId != 0 || item->m_server != NULL) {
        LONG Error = 0;
        return GetServerMap(item, server, &Error);
    }
    return CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)server);
}

HRESULT OpenStore(IDispatch* server, const WCHAR* storeName, IDispatch** store)
{
    HRESULT Hr = Dispatch_InvokeWithText(server, u"CustomProps",
                                         storeName != NULL && *storeName != 0 ? storeName : DefaultStoreName, store);
    // Success codes other than S_OK become E_FAIL, because the callers test with FAILED and would
    // otherwise go on without a store.
    return Hr == S_OK ? S_OK : FAILED(Hr) ? Hr : E_FAIL;
}

LvComPtr<IDispatch> NewConfigObject()
{
    LvComPtr<IDispatch> Config;
    // On failure the result is an empty pointer, which both GlobalFlags functions take as the sign
    // to use the registry.
    if (FAILED(CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Config.PutVoid())))
        Config.Reset();
    return Config;
}

void SetOstraGlobalFlags(DWORD value)
{
    // The configuration object comes first and the registry is the fallback, in the same order as
    // LvGetOstraGlobalFlags reads. Keep the two in step, or a written value may not be the one
    // read back.
    if (LvComPtr<IDispatch> Config = NewConfigObject()) {
        HRESULT Hr =
            Dispatch_CallByName(Config.Get(), u"SetOstraGlobalFlags", DISPATCH_METHOD, {Long((LONG)value)}, NULL);
        if (SUCCEEDED(Hr))
            return;
    }
    LVClientRegistryKey Key(SettingsKey);
    // Create makes the key when it is missing. A failure here goes unreported, as the function
    // returns nothing.
    if (Key.Create() == ERROR_SUCCESS)
        Key.SetDword(GlobalFlagsValue, value);
}

// Steps of WriteDefaultsEntry: the entry's flags and file, the collection
// saved; the entry is left alone when turning off the default store's
// entry that no save of ours turned on.
HRESULT WriteEntry(IDispatch* store, const std::u16string& entryId, const WCHAR* file, bool on, bool leaveEntry)
{
    LvVariant Loaded;
    HRESULT Hr = Dispatch_CallByName(store, u"Load", DISPATCH_METHOD, {}, Loaded.Put());
    LV_RETURN_IF_FAILED(Hr);
    LvComPtr<IDispatch> Entry;
    // An existing entry is reused and Add runs just when Find does not answer S_OK, so repeated
    // saves for one class share one entry.
    if (Dispatch_InvokeWithText(store, u"Find", entryId.c_str(), Entry.Put()) != S_OK &&
        (Dispatch_InvokeWithText(store, u"Add", entryId.c_str(), Entry.Put()) != S_OK || !Entry))
        return EntryNotAdded;
    if (!leaveEntry) {
        LvVariant Flags;
        Hr = Dispatch_GetProperty(Entry.Get(), u"Flags", VT_I4, Flags.Put());
        // Flags that cannot be read count as 0, as for an entry just added. Bits other than
        // EntryOn survive: 0x6 becomes 0x7 when turned on and 0x6 again when turned off.
        DWORD Value = Hr == S_OK ? (DWORD)Flags.Value.lVal : 0;
        Value = on ? (Value | EntryOn) : (Value & ~EntryOn);
        Hr = Dispatch_PutProperty(Entry.Get(), u"Flags", Long((LONG)Value));
    }
    // Turning off passes no file, so Value keeps the path of the last template while EntryOn alone
    // decides whether it is used.
    if (SUCCEEDED(Hr) && file != NULL) {
        LvVariant Path;
        Path.Value.vt = VT_BSTR;
        Path.Value.bstrVal = SysAllocString(file);
        Hr = Path.Value.bstrVal != NULL ? Dispatch_PutProperty(Entry.Get(), u"Value", Path.Value) : E_OUTOFMEMORY;
    }
    Entry.Reset();
    LV_RETURN_IF_FAILED(Hr);
    LvVariant Saved;
    // The result of Save is the result of the whole step; until it runs, the changes have been
    // made on the loaded collection's entry.
    return Dispatch_CallByName(store, u"Save", DISPATCH_METHOD, {}, Saved.Put());
}

// The store entry ("DefaultProps." and the class handle text) and GlobalFlags.
HRESULT WriteDefaultsEntry(const WCHAR* storeName, CItemObj* item, const WCHAR* file, DWORD coreMask,
                           DWORD classMask, bool on)
{
    LvDefaultPropsState Before;
    {
        // The copy and the reset happen under one lock. If a later step fails, the store name and
        // masks stay cleared while GlobalFlags and Remembered keep their old values.
        std::lock_guard<std::mutex> Hold(StateLock);
        Before = State;
        State.StoreName[0] = 0;
        State.CoreMask = State.ClassMask = 0;
    }
    LvComPtr<IDispatch> Server, Store;
    LV_RETURN_IF_FAILED(DefaultsServer(item, Server.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, Server.Get());
    LV_RETURN_IF_FAILED(OpenStore(Server.Get(), storeName, Store.Put()));
    Server.Reset();
    // A null and an empty name both mean the default store, the same test OpenStore makes.
    bool DefaultStore = storeName == NULL || *storeName == 0;
    // Applies to turning off the default store with no save remembered, or with one that found the
    // GlobalFlags bit already set. For a named store the entry is always turned off.
    bool LeaveEntry = !on && DefaultStore && (!Before.Remembered || (Before.GlobalFlags & GlobalFlagDefaultProps));
    HRESULT Hr = WriteEntry(Store.Get(), EntryPrefix + ClassHandleText(item), file, on, LeaveEntry);
    Store.Reset();
    // Compared with S_OK rather than tested with FAILED, so that EntryNotAdded also stops here,
    // before GlobalFlags changes.
    if (Hr != S_OK)
        return Hr;
    // Read before the lock is taken, because it may call the configuration object.
    DWORD Flags = LvGetOstraGlobalFlags();
    {
        std::lock_guard<std::mutex> Hold(StateLock);
        if (on) {
            // Remember the value before the bit is added, so that turning off can tell whether the
            // bit was there. From 0x4, State keeps 0x4 and 0x5 is written; turning off then gives
            // 0x4 again.
            State.GlobalFlags = Flags;
            State.Remembered = 1;
            size_t Length = DefaultStore ? 0 : std::char_traits<WCHAR>::length(storeName);
            // StoreName has room for 39 characters and the NUL, so a name of 45 characters is
            // remembered by its first 39.
            if (Length > 39)
                Length = 39;
            memcpy(State.StoreName, storeName, Length * sizeof(WCHAR));
            State.StoreName[Length] = 0;
            State.CoreMask = coreMask;
            State.ClassMask = classMask;
            Flags |= GlobalFlagDefaultProps;
        } else {
            // The bit goes just when the remembered save had found it clear. The other bits come
            // from the current value, so changes made to them since the save are kept.
            if (Before.Remembered && !(Before.GlobalFlags & GlobalFlagDefaultProps))
                Flags &= ~GlobalFlagDefaultProps;
            State.GlobalFlags = 0;
            State.Remembered = 0;
        }
    }
    // Done after the lock is released, as this may call the configuration object.
    SetOstraGlobalFlags(Flags);
    return S_OK;
}

// The item's XMLDOM saved into a new template file of the Cache folder.
HRESULT WriteTemplate(CItemObj* item, BSTR* file)
{
    *file = NULL;
    LvComPtr<IDispatch> Document;
    LV_RETURN_IF_FAILED(item->get_XMLDOM(Document.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, Document.Get());
    LvBstr Name;
    Name.Attach(LvNewItemListFileName(u".XML"));
    LvComPtr<items::CMemoryStreamOnFile> File;
    // Without a name no stream is made, so the one null check below covers a failed name as well
    // as a failed allocation.
    if (Name.Get() != NULL)
        File.Attach(new (std::nothrow) items::CMemoryStreamOnFile());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, File.Get());
    LvComPtr<IPersistStreamInit> Persist;
    LV_RETURN_IF_FAILED(File->Create(Name.Get(), items::StreamFileRead | items::StreamFileWrite));
    LV_RETURN_IF_FAILED(Document.As(IID_IPersistStreamInit, &Persist));
    LV_RETURN_IF_FAILED(Persist->Save(File.Get(), FALSE));
    // The name is handed out after the commit and the close have succeeded. On any earlier return
    // the caller's file stays NULL, so no store entry is made to point to a half-written template.
    LV_RETURN_IF_FAILED(File->Commit(0));
    LV_RETURN_IF_FAILED(File->Close());
    *file = Name.Detach();
    return S_OK;
}

bool IsEmptyValue(const VARIANT& value)
{
    // Numbers and booleans fall to the default branch and count as values, so a 0 or False in a
    // template is used and does not give way to the schema's default.
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        return value.bstrVal == NULL || *value.bstrVal == 0;
    // Date 0 stands for no date here, although OLE dates give it the meaning 1899-12-30.
    case VT_DATE:
        return value.date == 0;
    case VT_DISPATCH: {
        // A value list without values.
        if (value.pdispVal == NULL)
            return true;
        LvVariant Length;
        // When Length cannot be read, the object counts as having a value.
        return Dispatch_GetProperty(value.pdispVal, u"Length", VT_I4, Length.Put()) == S_OK && Length.Value.lVal == 0;
    }
    default:
        return false;
    }
}

// Automation passes an omitted optional argument as VT_ERROR with DISP_E_PARAMNOTFOUND, so both
// forms have to be tested.
bool IsAbsent(const VARIANT& value) { return value.vt == VT_EMPTY || (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND); }

// The names of a comma-separated list, each compared whole.
bool ListNames(const std::u16string& list, const WCHAR* name)
{
    size_t Start = 0;
    std::u16string Wanted = name;
    // For "a,bc" the first turn compares "a", the second starts at 2 and compares "bc", and Start
    // 5 ends the loop. Blanks are not trimmed and case counts, so "a, bc" does not list "bc".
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
    LvBstr Name;
    LONG Type = 0;
    bool System = false, Required = false, MultiValued = false;
    LvVariant Default;
    // Name, type and the system flag must be readable or the entry is skipped. The other members
    // are optional and stay false or empty when their call fails. Use a fresh object for each
    // entry.
    bool Read(IItemSchema* entry)
    {
        VARIANT_BOOL Flag = VARIANT_FALSE;
        if (entry->get_Name(Name.Put()) != S_OK || Name.Get() == NULL || entry->get_TypeNum(&Type) != S_OK ||
            entry->get_IsSystem(&Flag) != S_OK)
            return false;
        System = Flag != VARIANT_FALSE;
        // Reset before each call, so that a failed call does not take over the previous flag.
        Flag = VARIANT_FALSE;
        entry->get_IsRequired(&Flag);
        Required = Flag != VARIANT_FALSE;
        Flag = VARIANT_FALSE;
        entry->get_IsMultivalued(&Flag);
        MultiValued = Flag != VARIANT_FALSE;
        entry->get_DefaultValue(Default.Put());
        return true;
    }
};

// Whether the criteria let the entry's property be filled; current is the
// item's value of it.
bool Accepts(const VARIANT& criteria, const DefaultsEntry& entry, const VARIANT& current, HRESULT currentRead)
{
    // Without criteria, a property that already has a value may be overwritten too.
    if (IsAbsent(criteria))
        return true;
    // Criteria of any type but VT_I4 let nothing through; they are not converted.
    if (criteria.vt != VT_I4)
        return false;
    if ((criteria.lVal & AcceptRequiredOnly) && !entry.Required)
        return false;
    // A value that cannot be read counts as empty, so the property may be filled.
    if ((criteria.lVal & AcceptEmptyOnly) && !(FAILED(currentRead) || IsEmptyValue(current)))
        return false;
    return true;
}

// The template's value when it has one, else the entry's default; false
// when neither is there.
bool PickValue(VARIANT& fromTemplate, const DefaultsEntry& entry, VARIANT** value)
{
    // The pointer handed out refers into the arguments and owns nothing, so it must be used while
    // the template value and the entry still exist.
    if (!IsEmptyValue(fromTemplate)) {
        *value = &fromTemplate;
        return true;
    }
    if (!IsEmptyValue(entry.Default.Value)) {
        *value = const_cast<VARIANT*>(&entry.Default.Value);
        return true;
    }
    return false;
}

// Copies by name every property the masks select from the template, for a
// class without a schema.
void CopyByName(CItemObj* item, CItemObj* from, DWORD coreMask, DWORD classMask)
{
    // Works property by property: a name that is unknown or a value the template cannot give is
    // passed over, and the result of the write is ignored so the rest still get copied.
    auto Copy = [&](DWORD id) {
        const WCHAR* Name = LvxInfo_NameOf(id);
        if (Name == NULL || *Name == 0)
            return;
        LvVariant Key;
        Key.Value.vt = VT_BSTR;
        Key.Value.bstrVal = SysAllocString(Name);
        LvVariant Value;
        if (Key.Value.bstrVal != NULL && SUCCEEDED(from->get_Prop(Key.Value, Value.Put())))
            item->put_Prop(Key.Value, Value.Value);
    };
    // Bit 0x1 means custom properties and has no name of its own, so the walk starts at 0x2. It
    // ends when the shift past 0x80000000 gives 0.
    for (DWORD Bit = 0x2; Bit != 0; Bit <<= 1)
        if (coreMask & Bit)
            Copy(Bit);
    // Stops below the class nibble, which is put back into each id: the mask 0x80000014 copies
    // 0x80000004 and 0x80000010.
    for (DWORD Bit = 0x2; Bit < 0x10000000; Bit <<= 1)
        if (classMask & Bit)
            Copy((classMask & ClassNibble) | Bit);
}

// The schema entry named exactly name: S_OK with the entry, S_FALSE
// without one, E_FAIL without a schema.
HRESULT FindSchemaEntry(CItemObj* item, const WCHAR* name, IItemSchema** found)
{
    *found = NULL;
    LvComPtr<IDispatch> Enumerator;
    LvComPtr<IEnumSchema> Schema;
    if (FAILED(item->get_SchemaEnumerator(Enumerator.Put())) || !Enumerator ||
        FAILED(Enumerator.As(IID_IEnumSchema, &Schema)))
        return E_FAIL;
    LONG Walk = 0;
    Schema->reset(&Walk);
    // Next sets Walk to non-zero to end the walk. The test is at the top, so an entry delivered by
    // that same call is still compared.
    while (Walk == 0 && *found == NULL) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(Schema->Next(&Walk, Entry.Put())) || !Entry)
            break;
        LvBstr Name;
        // The caller receives the reference and has to release it. The comparison is
        // case-sensitive.
        if (Entry->get_Name(Name.Put()) == S_OK && Name.Get() != NULL && wcscmp(Name.Get(), name) == 0)
            *found = Entry.Detach();
    }
    return *found != NULL ? S_OK : S_FALSE;
}

}  // namespace

HRESULT GetMaxVersionsDefault(CItemObj* item)
{
    constexpr DWORD MaxVersionsId = 0x80000010;
    LvComPtr<IItemSchema> Entry;
    HRESULT Hr = FindSchemaEntry(item, u"max_versions", Entry.Put());
    // A missing entry becomes E_INVALIDARG, while E_FAIL for a missing schema passes through.
    if (Hr != S_OK)
        return Hr == S_FALSE ? E_INVALIDARG : Hr;
    LONG Type = 0;
    VARIANT_BOOL Required = VARIANT_FALSE;
    HRESULT RequiredRead = Entry->get_IsRequired(&Required);
    // An entry that can be read as not required is refused; when the flag cannot be read, the
    // entry is used.
    bool Usable = Entry->get_TypeNum(&Type) == S_OK && (RequiredRead != S_OK || Required != VARIANT_FALSE);
    LvVariant Default;
    if (Usable)
        Entry->get_DefaultValue(Default.Put());
    Entry.Reset();
    if (!Usable)
        return E_INVALIDARG;
    // A numeric default of 0 is not empty in this sense and is written to the item.
    if (IsEmptyValue(Default.Value))
        return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    return SetPropById(item, MaxVersionsId, &Default.Value);
}

HRESULT LvHasEntityOwner(CItemObj* item, bool* writable)
{
    LvComPtr<IItemSchema> Entry;
    // No schema and no such entry give the same answer here, as FindSchemaEntry's E_FAIL is folded
    // into S_FALSE.
    if (FindSchemaEntry(item, u"entityowner", Entry.Put()) != S_OK)
        return S_FALSE;
    // If the read-only flag cannot be read, the entry counts as writable.
    VARIANT_BOOL ReadOnly = VARIANT_FALSE;
    *writable = Entry->get_IsReadOnly(&ReadOnly) != S_OK || ReadOnly == VARIANT_FALSE;
    return S_OK;
}

HRESULT LvLoadXmlFromFile(const WCHAR* path, IXMLDOMDocument** document, LONG* result)
{
    *document = NULL;
    LvComPtr<items::CMemoryStreamOnFile> File;
    File.Attach(new (std::nothrow) items::CMemoryStreamOnFile());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, File.Get());
    // The one failure that sets result; for the others the caller has just the HRESULT.
    if (FAILED(File->Open(path, items::StreamFileRead))) {
        File.Reset();
        *result = LoadFileNotOpened;
        return S_FALSE;
    }
    LvComPtr<IXMLDOMDocument> Made;
    LvComPtr<IPersistStreamInit> Persist;
    HRESULT Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, Made.PutVoid());
    if (SUCCEEDED(Hr) && SUCCEEDED(Hr = Made.As(IID_IPersistStreamInit, &Persist)))
        Hr = Persist->Load(File.Get());
    // The document is handed out for S_OK alone, so a Load that ends with S_FALSE gives the caller
    // that code and no document.
    if (Hr == S_OK)
        *document = Made.Detach();
    return Hr;
}

// The template of the item's class, as its store entry names it.
static HRESULT LoadDefaultsDocument(CItemObj* item, const WCHAR* storeName, IXMLDOMDocument** document, LONG* result)
{
    *document = NULL;
    LvComPtr<IDispatch> Server;
    HRESULT Hr = DefaultsServer(item, Server.Put());
    if (FAILED(Hr) || !Server) {
        *result = LoadNoServer;
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    // A map that answers for one index only is asked as any map for the call.
    LvVariant Options;
    // If Options cannot be read, nothing is changed and nothing is put back later.
    bool Widened = Dispatch_GetProperty(Server.Get(), u"Options", VT_I4, Options.Put()) == S_OK &&
                   ((DWORD)Options.Value.lVal & ServerOptionsBit31);
    if (Widened) {
        Dispatch_PutProperty(Server.Get(), u"Options", Long((LONG)((DWORD)Options.Value.lVal & ~ServerOptionsBit31)));
        Dispatch_PutProperty(Server.Get(), u"MapIndex", Long(AnyMapIndex));
    }
    {
        // This inner scope releases the store and the entry before Options is put back below.
        LvComPtr<IDispatch> Store, Entry;
        LvVariant Loaded, Flags, File;
        // The first step that fails decides both the code in result and the HRESULT. A store that
        // cannot be opened or loaded keeps its error, while a missing entry or file path is
        // S_FALSE.
        if (FAILED(Hr = OpenStore(Server.Get(), storeName, Store.Put()))) {
            *result = LoadNoStore;
        } else if (FAILED(Hr = Dispatch_CallByName(Store.Get(), u"Load", DISPATCH_METHOD, {}, Loaded.Put()))) {
            *result = LoadNoStore;
        } else if (Dispatch_InvokeWithText(Store.Get(), u"Find", (EntryPrefix + ClassHandleText(item)).c_str(),
                                           Entry.Put()) != S_OK ||
                   Dispatch_GetProperty(Entry.Get(), u"Flags", VT_I4, Flags.Put()) != S_OK ||
                   !(Flags.Value.lVal & EntryOn)) {
            *result = LoadNoEntry;
            Hr = S_FALSE;
        } else if (Dispatch_GetProperty(Entry.Get(), u"Value", VT_BSTR, File.Put()) != S_OK ||
                   File.Value.bstrVal == NULL || *File.Value.bstrVal == 0) {
            *result = LoadNoFile;
            Hr = S_FALSE;
        } else {
            // This call sets result itself when the file cannot be opened.
            Hr = LvLoadXmlFromFile(File.Value.bstrVal, document, result);
        }
    }
    if (Widened)
        Dispatch_PutProperty(Server.Get(), u"Options", Options.Value);
    return Hr;
}

HRESULT CItemObj::LoadDefaultProps(LONG CorePropIds, LONG ItemPropIds, VARIANT PropStore, VARIANT ExcludedProps,
                                   VARIANT Criteria, LONG* Result)
{
    // Result keeps the caller's value unless a step fails.
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    std::u16string Excluded;
    if (!IsAbsent(ExcludedProps)) {
        // A list that is given must be a non-empty string; an empty one is refused, not taken as
        // "exclude nothing". The caller leaves the argument out for that.
        if (ExcludedProps.vt != VT_BSTR || ExcludedProps.bstrVal == NULL || *ExcludedProps.bstrVal == 0) {
            *Result = LoadNoServer;
            return S_FALSE;
        }
        Excluded = ExcludedProps.bstrVal;
    }
    // Anything but a string selects the default store. The pointer borrows PropStore's text and is
    // valid during this call.
    const WCHAR* StoreName = PropStore.vt == VT_BSTR && PropStore.bstrVal != NULL ? PropStore.bstrVal : u"";

    LvComPtr<CItemObj> Template;
    LvComPtr<IXMLDOMDocument> Document;
    // A failure here does not end the call. Template stays empty, Result tells why, and the
    // schema's own defaults can still fill properties below.
    if (LoadDefaultsDocument(this, StoreName, Document.Put(), Result) == S_OK && Document) {
        Template.Attach(new (std::nothrow) CItemObj);
        LvComPtr<IDispatch> AsDispatch;
        // The new item gets this item's server map id before the XML is put in. If any step fails
        // it is dropped, so the code below needs to test nothing but the pointer.
        if (!Template || FAILED(Template->put_LVServerMapId(m_serverMapId)) ||
            FAILED(Document.As(IID_IDispatch, &AsDispatch)) || FAILED(Template->put_XMLDOM(AsDispatch.Get())))
            Template.Reset();
    }
    Document.Reset();

    LvComPtr<IDispatch> Found;
    LvComPtr<IEnumSchema> Schema;
    HRESULT Hr = get_SchemaEnumerator(Found.Put());
    if (SUCCEEDED(Hr) && (!Found || FAILED(Found.As(IID_IEnumSchema, &Schema))))
        Hr = E_FAIL;
    Found.Reset();
    // Just E_FAIL leads to the copy by name; other errors are returned. Without a schema there are
    // no defaults to fall back on, so this path needs the template.
    if (Hr == E_FAIL) {
        LV_RETURN_HR_IF_NULL(E_FAIL, Template.Get());
        CopyByName(this, Template.Get(), (DWORD)CorePropIds & ~CustomPropsBit, (DWORD)ItemPropIds & ~CustomPropsBit);
        return S_OK;
    }
    LV_RETURN_IF_FAILED(Hr);

    const int Class = (int)GetHeader(this, LvxAtClass, 2);
    LONG Walk = 0;
    Schema->reset(&Walk);
    while (Walk == 0) {
        LvComPtr<IItemSchema> Item;
        if (FAILED(Schema->Next(&Walk, Item.Put())) || !Item)
            break;
        DefaultsEntry Entry;
        bool Usable = Entry.Read(Item.Get());
        Item.Reset();
        // Next has already moved Walk on, so skipping an entry cannot repeat it.
        if (!Usable)
            continue;
        LvVariant Current, FromTemplate;
        VARIANT* Value = NULL;
        // "author" is handled by id in any letter case, even when the schema does not mark it as a
        // system property.
        if (Entry.System || _wcsicmp(Entry.Name.Get(), u"author") == 0) {
            // A core id first, else one of the item's class.
            DWORD Id = LvxInfo_NameToBitsInClass(Entry.Name.Get(), 0, 0);
            if (Id == 0)
                Id = LvxInfo_NameToBitsInClass(Entry.Name.Get(), Class, 0);
            // A core id is tested against CorePropIds. A class id needs the same class nibble as
            // ItemPropIds and its bit set there: 0x80000010 is selected by 0x80000014, but not by
            // 0x30000010.
            bool Selected = Id != 0 && ((Id & ClassNibble) == 0 ? ((DWORD)CorePropIds & Id) != 0
                                                                : (Id & ClassNibble) == ((DWORD)ItemPropIds & ClassNibble) &&
                                                                      ((DWORD)ItemPropIds & Id & ~ClassNibble) != 0);
            if (!Selected)
                continue;
            HRESULT Read = GetPropById(this, Id, Current.Put(), 1);
            if (!Accepts(Criteria, Entry, Current.Value, Read))
                continue;
            // The result is not checked: a failed read that leaves FromTemplate empty makes
            // PickValue turn to the schema's default.
            if (Template)
                GetPropById(Template.Get(), Id, FromTemplate.Put(), 1);
            // A refused write is ignored, so one property does not keep the others from being
            // filled.
            if (PickValue(FromTemplate.Value, Entry, &Value))
                SetPropById(this, Id, Value);
            continue;
        }
        // Custom properties are selected as a group by bit 0x1 of CorePropIds. The exclusion list
        // applies to them alone, not to the system properties above.
        if (!((DWORD)CorePropIds & CustomPropsBit) || ListNames(Excluded, Entry.Name.Get()))
            continue;
        HRESULT Read = get_CustomProp(Entry.Name.Get(), Entry.Type, Current.Put());
        if (!Accepts(Criteria, Entry, Current.Value, Read))
            continue;
        if (Template)
            Template->get_CustomProp(Entry.Name.Get(), Entry.Type | (Entry.MultiValued ? MultiValuedType : 0),
                                     FromTemplate.Put());
        if (PickValue(FromTemplate.Value, Entry, &Value))
            put_CustomProp(Entry.Name.Get(), Entry.Type, *Value);
    }
    return S_OK;
}

// Returned by value, so the caller works on its own copy after the lock is released.
LvDefaultPropsState LvDefaultPropsState_Get()
{
    std::lock_guard<std::mutex> Hold(StateLock);
    return State;
}

// Resets the memory of this process alone; the store's entries and the GlobalFlags setting stay as
// they are.
void LvDefaultPropsState_Clear()
{
    std::lock_guard<std::mutex> Hold(StateLock);
    State = {};
}

DWORD LvGetOstraGlobalFlags()
{
    if (LvComPtr<IDispatch> Config = NewConfigObject()) {
        LvVariant Value;
        HRESULT Hr = Dispatch_CallByName(Config.Get(), u"GetOstraGlobalFlags", DISPATCH_METHOD, {}, Value.Put());
        // An answer of another type than VT_I4 is treated like a failed call and leads to the
        // registry.
        if (SUCCEEDED(Hr) && Value.Value.vt == VT_I4)
            return (DWORD)Value.Value.lVal;
    }
    LVClientRegistryKey Key(SettingsKey);
    return Key.QueryDword(GlobalFlagsValue, 0);
}

HRESULT CItemObj::SaveDefaultProps(LONG CorePropIds, LONG ItemPropIds, VARIANT PropStore, LONG* Result)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Result));
    std::u16string StoreName;
    if (PropStore.vt == VT_BSTR && PropStore.bstrVal != NULL)
        StoreName = PropStore.bstrVal;
    HRESULT Hr;
    // The masks choose the direction: any bit set saves a template and turns the defaults on, both
    // masks 0 turns them off.
    if (CorePropIds != 0 || ItemPropIds != 0) {
        LvBstr File;
        // The template is written first, so the entry is switched on just when there is a file for
        // it to name.
        if (FAILED(WriteTemplate(this, File.Put()))) {
            *Result = SaveFailed;
            return S_FALSE;
        }
        Hr = WriteDefaultsEntry(StoreName.c_str(), this, File.Get(), (DWORD)CorePropIds, (DWORD)ItemPropIds, true);
    } else {
        // Must happen before WriteDefaultsEntry, which clears the remembered name. Without a name
        // from the caller, the store of the last save is the one turned off.
        if (StoreName.empty())
            StoreName = LvDefaultPropsState_Get().StoreName;
        Hr = WriteDefaultsEntry(StoreName.c_str(), this, NULL, 0, 0, false);
    }
    // Catches EntryNotAdded as well as real errors; both reach the caller as S_FALSE with
    // SaveFailed.
    if (Hr != S_OK) {
        *Result = SaveFailed;
        return S_FALSE;
    }
    *Result = 0;
    return S_OK;
}
