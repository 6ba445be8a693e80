// The shell calls the system's libraries make: change notifications, which
// are recorded (the lines of <root>/shell/changes, one per call: event,
// flags, first and second item as UTF-8, an id list by its path) and
// delivered to the windows registered for them in any process of the root;
// the record of ShellExecute(Ex)W's calls; and the user's special folders.
#pragma once

#include "shell/shellfolder.h"

#include <string>
#include <vector>

#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_RMDIR 0x00000010L
#define SHCNE_ATTRIBUTES 0x00000800L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_RENAMEFOLDER 0x00020000L
#define SHCNE_ALLEVENTS 0x7FFFFFFFL
#define SHCNE_NETSHARE 0x00000200L
#define SHCNE_NETUNSHARE 0x00000400L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNF_IDLIST 0x0000
#define SHCNF_PATHA 0x0001
#define SHCNF_PATHW 0x0005
#define SHCNF_TYPE 0x00FF
#define SHCNF_FLUSH 0x1000
// Records the notice, then posts it to every registered window whose events
// and folders it matches (SHCNF_FLUSH: sends it, so it has been handled on
// return). The message carries a handle of the notice (wParam) and the
// notifying process (lParam), as SHChangeNotification_Lock takes them.
void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);
// The recorded notifications of this root, "event<TAB>flags<TAB>item1<TAB>item2".
std::vector<std::string> ShellTest_Changes();

typedef struct _SHChangeNotifyEntry {
    LPCITEMIDLIST pidl;
    BOOL fRecursive;
} SHChangeNotifyEntry;
#define SHCNRF_InterruptLevel 0x0001
#define SHCNRF_ShellLevel 0x0002
#define SHCNRF_RecursiveInterrupt 0x1000
#define SHCNRF_NewDelivery 0x8000
// The window hears wMsg for a notice of one of fEvents about an item that
// is an entry's folder or lies in it (fRecursive: at any depth, else
// directly); the desktop's empty list hears every item. A pointer cannot
// reach another process, so every registration gets the handle delivery
// (SHCNRF_NewDelivery) whatever fSources says. The registration's id, 0 on
// failure; it holds until SHChangeNotifyDeregister.
ULONG SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                             const SHChangeNotifyEntry* pshcne);
BOOL SHChangeNotifyDeregister(ULONG ulID);
// The notice of a delivered message: *pppidl points at its two id lists
// (NULL where the notice had no item, or a path that not even its folder's
// list stands for) and *plEvent is its event; the lists
// hold until SHChangeNotification_Unlock. NULL when the notice is not there.
HANDLE SHChangeNotification_Lock(HANDLE hChange, DWORD dwProcId, LPITEMIDLIST** pppidl, LONG* plEvent);
BOOL SHChangeNotification_Unlock(HANDLE hLock);

// ShellExecuteExW and ShellExecuteW (declared with SHELLEXECUTEINFOW in
// win32.h). "open" (or no verb) and "runas" of a program (".exe" or no
// extension): lpFile is an image of the image table as CreateProcessW takes
// it (a name or its installed path; any other file gives
// ERROR_ACCESS_DENIED). A document or folder (lpFile, or lpIDList's path
// with SEE_MASK_IDLIST) runs the command of the verb ("open", "edit",
// "print", ...; none: the class's default, else "open") that its class
// gives under HKCR, the user's classes first: the extension's class, or
// "Directory" then "Folder"; a URL ("scheme:...") runs its scheme's. The command's program must be an image of the
// table too (our programs and the doubles of outside ones); the target only
// fills %1 and %L, as one argument, and %* takes lpParameters. A folder
// without a command, an id list without a path, and "properties" of an
// existing item open the shell's own (headless) windows: success without a
// process. No command for the verb gives SE_ERR_NOASSOC and
// ERROR_NO_ASSOCIATION.
#define SEE_MASK_IDLIST 0x00000004
#define SEE_MASK_INVOKEIDLIST 0x0000000C
#define SEE_MASK_UNICODE 0x00004000
// ShellExecute(Ex)W's calls in this root, oldest first:
// "verb<TAB>target<TAB>parameters<TAB>show<TAB>hInstApp<TAB>command line
// started" (the target an id list's path; the line empty when nothing was
// started).
std::vector<std::string> ShellTest_Executions();

// C:\Users\<user>\AppData\Local and \Roaming.
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// ---- File information ----
typedef struct _SHFILEINFOW {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
} SHFILEINFOW;
static_assert(sizeof(SHFILEINFOW) == 696);
#define SHGFI_LARGEICON 0x00000000
#define SHGFI_SMALLICON 0x00000001
#define SHGFI_USEFILEATTRIBUTES 0x00000010
#define SHGFI_ICON 0x00000100
// The flags this shell answers; any other makes the call fail.
#define SupportedFileInfo (SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | SHGFI_ICON)
// With SHGFI_ICON, hIcon is a new icon (the caller destroys it) of 32 by 32
// pixels, 16 by 16 with SHGFI_SMALLICON: the DefaultIcon ("path,-id" of an
// icon resource, or an .ico file) of the item's class under HKCR (a folder's
// "Directory" or "Folder", a file's extension class, else the extension's
// own key), or the shell's own document or folder icon. The item must
// exist unless SHGFI_USEFILEATTRIBUTES gives its attributes. 1, or 0 when it
// fails.
DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags);

