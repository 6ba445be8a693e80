// What the CryptoAPI stand-in's files share: the objects behind its
// handles (in the Win32 handle table) and OpenSSL's library context.
#pragma once

#include "crypt/wincrypt.h"
#include "win32/win32int.h"

#include <mutex>
#include <string>
#include <openssl/types.h>

struct CryptProvider : Win32Object {};

struct CryptHash : Win32Object {
    std::mutex Lock;
    EVP_MD_CTX* Context = nullptr;
    bool Finished = false;
    ALG_ID Algorithm = 0;
    DWORD Size = 0;
    BYTE Value[32] = {};
    ~CryptHash() override;
    // Finishes the hash when it is not yet; false when OpenSSL fails.
    bool Finish();
};

// The library context with the default and the legacy provider; NULL when
// either cannot be loaded.
OSSL_LIB_CTX* Crypt_Library();

// The calling user's folder of containers and master key, made when
// missing; ERROR_ACCESS_DENIED when it is not the user's own.
DWORD Crypt_UserFolder(std::string& Folder);

// The object of a handle, or NULL with the handle kind's error set.
template <typename T> std::shared_ptr<T> Crypt_Object(ULONG_PTR Handle, DWORD Error)
{
    auto Object = Win32Handle_GetAs<T>((HANDLE)Handle);
    if (Object == nullptr)
        SetLastError(Error);
    return Object;
}

// Closes a handle of that kind; FALSE with Error for any other.
template <typename T> BOOL Crypt_Close(ULONG_PTR Handle, DWORD Error)
{
    if (Crypt_Object<T>(Handle, Error) == nullptr)
        return FALSE;
    Win32Handle_Close((HANDLE)Handle);
    return TRUE;
}

// A new handle of an object; 0 (ERROR_NOT_ENOUGH_MEMORY) when the table is full.
ULONG_PTR Crypt_Insert(std::unique_ptr<Win32Object> Object);
