// The product's own login: when the server reports an expired session or
// password, the server map's logon dialog asks the user and its answer
// becomes the access data's cookie text and password. The server map is
// reached through a narrow interface until the server-map library is there.
#pragma once

#include "gateway/auth/authsession.h"

#include "com/com.h"

class CLVAccessData;
class CServerResponse;

// What the login needs of the access data's server map.
class ServerMapLogon {
public:
    virtual ~ServerMapLogon() = default;
    virtual HRESULT put_Domain(const WCHAR* value) = 0;
    virtual HRESULT put_UserName(const WCHAR* value) = 0;
    // flags VT_I4; 0 with the password (a BSTR) in out, 1 cancelled,
    // anything else refused.
    virtual LONG RunLogonDialog(const VARIANT& flags, VARIANT* out) = 0;
    virtual std::string get_AuthToken() = 0;
};
// The server map of an access data, NULL when it has none (the caller
// deletes what it gets).
using ServerMapLogonSource = ServerMapLogon* (*)(CLVAccessData* access);
void SetServerMapLogonSource(ServerMapLogonSource source);

class LVAuthSession : public PlvAuthSession {
public:
    ~LVAuthSession() override;
    int BeginRound(CHttpSocket* connection) override;
    void EndRound() override;
    int GetAuthorization(std::string& out) override;
    // NULL runs the login; a text is the server's login message.
    int SetChallenge(const char* text) override;
    int ForgetCredentials(BOOL cancelled) override;
    int CommitCredentials() override;

    std::string loginResult;
    std::u16string domain, userName, password;
    DWORD reason = 0;
    CServerResponse* serverResponse = NULL;

private:
    HRESULT Login();
    void CopyServerResponse();
};
