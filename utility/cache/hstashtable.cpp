/*
 * Holds the entries of one cache file in memory and reads and writes the items' records in its
 * DATA stream. Load fills the descriptor and the entry vector; lookups then go by key through
 * FindEntry, and records are reached by each entry's offset and length. Clearing an entry leaves
 * its slot in the vector, so indexes stay valid and the place in DATA can be used again. Records
 * go to the stream at once, while entry changes stay in memory, counted as dirty, until Commit
 * writes them.
 */
#include "utility/cache/hstashtable.h"

#include "support/records/lvxinfoeditor.h"

#include <cstring>

namespace {
// OpenStreams pairs these names by position with the members m_desc, m_header and m_data, so both
// lists must keep one order.
const WCHAR* const StreamNames[] = {u"CACHEDESC", u"HEADER", u"DATA"};

// Assembles the value from little-endian bytes, so the field needs no alignment: 10 27 00 00 gives
// 0x2710.
DWORD Get32(const BYTE* at) { return (DWORD)at[0] | (DWORD)at[1] << 8 | (DWORD)at[2] << 16 | (DWORD)at[3] << 24; }
WORD Get16(const BYTE* at) { return (WORD)(at[0] | at[1] << 8); }

HRESULT WriteAll(IStream* stream, const void* data, ULONG size)
{
    ULONG Written = 0;
    HRESULT Hr = stream->Write(data, size, &Written);
    // A short write can come back as a success, so the byte count is compared as well.
    return SUCCEEDED(Hr) && Written != size ? STG_E_WRITEFAULT : Hr;
}

HRESULT ReadAll(IStream* stream, void* data, ULONG size)
{
    ULONG Read = 0;
    HRESULT Hr = stream->Read(data, size, &Read);
    return SUCCEEDED(Hr) && Read != size ? STG_E_READFAULT : Hr;
}

// A cleared entry keeps its data place, parent type and time.
void Clear(HStashEntry& E)
{
    // Key 0 makes FindEntry pass the slot over and lets FindDataPlace offer its place; it also
    // takes the mark bit away.
    E.Key = 0;
    E.State = 0;
    E.Owner = 0;
    E.ParentCount = 0;
    E.ParentHandle = 0;
}

HRESULT Rewind(IStream* stream)
{
    LARGE_INTEGER Zero = {};
    return stream->Seek(Zero, STREAM_SEEK_SET, NULL);
}

// Adds a property of one text (or, for the owner, one handle) value.
bool AddText(LvxInfoEditor* editor, DWORD id, const WCHAR* text)
{
    LvxProperty* Property = LvxInfoEditor_Insert(editor, id);
    LvxValueList* Values = Property != NULL ? LvxInfoEditor_AddProperty(editor, Property, LvxGroupValues) : NULL;
    if (Values == NULL)
        return false;
    int Result = id == 0x40 ? LvxInfoEditor_AddText(editor, Values, 0, 0, text)
                            : LvxInfoEditor_AddString(editor, Values, text);
    return Result != 0;
}
}

BOOL HStash_MakeKey(DWORD type, DWORD handle, DWORD* key)
{
    // A larger handle would lose its top bits in the shift: 0x01000000 would get the key of handle
    // 0. Type 2 with handle 5 gives 0x502.
    if (handle >= 0x01000000)
        return FALSE;
    *key = (type & 0xFF) | handle << 8;
    return TRUE;
}

LONGLONG HStash_Now()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = (ULONGLONG)Now.dwHighDateTime << 32 | Now.dwLowDateTime;
    // FILETIME counts 100-nanosecond steps from 1601; 11644473600 is the number of seconds from
    // there to 1970.
    return (LONGLONG)(Ticks / 10000000ULL) - 11644473600LL;
}

HStashTable::HStashTable()
{
    memset(&Descriptor, 0, sizeof Descriptor);
    InitializeCriticalSection(&m_lock);
    // The lock is held from construction to destruction, so a table has to be destroyed on the
    // thread that made it.
    EnterCriticalSection(&m_lock);
}

