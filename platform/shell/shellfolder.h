// Shell folders and the folder-browse dialog, as far as the system walks
// them: the shell allocator, the desktop folder and the special folders' ids,
// the enumeration and binding of a folder's children, and
// SHBrowseForFolderW. The namespace's own folders are in namespace.h; a test
// may install a desktop folder of its own, and answers each browse dialog
// with a script.
#pragma once

#include "shell/strret.h"
#include "win32/win32window.h"

#include <functional>

typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;

extern const IID IID_IMalloc;
extern const IID IID_IEnumIDList;
extern const IID IID_IShellFolder;

struct IMalloc : IUnknown {
    virtual void* Alloc(SIZE_T cb) = 0;
    virtual void* Realloc(void* pv, SIZE_T cb) = 0;
    virtual void Free(void* pv) = 0;
    virtual SIZE_T GetSize(void* pv) = 0;
    virtual int DidAlloc(void* pv) = 0;
    virtual void HeapMinimize() = 0;
};

struct IEnumIDList : IUnknown {
    // Each id handed out is the caller's (the shell allocator's memory).
    virtual HRESULT Next(ULONG celt, LPITEMIDLIST* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumIDList** ppenum) = 0;
};

#define SHCONTF_FOLDERS 0x0020
#define SHGDN_NORMAL 0x0000

struct IShellFolder : IUnknown {
    virtual HRESULT ParseDisplayName(HWND hwnd, void* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                                     LPITEMIDLIST* ppidl, ULONG* pdwAttributes) = 0;
    virtual HRESULT EnumObjects(HWND hwnd, DWORD grfFlags, IEnumIDList** ppenumIDList) = 0;
    virtual HRESULT BindToObject(LPCITEMIDLIST pidl, void* pbc, REFIID riid, void** ppv) = 0;
    virtual HRESULT BindToStorage(LPCITEMIDLIST pidl, void* pbc, REFIID riid, void** ppv) = 0;
    virtual HRESULT CompareIDs(LPARAM lParam, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) = 0;
    virtual HRESULT CreateViewObject(HWND hwndOwner, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetAttributesOf(UINT cidl, LPCITEMIDLIST* apidl, ULONG* rgfInOut) = 0;
    virtual HRESULT GetUIObjectOf(HWND hwndOwner, UINT cidl, LPCITEMIDLIST* apidl, REFIID riid, UINT* rgfReserved,
                                  void** ppv) = 0;
    virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD uFlags, STRRET* pName) = 0;
    virtual HRESULT SetNameOf(HWND hwnd, LPCITEMIDLIST pidl, LPCWSTR pszName, DWORD uFlags,
                              LPITEMIDLIST* ppidlOut) = 0;
};

// The task allocator as the shell's (one object, never freed).
HRESULT SHGetMalloc(IMalloc** ppMalloc);
// The installed desktop folder, else the namespace's, with a reference.
HRESULT SHGetDesktopFolder(IShellFolder** ppshf);
#define CSIDL_DESKTOP 0x0000
#define CSIDL_DRIVES 0x0011
// A new copy (the shell allocator's) of the folder's list below the desktop:
// the empty list for the desktop, one id of its own for My Computer, the
// path's ids for the profile's known folders; E_INVALIDARG for another.
HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* ppidl);

// The folder-browse dialog.
typedef int (*BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);
typedef struct _browseinfoW {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPWSTR pszDisplayName;
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
} BROWSEINFOW;

#define BIF_RETURNONLYFSDIRS 0x0001
#define BIF_EDITBOX 0x0010
#define BIF_NEWDIALOGSTYLE 0x0040
#define BIF_NONEWFOLDERBUTTON 0x0200
#define BIF_BROWSEINCLUDEFILES 0x4000
#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2
#define BFFM_ENABLEOK (WM_USER + 101)

// Runs the dialog: a window of its own is made, the callback hears
// BFFM_INITIALIZED, and the next script answers; without one the dialog is
// cancelled. The chosen list (the shell allocator's), or NULL.
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* lpbi);

// What a test answers a browse dialog with: the information it was given
// and its window; returns the chosen list as a new allocation of the shell
// allocator, or NULL for Cancel. A program a test runs takes its answers,
// after those queued, from the file that PLV_BROWSE_SCRIPT names, one line
// per dialog: "CHOOSE name" (the name as SHParseDisplayName takes it,
// selected, and chosen when OK is enabled for it, else Cancel) or
// "CANCEL"; each dialog is appended to that file's ".log" sibling ("BROWSE
// title", then "RESULT name", "DISABLED name", "UNKNOWN name" or "CANCEL").
typedef std::function<LPITEMIDLIST(const BROWSEINFOW& Info, HWND Dialog)> ShellBrowseScript;
// Scripts are taken in order, one per dialog.
void ShellTest_AnswerBrowse(ShellBrowseScript Script);
// Selects the item in a running dialog: the callback hears BFFM_SELCHANGED;
// TRUE when OK is enabled afterwards.
BOOL ShellTest_BrowseSelect(HWND Dialog, LPCITEMIDLIST Item);
// The desktop folder SHGetDesktopFolder hands out (NULL: none); it is held
// until replaced or the platform is reset.
void ShellTest_SetDesktopFolder(IShellFolder* Desktop);
