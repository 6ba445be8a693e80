// The map-server wizard's sheet (mapwizard.h): its record, the reset for a
// new address, the domain list, the password presets and the run.
#include "servermap/mapwizard.h"

#include "servermap/gateway.h"
#include "servermap/mapwizardpages.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/weblogontoken.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include <cstring>
#include <string>

namespace {
// Opened under HKEY_CURRENT_USER, with one DWORD for each user and host as DrivePreferenceName
// spells them. The settings key below is read from HKEY_LOCAL_MACHINE.
const WCHAR DrivePreferencesKey[] = u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers\\DrivePreferences";
const WCHAR WizardSettingsKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\ServermapWiz";

// Takes the array by reference, so sizeof is the whole field in bytes; a plain pointer does not
// compile here.
template <size_t N>
void Wipe(WCHAR (&text)[N])
{
    ZeroSecret(text, sizeof text);
}

}

// from must not point into to, because the field is cleared before the copy, and chars must be at
// least 1. wcsncpy adds no terminator when the text reaches its limit, so the last element is left
// to the zeroing: with chars 4, "abcdef" becomes "abc". A NULL from leaves the field empty.
void MapWizardCopyText(WCHAR* to, size_t chars, const WCHAR* from)
{
    ZeroSecret(to, chars * sizeof(WCHAR));
    if (from != NULL)
        wcsncpy(to, from, chars - 1);
}

std::u16string MapWizardString(UINT id)
{
    // A text longer than 1023 characters is cut; an id that cannot be loaded gives an empty
    // string.
    WCHAR Buffer[1024] = {};
    int Length = LoadStringW(LvsupModuleCore.ResourceModule, id, Buffer, 1024);
    return std::u16string(Buffer, Length > 0 ? (size_t)Length : 0);
}

CMapServerWizard::CMapServerWizard(IServer* server, HWND owner) : CPropSheet(IsWindow(owner) ? owner : NULL)
{
    // The variants are initialised after the zeroing, so the VariantClear calls in the destructor
    // are valid even if no request ever filled them.
    memset(&Data, 0, sizeof Data);
    VariantInit(&Data.domains);
    VariantInit(&Data.locales);
    Data.server = server;
    if (server != NULL) {
        // The wizard holds its own reference, which the destructor releases.
        server->AddRef();
        LvBstr Address;
        if (SUCCEEDED(server->get_LumavaultAddress(Address.Put())) && Address.Get() != NULL)
            MapWizardCopyText(Data.url, Address.Get());
    }
}

CMapServerWizard::~CMapServerWizard()
{
    Wipe(Data.password);
    Wipe(Data.confirmation);
    Wipe(Data.webPassword);
    // The session was made from Data.server, so it goes while the wizard still holds its reference
    // to the server.
    delete Data.session;
    if (Data.server != NULL)
        Data.server->Release();
    VariantClear(&Data.domains);
    VariantClear(&Data.locales);
}

INT_PTR CMapServerWizard::Run()
{
    INT_PTR Result = CPropSheet::Run();
    // The typed passwords live no longer than the wizard, whichever way it ended.
    Wipe(Data.password);
    Wipe(Data.confirmation);
    Wipe(Data.webPassword);
    // Only the password fields are cleared. lastError and the other results stay readable, and
    // RunMapServerWizard takes lastError after this returns.
    return Result;
}

// The option bit decides which name get_Name returns, so it is set just for that call. The saved
// Options must go back afterwards, or later name calls on the shared server object would mean the
// server name too. A failing option call gives an empty text.
std::u16string CMapServerWizard::ServerNameOfServer()
{
    LONG Options = 0;
    LvBstr Name;
    if (Data.server != NULL && SUCCEEDED(Data.server->get_Options(&Options)) &&
        SUCCEEDED(Data.server->put_Options(Options | ServerOptNameIsServerName))) {
        Data.server->get_Name(Name.Put());
        Data.server->put_Options(Options);
    }
    return Name.Get() != NULL ? Name.Get() : u"";
}

BOOL CMapServerWizard::IsServerKnown()
{
    LONG Version = 0;
    return !m_versionForgotten && Data.server != NULL && SUCCEEDED(Data.server->get_Version(&Version)) &&
           Version != 0;
}

