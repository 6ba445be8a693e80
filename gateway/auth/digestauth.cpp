// Digest answers. The client nonce comes from the system's random source,
// so that answers cannot be foreseen from the time.
#include "gateway/auth/digestauth.h"

#include "gateway/auth/drivercred.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclient.h"

#include "crypt/wincrypt.h"

#include "support/texthelpers.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Computes Digest answers from a challenge and the session's credentials. Respond collects the
// challenge parameters, the request's method and address and the account in a DigestCalculation.
// DigestCalcResponse then writes the hash into it, and DigestHeaderValue turns it into the header
// text, so the two must run in that order. SetChallenge must have kept a challenge first; without
// one, Respond can load credentials but gives no answer.
constexpr size_t ParameterSize = 256;
constexpr HRESULT NoWebCredential = (HRESULT)0x8007001F;

// Owns a provider and a hash handle, so it cannot be copied. If either cannot be made, m_hash is
// 0, Update does nothing and Final gives sixteen zero bytes. Update returns the object, so calls
// can be chained. Final closes the hash: no data can be added after it.
class Md5 {
public:
    Md5()
    {
        if (!CryptAcquireContextW(&m_provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
            !CryptCreateHash(m_provider, CALG_MD5, 0, 0, &m_hash))
            m_hash = 0;
    }
    ~Md5()
    {
        // The hash goes before the provider it was created from.
        if (m_hash != 0)
            CryptDestroyHash(m_hash);
        if (m_provider != 0)
            CryptReleaseContext(m_provider, 0);
    }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    Md5& Update(const void* data, size_t length)
    {
        if (m_hash != 0)
            CryptHashData(m_hash, (const BYTE*)data, (DWORD)length, 0);
        return *this;
    }
    Md5& Update(const std::string& text) { return Update(text.data(), text.size()); }
    void Final(BYTE digest[16])
    {
        DWORD Size = 16;
        if (m_hash == 0 || !CryptGetHashParam(m_hash, HP_HASHVAL, digest, &Size, 0))
            memset(digest, 0, 16);
    }

private:
    HCRYPTPROV m_provider = 0;
    HCRYPTHASH m_hash = 0;
};

void ToHex(const BYTE digest[16], char out[33])
{
    static const char Digits[] = "0123456789abcdef";
    for (int I = 0; I < 16; I++) {
        out[2 * I] = Digits[digest[I] >> 4];
        out[2 * I + 1] = Digits[digest[I] & 15];
    }
    out[32] = 0;
}

std::string PathOf(const std::string& address)
{
    size_t Scheme = address.find("://");
    size_t Path = address.find('/', Scheme == std::string::npos ? 0 : Scheme + 3);
    return Path == std::string::npos ? "/" : address.substr(Path);
}

}  // namespace

void DigestCalcHA1(const DigestCalculation& in, char out[33])
{
    BYTE Digest[16];
    Md5().Update(in.UserName).Update(":", 1).Update(in.Realm).Update(":", 1).Update(in.Password).Final(Digest);
    // Digest is input and output here. That works because Update has taken in the sixteen raw
    // bytes before Final overwrites them.
    if (strcasecmp(in.Algorithm.c_str(), "md5-sess") == 0)
        Md5().Update(Digest, 16).Update(":", 1).Update(in.Nonce).Update(":", 1).Update(in.ClientNonce).Final(Digest);
    ToHex(Digest, out);
    WipeText(Digest, sizeof Digest);
}

// Method, Uri, Nonce and the account must be set before the call; Response is written into the
// same structure.
void DigestCalcResponse(DigestCalculation& in)
{
    char HA1[33], HA2[33];
    DigestCalcHA1(in, HA1);
    BYTE Digest[16];
    Md5 Second;
    Second.Update(in.Method).Update(":", 1).Update(in.Uri);
    if (strcasecmp(in.Qop.c_str(), "auth-int") == 0) {
        static const char EmptyEntity[32] = {};
        Second.Update(":", 1).Update(EmptyEntity, sizeof EmptyEntity);
    }
    Second.Final(Digest);
    ToHex(Digest, HA2);
    Md5 Response;
    Response.Update(HA1, 32).Update(":", 1).Update(in.Nonce).Update(":", 1);
    // With a qop, the count, the client nonce and the qop go between nonce and HA2; without one,
    // the nonce is followed directly by HA2. A count of 1 is hashed as "00000001".
    if (!in.Qop.empty()) {
        char Count[9];
        snprintf(Count, sizeof Count, "%08x", in.NonceCount);
        Response.Update(Count, 8).Update(":", 1).Update(in.ClientNonce).Update(":", 1).Update(in.Qop).Update(":", 1);
    }
    Response.Update(HA2, 32).Final(Digest);
    ToHex(Digest, in.Response);
    // HA1 is derived from the password and could stand in for it, so it does not stay on the
    // stack.
    WipeText(HA1, sizeof HA1);
}

