// Re-authentication of the client: the four sessions by target, their
// header lines, the next attempt on this connection or a new one within
// WWWAuth.MaxReconnects, the server and outside logins before connecting,
// and the external login that the network provider carries out.
#include "gateway/client/httpclient.h"

#include "gateway/auth/drivercred.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaylog.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/http/serverresponse.h"

#include "sspi/sspi.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <cstring>

// The record the network provider's web-login export takes, under the name
// its type carries: the server and, when known, the single sign-on
// credentials (UTF-8).
struct PLVNP_AUTH_REQUEST {
    ULONG Flags;  // 0x100: an external web login
    CHAR ServerAddress[128];
    CHAR Realm[40];
    CHAR Domain[40];
    CHAR UserName[40];
    CHAR Password[40];
};
// The record crosses into another library, so its layout is fixed: 4 + 128 + 4 * 40 = 292 bytes,
// Realm at 4 + 128 = 132 and Password at 132 + 3 * 40 = 252. A changed field size stops the build
// here.
static_assert(sizeof(PLVNP_AUTH_REQUEST) == 292);
static_assert(offsetof(PLVNP_AUTH_REQUEST, Realm) == 132 && offsetof(PLVNP_AUTH_REQUEST, Password) == 252);

namespace {

// The access data's flags keep both schemes as four-bit numbers: the web scheme in 0xF00 and the
// proxy scheme in 0x1E000. Bit 0x1000 between them belongs to neither.
constexpr int WebSchemeShift = 8;
constexpr int ProxySchemeShift = 13;
constexpr DWORD SchemeMask = 0xF;
constexpr DWORD ExternalLoginRequestFlag = 0x100;
constexpr HRESULT FunctionNotFound = (HRESULT)0x8002802F;  // TYPE_E_DLLFUNCTIONNOTFOUND
// This is positive, so SUCCEEDED would accept it; PerformExternalLogin therefore compares the
// result with 0.
constexpr int NoProvider = 3;

DWORD ClientSetting(const WCHAR* name, DWORD defaultValue)
{
    return LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(name, defaultValue);
}

// The driver's scheme bits as a session kind.
int KindOfDriverScheme(ULONG bits)
{
    // Expects a single bit. A combination falls to AuthKind_None, as do Negotiate, SiteMinder and
    // Lumavault, which DriverCred_Query can also deliver.
    switch (bits) {
    case PLV_CRED_BASIC:
        return AuthKind_Basic;
    case PLV_CRED_DIGEST:
        return AuthKind_Digest;
    case PLV_CRED_NTLM:
        return AuthKind_NTLM;
    case PLV_CRED_KERBEROS:
        return AuthKind_Kerberos;
    default:
        return AuthKind_None;
    }
}

using RespondToAuthChallenge = DWORD (*)(HWND, ULONG, const PLVNP_AUTH_REQUEST*, const char*, char**, char**, char**,
                                         ULONGLONG*);

// The provider's export, called with the request and the page. 3 when the
// provider's library is not there.
HRESULT CallPlvNpRespondToAuthChallenge(const PLVNP_AUTH_REQUEST& request, const std::string& page, char** session,
                                        char** user, char** password)
{
    HMODULE Library = LoadLibraryW(u"PLVNP.DLL");
    if (Library == NULL)
        return NoProvider;
    auto Respond = (RespondToAuthChallenge)GetProcAddress(Library, "PLVNPRespondToAuthChallenge");
    HRESULT Result = FunctionNotFound;
    if (Respond != NULL)
        Result = (HRESULT)Respond(NULL, 0, &request, page.c_str(), session, user, password, NULL);
    // The returned strings outlive this release: the caller reads them afterwards and frees them
    // with GlobalFree, so they have to be global blocks.
    FreeLibrary(Library);
    return Result;
}

void FreeWipedBlock(char* block)
{
    // NULL is accepted, so the caller can hand over all three results whatever the outcome. The
    // wipe goes by the text's length, so the block must be zero-terminated.
    if (block == NULL)
        return;
    WipeText(block, strlen(block));
    GlobalFree(block);
}

}  // namespace

int CHttpClient::WebScheme() const
{
    return m_access != NULL ? (int)((m_access->flags >> WebSchemeShift) & SchemeMask) : m_webScheme;
}

int CHttpClient::ProxyScheme() const
{
    return m_access != NULL ? (int)((m_access->flags >> ProxySchemeShift) & SchemeMask) : m_proxyScheme;
}

