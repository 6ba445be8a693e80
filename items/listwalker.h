// The walk over an item-list image: packed item records back to back, each
// size field the distance to the next, a size of 0 (or the end of the
// image) ending the chain. The records form groups: the container, its
// parents (the container's parent count), the trailing group (the final
// parent and the records its own parent count names) and the members.
// Selection flags say which groups a walk yields, in this order.
//
// The image is read from a file or a stream: Init checks every size field
// and both group counts against the image before a record is handed out,
// so the walk never reads past it and a bad image yields nothing.
#pragma once

#include "com/com.h"

// Selection flags of the walk (the enumerator's control flags).
constexpr DWORD ListWalkParents = 0x01;
constexpr DWORD ListWalkDirectMembers = 0x0E;     // members whose parent is the container
constexpr DWORD ListWalkAllMembers = 0x10;
constexpr DWORD ListWalkContainer = 0x20;
constexpr DWORD ListWalkOtherMembers = 0x40;      // alone: members of other parents; with 0x0E: all
constexpr DWORD ListWalkTrailingGroup = 0x80;
constexpr DWORD ListWalkReversedGroup = 0x100;    // with 0x80: the trailing group from its end
constexpr DWORD ListWalkRaw = 0x40000000;         // every record in file order
constexpr DWORD ListWalkDefault = 0x2F;

// The header that may open an item-list file: a size below a record's and
// the magic after it.
constexpr DWORD LvItemListMagic = 0xD72B94C3;

class LvItemListWalker {
public:
    // Locks memory and takes the records from byte start up to byte size
    // of the image; filter is the parent handle that direct members carry.
    // E_POINTER when the memory cannot be locked (nothing stays locked),
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when a size field runs past
    // the image or below a record's header, or a group count past the
    // records there are (then Unlock is still due).
    HRESULT Init(HGLOBAL memory, DWORD start, DWORD size, DWORD filter, DWORD flags, DWORD extra);
    void Unlock();

    // The first selected record; NULL when none.
    const BYTE* First() const;
    // The record at the cursor; the cursor moves to the next selected
    // record (NULL at the end).
    const BYTE* Next(const BYTE** cursor) const;

    DWORD Extra() const { return m_extra; }
    const BYTE* Image() const { return m_image; }
    const BYTE* End() const { return m_end; }

private:
    const BYTE* Following(const BYTE* record) const;
    bool IsMember(const BYTE* record) const;
    // The first member from record on (inclusive) that the flags select.
    const BYTE* SelectMember(const BYTE* record) const;
    bool Before(const BYTE* record, const BYTE* other) const { return other != NULL && record < other; }

    const BYTE* m_image = NULL;    // the first record
    const BYTE* m_end = NULL;      // the end of the image's records
    HGLOBAL m_memory = NULL;
    DWORD m_filter = 0;
    DWORD m_flags = 0;
    DWORD m_extra = 0;
    bool m_filterOn = true;
    const BYTE* m_container = NULL;
    const BYTE* m_firstAncestor = NULL;
    const BYTE* m_lastAncestor = NULL;
    const BYTE* m_groupStart = NULL;
    const BYTE* m_groupEnd = NULL;
    const BYTE* m_firstMember = NULL;
};

// The record count steps further along the walker's chain; NULL when a
// size of 0 or the image's end is met, or the landing record has size 0.
const BYTE* LvSkipRecords(DWORD count, const BYTE* record, const LvItemListWalker& walker);
// The record before the given one, searched from the start of the image;
// NULL for the first record or one not in the chain.
const BYTE* LvPreviousRecord(const BYTE* record, const LvItemListWalker& walker);
