// The preferences program's property sheet and pages (propsheet.h).
#include "prefs/propsheet.h"

#include "gdi/gdi.h"
#include "prefs/loadresstring.h"
#include "shell/shell.h"
#include "support/productkeys.h"

// Runs a Windows property sheet and turns its window messages into virtual calls on page objects.
// A caller adds pages to a sheet and then calls Run, which copies their page records into one
// array for PropertySheetW. For a page being created, the system calls CPropPageCallback and then
// sends WM_INITDIALOG, where the dialog procedure takes the waiting page and OnLoad ties it to its
// window; later messages find it through DWLP_USER. Activation writes the page's index back to the
// sheet, and PropsheetMain stores that index when it is destroyed.
HINSTANCE PrefsInstance = NULL;
HWND PrefsSheetWindow = NULL;

namespace {
// Set by the page callback, taken by the page's WM_INITDIALOG.
CPropPage* PageBeingCreated = NULL;
}

int CPropSheetCallback(HWND Window, UINT Msg, LPARAM)
{
    if (Msg == PSCB_INITIALIZED)
        PrefsSheetWindow = Window;
    return 0;
}

CPropSheet::CPropSheet(UINT CaptionId, HWND owner, UINT StartPage)
    : Header(), Caption(LoadResString(CaptionId)), Owner(owner != NULL ? owner : GetActiveWindow()), Cancelled(FALSE),
      Modified(FALSE), Pages(), PageCount(0), CurrentPage(0), UsePropTitle(TRUE), m_pageArray(NULL)
{
    Header.dwSize = sizeof Header;
    Header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK;
    Header.pfnCallback = CPropSheetCallback;
    Header.nStartPage = StartPage;
    Header.hwndParent = Owner;
}

// Only the array made by Run is freed; the page objects in Pages are not deleted here.
CPropSheet::~CPropSheet() { delete[] m_pageArray; }

int CPropSheet::AddPage(CPropPage* Page, UINT TitleId)
{
    // After seven pages the table is full: the eighth call returns 7, which no added page has as
    // its index (0 to 6).
    if (PageCount >= MaxPages)
        return MaxPages;
    Pages[PageCount] = Page;
    Page->AttachToSheet(this, TitleId, PageCount);
    return PageCount++;
}

INT_PTR CPropSheet::Run()
{
    // A second Run frees the first array. The records are copied only now, so titles and flags set
    // by AttachToSheet are included, while later changes to a page's record do not reach this
    // array.
    delete[] m_pageArray;
    m_pageArray = new PROPSHEETPAGEW[PageCount > 0 ? PageCount : 1];
    for (int i = 0; i < PageCount; i++)
        m_pageArray[i] = Pages[i]->Page;
    Header.ppsp = m_pageArray;
    Header.nPages = (UINT)PageCount;
    if (!Caption.IsEmpty()) {
        if (UsePropTitle)
            Header.dwFlags |= PSH_PROPTITLE;
        // The header keeps a bare pointer into Caption, so Caption must not change until
        // PropertySheetW has returned.
        Header.pszCaption = Caption.GetText();
    }
    return PropertySheetW(&Header);
}

PropsheetMain::PropsheetMain(UINT CaptionId) : CPropSheet(CaptionId, NULL, 0), ShieldIcon(NULL)
{
    UsePropTitle = FALSE;
    Caption.Append(u" ");
    Caption.Append(LoadResString(140));
    SHSTOCKICONINFO Info = {};
    Info.cbSize = sizeof Info;
    if (SUCCEEDED(SHGetStockIconInfo(SIID_SHIELD, SHGSI_ICON | SHGSI_SMALLICON, &Info)))
        ShieldIcon = Info.hIcon;
    Header.nStartPage = PreferencesKey(NULL).QueryDword(u"LastPage", 0);
    Header.hInstance = PrefsInstance;
    Header.hIcon = LoadIconW(PrefsInstance, MAKEINTRESOURCEW(1));
    Header.dwFlags |= PSH_USEHICON;
}

