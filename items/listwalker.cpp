// The item-list walk: which records each selection flag yields and in
// which order.
#include "items/listwalker.h"

#include "support/records/lvxinfoblock.h"

namespace {

DWORD RecordSize(const BYTE* record) { return Lvx_Get32(record + LvxAtSize); }
DWORD ParentOf(const BYTE* record) { return Lvx_Get32(record + LvxAtFirstParent); }

}  // namespace

const BYTE* LvSkipRecords(DWORD count, const BYTE* record, const LvItemListWalker& walker)
{
    // Init has checked every size up to the end, so the steps stay inside.
    const BYTE* End = walker.End();
    // With a count of 0 no step is taken and only the landing check below runs, so the record
    // itself comes back. Init relies on this for a trailing group of 0 further records, whose end
    // is then its start.
    for (DWORD I = 0; I < count; I++) {
        if (record == NULL || record >= End)
            return NULL;
        DWORD Size = RecordSize(record);
        if (Size == 0)
            return NULL;
        record += Size;
    }
    // Landing on the end is no record either, so callers get NULL there and never a pointer they
    // could not read a header from.
    if (record == NULL || record >= End || RecordSize(record) == 0)
        return NULL;
    return record;
}

const BYTE* LvPreviousRecord(const BYTE* record, const LvItemListWalker& walker)
{
    const BYTE* At = walker.Image();
    const BYTE* Previous = NULL;
    // Sizes lead forward only, so the way back is a fresh walk from the first record, and each
    // backward step costs a pass over the chain. A pointer into the middle of a record is
    // overshot, and the final comparison turns it into NULL.
    while (At != NULL && At < record) {
        Previous = At;
        At = LvSkipRecords(1, At, walker);
    }
    return At == record ? Previous : NULL;
}

HRESULT LvItemListWalker::Init(HGLOBAL memory, DWORD start, DWORD size, DWORD filter, DWORD flags, DWORD extra)
{
    *this = LvItemListWalker();
    auto* Bytes = (const BYTE*)GlobalLock(memory);
    if (Bytes == NULL)
        return E_POINTER;
    // Stored before any check can fail, so that Unlock releases the lock after a rejected image
    // too.
    m_memory = memory;
    m_filter = filter;
    m_flags = flags;
    m_extra = extra;
    // Without this test the unsigned size - At below would wrap to a huge count.
    if (start > size)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

    // The chain: each size at least a record's header and inside the
    // image; it ends at a size of 0, or where the image ends: wholly, or
    // in zero bytes too few for a size field (a cut closing 0), never in
    // the first bytes of a size.
    DWORD Records = 0;
    DWORD At = start;
    // At never passes size, because each step is at most size - At; comparing the remainder
    // instead of a sum also rules out overflow.
    while (size - At >= sizeof(DWORD)) {
        DWORD Size = Lvx_Get32(Bytes + At);
        if (Size == 0)
            break;
        if (Size < LvxHeaderSize || Size > size - At)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        At += Size;
        Records++;
    }
    // Runs only when one to three bytes are left: with At 100 and size 102, bytes 100 and 101 must
    // be 0.
    for (DWORD Left = At; size - Left < sizeof(DWORD) && Left < size; Left++)
        if (Bytes[Left] != 0)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // Set once the whole chain has passed, so after a failure above First finds no group and gives
    // NULL.
    m_image = Bytes + start;
    m_end = Bytes + At;
    // A raw walk needs no groups, so its parent counts are not read or checked.
    if (Records == 0 || (flags & ListWalkRaw))
        return S_OK;

    m_container = m_image;
    // A container of class 1 with a nonzero version turns the parent filter off: IsMember then
    // accepts every member, whatever parent it carries.
    m_filterOn = !(Lvx_Get16(m_container + LvxAtClass) == 1 && Lvx_Get16(m_container + LvxAtVersion) != 0);
    DWORD Ancestors = Lvx_Get32(m_container + LvxAtParentCount);
    // Records is at least 1 here, so the subtraction cannot wrap.
    if (Ancestors > Records - 1)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (Ancestors == 0) {
        m_firstMember = Following(m_container);
        return S_OK;
    }
    m_firstAncestor = Following(m_container);
    // With 6 records, 2 parents and a group count of 1, the container is record 0, the last parent
    // record 2, the group records 2 to 3, and the first member record 4.
    m_lastAncestor = LvSkipRecords(Ancestors, m_container, *this);
    DWORD Group = Lvx_Get32(m_lastAncestor + LvxAtParentCount);
    if (Group > Records - 1 - Ancestors)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    m_groupStart = m_lastAncestor;
    m_groupEnd = LvSkipRecords(Group, m_lastAncestor, *this);
    m_firstMember = Following(m_groupEnd);
    return S_OK;
}

