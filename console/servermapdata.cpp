// The values of the first server map: read from what setup left, taken
// from the dialog, turned into the map (retried once more after a refused
// login) and, with the web logon the dialog found, the web credential of
// the map.
#include "console/servermapdlg.h"

#include "crt/crt.h"
#include "support/productkeys.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "sspi/sspi.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

#include <cstring>

namespace {

// A count of WCHARs, not bytes. It sizes the buffers and is also passed as their capacity to
// QueryString, so both uses have to change together.
constexpr DWORD SetupTextChars = 257;
constexpr const WCHAR* DefaultDomain = u"Lumavault";

enum : UINT {
    StringInvalidAddress = 1244,
    StringInvalidAddressCaption = 1245,
    StringNotReachable = 1265,
};

// Login refused: the dialog comes again.
constexpr LONG LogonRefused = -112;
// RunServerMapDialog treats both codes alike: either one allows another round of the dialog,
// provided the refused map could be taken out of the store again.
constexpr LONG LogonRefusedPassword = -113;
// Store.Find by instance id.
constexpr LONG FindByInstanceId = 32;

// The options of a temporary server object, and of the web-logon writes.
constexpr LONG OptionTemporary = (LONG)0x80000000;
// StoreWebAuthCredential sets this bit just around put_AuthToken and then restores the options,
// while UpdateWebAuthUserInfo has it set from the start.
constexpr LONG OptionCacheToken = 0x40000;
constexpr LONG ParamWwwAuth = 6;
constexpr LONG ParamWwwAuthMethod = 7;
constexpr LONG UpdateUserInfoWebLogon = 2048;

// Alert option 3: kept and logged, no balloon.
const BYTE NoBalloon[24] = {3};

// Wipes before clearing, because clear() only resets the length and leaves the characters in
// memory. The wipe covers the current size, so call it before the text is shortened. Empty text
// skips the wipe.
void ZeroText(std::u16string& Text)
{
    if (!Text.empty())
        ZeroSecret(&Text[0], Text.size() * sizeof(WCHAR));
    Text.clear();
}

// A setup value: FALSE when it is missing, unreadable or starts with "?".
BOOL ReadSetupText(RegistryKey& Key, const WCHAR* Name, std::u16string& Out)
{
    // Out is written only on success, so a caller's earlier value survives a FALSE. A value that
    // exists but is empty still returns TRUE, and callers that care have to test for it.
    WCHAR Buffer[SetupTextChars] = {};
    if (Key.QueryString(Name, SetupTextChars, Buffer) != ERROR_SUCCESS || Buffer[0] == u'?')
        return FALSE;
    Out = Buffer;
    // The same helper reads the password and the encrypted credential, so the stack copy is wiped
    // for every value that is taken.
    ZeroSecret(Buffer, sizeof Buffer);
    return TRUE;
}

BOOL EqualsNoCase(const std::u16string& Text, const WCHAR* Word) { return _wcsicmp(Text.c_str(), Word) == 0; }

// Formats the message from the variable arguments and hands it to the frame. Caption 0 means no
// title: NULL is passed instead of an empty string. Text and Title own the buffers, so both have
// to live until Alert returns.
void AlertFormatted(ProtoFrame* Frame, UINT Caption, const BYTE* Record, UINT Id, ...)
{
    va_list Arguments;
    va_start(Arguments, Id);
    WString Text;
    Text.FormatResourceV(Id, Arguments);
    va_end(Arguments);
    WString Title;
    if (Caption != 0)
        Title.FormatResource(Caption);
    Frame->Alert(Text.GetText(), Caption != 0 ? Title.GetText() : NULL, Record);
}

// A temporary server of the map's address for a web-logon write.
HRESULT WebLogonServer(const LVServerMapDlgData& Data, LONG Options, DWORD Method, LvComPtr<IServer>& Server)
{
    HRESULT Hr = CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid());
    if (FAILED(Hr) || !Server)
        return E_NOTIMPL;
    // The given options are merged into those the new object already has, so its own defaults stay
    // set.
    LONG Old = 0;
    Server->get_Options(&Old);
    Server->put_Options(Old | Options);
    LvBstr Address(Data.ServerAddress.c_str());
    Server->put_LumavaultAddress(Address.Get());
    Server->put_ConnectionParam(ParamWwwAuth, 1);
    Server->put_ConnectionParam(ParamWwwAuthMethod, (LONG)Method);
    return S_OK;
}

}

