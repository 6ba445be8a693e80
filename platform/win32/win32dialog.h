// Dialogs and the standard controls, headless: a dialog is a window of the
// dialog class made from a template (dlgtemplate.h), its controls windows
// of the predefined classes, and everything a person would do to them
// arrives as the messages Windows sends. Also window positions, focus and
// enabling, cursors and menus. Included by win32.h.
//
// A modal dialog runs its loop on the caller's thread. Nobody sits at the
// screen: when the loop has nothing left to do, the test's player
// (win32player.h) acts on the dialog; a dialog no step of the player
// answers ends at once, recorded with a dump of its template and controls
// (the test fails on it), and its call gives -1 with ERROR_CANCELLED.
#pragma once

#include "dlgtemplate.h"
#include "handoff.h"

typedef const WIN32_DIALOG_TEMPLATE* LPCDLGTEMPLATEW;

// The head of every WM_NOTIFY's lParam.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;
static_assert(sizeof(NMHDR) == 24);
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// ---- Messages of dialogs ----
#define WM_SETCURSOR 0x0020
#define WM_NEXTDLGCTL 0x0028
#define WM_GETDLGCODE 0x0087
// A control's answer to WM_GETDLGCODE: with DLGC_WANTALLKEYS the dialog
// leaves its keys (Enter, Escape, Tab) to it.
#define DLGC_WANTALLKEYS 0x0004
#define WM_INITDIALOG 0x0110
#define WM_CTLCOLORDLG 0x0136
#define WM_HELP 0x0053
#define WM_CONTEXTMENU 0x007B
#define WM_DROPFILES 0x0233
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_ERASEBKGND 0x0014
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B
#define IDHELP 9

// Dialog styles.
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_CONTEXTHELP 0x00000400L

// The dialog window's extra bytes (the dialog class's cbWndExtra).
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC ((int)sizeof(LRESULT))
#define DWLP_USER ((int)(sizeof(LRESULT) + sizeof(DLGPROC)))
#define DLGWINDOWEXTRA ((int)(DWLP_USER + sizeof(LONG_PTR)))
// The dialog class, "#32770".
#define WC_DIALOG u"#32770"

#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#define ERROR_MENU_ITEM_NOT_FOUND 1456L

// ---- Dialogs ----
// Modal: WM_INITDIALOG (lParam dwInitParam; TRUE focuses the control in
// wParam), the owner disabled while the dialog runs, the loop on the
// caller's thread until EndDialog; the dialog is destroyed before the call
// returns EndDialog's result. -1 when the dialog could not be made
// (ERROR_RESOURCE_NAME_NOT_FOUND for a missing template).
INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define DialogBoxW(i, t, p, f) DialogBoxParamW(i, t, p, f, 0)
// Modeless: returns the dialog after WM_INITDIALOG, shown only when the
// template has WS_VISIBLE. A DS_CONTROL template with a WS_CHILD style
// makes a child dialog of hWndParent (a property page).
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
// A modal dialog's loop ends once the current message is done; a modeless
// one only records the result (the program destroys it).
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
// The dialog class's procedure: the dialog procedure first; what it leaves
// (FALSE) gets the default: WM_CLOSE presses IDCANCEL, DM_GETDEFID and
// DM_SETDEFID keep the default push button, everything else as
// DefWindowProcW. A message the dialog procedure handled (TRUE) answers
// with DWLP_MSGRESULT, but WM_INITDIALOG and the WM_CTLCOLOR* with the
// procedure's own value.
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Keyboard messages meant for the dialog: Enter presses the default push
// button (IDOK when none), Escape IDCANCEL, Tab moves the focus to the next
// WS_TABSTOP control. TRUE when the message was the dialog's.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
#define VK_CANCEL 0x03
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_EXECUTE 0x2B
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_F1 0x70
#define VK_F5 0x74

// ---- Keyboard state and accelerator tables ----
// The calling thread's key state: the high bit of GetKeyState is set while
// the key is down. There is no keyboard here: the state is what the thread
// last gave SetKeyboardState (256 bytes, 0x80 for a key held down).
SHORT GetKeyState(int nVirtKey);
BOOL SetKeyboardState(LPBYTE lpKeyState);

