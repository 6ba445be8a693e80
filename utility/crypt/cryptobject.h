// The crypt object: strings and blocks encrypted with the object's key (or,
// for strings, without one: sealed for the user), and credentials under
// named targets (credtargets.h). Free-threaded; the methods take no lock
// of their own, so one object's key and user name are the caller's to
// keep consistent across threads.
#pragma once

#include "cipherkit.h"
#include "support/comroot.h"

#include <string>
#include <vector>

extern const CLSID CLSID_CCipherKit;

class CCipherKit : public MyIUnknownImpl2<ILvCryptHelper, IID_ILvCryptHelper> {
public:
    ~CCipherKit() override;

    HRESULT EncryptString(LPCWSTR text, LPWSTR* result) override;
    HRESULT DecryptString(LPCWSTR cipherText, LPWSTR* result) override;
    HRESULT EncryptData(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength) override;
    HRESULT DecryptData(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength) override;
    HRESULT SetKey(const BYTE* key, DWORD length) override;
    HRESULT GetKey(BYTE** key, DWORD* length) override;
    HRESULT SetUserName(LPCWSTR userName) override;
    HRESULT GetUserName(LPWSTR* userName) override;
    HRESULT ReadCredential(LPCWSTR target, LPWSTR* domain, LPWSTR* user, BYTE** secret, DWORD* secretLength) override;
    HRESULT WriteCredential(LPCWSTR target, LPCWSTR domain, LPCWSTR user, const BYTE* secret,
                            DWORD secretLength) override;
    HRESULT FreeMemory(void* block) override;

private:
    // The user name, from the Windows user on first need.
    HRESULT UserName(const WCHAR** name);
    void ForgetKey();

    std::u16string m_userName;
    bool m_hasUserName = false;
    std::vector<BYTE> m_key;
    bool m_hasKey = false;
};
