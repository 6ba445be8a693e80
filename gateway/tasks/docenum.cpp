/*
 * Walks the tree below one starting item, depth first, without recursion. Next reports the stored
 * item, lists its children when it is a collection, and calls Advance to store the item that
 * follows. ListChildren runs the listing task, saves the resulting items into a memory stream and
 * has PushLevel copy the records onto a stack of blocks. Advance reads from the top block and,
 * when that is used up, frees it and stores a ".." entry, so the caller can follow the way back
 * up. An item number of 0 marks the end of the walk.
 */
#include "gateway/tasks/docenum.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/tasks/listcollection.h"
#include "gateway/base/lvostatus.h"
#include "gateway/objects/lvuser.h"
#include "gateway/ui/statusdlg.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"

#include "gateway/content/itemlibrary.h"

#include <algorithm>

namespace {

// The level block: its head, then the collection's records as the item
// list saves itself.
constexpr DWORD LevelAtCount = 0;
// The index of the next record; m_cursor holds the matching byte offset, and Advance moves both
// together.
constexpr DWORD LevelAtNext = 4;
constexpr DWORD LevelAtKind = 8;
constexpr DWORD LevelAtType = 10;
constexpr DWORD LevelAtNumber = 12;
// Two 4-byte fields, two 2-byte fields and another of 4 bytes make 16; the records start right
// behind.
constexpr DWORD LevelHeadBytes = 16;

// Every member of the listing, those linked in from elsewhere too, without
// the collection and its ancestors.
constexpr LONG ListingMembers = 0x4E;
constexpr UINT ListingSubcollectionText = 2709;

void CopyName(WCHAR* to, const WCHAR* from)
{
    // Longer names are cut to 259 characters, which leaves room for the zero in the 260-character
    // members.
    size_t Length = std::min(wcslen(from), (size_t)259);
    std::copy(from, from + Length, to);
    to[Length] = 0;
}

}  // namespace

CDocEnum::CDocEnum(const WCHAR* name, DWORD number, int type, int kind, int size, DWORD time, BOOL nameOption)
    : m_number(number), m_type(type), m_kind(kind), m_size(size), m_time(time), m_nameOption(nameOption)
{
    CopyName(m_name, name != NULL ? name : u"");
    m_handedName[0] = 0;
}

CDocEnum::~CDocEnum()
{
    // A walk given up half way still holds its blocks.
    while (m_depth > 0)
        GlobalFree(m_levels[--m_depth]);
}

int CDocEnum::Attach(CAdviseSink* owner, CLVAccessData* accessData, CGatewaySettings* settings,
                     CConnectStatusDialog* dialog)
{
    m_owner = owner;
    m_accessData = accessData;
    m_settings = settings;
    m_dialog = dialog;
    return 1;
}

const WCHAR* CDocEnum::Next(int* kind, int* error, DWORD* number, int* type, int* size, DWORD* time,
                            CConnectStatusDialog* dialog, BOOL useCache)
{
    *kind = m_kind;
    *type = m_type;
    *number = m_number;
    *size = m_size;
    *time = m_time;
    *error = 0;
    listedChildren = FALSE;
    // After the end or an error each further call returns NULL with *error 0, so an error is
    // reported just once.
    if (m_number == 0)
        return NULL;
    // The caller gets a copy because Advance overwrites m_name before this returns. The pointer's
    // text lasts until the next call.
    CopyName(m_handedName, m_name);
    handedOut++;
    // A ".." entry is also reported as a collection, but there is nothing to list for it.
    if (m_kind == ItemClassCollection && m_number != ParentEntry) {
        int Listed = ListChildren(dialog, useCache);
        if (Listed != LVOSTR_SUCCESS) {
            *error = Listed;
            m_number = 0;
            return NULL;
        }
        listedChildren = TRUE;
    }
    Advance();
    return m_handedName;
}

int CDocEnum::LevelCount(int level) const
{
    if (level == -1)
        return progressCount;
    if (level < 0 || level >= m_depth)
        return 0;
    return (int)Lvx_Get32((const BYTE*)GlobalLock(m_levels[level]) + LevelAtCount);
}

// Tells whether the walk is already inside this collection. Without it a collection linked into
// itself or into a descendant would be entered again and again.
BOOL CDocEnum::OnStack(int type, DWORD number) const
{
    for (int i = 0; i < m_depth; i++) {
        const BYTE* Block = (const BYTE*)GlobalLock(m_levels[i]);
        if (Lvx_Get16(Block + LevelAtType) == (WORD)type && Lvx_Get32(Block + LevelAtNumber) == number)
            return TRUE;
    }
    return FALSE;
}

int CDocEnum::PushLevel(const BYTE* records, DWORD size, int count)
{
    // GPTR gives fixed memory, for which GlobalLock just returns the address; the level blocks are
    // therefore locked without a matching unlock.
    HGLOBAL Level = GlobalAlloc(GPTR, LevelHeadBytes + size);
    if (Level == NULL)
        return LVOSTR_E_FAIL;
    BYTE* Block = (BYTE*)GlobalLock(Level);
    Lvx_Put32(Block + LevelAtCount, (DWORD)count);
    Lvx_Put32(Block + LevelAtNext, 0);
    // The level is marked with the current item's values, so it must be pushed before Advance
    // stores another item.
    Lvx_Put16(Block + LevelAtKind, (WORD)m_kind);
    Lvx_Put16(Block + LevelAtType, (WORD)m_type);
    Lvx_Put32(Block + LevelAtNumber, m_number);
    if (size != 0)
        memcpy(Block + LevelHeadBytes, records, size);
    m_cursor[m_depth] = LevelHeadBytes;
    m_levels[m_depth++] = Level;
    return LVOSTR_SUCCESS;
}

