// The picture versions view: one tab per version of the bound item, each
// a picture page; a panel instead of the tabs while nothing, several items
// or a failure is to be shown.
#pragma once

#include "views/itempaneview.h"
#include "views/itemrequests.h"
#include "views/mytabsheet.h"

#include "support/narrowstring.h"

constexpr int ThumbViewTabId = 6987;

class CThumbView : public CItemPaneViewT<ILvItemThumbView, IID_ILvItemThumbView>, public MyTabSheet {
public:
    CThumbView();
    // The caption, and the worker started.
    HRESULT FinalConstruct();
    ~CThumbView() override;

    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT put_Folder(VARIANT newVal) override { return E_NOTIMPL; }
    HRESULT put_Font(IDispatch* pFont) override;

protected:
    LRESULT OnCreate(int width, int height) override;
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    void OnWorkerDone(LONG status, LONG errorCode) override;
    BOOL PreTranslateKey(MSG* message) override;
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;

private:
    void BuildPages();
    void ShowTabs(BOOL show);
    void ShowMenu(int x, int y);

    ItemVersionsViewWorkerThread m_worker;
    LvComPtr<IEnumObj> m_versions;
    AStringW m_errorText;
    LONG m_selection = 0;
};