typedef struct HACCEL__* HACCEL;
#define FVIRTKEY TRUE
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
typedef struct tagACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
} ACCEL, *LPACCEL;
static_assert(sizeof(ACCEL) == 6);
HACCEL CreateAcceleratorTableW(LPACCEL paccel, int cAccel);
BOOL DestroyAcceleratorTable(HACCEL hAccel);
// A module's RT_ACCELERATOR (NULL: the program's) as a new table, as
// CreateAcceleratorTableW makes one; NULL with ERROR_RESOURCE_NAME_NOT_FOUND,
// or ERROR_INVALID_DATA for a resource that is not whole 8-byte entries
// ending in the one flagged last.
HACCEL LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName);
// A key message matching an entry of the table becomes WM_COMMAND to hWnd
// (sent), with the entry's command and HIWORD 1; nonzero then. FVIRTKEY
// entries match WM_KEYDOWN and WM_SYSKEYDOWN by virtual key, the others
// WM_CHAR and WM_SYSCHAR by character; FSHIFT, FCONTROL and FALT must be
// exactly the modifiers held (Alt is held for a WM_SYS* message).
int TranslateAcceleratorW(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);

// ---- Dialog items ----
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// Leading and trailing blanks allowed; *lpTranslated FALSE for no number
// or one outside the range.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks nIDCheckButton and clears every other button from first to last.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);

// ---- Enabling, focus, activation ----
// WM_ENABLE when it changes; the previous state as TRUE for "was disabled".
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
// The thread's focus: WM_KILLFOCUS to the old window, WM_SETFOCUS to the
// new one; returns the old. A disabled window takes no focus.
HWND SetFocus(HWND hWnd);
HWND GetFocus();
// The thread's mouse capture: the window that takes the mouse's messages
// while a button is held (nothing routes them here; tests send them). The
// previous one; a destroyed window holds no capture.
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND GetCapture();
// The thread's active top-level window.
HWND SetActiveWindow(HWND hWnd);
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hWnd);
// The one desktop window; its rectangle is the screen (1920 x 1080).
HWND GetDesktopWindow();
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
HWND GetWindow(HWND hWnd, UINT uCmd);
BOOL IsChild(HWND hWndParent, HWND hWnd);
// An invalidated window gets WM_PAINT once its thread's queue holds no
// posted message (before timers); it stays until BeginPaint or ValidateRect
// validates the window (DefWindowProcW's WM_PAINT does). The rectangle is
// always the whole client area. UpdateWindow sends the WM_PAINT at once to
// an invalidated window of the caller's thread.
BOOL UpdateWindow(HWND hWnd);
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
// RDW_INVALIDATE invalidates the whole window (the rectangle and region are
// not looked at), RDW_VALIDATE validates it; RDW_UPDATENOW then paints it
// as UpdateWindow does. The erase, frame and internal-paint flags change
// nothing here.
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_UPDATENOW 0x0100
#define RDW_FRAME 0x0400
typedef struct HRGN__* HRGN;
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);

// ---- Positions ----
// A window's rectangle in screen coordinates; the model has no frame, so
// the client rectangle is the window's size from 0, 0.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)
// X, Y relative to the parent's client area (the screen for a top-level
// window). WM_MOVE and WM_SIZE when they change. Without SWP_NOZORDER,
// HWND_TOPMOST sets WS_EX_TOPMOST and HWND_NOTOPMOST clears it; no other
// z-order is kept.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// Dialog units of the dialog's template font to pixels.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
BOOL OffsetRect(LPRECT lprc, int dx, int dy);
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
// The virtual screen is the one screen.
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79

// ---- Scroll bars ----
// A window's own bars (SB_HORZ, SB_VERT; SB_BOTH where it may stand). The
// position stays within the range less the page; nothing is drawn.
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEWHEEL 0x020A
#define WHEEL_DELTA 120
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)
#define ESB_ENABLE_BOTH 0x0000
#define ESB_DISABLE_BOTH 0x0003
typedef struct tagSCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;
static_assert(sizeof(SCROLLINFO) == 28);
// The position after the change.
int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi);
BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
// The position before.
int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
int GetScrollPos(HWND hWnd, int nBar);
BOOL ShowScrollBar(HWND hWnd, int wBar, BOOL bShow);
BOOL EnableScrollBar(HWND hWnd, UINT wSBflags, UINT wArrows);
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28

