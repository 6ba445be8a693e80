// The notification icon and the tray menus.
#include "console/systrayicon.h"

#include "console/menubitmaps.h"
#include "console/recordtext.h"
#include "support/comptr.h"
#include "support/senderidentity.h"
#include "support/wstring.h"

#include <cstring>
#include <exception>
#include <string>

namespace {
// Indexed by tray state, as m_icons is, so the order has to match the TRAYSTATE values.
constexpr UINT IconOfState[3] = {2103, 2104, 2105};
constexpr UINT TipText = 1200;
constexpr UINT TipLimited = 1289;
constexpr UINT TipNoDriver = 1290;
constexpr UINT CloseConsoleText = 1210;
constexpr UINT ProvidersText = 1212;
constexpr UINT FullMenu = 2003;
constexpr UINT DefaultMenu = 2005;
constexpr UINT IntegrationMenu = 3020;
constexpr UINT ServerIcons[3] = {2120, 2122, 2124};
constexpr DWORD BalloonDefaultMs = 60000;

// Tray commands the menus name.
enum : UINT {
    CmdShowConsole = 11,
    CmdLibrary = 15,
    CmdRestoreDrives = 16,
    CmdMapServer = 17,
    CmdDisconnect = 18,
    CmdRefresh = 10,
    CmdGoToUrl = 13,
    CmdPreferences = 14,
    CmdHelp = 7,
    CmdFirstServer = 200,
    CmdFirstSearch = 300,
    CmdIntegrationFolder = 3021,
    CmdIntegrationSearch = 3022,
    CmdIntegrationHelp = 3023,
    CmdIntegrationSettings = 3025,
};

HMODULE Program() { return GetModuleHandleW(NULL); }

void LoadText(UINT Id, WString& Out)
{
    Out.Clear();
    Out.LoadResourceText(Program(), Id);
}

// The value EnableToolsMenu of the product's common Console settings.
bool ToolsMenuEnabled()
{
    HKEY Key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Console", 0, KEY_READ,
                      &Key) != ERROR_SUCCESS)
        return false;
    DWORD Value = 0, Type = 0, Size = sizeof Value;
    // A missing value, one that is not a REG_DWORD and a zero all count as disabled.
    bool Enabled = RegQueryValueExW(Key, u"EnableToolsMenu", NULL, &Type, (BYTE*)&Value, &Size) == ERROR_SUCCESS &&
                   Type == REG_DWORD && Value != 0;
    RegCloseKey(Key);
    return Enabled;
}

// The high bit of GetKeyState tells that the key is down; the low bit is only its toggle state.
bool ShiftHeld() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

// Whether the cursor stands on the taskbar, when its rectangle can be read.
bool CursorOnTaskbar()
{
    HWND Taskbar = FindWindowW(u"Shell_TrayWnd", NULL);
    RECT Frame;
    POINT Cursor;
    return Taskbar != NULL && GetWindowRect(Taskbar, &Frame) && GetCursorPos(&Cursor) && Cursor.x >= Frame.left &&
           Cursor.x < Frame.right && Cursor.y >= Frame.top && Cursor.y < Frame.bottom;
}

// A provider's balloon: the platform's notification-icon record in its
// 64-bit layout, of which the texts, the time and the flags are read.
constexpr ULONG_PTR RecordBalloon = 25;
constexpr DWORD BalloonRecordSizes[] = {976, 977, 992};

// Copies at most N - 1 characters and always ends the field with a zero, so a longer text is cut:
// a field of 64 takes 63. NULL gives an empty text.
template <size_t N> void CopyText(WCHAR (&Field)[N], const WCHAR* Text)
{
    size_t Count = 0;
    while (Text != NULL && Count < N - 1 && Text[Count] != 0)
        Count++;
    if (Count > 0)
        memcpy(Field, Text, Count * sizeof(WCHAR));
    Field[Count] = 0;
}
}

