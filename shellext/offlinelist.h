// The offline library's list: one process-wide list of the server documents
// and folders kept as local copies below <LVDrive>\OfflineFiles\<server>\,
// each top-level item stored as "[handle@parent]name". Entries are counted
// references: a lookup hands out a reference, so a rescan that drops or
// replaces entries never frees one a caller still uses. The list's lock
// guards the list, every entry's fields and the child lists; it is never
// held across a driver query or a server exchange.
#pragma once

#include "support/critsec.h"

#include "win32/win32.h"

#include <memory>
#include <string>
#include <vector>

// The sync-state bits of an entry.
constexpr ULONG OfflineSyncLinked = 0x1;
constexpr ULONG OfflineSyncInSync = 0x2;
constexpr ULONG OfflineSyncDiffers = 0x4;
constexpr ULONG OfflineSyncUnknown = 0x8;
constexpr ULONG OfflineSyncLocked = 0x10000;
constexpr ULONG OfflineSyncUnreachable = 0x80000000;

class PlvOfflineFileEntry;
typedef std::shared_ptr<PlvOfflineFileEntry> PlvOfflineEntryRef;

class PlvOfflineFileEntry {
public:
    PlvOfflineFileEntry(const WCHAR* name, const WCHAR* handle, const WCHAR* parentHandle, const WCHAR* server,
                        const PlvOfflineEntryRef& parent);

    // Takes the fields of from (its own children dropped first); from is left empty.
    void TakeOver(PlvOfflineFileEntry& from);
    // 0 when a and b are one item: Server without case, then Handle exactly;
    // an empty Server or Handle of a never matches.
    static int CompareKey(const PlvOfflineFileEntry& a, const PlvOfflineFileEntry& b);
    // The child of a relative path ("\sub\file.txt"), or none; the list's
    // lock is held by the caller.
    PlvOfflineEntryRef FindChild(const WCHAR* relativePath);
    PlvOfflineEntryRef AddChild(const WCHAR* relativePath, const PlvOfflineEntryRef& self);
    // 0 refreshed from the driver, 1 skipped (asked too recently), or the
    // driver query's failure. Takes the list's lock for the fields only.
    HRESULT RefreshSyncState(BOOL force);
    BOOL IsChild() const { return Parent != nullptr && !Name.empty(); }
    // The path under which the drive shows the entry's server object
    // (serverpath.h); a file inside a linked folder by the folder's path.
    HRESULT GetServerPath(std::u16string& path) const;

    PlvOfflineEntryRef Parent;
    std::vector<PlvOfflineEntryRef> Children;
    std::u16string Name, SubPath, Handle, ParentHandle, Server;
    BYTE Transient;
    BYTE Seen;
    ULONG SyncFlags;
    ULONG StateTime;
};

class PlvOfflineFileList {
public:
    PlvOfflineFileList();
    ~PlvOfflineFileList();

    // The module's list.
    static PlvOfflineFileList& Global();
    // ScanFolder into the global list when it was never scanned, else Scan.
    static void RescanGlobal();

    // 0 merged, 1 not done (feature off, or within 60 s of the last scan),
    // E_FAIL when the folder scan failed. Global list only.
    HRESULT Scan();
    // Fills the list from disk: 0, 1 with the feature off.
    HRESULT ScanFolder();
    // E_INVALIDARG for a name without "@" and a "]" behind it.
    HRESULT AddStorageName(const WCHAR* storageName, const WCHAR* server);
    // 0 added, 1 the server already has an entry of the handle, E_OUTOFMEMORY.
    HRESULT Add(const WCHAR* name, const WCHAR* handle, const WCHAR* parentHandle, const WCHAR* server);
    HRESULT RemoveByHandle(const WCHAR* handle, const WCHAR* server);
    HRESULT Remove(const PlvOfflineEntryRef& entry);
    HRESULT Rename(const WCHAR* handle, const WCHAR* server, const WCHAR* newName);
    PlvOfflineEntryRef Find(const WCHAR* name, const WCHAR* handle, const WCHAR* server);
    PlvOfflineEntryRef FindByPath(const WCHAR* drivePath);
    PlvOfflineEntryRef FindByServerPath(const WCHAR* sharePath, const WCHAR* server);
    // The child of the top-level entry for the relative path, made when missing.
    PlvOfflineEntryRef FindOrAddChild(const PlvOfflineEntryRef& top, const WCHAR* relativePath);
    void MarkServerUnreachable(const PlvOfflineEntryRef& entry);
    // The entry's sync-state word, refreshed and compared as needed; 0 for
    // no entry.
    ULONG GetSyncState(const PlvOfflineEntryRef& entry, const WCHAR* path, DWORD attributes);
    // Every top-level entry, for lookups and tests.
    std::vector<PlvOfflineEntryRef> Entries();
    // Empties the list and forgets its last scan (the module's reset).
    void Reset();
    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }

private:
    void Clear();

    std::vector<PlvOfflineEntryRef> m_entries;
    ULONG m_lastScan;    // 0: never scanned
    LvCriticalSection m_lock;
};

// The offline root "<LVDrive>\OfflineFiles\" of the user; FALSE when the
// client key has no LVDrive.
BOOL LoadOfflineFilesRoot(std::u16string& root);
// The storage name "[handle@parent]name".
std::u16string OfflineStorageName(const std::u16string& handle, const std::u16string& parent,
                                  const std::u16string& name);