// Zeroing makes every text field an empty string, which the tests on a field's first character
// depend on. The proxy copy in RunServerMapDialog also relies on it for its terminator.
LogonRecord::LogonRecord() { std::memset(&Map, 0, sizeof Map); }

// The whole Map is wiped, not single fields, because it holds the login password as well as the
// web password.
LogonRecord::~LogonRecord()
{
    ZeroSecret(&Map, sizeof Map);
    ZeroText(AuthToken);
}

LVServerMapDlgData::~LVServerMapDlgData()
{
    ZeroText(Password);
    ZeroText(AuthToken);
}

// The first match wins, in the order NTLM, Basic, J5: flags with both NTLM and Basic give 1, not
// 4. A result of 0 means no usable method, which StoreWebAuthCredential refuses with E_INVALIDARG.
DWORD WebLogonMethod(ULONG AccessFlags)
{
    if (AccessFlags & LOGONACCESS_NTLM)
        return 1;
    if (AccessFlags & LOGONACCESS_BASIC)
        return 4;
    if (AccessFlags & LOGONACCESS_J5)
        return 6;
    return 0;
}

HRESULT NormalizeSetupAddress(const std::u16string& Address, std::u16string& Out)
{
    if (Address.size() < 4 || _wcsnicmp(Address.c_str(), u"http", 4) != 0 ||
        Address.find(u"://") == std::u16string::npos)
        return E_INVALIDARG;
    size_t Web = Address.find(u"/lvweb");
    if (Web != std::u16string::npos)
        Out = Address.substr(0, Web + 1);
    else
        Out = Address.back() == u'/' ? Address : Address + u"/";
    return S_OK;
}

// Returns 0 when the values are ready for the dialog and 1 when setup asked for no map. E_NOTIMPL
// means the MapFirstServer value is missing or the address is empty or malformed, E_INVALIDARG
// that no address is known at all. Members read before a failure keep their new values.
HRESULT LVServerMapDlgData::MapFirstServerFromSetup()
{
    OpenMrxServiceKey Key(u"Parameters");
    DWORD MapFirst = 0;
    if (Key.QueryValue(u"MapFirstServer", &MapFirst) != ERROR_SUCCESS)
        return E_NOTIMPL;
    // Only the lowest bit counts: 2 ends here with 1, while 3 goes on.
    if ((MapFirst & 1) == 0)
        return 1;
    DWORD Iwl = 0;
    IntegratedLogin = Key.QueryValue(u"FirstMap.IWL", &Iwl) == ERROR_SUCCESS && Iwl == 1;
    std::u16string Text;
    // Only the first character is used, in upper case, so "x:" gives the code of X. The drive list
    // keeps its letters as the same kind of number.
    if (ReadSetupText(Key, u"FirstMap.Drive", Text) && !Text.empty())
        DriveLetter = towupper(Text[0]);
    if (ReadSetupText(Key, u"FirstMap.ServerName", Text))
        ServerName = Text;
    // An empty address ends the work here, but a missing one does not: an address already in
    // ServerAddress may still stand, and the test near the end decides.
    if (ReadSetupText(Key, u"FirstMap.ServerAddress", Text)) {
        if (Text.empty())
            return E_NOTIMPL;
        // The alert shows the raw setup text, since ServerAddress is not written when normalizing
        // fails.
        if (FAILED(NormalizeSetupAddress(Text, ServerAddress))) {
            AlertFormatted(Frame, StringInvalidAddressCaption, NULL, StringInvalidAddress, Text.c_str());
            return E_NOTIMPL;
        }
    }
    if (ReadSetupText(Key, u"FirstMap.ProxyAddress", Text)) {
        // The two words are matched without regard to case; other text is taken as the proxy's
        // address. NoProxy later makes RunServerMapDialog leave the dialog's proxy fields alone.
        if (EqualsNoCase(Text, u"none"))
            NoProxy = TRUE;
        else if (EqualsNoCase(Text, u"auto-detect"))
            DetectProxy = TRUE;
        else
            ProxyAddress = Text;
    }
    // Records where the domain came from, because the dialog then ignores the server's preferred
    // domain. An empty setup value also counts as coming from setup, though the dialog's
    // constructor replaces an empty domain with the default.
    DomainFromSetup = ReadSetupText(Key, u"FirstMap.Domain", Domain);
    if (!DomainFromSetup)
        Domain = DefaultDomain;
    ReadSetupText(Key, u"FirstMap.UserName", User);
    // The Windows account name is a fallback for integrated login; a name from setup wins. The
    // buffer holds the longest Windows user name, 256 characters, plus the terminator.
    if (IntegratedLogin && User.empty()) {
        WCHAR Name[257];
        DWORD Size = 257;
        if (GetUserNameW(Name, &Size))
            User = Name;
    }
    // A password in the clear under the machine's key is not taken.
    if (ReadSetupText(Key, u"FirstMap.Password", Text)) {
        ZeroText(Text);
        Frame->LogText(DRVUILOG_PROGRAM, u"FirstMap.Password ignored: only FirstMap.Cred is used");
    }
    if (ReadSetupText(Key, u"FirstMap.Cred", Text)) {
        WString Clear;
        if (SUCCEEDED(Frame->DecryptText(Text.c_str(), Clear)) && Clear.GetText() != NULL) {
            // The old password is wiped first, since assigning a new text may free or only partly
            // overwrite its buffer.
            ZeroText(Password);
            Password = Clear.GetText();
            // Password has its own copy by now, so the decrypted text is wiped in place before
            // Clear releases it.
            ZeroSecret((void*)Clear.GetText(), Clear.GetLength() * sizeof(WCHAR));
        }
        ZeroText(Text);
    }
    if (ServerAddress.empty())
        return E_INVALIDARG;
    // The map name comes from the product's Install key, not from Parameters, and does not get the
    // "?" test of ReadSetupText.
    WCHAR Name[SetupTextChars] = {};
    if (ProductKey(u"Install").QueryString(u"FirstMap.MapName", SetupTextChars, Name) == ERROR_SUCCESS)
        MapName = Name;
    return 0;
}

