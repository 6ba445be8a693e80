// The access data: the connection state that all requests of one caller
// share - server and proxy addresses, product and web credentials, the
// session cookie text, the authentication flag word and the user number -
// with the values derived from the server's version.
#pragma once

#include "com/com.h"

#include <string>

class CClientRequest;
class CGatewaySettings;
class CHttpMessageHeader;

// "major.minor" with an optional kind letter ('a' 2, 'b' 1, any other 0)
// and a build number from the first digit after it: major << 16 | minor;
// without '.' minor, kind and build are 0.
DWORD ParseLvVersion(const char* text, DWORD* kind, DWORD* build);

class CLVAccessData {
public:
    // The flag word's bits.
    static constexpr DWORD FlagConstructed = 0x1;
    static constexpr DWORD FlagAboveLv10 = 0x2;
    static constexpr DWORD FlagLv2OrNoLv15 = 0x10;
    static constexpr DWORD FlagReadOnly = 0x20;
    static constexpr DWORD FlagWebAuth = 0x40;
    static constexpr DWORD FlagAboveLv22 = 0x80;
    static constexpr DWORD FlagProxyAuth = 0x1000;
    static constexpr DWORD FlagLv3 = 0x20000;

    // noLv15 is the gateway option NoLV15.
    explicit CLVAccessData(BOOL noLv15);
    ~CLVAccessData();
    CLVAccessData(const CLVAccessData&) = delete;
    CLVAccessData& operator=(const CLVAccessData&) = delete;
    // Requests and user records hold counted references; the maker holds
    // the first, and the last Release deletes.
    ULONG AddRef();
    ULONG Release();

    // Properties with logic of their own. A text beginning "$WWWAuth$" goes
    // to the web credentials while web authentication is in effect.
    std::u16string get_AuthToken() const;
    HRESULT put_AuthToken(const WCHAR* value);
    HRESULT put_UserName(const WCHAR* value);
    HRESULT put_Password(const WCHAR* value);
    HRESULT put_Domain(const WCHAR* value);
    // VT_I4 asked: the number; VT_EMPTY: the text "User-%u".
    HRESULT get_UserHandle(VARIANT* value) const;
    // VT_I2, VT_I4, or a text with the number after "user-".
    HRESULT put_UserHandle(const VARIANT& value);
    BOOL get_IsUserLoggedIn() const;
    BOOL get_UseProxy() const;
    HRESULT put_UseProxy(BOOL value);
    // S_FALSE when the settings' virtual-root switch is off or there are none.
    HRESULT get_VirtualRoot(std::u16string& value) const;
    HRESULT put_VirtualRoot(const WCHAR* value);
    BOOL get_SupportLV1x() const { return !noLv15; }
    void put_SupportLV1x(BOOL value) { noLv15 = !value; }
    // Replaces the settings (counted); NULL drops them.
    void SetSettings(CGatewaySettings* value);
    CGatewaySettings* GetSettings() const { return settings; }

    // Handler mode bits from the flag word, and back.
    DWORD GetSecureFlags() const;
    void ApplySecureFlags(DWORD bits, DWORD mask);
    // 1 when the session's identity changed (address or VelinUser cookie).
    int SetConnection(const WCHAR* address, const char* cookie, const WCHAR* proxy);
    void SetServerUrl(const WCHAR* address);
    std::u16string GetCgiBaseUrl() const;
    std::u16string GetRootUrl() const;
    // Scheme, resolved address, host name and port of the request.
    void CopyRequestEndpoint(const CClientRequest& request);
    void ReadServerVersion(const CHttpMessageHeader& answer);
    void NoteWebAuthChallenge(const CHttpMessageHeader& answer);
    DWORD GetUserKey() const;
    // The user key's rule for a ServerIdEqualsUserId value.
    DWORD UserKeyOf(DWORD serverIdEqualsUserId) const;
    void ResetSession(BOOL full);
    void ClearSessionCookie(BOOL all);
    // A Set-Cookie or login text merged into the cookie text (NULL clears
    // it); whether the cookie text is not empty.
    BOOL MergeCookieText(const char* text);
    // A login answer: the user number of the handle it names (a changed
    // one with cookies drops the session cookie first), its cookies merged.
    void TakeLoginCookies(const CHttpMessageHeader& answer);
    // A login answer's user header: "name (User-N)" gives the user number,
    // a changed one drops the session cookie; then its cookies are merged.
    void TakeLoginAnswer(const CHttpMessageHeader& answer);
    // The SiteMinder credentials of the external login. Get: the web user
    // and password emptied, then those stored for the front end's host
    // (0x80070490 none: the host's account map names the web user and the
    // result is 0). Store: the user ("domain\\user", or a user of the
    // machine's domain with realm "*") and password the login used become
    // the web credentials and the server kind 6; a password is stored, and
    // the host's account map names the user.
    HRESULT GetSmCredentials();
    void StoreSmCredentials(const std::u16string& user, const std::u16string& password);
    // The front end's host: the server's host when the proxy address holds
    // the request's host name, else that host name.
    std::u16string SmHostName() const;