void CHttpClient::SetWebScheme(int kind)
{
    // The kind goes into both places because WebScheme reads the member only when there is no
    // access data. The flags take its low four bits: for kind 2, 0xF00 is cleared and 0x200 set,
    // while the other flags stay.
    m_webScheme = kind;
    if (m_access != NULL)
        m_access->flags = (m_access->flags & ~(SchemeMask << WebSchemeShift)) | ((DWORD)kind & SchemeMask) << WebSchemeShift;
}

void CHttpClient::SetProxyScheme(int kind)
{
    m_proxyScheme = kind;
    if (m_access != NULL)
        m_access->flags =
            (m_access->flags & ~(SchemeMask << ProxySchemeShift)) | ((DWORD)kind & SchemeMask) << ProxySchemeShift;
}

int CHttpClient::QueryDriverScheme()
{
    if (m_access == NULL)
        return AuthKind_None;
    PlvCredEntry Entry = {};
    std::string Address = Wide_ToUtf8(m_access->serverAddress);
    // At most size - 1 bytes go into the zeroed entry, so Url stays terminated. An empty address
    // is refused by DriverCred_Query and ends as AuthKind_None.
    memcpy(Entry.Url, Address.data(), Address.size() < sizeof Entry.Url - 1 ? Address.size() : sizeof Entry.Url - 1);
    return DriverCred_Query(DriverCredOp_Scheme, &Entry) == S_OK ? KindOfDriverScheme(Entry.Type) : AuthKind_None;
}

int CHttpClient::DropAuthSessionOfOtherScheme(int kind, int slot)
{
    PlvAuthSession* Session = m_sessions[slot];
    // SiteMinder Basic is compared as Basic, so a Basic session in the slot is kept for it. The
    // caller gets back the kind it passed, not the compared one.
    int Compared = kind == AuthKind_SiteMinderBasic ? AuthKind_Basic : kind;
    if (Session != NULL && Session->kind != Compared)
        DeleteAuthSession(slot);
    return kind;
}

BOOL CHttpClient::IsProxyNtlmDone() const { return m_proxySessionDropped && ProxyScheme() == AuthKind_NTLM; }

void CHttpClient::DropConnection() { PostStep(HttpStep_DestroySocket); }

void CHttpClient::UpdateSessionCookies(std::string& cookieText)
{
    if (m_sessions[0] != NULL)
        m_sessions[0]->AdjustCookies(cookieText);
}

int CHttpClient::AddAuthorizationHeaders()
{
    GatewayLog& Log = GatewayApp.Log();
    PlvAuthSession* Web = m_sessions[AuthTarget_Server];
    PlvAuthSession* Login = m_sessions[AuthTarget_ProductLogin];
    // The product login waits until the server's NTLM exchange is complete and then runs in place
    // of the header loop. It returns 1 with the request's cookie header replaced from the access
    // data; no session is asked for a header value on this pass.
    if (Login != NULL && Web != NULL && Web->kind == AuthKind_NTLM && (Web->flags & AuthFlag_Complete)) {
        m_uiActive = TRUE;
        int Done = Login->SetChallenge(NULL);
        m_uiActive = FALSE;
        if (!Done) {
            m_code = (int)Login->lastError;
            Log.Printf(m_code == 65 ? "Server rejected client credentials" : "Client received invalid challenge data");
            m_kind = HttpKind_WebLogin;
            return E_FAIL;
        }
        Login->CommitCredentials();
        if (m_access != NULL) {
            RequestAccessData Data;
            Data.AuthToken = m_access->cookieText;
            m_request->ReplaceCookieHeader(Data);
        }
        // With its session gone the login is not run again, and the next call goes through the
        // loop below.
        DeleteAuthSession(AuthTarget_ProductLogin);
        m_code = 0;
        return 1;
    }
    int Count = 0;
    for (int Slot = 0; Slot < 4; Slot++) {
        PlvAuthSession* Session = m_sessions[Slot];
        if (Session == NULL)
            continue;
        std::string Value;
        m_uiActive = TRUE;
        int Made = Session->GetAuthorization(Value);
        m_uiActive = FALSE;
        if (!Made) {
            Log.Printf("Could not obtain authentication data from SSPI");
            m_code = (int)Session->lastError;
            m_kind = HttpKind_WebLogin;
            return E_FAIL;
        }
        if (Slot == AuthTarget_Server) {
            m_promptedCredentials = (Session->flags & (AuthFlag_FromPrompt | AuthFlag_FromStore)) ? 0xFFFFFFFF : 0;
            // A deferred close that left an error code while the request still counts as in
            // progress becomes a socket failure here, and the value just made is wiped instead of
            // sent.
            if (m_deferredCloseCount != 0 && m_kind == HttpKind_InProgress && m_code != 0) {
                m_kind = HttpKind_Winsock;
                WipeString(Value);
                return E_FAIL;
            }
        }
        if (Value.empty())
            continue;
        Count++;
        // A value from a slot above the proxy's is counted but writes no header line.
        if (Slot <= AuthTarget_Proxy) {
            std::string Line = (Slot == AuthTarget_Server ? "Authorization: " : "Proxy-Authorization: ") + Value + "\r\n";
            m_request->AppendHeaderText(Line.c_str());
            WipeString(Line);
        }
        WipeString(Value);
    }
    return Count;
}