HStashTable::~HStashTable()
{
    // After a failed OpenStreams some of these are still NULL and the others are open; both cases
    // end here.
    for (IStream* Stream : {m_desc, m_header, m_data})
        if (Stream != NULL)
            Stream->Release();
    LeaveCriticalSection(&m_lock);
    DeleteCriticalSection(&m_lock);
}

HRESULT HStashTable::OpenStreams(IStorage* root)
{
    IStream** Streams[] = {&m_desc, &m_header, &m_data};
    for (int I = 0; I < 3; ++I) {
        HRESULT Hr = root->OpenStream(StreamNames[I], NULL, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, Streams[I]);
        if (FAILED(Hr))
            return Hr;
    }
    return S_OK;
}

HRESULT HStashTable::Load(IStorage* root)
{
    HRESULT Hr = OpenStreams(root);
    if (SUCCEEDED(Hr))
        Hr = ReadAll(m_desc, &Descriptor, sizeof Descriptor);
    DWORD Count = 0;
    if (SUCCEEDED(Hr))
        Hr = ReadAll(m_header, &Count, sizeof Count);
    // The count is checked against the stream before anything is allocated for it.
    STATSTG Stat;
    if (SUCCEEDED(Hr))
        Hr = m_header->Stat(&Stat, STATFLAG_NONAME);
    // The product is formed in 64 bits so that a large count cannot wrap. Three entries need 120
    // bytes, so a stream of 124 just passes; the subtraction cannot go below zero because the four
    // count bytes were read before.
    if (SUCCEEDED(Hr) && (ULONGLONG)Count * sizeof(HStashEntry) > Stat.cbSize.QuadPart - sizeof Count)
        Hr = STG_E_READFAULT;
    if (SUCCEEDED(Hr)) {
        m_entries.resize(Count);
        Hr = ReadAll(m_header, m_entries.data(), Count * (ULONG)sizeof(HStashEntry));
    }
    return Hr;
}

// Searches linearly and returns the first match or -1. The stored key is compared without its
// mark, but the searched key must come unmarked: 0x502 finds a stored 0x582, while 0x582 finds
// nothing.
LONG HStashTable::FindEntry(DWORD key) const
{
    for (size_t I = 0; I < m_entries.size(); ++I) {
        DWORD Key = m_entries[I].Key;
        // A cleared entry (key 0) belongs to nobody.
        if (Key != 0 && (Key & 0x7F) == (key & 0xFF) && (Key >> 8) == (key >> 8))
            return (LONG)I;
    }
    return -1;
}

HRESULT HStashTable::SeekData(ULONGLONG offset)
{
    LARGE_INTEGER At;
    At.QuadPart = (LONGLONG)offset;
    return m_data->Seek(At, STREAM_SEEK_SET, NULL);
}

// Reads from the stream's present position, so the caller has to seek to the entry first. The
// block is GMEM_FIXED, which makes the handle usable as a pointer; on success the caller owns it.
HRESULT HStashTable::ReadData(LONG index, HGLOBAL* block)
{
    const HStashEntry& E = m_entries[(size_t)index];
    HGLOBAL Block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, E.Length);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = ReadAll(m_data, Block, E.Length);
    if (FAILED(Hr)) {
        GlobalFree(Block);
        return Hr;
    }
    *block = Block;
    return S_OK;
}

HRESULT HStashTable::SeekEntry(LONG index)
{
    // A failed FindEntry can be passed straight in: its -1 is refused here.
    if (index < 0 || index >= Count())
        return E_INVALIDARG;
    m_cursor = index;
    return SeekData(m_entries[(size_t)index].Offset);
}

HRESULT HStashTable::ReadNextEntryData(HGLOBAL* block)
{
    *block = NULL;
    if (m_cursor >= Count())
        return S_FALSE;
    LONG Index = m_cursor;
    HRESULT Hr = SeekData(m_entries[(size_t)Index].Offset);
    if (FAILED(Hr))
        return Hr;
    // The cursor moves on before the read, so a record that cannot be read does not hold up the
    // next call.
    m_cursor++;
    return ReadData(Index, block);
}

