/*
 * Keeps server maps as size-prefixed blocks chained in a caller's data area, a block being a
 * header with slot sizes and numeric fields, then the slots' stored forms back to back. Create
 * walks the chain and makes a record over every block. A property that fits its slot is written
 * straight into the area, while a larger one waits in m_changes. Commit builds the affected blocks
 * in memory, checks the total, then writes them and points the records at their new places. The
 * area must outlive the records, which keep raw pointers into it.
 */
#include "servermap/persistmaps.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

namespace {

// Copied with memcpy because nothing here rounds slot sizes up, so a value may lie at an unaligned
// address.
DWORD U32At(const BYTE* at)
{
    DWORD Value;
    memcpy(&Value, at, 4);
    return Value;
}

void PutU32At(BYTE* at, DWORD value) { memcpy(at, &value, 4); }

}  // namespace

// Without a full header MapIndex stays -1; otherwise it is a single byte, so 0 to 255.
PersistIpcServerMap::PersistIpcServerMap(BYTE* block) : MapIndex(-1), m_source(block)
{
    if (block != nullptr && SourceSize() >= MapBlockHeader)
        MapIndex = block[MapBlockNumeric + MapDataLow];
}

DWORD PersistIpcServerMap::SourceSize() const { return m_source != nullptr ? U32At(m_source) : 0; }

// With a full header the caller gets the shared area itself, so SetField takes effect at once and
// Changed() does not notice. Otherwise the first call, even a read through Handle(), makes a
// zeroed buffer, and Changed() is then true until a commit.
BYTE* PersistIpcServerMap::Numeric()
{
    if (m_source != nullptr && SourceSize() >= MapBlockHeader)
        return m_source + MapBlockNumeric;
    if (m_numeric.empty())
        m_numeric.assign(MapNumericSize, 0);
    return m_numeric.data();
}

// The block stores no offsets, so the sizes of the slots in front are summed: with sizes 20, 4 and
// 30, slot 2 starts 24 bytes past the header. Needs a source with a full header.
DWORD PersistIpcServerMap::SlotOffset(int slot) const
{
    DWORD Offset = MapBlockHeader;
    for (int i = 0; i < slot; i++)
        Offset += U32At(m_source + MapBlockSizes + 4 * i);
    return Offset;
}

// A waiting change hides the source's slot. With neither, the answer is 4, the size of an empty
// form, although no bytes exist for it.
DWORD PersistIpcServerMap::SlotSize(int slot) const
{
    auto Change = m_changes.find(slot);
    if (Change != m_changes.end())
        return (DWORD)Change->second.size();
    if (m_source != nullptr && SourceSize() >= MapBlockHeader)
        return U32At(m_source + MapBlockSizes + 4 * slot);
    return 4;
}

BOOL PersistIpcServerMap::SlotIsEmpty(int slot) const
{
    bool HasSource = m_source != nullptr && SourceSize() >= MapBlockHeader;
    if ((!HasSource && m_changes.count(slot) == 0) || SlotSize(slot) <= 4)
        return TRUE;
    // A 40-byte slot emptied in place still has slot size 40, but its form begins with 4 and so
    // counts as empty.
    return U32At(SlotBytes(slot)) <= 4;
}

// Callers must first make sure that the slot has a change or that the source has a full header.
const BYTE* PersistIpcServerMap::SlotBytes(int slot) const
{
    auto Change = m_changes.find(slot);
    if (Change != m_changes.end())
        return Change->second.data();
    return m_source + SlotOffset(slot);
}

HRESULT PersistIpcServerMap::GetProperty(int slot, LVSERVERMAPPROP& property) const
{
    auto Change = m_changes.find(slot);
    // A slot of size 0 holds no stored form at all, so it is refused, unlike an empty form of 4
    // bytes.
    if (Change == m_changes.end() && (m_source == nullptr || SourceSize() < MapBlockHeader || SlotSize(slot) == 0))
        return E_INVALIDARG;
    const BYTE* At = SlotBytes(slot);
    DWORD Remaining = SlotSize(slot);
    return property.ReadFromMemory(At, Remaining);
}

// On failure the buffer gets an empty text. Longer text is cut without an error: capacity 4 keeps
// 3 characters and the terminator. Capacity 0 writes nothing.
HRESULT PersistIpcServerMap::GetText(int slot, WCHAR* buffer, DWORD capacity) const
{
    LVSERVERMAPPROP_STR Text;
    HRESULT Hr = GetProperty(slot, Text);
    const WCHAR* From = SUCCEEDED(Hr) ? Text.GetText() : u"";
    DWORD i = 0;
    for (; i + 1 < capacity && From[i] != 0; i++)
        buffer[i] = From[i];
    if (capacity > 0)
        buffer[i] = 0;
    return Hr;
}