void CMapServerWizard::ResetForNewAddress()
{
    ServerMapRecord Kept;
    // This copy holds the old passwords too, which is why it is zeroed again below.
    memcpy(&Kept, static_cast<ServerMapRecord*>(&Data), sizeof Kept);
    ServerMapRecord& Record = Data;
    // Clears the ServerMapRecord part alone. The server, session, domains, locales and
    // logonAttempts survive, and the derived fields that depend on the address are reset one by
    // one further down.
    ZeroSecret(&Record, sizeof Record);
    Record.reservedFlag = Kept.reservedFlag;
    Record.useProxy = Kept.useProxy;
    Record.secure = Kept.secure;
    memcpy(Record.host, Kept.host, sizeof Record.host);
    memcpy(Record.url, Kept.url, sizeof Record.url);
    memcpy(Record.proxyUrl, Kept.proxyUrl, sizeof Record.proxyUrl);
    ZeroSecret(&Kept, sizeof Kept);
    Data.lastError = 0;
    Data.lastStatus = 0;
    Data.serverAutoLoginType = 0;
    Data.driveLetter = 0;
    Data.userChanged = 0;
    if (Data.server != NULL && FAILED(Data.server->put_Version(0)))
        m_versionForgotten = true;
}

void CMapServerWizard::FillDomainList(HWND combo, HWND label)
{
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    std::u16string Default;
    if (Data.domains.vt == (VT_ARRAY | VT_BSTR) && Data.domains.parray != NULL) {
        SAFEARRAY* Array = Data.domains.parray;
        // These start values make the loop run zero times if the bounds cannot be read.
        LONG Low = 0, High = -1;
        SafeArrayGetLBound(Array, 1, &Low);
        SafeArrayGetUBound(Array, 1, &High);
        for (LONG i = Low; i <= High; i++) {
            BSTR Entry = NULL;
            if (FAILED(SafeArrayGetElement(Array, &i, &Entry)) || Entry == NULL)
                continue;
            std::u16string Name = Entry;
            // SafeArrayGetElement returned a copy of the string, which has to be freed here.
            SysFreeString(Entry);
            DWORD Flags = 0;
            // An entry is a name with optional decimal flags after its last colon: "SALES:2" lists
            // SALES with flags 2, and "A:B:1" lists A:B with flags 1. Reading stops at the first
            // character that is no digit, but the tail is cut off in any case.
            size_t Colon = Name.rfind(u':');
            if (Colon != std::u16string::npos) {
                for (size_t At = Colon + 1; At < Name.size() && Name[At] >= u'0' && Name[At] <= u'9'; At++)
                    Flags = Flags * 10 + (DWORD)(Name[At] - u'0');
                Name.resize(Colon);
            }
            // Bit 1 marks the default domain; if several entries carry it, the last one wins.
            if (Flags & 2)
                Default = Name;
            SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)Name.c_str());
        }
    }
    // A domain already in the record comes before the server's default, and the module's string is
    // the last resort.
    std::u16string Chosen = Data.domain[0] != 0 ? std::u16string(Data.domain) : Default;
    if (Chosen.empty())
        Chosen = MapWizardString(5503);
    // A name missing from the list gives CB_ERR, which is negative; it is then set as the combo's
    // text instead of a selection.
    LRESULT At = SendMessageW(combo, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)Chosen.c_str());
    if (At >= 0)
        SendMessageW(combo, CB_SETCURSEL, (WPARAM)At, 0);
    else
        SetWindowTextW(combo, Chosen.c_str());
    bool Enabled = true, Shown = true;
    if (Data.autoLoginType > 1 && Data.autoLogon == 1) {
        RegistryKey Settings(HKEY_LOCAL_MACHINE, WizardSettingsKey);
        // 0 or less leaves both controls usable, 1 shows them disabled, 2 or more hides them. A
        // missing key or value counts as 2. The comparison is signed, so 0xFFFFFFFF acts as -1.
        DWORD Hide = Settings.Open(KEY_READ) == ERROR_SUCCESS ? Settings.QueryDword(u"HideDomainsIfAutologin", 2) : 2;
        Enabled = (LONG)Hide <= 0;
        Shown = (LONG)Hide <= 1;
    }
    for (HWND Control : {combo, label}) {
        ShowWindow(Control, Shown ? SW_SHOW : SW_HIDE);
        EnableWindow(Control, Enabled);
    }
}

