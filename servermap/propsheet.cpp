// The server-map library's property sheet and pages (propsheet.h).
#include "servermap/propsheet.h"

#include "support/lvsupcore.h"

namespace {
// Signature of PropertySheetW, which Run looks up by name at run time.
typedef INT_PTR (*PropertySheetRoutine)(LPCPROPSHEETHEADERW);

// Handed from the callbacks to the page's first messages, on the thread
// that runs the sheet.
thread_local CPropPage* PageBeingCreated = NULL;
// Set by SheetCallback and by a page's OnInitDialog, then taken and cleared by GetSheetWindow.
thread_local HWND CurrentSheetWindow = NULL;

int SheetCallback(HWND Window, UINT Msg, LPARAM)
{
    if (Msg == PSCB_INITIALIZED)
        CurrentSheetWindow = Window;
    return 0;
}
}

// Prepares a header that takes its pages as an array of structures and reports the sheet window
// through SheetCallback. Both values of the thread are cleared, so nothing from an earlier sheet
// is picked up.
CPropSheet::CPropSheet(HWND owner)
    : Header(), Owner(owner != NULL ? owner : GetActiveWindow()), SheetWindow(NULL), Pages(), PageCount(0),
      Cancelled(FALSE), Modified(FALSE), ResultSet(FALSE), ResultValue(0), ActivePage(0), m_pageArray(NULL)
{
    Header.dwSize = sizeof Header;
    Header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK;
    Header.hwndParent = Owner;
    Header.nStartPage = 0;
    Header.pfnCallback = SheetCallback;
    PageBeingCreated = NULL;
    CurrentSheetWindow = NULL;
}

// Frees only the array of structures. The sheet does not own its pages, which must stay alive
// until Run has returned.
CPropSheet::~CPropSheet() { delete[] m_pageArray; }

void CPropSheet::AddPage(CPropPage* page)
{
    if (PageCount >= MaxPages || page == NULL)
        return;
    Pages[PageCount] = page;
    // The title id 0 leaves the page's title to its dialog template. PageCount is still the new
    // page's index here and is raised afterwards, so the first page gets 0.
    page->Init(this, 0, PageCount);
    PageCount++;
}

void CPropSheet::SetWizardMode() { Header.dwFlags |= PSH_WIZARD; }

HWND CPropSheet::GetSheetWindow()
{
    if (SheetWindow == NULL) {
        SheetWindow = CurrentSheetWindow;
        CurrentSheetWindow = NULL;
    }
    return SheetWindow;
}

// Posted, not sent, so the sheet handles it after the message in progress, such as a page's
// activation, has finished.
void CPropSheet::SetWizardButtons(DWORD flags) { PostMessageW(GetSheetWindow(), PSM_SETWIZBUTTONS, 0, flags); }

INT_PTR CPropSheet::Run()
{
    delete[] m_pageArray;
    // The structures are copied here, so a page's settings must be complete before Run. Each copy
    // keeps its lParam, which leads the callback back to the page object. At least one element is
    // allocated, even without pages.
    m_pageArray = new PROPSHEETPAGEW[PageCount > 0 ? PageCount : 1];
    for (int i = 0; i < PageCount; i++)
        m_pageArray[i] = Pages[i]->Page;
    Header.nPages = (UINT)PageCount;
    Header.ppsp = m_pageArray;
    if (!Caption.empty()) {
        Header.dwFlags |= PSH_PROPTITLE;
        Header.pszCaption = Caption.c_str();
    }
    HMODULE Comctl = LoadLibraryW(u"comctl32.dll");
    auto Show = Comctl != NULL ? (PropertySheetRoutine)GetProcAddress(Comctl, "PropertySheetW") : NULL;
    // Returns when the modal sheet has closed; only then may the library be released and the array
    // and caption change.
    INT_PTR Result = Show != NULL ? Show(&Header) : -1;
    if (Comctl != NULL)
        FreeLibrary(Comctl);
    return ResultSet ? ResultValue : Result;
}

CPropPage::CPropPage(UINT templateId)
    : Page(), Sheet(NULL), Index(-1), Window(NULL), SheetWindow(NULL), FirstActivation(TRUE), MoveDirection(0),
      BusyLevel(0), BusyCursor(NULL), CursorBefore(NULL)
{
    Page.dwSize = sizeof Page;
    Page.dwFlags = PSP_USECALLBACK;
    Page.pszTemplate = MAKEINTRESOURCEW(templateId);
    Page.pfnDlgProc = CPropPageDlgProc;
    Page.pfnCallback = CPropPageCallback;
    // The only link from the system's copy of the structure back to this object; CPropPageCallback
    // reads it when the page is created.
    Page.lParam = (LPARAM)this;
}

