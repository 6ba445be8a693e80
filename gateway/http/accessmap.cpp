// The access data's link to the server map of the server-map library: the
// map found by id or connection, bound and copied, and the session cookies
// and web credentials written back to it.
#include "gateway/http/accessdata.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/http/httpheader.h"

#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/texthelpers.h"
#include "support/weblogontoken.h"

namespace {

// Find's flags: by instance id; by address alone, with the cookie text or
// with the user's handle; never a blank map for a miss.
constexpr LONG FindNoBlank = (LONG)0x80000000;
// With the no-blank bit in each set, a miss stays a miss, and FindStoredMap can report it as
// E_FAIL.
constexpr LONG FindById = FindNoBlank | 0x20;
constexpr LONG FindByAddress = FindNoBlank | 0x02;
constexpr LONG FindByAddressAndCookie = FindNoBlank | 0x82;
// The sets are combinations: 0x02 selects the address, 0x80 adds the cookie text and 0x40 adds the
// user. The criterion text must have the matching second part.
constexpr LONG FindByAddressAndUser = FindNoBlank | 0x42;
// The map's Options: its web-logon credential set, and a map not stored.
constexpr LONG MapWebLogonSet = 0x40000;
// BindServerMap tests this bit to choose between keeping the map object itself and keeping only
// its id.
constexpr LONG MapNotStored = (LONG)0x80000000;

// Gives a null pointer for a NULL map and for an object without IServer, so one test of the result
// covers both cases.
LvComPtr<IServer> ServerOf(IDispatch* map)
{
    LvComPtr<IServer> Server;
    if (map != NULL)
        map->QueryInterface(IID_IServer, Server.PutVoid());
    return Server;
}

// The getter comes as a member pointer, so one helper serves all text properties. Its result is
// not looked at: a failing getter reads as an empty text.
std::u16string MapText(IServer* map, HRESULT (IServer::*get)(BSTR*))
{
    LvBstr Text;
    (map->*get)(Text.Put());
    return Text.Get() != NULL ? std::u16string(Text.Get()) : std::u16string();
}

// The preset 0 is what a failing getter leaves, so callers cannot tell a failure from a stored 0.
LONG MapLong(IServer* map, HRESULT (IServer::*get)(LONG*))
{
    LONG Value = 0;
    (map->*get)(&Value);
    return Value;
}

// The setter's result is dropped; use it only where a refused value need not be reported. The map
// must not be NULL.
void PutText(IServer* map, HRESULT (IServer::*put)(BSTR), const std::u16string& text)
{
    LvBstr Text(text.c_str());
    (map->*put)(Text.Get());
}

// The map's web-logon credential part, read with its web-logon set raised.
std::u16string WebPart(IServer* map, HRESULT (IServer::*get)(BSTR*))
{
    LvBstr Text;
    (map->*get)(Text.Put());
    std::u16string Out = Text.Get() != NULL ? std::u16string(Text.Get()) : std::u16string();
    // The BSTR is a second copy of a password and is wiped before its memory is given back. The
    // returned string is the caller's to wipe.
    WipeBstr(&Text.Bstr);
    return Out;
}

bool StartsWithIgnoringCase(const std::u16string& text, const std::u16string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (towlower(text[i]) != towlower(prefix[i]))
            return false;
    return true;
}

// The map the user's store (loaded) finds by the criterion, and the store.
HRESULT FindStoredMap(VARIANT& criterion, LONG flags, LvComPtr<IStore>& store, LvComPtr<IServer>& found)
{
    HRESULT Hr = CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, store.PutVoid());
    if (FAILED(Hr))
        return Hr;
    LONG Loaded = 0;
    // Find searches the maps the store has loaded, so Load comes first.
    store->Load(&Loaded);
    Hr = store->Find(&criterion, flags, found.Put());
    if (FAILED(Hr))
        return Hr;
    // Find may succeed and yet give no map. That becomes E_FAIL, the code FindServerMapObject and
    // get_ServerMap take as "no such map", apart from real errors.
    return found.Get() != NULL ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CLVAccessData::OpenServerMap(LONG id, DWORD user, const std::u16string& address, const std::string& cookie,
                                     IDispatch** map)
{
    *map = NULL;
    if (id == 0 && address.empty())
        return E_INVALIDARG;
    VARIANT Criterion;
    VariantInit(&Criterion);
    LONG Flags = FindById;
    if (id != 0) {
        Criterion.vt = VT_I4;
        Criterion.lVal = id;
    } else {
        std::u16string Text = address;
        Flags = FindByAddress;
        if (!cookie.empty()) {
            Text += u"\r" + Narrow_ToWide(cookie.c_str(), CP_ACP);
            Flags = FindByAddressAndCookie;
        } else if (user != 0) {
            std::string Handle = "User-" + std::to_string(user);
            Text += u"\r" + std::u16string(Handle.begin(), Handle.end());
            Flags = FindByAddressAndUser;
        }
        Criterion.vt = VT_BSTR;
        Criterion.bstrVal = SysAllocString(Text.c_str());
        if (Criterion.bstrVal == NULL)
            return E_OUTOFMEMORY;
    }
    LvComPtr<IStore> Store;
    LvComPtr<IServer> Found;
    HRESULT Hr = FindStoredMap(Criterion, Flags, Store, Found);
    // Frees the criterion's text before either return; for an id there is nothing to free.
    VariantClear(&Criterion);
    if (FAILED(Hr))
        return Hr;
    return Found->QueryInterface(IID_IDispatch, (void**)map);
}

HRESULT CLVAccessData::FindServerMapObject(IDispatch** map)
{
    *map = NULL;
    // A private map has no stored entry to find, so the object itself is handed out. BindServerMap
    // sets serverMapId to 0 for it, which is what leads here.
    if (serverMapId == 0 && server != NULL) {
        server->AddRef();
        *map = server;
        return S_OK;
    }
    // OpenServerMap prefers a cookie to a user number, so the cookie text is held back when the
    // number is known; otherwise the handle would never be used.
    std::string Cookie = userHandle == 0 ? cookieText : std::string();
    HRESULT Hr = OpenServerMap(serverMapId, userHandle, serverAddress, Cookie, map);
    // The stored map may hold another cookie text than this session. A miss is therefore tried
    // once more by address alone; other errors are returned without a retry.
    if (Hr == E_FAIL && !Cookie.empty() && !serverAddress.empty() && serverMapId == 0 && userHandle == 0)
        Hr = OpenServerMap(0, 0, serverAddress, std::string(), map);
    if (FAILED(Hr))
        return Hr;
    // Only values still 0 are filled in, so a known id or user is not overwritten. With the id
    // filled, the next lookup goes by id.
    LvComPtr<IServer> Server = ServerOf(*map);
    if (Server.Get() != NULL) {
        if (serverMapId == 0)
            serverMapId = MapLong(Server.Get(), &IServer::get_InstanceId);
        if (userHandle == 0)
            userHandle = (DWORD)MapLong(Server.Get(), &IServer::get_UserHandle);
    }
    return S_OK;
}

HRESULT CLVAccessData::get_ServerMap(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    if (value->vt == VT_I4) {
        value->lVal = serverMapId;
        return S_OK;
    }
    // Overwrites the variant without freeing its content, so the caller must pass one that owns
    // nothing.
    VariantInit(value);
    if (server == NULL) {
        LvComPtr<IDispatch> Map;
        // The cookie text is left out: the search goes by id, else by address with the user
        // number, else by address alone.
        HRESULT Hr = OpenServerMap(serverMapId, userHandle, serverAddress, std::string(), Map.Put());
        if (SUCCEEDED(Hr)) {
            value->vt = VT_DISPATCH;
            value->pdispVal = Map.Detach();
            return S_OK;
        }
        // Only a miss leads to a new private map. Having neither id nor address gives
        // E_INVALIDARG, which is returned as it is.
        if (Hr != E_FAIL)
            return Hr;
        LvComPtr<IServer> Made;
        Hr = CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Made.PutVoid());
        if (FAILED(Hr))
            return Hr;
        // Marks the new map as not stored, so that a later BindServerMap of this object keeps the
        // object and not an id the store does not know.
        Made->put_Options(MapLong(Made.Get(), &IServer::get_Options) | MapNotStored);
        Made->put_UserHandle((LONG)userHandle);
        // 0 stands for an unknown version, as in BindServerMap, and leaves the new map's own value
        // alone.
        if (versionNumber != 0)
            Made->put_Version((LONG)versionNumber);
        Made->put_Revision((LONG)revision);
        PutText(Made.Get(), &IServer::put_AuthToken, get_AuthToken());
        PutText(Made.Get(), &IServer::put_LumavaultAddress, serverAddress);
        PutText(Made.Get(), &IServer::put_ProxyAddress, proxyAddress);
        Made->put_UseProxy(get_UseProxy() ? 1 : 0);
        if (serverMapId == 0)
            serverMapId = MapLong(Made.Get(), &IServer::get_InstanceId);
        Made->QueryInterface(IID_IDispatch, (void**)&server);
    }
    // One reference stays with the access data and this one goes to the caller, so later calls
    // return the same private map. A stored map, by contrast, is opened anew for each call.
    server->AddRef();
    value->vt = VT_DISPATCH;
    value->pdispVal = server;
    return S_OK;
}

