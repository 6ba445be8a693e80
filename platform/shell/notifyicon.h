// The notification area: Shell_NotifyIconW keeps each program's icon (its
// window and id, callback message, icon, tip and balloons) as the shell
// would, in the user's folder of windows (<root>/win/<uid>/tray, one file
// per icon), so that a test in any process of the root reads it, "clicks"
// it through its callback message and takes its picture.
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIF_GUID 0x00000020
#define NIF_REALTIME 0x00000040
#define NIF_SHOWTIP 0x00000080

#define NIS_HIDDEN 0x00000001
#define NIS_SHAREDICON 0x00000002

#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003
#define NIIF_USER 0x00000004
#define NIIF_NOSOUND 0x00000010

// What the icon's callback message carries in lParam besides the mouse
// messages (wParam is the icon's id).
#define NIN_SELECT (WM_USER + 0)
#define NIN_KEYSELECT (WM_USER + 1)
#define NIN_BALLOONSHOW (WM_USER + 2)
#define NIN_BALLOONHIDE (WM_USER + 3)
#define NIN_BALLOONTIMEOUT (WM_USER + 4)
#define NIN_BALLOONUSERCLICK (WM_USER + 5)

typedef struct _NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;
static_assert(sizeof(NOTIFYICONDATAW) == 976);
static_assert(offsetof(NOTIFYICONDATAW, szTip) == 40 && offsetof(NOTIFYICONDATAW, szInfo) == 304 &&
              offsetof(NOTIFYICONDATAW, uTimeout) == 816 && offsetof(NOTIFYICONDATAW, szInfoTitle) == 820 &&
              offsetof(NOTIFYICONDATAW, dwInfoFlags) == 948 && offsetof(NOTIFYICONDATAW, hBalloonIcon) == 968);

// cbSize must be the full record's. NIM_ADD fails for an icon (window and
// id) that exists, NIM_MODIFY and NIM_DELETE for one that does not; the
// fields uFlags names are taken (a tip, balloon text or title is cut to
// its field). NIF_INFO shows a balloon, an empty szInfo hides the one shown.
// FALSE with ERROR_INVALID_PARAMETER for a bad record or a window that is
// not there.
BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

// ---- For tests ----
// A balloon as the program gave it.
struct SHELLTEST_BALLOON {
    std::u16string Title;
    std::u16string Text;    // empty: the balloon shown was hidden
    DWORD InfoFlags = 0;
    UINT Timeout = 0;
};
// An icon of the notification area: the record as the shell keeps it (every
// field the program last set, hIcon a handle of the program's process), the
// program's process, the icon's pixels as an icon file, and every balloon
// shown, oldest first.
struct SHELLTEST_TRAYICON {
    NOTIFYICONDATAW Data = {};
    DWORD ProcessId = 0;
    std::vector<uint8_t> IconFile;
    std::vector<SHELLTEST_BALLOON> Balloons;
};
// The icons of the user's notification area (Uid (DWORD)-1: the caller's),
// in the order they were added.
std::vector<SHELLTEST_TRAYICON> ShellTest_TrayIcons(DWORD Uid = (DWORD)-1);
// What a person's click on the icon sends: its callback message posted to
// its window with the id and the mouse message (WM_LBUTTONDOWN,
// WM_RBUTTONUP, NIN_BALLOONUSERCLICK, ...). FALSE when the icon has no
// callback message or the post fails.
BOOL ShellTest_ClickTrayIcon(const SHELLTEST_TRAYICON& Icon, UINT MouseMessage);
// An HTML picture of the user's notification area (as tools/uishot renders
// and checks it): each icon with its tip, and the balloon an icon shows.
bool ShellTest_TraySnapshot(const std::string& File, DWORD Uid = (DWORD)-1);
