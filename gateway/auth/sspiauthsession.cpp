// The SSPI session: security.dll's packages make the tokens, the driver
// reads the NTLM ones.
#include "gateway/auth/sspiauthsession.h"

#include "gateway/auth/drivercred.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaylog.h"

#include "support/base64.h"
#include "support/texthelpers.h"

#include <cstring>

namespace {

// Win32 error of a token that is not base64.
constexpr DWORD ErrorInvalidData = 13;
// Win32 error of credentials the server refused.
constexpr DWORD ErrorNetworkAccessDenied = 65;
// A shorter token cannot be an NTLM message.
constexpr DWORD SmallestNtlmMessage = 7;

// Cuts the text to IdentityChars - 1 and zeroes the rest, so the result always ends in a zero and
// nothing of a longer earlier text remains. The target must have room for IdentityChars
// characters.
void CopyIdentityText(WCHAR* to, const std::u16string& text)
{
    size_t N = text.size() < SSPIAuthSession::IdentityChars - 1 ? text.size() : SSPIAuthSession::IdentityChars - 1;
    memcpy(to, text.data(), N * sizeof(WCHAR));
    memset(to + N, 0, (SSPIAuthSession::IdentityChars - N) * sizeof(WCHAR));
}

ULONG Chars(const WCHAR* text)
{
    ULONG N = 0;
    while (text[N] != 0)
        N++;
    return N;
}

}  // namespace

SSPIAuthSession::SSPIAuthSession()
{
    output.Init(0);
    decodedChallenge.Init(0);
}

SSPIAuthSession::~SSPIAuthSession()
{
    // Handles are released through the function table, which lives in the library, so this must
    // come before FreeLibrary.
    ReleaseHandles();
    if (securityLibrary != NULL)
        FreeLibrary(securityLibrary);
    WipeText(explicitPassword, sizeof explicitPassword);
    output.Free();
    decodedChallenge.Free();
}

// Loads the security library, gets its function table and sizes the output buffer to the package's
// largest token. After a failure the library may stay loaded; Close or the destructor frees it.
int SSPIAuthSession::Init(int kindValue, int targetValue)
{
    if (!PlvAuthSession::Init(kindValue, targetValue))
        return 0;
    // A range test: it relies on the accepted kinds being numbered from NTLM up to Negotiate.
    if (kind < AuthKind_NTLM || kind > AuthKind_Negotiate) {
        lastError = (DWORD)SEC_E_TARGET_UNKNOWN;
        return 0;
    }
    if (kind == AuthKind_Kerberos)
        contextRequirements = SspiAuth_KerberosRequirements;
    securityLibrary = LoadLibraryW(u"security.dll");
    if (securityLibrary == NULL) {
        lastError = GetLastError();
        return 0;
    }
    auto Initialise = (INIT_SECURITY_INTERFACE_W)GetProcAddress(securityLibrary, "InitSecurityInterfaceW");
    table = Initialise != NULL ? Initialise() : NULL;
    if (table == NULL) {
        lastError = (DWORD)SEC_E_SECPKG_NOT_FOUND;
        return 0;
    }
    PSecPkgInfoW Info = NULL;
    SECURITY_STATUS Status = table->QuerySecurityPackageInfoW((WCHAR*)AuthKindName(kind), &Info);
    if (Status != SEC_E_OK) {
        lastError = (DWORD)Status;
        return 0;
    }
    // Info belongs to the package, so the size is copied before the block is freed.
    maxToken = Info->cbMaxToken;
    table->FreeContextBuffer(Info);
    if (output.Reset(maxToken) == NULL) {
        lastError = (DWORD)SEC_E_INSUFFICIENT_MEMORY;
        return 0;
    }
    return 1;
}

void SSPIAuthSession::Close()
{
    // Ending the round releases the handles while the table is still valid. With table and
    // securityLibrary set to NULL afterwards, the destructor does not release anything twice, and
    // MakeToken fails cleanly with an error.
    EndRound();
    if (securityLibrary != NULL) {
        ReleaseHandles();
        FreeLibrary(securityLibrary);
        securityLibrary = NULL;
        table = NULL;
    }
    PlvAuthSession::Close();
}

int SSPIAuthSession::BeginRound(CHttpSocket* connection)
{
    // Handles of a round that was never ended are released, not lost.
    ReleaseHandles();
    // Makes the next GetAuthorization acquire credentials and build an opening token without
    // challenge input.
    firstStep = 1;
    decodedChallenge.SetLength(0);
    return PlvAuthSession::BeginRound(connection);
}

void SSPIAuthSession::EndRound()
{
    ReleaseHandles();
    challengeWaiting = 0;
    PlvAuthSession::EndRound();
}

