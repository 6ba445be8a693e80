/*
 * Counts sessions under a lock and reports each change to the shared store only after leaving it,
 * so the store is not called with the lock held.
 */
#include "servermap/logontable.h"

#include "servermap/mapstore.h"

ProcessLogonTable LogonTable;

namespace {
// The logon-count entry value: adds its argument to the count.
constexpr DWORD EntryValueAddLogons = 3;
}

HRESULT ProcessLogonTable::SetPlace(int place, DWORD handle)
{
    if (place < 0 || place >= LogonTablePlaces)
        return E_INVALIDARG;
    m_lock.Enter();
    m_places[place] = {handle, 0};
    m_lock.Leave();
    return S_OK;
}

HRESULT ProcessLogonTable::AddToPlace(int place, LONG delta, LONG* count)
{
    if (place < 0 || place >= LogonTablePlaces)
        return E_INVALIDARG;
    m_lock.Enter();
    Place& P = m_places[place];
    // A count never goes below 0, so the block loses no more than was counted.
    LONG Applied = delta < -P.Count ? -P.Count : delta;
    // With a count of 2 a delta of -5 is cut to -2, and the store is told -2 as well.
    P.Count += Applied;
    DWORD Handle = P.Handle;
    if (count != NULL)
        *count = P.Count;
    m_lock.Leave();
    if (Applied != 0 && Handle != 0 && ServerMapStore != nullptr)
        ServerMapStore->SetEntryValue(Handle, EntryValueAddLogons, (DWORD)Applied);
    return S_OK;
}

void ProcessLogonTable::ReleasePlace(int place)
{
    if (place < 0 || place >= LogonTablePlaces)
        return;
    m_lock.Enter();
    LONG Count = m_places[place].Count;
    m_lock.Leave();
    AddToPlace(place, -Count, NULL);
}

void ProcessLogonTable::GiveBack()
{
    for (int i = 0; i < LogonTablePlaces; i++) {
        // The release must come first: SetPlace drops handle and count without telling the store.
        ReleasePlace(i);
        SetPlace(i, 0);
    }
}
