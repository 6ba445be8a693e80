/*
 * Keeps a list of map objects in step with the block of entries behind ServerMapStore and, through
 * it, with the registry. Load fills the block but as a rule only marks the list stale; the first
 * call that needs the objects rebuilds it. Save has the maps save themselves under the store's
 * token and then writes the block to the registry. A detached store works on its list alone. Most
 * refusals return S_FALSE with the reason in *pRes, so callers must test for S_OK, not for
 * success. In shortcut mode the list methods hand over to their Shortcut versions.
 */
#include "servermap/store.h"

#include "servermap/logontable.h"
#include "servermap/mapstore.h"
#include "servermap/schemafiles.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <vector>

namespace {

// Stands in when no key is given, and is what get_BaseRegistryKey reports while there is no
// ServerMapStore.
const WCHAR* const DefaultBaseKey = u"LvKvt\\Servers";
// Compare's flags: the map Handle alone.
constexpr LONG CompareByHandle = 0x20;
// SessionFlags: the logged-out bit, and the disconnected bit.
constexpr LONG SessionLoggedOut = 0x10000;
// Close logs off with these bits added to each map's Options.
constexpr LONG CloseLogoffOptions = 0x140;
// Add's user-information refresh after a logged-on map is added.
constexpr LONG AddUserInfoFlags = 0x11;
// For this folder type Add sets the folder handle to the map index, and Remove also cleans up what
// depends on the map.
constexpr SHORT ServerMapFolder = 1;

// Turns a status into the pair the public methods return: 0 gives S_OK, anything else S_FALSE. A
// refusal is therefore a success code, and FAILED does not catch it.
HRESULT AnswerStatus(LONG* pRes, LONG status)
{
    *pRes = status;
    return status == 0 ? S_OK : S_FALSE;
}

LONG InstanceIdOf(IServer* server)
{
    LONG Id = 0;
    server->get_InstanceId(&Id);
    return Id;
}

// The index starts at -1, not 0, so a map whose index cannot be read is not mistaken for the
// holder of index 0.
SHORT MapIndexOf(IServer* server)
{
    SHORT Index = -1;
    server->get_MapIndex(&Index);
    return Index;
}

SHORT FolderTypeOf(IServer* server)
{
    SHORT Type = 0;
    server->get_FolderType(&Type);
    return Type;
}

LONG HostServerOf(IServer* server)
{
    LONG Host = 0;
    server->get_HostServer(&Host);
    return Host;
}

// The host part of a map's address; empty without one.
std::u16string HostOf(IServer* server)
{
    LvBstr Address;
    WCHAR Host[129] = {};
    if (SUCCEEDED(server->get_LumavaultAddress(Address.Put())) && Address.Get() != NULL)
        Url_Split(Address.Get(), NULL, Host, NULL);
    return Host;
}

}  // namespace

// A plain name gets "\Servers" appended, 8 characters, which fits in 40 with the terminator up to
// a name of 31. Text with a backslash, or a longer name, is taken as the whole key and cut to 39
// characters.
void Store_BaseRegistryKeyOf(const WCHAR* text, WCHAR (&key)[40])
{
    if (text == NULL || *text == 0)
        wcscpy(key, DefaultBaseKey);
    else if (wcschr(text, u'\\') == NULL && wcslen(text) + 8 < 40)
        _snwprintf(key, 40, u"%s\\Servers", text);
    else {
        wcsncpy(key, text, 39);
        key[39] = 0;
    }
}

// Owner is set in shortcut mode only. The select option owns its BSTR, which must be freed before
// the struct.
CStore::~CStore()
{
    if (Owner != NULL)
        Owner->Release();
    if (SelectOption != nullptr) {
        SysFreeString(SelectOption->Text);
        delete SelectOption;
    }
}