// Clearing both marks makes repeated calls harmless, which matters because BeginRound, EndRound,
// Close and the destructor all come through here.
void SSPIAuthSession::ReleaseHandles()
{
    if (table == NULL)
        return;
    if (haveContext)
        table->DeleteSecurityContext(&context);
    if (haveCredentials)
        table->FreeCredentialsHandle(&credentials);
    haveContext = 0;
    haveCredentials = 0;
}

BOOL SSPIAuthSession::HasNoCredentialHandle() const { return !haveCredentials; }

std::u16string SSPIAuthSession::TargetName() const
{
    // Kerberos gets no ticket without naming the service; NTLM needs none.
    if (kind != AuthKind_Kerberos)
        return u"";
    return u"HTTP/" + SessionServerName();
}

// In the first step it makes the opening token itself. Later calls only encode what is in output,
// which SetChallenge has filled by then. The result is the scheme word, a blank and the base64
// token.
int SSPIAuthSession::GetAuthorization(std::string& out)
{
    out.clear();
    if (firstStep) {
        // On the very first attempt, with nothing sent or challenged yet, the stored credentials
        // are tried before the user is bothered.
        if (rounds == 0 && !(flags & (AuthFlag_FirstSent | AuthFlag_Challenged))) {
            flags &= ~AuthFlag_MustPrompt;
            flags |= AuthFlag_TryCached;
        }
        if (!MakeToken())
            return 0;
        ParseOwnMessage();
    }
    // An empty token is a success with nothing to send.
    if (outputLength == 0)
        return 1;
    char* Block = NULL;
    DWORD BlockLength = 0;
    HRESULT Encoded = Base64_EncodeGlobal(output.Data, outputLength, &Block, &BlockLength);
    if (FAILED(Encoded)) {
        lastError = Encoded == E_OUTOFMEMORY ? (DWORD)SEC_E_INSUFFICIENT_MEMORY : ErrorInvalidData;
        return 0;
    }
    out = Wide_ToUtf8(AuthKindName(kind));
    out += ' ';
    out.append(Block, BlockLength);
    GlobalFree(Block);
    return 1;
}

// A bare challenge goes to TakeBareChallenge. One with a token is decoded, kept in
// decodedChallenge as input for MakeToken, and answered at once if a credential handle exists;
// GetAuthorization then hands out the answer.
int SSPIAuthSession::SetChallenge(const char* text)
{
    if (text == NULL || *text == 0)
        return TakeBareChallenge();
    BYTE* Decoded = NULL;
    DWORD DecodedLength = 0;
    if (FAILED(Base64_DecodeGlobal(text, (DWORD)strlen(text), &Decoded, &DecodedLength))) {
        lastError = ErrorInvalidData;
        return 0;
    }
    BYTE* Room = decodedChallenge.Reset(DecodedLength);
    if (Room == NULL) {
        GlobalFree(Decoded);
        lastError = (DWORD)SEC_E_INSUFFICIENT_MEMORY;
        return 0;
    }
    memcpy(Room, Decoded, DecodedLength);
    decodedChallenge.SetLength(DecodedLength);
    GlobalFree(Decoded);
    if (!(cacheFlags & AuthCache_LoadedFromDriver))
        DriverCred_NtlmParseChallenge(this, decodedChallenge.Data, decodedChallenge.Length);
    // Without a credential handle there is nothing to answer with, so the challenge is only kept
    // and marked as waiting.
    if (!haveCredentials) {
        challengeWaiting = 1;
        return 1;
    }
    int Result = MakeToken();
    if (Result)
        ParseOwnMessage();
    // Complete means that this side has no further step, not that the server has accepted the
    // answer.
    if (Result && (flags & AuthFlag_Complete))
        CommitCredentials();
    return Result;
}

