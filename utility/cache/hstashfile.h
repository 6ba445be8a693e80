// One hierarchy cache file "<Cache folder>\HSTASH-<server>-<user>.DAT",
// opened exclusively for one controller call: a second opener, in this or
// another process, gets the storage's sharing error until it is closed.
#pragma once

#include "utility/cache/hstashtable.h"

#include <memory>
#include <vector>

// The keys of the containers a walk is inside, against cycles.
class HStashKeyList {
public:
    // The 1-based position of the first match, 0 when absent.
    LONG Find(DWORD key) const;
    void Push(DWORD key) { m_keys.push_back(key); }
    void Pop()
    {
        if (!m_keys.empty())
            m_keys.pop_back();
    }
    void Clear() { m_keys.clear(); }

private:
    std::vector<DWORD> m_keys;
};

// Texts of the module's string table.
constexpr UINT HStashOldFileText = 6656;
constexpr UINT HStashOldFileCaption = 6657;

class HStashFile {
public:
    HStashFile(LONG serverInstance, LONG userHandle, DWORD creationValue);
    ~HStashFile() { Close(); }
    HStashFile(const HStashFile&) = delete;
    HStashFile& operator=(const HStashFile&) = delete;

    // STG_E_FILENOTFOUND also for a file of another format version or with
    // a stream missing: the file is then deleted.
    HRESULT Open();
    HRESULT Create();
    // 1 when nothing is open.
    HRESULT Commit();
    void Close();
    HRESULT Delete();
    HStashDescriptor* Descriptor() { return &Table->Descriptor; }
    HRESULT CommitDescriptor() { return Table->CommitDescriptor(); }
    // 1 when the entry was stale and is cleared now, 0 when it is fresh;
    // E_FAIL when there is none.
    HRESULT ExpireEntry(DWORD key);
    HRESULT AddPlaceholder(DWORD key, DWORD owner, LONGLONG time) { return Table->AddTemporaryRecord(key, owner, time); }
    HRESULT GetEntryInfo(DWORD key, BYTE* flags, DWORD* owner, LONGLONG* time)
    {
        return Table->GetEntryInfo(key, flags, owner, time);
    }
    HRESULT SetEntryInfo(DWORD key, BYTE flags, DWORD owner, LONGLONG time)
    {
        return Table->SetEntryInfo(key, flags, owner, time);
    }
    const WCHAR* Path() const { return m_path; }

    std::unique_ptr<HStashTable> Table;
    HStashKeyList Visited;
    DWORD LastStopKey = 0;
    BOOL Busy = FALSE;

private:
    // Tells the user (without waiting) that an old file is deleted.
    void ReportOldFile();

    IStorage* m_storage = NULL;
    DWORD m_creationValue;
    WCHAR m_path[228 + 20];
};

namespace HStash {
// A new file: the descriptor, an empty HEADER and DATA; recorded in the
// client's file-creation log.
HRESULT CreateCacheStorage(const WCHAR* path, DWORD creationValue);
}
