// The preferences program's property sheet and pages: CPropSheet collects
// up to seven pages and runs the system's property sheet; CPropPage, the
// base of every page, turns the page's dialog messages and the sheet's
// notifications into virtual operations. PropsheetMain is the program's
// one sheet, which remembers the page last shown.
//
// The sheet runs on one thread: the page being created is handed from the
// page callback to the page's WM_INITDIALOG through a value of the process.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

class CPropPage;

class CPropSheet {
public:
    static constexpr int MaxPages = 7;

    // Caption id 0: no caption; Owner NULL: the active window.
    CPropSheet(UINT CaptionId, HWND Owner, UINT StartPage);
    virtual ~CPropSheet();
    CPropSheet(const CPropSheet&) = delete;
    CPropSheet& operator=(const CPropSheet&) = delete;

    // PropertySheetW's result.
    virtual INT_PTR Run();
    // The page's index; a full table ignores the page and answers MaxPages.
    int AddPage(CPropPage* Page, UINT TitleId);

    PROPSHEETHEADERW Header;
    WString Caption;
    HWND Owner;
    BOOL Cancelled;
    BOOL Modified;
    CPropPage* Pages[MaxPages];
    int PageCount;
    // The page last activated.
    int CurrentPage;
    // The system adds its own "Properties" to the caption.
    BOOL UsePropTitle;

private:
    PROPSHEETPAGEW* m_pageArray;
};

// The program's sheet: the shield icon its administrator settings show,
// and the page shown first taken from and kept in the Preferences key. Its
// title is the caption and "Eigenschaften" whatever the system's language,
// so that a second start finds it.
class PropsheetMain : public CPropSheet {
public:
    explicit PropsheetMain(UINT CaptionId);
    ~PropsheetMain() override;

    // NULL when the system has none.
    HICON ShieldIcon;
};

class CPropPage {
public:
    explicit CPropPage(UINT TemplateId);
    virtual ~CPropPage();
    CPropPage(const CPropPage&) = delete;
    CPropPage& operator=(const CPropPage&) = delete;

    // The page operations in their slot order, with the base behaviour.
    // SetUnchanged; TRUE (FALSE keeps the sheet open on the page).
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual void SetUnchanged();
    virtual void OnResetDone();
    // The sheet's current page recorded; TRUE.
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    // The sheet's cancelled flag set; TRUE allows the cancel.
    virtual BOOL OnQueryCancel();
    virtual void OnHelp();
    virtual LRESULT OnWizBack();
    virtual LRESULT OnWizNext();
    virtual BOOL OnWizFinish();
    // FALSE: not handled.
    virtual INT_PTR OnMessage(UINT Msg, WPARAM WParam, LPARAM LParam);
    // Binds the page to its window; pages read their settings after it.
    virtual INT_PTR OnLoad();
    virtual INT_PTR OnDestroy();
    virtual INT_PTR OnCommand(WPARAM WParam, LPARAM LParam);
    // The sheet notifications of the page or its sheet: non-zero when
    // handled, with the message result in *Result.
    virtual int OnNotify(WPARAM WParam, NMHDR* Header, LRESULT* Result);
    virtual INT_PTR OnPaint();
    virtual INT_PTR OnSetCursor(HWND Window, UINT HitTest, UINT MouseMsg);
    virtual void AttachToSheet(CPropSheet* Sheet, UINT TitleId, int Index);

    // Nothing before the page has a window; else the sheet's modified flag
    // and PSM_CHANGED or PSM_UNCHANGED.
    void SetModified(BOOL Flag);
    BOOL IsSheetButtonEnabled(int Id);

    PROPSHEETPAGEW Page;
    WString Title;
    CPropSheet* Sheet;
    int Index;
    HWND Window;
    HWND SheetWindow;
    BOOL FirstActivation;
    // 1 after a Back request, 0 after Next or Finish.
    int WizardBack;
    HCURSOR Cursor;
};

INT_PTR CPropPageDlgProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
UINT CPropPageCallback(HWND Window, UINT Msg, PROPSHEETPAGEW* Page);
int CPropSheetCallback(HWND Window, UINT Msg, LPARAM LParam);

// The module whose resources the sheet and pages load, and the sheet's
// window once the system made it.
extern HINSTANCE PrefsInstance;
extern HWND PrefsSheetWindow;