HRESULT CLVAccessData::put_ServerMap(const VARIANT& value)
{
    switch (value.vt) {
    case VT_I4:
        // An id replaces a private map, but the map is not opened here: addresses, cookies and
        // flags stay as they were, and a wrong id shows only at the next lookup.
        serverMapId = value.lVal;
        Reference_Release(server);
        return S_OK;
    case VT_DISPATCH:
        return BindServerMap(value.pdispVal);
    default:
        return E_INVALIDARG;
    }
}

HRESULT CLVAccessData::BindServerMap(IDispatch* map)
{
    LvComPtr<IServer> Server = ServerOf(map);
    if (Server.Get() == NULL)
        return E_INVALIDARG;
    // The caller may pass the very map that is being dropped. The reference held by Server keeps
    // it alive while its values are read below.
    Reference_Release(server);
    LONG Version = 0;
    // A map without a version must not erase the one already known from the server.
    if (SUCCEEDED(Server->get_Version(&Version)) && Version != 0)
        versionNumber = (DWORD)Version;
    std::u16string Token = MapText(Server.Get(), &IServer::get_AuthToken);
    std::u16string Address = MapText(Server.Get(), &IServer::get_LumavaultAddress);
    // Stays empty when the map has its proxy switched off, even if it still names an address, so
    // the connection is set without a proxy.
    std::u16string Proxy;
    if (MapLong(Server.Get(), &IServer::get_UseProxy) != 0)
        Proxy = MapText(Server.Get(), &IServer::get_ProxyAddress);
    serverMapId = MapLong(Server.Get(), &IServer::get_InstanceId);
    // A map that is not stored cannot be found again by id, so the object is kept. Its id moves to
    // brokerMapId, and serverMapId becomes 0 so that FindServerMapObject picks the object.
    if (MapLong(Server.Get(), &IServer::get_Options) & MapNotStored) {
        map->AddRef();
        server = map;
        brokerMapId = serverMapId;
        serverMapId = 0;
    }
    std::string Cookie = Wide_ToNarrow(Token.c_str(), CP_ACP);
    // SetConnection gives 1 for a changed identity, which becomes S_OK; an unchanged one becomes
    // S_FALSE, still a success code.
    return SetConnection(Address.c_str(), Cookie.c_str(), Proxy.c_str()) != 0 ? S_OK : S_FALSE;
}

