// The orders of a schema enumerator. Natural order: the ranked core
// properties first by rank, then the custom properties by label, then the
// other core properties, and the content last. By display sequence: the
// entries with a display position by its value, then (unless a position
// is not 0) the others in natural order.
#include "items/enumschema.h"

#include <vector>

namespace {

// The core bit ids in their rank, 1 to 10.
const DWORD RankedBits[] = {0x2, 0x4, 0x8, 0x10, 0x40, 0x80, 0x100, 0x200, 0x40000, 0x80000800};
constexpr LONG CustomKey = -3;
constexpr LONG OtherCoreKey = -2;
constexpr LONG LastKey = -1;
constexpr DWORD ContentBit = 0x400;

LONG SortKeyOf(DWORD bit)
{
    for (LONG Rank = 0; Rank < (LONG)(sizeof RankedBits / sizeof RankedBits[0]); Rank++) {
        if (RankedBits[Rank] == bit)
            return Rank + 1;
    }
    if (bit == ContentBit)
        return LastKey;
    if (bit == 0 || bit >= 0x10000000)
        return CustomKey;
    return OtherCoreKey;
}

const std::u16string& SortText(const CItemSchema* entry)
{
    static const std::u16string Empty;
    if (entry->m_label && !entry->m_label->empty())
        return *entry->m_label;
    return entry->m_name ? *entry->m_name : Empty;
}

// Inserts before the first entry for which goesBefore says so.
template <class Before> void InsertBefore(std::vector<CItemSchema*>& list, CItemSchema* entry, Before goesBefore)
{
    auto At = list.begin();
    while (At != list.end() && !goesBefore(*At))
        ++At;
    list.insert(At, entry);
}

// The natural order of entries taken in chain order.
class NaturalOrder {
public:
    void Add(CItemSchema* entry)
    {
        entry->m_sortKey = SortKeyOf(entry->m_coreBit);
        switch (entry->m_sortKey) {
        case CustomKey:
            // Plain character order: capitals before small letters.
            InsertBefore(m_custom, entry,
                         [&](const CItemSchema* other) { return SortText(other) >= SortText(entry); });
            break;
        case OtherCoreKey:
            m_otherCore.push_back(entry);
            break;
        case LastKey:
            m_last.push_back(entry);
            break;
        default:
            InsertBefore(m_ranked, entry,
                         [&](const CItemSchema* other) { return other->m_sortKey >= entry->m_sortKey; });
            break;
        }
    }
    void AppendTo(std::vector<CItemSchema*>& out) const
    {
        for (const auto* Part : {&m_ranked, &m_custom, &m_otherCore, &m_last})
            out.insert(out.end(), Part->begin(), Part->end());
    }

private:
    std::vector<CItemSchema*> m_ranked, m_custom, m_otherCore, m_last;
};

LONG PositionOf(const CItemSchema* entry) { return (LONG)_wtoi(entry->m_displayPosition->c_str()); }

}  // namespace

void CEnumSchema::Sort()
{
    std::vector<CItemSchema*> Entries;
    for (CItemSchema* Entry = m_head; Entry != NULL; Entry = Entry->m_next)
        Entries.push_back(Entry);
    NaturalOrder Natural;
    std::vector<CItemSchema*> Display, Ordered, Left;
    bool ByDisplay = m_displaySequence.value_or(0) != 0;
    bool AnyPosition = false;
    for (CItemSchema* Entry : Entries) {
        if (ByDisplay && Entry->m_displayPosition && !Entry->m_displayPosition->empty()) {
            LONG Position = PositionOf(Entry);
            AnyPosition |= Position != 0;
            InsertBefore(Display, Entry, [&](const CItemSchema* other) { return PositionOf(other) >= Position; });
        } else {
            Natural.Add(Entry);
        }
    }
    Ordered = Display;
    if (AnyPosition)
        Natural.AppendTo(Left);
    else
        Natural.AppendTo(Ordered);
    m_head = NULL;
    CItemSchema* Last = NULL;
    auto Link = [&](CItemSchema* entry, DWORD inUse) {
        entry->m_previous = Last;
        entry->m_next = NULL;
        entry->m_inUse = inUse;
        if (Last != NULL)
            Last->m_next = entry;
        else
            m_head = entry;
        Last = entry;
    };
    for (CItemSchema* Entry : Ordered)
        Link(Entry, 1);
    for (CItemSchema* Entry : Left)
        Link(Entry, 0);
    m_position = NULL;
}
