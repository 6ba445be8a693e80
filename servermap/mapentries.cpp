// The store's operations on single fields, flags and strings of one entry.
#include "servermap/mapstore.h"
#include "servermap/registrylist.h"
#include "servermap/storeaccess.h"


namespace {

constexpr WORD StateLoggedOut = 0x0001;
constexpr WORD StateLocked = 0x0002;
constexpr WORD StateForcedLogout = 0x0400;

// The slot of each string number.
const int StringSlots[] = {SlotTitle,   SlotServerName,       SlotBaseURL, SlotProxy,  SlotUserName,
                           SlotAuthToken, SlotWipDir, SlotErrorDescription, SlotDomain, SlotClassSchemaVersion};

// The state bit of each flag number; 0 for the two that are not bits of State.
struct FlagBit {
    DWORD Offset;
    WORD Bit;
};
// Flag 0 is a bit of Data and the other real ones are bits of State. The empty pairs at 3 and 4
// keep the index equal to the flag number; GetEntryFlag and SetEntryFlag deal with both numbers
// before they look here.
const FlagBit FlagBits[] = {{MapDataLow, 0x0400}, {MapStateLow, 0x8000}, {MapStateLow, 0x0001}, {0, 0},
                            {0, 0},               {MapStateLow, 0x0004}, {MapStateLow, 0x0008}, {MapStateLow, 0x4000}};

LONGLONG TimeOrNow(LONGLONG time) { return time == -1 ? (LONGLONG)::time(nullptr) : time; }

// A new logon count: at 0 the map is logged out and loses its secrets.
HRESULT SetLogonCount(PersistIpcServerMap& record, SHORT count)
{
    record.SetField<SHORT>(MapLogonCount, count);
    WORD State = record.Field<WORD>(MapStateLow);
    // The count is signed and only 0 means logged out, so a negative count also clears the bit.
    if (count != 0) {
        record.SetField<WORD>(MapStateLow, State & ~StateLoggedOut);
        return S_OK;
    }
    record.SetField<WORD>(MapStateLow, (State | StateLoggedOut) & ~StateForcedLogout);
    // Count and state are already written here, so a failure of BlankSecrets is reported but does
    // not undo them.
    return record.BlankSecrets();
}

}  // namespace

HRESULT LvServerMapBaseStore::SetEntryTime(DWORD handle, LONGLONG time)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) {
        Record.SetField<LONGLONG>(MapLastLogonTime, TimeOrNow(time));
        return S_OK;
    });
}