// Before the first token, a bare challenge is the server's opening request. After one, it means
// the account was refused: the account is noted as rejected, and the session either prepares
// another try or gives up with error 65.
int SSPIAuthSession::TakeBareChallenge()
{
    if (!firstStep) {
        if (rejectedAccounts == NULL)
            rejectedAccounts = new (std::nothrow) UserAccountList;
        if (rejectedAccounts != NULL)
            rejectedAccounts->Add(explicitDomain, explicitUser);
    }
    if (firstStep) {
        decodedChallenge.SetLength(0);
        return 1;
    }
    PlvCredEntry& Working = Credential();
    BOOL SameDomain = Utf8_ToWide(CredText(Working.Domain).c_str()) == std::u16string(explicitDomain);
    // Another try needs both the server's challenge and our own message parsed as NTLM. The first
    // refusal of SALES\anna passes and sets KeepRejectedUser; a second one with the domain still
    // SALES ends here.
    if (!(cacheFlags & AuthCache_NtlmChallengeParsed) || !(flags & AuthFlag_OwnNtlmParsed) ||
        (SameDomain && (cacheFlags & AuthCache_KeepRejectedUser))) {
        decodedChallenge.SetLength(0);
        lastError = ErrorNetworkAccessDenied;
        return 0;
    }
    // Reached with the mark set only when the domain has changed since, so the old user name is
    // dropped. On the first refusal an empty user is filled with the refused one instead.
    if (cacheFlags & AuthCache_KeepRejectedUser) {
        SetCredText(Working.User, "");
    } else {
        if (Working.User[0] == 0)
            SetCredText(Working.User, Wide_ToUtf8(explicitUser));
        cacheFlags |= AuthCache_KeepRejectedUser;
    }
    // Drops the refused context and credentials. firstStep is not set here, so the next try has to
    // start with BeginRound; until then the zero outputLength makes GetAuthorization return empty
    // text.
    EndRound();
    outputLength = 0;
    decodedChallenge.SetLength(0);
    output.Free();
    if (output.Reset(maxToken) == NULL) {
        lastError = (DWORD)SEC_E_INSUFFICIENT_MEMORY;
        return 0;
    }
    // The next AcquireCredentials may now prompt, and clearing LoadedFromDriver lets SetChallenge
    // parse the next challenge again.
    flags |= AuthFlag_MustPrompt;
    cacheFlags &= ~AuthCache_LoadedFromDriver;
    GatewayApp.Log().Printf("Server rejected NTLM creds. Will prompt user if necessary.");
    return 1;
}

int SSPIAuthSession::ForgetCredentials(BOOL cancelled)
{
    // A cancel before any prompt was shown keeps the credentials.
    if (cancelled && prompts == 0)
        return 1;
    WipeText(explicitPassword, sizeof explicitPassword);
    return PlvAuthSession::ForgetCredentials(cancelled);
}

int SSPIAuthSession::CommitCredentials()
{
    if (outputLength == 0 || AccessData() == NULL)
        return 0;
    PlvCredEntry& Working = Credential();
    // With the domain, user or realm empty, nothing is stored, yet the call still returns 1.
    if (explicitDomain[0] != 0 && explicitUser[0] != 0 && Working.Realm[0] != 0) {
        SetCredText(Working.Domain, Wide_ToUtf8(explicitDomain));
        SetCredText(Working.User, Wide_ToUtf8(explicitUser));
        std::string Password = Wide_ToUtf8(explicitPassword);
        SetCredText(Working.Password, Password);
        WipeString(Password);
        PushToAccessData();
    }
    return 1;
}

// Turns the working entry into the fixed arrays that the SSPI identity points to. An empty user
// keeps the name already there, but domain and password are always overwritten, so an old password
// never stays beside a new entry.
void SSPIAuthSession::FillIdentity()
{
    PlvCredEntry& Working = Credential();
    CopyIdentityText(explicitDomain, Utf8_ToWide(CredText(Working.Domain).c_str()));
    if (Working.User[0] != 0)
        CopyIdentityText(explicitUser, Utf8_ToWide(CredText(Working.User).c_str()));
    std::u16string Password;
    if (Working.Password[0] != 0)
        Password = Utf8_ToWide(CredText(Working.Password).c_str());
    CopyIdentityText(explicitPassword, Password);
    WipeString(Password);
}

// With TryCached the order is access data, driver, then a prompt if FromPrompt is set, then the
// credential store, and last a prompt if MustPrompt is set. MustPrompt alone prompts at once. If
// no source delivers, or neither flag is set, Explicit stays FALSE and the package uses the
// logged-on user's own credentials.
int SSPIAuthSession::AcquireCredentials()
{
    BOOL Explicit = FALSE;
    if (flags & (AuthFlag_MustPrompt | AuthFlag_TryCached)) {
        // A later refusal can lead to another try only if this mark has been set again since.
        cacheFlags &= ~AuthCache_NtlmChallengeParsed;
        HRESULT Prompted = S_OK;
        if (flags & AuthFlag_TryCached) {
            Explicit = LoadFromAccessData() == S_OK || LoadFromDriver() == S_OK;
            if (!Explicit && (flags & AuthFlag_FromPrompt)) {
                Prompted = PromptForCredentials();
                Explicit = TRUE;
            } else if (!Explicit && LoadFromCredentialStore() == S_OK) {
                Explicit = TRUE;
            } else if (!Explicit && (flags & AuthFlag_MustPrompt)) {
                Prompted = PromptForCredentials();
                Explicit = TRUE;
            }
        } else {
            Prompted = PromptForCredentials();
            Explicit = TRUE;
        }
        if (FAILED(Prompted))
            return 0;
    }
    SEC_WINNT_AUTH_IDENTITY_W Identity = {};
    if (Explicit) {
        flags &= ~AuthFlag_MustPrompt;
        FillIdentity();
        // The identity only points into the session's arrays, and its lengths leave out the
        // closing zero.
        Identity = {(USHORT*)explicitUser,     Chars(explicitUser),     (USHORT*)explicitDomain,
                    Chars(explicitDomain),     (USHORT*)explicitPassword, Chars(explicitPassword),
                    SEC_WINNT_AUTH_IDENTITY_UNICODE};
    } else {
        GatewayApp.Log().Printf("Loading default creds from SSP");
    }
    TimeStamp Expiry;
    SECURITY_STATUS Status =
        table->AcquireCredentialsHandleW(NULL, (WCHAR*)AuthKindName(kind), SECPKG_CRED_OUTBOUND, NULL,
                                         Explicit ? &Identity : NULL, NULL, NULL, &credentials, &Expiry);
    if (Status != SEC_E_OK) {
        lastError = (DWORD)Status;
        return 0;
    }
    haveCredentials = 1;
    return 1;
}

