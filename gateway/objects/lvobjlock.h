// Lock, unlock and the upload permission: the CGI lock request and its
// XML form, and the request that asks the server for an upload token.
#pragma once

#include "gateway/objects/lvobject.h"

class CLvObjFileLock : public CLvObject {
public:
    CLvObjFileLock(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    // flags nonzero lock, 0 unlock (command UNLOCK).
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnComplete(int kind, int code) override;
    // The client of the lock request; NULL without memory.
    virtual CHttpClient* CreateLockClient();
    // The local path shown in the status dialog.
    HRESULT SetPath(const WCHAR* path) { return SetTargetText(path); }

    // The lock holder a conflict named (XML form).
    WCHAR ownerName[40] = {};

protected:
    BOOL Locking() const { return (flags & 0xFFFF) != 0; }
    void ShowStatusText(UINT id);
};

class CLvXmlFileLock : public CLvObjFileLock {
public:
    using CLvObjFileLock::CLvObjFileLock;
    void OnComplete(int kind, int code) override;
    void FormatErrorText(int kind, int code, WString& text) override;
    CHttpClient* CreateLockClient() override;
};

class CLvObjUploadAuthenticator : public CLvObject {
public:
    CLvObjUploadAuthenticator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    // type 3 (document) or 2 (collection).
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnComplete(int kind, int code) override;
};

// The upload permission's answer: its third line is the token the access
// data keeps (the session cookie dropped), and the number after the hyphen
// of the text between its "[" and ":" the user's handle. Whether a token
// was stored.
BOOL UploadPermission_Parse(const std::string& answer, CLvObject* request);