PropsheetMain::~PropsheetMain()
{
    // SHGSI_ICON hands over an icon the caller must destroy; the one from LoadIconW is shared and
    // must not be destroyed.
    if (ShieldIcon != NULL)
        DestroyIcon(ShieldIcon);
    // The index is stored however the sheet was closed: a sheet left on its third page writes 2,
    // and the next constructor starts there.
    PreferencesKey Key(NULL);
    if (Key.Create() == ERROR_SUCCESS)
        Key.SetDword(u"LastPage", (DWORD)CurrentPage);
}

CPropPage::CPropPage(UINT TemplateId)
    : Page(), Title(), Sheet(NULL), Index(-1), Window(NULL), SheetWindow(NULL), FirstActivation(TRUE),
      WizardBack(0), Cursor(NULL)
{
    Page.dwSize = sizeof Page;
    Page.dwFlags = PSP_USECALLBACK;
    Page.hInstance = PrefsInstance;
    Page.pszTemplate = MAKEINTRESOURCEW(TemplateId);
    Page.pfnDlgProc = CPropPageDlgProc;
    Page.lParam = (LPARAM)this;
    Page.pfnCallback = CPropPageCallback;
}

CPropPage::~CPropPage() = default;

BOOL CPropPage::OnApply()
{
    SetUnchanged();
    return TRUE;
}

void CPropPage::OnReset() { OnResetDone(); }

void CPropPage::SetUnchanged() { SetModified(FALSE); }

void CPropPage::OnResetDone() {}

BOOL CPropPage::OnSetActive()
{
    // An override that does work only on the first visit must read FirstActivation before calling
    // this base method.
    FirstActivation = FALSE;
    if (Sheet != NULL)
        Sheet->CurrentPage = (int)SendMessageW(SheetWindow, PSM_HWNDTOINDEX, (WPARAM)Window, 0);
    return TRUE;
}

BOOL CPropPage::OnKillActive() { return TRUE; }

BOOL CPropPage::OnQueryCancel()
{
    if (Sheet != NULL)
        Sheet->Cancelled = TRUE;
    return TRUE;
}

void CPropPage::OnHelp() { SendMessageW(Window, WM_COMMAND, IDHELP, 0); }

LRESULT CPropPage::OnWizBack() { return 0; }

LRESULT CPropPage::OnWizNext() { return 0; }

BOOL CPropPage::OnWizFinish() { return TRUE; }

INT_PTR CPropPage::OnMessage(UINT, WPARAM, LPARAM) { return FALSE; }

INT_PTR CPropPage::OnLoad()
{
    // An override of OnLoad has to call this one: until DWLP_USER holds the object, the dialog
    // procedure drops the window's messages.
    SetWindowLongPtrW(Window, DWLP_USER, (LONG_PTR)this);
    if (SheetWindow == NULL) {
        SheetWindow = GetParent(Window);
        PrefsSheetWindow = SheetWindow;
    }
    PageBeingCreated = NULL;
    return TRUE;
}

INT_PTR CPropPage::OnDestroy() { return 0; }

INT_PTR CPropPage::OnCommand(WPARAM, LPARAM) { return TRUE; }