// Adds the interfaces StoreBase does not know. The casts matter: each interface has its own base
// part within the object, so the bare this pointer would not do.
BOOL CStore::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_IPersistStream || riid == IID_IPersist) {
        *out = static_cast<IPersistStream*>(this);
        return TRUE;
    }
    if (riid == IID_IObjectSafety) {
        *out = static_cast<IObjectSafety*>(this);
        return TRUE;
    }
    return StoreBase::FindInterface(riid, out);
}

// Returns null for an object that is not a CStore of this module. The pointer carries no reference
// of its own, so the caller must keep the object alive while using it.
CStore* CStore::FromInterface(IUnknown* object)
{
    LvComPtr<IStore> Store;
    if (object == NULL || FAILED(object->QueryInterface(IID_IStore, Store.PutVoid())))
        return nullptr;
    return dynamic_cast<CStore*>(Store.Get());
}

// The context decides where the object may run: rebuilding the list asks for an in-process server,
// the shortcut code allows any.
HRESULT CStore::NewServer(DWORD context, IServer** out)
{
    *out = NULL;
    return CoCreateInstance(CLSID_Server, NULL, context, IID_IServer, (void**)out);
}

// Answers for IDispatch alone. No option is reported as supported, whatever SafetyOptions holds,
// which is why the setter below cannot accept a change.
HRESULT CStore::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions)
{
    if (pdwSupportedOptions == NULL || pdwEnabledOptions == NULL)
        return E_POINTER;
    if (riid != IID_IDispatch)
        return E_NOINTERFACE;
    *pdwSupportedOptions = 0;
    *pdwEnabledOptions = SafetyOptions;
    return S_OK;
}

HRESULT CStore::SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions)
{
    // No mask can hold an offered option.
    return riid != IID_IDispatch ? E_NOINTERFACE : E_FAIL;
}

HRESULT CStore::get_Options(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)Options;
    return S_OK;
}

HRESULT CStore::put_Options(LONG newVal)
{
    Options = (DWORD)newVal;
    return S_OK;
}

// An unbound store has no key and answers empty text with S_FALSE. The caller frees the string.
HRESULT CStore::get_BaseRegistryKey(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    const WCHAR* Key = Unbound() ? u"" : ServerMapStore != nullptr ? ServerMapStore->BaseRegistryKey() : DefaultBaseKey;
    *pVal = SysAllocString(Key);
    if (*pVal == NULL)
        return E_OUTOFMEMORY;
    return Unbound() ? S_FALSE : S_OK;
}

// The text is first brought to its full form, so "Abc" and "Abc\Servers" count as the same key.
// The comparison ignores case, as registry names do, and an unchanged key leaves the block open.
HRESULT CStore::put_BaseRegistryKey(BSTR newVal)
{
    if (Unbound())
        return E_NOTIMPL;
    WCHAR Key[40];
    Store_BaseRegistryKeyOf(newVal, Key);
    // The process has one list: another key closes the block and opens that key's.
    if (ServerMapStore != nullptr && _wcsicmp(Key, ServerMapStore->BaseRegistryKey()) != 0)
        ServerMapStore->SetBaseRegistryKey(Key);
    return S_OK;
}

// In map mode the list is brought up to date first. Its status is dropped, so a rebuild that
// stopped early gives the number of maps it reached.
HRESULT CStore::get_Length(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (ShortcutMode()) {
        *pVal = ShortcutCount;
        return S_OK;
    }
    LONG Status = 0;
    RebuildIfStale(&Status);
    *pVal = Servers.GetCount();
    return S_OK;
}

// Tells whether the block holds a token at all, not whose it is. Without a block the token stays
// 0, which reads as unprotected.
HRESULT CStore::get_IsProtected(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    DWORD Token = 0;
    if (!Unbound() && ServerMapStore != nullptr)
        ServerMapStore->QueryProtection(&Token);
    *pVal = Token != 0 ? 1 : 0;
    return S_OK;
}

