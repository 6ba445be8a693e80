/*
 * Runs the console's two commands, mapping a server and disconnecting servers, each as one pass
 * over the server store: load, protect, change, save, unprotect. Mapping lets the wizard fill a
 * new server, saves it, and only then gives it to the driver. Disconnecting goes the other way: a
 * selected server leaves the driver first and the store second. What else hangs on a removed map
 * is cleaned up after the store is released, down to the requests that make the driver forget it.
 * One frame flag keeps either command from starting while the other runs.
 */
#include "console/mapcommands.h"

#include "console/consolelater.h"
#include "console/credentials.h"
#include "console/kvtsettings.h"
#include "console/lvlibrary.h"
#include "console/mrxman.h"
#include "console/searchconnectors.h"
#include "console/servermapdlg.h"
#include "console/serverstore.h"
#include "console/statusui.h"
#include "mpr/mpr.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/wstring.h"

#include <string>
#include <vector>

namespace {

enum : UINT {
    StringCaption = 1201,
    StringSetupMapStays = 1213,
    StringSelectDescription = 1215,
    StringOnlySetupMap = 1216,
    StringNoMaps = 1217,
    StringStoreLocked = 1263,
    StringStoreLockedRetry = 1264,
    StringOpeningFolder = 1303,
    StringInconsistent = 1320,
    StringOldServer = 1313,
    StringOldServerCaption = 1314,
};

// Shares its bit with the frame's exit-confirm flag, so that flag is set for as long as a command
// runs.
constexpr DWORD CommandRunning = DRVUIFLAG_EXITCONFIRM;
constexpr LONG StoreLocked = -503;
constexpr LONG WizardProxyField = 0x2;
constexpr LONG WizardExplorerIntegration = 0x4;
constexpr LONG EventMapAdded = 4;
constexpr LONG EventMapRemoved = 8;
constexpr DWORD KeepCredentialsOnDisconnect = 0x2;
constexpr DWORD LogonModeForgetAfterMap = 1;
constexpr LONG CertificatesKept = 0x40;
constexpr USHORT CertRequestRemove = 2;
constexpr size_t SetupTextChars = 128;
// A locked store is asked for again this often while Retry waits.
constexpr int LockPolls = 20;
// With LockPolls this gives 20 x 250 ms, about five seconds of waiting for each Retry.
constexpr DWORD LockPollMs = 250;

// Store calls report twice: Hr says whether the call went through, Result whether the store
// agreed. A locked store answers with a good Hr and -503, so callers test both.
void LogStoreStep(ProtoFrame* Frame, const WCHAR* Step, HRESULT Hr, LONG Result)
{
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.%s: HR=%X, RES=%d", Step, Hr, Result);
}

std::u16string Resource(UINT Id)
{
    WString Text;
    Text.FormatResource(Id);
    // A text that could not be loaded becomes an empty string, because a std::u16string must not
    // be built from NULL.
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

// Retry on a locked store waits for its holder and protects again; it
// never takes another process's lock, which lost that writer's maps.
BOOL ProtectForMapping(ProtoFrame* Frame, IStore* Store)
{
    LONG Result = 0;
    HRESULT Hr = Store->Protect(&Result);
    LogStoreStep(Frame, u"Protect", Hr, Result);
    // Only the locked answer is worth another try. Any other failure, or a Cancel, falls through
    // to the alert below.
    while (SUCCEEDED(Hr) && Result == StoreLocked) {
        std::u16string Text = Resource(StringStoreLockedRetry);
        if (Frame->ShowMessage(Text.c_str(), MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY)
            break;
        // Stops as soon as the answer changes. If all 20 polls find the store locked, the outer
        // loop asks the user again.
        for (int Poll = 0; Poll < LockPolls && SUCCEEDED(Hr) && Result == StoreLocked; Poll++) {
            Sleep(LockPollMs);
            Hr = Store->Protect(&Result);
        }
        LogStoreStep(Frame, u"Protect", Hr, Result);
    }
    if (SUCCEEDED(Hr) && Result == 0)
        return TRUE;
    std::u16string Text = Resource(StringStoreLocked), Caption = Resource(StringCaption);
    Frame->Alert(Text.c_str(), Caption.c_str(), NULL);
    return FALSE;
}

void WarnOfOldServer(ProtoFrame* Frame, IServer* Server)
{
    LONG Version = 0, Revision = 0;
    Server->get_Version(&Version);
    Server->get_Revision(&Revision);
    // The high word is the major and the low word the minor number: 0x60004 is shown as 6 and 4
    // and warns, 0x60005 warns only with revision 0, and 0x20002 or lower does not. A version that
    // could not be read stays 0 and gives no warning.
    if ((Version > 0x20002 && Version < 0x60005) || (Version == 0x60005 && Revision == 0)) {
        WString Message, Caption;
        LvBstr Name;
        Server->get_Name(Name.Put());
        Message.FormatResource(StringOldServer, Name.Get() != NULL ? Name.Get() : u"", Version >> 16,
                               Version & 0xFFFF);
        Caption.FormatResource(StringOldServerCaption);
        Frame->Alert(Message.GetText(), Caption.GetText(), NULL);
    }
}

// Adds the wizard's new map to the store and saves it: S_OK saved.
HRESULT AddAndSave(ProtoFrame* Frame, IStore* Store, IServer* Server)
{
    LONG Result = 0;
    HRESULT Hr = Store->Add(Server, &Result);
    LogStoreStep(Frame, u"Add", Hr, Result);
    // A refusal that comes with a good Hr is turned into E_FAIL, so the caller sees S_OK only for
    // a map that was both added and saved.
    if (FAILED(Hr) || Result != 0)
        return FAILED(Hr) ? Hr : E_FAIL;
    Hr = Store->Save(&Result);
    LogStoreStep(Frame, u"Save", Hr, Result);
    if (FAILED(Hr) || Result != 0)
        return FAILED(Hr) ? Hr : E_FAIL;
    if (Frame->GetServerCertMap(Server) == (int)E_FAIL)
        Frame->ExportSslCertificates();
    // Sent only after the save, so that nobody hears of a map the store did not keep. Its result
    // does not affect the outcome.
    Server->BroadcastEvent(EventMapAdded, &Result);
    WarnOfOldServer(Frame, Server);
    return S_OK;
}

// The wizard's run over a new map of the loaded store, between its
// protection and its release; a saved map goes to the driver and its drive.
HRESULT MapWithWizard(ProtoFrame* Frame, DriveMappingState& State, IStore* Store)
{
    LONG Result = 0;
    HRESULT Hr = Store->Load(&Result);
    LogStoreStep(Frame, u"Load", Hr, Result);
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IServer> Server;
    LvComPtr<IWizard> Wizard;
    if (FAILED(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid())) ||
        !Server || FAILED(CoCreateInstance(CLSID_Wizard, NULL, CLSCTX_INPROC_SERVER, IID_IWizard, Wizard.PutVoid())) ||
        !Wizard)
        return E_UNEXPECTED;
    // The option bit is ORed in, which keeps the options the wizard already has.
    if (ReadProxyMapUIPolicy()) {
        LONG Options = 0;
        Wizard->get_Options(&Options);
        Wizard->put_Options(Options | WizardProxyField);
    }
    // Every return above leaves the store unprotected. From here on there must be no early return
    // before Unprotect, which is why later failures are carried in Hr.
    if (!ProtectForMapping(Frame, Store))
        return E_FAIL;
    // The status window is optional: if it cannot be made, or the server offers no site for it,
    // mapping goes on without it.
    LvComPtr<NetdriveMappingStatusUI> Status = LvComPtr_Make<NetdriveMappingStatusUI>();
    LvComPtr<ILvAcessStatusUISite> Site;
    if (Status && SUCCEEDED(Server->QueryInterface(IID_ILvAcessStatusUISite, Site.PutVoid())) && Site)
        Site->SetStatusUI(Status.Get());
    Hr = Wizard->Init(Server.Get());
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Wiz.Init: HR=%X, RES=%d", Hr, 0);
    if (SUCCEEDED(Hr)) {
        if (Frame->GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION) {
            LONG Options = 0;
            Wizard->get_Options(&Options);
            Wizard->put_Options(Options | WizardExplorerIntegration);
        }
        if (Status)
            Status->Start();
        LONG Run = -1;
        Hr = Wizard->Run(&Run);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Wiz.Run: HR=%X, RES=%d", Hr, Run);
        // A wizard that ran but did not finish with 0 gives S_FALSE: no error, yet nothing is
        // added to the store.
        if (SUCCEEDED(Hr))
            Hr = Run == 0 ? AddAndSave(Frame, Store, Server.Get()) : S_FALSE;
    }
    LONG Unprotected = 0;
    Store->Unprotect(&Unprotected);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Unprotect: RES=%d", Unprotected);
    // The server lets go of the status window here, before the driver work; the remaining messages
    // go to Status directly.
    if (Site)
        Site->SetStatusUI(NULL);
    // SUCCEEDED would be wrong here, since it also lets through the S_FALSE of an unfinished
    // wizard, whose server was never saved.
    if (Hr == S_OK) {
        if (Status) {
            std::u16string Text = Resource(StringOpeningFolder);
            Status->OnStatus(StatusPhaseDone, Text.c_str());
            // The map is already saved at this point, so Cancel is greyed out for the remaining
            // steps.
            if (HWND Window = Status->Dialog.Window())
                EnableWindow(GetDlgItem(Window, IDCANCEL), FALSE);
        }
        Frame->MrxUpdateServerMap(Server.Get());
        MapServerToMrx(Frame, State, Server.Get());
        WriteKvtSettings(Frame);
    }
    // Comes after MapServerToMrx so that the credentials last through the mapping. It does not
    // look at Hr, so an unfinished wizard run drops them too.
    if (PreferencesKey(u"Network").QueryDword(u"LogonMode", 0) == LogonModeForgetAfterMap)
        DeleteServerCredentials(Frame, Server.Get());
    if (Status)
        Status->Stop();
    return Hr;
}

// Found tells a value that is absent from one that is present but empty; the returned text is
// empty in both cases.
std::u16string SetupText(OpenMrxServiceKey& Key, const WCHAR* Name, BOOL* Found)
{
    WCHAR Text[SetupTextChars] = {};
    *Found = Key.QueryString(Name, SetupTextChars, Text) == ERROR_SUCCESS;
    return Text;
}

// The store holds no map: the setup's map, when there is one, cannot go.
void TellNothingToDisconnect(ProtoFrame* Frame)
{
    OpenMrxServiceKey Key(u"Parameters");
    BOOL HasDrive = FALSE, HasName = FALSE;
    SetupText(Key, u"FirstMap.Drive", &HasDrive);
    std::u16string Name = SetupText(Key, u"FirstMap.ServerName", &HasName);
    WString Message;
    // The setup's map is named only if it has a drive value and a real name. An empty name, or one
    // that starts with "?", gets the plain message that there are no maps.
    if (HasDrive && !Name.empty() && Name[0] != u'?')
        Message.FormatResource(StringOnlySetupMap, Name.c_str());
    else
        Message.FormatResource(StringNoMaps);
    Frame->ShowMessage(Message.GetText(), MB_TASKMODAL);
}

// The chosen maps, taken out of the driver and the store; those removed
// and saved come back in Removed.
void RemoveSelected(ProtoFrame* Frame, IStore* Store, std::vector<LvComPtr<IServer>>& Removed)
{
    LVServerMapDlgData Setup(Frame);
    HRESULT FromSetup = Setup.MapFirstServerFromSetup();
    LONG Result = 0, Last = 0;
    Store->Reset(&Last);
    for (;;) {
        LvComPtr<IServer> Server;
        HRESULT Hr = Store->Next(&Last, Server.Put());
        if (FAILED(Hr)) {
            std::u16string Text = Resource(StringInconsistent);
            Frame->ShowMessage(Text.c_str(), MB_TASKMODAL);
            return;
        }
        if (!Server)
            return;
        LONG Selected = 0;
        Server->get_IsSelected(&Selected);
        if (Selected) {
            LvBstr Name;
            Server->get_Name(Name.Put());
            const WCHAR* Shown = Name.Get() != NULL ? Name.Get() : u"";
            Frame->LogFormat(DRVUILOG_PROGRAM, u"ServerMap: %s", Shown);
            // The setup's map is recognised by name, without regard to case, and only if the setup
            // lookup gave 0 or 1. Cancel is the default button and ends the whole run, not just
            // this map.
            if ((FromSetup == 0 || FromSetup == 1) && !Setup.MapName.empty() &&
                _wcsicmp(Shown, Setup.MapName.c_str()) == 0) {
                std::u16string Text = Resource(StringSetupMapStays);
                if (Frame->ShowMessage(Text.c_str(), MB_OKCANCEL | MB_DEFBUTTON2) != IDOK)
                    return;
            }
            BOOL Skip = FALSE;
            // A deferred mount is only taken off the waiting list; the driver is not asked to
            // disconnect it.
            if (Frame->IsDriveMountDeferred(Server.Get())) {
                Frame->RemoveDeferredMount(Server.Get());
                Frame->LogText(DRVUILOG_PROGRAM, u"Server offline");
            } else {
                // 2250: the share had no connection left once its letter
                // went, which is no failure to disconnect.
                DWORD Disconnected = DisconnectServerFromMrx(Frame, Server.Get());
                Skip = Disconnected != 0 && Disconnected != ERROR_NOT_CONNECTED;
            }
            // A map the driver would not let go stays in the store, and the loop moves on to the
            // next one.
            if (!Skip) {
                Hr = Store->Remove(Server.Get(), &Result);
                LogStoreStep(Frame, u"Remove", Hr, Result);
                if (SUCCEEDED(Hr) && Result == 0) {
                    Hr = Store->Save(&Result);
                    LogStoreStep(Frame, u"Save", Hr, Result);
                    // Only a map whose removal was also saved is cleaned up later; otherwise the
                    // stored map would lose its credentials and library folder.
                    if (SUCCEEDED(Hr) && Result == 0)
                        Removed.push_back(Server);
                }
            }
        }
        // The store marks its last map in Next's result.
        if (Last != 0)
            return;
    }
}

// What a removed map leaves behind, once the store is unprotected.
void CleanUpRemoved(ProtoFrame* Frame, IStore* Store, IServer* Server)
{
    Frame->RemoveDeferredMount(Server);
    RemoveSearchConnectorPerServer(Server);
    // The helper keeps nothing but the frame pointer, so a temporary is enough. Its result is
    // ignored and the rest of the clean-up follows either way.
    if (Frame->GetFlags() & DRVUIFLAG_LIBRARIES)
        LVLibraryHelper(Frame).RemoveServerFromLibrary(Server);
    MrxRemoveServerMap(Frame, Server);
    LONG Result = 0;
    Server->BroadcastEvent(EventMapRemoved, &Result);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Server.BroadcastEvent: RES=%d", Result);
    // Only bit 0x2 counts: a mask of 2 or 3 keeps the credentials, while 0, the default, or 1
    // deletes them.
    if (!(PreferencesKey(u"Console").QueryDword(u"CredKeepMask", 0) & KeepCredentialsOnDisconnect))
        DeleteServerCredentials(Frame, Server);
    ClearAuthMap(Frame, Store, Server);
}

}

int ReadProxyMapUIPolicy()
{
    RegistryKey Policy(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Pelam\\LumavaultDrive\\Console");
    DWORD Value = 0;
    // The machine policy wins when it is present and not negative, so a policy of 0 overrides a
    // preference of 1. 0xFFFFFFFF reads as -1 and leaves the choice to the preference.
    if (Policy.QueryValue(u"ProxyMapUI", &Value) == ERROR_SUCCESS && (LONG)Value >= 0)
        return (int)Value;
    return (int)PreferencesKey(u"Console").QueryDword(u"ProxyMapUI", 0);
}

HRESULT DlgMapServer(ProtoFrame* Frame, DriveMappingState& State)
{
    if (Frame->GetFlags() & CommandRunning)
        return 1;
    Frame->LogText(DRVUILOG_PROGRAM, u"DlgMapServer");
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())) || !Store)
        return E_UNEXPECTED;
    // Set only once the store exists, so the returns above cannot leave it on. MapWithWizard has
    // many exits, and clearing the flag here covers them all.
    Frame->ModifyFlags(0, CommandRunning);
    HRESULT Hr = MapWithWizard(Frame, State, Store.Get());
    Frame->ModifyFlags(CommandRunning, 0);
    return Hr;
}