int CPropPage::OnNotify(WPARAM, NMHDR* Header, LRESULT* Result)
{
    // Notifications from the page's own controls are not handled here and go on to OnMessage.
    if (Header->hwndFrom != Window && Header->hwndFrom != GetParent(Window))
        return 0;
    // The virtual calls answer TRUE for consent, but the codes for refusal differ: activation is
    // refused with -1, leaving the page, finishing or cancelling with 1.
    switch ((int)Header->code) {
    case PSN_SETACTIVE:
        *Result = OnSetActive() ? 0 : -1;
        return 1;
    case PSN_KILLACTIVE:
        *Result = OnKillActive() ? 0 : 1;
        return 1;
    case PSN_APPLY:
        *Result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        return 1;
    case PSN_RESET:
        OnReset();
        *Result = 0;
        return 1;
    case PSN_HELP:
        OnHelp();
        *Result = 0;
        return 1;
    case PSN_WIZBACK:
        *Result = 0;
        if (IsSheetButtonEnabled(IDD_PROPSHEET_BACK)) {
            WizardBack = 1;
            *Result = OnWizBack();
        }
        return 1;
    case PSN_WIZNEXT:
        *Result = 0;
        if (IsSheetButtonEnabled(IDD_PROPSHEET_NEXT)) {
            WizardBack = 0;
            *Result = OnWizNext();
        }
        return 1;
    case PSN_WIZFINISH:
        WizardBack = 0;
        *Result = OnWizFinish() ? 0 : 1;
        return 1;
    case PSN_QUERYCANCEL:
        *Result = OnQueryCancel() ? 0 : 1;
        return 1;
    default:
        return 0;
    }
}

INT_PTR CPropPage::OnPaint() { return 0; }

INT_PTR CPropPage::OnSetCursor(HWND, UINT, UINT)
{
    if (Cursor != NULL)
        SetCursor(Cursor);
    return TRUE;
}

void CPropPage::AttachToSheet(CPropSheet* sheet, UINT TitleId, int index)
{
    Sheet = sheet;
    Index = index;
    Page.hInstance = PrefsInstance;
    // Title id 0 leaves PSP_USETITLE off, so the tab takes its title from the dialog template.
    if (TitleId != 0) {
        Title.Assign(LoadResString(TitleId));
        Page.dwFlags |= PSP_USETITLE;
        Page.pszTitle = Title.GetText();
    }
}

void CPropPage::SetModified(BOOL Flag)
{
    if (Window == NULL)
        return;
    if (Sheet != NULL)
        Sheet->Modified = Flag;
    SendMessageW(SheetWindow, Flag ? PSM_CHANGED : PSM_UNCHANGED, (WPARAM)Window, 0);
}

BOOL CPropPage::IsSheetButtonEnabled(int Id)
{
    HWND Button = GetDlgItem(SheetWindow, Id);
    return Button != NULL && IsWindowEnabled(Button);
}

UINT CPropPageCallback(HWND, UINT Msg, PROPSHEETPAGEW* Page)
{
    if (Msg == PSPCB_CREATE) {
        PageBeingCreated = (CPropPage*)Page->lParam;
        return TRUE;
    }
    return Msg == PSPCB_RELEASE ? TRUE : FALSE;
}

INT_PTR CPropPageDlgProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_INITDIALOG) {
        CPropPage* Created = PageBeingCreated;
        if (Created == NULL)
            return FALSE;
        Created->Window = Window;
        return Created->OnLoad();
    }
    CPropPage* Page = (CPropPage*)GetWindowLongPtrW(Window, DWLP_USER);
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no object yet.
    if (Page == NULL)
        return FALSE;
    switch (Msg) {
    case WM_DESTROY:
        return Page->OnDestroy();
    case WM_PAINT:
        return Page->OnPaint();
    case WM_SETCURSOR:
        return Page->OnSetCursor((HWND)WParam, LOWORD(LParam), HIWORD(LParam));
    case WM_NOTIFY: {
        LRESULT Result = 0;
        if (Page->OnNotify(WParam, (NMHDR*)LParam, &Result)) {
            // A dialog procedure cannot return a notification's result directly: the result goes
            // into DWLP_MSGRESULT, and TRUE says that it is there.
            SetWindowLongPtrW(Window, DWLP_MSGRESULT, Result);
            return TRUE;
        }
        return Page->OnMessage(Msg, WParam, LParam);
    }
    case WM_COMMAND:
        return Page->OnCommand(WParam, LParam);
    default:
        return Page->OnMessage(Msg, WParam, LParam);
    }
}