// ---- Stock icons ----
typedef struct _SHSTOCKICONINFO {
    DWORD cbSize;
    HICON hIcon;
    int iSysImageIndex;
    int iIcon;
    WCHAR szPath[MAX_PATH];
} SHSTOCKICONINFO;
#define SIID_SHIELD 77
#define SHGSI_ICON 0x00000100
#define SHGSI_SMALLICON 0x00000001
// The shield that marks what needs administrator rights; with SHGSI_ICON
// hIcon is a new icon (the caller destroys it) of 32 by 32 pixels, 16 by 16
// with SHGSI_SMALLICON. E_INVALIDARG for another icon, other flags or a
// record of another size.
HRESULT SHGetStockIconInfo(int siid, UINT uFlags, SHSTOCKICONINFO* psii);

// ---- Icons of files ----
// Up to nIcons icons of a module (LoadLibraryW's names) or an .ico file,
// from the position nIconIndex among the module's icon groups by ascending
// id (an .ico file has one, at 0), or the one icon whose id is
// -nIconIndex: new icons of 32 by 32 into phiconLarge and of 16 by 16 into
// phiconSmall (either may be NULL; the caller destroys them), their source
// kept (Win32_IconSource). The count of icons given; with nIconIndex -1 and
// both arrays NULL the count the file holds. A file without icons gives 0.
UINT ExtractIconExW(LPCWSTR lpszFile, int nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIcons);

// An icon handler (HKCR "<class>\shellex\IconHandler"), loaded with the
// file's name through its IPersistFile. GetIconLocation gives a file and an
// index for ExtractIconExW, or with GIL_NOTFILENAME in its flags a
// location only Extract understands; Extract answers S_FALSE to let the
// caller extract from the location itself.
extern const IID IID_IExtractIconW;
#define GIL_OPENICON 0x0001
#define GIL_FORSHELL 0x0002
#define GIL_NOTFILENAME 0x0008
struct IExtractIconW : IUnknown {
    virtual HRESULT GetIconLocation(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) = 0;
    // nIconSize: the large icon's size in the low word, the small one's in the high.
    virtual HRESULT Extract(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                            UINT nIconSize) = 0;
};

// ---- Menus ----
#define MM_ADDSEPARATOR 0x00000001L
#define MM_SUBMENUSHAVEIDS 0x00000002L
#define MM_DONTREMOVESEPS 0x00000004L
// Copies hmSrc's items into hmDst at uInsert ((UINT)-1 or past the end:
// appended), each command id raised by uIDAdjust; an item whose id would
// pass uIDAdjustMax is left out. Submenus are copied, their ids raised too
// with MM_SUBMENUSHAVEIDS. MM_ADDSEPARATOR puts a separator between the
// menu's own items and the merged ones; without MM_DONTREMOVESEPS the
// merged items lose separators at their ends and doubled ones. One more than
// the highest command id merged (uIDAdjust when none).
UINT Shell_MergeMenus(HMENU hmDst, HMENU hmSrc, UINT uInsert, UINT uIDAdjust, UINT uIDAdjustMax, ULONG uFlags);

// ---- The user's shell settings ----
typedef struct {
    BOOL fShowAllObjects : 1;
    BOOL fShowExtensions : 1;
    BOOL fNoConfirmRecycle : 1;
    BOOL fShowSysFiles : 1;
    BOOL fShowCompColor : 1;
    BOOL fDoubleClickInWebView : 1;
    BOOL fDesktopHTML : 1;
    BOOL fWin95Classic : 1;
    BOOL fDontPrettyPath : 1;
    BOOL fShowAttribCol : 1;
    BOOL fMapNetDrvBtn : 1;
    BOOL fShowInfoTip : 1;
    BOOL fHideIcons : 1;
    BOOL fAutoCheckSelect : 1;
    BOOL fIconsOnly : 1;
    UINT fRestFlags : 1;
} SHELLFLAGSTATE;
static_assert(sizeof(SHELLFLAGSTATE) == 4);
#define SSF_SHOWALLOBJECTS 0x00000001
#define SSF_SHOWEXTENSIONS 0x00000002
#define SSF_DOUBLECLICKINWEBVIEW 0x00000080
// The settings asked for in dwMask, the others 0: hidden files shown
// (DWORD "Hidden" 1), extensions shown ("HideFileExt" 0) and items opened by
// a double click ("DoubleClickToOpen" not 0) under the user's
// "Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced"; without the
// values, hidden files and extensions are hidden and a double click opens.
void SHGetSettings(SHELLFLAGSTATE* psfs, DWORD dwMask);

// ---- Folder windows ----
// Opens the folder in the shell's (headless) window with the items selected:
// recorded (the lines of <root>/shell/folders, "folder<TAB>item|item...",
// paths, or "(item id list)" for an item without one). An item is relative
// to the folder, or an absolute list in it; cidl 0 with a list that is no
// folder opens its parent with it selected. E_INVALIDARG without a folder or
// with a cidl but no items; the error of a path that is not there.
HRESULT SHOpenFolderAndSelectItems(LPCITEMIDLIST pidlFolder, UINT cidl, LPCITEMIDLIST* apidl, DWORD dwFlags);
std::vector<std::string> ShellTest_OpenedFolders();