std::string DigestHeaderValue(const DigestCalculation& in)
{
    char Count[9];
    snprintf(Count, sizeof Count, "%08X", in.NonceCount);
    std::string Out = "username=\"" + in.UserName + "\",realm=\"" + in.Realm + "\",nonce=\"" + in.Nonce +
                      "\",uri=\"" + in.Uri + "\",nc=" + Count + ",cnonce=\"" + in.ClientNonce + "\",qop=" + in.Qop +
                      ",response=\"" + in.Response + "\"";
    if (!in.Opaque.empty())
        Out += ",opaque=\"" + in.Opaque + "\"";
    return Out;
}

int PlvDigestAuthSession::SetChallenge(const char* text)
{
    flags &= ~AuthFlag_Answered;
    challenge = text != NULL ? text : "";
    // A challenge after a complete answer means that the answer was rejected.
    if (flags & AuthFlag_Complete) {
        TakeRejection();
        return 1;
    }
    if (challenge.empty())
        return 0;
    flags = (flags & ~(AuthFlag_FirstSent | AuthFlag_Complete)) | AuthFlag_Challenged;
    // Credentials are fetched as soon as the challenge arrives, so a missing one can request the
    // prompt before Respond runs.
    if (DriverCred_GetWebUserCred(this) == NoWebCredential)
        flags |= AuthFlag_MustPrompt;
    return 1;
}

std::string PlvDigestAuthSession::MakeClientNonce()
{
    DWORD Value = 0;
    HCRYPTPROV Provider = 0;
    if (CryptAcquireContextW(&Provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        CryptGenRandom(Provider, sizeof Value, (BYTE*)&Value);
        CryptReleaseContext(Provider, 0);
    }
    char Text[9];
    snprintf(Text, sizeof Text, "%08X", Value);
    return Text;
}

// A proxy gets the full address. A server reached through a proxy gets the path cut from that
// address, and one reached directly gets the request's own path.
std::string PlvDigestAuthSession::DigestUri() const
{
    CClientRequest* Request = client != NULL ? client->GetRequest() : NULL;
    if (Request == NULL)
        return "/";
    std::string Address = Wide_ToNarrow(WString_Text(Request->Url), CP_ACP);
    if (target == AuthTarget_Proxy)
        return Address;
    if (!Request->Proxy.IsEmpty())
        return PathOf(Address);
    return Wide_ToNarrow(WString_Text(Request->Path), CP_ACP);
}

HRESULT PlvDigestAuthSession::Respond(std::string& out)
{
    if (challenge.empty())
        flags |= AuthFlag_FirstSent;
    // Credentials that came from the prompt, the store or the driver are kept. Otherwise the
    // driver is asked, and any result but S_OK ends the answer.
    if (!(flags & (AuthFlag_FromPrompt | AuthFlag_FromStore)) && !(cacheFlags & AuthCache_LoadedFromDriver)) {
        HRESULT Asked = DriverCred_GetWebUserCred(this);
        if (Asked != S_OK)
            return Asked;
    }
    if (challenge.empty())
        return S_FALSE;
    PlvCredEntry& Working = Credential();
    DigestCalculation Calc;
    char Value[ParameterSize];
    const char* Parameters = challenge.c_str();
    if (ChallengeParameter(Parameters, "nonce", Value, sizeof Value))
        Calc.Nonce = Value;
    if (ChallengeParameter(Parameters, "algorithm", Value, sizeof Value))
        Calc.Algorithm = Value;
    if (ChallengeParameter(Parameters, "opaque", Value, sizeof Value))
        Calc.Opaque = Value;
    // Whether a realm was sent is remembered apart from its text, because an empty realm differs
    // from a missing one below.
    BOOL HasRealm = ChallengeParameter(Parameters, "realm", Value, sizeof Value);
    Calc.Realm = HasRealm ? Value : "";
    Calc.Qop = "auth";
    Calc.Uri = DigestUri();
    Calc.ClientNonce = MakeClientNonce();
    std::string Domain = CredText(Working.Domain), User = CredText(Working.User);
    // The domain is put in front unless it equals the realm: domain "CORP" and user "ann" give
    // "CORP\ann" for realm "intranet" but "ann" for realm "CORP".
    Calc.UserName = !Domain.empty() && (!HasRealm || Domain != Calc.Realm) ? Domain + "\\" + User : User;
    Calc.NonceCount = Calc.Nonce.empty() ? 0 : 1;
    CClientRequest* Request = client != NULL ? client->GetRequest() : NULL;
    Calc.Method = Request != NULL && Request->Method.GetText() != NULL ? Request->Method.GetText() : "";
    Calc.Password = CredText(Working.Password);
    DigestCalcResponse(Calc);
    out = DigestHeaderValue(Calc);
    // The header text is finished, so this copy of the password is no longer needed.
    WipeString(Calc.Password);
    if (HasRealm) {
        SetCredText(Working.Realm, Calc.Realm);
        Working.Type = 0x1000002;
    }
    lastError = 0;
    // Marks the credentials as sent, which is what SetChallenge tests to recognise a rejection.
    flags |= AuthFlag_Complete;
    return S_OK;
}