// Returns 1 only when the store was read and no server has this address. 0 means a match, but also
// an empty address or a store that could not be loaded, so when in doubt RunServerMapDialog does
// not map.
int FindExistingServerMap(LVServerMapDlgData& Data)
{
    if (Data.ServerAddress.empty())
        return 0;
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())) || !Store)
        return 0;
    LONG Result = 0;
    HRESULT Hr = Store->Load(&Result);
    if (FAILED(Hr) || Result != 0)
        return 0;
    LONG Length = 0;
    Store->get_Length(&Length);
    Data.Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Load: HR=%X, RES=%d, LEN=%d", Hr, Result, Length);
    int Found = 1;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        LvBstr Address;
        Server->get_LumavaultAddress(Address.Put());
        const WCHAR* Text = Address.Get() != NULL ? Address.Get() : u"";
        Data.Frame->LogFormat(DRVUILOG_PROGRAM, u"Comparing to existing map: %s", Text);
        // The comparison is exact, in case and in the final slash. Found only goes from 1 to 0, so
        // a later server cannot undo a match.
        if (Data.ServerAddress == Text)
            Found = 0;
        return Found != 0;
    });
    return Found;
}

// One dialog object serves all rounds, so its Logon record and RetryCount carry over. The number
// of rounds is not limited: the loop ends with a created map, a canceled dialog, a failed query,
// an error other than a refused login, or a failed removal. A return of 1 means nothing was shown
// because FindExistingServerMap gave 0.
HRESULT LVServerMapDlgData::RunServerMapDialog(DriveUiStatusPart* Status)
{
    if (FindExistingServerMap(*this) == 0)
        return 1;
    LVServerMapDlg Dialog(WizardMode, ServerAddress.c_str(), Domain.c_str(), User.c_str(), Password.c_str(),
                          DriveLetter, Frame);
    // These two are not constructor arguments; they have to be set before DoModal because
    // OnInitDialog and the domain list read them.
    Dialog.Logon.IntegratedLogin = IntegratedLogin;
    Dialog.Logon.DomainFromSetup = DomainFromSetup;
    for (;;) {
        Frame->LogText(DRVUILOG_PROGRAM, u"LVServerMapDlg");
        if (!NoProxy) {
            Dialog.Logon.DetectProxy = DetectProxy;
            // A longer proxy text is cut at 127 characters. wcsncpy then adds no terminator; the
            // zero after them comes from LogonRecord's constructor.
            wcsncpy(Dialog.Logon.Map.ProxyAddress, ProxyAddress.c_str(), 127);
        }
        // The status part is suspended just while the dialog is up and resumed before the result
        // is examined, so every return below leaves it running.
        if (Status != NULL)
            Status->Suspend(TRUE);
        INT_PTR Ended = Dialog.DoModal();
        if (Status != NULL)
            Status->Suspend(FALSE);
        if (Ended != IDOK) {
            // A certificate failure comes with NetworkFailure set too, so it has to be tested
            // first, or it would be reported as an unreachable server.
            if (Dialog.Logon.NetworkFailure && Dialog.Logon.CertificateFailure) {
                Frame->LogFormat(DRVUILOG_PROGRAM,
                                 u"SSL server cert is invalid (GatewayError %d). Mapping could not be started.",
                                 Dialog.Logon.GatewayError);
                return SEC_E_CERT_UNKNOWN;
            }
            if (Dialog.Logon.NetworkFailure) {
                Frame->LogFormat(DRVUILOG_PROGRAM,
                                 u"Network or server is inaccessible (GatewayError %d). Mapping could not be started.",
                                 Dialog.Logon.GatewayError);
                AlertFormatted(Frame, 0, NoBalloon, StringNotReachable, ServerAddress.c_str());
                return E_ACCESSDENIED;
            }
            Frame->LogText(DRVUILOG_PROGRAM, u"User canceled mapping dialog");
            return E_ABORT;
        }
        Domain = Dialog.Logon.Map.Domain;
        User = Dialog.Logon.Map.UserName;
        ZeroText(Password);
        Password = Dialog.Logon.Map.Password;
        ZeroText(AuthToken);
        AuthToken = Dialog.Logon.AuthToken;
        DriveLetter = Dialog.DriveLetter;
        AccessFlags = Dialog.Logon.Map.AccessFlags;
        SessionLifetime = Dialog.Logon.SessionLifetime;
        TimeDifference = Dialog.Logon.TimeDifference;
        if (Dialog.Logon.Map.ProxyAddress[0] != 0)
            ProxyAddress = Dialog.Logon.Map.ProxyAddress;
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Map=%s; Server=%s; Domain=%s; User=%s; TimeDiff=%ds", ServerName.c_str(),
                         ServerAddress.c_str(), Domain.c_str(), User.c_str(), TimeDifference);
        Frame->LogText(DRVUILOG_PROGRAM, u"FirstServerMap.Create");
        // Runs after the copy above because it uses Domain and User. Its result does not stop the
        // mapping: a logon without a web password simply returns 1 here.
        StoreWebAuthCredential(Dialog.Logon);
        HRESULT Created = CreateServerMap(*this, Status);
        if (Created == S_OK) {
            UpdateWebAuthUserInfo(Dialog.Logon, Dialog.NoteShown);
            return S_OK;
        }
        // The order matters: the store entry is removed only after a refused login, and other
        // failures return with it in place. If the removal does not return 0, as with InstanceId
        // 0, the loop ends too.
        if ((LogonResult != LogonRefused && LogonResult != LogonRefusedPassword) || RemoveServerMapFromStore() != 0)
            return Created;
        Frame->LogText(DRVUILOG_PROGRAM, u"Login failed. Retrying.");
        // Any count above 0 stops the dialog from accepting itself and makes the domain list
        // select the domain used last.
        Dialog.RetryCount++;
    }
}

