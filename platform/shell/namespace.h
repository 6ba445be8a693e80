// The shell namespace over the user's files: the desktop (My Computer, then
// the user's Desktop folder), My Computer (the drive letters), file-system
// folders of drives and shares, and `::{class id}` folders of registered
// namespace classes. Item id lists, their paths and display names, and the
// known folders of the user's profile.
//
// An item id here is the size, a kind byte, a second byte and the item's
// text (a NUL-ended UTF-16 name, or for a class the 16 bytes of its id); My Computer keeps the
// id that SHGetSpecialFolderLocation has always given it.
#pragma once

#include "shell/shellfolder.h"

#include <string>
#include <vector>

// ---- Item id lists ----
// The list's bytes, its terminating zero size included (0 for NULL).
UINT ILGetSize(LPCITEMIDLIST pidl);
// The id after the first, or NULL at the end.
LPITEMIDLIST ILGetNext(LPCITEMIDLIST pidl);
// The last id (the terminator itself for the empty list).
LPITEMIDLIST ILFindLastID(LPCITEMIDLIST pidl);
// Copies in the shell allocator's memory; NULL when out of memory.
LPITEMIDLIST ILClone(LPCITEMIDLIST pidl);
LPITEMIDLIST ILCombine(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2);
void ILFree(LPITEMIDLIST pidl);
// Byte for byte.
BOOL ILIsEqual(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2);

// The file-system path of an absolute list (MAX_PATH characters); FALSE for
// an item without one (the desktop itself is its Desktop folder).
BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR pszPath);
// A full path ("C:\...", "\\server\share\..."), or "::{class id}" of My
// Computer or of a class registered under HKCR\CLSID, with items of the
// folder after it; the attributes asked for in sfgaoIn come back in
// *psfgaoOut. A path that names nothing gives ERROR_FILE_NOT_FOUND.
HRESULT SHParseDisplayName(LPCWSTR pszName, void* pbc, LPITEMIDLIST* ppidl, ULONG sfgaoIn, ULONG* psfgaoOut);

// The list of a path that need not exist yet (what a save dialog answers):
// parsed as SHParseDisplayName does when it is there, else its folder
// parsed and the name as a file's id. NULL when the folder is not there or
// the path has no file name.
LPITEMIDLIST SHSimpleIDListFromPath(LPCWSTR pszPath);

#define SFGAO_CANCOPY 0x00000001
#define SFGAO_CANMOVE 0x00000002
#define SFGAO_CANRENAME 0x00000010
#define SFGAO_CANDELETE 0x00000020
#define SFGAO_DROPTARGET 0x00000100
#define SFGAO_STREAM 0x00400000
#define SFGAO_FILESYSANCESTOR 0x10000000
#define SFGAO_FOLDER 0x20000000
#define SFGAO_FILESYSTEM 0x40000000
#define SFGAO_HASSUBFOLDER 0x80000000

#define SHCONTF_NONFOLDERS 0x0040
#define SHCONTF_INCLUDEHIDDEN 0x0080

#define SHGDN_INFOLDER 0x0001
#define SHGDN_FOREDITING 0x1000
#define SHGDN_FORADDRESSBAR 0x4000
#define SHGDN_FORPARSING 0x8000

extern const IID IID_IPersistFolder;
// A namespace class's folder learns where it stands.
struct IPersistFolder : IPersist {
    virtual HRESULT Initialize(LPCITEMIDLIST pidl) = 0;
};

extern const IID IID_IPersistFolder2;
// An object that stands at a place of the namespace tells its list.
struct IPersistFolder2 : IPersistFolder {
    // A copy (the shell allocator's) of the absolute list.
    virtual HRESULT GetCurFolder(LPITEMIDLIST* ppidl) = 0;
};

// The desktop lists, after My Computer, each registered class named under
// HKLM's Explorer\Desktop\NameSpace key, as "::{class id}".
extern const char16_t Shell_DesktopNameSpaceKey[];

// "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", the parsing name of My Computer.
extern const CLSID CLSID_MyComputer;

// ---- Known folders ----
typedef GUID KNOWNFOLDERID;
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;
extern const KNOWNFOLDERID FOLDERID_Desktop;
extern const KNOWNFOLDERID FOLDERID_ComputerFolder;
extern const KNOWNFOLDERID FOLDERID_Profile;
extern const KNOWNFOLDERID FOLDERID_Documents;
extern const KNOWNFOLDERID FOLDERID_Downloads;
extern const KNOWNFOLDERID FOLDERID_Templates;
extern const KNOWNFOLDERID FOLDERID_LocalAppData;
extern const KNOWNFOLDERID FOLDERID_RoamingAppData;
extern const KNOWNFOLDERID FOLDERID_UsersLibraries;
extern const KNOWNFOLDERID FOLDERID_SavedSearches;
extern const KNOWNFOLDERID FOLDERID_Links;

// KF_FLAG_CREATE makes the folder (and those above it) when it is missing.
#define KF_FLAG_DEFAULT 0x00000000
#define KF_FLAG_NO_ALIAS 0x00001000
#define KF_FLAG_DEFAULT_PATH 0x00000400
#define KF_FLAG_CREATE 0x00008000
// The path in a CoTaskMemAlloc block; E_FAIL for a folder without a path
// (Computer), E_INVALIDARG for an unknown one.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, LPWSTR* ppszPath);
HRESULT SHGetKnownFolderIDList(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, LPITEMIDLIST* ppidl);

#define CSIDL_PERSONAL 0x0005
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_TEMPLATES 0x0015
#define CSIDL_PROFILE 0x0028

// ---- The library's version ----
typedef struct _DllVersionInfo {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
} DLLVERSIONINFO;
#define DLLVER_PLATFORM_NT 0x00000002
// shell32.dll's export "DllGetVersion" reports 6.0 (E_INVALIDARG for a wrong
// cbSize). Programs take it with GetProcAddress, as each module has its own.
typedef HRESULT (*DLLGETVERSIONPROC)(DLLVERSIONINFO* pdvi);

// The path of an absolute list, or false; the shell's own calls share it.
bool Shell_PathOfList(LPCITEMIDLIST pidl, std::u16string& Path);
// The list of a full path (the shell allocator's): as SHParseDisplayName
// gives it, or for an item that is gone its folder's list and its name;
// NULL when not even the folder parses.
LPITEMIDLIST Shell_SimpleListOfPath(LPCWSTR Path);
// An enumerator handing out copies of the one-id lists, in order.
HRESULT Shell_CreateIdEnumerator(const std::vector<LPITEMIDLIST>& Items, IEnumIDList** ppenum);
// The built-in desktop folder, with a reference.
IShellFolder* Shell_NewDesktopFolder();