// The order of the tests is their priority: with both DRVUIFLAG_STARTDELAYED and
// DRVUIFLAG_MOUNTCANCELLED set the result is TRAYMENU_NONE.
DWORD TrayMenuModeOfFlags(DWORD Flags)
{
    if (Flags & DRVUIFLAG_STARTDELAYED)
        return TRAYMENU_NONE;
    if (Flags & DRVUIFLAG_MOUNTCANCELLED)
        return TRAYMENU_MOUNTCANCELLED;
    if (Flags & DRVUIFLAG_CONFIGREFUSED)
        return TRAYMENU_CONFIGSTOPPED;
    if (Flags & DRVUIFLAG_DESKTOPSTATE2)
        return TRAYMENU_INTEGRATION;
    return TRAYMENU_FULL;
}

// A menu does not own the bitmaps set on its items, so they are deleted here. The object has to
// outlive the menu that shows them. NULL entries stand for icons that could not be made.
SysTrayIcon::MenuBitmaps::~MenuBitmaps()
{
    for (HBITMAP B : Server)
        if (B != NULL)
            DeleteObject(B);
    for (HBITMAP B : Items)
        if (B != NULL)
            DeleteObject(B);
}

SysTrayIcon::SysTrayIcon(TrayMenuProviders* Providers)
    : m_icons{}, m_state(0), m_iconAdded(false), m_items(nullptr), m_providers(Providers), m_balloonCommand{},
      m_balloonTick(0), m_balloonTime(0), m_menuOpen(false), m_data{}
{
}

SysTrayIcon::~SysTrayIcon()
{
    RemoveIcon();
}

// Has to run before AddIcon and SetState, because it clears the whole record and fills in the
// window and the icons they use. Items is only kept as a pointer and must outlive its use here. A
// single icon that fails to load makes the call fail.
BOOL SysTrayIcon::Init(HWND Window, SysTrayContextMenuExtraItems* Items)
{
    m_items = Items;
    m_data = {};
    m_data.cbSize = sizeof m_data;
    m_data.hWnd = Window;
    m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    WString Tip;
    LoadText(TipText, Tip);
    CopyText(m_data.szTip, Tip.GetText());
    for (int i = 0; i < 3; i++) {
        // LR_SHARED leaves the icons with the system, so nothing here destroys them.
        m_icons[i] = (HICON)LoadImageW(Program(), MAKEINTRESOURCEW(IconOfState[i]), IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED);
        if (m_icons[i] == NULL)
            return FALSE;
    }
    m_data.hIcon = m_icons[TRAYSTATE_LIMITED];
    return TRUE;
}

BOOL SysTrayIcon::AddIcon()
{
    m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    // A callback message other than 0 is also what RemoveIcon takes as the sign that there may be
    // an icon to delete.
    m_data.uCallbackMessage = DRVUI_TRAYNOTIFY;
    if (!Shell_NotifyIconW(NIM_ADD, &m_data))
        return FALSE;
    m_iconAdded = true;
    return TRUE;
}

// The new icon shows only with the next SetState. The handle is neither copied nor destroyed here,
// so it must remain valid as long as it may be shown.
void SysTrayIcon::ReplaceStateIcon(int Index, HICON Icon)
{
    if (Index >= 0 && Index < 3 && Icon != NULL)
        m_icons[Index] = Icon;
}

// An index out of range counts as TRAYSTATE_NODRIVER. Returns 1 when no icon has been added yet
// and the state is only stored for a later AddIcon, else 0.
int SysTrayIcon::SetState(int Index)
{
    if (Index < 0 || Index > 2)
        Index = TRAYSTATE_NODRIVER;
    m_data.uCallbackMessage = DRVUI_TRAYNOTIFY;
    m_data.hIcon = m_icons[Index];
    m_data.uFlags = NIF_MESSAGE | NIF_ICON;
    // The tip is rebuilt only when the state changes. Setting the same state again sends no tip,
    // so a text given through SetTip remains.
    if (Index != m_state) {
        m_state = Index;
        m_data.uFlags |= NIF_TIP;
        WString Name, Tip;
        LoadText(TipText, Name);
        if (Index == TRAYSTATE_NORMAL)
            CopyText(m_data.szTip, Name.GetText());
        else {
            LoadText(Index == TRAYSTATE_LIMITED ? TipLimited : TipNoDriver, Tip);
            WString Formatted;
            // The limited and no-driver texts are formats that take the product text as their
            // argument; without such a text "%s" shows the product text alone.
            Formatted.Format(Tip.GetText() != NULL ? Tip.GetText() : u"%s", Name.GetText() != NULL ? Name.GetText() : u"");
            CopyText(m_data.szTip, Formatted.GetText());
        }
    }
    if (!m_iconAdded)
        return 1;
    // The shell refuses the change when it no longer knows the icon, for instance after Explorer
    // was restarted; then it is added anew.
    if (!Shell_NotifyIconW(NIM_MODIFY, &m_data))
        Shell_NotifyIconW(NIM_ADD, &m_data);
    return 0;
}

