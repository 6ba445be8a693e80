// The record view: the records-management data of one item in a report
// list of six columns (title, parent, file plan id, status, start and
// declared dates), filled from the item's properties once the property
// view's load for it has ended.
#pragma once

#include "views/itempaneview.h"
#include "views/itemrequests.h"

#include "support/narrowstring.h"
#include "support/shell/kvtfolder.h"

constexpr int RecordListId = 7022;

class CRecordView : public CItemPaneViewT<ILvItemRecordView, IID_ILvItemRecordView> {
public:
    CRecordView();
    // Sets the caption and starts the worker once the class factory has
    // made the view.
    HRESULT FinalConstruct();
    ~CRecordView() override;

    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT put_Folder(VARIANT newVal) override;
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;

    HWND ListWindow() const { return m_list; }
    // 0 no item, 1 one item, n a list of n items.
    LONG State() const { return m_state; }

protected:
    LRESULT OnCreate(int width, int height) override;
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    void OnWorkerDone(LONG status, LONG errorCode) override;

private:
    void ShowList(BOOL show);
    // The item's row: its title, its parent's title and its records properties.
    void FillRow(IItemObj* loaded);

    HWND m_list = NULL;
    ItemPropsViewWorkerThread m_worker;
    LvComPtr<ILvKvtFolder> m_folder;
    LvComPtr<IEnumObj> m_results;
    AStringW m_errorText;
    HIMAGELIST m_images = NULL;
    LONG m_state = 0;
};
