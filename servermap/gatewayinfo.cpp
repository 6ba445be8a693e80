// The server information a map is created or refreshed with, the rule for
// automatic logon with the Windows account, and the web credentials the
// Windows credential store holds for a map.
#include "servermap/gateway.h"

#include "servermap/server.h"
#include "servermap/serverstream.h"

#include "cred/cred.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"
#include "servermap/weblogon.h"

#include <cwctype>
#include <vector>

namespace {

// Win32 error 1168, ERROR_NOT_FOUND, in HRESULT form.
constexpr HRESULT NotFound = (HRESULT)0x80070490;

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (towlower(a[i]) != towlower(b[i]))
            return false;
    return true;
}

// The size test comes first, so a text shorter than the prefix is simply no match; an empty prefix
// matches every text.
bool StartsIgnoringCase(const std::u16string& text, const std::u16string& prefix)
{
    return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Copied with truncation to 79 characters and a terminator.
void CopyField(WCHAR (&field)[80], const std::u16string& text)
{
    size_t Length = text.size() < 79 ? text.size() : 79;
    for (size_t i = 0; i < Length; i++)
        field[i] = text[i];
    field[Length] = 0;
}

// The texts of a VARIANT that holds a string array (or one string); an
// empty entry names nothing.
std::vector<std::u16string> TextsOf(const VARIANT* value)
{
    // Null, empty and unsupported variants all give an empty list, which AutoLoginAllowed reads as
    // a server that names no domains.
    std::vector<std::u16string> Out;
    if (value == NULL)
        return Out;
    if (value->vt == VT_BSTR) {
        if (value->bstrVal != NULL && *value->bstrVal != 0)
            Out.push_back(value->bstrVal);
        return Out;
    }
    if ((value->vt & VT_ARRAY) == 0 || value->parray == NULL)
        return Out;
    SAFEARRAY* Array = value->parray;
    // The start values describe an empty range, so the loop does not run if neither bound can be
    // read.
    LONG Lower = 0, Upper = -1;
    SafeArrayGetLBound(Array, 1, &Lower);
    SafeArrayGetUBound(Array, 1, &Upper);
    for (LONG i = Lower; i <= Upper; i++) {
        if ((value->vt & ~VT_ARRAY) == VT_BSTR) {
            // SafeArrayGetElement hands out a copy of the string, which must be freed on every
            // pass, including for entries that are not kept. SysFreeString accepts null.
            BSTR Text = NULL;
            if (SUCCEEDED(SafeArrayGetElement(Array, &i, &Text)) && Text != NULL && *Text != 0)
                Out.push_back(Text);
            SysFreeString(Text);
        } else if ((value->vt & ~VT_ARRAY) == VT_VARIANT) {
            VARIANT Element;
            VariantInit(&Element);
            if (SUCCEEDED(SafeArrayGetElement(Array, &i, &Element)) && Element.vt == VT_BSTR &&
                Element.bstrVal != NULL && *Element.bstrVal != 0)
                Out.push_back(Element.bstrVal);
            VariantClear(&Element);
        }
    }
    return Out;
}

// The comma-separated list, blanks around entries dropped.
std::vector<std::u16string> ListEntries(const std::u16string& list)
{
    std::vector<std::u16string> Out;
    size_t Start = 0;
    // The "<=" allows a start at the very end, after a trailing comma or for an empty list; substr
    // is valid there and gives an empty entry, which is dropped. " corp , ,lab," yields "corp" and
    // "lab".
    while (Start <= list.size()) {
        size_t Comma = list.find(u',', Start);
        std::u16string Entry = list.substr(Start, Comma == std::u16string::npos ? std::u16string::npos : Comma - Start);
        while (!Entry.empty() && Entry.front() == u' ')
            Entry.erase(0, 1);
        while (!Entry.empty() && Entry.back() == u' ')
            Entry.pop_back();
        if (!Entry.empty())
            Out.push_back(Entry);
        if (Comma == std::u16string::npos)
            break;
        Start = Comma + 1;
    }
    return Out;
}

std::u16string MachineAutoLoginList()
{
    // The buffer starts zeroed and the default is empty, so a machine without the value lists no
    // domain and automatic logon stays off.
    WCHAR List[257] = {0};
    RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network")
        .QueryStringOrEmpty(u"AutoLoginDomains", 257, List);
    return List;
}

std::u16string WindowsUserName()
{
    WCHAR Name[81] = {0};
    DWORD Length = 81;
    if (!GetUserNameW(Name, &Length))
        Name[0] = 0;
    return Name;
}

HRESULT PutItemLong(IItemObj* item, const WCHAR* name, LONG value)
{
    LvBstr Name(name);
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = value;
    return item->put_CustomProp(Name.Get(), 5, Value);
}

// A property of the item read into *out (the caller clears it).
HRESULT GetItemProp(IItemObj* item, const WCHAR* name, LONG type, VARIANT* out)
{
    LvBstr Name(name);
    VariantInit(out);
    return item->get_CustomProp(Name.Get(), type, out);
}

LONG ItemLong(IItemObj* item, const WCHAR* name, LONG missing)
{
    VARIANT Value;
    LONG Out = missing;
    // VT_EMPTY is tested separately because VariantChangeType would turn it into 0 and hide that
    // the property is missing. A text "30" converts to 30; a text that is no number gives the
    // caller's default.
    if (SUCCEEDED(GetItemProp(item, name, 5, &Value)) && Value.vt != VT_EMPTY &&
        SUCCEEDED(VariantChangeType(&Value, &Value, 0, VT_I4)))
        Out = Value.lVal;
    VariantClear(&Value);
    return Out;
}

}  // namespace

