// The Server object's properties that read and write its record and its
// own members only.
#include "servermap/server.h"

#include "servermap/mapcredentials.h"
#include "servermap/storedcredentials.h"
#include "servermap/weblogon.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/records/itemhandle.h"

namespace {

HRESULT GetSlot(const CServer& server, int slot, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    return server.Map.Text(slot).GetBstr(out);
}

// A NULL string is stored as an empty text, so putting NULL clears the slot. A SetText that fails
// is reported as lack of memory.
HRESULT PutSlot(CServer& server, int slot, BSTR value)
{
    return server.Map.Text(slot).SetText(value != NULL ? value : u"") ? S_OK : E_OUTOFMEMORY;
}

// The values are held unsigned and handed out as LONG with the same bits, so a handle of
// 0x80000000 or more reads as negative and returns unchanged through its putter.
HRESULT GetDword(DWORD value, LONG* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = (LONG)value;
    return S_OK;
}

HRESULT GetBit(WORD word, WORD bit, LONG* out) { return GetDword((word & bit) != 0 ? 1 : 0, out); }

// Only the lowest bit of the value counts. 1 and -1 (VARIANT_TRUE) set the bit, while 0 and 2
// clear it.
WORD WithBit(WORD word, WORD bit, LONG value) { return (value & 1) != 0 ? (WORD)(word | bit) : (WORD)(word & ~bit); }

// Reads the word, changes one bit and writes it back. The data word also holds the map index, so
// the other bits must survive.
HRESULT PutDataBit(CServer& server, WORD bit, LONG value)
{
    server.SetDataWord(WithBit(server.DataWord(), bit, value));
    return S_OK;
}

HRESULT GetText(const WCHAR* text, BSTR* out) { return Bstr_CopyChecked(text != NULL ? text : u"", out); }

HRESULT PutBstr(BSTR& member, BSTR value) { return LvBstr::Assign(member, value) ? S_OK : E_OUTOFMEMORY; }

HRESULT PutString(std::u16string& member, BSTR value)
{
    member = value != NULL ? value : u"";
    return S_OK;
}

// One part of the map's web logon credential, read on a copy of the record
// so that the read changes nothing of the object's own.
enum WebCredentialPart { WebUser, WebDomain, WebPassword, WebName };
// The four parts are read together and one is handed out. The enumerators index Parts, so they
// must stay 0 to 3.
HRESULT GetWebCredentialPart(const CServer& server, WebCredentialPart part, BSTR* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    LVSERVERMAPINFO Copy(server.Map);
    LvBstr Parts[4];
    HRESULT Hr = ReadEntryWebCredential(Copy, Parts[WebUser].Put(), Parts[WebDomain].Put(), Parts[WebPassword].Put(),
                                        Parts[WebName].Put());
    if (SUCCEEDED(Hr)) {
        *out = Parts[part].Detach();
        // A part that is not there comes back as an empty string, so that success does not go with
        // a NULL pointer.
        if (*out == NULL)
            *out = SysAllocString(u"");
        Hr = *out != NULL ? S_OK : E_OUTOFMEMORY;
    }
    // Runs on failure too, so that a password that was read but not asked for does not stay in
    // freed memory. When the password is the part asked for, it was detached above and belongs to
    // the caller.
    WipeBstr(&Parts[WebPassword].Bstr);
    return Hr;
}

// The server path of an item's view address: "lvweb/" for servers from 3
// on (and an unknown version), "lvcgi/lv.py/" before.
const WCHAR* ItemServerPath(const CServer& server)
{
    // The high byte is the major version: 0x0300 gives 3 and takes "lvweb/", 0x0209 gives 2 and
    // takes the older path. 0 means that the version is not known.
    WORD Version = server.Map.Get<WORD>(MapVersion);
    return Version == 0 || (Version >> 8) > 2 ? u"lvweb/" : u"lvcgi/lv.py/";
}

}  // namespace

HRESULT CServer::get_InstanceId(LONG* pVal) { return GetDword(Handle(), pVal); }

