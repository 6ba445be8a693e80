// The document view: the versions of one document (with their renditions
// and content elements on servers of version 4 and later) or the parts of
// a mail message, in one report list that a worker thread fills; the
// commands on the rows; a message panel while no list can be shown.
#pragma once

#include "views/docviewrows.h"
#include "views/itempaneview.h"
#include "views/itemrequests.h"

#include "support/narrowstring.h"

#include "win32/win32comctl.h"

// The menu and list commands a host may take over (InvokeCommand).
enum DocViewCommand : LONG {
    DocCommandBrowse = 23,
    DocCommandPrint = 26,
    DocCommandCopy = 30,
    DocCommandCopyUrl = 36,
    DocCommandProperties = 40,
    DocCommandDownload = 129,
};

constexpr int DocViewListId = 6979;

// Opens (or prints) a local file with its associated program; a failure
// shows the "File Open Failed" box and answers E_FAIL.
HRESULT ShellOpenFile(HWND window, const WCHAR* verb, const WCHAR* path);

class CDocView : public CItemPaneViewT<ILvItemDocView, IID_ILvItemDocView> {
public:
    CDocView();
    // Starts the worker, once the class factory has made the view.
    HRESULT FinalConstruct();
    ~CDocView() override;
    // Reads the font face the item panes share, once per process.
    static void LoadViewSettings();

    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT put_Folder(VARIANT newVal) override;

    // ---- rows (docviewrows.cpp) ----
    void FillRows();
    void ToggleRow(int row);
    // level 0: the version or mail part the row belongs to; -1 (or the
    // row's own level): the row's own item; a level above the row's none.
    LvComPtr<IItemObj> GetRowItem(int row, RowDescriptor* descriptor, int level);
    RowDescriptor GetRowDescriptor(int row);
    DWORD ServerVersion();
    static BOOL IsPreferred(IItemObj* version);

    // ---- commands (docviewcommands.cpp) ----
    HRESULT RunCommand(LONG commandId);
    void SetPreferredVersion(int row);
    void EditComment(int row);
    void AddRendition(int row);
    void AddMailPart(const WCHAR* kind);
    void DeleteRow(int row);
    // The selection's own items (error reports on) in a new list; 0 and no
    // list when nothing is selected.
    int GetSelectedItems(LvComPtr<IEnumObj>& list);

    HWND ListWindow() const { return m_list; }
    DWORD ControlFlags() const { return m_controlFlags; }

protected:
    LRESULT OnCreate(int width, int height) override;
    void OnDestroy() override;
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    void OnWorkerDone(LONG status, LONG errorCode) override;
    BOOL PreTranslateKey(MSG* message) override;
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;

private:
    // ---- the control ----
    void ShowList(BOOL show);
    void SetColumnHeaders(BOOL mail);
    BOOL IsMailMessage();
    LONG ItemType();

    // ---- rows ----
    void StartFill(const UINT icons[3]);
    void FillVersionRows();
    void FillOldServerRows();
    void FillMailRows();
    void CopyVersionOwners();
    int InsertRow(int at, const WCHAR* text, int image, RowDescriptor descriptor, int stateImage, BOOL star);
    void FillColumns(const ColumnSource* table, int row, int firstColumn, IItemObj* item, IItemObj* parent);
    int InsertContentElements(IEnumObj* contents, IItemObj* rendition, int afterRow);
    void SetStateImage(int row, int image);
    void SetDescriptor(int row, RowDescriptor descriptor);
    void BindRowItem(IItemObj* item);

    // ---- commands ----
    void OnContextMenu(int x, int y);
    void OnClick(const NMITEMACTIVATE& click);
    void OnDoubleClick(const NMITEMACTIVATE& click);
    LRESULT OnBeginLabelEdit(NMLVDISPINFOW& edit);
    LRESULT OnEndLabelEdit(NMLVDISPINFOW& edit);
    HRESULT BeginDrag();
    HRESULT CopyUrls(IEnumObj* selection);
    HRESULT CopyToClipboard(IEnumObj* selection);
    HRESULT DownloadToFolder(IEnumObj* selection);
    HRESULT OpenItem(IItemObj* item, const WCHAR* verb);
    HRESULT ShowProperties(IItemObj* item);
    void RefreshMailRow(int row);
    void EditAttachmentSummary(int row);
    HRESULT SaveCustomProp(IItemObj* document, IDispatch* status, const WCHAR* name, const WCHAR* value);
    LvComPtr<IItemObj> ResolveVersion(IItemObj* version, IDispatch* status);
    LvComPtr<IItemObj> CloneItem(IItemObj* document);
    // A new item the owner makes for the handle text (CreateObject).
    LvComPtr<IItemObj> NewPart(IItemObj* owner, const WCHAR* handle);
    HRESULT SaveRevisionComment(int row, const WCHAR* text);
    // A mail part's title or summary saved on the server.
    HRESULT SaveTitle(IItemObj* part, const WCHAR* text);
    HRESULT SaveSummary(IItemObj* part, const WCHAR* text);
    // The part saved with only that core property.
    HRESULT SavePartText(IItemObj* part, LONG onlyProp);
    // The row under the cursor and its column; -1 for none.
    int RowUnderCursor(int* column, UINT* part);
    void ShowDocumentAgain();
    HWND BoxOwner();

    HWND m_list = NULL;
    ItemDocViewWorkerThread m_worker;
    LvComPtr<IEnumObj> m_results;
    ItemIconCache m_icons;
    AStringW m_errorText;
    HIMAGELIST m_smallImages = NULL, m_stateImages = NULL;
    int m_fixedIcons[3] = {-1, -1, -1};
    LONG m_resultKind = 0;
    DWORD m_serverVersion = 0;
    LONG m_itemCount = 0;
    RowDescriptor m_labelEditRow = 0;
    int m_labelEditColumn = 0;
    DWORD m_controlFlags = 1;
    VARIANT_BOOL m_handled = VARIANT_FALSE;
};
