// HTTP Digest (RFC 2617) computed in the gateway with MD5, from the
// driver's web credentials or the base class's sources.
#pragma once

#include "gateway/auth/authsession.h"

// The inputs of one Digest answer.
struct DigestCalculation {
    DWORD NonceCount = 0;
    std::string Nonce, ClientNonce, UserName, Realm, Password, Algorithm, Method, Qop, Uri, Opaque;
    char Response[33] = "";
};

// HA1 = MD5(user:realm:password), for "md5-sess" MD5(HA1 raw:nonce:cnonce),
// as 32 lower-case hex digits.
void DigestCalcHA1(const DigestCalculation& in, char out[33]);
// The response digest into in.Response (HA2 over method:uri, "auth-int"
// with the empty entity's hash).
void DigestCalcResponse(DigestCalculation& in);
// The header value after "Digest ": the fields of in with its response.
std::string DigestHeaderValue(const DigestCalculation& in);

class PlvDigestAuthSession : public PlvAuthSession {
public:
    int SetChallenge(const char* text) override;
    HRESULT Respond(std::string& out) override;

protected:
    // The client nonce of one answer, "%08X" of random bits.
    virtual std::string MakeClientNonce();
    // The digest URI of the client's request.
    std::string DigestUri() const;
};
