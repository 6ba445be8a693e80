// The user record: the access data and gateway settings that a handler or
// a bulk task carries, with the references and status of the exchange in
// progress, and the last connection profile under LvOstra\User:
//
//   URL          REG_SZ     the access data's server address   (empty)
//   Root         REG_SZ     its virtual-root text              (empty)
//   Proxy        REG_SZ     its proxy address                  (empty)
//   UseProxy     REG_DWORD  the settings' UseProxy switch      (0)
//   LvCgi        REG_DWORD  the settings' AddLVCGI switch      (0)
//   VirtualRoot  REG_DWORD  the settings' VirtualRoot switch   (0)
//   MemorizeUser REG_DWORD  the settings' MemorizeUser switch  (1)
//   UserName     REG_SZ     the user name, only while MemorizeUser is set
//
// No password, token or domain is ever stored there. Registry failures
// are silent: a value that cannot be read keeps its default.
#pragma once

#include "gateway/http/accessdata.h"

#include "lvgateway.h"

class CClientRequest;
class CGatewaySettings;
class CServerResponse;

class CLvUser {
public:
    // The handler's form: a new settings object and access data bound to it.
    CLvUser();
    // The tasks' form: references to the given pair (either may be NULL).
    CLvUser(CLVAccessData* accessData, CGatewaySettings* settings);
    CLvUser(const CLvUser&) = delete;
    CLvUser& operator=(const CLvUser&) = delete;
    // Saves the profile first when the settings' save-profile switch is on.
    virtual ~CLvUser();
    // The login prompt of a record without an auth token; the handler's
    // shows its dialog. LVOSTR_E_FAIL here.
    virtual int Login();

    void LoadProfile();
    void SaveProfile();
    // A new access data and settings pair for one connection, taking the
    // holder's connection options.
    HRESULT AttachAccessData(LONG serverMap, const WCHAR* serverUrl, const WCHAR* authToken, const WCHAR* proxyAddress,
                             BOOL copyLoadableProps, CLVAccessData** accessDataOut, CGatewaySettings** settingsOut);
    // The exchange's request and response (counted), each replaced only
    // when it differs from the one held.
    void ReplaceExchange(CClientRequest* request, CServerResponse* response);
    // The connection a login starts from: server map, CGI base and user of
    // the access data; whether its server address (case ignored; any for a
    // profile without one) and, when both are set, its user still match.
    void InitFromAccessData();
    BOOL MatchesAccessData() const;

    IGatewayClient* gatewayClient = NULL;
    CGatewaySettings* settings = NULL;
    CLVAccessData* accessData = NULL;
    CClientRequest* clientRequest = NULL;
    CServerResponse* serverResponse = NULL;
    int status = 0;
    int lastError = 0;
    // 1 when built from a given pair.
    int pairMark = 0;
    LONG profileServerMap = 0;
    std::u16string profileUrl, profileUser;
};