// The list can have empty slots, so a walk goes by capacity and skips them. With slots 0 and 2 in
// use, a start at 1 gives 2 and a start at 3 gives -1; a negative start counts as 0.
LONG CStore::UsedSlotFrom(LONG slot) const
{
    for (LONG i = slot < 0 ? 0 : slot; i < Servers.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) == S_OK)
            return i;
    }
    return -1;
}

// Must come before Next: it rebuilds a stale list and puts Position on the first used slot, or on
// -1 when there is none.
HRESULT CStore::Reset(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (ShortcutMode())
        return ShortcutReset(pRes);
    HRESULT Hr = RebuildIfStale(pRes);
    if (Hr != S_OK)
        return Hr;
    Position = UsedSlotFrom(0);
    // An empty list is no failure here, only the end of the walk.
    *pRes = Position < 0 ? StoreNoMoreItems : 0;
    return S_OK;
}

// Position is the slot about to be returned. With a single map in slot 0, Reset sets Position 0,
// the first Next returns the map with StoreNoMoreItems, and a second Next gives E_UNEXPECTED.
HRESULT CStore::Next(LONG* pRes, IServer** ppServer)
{
    if (pRes == NULL || ppServer == NULL)
        return E_POINTER;
    if (ShortcutMode())
        return ShortcutNext(pRes, ppServer, true);
    *ppServer = NULL;
    if (Position < 0)
        return E_UNEXPECTED;
    // The slot can have been emptied since Position was set; the walk then fails and does not move
    // on.
    if (Servers.GetAt(Position, ppServer) != S_OK)
        return E_FAIL;
    Position = UsedSlotFrom(Position + 1);
    *pRes = Position < 0 ? StoreNoMoreItems : 0;
    return S_OK;
}

// Property form of Next, where the HRESULT has to carry the end of the walk. S_FALSE can come with
// a valid item, the last one, which the caller still has to use and release.
HRESULT CStore::get_NextItem(IServer** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    LONG Status = 0;
    HRESULT Hr = ShortcutMode() ? ShortcutNext(&Status, pVal, false) : Next(&Status, pVal);
    if (Hr == S_OK && Status == StoreNoMoreItems)
        return S_FALSE;
    return Hr;
}

// For maps this is the position counted from 1, so 0 means there is no next item.
HRESULT CStore::get_NextPos(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = ShortcutMode() ? Shortcuts.GetPosition() : Position + 1;
    return S_OK;
}

// Makes the list match the block. The old objects are held in Previous across DeleteAll, so a map
// that is still present keeps its object and goes back in the block's order; the others are
// released at the end.
HRESULT CStore::RebuildList(LONG* pRes)
{
    Stale = FALSE;
    std::vector<LvComPtr<IServer>> Previous;
    for (int i = 0; i < Servers.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) == S_OK)
            Previous.push_back(std::move(Item));
    }
    Servers.DeleteAll();

    HRESULT Hr = S_OK;
    *pRes = 0;
    DWORD Count = ServerMapStore != nullptr ? ServerMapStore->GetEntryCount() : 0;
    DWORD Taken = 0;
    // Used entries can have gaps between them, so At runs on until Count used ones were seen. With
    // two entries at 0 and 3, At goes up to 3 while Taken reaches 2. A failing call ends the loop
    // early.
    for (DWORD At = 0; Taken < Count; At++) {
        DWORD Handle = 0;
        HRESULT Entry = ServerMapStore->GetEntryHandle(At, &Handle);
        if (FAILED(Entry))
            break;
        if (Entry != S_OK)
            continue;
        Taken++;
        LvComPtr<IServer> Server;
        // A map still in the block keeps its object, and with it its session.
        for (LvComPtr<IServer>& Kept : Previous) {
            // Kept is empty once its object was moved out, so it has to be tested before its Id is
            // read.
            if (Kept && (DWORD)InstanceIdOf(Kept.Get()) == Handle) {
                Server = std::move(Kept);
                break;
            }
        }
        if (!Server) {
            if (FAILED(NewServer(CLSCTX_INPROC_SERVER, Server.Put()))) {
                Hr = AnswerStatus(pRes, StoreNoServerObject);
                break;
            }
            LONG Loaded = 0;
            // Load finds its entry by the InstanceId, which must be set first. A map that does not
            // load is left out but already counted in Taken, so the loop still ends.
            Server->put_InstanceId((LONG)Handle);
            if (FAILED(Server->Load(&Loaded)) || Loaded != 0)
                continue;
        }
        Servers.Add(Server.Get());
    }
    return Hr;
}