// Takes the first cleared slot whose place is large enough and leaves the stream positioned there:
// with free places of 300 and 800 bytes, a record of 500 gets the second. Otherwise the stream
// stands at its end and the result is Count(), which SetEntry takes as a new slot.
LONG HStashTable::FindDataPlace(DWORD size)
{
    for (size_t I = 0; I < m_entries.size(); ++I) {
        if (m_entries[I].Key == 0 && m_entries[I].Length >= size && m_entries[I].Length != 0) {
            SeekData(m_entries[I].Offset);
            return (LONG)I;
        }
    }
    LARGE_INTEGER Zero = {};
    m_data->Seek(Zero, STREAM_SEEK_END, NULL);
    return Count();
}

void HStashTable::SetParentFields(HStashEntry& entry, const BYTE* block)
{
    WORD Type = Get16(block + LvxAtClass);
    DWORD Ancestors = Get32(block + LvxAtParentCount);
    // Type 1 gets no parent at all, and a type 2 record without ancestors gets one parent of type
    // 0 and handle 0. The walks rely on both forms to recognise the top of the tree.
    if (Type == 1) {
        entry.ParentCount = 0;
        entry.ParentType = 0;
        entry.ParentHandle = 0;
        return;
    }
    if (Type == 2 && Ancestors == 0) {
        entry.ParentCount = 1;
        entry.ParentType = 0;
        entry.ParentHandle = 0;
        return;
    }
    entry.ParentCount = (WORD)Ancestors;
    // Type 2 and the header's first parent stay in force when the record cannot be opened or its
    // parents property names no item.
    entry.ParentType = 2;
    entry.ParentHandle = Get32(block + LvxAtFirstParent);
    // The first value of the parents property, when it names an item.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(const_cast<BYTE*>(block));
    if (Editor == NULL)
        return;
    LvxProperty* Parents = LvxInfoEditor_FindPropertyById(Editor, 0x400);
    LvxValueList* Values = Parents != NULL ? LvxInfoEditor_GetValues(Editor, Parents, LvxGroupValues) : NULL;
    const BYTE* First = Values != NULL ? LvxInfoEditor_ValueAt(Values, 0) : NULL;
    int Class;
    DWORD Id;
    const WCHAR* Text;
    if (First != NULL && LvxInfo_HandleFields(First, &Class, &Id, &Text) && Class != 0 && Id != 0) {
        entry.ParentType = (WORD)Class;
        entry.ParentHandle = Id;
    }
    LvxInfoEditor_Close(Editor);
}

void HStashTable::SetEntry(LONG index, DWORD key, const BYTE* block, DWORD offset)
{
    if (index == Count())
        m_entries.push_back(HStashEntry{});
    HStashEntry& E = m_entries[(size_t)index];
    // State, owner and time start from zero in a reused slot; a caller that needs others sets them
    // after the write.
    E = HStashEntry{};
    E.Offset = offset;
    E.Length = Get32(block);
    E.Key = key;
    SetParentFields(E, block);
    m_headerDirty++;
}

