// Where a session finds its credentials, in the order GetAuthorization
// tries them - the access data, the driver, the Windows credential store -
// and the prompt when none of them has anything usable.
#include "gateway/auth/credsources.h"

#include "gateway/http/accessdata.h"
#include "gateway/auth/authsession.h"
#include "gateway/auth/drivercred.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaylog.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclient.h"
#include "gateway/ui/messagebox.h"

#include "cred/cred.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <cstring>
#include <new>

namespace {

// Moves credentials between a session's working entry, the one Credential() returns, and the
// places that keep them, converting between the entry's UTF-8 and the wide text used outside.
// MakeRealmKey supplies the name under which the store is searched, and the prompt and the
// deletion build on it too. A credential found in the store or typed into the prompt is also
// handed to the driver, and a flag then records where it came from. The prompt runs only while
// MustPrompt is set and clears that flag before it asks.
constexpr HRESULT NotFound = (HRESULT)0x80070490;
constexpr DWORD PromptFlags = 0x61080;  // ALWAYS_SHOW_UI, PERSIST, EXPECT_CONFIRMATION, GENERIC_CREDENTIALS
constexpr DWORD ErrorInvalidAccountName = 1315;
constexpr DWORD ErrorInvalidPasswordName = 1216;
constexpr UINT PromptCaption = 2908;

const WCHAR* KindSuffix(int kind)
{
    switch (kind) {
    case AuthKind_NTLM:
        return u".NTLM";
    case AuthKind_Kerberos:
        return u".KERBEROS";
    case AuthKind_Basic:
        return u".BASIC";
    case AuthKind_Digest:
        return u".DIGEST";
    case AuthKind_External:
        return u".SM";
    default:
        return u"";
    }
}

std::u16string WideOfCred(const char* field) { return Utf8_ToWide(CredText(field).c_str()); }

}  // namespace

// At most chars - 1 characters are copied, so a slot of 40 holds 39 and a closing zero. The zero
// fill also removes the rest of a longer text left in the slot. chars must be at least 1, as chars
// - 1 would wrap around at 0.
void CopyWide(WCHAR* slot, size_t chars, const std::u16string& text)
{
    size_t N = text.size() < chars - 1 ? text.size() : chars - 1;
    memcpy(slot, text.data(), N * sizeof(WCHAR));
    memset(slot + N, 0, (chars - N) * sizeof(WCHAR));
}

std::u16string HostPart(const std::u16string& server)
{
    if (server.compare(0, 4, u"http") != 0)
        return server;
    size_t Start = server.find(u"://");
    Start = Start == std::u16string::npos ? 0 : Start + 3;
    size_t End = server.find_first_of(u":/", Start);
    return server.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
}

BOOL LogonModeIsEnterprise()
{
    return RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network")
               .QueryDword(u"LogonMode", 0) == 5;
}

void MakeRealmKey(int kind, std::u16string& out, const std::u16string& server)
{
    if (kind == AuthKind_ProductLogin) {
        out = u"PLV@" + server;
        return;
    }
    out = HostPart(server).substr(0, 128) + u"~PLV-HTTP-GATEWAY" + KindSuffix(kind);
}

