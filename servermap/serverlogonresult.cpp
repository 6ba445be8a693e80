// What a gateway logon that the server accepted leaves in the map.
#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/wstring.h"

#include <cwctype>

namespace {

// Both strings must end together: "ann" against "anna" stops at i = 3, where b still has a letter,
// and gives false.
bool EqualIgnoringCase(const std::u16string& a, const WCHAR* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; i++)
        if (towlower(a[i]) != towlower(b[i]))
            return false;
    return i == a.size() && b[i] == 0;
}

WORD WithBit(WORD word, WORD bit, bool on) { return on ? (WORD)(word | bit) : (WORD)(word & ~bit); }

}  // namespace

// Copies the gateway's answer into the map and saves the map only if something lasting differs. A
// new token or user handle alone causes no save.
void CServer::TakeLogonResult(const GatewayLogonResult& result)
{
    LvBstr Token(result.token.c_str());
    put_AuthToken(Token.Get());
    put_UserHandle((LONG)result.userHandle);
    bool Changed = false;
    LONG Version = 0, Revision = 0;
    get_Version(&Version);
    get_Revision(&Revision);
    // A version of 0 leaves the map's version as it is; a revision of 0 is taken like any other.
    if (result.version != 0 && (DWORD)Version != result.version) {
        Changed = SUCCEEDED(put_Version((LONG)result.version)) || Changed;
    }
    if ((DWORD)Revision != result.revision) {
        put_Revision((LONG)result.revision);
        Changed = true;
    }

    LONG Flags = 0;
    get_SessionFlags(&Flags);
    if ((DataWord() & (ServerDataWwwAuth | ServerDataAutoLogon)) && !result.userName.empty()) {
        WString Guest;
        Guest.LoadModuleResourceText(5462);
        if (result.userName != Guest.GetText()) {
            LvBstr Current;
            get_UserName(Current.Put());
            if (!EqualIgnoringCase(result.userName, Current.Get() != NULL ? Current.Get() : u"")) {
                LvBstr Name(result.userName.c_str());
                put_UserName(Name.Get());
                Changed = true;
            }
        }
    }

    WORD Data = DataWord(), State = StateWord();
    // These two bits are set before the comparison below, so a change in them alone does not lead
    // to a save.
    Data = WithBit(Data, ServerDataUseXml, (result.gatewayMode & 0x80) != 0);
    State = WithBit(State, ServerStateReadOnly, (result.gatewayMode & 0x100) != 0);
    WORD NewData = WithBit(Data, ServerDataWwwAuth, (result.capabilityFlags & 0x40) != 0);
    NewData = WithBit(NewData, ServerDataProxyAuth, (result.capabilityFlags & 0x1000) != 0);
    // Moves bits 8 to 11 of the flags to bits 4 to 7 of the state word: 0x0640 holds method 6,
    // which is stored as 0x60.
    WORD NewState = (WORD)((State & ~ServerStateWebAuthMethod) | (((result.capabilityFlags >> 8) & 0xF) << 4));
    if (NewData != Data || NewState != State)
        Changed = true;
    // Cleared after the comparison, so the end of the logged-out state is not in itself a reason
    // to save.
    NewState &= (WORD)~ServerStateLoggedOut;
    put_SessionFlags((LONG)((DWORD)NewState << 16 | NewData));
    // A new lifetime is saved too: the store's copy is the one it is read from.
    if (Map.Get<DWORD>(MapSessLife) != result.sessionLifetime)
        Changed = true;
    put_ConnectionParam(LVCONNECTIONPARAMID_SESSIONLIFETIME, (LONG)result.sessionLifetime);

    if (!Changed || ProtectionToken != 0 || !SyncsStore())
        return;
    DWORD Token32 = 0;
    if (FAILED(ServerMapStore->Protect(&Token32)) || Token32 == 0)
        return;
    DWORD SavedToken = DBAccessToken;
    // Save has to run under the token just obtained, so it stands in for the object's own and is
    // swapped back before Unprotect.
    DBAccessToken = Token32;
    LONG Saved = 0;
    Save(&Saved);
    DBAccessToken = SavedToken;
    ServerMapStore->Unprotect(Token32);
}
