/*
 * Settles which server and which gateway handler an item talks to, and manages the pointers the
 * item holds to both. An attached object comes first; without one, the item's server-map id is
 * looked up in the store, the Server object found there is logged on where needed, and its Open
 * call yields the handler. Whether the item owns an attached pointer is not visible in the pointer
 * itself but in m_options, through ItemOptHoldsGateway and ItemOptHoldsServer, so pointer and flag
 * have to change together. Failures travel as ItemBind* codes, beside an HRESULT or in place of
 * one.
 */
#include "items/itembinding.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"

namespace {

// Find's flags for an instance id.
constexpr LONG FindByInstance = (LONG)0x80000020;

VARIANT Long(LONG value)
{
    VARIANT Value;
    Value.vt = VT_I4;
    Value.lVal = value;
    return Value;
}

// A number property read by name; 0 when it cannot be read.
LONG NumberOf(IDispatch* object, const WCHAR* name)
{
    LvVariant Value;
    // A failed read and a stored 0 look alike to the callers, so a missing FolderType, Options or
    // WWWAuth simply counts as 0.
    return SUCCEEDED(Dispatch_GetProperty(object, name, VT_I4, Value.Put())) && Value.Value.vt == VT_I4 ? Value.Value.lVal : 0;
}

// Clears the caller's pointer as well, so that a failing call leaves no released object in its out
// argument.
void ReleaseOut(IDispatch*& object)
{
    if (object != NULL)
        object->Release();
    object = NULL;
}

}  // namespace

bool ItemStoreKey_IsBelowClientKey(const WCHAR* key)
{
    if (key == NULL || *key == 0)
        return false;
    const WCHAR* Part = key;
    // Each backslash, and also the terminator, closes the name begun at Part, so the last name
    // gets the same test as the others. "a\b" passes; "\a", "a\" and "a\\b" fail on an empty name,
    // and "a\..\b" fails on the dot.
    for (const WCHAR* At = key;; At++) {
        if (*At == u'\\' || *At == 0) {
            size_t Length = (size_t)(At - Part);
            // An empty name would reach the root; one starting with "." names
            // the client key's parents or the root itself.
            if (Length == 0 || *Part == u'.')
                return false;
            if (*At == 0)
                return true;
            Part = At + 1;
        } else if (*At == u'/' || *At == u':') {
            return false;
        }
    }
}

HRESULT LvOpenServerMapStore(IDispatch** store, CItemObj* item, LONG* error)
{
    *store = NULL;
    LvComPtr<IDispatch> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Store.PutVoid()))) {
        *error = ItemBindNoStore;
        return E_FAIL;
    }
    const WCHAR* Key = NULL;
    // The attribute counts only with the option set, a record present and a text that is not
    // empty; otherwise the store is loaded from its own default place.
    if ((item->m_options & ItemOptStoreKeyAttribute) && item->m_infoBlock != NULL &&
        LvxInfo_GetString(item->m_infoBlock, u"LVServer StoreRegistryKey", &Key) == 0 && Key != NULL && *Key != 0) {
        // A record may come from anywhere: its key must stay below the client's.
        if (!ItemStoreKey_IsBelowClientKey(Key)) {
            *error = ItemBindNoStore;
            return E_ACCESSDENIED;
        }
        LvVariant Text;
        Text.Value.vt = VT_BSTR;
        Text.Value.bstrVal = SysAllocString(Key);
        // The key is set before Load is called, and a store that refuses it ends the call here
        // instead of being loaded without the item's key.
        HRESULT Hr = Dispatch_PutProperty(Store.Get(), u"BaseRegistryKey", Text.Value);
        if (FAILED(Hr)) {
            *error = ItemBindNoStore;
            return Hr;
        }
    }
    HRESULT Hr = Dispatch_CallForNumber(Store.Get(), u"Load", {}, error);
    // S_FALSE would pass a FAILED test in the callers, so it becomes E_FAIL and the store is not
    // handed out.
    if (FAILED(Hr) || Hr == S_FALSE)
        return FAILED(Hr) ? Hr : E_FAIL;
    *store = Store.Detach();
    return S_OK;
}

