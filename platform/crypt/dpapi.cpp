// Data protection under the user's master key (see wincrypt.h).
#include "crypt/cryptint.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A blob is the magic (4 bytes), the nonce (12), the ciphertext, as long as the plaintext, and the
// tag (16). The offsets below fit when CryptProtectOverhead is 4 + 12 + 16 = 32.
constexpr BYTE Magic[4] = {'P', 'L', 'V', 'P'};
constexpr size_t NonceBytes = 12;
constexpr size_t TagBytes = 16;
constexpr size_t MasterKeyBytes = 32;

// Reads the master key file when it is the user's own, private and whole.
bool ReadMasterKey(const std::string& Path, BYTE* Key)
{
    int Fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0)
        return false;
    struct stat St;
    // The checks go to the open descriptor, so the file checked is the file read. A mode of 0640
    // fails on the 077 bits. The read comes last, so Key stays untouched when a check fails.
    bool Read = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == Win32_CallerUid() &&
                (St.st_mode & 077) == 0 && St.st_size == (off_t)MasterKeyBytes &&
                read(Fd, Key, MasterKeyBytes) == (ssize_t)MasterKeyBytes;
    close(Fd);
    return Read;
}

// The user's master key, made once: a new key is written whole to a file
// of its own and linked into place, so a process that races another takes
// the key that won.
DWORD MasterKey(BYTE* Key)
{
    std::string Folder;
    DWORD Error = Crypt_UserFolder(Folder);
    if (Error != ERROR_SUCCESS)
        return Error;
    std::string Path = Folder + "/protect.key";
    if (ReadMasterKey(Path, Key))
        return ERROR_SUCCESS;
    struct stat There;
    // lstat sees a symbolic link itself, even one that leads nowhere. Whatever holds the name is
    // left in place, since a new key could not open blobs sealed under an old one.
    if (lstat(Path.c_str(), &There) == 0)
        return NTE_BAD_KEYSET;    // there, but not a key we may trust
    if (RAND_bytes(Key, MasterKeyBytes) != 1)
        return NTE_FAIL;
    // The process id keeps the temporary files of racing processes apart.
    std::string Temp = Path + "." + std::to_string(getpid()) + ".new";
    int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return NTE_FAIL;
    // The bytes are flushed before the file gets its final name, so protect.key doesn't appear
    // half written.
    bool Written = write(Fd, Key, MasterKeyBytes) == (ssize_t)MasterKeyBytes && fsync(Fd) == 0;
    close(Fd);
    // link fails with EEXIST when the name is taken, where rename would replace the other
    // process's key.
    bool Linked = Written && link(Temp.c_str(), Path.c_str()) == 0;
    // Saved at once, because unlink may change errno.
    int LinkError = errno;
    unlink(Temp.c_str());
    if (Linked)
        return ERROR_SUCCESS;
    // The loser of the race overwrites its own Key with the winner's, so both processes seal under
    // one key.
    return Written && LinkError == EEXIST && ReadMasterKey(Path, Key) ? ERROR_SUCCESS : NTE_FAIL;
}

// AES-256-GCM in one call, with the magic and the entropy as associated data.
bool Seal(bool Encrypt, const BYTE* Key, const BYTE* Nonce, const DATA_BLOB* Entropy, const BYTE* In, DWORD Length,
          BYTE* Out, BYTE* Tag)
{
    // CheckCall must have found the library first: a null context would make OpenSSL fetch from
    // its default one.
    EVP_CIPHER* Aes = EVP_CIPHER_fetch(Crypt_Library(), "AES-256-GCM", NULL);
    EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
    int Moved = 0, Last = 0;
    // The order is fixed by GCM: key and nonce, associated data (a NULL output marks it), then the
    // text. Opening needs the tag set before the final step, which compares it; sealing can fetch
    // it only after that step. NULL entropy and entropy of zero bytes give the same result.
    bool Done = Aes != nullptr && Context != nullptr &&
                EVP_CipherInit_ex2(Context, Aes, Key, Nonce, Encrypt ? 1 : 0, NULL) == 1 &&
                EVP_CipherUpdate(Context, NULL, &Moved, Magic, sizeof Magic) == 1 &&
                (Entropy == NULL || Entropy->cbData == 0 ||
                 EVP_CipherUpdate(Context, NULL, &Moved, Entropy->pbData, (int)Entropy->cbData) == 1) &&
                (Length == 0 || EVP_CipherUpdate(Context, Out, &Moved, In, (int)Length) == 1) &&
                (Encrypt || EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, TagBytes, Tag) == 1) &&
                EVP_CipherFinal_ex(Context, Out + (Length == 0 ? 0 : Moved), &Last) == 1 &&
                (!Encrypt || EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, TagBytes, Tag) == 1);
    EVP_CIPHER_CTX_free(Context);
    EVP_CIPHER_free(Aes);
    return Done;
}

