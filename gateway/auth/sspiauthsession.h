// The session that answers NTLM and Kerberos challenges through the
// system's security packages, with the logged-on user's own credentials or
// an explicit identity from the base's sources. The driver parses the NTLM
// messages of both sides, so the session learns which account the package
// used and which domain the server named: a refused account is retried once
// with a prompt for its password, then given up.
#pragma once

#include "gateway/auth/authsession.h"
#include "gateway/base/growbuffer.h"

#include "sspi/sspi.h"

// Context requirements of Kerberos: delegation, mutual authentication,
// replay and sequence detection, confidentiality, DCE style, connection.
constexpr ULONG SspiAuth_KerberosRequirements = 0xA1F;

class SSPIAuthSession : public PlvAuthSession {
public:
    SSPIAuthSession();
    ~SSPIAuthSession() override;

    int Init(int kind, int target) override;
    void Close() override;
    int BeginRound(CHttpSocket* connection) override;
    void EndRound() override;
    int GetAuthorization(std::string& out) override;
    int SetChallenge(const char* text) override;
    int ForgetCredentials(BOOL cancelled) override;
    int CommitCredentials() override;
    virtual BOOL HasNoCredentialHandle() const;

    // The explicit identity, UTF-16, 80 characters each.
    static constexpr size_t IdentityChars = 80;

    HMODULE securityLibrary = NULL;
    ULONG contextRequirements = 0;
    PSecurityFunctionTableW table = NULL;
    CtxtHandle context = {};
    CredHandle credentials = {};
    DWORD firstStep = 1;
    DWORD haveCredentials = 0;
    DWORD haveContext = 0;
    DWORD challengeWaiting = 0;
    DWORD maxToken = 0;
    DWORD outputLength = 0;
    GrowBuffer output = {};
    GrowBuffer decodedChallenge = {};
    WCHAR explicitDomain[IdentityChars] = {};
    WCHAR explicitUser[IdentityChars] = {};
    WCHAR explicitPassword[IdentityChars] = {};

private:
    // One step of the context: credentials first on the first step; 1, or 0
    // with lastError set.
    int MakeToken();
    // Credentials from the sources, the prompt or the user's own; 0 when
    // the prompt failed.
    int AcquireCredentials();
    // The driver's reading of the token just made (NTLM only): which
    // account the package used.
    void ParseOwnMessage();
    // The refusal of the exchange (a bare scheme word after a step).
    int TakeBareChallenge();
    // Deletes the context and frees the credentials when they are held.
    void ReleaseHandles();
    // The working credential's domain, user and password as the identity.
    void FillIdentity();
    // The target the package must name: HTTP/<host> for Kerberos, none for
    // NTLM.
    std::u16string TargetName() const;
};
