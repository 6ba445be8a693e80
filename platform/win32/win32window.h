// Windows and messages, headless with real state: window classes, windows
// and message-only windows, window longs and properties, one message queue
// per thread, timers on the test clock, and the same user's windows in other
// processes. Included by win32.h.
//
// Window handles are 32-bit values, as programs keep them in 32-bit fields:
// the owning process's id in the high bits and a slot of that process in
// the low ones, so a handle names its process and reaches it from any other
// one. Sign-extended and zero-extended forms name the same window.
//
// Window procedures always run on the thread that created the window: a
// message sent from another thread (or another process) waits in the
// owner's queue until the owner looks at its queue (GetMessageW,
// PeekMessageW, or its own wait in SendMessageW); the sender answers
// messages sent to it meanwhile.
#pragma once

typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef ULONG_PTR DWORD_PTR;

typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#ifndef LOWORD
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#endif
// A class atom in place of a class name.
#define MAKEINTATOM(i) ((LPCWSTR)(ULONG_PTR)((WORD)(i)))

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;
static_assert(sizeof(POINT) == 8);

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
static_assert(sizeof(RECT) == 16);

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;    // the tick count when it was queued
    POINT pt;
    DWORD lPrivate;
} MSG, *PMSG, *LPMSG;
static_assert(sizeof(MSG) == 48);

typedef struct tagWNDCLASSEXW {
    UINT cbSize;    // sizeof(WNDCLASSEXW)
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;
static_assert(sizeof(WNDCLASSEXW) == 80);

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;
static_assert(sizeof(WNDCLASSW) == 72);

// lParam of WM_NCCREATE and WM_CREATE.
typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;
static_assert(sizeof(CREATESTRUCTW) == 80);

// lParam of WM_COPYDATA; wParam is the sending window. The receiver reads
// the data only during the call.
typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;
static_assert(sizeof(COPYDATASTRUCT) == 24);

// ---- Error codes of windows and messages ----
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_INVALID_HOOK_HANDLE 1404L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_HOOK_FILTER 1426L
#define ERROR_INVALID_FILTER_PROC 1427L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_TIMEOUT 1460L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#define ERROR_INVALID_MSGBOX_STYLE 1438L
#define ERROR_CANCELLED 1223L

// ---- Messages ----
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
// A click on an inactive window; the answer says whether it activates.
#define WM_MOUSEACTIVATE 0x0021
#define MA_ACTIVATE 1
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
// Controls keep no fonts here: the message is taken and does nothing.
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_SHOWWINDOW 0x0018
#define WM_COPYDATA 0x004A
#define WM_NOTIFY 0x004E
// A window keeps the icons it is given (the previous one of the kind comes
// back); ICON_SMALL2 asks for the small one.
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#define ICON_SMALL2 2
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000
#define SC_CLOSE 0xF060

// ---- Window styles ----
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_APPWINDOW 0x00040000L
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CW_USEDEFAULT ((int)0x80000000)

// The parent of message-only windows, and the broadcast target.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define HWND_BROADCAST ((HWND)(ULONG_PTR)0xffff)

// ---- Classes ----
// Class names compare ignoring case; one class of a name per process (the
// module handle is kept, not part of the name). The atom is the class's
// number in this process.
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while a window of the class exists.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx);
// The class name of a window of this or another process; the characters
// copied, 0 on failure.
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// ---- Windows ----
// hWndParent HWND_MESSAGE makes a message-only window. WM_NCCREATE (FALSE
// fails the call) and WM_CREATE (-1 destroys the window and fails the call)
// run before it returns; the window belongs to the calling thread.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// Only the owner thread destroys a window (ERROR_ACCESS_DENIED otherwise):
// WM_DESTROY to it and then its children, WM_NCDESTROY to the children and
// last to it. A thread that ends takes its windows with it.
BOOL DestroyWindow(HWND hWnd);
// A window of this process or of a reachable process that exists.
BOOL IsWindow(HWND hWnd);
// WM_NCCREATE takes the title; WM_CLOSE destroys the window; WM_SETTEXT,
// WM_GETTEXT and WM_GETTEXTLENGTH work on the title; WM_SYSCOMMAND SC_CLOSE
// sends WM_CLOSE; WM_QUERYENDSESSION answers TRUE; everything else 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_ID GWLP_ID
#define GWL_USERDATA GWLP_USERDATA
// Index >= 0 is a byte offset into the class's cbWndExtra bytes. Windows of
// this process only (ERROR_ACCESS_DENIED for another's). Set returns the
// previous value; 0 with the last error 0 is a previous value of 0.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
// The title of a window of this or another process (sent as WM_GETTEXT to
// this process's windows, read from the window's record in another's).
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);

// Properties: names compare ignoring case (an atom given as MAKEINTATOM is
// a name of its own); windows of this process only.
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);

// NULL for a top-level or message-only window.
HWND GetParent(HWND hWnd);
// The owner thread's id (0 on failure) and the owner process's id.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// The SW_* show commands are those of the process calls in win32.h.
// Sets or clears WS_VISIBLE (WM_SHOWWINDOW when it changes); the minimise
// commands set WS_MINIMIZE, SW_RESTORE, SW_SHOWNORMAL and SW_SHOWMAXIMIZED
// clear it. The previous visibility.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
// The window is minimised (WS_MINIMIZE).
BOOL IsIconic(HWND hWnd);

// Top-level windows that are not message-only, of this process first and
// then of every other process of the user (root: of every user) by process
// id. NULL names match any class or title; names compare ignoring case.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
// hWndParent NULL: top-level windows as FindWindowW; HWND_MESSAGE:
// message-only windows; a window: its direct children. The search goes on
// after hWndChildAfter (NULL: from the first).
HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow);

