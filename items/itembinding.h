// The item's binding to its server: the gateway handler that carries its
// requests and the server-map Server object, found by the item's
// server-map id in the store. The server-map objects are reached by member
// name, so that the item relies on nothing of their layout.
#pragma once

#include "items/itemobj.h"

// Failures of the binding, given through an out argument or as the result
// of OpenGateway.
constexpr LONG ItemBindNoBinding = -201;       // no gateway handler and no Server object
constexpr LONG ItemBindNoStore = -202;         // no store, or no gateway handler from the server
constexpr LONG ItemBindNoServerMap = -221;     // no server map of the item's id
constexpr LONG ItemBindNoServerMapId = -222;
constexpr LONG ItemBindLogonFailed = -500;     // without a status
constexpr LONG ItemBindLogonRefused = -1;      // logon status 2
constexpr LONG ItemBindLogonOther = -103;
constexpr LONG ItemBindLogonAccount = -104;    // logon status -600 or -501

// LVGatewayMode bits read by the binding.
constexpr DWORD ItemModeErrorUI = 0x1;
constexpr DWORD ItemModeErrorUI2 = 0x10000;
constexpr DWORD ItemModeWwwAuth = 0x100000;
constexpr DWORD ItemModeKeepGateway = 0x10000000;    // the handler is not handed to other items

// The server-map store class (from the server map library's generated ids).
extern const CLSID CLSID_Store;

// Whether a store key names a key below the client's own key: a relative
// path of plain names (none empty, none "." or "..", none starting with "."),
// as the store resolves it below the client key.
bool ItemStoreKey_IsBelowClientKey(const WCHAR* key);
// The store, loaded; with Options 0x20 at the key of the item's attribute
// "LVServer StoreRegistryKey". The store is the caller's.
HRESULT LvOpenServerMapStore(IDispatch** store, CItemObj* item, LONG* error);

// The binding's error out arguments take the ItemBind* codes.

// The Server object of a server-map id from the store.
HRESULT OpenServerMapById(LONG id, IDispatch** server, CItemObj* item, LONG* error);

// The attached Server object, else the one of LVServerMapId.
HRESULT GetServerMap(CItemObj* item, IDispatch** server, LONG* error);

// The attached handler, else one opened by the logged-on Server object;
// 0 or an ItemBind* code.
LONG GetGateway(LONG* folderHandle, CItemObj* item, IDispatch** gateway);

// Hands the server-map id, Server object, gateway mode and (unless the
// mode keeps it) the handler to another item; 1 when the handler's
// hand-over failed.
LONG CopyServerBinding(CItemObj* item, IItemObj* target);
