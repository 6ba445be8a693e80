// What the later console layers will do (drive mapping and the user's
// driver set-up, search connector and library, menus, product events,
// certificates, edit sessions), gathered in one place that refuses
// plainly: each operation logs that it is not available and answers as
// the Part says a missing piece answers, so that start-up runs on.
#include "console/consolelater.h"

#include "console/drivewindow.h"

namespace {

class PlainLaterPart : public DriveUiLaterPart {
public:
    explicit PlainLaterPart(ProtoFrame* Frame) : m_frame(Frame) {}

    void ValidateServermapDriveAssignment() override {}
    void ConfigProductPerUser(HWND) override {}
    HRESULT VerifyNetProviderOrder() override { return S_OK; }
    void CleanTempFolder() override {}
    void ReloadProxyConfig() override {}
    void ClearObsoleteCredentials() override {}
    DWORD UpdateMrxUserConfig() override { return Refuse(u"UpdateMrxUserConfig"); }
    HRESULT MapFirstServerFromSetup() override { return E_NOTIMPL; }
    HRESULT RunServerMapDialog(DriveUiStatusPart*, ULONG*) override { return E_NOTIMPL; }
    HRESULT RemountNetworkDrives(DriveUiStatusPart*, ULONG, int) override { return E_NOTIMPL; }
    void RestoreMappedCollections() override {}
    DWORD ReadSearchPort() override { return 0; }
    void ShowPortNotice(HWND, DWORD) override {}
    BOOL StartSearchConnector(DWORD) override { return FALSE; }
    void ClearLogonModeCredentials() override {}
    BOOL IsDefaultBrowserIE() override { return FALSE; }
    void WriteNamespaceClientSettings() override {}
    void ReadSecureSessionOptions(DWORD) override {}
    void SaveHandleVisMaps() override {}
    void MrxRegisterSysuser(BOOL) override {}
    void OnInstall() override { Refuse(u"OnInstall"); }
    void OnUninstall() override { Refuse(u"OnUninstall"); }
    BOOL OnCommand(HWND, WPARAM, LPARAM) override { return FALSE; }
    LRESULT OnInitMenuPopup(HWND, HMENU, WORD, WORD) override { return 0; }
    void OnProductEvent(WPARAM, LPARAM) override {}
    void ForwardToBrowserHelper(WPARAM, LPARAM) override {}
    void OnNamespaceEvent(WPARAM, LPARAM) override {}
    BOOL OnSocketMessage(UINT, WPARAM, LPARAM) override { return FALSE; }
    BOOL OnTrayCommand(HWND, UINT) override { return FALSE; }
    void OnBalloonCommand(const BYTE*) override {}
    void AddEditSessionPopups(HMENU, HBITMAP*, int) override {}
    std::vector<LONG> OfflineServers() override { return {}; }
    void MarkServerStatus(ULONG, DWORD) override {}
    int CallGatewaySetParam(int) override { return (int)E_NOTIMPL; }
    void UpdateFileCacheTimer(HWND, int) override {}
    void RenewExpiredLogons() override {}
    void CleanUpWorkArea() override {}
    void UpdateDirectoryCache() override {}
    void RecheckProxy() override {}
    void FlushExpiredFileCache() override {}

private:
    DWORD Refuse(const WCHAR* Name)
    {
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"%s: not available in this version", Name);
        return ERROR_NOT_SUPPORTED;
    }

    ProtoFrame* m_frame;
};

}

std::unique_ptr<DriveUiLaterPart> CreatePlainLaterPart(ProtoFrame* Frame)
{
    return std::make_unique<PlainLaterPart>(Frame);
}

HRESULT DriveUiWindow::AddServerSpecialFolders(IServer*) { return E_NOTIMPL; }
int DriveUiWindow::OpenServerItem(IServer*, BOOL, const WCHAR*) { return 0; }
HRESULT DriveUiWindow::MrxCreateFileMap(const PlvFileMap*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::MrxCreateFolderMap(const PlvFolderMap*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::MrxUpdateServerMap(const PlvServerMap*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::MrxUpdateClassSchema(IServer*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::MrxUpdateServerMapFlags(IServer*, ULONG, ULONG) { return E_NOTIMPL; }
HRESULT DriveUiWindow::MrxClearCredCache(IServer*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::MrxCacheFsPath(IServer*, const WCHAR*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::MrxLoadSysCred(WCHAR*, ULONG) { return E_NOTIMPL; }
HRESULT DriveUiWindow::GetCustomClassName(IServer*, ULONG, ULONG, WString&) { return E_NOTIMPL; }
HRESULT DriveUiWindow::RefreshServerMapSettings(IServer*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::GetAccountNames(WCHAR*, ULONG, WCHAR*, ULONG) { return E_NOTIMPL; }
HRESULT DriveUiWindow::FindServerMapByName(const char*, IServer**) { return E_NOTIMPL; }
int DriveUiWindow::FindConnectedDriveLetter(const WCHAR*, const WCHAR*, ULONG) { return 0; }
int DriveUiWindow::GetDriveState(WCHAR) { return 0; }
HRESULT DriveUiWindow::BuildServerMapRecord(IServer*, PlvServerMap*) { return E_NOTIMPL; }
HRESULT DriveUiWindow::CreateServerStoreObject(IStore**) { return E_NOTIMPL; }
void DriveUiWindow::DeferDriveMount(IServer*, ULONG) {}
void DriveUiWindow::RemoveDeferredMount(IServer*) {}
HRESULT DriveUiWindow::QueryLVAutoLogin(IServer*) { return E_NOTIMPL; }
void DriveUiWindow::ExportSslCertificates() {}
int DriveUiWindow::GetServerCertMap(IServer*) { return 1; }
void DriveUiWindow::EnableSkipSSLCertVerifyOption(BOOL) {}
const WCHAR* DriveUiWindow::GetUserSidString() { return u""; }
HRESULT DriveUiWindow::EnsureDriveMount(IServer*) { return E_NOTIMPL; }
