// The main window's parts that live in files of their own, as the window
// calls them: the tray icon, the start-up status window, the start-delay
// dialog, and the work of the later console layers (drive mapping and the
// user's driver set-up, search connector and library, menus, product
// events). The window owns one of each; tests put doubles in their place.
#pragma once

#include "console/driveframe.h"
#include "console/systrayicon.h"

#include <vector>

struct ILvAcessStatusUI;

class DriveUiTrayPart {
public:
    virtual ~DriveUiTrayPart() = default;
    // FALSE fails the window's creation. Items: the window's answers to the menus.
    virtual BOOL Create(HWND Window, SysTrayContextMenuExtraItems* Items) = 0;
    // Adds the icon with the callback message once; nothing when shown.
    virtual void Show(UINT CallbackMessage) = 0;
    // 0 running, 1 drives not started or configuration refused, 2 driver not available.
    virtual void SetState(int State) = 0;
    virtual void ShowBalloon(const WCHAR* Text, const WCHAR* Caption, const BYTE* Record) = 0;
    // The last balloon was none or a collected alert and its time is over.
    virtual BOOL CanShowCollectedAlert() = 0;
    virtual LRESULT OnNotify(HWND Window, WPARAM wParam, LPARAM lParam) = 0;
    virtual void OnMenuSelect(HWND Window, LPARAM Menu, WORD Item, WORD Flags) = 0;
    // TRUE when a provider item owned the menu.
    virtual BOOL OnMenuPopup(HWND Window, WPARAM Menu, WORD Position, WORD IsSystem, BOOL Closing) = 0;
    // The WM_COPYDATA codes that are not the frame's own.
    virtual BOOL OnCopyData(HWND Window, HWND Sender, ULONG_PTR Code, DWORD Size, const void* Data) = 0;
    // Timer 2 (one shot, killed by the window first): the tooltip back to its text.
    virtual void OnTimer() = 0;
    // Ends the icon's work and removes it from the notification area when it was added.
    virtual void End() = 0;
    // Explorer-integration mode: Shown TRUE gives the icon the integration
    // look (added when it is not there), FALSE removes it for the
    // desktop-integration program's own.
    virtual void ShowIntegrationIcon(BOOL Shown) = 0;
};

class DriveUiStatusPart {
public:
    virtual ~DriveUiStatusPart() = default;
    // Visible FALSE: the steps run without a window (quiet mode).
    virtual void Begin(HWND Owner, BOOL Visible) = 0;
    virtual void SetStep(UINT StringId) = 0;
    // The status line "Server '%s'" of the map being mounted.
    virtual void SetServer(const WCHAR* MapName) = 0;
    virtual void Suspend(BOOL Suspended) = 0;
    virtual void End() = 0;
    // The status object a server's logon reports to, shown from now on
    // (not a reference); NULL without one.
    virtual ILvAcessStatusUI* ShowForLogon() = 0;
};

class DriveUiDelayPart {
public:
    virtual ~DriveUiDelayPart() = default;
    virtual BOOL Start(HWND Owner) = 0;
    // Asks the dialog's thread to end and waits for it.
    virtual void Stop() = 0;
};

// The later layers, in the order start-up and the messages call them. The
// plain form (consolelater.cpp) refuses each plainly.
class DriveUiLaterPart {
public:
    virtual ~DriveUiLaterPart() = default;
    virtual void ValidateServermapDriveAssignment() = 0;
    // Tray: the window's icon, which the desktop-integration hand-over changes.
    virtual void ConfigProductPerUser(DriveUiTrayPart* Tray) = 0;
    // A failure skips the rest of the preparation (negative).
    virtual HRESULT VerifyNetProviderOrder() = 0;
    virtual void CleanTempFolder() = 0;
    virtual void ReloadProxyConfig() = 0;
    virtual void ClearObsoleteCredentials() = 0;
    // 0, 1395 (another user's configuration), else a system error code.
    virtual DWORD UpdateMrxUserConfig() = 0;
    // 1 or a failure when there is nothing to map; 0 when the dialog is due.
    virtual HRESULT MapFirstServerFromSetup() = 0;
    virtual HRESULT RunServerMapDialog(DriveUiStatusPart* Status, ULONG* ServerHandle) = 0;
    virtual HRESULT RemountNetworkDrives(DriveUiStatusPart* Status, ULONG ServerHandle, int Flag) = 0;
    virtual void RestoreMappedCollections() = 0;
    virtual DWORD ReadSearchPort() = 0;
    virtual void ShowPortNotice(HWND Window, DWORD Port) = 0;
    virtual BOOL StartSearchConnector(DWORD Port) = 0;
    virtual void ClearLogonModeCredentials() = 0;
    // Internet Explorer is the default web browser; 0 on every failure.
    virtual BOOL IsDefaultBrowserIE() = 0;
    // The namespace component's client settings (web check-outs).
    virtual void WriteNamespaceClientSettings() = 0;
    // The secure-session options of the IgnoreTempSSLCert setting.
    virtual void ReadSecureSessionOptions(DWORD Value) = 0;
    virtual void SaveHandleVisMaps() = 0;
    virtual void MrxRegisterSysuser(BOOL Register) = 0;
    virtual void OnInstall(DriveUiTrayPart* Tray) = 0;
    virtual void OnUninstall() = 0;
    // WM_COMMAND of the window and remote commands 14, 16 and 18; FALSE not handled.
    virtual BOOL OnCommand(HWND Window, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT OnInitMenuPopup(HWND Window, HMENU Menu, WORD Position, WORD IsSystem) = 0;
    virtual void OnProductEvent(WPARAM wParam, LPARAM lParam) = 0;
    virtual void ForwardToBrowserHelper(WPARAM wParam, LPARAM lParam) = 0;
    // The search connector's socket notifications; TRUE when taken.
    virtual BOOL OnSocketMessage(UINT Message, WPARAM wParam, LPARAM lParam) = 0;
    // The tray commands of the later layers (help, program information,
    // server folders, edit sessions, ...); FALSE when not one of them.
    virtual BOOL OnTrayCommand(HWND Window, UINT Command) = 0;
    virtual void OnBalloonCommand(const BYTE* Record) = 0;
    // The edit-session popups of the full tray menu, with the last two bitmaps.
    virtual void AddEditSessionPopups(HMENU Menu, HBITMAP* Bitmaps, int Count) = 0;
    // The server status table: Bit added to the flags of the map's entry.
    virtual void MarkServerStatus(ULONG MapHandle, DWORD Bit) = 0;
    // The gateway's logging parameter; its result.
    virtual int CallGatewaySetParam(int Value) = 0;
    // Timer 4 once the drives are up.
    virtual void RenewExpiredLogons() = 0;
    virtual void CleanUpWorkArea() = 0;
    // Timers 6 and 8.
    virtual void UpdateDirectoryCache() = 0;
    virtual void RecheckProxy() = 0;
    // The logon account that the user's driver set-up found.
    virtual HRESULT GetLogonAccount(WCHAR* Domain, ULONG DomainChars, WCHAR* User, ULONG UserChars) = 0;
    // The account's SID as text; "" before the set-up ran.
    virtual const WCHAR* GetLogonUserSid() = 0;
};
