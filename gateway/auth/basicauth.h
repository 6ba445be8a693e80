// The sessions whose answer the driver computes from the credentials it
// stores (RESPCHAL), so that the gateway and the driver share one store:
// Basic, Basic behind a SiteMinder agent, and NTLM (when the machine's
// AuthOptions ask for the driver's NTLM).
#pragma once

#include "gateway/auth/authsession.h"

class PlvBasicAuthSession : public PlvAuthSession {
public:
    int SetChallenge(const char* text) override;
    HRESULT Respond(std::string& out) override;
};

// Basic that only works when the request carries SMCHALLENGE=YES.
class SMBasicAuthSession : public PlvBasicAuthSession {
public:
    // 1 when the text's SMCHALLENGE cookie is "YES" already, else 0 with
    // every SMCHALLENGE cookie replaced by SMCHALLENGE=YES at the end.
    HRESULT AdjustCookies(std::string& cookieText) override;
};

class PlvNTLMAuthSession : public PlvAuthSession {
public:
    int SetChallenge(const char* text) override;
    HRESULT Respond(std::string& out) override;
};