HRESULT OpenServerMapById(LONG id, IDispatch** server, CItemObj* item, LONG* error)
{
    *server = NULL;
    if (id == 0) {
        *error = ItemBindNoServerMapId;
        return E_INVALIDARG;
    }
    LvComPtr<IDispatch> Store;
    LV_RETURN_IF_FAILED(LvOpenServerMapStore(Store.Put(), item, error));
    HRESULT Hr = Dispatch_CallForObject(Store.Get(), u"Find", {Long(id), Long(FindByInstance)}, server);
    Store.Reset();
    // Find can also succeed without an object. That counts as not found, and a success code is
    // turned into E_FAIL so that callers testing FAILED notice it.
    if (Hr != S_OK || *server == NULL) {
        ReleaseOut(*server);
        *error = ItemBindNoServerMap;
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    *error = 0;
    return S_OK;
}

HRESULT GetServerMap(CItemObj* item, IDispatch** server, LONG* error)
{
    *server = NULL;
    *error = ItemBindNoBinding;
    if (item->m_server != NULL) {
        // If the attached object refuses IDispatch, the error stays at ItemBindNoBinding; the id
        // is not tried as a second choice.
        HRESULT Hr = item->m_server->QueryInterface(IID_IDispatch, (void**)server);
        if (SUCCEEDED(Hr))
            *error = 0;
        return Hr;
    }
    HRESULT Hr = OpenServerMapById(item->m_serverMapId, server, item, error);
    // Positive codes are successes other than S_OK: an S_FALSE (1) would become E_FAIL, while S_OK
    // and the negative failures pass unchanged.
    return Hr > 0 ? E_FAIL : Hr;
}

LONG GetGateway(LONG* folderHandle, CItemObj* item, IDispatch** gateway)
{
    *gateway = NULL;
    if (folderHandle != NULL)
        *folderHandle = 0;
    // An attached handler is returned without any logon, and the folder handle then stays 0.
    // QueryInterface gives the caller a reference of its own, whether or not the item owns the
    // handler.
    if (item->m_gateway != NULL)
        return SUCCEEDED(item->m_gateway->QueryInterface(IID_IGatewayHandler, (void**)gateway)) ? 0
                                                                                                : ItemBindNoBinding;
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    if (FAILED(GetServerMap(item, Server.Put(), &Error)))
        return Error != 0 ? Error : ItemBindNoBinding;
    LONG Result = 0;
    if (folderHandle != NULL) {
        // Only folder types 2 and 20 report their handle; for another type, or one that cannot be
        // read, the caller gets 0.
        LONG Folder = NumberOf(Server.Get(), u"FolderType");
        *folderHandle = Folder == 2 || Folder == 20 ? NumberOf(Server.Get(), u"FolderHandle") : 0;
    }
    bool SkipLogon;
    {
        LvVariant CanLogon;
        LvBstr CanLogonName(u"LVServer CanLogon");
        // Only a property that is present, boolean and false skips the logon. A missing one, or
        // one of another type, leads to the normal logon.
        SkipLogon = item->get_CustomProp(CanLogonName.Get(), LvxTypeBoolean, CanLogon.Put()) == S_OK &&
                    CanLogon.Value.vt == VT_BOOL && !CanLogon.Value.boolVal;
    }
    if (SkipLogon) {
        // This replaces the Server object's Options as a whole, whereas the logon path below adds
        // its bits to the present value.
        Dispatch_PutProperty(Server.Get(), u"Options", Long(0x1000));
    } else {
        DWORD Mode = item->m_gatewayMode;
        if (Mode & (ItemModeErrorUI | ItemModeErrorUI2)) {
            // The present Options are read first so that their other bits survive, and are written
            // back before Logon is called. With both mode bits set and Options 0x1, the result is
            // 0x1 | 0x4000 | 0x8000 | 0x20000 = 0x2C001.
            DWORD Options = (DWORD)NumberOf(Server.Get(), u"Options");
            if (Mode & ItemModeErrorUI)
                Options |= 0x4000;
            if (Mode & ItemModeErrorUI2)
                Options |= 0x8000;
            if ((Mode & ItemModeErrorUI) && (Mode & ItemModeErrorUI2))
                Options |= 0x20000;
            Dispatch_PutProperty(Server.Get(), u"Options", Long((LONG)Options));
        }
        LONG Status = 0;
        // Statuses 0 and 5 both let the open go on; the remaining ones end in a logon code and
        // leave the gateway NULL.
        if (FAILED(Dispatch_CallForNumber(Server.Get(), u"Logon", {}, &Status)))
            Result = ItemBindLogonFailed;
        else if (Status == 2)
            Result = ItemBindLogonRefused;
        else if (Status == -600 || Status == -501)
            Result = ItemBindLogonAccount;
        else if (Status != 0 && Status != 5)
            Result = ItemBindLogonOther;
    }
    if (Result == 0) {
        if (FAILED(Dispatch_CallForObject(Server.Get(), u"Open", {}, gateway)) || *gateway == NULL) {
            ReleaseOut(*gateway);
            Result = ItemBindNoStore;
        }
    }
    if (Result == 0) {
        // The bit is only ever added here, so it stays with the item and reaches other items
        // through CopyServerBinding.
        if (!(item->m_gatewayMode & ItemModeWwwAuth) && NumberOf(Server.Get(), u"WWWAuth") != 0)
            item->m_gatewayMode |= ItemModeWwwAuth;
        // The handler shows progress and asks about clashes through the item's objects.
        IDispatch* Settings = NULL;
        // Settings borrows the pointer held in Got, so Got must stay unchanged until the loop
        // below is done.
        LvVariant Got;
        if ((item->m_statusObject != NULL || item->m_errorReport != NULL || item->m_nameConflictResolver != NULL) &&
            SUCCEEDED(Dispatch_GetProperty(*gateway, u"GatewaySettings", VT_DISPATCH, Got.Put())) &&
            Got.Value.vt == VT_DISPATCH)
            Settings = Got.Value.pdispVal;
        const struct {
            IUnknown* Object;
            const WCHAR* Name;
        } Held[] = {{item->m_statusObject, u"StatusObject"},
                    {item->m_errorReport, u"ErrorReportObject"},
                    {item->m_nameConflictResolver, u"NameConflictResolver"}};
        // Objects the item lacks are passed over, and a property that cannot be set does not fail
        // the open: the handler is already usable and Result stays 0.
        for (const auto& H : Held) {
            LvVariant Value;
            if (Settings != NULL && H.Object != NULL &&
                SUCCEEDED(H.Object->QueryInterface(IID_IDispatch, (void**)&Value.Value.pdispVal))) {
                // The type is set only once the pointer is valid, so that after a refused
                // QueryInterface the holder does not take its content for an object.
                Value.Value.vt = VT_DISPATCH;
                Dispatch_PutProperty(Settings, H.Name, Value.Value);
            }
        }
    }
    return Result;
}

HRESULT CItemObj::AttachGateway(IDispatch* pGatewayDisp, VARIANT_BOOL bAutoRelease)
{
    if (pGatewayDisp == NULL)
        return E_POINTER;
    // Only a reference the item owns is released; a borrowed handler is just forgotten. This has
    // to precede the flag change below, which describes the new handler.
    if (m_gateway != NULL && (m_options & ItemOptHoldsGateway))
        m_gateway->Release();
    m_gateway = NULL;
    if (bAutoRelease)
        m_options |= ItemOptHoldsGateway;
    else
        m_options &= ~ItemOptHoldsGateway;
    HRESULT Hr = pGatewayDisp->QueryInterface(IID_IGatewayHandler, (void**)&m_gateway);
    if (FAILED(Hr)) {
        m_gateway = NULL;
        return Hr;
    }
    // Without automatic release the caller keeps the handler alive.
    if (!bAutoRelease)
        m_gateway->Release();
    return Hr;
}

HRESULT CItemObj::DetachGateway(IDispatch** ppGatewayDisp)
{
    if (ppGatewayDisp == NULL)
        return E_POINTER;
    *ppGatewayDisp = NULL;
    if (m_gateway == NULL)
        return E_UNEXPECTED;
    // The caller owns what it is handed: an unowned pointer gets its reference here.
    *ppGatewayDisp = m_gateway;
    if (!(m_options & ItemOptHoldsGateway))
        m_gateway->AddRef();
    // An owned reference moves to the caller, so the flag is dropped without a Release.
    m_options &= ~ItemOptHoldsGateway;
    m_gateway = NULL;
    return S_OK;
}

HRESULT CItemObj::AttachServerMap(IDispatch* pServerDisp, VARIANT_BOOL bAutoRelease)
{
    if (pServerDisp == NULL)
        return E_POINTER;
    if (m_server != NULL && (m_options & ItemOptHoldsServer))
        m_server->Release();
    m_server = NULL;
    if (bAutoRelease)
        m_options |= ItemOptHoldsServer;
    else
        m_options &= ~ItemOptHoldsServer;
    // QueryInterface adds a reference, which is kept with automatic release and given back at once
    // without it. An object that is no IServer leaves nothing attached, yet the result is still
    // S_OK. The branch below is also reached by a server that was kept, hence its NULL test.
    if (SUCCEEDED(pServerDisp->QueryInterface(IID_IServer, (void**)&m_server)) && !bAutoRelease)
        m_server->Release();
    else if (m_server == NULL)
        m_options &= ~ItemOptHoldsServer;
    return S_OK;
}

HRESULT CItemObj::DetachServerMap(IDispatch** ppServerDisp)
{
    if (ppServerDisp == NULL)
        return E_POINTER;
    *ppServerDisp = NULL;
    if (m_server == NULL)
        return E_UNEXPECTED;
    // The caller's reference is taken before the item's own is released, so the object survives
    // the hand-over.
    HRESULT Hr = m_server->QueryInterface(IID_IDispatch, (void**)ppServerDisp);
    if (m_options & ItemOptHoldsServer)
        m_server->Release();
    m_server = NULL;
    return Hr;
}

HRESULT CItemObj::get_Server(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    LONG Error = 0;
    return GetServerMap(this, pVal, &Error);
}

HRESULT CItemObj::put_Server(IDispatch* newVal)
{
    {
        // Old receives the former server and lets it go at the end of the block. With nothing
        // attached the detach fails, which does not matter here. The former server is gone even if
        // newVal is refused below.
        LvComPtr<IDispatch> Old;
        DetachServerMap(Old.Put());
    }
    if (newVal == NULL) {
        m_serverMapId = 0;
        return S_FALSE;
    }
    {
        // A mere probe: an object without IServer is refused before the server-map id changes.
        LvComPtr<IUnknown> Server;
        LV_RETURN_IF_FAILED(newVal->QueryInterface(IID_IServer, Server.PutVoid()));
    }
    m_serverMapId = NumberOf(newVal, u"InstanceId");
    // If the store can find the server again by its id, the id alone is kept and the object is
    // reopened when needed. Otherwise, as with an id of 0, the object itself is attached.
    LvComPtr<IDispatch> Stored;
    LONG Error = 0;
    if (FAILED(OpenServerMapById(m_serverMapId, Stored.Put(), this, &Error)))
        AttachServerMap(newVal, VARIANT_TRUE);
    return S_OK;
}

HRESULT CItemObj::get_LVServerMapId(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_serverMapId;
    return S_OK;
}

HRESULT CItemObj::put_LVServerMapId(LONG newVal)
{
    m_serverMapId = newVal;
    return S_OK;
}

HRESULT CItemObj::get_LVGatewayMode(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_gatewayMode;
    return S_OK;
}

HRESULT CItemObj::put_LVGatewayMode(LONG newVal)
{
    m_gatewayMode = (DWORD)newVal;
    return S_OK;
}

HRESULT CItemObj::OpenGateway(IDispatch** Gateway)
{
    if (Gateway == NULL)
        return E_POINTER;
    *Gateway = NULL;
    IDispatch* Handler = NULL;
    // The ItemBind* codes are negative, so they still count as failures when returned as an
    // HRESULT.
    LONG Code = GetGateway(NULL, this, &Handler);
    if (Code != 0)
        return (HRESULT)Code;
    // The item takes a second reference while Handler's own goes to the caller. That one also
    // keeps the object alive when GetGateway returned the handler already attached, which
    // AttachGateway releases first.
    AttachGateway(Handler, VARIANT_TRUE);
    *Gateway = Handler;
    return S_OK;
}

LONG CopyServerBinding(CItemObj* item, IItemObj* target)
{
    // An id of 0 is not passed on, so the target keeps the id it has.
    if (item->m_serverMapId != 0)
        target->put_LVServerMapId(item->m_serverMapId);
    LvComPtr<IDispatch> Server;
    if (item->m_server != NULL && SUCCEEDED(item->m_server->QueryInterface(IID_IDispatch, Server.PutVoid())))
        target->AttachServerMap(Server.Get(), VARIANT_TRUE);
    target->put_LVGatewayMode((LONG)item->m_gatewayMode);
    // The target takes its own reference to the handler, even where this item only borrows it.
    // Only this step affects the result; failures of the earlier ones are not reported.
    if (item->m_gateway != NULL && !(item->m_gatewayMode & ItemModeKeepGateway))
        return SUCCEEDED(target->AttachGateway(item->m_gateway, VARIANT_TRUE)) ? 0 : 1;
    return 0;
}