// Lists the user's whole store and compares the target names itself, ignoring case. For a product
// login an empty domain becomes "Lumavault" before the search, so the caller sees that value even
// when nothing is found.
HRESULT FindStoredWebCredential(const std::u16string& server, std::u16string& domain, int kind,
                                std::u16string& user, std::u16string& password, std::u16string& target,
                                std::u16string& realm)
{
    std::u16string Key;
    MakeRealmKey(kind, Key, server);
    if (kind == AuthKind_ProductLogin && domain.empty())
        domain = u"Lumavault";
    DWORD Count = 0;
    PCREDENTIALW* List = NULL;
    if (!CredEnumerateW(NULL, 0, &Count, &List))
        return GetLastError() == ERROR_NOT_FOUND ? NotFound : E_FAIL;
    HRESULT Result = NotFound;
    for (DWORD I = 0; I < Count; I++) {
        const CREDENTIALW* C = List[I];
        if (C->Type != CRED_TYPE_GENERIC || C->TargetName == NULL || _wcsicmp(C->TargetName, Key.c_str()) != 0)
            continue;
        // Leaves the loop instead of returning, so that CredFree still releases the list.
        if (C->CredentialBlobSize == 0) {
            Result = E_UNEXPECTED;
            break;
        }
        std::u16string Comment = C->Comment != NULL ? C->Comment : u"";
        // Reads back the comment that WriteStoredWebCredential composes: "Lumavault:Sales" gives
        // the realm "Sales", and a comment without a colon gives none.
        size_t Colon = Comment.find(u':');
        realm = Colon == std::u16string::npos ? u"" : Comment.substr(Colon + 1);
        std::u16string Stored = C->UserName != NULL ? C->UserName : u"";
        // A stored "CORP\ann" splits into domain "CORP" and user "ann". The user loses the prefix
        // even when the caller brought a domain of his own.
        size_t Slash = Stored.find(u'\\');
        if (domain.empty() && Slash != std::u16string::npos)
            domain = Stored.substr(0, Slash);
        if (user.empty())
            user = Slash == std::u16string::npos ? Stored : Stored.substr(Slash + 1);
        // The blob has no closing zero, so its length in bytes sets the number of characters: 10
        // bytes are 5 characters.
        password.assign((const WCHAR*)C->CredentialBlob, C->CredentialBlobSize / 2);
        target = C->TargetName;
        Result = S_OK;
        break;
    }
    CredFree(List);
    return Result;
}

// Block.Target must already hold the key, since it is used as it stands. The casts only satisfy
// the structure's non-const pointers.
HRESULT WriteStoredWebCredential(const CredPromptBlock& block, BOOL persist)
{
    std::u16string Comment = u"Lumavault";
    if (block.Realm[0] != 0)
        Comment += std::u16string(u":") + block.Realm;
    CREDENTIALW Credential = {};
    Credential.Type = CRED_TYPE_GENERIC;
    Credential.TargetName = (LPWSTR)block.Target;
    Credential.Comment = Comment.data();
    Credential.UserName = (LPWSTR)block.User;
    Credential.CredentialBlob = (LPBYTE)block.Password;
    // Counts bytes without the closing zero, which is what FindStoredWebCredential expects when it
    // halves the size.
    Credential.CredentialBlobSize = (DWORD)(std::char_traits<char16_t>::length(block.Password) * sizeof(WCHAR));
    Credential.Persist = persist ? CRED_PERSIST_ENTERPRISE : CRED_PERSIST_SESSION;
    return CredWriteW(&Credential, 0) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

HRESULT DeleteStoredWebCredential(const std::u16string& target)
{
    if (target.empty())
        return 1;
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0))
        return S_OK;
    return GetLastError() == ERROR_NOT_FOUND ? NotFound : E_FAIL;
}

HRESULT PlvAuthSession::PushToAccessData()
{
    CLVAccessData* Access = AccessData();
    if (Access == NULL)
        return E_ACCESSDENIED;
    PlvCredEntry& Working = Credential();
    // The old password is wiped before the assignment, which might otherwise leave it behind in a
    // released buffer.
    WipeString(Access->webPassword);
    Access->webUserName = WideOfCred(Working.User);
    Access->webPassword = WideOfCred(Working.Password);
    Access->webDomain = WideOfCred(Working.Domain);
    Access->webRealm = WideOfCred(Working.Realm);
    return S_OK;
}