// Runs one step of the handshake and leaves the token in output and its size in outputLength. The
// first step acquires the credentials and passes no input; later steps pass the decoded challenge
// and the existing context.
int SSPIAuthSession::MakeToken()
{
    if (table == NULL) {
        lastError = (DWORD)SEC_E_SECPKG_NOT_FOUND;
        return 0;
    }
    if (firstStep && !AcquireCredentials())
        return 0;
    std::u16string Target = TargetName();
    SecBuffer InBuffer = {decodedChallenge.Length, SECBUFFER_TOKEN, decodedChallenge.Data};
    SecBufferDesc InDesc = {SECBUFFER_VERSION, 1, &InBuffer};
    // The size is the room offered on the way in and the token's real length on the way out, which
    // is where outputLength comes from.
    SecBuffer OutBuffer = {maxToken, SECBUFFER_TOKEN, output.Data};
    SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &OutBuffer};
    ULONG Attributes = 0;
    TimeStamp Expiry;
    SECURITY_STATUS Status = table->InitializeSecurityContextW(
        &credentials, haveContext ? &context : NULL, Target.empty() ? NULL : (WCHAR*)Target.c_str(),
        contextRequirements, 0, SECURITY_NATIVE_DREP, firstStep ? NULL : &InDesc, 0, &context, &OutDesc,
        &Attributes, &Expiry);
    // Only negative codes are errors; the SEC_I_ codes tested below are positive and mean success
    // with more to do.
    if (Status < 0) {
        lastError = (DWORD)Status;
        return 0;
    }
    // Set before the completion call, so a context whose completion fails is still deleted by
    // ReleaseHandles.
    haveContext = 1;
    if ((Status == SEC_I_COMPLETE_NEEDED || Status == SEC_I_COMPLETE_AND_CONTINUE) &&
        table->CompleteAuthToken != NULL) {
        SECURITY_STATUS Completed = table->CompleteAuthToken(&context, &OutDesc);
        if (Completed < 0) {
            lastError = (DWORD)Completed;
            return 0;
        }
    }
    outputLength = OutBuffer.cbBuffer;
    firstStep = 0;
    // These two codes mean the package expects another challenge. SEC_E_OK and
    // SEC_I_COMPLETE_NEEDED end the exchange on this side.
    if (Status == SEC_I_CONTINUE_NEEDED || Status == SEC_I_COMPLETE_AND_CONTINUE)
        flags &= ~AuthFlag_Complete;
    else
        flags |= AuthFlag_Complete;
    return 1;
}

// Reads back the token just made to learn which account the package really put in it, which
// matters most when default credentials were used. A token that is too short leaves the earlier
// marks and names as they were.
void SSPIAuthSession::ParseOwnMessage()
{
    if (outputLength < SmallestNtlmMessage)
        return;
    flags &= ~AuthFlag_OwnNtlmParsed;
    PlvNtlmSummary Summary = {};
    if (DriverCred_ParseNtlmMessage(output.Data, outputLength, &Summary) != S_OK)
        return;
    flags |= AuthFlag_OwnNtlmParsed;
    std::u16string Domain = Utf8_ToWide(CredText(Summary.Domain).c_str());
    std::u16string User = Utf8_ToWide(CredText(Summary.UserName).c_str());
    // Type 1 opens the handshake, so only its domain is compared, ignoring case. FirstSent keeps
    // GetAuthorization from treating a later round as the very first attempt.
    if (Summary.MessageType == 1) {
        flags |= AuthFlag_FirstSent;
        flags &= ~AuthFlag_Challenged;
        if (_wcsicmp(Domain.c_str(), explicitDomain) != 0) {
            CopyIdentityText(explicitDomain, Domain);
            WipeText(explicitPassword, sizeof explicitPassword);
        }
    } else if (Domain != std::u16string(explicitDomain) || User != std::u16string(explicitUser)) {
        CopyIdentityText(explicitDomain, Domain);
        CopyIdentityText(explicitUser, User);
        WipeText(explicitPassword, sizeof explicitPassword);
    }
}