HRESULT CLVAccessData::CopyFromServerMap(IDispatch* map)
{
    LvComPtr<IServer> Server = ServerOf(map);
    if (Server.Get() == NULL)
        return E_INVALIDARG;
    // A map without an address describes no connection: the result is 0 and nothing is bound or
    // changed.
    if (MapText(Server.Get(), &IServer::get_LumavaultAddress).empty())
        return 0;
    HRESULT Hr = BindServerMap(map);
    if (settings != NULL)
        settings->AddLVCGI = 1;
    // Taken after the bind, so the comparison below sees only the change made by the map's
    // web-logon switch.
    DWORD Before = flags;
    LONG WebScheme = 0, ProxyAuth = 0, ProxyScheme = 0;
    Server->get_ConnectionParam(LVCONNECTIONPARAMID_WWWAUTHMETHOD, &WebScheme);
    Server->get_ConnectionParam(LVCONNECTIONPARAMID_PROXYAUTH, &ProxyAuth);
    Server->get_ConnectionParam(LVCONNECTIONPARAMID_PROXYAUTHMETHOD, &ProxyScheme);
    flags = MapLong(Server.Get(), &IServer::get_WWWAuth) != 0 ? (flags | FlagWebAuth) : (flags & ~FlagWebAuth);
    // The web scheme goes to bits 8 to 11 and the proxy scheme to bits 13 to 16: web scheme 5
    // gives 0x500, proxy scheme 2 gives 0x4000. WriteWebCredentials and ClearWebCredentials read
    // the web scheme back from there.
    flags = (flags & ~0x1EF00u) | ((DWORD)(WebScheme & 0xF) << 8) | (ProxyAuth ? FlagProxyAuth : 0) |
            ((DWORD)(ProxyScheme & 0xF) << 13);
    // Runs when the web switch changed in either direction. The refresh is forced because the
    // fields may be full with another map's credentials, and the map is passed along to spare a
    // lookup.
    if (((flags ^ Before) & FlagWebAuth) && (WebScheme == 4 || WebScheme == 5 || WebScheme == 8))
        RefreshWebCredentials(TRUE, map);
    return Hr;
}

