// The process's window onto the user's shared block of server maps: a named
// mapping "LvKvt IPC Data Object.<user>" that every process of the user
// opens, guarded by a named mutex of the same user, which every operation
// holds while it works on the view. A process that dies holding the mutex
// leaves it abandoned, and the next taker goes on.
#pragma once

#include "servermap/mapinfo.h"
#include "servermap/persistmaps.h"

#include "support/critsec.h"
#include "win32/win32.h"

#include <string>

// The block header.
constexpr DWORD StoreAttachCount = 0;
constexpr DWORD StoreLockCountOffset = 4;
constexpr DWORD StoreReleaseTick = 8;
constexpr DWORD StoreChangeTime = 16;
constexpr DWORD StoreOptions = 24;
constexpr DWORD StoreFlags = 28;
// The u16 counter that map protection tokens are drawn from.
constexpr DWORD StoreProtectCounter = 30;
constexpr DWORD StoreProtection = 32;
constexpr DWORD StoreCapacity = 36;
constexpr DWORD StoreData = 40;
// Block sizes: "MapStorageSize", clamped.
constexpr DWORD StoreDefaultSize = 0x12000;
constexpr DWORD StoreMinimumSize = 0xA000;
constexpr DWORD StoreMaximumSize = 0x82000;
constexpr int StoreNameChars = 128;
// How long an operation waits for another process's operation to end.
constexpr DWORD StoreLockWait = 10000;

class LvServerMapBaseStore {
public:
    LvServerMapBaseStore() = default;
    LvServerMapBaseStore(const LvServerMapBaseStore&) = delete;
    LvServerMapBaseStore& operator=(const LvServerMapBaseStore&) = delete;
    virtual ~LvServerMapBaseStore();
    virtual HRESULT StoreCredential(DWORD token, LVSERVERMAPINFO* map, BSTR* password) { return E_NOTIMPL; }

    // The block's name for a base key and the user.
    static void BlockName(const WCHAR* baseKey, WCHAR (&name)[StoreNameChars]);
    static DWORD ConfiguredSize();

    // The server list the block belongs to, under the client key; another
    // key than the one held closes the block and opens that key's block.
    HRESULT SetBaseRegistryKey(const WCHAR* key);
    const WCHAR* BaseRegistryKey() const { return m_baseKey.c_str(); }

    BOOL OpenIpcStore();
    DWORD Attach();
    void Detach();
    BOOL Close();
    BOOL Created() const { return m_created; }
    DWORD BlockSize() const { return m_blockSize; }

    DWORD GetLockCount();
    void SetLockCount(WORD count);
    HRESULT CheckToken(DWORD token);
    BOOL QueryProtection(DWORD* token);
    HRESULT Protect(DWORD* token);
    HRESULT Unprotect(DWORD token);
    HRESULT GetOptions(DWORD* options);

    // Fills the block from the registry unless it was filled before and
    // force is 0; writes every map back (E_ACCESSDENIED for a token that
    // does not pass).
    HRESULT LoadFromRegistry(BOOL force, LONG* status);
    HRESULT SaveToRegistry(DWORD token, LONG* status);

    DWORD GetEntryCount();
    HRESULT GetEntryHandle(DWORD index, DWORD* handle);
    HRESULT LoadEntry(LVSERVERMAPINFO* map);
    HRESULT UpdateEntry(DWORD token, LVSERVERMAPINFO* map, BSTR* password);
    HRESULT RemoveEntry(DWORD token, DWORD handle);

    // Single fields of the entry of a handle; -1 as a time is now.
    HRESULT SetEntryTime(DWORD handle, LONGLONG time);
    HRESULT SetSpareEntryTime(LONGLONG time, LONGLONG* old);
    HRESULT GetEntryValue(DWORD handle, DWORD value, DWORD* out);
    HRESULT SetEntryValue(DWORD handle, DWORD value, DWORD in);
    // Under the block's lock: an entry without a protection mark takes the
    // next token of the block's counter (never 0) as its mark (S_OK);
    // S_FALSE hands out the mark another holder, or the caller, set.
    HRESULT ProtectEntry(DWORD handle, WORD* mark);
    // Under the block's lock: clears the entry's mark when it is token
    // (S_OK); S_FALSE when it has none, E_ACCESSDENIED when another's.
    HRESULT UnprotectEntry(DWORD handle, WORD token);
    HRESULT GetEntryFlag(DWORD handle, DWORD flag, DWORD* out);
    HRESULT SetEntryFlag(DWORD handle, DWORD flag, DWORD in);
    HRESULT GetEntryString(DWORD handle, DWORD string, LVSERVERMAPPROP_STR& out);
    HRESULT GetEntryStringText(DWORD handle, DWORD string, BSTR* out);
    HRESULT SetEntryString(DWORD handle, DWORD string, const LVSERVERMAPPROP_STR& in);
    HRESULT ClearEntryCredential(DWORD handle);
    HRESULT HasMapDataVersion(DWORD handle);
    // With flags bit 0: S_FALSE when the version is 1 already, else it
    // becomes 1; then the map's registry entry is written with the flags.
    HRESULT SetMapDataVersion(DWORD handle, DWORD flags);
    HRESULT SaveClassSchemaVersion(DWORD handle);

protected:
    friend class StoreAccess;

    std::u16string m_baseKey = u"LvKvt\\Servers";
    DWORD m_blockSize = 0;
    LONGLONG m_loadTime = 0;
    HANDLE m_mapping = NULL;
    HANDLE m_mutex = NULL;
    BOOL m_created = FALSE;
    LvCriticalSection m_lock;
};

class LvServerMapStore : public LvServerMapBaseStore {
public:
    ~LvServerMapStore() override = default;
    // A password typed for a map with a UserHandle goes to the credential
    // stores (storedcredentials.cpp); S_OK.
    HRESULT StoreCredential(DWORD token, LVSERVERMAPINFO* map, BSTR* password) override;
};

// A scoped view of the whole block; NULL when it cannot be mapped, after
// the warning that the database is inaccessible.
class MemoryMappedFileAccessor {
public:
    explicit MemoryMappedFileAccessor(HANDLE mapping);
    ~MemoryMappedFileAccessor();
    MemoryMappedFileAccessor(const MemoryMappedFileAccessor&) = delete;
    MemoryMappedFileAccessor& operator=(const MemoryMappedFileAccessor&) = delete;
    BYTE* View;
};

// The store of this process, made when the module is attached.
extern LvServerMapStore* ServerMapStore;
