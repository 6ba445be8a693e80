// The property view: one item's properties on tabs, a page per property
// the folder class shows (as HTML in a hosted browser), and a links page
// for items that have links. The worker loads the shown properties; the
// pages get the loaded item; an edited page is written back to the
// server, the hierarchy cache and the change notifier.
#pragma once

#include "views/htmltabpage.h"
#include "views/itempaneview.h"
#include "views/itemrequests.h"
#include "views/mytabsheet.h"

#include "items/childcache.h"

#include "hstash.h"

#include <string>

constexpr int PropertyTabControlId = 7000;

// The edited fragment of a saved page: the body's content without a
// leading <META ...>, and the inner HTML of a body that is one paragraph.
// The text is left as it is without both body tags. Returns its length.
int ExtractHtmlBody(std::string& text);

// The saved page's bytes as UTF-16: by their byte-order mark, else the
// charset their markup declares, else the ANSI code page.
std::u16string DecodeSavedPage(const std::string& bytes);

// The hierarchy cache's key of the item on the server.
HRESULT BuildHierarchyCacheKey(LvHierarchyCacheKey* key, DWORD typeNum, DWORD handleNum, IServer* server);
// The item stored again as its own entry of the cache, under a hold.
HRESULT UpdateHierarchyCacheEntry(IHierarchyCache* cache, IItemObj* item, IServer* server);

class CPropertyView : public CItemPaneViewT<ILvItemPropertyView, IID_ILvItemPropertyView>,
                      public MyTabSheet,
                      public EditedPropertyOwner {
public:
    CPropertyView();
    HRESULT FinalConstruct();
    ~CPropertyView() override;

    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT put_Folder(VARIANT newVal) override;
    HRESULT put_Font(IDispatch* pFont) override;

    // ---- what the pages call ----
    HRESULT GetAmbientProperty(DISPID dispId, VARIANT* result) override;
    HRESULT Refresh();
    MyTabPage* GetSelectedPage();
    // Remembers the current page's key name for the folder class, then
    // deletes every page.
    void ClosePages();
    // The title of a property's tab: its label in the server's class
    // schemas, else the name with its first letter in upper case.
    int GetTabTitle(const WCHAR* name, WCHAR title[80]);

    // ---- saving an edited page ----
    HRESULT SaveEditedProperty(const WCHAR* name, IStream* stream) override;
    HRESULT PublishPropertyChange();
    void ShowControlMessage(const WCHAR* text);

    // ---- in-place activation ----
    HRESULT OnDocWindowActivate(BOOL fActivate) override;
    HRESULT UIDeactivate() override;
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;

    LONG State() const { return m_state; }
    DWORD FolderType() const { return m_folderType; }
    DWORD FolderHandle() const { return m_folderHandle; }

protected:
    LRESULT OnCreate(int width, int height) override;
    void OnDestroy() override;
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    void OnWorkerDone(LONG status, LONG errorCode) override;
    BOOL PreTranslateKey(MSG* message) override;

private:
    // The class name the folder's settings are kept under.
    std::u16string FolderClassName();
    void ChooseTabFont();
    void ShowTabs(BOOL show);
    void DeactivatePages();
    void OnContextMenu(int x, int y);
    // A page made after the view took its size gets the sheet's page area.
    void FitPage(MyTabPage* page);
    // The slot of the page of the key name in the list, or -1.
    int FindPage(const WCHAR* keyName);
    // The view's server: the held one, else the bound item's.
    HRESULT ViewServer(IServer** server);

    ItemPropsViewWorkerThread m_worker;
    LvComPtr<IEnumObj> m_results;
    AStringW m_errorText;
    DWORD m_folderType = 0;
    DWORD m_folderHandle = 0;
    LONG m_state = 0;
};