// Leaves *pRes untouched when the list is current, so callers must set it themselves.
HRESULT CStore::RebuildIfStale(LONG* pRes)
{
    return Stale ? RebuildList(pRes) : S_OK;
}

// Searches the objects at hand first. On a stale list it then loads just the one map instead of
// rebuilding everything. Stale stays set, and a later rebuild finds the added object by its Handle
// and keeps it. The caller receives a reference.
HRESULT CStore::FindByInstanceId(DWORD id, IServer** out)
{
    *out = NULL;
    for (int i = 0; i < Servers.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) != S_OK)
            continue;
        if ((DWORD)InstanceIdOf(Item.Get()) == id) {
            *out = Item.Detach();
            return S_OK;
        }
    }
    if (!Stale)
        return E_FAIL;
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(NewServer(CLSCTX_INPROC_SERVER, Server.Put()));
    LONG Loaded = 0;
    Server->put_InstanceId((LONG)id);
    HRESULT Hr = Server->Load(&Loaded);
    if (Hr == S_OK && Loaded == 0 && SUCCEEDED(Servers.Add(Server.Get()))) {
        *out = Server.Detach();
        return S_OK;
    }
    return FAILED(Hr) ? Hr : E_FAIL;
}

// Reads the registry into the block and marks the list stale, so that map objects are made when
// first needed. StoreOptRebuildAtLoad makes them at once.
HRESULT CStore::Load(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (ShortcutMode())
        return ShortcutLoad(pRes);
    if (Detached())
        return AnswerStatus(pRes, StoreNothingDone);
    if (ServerMapStore == nullptr || !ServerMapStore->OpenIpcStore())
        return AnswerStatus(pRes, StoreBlockNotOpen);
    HRESULT Hr = ServerMapStore->LoadFromRegistry((Options & StoreOptForceReload) != 0, pRes);
    if (FAILED(Hr))
        return Hr;
    Loaded = TRUE;
    // GetOptions overwrites Options with the block's, so the caller's own choice about rebuilding
    // has to be saved before it.
    DWORD Before = Options;
    ServerMapStore->GetOptions(&Options);
    Stale = TRUE;
    *pRes = 0;
    if (Before & StoreOptRebuildAtLoad)
        return RebuildList(pRes);
    return S_OK;
}

bool CStore::ProtectedByOther() const
{
    // A block this process has not opened protects nothing yet: the store
    // is then refused as not loaded.
    return ServerMapStore->CheckToken(DBAccessToken) == E_ACCESSDENIED;
}

// The map's Save is to run under the store's token. The map's own token is put back whatever Save
// returns, so the object does not keep the store's.
HRESULT CStore::SaveWithToken(IServer* server, LONG* pRes)
{
    LONG Own = 0;
    server->get_DBAccessToken(&Own);
    server->put_DBAccessToken((LONG)DBAccessToken);
    HRESULT Hr = server->Save(pRes);
    server->put_DBAccessToken(Own);
    return Hr;
}