HRESULT CLVAccessData::SaveStoredMap(IDispatch* map, IDispatch* store)
{
    LvComPtr<IServer> Server = ServerOf(map);
    LvComPtr<IStore> Store;
    if (Server.Get() == NULL || store == NULL || FAILED(store->QueryInterface(IID_IStore, Store.PutVoid())))
        return E_UNEXPECTED;
    LONG Protected = 0;
    // The store is held protected for the save. When it cannot be, nothing is written and there is
    // no protection to undo.
    if (FAILED(Store->Protect(&Protected)) || Protected != 0)
        return E_ACCESSDENIED;
    LONG StoreToken = 0, MapToken = 0, Saved = 0;
    Store->get_DBAccessToken(&StoreToken);
    Server->get_DBAccessToken(&MapToken);
    // The save runs under the store's access token. The map's own token is put back afterwards
    // whether or not the save worked, so the map object leaves unchanged in this respect.
    Server->put_DBAccessToken(StoreToken);
    HRESULT Hr = Server->Save(&Saved);
    Server->put_DBAccessToken(MapToken);
    LONG Unprotected = 0;
    // Reached after a failed save too; a return placed between Protect and here would leave the
    // store protected. The caller gets the result of the save.
    Store->Unprotect(&Unprotected);
    return Hr;
}

