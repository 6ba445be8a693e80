// IServer::ConnectionParam: one connection parameter by its id, an
// LVCONNECTIONPARAMID taken as a LONG since a caller may send any number.
// Most ids are single bits of the map's State and Data words and their high
// halves; the rest are read from the record, the store or the preferences.
#include "servermap/server.h"

#include "servermap/logonmode.h"
#include "servermap/mapstore.h"

#include "support/comerror.h"

namespace {

// Reads and writes one connection parameter by number. Both methods look the id up in a table of
// bit fields over four 16-bit words of the map record, then in a switch for the values kept
// elsewhere; a write checks a table of refusals before either. The enumerators index WordOffsets,
// so the two must keep the same order. Session lifetime and last logon time are refreshed from the
// store on a read, while a write changes the map record alone, so the next successful store read
// replaces the written value.
enum ParamWord { WordState, WordData, WordStateHigh, WordDataHigh };

// A parameter that is a bit (or a field) of one of the four words. put
// stores bit 0 of the value (a field: its low bits) unless it is read-only.
struct BitParam {
    LONG Id;
    ParamWord Word;
    // Must have at least one bit set, because MaskShift looks for one without a limit.
    WORD Mask;
    bool ReadOnly;
};

// Id 31 covers the high byte of its word; reads shift it down to 0 to 255.
constexpr BitParam BitParams[] = {
    {LVCONNECTIONPARAMID_WWWAUTHMETHOD, WordState, ServerStateWebAuthMethod, false},
    {LVCONNECTIONPARAMID_WWWAUTH, WordData, ServerDataWwwAuth, false},
    {LVCONNECTIONPARAMID_PROXYAUTH, WordData, ServerDataProxyAuth, false},
    {LVCONNECTIONPARAMID_USEPROXY, WordData, ServerDataUseProxy, false},
    {LVCONNECTIONPARAMID_USEXML, WordData, ServerDataUseXml, false},
    {LVCONNECTIONPARAMID_SECUREHTTP, WordData, ServerDataSecureHttp, true},
    {LVCONNECTIONPARAMID_AUTOLOGON, WordData, ServerDataAutoLogon, false},
    {LVCONNECTIONPARAMID_DISCONNECTED, WordState, ServerStateDisconnected, false},
    {LVCONNECTIONPARAMID_LOGGEDOUT, WordState, ServerStateLoggedOut, false},
    {LVCONNECTIONPARAMID_READONLY, WordState, ServerStateReadOnly, false},
    {LVCONNECTIONPARAMID_FORCELOGOUT, WordState, ServerStateForceLogout, false},
    {LVCONNECTIONPARAMID_MAP_INDEX, WordData, ServerDataMapIndex, true},
    {LVCONNECTIONPARAMID_MAP_PEER, WordState, ServerStatePeer, false},
    {LVCONNECTIONPARAMID_MAP_GUEST, WordState, ServerStateGuest, false},
    {LVCONNECTIONPARAMID_MAP_LOCKED, WordState, ServerStateLocked, false},
    {LVCONNECTIONPARAMID_MAP_ORPHANED, WordState, ServerStateOrphaned, false},
    {LVCONNECTIONPARAMID_KVT_QUERIEDITEM, WordState, ServerStateQueriedItem, false},
    {LVCONNECTIONPARAMID_KVT_HASLVXINFO, WordState, ServerStateHasLvxInfo, false},
    {LVCONNECTIONPARAMID_KVT_RESERVED, WordState, ServerStatePlaceholder, false},
    {LVCONNECTIONPARAMID_EXTENDEDPERMS, WordDataHigh, 0x0001, false},
    {30, WordDataHigh, 0x0004, false},
    {31, WordStateHigh, 0xFF00, false},
};

constexpr DWORD WordOffsets[] = {MapStateLow, MapDataLow, MapStateHigh, MapDataHigh};

// The first entry with the id wins. Null is no error here: it sends the caller on to its own
// switch.
const BitParam* FindBitParam(LONG id)
{
    for (const BitParam& Param : BitParams)
        if (Param.Id == id)
            return &Param;
    return nullptr;
}

// The lowest set bit of a mask, which a field's value is shifted by.
int MaskShift(WORD mask)
{
    int Shift = 0;
    // Stops at 2 for 0x0004 and at 8 for 0xFF00.
    while (!((mask >> Shift) & 1))
        Shift++;
    return Shift;
}

// Removing the lowest set bit leaves nothing if it was the only one: 0x0004 & 0x0003 is 0, but
// 0xFF00 & 0xFEFF is 0xFE00.
bool IsSingleBit(WORD mask) { return (mask & (mask - 1)) == 0; }

// The parameters whose put is refused, and with what.
struct RefusedParam {
    LONG Id;
    HRESULT Answer;
};
// All but the last of these can still be read; get_ConnectionParam has no case for
// LVCONNECTIONPARAMID_CUSTOMLOGINMETHOD and answers E_INVALIDARG as well.
constexpr RefusedParam RefusedPuts[] = {
    {LVCONNECTIONPARAMID_PROXYAUTHMETHOD, E_NOTIMPL},
    {LVCONNECTIONPARAMID_MAP_LOGONCOUNT, E_FAIL},
    {LVCONNECTIONPARAMID_KVT_MAXMAPS, E_FAIL},
    {LVCONNECTIONPARAMID_KVT_LOGONMODE, E_FAIL},
    {LVCONNECTIONPARAMID_KVT_SAVEWEBLOGON, E_FAIL},
    {LVCONNECTIONPARAMID_CUSTOMLOGINMETHOD, E_INVALIDARG},
};

}  // namespace

