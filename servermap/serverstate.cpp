// The Server object's properties that keep the object and the map's entry
// in the shared store in step, so that every Server object of the map in
// any process sees the same session state.
#include "servermap/server.h"

#include "servermap/drivermapchannel.h"
#include "servermap/mapstore.h"
#include "servermap/weblogon.h"

#include "support/comerror.h"
#include "support/wstring.h"

#include <string_view>

namespace {

// The start of a web logon token, case-sensitive.
constexpr WCHAR WebLogonPrefix[] = u"$WWWAuth$";

// What a collection map takes of its server map's session word: the
// logged-out, locked, read-only and guest state and the proxy, XML,
// secure, web-authentication and proxy-authentication flags.
constexpr DWORD SessionOwnMask = 0x7FF843FF;
// The two masks share no bit and together cover all 32 (0x7FF843FF + 0x8007BC00 = 0xFFFFFFFF), so
// a merged word takes a given bit from exactly one of the two maps. A change to one mask needs the
// opposite change in the other.
constexpr DWORD SessionHostMask = 0x8007BC00;

HRESULT PutStoreString(DWORD handle, DWORD string, const LVSERVERMAPPROP_STR& text)
{
    return ServerMapStore->SetEntryString(handle, string, text);
}

}  // namespace

// Tells whether the store can be asked about this map and records a "no" in Options. The logon
// count is fetched as a probe; its value is dropped.
bool CServer::HasStoreEntry()
{
    // This path leaves ServerOptNotStored alone, so properties that test that bit directly, such
    // as get_LastError, may still go to the store.
    if (!SyncsStore()) {
        Options |= ServerOptNoStoreEntry;
        return false;
    }
    DWORD Count = 0;
    HRESULT Hr = ServerMapStore->GetEntryValue(Handle(), EntryValueLogonCount, &Count);
    // These two results are taken as "no such entry". Another failure still counts as having one,
    // so callers must check the result of their own store call.
    if (Hr == E_UNEXPECTED || Hr == E_INVALIDARG) {
        Options |= ServerOptNotStored | ServerOptNoStoreEntry;
        return false;
    }
    return true;
}

HRESULT CServer::get_ReadOnly(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (HasStoreEntry() && !(Options & ServerOptServerItem)) {
        DWORD Flag = 0;
        // Folder type 1 uses its own entry, other types the host's. put_ReadOnly picks the id the
        // same way, and the two must agree or a value written would not be read back.
        DWORD Id = FolderTypeWord() == 1 ? Handle() : HostHandle();
        if (SUCCEEDED(ServerMapStore->GetEntryFlag(Id, EntryFlagReadOnly, &Flag)))
            SetStateWord(Flag != 0 ? (WORD)(StateWord() | ServerStateReadOnly) : (WORD)(StateWord() & ~ServerStateReadOnly));
    }
    *pVal = (StateWord() & ServerStateReadOnly) != 0 ? 1 : 0;
    return S_OK;
}

HRESULT CServer::put_ReadOnly(LONG newVal)
{
    // Bit 0 alone counts: 1 and -1 switch read-only on, 0 and 2 switch it off. A failed store
    // write is not reported, and the state word changes regardless.
    if (HasStoreEntry() && !(Options & ServerOptServerItem))
        ServerMapStore->SetEntryFlag(FolderTypeWord() == 1 ? Handle() : HostHandle(), EntryFlagReadOnly, newVal & 1);
    SetStateWord((newVal & 1) != 0 ? (WORD)(StateWord() | ServerStateReadOnly) : (WORD)(StateWord() & ~ServerStateReadOnly));
    return S_OK;
}

HRESULT CServer::get_WIPFolder(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // The host's folder goes straight to the caller and is not kept in the map, so a later change
    // at the host shows on the next call.
    if (Map.Text(SlotWipDir).GetLength() == 0 && FolderTypeWord() != 1 && HasStoreEntry()) {
        LVSERVERMAPPROP_STR Host;
        if (SUCCEEDED(ServerMapStore->GetEntryString(HostHandle(), EntryStringWipDir, Host)))
            return Host.GetBstr(pVal);
    }
    return Map.Text(SlotWipDir).GetBstr(pVal);
}

HRESULT CServer::put_WIPFolder(BSTR newVal)
{
    // NULL is stored as the empty text, which makes get_WIPFolder fall back to the host again.
    return Map.Text(SlotWipDir).SetText(newVal != NULL ? newVal : u"") ? S_OK : E_OUTOFMEMORY;
}

HRESULT CServer::get_UserHandle(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    DWORD Value = Map.Get<DWORD>(MapUserHandle);
    // Zero stands for "not set here". The store's answer is passed on without being kept; on
    // failure the caller gets 0 together with the store's error.
    if (Value == 0 && HasStoreEntry()) {
        HRESULT Hr = ServerMapStore->GetEntryValue(StoreIdForCollection(), EntryValueUserHandle, &Value);
        *pVal = SUCCEEDED(Hr) ? (LONG)Value : 0;
        return Hr;
    }
    *pVal = (LONG)Value;
    return S_OK;
}