HRESULT CLVAccessData::StoreCookieText(const char* text)
{
    // Replaces the cookie text and merges nothing, unlike StoreResponseCookies; NULL empties it.
    // This happens even when no map takes it.
    cookieText = text != NULL ? text : "";
    std::u16string Token = Narrow_ToWide(cookieText.c_str(), CP_ACP);
    if (server != NULL) {
        PutText(ServerOf(server).Get(), &IServer::put_AuthToken, Token);
        return S_OK;
    }
    // Without an id there is no search by address: the cookies stay in the access data alone, and
    // S_FALSE says so.
    if (serverMapId == 0)
        return S_FALSE;
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    Criterion.lVal = serverMapId;
    LvComPtr<IStore> Store;
    LvComPtr<IServer> Map;
    // The loaded store is kept along with the map, because SaveStoredMap needs it for the
    // protection and the access token.
    HRESULT Hr = FindStoredMap(Criterion, FindById, Store, Map);
    if (FAILED(Hr))
        return Hr;
    PutText(Map.Get(), &IServer::put_AuthToken, Token);
    return SaveStoredMap(Map.Get(), Store.Get());
}

HRESULT CLVAccessData::StoreResponseCookies(const CHttpMessageHeader& answer)
{
    if (answer.SetCookie.empty())
        return 1;
    LvComPtr<IDispatch> Map;
    HRESULT Hr = S_OK;
    if (server != NULL)
        Map = LvComPtr<IDispatch>(server);
    else
        Hr = OpenServerMap(serverMapId, userHandle, serverAddress, cookieText, Map.Put());
    // Each failing path below still merges the cookies, so the session goes on with them even
    // though no map takes them.
    if (FAILED(Hr)) {
        MergeCookieText(answer.SetCookie.c_str());
        return E_UNEXPECTED;
    }
    LvComPtr<IServer> Server = ServerOf(Map.Get());
    // The map must belong to this server: serverAddress has to begin with the map's address, or
    // the cookies would be written to another server's map.
    if (!StartsWithIgnoringCase(serverAddress, MapText(Server.Get(), &IServer::get_LumavaultAddress))) {
        // Only a lookup by id is worth repeating by address. A private map has no alternative, and
        // a lookup without an id has already gone by address.
        if (server != NULL || serverMapId == 0) {
            MergeCookieText(answer.SetCookie.c_str());
            return E_FAIL;
        }
        Hr = OpenServerMap(0, 0, serverAddress, cookieText, Map.Put());
        if (FAILED(Hr)) {
            MergeCookieText(answer.SetCookie.c_str());
            return E_UNEXPECTED;
        }
        Server = ServerOf(Map.Get());
    }
    // Merged only after the lookups, which search with the cookie text as it was before this
    // answer; a merged text could miss the stored map.
    MergeCookieText(answer.SetCookie.c_str());
    std::u16string Token = Narrow_ToWide(cookieText.c_str(), CP_ACP);
    // An answer that repeats known cookies causes no write to the store.
    if (MapText(Server.Get(), &IServer::get_AuthToken) != Token) {
        PutText(Server.Get(), &IServer::put_AuthToken, Token);
        // A private map is changed in memory only. A stored one is saved through a freshly loaded
        // store, since OpenServerMap does not hand back the one it used.
        if (server == NULL) {
            LvComPtr<IDispatch> Store;
            if (SUCCEEDED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Store.PutVoid()))) {
                LvComPtr<IStore> Loaded;
                LONG Result = 0;
                if (SUCCEEDED(Store->QueryInterface(IID_IStore, Loaded.PutVoid())))
                    Loaded->Load(&Result);
                SaveStoredMap(Map.Get(), Store.Get());
            }
        }
    }
    return 0;
}