// Changes the handle in the record and nothing else. The entry's data arrives with a later Load.
HRESULT CServer::put_InstanceId(LONG newVal)
{
    Map.Set<DWORD>(MapHandle, (DWORD)newVal);
    return S_OK;
}

HRESULT CServer::get_UseProxy(LONG* pVal) { return GetBit(DataWord(), ServerDataUseProxy, pVal); }

// The record packs major and minor into one WORD, while the property spreads them over two: 0x0305
// reads as 0x00030005. With an unknown version the caller gets 0 in *pVal together with
// E_UNEXPECTED.
HRESULT CServer::get_Version(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    WORD Version = Map.Get<WORD>(MapVersion);
    *pVal = (LONG)((DWORD)(Version >> 8) << 16 | (Version & 0xFF));
    return Version != 0 ? S_OK : E_UNEXPECTED;
}

HRESULT CServer::put_Version(LONG newVal)
{
    // Keeps bits 16 to 23 as major and 0 to 7 as minor and drops the others, so 0x00030105 is
    // stored as 0x0305.
    WORD Version = (WORD)((((DWORD)newVal >> 16) & 0xFF) << 8 | ((DWORD)newVal & 0xFF));
    // Tested after packing, so a value whose kept bits are all 0, such as 0x100, is refused as
    // well. Otherwise it would be stored as the mark for an unknown version.
    if (Version == 0)
        return E_INVALIDARG;
    Map.Set<WORD>(MapVersion, Version);
    return S_OK;
}

HRESULT CServer::get_Revision(LONG* pVal) { return GetDword(Map.Get<WORD>(MapRevision), pVal); }

HRESULT CServer::put_Revision(LONG newVal)
{
    // The field has 16 bits: 0x10002 is stored as 2.
    Map.Set<WORD>(MapRevision, (WORD)newVal);
    return S_OK;
}

HRESULT CServer::get_ProtocolScheme(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (SysStringLen(ProtocolScheme) == 0) {
        std::u16string Scheme;
        // A placeholder map gives an empty scheme, as does an address without a colon. An empty
        // result does not count as kept, so the next read tries again.
        if (!(StateWord() & ServerStatePlaceholder)) {
            std::u16string Address = Map.Text(SlotBaseURL).GetText();
            size_t Colon = Address.find(u':');
            if (Colon != std::u16string::npos)
                Scheme = Address.substr(0, Colon);
        }
        if (!LvBstr::Assign(ProtocolScheme, Scheme.c_str()))
            return E_OUTOFMEMORY;
    }
    return GetText(ProtocolScheme, pVal);
}

HRESULT CServer::put_ProtocolScheme(BSTR newVal) { return PutBstr(ProtocolScheme, newVal); }

// This property and the three pairs after it are single bits of the data word. Reads give 0 or 1,
// and writes follow WithBit.
HRESULT CServer::get_WWWAuth(LONG* pVal) { return GetBit(DataWord(), ServerDataWwwAuth, pVal); }
HRESULT CServer::put_WWWAuth(LONG newVal) { return PutDataBit(*this, ServerDataWwwAuth, newVal); }
HRESULT CServer::get_WWWSecure(LONG* pVal) { return GetBit(DataWord(), ServerDataSecureHttp, pVal); }
HRESULT CServer::put_WWWSecure(LONG newVal) { return PutDataBit(*this, ServerDataSecureHttp, newVal); }
HRESULT CServer::get_ProxyAuth(LONG* pVal) { return GetBit(DataWord(), ServerDataProxyAuth, pVal); }
HRESULT CServer::put_ProxyAuth(LONG newVal) { return PutDataBit(*this, ServerDataProxyAuth, newVal); }
// The bit also steers SessionTest: with it set, a stored map is judged by the token text in the
// store and not by its own token and user name.
HRESULT CServer::get_UseWindowsAuth(LONG* pVal) { return GetBit(DataWord(), ServerDataAutoLogon, pVal); }
HRESULT CServer::put_UseWindowsAuth(LONG newVal) { return PutDataBit(*this, ServerDataAutoLogon, newVal); }
// Guest access is in the state word, not the data word. For a stored map without automatic logon,
// SessionTest accepts a missing token when this bit is set.
HRESULT CServer::get_GuestAccess(LONG* pVal) { return GetBit(StateWord(), ServerStateGuest, pVal); }

