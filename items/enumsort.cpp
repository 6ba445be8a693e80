// The enumerator's sort: by title (the default key) or by the items' own
// comparison, over the whole list or all but a kept head or tail.
#include "items/enumobj.h"
#include "items/itemcompare.h"

#include "items/itemlock.h"

#include <algorithm>
#include <vector>

namespace {

constexpr LONG TitleKey = 0x100;

// Order bits.
constexpr DWORD SortDescending = 0x01;
constexpr DWORD SortReverseOnly = 0x02;
constexpr DWORD SortKeepHead = 0x10;
constexpr DWORD SortKeepTail = 0x20;

}  // namespace

HRESULT CEnumObj::Sort(LONG SortKeyFlags, LONG SortOrderFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    *pRes = 0;
    LvItemLockHolder Lock;
    std::vector<CItemObj*> Items;
    for (CItemObj* Item = FirstLive(); Item != NULL; Item = NextLive(Item))
        Items.push_back(Item);
    if (Items.empty())
        return S_FALSE;
    if (Items.size() == 1)
        return S_OK;

    LONG Key = SortKeyFlags == 0 ? TitleKey : SortKeyFlags;
    auto Before = [Key](CItemObj* left, CItemObj* right) {
        if (Key == TitleKey)
            return CompareByName(left, right) < 0;
        LONG Result = 0;
        return SUCCEEDED(left->Compare(static_cast<IItemObj*>(right), Key, &Result)) && Result < 0;
    };
    DWORD Order = (DWORD)SortOrderFlags;
    size_t Kept = Order >> 16;
    if (!(Order & SortReverseOnly)) {
        auto From = Items.begin();
        auto To = Items.end();
        if (Order & (SortKeepHead | SortKeepTail)) {
            if (Kept < Items.size()) {
                if (Order & SortKeepHead)
                    From += (std::ptrdiff_t)Kept;
                else
                    To -= (std::ptrdiff_t)Kept;
                std::stable_sort(From, To, Before);
            }
        } else {
            std::stable_sort(From, To, Before);
        }
    }
    if (Order & (SortDescending | SortReverseOnly))
        std::reverse(Items.begin(), Items.end());

    // Relinked in the array's order. A comparison that is no strict order
    // (a failing Compare) cannot lead a merge sort outside the array.
    for (size_t I = 0; I < Items.size(); I++) {
        Items[I]->m_previousItem = I > 0 ? Items[I - 1] : NULL;
        Items[I]->m_nextItem = I + 1 < Items.size() ? Items[I + 1] : NULL;
    }
    m_head = Items.front();
    m_tail = Items.back();
    return S_OK;
}
