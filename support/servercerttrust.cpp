/*
 * Moves a server certificate through two registry keys, each holding one binary value per
 * "host:port". NoteRefused stores the bytes under Refused, TrustRefused copies them to Trusted and
 * removes the note, and IsTrusted compares a presented certificate with the Trusted value byte for
 * byte. TrustRefused therefore finds something only after a note was made for the same server.
 * KeyOf and ServerCertTrust_KeyOfUrl must build the same text, or a noted certificate would not be
 * found again.
 */
#include "support/servercerttrust.h"

#include "support/regkey.h"
#include "support/texthelpers.h"

#include <cstring>
#include <vector>

namespace {

const WCHAR RefusedKey[] = u"LvOstra\\ServerCerts\\Refused";
const WCHAR TrustedKey[] = u"LvOstra\\ServerCerts\\Trusted";
// A certificate larger than this is no server's.
constexpr DWORD LargestCertificate = 65535;

// A key of the client's below LvOstra\ServerCerts with binary values.
class CertificateKey : public LVClientRegistryKey {
public:
    explicit CertificateKey(const WCHAR* Name) : LVClientRegistryKey(Name) {}

    BOOL Read(const std::u16string& Value, std::vector<BYTE>& Out)
    {
        if (Open(KEY_READ) != ERROR_SUCCESS)
            return FALSE;
        // The first query only tells type and size, so a foreign type, an empty value or an
        // oversized one is refused before memory is set aside.
        DWORD Type = 0, Size = 0;
        if (RegQueryValueExW(m_key, Value.c_str(), NULL, &Type, NULL, &Size) != ERROR_SUCCESS || Type != REG_BINARY ||
            Size == 0 || Size > LargestCertificate)
            return FALSE;
        Out.resize(Size);
        // The size is compared again in case the value shrank between the two queries.
        return RegQueryValueExW(m_key, Value.c_str(), NULL, &Type, Out.data(), &Size) == ERROR_SUCCESS &&
               Size == Out.size();
    }
    BOOL Write(const std::u16string& Value, const BYTE* Data, DWORD Length)
    {
        return Create() == ERROR_SUCCESS &&
               RegSetValueExW(m_key, Value.c_str(), 0, REG_BINARY, Data, Length) == ERROR_SUCCESS;
    }
    void Delete(const std::u16string& Value)
    {
        if (Create() == ERROR_SUCCESS)
            RegDeleteValueW(m_key, Value.c_str());
    }
};

// Only A to Z are lowered, as in ServerCertTrust_KeyOfUrl: "SRV" and 443 give "srv:443".
std::u16string KeyOf(const char* Host, int Port)
{
    std::u16string Key;
    for (const char* At = Host; *At != 0; At++)
        Key += (WCHAR)(unsigned char)(*At >= 'A' && *At <= 'Z' ? *At - 'A' + 'a' : *At);
    std::string Number = std::to_string(Port);
    Key += u':';
    Key.append(Number.begin(), Number.end());
    return Key;
}

}

BOOL ServerCertTrust_KeyOfUrl(const WCHAR* ServerUrl, std::u16string& Key)
{
    WCHAR Scheme[40] = {}, Host[128] = {};
    if (ServerUrl == NULL || !Url_Split(ServerUrl, Scheme, Host, NULL) || Host[0] == 0)
        return FALSE;
    std::u16string Name = Host, Port;
    size_t Colon = Name.rfind(u':');
    if (Colon != std::u16string::npos) {
        Port = Name.substr(Colon + 1);
        Name.resize(Colon);
    }
    if (Name.empty())
        return FALSE;
    // Without a port the scheme decides: host "Srv" becomes "srv:443" under https and "srv:80"
    // under http.
    if (Port.empty())
        Port = _wcsnicmp(Scheme, u"https", 5) == 0 ? u"443" : u"80";
    for (WCHAR& C : Name)
        if (C >= u'A' && C <= u'Z')
            C = (WCHAR)(C - u'A' + u'a');
    Key = Name + u":" + Port;
    return TRUE;
}

void ServerCertTrust_NoteRefused(const char* Host, int Port, const BYTE* Der, DWORD Length)
{
    if (Host == NULL || Der == NULL || Length == 0 || Length > LargestCertificate)
        return;
    CertificateKey(RefusedKey).Write(KeyOf(Host, Port), Der, Length);
}

HRESULT ServerCertTrust_TrustRefused(const WCHAR* ServerUrl)
{
    std::u16string Key;
    if (!ServerCertTrust_KeyOfUrl(ServerUrl, Key))
        return E_INVALIDARG;
    std::vector<BYTE> Refused;
    if (!CertificateKey(RefusedKey).Read(Key, Refused))
        return S_FALSE;
    // Trust is written before the note is deleted, so a failed write keeps the note for another
    // attempt.
    if (!CertificateKey(TrustedKey).Write(Key, Refused.data(), (DWORD)Refused.size()))
        return E_FAIL;
    CertificateKey(RefusedKey).Delete(Key);
    return S_OK;
}

BOOL ServerCertTrust_IsTrusted(const char* Host, int Port, const BYTE* Der, DWORD Length)
{
    std::vector<BYTE> Trusted;
    // Sizes are compared first, so memcmp stays within both buffers.
    return Host != NULL && Der != NULL && CertificateKey(TrustedKey).Read(KeyOf(Host, Port), Trusted) &&
           Trusted.size() == Length && std::memcmp(Trusted.data(), Der, Length) == 0;
}
