// The lists of server items a task created, changed or fetched: the
// handler's handle list is made of them (CGatewayHandler::FormatHandleList:
// the count, then "," and each entry's handle, ":" and its path when it
// has one), and the collections a task changed are announced to the
// outside change notifier.
#pragma once

#include "com/com.h"

#include "support/records/itemhandle.h"

#include <memory>
#include <vector>

struct ChangedItemEntry {
    WORD Type;
    WORD Version;
    DWORD Number;
};
static_assert(sizeof(ChangedItemEntry) == 8, "an entry is 8 bytes");

class CChangedItems {
public:
    CChangedItems() = default;
    virtual ~CChangedItems() = default;
    CChangedItems(const CChangedItems&) = delete;
    CChangedItems& operator=(const CChangedItems&) = delete;

    // 1, or 0 when the list cannot grow (earlier entries stay). With a
    // path, the path is kept for the entry (commas as U+000C).
    int Add(const WCHAR* path, int type, int number, int version);
    int AddItem(int type, int number) { return Add(NULL, type, number, 0); }

    // The entry's path, NULL without one.
    const LvxResultPathString* FindPath(const ChangedItemEntry& entry) const;

    // Every user's cached listing of each entry on that server deleted,
    // then NotifyChangedItems' result for the entries.
    HRESULT Announce(const WCHAR* serverUrl) const;

    std::vector<ChangedItemEntry> entries;

private:
    struct PathEntry {
        LvxResultPathString Path;
        WORD Version;
    };
    std::vector<std::unique_ptr<PathEntry>> m_paths;
};

// The replicator's changed destination collections.
class CChangedCollections : public CChangedItems {};

// The entries without a version announced to the change notifier
// (1, 0, type << 24 | number, 0, the server's base address): the last
// announcement's result (0 without one); 1 with gateway option 0x10;
// E_POINTER without entries; the creation's failure.
HRESULT NotifyChangedItems(const std::vector<ChangedItemEntry>* entries, const WCHAR* serverUrl);