void CHttpClient::ReconnectForAuth()
{
    // A request that has reported its end does not start again.
    if (m_closed)
        return;
    // The method settles Resend and Failed, then posts the step that follows: Fail, Send on the
    // present connection, or Open for a new one. An existing proxy session starts out with
    // resending, which the branches for the web session can withdraw.
    BOOL Resend = m_sessions[AuthTarget_Proxy] != NULL;
    BOOL Failed = FALSE;
    PlvAuthSession* Web = m_sessions[AuthTarget_Server];
    if (!Resend && m_access != NULL && (m_access->flags & CLVAccessData::FlagProxyAuth)) {
        if (Web == NULL)
            DestroySocket();
        if (!m_proxySessionDropped && !PlvAuthSession::Create(this, AuthTarget_Proxy))
            Failed = TRUE;
    }
    if (Web != NULL && !Failed) {
        CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
        // A session that must prompt begins a new round on a new connection. The resend count is
        // cleared because it counts sends on one connection; m_reconnectCount keeps running, so
        // repeated prompts still meet the limit.
        if (Web->flags & AuthFlag_MustPrompt) {
            Web->EndRound();
            DestroySocket();
            Resend = FALSE;
            m_resendCount = 0;
        } else if (Received != NULL && Received->IsKeepAlive() && m_socket != NULL && m_socket->IsReusable()) {
            Resend = TRUE;
        } else {
            Web->EndRound();
            DestroySocket();
            Resend = FALSE;
            // NTLM's answer belongs to the connection that was challenged.
            if (Web->kind == AuthKind_NTLM)
                Failed = TRUE;
        }
        // The counts are compared before they are raised below: with a limit of 3, an
        // m_reconnectCount of 0 to 3 passes and 4 fails. The test for nonzero counts lets the
        // first attempt through whatever the setting is, even one that the cast makes negative.
        int Limit = (int)ClientSetting(u"WWWAuth.MaxReconnects", 3);
        if ((m_reconnectCount != 0 || m_resendCount != 0) && (m_reconnectCount > Limit || m_resendCount > Limit))
            Failed = TRUE;
    } else if (Web == NULL && !m_externalLoginPending) {
        if (m_access != NULL && (m_access->flags & CLVAccessData::FlagWebAuth)) {
            if (m_sessions[AuthTarget_Proxy] == NULL)
                DestroySocket();
            // An external scheme gets its session in the J5 slot, which RunLoginsBeforeConnect
            // carries out before connecting; other schemes get one in the server slot, which
            // supplies the Authorization header.
            int Slot = WebScheme() == AuthKind_External ? AuthTarget_J5 : AuthTarget_Server;
            if (!PlvAuthSession::Create(this, Slot))
                Failed = TRUE;
        } else if (m_sessions[AuthTarget_ProductLogin] != NULL) {
            DestroySocket();
            // A server that asks for its login after every login is
            // given no more attempts than a web login.
            if (m_reconnectCount > (int)ClientSetting(u"WWWAuth.MaxReconnects", 3))
                Failed = TRUE;
        }
    }
    m_lastReceiveTick = 0;
    m_closed = FALSE;
    m_closing = FALSE;
    // The page of the external login is kept before the response goes.
    if (m_externalLoginPending) {
        DestroySocket();
        // The error is only kept here; PerformExternalLogin acts on it when the logins run before
        // the new connection.
        m_externalChallengeError = SaveExternalLoginChallenge(m_externalChallenge);
    }
    m_response->Reset();
    if (Failed) {
        // The slot is read again because Create may have filled it since Web was taken. The code
        // reported is the session's error, else one already set, else SEC_E_TARGET_UNKNOWN, so the
        // failure carries a nonzero code.
        Web = m_sessions[AuthTarget_Server];
        if (Web != NULL && Web->lastError != 0)
            m_code = (int)Web->lastError;
        else if (m_code == 0)
            m_code = (int)SEC_E_TARGET_UNKNOWN;
        m_kind = HttpKind_WebLogin;
        PostStep(HttpStep_Fail);
        return;
    }
    if (Resend && m_socket != NULL) {
        // A resend is counted only when the socket could be reset. A socket that cannot be reset
        // ends the request with its own error; no new connection is tried.
        if (m_socket->ResetForRequest()) {
            m_resendCount++;
            PostStep(HttpStep_Send);
        } else {
            SetKind(HttpKind_Winsock, (int)m_socket->m_lastError);
            PostStep(HttpStep_Fail);
        }
        return;
    }
    m_reconnectCount++;
    m_resendCount = 0;
    PostStep(HttpStep_Open);
}

