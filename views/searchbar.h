// The search bar: it hosts the outside search-criteria control beside
// Find Now, Stop and Help, hands it the scope (server, folder and the
// folder's property data), starts and stops its searches and passes what
// the control reports on to its own container.
#pragma once

#include "views/itempaneview.h"
#include "views/ocsearchsite.h"

#include "outside.h"

constexpr int SearchBarFindNowId = 1234;
constexpr int SearchBarStopId = 1235;
constexpr int SearchBarHelpId = 1236;

class CSearchBar : public CItemPaneViewT<ILvItemPaneSearchBar, IID_ILvItemPaneSearchBar>,
                   public OCSiteManager,
                   public OCSearchNotify {
public:
    CSearchBar();
    // The caption.
    HRESULT FinalConstruct();
    ~CSearchBar() override;

    // ---- ILvItemPaneSearchBar ----
    HRESULT SubmitSearch(LONG* Status) override;
    HRESULT StopSearch(LONG* Status) override;
    HRESULT put_Server(IDispatch* newVal) override;
    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT put_Folder(VARIANT newVal) override;

    // ---- IOleInPlaceObject ----
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override;
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;

    // ---- OCSiteManager, OCSearchNotify ----
    HRESULT OnPosRectChange(IOleControl* control, LPCRECT requested, const RECT& current) override
    {
        return E_NOTIMPL;
    }
    HRESULT OnSearchDone(LONG which, IUnknown* source, LONG a, LONG b, LONG more) override;
    HRESULT OnSearchState(VARIANT_BOOL starting) override;
    HRESULT OnSearchText(BSTR text) override;
    HRESULT NotifyHostResults(LONG a, LONG b, LONG more, IDispatch* results) override;

protected:
    LRESULT OnCreate(int width, int height) override;
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    BOOL PreTranslateKey(MSG* message) override;

private:
    void ApplyScope();
    void ClearScope();
    LvComPtr<ISearchCriteria> Criteria() const;
    void CreateButtons(const RECT& place);
    void CloseSite();
    BOOL HasFocusInside() const;

    LvComPtr<OCSearchSite> m_site;
    HWND m_findNow = NULL;
    HWND m_stop = NULL;
    HWND m_help = NULL;
};
