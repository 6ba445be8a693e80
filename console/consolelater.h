// The later console layers' work as far as it exists: refused plainly.
#pragma once

#include "console/windowparts.h"

#include <memory>
#include <string>
#include <vector>

// Each operation answers as a missing piece answers, so that start-up runs
// on; the user's driver set-up, install and uninstall log that they are not
// available. Test doubles derive from it.
class PlainLaterPart : public DriveUiLaterPart {
public:
    explicit PlainLaterPart(ProtoFrame* Frame) : m_frame(Frame) {}

    void ValidateServermapDriveAssignment() override {}
    void ConfigProductPerUser(DriveUiTrayPart*) override {}
    HRESULT VerifyNetProviderOrder() override { return S_OK; }
    void CleanTempFolder() override {}
    void ReloadProxyConfig() override {}
    void ClearObsoleteCredentials() override {}
    DWORD UpdateMrxUserConfig() override { return Refuse(u"UpdateMrxUserConfig"); }
    HRESULT RemountNetworkDrives(DriveUiStatusPart*, ULONG, int) override { return E_NOTIMPL; }
    void RestoreMappedCollections() override {}
    DWORD ReadSearchPort() override { return 0; }
    void ShowPortNotice(HWND, DWORD) override {}
    BOOL StartSearchConnector(DWORD) override { return FALSE; }
    void ClearLogonModeCredentials() override {}
    BOOL IsDefaultBrowserIE() override;
    void WriteNamespaceClientSettings() override {}
    void ReadSecureSessionOptions(DWORD Value) override;
    void SaveHandleVisMaps() override {}
    void MrxRegisterSysuser(BOOL) override {}
    void OnInstall(DriveUiTrayPart*) override { Refuse(u"OnInstall"); }
    void OnUninstall() override { Refuse(u"OnUninstall"); }
    // Menu commands 166 (the first map's dialog) and 800/801 (the go-to-URL
    // history exported and imported).
    BOOL OnCommand(HWND Window, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnInitMenuPopup(HWND, HMENU, WORD, WORD) override { return 0; }
    void OnProductEvent(WPARAM, LPARAM) override {}
    void ForwardToBrowserHelper(WPARAM, LPARAM) override {}
    BOOL OnSocketMessage(UINT, WPARAM, LPARAM) override { return FALSE; }
    BOOL OnTrayCommand(HWND, UINT) override { return FALSE; }
    void OnBalloonCommand(const BYTE*) override {}
    void AddEditSessionPopups(HMENU, HBITMAP*, int) override {}
    void MarkServerStatus(ULONG, DWORD) override {}
    int CallGatewaySetParam(int) override { return (int)E_NOTIMPL; }
    void RenewExpiredLogons() override {}
    void CleanUpWorkArea() override {}
    void UpdateDirectoryCache() override {}
    void RecheckProxy() override {}
    HRESULT GetLogonAccount(WCHAR*, ULONG, WCHAR*, ULONG) override { return E_NOTIMPL; }
    const WCHAR* GetLogonUserSid() override { return u""; }

protected:
    // Logs that Name is not available; ERROR_NOT_SUPPORTED.
    DWORD Refuse(const WCHAR* Name);

    ProtoFrame* m_frame;
};