// ---- Messages ----
// Another thread's window: the call waits until the owner has run it,
// answering messages sent to this thread meanwhile. Another process's
// window: wParam and lParam go as integers; WM_COPYDATA carries a copy of
// its data; of the messages below WM_USER only those whose parameters are
// no pointers go (others fail with ERROR_INVALID_PARAMETER). A window that
// is gone, or a process of another user (unless the sender is root), gives
// 0 with the last error set (ERROR_INVALID_WINDOW_HANDLE, ERROR_ACCESS_DENIED).
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Posts to the window's queue; WM_COPYDATA cannot be posted
// (ERROR_MESSAGE_SYNC_ONLY); a queue holds at most 10000 posted messages
// (ERROR_NOT_ENOUGH_QUOTA). hWnd NULL posts a thread message to the caller.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

// The message filter: a message that another process of lower integrity
// sends or posts (security.h tells the levels) reaches a window only when
// the window allows it, or the process allows it and the window does not
// disallow it; otherwise the sender fails with ERROR_ACCESS_DENIED.
// Searches for windows are never filtered.
#define MSGFLT_ADD 1
#define MSGFLT_REMOVE 2
BOOL ChangeWindowMessageFilter(UINT message, DWORD dwFlag);
#define MSGFLT_RESET 0
#define MSGFLT_ALLOW 1
#define MSGFLT_DISALLOW 2
#define MSGFLTINFO_NONE 0
#define MSGFLTINFO_ALREADYALLOWED_FORWND 1
#define MSGFLTINFO_ALREADYDISALLOWED_FORWND 2
#define MSGFLTINFO_ALLOWED_HIGHER 3
typedef struct tagCHANGEFILTERSTRUCT {
    DWORD cbSize;
    DWORD ExtStatus;
} CHANGEFILTERSTRUCT, *PCHANGEFILTERSTRUCT;
static_assert(sizeof(CHANGEFILTERSTRUCT) == 8);
// A window of this process; MSGFLT_RESET drops all of the window's own
// choices (message is ignored). pChangeFilterStruct may be NULL.
BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, PCHANGEFILTERSTRUCT pChangeFilterStruct);
// WM_QUIT with the exit code once the queue holds no other posted message.
void PostQuitMessage(int nExitCode);
// Runs the messages sent to this thread, then takes the first posted
// message (filtered by window and range; hWnd (HWND)-1 takes only thread
// messages), then WM_QUIT, then a due timer as WM_TIMER. FALSE for WM_QUIT,
// -1 for a window that is not the caller's.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Nothing to translate without a keyboard: FALSE.
BOOL TranslateMessage(const MSG* lpMsg);

// Message hooks of the calling thread: WH_GETMESSAGE alone. GetMessageW
// and PeekMessageW hand each message they return to the thread's hooks
// first, the latest first, as (HC_ACTION, PM_REMOVE or PM_NOREMOVE, the
// MSG), which a hook may change; each passes it on with CallNextHookEx.
// Another kind gives ERROR_INVALID_HOOK_FILTER, another thread (0 for all
// of them included) ERROR_INVALID_THREAD_ID.
typedef struct HHOOK__* HHOOK;
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
#define WH_GETMESSAGE 3
#define HC_ACTION 0
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
BOOL UnhookWindowsHookEx(HHOOK hhk);
// The hook after hhk in its thread's chain; 0 past the last.
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
// A WM_TIMER whose lParam is the timer routine that SetTimer registered
// for it runs that routine; any other lParam there is not called.
LRESULT DispatchMessageW(const MSG* lpMsg);
// Blocks until input arrives that the thread has not looked at yet.
BOOL WaitMessage();

// The same number for a name in every process (0xC000 to 0xFFFF, names
// compared ignoring case).
UINT RegisterWindowMessageW(LPCWSTR lpString);

// Timers count on the tick clock, which follows the test clock: advancing
// it makes a timer due at once. A due timer gives one WM_TIMER however late
// it is; hWnd NULL makes a thread timer with a new id (the return value).
// Elapse below 10 ms is 10 ms. Timers of the caller's own windows only.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_RAWINPUT 0x0400
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004
// Waits for one of the handles or for input of dwWakeMask that arrived
// since the thread last looked at its queue (with MWMO_INPUTAVAILABLE: any
// such input waiting); WAIT_OBJECT_0 + nCount is the input. MWMO_WAITALL
// is not offered (ERROR_NOT_SUPPORTED); MWMO_ALERTABLE changes nothing.
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags);
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);

// ---- System metrics ----
#define SM_NETWORK 63
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
// SM_NETWORK has bit 0 set while a network is present (the LAN or a modem
// connection of the RAS stand-in, ras/rastest.h); SM_CXSCREEN and
// SM_CYSCREEN give the screen of 1920 x 1080; icons are 32 x 32, small ones
// 16 x 16 (96 dots per inch). Other indexes give 0.
int GetSystemMetrics(int nIndex);

// ---- Message boxes ----
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11
// Headless: the box is answered by the test's script (win32test.h, or the
// file named by PLV_MESSAGEBOX_SCRIPT in a program a test runs). A box the
// script does not answer is recorded with its caption, text and buttons
// (the test fails on it) and gives 0 with ERROR_CANCELLED. A NULL caption
// is "Error"; a type without buttons gives ERROR_INVALID_MSGBOX_STYLE.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
// There is no sound here: a beep is only counted (Win32Test_Beeps).
BOOL MessageBeep(UINT uType);