// A record that fits is written over the old one and keeps the entry's state, owner and time. One
// that is larger goes to another place with a fresh entry: an entry of 400 bytes takes a record of
// 350 where it is, but not one of 500.
HRESULT HStashTable::WriteEntryData(DWORD key, const BYTE* block)
{
    LONG Index = FindEntry(key);
    DWORD Size = Get32(block);
    if (Index >= 0 && m_entries[(size_t)Index].Length < Size) {
        ClearEntry(m_entries[(size_t)Index].Key, FALSE);
        Index = -1;
    }
    HRESULT Hr = S_OK;
    if (Index < 0) {
        LONG Place = FindDataPlace(Size);
        ULARGE_INTEGER At = {};
        LARGE_INTEGER Zero = {};
        // Moving by zero from the current position only asks where FindDataPlace left the stream;
        // that becomes the entry's offset.
        Hr = m_data->Seek(Zero, STREAM_SEEK_CUR, &At);
        if (SUCCEEDED(Hr)) {
            SetEntry(Place, key, block, (DWORD)At.QuadPart);
            m_cursor = Place;
        }
    } else {
        HStashEntry& E = m_entries[(size_t)Index];
        E.Length = Size;
        // The key comes without a mark, so storing an item again also unmarks it.
        // HStashWalk_SweepUnlisted depends on this to spare items that were just stored.
        E.Key = key;
        SetParentFields(E, block);
        m_headerDirty++;
        Hr = SeekData(E.Offset);
        m_cursor = Index;
    }
    if (SUCCEEDED(Hr))
        Hr = WriteAll(m_data, block, Size);
    if (SUCCEEDED(Hr)) {
        m_dataDirty++;
        m_cursor++;
    }
    return Hr;
}

HRESULT HStashTable::ClearEntry(DWORD key, BOOL dropPlace)
{
    LONG Index = FindEntry(key);
    if (Index < 0)
        return E_INVALIDARG;
    m_cursor = Index;
    HStashEntry& E = m_entries[(size_t)Index];
    // Without a length the place is given up, since FindDataPlace skips slots of length 0;
    // otherwise a later record may use it.
    if (dropPlace) {
        E.Offset = 0;
        E.Length = 0;
    }
    Clear(E);
    m_headerDirty++;
    return S_OK;
}

HRESULT HStashTable::ClearAll()
{
    for (HStashEntry& E : m_entries) {
        E.Offset = E.Length = 0;
        Clear(E);
    }
    m_headerDirty++;
    return S_OK;
}

int HStashTable::ExpireIfStale(LONG index)
{
    if (Descriptor.Flags & HStashNeverExpires)
        return 0;
    HStashEntry& E = m_entries[(size_t)index];
    // An entry stored at 1000 with an interval of 3600 is fresh through 4599 and stale from 4600
    // on.
    if (HStash_Now() < E.Time + Descriptor.RefreshInterval)
        return 0;
    ClearEntry(E.Key, FALSE);
    return 1;
}

void HStashTable::SetMark(LONG index, BOOL on)
{
    if (index < 0)
        return;
    HStashEntry& E = m_entries[(size_t)index];
    if (on) {
        // IsMarked and ClearMarkedEntries read the bit in the key, which stays when SetEntryInfo
        // replaces the whole state byte.
        E.Key |= HStashKeyMark;
        E.State |= HStashMarked;
    } else {
        E.Key &= ~HStashKeyMark;
        E.State &= (BYTE)~HStashMarked;
    }
    m_headerDirty++;
}

void HStashTable::MarkAll()
{
    // Cleared slots are marked too: their key 0 becomes 0x80, and FindDataPlace passes them over
    // until the mark is gone.
    for (LONG I = 0; I < Count(); ++I)
        SetMark(I, TRUE);
}

void HStashTable::UnmarkAll()
{
    for (LONG I = 0; I < Count(); ++I)
        SetMark(I, FALSE);
}

void HStashTable::ClearMarkedEntries()
{
    for (HStashEntry& E : m_entries) {
        if (E.Key & HStashKeyMark) {
            Clear(E);
            m_headerDirty++;
        }
    }
}

HRESULT HStashTable::GetEntryInfo(DWORD key, BYTE* flags, DWORD* owner, LONGLONG* time) const
{
    LONG Index = FindEntry(key);
    if (Index < 0)
        return E_INVALIDARG;
    const HStashEntry& E = m_entries[(size_t)Index];
    *flags = E.State;
    *owner = E.Owner;
    *time = E.Time;
    return S_OK;
}