bool AutoLoginAllowed(bool serverAutoLogin, bool machineListed, const VARIANT* serverDomains,
                      const std::u16string& realm)
{
    // The machine's list is a precondition that no server answer can replace. An empty realm is
    // refused as well, since there is then nothing to compare with either list.
    if (!serverAutoLogin || !machineListed || realm.empty())
        return false;
    std::vector<std::u16string> Domains = TextsOf(serverDomains);
    if (Domains.empty())
        return true;
    // With no ':' in the entry, find gives npos and the whole entry is compared; "CORP:x" matches
    // realm "corp".
    for (const std::u16string& Entry : Domains)
        if (SameIgnoringCase(Entry.substr(0, Entry.find(u':')), realm))
            return true;
    return false;
}

int CGateway::IsAutoLoginDomainListed(const ServerMapRecord& info)
{
    // The realm must already be in the record, so ReadLogonInfo has to run before this. An empty
    // realm never matches, because ListEntries returns no empty entries.
    std::u16string Realm = info.webRealm;
    for (const std::u16string& Entry : ListEntries(MachineAutoLoginList()))
        if (SameIgnoringCase(Entry, Realm))
            return 1;
    return 0;
}

// Asks the handler for the web logon it used and copies it into the record. With fewer than three
// values the record stays unchanged although the result may still be a success, so callers must
// cope with empty fields.
HRESULT CGateway::ReadLogonInfo(ServerMapRecord& info)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    LONG Count = 0, Status = 0;
    VARIANT Names, Values, Displays;
    VariantInit(&Names);
    VariantInit(&Values);
    VariantInit(&Displays);
    HRESULT Hr = handler->GetPropsObsolete(&Count, &Names, &Values, &Displays, 3, -1, NULL, NULL, NULL, &Status);
    if (SUCCEEDED(Hr) && Count > 2 && Values.vt == VT_BSTR && Values.bstrVal != NULL) {
        std::vector<std::u16string> Texts;
        // The values come in one BSTR, separated by null characters, so its end must come from
        // SysStringLen; a plain string length would stop after the first value. "m\0ann\0pw" gives
        // three texts, each step moving past the text and its separator.
        const WCHAR* At = Values.bstrVal;
        const WCHAR* End = At + SysStringLen(Values.bstrVal);
        while (At < End && (LONG)Texts.size() < Count) {
            std::u16string Text(At);
            At += Text.size() + 1;
            Texts.push_back(Text);
        }
        // Pads with empty texts when the block held fewer values than Count announced, which makes
        // each index below Count valid. The order is method name, user, password, realm, host.
        Texts.resize((size_t)Count);
        CopyField(info.webUser, Texts[1]);
        CopyField(info.webPassword, Texts[2]);
        if (Count > 3) {
            CopyField(info.webRealm, Texts[3]);
            if (Count > 4)
                CopyField(info.webHost, Texts[4]);
            info.wwwAuthMethod = WebAuthMethodFromName(Texts[0].c_str());
        }
        // One of the texts is the password, so these copies and the BSTR they came from are zeroed
        // before release; the record keeps its own copy.
        for (std::u16string& Text : Texts)
            ZeroSecret(Text.data(), Text.size() * sizeof(char16_t));
    }
    if (Values.vt == VT_BSTR && Values.bstrVal != NULL)
        ZeroSecret(Values.bstrVal, SysStringLen(Values.bstrVal) * sizeof(WCHAR));
    VariantClear(&Names);
    VariantClear(&Values);
    VariantClear(&Displays);
    return Hr;
}