// Returns 1 when there is nothing new to try, E_FAIL when the account was already rejected, and
// S_OK once the entry is filled. Domain, user and password must all be present in the access data.
HRESULT PlvAuthSession::LoadFromAccessData()
{
    CLVAccessData* Access = AccessData();
    if (Access == NULL || Access->webDomain.empty() || Access->webUserName.empty() || Access->webPassword.empty())
        return 1;
    PlvCredEntry& Working = Credential();
    if (_wcsicmp(Access->webDomain.c_str(), WideOfCred(Working.Domain).c_str()) == 0 &&
        _wcsicmp(Access->webUserName.c_str(), WideOfCred(Working.User).c_str()) == 0 &&
        _wcsicmp(Access->webPassword.c_str(), WideOfCred(Working.Password).c_str()) == 0)
        return 1;
    if (rejectedAccounts != NULL && rejectedAccounts->Contains(Access->webDomain.c_str(), Access->webUserName.c_str()))
        return E_FAIL;
    // A parsed NTLM challenge leaves the entry's realm alone. Otherwise the access data's realm
    // wins, and for Basic and NTLM the driver is asked when there is none. The query uses an entry
    // of its own, so its other fields cannot disturb the working one.
    if (!(cacheFlags & AuthCache_NtlmChallengeParsed)) {
        if (!Access->webRealm.empty()) {
            SetCredText(Working.Realm, Wide_ToUtf8(Access->webRealm));
        } else if (kind == AuthKind_Basic || kind == AuthKind_NTLM) {
            PlvCredEntry Query = {};
            Query.Type = kind == AuthKind_Basic ? PLV_CRED_BASIC : PLV_CRED_NTLM;
            PutServerKey(Query);
            if (DriverCred_Query(DriverCredOp_Realm, &Query) == S_OK)
                memcpy(Working.Realm, Query.Realm, sizeof Working.Realm);
        }
    }
    SetCredText(Working.Domain, Wide_ToUtf8(Access->webDomain));
    SetCredText(Working.User, Wide_ToUtf8(Access->webUserName));
    std::string Password = Wide_ToUtf8(Access->webPassword);
    SetCredText(Working.Password, Password);
    WipeString(Password);
    GatewayApp.Log().Printf("Loaded web cred from process cache: %s|%s\\%s", CredText(Working.Realm).c_str(),
                            CredText(Working.Domain).c_str(), CredText(Working.User).c_str());
    return S_OK;
}

// S_OK says only that the driver was asked, not that it had a credential.
HRESULT PlvAuthSession::LoadFromDriver()
{
    if (!(authOptions & AuthOption_LoadFromDriver))
        return E_NOTIMPL;
    DriverCred_GetUserCred(this);
    return S_OK;
}

HRESULT PlvAuthSession::LoadFromCredentialStore()
{
    PlvCredEntry& Working = Credential();
    // Password and source flags go first, so a failed lookup cannot leave an old password looking
    // like one from the store.
    WipeText(Working.Password, sizeof Working.Password);
    flags &= ~(AuthFlag_FromStore | AuthFlag_TryCached);
    std::u16string Domain = WideOfCred(Working.Domain), User = WideOfCred(Working.User), Password, Realm;
    // Domain and user go in as the entry knows them and come back filled where they were empty.
    // The name of the credential found is kept in credentialTarget, which DeleteStoredCredential
    // uses later.
    HRESULT Result = FindStoredWebCredential(SessionServerName(), Domain, kind, User, Password, credentialTarget, Realm);
    if (Result != S_OK)
        return Result;
    if (Working.Realm[0] == 0)
        SetCredText(Working.Realm, Wide_ToUtf8(Realm));
    if (Working.Domain[0] == 0)
        SetCredText(Working.Domain, Wide_ToUtf8(Domain));
    if (Working.User[0] == 0)
        SetCredText(Working.User, Wide_ToUtf8(User));
    std::string Secret = Wide_ToUtf8(Password);
    SetCredText(Working.Password, Secret);
    WipeString(Secret);
    WipeString(Password);
    // Neither the entry nor the stored comment named a realm, so the driver's own record is tried
    // before the credential is passed on.
    if (Working.Realm[0] == 0 && (kind == AuthKind_Basic || kind == AuthKind_NTLM)) {
        PlvCredEntry Query = {};
        Query.Type = kind == AuthKind_Basic ? PLV_CRED_BASIC : PLV_CRED_NTLM;
        PutServerKey(Query);
        if (DriverCred_Query(DriverCredOp_Realm, &Query) == S_OK)
            memcpy(Working.Realm, Query.Realm, sizeof Working.Realm);
    }
    // Comes after all fields are filled, because the driver receives the session's entry as it is
    // at this point.
    DriverCred_Store(this);
    flags |= AuthFlag_FromStore;
    GatewayApp.Log().Printf("Loaded web cred from system cache: %s|%s\\%s", CredText(Working.Realm).c_str(),
                            CredText(Working.Domain).c_str(), CredText(Working.User).c_str());
    return Result;
}