HRESULT DlgDisconnect(ProtoFrame* Frame)
{
    if (Frame->GetFlags() & CommandRunning)
        return 1;
    Frame->LogText(DRVUILOG_PROGRAM, u"DlgDisconnect");
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())) || !Store)
        return E_UNEXPECTED;
    Frame->ModifyFlags(0, CommandRunning);
    LONG Result = 0;
    HRESULT Hr = Store->Load(&Result);
    LogStoreStep(Frame, u"Load", Hr, Result);
    LONG Length = 0;
    if (SUCCEEDED(Hr)) {
        Store->get_Length(&Length);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Length: %d", Length);
        if (Length == 0)
            TellNothingToDisconnect(Frame);
    }
    if (SUCCEEDED(Hr) && Length > 0) {
        Hr = Store->Protect(&Result);
        LogStoreStep(Frame, u"Protect", Hr, Result);
    }
    // Result must be the answer from Protect, which the length test ensures. Only a store
    // protected here is shown for selection and unprotected again.
    if (SUCCEEDED(Hr) && Length > 0 && Result == 0) {
        LvBstr Title(Resource(StringCaption).c_str()), Description(Resource(StringSelectDescription).c_str());
        LvBstr NoHelp(u"");
        // The dialog marks the chosen servers in the store, and RemoveSelected reads the marks
        // back. Window handles have only 32 significant bits, so the cast to LONG loses nothing.
        Hr = Store->DoSelectDialog((LONG)(LONG_PTR)Frame->GetWindowHandle(), Title.Get(), Description.Get(),
                                   NoHelp.Get(), 0, 0, &Result);
        LogStoreStep(Frame, u"DoSelectDialog", Hr, Result);
        std::vector<LvComPtr<IServer>> Removed;
        if (SUCCEEDED(Hr) && Result == 0)
            RemoveSelected(Frame, Store.Get(), Removed);
        LONG Unprotected = 0;
        Store->Unprotect(&Unprotected);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Unprotect: RES=%d", Unprotected);
        // Removed holds its own references, so the servers outlive their removal from the store.
        for (LvComPtr<IServer>& Server : Removed)
            CleanUpRemoved(Frame, Store.Get(), Server.Get());
        if (!Removed.empty())
            WriteKvtSettings(Frame);
    }
    Frame->ModifyFlags(CommandRunning, 0);
    return 0;
}