// All checks come before the first write: two maps with one index, or a block protected by another
// token, leave block and registry as they are. The registry is written only after each map was
// saved to the end with S_OK.
HRESULT CStore::Save(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (ShortcutMode())
        return ShortcutSave(pRes);
    if (Detached())
        return AnswerStatus(pRes, StoreNothingDone);
    if (!Loaded)
        return AnswerStatus(pRes, StoreNotLoaded);
    // Nothing was taken out of the block since it was loaded.
    if (Stale)
        return AnswerStatus(pRes, 0);
    // The maps are gathered without the empty slots, so the pairwise check below compares real
    // maps only.
    std::vector<LvComPtr<IServer>> Items;
    for (int i = 0; i < Servers.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) == S_OK)
            Items.push_back(std::move(Item));
    }
    HRESULT Hr = S_OK;
    bool Clash = false;
    // Compares each pair once and stops at the first match; maps with indexes 0, 3 and 3 are
    // refused at the last pair.
    for (size_t i = 0; i < Items.size() && !Clash; i++)
        for (size_t j = i + 1; j < Items.size() && !Clash; j++)
            Clash = MapIndexOf(Items[i].Get()) == MapIndexOf(Items[j].Get());
    if (Clash)
        Hr = AnswerStatus(pRes, StoreSameMapIndex);
    else if (ProtectedByOther())
        Hr = AnswerStatus(pRes, StoreProtectedByOther);
    for (size_t i = 0; i < Items.size() && Hr == S_OK; i++)
        Hr = SaveWithToken(Items[i].Get(), pRes);
    Items.clear();
    if (Hr != S_OK || Clash)
        return Hr;
    return ServerMapStore->SaveToRegistry(DBAccessToken, pRes);
}

// Puts the map into the first free slot, gives it an index no other map has and, unless detached,
// saves it to the block and enters it in the logon table. The registry is not written until Save.
HRESULT CStore::Add(IDispatch* pServer, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pServer == NULL)
        return E_INVALIDARG;
    if (ShortcutMode())
        return ShortcutAdd(pServer, pRes);
    LvComPtr<IServer> Server;
    if (FAILED(pServer->QueryInterface(IID_IServer, Server.PutVoid())))
        return E_INVALIDARG;
    HRESULT Hr = S_OK;
    if (!Detached()) {
        if (ProtectedByOther())
            Hr = AnswerStatus(pRes, StoreProtectedByOther);
        else if (!Loaded)
            Hr = AnswerStatus(pRes, StoreNotLoaded);
    }
    if (Hr == S_OK)
        Hr = RebuildIfStale(pRes);
    // Without a gap the slot is the one after the last, so Slot equals the capacity and is checked
    // against StoreMaxMaps.
    int Slot = Servers.GetCapacity();
    for (int i = 0; i < Servers.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) != S_OK) {
            Slot = i;
            break;
        }
    }
    if (Hr == S_OK && Servers.GetCapacity() > 0 && Slot >= StoreMaxMaps)
        Hr = AnswerStatus(pRes, StoreNoMoreItems);
    if (Hr != S_OK)
        return Hr;
    // The slot is the index unless another map holds it: then the smallest
    // index that none holds.
    SHORT Index = (SHORT)Slot;
    auto Taken = [&](SHORT index) {
        for (int i = 0; i < Servers.GetCapacity(); i++) {
            LvComPtr<IServer> Item;
            if (Servers.GetAt(i, Item.Put()) != S_OK)
                continue;
            if (MapIndexOf(Item.Get()) == index)
                return true;
        }
        return false;
    };
    // Slot and index can differ: with index 0 in slot 0, slot 1 free and index 1 in slot 2, the
    // new map goes to slot 1, finds 1 taken and gets index 2. This runs before the map is in the
    // list, where its old index would count as taken.
    if (Taken(Index))
        for (Index = 0; Index < StoreMaxMaps && Taken(Index); Index++) {
        }
    LV_RETURN_IF_FAILED(Servers.Add(Server.Get(), &Slot));
    Server->put_MapIndex(Index);
    if (FolderTypeOf(Server.Get()) == ServerMapFolder)
        Server->put_FolderHandle(Index);
    if (!Detached()) {
        if (SaveWithToken(Server.Get(), pRes) != S_OK)
            return AnswerStatus(pRes, StoreSaveFailed);
        // Places in the logon table go by slot number, the same number Remove later gives to
        // ReleasePlace.
        LogonTable.SetPlace(Slot, (DWORD)InstanceIdOf(Server.Get()));
        LONG LoggedOn = 0;
        if (Server->get_IsLoggedOn(&LoggedOn) == S_OK && LoggedOn != 0) {
            // An already logged-on map is counted in the table if it is of the map type or has no
            // host server; an item that belongs to a host is not.
            if (FolderTypeOf(Server.Get()) == ServerMapFolder || HostServerOf(Server.Get()) == 0)
                LogonTable.AddToPlace(Slot, 1, NULL);
            LONG Refreshed = 0;
            Server->UpdateUserInfo(AddUserInfoFlags, &Refreshed);
        }
    }
    return AnswerStatus(pRes, 0);
}