HRESULT CServer::get_ConnectionParam(LONG paramId, LONG* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    if (const BitParam* Param = FindBitParam(paramId)) {
        // With id 31 a word of 0x1234 gives 0x12; a single-bit mask gives 0 or 1.
        WORD Word = Map.Get<WORD>(WordOffsets[Param->Word]);
        *pVal = (LONG)((Word & Param->Mask) >> MaskShift(Param->Mask));
        return S_OK;
    }
    DWORD Value = 0;
    switch (paramId) {
    // Nothing is written for this id, so the caller gets what Lv_OutParam left in pVal.
    case LVCONNECTIONPARAMID_PROXYAUTHMETHOD: return S_OK;
    case LVCONNECTIONPARAMID_MAP_LOGONCOUNT: *pVal = Map.Get<SHORT>(MapLogonCount); return S_OK;
    case LVCONNECTIONPARAMID_KVT_MAXMAPS: *pVal = (LONG)ServerMaxMaps; return S_OK;
    case LVCONNECTIONPARAMID_KVT_LOGONMODE: *pVal = (LONG)GetLogonMode(); return S_OK;
    case LVCONNECTIONPARAMID_SESSIONLIFETIME:
        // If the store gives no value, the map's own copy stays as it was and is the answer.
        if (SUCCEEDED(ServerMapStore->GetEntryValue(Handle(), EntryValueSessLife, &Value)))
            Map.Set<DWORD>(MapSessLife, Value);
        *pVal = (LONG)Map.Get<DWORD>(MapSessLife);
        return S_OK;
    case LVCONNECTIONPARAMID_LASTLOGONTIME:
        // The 32-bit store value is widened with its sign, so 0x80000000 and above turn negative
        // in the 64-bit field. The answer below takes the low 32 bits and is the same either way.
        if (SUCCEEDED(ServerMapStore->GetEntryValue(Handle(), EntryValueLastLogon, &Value)))
            Map.Set<LONGLONG>(MapLastLogonTime, (LONGLONG)(LONG)Value);
        *pVal = (LONG)(DWORD)Map.Get<LONGLONG>(MapLastLogonTime);
        return S_OK;
    case LVCONNECTIONPARAMID_MAPDATAVERSION: *pVal = (LONG)Map.Get<DWORD>(MapDataVersionOffset); return S_OK;
    case LVCONNECTIONPARAMID_KVT_SAVEWEBLOGON: *pVal = 1; return S_OK;
    case LVCONNECTIONPARAMID_TASKCONTROLFLAGS: *pVal = (LONG)TaskControlFlags; return S_OK;
    case 32: *pVal = (LONG)ConnectionParam32; return S_OK;
    default: return E_INVALIDARG;
    }
}

HRESULT CServer::put_ConnectionParam(LONG paramId, LONG newVal)
{
    // Comes first so that these ids get their own codes; without it they would all end in the
    // switch's E_INVALIDARG.
    for (const RefusedParam& Refused : RefusedPuts)
        if (Refused.Id == paramId)
            return Refused.Answer;
    if (const BitParam* Param = FindBitParam(paramId)) {
        if (Param->ReadOnly)
            return E_FAIL;
        DWORD Offset = WordOffsets[Param->Word];
        // A single bit looks at bit 0 of newVal only, so 2 clears it and -1 sets it. A field keeps
        // what fits under its mask: for id 31, 0x123 becomes 0x2300 and the leading 1 is dropped.
        WORD Bits = IsSingleBit(Param->Mask) ? (WORD)((newVal & 1) != 0 ? Param->Mask : 0)
                                              : (WORD)(((DWORD)newVal << MaskShift(Param->Mask)) & Param->Mask);
        // The other bits of the word belong to other parameters, so they are merged back
        // unchanged.
        Map.Set<WORD>(Offset, (WORD)((Map.Get<WORD>(Offset) & ~Param->Mask) | Bits));
        return S_OK;
    }
    switch (paramId) {
    case LVCONNECTIONPARAMID_SESSIONLIFETIME: Map.Set<DWORD>(MapSessLife, (DWORD)newVal); return S_OK;
    case LVCONNECTIONPARAMID_LASTLOGONTIME: Map.Set<LONGLONG>(MapLastLogonTime, (LONGLONG)newVal); return S_OK;
    case LVCONNECTIONPARAMID_MAPDATAVERSION: Map.Set<DWORD>(MapDataVersionOffset, (DWORD)newVal); return S_OK;
    case LVCONNECTIONPARAMID_TASKCONTROLFLAGS: TaskControlFlags = (DWORD)newVal; return S_OK;
    case 32: ConnectionParam32 = (DWORD)newVal; return S_OK;
    default: return E_INVALIDARG;
    }
}
