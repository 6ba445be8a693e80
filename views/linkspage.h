// The property view's "Links" page: a report list of the items the shown
// item links to (OLE links and hyperlinks), a small icon by file type,
// and the namespace folder's commands on the selected link.
#pragma once

#include "views/mytabpage.h"

#include "support/objlist.h"

#include "win32/win32comctl.h"

#include <string>

constexpr UINT LinksPageTemplate = 7084;
constexpr int LinksListId = 7085;
extern const WCHAR LinksPageKey[];

struct FsIcon {
    ~FsIcon();
    int Image = -1;
    HICON Icon = NULL;
    WCHAR Extension[16] = {};
};

// The icons of the file types listed, one image each in the list's
// small image list.
class FsIconList : public CppObjList<FsIcon> {
public:
    ~FsIconList() override;
    // Image 0 for a name without an extension; the extension's image,
    // added on its first use.
    int GetIconIndex(const WCHAR* fileName);

    HIMAGELIST Images = NULL;
};

class PVListViewTabPage : public PVTabPage {
public:
    explicit PVListViewTabPage(CItemPaneView* owner);
    ~PVListViewTabPage() override;

    BOOL OnInitDialog() override;
    LRESULT OnNotify(NMHDR* header) override;
    void OnSize(UINT type, int width, int height) override;
    HRESULT Deactivate() override { return S_OK; }
    HRESULT ShowItem(IItemObj* item) override;
    BOOL OnContextMenu(int x, int y) override;

    // Column 4 of the selected row; E_FAIL when none is selected.
    HRESULT GetSelectedHandle(std::u16string& handle);
    // The namespace folder's command on the item of the handle text.
    HRESULT InvokeLinkCommand(UINT command, const WCHAR* handle);

    HWND ListWindow() const { return m_listWindow; }

private:
    void SetCell(int row, int column, const WCHAR* text);
    void CreateIcons();

    HWND m_listWindow = NULL;
    FsIconList* m_icons = NULL;
    BOOL m_showLinkPath = FALSE;
};