// Takes the map out of the list and, unless detached, out of the logon table and the block. The
// checks run in order and the first refusal stands; nothing is changed before the map was found.
HRESULT CStore::Remove(IDispatch* pServer, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pServer == NULL)
        return E_INVALIDARG;
    if (ShortcutMode())
        return ShortcutRemove(pServer, pRes);
    LvComPtr<IServer> Server;
    if (FAILED(pServer->QueryInterface(IID_IServer, Server.PutVoid())))
        return E_INVALIDARG;
    HRESULT Hr = S_OK;
    if (!Detached()) {
        if (ProtectedByOther())
            Hr = AnswerStatus(pRes, StoreProtectedByOther);
        else if (!Loaded)
            Hr = AnswerStatus(pRes, StoreNotLoaded);
    }
    // Under this option a map must be logged out to be removed. Session flags that cannot be read
    // count as not logged out.
    LONG Session = 0;
    if (Hr == S_OK && (Options & StoreOptRemoveLoggedOut) != 0 &&
        (FAILED(Server->get_SessionFlags(&Session)) || (Session & SessionLoggedOut) == 0))
        Hr = AnswerStatus(pRes, StoreNotLoggedOut);
    if (Hr == S_OK)
        Hr = RebuildIfStale(pRes);
    int Slot = -1;
    LvComPtr<IServer> Item;
    LONG CompareFlags = (Options & StoreOptCompareHandles) != 0 ? CompareByHandle : 0;
    // The object passed in need not be the one in the list: Compare decides, by the Handle alone
    // with StoreOptCompareHandles. Order starts at 1, so a failed Compare is no match. After the
    // loop Item holds the match.
    for (int i = 0; Hr == S_OK && Slot < 0 && i < Servers.GetCapacity(); i++) {
        if (Servers.GetAt(i, Item.Put()) != S_OK)
            continue;
        LONG Order = 1;
        if (SUCCEEDED(Server->Compare(Item.Get(), CompareFlags, &Order)) && Order == 0)
            Slot = i;
        else
            Item.Reset();
    }
    Server.Reset();
    if (Hr != S_OK)
        return Hr;
    if (Slot < 0)
        return AnswerStatus(pRes, StoreNotInStore);

    if (!Detached()) {
        // Type and Id are read before the entry goes, because the steps after RemoveEntry still
        // need them.
        SHORT Type = FolderTypeOf(Item.Get());
        DWORD Id = (DWORD)InstanceIdOf(Item.Get());
        LogonTable.ReleasePlace(Slot);
        ServerMapStore->RemoveEntry(DBAccessToken, Id);
        if (Type == ServerMapFolder) {
            std::u16string Host = HostOf(Item.Get());
            bool HostShared = false;
            for (int i = 0; i < Servers.GetCapacity(); i++) {
                LvComPtr<IServer> Other;
                if (i == Slot || Servers.GetAt(i, Other.Put()) != S_OK)
                    continue;
                // Items that named this map as their host are detached from it, so that none
                // refers to an Id that is gone.
                if (FolderTypeOf(Other.Get()) != ServerMapFolder && (DWORD)HostServerOf(Other.Get()) == Id)
                    Other->put_HostServer(0);
                // Every other entry is looked at, not just those of the map type: any of them with
                // the same host text keeps the remembered user alive.
                HostShared = HostShared || HostOf(Other.Get()) == Host;
            }
            SchemaCache_DeleteServerFiles((LONG)Id);
            // The user remembered for the host goes with its last map.
            if (!Host.empty() && !HostShared) {
                // Host is not empty here. An empty one would leave the path at the parent key,
                // which holds the users of all hosts.
                std::u16string Path = u"LvOstra\\User\\" + Host;
                LVClientRegistryKey Key(Path.c_str());
                RegDeleteTreeW(Key.GetRoot(), Key.GetPath());
            }
        }
    }
    Item.Reset();
    Servers.RemoveAt(Slot);
    return AnswerStatus(pRes, 0);
}

