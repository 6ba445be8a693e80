// The crypt object's methods (see cryptobject.h, cipher.h, credtargets.h).
#include "utility/crypt/cryptobject.h"

#include "support/base64.h"
#include "support/comerror.h"
#include "support/texthelpers.h"
#include "utility/crypt/cipher.h"
#include "utility/crypt/credstore.h"
#include "utility/crypt/credtargets.h"

#include <cstring>
#include <openssl/crypto.h>

namespace {
constexpr DWORD WindowsUserChars = 129;    // 128 and a terminator
constexpr DWORD IdentityChars = 128;


// The base64 text of a cipher, in a block of its own.
HRESULT Base64Of(const BYTE* Cipher, DWORD Length, std::string& Text)
{
    char* Block = NULL;
    DWORD BlockLength = 0;
    HRESULT Hr = Base64_EncodeGlobal(Cipher, Length, &Block, &BlockLength);
    if (FAILED(Hr))
        return Hr;
    // The text is copied by its length and the block freed at once; on failure Text is left as it
    // was.
    Text.assign(Block, BlockLength);
    GlobalFree(Block);
    return S_OK;
}
}

const CLSID CLSID_CCipherKit = {0xA0493514, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

CCipherKit::~CCipherKit() { ForgetKey(); }

void CCipherKit::ForgetKey()
{
    // The wipe must come before clear, which sets the size to 0 and would leave nothing to wipe.
    OPENSSL_cleanse(m_key.data(), m_key.size());
    m_key.clear();
    m_hasKey = false;
}

HRESULT CCipherKit::UserName(const WCHAR** name)
{
    // The Windows name is fetched once and kept, unless SetUserName has supplied one. The pointer
    // handed out leads into m_userName and is good only until that name changes.
    if (!m_hasUserName) {
        WCHAR User[WindowsUserChars] = {};
        DWORD Size = WindowsUserChars;
        if (!GetUserNameW(User, &Size))
            return Cipher_Result(GetLastError());
        m_userName = User;
        m_hasUserName = true;
    }
    *name = m_userName.c_str();
    return S_OK;
}

HRESULT CCipherKit::EncryptString(LPCWSTR text, LPWSTR* result)
{
    return ComError_Guard([&]() -> HRESULT {
        if (text == NULL || text[0] == 0)
            return E_INVALIDARG;
        if (result == NULL)
            return E_POINTER;
        const WCHAR* User;
        // The name is not passed to the encryption, but the call fixes the object's user name and
        // ends the method when none can be had.
        HRESULT Hr = UserName(&User);
        if (FAILED(Hr))
            return Hr;
        // The length is in bytes and leaves out the terminator: "abc" is encrypted as 6 bytes.
        DWORD Length = (DWORD)(std::char_traits<char16_t>::length(text) * sizeof(WCHAR));
        BYTE* Cipher = NULL;
        DWORD CipherLength = 0;
        Hr = Cipher_Encrypt(m_hasKey ? m_key.data() : NULL, (DWORD)m_key.size(), (const BYTE*)text, Length, &Cipher,
                            &CipherLength);
        if (FAILED(Hr))
            return Hr;
        std::string Text;
        Hr = Base64Of(Cipher, CipherLength, Text);
        GlobalFree(Cipher);
        if (FAILED(Hr))
            return Hr;
        // The result pointer is an input too: a non-empty text names a target to store under. The
        // caller must therefore set it to NULL or to a valid text before the call.
        if (*result != NULL && (*result)[0] != 0) {
            // Stored under the target as base64 text, which DecryptString reads back.
            std::u16string Target = *result;
            WCHAR IdentityUser[IdentityChars] = {}, IdentityDomain[IdentityChars] = {};
            CredTarget_CurrentIdentity(IdentityUser, IdentityDomain, IdentityChars);
            Hr = CredTarget_Write(Target.c_str(), IdentityDomain, IdentityUser, (const BYTE*)Text.data(),
                                  (DWORD)Text.size());
            // The caller gets a reference in place of the cipher: the target "C:\c.dat" gives
            // "@C:\c.dat". The incoming pointer is overwritten, not freed.
            return FAILED(Hr) ? Hr : CredTarget_NewText(u"@" + Target, result);
        }
        // Base64 is plain ASCII, so widening it byte by byte gives the same text.
        return CredTarget_NewText(std::u16string(Text.begin(), Text.end()), result);
    });
}

HRESULT CCipherKit::DecryptString(LPCWSTR cipherText, LPWSTR* result)
{
    return ComError_Guard([&]() -> HRESULT {
        if (cipherText == NULL || cipherText[0] == 0)
            return E_INVALIDARG;
        if (result == NULL)
            return E_POINTER;
        std::string Text;
        // "@" is not a base64 character, so it cannot begin a cipher passed directly.
        if (cipherText[0] == u'@') {
            LPWSTR Domain = NULL, User = NULL;
            BYTE* Data = NULL;
            DWORD Length = 0;
            if (FAILED(CredentialStore_ReadRecord(cipherText + 1, &Domain, &User, &Data, &Length)))
                return E_INVALIDARG;
            GlobalFree(Domain);
            GlobalFree(User);
            // The stored text ends at its first zero or at Length, so the block need not be
            // terminated.
            Text.assign((const char*)Data, strnlen((const char*)Data, Length));
            GlobalFree(Data);
        } else {
            Text = Wide_ToNarrow(cipherText, CP_ACP);
        }
        BYTE* Cipher = NULL;
        DWORD CipherLength = 0;
        HRESULT Hr = Base64_DecodeGlobal(Text.data(), (DWORD)Text.size(), &Cipher, &CipherLength);
        // E_POINTER is reserved for a missing result argument; from the decoder it means bad
        // cipher text.
        if (FAILED(Hr))
            return Hr == E_POINTER ? E_INVALIDARG : Hr;
        const WCHAR* User;
        // A failure here is not returned at once, because Cipher still has to be freed below.
        Hr = UserName(&User);
        BYTE* Plain = NULL;
        DWORD PlainLength = 0;
        if (SUCCEEDED(Hr))
            Hr = Cipher_Decrypt(User, m_hasKey ? m_key.data() : NULL, (DWORD)m_key.size(), Cipher, CipherLength, 2,
                                &Plain, &PlainLength);
        GlobalFree(Cipher);
        if (FAILED(Hr))
            return Hr;
        *result = (LPWSTR)Plain;
        return S_OK;
    });
}

HRESULT CCipherKit::EncryptData(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength)
{
    return ComError_Guard([&]() -> HRESULT {
        if (result == NULL || resultLength == NULL)
            return E_POINTER;
        if (data == NULL && length != 0)
            return E_INVALIDARG;
        const WCHAR* User;
        HRESULT Hr = UserName(&User);
        if (FAILED(Hr))
            return E_UNEXPECTED;
        // Unlike EncryptString, this method never works without a key: it makes one of 16 random
        // bytes and keeps it. DecryptData on the same object then works, while another object
        // needs the key from GetKey.
        if (!m_hasKey) {
            BYTE Random[16];
            Hr = Cipher_RandomKey(User, Random);
            if (FAILED(Hr))
                return Hr;
            // SetKey takes a copy, so the local bytes are wiped before its result is even looked
            // at.
            Hr = SetKey(Random, sizeof Random);
            OPENSSL_cleanse(Random, sizeof Random);
            if (FAILED(Hr))
                return Hr;
        }
        return Cipher_Encrypt(m_key.data(), (DWORD)m_key.size(), data, length, result, resultLength);
    });
}

HRESULT CCipherKit::DecryptData(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength)
{
    return ComError_Guard([&]() -> HRESULT {
        if (result == NULL || resultLength == NULL)
            return E_POINTER;
        if (data == NULL && length != 0)
            return E_INVALIDARG;
        // No key is made here, since a new one could not match the data.
        if (!m_hasKey)
            return E_UNEXPECTED;
        const WCHAR* User;
        HRESULT Hr = UserName(&User);
        if (FAILED(Hr))
            return Hr;
        return Cipher_Decrypt(User, m_key.data(), (DWORD)m_key.size(), data, length, 0, result, resultLength);
    });
}

HRESULT CCipherKit::SetKey(const BYTE* key, DWORD length)
{
    return ComError_Guard([&]() -> HRESULT {
        if (key == NULL && length != 0)
            return E_INVALIDARG;
        // The old key is wiped first, so the argument must not point into m_key. If the copy then
        // fails, the object is left without a key.
        ForgetKey();
        m_key.assign(key, key + length);
        // An empty key counts as set, so GetKey succeeds afterwards with length 0.
        m_hasKey = true;
        return S_OK;
    });
}

HRESULT CCipherKit::GetKey(BYTE** key, DWORD* length)
{
    if (key == NULL || length == NULL)
        return E_POINTER;
    if (!m_hasKey)
        return E_FAIL;
    // Two zero bytes follow the key but are not counted: a 16-byte key gets a block of 18 and
    // length 16.
    auto* Block = (BYTE*)GlobalAlloc(GPTR, m_key.size() + 2);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(Block, m_key.data(), m_key.size());
    *key = Block;
    *length = (DWORD)m_key.size();
    return S_OK;
}

HRESULT CCipherKit::SetUserName(LPCWSTR userName)
{
    return ComError_Guard([&]() -> HRESULT {
        if (userName == NULL)
            return E_INVALIDARG;
        // This replaces a Windows name fetched earlier and is used by the later decryptions.
        m_userName = userName;
        m_hasUserName = true;
        return S_OK;
    });
}

HRESULT CCipherKit::GetUserName(LPWSTR* userName)
{
    return ComError_Guard([&]() -> HRESULT {
        if (userName == NULL)
            return E_POINTER;
        // The name is not looked up here. Until SetUserName or an encrypting or decrypting method
        // has set it, the call fails.
        if (!m_hasUserName)
            return E_FAIL;
        return CredTarget_NewText(m_userName, userName);
    });
}

HRESULT CCipherKit::ReadCredential(LPCWSTR target, LPWSTR* domain, LPWSTR* user, BYTE** secret, DWORD* secretLength)
{
    return ComError_Guard([&] { return CredTarget_Read(target, domain, user, secret, secretLength); });
}

HRESULT CCipherKit::WriteCredential(LPCWSTR target, LPCWSTR domain, LPCWSTR user, const BYTE* secret,
                                    DWORD secretLength)
{
    return ComError_Guard([&] { return CredTarget_Write(target, domain, user, secret, secretLength); });
}

HRESULT CCipherKit::FreeMemory(void* block)
{
    if (block == NULL)
        return E_INVALIDARG;
    // The blocks this object hands out are global blocks, so GlobalFree is the matching release.
    GlobalFree(block);
    return S_OK;
}