// Shows the dialog with the password field and the OK button disabled. Nothing is copied back into
// the members.
HRESULT LVServerMapDlgData::RunDialog()
{
    LVServerMapDlg Dialog(WizardMode, ServerAddress.c_str(), Domain.c_str(), User.c_str(), Password.c_str(),
                          DriveLetter, Frame);
    Dialog.ReadOnly = TRUE;
    return Dialog.DoModal() == IDOK ? S_OK : E_ABORT;
}

// Returns 1 when there is no instance to remove. Once Protect has succeeded there is no early
// return, so Unprotect is reached whether or not the server was found.
HRESULT LVServerMapDlgData::RemoveServerMapFromStore()
{
    if (InstanceId == 0)
        return 1;
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())) || !Store)
        return E_UNEXPECTED;
    LONG Result = 0;
    if (FAILED(Store->Load(&Result)) || Result != 0)
        return E_FAIL;
    if (FAILED(Store->Protect(&Result)) || Result != 0)
        return E_FAIL;
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    Criterion.lVal = (LONG)InstanceId;
    LvComPtr<IServer> Server;
    // Starts as a failure, so a server that is not found ends in E_FAIL. Unprotect writes to
    // Result, which keeps this outcome intact.
    LONG Removed = -1;
    if (SUCCEEDED(Store->Find(&Criterion, FindByInstanceId, Server.Put())) && Server)
        Store->Remove(Server.Get(), &Removed);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Remove(0x%X): RES=%d", InstanceId, Removed);
    Store->Unprotect(&Result);
    return Removed == 0 ? S_OK : E_FAIL;
}