// Returns 1 without asking when no prompt is due, S_OK with a complete entry, and E_FAIL with the
// reason in lastError after a cancel or an error. After a cancel the entry keeps nothing but the
// realm.
HRESULT PlvAuthSession::PromptForCredentials()
{
    PlvCredEntry& Working = Credential();
    WipeText(Working.Password, sizeof Working.Password);
    DWORD Incorrect = rounds != 0 ? CREDUI_FLAGS_INCORRECT_PASSWORD : 0;
    BOOL Persist = LogonModeIsEnterprise();
    CGatewaySettings* Settings = client != NULL ? client->GetSettings() : NULL;
    // This settings bit suppresses the prompt by dropping the request for it, so the test below
    // returns 1.
    if (Settings != NULL && (Settings->WebLoginResponseFlags & 0x10) != 0)
        flags &= ~AuthFlag_MustPrompt;
    if (!(flags & AuthFlag_MustPrompt)) {
        lastError = 0;
        return 1;
    }
    // Cleared before asking, so one request gives at most one prompt; a further one needs the flag
    // set again.
    flags &= ~AuthFlag_MustPrompt;
    CredPromptBlock* Block = (CredPromptBlock*)GlobalAlloc(GPTR, sizeof(CredPromptBlock));
    if (Block == NULL) {
        lastError = 14;
        return E_OUTOFMEMORY;
    }
    WString Caption;
    Caption.LoadModuleResourceText(PromptCaption);
    CREDUI_INFOW Info = {sizeof(CREDUI_INFOW), NULL, NULL, Caption.GetText(), NULL};
    std::u16string Target;
    if (kind == AuthKind_None)
        Target = u"PLV@" + SessionServerName();
    else
        MakeRealmKey(kind, Target, SessionServerName());
    CopyWide(Block->Target, 128, Target);
    // With no realm known, the NTLM challenge's target information supplies one to show. It must
    // be read before the loop, which wipes the entry.
    if (Working.Realm[0] == 0 && (cacheFlags & AuthCache_NtlmChallengeParsed) && ntlmChallenge.TargetInfoLength != 0) {
        SetCredText(Working.Realm, Wide_ToNarrow(DriverCred_TargetInfoName(ntlmChallenge, 2).c_str(), CP_ACP));
    }
    std::u16string Realm = WideOfCred(Working.Realm), KnownDomain = WideOfCred(Working.Domain);
    CopyWide(Block->Realm, 40, Realm);
    Block->Flags = PromptFlags | Incorrect;
    // The suggestion is "CORP\ann" when both parts are known, "CORP\" with the domain alone, and
    // just "ann" without a domain.
    std::u16string Candidate = KnownDomain.empty() ? u"" : KnownDomain + u"\\";
    Candidate += WideOfCred(Working.User);
    GatewayLog& Log = GatewayApp.Log();
    DWORD Error;
    for (;;) {
        CopyWide(Block->User, 80, Candidate);
        Log.Printf("Starting cred UI with candidate account: %s (Target=%s; Realm=%s)",
                   Wide_ToNarrow(Candidate.c_str(), CP_ACP).c_str(), Wide_ToNarrow(Block->Target, CP_ACP).c_str(),
                   Wide_ToNarrow(Block->Realm, CP_ACP).c_str());
        // Wipes the whole entry, including domain and realm. The loop therefore relies on
        // KnownDomain and Candidate, copied earlier, and the realm is put back from the block
        // afterwards.
        WipeText(&Working, sizeof Working);
        Error = CredUIPromptForCredentialsW(&Info, Block->Target, NULL, 0, Block->User, 80, Block->Password, 40,
                                            &Block->Save, Block->Flags);
        if (Error != 0)
            break;
        std::u16string Typed = Block->User;
        size_t Slash = Typed.find(u'\\');
        // A typed "CORP\ann" sets both fields. A plain "ann" sets only the user, and the domain
        // stays empty even if one was known before.
        if (Slash != std::u16string::npos) {
            std::string Domain = Wide_ToUtf8(Typed.substr(0, Slash));
            // Only the letters a to z change, so the bytes of other UTF-8 characters stay intact.
            if (GetClientAuthOptions() & 0x20)
                for (char& C : Domain)
                    if (C >= 'a' && C <= 'z')
                        C = (char)(C - 'a' + 'A');
            SetCredText(Working.Domain, Domain);
            SetCredText(Working.User, Wide_ToUtf8(Typed.substr(Slash + 1)));
        } else if (!KnownDomain.empty() && _wcsicmp(Typed.c_str(), KnownDomain.c_str()) == 0) {
            // The user typed nothing but the known domain, for example "CORP", which is not an
            // account name.
            Error = ErrorInvalidAccountName;
        } else {
            SetCredText(Working.User, Wide_ToUtf8(Typed));
        }
        // Catches an empty name and also "CORP\", where nothing follows the backslash.
        if (Error == 0 && Working.User[0] == 0)
            Error = ErrorInvalidAccountName;
        // A bad account name does not end the prompt: the system's text for the error is shown,
        // the suggestion goes back to the domain, the typed password is wiped and the user is
        // asked again.
        if (Error == ErrorInvalidAccountName) {
            WCHAR Text[512] = {};
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, Error, 0, Text, 512, NULL);
            GatewayMessageBox(NULL, MB_OK, Text);
            Candidate = KnownDomain.empty() ? u"" : KnownDomain + u"\\";
            WipeText(Block->Password, sizeof Block->Password);
            continue;
        }
        std::string Password = Wide_ToUtf8(Block->Password);
        SetCredText(Working.Password, Password);
        WipeString(Password);
        // Unlike a bad name, an empty password ends the prompt with an error.
        if (Working.User[0] == 0 || Working.Password[0] == 0) {
            Error = ErrorInvalidPasswordName;
            break;
        }
        if (Block->Save) {
            if (WriteStoredWebCredential(*Block, Persist) == S_OK)
                flags |= AuthFlag_SavedToStore;
            else
                credentialTarget = Block->Target;
        }
        prompts++;
        Working.Type = (ULONG)kind;
        break;
    }
    // Restores the realm that the loop wiped, after a failure too.
    SetCredText(Working.Realm, Wide_ToUtf8(Block->Realm));
    if (Error == 0)
        Log.Printf("Cred UI completed: %s", CredText(Working.User).c_str());
    else if (Error == ERROR_CANCELLED)
        Log.Printf("Cred UI result: User canceled");
    else
        Log.Printf("Cred UI result: error 0x%X", Error);
    // The block holds the typed password, so it is wiped before the memory is given back.
    WipeText(Block, sizeof *Block);
    GlobalFree(Block);
    if (Error != 0) {
        lastError = Error;
        return E_FAIL;
    }
    DriverCred_Store(this);
    flags |= AuthFlag_FromPrompt;
    return S_OK;
}

// Prefers the name under which the credential was found; without one it builds the key for the
// session's kind and server.
void PlvAuthSession::DeleteStoredCredential()
{
    std::u16string Target = credentialTarget;
    if (Target.empty())
        MakeRealmKey(kind, Target, SessionServerName());
    DeleteStoredWebCredential(Target);
}