// The text is stored even while no icon is shown, and AddIcon then brings it along.
void SysTrayIcon::SetTip(const WCHAR* Text)
{
    CopyText(m_data.szTip, Text);
    m_data.uFlags = NIF_TIP;
    if (m_iconAdded)
        Shell_NotifyIconW(NIM_MODIFY, &m_data);
}

void SysTrayIcon::ResetTip()
{
    WString Tip;
    LoadText(TipText, Tip);
    SetTip(Tip.GetText());
}

void SysTrayIcon::RemoveIcon()
{
    // Clearing the message makes a second call do nothing, such as the destructor's after an
    // explicit removal.
    if (m_data.uCallbackMessage != 0) {
        Shell_NotifyIconW(NIM_DELETE, &m_data);
        m_data.uCallbackMessage = 0;
    }
    m_iconAdded = false;
}

// Asks the window of this class to close. The message is posted, so the call does not wait for
// that window.
void SysTrayIcon::PostToConsole()
{
    if (HWND Console = FindWindowW(u"LumavaultDriveUI", NULL))
        PostMessageW(Console, WM_CLOSE, 0, 0);
}

// A NULL Text takes the current balloon away. Command, when given, must hold BalloonCommandSize
// bytes; they are kept for OnBalloonClick. Without it the stored command is zeroed and a click
// does nothing.
void SysTrayIcon::ShowBalloon(const WCHAR* Text, const WCHAR* Caption, const BYTE* Command)
{
    if (!m_iconAdded)
        return;
    if (Command != NULL)
        memcpy(m_balloonCommand, Command, BalloonCommandSize);
    else
        memset(m_balloonCommand, 0, BalloonCommandSize);
    // Works on a copy, so the balloon's texts and flags do not stay in m_data, which later icon
    // changes send again.
    NOTIFYICONDATAW Balloon = m_data;
    Balloon.uFlags = NIF_INFO;
    if (Text == NULL) {
        // An empty info text is how the shell is told to remove a balloon.
        Balloon.szInfo[0] = 0;
        Balloon.szInfoTitle[0] = 0;
        Balloon.uTimeout = 1;
    } else {
        WString Default;
        if (Caption == NULL || Caption[0] == 0)
            LoadText(1201, Default);
        CopyText(Balloon.szInfoTitle, Caption != NULL && Caption[0] != 0 ? Caption : Default.GetText());
        CopyText(Balloon.szInfo, Text);
        DWORD Seconds;
        // Bytes 20 to 23 of the command hold the display time in seconds: 15 becomes 15000 ms, and
        // 0, as in a zeroed command, gives the default of 60000 ms. The copy avoids an unaligned
        // read.
        memcpy(&Seconds, m_balloonCommand + 20, sizeof Seconds);
        Balloon.uTimeout = Seconds != 0 ? Seconds * 1000 : BalloonDefaultMs;
    }
    Balloon.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &Balloon);
    m_balloonTick = GetTickCount();
    m_balloonTime = Balloon.uTimeout;
}

void SysTrayIcon::OnBalloonClick(UINT)
{
    DWORD Kind;
    // The first four bytes are the command's kind, and 0 means there is nothing to run.
    memcpy(&Kind, m_balloonCommand, sizeof Kind);
    if (Kind == 0 || m_items == nullptr)
        return;
    BYTE Command[BalloonCommandSize];
    // The command is moved to a local copy and cleared before the handler runs. It thus runs once,
    // and a balloon the handler shows can store its own command without it being wiped afterwards.
    memcpy(Command, m_balloonCommand, sizeof Command);
    memset(m_balloonCommand, 0, BalloonCommandSize);
    m_items->OnBalloonCommand(Command);
}

