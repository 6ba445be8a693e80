// Certificate stores: memory stores and the user's system stores MY, ROOT
// and CA, each kept in a PEM file of its own (see wincert.h).
#include "crypt/certint.h"
#include "crypt/cryptint.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {
// Keeps lists of certificates behind counted store handles and lets callers open, search, change
// and close them. CertStore_Acquire turns a handle into a store by looking it up in Live, and
// CertStore_Release gives that reference back. Searches copy the entry list under the store's own
// lock and run on the copy. Adding and deleting go through ChangeEntries, which for a store with a
// file rereads it, applies the change and writes it back before the new list replaces the old.
// LiveLock guards Live and the reference counts, a store's Lock its Entries.
std::mutex LiveLock;
std::set<CertStore*> Live;

// The bits of dwFlags that CertOpenStore compares with CERT_SYSTEM_STORE_CURRENT_USER; the
// read-only flag lies outside them and is tested apart.
constexpr DWORD LocationMask = 0x00FF0000;
// PEM labels of the key blocks. FormatStore writes them and ReadStoreFile compares them exactly,
// so a changed label makes existing files fail with ERROR_INVALID_DATA. Whether a key is
// exportable is recorded in the label alone.
const char SealedKey[] = "PLV SEALED KEY";
const char SealedExportableKey[] = "PLV SEALED EXPORTABLE KEY";

// The file of a system store: MY.store, ROOT.store or CA.store in the user's folder
// (container files never hold a full stop, so no container meets them).
DWORD SystemStorePath(const std::u16string& Name, std::string& Path, std::string& Folder)
{
    std::string Upper;
    // The comparison ignores case but the file name is fixed, so "my" and "My" both lead to
    // MY.store and cannot end up as two files.
    if (_wcsicmp(Name.c_str(), u"MY") == 0)
        Upper = "MY";
    else if (_wcsicmp(Name.c_str(), u"ROOT") == 0)
        Upper = "ROOT";
    else if (_wcsicmp(Name.c_str(), u"CA") == 0)
        Upper = "CA";
    else
        return ERROR_FILE_NOT_FOUND;
    DWORD Error = Crypt_UserFolder(Folder);
    Path = Folder + "/" + Upper + ".store";
    return Error;
}

