// Provider contexts and the per-user key containers behind them.
#include "crypt/cryptint.h"
#include "win32/namedobj.h"

#include "fs/fsmap.h"
#include "fs/sharedfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <unistd.h>

namespace {
constexpr size_t MaxContainerChars = 260;

// Opens, makes or removes the user's container of that name.
DWORD UseContainer(LPCWSTR Container, DWORD Flags)
{
    // No container name means the container named after the calling user, so a NULL name and the
    // user's own name lead to the same file.
    std::u16string Name;
    if (Container != NULL) {
        Name = Container;
    } else {
        // 257 characters hold a user name of 256 and its NUL; Size counts the NUL too.
        WCHAR User[257];
        DWORD Size = 257;
        if (!GetUserNameW(User, &Size))
            return GetLastError();
        Name = User;
    }
    // A name of 260 characters still passes, one of 261 does not. The check covers the user name
    // as well as a given one.
    if (Name.empty() || Name.size() > MaxContainerChars)
        return NTE_BAD_KEYSET_PARAM;
    std::string Folder;
    DWORD Error = Crypt_UserFolder(Folder);
    if (Error != ERROR_SUCCESS)
        return Error;
    std::string Path = Folder + "/" + Win32Named_FileName(Name);
    // Deletion never opens the file. A container that isn't there gives NTE_BAD_KEYSET, the same
    // error as opening a missing one.
    if (Flags & CRYPT_DELETEKEYSET)
        return unlink(Path.c_str()) == 0 ? ERROR_SUCCESS : errno == ENOENT ? NTE_BAD_KEYSET : NTE_FAIL;
    // O_EXCL makes the test and the creation one step: of two callers making the same container,
    // one gets EEXIST and so NTE_EXISTS. O_NOFOLLOW turns a symbolic link at that name into
    // NTE_FAIL.
    int Fd = (Flags & CRYPT_NEWKEYSET) ? open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                                        : open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0)
        return errno == EEXIST ? NTE_EXISTS : errno == ENOENT ? NTE_BAD_KEYSET : NTE_FAIL;
    // The file stands for the container by being there; nothing is read from it or written to it
    // here.
    close(Fd);
    return ERROR_SUCCESS;
}
}

DWORD Crypt_UserFolder(std::string& Folder)
{
    // The user's own folder, made for him by root; one of another owner is refused.
    plvfs::Status S = plvfs::UserFolder(plvfs::UserArea::Crypt, Win32_CallerUid(), Folder);
    return S == STATUS_SUCCESS ? ERROR_SUCCESS : Win32_ErrorFromStatus(S);
}

OSSL_LIB_CTX* Crypt_Library()
{
    // The initializer runs once, even when threads race to it. Its result stays for the life of
    // the process, a null one after a failed load too.
    static OSSL_LIB_CTX* Library = [] {
        OSSL_LIB_CTX* Made = OSSL_LIB_CTX_new();
        // Loading a provider by hand stops OpenSSL from loading the default one by itself, so both
        // must be named.
        if (Made != nullptr && (OSSL_PROVIDER_load(Made, "default") == nullptr ||
                                OSSL_PROVIDER_load(Made, "legacy") == nullptr)) {
            OSSL_LIB_CTX_free(Made);
            Made = nullptr;
        }
        return Made;
    }();
    return Library;
}

ULONG_PTR Crypt_Insert(std::unique_ptr<Win32Object> Object)
{
    HANDLE Handle = Win32Handle_Insert(std::move(Object));
    if (Handle == NULL)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return (ULONG_PTR)Handle;
}

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags)
{
    if (phProv == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (szProvider != NULL && _wcsicmp(szProvider, MS_DEF_PROV_W) != 0)
        return Win32_Fail(NTE_KEYSET_NOT_DEF);
    if (dwProvType != PROV_RSA_FULL)
        return Win32_Fail(NTE_PROV_TYPE_NOT_DEF);
    // CRYPT_SILENT is dropped first. The rest is compared whole, so two kinds together, such as
    // CRYPT_NEWKEYSET with CRYPT_DELETEKEYSET, give NTE_BAD_FLAGS.
    DWORD Kind = dwFlags & ~(DWORD)CRYPT_SILENT;
    if (Kind != 0 && Kind != CRYPT_NEWKEYSET && Kind != CRYPT_DELETEKEYSET && Kind != CRYPT_VERIFYCONTEXT)
        return Win32_Fail(NTE_BAD_FLAGS);
    if (Kind == CRYPT_VERIFYCONTEXT && szContainer != NULL)
        return Win32_Fail(NTE_BAD_FLAGS);
    if (Kind != CRYPT_VERIFYCONTEXT) {
        DWORD Error = UseContainer(szContainer, Kind);
        if (Error != ERROR_SUCCESS)
            return Win32_Fail(Error);
    }
    // A deletion succeeds without a context: the caller gets 0 and has nothing to release.
    if (Kind == CRYPT_DELETEKEYSET) {
        *phProv = 0;
        return TRUE;
    }
    HCRYPTPROV Handle = Crypt_Insert(std::make_unique<CryptProvider>());
    if (Handle == 0)
        return FALSE;
    *phProv = Handle;
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags)
{
    // The handle is looked up before the flags are blamed, so a bad handle reports its own error.
    // The context stays open either way.
    if (dwFlags != 0)
        return Crypt_Object<CryptProvider>(hProv, NTE_BAD_UID) != nullptr ? Win32_Fail(NTE_BAD_FLAGS) : FALSE;
    return Crypt_Close<CryptProvider>(hProv, NTE_BAD_UID);
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer)
{
    if (Crypt_Object<CryptProvider>(hProv, NTE_BAD_UID) == nullptr)
        return FALSE;
    if (pbBuffer == NULL && dwLen != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Zero bytes succeed without touching the buffer, which may then be NULL.
    if (dwLen != 0 && RAND_bytes(pbBuffer, (int)dwLen) != 1)
        return Win32_Fail(NTE_FAIL);
    return TRUE;
}
