/*
 * Collects the server items a task touched and announces them. Add keeps the fixed-size entries
 * and, apart from them, the paths of those that have one; FindPath joins the two again by number,
 * type and version. Announce first clears the cached listings and then hands the same entries to
 * NotifyChangedItems, which also works on a list of its caller's.
 */
#include "gateway/tasks/changeditems.h"

#include "outside.h"
#include "gateway/objects/listingcache.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaytext.h"
#include "support/comptr.h"

#include <new>

namespace {

constexpr size_t GrowBy = 8;
constexpr DWORD NoChangeNotification = 0x10;

}  // namespace

int CChangedItems::Add(const WCHAR* path, int type, int number, int version)
{
    try {
        // Room for the entry is made before the path is stored, so the push_back after the try
        // block needs no memory. A failure thus leaves neither a path without its entry nor an
        // entry without its path.
        if (entries.size() == entries.capacity())
            entries.reserve(entries.capacity() + GrowBy);
        if (path != NULL) {
            auto Entry = std::make_unique<PathEntry>();
            if (!Entry->Path.Set(type, path, number))
                return 0;
            Entry->Version = (WORD)version;
            m_paths.push_back(std::move(Entry));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    entries.push_back({(WORD)type, (WORD)version, (DWORD)number});
    return 1;
}

const LvxResultPathString* CChangedItems::FindPath(const ChangedItemEntry& entry) const
{
    for (const auto& Path : m_paths)
        if ((DWORD)Path->Path.Id == entry.Number && Path->Path.ClassNumber == entry.Type &&
            Path->Version == entry.Version)
            return &Path->Path;
    return NULL;
}

HRESULT CChangedItems::Announce(const WCHAR* serverUrl) const
{
    for (const ChangedItemEntry& Entry : entries)
        DirCache_Clear(Entry.Type, (int)Entry.Number, serverUrl, NULL);
    return NotifyChangedItems(&entries, serverUrl);
}

HRESULT NotifyChangedItems(const std::vector<ChangedItemEntry>* entries, const WCHAR* serverUrl)
{
    if (GatewayApp.Options().GetWord() & NoChangeNotification)
        return 1;
    if (entries == NULL)
        return E_POINTER;
    LvComPtr<IIpcChangeNotifier> Notifier;
    HRESULT Hr = CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                                  Notifier.PutVoid());
    if (FAILED(Hr))
        return Hr;
    WString Base;
    if (!Base.Assign(serverUrl != NULL ? serverUrl : u"")) {
        Notifier.Reset();
        return E_OUTOFMEMORY;
    }
    // The address is cut before the script part: "a/lvcgi/lv.py/x" becomes "a/". An address
    // without that part is passed on whole.
    int Cgi = Base.Find(u"lvcgi/lv.py/");
    if (Cgi >= 0)
        Base.Truncate(Cgi);
    Hr = S_OK;
    for (const ChangedItemEntry& Entry : *entries) {
        if (Entry.Version != 0)
            continue;
        // The type takes the top byte and the number the low 24 bits: type 2 with number 5 gives
        // 0x02000005.
        DWORD Key = (Entry.Number & 0xFFFFFF) | ((DWORD)Entry.Type << 24);
        Hr = Notifier->Notify(1, 0, Key, 0, WString_Text(Base));
    }
    return Hr;
}
