/*
 * Reads and writes a map's password and web credential through the crypt object. The four Crypt
 * functions each work on a CredentialWork of their own, which has to be opened before it reads or
 * writes. A read leaves the accounts and the secret in the work object, where they last until the
 * next Read or the Release, so the readers copy them into new BSTRs for the caller. The target
 * name is built from a prefix and the map's server name or base URL.
 */
#include "servermap/mapcredentials.h"

#include "servermap/mapstore.h"

#include "cipherkit.h"
#include "servermap/weblogon.h"

#include "support/bstring.h"
#include "support/comreference.h"

#include <string>

namespace {

// The crypt object's class.
const CLSID CipherKitClass = {0xA0493514, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

// A new BSTR of the text; FALSE without memory.
BOOL NewBstr(const WCHAR* text, size_t chars, BSTR* out)
{
    *out = SysAllocStringLen(text != NULL ? text : u"", (UINT)chars);
    return *out != NULL;
}

}  // namespace

HRESULT CredentialWork::Create()
{
    if (Crypt != NULL)
        return S_OK;
    return CoCreateInstance(CipherKitClass, NULL, CLSCTX_INPROC_SERVER, IID_ILvCryptHelper, (void**)&Crypt);
}

HRESULT CredentialWork::Open()
{
    if (FAILED(Create()))
        return E_UNEXPECTED;
    // Opening succeeds only if this first read does; what it returned is freed by the next Read.
    if (FAILED(Read(u"PLVMRX", NULL, NULL)))
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT CredentialWork::Read(const WCHAR* target, const WCHAR* account1, const WCHAR* account2)
{
    FreeTexts();
    // The crypt object reads what it is handed and replaces the pointers
    // with its own texts; copies keep the map's texts out of its reach.
    std::u16string In1 = account1 != NULL ? account1 : u"", In2 = account2 != NULL ? account2 : u"";
    LPWSTR Given1 = account1 != NULL ? In1.data() : NULL, Given2 = account2 != NULL ? In2.data() : NULL;
    Account1 = Given1;
    Account2 = Given2;
    HRESULT Hr = Crypt->ReadCredential(target, &Account1, &Account2, &Secret, &SecretLength);
    // An unchanged pointer still leads into the local copy, which ends with this function. It is
    // set to NULL so that FreeTexts does not hand memory to the crypt object that it never
    // allocated.
    if (Account1 == Given1)
        Account1 = NULL;
    if (Account2 == Given2)
        Account2 = NULL;
    return Hr;
}

void CredentialWork::FreeTexts()
{
    // The secret is zeroed while SecretLength still holds its size, and before its memory is given
    // back.
    if (Secret != NULL)
        ZeroSecret(Secret, SecretLength);
    for (void* Block : {(void*)Account1, (void*)Account2, (void*)Secret})
        if (Block != NULL)
            Crypt->FreeMemory(Block);
    Account1 = Account2 = NULL;
    Secret = NULL;
    SecretLength = 0;
}

void CredentialWork::Release()
{
    if (Crypt == NULL)
        return;
    // The texts go first, since freeing them needs the crypt object.
    FreeTexts();
    Reference_Release(Crypt);
}

// The method sits in bits 4 to 7: a state of 0x0065 gives 6.
DWORD MapWebMethod(const LVSERVERMAPINFO& map) { return (map.Get<WORD>(MapStateLow) >> 4) & 0xF; }

void SetMapWebMethod(LVSERVERMAPINFO& map, DWORD method)
{
    // The other bits stay as they are: 0x0065 with method 2 becomes 0x0025.
    map.Set<WORD>(MapStateLow, (WORD)((map.Get<WORD>(MapStateLow) & ~0xF0) | (method & 0xF) << 4));
}

HRESULT CryptReadMapPassword(LVSERVERMAPINFO& map, BSTR* password)
{
    CredentialWork Work;
    if (FAILED(Work.Open()))
        return E_UNEXPECTED;
    std::u16string Target = std::u16string(u"PLV@") + map.Text(SlotServerName).GetText();
    HRESULT Hr = Work.Read(Target.c_str(), map.Text(SlotDomain).GetText(), map.Text(SlotUserName).GetText());
    if (SUCCEEDED(Hr)) {
        const WCHAR* Secret = (const WCHAR*)Work.Secret;
        // SecretLength counts bytes, and the secret may have no terminator, since
        // CryptSaveMapPassword stores none. The scan therefore stops at the length as well as at a
        // zero.
        size_t Limit = Secret != NULL ? Work.SecretLength / sizeof(WCHAR) : 0, N = 0;
        while (N < Limit && Secret[N] != 0)
            N++;
        if (!NewBstr(Secret, N, password))
            return E_OUTOFMEMORY;
        map.Text(SlotAuthToken).Clear();
    }
    return Hr;
}

HRESULT CryptSaveMapPassword(LVSERVERMAPINFO& map, const WCHAR* password)
{
    // A map without a user handle has nothing saved for it.
    if (password == NULL || map.Get<DWORD>(MapUserHandle) == 0)
        return E_INVALIDARG;
    CredentialWork Work;
    if (FAILED(Work.Open()))
        return E_UNEXPECTED;
    std::u16string Target = std::u16string(u"PLV@") + map.Text(SlotServerName).GetText();
    return Work.Crypt->WriteCredential(Target.c_str(), map.Text(SlotDomain).GetText(),
                                       map.Text(SlotUserName).GetText(), (const BYTE*)password,
                                       (DWORD)(wcslen(password) * sizeof(WCHAR)));
}

HRESULT CryptReadWebCredential(LVSERVERMAPINFO& map, BSTR* user, BSTR* domain, BSTR* password, BSTR* realm)
{
    CredentialWork Work;
    if (FAILED(Work.Open()))
        return E_UNEXPECTED;
    std::u16string Target = std::u16string(u"PLVWWWAUTH@") + map.Text(SlotBaseURL).GetText();
    HRESULT Hr = Work.Read(Target.c_str(), NULL, NULL);
    if (FAILED(Hr))
        return Hr;
    // The secret: the password, its terminator, then perhaps the method name.
    const WCHAR* Secret = (const WCHAR*)Work.Secret;
    size_t SecretChars = Secret != NULL ? Work.SecretLength / sizeof(WCHAR) : 0;
    size_t PasswordChars = 0;
    while (PasswordChars < SecretChars && Secret[PasswordChars] != 0)
        PasswordChars++;
    // For "pw", a zero and "Basic" there are 8 characters and PasswordChars is 2; 3 < 8 holds, so
    // the 5 characters after the zero name method 4. An unknown name, or none, leaves the map's
    // method as it was.
    if (PasswordChars + 1 < SecretChars) {
        std::u16string Name(Secret + PasswordChars + 1, SecretChars - PasswordChars - 1);
        Name.resize(wcslen(Name.c_str()));
        static const struct {
            const WCHAR* Name;
            DWORD Method;
        } Methods[] = {{u"NTLM", 1}, {u"Kerberos", 2}, {u"Basic", 4}, {u"Digest", 5}, {u"SiteMinder", 6}};
        for (const auto& M : Methods)
            if (_wcsicmp(Name.c_str(), M.Name) == 0)
                SetMapWebMethod(map, M.Method);
    }
    const WCHAR* Account = Work.Account1 != NULL ? Work.Account1 : u"";
    // The first account may carry a realm after a line feed: "user\nrealm" gives 4 characters of
    // user name and the realm "realm".
    const WCHAR* LineFeed = wcschr(Account, u'\n');
    size_t UserChars = LineFeed != NULL ? (size_t)(LineFeed - Account) : wcslen(Account);
    const WCHAR* Realm = LineFeed != NULL ? LineFeed + 1 : u"";
    const WCHAR* Domain = Work.Account2 != NULL ? Work.Account2 : u"";
    LvBstr Out[4];
    // All four strings are made before the caller's pointers are set, so a lack of memory leaves
    // those untouched, and the password copy is wiped.
    if (!NewBstr(Account, UserChars, Out[0].Put()) || !NewBstr(Domain, wcslen(Domain), Out[1].Put()) ||
        !NewBstr(Secret, PasswordChars, Out[2].Put()) || !NewBstr(Realm, wcslen(Realm), Out[3].Put())) {
        WipeBstr(&Out[2].Bstr);
        return E_OUTOFMEMORY;
    }
    map.Text(SlotAuthToken).Clear();
    *user = Out[0].Detach();
    *domain = Out[1].Detach();
    *password = Out[2].Detach();
    *realm = Out[3].Detach();
    // S_FALSE tells the caller that neither a web method nor a domain is known, though the four
    // strings are his all the same.
    return MapWebMethod(map) == 0 && *Domain == 0 ? S_FALSE : S_OK;
}

HRESULT ReadEntryMapPassword(LVSERVERMAPINFO& map, BSTR* password) { return CryptReadMapPassword(map, password); }

HRESULT ReadEntryWebCredential(LVSERVERMAPINFO& map, BSTR* user, BSTR* domain, BSTR* password, BSTR* realm)
{
    HRESULT Hr = CryptReadWebCredential(map, user, domain, password, realm);
    // A credential without a password is reported as S_FALSE. The user, domain and realm have been
    // set by then and remain the caller's to free.
    if (SUCCEEDED(Hr) && SysStringLen(*password) == 0) {
        WipeBstr(password);
        return S_FALSE;
    }
    return Hr;
}

HRESULT CryptSaveWebCredential(LVSERVERMAPINFO& map, const WCHAR* account1, const WCHAR* account2,
                               const WCHAR* password, const WCHAR* realm)
{
    if (password == NULL || map.Get<DWORD>(MapUserHandle) == 0)
        return E_INVALIDARG;
    const WCHAR* Method = NULL;
    // Method 5, which the reader accepts as Digest, cannot be saved, and neither can a map without
    // a method; both end in E_NOTIMPL before the crypt object is made.
    switch (MapWebMethod(map)) {
    case 1: Method = u"NTLM"; break;
    case 2: Method = u"Kerberos"; break;
    case 4: Method = u"Basic"; break;
    case 6:
        Method = u"SiteMinder";
        if (realm == NULL || *realm == 0)
            realm = u"*";
        break;
    default: return E_NOTIMPL;
    }
    CredentialWork Work;
    if (FAILED(Work.Open()))
        return E_UNEXPECTED;
    std::u16string Target = std::u16string(u"PLVWWWAUTH:") + Method + u"@" + map.Text(SlotBaseURL).GetText();
    // The realm becomes part of the target name, so credentials for two realms of one URL are
    // stored apart.
    if (realm != NULL && *realm != 0)
        Target += std::u16string(u"\n") + realm;
    return Work.Crypt->WriteCredential(Target.c_str(), account1, account2, (const BYTE*)password,
                                       (DWORD)(wcslen(password) * sizeof(WCHAR)));
}

void ClearMapWebCredential(const LVSERVERMAPINFO& map, LvServerMapBaseStore& store)
{
    // Only the store's entry is cleared, found by the map's handle; the map passed in stays
    // unchanged.
    store.ClearEntryCredential(map.Get<DWORD>(MapHandle));
}
