// SSPI sessions of web users: the driver's HTTP client asks the reflector
// for the NTLM messages of a web server's or proxy's login (UserAuth), and
// the reflector makes them with the system's NTLM package, with the
// credentials the driver passes or the logged-on user's own. One exchange
// has a negotiate and an authenticate step; between the two the session
// of the driver's session id keeps the security context.
#pragma once

#include "reflector/protoframe.h"

#include "sspi/sspi.h"
#include "support/objlist.h"
#include "support/wstring.h"

class ByteBuffer;

// Sessions not used for this long are dropped at the next authenticate step.
constexpr LONGLONG PLVSSP_SESSION_SECONDS = 600;

// Answer data of a UserAuth request: the payload's head, then the token.
constexpr ULONG PLVSSP_ANSWER_HEAD = PLV_K2U_AUTH_HEAD + 4;

// The UserAuth payload as the driver writes it (PlvK2UAuth), read with
// every length and offset checked against the payload and the buffer that
// holds it. Texts are narrow (ANSI code page); a text whose length
// (counting its NUL) is under 2 is absent.
class PlvSspChallenge {
public:
    // FALSE when the payload's length passes Room, or a text or the
    // challenge passes the payload's end, or a text does not end with its
    // NUL inside its length.
    BOOL Read(const BYTE* Payload, ULONG Room);

    USHORT Kind = 0;
    ULONGLONG SessionId = 0;
    const char* Domain = NULL;
    const char* UserName = NULL;
    const char* Password = NULL;
    const char* Target = NULL;
    const BYTE* Challenge = NULL;
    ULONG ChallengeLength = 0;
    // Where the password lies in the payload, so it can be wiped there.
    ULONG PasswordOffset = 0;
    ULONG PasswordLength = 0;
};

class PlvSspAuthSession {
public:
    explicit PlvSspAuthSession(ULONGLONG SessionId);
    PlvSspAuthSession(const PlvSspAuthSession&) = delete;
    PlvSspAuthSession& operator=(const PlvSspAuthSession&) = delete;
    virtual ~PlvSspAuthSession();

    // security.dll's function table, then the logged-on account; FALSE
    // with the status kept.
    virtual BOOL LoadSecurityInterface();
    // One step of the exchange; the token it made is in the token buffer.
    virtual BOOL Authenticate();

    // Loads the interface when needed and sizes the token buffer for the
    // package; a new exchange starts.
    BOOL SelectPackage(const WCHAR* Package);
    // 0, or E_OUTOFMEMORY.
    HRESULT SetServerChallenge(const BYTE* Bytes, ULONG Length);
    // The logged-on user's name and domain as the session's identity.
    void QueryLogonAccount();
    // Deletes the context, frees the credentials, unloads the library.
    void Close();

    // The request's identity in place of the session's (the texts that are
    // present); TRUE when a user or password changed, so the credentials
    // the exchange began with are not the ones now asked for.
    BOOL TakeIdentity(const char* Domain, const char* UserName, const char* Password);
    // Begins the exchange again with the session's present identity: the
    // negotiate message carries no credentials, so its token is the one
    // the server already has and is not sent again.
    BOOL Restart();
    // The last token, and seconds of the stand-in's clock at the last use.
    const BYTE* Token() const { return m_token; }
    ULONG TokenLength() const { return m_tokenLength; }
    LONGLONG LastUse() const { return m_lastUse; }
    ULONGLONG SessionId() const { return m_sessionId; }
    SECURITY_STATUS Status() const { return m_status; }

    // Seconds of the stand-in's clock.
    static LONGLONG Now();

private:
    void ReleaseHandles();
    void WipePassword();

    ULONGLONG m_sessionId;
    BOOL m_first = TRUE;
    BOOL m_complete = FALSE;
    WString m_domain;
    WString m_userName;
    WString m_password;
    SECURITY_STATUS m_status = SEC_E_OK;
    WString m_package;
    WString m_targetName;
    ULONG m_contextRequirements = 0;
    HMODULE m_securityLibrary = NULL;
    PSecurityFunctionTableW m_table = NULL;
    CtxtHandle m_context = {};
    CredHandle m_credentials = {};
    BOOL m_haveCredentials = FALSE;
    BOOL m_haveContext = FALSE;
    BYTE* m_token = NULL;
    ULONG m_tokenCapacity = 0;
    ULONG m_tokenLength = 0;
    BYTE* m_challenge = NULL;
    ULONG m_challengeLength = 0;
    LONGLONG m_lastUse = 0;
};

// The SSPI work of the host's SspiAuthenticateWebUser over its session
// list, which the caller holds for the call: Room bytes of the request
// buffer from Payload on. Token receives the message made.
HRESULT PlvSsp_AuthenticateWebUser(ProtoFrame* Host, DWORD AuthOptions, CppObjList<PlvSspAuthSession>& Sessions,
                                   const BYTE* Payload, ULONG Room, ByteBuffer& Token);