void SysTrayIcon::OnIconDoubleClick(UINT) {}

// Returns 0 for a refused sender or a caught exception and 1 for a balloon record, even one that
// was not shown. Other codes give the providers' own answer, or 0 without providers.
int SysTrayIcon::ProcessExternalCommand(ULONG_PTR, HWND Sender, ULONG_PTR Code, DWORD Size, const void* Data)
{
    // What a provider sets is posted to its window and shown in the menu:
    // only windows of the console's own user are taken.
    DWORD Process = 0;
    // The window can vanish after the IsWindow test; GetWindowThreadProcessId then returns 0 and
    // the sender is refused.
    if (Sender == NULL || !IsWindow(Sender) || GetWindowThreadProcessId(Sender, &Process) == 0 ||
        !SenderIdentity_IsOwnUser(Process))
        return 0;
    try {
        if (Code == RecordBalloon) {
            // Only a record of exactly one of the known sizes is forwarded, so the field offsets
            // used in ForwardBalloon lie inside the data.
            for (DWORD Expected : BalloonRecordSizes)
                if (Size == Expected && Data != NULL)
                    ForwardBalloon(Sender, (const BYTE*)Data);
            return 1;
        }
        return m_providers != nullptr ? m_providers->OnRecord(Sender, Code, Size, (const BYTE*)Data) : 0;
    } catch (const std::exception&) {
        OutputDebugStringW(u"PLVDRIVE.SysTrayIcon.ProcessExternalCommand: caught exception\n");
        return 0;
    }
}

void SysTrayIcon::ForwardBalloon(HWND Sender, const BYTE* Record)
{
    if (!m_iconAdded)
        return;
    std::u16string Text, Title;
    // Each text must end inside its field.
    constexpr DWORD TextAt = offsetof(NOTIFYICONDATAW, szInfo), TitleAt = offsetof(NOTIFYICONDATAW, szInfoTitle);
    if (!RecordText(Record, TextAt + sizeof(NOTIFYICONDATAW::szInfo), TextAt, Text) ||
        !RecordText(Record, TitleAt + sizeof(NOTIFYICONDATAW::szInfoTitle), TitleAt, Title))
        return;
    // The title becomes "Name - Title", just the name when the title is empty, and just the title
    // when the sender has no known name. CopyText cuts the result to the field.
    const WCHAR* Name = m_providers != nullptr ? m_providers->DisplayNameOf(Sender) : nullptr;
    std::u16string Shown = Name != nullptr ? Name : u"";
    if (Name != nullptr && !Title.empty())
        Shown += u" - ";
    Shown += Title;
    NOTIFYICONDATAW Balloon = m_data;
    Balloon.uFlags = NIF_INFO;
    CopyText(Balloon.szInfoTitle, Shown.c_str());
    CopyText(Balloon.szInfo, Text.c_str());
    // Time and flags are taken over as the provider sent them. The record is a plain byte block
    // that may be unaligned, hence memcpy.
    std::memcpy(&Balloon.uTimeout, Record + offsetof(NOTIFYICONDATAW, uTimeout), sizeof Balloon.uTimeout);
    std::memcpy(&Balloon.dwInfoFlags, Record + offsetof(NOTIFYICONDATAW, dwInfoFlags), sizeof Balloon.dwInfoFlags);
    Shell_NotifyIconW(NIM_MODIFY, &Balloon);
}

int SysTrayIcon::OnNotify(WPARAM, LPARAM MouseMessage)
{
    POINT Cursor = {};
    GetCursorPos(&Cursor);
    // The shell passes the mouse or balloon event in the second parameter. The menus open at the
    // cursor position read above, as the message carries none.
    switch ((UINT)MouseMessage) {
    case WM_LBUTTONDOWN:
        ShowDefaultMenu(Cursor.x, Cursor.y);
        OnIconDoubleClick((UINT)MouseMessage);
        break;
    case WM_RBUTTONUP:
        ShowContextMenu(Cursor.x, Cursor.y);
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
        OnIconDoubleClick((UINT)MouseMessage);
        break;
    case NIN_BALLOONUSERCLICK:
        // A click counts only away from the taskbar. When the taskbar's rectangle cannot be read
        // the test is false, and the click is taken.
        if (!CursorOnTaskbar())
            OnBalloonClick((UINT)MouseMessage);
        break;
    }
    return 1;
}

