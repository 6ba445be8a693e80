// The base of the authentication sessions: initialisation and the scheme
// record, rounds, the order in which an authorization value is made, and
// forgetting rejected credentials; the making of a client's session by kind.
#include "gateway/auth/authsession.h"

#include "gateway/http/accessdata.h"
#include "gateway/auth/basicauth.h"
#include "gateway/auth/digestauth.h"
#include "gateway/auth/drivercred.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaylog.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclient.h"
#include "gateway/auth/lvauthsession.h"
#include "gateway/http/serverresponse.h"
#include "gateway/auth/sspiauthsession.h"

#include "sspi/sspi.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <cstring>
#include <new>

namespace {

// The position in this table is the AuthKind value, so entries and enum must stay in the same
// order. The names are also sent: GetAuthorization puts the name in front of each answer.
const WCHAR* const KindNames[] = {u"", u"NTLM", u"Kerberos", u"Negotiate", u"Basic", u"Digest", u"J5", u"LV", u"J5b"};

const WCHAR CgiPath[] = u"lvcgi/lv.py/";

// The host part of an absolute address ("http://host:port/path" gives "host").
std::u16string HostOf(const std::u16string& address)
{
    // An address without "://" is read from its start, so "proxy:8080" gives "proxy".
    size_t Start = address.find(u"://");
    Start = Start == std::u16string::npos ? 0 : Start + 3;
    size_t End = address.find_first_of(u":/", Start);
    return address.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
}

}  // namespace

const WCHAR* AuthKindName(int kind) { return kind >= 0 && kind <= 8 ? KindNames[kind] : u""; }

void WipeText(void* data, size_t size)
{
    // The volatile pointer keeps the compiler from dropping these stores when the buffer is freed
    // right afterwards and never read again.
    volatile BYTE* Bytes = (volatile BYTE*)data;
    for (size_t I = 0; I < size; I++)
        Bytes[I] = 0;
}

void WipeString(std::string& text)
{
    // The wipe has to come before clear(), which sets size() to 0 and would leave nothing to
    // overwrite.
    WipeText(text.data(), text.size());
    text.clear();
}

void WipeString(std::u16string& text)
{
    WipeText(text.data(), text.size() * sizeof(WCHAR));
    text.clear();
}

// The length is bounded by the field, so a field filled to its last byte without a NUL is not read
// past its end.
std::string CredText(const char* field) { return std::string(field, strnlen(field, PLV_CRED_TEXT_BYTES)); }

void SetCredText(char* field, const std::string& text)
{
    // Longer text is cut to leave room for a NUL. The zero fill below also removes the tail of a
    // longer earlier value.
    size_t N = text.size() < PLV_CRED_TEXT_BYTES - 1 ? text.size() : PLV_CRED_TEXT_BYTES - 1;
    memcpy(field, text.data(), N);
    memset(field + N, 0, PLV_CRED_TEXT_BYTES - N);
}

BOOL UserAccountList::Contains(const WCHAR* domain, const WCHAR* user) const
{
    // The loop covers the capacity, not a count of entries, so an index for which GetAt does not
    // answer S_OK is skipped.
    for (int I = 0; I < GetCapacity(); I++) {
        UserAccount* Account = NULL;
        if (GetAt(I, &Account) == S_OK && _wcsicmp(Account->Domain.c_str(), domain) == 0 &&
            _wcsicmp(Account->User.c_str(), user) == 0)
            return TRUE;
    }
    return FALSE;
}

void UserAccountList::Add(const WCHAR* domain, const WCHAR* user)
{
    // A pair that cannot be allocated or added is dropped without a report. After a failed add the
    // account is still owned here and must be deleted.
    UserAccount* Account = new (std::nothrow) UserAccount{domain, user};
    if (Account != NULL && FAILED(CppObjList<UserAccount>::Add(Account)))
        delete Account;
}