// Builds one variable-length request: header, user key, a zero byte, then the host name. Only
// servers reached over a secure connection have an entry to remove; the others return 1 without a
// driver call.
HRESULT MrxRemoveServerMapEntries(ProtoFrame* Frame, MrxDevice& Device, IServer* Server)
{
    WCHAR Host[GatewayTargetChars] = {};
    ULONG Port = 0;
    BOOL Secure = FALSE;
    if (!ParseServerHostPort(Server, Host, &Port, &Secure))
        return E_UNEXPECTED;
    if (!Secure)
        return 1;
    char Narrow[GatewayTargetChars * 2] = {};
    int HostBytes = WideCharToMultiByte(CP_ACP, 0, Host, -1, Narrow, (int)sizeof Narrow, NULL, NULL);
    // The count includes the terminator, so 1 means an empty host and 0 a failed conversion. A
    // host of 10 single-byte characters gives 11 and a Length of 10.
    if (HostBytes <= 1)
        return E_UNEXPECTED;
    size_t Length = (size_t)HostBytes - 1;
    // The vector starts zeroed, which supplies the zero byte between user key and host. The host
    // is copied without its terminator.
    std::vector<BYTE> Bytes(sizeof(PlvCertRequest) - 2 + sizeof(SysuserId) + 1 + Length + 4);
    auto* Request = (PlvCertRequest*)Bytes.data();
    Request->Size = (USHORT)Bytes.size();
    Request->Flags = CertRequestRemove;
    Request->Port = (USHORT)Port;
    Request->UserKeyLength = sizeof(SysuserId);
    Request->UserKeyOffset = 0;
    Request->HostLength = (USHORT)Length;
    // Offsets count from the start of the data area, not of the request: the key is at 0, the host
    // one byte past its end.
    Request->HostOffset = sizeof(SysuserId) + 1;
    SysuserId User = {};
    Frame->GetUserNameUpper(&User);
    memcpy(Bytes.data() + PLV_CERT_AREA_OFFSET, &User, sizeof User);
    memcpy(Bytes.data() + PLV_CERT_AREA_OFFSET + Request->HostOffset, Narrow, Length);
    DWORD Answer = 0;
    if (FAILED(Device.Call(IOCTL_PLVMRX_SETCERTCACHE, Bytes.data(), (DWORD)Bytes.size(), &Answer, sizeof Answer)))
        return E_FAIL;
    return (Answer & CertificatesKept) ? 0 : 1;
}

HRESULT MrxRemoveServerMap(ProtoFrame* Frame, IServer* Server)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxRemoveServerMap");
    PlvServerMap Map = {};
    HRESULT Result = Frame->FillServerMapRecord(Server, &Map);
    if (SUCCEEDED(Result)) {
        DriverCallFlag Calling(Frame);
        MrxDevice Device;
        // The entries go first, while the map is still in the driver. Their result is ignored;
        // only the answer to DELMAP is logged and returned.
        if (Device.IsOpen())
            MrxRemoveServerMapEntries(Frame, Device, Server);
        Result = Device.Call(IOCTL_PLVMRX_DELMAP, &Map, sizeof Map, NULL, 0);
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"DELMAP HR=%X", Result);
    return Result;
}