// On success the store keeps the new token, which Save, Add and Remove then pass on. When access
// is denied, a store that already holds a token answers StoreNothingDone and one without a token
// StoreProtectedByOther.
HRESULT CStore::Protect(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (Unbound())
        return AnswerStatus(pRes, StoreNothingDone);
    *pRes = 0;
    DWORD Token = 0;
    HRESULT Hr = ServerMapStore->Protect(&Token);
    if (Hr == S_OK) {
        DBAccessToken = Token;
        return S_OK;
    }
    if (Hr == E_ACCESSDENIED)
        return AnswerStatus(pRes, DBAccessToken != 0 ? StoreNothingDone : StoreProtectedByOther);
    return AnswerStatus(pRes, StoreBlockUnusable);
}

// Tries the store's own token first. S_FALSE from the block still clears the token here, since it
// has no further use.
HRESULT CStore::Unprotect(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (Unbound())
        return AnswerStatus(pRes, StoreNothingDone);
    *pRes = 0;
    HRESULT Hr = ServerMapStore->Unprotect(DBAccessToken);
    if (Hr == S_OK) {
        DBAccessToken = 0;
        return S_OK;
    }
    if (Hr == S_FALSE) {
        DBAccessToken = 0;
        return AnswerStatus(pRes, StoreNothingDone);
    }
    if (Hr != E_ACCESSDENIED)
        return AnswerStatus(pRes, StoreBlockUnusable);
    // With StoreOptUnprotectAny the current token is read from the block and used in place of the
    // store's own; without it the protection of another store stays.
    if ((Options & StoreOptUnprotectAny) == 0)
        return AnswerStatus(pRes, StoreProtectedByOther);
    DWORD Current = 0;
    ServerMapStore->QueryProtection(&Current);
    if (FAILED(ServerMapStore->Unprotect(Current)))
        return AnswerStatus(pRes, StoreBlockUnusable);
    DBAccessToken = 0;
    return S_OK;
}

HRESULT CStore::get_DBAccessToken(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = Unbound() ? 0 : (LONG)DBAccessToken;
    return Unbound() ? S_FALSE : S_OK;
}

// -1 means that the block could not be opened, while an unbound store answers 0; both come with
// S_FALSE.
HRESULT CStore::get_LockCount(SHORT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (Unbound()) {
        *pVal = 0;
        return S_FALSE;
    }
    *pVal = -1;
    if (ServerMapStore == nullptr || !ServerMapStore->OpenIpcStore())
        return S_FALSE;
    *pVal = (SHORT)ServerMapStore->GetLockCount();
    return S_OK;
}

HRESULT CStore::put_LockCount(SHORT newVal)
{
    if (Unbound())
        return E_NOTIMPL;
    if (ServerMapStore == nullptr || !ServerMapStore->OpenIpcStore())
        return S_FALSE;
    ServerMapStore->SetLockCount((WORD)newVal);
    return S_OK;
}