HRESULT CServer::put_GuestAccess(LONG newVal)
{
    SetStateWord(WithBit(StateWord(), ServerStateGuest, newVal));
    return S_OK;
}

// The options choose the source, and the server name wins when both flags are set.
HRESULT CServer::get_Name(BSTR* pVal)
{
    if (Options & ServerOptNameIsServerName)
        return GetSlot(*this, SlotServerName, pVal);
    if (Options & ServerOptWebLogonCred)
        return GetWebCredentialPart(*this, WebName, pVal);
    return GetSlot(*this, SlotTitle, pVal);
}

// The web logon flag plays no part here. With that flag alone, a put changes the title, while
// get_Name goes on reading the credential's name.
HRESULT CServer::put_Name(BSTR newVal)
{
    return PutSlot(*this, (Options & ServerOptNameIsServerName) ? SlotServerName : SlotTitle, newVal);
}

HRESULT CServer::get_ProxyAddress(BSTR* pVal) { return GetSlot(*this, SlotProxy, pVal); }
HRESULT CServer::put_ProxyAddress(BSTR newVal) { return PutSlot(*this, SlotProxy, newVal); }

HRESULT CServer::get_LumavaultAddress(BSTR* pVal)
{
    if (!(Options & ServerOptServerItem))
        return GetSlot(*this, SlotBaseURL, pVal);
    if (pVal == NULL)
        return E_POINTER;
    WCHAR Handle[96];
    LVXITEM_NumericHandle(FolderTypeWord(), Map.Get<DWORD>(MapFolderHandle)).Format(Handle, NULL, 96);
    std::u16string Address = Map.Text(SlotBaseURL).GetText();
    Address += ItemServerPath(*this);
    Address += u"View/";
    Address += Handle;
    return GetText(Address.c_str(), pVal);
}