int PlvAuthSession::Create(CHttpClient* client, int slot)
{
    GatewayLog& Log = GatewayApp.Log();
    int Kind = slot == AuthTarget_Proxy ? client->ProxyScheme() : client->WebScheme();
    // The Basic fallback is written back to the client, so that its proxy scheme agrees with the
    // session made here.
    if (slot == AuthTarget_Proxy && Kind == AuthKind_None) {
        Kind = AuthKind_Basic;
        client->SetProxyScheme(Kind);
    }
    if (slot == AuthTarget_J5)
        return 0;
    PlvAuthSession* Session = NULL;
    // InitKind differs from Kind in two cases: the product login slot ignores the web scheme, and
    // SiteMinder Basic is initialised as plain Basic, so its authorization value begins with
    // "Basic".
    int InitKind = Kind;
    if (slot == AuthTarget_ProductLogin) {
        InitKind = AuthKind_ProductLogin;
        Session = new (std::nothrow) LVAuthSession;
    } else {
        switch (Kind) {
        // NTLM goes through the system's packages unless the machine-wide
        // AuthOptions ask for the driver; Kerberos always does.
        case AuthKind_NTLM:
            if (client->GetAuthOptions() & 0x1)
                Session = new (std::nothrow) PlvNTLMAuthSession;
            else
                Session = new (std::nothrow) SSPIAuthSession;
            break;
        case AuthKind_Kerberos:
            Session = new (std::nothrow) SSPIAuthSession;
            break;
        case AuthKind_Basic:
            Session = new (std::nothrow) PlvBasicAuthSession;
            break;
        case AuthKind_Digest:
            Session = new (std::nothrow) PlvDigestAuthSession;
            break;
        case AuthKind_SiteMinderBasic:
            InitKind = AuthKind_Basic;
            Session = new (std::nothrow) SMBasicAuthSession;
            break;
        default:
            // None, Negotiate, External and ProductLogin end here when they come as the scheme of
            // a server or proxy slot.
            UnsupportedKind(client);
            return 0;
        }
    }
    if (Session == NULL) {
        client->SetKind(client->m_kind, 14);
        return 0;
    }
    // The client must be set before Init, which records the scheme under the server key. Without a
    // client that key is empty and nothing would be recorded.
    Session->client = client;
    if (!Session->Init(InitKind, slot)) {
        Log.Printf("Failed to initialize SSP");
        client->SetKind(client->m_kind, (int)Session->lastError);
        delete Session;
        return 0;
    }
    // The slot's earlier session is deleted only now, so every failure above leaves it in place.
    client->DeleteAuthSession(slot);
    client->m_sessions[slot] = Session;
    CHttpMessageHeaderBuffer* Received = client->m_response != NULL ? client->m_response->EnsureContentData() : NULL;
    std::string Challenge;
    // The server's login message is the product login's challenge.
    static const int ChallengeOfSlot[] = {HttpText_WwwAuthenticate, HttpText_ProxyAuthenticate, -1,
                                          HttpText_LoginMessage};
    // The table is indexed by slot. Its -1 stands at the J5 slot, which has already returned
    // above. An answer without a challenge is no failure: the session is kept and simply gets
    // none.
    if (Received != NULL && Received->GetAuthChallenge(ChallengeOfSlot[slot], Challenge) != 0)
        Session->SetChallenge(Challenge.c_str());
    return 1;
}

void PlvAuthSession::UnsupportedKind(CHttpClient* client)
{
    GatewayApp.Log().Printf("Authentication method not supported.");
    client->SetKind(client->m_kind, (int)SEC_E_TARGET_UNKNOWN);
}

PlvAuthSession::~PlvAuthSession()
{
    ClearCredential();
    WipeText(&ntlmChallenge, sizeof ntlmChallenge);
}

void PlvAuthSession::Destroy(PlvAuthSession* session)
{
    if (session == NULL)
        return;
    // Close frees rejectedAccounts, which the destructor does not. It is virtual and so has to run
    // before the delete: called from the base destructor, it would no longer reach a derived
    // class's version.
    session->Close();
    delete session;
}

CLVAccessData* PlvAuthSession::AccessData() const { return client != NULL ? client->m_access : NULL; }

int PlvAuthSession::Init(int kindValue, int targetValue)
{
    kind = kindValue;
    target = targetValue;
    prompts = 0;
    flags = 0;
    cacheFlags = 0;
    WipeText(&ntlmChallenge, sizeof ntlmChallenge);
    // This comes after kind and target are set, because the name recorded and the choice between
    // proxy and server address depend on them.
    RecordScheme();
    return 1;
}

void PlvAuthSession::RecordScheme()
{
    std::u16string Key = ServerKey();
    if (Key.empty())
        return;
    LVClientRegistryKey Map(u"LvOstra\\Settings\\AuthMap");
    if (Map.Create() == ERROR_SUCCESS)
        Map.SetString(AuthKindName(kind), Key.c_str());
}