BOOL SysTrayIcon::OnMenuPopup(HWND Window, HMENU Menu, UINT Position, BOOL Closing)
{
    return m_providers != nullptr && m_providers->OnMenuPopup(Window, Menu, Position, Closing);
}

void SysTrayIcon::OnMenuSelect(HWND Window, HMENU Menu, UINT Position, UINT Flags)
{
    if (m_providers != nullptr)
        m_providers->OnMenuSelect(Window, Menu, Position, Flags);
}

// Fills six entries: 0 to 2 are the premultiplied bitmaps of the three icons, 3 to 5 the menu
// bitmaps of the same icons. An icon that is missing leaves NULL in both places, so the others
// keep their index: the second icon is at 1 and 4.
void SysTrayIcon::BuildServerBitmaps(MenuBitmaps& Bitmaps, IWICImagingFactory* Factory)
{
    HICON Icons[3];
    for (int i = 0; i < 3; i++)
        Icons[i] = (HICON)LoadImageW(Program(), MAKEINTRESOURCEW(ServerIcons[i]), IMAGE_ICON, 32, 32, LR_SHARED);
    for (int i = 0; i < 3; i++)
        Bitmaps.Server.push_back(Icons[i] != NULL ? IconToPremultipliedBitmap(Factory, Icons[i]) : NULL);
    for (int i = 0; i < 3; i++)
        Bitmaps.Server.push_back(Icons[i] != NULL ? IconToMenuBitmap(32, Icons[i], TRUE) : NULL);
}

void SysTrayIcon::SetItemIcon(MenuBitmaps& Bitmaps, IWICImagingFactory* Factory, HMENU Menu, UINT Item,
                              BOOL ByPosition, UINT IconId)
{
    HBITMAP Bitmap = NULL;
    AddIconResourceToMenuItem(Factory, Menu, Item, ByPosition, IconId, &Bitmap);
    // Stored even when NULL, so the place of each bitmap in Items depends only on the order of the
    // calls. ShowContextMenu hands the list on in that order.
    Bitmaps.Items.push_back(Bitmap);
}

UINT SysTrayIcon::Track(HMENU Popup, int X, int Y, UINT Flags)
{
    // Without the foreground window the menu would stay open when the user clicks elsewhere. The
    // WM_NULL posted afterwards is the customary companion that lets the next menu open properly.
    SetForegroundWindow(m_data.hWnd);
    // TPM_RETURNCMD gives back the chosen id instead of sending WM_COMMAND; 0 means the menu was
    // dismissed.
    UINT Command = (UINT)TrackPopupMenu(Popup, Flags | TPM_RIGHTALIGN | TPM_RETURNCMD, X, Y, 0, m_data.hWnd, NULL);
    PostMessageW(m_data.hWnd, WM_NULL, 0, 0);
    return Command;
}

void SysTrayIcon::ShowDefaultMenu(int X, int Y)
{
    // A low word of 0 in the mode means that a left click shows no menu.
    if (m_items == nullptr || LOWORD(m_items->GetTrayMenuMode()) == 0)
        return;
    HMENU Menu = LoadMenuW(Program(), MAKEINTRESOURCEW(DefaultMenu));
    // The resource holds a menu bar whose first submenu is the popup to show. Destroying Menu
    // destroys the popup too, so only Menu is ever freed.
    HMENU Popup = Menu != NULL ? GetSubMenu(Menu, 0) : NULL;
    if (Popup == NULL) {
        if (Menu != NULL)
            DestroyMenu(Menu);
        return;
    }
    UINT Command;
    {
        MenuBitmaps Bitmaps;
        LvComPtr<IWICImagingFactory> Factory;
        CreateImagingFactory(Factory.Put());
        BuildServerBitmaps(Bitmaps, Factory.Get());
        SetItemIcon(Bitmaps, Factory.Get(), Popup, CmdLibrary, FALSE, 2126);
        m_items->UpdateServerListMenu(Popup, CmdFirstServer, Bitmaps.Server.data(), (int)Bitmaps.Server.size());
        m_items->EnableTrayMenuItems(Popup, TRAYMENU_ENABLEDEFAULT, NULL, 0);
        Command = Track(Popup, X, Y, TPM_LEFTBUTTON);
        // The menu goes before the block ends, because the bitmaps its items refer to are deleted
        // there.
        DestroyMenu(Menu);
    }
    // Runs only after the menu and its bitmaps are gone, so a long command does not keep them.
    if (Command != 0)
        m_items->OnTrayCommand(Command, 0);
}