// The lock across processes that every writer of the user's stores takes.
class StoreFileLock {
public:
    explicit StoreFileLock(const std::string& Folder)
    {
        // The lock sits on a file of its own because WriteStoreFile replaces the store file by
        // rename, and a lock on the old file would not hold off a process that opens the new one.
        // flock belongs to this one open call, so two stores within one process exclude each other
        // too.
        m_fd = open((Folder + "/stores.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~StoreFileLock()
    {
        // Closing the descriptor drops the lock, as nothing here duplicates it.
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A private key unsealed from the store file.
EVP_PKEY* UnsealKey(const BYTE* Data, long Length)
{
    DATA_BLOB In = {(DWORD)Length, (BYTE*)Data}, Out = {};
    if (!CryptUnprotectData(&In, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &Out))
        return nullptr;
    const BYTE* At = Out.pbData;
    EVP_PKEY* Key = d2i_AutoPrivateKey(nullptr, &At, (long)Out.cbData);
    // d2i_AutoPrivateKey has built its own key by now, so the plain key bytes are wiped before
    // their memory is given back, also when parsing failed.
    OPENSSL_cleanse(Out.pbData, Out.cbData);
    LocalFree(Out.pbData);
    return Key;
}

// The certificates of a store file (none when it does not exist yet).
DWORD ReadStoreFile(const std::string& Path, std::vector<std::shared_ptr<CertEntry>>& Entries)
{
    Entries.clear();
    int Fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A missing file counts as an empty store, which lets a first certificate be added to it.
    // Other failures, such as a symbolic link refused by O_NOFOLLOW, must not look empty, or the
    // next write would replace the file's contents.
    if (Fd < 0)
        return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    struct stat St;
    std::string Text;
    // The checks run on the open descriptor, so they hold for the very file that is read. It must
    // be a regular file of the calling user with no group or other permissions: mode 0600 passes,
    // 0640 does not.
    bool Private = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == Win32_CallerUid() &&
                   (St.st_mode & 077) == 0;
    if (Private) {
        char Buffer[8192];
        ssize_t Got;
        while ((Got = read(Fd, Buffer, sizeof Buffer)) > 0)
            Text.append(Buffer, (size_t)Got);
        // read gives 0 at the end and -1 on an error, so a file that could only be read in part is
        // refused instead of parsed.
        Private = Got == 0;
    }
    close(Fd);
    if (!Private)
        return ERROR_ACCESS_DENIED;
    BIO* In = BIO_new_mem_buf(Text.data(), (int)Text.size());
    if (In == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD Error = ERROR_SUCCESS;
    char *Name = nullptr, *Header = nullptr;
    BYTE* Data = nullptr;
    long Length = 0;
    while (Error == ERROR_SUCCESS && PEM_read_bio(In, &Name, &Header, &Data, &Length) == 1) {
        // Order in the file carries meaning: a key block belongs to the certificate just before
        // it. A key with no certificate ahead of it, a second key for the same certificate and an
        // unknown label all end in ERROR_INVALID_DATA.
        std::string Kind = Name;
        if (Kind == "CERTIFICATE") {
            const BYTE* At = Data;
            X509* Cert = d2i_X509(nullptr, &At, Length);
            if (Cert == nullptr)
                Error = ERROR_INVALID_DATA;
            else
                Entries.push_back(std::make_shared<CertEntry>(Cert, nullptr, false));
        } else if ((Kind == SealedKey || Kind == SealedExportableKey) && !Entries.empty() &&
                   Entries.back()->Key == nullptr) {
            Entries.back()->Key = UnsealKey(Data, Length);
            Entries.back()->Exportable = Kind == SealedExportableKey;
            if (Entries.back()->Key == nullptr)
                Error = ERROR_INVALID_DATA;
        } else {
            Error = ERROR_INVALID_DATA;
        }
        OPENSSL_free(Name);
        OPENSSL_free(Header);
        OPENSSL_clear_free(Data, (size_t)Length);
    }
    BIO_free(In);
    // One bad block discards the entries read before it, so callers never get part of a list
    // together with an error.
    if (Error != ERROR_SUCCESS)
        Entries.clear();
    return Error;
}

// Each certificate in PEM, its private key sealed for the user behind it.
bool FormatStore(const std::vector<std::shared_ptr<CertEntry>>& Entries, std::string& Text)
{
    BIO* Out = BIO_new(BIO_s_mem());
    bool Made = Out != nullptr;
    for (const auto& Entry : Entries) {
        if (!Made)
            break;
        // The certificate goes out ahead of its key because ReadStoreFile attaches a key to the
        // last certificate it has read.
        Made = PEM_write_bio_X509(Out, Entry->Cert) == 1;
        if (!Made || Entry->Key == nullptr)
            continue;
        BYTE* Der = nullptr;
        int Length = i2d_PrivateKey(Entry->Key, &Der);
        DATA_BLOB In = {(DWORD)(Length > 0 ? Length : 0), Der}, Sealed = {};
        Made = Length > 0 && CryptProtectData(&In, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &Sealed);
        // The unsealed DER is wiped whether or not sealing worked; from here on just the sealed
        // copy is used.
        if (Der != nullptr)
            OPENSSL_clear_free(Der, (size_t)Length);
        if (Made) {
            Made = PEM_write_bio(Out, Entry->Exportable ? SealedExportableKey : SealedKey, "", Sealed.pbData,
                                 (long)Sealed.cbData) > 0;
            LocalFree(Sealed.pbData);
        }
    }
    if (Made) {
        char* Data = nullptr;
        long Length = BIO_get_mem_data(Out, &Data);
        // Data points into the BIO's own memory, so the text has to be copied before BIO_free.
        Text.assign(Data, (size_t)Length);
    }
    BIO_free(Out);
    return Made;
}

// Writes the file whole beside it and renames it into place.
DWORD WriteStoreFile(const std::string& Path, const std::vector<std::shared_ptr<CertEntry>>& Entries)
{
    std::string Text;
    if (!FormatStore(Entries, Text))
        return NTE_FAIL;
    // The process id, as in MY.store.1234.new, keeps the name apart from another process's. Lying
    // in the same folder, the file can be renamed over the store in one step, so a reader sees the
    // old contents or the new, not a mixture.
    std::string Temp = Path + "." + std::to_string(getpid()) + ".new";
    int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return ERROR_ACCESS_DENIED;
    // The data is flushed before the rename, so the store's name is not given to contents that
    // have yet to reach the disk. A short write counts as a failure and leaves the old file in
    // place.
    bool Written = write(Fd, Text.data(), Text.size()) == (ssize_t)Text.size() && fsync(Fd) == 0;
    close(Fd);
    if (!Written || rename(Temp.c_str(), Path.c_str()) != 0) {
        unlink(Temp.c_str());
        return NTE_FAIL;
    }
    return ERROR_SUCCESS;
}

// The index of the entry a previous context stands for, -1 for none;
// FALSE when it is not a context of this store.
bool IndexAfter(CertStore* Store, PCCERT_CONTEXT Prev, const std::vector<std::shared_ptr<CertEntry>>& Entries,
                size_t& Next)
{
    Next = 0;
    if (Prev == NULL)
        return true;
    if (Cert_StoreOf(Prev) != Store)
        return false;
    // A deleted certificate's place is its successor's.
    const CertEntry* Entry = Cert_EntryOf(Prev).get();
    // Step is 1 while the previous entry itself is looked for, as the search goes on behind it,
    // and 0 once a successor stands in for it, as that one has not been visited. With three
    // entries, going on from the first gives index 1. If the first was deleted, its successor now
    // stands at index 0 and is returned next. If that one was deleted too, the chain leads on to
    // the third.
    size_t Step = 1;
    for (; Entry != nullptr; Entry = Entry->Deleted ? Entry->Successor.get() : nullptr) {
        for (size_t I = 0; I < Entries.size(); I++)
            if (Entries[I].get() == Entry) {
                Next = I + Step;
                return true;
            }
        Step = 0;
    }
    // Neither the entry nor a successor is in the list, for instance because the last certificate
    // was deleted: the enumeration ends here.
    Next = Entries.size();
    return true;
}

// Changes the store's list of certificates; a system store's as its file
// holds it now, under the lock of the user's stores so that changes of two
// processes both stay, and writes the file when Change says it changed.
template <typename F> DWORD ChangeEntries(CertStore* Store, F Change)
{
    // Change works on a copy of the list and sets Changed when it altered it. The store's lock is
    // taken first and the file lock second. The file lock is held from the reading to the writing,
    // since a change made by another process in between would otherwise be lost.
    std::lock_guard<std::mutex> Guard(Store->Lock);
    std::unique_ptr<StoreFileLock> FileLock;
    std::vector<std::shared_ptr<CertEntry>> Entries = Store->Entries;
    DWORD Error = ERROR_SUCCESS;
    if (!Store->File.empty()) {
        FileLock = std::make_unique<StoreFileLock>(Store->File.substr(0, Store->File.rfind('/')));
        Error = FileLock->Held() ? ReadStoreFile(Store->File, Entries) : ERROR_ACCESS_DENIED;
    }
    bool Changed = false;
    if (Error == ERROR_SUCCESS)
        Error = Change(Entries, Changed);
    if (Error == ERROR_SUCCESS && Changed && !Store->File.empty())
        Error = WriteStoreFile(Store->File, Entries);
    // The list is replaced only after everything succeeded, so a failed write leaves the one in
    // memory as it was. A system store takes over the entries just read even when nothing changed,
    // which also picks up what other processes added.
    if (Error == ERROR_SUCCESS)
        Store->Entries = std::move(Entries);
    return Error;
}

// The first certificate from the previous context on that Matches, as a
// new context; the previous context is freed.
template <typename F> PCCERT_CONTEXT FindFrom(HCERTSTORE Handle, PCCERT_CONTEXT Prev, F Matches)
{
    CertStore* Store = CertStore_Acquire(Handle);
    if (Store == nullptr) {
        CertFreeCertificateContext(Prev);
        return NULL;
    }
    // The copy shares ownership of the entries, so Matches can run without the store's lock while
    // another thread deletes some of them.
    std::vector<std::shared_ptr<CertEntry>> Entries;
    size_t Next = 0;
    bool Known;
    {
        std::lock_guard<std::mutex> Guard(Store->Lock);
        Entries = Store->Entries;
        Known = IndexAfter(Store, Prev, Entries, Next);
    }
    // The previous context may be freed only now, because IndexAfter reads its entry and store.
    CertFreeCertificateContext(Prev);
    PCCERT_CONTEXT Found = NULL;
    for (size_t I = Next; Known && I < Entries.size() && Found == NULL; I++)
        if (Matches(*Entries[I]))
            Found = Cert_NewContext(Entries[I], Store);
    CertStore_Release(Store);
    // The error is set last, after the calls that free and release, so that none of them can
    // overwrite it.
    if (Found == NULL)
        SetLastError(Known ? CRYPT_E_NOT_FOUND : (DWORD)E_INVALIDARG);
    return Found;
}

// Compares the name's DER encoding byte for byte, so the same name in another string type or
// letter case does not match. A failed encoding gives a negative length and counts as different.
bool SameName(const CERT_NAME_BLOB& Blob, const X509_NAME* Name)
{
    BYTE* Der = nullptr;
    int Length = i2d_X509_NAME(Name, &Der);
    bool Same = Length >= 0 && (DWORD)Length == Blob.cbData && memcmp(Der, Blob.pbData, (size_t)Length) == 0;
    OPENSSL_free(Der);
    return Same;
}

// X509_cmp_time gives -1 for a time earlier than or equal to When, 1 for a later one and 0 on an
// error. A certificate is therefore valid from the very second of notBefore, no longer valid at
// the second of notAfter, and not valid when either time cannot be read.
bool ValidAt(X509* Cert, int64_t Now)
{
    time_t When = (time_t)Now;
    return X509_cmp_time(X509_get0_notBefore(Cert), &When) < 0 && X509_cmp_time(X509_get0_notAfter(Cert), &When) > 0;
}
}

// Enters the store in Live, without which CertStore_Acquire would refuse its handle.
CertStore* CertStore_New()
{
    auto* Store = new CertStore;
    std::lock_guard<std::mutex> Guard(LiveLock);
    Live.insert(Store);
    return Store;
}

// The handle is looked up as a bare address and followed only once found in Live, so NULL or a
// closed store's handle ends in E_INVALIDARG without touching freed memory. The caller owes one
// CertStore_Release for each success.
CertStore* CertStore_Acquire(HCERTSTORE Handle)
{
    std::lock_guard<std::mutex> Guard(LiveLock);
    auto* Store = (CertStore*)Handle;
    if (Handle == NULL || Live.count(Store) == 0) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    Store->Refs++;
    return Store;
}

// Counting down, leaving Live and deleting happen under the one lock, so CertStore_Acquire cannot
// pick up a store that is about to go.
void CertStore_Release(CertStore* Store)
{
    std::lock_guard<std::mutex> Guard(LiveLock);
    if (--Store->Refs == 0) {
        Live.erase(Store);
        delete Store;
    }
}

// Takes one open handle off the count and drops the reference that went with it. The exchange loop
// keeps the count from falling below zero: with one handle open and two threads closing, one moves
// it from 1 to 0 and succeeds, while the other reloads 0 and fails. The caller needs a reference
// of its own if it uses the store afterwards.
BOOL CertStore_CloseHandle(CertStore* Store)
{
    long Open = Store->Handles.load();
    while (Open > 0 && !Store->Handles.compare_exchange_weak(Open, Open - 1)) {
    }
    if (Open <= 0)
        return Win32_Fail((DWORD)E_INVALIDARG);
    CertStore_Release(Store);
    return TRUE;
}

// The list returned stays usable after the store changes, as it shares ownership of its entries.
std::vector<std::shared_ptr<CertEntry>> CertStore_Snapshot(CertStore* Store)
{
    std::lock_guard<std::mutex> Guard(Store->Lock);
    return Store->Entries;
}

// Reads a system store's file directly, without opening a store or taking the file lock; the
// writers' rename keeps what it reads whole.
DWORD CertStore_ReadSystem(const std::u16string& Name, std::vector<std::shared_ptr<CertEntry>>& Entries)
{
    std::string Path, Folder;
    DWORD Error = SystemStorePath(Name, Path, Folder);
    return Error == ERROR_SUCCESS ? ReadStoreFile(Path, Entries) : Error;
}

// Opens a memory store, which starts empty, or a system store filled from its file. A system store
// without a file opens empty too, and the file is made by the first change.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv, DWORD dwFlags,
                         const void* pvPara)
{
    (void)dwEncodingType;
    (void)hCryptProv;
    std::vector<std::shared_ptr<CertEntry>> Entries;
    std::string Path;
    // Providers are compared as pointer values, not as text.
    if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W) {
        if ((dwFlags & LocationMask) != CERT_SYSTEM_STORE_CURRENT_USER || pvPara == NULL) {
            SetLastError((DWORD)E_INVALIDARG);
            return NULL;
        }
        std::string Folder;
        DWORD Error = SystemStorePath((LPCWSTR)pvPara, Path, Folder);
        if (Error == ERROR_SUCCESS)
            Error = ReadStoreFile(Path, Entries);
        if (Error != ERROR_SUCCESS) {
            SetLastError(Error);
            return NULL;
        }
    } else if (lpszStoreProvider != CERT_STORE_PROV_MEMORY) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return NULL;
    }
    CertStore* Store = CertStore_New();
    Store->Entries = std::move(Entries);
    // An empty File marks a memory store; ChangeEntries then neither locks, reads nor writes a
    // file.
    Store->File = Path;
    Store->ReadOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
    return Store;
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV hProv, LPCWSTR szSubsystemProtocol)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, hProv,
                         CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

// The reference from CertStore_Acquire keeps the store alive while CertStore_CloseHandle drops the
// handle's own. Contexts that still refer to the store do not make closing fail.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags)
{
    (void)dwFlags;
    CertStore* Store = CertStore_Acquire(hCertStore);
    if (Store == nullptr)
        return FALSE;
    BOOL Closed = CertStore_CloseHandle(Store);
    CertStore_Release(Store);
    return Closed;
}

// Looks for a certificate with the same encoded bytes and lets the disposition decide: ADD_NEW
// fails with CRYPT_E_EXISTS, USE_EXISTING hands back the entry found, REPLACE_EXISTING puts the
// new entry in its place and ADD_ALWAYS appends a duplicate. With no match, all four append.
// *ppStoreContext is NULL on every failure.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext)
{
    if (ppStoreContext != NULL)
        *ppStoreContext = NULL;
    if (pCertContext == NULL || dwAddDisposition < CERT_STORE_ADD_NEW || dwAddDisposition > CERT_STORE_ADD_ALWAYS)
        return Win32_Fail((DWORD)E_INVALIDARG);
    CertStore* Store = CertStore_Acquire(hCertStore);
    if (Store == nullptr)
        return FALSE;
    if (Store->ReadOnly) {
        CertStore_Release(Store);
        return Win32_Fail((DWORD)E_ACCESSDENIED);
    }
    const std::shared_ptr<CertEntry>& From = Cert_EntryOf(pCertContext);
    std::shared_ptr<CertEntry> Result;
    DWORD Error = ChangeEntries(Store, [&](std::vector<std::shared_ptr<CertEntry>>& Entries, bool& Changed) {
        auto Same = Entries.end();
        for (auto It = Entries.begin(); It != Entries.end() && Same == Entries.end(); ++It)
            if ((*It)->Encoded == From->Encoded)
                Same = It;
        if (Same != Entries.end() && dwAddDisposition == CERT_STORE_ADD_NEW)
            return CRYPT_E_EXISTS;
        if (Same != Entries.end() && dwAddDisposition == CERT_STORE_ADD_USE_EXISTING) {
            Result = *Same;
            // The casts give all returns of the lambda one type, which its deduced return type
            // requires.
            return (DWORD)ERROR_SUCCESS;
        }
        // The new entry shares the certificate and key with the one it came from, so it needs a
        // reference of its own to each.
        X509_up_ref(From->Cert);
        if (From->Key != nullptr)
            EVP_PKEY_up_ref(From->Key);
        Result = std::make_shared<CertEntry>(From->Cert, From->Key, From->Exportable);
        if (Same != Entries.end() && dwAddDisposition == CERT_STORE_ADD_REPLACE_EXISTING)
            *Same = Result;
        else
            Entries.push_back(Result);
        Changed = true;
        return (DWORD)ERROR_SUCCESS;
    });
    if (Error == ERROR_SUCCESS && ppStoreContext != NULL) {
        *ppStoreContext = Cert_NewContext(Result, Store);
        if (*ppStoreContext == NULL)
            Error = ERROR_NOT_ENOUGH_MEMORY;
    }
    CertStore_Release(Store);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

// Frees the context whether or not the deletion succeeds, so the caller must not use it again.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext)
{
    if (pCertContext == NULL)
        return Win32_Fail((DWORD)E_INVALIDARG);
    CertStore* Store = Cert_StoreOf(pCertContext);
    // A shared copy, so the entry outlives the context: a caller enumerating with a duplicate
    // context still needs its Successor.
    std::shared_ptr<CertEntry> Gone = Cert_EntryOf(pCertContext);
    DWORD Error = (DWORD)E_ACCESSDENIED;
    if (!Store->ReadOnly)
        Error = ChangeEntries(Store, [&](std::vector<std::shared_ptr<CertEntry>>& Entries, bool& Changed) {
            // The context's own entry, or in a file read anew the first of
            // the same bytes.
            auto It = std::find(Entries.begin(), Entries.end(), Gone);
            if (It == Entries.end())
                It = std::find_if(Entries.begin(), Entries.end(),
                                  [&](const std::shared_ptr<CertEntry>& E) { return E->Encoded == Gone->Encoded; });
            if (It == Entries.end())
                return CRYPT_E_NOT_FOUND;
            Gone->Deleted = true;
            // The successor is noted before erase makes the iterator invalid. IndexAfter follows
            // it to carry on an enumeration that stood at this certificate.
            Gone->Successor = It + 1 != Entries.end() ? *(It + 1) : nullptr;
            Entries.erase(It);
            Changed = true;
            return (DWORD)ERROR_SUCCESS;
        });
    // Freed last, because Store was taken from the context without a reference of its own.
    CertFreeCertificateContext(pCertContext);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext)
{
    return FindFrom(hCertStore, pPrevCertContext, [](const CertEntry&) { return true; });
}

// CERT_FIND_ANY ignores pvFindPara; the two name searches need a CERT_NAME_BLOB there. The
// previous context is freed on the error path as well, so callers can loop without freeing it
// themselves.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext)
{
    (void)dwCertEncodingType;
    (void)dwFindFlags;
    auto* Name = (const CERT_NAME_BLOB*)pvFindPara;
    if (dwFindType != CERT_FIND_ANY &&
        ((dwFindType != CERT_FIND_SUBJECT_NAME && dwFindType != CERT_FIND_ISSUER_NAME) || Name == NULL)) {
        CertFreeCertificateContext(pPrevCertContext);
        SetLastError((DWORD)E_INVALIDARG);
        return NULL;
    }
    return FindFrom(hCertStore, pPrevCertContext, [&](const CertEntry& Entry) {
        if (dwFindType == CERT_FIND_SUBJECT_NAME)
            return SameName(*Name, X509_get_subject_name(Entry.Cert));
        if (dwFindType == CERT_FIND_ISSUER_NAME)
            return SameName(*Name, X509_get_issuer_name(Entry.Cert));
        return true;
    });
}

// Finds the next certificate whose subject is the subject's issuer name, then runs the checks
// asked for in *pdwFlags. A flag is cleared when its check passes and stays set when it fails:
// with signature and time asked for, a good signature on an expired certificate leaves the time
// flag alone. When no issuer is found, *pdwFlags keeps its value.
PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pSubjectContext,
                                                 PCCERT_CONTEXT pPrevIssuerContext, DWORD* pdwFlags)
{
    constexpr DWORD Known = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_REVOCATION_FLAG | CERT_STORE_TIME_VALIDITY_FLAG |
                            CERT_STORE_NO_CRL_FLAG;
    if (pSubjectContext == NULL || pdwFlags == NULL || (*pdwFlags & ~Known) != 0) {
        CertFreeCertificateContext(pPrevIssuerContext);
        SetLastError((DWORD)E_INVALIDARG);
        return NULL;
    }
    X509* Subject = Cert_EntryOf(pSubjectContext)->Cert;
    // Tests whether the certificate's names and key identifiers fit itself as issuer; the
    // signature is not verified here.
    if (X509_check_issued(Subject, Subject) == X509_V_OK) {
        CertFreeCertificateContext(pPrevIssuerContext);
        SetLastError(CRYPT_E_SELF_SIGNED);
        return NULL;
    }
    PCCERT_CONTEXT Issuer = FindFrom(hCertStore, pPrevIssuerContext, [&](const CertEntry& Entry) {
        return X509_NAME_cmp(X509_get_subject_name(Entry.Cert), X509_get_issuer_name(Subject)) == 0;
    });
    if (Issuer == NULL)
        return NULL;
    X509* IssuerCert = Cert_EntryOf(Issuer)->Cert;
    DWORD Flags = *pdwFlags & ~(DWORD)CERT_STORE_NO_CRL_FLAG;
    if ((Flags & CERT_STORE_SIGNATURE_FLAG) && X509_verify(Subject, X509_get0_pubkey(IssuerCert)) == 1)
        Flags &= ~(DWORD)CERT_STORE_SIGNATURE_FLAG;
    if ((Flags & CERT_STORE_TIME_VALIDITY_FLAG) && ValidAt(Subject, Cert_Now()))
        Flags &= ~(DWORD)CERT_STORE_TIME_VALIDITY_FLAG;
    // No revocation list is consulted, so the revocation flag stays set and CERT_STORE_NO_CRL_FLAG
    // tells the caller why.
    if (Flags & CERT_STORE_REVOCATION_FLAG)
        Flags |= CERT_STORE_NO_CRL_FLAG;
    *pdwFlags = Flags;
    return Issuer;
}

// Checks one certificate's signature with another's public key, and nothing else: names and
// validity times are not compared.
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, DWORD dwSubjectType,
                                       void* pvSubject, DWORD dwIssuerType, void* pvIssuer, DWORD dwFlags,
                                       void* pvExtra)
{
    (void)hCryptProv, (void)dwCertEncodingType, (void)dwFlags, (void)pvExtra;
    if (dwSubjectType != CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT || dwIssuerType != CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT ||
        pvSubject == NULL || pvIssuer == NULL) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    X509* Subject = Cert_EntryOf((PCCERT_CONTEXT)pvSubject)->Cert;
    X509* Issuer = Cert_EntryOf((PCCERT_CONTEXT)pvIssuer)->Cert;
    EVP_PKEY* Key = X509_get0_pubkey(Issuer);
    if (Key == nullptr || X509_verify(Subject, Key) != 1) {
        // Empties OpenSSL's error queue for this thread, so that a later call does not find this
        // failure in it.
        ERR_clear_error();
        SetLastError(NTE_BAD_SIGNATURE);
        return FALSE;
    }
    return TRUE;
}
