// The Store class: the user's list of server maps as Server objects, read
// from the shared block and written back through it, or in shortcut mode
// the shortcuts of one map kept below its registry entry. Its members live
// in files by concern: store.cpp (frame, list, load, save, add, remove,
// protection, clone), storefind.cpp (Find), storecanadd.cpp (the rules of
// a new map), shortcutstore.cpp (shortcut mode), storestream.cpp (the
// stream form) and storelater.cpp (the selection dialog).
#pragma once

#include "lvservermap.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"

typedef MyIDispatchImpl<IStore, IID_IStore, LIBID_LVServerMap> StoreBase;

// Bits of Options.
constexpr DWORD StoreOptCompareHandles = 0x1;
constexpr DWORD StoreOptRemoveLoggedOut = 0x100;
constexpr DWORD StoreOptRebuildAtLoad = 0x1000;
constexpr DWORD StoreOptUnprotectAny = 0x20000;
constexpr DWORD StoreOptForceReload = 0x40000;
constexpr DWORD StoreOptShortcuts = 0x40000000;
constexpr DWORD StoreOptDetached = 0x80000000;

// Statuses of the methods.
constexpr LONG StoreNothingDone = 1;
constexpr LONG StoreCancelled = 2;
constexpr LONG StoreNoMoreItems = 259;
constexpr LONG StoreNotInStore = 1168;
constexpr LONG StoreSaveFailed = -1;
constexpr LONG StoreNoServerObject = -300;
constexpr LONG StoreNotLoaded = -500;
constexpr LONG StoreBlockUnusable = -501;
constexpr LONG StoreProtectedByOther = -503;
constexpr LONG StoreNotLoggedOut = -505;
constexpr LONG StoreBlockNotOpen = -600;
constexpr LONG StoreNoMaps = -604;
constexpr LONG StoreSameMapIndex = -605;

// The maps a store holds at most.
constexpr int StoreMaxMaps = 128;

// The record the selection dialog shows as a check box.
struct StoreSelectOption {
    BSTR Text;
    LONG State;
    LONG Flags;
};

class CStore : public StoreBase, public IPersistStream, public IObjectSafety {
public:
    CStore() = default;
    ~CStore() override;

    // One IUnknown for every face.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return StoreBase::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return StoreBase::AddRef(); }
    ULONG Release() override { return StoreBase::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    // The object behind an IStore of this class; NULL for another's.
    static CStore* FromInterface(IUnknown* object);
    // Makes the store the shortcut store of owner (one reference held).
    HRESULT SetShortcutOwner(IServer* owner);

    // IObjectSafety: no option is offered, so no script may count the
    // object safe (the store writes the user's maps).
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override;
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override;

    // IPersistStream (storestream.cpp)
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // IStore
    HRESULT get_Options(LONG* pVal) override;
    HRESULT put_Options(LONG newVal) override;
    HRESULT get_BaseRegistryKey(BSTR* pVal) override;
    HRESULT put_BaseRegistryKey(BSTR newVal) override;
    HRESULT get_Length(LONG* pVal) override;
    HRESULT get_IsProtected(LONG* pVal) override;
    HRESULT Reset(LONG* pRes) override;
    HRESULT Next(LONG* pRes, IServer** ppServer) override;
    HRESULT Find(VARIANT* vCriteria, LONG Flags, IServer** ppServer) override;    // storefind.cpp
    HRESULT Load(LONG* pRes) override;
    HRESULT Save(LONG* pRes) override;
    HRESULT Add(IDispatch* pServer, LONG* pRes) override;
    HRESULT Remove(IDispatch* pServer, LONG* pRes) override;
    HRESULT Protect(LONG* pRes) override;
    HRESULT Unprotect(LONG* pRes) override;
    HRESULT CanAdd(IDispatch* pServer, LONG lFlags, LONG* pRes) override;    // storecanadd.cpp
    HRESULT DoSelectDialog(LONG lWnd, BSTR strTitle, BSTR strDescript, BSTR strHelpFile, LONG lHelpIndex,
                           LONG lFlags, LONG* pRes) override;    // storelater.cpp
    HRESULT get_DBAccessToken(LONG* pVal) override;
    HRESULT get_NextItem(IServer** pVal) override;
    HRESULT get_NextPos(LONG* pVal) override;
    HRESULT get_LockCount(SHORT* pVal) override;
    HRESULT put_LockCount(SHORT newVal) override;
    HRESULT Close(LONG* pRes) override;
    HRESULT Clone(IStore** ClonedStore) override;
    HRESULT get_SelectDialogOption(BSTR Text, VARIANT Flags, LONG* pVal) override;
    HRESULT put_SelectDialogOption(BSTR Text, VARIANT Flags, LONG newVal) override;

    // Rebuilds the list from the shared block, keeping the Server objects
    // of maps still there; S_FALSE with status -300 when a Server object
    // cannot be made.
    HRESULT RebuildList(LONG* pRes);
    // Rebuilds the list when it is stale; the rebuild's answer, else S_OK.
    HRESULT RebuildIfStale(LONG* pRes);
    // The Server object of a map Handle, loaded into the list when the list
    // is stale; E_FAIL when there is none.
    HRESULT FindByInstanceId(DWORD id, IServer** out);
    // A new Server object; the creation's answer.
    static HRESULT NewServer(DWORD context, IServer** out);
    // Whether the shared block carries another store's protection.
    bool ProtectedByOther() const;
    // Saves one map with the store's token in place of its own.
    HRESULT SaveWithToken(IServer* server, LONG* pRes);

    bool ShortcutMode() const { return (Options & StoreOptShortcuts) != 0; }
    bool Detached() const { return (Options & StoreOptDetached) != 0; }
    // Either high bit: not bound to the shared block.
    bool Unbound() const { return (Options & (StoreOptShortcuts | StoreOptDetached)) != 0; }

    CObjCollection<IServer> Servers;
    LONG Position = -1;
    DWORD Options = 0;
    DWORD DBAccessToken = 0;
    StoreSelectOption* SelectOption = nullptr;
    BOOL Stale = FALSE;
    BOOL Loaded = FALSE;
    DWORD SafetyOptions = 0;

    // Shortcut mode (shortcutstore.cpp).
    IServer* Owner = NULL;
    CObjCollection<IServer> Shortcuts;
    LONG ShortcutCount = 0;
    HRESULT ShortcutLoad(LONG* pRes);
    HRESULT ShortcutSave(LONG* pRes);
    HRESULT ShortcutAdd(IDispatch* pServer, LONG* pRes);
    HRESULT ShortcutRemove(IDispatch* pServer, LONG* pRes);
    HRESULT ShortcutReset(LONG* pRes);
    // NextItem walks without the position test of Next.
    HRESULT ShortcutNext(LONG* pRes, IServer** ppServer, bool checkPosition);
    HRESULT ShortcutFind(VARIANT* vCriteria, LONG Flags, IServer** ppServer);
    HRESULT ShortcutClose(LONG* pRes);

private:
    // The first used slot from slot, -1 when none follows.
    LONG UsedSlotFrom(LONG slot) const;
    // The stream form of the server list (storestream.cpp).
    HRESULT LoadServers(IStream* stream, DWORD version, DWORD count, DWORD loadFlags);
};

// A new store in shortcut mode owned by owner.
HRESULT Store_NewShortcutStore(IServer* owner, IStore** out);

// The process's base registry key of the server list, as put
// BaseRegistryKey gives it: the default for an empty text, "<text>\Servers"
// for a short text without a backslash, else the text cut to 39 characters.
void Store_BaseRegistryKeyOf(const WCHAR* text, WCHAR (&key)[40]);