// Fetches the "Server" item, writes version, token and lifetime to the map, then settles the logon
// mode and whether Windows logon is allowed. The order matters: the access data must be prepared
// before the fetch, and the realm must be read before the domain lists are checked.
HRESULT CGateway::GetServerInfo(ServerMapRecord& info, VARIANT* domainsOut)
{
    CServer* Server = ServerObjectOf(server);
    if (handler == NULL || Server == NULL)
        return E_UNEXPECTED;
    LvComPtr<IDispatch> Dispatch;
    LvBstr Handle(u"Server");
    HRESULT Hr = server->CreateObject(Handle.Get(), Dispatch.Put());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IItemObj> Item;
    if (Dispatch.Get() == NULL || FAILED(Dispatch->QueryInterface(IID_IItemObj, Item.PutVoid())))
        return E_NOINTERFACE;
    LONG Options = 0, Flags = 0;
    server->get_Options(&Options);
    server->get_SessionFlags(&Flags);
    Hr = PrepareAccessData((DWORD)Options, (WORD)Flags, (WORD)((DWORD)Flags >> 16), NULL);
    if (FAILED(Hr))
        return Hr;
    // Put on the item ahead of the fetch; if the reply brings no lifetime, the value read back
    // below is this 0.
    PutItemLong(Item.Get(), u"time_interval_for_inactive_sessions", 0);
    PutItemLong(Item.Get(), u"isthreepermissionmode", 1);

    Hr = GetProps(1, (LONG)0xE00009E6, Dispatch.Get(), &status);
    handler->GetLastError(&error);
    // A nonzero status also resets the map's stored version to 0 before failing. A success code
    // other than S_OK with status 0 is reported as E_FAIL, so a caller never takes it for filled
    // data.
    if (Hr != S_OK || status != 0) {
        if (status != 0) {
            Server->Map.Set<WORD>(MapVersion, 0);
            return E_FAIL;
        }
        return FAILED(Hr) ? Hr : E_FAIL;
    }

    LONG Mode = 0;
    GetMode(&Mode);
    DWORD Version = 0, Revision = 0;
    GetServerVersion(&Version, &Revision);
    LONG Lifetime = ItemLong(Item.Get(), u"time_interval_for_inactive_sessions", 0);
    info.clockOffset = GetServerTimeOffset();

    LvComPtr<IDispatch> AccessDispatch;
    LvComPtr<ILVAccessData> Access;
    if (FAILED(handler->get_LVAccessData(AccessDispatch.Put())) || AccessDispatch.Get() == NULL ||
        FAILED(AccessDispatch->QueryInterface(IID_ILVAccessData, Access.PutVoid())))
        return E_UNEXPECTED;
    LONG Capabilities = 0;
    Access->get_CapabilityFlags(&Capabilities);
    LvBstr Token;
    Access->get_AuthToken(Token.Put());
    VARIANT AutoLogin;
    bool ServerAutoLogin = false;
    if (SUCCEEDED(GetItemProp(Item.Get(), u"auto_login", 4, &AutoLogin)) && AutoLogin.vt != VT_EMPTY &&
        SUCCEEDED(VariantChangeType(&AutoLogin, &AutoLogin, 0, VT_BOOL)))
        ServerAutoLogin = AutoLogin.boolVal != VARIANT_FALSE;
    VariantClear(&AutoLogin);
    VARIANT_BOOL ReadOnly = VARIANT_FALSE;
    if (SUCCEEDED(Item->get_IsReadOnly(&ReadOnly)) && ReadOnly != VARIANT_FALSE)
        Capabilities |= 0x20;

    // The authentication kind sits in bits 8 to 11: capabilities 0x0640 give kind 6, and since bit
    // 0x40 is set too, AutoMode becomes 3 even without the server's auto_login.
    DWORD Kind = ((DWORD)Capabilities >> 8) & 0xF;
    DWORD AutoMode = 0;
    // With auto_login on, kinds 1 and 6 fix the mode at 2 and 3, and for the rest mode bit
    // 0x100000 chooses between 2 and 1. Without it, bit 0x40 gives the same two modes, but other
    // kinds get 0.
    if (ServerAutoLogin)
        AutoMode = Kind == 1 ? 2 : Kind == 6 ? 3 : (Mode & 0x100000) ? 2 : 1;
    else if (Capabilities & 0x40)
        AutoMode = Kind == 1 ? 2 : Kind == 6 ? 3 : 0;

    // A version of 0 means none could be read, so the map keeps the one it has.
    if (Version != 0)
        server->put_Version((LONG)Version);
    server->put_Revision((LONG)Revision);
    server->put_AuthToken(Token.Get());
    server->put_ConnectionParam(LVCONNECTIONPARAMID_SESSIONLIFETIME, Lifetime);

    info.sessionLifetime = (DWORD)Lifetime;
    info.wwwAuthMethod = Kind;
    info.wwwAuth = Kind != 0;
    info.proxyAuth = (Capabilities & 0x1000) != 0;
    info.serverReadOnly = (Capabilities & 0x20) != 0;

    // Mode 2 takes the user name from the web logon for kinds 4, 5 and 8. Kind 1 does the same but
    // falls back on the Windows account, and the remaining kinds use the Windows account directly.
    if (AutoMode == 2 && (Kind == 4 || Kind == 5 || Kind == 8)) {
        if (SUCCEEDED(ReadLogonInfo(info)))
            CopyField(info.userName, info.webUser);
    } else if (AutoMode == 2 && Kind == 1) {
        if (SUCCEEDED(ReadLogonInfo(info))) {
            CopyField(info.userName, info.webUser);
            // With an empty web user and Windows account "ann", the first test fills webUser and
            // the second carries it over, so both fields end as "ann".
            if (info.webUser[0] == 0)
                CopyField(info.webUser, WindowsUserName());
            if (info.userName[0] == 0)
                CopyField(info.userName, info.webUser);
        }
    } else if (AutoMode == 2) {
        CopyField(info.userName, WindowsUserName());
    } else if (AutoMode == 1 || AutoMode == 3) {
        if (SUCCEEDED(ReadLogonInfo(info))) {
            CopyField(info.userName, info.webUser);
            // ReadLogonInfo may have replaced the method with 0 from the name it was given; the
            // kind from the capabilities is then put back.
            if (info.wwwAuthMethod == 0 && Kind != 0) {
                info.wwwAuthMethod = Kind;
                info.wwwAuth = 1;
            }
        }
    }

    // A choice already made in the record overrides the server: the rule below then yields false,
    // and both the record and the map get Windows logon switched off. The names read above stay.
    if (info.autoLoginChosen) {
        ServerAutoLogin = false;
        AutoMode = 0;
    }
    VARIANT Domains;
    GetItemProp(Item.Get(), u"domains", 1, &Domains);
    // Runs after the branches above because it compares info.webRealm, which ReadLogonInfo fills.
    bool Allowed = AutoLoginAllowed(ServerAutoLogin, IsAutoLoginDomainListed(info) != 0, &Domains, info.webRealm);
    VariantClear(&Domains);

    VARIANT Site;
    // -1 stands for a missing or unknown level and is also the result for texts other than the
    // three names.
    info.siteAccess = -1;
    if (SUCCEEDED(GetItemProp(Item.Get(), u"site_access", 1, &Site)) && Site.vt == VT_BSTR && Site.bstrVal != NULL) {
        std::u16string Level = Site.bstrVal;
        info.siteAccess = SameIgnoringCase(Level, u"guest") ? 0
                          : SameIgnoringCase(Level, u"user") ? 1
                          : SameIgnoringCase(Level, u"admin") ? 2
                                                              : -1;
    }
    VariantClear(&Site);
    info.autoLogon = Allowed ? 1 : 0;
    info.autoLoginType = AutoMode;
    server->put_UseWindowsAuth(Allowed ? 1 : 0);

    if (Version >= 0x30000 && domainsOut != NULL) {
        // GetItemProp initializes its output without freeing it, so the old content is cleared
        // here first. The caller must therefore pass an initialized VARIANT.
        VariantClear(domainsOut);
        GetItemProp(Item.Get(), u"domains", 1, domainsOut);
    }
    return S_OK;
}