void SysTrayIcon::ShowContextMenu(int X, int Y)
{
    // Tracking a menu dispatches messages, so another right click can arrive while one is open.
    // Every way out below has to clear m_menuOpen, or the menu would never open again.
    if (m_menuOpen || m_items == nullptr)
        return;
    m_menuOpen = true;
    DWORD Mode = m_items->GetTrayMenuMode();
    // The mode packs two values: the high word selects the kind of menu, and the low word tells
    // whether the server items can be used.
    if (HIWORD(Mode) == 3) {
        ShowIntegrationMenu(X, Y);
        m_menuOpen = false;
        return;
    }
    HMENU Menu = LoadMenuW(Program(), MAKEINTRESOURCEW(FullMenu));
    HMENU Popup = Menu != NULL ? GetSubMenu(Menu, 0) : NULL;
    if (Popup == NULL) {
        if (Menu != NULL)
            DestroyMenu(Menu);
        m_menuOpen = false;
        return;
    }
    // This item stays only with Shift held or with the registry value set. Positions used further
    // down count the items left after this step.
    if (!ShiftHeld() && !ToolsMenuEnabled())
        DeleteMenu(Popup, CmdShowConsole, MF_BYCOMMAND);
    UINT Command;
    {
        MenuBitmaps Bitmaps;
        LvComPtr<IWICImagingFactory> Factory;
        CreateImagingFactory(Factory.Put());
        BuildServerBitmaps(Bitmaps, Factory.Get());
        for (auto [Item, Icon] : {std::pair<UINT, UINT>{CmdMapServer, 2108}, {CmdPreferences, 2109},
                                  {CmdGoToUrl, 2128}, {CmdHelp, 2129}, {CmdLibrary, 2126}})
            SetItemIcon(Bitmaps, Factory.Get(), Popup, Item, FALSE, Icon);
        // Submenus have no command id and are addressed by position. Positions 6 and 3 are the
        // ones GetSubMenu takes below, so a change to the menu resource must be followed in both
        // places.
        SetItemIcon(Bitmaps, Factory.Get(), Popup, 6, TRUE, 2127);
        SetItemIcon(Bitmaps, Factory.Get(), Popup, 3, TRUE, 2130);
        HMENU ServerPopup = GetSubMenu(Popup, 3);
        HMENU SearchPopup = GetSubMenu(Popup, 6);
        // These two are set on no item here. They end the list given to EnableTrayMenuItems: after
        // 6 server and 7 item bitmaps they are at indexes 13 and 14.
        for (UINT Icon : {2150u, 2153u}) {
            HICON Loaded = (HICON)LoadImageW(Program(), MAKEINTRESOURCEW(Icon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
            Bitmaps.Items.push_back(Loaded != NULL ? IconToPremultipliedBitmap(Factory.Get(), Loaded) : NULL);
            // Loaded without LR_SHARED, so this icon is ours to destroy once its bitmap is made.
            if (Loaded != NULL)
                DestroyIcon(Loaded);
        }
        // While the main window is visible the same command carries the closing text. If the item
        // was deleted above, ModifyMenuW finds nothing and changes nothing.
        if (IsWindowVisible(m_data.hWnd)) {
            WString Close;
            LoadText(CloseConsoleText, Close);
            ModifyMenuW(Popup, CmdShowConsole, MF_BYCOMMAND | MF_STRING, CmdShowConsole, Close.GetText());
        }
        if (LOWORD(Mode) != 0) {
            // The two lists get separate id ranges. The first has the 100 ids from 200 to 299
            // before it would reach the second.
            m_items->UpdateServerListMenu(ServerPopup, CmdFirstServer, Bitmaps.Server.data(), (int)Bitmaps.Server.size());
            m_items->UpdateServerListMenu(SearchPopup, CmdFirstSearch, Bitmaps.Server.data(), (int)Bitmaps.Server.size());
            if (HMENU Provided = m_providers != nullptr ? m_providers->BuildPopup() : NULL) {
                WString Label;
                LoadText(ProvidersText, Label);
                InsertMenuW(Popup, 14, MF_BYPOSITION | MF_POPUP, (UINT_PTR)Provided, Label.GetText());
                // Inserted at the same position as the popup before it, the separator pushes that
                // popup from 14 to 15 and so stands above it.
                InsertMenuW(Popup, 14, MF_BYPOSITION | MF_SEPARATOR, 0, NULL);
            }
            // Server bitmaps first, then the item bitmaps; the receiver gets only a flat array, so
            // this order must stay. The handles still belong to Bitmaps.
            std::vector<HBITMAP> All(Bitmaps.Server);
            All.insert(All.end(), Bitmaps.Items.begin(), Bitmaps.Items.end());
            m_items->EnableTrayMenuItems(Popup, TRAYMENU_ENABLEFULL, All.data(), (int)All.size());
        } else {
            for (UINT Item : {CmdMapServer, CmdDisconnect, CmdLibrary, CmdGoToUrl, CmdRefresh})
                EnableMenuItem(Popup, Item, MF_BYCOMMAND | MF_GRAYED);
            // Restoring drives remains possible with a high word of 1, even though the server
            // items are grey.
            if (HIWORD(Mode) != 1)
                EnableMenuItem(Popup, CmdRestoreDrives, MF_BYCOMMAND | MF_GRAYED);
        }
        Command = Track(Popup, X, Y, TPM_RIGHTBUTTON);
        // DestroyMenu also destroys attached submenus, so the providers are told first, while the
        // handle of their popup is still valid.
        if (m_providers != nullptr)
            m_providers->DestroyPopup();
        DestroyMenu(Menu);
    }
    // Cleared before the command runs, so the menu can be opened again while the command is at
    // work.
    m_menuOpen = false;
    // The console's own handler is asked first; only a command it answers with 0 goes to the
    // providers.
    if (Command != 0 && !m_items->OnTrayCommand(Command, 0) && m_providers != nullptr)
        m_providers->RunCommand(Command);
}

// Called from ShowContextMenu, which holds m_menuOpen meanwhile and clears it afterwards, so the
// early return here needs no reset.
void SysTrayIcon::ShowIntegrationMenu(int X, int Y)
{
    HMENU Menu = LoadMenuW(Program(), MAKEINTRESOURCEW(IntegrationMenu));
    HMENU Popup = Menu != NULL ? GetSubMenu(Menu, 0) : NULL;
    if (Popup == NULL) {
        if (Menu != NULL)
            DestroyMenu(Menu);
        return;
    }
    // Here Shift alone keeps the item; the registry value is not consulted.
    if (!ShiftHeld())
        DeleteMenu(Popup, CmdShowConsole, MF_BYCOMMAND);
    UINT Command;
    {
        MenuBitmaps Bitmaps;
        LvComPtr<IWICImagingFactory> Factory;
        CreateImagingFactory(Factory.Put());
        for (auto [Item, Icon] : {std::pair<UINT, UINT>{CmdMapServer, 2108}, {CmdIntegrationSettings, 2109},
                                  {CmdIntegrationFolder, 3030}, {CmdIntegrationSearch, 2127},
                                  {CmdIntegrationHelp, 2129}})
            SetItemIcon(Bitmaps, Factory.Get(), Popup, Item, FALSE, Icon);
        Command = Track(Popup, X, Y, TPM_RIGHTBUTTON);
        // As in the other menus, the menu is destroyed before the bitmaps shown in it.
        DestroyMenu(Menu);
    }
    if (Command != 0)
        m_items->OnTrayCommand(Command, 0);
}
