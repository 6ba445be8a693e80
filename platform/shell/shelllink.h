// Shell links (.lnk files): the link object, its IShellLinkW and its
// IPersistFile. The file holds the shell link header, the target's id list
// when one was set, the target path in the link information and the
// description, relative path, working folder, arguments and icon location
// as counted UTF-16 strings, as the shell writes them.
#pragma once

#include "shell/shellfolder.h"

extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;

#define SLGP_SHORTPATH 0x0001
#define SLGP_RAWPATH 0x0004
#define SLR_NO_UI 0x0001

struct IShellLinkW : IUnknown {
    // S_FALSE with an empty path when the link has no path target.
    virtual HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD fFlags) = 0;
    // A copy (the shell allocator's) of the target's id list; S_FALSE and
    // NULL when none was set.
    virtual HRESULT GetIDList(LPITEMIDLIST* ppidl) = 0;
    virtual HRESULT SetIDList(LPCITEMIDLIST pidl) = 0;
    virtual HRESULT GetDescription(LPWSTR pszName, int cch) = 0;
    virtual HRESULT SetDescription(LPCWSTR pszName) = 0;
    virtual HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch) = 0;
    virtual HRESULT SetWorkingDirectory(LPCWSTR pszDir) = 0;
    virtual HRESULT GetArguments(LPWSTR pszArgs, int cch) = 0;
    virtual HRESULT SetArguments(LPCWSTR pszArgs) = 0;
    virtual HRESULT GetHotkey(WORD* pwHotkey) = 0;
    virtual HRESULT SetHotkey(WORD wHotkey) = 0;
    virtual HRESULT GetShowCmd(int* piShowCmd) = 0;
    virtual HRESULT SetShowCmd(int iShowCmd) = 0;
    virtual HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) = 0;
    virtual HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon) = 0;
    virtual HRESULT SetRelativePath(LPCWSTR pszPathRel, DWORD dwReserved) = 0;
    // S_OK when the path target exists; the link is left as it is.
    virtual HRESULT Resolve(HWND hwnd, DWORD fFlags) = 0;
    virtual HRESULT SetPath(LPCWSTR pszFile) = 0;
};

struct IPersistFile : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    // With fRemember (or a NULL name, which saves to the current file) the
    // name becomes the current file and the object is clean.
    virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
    // The current file (CoTaskMemAlloc), S_FALSE with none.
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;
};

// A new, empty link object, asked for riid (IShellLinkW, IPersistFile or
// IUnknown): what the ShellLink class's factory makes.
HRESULT ShellLink_Create(REFIID riid, void** ppv);