BOOL CHttpClient::CanResendAfterAuth(BOOL* failed)
{
    // failed is only ever set to TRUE, so the caller must clear it beforehand. A 401 can be
    // answered only if it brings a WWW-Authenticate challenge; another status from 400 up is a
    // failure.
    CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
    DWORD Status = Received != NULL ? Received->Status : 0;
    if (Status == 401) {
        std::string Challenge;
        return Received->GetAuthChallenge(HttpText_WwwAuthenticate, Challenge) != 0;
    }
    if (Status >= 400) {
        *failed = TRUE;
        return FALSE;
    }
    // Reached with a status below 400, or with 0 when there is no header. Only an NTLM session
    // justifies another send, by default once: an m_resendCount of 0 is below the limit of 1, a
    // count of 1 is not.
    for (PlvAuthSession* Session : m_sessions)
        if (Session != NULL && Session->kind == AuthKind_NTLM)
            return m_resendCount < (int)ClientSetting(u"WWWAuth.NTLM.MaxResends", 1);
    return FALSE;
}

int CHttpClient::SaveExternalLoginChallenge(std::string& out)
{
    CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
    CHttpContentData* Body = m_response->EnsureBody();
    if (Received == NULL || Body == NULL)
        return 8;
    ULONGLONG Size = Body->GetSize();
    if (Size == 0 || Size >= 0x100000000ULL)
        return 13;
    char* Header = NULL;
    if (FAILED(Received->GetTextA(&Header)))
        return 8;
    // out gets the header text directly followed by the body. It already holds the header when a
    // later step fails, so only a return of 0 says that it is complete.
    out = Header;
    delete[] Header;
    HGLOBAL Copy = NULL;
    if (FAILED(Body->GetGlobalMemory(&Copy)) || Copy == NULL)
        return 8;
    const char* Bytes = (const char*)GlobalLock(Copy);
    if (Bytes != NULL)
        out.append(Bytes, (size_t)Size);
    GlobalUnlock(Copy);
    GlobalFree(Copy);
    return Bytes != NULL ? 0 : 8;
}

int CHttpClient::PerformExternalLogin()
{
    GatewayLog& Log = GatewayApp.Log();
    std::string Page;
    Page.swap(m_externalChallenge);
    int Saved = m_externalChallengeError;
    if (Saved != 0) {
        Log.Printf("External login challenge data could not be saved.");
        SetKind(HttpKind_ExternalLogin, Saved);
        return E_FAIL;
    }
    // Cleared before the provider is called, so a failed or cancelled login is not started again
    // by this flag.
    m_externalLoginPending = FALSE;
    PLVNP_AUTH_REQUEST Request = {};
    Request.Flags = ExternalLoginRequestFlag;
    if (m_access != NULL) {
        std::string Address = Wide_ToNarrow(m_access->serverAddress.c_str(), CP_ACP);
        memcpy(Request.ServerAddress, Address.data(),
               Address.size() < sizeof Request.ServerAddress - 1 ? Address.size() : sizeof Request.ServerAddress - 1);
        if (m_access->GetSmCredentials() == S_OK) {
            SetCredText(Request.Domain, Wide_ToUtf8(m_access->webDomain));
            SetCredText(Request.UserName, Wide_ToUtf8(m_access->webUserName));
            std::string Password = Wide_ToUtf8(m_access->webPassword);
            SetCredText(Request.Password, Password);
            WipeString(Password);
        }
    }
    char* Session = NULL;
    char* User = NULL;
    char* Password = NULL;
    HRESULT Result = CallPlvNpRespondToAuthChallenge(Request, Page, &Session, &User, &Password);
    // The request may hold the single sign-on password, so it is wiped right after the call,
    // before either outcome is handled.
    WipeText(&Request, sizeof Request);
    // Any nonzero result is a failure, including the positive 3 of an absent library. The provider
    // may have set some of the strings by then, so all three are released.
    if (Result != 0) {
        Log.Printf(" SiteMinder login failed or canceled.");
        SetKind(HttpKind_ExternalLogin, (int)Result);
        FreeWipedBlock(Session);
        FreeWipedBlock(User);
        FreeWipedBlock(Password);
        return E_FAIL;
    }
    Log.Printf("External login succeeded. Resume HTTP submission with updated credentials.");
    m_response->Reset();
    m_request->SetCookieText(Session != NULL ? Session : "");
    if (m_access != NULL) {
        std::u16string Secret = Utf8_ToWide(Password);
        m_access->StoreSmCredentials(Utf8_ToWide(User), Secret);
        WipeString(Secret);
        m_access->MergeCookieText(Session);
    }
    FreeWipedBlock(Session);
    FreeWipedBlock(User);
    FreeWipedBlock(Password);
    return 0;
}