// ---- Cursors ----
// Cursors are ids (LoadCursorW). The current cursor is the thread's and
// starts as the arrow; SetCursor returns the one before.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();
// The screen position of the cursor, the same for every thread; (0, 0)
// until a program sets it.
BOOL GetCursorPos(LPPOINT lpPoint);
BOOL SetCursorPos(int X, int Y);

// ---- Static controls ("Static") ----
#define SS_LEFT 0x0000L
#define SS_CENTER 0x0001L
#define SS_RIGHT 0x0002L
#define SS_ICON 0x0003L
// Names its bitmap resource in place of a text; its window takes the
// bitmap's size unless SS_CENTERIMAGE or SS_REALSIZECONTROL.
#define SS_BITMAP 0x000EL
#define SS_BLACKFRAME 0x0007L
#define SS_SIMPLE 0x000BL
// Its parent draws it: in its WM_PAINT the static sends the parent
// WM_DRAWITEM (ODT_STATIC, ODA_DRAWENTIRE) with the paint DC and its
// client rectangle.
#define SS_OWNERDRAW 0x000DL
#define WM_DRAWITEM 0x002B
#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
typedef struct tagDRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;
#define SS_LEFTNOWORDWRAP 0x000CL
#define SS_ETCHEDHORZ 0x0010L
#define SS_REALSIZECONTROL 0x0040L
#define SS_NOTIFY 0x0100L
#define SS_NOPREFIX 0x0080L
#define SS_CENTERIMAGE 0x0200L
#define SS_ENDELLIPSIS 0x4000L
#define SS_PATHELLIPSIS 0x8000L
#define SS_WORDELLIPSIS 0xC000L
#define SS_ELLIPSISMASK 0xC000L
#define SS_TYPEMASK 0x001FL
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
// WParam IMAGE_BITMAP (the only image kind here), LParam the bitmap, which
// stays the caller's; the previous one.
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define STN_CLICKED 0

// ---- Buttons ("Button") ----
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BS_CHECKBOX 0x2L
#define BS_AUTOCHECKBOX 0x3L
#define BS_RADIOBUTTON 0x4L
#define BS_3STATE 0x5L
#define BS_AUTO3STATE 0x6L
#define BS_GROUPBOX 0x7L
#define BS_AUTORADIOBUTTON 0x9L
#define BS_TYPEMASK 0xFL
#define BS_CENTER 0x300L
#define BS_VCENTER 0xC00L
#define BS_PUSHLIKE 0x1000L
#define BS_MULTILINE 0x2000L
#define BS_NOTIFY 0x4000L
// A flat push button: drawn without its 3-D edges.
#define BS_FLAT 0x8000L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
// lParam non-zero: a push button shows the shield of settings that need
// administrator rights before its text; 1 for a push button, else 0.
#define BCM_SETSHIELD 0x160C
#define BST_UNCHECKED 0x0
#define BST_CHECKED 0x1
#define BST_INDETERMINATE 0x2
#define BST_PUSHED 0x4
#define BST_FOCUS 0x8
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

// ---- Edit controls ("Edit") ----
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_GETLINECOUNT 0x00BA
#define EM_GETMODIFY 0x00B8
#define EM_SETMODIFY 0x00B9
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_SETREADONLY 0x00CF
#define EM_GETPASSWORDCHAR 0x00D2
#define EM_GETLIMITTEXT 0x00D5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

