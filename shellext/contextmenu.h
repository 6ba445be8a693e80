// The context-menu handlers of the drive's files and folders, of a folder
// window's background and of Internet shortcuts: which menu a selection
// gets, the items merged into the host's menu, their verbs and help texts,
// and the dispatch of a chosen item to its command.
#pragma once

#include "support/comroot.h"
#include "support/filenamestring.h"

#include "shell/shellext.h"

#include "itemcat.h"
#include "lvservermap.h"

#include <string>
#include <vector>

// The menu templates, one per kind of selection.
enum ContextMenuTemplate : UINT {
    CMNone = 0,
    CMFile = 258,
    CMFolder = 259,
    CMOfflineFile = 261,
    CMSubmboxFile = 262,
    CMShortcuts = 263,
    CMWebCheckouts = 264,
    CMOfflineFolder = 265,
    CMFolderMap = 270,
    CMFileMap = 271,
    CMWebObject = 272,
};

// The template for the path, with the separators of an offline path's tail
// (raised by one for a folder below the share) in offlineDepth; CMNone
// when the handler adds nothing.
UINT ContextMenuKind(const WCHAR* path, int* offlineDepth);

constexpr int PlvMenuBitmapCount = 12;

class PLvContextMenuImpl : public MyIUnknownImpl2<IContextMenu, IID_IContextMenu>, public IShellExtInit {
public:
    PLvContextMenuImpl() = default;
    ~PLvContextMenuImpl() override;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<IContextMenu, IID_IContextMenu>::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    // The folder's path, or the selection's files when the first is one of
    // the drive's: E_NOTIMPL for another first file.
    HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
    HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* pici) override;
    HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, LPSTR pszName, UINT cchMax) override;

    TFilenameString folderPath;
    TFilenameString firstItem;
    std::vector<std::u16string> moreItems;
    DWORD lockingIgnoresPermError = 0;
    HBITMAP menuBitmaps[PlvMenuBitmapCount] = {};

private:
    // The kind's pictures on its items, kept until the handler goes.
    void SetKindBitmaps(HMENU popup, UINT kind);
};

class PLvBkgndContextMenuImpl : public PLvContextMenuImpl {
public:
    // The folder itself is the selection; E_FAIL without one or with data.
    HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
    // Adds nothing to a menu the item handler has just filled.
    HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
};

class PLvShortcutContextMenuImpl : public PLvContextMenuImpl {};

// Opens the item's page in the browser: with shift the object itself (an
// office or PDF file in its application), else its properties page.
HRESULT CmdOpenInBrowser(IItemObj* item, const WCHAR* path, BOOL shift);
// The routing slip of the enumeration's items.
HRESULT CmdRoute(IEnumObj* items, IServer* server);