int CMapServerWizard::PresetPassword()
{
    // The single-password logon of the store has no password for the map
    // here: only the web login's password may be preset.
    if (Data.autoLogon == 0 && Data.autoLoginType == 3) {
        MapWizardCopyText(Data.password, Data.webPassword);
        return -1;
    }
    return 0;
}

HRESULT CMapServerWizard::LoadPasswordPolicy(BSTR* text)
{
    if (text == NULL || Data.server == NULL)
        return E_POINTER;
    VARIANT Flags, Policy;
    VariantInit(&Flags);
    VariantInit(&Policy);
    Flags.vt = VT_BSTR;
    Flags.bstrVal = SysAllocString(u"policytext");
    HRESULT Hr = Data.server->RetrievePasswordPolicy(&Flags, &Policy);
    VariantClear(&Flags);
    if (SUCCEEDED(Hr) && Policy.vt == VT_BSTR) {
        *text = Policy.bstrVal;
        // The string now belongs to the caller, who must free it, so the variant gives up its
        // claim.
        Policy.vt = VT_EMPTY;
        Data.passwordPolicyShown = 1;
        return S_OK;
    }
    VariantClear(&Policy);
    // A call that succeeds without returning a string is reported as E_FAIL; *text is not written
    // on this path.
    return FAILED(Hr) ? Hr : E_FAIL;
}

// User "anna" in domain "SALES" on host "lv1" gives "SALES\anna@lv1", and without a domain
// "Lumavault\anna@lv1". A user name that already has a backslash is taken as it stands. Changing
// this format orphans the letters already stored.
std::u16string CMapServerWizard::DrivePreferenceName() const
{
    std::u16string Name;
    if (wcschr(Data.userName, u'\\') != NULL)
        Name = Data.userName;
    else
        Name = (Data.domain[0] != 0 ? std::u16string(Data.domain) : std::u16string(u"Lumavault")) + u"\\" +
               Data.userName;
    return Name + u"@" + Data.host;
}

void CMapServerWizard::RememberDriveLetter()
{
    RegistryKey Key(HKEY_CURRENT_USER, DrivePreferencesKey);
    if (Key.Create() == ERROR_SUCCESS)
        Key.SetDword(DrivePreferenceName().c_str(), Data.driveLetter);
}

// server must not be NULL. The pages are declared after the sheet they point to, so they are
// destroyed before it.
LONG RunMapServerWizard(IServer* server, LONG options)
{
    LONG OwnerValue = 0;
    server->get_OwnerHwnd(&OwnerValue);
    HWND Owner = (HWND)(LONG_PTR)OwnerValue;
    CMapServerWizard Sheet(server, IsWindow(Owner) ? Owner : NULL);
    Sheet.SetWizardMode();
    bool NewAccounts = (options & MapWizardExistingOnly) == 0;
    CMapServer1 Address(&Sheet);
    CMapServer2 Choice(&Sheet, NewAccounts);
    CMapServer2a Existing(&Sheet);
    CMapServer2b New(&Sheet);
    CMapServer3 Folder(&Sheet);
    CMapServer4 Review(&Sheet);
    Sheet.AddPage(&Address);
    if (NewAccounts)
        Sheet.AddPage(&Choice);
    Sheet.AddPage(&Existing);
    if (NewAccounts)
        Sheet.AddPage(&New);
    Sheet.AddPage(&Folder);
    Sheet.AddPage(&Review);
    Sheet.Data.proxyDialog = (options & MapWizardProxyDialog) != 0;
    Sheet.Data.noDrive = (options & MapWizardNoDrive) != 0;
    INT_PTR Result = Sheet.Run();
    // Written for a cancelled or failed run as well as a finished one.
    server->put_LastError((LONG)Sheet.Data.lastError);
    if (Result > 0)
        return 0;
    return Sheet.Cancelled ? 2 : -201;
}