void LvItemListWalker::Unlock()
{
    if (m_memory != NULL)
        GlobalUnlock(m_memory);
    m_memory = NULL;
}

const BYTE* LvItemListWalker::Following(const BYTE* record) const { return LvSkipRecords(1, record, *this); }

bool LvItemListWalker::IsMember(const BYTE* record) const
{
    return !m_filterOn || ParentOf(record) == m_filter;
}

// Any bit of 0x0E asks for direct members. ListWalkAllMembers counts only when neither other
// member flag is set, so 0x1E still yields direct members alone.
const BYTE* LvItemListWalker::SelectMember(const BYTE* record) const
{
    if (m_flags & ListWalkDirectMembers) {
        if (m_flags & ListWalkOtherMembers)
            return record;
        while (record != NULL && !IsMember(record))
            record = Following(record);
        return record;
    }
    if (m_flags & ListWalkOtherMembers) {
        while (record != NULL && IsMember(record))
            record = Following(record);
        return record;
    }
    return (m_flags & ListWalkAllMembers) ? record : NULL;
}

const BYTE* LvItemListWalker::First() const
{
    if (m_flags & ListWalkRaw)
        return m_image != NULL && m_image < m_end ? m_image : NULL;
    if ((m_flags & ListWalkContainer) && m_container != NULL)
        return m_container;
    if ((m_flags & ListWalkParents) && m_firstAncestor != NULL)
        return m_firstAncestor;
    if ((m_flags & ListWalkTrailingGroup) && m_groupStart != NULL)
        return (m_flags & ListWalkReversedGroup) ? m_groupEnd : m_groupStart;
    return SelectMember(m_firstMember);
}

// Where the cursor stands tells which group it is in, so the walk keeps no other state. The last
// parent is also the group's start; a reversed group steps back to that record and then goes on to
// the members.
const BYTE* LvItemListWalker::Next(const BYTE** cursor) const
{
    const BYTE* Record = *cursor;
    if (Record == NULL)
        return NULL;
    const BYTE* After = NULL;
    if (m_flags & ListWalkRaw)
        After = Following(Record);
    else if (Record == m_container && m_firstAncestor != NULL && (m_flags & ListWalkParents))
        After = m_firstAncestor;
    else if (m_firstAncestor != NULL && Record >= m_firstAncestor && Before(Record, m_lastAncestor))
        After = Following(Record);
    else if (Before(Record, m_lastAncestor) && (m_flags & ListWalkTrailingGroup))
        After = (m_flags & ListWalkReversedGroup) ? m_groupEnd : m_groupStart;
    else if ((m_flags & ListWalkReversedGroup) && m_groupStart != NULL && Record > m_groupStart && Record <= m_groupEnd)
        After = LvPreviousRecord(Record, *this);
    else if (!(m_flags & ListWalkReversedGroup) && m_groupStart != NULL && Record >= m_groupStart &&
             Record < m_groupEnd)
        After = Following(Record);
    else if (Before(Record, m_firstMember))
        After = SelectMember(m_firstMember);
    else if (m_firstMember != NULL)
        After = SelectMember(Following(Record));
    *cursor = After;
    return Record;
}
