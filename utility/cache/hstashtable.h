// The hierarchy cache file's entry table: per server and user one compound
// file with the streams CACHEDESC (the descriptor), HEADER (the entry
// count and the entries) and DATA (the items' property records back to
// back). The table is loaded whole by every controller call and written
// back at its commit.
#pragma once

#include "ole32/ole32.h"

#include <vector>

constexpr WORD HStashMagic = 0x544D;
constexpr WORD HStashVersion = 0x0110;
constexpr DWORD HStashNeverExpires = 0x1;
constexpr DWORD HStashEmptyOnNextPut = 0x80000000;
constexpr LONGLONG HStashDefaultRefresh = 3600;

struct HStashDescriptor {
    WORD Magic;
    WORD Version;
    DWORD CreationValue;
    DWORD Flags;
    DWORD Reserved;
    LONGLONG RefreshInterval;
    LONGLONG CreationTime;
    LONGLONG CommitTime;
    BYTE Unused[8];
};
static_assert(sizeof(HStashDescriptor) == 48);

// Entry state flags.
constexpr BYTE HStashHeld = 0x01;
constexpr BYTE HStashIncomplete = 0x02;
constexpr BYTE HStashChildrenNotLoaded = 0x04;
constexpr BYTE HStashMarked = 0x80;

struct HStashEntry {
    DWORD Offset;
    DWORD Length;
    BYTE State;
    BYTE Unused1[3];
    DWORD Owner;
    LONGLONG Time;
    DWORD Key;    // type in bits 0-6, mark in bit 7, handle in bits 8-31
    WORD ParentCount;
    WORD Unused2;
    WORD ParentType;
    WORD Unused3;
    DWORD ParentHandle;
};
static_assert(sizeof(HStashEntry) == 40);

constexpr DWORD HStashKeyMark = 0x80;

// The key of an item: FALSE for a handle of 2^24 or more, which the key's
// 24 bits cannot tell from another item's: such items are not cached.
BOOL HStash_MakeKey(DWORD type, DWORD handle, DWORD* key);
// Seconds since 1970 (UTC) on the system clock.
LONGLONG HStash_Now();

class HStashTable {
public:
    HStashTable();
    ~HStashTable();
    HStashTable(const HStashTable&) = delete;
    HStashTable& operator=(const HStashTable&) = delete;

    // Opens the three streams and reads the descriptor and the entries.
    HRESULT Load(IStorage* root);
    HRESULT OpenStreams(IStorage* root);

    LONG FindEntry(DWORD key) const;
    LONG Count() const { return (LONG)m_entries.size(); }
    HStashEntry& Entry(LONG index) { return m_entries[(size_t)index]; }
    DWORD GetKey(LONG index) const { return m_entries[(size_t)index].Key; }

    HRESULT SeekEntry(LONG index);
    // S_FALSE (1) and no block once the cursor is past the last entry.
    HRESULT ReadNextEntryData(HGLOBAL* block);
    // Stores one record (its first u32 is its size) under key: in the
    // entry's place while it fits, else in a free or a new place.
    HRESULT WriteEntryData(DWORD key, const BYTE* block);
    LONG FindDataPlace(DWORD size);
    void SetEntry(LONG index, DWORD key, const BYTE* block, DWORD offset);
    // The parent fields of an entry from its record.
    void SetParentFields(HStashEntry& entry, const BYTE* block);

    HRESULT ClearEntry(DWORD key, BOOL dropPlace);
    HRESULT ClearAll();
    // 1 when the entry was stale and is cleared now, else 0.
    int ExpireIfStale(LONG index);
    BOOL IsMarked(LONG index) const { return (m_entries[(size_t)index].Key & HStashKeyMark) != 0; }
    void SetMark(LONG index, BOOL on);
    void MarkAll();
    void UnmarkAll();
    void ClearMarkedEntries();
    HRESULT GetEntryInfo(DWORD key, BYTE* flags, DWORD* owner, LONGLONG* time) const;
    HRESULT SetEntryInfo(DWORD key, BYTE flags, DWORD owner, LONGLONG time);
    // S_FALSE (1) when the key has an entry; else a placeholder record held
    // by owner since time.
    HRESULT AddTemporaryRecord(DWORD key, DWORD owner, LONGLONG time);

    HRESULT Commit();
    HRESULT CommitDescriptor();

    HStashDescriptor Descriptor;

private:
    HRESULT ReadData(LONG index, HGLOBAL* block);
    HRESULT SeekData(ULONGLONG offset);

    CRITICAL_SECTION m_lock;
    LONG m_headerDirty = 0;
    LONG m_dataDirty = 0;
    IStream* m_desc = NULL;
    IStream* m_header = NULL;
    IStream* m_data = NULL;
    std::vector<HStashEntry> m_entries;
    LONG m_cursor = 0;
};
