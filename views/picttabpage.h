// The page of one version in the picture versions view: the version's
// icon, comment, date and author above its picture, which the page's own
// worker downloads the first time the page is shown, unless the picture
// object has it already.
#pragma once

#include "views/mytabpage.h"
#include "views/pictview.h"
#include "views/versiondownload.h"

#include "support/comptr.h"

#include "gdi/picture.h"

class CItemPaneView;

constexpr UINT PictPageTemplate = 7053;

class PictTabPage : public MyTabPage {
public:
    PictTabPage(CItemPaneView* owner, IItemObj* item);
    ~PictTabPage() override;

    void OnSelect() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    void OnDestroy() override;
    void OnSize(UINT type, int width, int height) override;
    BOOL OnSetCursor(HWND window, UINT hitTest, UINT message) override;

    CItemPaneView* Owner() const { return m_owner; }
    IItemObj* Item() const { return m_item.Get(); }
    ItemPictViewWorkerThread& Worker() { return m_worker; }
    PictView& View() { return m_view; }

private:
    RECT m_pageRect = {};
    CItemPaneView* m_owner;
    LvComPtr<IItemObj> m_item;
    LvComPtr<IPicture> m_icon;
    ItemPictViewWorkerThread m_worker;
    PictView m_view;
};
