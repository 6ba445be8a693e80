/*
 * Copies the maps of the shared store into a list that the caller owns. The store is opened and
 * loaded, then its slots are walked: each handle found is loaded into an LVSERVERMAPINFO, which
 * SnapOf turns into a snap. The store object is local and closes on return, so the list does not
 * depend on the shared block afterwards.
 */
#include "servermap/mapsnaps.h"

#include "servermap/mapstore.h"

#include <memory>
#include <new>

namespace {

// Only a checksum of the token goes into the snap, not its text. A snap is incomplete after a
// failure, so the caller must discard it.
HRESULT SnapOf(const LVSERVERMAPINFO& map, LvServerMapSnap& snap)
{
    memcpy(snap.MapBlock, map.Numeric, MapNumericSize);
    snap.TokenChecksum = TextChecksum(map.Text(SlotAuthToken).GetText());
    const std::pair<WString*, int> Texts[] = {{&snap.Title, SlotTitle},
                                              {&snap.BaseURL, SlotBaseURL},
                                              {&snap.UserName, SlotUserName},
                                              {&snap.Proxy, SlotProxy},
                                              {&snap.ClassSchemaVersion, SlotClassSchemaVersion}};
    for (const auto& Text : Texts)
        if (!Text.first->Assign(map.Text(Text.second).GetText()))
            return E_OUTOFMEMORY;
    for (const LVSERVERMAPPROP_LOCALES::Locale& Entry : const_cast<LVSERVERMAPINFO&>(map).Locales().Locales()) {
        auto* Name = new (std::nothrow) BString(Entry.Name.c_str());
        if (Name == nullptr)
            return E_OUTOFMEMORY;
        HRESULT Hr = snap.Locales.Add(Name);
        if (FAILED(Hr)) {
            // Add takes the string over only on success; until then it must be freed here.
            delete Name;
            return Hr;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT ServerMapSnaps_Take(LvServerMapSnaps** snaps)
{
    LvServerMapBaseStore Store;
    if (!Store.OpenIpcStore())
        return E_FAIL;
    // A block just made by this call holds no maps from another process, so there is nothing to
    // copy.
    if (Store.Created())
        return S_FALSE;
    LONG Status = 0;
    HRESULT Loaded = Store.LoadFromRegistry(FALSE, &Status);
    if (Loaded != S_OK)
        return Loaded;
    std::unique_ptr<LvServerMapSnaps> List(new (std::nothrow) LvServerMapSnaps);
    if (!List)
        return E_OUTOFMEMORY;
    List->Unprotected = Store.QueryProtection(nullptr) ? 1 : 0;
    List->LockCount = Store.GetLockCount();
    DWORD Wanted = Store.GetEntryCount();
    DWORD Taken = 0;
    // Position counts slots and Taken counts maps, because removed maps leave empty slots. With
    // handles 7, 0, 9 two maps are wanted and three positions are visited.
    for (DWORD Position = 0; Taken < Wanted; Position++) {
        DWORD Handle = 0;
        HRESULT Hr = Store.GetEntryHandle(Position, &Handle);
        if (FAILED(Hr))
            break;
        if (Hr != S_OK)
            continue;
        LVSERVERMAPINFO Map;
        Map.Set<DWORD>(MapHandle, Handle);
        Hr = Store.LoadEntry(&Map);
        std::unique_ptr<LvServerMapSnap> Snap(SUCCEEDED(Hr) ? new (std::nothrow) LvServerMapSnap : nullptr);
        if (SUCCEEDED(Hr) && !Snap)
            Hr = E_OUTOFMEMORY;
        if (SUCCEEDED(Hr))
            Hr = SnapOf(Map, *Snap);
        if (SUCCEEDED(Hr))
            Hr = List->Add(Snap.get());
        if (FAILED(Hr)) {
            // No list at all rather than part of one.
            *snaps = nullptr;
            return Hr;
        }
        // The list owns the snap since Add; without the release it would be deleted twice.
        Snap.release();
        Taken++;
    }
    *snaps = List.release();
    return S_OK;
}