void PlvAuthSession::Close()
{
    EndRound();
    delete rejectedAccounts;
    // With the pointer cleared and the round ended, a second Close does nothing more in the base.
    rejectedAccounts = NULL;
}

int PlvAuthSession::BeginRound(CHttpSocket* connection)
{
    // MustPrompt and TryCached are not in this mask. A rejection noted by TakeRejection therefore
    // carries over into the next round.
    flags &= ~(AuthFlag_FirstSent | AuthFlag_Challenged | AuthFlag_FromPrompt | AuthFlag_Complete | AuthFlag_FromStore);
    lastError = 0;
    // The connection's address serves as the mark of an open round; 0 means that none is open.
    round = (UINT_PTR)connection;
    authOptions = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"AuthOptions", 0);
    return 1;
}

void PlvAuthSession::EndRound()
{
    // This check keeps a round from being counted twice when Close follows an EndRound.
    // GetAuthorization relies on the count to recognise the first round.
    if (round == 0)
        return;
    round = 0;
    rounds++;
}

std::u16string PlvAuthSession::ServerKey() const
{
    CLVAccessData* Access = AccessData();
    if (Access == NULL)
        return u"";
    if (target == AuthTarget_Proxy)
        return Access->proxyAddress;
    std::u16string Key = Access->serverAddress;
    // The client needs no check of its own, since AccessData answers NULL without one and that
    // case has returned.
    CGatewaySettings* Settings = client->m_settings;
    size_t Cgi = Key.find(CgiPath);
    if ((Settings == NULL || Settings->AddLVCGI == 0) && Cgi != std::u16string::npos)
        Key.resize(Cgi);
    return Key;
}

void PlvAuthSession::PutServerKey(PlvCredEntry& entry) const
{
    std::string Key = Wide_ToUtf8(ServerKey());
    size_t Length = Key.size() < sizeof entry.Url - 1 ? Key.size() : sizeof entry.Url - 1;
    memcpy(entry.Url, Key.data(), Length);
    memset(entry.Url + Length, 0, sizeof entry.Url - Length);
}

DWORD PlvAuthSession::GetClientAuthOptions() const { return client != NULL ? client->GetAuthOptions() : 0; }

std::u16string PlvAuthSession::SessionServerName() const
{
    CClientRequest* Request = client != NULL ? client->m_request : NULL;
    if (Request == NULL)
        return u"";
    std::u16string Proxy = WString_Text(Request->Proxy);
    if (target == AuthTarget_Proxy)
        return Proxy.empty() ? std::u16string(WString_Text(Request->Host)) : HostOf(Proxy);
    // When a proxy is in use, the server's name is taken from the request's URL. Without one the
    // Host field comes first and the URL is the fallback.
    if (!Proxy.empty())
        return HostOf(WString_Text(Request->Url));
    std::u16string Host = WString_Text(Request->Host);
    return Host.empty() ? HostOf(WString_Text(Request->Url)) : Host;
}

int PlvAuthSession::GetAuthorization(std::string& out)
{
    out.clear();
    // Credentials are chosen only until FirstSent is set. Later messages of the same round go
    // straight to Respond with the working credential.
    if (!(flags & AuthFlag_FirstSent)) {
        if (rounds == 0 && !(flags & AuthFlag_Challenged)) {
            flags &= ~AuthFlag_MustPrompt;
            flags |= AuthFlag_TryCached;
        }
        if ((flags & AuthFlag_TryCached) && !(flags & AuthFlag_MustPrompt)) {
            // The first source to answer S_OK ends the search. The credential store is passed over
            // when the credential came from the prompt.
            BOOL Found = LoadFromAccessData() == S_OK || LoadFromDriver() == S_OK ||
                         (!(flags & AuthFlag_FromPrompt) && LoadFromCredentialStore() == S_OK);
            // In the first round an empty search does not force a prompt. Respond is still called
            // and may answer S_FALSE, which below means success with an empty value.
            if (!Found && rounds != 0)
                flags |= AuthFlag_MustPrompt;
        }
        if ((flags & AuthFlag_MustPrompt) && FAILED(PromptForCredentials()))
            return 0;
    }
    std::string Answer;
    HRESULT Result = Respond(Answer);
    if (Result == S_FALSE && !(flags & AuthFlag_MustPrompt))
        return 1;
    if (Result != S_OK && !RecoverAnswer(Result, Answer)) {
        WipeString(Answer);
        return 0;
    }
    out = Wide_ToNarrow(AuthKindName(kind), CP_ACP);
    out += ' ';
    out += Answer;
    // The answer is derived from the credentials, so this copy is wiped and not just released.
    WipeString(Answer);
    if (flags & AuthFlag_Complete)
        DriverCred_Store(this);
    flags |= AuthFlag_Answered;
    return 1;
}