// The checks both calls share; ERROR_SUCCESS when the call may go on.
DWORD CheckCall(const DATA_BLOB* In, const DATA_BLOB* Entropy, DWORD Flags, const DATA_BLOB* Out)
{
    // The limit keeps each length within the int that EVP takes, and a blob's size within a DWORD:
    // 0x7FFFFFF0 + 32 is 0x80000010.
    if (In == NULL || Out == NULL || (In->pbData == NULL && In->cbData != 0) ||
        (Entropy != NULL && Entropy->pbData == NULL && Entropy->cbData != 0) || In->cbData > 0x7FFFFFF0 ||
        (Entropy != NULL && Entropy->cbData > 0x7FFFFFF0))
        return ERROR_INVALID_PARAMETER;
    if ((Flags & ~(DWORD)CRYPTPROTECT_UI_FORBIDDEN) != 0)
        return NTE_BAD_FLAGS;
    return Crypt_Library() == nullptr ? NTE_PROVIDER_DLL_FAIL : ERROR_SUCCESS;
}
}

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                      PVOID pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut)
{
    DWORD Error = CheckCall(pDataIn, pOptionalEntropy, dwFlags, pDataOut);
    BYTE Key[MasterKeyBytes];
    if (Error == ERROR_SUCCESS)
        Error = MasterKey(Key);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    DWORD Size = pDataIn->cbData + CryptProtectOverhead;
    auto* Blob = (BYTE*)LocalAlloc(LMEM_FIXED, Size);
    if (Blob == NULL)
        return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    memcpy(Blob, Magic, sizeof Magic);
    BYTE* Nonce = Blob + sizeof Magic;
    // Each blob gets a fresh random nonce, since GCM loses its protection when a nonce is used
    // twice under one key. It is stored in the blob for the opening call.
    bool Sealed = RAND_bytes(Nonce, NonceBytes) == 1 &&
                  Seal(true, Key, Nonce, pOptionalEntropy, pDataIn->pbData, pDataIn->cbData, Nonce + NonceBytes,
                       Blob + Size - TagBytes);
    // Wiped before the result is looked at, so success and failure both pass here.
    OPENSSL_cleanse(Key, sizeof Key);
    if (!Sealed) {
        LocalFree(Blob);
        return Win32_Fail(NTE_FAIL);
    }
    // The output is set only on success; the caller frees it with LocalFree.
    pDataOut->pbData = Blob;
    pDataOut->cbData = Size;
    return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                        PVOID pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut)
{
    DWORD Error = CheckCall(pDataIn, pOptionalEntropy, dwFlags, pDataOut);
    // The length is tested first, so memcmp and the later subtraction have enough bytes. A foreign
    // blob is refused before the key is read or made.
    if (Error == ERROR_SUCCESS && (pDataIn->cbData < CryptProtectOverhead ||
                                   memcmp(pDataIn->pbData, Magic, sizeof Magic) != 0))
        Error = NTE_BAD_DATA;
    BYTE Key[MasterKeyBytes];
    if (Error == ERROR_SUCCESS)
        Error = MasterKey(Key);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    DWORD Size = pDataIn->cbData - CryptProtectOverhead;
    // An empty plaintext still gets a block of one byte, so the caller receives a pointer to free,
    // with cbData 0.
    auto* Data = (BYTE*)LocalAlloc(LMEM_FIXED, Size != 0 ? Size : 1);
    if (Data == NULL) {
        OPENSSL_cleanse(Key, sizeof Key);
        return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const BYTE* Nonce = pDataIn->pbData + sizeof Magic;
    BYTE Tag[TagBytes];
    memcpy(Tag, pDataIn->pbData + pDataIn->cbData - TagBytes, TagBytes);
    bool Opened = Seal(false, Key, Nonce, pOptionalEntropy, Nonce + NonceBytes, Size, Data, Tag);
    OPENSSL_cleanse(Key, sizeof Key);
    // Data already holds decrypted bytes when the tag fails, so it is dropped here. Other entropy,
    // another key or a changed byte all end as NTE_BAD_DATA.
    if (!Opened) {
        LocalFree(Data);
        return Win32_Fail(NTE_BAD_DATA);
    }
    // CryptProtectData doesn't store the description, so there is none to give back.
    if (ppszDataDescr != NULL)
        *ppszDataDescr = NULL;
    pDataOut->pbData = Data;
    pDataOut->cbData = Size;
    return TRUE;
}
