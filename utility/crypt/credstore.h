// The credential store: one "RYT-1.0" record per user and domain in a
// compound file whose path is the credential target. In its root, one
// storage named after the domain; in it, one stream named after the user,
// holding the record (little-endian):
//   0  "RYT-1.0" and a zero byte
//   8  i64 time of writing, seconds since 1970-01-01 UTC
//   16 u32 L1, then L1 bytes: base64 of the domain's UTF-16LE bytes
//   .. u32 L2, then L2 bytes: base64 of the user's UTF-16LE bytes
//   .. u32 L3, then L3 bytes: base64 of the secret
// An empty field is written with length 0 (and cannot be read back). The
// stream is cut to the record it holds, so a shorter record leaves nothing
// of an older one behind. The file is made owner-only (0600) and carries the
// hidden attribute between writes. A store object is made for one read or
// write and deleted; it opens the file exclusively, so a second reader or
// writer at the same time fails to open it.
#pragma once

#include "ole32/ole32.h"

constexpr DWORD CredentialRecordMinimum = 28;

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual HRESULT Open(BOOL write, LPCWSTR fileName, LPCWSTR storageName, LPCWSTR streamName);
    // The stream's size; E_UNEXPECTED below CredentialRecordMinimum.
    virtual HRESULT GetSize(DWORD* size);
    // A failing HRESULT, S_OK when exactly count bytes moved, S_FALSE when fewer did.
    virtual HRESULT Read(void* buffer, DWORD count);
    virtual HRESULT Write(const void* buffer, DWORD count);
    // Commits stream, storage and root when anything was written, then releases them.
    virtual HRESULT Close();
};

class CompoundCredentialStore : public CredentialStore {
public:
    ~CompoundCredentialStore() override;
    // Storage name NULL: the first of USERDNSDOMAIN, USERDOMAIN, the
    // user-modals domain, "NODOMAIN" and the current identity's domain whose
    // storage exists (reading), or the first of them (writing). Stream name
    // NULL: the Windows user name.
    HRESULT Open(BOOL write, LPCWSTR fileName, LPCWSTR storageName, LPCWSTR streamName) override;
    HRESULT GetSize(DWORD* size) override;
    HRESULT Read(void* buffer, DWORD count) override;
    HRESULT Write(const void* buffer, DWORD count) override;
    HRESULT Close() override;
    // Cuts the stream (before a record is written).
    HRESULT SetSize(DWORD size);

private:
    // The open of one storage name; StorageMissing when the file exists but
    // holds no storage of that name (reading).
    HRESULT OpenWith(BOOL write, LPCWSTR fileName, LPCWSTR storageName, LPCWSTR streamName, bool* storageMissing);
    void Release();

    IStorage* m_root = nullptr;
    IStorage* m_storage = nullptr;
    IStream* m_stream = nullptr;
    DWORD m_writes = 0;
};

// E_INVALIDARG for an empty file name, E_FAIL when the file cannot be
// opened for writing, else the last failure of a write, an encoding or
// the commit.
HRESULT CredentialStore_WriteRecord(LPCWSTR domain, LPCWSTR fileName, LPCWSTR user, const BYTE* secret,
                                    DWORD secretLength);
// Reads with the names the store chooses. Domain and user come back as
// terminated wide strings, the secret as a block with its length; all are
// global blocks the caller frees.
HRESULT CredentialStore_ReadRecord(LPCWSTR fileName, LPWSTR* domain, LPWSTR* user, BYTE** secret,
                                   DWORD* secretLength);