int CDocEnum::ListChildren(CConnectStatusDialog* dialog, BOOL useCache)
{
    // Both level arrays hold 40 entries, so this test has to precede each PushLevel. In this case
    // no level is pushed.
    if (m_depth >= LevelLimit)
        return LVOSTR_E_SYSRES;
    if (dialog != NULL)
        dialog->SetStatusTextById(ListingSubcollectionText);
    if (m_accessData == NULL || m_settings == NULL) {
        PushLevel(NULL, 0, 0);
        return LVOSTR_E_FAIL;
    }
    int Status;
    LvComPtr<IDispatch> Items;
    {
        CLvUser User(m_accessData, m_settings);
        CLvListCollection Task(m_owner, &User);
        // The settings are shared with other code, so the cache switch is changed just for the
        // wait and then put back.
        LONG SavedCache = m_settings->EnableCache;
        m_settings->EnableCache = useCache ? 1 : 0;
        Status = Task.WaitForCompletion((int)m_number, m_type);
        m_settings->EnableCache = SavedCache;
        if (Status == LVOSTR_SUCCESS && (FAILED(Task.StartEnumeration(ListingMembers, Items.Put())) || Items.Get() == NULL))
            Status = LVOSTR_E_SYSRES;
    }
    LvComPtr<IStream> Stream;
    if (Status == LVOSTR_SUCCESS) {
        LvComPtr<IPersistStream> Persist;
        // The stream owns its memory (TRUE) and frees it on release; the records are copied out
        // before that.
        if (FAILED(Items->QueryInterface(IID_IPersistStream, Persist.PutVoid())) ||
            FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put())) || FAILED(Persist->Save(Stream.Get(), FALSE)))
            Status = LVOSTR_E_SYSRES;
    }
    if (Status != LVOSTR_SUCCESS) {
            Items.Reset();
            Stream.Reset();
        PushLevel(NULL, 0, 0);
        return Status;
    }
    // Read now because the item list is released next. The count goes into the level's head and
    // bounds the reading in Advance.
    int Count = (int)ItemLibrary_GetLong(Items.Get(), u"Length");
    Items.Reset();
    STATSTG Stat = {};
    HGLOBAL Memory = NULL;
    // The upper bound keeps the size, with the 16 head bytes PushLevel adds, within a DWORD.
    if (FAILED(Stream->Stat(&Stat, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(Stream.Get(), &Memory)) ||
        Stat.cbSize.QuadPart > 0x7FFF0000) {
        Stream.Reset();
        PushLevel(NULL, 0, 0);
        return LVOSTR_E_SYSRES;
    }
    Status = PushLevel((const BYTE*)GlobalLock(Memory), (DWORD)Stat.cbSize.QuadPart, Count);
    GlobalUnlock(Memory);
    return Status;
}

// Each call stores one item, one ".." entry or the end. For a collection A holding just the file
// f, Next returns A, f, ".." and then NULL. An empty collection gives its ".." too, since its
// level has a count of 0.
void CDocEnum::Advance()
{
    while (m_depth > 0) {
        int Level = m_depth - 1;
        BYTE* Block = (BYTE*)GlobalLock(m_levels[Level]);
        DWORD BlockSize = (DWORD)GlobalSize(m_levels[Level]);
        DWORD Count = Lvx_Get32(Block + LevelAtCount);
        DWORD Index = Lvx_Get32(Block + LevelAtNext);
        // A reference into m_cursor: the position outlasts this call.
        DWORD& At = m_cursor[Level];
        // A record's header must fit before its size is read from it.
        while (Index < Count && At + LvxHeaderSize <= BlockSize) {
            const BYTE* Record = Block + At;
            DWORD Size = Lvx_Get32(Record);
            // A record that does not lie inside the block ends the level.
            if (Size < LvxHeaderSize || Size > BlockSize - At)
                break;
            // Position and index move on before the tests below, so a record that is skipped is
            // not met again.
            At += Size;
            Lvx_Put32(Block + LevelAtNext, ++Index);
            int Kind = KindOfRecord(Record);
            int Type = Lvx_Get16(Record + LvxAtClass);
            DWORD Number = Lvx_Get32(Record + LvxAtId);
            if (Kind == ItemClassCollection && OnStack(Type, Number))
                continue;
            WString Name;
            // A record is left out only when it has no title or document name and the local name
            // came out empty as well.
            if (!LocalNameOfRecord(Record, m_nameOption, Name) && Name.IsEmpty())
                continue;
            CopyName(m_name, Name.GetText());
            m_number = Number;
            m_type = Type;
            m_kind = Kind;
            m_size = (int)Lvx_Get32(Record + LvxAtCount);
            m_time = ModificationTimeOfRecord(Record);
            progressLevel = Level;
            // Index already points to the following record, hence the 1 taken off.
            progressIndex = (int)Index - 1;
            progressCount = (int)Count;
            return;
        }
        GlobalFree(m_levels[Level]);
        m_levels[Level] = NULL;
        m_depth--;
        m_number = ParentEntry;
        m_type = ItemClassCollection;
        m_kind = ItemClassCollection;
        m_size = 0;
        m_time = 0;
        CopyName(m_name, u"..");
        return;
    }
    m_number = 0;
}
