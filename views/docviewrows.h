// What the document view's rows are made of: the per-row descriptor, the
// tables that say what fills each column, the description of a content
// type and the cache of the listed items' type icons.
#pragma once

#include "itemcat.h"

#include "support/comptr.h"
#include "support/variantholder.h"

#include "win32/win32comctl.h"

#include <string>
#include <vector>

// A row's lParam: its running number, level (0 version or mail part, 1
// rendition, 2 content element; also its indent) and what it holds.
typedef DWORD RowDescriptor;
constexpr RowDescriptor RowNumberMask = 0xFFFF;
constexpr int RowLevelShift = 16;
constexpr RowDescriptor RowLevelMask = 0xF0000;
constexpr RowDescriptor RowOfNewServer = 0x100000;
constexpr RowDescriptor RowHasChildren = 0x200000;
constexpr RowDescriptor RowExpanded = 0x400000;
inline int RowLevel(RowDescriptor descriptor) { return (int)((descriptor & RowLevelMask) >> RowLevelShift); }

// What fills a column: a property by name, one of the two special texts,
// or nothing.
struct ColumnSource {
    const WCHAR* Property;
    int Special;    // 1 a rendition's rank, 2 a content element's main-content mark
};
constexpr int RankColumn = 1, MainContentColumn = 2;
extern const ColumnSource MailPartColumns[8];
extern const ColumnSource OldVersionColumns[8];
extern const ColumnSource VersionColumns[8];
extern const ColumnSource RenditionColumns[8];
extern const ColumnSource ContentElementColumns[8];

// A local property of the LVXAttrib application of the type, else by its
// property name ("LVXAttrib <name>"); VT_EMPTY when the item has none.
void LocalAttribute(IItemObj* item, const WCHAR* name, LONG type, LvVariant& out);
// Stores it as that local property.
HRESULT SetLocalAttribute(IItemObj* item, const WCHAR* name, LONG type, const VARIANT& value);
constexpr LONG LocalInteger = 5, LocalString = 1;
// The module's text of the id; empty without one.
std::u16string DocViewText(UINT id);
// The items of a list in its order.
std::vector<LvComPtr<IItemObj>> ItemsOf(IEnumObj* list);

// "'%s' format" from the type's registration, "binary data format",
// "unknown data format", else "'%s' data format".
std::u16string DescribeFormat(IItemObj* item);

// The small and large icon pictures of each item type seen in one fill;
// entry 0 is the system's application icon.
class ItemIconCache {
public:
    ItemIconCache() = default;
    ~ItemIconCache() { Clear(); }
    ItemIconCache(const ItemIconCache&) = delete;
    ItemIconCache& operator=(const ItemIconCache&) = delete;

    static constexpr int Capacity = 256;
    static constexpr WORD NoImage = 0xFFFF;

    // The entry of the item's type, made on first sight; 0 (the default
    // icon) when the type or its icons cannot be had or the cache is full.
    int Lookup(IItemObj* item);
    // The entry's index in the image list, its small picture added on first use.
    int ImageIndex(int entry, HIMAGELIST images);
    // Appends an entry; 0 when full, else the new count.
    int Add(IDispatch* large, IDispatch* small, LONG typeIndex);
    // An icon picture into the image list; NoImage for another kind.
    static WORD AddPicture(IDispatch* picture, HIMAGELIST images);
    void Clear();
    // Room for Capacity entries, as every fill starts.
    void Reset() { Clear(); }
    int Count() const { return (int)m_entries.size(); }

private:
    struct Entry {
        LvComPtr<IDispatch> Large, Small;
        LONG TypeIndex;
        WORD Image;
    };
    std::vector<Entry> m_entries;
    HICON m_defaultIcons[2] = {};
    int m_defaultImage = -1;
};
