/*
 * Connects the console window to the drive-mapping code. A window part forwards each request to a
 * free function or helper object and adds what must outlast a single call: the mapping state, the
 * logon account, the loaded edit sessions and a first map in progress. Some calls depend on
 * earlier ones: the first-map dialog needs a successful setup reading, and the edit-session
 * commands use the sessions loaded when their submenus were built. The window's own methods at the
 * end either ask that part, tolerating its absence, or work on the list of deferred mounts, which
 * also serves as the offline list.
 */
#include "console/drivemappingpart.h"

#include "console/ballooncommands.h"
#include "console/connectionrefresh.h"
#include "console/credentials.h"
#include "console/driveassignment.h"
#include "console/drivemount.h"
#include "console/drivewindow.h"
#include "console/editsessions.h"
#include "console/gatewayparams.h"
#include "console/gotourltarget.h"
#include "console/installsteps.h"
#include "console/logonrenewal.h"
#include "console/lvlibrary.h"
#include "console/launchers.h"
#include "console/mapcommands.h"
#include "console/menucommands.h"
#include "console/networkdrive.h"
#include "console/productconfig.h"
#include "console/productevents.h"
#include "console/programinfo.h"
#include "console/searchconnector.h"
#include "console/searchconnectors.h"
#include "console/servermapdlg.h"
#include "console/sslcerts.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "console/userconfig.h"
#include "console/workfilemonitor.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT TrayCommandProgramInfo = 2;
constexpr UINT TrayCommandRefresh = 10;
constexpr UINT TrayCommandHelp = 7;
constexpr UINT TrayCommandGotoUrl = 13;
constexpr UINT TrayCommandPrefs = 14;
constexpr UINT TrayCommandLibrary = 15;
constexpr UINT TrayCommandMapServer = 17;
constexpr UINT TrayCommandDisconnect = 18;
constexpr UINT TrayCommandServerFolder = 200;
constexpr UINT TrayCommandSearchFolder = 300;
// The server folders take commands 200 to 299 and the searches 300 to 399, so the two ranges touch
// without overlapping. With a larger value here, OnTrayCommand would take the first search
// commands for server folders, because it tests that range first.
constexpr UINT TrayCommandsPerList = 100;
constexpr UINT TrayCommandIntegrationInfo = 3024;
constexpr WORD MenuCommandAutoCleanup = 196;
constexpr WORD MenuCommandPrecheckoutCleanup = 197;

// Overrides what the drive mapping can serve; the rest falls back to PlainLaterPart. It sits in an
// unnamed namespace, so other sources get one through CreateDriveMappingPart.
class DriveMappingPart : public PlainLaterPart {
public:
    explicit DriveMappingPart(ProtoFrame* Frame) : PlainLaterPart(Frame), m_state(Frame), m_search(Frame) {}