// The stored size decides. For a 40-byte slot, a form of 30 is written in place and the slot stays
// 40; a form of 50 waits in m_changes for Commit; a form of 4, the empty one, is never kept as a
// change. In-place writes need no commit.
HRESULT PersistIpcServerMap::SetProperty(int slot, const LVSERVERMAPPROP& property)
{
    DWORD Size = property.GetStoredSize();
    bool HasSource = m_source != nullptr && SourceSize() >= MapBlockHeader;
    DWORD InPlace = HasSource ? U32At(m_source + MapBlockSizes + 4 * slot) : 0;
    if (Size == 4 || (HasSource && Size <= InPlace)) {
        // An older, larger change has to go, or lookups would still find it ahead of the source.
        m_changes.erase(slot);
        if (!HasSource)
            return S_OK;
        BYTE* At = m_source + SlotOffset(slot);
        // Clears the whole slot, so no tail of a longer value remains behind a shorter one.
        memset(At, 0, InPlace);
        if (Size == 4) {
            // A slot of size 0 has no room even for the size field; writing it would overwrite
            // what follows.
            if (InPlace >= 4)
                PutU32At(At, 4);
            return S_OK;
        }
        DWORD Written = 0;
        return property.WriteToMemory(At, InPlace, Written);
    }
    std::vector<BYTE> Form(Size);
    BYTE* At = Form.data();
    DWORD Space = Size, Written = 0;
    HRESULT Hr = property.WriteToMemory(At, Space, Written);
    // Stored after a successful write, so a failure leaves the earlier value in force.
    if (SUCCEEDED(Hr))
        m_changes[slot] = std::move(Form);
    return Hr;
}

HRESULT PersistIpcServerMap::SetText(int slot, const WCHAR* text)
{
    LVSERVERMAPPROP_STR Text;
    if (!Text.SetText(text))
        return E_OUTOFMEMORY;
    return SetProperty(slot, Text);
}

HRESULT PersistIpcServerMap::BlankSecrets()
{
    LVSERVERMAPPROP_STR Empty;
    HRESULT Hr = SetProperty(SlotAuthToken, Empty);
    return SUCCEEDED(Hr) ? SetProperty(SlotWebLogonCred, Empty) : Hr;
}

// Stored bytes are compared, so letter case counts. Two records that both lack address data match;
// one with and one without do not.
BOOL PersistIpcServerMap::SameAddress(const PersistIpcServerMap& a, const PersistIpcServerMap& b)
{
    DWORD Size = a.SlotSize(SlotBaseURL);
    if (Size != b.SlotSize(SlotBaseURL))
        return FALSE;
    bool AHas = a.m_changes.count(SlotBaseURL) != 0 || (a.m_source != nullptr && a.SourceSize() >= MapBlockHeader);
    bool BHas = b.m_changes.count(SlotBaseURL) != 0 || (b.m_source != nullptr && b.SourceSize() >= MapBlockHeader);
    if (!AHas || !BHas)
        return AHas == BHas;
    return memcmp(a.SlotBytes(SlotBaseURL), b.SlotBytes(SlotBaseURL), Size) == 0;
}

HRESULT PersistIpcServerMap::BuildBlock()
{
    // 1 is a success code, so Commit carries on with the block already waiting.
    if (m_pendingMade)
        return 1;
    bool HasSource = m_source != nullptr && SourceSize() >= MapBlockHeader;
    if (m_changes.empty() && m_numeric.empty()) {
        // An entry without a map stays an empty entry: a size of 0 would end the chain.
        if (m_source != nullptr && SourceSize() >= 4)
            m_pending.assign(m_source, m_source + SourceSize());
        else {
            m_pending.assign(4, 0);
            PutU32At(m_pending.data(), 4);
        }
        m_pendingMade = true;
        return S_OK;
    }
    DWORD Sizes[MapSlotCount];
    DWORD Total = MapBlockHeader;
    for (int i = 0; i < MapSlotCount; i++) {
        // An unset slot of a new record reports size 4 but has no bytes to copy, so it is written
        // as size 0.
        Sizes[i] = SlotSize(i) >= 4 && (HasSource || m_changes.count(i) != 0) ? SlotSize(i) : 0;
        Total += Sizes[i];
    }
    std::vector<BYTE> Block(Total, 0);
    // Brings the numeric fields along; the slot sizes and total copied with them are replaced
    // below.
    if (HasSource)
        memcpy(Block.data(), m_source, MapBlockHeader);
    else if (!m_numeric.empty())
        memcpy(Block.data() + MapBlockNumeric, m_numeric.data(), MapNumericSize);
    DWORD At = MapBlockHeader;
    for (int i = 0; i < MapSlotCount; i++) {
        if (Sizes[i] != 0)
            memcpy(Block.data() + At, SlotBytes(i), Sizes[i]);
        PutU32At(Block.data() + MapBlockSizes + 4 * i, Sizes[i]);
        At += Sizes[i];
    }
    PutU32At(Block.data(), Total);
    m_pending = std::move(Block);
    m_pendingMade = true;
    return S_OK;
}

