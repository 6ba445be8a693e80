// The console's notification icon: its three states and tooltip, the
// balloons, and the tray menus. What the menus show and do it asks of its
// owner, the main window, through SysTrayContextMenuExtraItems; the items
// of outside programs come from the tray menu providers. Everything runs
// on the main thread, in its message loop.
#pragma once

#include "console/driveframe.h"
#include "shell/notifyicon.h"
#include "win32/win32.h"

#include <vector>

// The callback message of the icon.
constexpr UINT DRVUI_TRAYNOTIFY = 1126;

// Icon states, chosen by the console's status step.
enum : int { TRAYSTATE_NORMAL = 0, TRAYSTATE_LIMITED = 1, TRAYSTATE_NODRIVER = 2 };

// Tray menu modes (GetTrayMenuMode): the low word non-zero offers the full
// commands, the high word names a limited mode.
enum : DWORD {
    TRAYMENU_NONE = 0,
    TRAYMENU_FULL = 1,
    TRAYMENU_MOUNTCANCELLED = 0x10000,    // restore drives stays usable
    TRAYMENU_CONFIGSTOPPED = 0x20000,
    TRAYMENU_INTEGRATION = 0x30001,
};

// Modes of EnableTrayMenuItems.
enum : int { TRAYMENU_ENABLEFULL = -1, TRAYMENU_ENABLEDEFAULT = -2 };

// The size of the balloon command at the head of an alert record.
constexpr size_t BalloonCommandSize = 24;

// What the tray menus need of the main window.
class SysTrayContextMenuExtraItems {
public:
    // Mode -1 for the full menu, -2 for the default menu; 0.
    virtual int EnableTrayMenuItems(HMENU Menu, int Mode, HBITMAP* Bitmaps, int Count) = 0;
    // TRUE when the command was one of the built-in tray commands.
    virtual BOOL OnTrayCommand(UINT Command, int Reserved) = 0;
    // The mapped servers in the popup, ids from BaseId; Bitmaps the six
    // server bitmaps (http, https, web-authenticated, then greyed).
    virtual void UpdateServerListMenu(HMENU Menu, UINT BaseId, HBITMAP* Bitmaps, int Count) = 0;
    virtual void OnBalloonCommand(const BYTE* Command) = 0;
    virtual DWORD GetTrayMenuMode() = 0;

protected:
    ~SysTrayContextMenuExtraItems() = default;
};

// The items outside programs add to the full menu (the tray menu
// providers), as the icon asks for them.
class TrayMenuProviders {
public:
    // A provider's dynamic submenu opens (Closing FALSE) or closes; TRUE when
    // a provider item owned the menu.
    virtual BOOL OnMenuPopup(HWND Window, HMENU Menu, UINT Position, BOOL Closing) = 0;
    virtual void OnMenuSelect(HWND Window, HMENU Menu, UINT Position, UINT Flags) = 0;
    // The popup of the providers' items, NULL when there are none.
    virtual HMENU BuildPopup() = 0;
    // After the menu closed: the popup and the item groups go.
    virtual void DestroyPopup() = 0;
    // A command the built-in ones did not take; TRUE when a provider ran it.
    virtual BOOL RunCommand(UINT Command) = 0;
    // A provider's record (codes 16 to 33 but 25): 1 handled, 0 not.
    virtual int OnRecord(HWND Sender, ULONG_PTR Code, DWORD Size, const BYTE* Data) = 0;
    // The display name of a registered provider, NULL for another window.
    virtual const WCHAR* DisplayNameOf(HWND Sender) = 0;

protected:
    ~TrayMenuProviders() = default;
};

// The first frame bit found gives the mode: 0x8 none, 0x8000 limited with
// restore drives, 0x20000 limited, 0x2000000 the desktop-integration menu;
// else full.
DWORD TrayMenuModeOfFlags(DWORD Flags);