// ---- List boxes ("ListBox") and combo boxes ("ComboBox") ----
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_EXTENDEDSEL 0x0800L
#define LB_ERR (-1)
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_SETCURSEL 0x0186
#define LB_GETSEL 0x0187
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_FINDSTRING 0x018F
#define LB_GETSELCOUNT 0x0190
#define LB_GETSELITEMS 0x0191
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_FINDSTRINGEXACT 0x01A2
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// ---- Menus ----
// Menus are records of this process. An item's id is its command, or for
// MF_POPUP the submenu's handle.
#define MF_STRING 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_OWNERDRAW 0x00000100L
#define MF_SEPARATOR 0x00000800L
#define MF_DEFAULT 0x00001000L
#define MF_HILITE 0x00000080L
#define MF_ENABLED 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MFT_STRING MF_STRING
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTJUSTIFY 0x00004000L
// A check mark drawn as a bullet (with MF_CHECKED).
#define MFT_RADIOCHECK 0x00000200L
#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_DEFAULT MF_DEFAULT
HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
BOOL DestroyMenu(HMENU hMenu);
BOOL IsMenu(HMENU hMenu);
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
// uPosition (UINT)-1 with MF_BYPOSITION appends.
BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
BOOL ModifyMenuW(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
// Removes the item; DeleteMenu also destroys its submenu. By command the
// search goes into submenus.
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
HMENU GetSubMenu(HMENU hMenu, int nPos);
int GetMenuItemCount(HMENU hMenu);
// -1 for a popup or an item that is not there.
UINT GetMenuItemID(HMENU hMenu, int nPos);
// The characters copied (without the zero); lpString NULL gives the length.
int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags);
// The item's MF_* state bits; for a popup the item count in the high byte
// of the low word's upper half, as Windows gives it. -1 when not there.
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
// The previous state (MF_CHECKED or 0, MF_GRAYED/MF_DISABLED bits), -1
// when the item is not there.
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos);
// Item information: the fields fMask names are set or read.
#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100
typedef struct HBITMAP__* HBITMAP;
typedef struct tagMENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
} MENUITEMINFOW, *LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;
static_assert(sizeof(MENUITEMINFOW) == 80 && offsetof(MENUITEMINFOW, hbmpItem) == 72);
// MIIM_BITMAP, MIIM_STATE, MIIM_ID, MIIM_STRING, MIIM_DATA and MIIM_FTYPE
// (MFT_STRING or MFT_SEPARATOR); the bitmap stays the program's (it
// deletes it after the menu). fByPosition picks the item by position, else
// by command (searched into submenus). ERROR_MENU_ITEM_NOT_FOUND, or
// ERROR_INVALID_PARAMETER for another cbSize or another mask bit.
BOOL SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOW lpmii);
// The same fields read; MIIM_STRING copies at most cch - 1 characters and
// sets cch to the text's length (dwTypeData NULL: the length alone);
// MIIM_SUBMENU gives the item's submenu.
BOOL GetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOW lpmii);

// Menu information: a menu's style, background brush, help id and data.
#define MIM_MAXHEIGHT 0x00000001
#define MIM_BACKGROUND 0x00000002
#define MIM_HELPID 0x00000004
#define MIM_MENUDATA 0x00000008
#define MIM_STYLE 0x00000010
#define MIM_APPLYTOSUBMENUS 0x80000000
#define MNS_NOCHECK 0x80000000
#define MNS_MODELESS 0x40000000
#define MNS_DRAGDROP 0x20000000
#define MNS_AUTODISMISS 0x10000000
#define MNS_NOTIFYBYPOS 0x08000000
#define MNS_CHECKORBMP 0x04000000
typedef struct tagMENUINFO {
    DWORD cbSize;
    DWORD fMask;
    DWORD dwStyle;
    UINT cyMax;
    HBRUSH hbrBack;
    DWORD dwContextHelpID;
    ULONG_PTR dwMenuData;
} MENUINFO, *LPMENUINFO;
typedef const MENUINFO* LPCMENUINFO;
static_assert(sizeof(MENUINFO) == 40);
// MIM_APPLYTOSUBMENUS sets the same on each submenu the menu holds now.
BOOL SetMenuInfo(HMENU hmenu, LPCMENUINFO lpmi);
BOOL GetMenuInfo(HMENU hmenu, LPMENUINFO lpmi);
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L
typedef struct tagTPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;
// The test's player chooses an item (win32player.h), or nothing. With
// TPM_RETURNCMD the chosen command is returned (0: none); otherwise the
// window gets WM_COMMAND with it (posted) and the call returns TRUE.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hWnd, LPTPMPARAMS lptpm);
