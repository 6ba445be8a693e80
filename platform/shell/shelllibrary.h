// Shell libraries (.library-ms files): the library object and its
// IShellLibrary. The file is the library description in XML: its version,
// its icon reference and one search connector per folder, whose simple
// location is the folder's path; the first folder is the default save
// location.
#pragma once

#include "shell/shellitemarray.h"

extern const CLSID CLSID_ShellLibrary;
extern const IID IID_IShellLibrary;

typedef enum LIBRARYFOLDERFILTER {
    LFF_FORCEFILESYSTEM = 1,
    LFF_STORAGEITEMS = 2,
    LFF_ALLITEMS = 3,
} LIBRARYFOLDERFILTER;
typedef enum LIBRARYSAVEFLAGS {
    LSF_FAILIFTHERE = 0,
    LSF_OVERRIDEEXISTING = 1,
    LSF_MAKEUNIQUENAME = 2,
} LIBRARYSAVEFLAGS;
typedef enum DEFAULTSAVEFOLDERTYPE {
    DSFT_DETECT = 1,
    DSFT_PRIVATE = 2,
    DSFT_PUBLIC = 3,
} DEFAULTSAVEFOLDERTYPE;
typedef DWORD LIBRARYOPTIONFLAGS;
typedef GUID FOLDERTYPEID;
typedef const GUID& REFFOLDERTYPEID;

struct IShellLibrary : IUnknown {
    // Reads the file of the item; STGM_READWRITE lets Commit write it back.
    virtual HRESULT LoadLibraryFromItem(IShellItem* psiLibrary, DWORD grfMode) = 0;
    virtual HRESULT LoadLibraryFromKnownFolder(REFKNOWNFOLDERID kfidLibrary, DWORD grfMode) = 0;
    // A folder with a file-system path, once (S_OK again for one that is
    // there); E_INVALIDARG for an item without a path.
    virtual HRESULT AddFolder(IShellItem* psiLocation) = 0;
    // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a folder that is not there.
    virtual HRESULT RemoveFolder(IShellItem* psiLocation) = 0;
    // The folders as an IShellItemArray, in the order they were added; all
    // of them are file-system folders, so every filter gives them all.
    virtual HRESULT GetFolders(LIBRARYFOLDERFILTER lff, REFIID riid, void** ppv) = 0;
    virtual HRESULT ResolveFolder(IShellItem* psiFolderToResolve, DWORD dwTimeout, REFIID riid, void** ppv) = 0;
    // The first folder; HRESULT_FROM_WIN32(ERROR_NOT_FOUND) without one.
    virtual HRESULT GetDefaultSaveFolder(DEFAULTSAVEFOLDERTYPE dsft, REFIID riid, void** ppv) = 0;
    virtual HRESULT SetDefaultSaveFolder(DEFAULTSAVEFOLDERTYPE dsft, IShellItem* psi) = 0;
    virtual HRESULT GetOptions(LIBRARYOPTIONFLAGS* plofOptions) = 0;
    virtual HRESULT SetOptions(LIBRARYOPTIONFLAGS lofMask, LIBRARYOPTIONFLAGS lofOptions) = 0;
    virtual HRESULT GetFolderType(FOLDERTYPEID* pftid) = 0;
    virtual HRESULT SetFolderType(REFFOLDERTYPEID ftid) = 0;
    // The icon reference (CoTaskMemAlloc), "" when none was set.
    virtual HRESULT GetIcon(LPWSTR* ppszIcon) = 0;
    virtual HRESULT SetIcon(LPCWSTR pszIcon) = 0;
    // Writes the library back to the file it was loaded from or saved to;
    // STG_E_ACCESSDENIED for one loaded to read, E_UNEXPECTED for none.
    virtual HRESULT Commit() = 0;
    // Writes <folder>\<name>.library-ms (the name is a file name: no folder
    // separators); LSF_FAILIFTHERE fails with ERROR_ALREADY_EXISTS on a file
    // that is there, LSF_MAKEUNIQUENAME takes "<name> (2)" and so on. The
    // file becomes the library's; its item in *ppsiSavedTo when asked for.
    virtual HRESULT Save(IShellItem* psiFolderToSaveIn, LPCWSTR pszLibraryName, LIBRARYSAVEFLAGS lsf,
                         IShellItem** ppsiSavedTo) = 0;
    // Save into the known folder (made when missing).
    virtual HRESULT SaveInKnownFolder(REFKNOWNFOLDERID kfidToSaveIn, LPCWSTR pszLibraryName, LIBRARYSAVEFLAGS lsf,
                                      IShellItem** ppsiSavedTo) = 0;
};

// A new, empty library object asked for riid (IShellLibrary or IUnknown):
// what the ShellLibrary class's factory makes.
HRESULT ShellLibrary_Create(REFIID riid, void** ppv);