CPropPage::~CPropPage() = default;

int CPropPage::OnApply()
{
    SetUnchanged();
    return 1;
}

void CPropPage::OnReset() { OnResetHook(); }

void CPropPage::SetUnchanged()
{
    // Before the page's dialog exists there is nothing to tell the sheet.
    if (Window == NULL)
        return;
    // The flag belongs to the whole sheet, so one page's call clears it for all of them.
    if (Sheet != NULL)
        Sheet->Modified = FALSE;
    SendMessageW(SheetWindow, PSM_UNCHANGED, (WPARAM)Window, 0);
}

void CPropPage::OnResetHook() {}

int CPropPage::OnSetActive()
{
    // An override that does work on the first activation must test this flag before it calls the
    // base method.
    FirstActivation = FALSE;
    if (Sheet != NULL)
        Sheet->ActivePage = (int)SendMessageW(SheetWindow, PSM_HWNDTOINDEX, (WPARAM)Window, 0);
    return 1;
}

int CPropPage::OnKillActive() { return 1; }

int CPropPage::OnQueryCancel()
{
    if (Sheet != NULL)
        Sheet->Cancelled = TRUE;
    return 1;
}

void CPropPage::OnHelp() { SendMessageW(Window, WM_COMMAND, IDHELP, 0); }

LRESULT CPropPage::OnWizardBack() { return 0; }

LRESULT CPropPage::OnWizardNext() { return 0; }

int CPropPage::OnWizardFinish() { return 1; }

INT_PTR CPropPage::OnMessage(UINT, WPARAM, LPARAM) { return 0; }

INT_PTR CPropPage::OnInitDialog()
{
    // From here on CPropPageDlgProc finds the page through the window; messages that arrive
    // earlier find NULL and are left unhandled.
    SetWindowLongPtrW(Window, GWLP_USERDATA, (LONG_PTR)this);
    if (SheetWindow == NULL) {
        SheetWindow = GetParent(Window);
        CurrentSheetWindow = SheetWindow;
    }
    // The handover is complete; clearing it keeps a later dialog on this thread from being taken
    // for this page.
    PageBeingCreated = NULL;
    return 1;
}

INT_PTR CPropPage::OnDestroy() { return 0; }

INT_PTR CPropPage::OnCommand(WPARAM, LPARAM) { return 1; }

// Translates the pages' simple answers, where more than 0 means yes, into the value each
// notification expects: a yes to PSN_SETACTIVE becomes 0 and a no becomes -1, while PSN_KILLACTIVE
// uses 0 and 1. The wizard moves pass their result on unchanged.
int CPropPage::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    const NMHDR* Header = (const NMHDR*)lParam;
    // Notifications from the page's own controls are not handled here; the 0 makes
    // CPropPageDlgProc pass them to OnMessage.
    if (Header == NULL || (Header->hwndFrom != Window && Header->hwndFrom != SheetWindow))
        return 0;
    // The PSN codes are negative while the code field is unsigned, hence the cast.
    switch ((int)Header->code) {
    case PSN_SETACTIVE:
        *result = OnSetActive() > 0 ? 0 : -1;
        return 1;
    case PSN_KILLACTIVE:
        *result = OnKillActive() > 0 ? 0 : 1;
        return 1;
    case PSN_APPLY:
        *result = OnApply() > 0 ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        return 1;
    case PSN_RESET:
        OnReset();
        *result = 0;
        return 1;
    case PSN_HELP:
        OnHelp();
        *result = 0;
        return 1;
    case PSN_WIZBACK:
        // A disabled button's move counts as handled, and asks the page nothing.
        *result = 0;
        if (IsSheetButtonEnabled(IDD_PROPSHEET_BACK)) {
            // Set before the call, so that the override can already read the direction.
            MoveDirection = 0;
            *result = OnWizardBack();
        }
        return 1;
    case PSN_WIZNEXT:
        *result = 0;
        if (IsSheetButtonEnabled(IDD_PROPSHEET_NEXT)) {
            MoveDirection = 1;
            *result = OnWizardNext();
        }
        return 1;
    case PSN_WIZFINISH:
        MoveDirection = 1;
        *result = OnWizardFinish() > 0 ? 0 : 1;
        return 1;
    case PSN_QUERYCANCEL:
        *result = OnQueryCancel() > 0 ? 0 : 1;
        return 1;
    }
    return 0;
}

