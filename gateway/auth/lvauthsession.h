// The product's own login: when the server reports an expired session or
// password, the logon dialog of the access data's server map asks the user
// and logs on; the map's session cookie and the password become the access
// data's.
#pragma once

#include "gateway/auth/authsession.h"

#include "com/com.h"

class CLVAccessData;
class CServerResponse;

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