// TRUE lets the caller go on to connect. FALSE means that the next step, Cancel or Store, has
// already been posted here. The order is fixed: external login, J5, product login, then the preset
// Basic scheme.
BOOL CHttpClient::RunLoginsBeforeConnect()
{
    GatewayLog& Log = GatewayApp.Log();
    m_closed = FALSE;
    if (m_externalLoginPending && PerformExternalLogin() != 0) {
        PostStep(HttpStep_Cancel);
        return FALSE;
    }
    if (PlvAuthSession* J5 = m_sessions[AuthTarget_J5]) {
        Log.Printf("Performing J5 login...");
        if (!J5->SetChallenge(NULL)) {
            Log.Printf("J5 login failed or canceled.");
            SetKind(HttpKind_Cancelled, (int)J5->lastError);
            PostStep(HttpStep_Cancel);
            return FALSE;
        }
        Log.Printf("Logged in through J5.");
        J5->CommitCredentials();
        // The request takes its cookies again from the access data, so that it goes out with what
        // the login left there.
        if (m_access != NULL)
            m_request->SetCookieText(m_access->cookieText.c_str());
    }
    if (PlvAuthSession* Login = m_sessions[AuthTarget_ProductLogin]) {
        Log.Printf("Changing LV password...");
        m_uiActive = TRUE;
        int Done = Login->SetChallenge(NULL);
        m_uiActive = FALSE;
        if (!Done) {
            Log.Printf("LV login failed or canceled.");
            SetKind(HttpKind_Cancelled, (int)Login->lastError);
            PostStep(HttpStep_Cancel);
            return FALSE;
        }
        Login->CommitCredentials();
        if (m_access != NULL)
            m_request->SetCookieText(m_access->cookieText.c_str());
        // When the request is itself the login, nothing is left to send: the response header is
        // filled from the access data in place of a server's answer, and Store follows without a
        // connection. A user handle of 17 gives the LvHandle User-17.
        if (m_request->ActionId == HttpCommand_Login) {
            Log.Printf("Login completed.");
            CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
            if (Received == NULL) {
                Log.Printf("Internal error: response header could not be generated.");
            } else if (m_access != NULL) {
                Received->LvUser = Wide_ToNarrow(m_access->userName.c_str(), CP_ACP);
                Received->SetCookie = m_access->cookieText;
                Received->LvHandle = "User-" + std::to_string((int)m_access->userHandle);
                Received->HandleNumber = m_access->userHandle;
            }
            SetKind(HttpKind_Success, 0);
            PostStep(HttpStep_Store);
            return FALSE;
        }
        // A session left in the slot would be run a second time by AddAuthorizationHeaders once
        // the server's NTLM exchange completes.
        DeleteAuthSession(AuthTarget_ProductLogin);
    }
    // A configured response that starts with BASIC and a blank, in any case, fixes the scheme in
    // advance. The server session is made now, so AddAuthorizationHeaders can ask it for a header
    // on the first request instead of waiting for a 401.
    if (m_settings != NULL && (m_settings->WebLoginResponseFlags & 1) != 0 && m_settings->WebLoginResponse != NULL &&
        _wcsnicmp(m_settings->WebLoginResponse, u"BASIC ", 6) == 0) {
        SetWebScheme(AuthKind_Basic);
        if (m_sessions[AuthTarget_Server] == NULL)
            PlvAuthSession::Create(this, AuthTarget_Server);
    }
    // Where the request goes; the external login names the front end by its host.
    if (m_access != NULL)
        m_access->CopyRequestEndpoint(*m_request);
    return TRUE;
}
