// What the shell asks of the extensions it loads from HKEY_CLASSES_ROOT:
// context-menu handlers (drag-and-drop handlers are context menus of a
// drop), icon-overlay identifiers and property-sheet pages. Drop handlers
// are IPersistFile (shelllink.h) and IDropTarget (ole/dragdrop.h).
#pragma once

#include "ole/dataobject.h"
#include "shell/shellfolder.h"
#include "win32/win32comctl.h"

extern const IID IID_IShellExtInit;
extern const IID IID_IContextMenu;
extern const IID IID_IContextMenu2;
extern const IID IID_IContextMenu3;
extern const IID IID_IShellIconOverlayIdentifier;
extern const IID IID_IShellPropSheetExt;

// The folder the selection is in (for a drop, the folder dropped on), the
// selection as a data object, and the class key of the first item.
struct IShellExtInit : IUnknown {
    virtual HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) = 0;
};

// ---- Context menus ----
// QueryContextMenu's answer carries the count of ids it used.
#define SEVERITY_SUCCESS 0
#define MAKE_HRESULT(sev, fac, code) ((HRESULT)(((ULONG)(sev) << 31) | ((ULONG)(fac) << 16) | ((ULONG)(code))))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// The menu messages a host hands on to a handler's HandleMenuMsg(2).
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUCHAR 0x0120

#define CMF_NORMAL 0x00000000
#define CMF_DEFAULTONLY 0x00000001
#define CMF_VERBSONLY 0x00000002
#define CMF_EXPLORE 0x00000004
#define CMF_NOVERBS 0x00000008
#define CMF_CANRENAME 0x00000010
#define CMF_NODEFAULT 0x00000020
#define CMF_EXTENDEDVERBS 0x00000100

#define GCS_VERBA 0x00000000
#define GCS_HELPTEXTA 0x00000001
#define GCS_VALIDATEA 0x00000002
#define GCS_VERBW 0x00000004
#define GCS_HELPTEXTW 0x00000005
#define GCS_VALIDATEW 0x00000006
#define GCS_UNICODE 0x00000004

#define CMIC_MASK_ICON 0x00000010
#define CMIC_MASK_HOTKEY 0x00000020
#define CMIC_MASK_FLAG_NO_UI 0x00000400
#define CMIC_MASK_UNICODE 0x00004000
#define CMIC_MASK_NO_CONSOLE 0x00008000
#define CMIC_MASK_ASYNCOK 0x00100000
#define CMIC_MASK_SHIFT_DOWN 0x10000000
#define CMIC_MASK_PTINVOKE 0x20000000
#define CMIC_MASK_CONTROL_DOWN 0x40000000

// lpVerb is a verb, or MAKEINTRESOURCEA of the command's offset from the
// first id the handler was given.
typedef struct _CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
} CMINVOKECOMMANDINFO, *LPCMINVOKECOMMANDINFO;
// The same record with wide fields after it, which are the ones to read
// with CMIC_MASK_UNICODE.
typedef struct _CMINVOKECOMMANDINFOEX {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
    LPCSTR lpTitle;
    LPCWSTR lpVerbW;
    LPCWSTR lpParametersW;
    LPCWSTR lpDirectoryW;
    LPCWSTR lpTitleW;
    POINT ptInvoke;
} CMINVOKECOMMANDINFOEX, *LPCMINVOKECOMMANDINFOEX;
static_assert(offsetof(CMINVOKECOMMANDINFOEX, lpTitle) == sizeof(CMINVOKECOMMANDINFO));

struct IContextMenu : IUnknown {
    // Inserts the handler's items at indexMenu with ids from idCmdFirst up
    // to idCmdLast; MAKE_HRESULT(SEVERITY_SUCCESS, 0, largest offset used + 1).
    virtual HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* pici) = 0;
    virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) = 0;
};
struct IContextMenu2 : IContextMenu {
    virtual HRESULT HandleMenuMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) = 0;
};
struct IContextMenu3 : IContextMenu2 {
    virtual HRESULT HandleMenuMsg2(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) = 0;
};

// ---- Icon overlays ----
#define ISIOI_ICONFILE 0x00000001
#define ISIOI_ICONINDEX 0x00000002

struct IShellIconOverlayIdentifier : IUnknown {
    // S_OK when the item carries the overlay, S_FALSE when it does not.
    virtual HRESULT IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib) = 0;
    virtual HRESULT GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) = 0;
    // 0 is the highest.
    virtual HRESULT GetPriority(int* pPriority) = 0;
};

// ---- Property-sheet pages ----
typedef BOOL (*LPFNADDPROPSHEETPAGE)(HPROPSHEETPAGE hpage, LPARAM lParam);
typedef LPFNADDPROPSHEETPAGE LPFNSVADDPROPSHEETPAGE;

struct IShellPropSheetExt : IUnknown {
    // Each page made with CreatePropertySheetPageW goes to pfnAddPage with
    // lParam; a page it refuses is the handler's to destroy.
    virtual HRESULT AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) = 0;
    virtual HRESULT ReplacePage(UINT uPageID, LPFNSVADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) = 0;
};