HRESULT CServer::put_UserHandle(LONG newVal)
{
    Map.Set<DWORD>(MapUserHandle, (DWORD)newVal);
    return S_OK;
}

HRESULT CServer::get_AuthToken(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // For a driver-held map the driver's copy is the answer, and the map's own text is neither
    // used nor refreshed. The channel is closed before the result is looked at, so a failed load
    // closes it too.
    if (HasStoreEntry() && (Options & ServerOptDriverHeld)) {
        DriverMapChannel Channel(Handle());
        HRESULT Hr = DriverMapChannel_LoadToken(Channel);
        DriverMapChannel_Close(Channel);
        return SUCCEEDED(Hr) ? Channel.Token.ToBstr(pVal) : Hr;
    }
    if (HasStoreEntry()) {
        LVSERVERMAPPROP_STR Stored;
        // A stored token that is not empty and differs replaces the map's, which picks up a token
        // written by another Server object. An empty or unreadable one leaves the map's token in
        // place.
        if (SUCCEEDED(ServerMapStore->GetEntryString(StoreIdForCollection(), EntryStringAuthToken, Stored)) &&
            Stored.GetLength() != 0 && LVSERVERMAPPROP_STR::Compare(Stored, Map.Text(SlotAuthToken)) != 0)
            Map.Text(SlotAuthToken).MoveFrom(Stored);
    }
    return Map.Text(SlotAuthToken).GetBstr(pVal);
}

HRESULT CServer::put_AuthToken(BSTR newVal)
{
    // A web logon credential accepts just values that begin with the prefix. Without
    // ServerDataWwwAuth a well-formed token still gets S_OK but changes nothing.
    if (Options & ServerOptWebLogonCred) {
        if (newVal == NULL || !std::u16string_view(newVal, SysStringLen(newVal)).starts_with(WebLogonPrefix))
            return E_INVALIDARG;
        if (DataWord() & ServerDataWwwAuth)
            ApplyWebLogonToken(Map, newVal);
        return S_OK;
    }
    // A driver-held map keeps the token in the driver's copy too; a write
    // the driver refused is reported, not hidden behind the store's answer.
    HRESULT DriverHr = S_OK;
    if (Options & ServerOptDriverHeld) {
        DriverMapChannel Channel(Handle());
        if (!Channel.Token.Assign(newVal != NULL ? newVal : u""))
            return E_OUTOFMEMORY;
        DriverHr = DriverMapChannel_SaveToken(Channel);
        DriverMapChannel_Close(Channel);
    }
    if (!Map.Text(SlotAuthToken).SetText(newVal != NULL ? newVal : u""))
        return E_OUTOFMEMORY;
    // The store is written even after the driver refused; the driver's error then takes precedence
    // in the result.
    HRESULT Hr = S_OK;
    if (HasStoreEntry())
        Hr = PutStoreString(StoreIdForCollection(), EntryStringAuthToken, Map.Text(SlotAuthToken));
    return FAILED(DriverHr) ? DriverHr : Hr;
}

HRESULT CServer::get_AuthDigest(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)TextChecksum(Map.Text(SlotAuthToken).GetText());
    // An empty token of a map with a host is digested from the host's entry instead. S_FALSE tells
    // the caller that the host's token could not be read and that the value is the checksum of the
    // empty text.
    if (Map.Text(SlotAuthToken).GetLength() == 0 && FolderTypeWord() != 1 && HasStoreEntry()) {
        LVSERVERMAPPROP_STR Host;
        if (FAILED(ServerMapStore->GetEntryString(HostHandle(), EntryStringAuthToken, Host)))
            return S_FALSE;
        *pVal = (LONG)TextChecksum(Host.GetText());
    }
    return S_OK;
}

HRESULT CServer::get_LastError(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // A readable store value overwrites the map's copy; on failure the last known value is
    // returned, still with S_OK.
    if (!(Options & ServerOptNotStored)) {
        DWORD Value = 0;
        if (SUCCEEDED(ServerMapStore->GetEntryValue(Handle(), EntryValueLastError, &Value)))
            Map.Set<DWORD>(MapLastError, Value);
    }
    *pVal = (LONG)Map.Get<DWORD>(MapLastError);
    return S_OK;
}

HRESULT CServer::put_LastError(LONG newVal)
{
    Map.Set<DWORD>(MapLastError, (DWORD)newVal);
    if (!(Options & ServerOptNotStored))
        ServerMapStore->SetEntryValue(Handle(), EntryValueLastError, (DWORD)newVal);
    return S_OK;
}