HRESULT LvServerMapBaseStore::SetSpareEntryTime(LONGLONG time, LONGLONG* old)
{
    StoreAccess Access(*this);
    HRESULT Hr = Access.Begin();
    PersistIpcServerMaps List;
    if (SUCCEEDED(Hr))
        Hr = Access.List(List);
    if (FAILED(Hr))
        return Hr;
    for (int i = 0; i < List.Count(); i++) {
        PersistIpcServerMap* Record = List.At(i);
        // The handle is a field of the record's header, so the size is tested before it is read.
        if (Record->SourceSize() >= MapBlockHeader && Record->Handle() == 0) {
            if (old != nullptr)
                *old = Record->Field<LONGLONG>(MapSecondTime);
            Record->SetField<LONGLONG>(MapSecondTime, TimeOrNow(time));
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// Number 3 is a change of the logon count and exists in SetEntryValue only; here it gives
// E_NOTIMPL and leaves *out alone.
HRESULT LvServerMapBaseStore::GetEntryValue(DWORD handle, DWORD value, DWORD* out)
{
    return Store_WithEntry(*this, handle, [&](BYTE* View, PersistIpcServerMaps&, PersistIpcServerMap& Record) -> HRESULT {
        switch (value) {
        case 0: *out = Record.Field<DWORD>(MapUserHandle); break;
        case 1: *out = Record.Field<WORD>(MapVersion); break;
        case 2: *out = Record.Field<WORD>(MapLogonCount); break;
        case 4: *out = Record.Field<DWORD>(MapLastError); break;
        case 5: {
            // The locked and logged-out bits are worked out afresh on each read, from the
            // protection words and the logon count, and the result is stored back, so this read
            // changes the record. With State 0x8002, Data 0x0400, no protection and a count of 0,
            // both bits are first dropped (0x8000), then logged-out is set (0x8001), and *out
            // becomes 0x80010400.
            WORD State = Record.Field<WORD>(MapStateLow) & ~(StateLoggedOut | StateLocked);
            if (StoreU32(View, StoreProtection) != 0 || Record.Field<WORD>(MapProtection) != 0)
                State |= StateLocked;
            if (Record.Field<SHORT>(MapLogonCount) == 0)
                State |= StateLoggedOut;
            Record.SetField<WORD>(MapStateLow, State);
            *out = (DWORD)State << 16 | Record.Field<WORD>(MapDataLow);
            break;
        }
        case 6: *out = Record.Field<DWORD>(MapHostHandle); break;
        case 7: *out = Record.Field<WORD>(MapFolderType); break;
        case 8: *out = Record.Field<DWORD>(MapFolderHandle); break;
        case 9: *out = Record.Field<WORD>(MapProtection); break;
        case 10: *out = Record.Field<WORD>(MapRevision); break;
        case 11: *out = Record.Field<DWORD>(MapCapabilities); break;
        case 12: *out = Record.Field<DWORD>(MapSessLife); break;
        case 13: *out = (DWORD)Record.Field<LONGLONG>(MapLastLogonTime); break;
        case 14: *out = (DWORD)Record.Field<WORD>(MapStateHigh) << 16 | Record.Field<WORD>(MapDataHigh); break;
        default: return E_NOTIMPL;
        }
        return S_OK;
    });
}

// The mark handed out is what UnprotectEntry later asks for. An entry already protected keeps its
// mark, and S_FALSE tells the caller that *mark was drawn earlier and not for this call.
HRESULT LvServerMapBaseStore::ProtectEntry(DWORD handle, WORD* mark)
{
    return Store_WithEntry(*this, handle, [&](BYTE* View, PersistIpcServerMaps&, PersistIpcServerMap& Record) {
        WORD Held = Record.Field<WORD>(MapProtection);
        if (Held != 0) {
            *mark = Held;
            return S_FALSE;
        }
        // One counter for every process of the user, so that no two holders
        // draw the same token; 0 would mean unprotected and is skipped.
        WORD Token;
        memcpy(&Token, View + StoreProtectCounter, 2);
        // The counter keeps the last token drawn: 0x0041 is followed by 0x0042, and 0xFFFF by 1.
        Token = Token == 0xFFFF ? 1 : (WORD)(Token + 1);
        memcpy(View + StoreProtectCounter, &Token, 2);
        Record.SetField<WORD>(MapProtection, Token);
        *mark = Token;
        return S_OK;
    });
}

// Lifts the protection only for the token that is held; an entry without protection gives S_FALSE
// for any token.
HRESULT LvServerMapBaseStore::UnprotectEntry(DWORD handle, WORD token)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) -> HRESULT {
        WORD Held = Record.Field<WORD>(MapProtection);
        if (Held == 0)
            return S_FALSE;
        if (Held != token)
            return E_ACCESSDENIED;
        Record.SetField<WORD>(MapProtection, 0);
        return S_OK;
    });
}

HRESULT LvServerMapBaseStore::SetEntryValue(DWORD handle, DWORD value, DWORD in)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) -> HRESULT {
        switch (value) {
        case 0: Record.SetField<DWORD>(MapUserHandle, in); break;
        case 1: Record.SetField<WORD>(MapVersion, (WORD)in); break;
        case 2: return SetLogonCount(Record, (SHORT)in);
        // in is a signed step added to the count: 0xFFFFFFFF is -1, which takes a count of 1 to 0
        // and so logs the map out and blanks its secrets.
        case 3: return SetLogonCount(Record, (SHORT)(Record.Field<SHORT>(MapLogonCount) + (SHORT)in));
        case 4: Record.SetField<DWORD>(MapLastError, in); break;
        case 5:
            // Same packing as in GetEntryValue, Data low and State high. The locked and logged-out
            // bits are stored as given, and the next read of value 5 replaces them.
            Record.SetField<WORD>(MapDataLow, (WORD)in);
            Record.SetField<WORD>(MapStateLow, (WORD)(in >> 16));
            break;
        case 6: Record.SetField<DWORD>(MapHostHandle, in); break;
        case 7: Record.SetField<WORD>(MapFolderType, (WORD)in); break;
        case 8: Record.SetField<DWORD>(MapFolderHandle, in); break;
        case 9: Record.SetField<WORD>(MapProtection, (WORD)in); break;
        case 10: Record.SetField<WORD>(MapRevision, (WORD)in); break;
        case 11: Record.SetField<DWORD>(MapCapabilities, in); break;
        case 12: Record.SetField<DWORD>(MapSessLife, in); break;
        // Sign-extended from 32 bits. Unlike in SetEntryTime, -1 is stored as it is and does not
        // mean the present time.
        case 13: Record.SetField<LONGLONG>(MapLastLogonTime, (LONGLONG)(LONG)in); break;
        case 14:
            Record.SetField<WORD>(MapDataHigh, (WORD)in);
            Record.SetField<WORD>(MapStateHigh, (WORD)(in >> 16));
            break;
        default: return E_NOTIMPL;
        }
        return S_OK;
    });
}

