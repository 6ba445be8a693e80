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

private:
    BOOL WebAuthOn() const { return (flags & FlagWebAuth) != 0; }
    CGatewaySettings* settings = NULL;
    LONG m_references = 1;
};