HRESULT PersistIpcServerMap::CopyBuiltBlock(BYTE* destination, DWORD capacity) const
{
    if (!m_pendingMade)
        return 1;
    if (m_pending.size() > capacity)
        return DISP_E_BUFFERTOOSMALL;
    memcpy(destination, m_pending.data(), m_pending.size());
    return S_OK;
}

// Call after the built block was copied to its place: that block now holds the changes dropped
// here.
void PersistIpcServerMap::MovedTo(BYTE* block)
{
    m_source = block;
    m_pending.clear();
    m_pendingMade = false;
    m_changes.clear();
    m_numeric.clear();
}

// Makes a complete pending block that replaces the record at the next commit; until then the
// getters show the old state.
HRESULT PersistIpcServerMap::FromInfo(const LVSERVERMAPINFO& info)
{
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()));
    DWORD Written = 0;
    HRESULT Hr = info.WriteToStream(Stream.Get(), &Written);
    HGLOBAL Memory = NULL;
    if (SUCCEEDED(Hr))
        Hr = GetHGlobalFromStream(Stream.Get(), &Memory);
    if (SUCCEEDED(Hr)) {
        const BYTE* Data = (const BYTE*)GlobalLock(Memory);
        if (Data == NULL)
            Hr = E_UNEXPECTED;
        else {
            // Written gives the length because the global memory can be larger than the stream's
            // content. The bytes are copied since the stream frees that memory on release.
            m_pending.assign(Data, Data + Written);
            m_pendingMade = true;
            GlobalUnlock(Memory);
        }
    }
    return Hr;
}

// Reads the source block alone, so changes waiting for a commit are not in the result.
HRESULT PersistIpcServerMap::ToInfo(LVSERVERMAPINFO& info) const
{
    if (m_source == nullptr) {
        info.Clear();
        return S_OK;
    }
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()));
    HRESULT Hr = Stream->Write(m_source, SourceSize(), NULL);
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    if (SUCCEEDED(Hr))
        Hr = Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (SUCCEEDED(Hr))
        Hr = info.ReadFromStream(Stream.Get(), NULL);
    return Hr;
}

HRESULT PersistIpcServerMaps::Create(BYTE* area, DWORD capacity)
{
    m_area = area;
    m_capacity = capacity;
    m_records.clear();
    m_removedFrom = -1;
    if (capacity < MapAreaFirst)
        return E_UNEXPECTED;
    DWORD Count = U32At(area + MapAreaCount);
    // The walk ends at the stated count, at a size of 0, or with under 4 bytes left; a count of 0
    // sets no limit. Sizes are checked against the remaining space, so Offset cannot pass capacity
    // and the unsigned subtraction cannot wrap.
    for (DWORD Offset = MapAreaFirst; capacity - Offset >= 4;) {
        if (Count != 0 && m_records.size() == Count)
            break;
        DWORD Size = U32At(area + Offset);
        if (Size == 0)
            break;
        if (Size < 4 || Size > capacity - Offset)
            return E_UNEXPECTED;
        if (Size > 4) {
            if (Size < MapBlockHeader)
                return E_UNEXPECTED;
            // Summed in 64 bits so that huge slot sizes cannot wrap to a small total and pass.
            // Spare bytes behind the slots are allowed.
            ULONGLONG Slots = MapBlockHeader;
            for (int i = 0; i < MapSlotCount; i++)
                Slots += U32At(area + Offset + MapBlockSizes + 4 * i);
            if (Slots > Size)
                return E_UNEXPECTED;
        }
        m_records.push_back(std::make_unique<PersistIpcServerMap>(area + Offset));
        Offset += Size;
    }
    return S_OK;
}

void PersistIpcServerMaps::ClearDataArea()
{
    memset(m_area, 0, m_capacity);
    m_records.clear();
    m_removedFrom = -1;
}

PersistIpcServerMap* PersistIpcServerMaps::NewRecord()
{
    m_records.push_back(std::make_unique<PersistIpcServerMap>());
    return m_records.back().get();
}

