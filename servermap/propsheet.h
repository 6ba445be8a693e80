// The server-map library's property sheet and its pages: CPropSheet
// collects up to seven pages and runs the system's property sheet
// (PropertySheetW of comctl32.dll) in normal or wizard mode; CPropPage,
// the base of every page, turns the page's dialog messages and sheet
// notifications into virtual operations with simple results.
//
// A sheet runs on its caller's thread. The page being created and the
// sheet window just made are handed from the callbacks to the page's first
// messages through values of that thread, so sheets opened on two threads
// at once never take each other's pages.
#pragma once

#include "win32/win32.h"

#include <string>

class CPropPage;

class CPropSheet {
public:
    static constexpr int MaxPages = 7;

    // Owner NULL: the active window.
    explicit CPropSheet(HWND Owner = NULL);
    virtual ~CPropSheet();
    CPropSheet(const CPropSheet&) = delete;
    CPropSheet& operator=(const CPropSheet&) = delete;

    // Shows the sheet with its pages; the value a page set (ResultSet), else
    // PropertySheetW's (-1 when it cannot be loaded).
    virtual INT_PTR Run();

    // An eighth page is ignored; the page's Init gets its index.
    void AddPage(CPropPage* Page);
    void SetWizardMode();
    // The sheet's window: the one its callback recorded on this thread,
    // taken the first time it is asked.
    HWND GetSheetWindow();
    // Posts PSM_SETWIZBUTTONS with the flags to the sheet.
    void SetWizardButtons(DWORD Flags);

    PROPSHEETHEADERW Header;
    HWND Owner;
    HWND SheetWindow;
    CPropPage* Pages[MaxPages];
    int PageCount;
    std::u16string Caption;
    // What the pages set: the user cancelled; the pages are modified; a
    // page fixed the value Run returns; the active page's index.
    BOOL Cancelled;
    BOOL Modified;
    BOOL ResultSet;
    INT_PTR ResultValue;
    int ActivePage;

private:
    PROPSHEETPAGEW* m_pageArray;
};

class CPropPage {
public:
    // The page structure with the template id, the page procedure and
    // callback, and the page itself as parameter.
    explicit CPropPage(UINT TemplateId);
    virtual ~CPropPage();
    CPropPage(const CPropPage&) = delete;
    CPropPage& operator=(const CPropPage&) = delete;

    // The page operations in their slot order, with the base behaviour.
    // SetUnchanged; 1.
    virtual int OnApply();
    // OnResetHook.
    virtual void OnReset();
    // With a window: the sheet's modified flag cleared, PSM_UNCHANGED sent.
    virtual void SetUnchanged();
    virtual void OnResetHook();
    // First activation over, the active index recorded in the sheet; 1.
    // Not more than 0: the page is not shown.
    virtual int OnSetActive();
    // 1; not more than 0 keeps the page.
    virtual int OnKillActive();
    // The sheet's cancelled flag set; 1; not more than 0 refuses the cancel.
    virtual int OnQueryCancel();
    // WM_COMMAND IDHELP to the page.
    virtual void OnHelp();
    // 0: the previous (next) page, -1: stay, or a page's template id.
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    // 1; not more than 0 keeps the wizard open.
    virtual int OnWizardFinish();
    // 0: not handled.
    virtual INT_PTR OnMessage(UINT Msg, WPARAM WParam, LPARAM LParam);
    // The page in the window's user data, the sheet window taken from the
    // page's parent when not known yet; 1.
    virtual INT_PTR OnInitDialog();
    virtual INT_PTR OnDestroy();
    virtual INT_PTR OnCommand(WPARAM WParam, LPARAM LParam);
    // The sheet notifications of the page or its sheet: non-zero when
    // handled, with the message result in *Result.
    virtual int OnNotify(WPARAM WParam, LPARAM LParam, LRESULT* Result);
    virtual INT_PTR OnPaint();
    // The busy cursor while one is set; 1.
    virtual INT_PTR OnSetCursor(HWND Window, UINT HitTest, UINT MouseMsg);
    // The sheet, a title string id (0: none) and the page's index.
    virtual void Init(CPropSheet* Sheet, UINT TitleId, int Index);

    // Whether the sheet's control of that id (0x3023 Back, 0x3024 Next) is enabled.
    BOOL IsSheetButtonEnabled(int Id);
    // 1: the wait cursor, 2 and more: the arrow with hourglass, kept while
    // busy; 0 or less: the cursor from before (the arrow when none was
    // kept). The previous level.
    int SetBusy(int Level);

    PROPSHEETPAGEW Page;
    CPropSheet* Sheet;
    int Index;
    HWND Window;
    HWND SheetWindow;
    std::u16string Title;
    BOOL FirstActivation;
    // The last wizard move: 1 forwards, 0 backwards.
    int MoveDirection;
    int BusyLevel;
    HCURSOR BusyCursor;
    HCURSOR CursorBefore;
};

// The page procedure of every page, and the page callback.
INT_PTR CPropPageDlgProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
UINT CPropPageCallback(HWND Window, UINT Msg, PROPSHEETPAGEW* Page);