class SysTrayIcon {
public:
    // Providers: the outside programs' items, none without.
    explicit SysTrayIcon(TrayMenuProviders* Providers = nullptr);
    // Deletes the icon when it still exists.
    virtual ~SysTrayIcon();
    SysTrayIcon(const SysTrayIcon&) = delete;
    SysTrayIcon& operator=(const SysTrayIcon&) = delete;

    virtual BOOL OnMenuPopup(HWND Window, HMENU Menu, UINT Position, BOOL Closing);
    virtual void OnMenuSelect(HWND Window, HMENU Menu, UINT Position, UINT Flags);
    // WM_CLOSE to the first window of class LumavaultDriveUI.
    virtual void PostToConsole();
    // The tooltip back to string 1200.
    virtual void ResetTip();
    // A pending balloon command goes to the owner, once.
    virtual void OnBalloonClick(UINT Message);
    virtual void OnIconDoubleClick(UINT Message);
    // A WM_COPYDATA record the frame does not take, from the window Sender:
    // 1 handled, 0 not (and for a sender that is no window of the console's
    // user at medium integrity or above).
    virtual int ProcessExternalCommand(ULONG_PTR Ignored, HWND Sender, ULONG_PTR Code, DWORD Size, const void* Data);
    // A provider's balloon (code 25) shown on the icon, its title after
    // the provider's name.
    virtual void ForwardBalloon(HWND Sender, const BYTE* Record);
    // The left click's menu of servers.
    virtual void ShowDefaultMenu(int X, int Y);
    // The right click's full menu.
    virtual void ShowContextMenu(int X, int Y);

    // Loads the icons and the tooltip; FALSE when an icon is missing.
    BOOL Init(HWND Window, SysTrayContextMenuExtraItems* Items);
    // NIM_ADD with the callback message; the icon-added flag on success.
    BOOL AddIcon();
    // 1 when the icon is not in the notification area (the state is only
    // recorded), else 0.
    int SetState(int Index);
    void RemoveIcon();
    // The owner's DRVUI_TRAYNOTIFY: lParam is the mouse message. Always 1.
    int OnNotify(WPARAM Id, LPARAM MouseMessage);
    // Text NULL hides the balloon shown. Command: the 24-byte balloon
    // command or NULL.
    void ShowBalloon(const WCHAR* Text, const WCHAR* Caption, const BYTE* Command);
    void ShowIntegrationMenu(int X, int Y);
    // The owner's own icon for a state (desktop integration: icon 3031 for
    // state 0); the icon is the caller's.
    void ReplaceStateIcon(int Index, HICON Icon);

    int GetState() const { return m_state; }
    bool IsIconAdded() const { return m_iconAdded; }
    // When the last balloon was shown (tick count) and for how long (ms).
    DWORD GetBalloonTick() const { return m_balloonTick; }
    DWORD GetBalloonTime() const { return m_balloonTime; }

private:
    // The menu's bitmaps, deleted once the menu is gone.
    struct MenuBitmaps {
        std::vector<HBITMAP> Server;    // six
        std::vector<HBITMAP> Items;
        ~MenuBitmaps();
    };
    void BuildServerBitmaps(MenuBitmaps& Bitmaps, struct IWICImagingFactory* Factory);
    void SetItemIcon(MenuBitmaps& Bitmaps, struct IWICImagingFactory* Factory, HMENU Menu, UINT Item,
                     BOOL ByPosition, UINT IconId);
    UINT Track(HMENU Popup, int X, int Y, UINT Flags);
    void SetTip(const WCHAR* Text);

    HICON m_icons[3];
    int m_state;
    bool m_iconAdded;
    SysTrayContextMenuExtraItems* m_items;
    TrayMenuProviders* m_providers;
    BYTE m_balloonCommand[BalloonCommandSize];
    DWORD m_balloonTick;
    DWORD m_balloonTime;
    bool m_menuOpen;
    NOTIFYICONDATAW m_data;
};