HRESULT CGateway::FindWebCredential(const WCHAR* address, std::u16string& domain, std::u16string& user,
                                    std::u16string& password, std::u16string& target, std::u16string& realm)
{
    WCHAR Host[129] = {0};
    Url_Split(address != NULL ? address : u"", NULL, Host, NULL);
    // The host name, without the port.
    std::u16string Target = Host;
    // The port is cut off because target names are compared with the bare host: "host:8080" looks
    // for "host".
    Target = Target.substr(0, Target.find(u':'));
    // Domain "corp" and user "ann" must equal the stored "corp\ann"; the domain alone matches
    // names starting with "corp\"; the user alone must equal the whole stored name. With both
    // empty, any name matches.
    std::u16string Pattern = domain.empty() ? u"" : domain + u"\\";
    Pattern += user;
    DWORD Count = 0;
    PCREDENTIALW* List = NULL;
    if (!CredEnumerateW(NULL, 0, &Count, &List))
        return GetLastError() == ERROR_NOT_FOUND ? NotFound : E_FAIL;
    HRESULT Result = NotFound;
    for (DWORD i = 0; i < Count; i++) {
        const CREDENTIALW* C = List[i];
        if (C->Type != CRED_TYPE_GENERIC || C->TargetName == NULL || !SameIgnoringCase(C->TargetName, Target))
            continue;
        std::u16string Stored = C->UserName != NULL ? C->UserName : u"";
        bool Matches = Pattern.empty() || (user.empty() ? StartsIgnoringCase(Stored, Pattern)
                                                         : SameIgnoringCase(Stored, Pattern));
        if (!Matches)
            continue;
        // The first matching entry decides, even without a password; later ones are not tried. The
        // loop is left by break so that the list is still freed below.
        if (C->CredentialBlobSize == 0 || C->CredentialBlob == NULL) {
            Result = E_UNEXPECTED;
            break;
        }
        std::u16string Comment = C->Comment != NULL ? C->Comment : u"";
        size_t Colon = Comment.find(u':');
        // The realm is the part of the credential's comment after its first ':'; "x:lab" gives
        // "lab", and a comment without one gives an empty realm.
        realm = Colon == std::u16string::npos ? u"" : Comment.substr(Colon + 1);
        size_t Slash = Stored.find(u'\\');
        // A stored "corp\ann" is split, and just the parts the caller left empty are filled in, so
        // given values keep their spelling.
        if (Slash != std::u16string::npos) {
            if (domain.empty())
                domain = Stored.substr(0, Slash);
            if (user.empty())
                user = Stored.substr(Slash + 1);
        } else if (user.empty()) {
            user = Stored;
        }
        // The blob's size is in bytes and it has no terminator to rely on, so the length is
        // computed: 12 bytes make 6 characters.
        password.assign((const WCHAR*)C->CredentialBlob, C->CredentialBlobSize / sizeof(WCHAR));
        target = C->TargetName;
        Result = S_OK;
        break;
    }
    CredFree(List);
    return Result;
}