DWORD PersistIpcServerMaps::CountOfMaps() const
{
    DWORD Count = 0;
    for (const auto& Record : m_records)
        if (Record && Record->SourceSize() > 4 && Record->Handle() != 0)
            Count++;
    return Count;
}

PersistIpcServerMap* PersistIpcServerMaps::FindBy(DWORD offset, DWORD value) const
{
    for (const auto& Record : m_records)
        if (Record && Record->SourceSize() > 4 && Record->Field<DWORD>(offset) == value)
            return Record.get();
    return nullptr;
}

PersistIpcServerMap* PersistIpcServerMaps::FindByHandle(DWORD handle) const { return FindBy(MapHandle, handle); }
PersistIpcServerMap* PersistIpcServerMaps::FindByHostHandle(DWORD handle) const
{
    return FindBy(MapHostHandle, handle);
}

PersistIpcServerMap* PersistIpcServerMaps::At(int position) const
{
    return position >= 0 && position < Count() ? m_records[position].get() : nullptr;
}

// Leaves an empty place, still included in Count(), so other positions hold until Commit closes
// the gap. Removing 3, then 1, then 2 leaves m_removedFrom at 1.
HRESULT PersistIpcServerMaps::RemoveAt(int position)
{
    if (position < 0 || position >= Count())
        return E_INVALIDARG;
    if (!m_records[position])
        return 1;
    m_records[position].reset();
    if (m_removedFrom < 0 || position < m_removedFrom)
        m_removedFrom = position;
    return S_OK;
}

HRESULT PersistIpcServerMaps::Commit()
{
    // Blocks are packed, so a changed size shifts all that follow. Rewriting starts at the first
    // changed or removed place, and earlier blocks stay where they are.
    int First = -1;
    for (int i = 0; i < Count() && First < 0; i++)
        if (m_records[i] && m_records[i]->Changed())
            First = i;
    if (m_removedFrom >= 0 && (First < 0 || m_removedFrom < First))
        First = m_removedFrom;
    if (First < 0)
        return S_OK;
    ULONGLONG Total = MapAreaFirst;
    for (int i = 0; i < Count(); i++) {
        if (!m_records[i])
            continue;
        if (i < First) {
            Total += m_records[i]->SourceSize();
            continue;
        }
        // Built in separate memory before the first write, since a block written at its new place
        // can overwrite the source of a later record.
        HRESULT Hr = m_records[i]->BuildBlock();
        if (FAILED(Hr)) {
            PersistIpcServerMaps_Warn(Hr);
            return Hr;
        }
        Total += m_records[i]->BuiltSize();
    }
    // Checked before anything is written, so that the area keeps every map.
    if (Total > m_capacity) {
        PersistIpcServerMaps_Warn(DISP_E_BUFFERTOOSMALL);
        return DISP_E_BUFFERTOOSMALL;
    }
    BYTE* Cursor = m_area + MapAreaFirst;
    std::vector<std::unique_ptr<PersistIpcServerMap>> Kept;
    for (int i = 0; i < Count(); i++) {
        if (!m_records[i])
            continue;
        if (i >= First) {
            m_records[i]->CopyBuiltBlock(Cursor, (DWORD)(m_area + m_capacity - Cursor));
            // Must come before SourceSize() below, which has to read the new block; the old source
            // may already be overwritten.
            m_records[i]->MovedTo(Cursor);
        }
        Cursor += m_records[i]->SourceSize();
        Kept.push_back(std::move(m_records[i]));
    }
    // Clears leftovers of old blocks and, where room remains, puts a size of 0 at the chain's end.
    memset(Cursor, 0, m_area + m_capacity - Cursor);
    PutU32At(m_area + MapAreaCount, (DWORD)Kept.size());
    m_records = std::move(Kept);
    m_removedFrom = -1;
    return S_OK;
}

void PersistIpcServerMaps_Warn(HRESULT failure)
{
    // Other failures have no text and stay silent.
    UINT Text = failure == DISP_E_BUFFERTOOSMALL ? 5549 : failure == STG_E_MEDIUMFULL ? 5550 : 0;
    if (Text == 0 || LVClientRegistryKey(u"LvKvt\\Settings").QueryDword(u"CanWarnServerMapError", 1) == 0)
        return;
    WCHAR Message[512], Caption[128];
    HMODULE Resources = LvsupModuleCore.ResourceModule;
    if (LoadStringW(Resources, Text, Message, 512) <= 0)
        return;
    if (LoadStringW(Resources, 5460, Caption, 128) <= 0)
        Caption[0] = 0;
    MessageBoxW(NULL, Message, Caption, MB_ICONWARNING | MB_TASKMODAL);
}