    // The leading :: here and below reaches the free function. Without it, name lookup would stop
    // at the member of the same name, whose parameters differ or which would call itself.
    void ValidateServermapDriveAssignment() override { ::ValidateServermapDriveAssignment(m_frame); }
    void ConfigProductPerUser(DriveUiTrayPart* Tray) override { ::ConfigProductPerUser(m_frame, nullptr, Tray); }
    HRESULT VerifyNetProviderOrder() override { return ::VerifyNetProviderOrder(m_frame); }
    void OnInstall(DriveUiTrayPart* Tray) override { ::OnInstall(m_frame, Tray); }
    void OnUninstall() override { ::OnUninstall(m_frame); }
    void ClearObsoleteCredentials() override { SystemCredman_ClearObsoleteLVCreds(m_frame); }
    // Works with the same m_account that GetLogonAccount and GetLogonUserSid read from.
    DWORD UpdateMrxUserConfig() override { return ::UpdateMrxUserConfig(m_frame, m_account); }
    HRESULT RemountNetworkDrives(DriveUiStatusPart* Status, ULONG, int) override
    {
        return ::RemountNetworkDrives(m_frame, m_state, Status);
    }
    void RestoreMappedCollections() override { ::RestoreMappedCollections(m_frame); }
    // One attempt at the first map: its values live from the setup's
    // reading to the dialog's end.
    HRESULT MapFirstServerFromSetup() override
    {
        // A new attempt replaces one left over from an earlier call.
        m_firstMap = std::make_unique<LVServerMapDlgData>(m_frame);
        HRESULT Result = m_firstMap->MapFirstServerFromSetup();
        // Any result but 0, success codes such as S_FALSE included, ends the attempt, and
        // RunServerMapDialog then has nothing to work on.
        if (Result != 0)
            m_firstMap.reset();
        return Result;
    }
    HRESULT RunServerMapDialog(DriveUiStatusPart* Status, ULONG* ServerHandle) override
    {
        // Reached when the setup reading failed, was not made, or has already been used up by an
        // earlier dialog.
        if (!m_firstMap)
            return E_UNEXPECTED;
        HRESULT Result = m_firstMap->RunServerMapDialog(Status);
        // The id has to be read before the reset below destroys its owner. It is written whatever
        // the dialog's result, so callers should look at Result first.
        if (ServerHandle != NULL)
            *ServerHandle = m_firstMap->InstanceId;
        m_firstMap.reset();
        return Result;
    }
    void ShowPortNotice(HWND Window, DWORD Port) override { UserConfigDlg(Window, Port).DoModal(); }
    DWORD ReadSearchPort() override { return ::ReadSearchPort(); }
    BOOL StartSearchConnector(DWORD Port) override
    {
        // The range test must come before the cast: 65537 cut to a USHORT would become port 1.
        // Port 0 is refused as well.
        return Port >= 1 && Port <= 65535 && m_search.Start((USHORT)Port);
    }
    BOOL OnSocketMessage(UINT Message, WPARAM wParam, LPARAM lParam) override
    {
        return m_search.OnSocketMessage(Message, wParam, lParam);
    }
    // Tray commands 2 (program information), 7 (help), 10 (refresh the
    // connections), 13 (go to an address), 14 (preferences), 15 (open the
    // offline library), 17 (map a server), 18 (disconnect servers), the
    // server lists' folders and searches, those of the edit-session
    // submenus, and 3024 (the desktop integration's program information).
    BOOL OnTrayCommand(HWND Window, UINT Command) override
    {
        // Single commands are matched first, then the ranges, where the offset from the base is a
        // zero-based index. Command 203 becomes index 3 for OpenServerFolder, which counts just
        // the maps of its folder type, while 303 becomes index 3 for OpenSearchFolder, which
        // counts every map of the walk. The same index can therefore name different servers.
        if (Command == TrayCommandProgramInfo)
            ShowProgramInfo(m_frame, u"SDK", FALSE);
        else if (Command == TrayCommandIntegrationInfo)
            ShowProgramInfo(m_frame, u"LVVEK:LVKVT.DLL", TRUE);
        else if (Command == TrayCommandRefresh)
            RefreshConnection(m_frame, m_state.Table, m_search);
        else if (Command == TrayCommandGotoUrl)
            DlgGotoLVUrl(m_frame, Window);
        else if (Command == TrayCommandHelp)
            OpenHelp(m_frame);
        else if (Command == TrayCommandPrefs)
            ViewPrefs(m_frame);
        else if (Command == TrayCommandLibrary)
            LVLibraryHelper(m_frame).ShowLVLibrary();
        else if (Command == TrayCommandMapServer)
            DlgMapServer(m_frame, m_state);
        else if (Command == TrayCommandDisconnect)
            DlgDisconnect(m_frame);
        else if (Command >= TrayCommandServerFolder && Command < TrayCommandServerFolder + TrayCommandsPerList)
            OpenServerFolder(m_frame, (int)(Command - TrayCommandServerFolder));
        else if (Command >= TrayCommandSearchFolder && Command < TrayCommandSearchFolder + TrayCommandsPerList)
            OpenSearchFolder(m_frame, (int)(Command - TrayCommandSearchFolder));
        else if (Command >= EditCheckinCommand && Command < EditCheckinCommand + EditMenuSessions)
            CheckinEditSession(m_frame, m_sessions, (int)(Command - EditCheckinCommand));
        else if (Command >= EditLockCommand && Command < EditLockCommand + EditMenuSessions)
            LockEditSession(m_frame, m_sessions, (int)(Command - EditLockCommand));
        else
            return FALSE;
        // TRUE means that the command was recognised, not that it succeeded: the helpers' results,
        // such as OpenServerFolder's HRESULT, are dropped here.
        return TRUE;
    }
    void OnBalloonCommand(const BYTE* Record) override
    {
        BalloonCommand Command;
        // Copied because a byte pointer promises no alignment for the structure. The caller must
        // supply at least sizeof(BalloonCommand) readable bytes.
        std::memcpy(&Command, Record, sizeof Command);
        RunBalloonCommand(m_frame, m_sessions, Command);
    }
    // The sessions as the driver holds them now; the commands refer to them.
    void AddEditSessionPopups(HMENU Menu, HBITMAP* Bitmaps, int Count) override
    {
        m_sessions.Load(m_frame);
        // The submenus use the last two bitmaps of the array, with Count 5 the entries 3 and 4, so
        // Count must be at least 2.
        AddEditSessionSubmenus(m_sessions, Menu, Bitmaps[Count - 2], Bitmaps[Count - 1]);
    }
    void RenewExpiredLogons() override { ::RenewExpiredLogons(m_frame, m_state.Table); }
    void CleanUpWorkArea() override { CleanUpLVWorkArea(m_frame); }
    void CleanTempFolder() override { CleanUpLVDriveTempFolder(m_frame); }
    // The console menu's clean-up and driver switches.
    BOOL OnCommand(HWND Window, WPARAM wParam, LPARAM lParam) override
    {
        // The driver commands get the first look; a command that neither they nor the two clean-up
        // switches claim goes on to the plain part.
        if (RunDriverMenuCommand(m_frame, Window, LOWORD(wParam)))
            return TRUE;
        if (LOWORD(wParam) == MenuCommandAutoCleanup)
            OnToggleAutoCleanup(m_frame);
        else if (LOWORD(wParam) == MenuCommandPrecheckoutCleanup)
            OnTogglePrecheckoutCleanup(m_frame);
        else
            return PlainLaterPart::OnCommand(Window, wParam, lParam);
        return TRUE;
    }
    LRESULT OnInitMenuPopup(HWND, HMENU Menu, WORD Position, WORD IsSystem) override
    {
        // IsSystem is set for the window's system menu, which holds none of the driver items and
        // is left alone.
        return IsSystem ? 0 : InitDriverMenuPopup(m_frame, Menu, Position);
    }
    int CallGatewaySetParam(int Flags) override { return ::CallGatewaySetParam(Flags); }
    void OnProductEvent(WPARAM wParam, LPARAM lParam) override { m_events.OnProductEvent(m_frame, wParam, lParam); }
    void SaveHandleVisMaps() override { m_state.VisMaps.SaveHandleVisMaps(); }
    void MrxRegisterSysuser(BOOL Register) override
    {
        // Nothing to withdraw when no registration was recorded. A request to register goes to the
        // driver even if one is already recorded.
        if (!Register && !m_account.Registered)
            return;
        // The record changes only when the driver agrees, so a failed withdrawal leaves it set and
        // a later call tries again.
        if (MrxMan(m_frame).MrxRegisterSysuser(Register) == ERROR_SUCCESS)
            m_account.Registered = Register != FALSE;
    }
    void MarkServerStatus(ULONG MapHandle, DWORD Bit) override
    {
        ServerStatusEntry Entry = {MapHandle, 0, 0};
        // Marks only a map that the table already holds; an unknown handle is not added.
        if (m_state.Table.Find(&Entry) < 0)
            return;
        // Entry is a local copy, so the new bit reaches the table through Set and not before.
        Entry.Flags |= Bit;
        m_state.Table.Set(Entry);
    }
    HRESULT GetLogonAccount(WCHAR* Domain, ULONG DomainChars, WCHAR* User, ULONG UserChars) override
    {
        return ::GetLogonAccount(m_account, Domain, DomainChars, User, UserChars);
    }
    // Points into m_account instead of returning a copy, so it holds only while Sid stays
    // unchanged.
    const WCHAR* GetLogonUserSid() override { return m_account.Sid.c_str(); }

private:
    // Shared by the remount, the refresh, the map dialog, the logon renewal and MarkServerStatus,
    // so each of them sees the status the others left.
    DriveMappingState m_state;
    LogonAccount m_account;
    // Empty except between a successful MapFirstServerFromSetup and the end of RunServerMapDialog.
    std::unique_ptr<LVServerMapDlgData> m_firstMap;
    PlvSearchConnector m_search;
    PlvEditSessions m_sessions;
    ProductEvents m_events;
};

}