// Files the web token under the map's own account: Domain and User go to the temporary server,
// while the web names and password go into the token. Returns 1 when there is no web password, and
// E_INVALIDARG when the web domain, web user or method is missing.
HRESULT LVServerMapDlgData::StoreWebAuthCredential(const LogonRecord& Logon)
{
    const PlvServerMap& Map = Logon.Map;
    if (Map.WwwAuthPassword[0] == 0)
        return 1;
    DWORD Method = WebLogonMethod(Map.AccessFlags);
    if (Map.WwwAuthDomain[0] == 0 || Map.WwwAuthUserName[0] == 0 || Method == 0)
        return E_INVALIDARG;
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(WebLogonServer(*this, OptionTemporary, Method, Server));
    LvBstr DomainText(Domain.c_str()), UserText(User.c_str());
    Server->put_Domain(DomainText.Get());
    Server->put_UserName(UserText.Get());
    Server->put_UserHandle(-1);
    // The user after ";" and the domain after "/", as every reader of a
    // web-logon token takes them.
    BSTR Token = NULL;
    HRESULT Hr = BuildWebLogonToken(Method, Map.WwwAuthRealm, Map.WwwAuthUserName, Map.WwwAuthDomain,
                                    Map.WwwAuthPassword, &Token);
    if (FAILED(Hr))
        return Hr;
    LONG Options = 0;
    Server->get_Options(&Options);
    Server->put_Options(Options | OptionCacheToken);
    // The result is kept rather than returned at once, so that the options are restored and the
    // token, which contains the password, is wiped on failure as well.
    Hr = Server->put_AuthToken(Token);
    Server->put_Options(Options);
    WipeBstr(&Token);
    return Hr;
}

// Does nothing unless the automatic logon was in use when the dialog closed and a web password
// exists. Unlike StoreWebAuthCredential, it puts the web account itself on the temporary server.
void LVServerMapDlgData::UpdateWebAuthUserInfo(const LogonRecord& Logon, BOOL NoteShown)
{
    const PlvServerMap& Map = Logon.Map;
    if (!NoteShown || Map.WwwAuthPassword[0] == 0)
        return;
    LvComPtr<IServer> Server;
    if (FAILED(WebLogonServer(*this, OptionTemporary | OptionCacheToken, WebLogonMethod(Map.AccessFlags), Server)))
        return;
    Server->put_UserHandle(UserHandle);
    LvBstr Realm(Map.WwwAuthRealm), WebDomain(Map.WwwAuthDomain), WebUser(Map.WwwAuthUserName),
        WebPassword(Map.WwwAuthPassword);
    Server->put_Name(Realm.Get());
    Server->put_Domain(WebDomain.Get());
    Server->put_UserName(WebUser.Get());
    Server->put_Password(WebPassword.Get());
    // Must follow put_Password, as WebPassword gives up its string here. Detaching lets WipeBstr
    // handle the password instead of the wrapper's destructor.
    BSTR Secret = WebPassword.Detach();
    WipeBstr(&Secret);
    LONG Result = 0;
    Server->UpdateUserInfo(UpdateUserInfoWebLogon, &Result);
}