HRESULT HStashTable::SetEntryInfo(DWORD key, BYTE flags, DWORD owner, LONGLONG time)
{
    LONG Index = FindEntry(key);
    if (Index < 0)
        return E_INVALIDARG;
    HStashEntry& E = m_entries[(size_t)Index];
    E.State = flags;
    E.Owner = owner;
    E.Time = time;
    m_headerDirty++;
    return S_OK;
}

HRESULT HStashTable::AddTemporaryRecord(DWORD key, DWORD owner, LONGLONG time)
{
    if (FindEntry(key) >= 0)
        return S_FALSE;
    BYTE* Block = (BYTE*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, LvxEmptyBlockBytes);
    LvxInfoEditor* Editor = Block != NULL ? LvxInfoEditor_Open(Block) : NULL;
    bool Built = Editor != NULL && AddText(Editor, 2, u"[Temporary Record of Hierarchy Cache]") &&
                 AddText(Editor, 4, u"This entry was created by Hierarchy Cache") &&
                 AddText(Editor, 0x40, u"Hierarchy Cache Controller") &&
                 AddText(Editor, 0x80000002, u"NO FILE NAME IS ASSOCIATED") && AddText(Editor, 0x80000800, u"") &&
                 AddText(Editor, 8, u"") && SUCCEEDED(LvxInfoEditor_Serialise(Editor, &Block));
    LvxInfoEditor_Close(Editor);
    if (!Built) {
        if (Block != NULL)
            GlobalFree(Block);
        return E_OUTOFMEMORY;
    }
    // The type and handle are patched into the finished record, so they agree with the key it is
    // stored under.
    Block[LvxAtClass] = (BYTE)(key & 0xFF);
    Block[LvxAtClass + 1] = 0;
    DWORD Handle = key >> 8, NoParent = 0xFFFFFFFF, None = 0;
    memcpy(Block + LvxAtId, &Handle, 4);
    memcpy(Block + LvxAtFirstParent, &NoParent, 4);
    memcpy(Block + LvxAtOwner, &None, 4);
    HRESULT Hr = WriteEntryData(key, Block);
    GlobalFree(Block);
    // The hold is set after the write because a new entry starts with a zero state.
    if (SUCCEEDED(Hr))
        Hr = SetEntryInfo(key, HStashHeld | HStashIncomplete, owner, time);
    return Hr;
}

HRESULT HStashTable::Commit()
{
    HRESULT Hr = S_OK;
    if (m_headerDirty != 0) {
        DWORD Count = (DWORD)m_entries.size();
        // Load left the stream behind the last entry, so writing has to start again at the count.
        // Slots are not removed from the vector, so the new contents cover the old ones.
        Hr = Rewind(m_header);
        if (SUCCEEDED(Hr))
            Hr = WriteAll(m_header, &Count, sizeof Count);
        if (SUCCEEDED(Hr) && Count != 0)
            Hr = WriteAll(m_header, m_entries.data(), Count * (ULONG)sizeof(HStashEntry));
        if (SUCCEEDED(Hr))
            Hr = m_header->Commit(STGC_DEFAULT);
    }
    if (SUCCEEDED(Hr) && m_dataDirty != 0)
        Hr = m_data->Commit(STGC_DEFAULT);
    if (SUCCEEDED(Hr) && (m_headerDirty != 0 || m_dataDirty != 0))
        Hr = CommitDescriptor();
    // The counters are reset only after every step succeeded, so a failed commit can be tried
    // again in full.
    if (SUCCEEDED(Hr))
        m_headerDirty = m_dataDirty = 0;
    return Hr;
}

HRESULT HStashTable::CommitDescriptor()
{
    // The commit time is stamped even when no entry changed, as this method can be called on its
    // own.
    Descriptor.CommitTime = HStash_Now();
    HRESULT Hr = Rewind(m_desc);
    if (SUCCEEDED(Hr))
        Hr = WriteAll(m_desc, &Descriptor, sizeof Descriptor);
    if (SUCCEEDED(Hr))
        Hr = m_desc->Commit(STGC_DEFAULT);
    return Hr;
}
