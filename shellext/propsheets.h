// The property-sheet handlers: the server page of a drive or share root
// (address, login method, versions, account; schema refresh and new
// credentials), and for the drive's files and folders the pages that host
// the properties and permissions controls, or the offline page for copies
// in the offline library. Every page keeps its handler alive.
#pragma once

#include "support/comroot.h"
#include "support/comptr.h"
#include "support/filenamestring.h"
#include "support/proppagesite.h"

#include "shell/shellext.h"

#include "lvservermap.h"
#include "itemcat.h"

#include <memory>
#include <string>
#include <vector>

class OfflinePageWorker;

// Dialog templates and the module's page icon.
constexpr UINT PlvServerPageTemplate = 311;
constexpr UINT PlvOfflineEmptyPageTemplate = 351;
constexpr UINT PlvSubmissionEmptyPageTemplate = 371;
constexpr UINT PlvPropsPageTemplate = 300;
constexpr UINT PlvPermsPageTemplate = 301;
constexpr UINT PlvOfflinePageTemplate = 302;
constexpr UINT PlvPageIcon = 10;

class PLvDrivePropSheetExtImpl : public MyIUnknownImpl2<IShellPropSheetExt, IID_IShellPropSheetExt>,
                                 public IShellExtInit {
public:
    PLvDrivePropSheetExtImpl() = default;
    ~PLvDrivePropSheetExtImpl() override;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return MyIUnknownImpl2<IShellPropSheetExt, IID_IShellPropSheetExt>::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<IShellPropSheetExt, IID_IShellPropSheetExt>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<IShellPropSheetExt, IID_IShellPropSheetExt>::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    // The folder's path, or the data object's files: the first is firstItem.
    HRESULT Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
    // The server page (or an empty one for the offline library and the
    // submission box) of a product share; E_NOTIMPL for another drive.
    HRESULT AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override;
    HRESULT ReplacePage(UINT uPageID, LPFNSVADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) override
    {
        return E_NOTIMPL;
    }

    // One page of this handler with its template, title and procedure,
    // handed to the host: S_OK, E_OUTOFMEMORY, or E_FAIL when refused.
    HRESULT AddPage(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam, UINT templateId, const WCHAR* title, DLGPROC proc);

    std::u16string sharePath;    // server and share after "\\PLV@"... as the remote name gives them
    TFilenameString firstItem;
    std::vector<std::u16string> moreItems;
    HICON pageIcon = NULL;
    LvComPtr<IServer> server;    // the share's map while the server page lives
    std::u16string pageTitle;
};

class PLvPropSheetExtImpl : public PLvDrivePropSheetExtImpl {
public:
    PLvPropSheetExtImpl();
    ~PLvPropSheetExtImpl() override;

    // The item pages of a drive file or folder; the server page for a share
    // root; E_NOTIMPL for anything else.
    HRESULT AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) override;

    HICON propertiesIcon = NULL;
    HICON permissionsIcon = NULL;
    LvComPtr<PLvProppageAxSiteImpl> propsSite;
    LvComPtr<PLvProppageAxSiteImpl> permsSite;
    std::unique_ptr<OfflinePageWorker> offlineWorker;
    std::u16string propsTitle, permsTitle, offlineTitle;
};

// PSPCB_ADDREF and PSPCB_RELEASE keep the page's handler; PSPCB_CREATE makes it.
UINT PropSheetPageCallback(HWND window, UINT message, PROPSHEETPAGEW* page);
INT_PTR EmptyPageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DrivePageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PropsPageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PermsPageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Whether the path is a work copy of a server file (in the client's
// work-in-progress folder, with a readable map stream); with outputs, the
// stream's server map and the item of its handle. Nonzero when it is.
int ResolveWorkCopyItem(const WCHAR* path, IServer** server, IItemObj** item);
