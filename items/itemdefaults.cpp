// Default-property templates: an item rendered as XML into the Cache
// folder and registered, per class, in a custom-property store of the
// server map; GlobalFlags tells the item operations that defaults are on.
#include "itemdefaults.h"

#include "itembinding.h"
#include "itemobj.h"
#include "streamonfile.h"
#include "tempfiles.h"

#include "support/dispatch.h"
#include "support/itemhandle.h"
#include "support/lvxinfoblock.h"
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

}  // namespace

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
