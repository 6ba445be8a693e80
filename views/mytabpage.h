// The pages of the tabbed views: MyTabPage is a modeless child dialog of a
// sheet's tab control that knows its place in the sheet and the range of
// its tab-stop controls and moves the focus among them; PVTabPage is the
// page of a view, which also knows the view that owns it and the text
// (the property or purpose) that it shows.
#pragma once

#include "support/narrowstring.h"

#include "com/com.h"
#include "itemcat.h"

class MyTabSheet;
class CItemPaneView;

class MyTabPage {
public:
    MyTabPage() = default;
    // Destroys the page window when it still exists.
    virtual ~MyTabPage();
    MyTabPage(const MyTabPage&) = delete;
    MyTabPage& operator=(const MyTabPage&) = delete;

    virtual void Init(int index, int firstControlId, int lastControlId, MyTabSheet* sheet);
    // Tab and the arrows of radio groups among the page's controls; 1 when
    // the key was taken (result S_OK), 0 to leave it to the sheet.
    virtual int PreTranslateMessage(MSG* message, HRESULT* result);
    virtual HWND GetControl(int id);
    virtual int GetControlId(HWND control);
    virtual HWND GetNextTabControl(HWND control, BOOL previous);
    virtual HICON GetTabIcon() { return NULL; }
    virtual void OnSelect() {}
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) { return FALSE; }
    // At the sheet's page origin, size and order kept; the client size noted.
    virtual BOOL OnInitDialog();
    // Forgets the window; the sheet removes the page's tab.
    virtual void OnDestroy();
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnNotify(NMHDR* header) { return 0; }
    virtual void OnSize(UINT type, int width, int height);
    virtual BOOL OnSetCursor(HWND window, UINT hitTest, UINT message) { return FALSE; }
    // The context menu at the screen point: non-zero when the page showed its own.
    virtual BOOL OnContextMenu(int x, int y) { return FALSE; }
    virtual void OnOK() {}
    virtual void OnCancel() {}

    // The dialog procedure of every page: the page in DWLP_USER.
    static INT_PTR PageDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND Window() const { return m_window; }
    int Index() const { return m_index; }
    MyTabSheet* Sheet() const { return m_sheet; }
    int FirstControlId() const { return m_firstControlId; }
    int LastControlId() const { return m_lastControlId; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

protected:
    HWND m_window = NULL;
    int m_index = 0;
    MyTabSheet* m_sheet = NULL;
    int m_firstControlId = 0, m_lastControlId = 0;
    int m_width = 0, m_height = 0;
};

class PVTabPage : public MyTabPage {
public:
    PVTabPage(CItemPaneView* owner, const WCHAR* text);

    int PreTranslateMessage(MSG* message, HRESULT* result) override { return 0; }
    virtual HRESULT Deactivate() { return E_NOTIMPL; }
    virtual HRESULT ShowItem(IItemObj* item) { return E_NOTIMPL; }
    virtual HRESULT ShowItems() { return E_NOTIMPL; }
    virtual HRESULT Notify() { return S_OK; }

    CItemPaneView* Owner() const { return m_owner; }
    AStringW& Text() { return m_text; }

protected:
    CItemPaneView* m_owner;
    RECT m_clientRect = {};
    AStringW m_text;
};
