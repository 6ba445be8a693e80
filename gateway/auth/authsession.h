// The authentication sessions of a gateway client: one per target (server,
// proxy, J5 login service, product login), each turning the challenges of
// its scheme into authorization values over as many round trips as the
// scheme needs. The base finds credentials in a fixed order of sources and
// asks the user when they all fail; the schemes derive from it.
//
// Sessions belong to one client and run on its event window's thread; they
// take no locks. Every operation answers 1/0 or an HRESULT and leaves the
// reason of a failure in lastError.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/objlist.h"
#include "win32/win32.h"

#include <string>

class CHttpClient;
class CHttpSocket;
class CLVAccessData;

enum AuthKind : int {
    AuthKind_None = 0,
    AuthKind_NTLM = 1,
    AuthKind_Kerberos = 2,
    AuthKind_Negotiate = 3,
    AuthKind_Basic = 4,
    AuthKind_Digest = 5,
    AuthKind_External = 6,
    AuthKind_ProductLogin = 7,
    AuthKind_SiteMinderBasic = 8,
};

enum AuthTarget : int {
    AuthTarget_Server = 0,
    AuthTarget_Proxy = 1,
    AuthTarget_J5 = 2,
    AuthTarget_ProductLogin = 3,
};

// The scheme name of a kind ("" outside 0 to 8).
const WCHAR* AuthKindName(int kind);

// Round state bits of PlvAuthSession::flags.
constexpr DWORD AuthFlag_FirstSent = 0x1;
constexpr DWORD AuthFlag_Challenged = 0x2;
constexpr DWORD AuthFlag_Answered = 0x4;
constexpr DWORD AuthFlag_MustPrompt = 0x8;
constexpr DWORD AuthFlag_FromPrompt = 0x10;
constexpr DWORD AuthFlag_Complete = 0x20;
constexpr DWORD AuthFlag_FromStore = 0x40;
constexpr DWORD AuthFlag_SavedToStore = 0x80;
constexpr DWORD AuthFlag_OwnNtlmParsed = 0x100;
constexpr DWORD AuthFlag_TryCached = 0x200;

// Bits of PlvAuthSession::cacheFlags.
constexpr DWORD AuthCache_StoredInDriver = 0x1;
constexpr DWORD AuthCache_LoadedFromDriver = 0x2;
constexpr DWORD AuthCache_NtlmChallengeParsed = 0x4;
constexpr DWORD AuthCache_KeepRejectedUser = 0x8;

// Bits of the per-user AuthOptions under LvOstra\Settings.
constexpr DWORD AuthOption_NoDriverQuery = 0x1;
constexpr DWORD AuthOption_LoadFromDriver = 0x2;

// lastError when the server rejected the credentials (ERROR_NETWORK_ACCESS_DENIED).
constexpr DWORD AuthError_Rejected = 65;

// The driver's answer when it holds no record of the calling user.
constexpr HRESULT AuthResult_NoDriverUser = (HRESULT)0x800705AA;

// (domain, user) pairs the server rejected in a session.
struct UserAccount {
    std::u16string Domain;
    std::u16string User;
};
class UserAccountList : public CppObjList<UserAccount> {
public:
    // Whether the pair is in the list (both parts compared without case).
    BOOL Contains(const WCHAR* domain, const WCHAR* user) const;
    void Add(const WCHAR* domain, const WCHAR* user);
};

class PlvAuthSession {
public:
    // Makes the client's session of the slot by the access data's scheme
    // (the proxy's, Basic when it has none), initialises it and hands it
    // the challenge the answer holds for the slot. 1, or 0 with the
    // client's completion code telling why.
    static int Create(CHttpClient* client, int slot);
    // Closes and deletes a session (NULL is nothing).
    static void Destroy(PlvAuthSession* session);

    PlvAuthSession() = default;
    PlvAuthSession(const PlvAuthSession&) = delete;
    PlvAuthSession& operator=(const PlvAuthSession&) = delete;

    // Virtual operations in their slot order.
    virtual ~PlvAuthSession();
    virtual int Init(int kind, int target);
    virtual void Close();
    virtual int BeginRound(CHttpSocket* connection);
    virtual void EndRound();
    virtual int GetAuthorization(std::string& out);
    virtual int SetChallenge(const char* text);
    virtual int ForgetCredentials(BOOL cancelled);
    virtual int CommitCredentials();
    virtual HRESULT AdjustCookies(std::string& cookieText);
    virtual HRESULT Respond(std::string& out);

    void SetClient(CHttpClient* value) { client = value; }
    CHttpClient* GetClient() const { return client; }
    CLVAccessData* AccessData() const;

    // The address that keys this session's credentials.
    std::u16string ServerKey() const;
    // The host the realm key and the prompt name.
    std::u16string SessionServerName() const;
    PlvCredEntry& Credential() { return ntlmChallenge.Entry; }
    // The server key into an entry's address, UTF-8.
    void PutServerKey(PlvCredEntry& entry) const;
    // The machine-wide AuthOptions of the client.
    DWORD GetClientAuthOptions() const;

    // The four credential sources, in the order GetAuthorization tries
    // them; each answers 0 when it produced a credential.
    HRESULT LoadFromAccessData();
    HRESULT LoadFromDriver();
    HRESULT LoadFromCredentialStore();
    HRESULT PromptForCredentials();
    // The working credential into the access data's web credentials.
    HRESULT PushToAccessData();
    // Deletes the stored Windows credential this session used.
    void DeleteStoredCredential();

    DWORD flags = 0;
    DWORD authOptions = 0;
    int kind = AuthKind_None;
    int target = -1;
    DWORD lastError = 0;
    CHttpClient* client = NULL;
    UINT_PTR round = 0;
    std::string challenge;
    std::u16string serverKey;
    std::u16string credentialTarget;
    DWORD prompts = 0;
    int rounds = 0;
    DWORD cacheFlags = 0;
    PlvAuthRecord ntlmChallenge = {};
    UserAccountList* rejectedAccounts = NULL;

    // A parameter of a challenge's text: the name found as a substring
    // (case kept), the text after the next '=' up to the closing quote
    // (a missing one fails) or the next ','; at most size - 1 bytes.
    static BOOL ChallengeParameter(const char* parameters, const char* name, char* out, size_t size);

protected:
    // The session after a complete exchange met a new challenge: the
    // credentials were rejected; the next attempt opens a new connection
    // and asks the user.
    void TakeRejection();
    // Clears the working credential, wiping its password.
    void ClearCredential();

private:
    // Logs the refusal of a kind and sets the client's code to it.
    static void UnsupportedKind(CHttpClient* client);
    // Records the scheme of the server key under AuthMap.
    void RecordScheme();
    // Steps 3-5 of GetAuthorization for a Respond result other than 0.
    int RecoverAnswer(HRESULT result, std::string& answer);
};

// The credential entry's 40-byte text fields.
std::string CredText(const char* field);
void SetCredText(char* field, const std::string& text);

// Wipes a text buffer before it is freed or reused.
void WipeText(void* data, size_t size);
void WipeString(std::string& text);
void WipeString(std::u16string& text);
