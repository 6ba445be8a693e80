// The login requests: the CGI form command "ApplyLogin", and the XML
// interface's "Login" with an authorization body, whose second form also
// changes the password. On success the access data holds the login
// cookies and the user's handle.
#pragma once

#include "gateway/objects/lvobject.h"

#include <string>

class CLvObjAuthenticator : public CLvObject {
public:
    CLvObjAuthenticator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    // Started with the CGI base (ending in "/"); Execute stays the base's.
    int SendRequest(const WCHAR* baseUrl) override;
    void OnComplete(int kind, int code) override;
    void FormatErrorText(int kind, int code, WString& text) override;

protected:
    // targetText: text 2421 with the access data's user name.
    HRESULT SetUserTarget();
    // The text in UTF-8; non-ASCII text sets the access data's UTF-8 flag.
    std::string Utf8Of(const std::u16string& text);
};

class CLvXmlAuthenticator : public CLvObjAuthenticator {
public:
    CLvXmlAuthenticator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    int SendRequest(const WCHAR* baseUrl) override;
    // The authorization body in UTF-8; FALSE when it cannot be made.
    BOOL BuildBody(std::string& out);
    // The elements after the password; TRUE when made.
    virtual BOOL BuildExtra(std::string& out);
};

class CLvXmlAuthenticator2 : public CLvXmlAuthenticator {
public:
    CLvXmlAuthenticator2(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);

    // The new password, then the domain.
    BOOL BuildExtra(std::string& out) override;
};

// The text for a CDATA section: every "]]>" split across two sections, so
// that no value can end the section early.
std::u16string Cdata_Split(const std::u16string& text);