// The stored State bits are read as they are; the refresh that value 5 of GetEntryValue does is
// not made here, so flag 2 can differ from what the logon count says.
HRESULT LvServerMapBaseStore::GetEntryFlag(DWORD handle, DWORD flag, DWORD* out)
{
    return Store_WithEntry(*this, handle, [&](BYTE* View, PersistIpcServerMaps&, PersistIpcServerMap& Record) -> HRESULT {
        // 3 and 4 are answered first because their table entries have no bit. 4 speaks of the
        // whole store, not of this entry.
        if (flag == 3)
            *out = Record.Field<WORD>(MapProtection) != 0;
        else if (flag == 4)
            *out = StoreU32(View, StoreProtection) != 0;
        else if (flag < 8)
            *out = (Record.Field<WORD>(FlagBits[flag].Offset) & FlagBits[flag].Bit) != 0;
        else
            return E_NOTIMPL;
        return S_OK;
    });
}

HRESULT LvServerMapBaseStore::SetEntryFlag(DWORD handle, DWORD flag, DWORD in)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) -> HRESULT {
        if (flag == 3) {
            // The value becomes the mark itself and only its low 16 bits count, so 0x10000 would
            // leave the entry unprotected.
            Record.SetField<WORD>(MapProtection, (WORD)in);
            return S_OK;
        }
        if (flag == 4 || flag >= 8)
            return E_NOTIMPL;
        WORD Word = Record.Field<WORD>(FlagBits[flag].Offset);
        // Only the one bit changes: clearing flag 5 in a State of 0x000C leaves 0x0008.
        Word = in != 0 ? Word | FlagBits[flag].Bit : Word & ~FlagBits[flag].Bit;
        Record.SetField<WORD>(FlagBits[flag].Offset, Word);
        return S_OK;
    });
}

HRESULT LvServerMapBaseStore::GetEntryString(DWORD handle, DWORD string, LVSERVERMAPPROP_STR& out)
{
    if (string >= 10)
        return E_NOTIMPL;
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) {
        // String numbers are not slot numbers: 3 is SlotProxy, which is slot 4, and 4 is
        // SlotUserName, which is slot 3.
        return Record.GetProperty(StringSlots[string], out);
    });
}

HRESULT LvServerMapBaseStore::GetEntryStringText(DWORD handle, DWORD string, BSTR* out)
{
    LVSERVERMAPPROP_STR Text;
    HRESULT Hr = GetEntryString(handle, string, Text);
    return SUCCEEDED(Hr) ? Text.GetBstr(out) : Hr;
}

HRESULT LvServerMapBaseStore::SetEntryString(DWORD handle, DWORD string, const LVSERVERMAPPROP_STR& in)
{
    if (string >= 10)
        return E_NOTIMPL;
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps& List, PersistIpcServerMap& Record) {
        HRESULT Hr = Record.SetProperty(StringSlots[string], in);
        // A slot change is followed by List.Commit, which the setters of numeric fields do not
        // call; a failed SetProperty commits nothing.
        return SUCCEEDED(Hr) ? List.Commit() : Hr;
    });
}

HRESULT LvServerMapBaseStore::ClearEntryCredential(DWORD handle)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps& List, PersistIpcServerMap& Record) {
        LVSERVERMAPPROP_WEBLOGONCRED Empty;
        HRESULT Hr = Record.SetProperty(SlotWebLogonCred, Empty);
        return SUCCEEDED(Hr) ? List.Commit() : Hr;
    });
}

HRESULT LvServerMapBaseStore::HasMapDataVersion(DWORD handle)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) {
        return Record.Field<DWORD>(MapDataVersionOffset) >= 1 ? S_OK : S_FALSE;
    });
}

HRESULT LvServerMapBaseStore::SetMapDataVersion(DWORD handle, DWORD flags)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) -> HRESULT {
        if (flags & 1) {
            // With bit 0 set, a version that is already 1 ends the call with S_FALSE and nothing
            // goes to the registry. Without the bit the version stays and the entry is written in
            // any case.
            if (Record.Field<DWORD>(MapDataVersionOffset) == 1)
                return S_FALSE;
            // Set before ToInfo, so that the copy written to the registry carries the new version.
            Record.SetField<DWORD>(MapDataVersionOffset, 1);
        }
        LVSERVERMAPINFO Map;
        HRESULT Hr = Record.ToInfo(Map);
        LONG Status = 0;
        return SUCCEEDED(Hr) ? ServerMapRegistry_EntryOf(Map).Write(m_baseKey.c_str(), Map, flags, &Status) : Hr;
    });
}

HRESULT LvServerMapBaseStore::SaveClassSchemaVersion(DWORD handle)
{
    return Store_WithEntry(*this, handle, [&](BYTE*, PersistIpcServerMaps&, PersistIpcServerMap& Record) -> HRESULT {
        LVSERVERMAPINFO Map;
        HRESULT Hr = Record.ToInfo(Map);
        return SUCCEEDED(Hr) ? ServerMapRegistry_WriteClassSchemaVersion(
                                   m_baseKey.c_str(), ServerMapRegistry_EntryOf(Map),
                                   Map.Text(SlotClassSchemaVersion).GetText())
                             : Hr;
    });
}