HRESULT CGateway::LoadStoredWebCredential()
{
    LONG Flags = 0;
    server->get_SessionFlags(&Flags);
    // The kind is held in bits 20 to 23 of the session flags: 0x00400000 gives 4.
    DWORD Kind = ((DWORD)Flags >> 20) & 0xF;
    LvBstr Address;
    server->get_LumavaultAddress(Address.Put());
    std::u16string Domain, User, Password, Target, Realm;
    // Domain and user go in empty, so the first generic credential stored for the host is used,
    // whatever its user.
    HRESULT Hr = FindWebCredential(Address.Get(), Domain, User, Password, Target, Realm);
    if (Hr != S_OK) {
        ZeroSecret(Password.data(), Password.size() * sizeof(char16_t));
        return Hr;
    }
    LvBstr Token;
    Hr = BuildWebLogonToken(Kind, Realm.c_str(), User.c_str(), Domain.c_str(), Password.c_str(), Token.Put());
    ZeroSecret(Password.data(), Password.size() * sizeof(char16_t));
    if (FAILED(Hr))
        return Hr;
    LONG Options = 0;
    server->get_Options(&Options);
    // The option bit is on just while the token is handed over, marking it as the web-logon
    // credential. The old options are put back before the result is looked at, so a refused token
    // cannot leave the bit set.
    server->put_Options(Options | (LONG)ServerOptWebLogonCred);
    Hr = server->put_AuthToken(Token.Get());
    server->put_Options(Options);
    // The token was built from the password, so it is wiped like the password itself.
    WipeBstr(&Token.Bstr);
    return Hr;
}
