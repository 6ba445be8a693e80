// The tab sheet of the tabbed views: a SysTabControl32 in the view's
// window and up to 16 pages, one shown at a time, all kept the size of
// the view; the keyboard focus moves between the tab strip and the
// current page.
#pragma once

#include "views/mytabpage.h"

#include "support/objlist.h"

class MyTabSheetPrototype {
public:
    virtual ~MyTabSheetPrototype() = default;
    virtual MyTabPage* GetPage(int index) { return NULL; }
    virtual void RemovePage(MyTabPage* page) {}
};

constexpr int MaxSheetPages = 16;
// Style bit 7: the page area 8 pixels wider on the right.
constexpr DWORD SheetWiderPages = 0x80;

class MyTabSheet : public MyTabSheetPrototype, public CppObjList<MyTabPage> {
public:
    MyTabSheet() = default;
    ~MyTabSheet() override;

    MyTabPage* GetPage(int index) override;
    // Finds the page and deletes its tab; the page and its window stay.
    void RemovePage(MyTabPage* page) override;
    // Every page deleted, last first; the tabs too when asked.
    virtual void RemoveAllPages(BOOL clearTabs);
    // 1 when the key was handled (result S_OK), 0 for the container.
    virtual int PreTranslateAccelerator(MSG* message, HRESULT* result);
    // The container moved the control: the tab control and every page
    // follow the new size.
    virtual void OnSize(const RECT& place);
    // The view got the focus: to the tab strip, or with Shift to the
    // current page's last control. 1 when it was already inside.
    virtual LRESULT OnSetFocus(BOOL& handled);
    virtual HRESULT InsertTab(int index, MyTabPage* page, const WCHAR* title);
    virtual void FitToParent();

    // 1 when the page's window was made from the template; the sheet owns
    // the page from the call on.
    int AddPage(UINT templateId, const WCHAR* title, MyTabPage* page);
    void SelectPage(int index, BOOL selectTab);
    int DeleteTab(int index);

    HWND m_parent = NULL;
    HWND m_tabControl = NULL;
    int m_currentPage = 0;
    RECT m_pageArea = {};
    RECT m_tabArea = {};
    DWORD m_styleFlags = 0;

private:
    MyTabPage* Current() { return GetPage(m_currentPage); }
    // Focus to the page's control of the id: TRUE when it exists.
    BOOL FocusPageControl(MyTabPage* page, int id);
};

// A sheet whose tabs show the pages' icons.
class MyTabSheetWithTabIcons : public MyTabSheet {
public:
    ~MyTabSheetWithTabIcons() override;

    HRESULT InsertTab(int index, MyTabPage* page, const WCHAR* title) override;
    void RemoveAllPages(BOOL clearTabs) override;

private:
    HIMAGELIST m_tabImages = NULL;
};