int PlvAuthSession::RecoverAnswer(HRESULT result, std::string& answer)
{
    // There are three ways on: a missing driver user is registered or asked for, S_FALSE asks the
    // user, and any other result fails at once. Respond is then tried one more time, not in a
    // loop.
    if (result == AuthResult_NoDriverUser) {
        // A driver that knows the user but could not answer has nothing
        // the prompt could mend.
        if (DriverCred_RegisterUser() != E_FAIL) {
            lastError = (DWORD)SEC_E_TARGET_UNKNOWN;
            return 0;
        }
        flags |= AuthFlag_MustPrompt;
        if (PromptForCredentials() != S_OK || FAILED(DriverCred_SendWindowsLogon(Credential()))) {
            lastError = (DWORD)SEC_E_TARGET_UNKNOWN;
            return 0;
        }
    } else if (result == S_FALSE) {
        if (PromptForCredentials() != S_OK)
            return 0;
    } else {
        lastError = (DWORD)SEC_E_TARGET_UNKNOWN;
        return 0;
    }
    WipeString(answer);
    if (Respond(answer) != S_OK) {
        lastError = (DWORD)SEC_E_TARGET_UNKNOWN;
        return 0;
    }
    return 1;
}

int PlvAuthSession::SetChallenge(const char*) { return 0; }

void PlvAuthSession::TakeRejection()
{
    if (client != NULL)
        client->DropConnection();
    flags |= AuthFlag_MustPrompt;
    lastError = AuthError_Rejected;
}

int PlvAuthSession::ForgetCredentials(BOOL)
{
    PlvCredEntry& Working = Credential();
    // The password is wiped before the push, so that the access data receives the blanked
    // credential and not the rejected password.
    WipeText(Working.Password, sizeof Working.Password);
    PushToAccessData();
    // In the low byte, a value of 0x40 or more means FromStore or SavedToStore is set. Flags 0x244
    // give 0x44 and delete the stored credential; 0x23F gives 0x3F and does not. The mask keeps
    // OwnNtlmParsed and TryCached from counting.
    if ((flags & 0xFF) >= AuthFlag_FromStore)
        DeleteStoredCredential();
    return 1;
}

int PlvAuthSession::CommitCredentials() { return 0; }

HRESULT PlvAuthSession::AdjustCookies(std::string&) { return E_NOTIMPL; }

// A scheme that does not override this gets no authorization value: RecoverAnswer treats E_NOTIMPL
// as a final failure.
HRESULT PlvAuthSession::Respond(std::string&) { return E_NOTIMPL; }

// Only the credential entry is cleared; the rest of the challenge record stays usable.
void PlvAuthSession::ClearCredential() { WipeText(&ntlmChallenge.Entry, sizeof ntlmChallenge.Entry); }

BOOL PlvAuthSession::ChallengeParameter(const char* parameters, const char* name, char* out, size_t size)
{
    out[0] = 0;
    const char* Found = parameters != NULL ? strstr(parameters, name) : NULL;
    if (Found == NULL || size == 0)
        return FALSE;
    const char* Equals = strchr(Found + strlen(name), '=');
    if (Equals == NULL)
        return FALSE;
    const char* Start = Equals + 1;
    const char* End;
    // A quoted value may contain commas: from realm="a,b", nonce=xyz the name realm gives a,b and
    // nonce gives xyz, which runs to the end of the text.
    if (*Start == '"') {
        Start++;
        End = strchr(Start, '"');
        if (End == NULL)
            return FALSE;
    } else {
        End = strchr(Start, ',');
        if (End == NULL)
            End = Start + strlen(Start);
    }
    size_t Length = (size_t)(End - Start);
    // A value that is too long is cut and still answers TRUE, so callers cannot tell from the
    // result that it was shortened.
    if (Length > size - 1)
        Length = size - 1;
    memcpy(out, Start, Length);
    out[Length] = 0;
    return TRUE;
}