HRESULT CServer::put_LumavaultAddress(BSTR newVal)
{
    if (!(Options & ServerOptServerItem))
        return PutSlot(*this, SlotBaseURL, newVal);
    std::u16string Address = newVal != NULL ? newVal : u"";
    // Searches for the path that fits the present version, so the version has to be put first. If
    // the path is not found, the address is stored whole.
    size_t Path = Address.find(ItemServerPath(*this));
    if (Path != std::u16string::npos)
        Address.resize(Path);
    return Map.Text(SlotBaseURL).SetText(Address.c_str()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CServer::get_UserName(BSTR* pVal)
{
    if (Options & ServerOptWebLogonCred)
        return GetWebCredentialPart(*this, WebUser, pVal);
    return GetSlot(*this, SlotUserName, pVal);
}

HRESULT CServer::put_UserName(BSTR newVal) { return PutSlot(*this, SlotUserName, newVal); }

HRESULT CServer::get_Domain(BSTR* pVal)
{
    if (Options & ServerOptWebLogonCred)
        return GetWebCredentialPart(*this, WebDomain, pVal);
    return GetSlot(*this, SlotDomain, pVal);
}

HRESULT CServer::put_Domain(BSTR newVal) { return PutSlot(*this, SlotDomain, newVal); }

// With ServerOptNameIsServerName the member is refreshed from the map before it is returned. The
// result of that read is not checked, and a web logon credential, if that option is set too, still
// takes precedence for the answer.
HRESULT CServer::get_Password(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (Options & ServerOptNameIsServerName)
        ReadMapPassword(Map, &Password, FALSE);
    if (Options & ServerOptWebLogonCred)
        return GetWebCredentialPart(*this, WebPassword, pVal);
    return GetText(Password, pVal);
}

HRESULT CServer::put_Password(BSTR newVal)
{
    // The copy is made before the old password is wiped. A failed allocation thus leaves the old
    // one in place, and a caller may pass the member's own string. NULL clears the password.
    BSTR Copy = newVal != NULL ? SysAllocString(newVal) : NULL;
    if (newVal != NULL && Copy == NULL)
        return E_OUTOFMEMORY;
    WipeBstr(&Password);
    Password = Copy;
    return S_OK;
}

HRESULT CServer::get_OwnerHwnd(LONG* pVal) { return GetDword(OwnerHwnd, pVal); }

HRESULT CServer::put_OwnerHwnd(LONG newVal)
{
    OwnerHwnd = (DWORD)newVal;
    return S_OK;
}

HRESULT CServer::get_Options(LONG* pVal) { return GetDword(Options, pVal); }

// Replaces the whole set of flags. The new flags act from the next call on, including where
// get_Name, get_Password and the address properties read from.
HRESULT CServer::put_Options(LONG newVal)
{
    Options = (DWORD)newVal;
    return S_OK;
}

HRESULT CServer::get_Param(LONG* pVal) { return GetDword(Param, pVal); }

HRESULT CServer::put_Param(LONG newVal)
{
    Param = (DWORD)newVal;
    return S_OK;
}

HRESULT CServer::get_IsSelected(LONG* pVal) { return GetDword(IsSelected, pVal); }

HRESULT CServer::put_IsSelected(LONG newVal)
{
    IsSelected = (DWORD)newVal;
    return S_OK;
}

HRESULT CServer::get_DBAccessToken(LONG* pVal) { return GetDword(DBAccessToken, pVal); }

HRESULT CServer::put_DBAccessToken(LONG newVal)
{
    DBAccessToken = (DWORD)newVal;
    return S_OK;
}

HRESULT CServer::get_FolderHandle(LONG* pVal) { return GetDword(Map.Get<DWORD>(MapFolderHandle), pVal); }

HRESULT CServer::put_FolderHandle(LONG newVal)
{
    Map.Set<DWORD>(MapFolderHandle, (DWORD)newVal);
    return S_OK;
}

HRESULT CServer::get_FolderType(SHORT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (SHORT)FolderTypeWord();
    return S_OK;
}

HRESULT CServer::put_FolderType(SHORT newVal)
{
    Map.Set<WORD>(MapFolderType, (WORD)newVal);
    return S_OK;
}

HRESULT CServer::get_HostServer(LONG* pVal) { return GetDword(HostHandle(), pVal); }

// The handle names the map that OpenHostServer loads. 0 means no host, which it answers with -2.
HRESULT CServer::put_HostServer(LONG newVal)
{
    Map.Set<DWORD>(MapHostHandle, (DWORD)newVal);
    return S_OK;
}

HRESULT CServer::get_MapIndex(SHORT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (SHORT)MapIndexOf();
    return S_OK;
}

HRESULT CServer::put_MapIndex(SHORT newVal)
{
    // Index and flags share the data word, so the mask is applied on both sides: the flags stay,
    // and index bits beyond the mask are dropped instead of running into them.
    SetDataWord((WORD)((DataWord() & ~ServerDataMapIndex) | ((WORD)newVal & ServerDataMapIndex)));
    return S_OK;
}

HRESULT CServer::get_CustomPropName(BSTR* pVal) { return GetText(CustomPropName.c_str(), pVal); }
// Changes the object alone. The pair reaches the registry when Save calls WriteCustomPair, and a
// later Load reads it back.
HRESULT CServer::put_CustomPropName(BSTR newVal) { return PutString(CustomPropName, newVal); }
HRESULT CServer::get_CustomPropValue(BSTR* pVal) { return GetText(CustomPropValue.c_str(), pVal); }
HRESULT CServer::put_CustomPropValue(BSTR newVal) { return PutString(CustomPropValue, newVal); }