    BOOL noLv15;
    DWORD versionNumber = 0;
    DWORD revision = 0;
    DWORD flags = 0x13;
    LONG serverMapId = 0;
    LONG brokerMapId = 0;
    DWORD port = 0;
    DWORD userHandle = 0;
    std::u16string userName, webUserName, password, webPassword, newPassword;
    std::u16string protocol = u"http://";
    std::u16string serverAddress, virtualRoot, proxyAddress;
    std::string cookieText;
    // An upload's file name held non-ASCII text: bodies announce charset=UTF-8.
    BOOL utf8 = FALSE;
    std::string cachedToken;
    std::u16string ipAddress, hostName, domain, webDomain, webRealm;

    // The link to the server map (accessmap.cpp), driven through IDispatch
    // by member name. ServerMap: VT_I4 asked (or put) the map's instance
    // id; otherwise the map object (put: bound to it).
    HRESULT get_ServerMap(VARIANT* value);
    HRESULT put_ServerMap(const VARIANT& value);
    // The map by id, else by address with the cookie text or the user's
    // handle; E_INVALIDARG without either.
    HRESULT OpenServerMap(LONG id, DWORD user, const std::u16string& address, const std::string& cookie,
                          IDispatch** map);
    // The private map, or the stored one of this connection; fills a
    // missing id and user number from it.
    HRESULT FindServerMapObject(IDispatch** map);
    // Binds to the map and takes its web-logon switches; 0 when the map
    // has no address.
    HRESULT CopyFromServerMap(IDispatch* map);
    // After a product login: the cookie text into the map, saved.
    HRESULT StoreCookieText(const char* text);
    // An answer's cookies merged, and taken by the map when they changed.
    HRESULT StoreResponseCookies(const CHttpMessageHeader& answer);
    // The web credentials from the map (its web-logon set): 0 when all
    // are set, 1 when some are missing, E_FAIL without a map.
    HRESULT RefreshWebCredentials(BOOL forced, IDispatch* map);
    // New web credentials, written to the map as a web-logon token when
    // they changed: 1 without user or password, 2 without map or change.
    HRESULT WriteWebCredentials(const WCHAR* user, const WCHAR* password, const WCHAR* domain, const WCHAR* realm);
    // The map's stored web credentials emptied; S_FALSE when the driver
    // knows no scheme for the server.
    HRESULT ClearWebCredentials();

private:
    BOOL WebAuthOn() const { return (flags & FlagWebAuth) != 0; }
    // The map's token written through its web-logon credential set.
    HRESULT PutMapWebToken(IDispatch* map, const WCHAR* token);
    // Bound to the map object: S_FALSE when the connection did not change.
    HRESULT BindServerMap(IDispatch* map);
    HRESULT SaveStoredMap(IDispatch* map, IDispatch* store);
    CGatewaySettings* settings = NULL;
    // A private map, used when no stored map is bound.
    IDispatch* server = NULL;
    LONG m_references = 1;
};