std::unique_ptr<DriveUiLaterPart> CreateDriveMappingPart(ProtoFrame* Frame)
{
    return std::make_unique<DriveMappingPart>(Frame);
}

HRESULT DriveUiWindow::GetAccountNames(WCHAR* Domain, ULONG DomainCount, WCHAR* Name, ULONG NameCount)
{
    // Later may be empty, and the caller then gets a plain refusal.
    return Later ? Later->GetLogonAccount(Domain, DomainCount, Name, NameCount) : E_NOTIMPL;
}

// Falls back to an empty text and not NULL, so the result can be read without a test.
const WCHAR* DriveUiWindow::GetUserSidString() { return Later ? Later->GetLogonUserSid() : u""; }

int DriveUiWindow::GetDriveState(WCHAR Letter) { return ::GetDriveState(this, Letter); }

// Record is dereferenced here and must not be NULL.
HRESULT DriveUiWindow::QueryLVAutoLogin(LogonRecord* Record) { return ::QueryLVAutoLogin(this, *Record); }

void DriveUiWindow::DeferDriveMount(IServer* Server, ULONG Code)
{
    ULONG Handle = GetServerInstanceId(Server);
    // Removing first keeps one entry per server, with the newest code: deferring map 5 with code 2
    // and then with code 7 leaves just {5, 7}.
    RemoveDeferredMount(Server);
    DeferredMounts.push_back({Handle, Code});
    LogFormat(DRVUILOG_PROGRAM, u"Drive mount of map %X deferred (%d)", Handle, Code);
}