HRESULT CServer::get_ErrorDescription(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // With no text of its own the map makes one up, and the error code goes before the
    // disconnected state: a last error of 5 gives "Error Code 0x5" even when the map is also
    // disconnected. The code is the map's copy, not a fresh read of the store.
    if (Map.Text(SlotErrorDescription).GetLength() == 0) {
        WString Text;
        DWORD LastError = Map.Get<DWORD>(MapLastError);
        if (LastError != 0)
            Text.FormatResource(5492, LastError);    // "Error Code 0x%X"
        else if (StateWord() & ServerStateDisconnected)
            Text.LoadModuleResourceText(5491);    // "Disconnected"
        if (LastError != 0 || (StateWord() & ServerStateDisconnected))
            return Text.ToBstr(pVal);
    }
    // Reached when the map has its own text, or has neither an error nor a disconnect. A stored
    // description that is not empty goes before the map's.
    if (!(Options & ServerOptNotStored)) {
        LVSERVERMAPPROP_STR Stored;
        if (SUCCEEDED(ServerMapStore->GetEntryString(Handle(), EntryStringErrorDescription, Stored)) &&
            Stored.GetLength() != 0)
            return Stored.GetBstr(pVal);
    }
    return Map.Text(SlotErrorDescription).GetBstr(pVal);
}

HRESULT CServer::put_ErrorDescription(BSTR newVal)
{
    if (!Map.Text(SlotErrorDescription).SetText(newVal != NULL ? newVal : u""))
        return E_OUTOFMEMORY;
    if (!(Options & ServerOptNotStored))
        PutStoreString(Handle(), EntryStringErrorDescription, Map.Text(SlotErrorDescription));
    return S_OK;
}

HRESULT CServer::get_SessionFlags(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (!(StateWord() & ServerStatePlaceholder)) {
        DWORD Value = 0;
        HRESULT Hr = ServerMapStore->GetEntryValue(Handle(), EntryValueState, &Value);
        // The store does not know the handle, so the map is marked disconnected and its other
        // flags stay as they were.
        if (Hr == E_INVALIDARG) {
            SetStateWord(StateWord() | ServerStateDisconnected);
        } else if (SUCCEEDED(Hr)) {
            DWORD Host = 0;
            // Own word 0x00010001 and host word 0x00001400 merge to 0x00001401: bit 16 belongs to
            // the host mask and the host has it clear, so it drops out. If the host cannot be
            // read, the map's own word is used whole.
            if (FolderTypeWord() > 1 && !(Options & ServerOptNotStored) &&
                SUCCEEDED(ServerMapStore->GetEntryValue(HostHandle(), EntryValueState, &Host)))
                Value = (Value & SessionOwnMask) | (Host & SessionHostMask);
            // The low half is the data word and the high half the state word: 0x00120034 gives
            // data 0x0034 and state 0x0012. put_SessionFlags splits its argument the same way.
            SetDataWord((WORD)Value);
            SetStateWord((WORD)(Value >> 16));
            if (!(DataWord() & ServerDataSecureHttp) &&
                std::u16string_view(Map.Text(SlotBaseURL).GetText()).starts_with(u"https"))
                SetDataWord(DataWord() | ServerDataSecureHttp);
        }
    }
    *pVal = (LONG)((DWORD)StateWord() << 16 | DataWord());
    return S_OK;
}

HRESULT CServer::put_SessionFlags(LONG newVal)
{
    // Must be read before the state word is overwritten, since the texts below are set just on the
    // change from real map to placeholder.
    bool WasPlaceholder = (StateWord() & ServerStatePlaceholder) != 0;
    SetDataWord((WORD)newVal);
    SetStateWord((WORD)((DWORD)newVal >> 16));
    if (!WasPlaceholder && (StateWord() & ServerStatePlaceholder)) {
        // The "Map Server" or "Map Collection" line of a list.
        bool Collection = FolderTypeWord() == 2;
        WString Title, Address;
        Title.LoadModuleResourceText(Collection ? 5476 : 5477);
        Address.LoadModuleResourceText(Collection ? 5478 : 5479);
        Map.Text(SlotTitle).SetText(Title.GetText());
        Map.Text(SlotBaseURL).SetText(Address.GetText());
        SetStateWord(StateWord() | ServerStateOrphaned | ServerStateLoggedOut);
    }
    // Of the whole word three state flags reach the store; the other bits stay in this object, and
    // get_SessionFlags replaces them with the store's word on its next successful read.
    if (!(Options & ServerOptNotStored) && !(StateWord() & ServerStatePlaceholder)) {
        WORD State = StateWord();
        ServerMapStore->SetEntryFlag(Handle(), EntryFlagStateBit3, (State & ServerStateStoreBit6) != 0);
        ServerMapStore->SetEntryFlag(Handle(), EntryFlagReadOnly, (State & ServerStateReadOnly) != 0);
        ServerMapStore->SetEntryFlag(Handle(), EntryFlagDisconnected, (State & ServerStateDisconnected) != 0);
    }
    return S_OK;
}