HRESULT CLVAccessData::RefreshWebCredentials(BOOL forced, IDispatch* map)
{
    // An unforced call reads the map only while one of the four values is missing.
    if (!forced && !webRealm.empty() && !webDomain.empty() && !webUserName.empty() && !webPassword.empty())
        return 0;
    LvComPtr<IDispatch> Found(map);
    if (Found.Get() == NULL && FAILED(FindServerMapObject(Found.Put())))
        return E_FAIL;
    LvComPtr<IServer> Server = ServerOf(Found.Get());
    if (Server.Get() == NULL)
        return E_FAIL;
    LONG Options = MapLong(Server.Get(), &IServer::get_Options);
    // While this bit is raised, the map's ordinary getters give the web-logon credentials, with
    // Name holding the realm. The former options are put back below; otherwise later readers would
    // get web credentials in place of the product's.
    Server->put_Options(Options | MapWebLogonSet);
    webRealm = MapText(Server.Get(), &IServer::get_Name);
    webDomain = MapText(Server.Get(), &IServer::get_Domain);
    webUserName = MapText(Server.Get(), &IServer::get_UserName);
    ZeroSecret(webPassword.data(), webPassword.size() * sizeof(char16_t));
    webPassword = WebPart(Server.Get(), &IServer::get_Password);
    Server->put_Options(Options);
    // The realm does not count here: without it the result is still 0, though the next unforced
    // call reads the map again.
    return !webDomain.empty() && !webUserName.empty() && !webPassword.empty() ? 0 : 1;
}

HRESULT CLVAccessData::PutMapWebToken(IDispatch* map, const WCHAR* token)
{
    LvComPtr<IServer> Server = ServerOf(map);
    if (Server.Get() == NULL)
        return E_FAIL;
    LONG Options = MapLong(Server.Get(), &IServer::get_Options);
    Server->put_Options(Options | MapWebLogonSet);
    LvBstr Text(token);
    HRESULT Hr = Server->put_AuthToken(Text.Get());
    // The token was built from the password, so this copy is wiped. The options are then restored
    // even when the map refused the token.
    WipeBstr(&Text.Bstr);
    Server->put_Options(Options);
    return Hr;
}

HRESULT CLVAccessData::WriteWebCredentials(const WCHAR* user, const WCHAR* password, const WCHAR* domain,
                                           const WCHAR* realm)
{
    if (user == NULL || password == NULL)
        return 1;
    std::u16string Domain = domain != NULL ? domain : u"";
    std::u16string Realm = realm != NULL ? realm : u"";
    // Compared before the fields are overwritten, as afterwards both sides would be equal. NULL
    // domain and realm count as empty texts.
    bool Same = webRealm == Realm && webDomain == Domain && webUserName == user && webPassword == password;
    webRealm = Realm;
    webDomain = Domain;
    webUserName = user;
    // The old password is wiped before the new one is copied, so the argument must not point into
    // webPassword itself.
    ZeroSecret(webPassword.data(), webPassword.size() * sizeof(char16_t));
    webPassword = password;
    // The fields above are already updated at this point; 2 means only that no map was written.
    if ((serverMapId == 0 && server == NULL) || Same)
        return 2;
    LvComPtr<IDispatch> Map;
    HRESULT Hr = FindServerMapObject(Map.Put());
    if (FAILED(Hr))
        return Hr;
    LvBstr Token;
    // The scheme comes from bits 8 to 11 of the flag word: flags 0x540 give 5.
    Hr = BuildWebLogonToken((flags >> 8) & 0xF, webRealm.c_str(), webUserName.c_str(), webDomain.c_str(),
                            webPassword.c_str(), Token.Put());
    if (SUCCEEDED(Hr))
        Hr = PutMapWebToken(Map.Get(), Token.Get());
    WipeBstr(&Token.Bstr);
    return Hr;
}

HRESULT CLVAccessData::ClearWebCredentials()
{
    if (serverMapId == 0 && server == NULL)
        return S_FALSE;
    LvComPtr<IDispatch> Map;
    HRESULT Hr = FindServerMapObject(Map.Put());
    if (FAILED(Hr))
        return Hr;
    LvBstr Token;
    // A token of the current scheme with four empty parts overwrites the map's credentials. The
    // web fields of this object are not touched.
    Hr = BuildWebLogonToken((flags >> 8) & 0xF, u"", u"", u"", u"", Token.Put());
    return SUCCEEDED(Hr) ? PutMapWebToken(Map.Get(), Token.Get()) : Hr;
}