// A server whose id could not be read stands as 0 in the list: it names no
// server, so no other id-less server matches it.
void DriveUiWindow::RemoveDeferredMount(IServer* Server)
{
    ULONG Handle = GetServerInstanceId(Server);
    if (Handle == 0)
        return;
    DeferredMounts.erase(std::remove_if(DeferredMounts.begin(), DeferredMounts.end(),
                                        [Handle](const std::pair<ULONG, ULONG>& M) { return M.first == Handle; }),
                         DeferredMounts.end());
}

void DriveUiWindow::MoveServerToOfflineList(ULONG ServerHandle)
{
    LvComPtr<IStore> Store;
    LvComPtr<IServer> Server;
    LONG Result = 0;
    // Loads a store of its own, because the caller has no more than a handle. If the store or the
    // server cannot be had, the list stays as it is and nothing is logged.
    if (FAILED(CreateServerStoreObject(Store.Put())) || !Store || FAILED(Store->Load(&Result)) ||
        FAILED(FindServerByInstanceId(Store.Get(), ServerHandle, Server.Put())) || !Server)
        return;
    ULONG Handle = GetServerInstanceId(Server.Get());
    // A server already listed keeps its entry and its code, unlike in DeferDriveMount, which
    // replaces them.
    if (std::any_of(DeferredMounts.begin(), DeferredMounts.end(),
                    [Handle](const std::pair<ULONG, ULONG>& M) { return M.first == Handle; }))
        return;
    // The server's own name is read with option 0x800000, then the options go back.
    LONG Options = 0;
    Server->get_Options(&Options);
    Server->put_Options(Options | 0x800000);
    LvBstr Name;
    Server->get_Name(Name.Put());
    Server->put_Options(Options);
    LogFormat(DRVUILOG_PROGRAM, u"Moved Server '%s' to Offline List", Name.Get() != NULL ? Name.Get() : u"");
    // Offline servers share the deferred list, with code 0. IsDriveMountDeferred then answers TRUE
    // for the server, so the next EnsureDriveMount tries the mount even if the drive looks
    // connected.
    DeferredMounts.push_back({Handle, 0});
}

BOOL DriveUiWindow::IsDriveMountDeferred(IServer* Server)
{
    ULONG Handle = GetServerInstanceId(Server);
    return Handle != 0 && std::any_of(DeferredMounts.begin(), DeferredMounts.end(),
                       [Handle](const std::pair<ULONG, ULONG>& M) { return M.first == Handle; });
}

HRESULT DriveUiWindow::EnsureDriveMount(IStore* Store, IServer* Server, int* Letter)
{
    return ::EnsureDriveMount(this, Store, Server, Letter);
}

void DriveUiWindow::ExportSslCertificates() { ::ExportSslCertificates(this); }

int DriveUiWindow::GetServerCertMap(IServer* Server) { return ::GetServerCertMap(this, Server); }

int DriveUiWindow::FindConnectedDriveLetter(const WCHAR* Server, const WCHAR* Share, ULONG Flags)
{
    int Found = 0;
    // Searches from Z down to M and stops at the first match: a share connected as both P and T
    // gives T. Letters below M are not examined, and 0 means none was found. Flags is narrowed to
    // a WCHAR; EnsureDriveMount passes the map's stored drive letter in it.
    for (WCHAR Letter = u'Z'; Letter >= u'M' && Found == 0; Letter--)
        if (IsServerShareConnected(this, Letter, Server, Share, (WCHAR)Flags))
            Found = Letter;
    return Found;
}

HRESULT DriveUiWindow::AddServerSpecialFolders(IServer* Server)
{
    // The outcome of these three does not reach the caller; the method's result is that of the
    // library step alone.
    for (const WCHAR* Location : {u"WorkFiles", u"OfflineFiles", u"SubmissionBoxes"})
        EnsureServerLocationFolder(this, Location, Server);
    return LVLibraryHelper(this).AddServerToLibrary(Server);
}