INT_PTR CPropPage::OnPaint() { return 0; }

INT_PTR CPropPage::OnSetCursor(HWND, UINT, UINT)
{
    if (BusyCursor != NULL)
        SetCursor(BusyCursor);
    return 1;
}

void CPropPage::Init(CPropSheet* sheet, UINT titleId, int index)
{
    Sheet = sheet;
    Index = index;
    // Needed even without a title, since the dialog template is looked up in this module.
    Page.hInstance = LvsupModuleCore.ResourceModule;
    if (titleId == 0)
        return;
    WCHAR Buffer[256];
    int Length = LoadStringW(Page.hInstance, titleId, Buffer, 256);
    // A string that cannot be loaded gives an empty title; a long one is cut to 255 characters.
    Title.assign(Buffer, Length > 0 ? Length : 0);
    Page.dwFlags |= PSP_USETITLE;
    // Points into Title, which must not change until the sheet has taken the structure.
    Page.pszTitle = Title.c_str();
}

// A control that does not exist counts as disabled.
BOOL CPropPage::IsSheetButtonEnabled(int id)
{
    HWND Button = GetDlgItem(SheetWindow, id);
    return Button != NULL && IsWindowEnabled(Button);
}

// Levels replace one another and are not counted: a single 0 ends the busy state however many
// calls came before. A nested caller can pass the returned level back to restore the outer state.
int CPropPage::SetBusy(int level)
{
    int Previous = BusyLevel;
    BusyLevel = level;
    if (level <= 0) {
        BusyCursor = NULL;
        SetCursor(CursorBefore != NULL ? CursorBefore : LoadCursorW(NULL, IDC_ARROW));
        CursorBefore = NULL;
        return Previous;
    }
    HCURSOR Busy = LoadCursorW(NULL, level == 1 ? IDC_WAIT : IDC_APPSTARTING);
    // The cursor from before the first busy level is the one to go back to.
    HCURSOR Old = SetCursor(Busy);
    // Starting from an arrow, SetBusy(1) keeps the arrow here. SetBusy(2) then gets the wait
    // cursor as Old but leaves CursorBefore alone, so SetBusy(0) brings back the arrow. The test
    // has to come before BusyCursor is assigned.
    if (BusyCursor == NULL)
        CursorBefore = Old;
    BusyCursor = Busy;
    return Previous;
}

// Serves all pages. At WM_INITDIALOG the page comes from the thread's value, as the window does
// not know it yet; afterwards it comes from the window's user data.
INT_PTR CPropPageDlgProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        CPropPage* Page = PageBeingCreated;
        if (Page == NULL)
            return 0;
        // Must precede OnInitDialog, which uses Window to store the page and to find the sheet.
        Page->Window = window;
        return Page->OnInitDialog();
    }
    CPropPage* Page = (CPropPage*)GetWindowLongPtrW(window, GWLP_USERDATA);
    if (Page == NULL)
        return 0;
    switch (msg) {
    case WM_COMMAND:
        return Page->OnCommand(wParam, lParam);
    case WM_NOTIFY: {
        LRESULT Result = 0;
        if (Page->OnNotify(wParam, lParam, &Result)) {
            // A dialog procedure's return value only says whether the message was handled; the
            // notification's answer travels through DWLP_MSGRESULT.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, Result);
            return 1;
        }
        return Page->OnMessage(msg, wParam, lParam);
    }
    case WM_PAINT:
        return Page->OnPaint();
    case WM_SETCURSOR:
        // The low word of lParam is the hit-test code, the high word the mouse message.
        return Page->OnSetCursor((HWND)wParam, LOWORD(lParam), HIWORD(lParam));
    case WM_DESTROY:
        return Page->OnDestroy();
    }
    return Page->OnMessage(msg, wParam, lParam);
}

UINT CPropPageCallback(HWND, UINT msg, PROPSHEETPAGEW* page)
{
    switch (msg) {
    case PSPCN_CREATE:
        // Runs just before the page's dialog is created, so the WM_INITDIALOG that follows on this
        // thread finds its page. Returning 0 here would prevent the page from being created.
        PageBeingCreated = (CPropPage*)page->lParam;
        return 1;
    case PSPCN_ADDREF:
        return 1;
    }
    return 0;
}
