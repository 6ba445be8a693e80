// Persist records: one map's record block where it lies in the shared data
// area, read and changed in place where it fits, rebuilt where it does not,
// and the list of them over the data area with its commit.
#pragma once

#include "servermap/mapinfo.h"

#include <map>
#include <memory>
#include <vector>

// The data area: u32 count of blocks, u32 unused, then the blocks.
constexpr DWORD MapAreaCount = 0;
constexpr DWORD MapAreaFirst = 8;

class PersistIpcServerMap {
public:
    // With a block, that block is the source and gives the map index.
    explicit PersistIpcServerMap(BYTE* block = nullptr);

    int MapIndex;

    BYTE* Source() const { return m_source; }
    DWORD SourceSize() const;
    // The numeric block of the source, or the record's own.
    BYTE* Numeric();
    DWORD Handle() { return Field<DWORD>(MapHandle); }
    template <typename T> T Field(DWORD offset)
    {
        T Value;
        memcpy(&Value, Numeric() + offset, sizeof Value);
        return Value;
    }
    template <typename T> void SetField(DWORD offset, T value) { memcpy(Numeric() + offset, &value, sizeof value); }

    HRESULT GetProperty(int slot, LVSERVERMAPPROP& property) const;
    HRESULT GetText(int slot, WCHAR* buffer, DWORD capacity) const;
    HRESULT SetProperty(int slot, const LVSERVERMAPPROP& property);
    HRESULT SetText(int slot, const WCHAR* text);
    DWORD SlotSize(int slot) const;
    // Empties AuthToken and the web logon credential, their bytes zeroed.
    HRESULT BlankSecrets();
    // Judged on the stored form's own size, which an in-place write lowers
    // below the slot's.
    BOOL SlotIsEmpty(int slot) const;
    static BOOL SameAddress(const PersistIpcServerMap& a, const PersistIpcServerMap& b);

    // Whether a commit has to write this record.
    BOOL Changed() const { return m_pendingMade || !m_changes.empty() || !m_numeric.empty(); }
    HRESULT BuildBlock();
    DWORD BuiltSize() const { return (DWORD)m_pending.size(); }
    HRESULT CopyBuiltBlock(BYTE* destination, DWORD capacity) const;
    // After a commit the record lies at its new place, unchanged.
    void MovedTo(BYTE* block);

    HRESULT FromInfo(const LVSERVERMAPINFO& info);
    HRESULT ToInfo(LVSERVERMAPINFO& info) const;

private:
    // The slot's stored form in the source block (offset from its start).
    DWORD SlotOffset(int slot) const;
    const BYTE* SlotBytes(int slot) const;

    BYTE* m_source;
    std::vector<BYTE> m_pending;
    bool m_pendingMade = false;
    std::map<int, std::vector<BYTE>> m_changes;
    std::vector<BYTE> m_numeric;
};

class PersistIpcServerMaps {
public:
    // The list over a data area of capacity bytes. E_UNEXPECTED when the
    // chain does not hold: a block that leaves the area, a size that no
    // block can have, or slot sizes beyond their block.
    HRESULT Create(BYTE* area, DWORD capacity);
    void ClearDataArea();
    PersistIpcServerMap* NewRecord();
    DWORD CountOfMaps() const;
    PersistIpcServerMap* FindByHandle(DWORD handle) const;
    PersistIpcServerMap* FindByHostHandle(DWORD handle) const;
    int Count() const { return (int)m_records.size(); }
    PersistIpcServerMap* At(int position) const;
    HRESULT RemoveAt(int position);
    // Writes every changed record and those after it back into the area.
    // When they do not all fit nothing is written: DISP_E_BUFFERTOOSMALL.
    HRESULT Commit();

private:
    PersistIpcServerMap* FindBy(DWORD offset, DWORD value) const;

    BYTE* m_area = nullptr;
    DWORD m_capacity = 0;
    std::vector<std::unique_ptr<PersistIpcServerMap>> m_records;
    // The first place a removal emptied; the area is rewritten from there.
    int m_removedFrom = -1;
};

// The storage warning of a failed commit, unless switched off.
void PersistIpcServerMaps_Warn(HRESULT failure);