// Logs off all maps in the list; despite the name, the list and the block stay as they are. An
// empty list is loaded first, so that a store just created reaches the maps too.
HRESULT CStore::Close(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (ShortcutMode())
        return ShortcutClose(pRes);
    if (Servers.GetCount() == 0) {
        HRESULT Hr = Load(pRes);
        if (Hr == S_OK)
            Hr = RebuildIfStale(pRes);
        if (Hr != S_OK)
            return Hr;
    }
    *pRes = StoreNothingDone;
    for (int i = 0; i < Servers.GetCapacity(); i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) != S_OK)
            continue;
        LONG Own = 0;
        Item->get_Options(&Own);
        // The extra bits hold for this one Logoff. The map's Options go back before the result is
        // checked, so a failure does not leave them changed.
        Item->put_Options(Own | CloseLogoffOptions);
        HRESULT Hr = Item->Logoff(pRes);
        Item->put_Options(Own);
        LV_RETURN_IF_FAILED(Hr);
    }
    return S_OK;
}

// Copies the settings and the token, then fills the new list with the same map objects, not with
// new ones: a change to a map shows in both stores. Shortcut stores cannot be cloned.
HRESULT CStore::Clone(IStore** ClonedStore)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ClonedStore));
    if (ShortcutMode())
        return E_NOTIMPL;
    LvComPtr<CStore> Copy;
    Copy.Attach(new (std::nothrow) CStore);
    if (!Copy)
        return E_OUTOFMEMORY;
    Copy->SafetyOptions = SafetyOptions;
    Copy->Options = Options;
    Copy->DBAccessToken = DBAccessToken;
    Copy->Position = Position;
    Copy->Stale = Stale;
    HRESULT Hr = S_OK;
    for (int i = 0; i < Servers.GetCapacity() && SUCCEEDED(Hr); i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) != S_OK)
            continue;
        Hr = Copy->Servers.Add(Item.Get());
    }
    if (SUCCEEDED(Hr))
        Hr = Copy->QueryInterface(IID_IStore, (void**)ClonedStore);
    return Hr;
}

// One option is kept at a time. NULL or empty Text asks for it whatever its name; other text must
// match exactly, including case. Without a match *pVal is -1, or 0 for an unbound store, with
// S_FALSE.
HRESULT CStore::get_SelectDialogOption(BSTR Text, VARIANT Flags, LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = Unbound() ? 0 : -1;
    if (Unbound())
        return S_FALSE;
    if (SelectOption == nullptr || (Text != NULL && *Text != 0 && wcscmp(Text, SelectOption->Text) != 0))
        return S_FALSE;
    *pVal = SelectOption->State;
    return S_OK;
}

// The old option is freed before the new text is looked at, so empty text clears it and returns
// S_FALSE. Flags of another type than VT_I4 or VT_I2 are stored as 0.
HRESULT CStore::put_SelectDialogOption(BSTR Text, VARIANT Flags, LONG newVal)
{
    if (Unbound())
        return E_NOTIMPL;
    if (SelectOption != nullptr) {
        SysFreeString(SelectOption->Text);
        delete SelectOption;
        SelectOption = nullptr;
    }
    if (Text == NULL || *Text == 0)
        return S_FALSE;
    LvBstr Copy(Text);
    auto* Option = Copy.Get() != NULL ? new (std::nothrow) StoreSelectOption{Copy.Get(), newVal, 0} : nullptr;
    if (Option == nullptr)
        return E_OUTOFMEMORY;
    // Ownership of the BSTR passes to the option only now that the allocation succeeded; before
    // that, Copy would still free it.
    Copy.Detach();
    Option->Flags = Flags.vt == VT_I4 ? Flags.lVal : Flags.vt == VT_I2 ? Flags.iVal : 0;
    SelectOption = Option;
    return S_OK;
}
