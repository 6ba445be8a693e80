// Property sheets, normal and wizard: the sheet is a dialog of its own
// whose buttons (and, in normal mode, tab) are its controls; each page a
// child dialog made the first time it is shown. The sheet tells its pages
// with WM_NOTIFY (PSHNOTIFY, from the sheet, id 0) and reads their answers
// from what their dialog procedures leave in DWLP_MSGRESULT.
//
// Moving in a wizard: Next asks the page PSN_WIZNEXT (-1 stays, 0 goes to
// the following page, a template id to that page), then PSN_KILLACTIVE
// (non-zero stays); each page on the way is asked PSN_SETACTIVE, where -1
// passes it by in the direction of travel and a template id jumps.
#include "dialogint.h"

namespace {
constexpr WORD TabId = IDD_PROPSHEET_TAB;
// Layout measures in dialog units, since BuildTemplate and Make put them straight into templates.
constexpr short Margin = 7;
constexpr short ButtonWidth = 50;
constexpr short ButtonHeight = 14;
constexpr short Gap = 4;

// One page of a sheet. Each is held by unique_ptr, so its address stays the same when the vector
// grows or moves to another WinSheet; the page's dialog and its callback both get &Page.
struct SheetPage {
    PROPSHEETPAGEW Page = {};    // the sheet's copy; WM_INITDIALOG gets its address
    HPROPSHEETPAGE Handle = nullptr;    // the made page the sheet destroys at its end
    HWND Window = nullptr;
    // Set by Make at the first attempt, whether it succeeds or not, so a page that failed is not
    // tried again.
    bool Tried = false;
    bool Changed = false;
    // Not owned. With PSP_DLGINDIRECT it points at the caller's template, and it is null when no
    // template was found.
    const WIN32_DIALOG_TEMPLATE* Template = nullptr;
};

// The state of one sheet window, reached from the window through SheetOf.
struct WinSheet : WinDialog {
    using WinDialog::WinDialog;
    PROPSHEETHEADERW Header = {};
    std::vector<std::unique_ptr<SheetPage>> Pages;
    // Index into Pages, or -1 until Show first runs. PageWindow turns -1 into null and Tell
    // answers 0 for null, so no page can refuse the first move.
    int Current = -1;
    bool Wizard = false;
    // In a wizard an empty caption lets each page's title become the window title.
    std::u16string Caption;
};

std::shared_ptr<WinSheet> SheetOf(HWND Sheet) { return Win_ExtensionOf<WinSheet>(Sheet); }

const WIN32_DIALOG_TEMPLATE* TemplateOf(const PROPSHEETPAGEW& P)
{
    if (P.dwFlags & PSP_DLGINDIRECT)
        return P.pResource;
    // A template that isn't found shows only as a null result; the caller's last error is put back
    // as it was.
    DWORD Saved = GetLastError();
    const WIN32_DIALOG_TEMPLATE* T = Win32_FindDialogTemplate(P.hInstance, P.pszTemplate);
    SetLastError(Saved);
    return T;
}

// A page's title: its own with PSP_USETITLE (a string id or a text), else
// its template's caption.
std::u16string TitleOf(const SheetPage& S)
{
    const PROPSHEETPAGEW& P = S.Page;
    if ((P.dwFlags & PSP_USETITLE) && P.pszTitle != nullptr) {
        // A pointer value that fits in 16 bits is a string id, not a text, and must not be
        // dereferenced.
        if (!IS_INTRESOURCE(P.pszTitle))
            return P.pszTitle;
        WCHAR Buffer[256];
        int Length = LoadStringW(P.hInstance, (UINT)(ULONG_PTR)P.pszTitle, Buffer, 256);
        // Length is 0 when the string could not be loaded, which gives an empty title.
        return std::u16string(Buffer, Length);
    }
    return S.Template != nullptr && S.Template->Caption != nullptr ? S.Template->Caption : u"";
}

// Sends one PSN_ code and returns the page's answer. A page not yet made answers 0, which callers
// take as consent. The page's code runs inside this call and may destroy the sheet, so callers
// test IsWindow before going on where that matters.
LRESULT Tell(HWND Sheet, HWND Page, int Code, LPARAM LParam = 0)
{
    if (Page == nullptr)
        return 0;
    PSHNOTIFY N = {};
    N.hdr.hwndFrom = Sheet;
    N.hdr.idFrom = 0;
    N.hdr.code = (UINT)Code;
    N.lParam = LParam;
    return SendMessageW(Page, WM_NOTIFY, 0, (LPARAM)&N);
}

HWND PageWindow(WinSheet& S, int i) { return i >= 0 && i < (int)S.Pages.size() ? S.Pages[i]->Window : nullptr; }

// Makes a page the first time it is wanted; false when it cannot be.
bool Make(HWND Sheet, WinSheet& S, int i)
{
    SheetPage& P = *S.Pages[i];
    if (P.Tried)
        return P.Window != nullptr;
    // Set before the callback runs, so a nested call for the same page returns false instead of
    // making it twice.
    P.Tried = true;
    if ((P.Page.dwFlags & PSP_USECALLBACK) && P.Page.pfnCallback != nullptr &&
        !P.Page.pfnCallback(nullptr, PSPCB_CREATE, &P.Page))
        return false;
    if (P.Template == nullptr)
        return false;
    // The changes go into a copy, so the template stays as its owner gave it. The page loses its
    // popup and frame styles to become a child, and WS_VISIBLE so that Show alone decides when it
    // appears. DS_CONTROL lets the sheet's keyboard navigation go into the page's controls.
    WIN32_DIALOG_TEMPLATE Child = *P.Template;
    Child.Style = (Child.Style & ~(DWORD)(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME | WS_SYSMENU)) |
                  WS_CHILD | DS_CONTROL;
    Child.X = Margin;
    // Normal mode leaves room for the row of tabs: 7 + 14 = 21 units from the top, against 7 in a
    // wizard.
    Child.Y = S.Wizard ? Margin : (short)(Margin + ButtonHeight);
    P.Window = Dlg_Create(P.Page.hInstance, &Child, Sheet, P.Page.pfnDlgProc, (LPARAM)&P.Page, false);
    return P.Window != nullptr;
}

// Finds the first page whose template has this id, either as the id the page was given or as the
// one its template carries; -1 when there is none. With PSP_DLGINDIRECT the field holds a template
// pointer instead of a name, so the first test leaves such pages out.
int IndexOfTemplateId(WinSheet& S, LRESULT Id)
{
    for (size_t i = 0; i < S.Pages.size(); i++) {
        const PROPSHEETPAGEW& P = S.Pages[i]->Page;
        if (!(P.dwFlags & PSP_DLGINDIRECT) && IS_INTRESOURCE(P.pszTemplate) && (LRESULT)(ULONG_PTR)P.pszTemplate == Id)
            return (int)i;
        if (S.Pages[i]->Template != nullptr && S.Pages[i]->Template->Id == Id)
            return (int)i;
    }
    return -1;
}

// Makes page i the current one without asking any page. It shows page i and hides the others that
// have a window, then brings the tab selection or the wizard's title into line.
void Show(HWND Sheet, WinSheet& S, int i)
{
    for (int Other = 0; Other < (int)S.Pages.size(); Other++)
        if (HWND W = PageWindow(S, Other))
            ShowWindow(W, Other == i ? SW_SHOW : SW_HIDE);
    S.Current = i;
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so setting the tab here does not lead back into Go.
    if (!S.Wizard)
        SendDlgItemMessageW(Sheet, TabId, TCM_SETCURSEL, i, 0);
    else
        SetWindowTextW(Sheet, S.Caption.empty() ? TitleOf(*S.Pages[i]).c_str() : S.Caption.c_str());
}

// Activates the first page from Target on, in the direction Step, that
// accepts PSN_SETACTIVE; the current page stays when none does.
bool Go(HWND Sheet, WinSheet& S, int Target, int Step)
{
    int Count = (int)S.Pages.size();
    int Previous = S.Current;
    // Template ids can send the walk back and forth between pages, so it ends after two tries per
    // page at the latest. With three pages, Target 1 and Step 1, if pages 1 and 2 both answer -1
    // then i runs 1, 2, 3, the loop ends, and the previous page is shown again.
    for (int Tries = 0, i = Target; Tries < 2 * Count && i >= 0 && i < Count; Tries++) {
        if (!Make(Sheet, S, i)) {
            i += Step;
            continue;
        }
        // The page is shown before it is asked, so Current already names it if its PSN_SETACTIVE
        // handler sends messages such as PSM_GETCURRENTPAGEHWND back to the sheet.
        Show(Sheet, S, i);
        LRESULT Answer = Tell(Sheet, PageWindow(S, i), PSN_SETACTIVE);
        if (!IsWindow(Sheet))
            return false;
        if (Answer == 0)
            return true;
        // An id that matches no page counts like -1: the walk goes one Step further.
        int Jump = Answer == -1 ? -1 : IndexOfTemplateId(S, Answer);
        i = Jump >= 0 ? Jump : i + Step;
    }
    if (Previous >= 0)
        Show(Sheet, S, Previous);
    return false;
}

// The page a wizard move goes to after the current page's answer.
int Destination(WinSheet& S, LRESULT Answer, int Step)
{
    // Each way of staying gives an index out of range, which Move rejects: -2 for a refusal, -1
    // for an unknown id or Back on page 0, and the page count for Next on the last page.
    if (Answer == -1)
        return -2;
    if (Answer == 0)
        return S.Current + Step;
    return IndexOfTemplateId(S, Answer);
}

// Runs one Next or Back.
void Move(HWND Sheet, WinSheet& S, int Code, int Step)
{
    HWND Page = PageWindow(S, S.Current);
    int To = Destination(S, Tell(Sheet, Page, Code), Step);
    // Checked before PSN_KILLACTIVE, so a page is not told it is being left when there is nowhere
    // to go. On the last of three pages an answer of 0 to Next gives To = 3, and nothing more
    // happens.
    if (To < 0 || To >= (int)S.Pages.size() || !IsWindow(Sheet))
        return;
    if (Tell(Sheet, Page, PSN_KILLACTIVE) != 0)
        return;
    Go(Sheet, S, To, Step);
}

// PSN_APPLY to every page made; false when one refuses (it then shows).
bool Apply(HWND Sheet, WinSheet& S, bool Closing)
{
    // The current page may hold input it finds wrong, so it can refuse here before any page is
    // told to apply.
    if (Tell(Sheet, PageWindow(S, S.Current), PSN_KILLACTIVE) != 0)
        return false;
    for (int i = 0; i < (int)S.Pages.size(); i++) {
        // Pages that were never shown have no window and count as accepting. Closing reaches the
        // page as lParam, so it can tell OK from Apply. Pages before one that refuses have already
        // applied.
        LRESULT Answer = Tell(Sheet, PageWindow(S, i), PSN_APPLY, Closing);
        if (Answer == PSNRET_INVALID_NOCHANGEPAGE)
            return false;
        if (Answer == PSNRET_INVALID) {
            // PSNRET_INVALID brings the refusing page to the front, while
            // PSNRET_INVALID_NOCHANGEPAGE above leaves the current one there.
            if (i != S.Current)
                Go(Sheet, S, i, 1);
            return false;
        }
    }
    for (auto& P : S.Pages)
        P->Changed = false;
    // The button stays disabled until a page sends PSM_CHANGED. A sheet without an Apply button
    // has no such window, and the call then changes nothing.
    EnableWindow(GetDlgItem(Sheet, IDD_PROPSHEET_APPLY), FALSE);
    return true;
}

// Carries out a button by its id, both for real clicks and for PSM_PRESSBUTTON. OK and Finish end
// the dialog with 1, Cancel with 0.
void Press(HWND Sheet, WinSheet& S, int Id)
{
    HWND Page = PageWindow(S, S.Current);
    switch (Id) {
    case IDD_PROPSHEET_NEXT:
        Move(Sheet, S, PSN_WIZNEXT, 1);
        break;
    case IDD_PROPSHEET_BACK:
        Move(Sheet, S, PSN_WIZBACK, -1);
        break;
    case IDD_PROPSHEET_FINISH:
        // A non-zero answer keeps the wizard open. The page may also have closed the sheet itself,
        // so the window is tested before EndDialog.
        if (Tell(Sheet, Page, PSN_WIZFINISH) == 0 && IsWindow(Sheet))
            EndDialog(Sheet, 1);
        break;
    case IDOK:
        if (Apply(Sheet, S, true))
            EndDialog(Sheet, 1);
        break;
    case IDD_PROPSHEET_APPLY:
        Apply(Sheet, S, false);
        break;
    case IDCANCEL:
        // The current page alone can stop the cancel. Once it agrees, each page that has a window
        // hears PSN_RESET before the dialog ends, so it can undo what it did.
        if (Tell(Sheet, Page, PSN_QUERYCANCEL) != 0 || !IsWindow(Sheet))
            break;
        for (int i = 0; i < (int)S.Pages.size(); i++)
            Tell(Sheet, PageWindow(S, i), PSN_RESET, TRUE);
        EndDialog(Sheet, 0);
        break;
    case IDHELP:
        Tell(Sheet, Page, PSN_HELP);
        break;
    }
}

// Next and Finish lie in the same place, so exactly one of them is shown. PSWIZB_BACK |
// PSWIZB_FINISH hides Next and shows Finish enabled; PSWIZB_DISABLEDFINISH shows Finish greyed.
void SetWizardButtons(HWND Sheet, DWORD Flags)
{
    EnableWindow(GetDlgItem(Sheet, IDD_PROPSHEET_BACK), (Flags & PSWIZB_BACK) != 0);
    EnableWindow(GetDlgItem(Sheet, IDD_PROPSHEET_NEXT), (Flags & PSWIZB_NEXT) != 0);
    bool Finish = (Flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    HWND FinishButton = GetDlgItem(Sheet, IDD_PROPSHEET_FINISH);
    ShowWindow(FinishButton, Finish ? SW_SHOW : SW_HIDE);
    EnableWindow(FinishButton, (Flags & PSWIZB_FINISH) != 0);
    ShowWindow(GetDlgItem(Sheet, IDD_PROPSHEET_NEXT), Finish ? SW_HIDE : SW_SHOW);
}

int IndexOfWindow(WinSheet& S, HWND Page)
{
    // Pages not yet made have a null Window, so a null handle must be kept from matching one of
    // them.
    for (int i = 0; i < (int)S.Pages.size(); i++)
        if (Page != nullptr && S.Pages[i]->Window == Page)
            return i;
    return -1;
}

// What the sheet answers: the value, and whether it handled the message.
bool SheetMessage(HWND Sheet, WinSheet& S, UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)
{
    // Zero also serves as the answer for messages that have no value of their own.
    Result = 0;
    switch (Msg) {
    case PSM_SETWIZBUTTONS:
        SetWizardButtons(Sheet, (DWORD)LParam);
        return true;
    case PSM_PRESSBUTTON: {
        // The order is that of the PSBTN_ numbers, from PSBTN_BACK at 0 to PSBTN_HELP at 6, so
        // WParam indexes it directly.
        static const int Buttons[] = {IDD_PROPSHEET_BACK, IDD_PROPSHEET_NEXT, IDD_PROPSHEET_FINISH, IDOK,
                                      IDD_PROPSHEET_APPLY, IDCANCEL, IDHELP};
        if (WParam < 7) {
            HWND Button = GetDlgItem(Sheet, Buttons[WParam]);
            // A program can press only what the user could click: 4 in a wizard finds no Apply
            // button, and a disabled button is ignored.
            if (Button != nullptr && IsWindowEnabled(Button))
                Press(Sheet, S, Buttons[WParam]);
        }
        return true;
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
        int i = IndexOfWindow(S, (HWND)WParam);
        if (i >= 0)
            S.Pages[i]->Changed = Msg == PSM_CHANGED;
        // Apply stays enabled while at least one page has unsaved changes, so one page's
        // PSM_UNCHANGED does not switch it off for the others.
        bool Any = false;
        for (auto& P : S.Pages)
            Any = Any || P->Changed;
        EnableWindow(GetDlgItem(Sheet, IDD_PROPSHEET_APPLY), Any);
        return true;
    }
    case PSM_HWNDTOINDEX:
        Result = IndexOfWindow(S, (HWND)WParam);
        return true;
    case PSM_INDEXTOHWND:
        Result = (LRESULT)PageWindow(S, (int)WParam);
        return true;
    case PSM_IDTOINDEX:
        Result = IndexOfTemplateId(S, LParam);
        return true;
    case PSM_INDEXTOID: {
        int i = (int)WParam;
        Result = i >= 0 && i < (int)S.Pages.size() && S.Pages[i]->Template != nullptr ? S.Pages[i]->Template->Id : 0;
        return true;
    }
    case PSM_GETCURRENTPAGEHWND:
        Result = (LRESULT)PageWindow(S, S.Current);
        return true;
    case PSM_GETTABCONTROL:
        Result = (LRESULT)GetDlgItem(Sheet, TabId);
        return true;
    case PSM_SETCURSEL:
    case PSM_SETCURSELID: {
        // An unknown id becomes -1 and is dropped by the range test, leaving the answer 0.
        int To = Msg == PSM_SETCURSEL ? (int)WParam : IndexOfTemplateId(S, LParam);
        if (To < 0 || To >= (int)S.Pages.size())
            return true;
        // The page being left is asked just as for a click on a tab. The direction follows the
        // move, so a page that declines is passed by on the far side.
        if (Tell(Sheet, PageWindow(S, S.Current), PSN_KILLACTIVE) == 0)
            Result = Go(Sheet, S, To, To >= S.Current ? 1 : -1);
        return true;
    }
    case PSM_SETTITLEW:
        // In a wizard a caption that isn't empty outlasts page changes, since Show prefers it to
        // the page titles.
        S.Caption = LParam != 0 && !IS_INTRESOURCE((LPCWSTR)LParam) ? (LPCWSTR)LParam : u"";
        if (WParam & PSH_PROPTITLE)
            S.Caption += u" Properties";
        SetWindowTextW(Sheet, S.Caption.c_str());
        return true;
    case PSM_SETFINISHTEXTW:
        SetDlgItemTextW(Sheet, IDD_PROPSHEET_FINISH, (LPCWSTR)LParam);
        // The new text is of use only when Finish is visible, so Finish takes the place of Next
        // here.
        SetWizardButtons(Sheet, PSWIZB_BACK | PSWIZB_FINISH);
        return true;
    case PSM_CANCELTOCLOSE:
        EnableWindow(GetDlgItem(Sheet, IDCANCEL), FALSE);
        SetDlgItemTextW(Sheet, IDOK, u"Close");
        return true;
    case PSM_QUERYSIBLINGS:
        // Asks the pages in order and stops at the first non-zero answer, which becomes the
        // result.
        for (auto& P : S.Pages)
            if (P->Window != nullptr && (Result = SendMessageW(P->Window, PSM_QUERYSIBLINGS, WParam, LParam)) != 0)
                break;
        return true;
    case PSM_ISDIALOGMESSAGE:
        Result = IsDialogMessageW(Sheet, (LPMSG)LParam);
        return true;
    case PSM_APPLY:
        Result = Apply(Sheet, S, false);
        return true;
    case PSM_GETRESULT:
        // -1 tells the caller that the sheet is still running.
        Result = S.Ended ? S.Result : -1;
        return true;
    }
    return false;
}

INT_PTR SheetProc(HWND Sheet, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // This shared_ptr keeps the record alive to the end of the call, even if a page destroys the
    // sheet window meanwhile.
    auto S = SheetOf(Sheet);
    if (S == nullptr)
        return FALSE;
    LRESULT Result = 0;
    if (SheetMessage(Sheet, *S, Msg, WParam, LParam, Result)) {
        // A dialog procedure returns only whether it handled the message; the answer itself
        // travels in DWLP_MSGRESULT.
        SetWindowLongPtrW(Sheet, DWLP_MSGRESULT, Result);
        return TRUE;
    }
    switch (Msg) {
    case WM_INITDIALOG:
        // Tabs and the first page are added by PropertySheetW after the window exists, so there is
        // nothing to set up here.
        return FALSE;
    case WM_COMMAND:
        // BN_CLICKED is 0, so the IDCANCEL command a dialog gets for the Esc key comes this way
        // too.
        if (HIWORD(WParam) == BN_CLICKED)
            Press(Sheet, *S, LOWORD(WParam));
        return TRUE;
    case WM_NOTIFY: {
        auto* N = (const NMHDR*)LParam;
        if (N->idFrom != TabId)
            return FALSE;
        if (N->code == (UINT)TCN_SELCHANGING) {
            // The page that would be left may refuse.
            SetWindowLongPtrW(Sheet, DWLP_MSGRESULT, Tell(Sheet, PageWindow(*S, S->Current), PSN_KILLACTIVE) != 0);
            return TRUE;
        }
        // A refused TCN_SELCHANGING stops the change, so PSN_KILLACTIVE has already been accepted
        // here and is not sent again. If no page accepts, Go shows the old one and sets the tab
        // back with it.
        if (N->code == (UINT)TCN_SELCHANGE) {
            int To = (int)SendDlgItemMessageW(Sheet, TabId, TCM_GETCURSEL, 0, 0);
            Go(Sheet, *S, To, To >= S->Current ? 1 : -1);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

// The sheet's own template: room for the largest page, its buttons below
// (and the tab above the pages in normal mode).
void BuildTemplate(WinSheet& S, std::vector<WIN32_DIALOG_ITEM>& Items, WIN32_DIALOG_TEMPLATE& T)
{
    // The least page area. A page wider or taller than 212 by 140 enlarges it for all, and a page
    // without a template adds nothing.
    short Width = 212;
    short Height = 140;
    for (auto& P : S.Pages)
        if (P->Template != nullptr) {
            Width = std::max(Width, P->Template->Cx);
            Height = std::max(Height, P->Template->Cy);
        }
    // With the least area in normal mode Top is 14, Bottom 7 + 14 + 140 + 7 = 168 and Right 7 +
    // 212 + 7 = 226. Bottom is where the row of buttons starts.
    short Top = S.Wizard ? 0 : ButtonHeight;
    short Bottom = (short)(Margin + Top + Height + Margin);
    short Right = (short)(Margin + Width + Margin);
    const DWORD Push = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    // Slots count from the right edge. With Right at 226, slot 0 starts at 226 - 7 - 50 = 169 and
    // slot 1 at 226 - 7 - 100 - 4 = 115.
    auto Button = [&](LPCWSTR Text, WORD Id, short Slot, DWORD Extra) {
        short X = (short)(Right - Margin - (Slot + 1) * ButtonWidth - Slot * Gap);
        Items.push_back({u"Button", Text, Id, Push | Extra, 0, 0, X, Bottom,
                         ButtonWidth, ButtonHeight});
    };
    bool Help = (S.Header.dwFlags & PSH_HASHELP) != 0;
    short Slot = 0;
    if (Help)
        Button(u"Help", IDHELP, Slot++, 0);
    if (S.Wizard) {
        Button(u"Cancel", IDCANCEL, Slot++, 0);
        // Slot is not advanced here, so Finish lands on the same place as Next.
        Button(u"&Next >", IDD_PROPSHEET_NEXT, Slot, BS_DEFPUSHBUTTON);
        Button(u"Finish", IDD_PROPSHEET_FINISH, Slot++, 0);
        // Finish must be the last item added at this point. It starts hidden, and SetWizardButtons
        // swaps the two later.
        Items.back().Style &= ~(DWORD)WS_VISIBLE;
        Button(u"< &Back", IDD_PROPSHEET_BACK, Slot++, 0);
    } else {
        // Starts disabled, as no page has reported a change yet.
        if (!(S.Header.dwFlags & PSH_NOAPPLYNOW))
            Button(u"&Apply", IDD_PROPSHEET_APPLY, Slot++, WS_DISABLED);
        Button(u"Cancel", IDCANCEL, Slot++, 0);
        Button(u"OK", IDOK, Slot++, BS_DEFPUSHBUTTON);
        Items.push_back({WC_TABCONTROLW, nullptr, TabId, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, Margin / 2,
                         Margin / 2, (short)(Right - Margin), (short)(Top + Height + Margin)});
    }
    T = {};
    T.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    T.Cx = Right;
    T.Cy = (short)(Bottom + ButtonHeight + Margin);
    T.Caption = S.Caption.c_str();
    T.FontName = u"MS Shell Dlg";
    T.FontSize = 8;
    // Taken after the last push_back, which could move the items. The template points into Items
    // and S.Caption, so both must stay unchanged until it has been copied.
    T.Items = Items.data();
    T.ItemCount = (UINT)Items.size();
}

// Gives each page its one PSPCB_RELEASE: a made page through its destruction, a page given as a
// record directly.
void Release(WinSheet& S)
{
    for (auto& P : S.Pages)
        if (P->Handle != nullptr)
            DestroyPropertySheetPage(P->Handle);
        else if ((P->Page.dwFlags & PSP_USECALLBACK) && P->Page.pfnCallback != nullptr)
            P->Page.pfnCallback(nullptr, PSPCB_RELEASE, &P->Page);
}
}

// A made page keeps the bytes it was given, extra data after the record too.
struct _PSP {
    // The page record lies at the start of the buffer, so a pointer from Page() holds only until
    // the buffer is resized.
    std::vector<BYTE> Bytes;
    PROPSHEETPAGEW* Page() { return (PROPSHEETPAGEW*)Bytes.data(); }
};

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer)
{
    const PROPSHEETPAGEW* Given = constPropSheetPagePointer;
    if (Given == nullptr || Given->dwSize < PROPSHEETPAGEW_V1_SIZE) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* Made = new _PSP;
    // Copies as many bytes as the caller declared, then fills up with zeros to the full record, so
    // fields unknown to an older caller read as 0. Texts and templates it points to are not copied
    // and must outlive the page.
    Made->Bytes.assign((const BYTE*)Given, (const BYTE*)Given + Given->dwSize);
    Made->Bytes.resize(std::max<size_t>(Given->dwSize, sizeof(PROPSHEETPAGEW)));
    PROPSHEETPAGEW* P = Made->Page();
    if ((P->dwFlags & PSP_USECALLBACK) && P->pfnCallback != nullptr)
        P->pfnCallback(nullptr, PSPCB_ADDREF, P);
    return Made;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage)
{
    if (hPSPage == nullptr) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PROPSHEETPAGEW* P = hPSPage->Page();
    // The callback gets the page's own record, so it must run before the delete.
    if ((P->dwFlags & PSP_USECALLBACK) && P->pfnCallback != nullptr)
        P->pfnCallback(nullptr, PSPCB_RELEASE, P);
    delete hPSPage;
    return TRUE;
}

HWND Sheet_CurrentPage(HWND Sheet)
{
    auto S = SheetOf(Sheet);
    return S != nullptr ? PageWindow(*S, S->Current) : nullptr;
}

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW lppsph)
{
    // ppsp and phpage share one place in the header, so a single null test covers both forms.
    if (lppsph == nullptr || lppsph->dwSize < PROPSHEETHEADERW_V1_SIZE || lppsph->nPages == 0 ||
        lppsph->ppsp == nullptr) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return -1;
    }
    bool Made = !(lppsph->dwFlags & PSH_PROPSHEETPAGE);
    if (Made)
        for (UINT i = 0; i < lppsph->nPages; i++)
            if (lppsph->phpage[i] == nullptr) {
                Win32_Fail(ERROR_INVALID_PARAMETER);
                return -1;
            }
    if (lppsph->dwFlags & PSH_MODELESS) {
        Win32_Fail(ERROR_NOT_SUPPORTED);
        return -1;
    }
    // BuildTemplate needs the pages and the caption, but a WinSheet is constructed from its
    // template. This first record gathers them, and the one made from T below takes them over.
    WIN32_DIALOG_TEMPLATE Empty = {};
    auto S = std::make_shared<WinSheet>(Empty);
    // A shorter, older header leaves the remaining fields zero, and a longer one is cut.
    memcpy(&S->Header, lppsph, std::min<size_t>(lppsph->dwSize, sizeof S->Header));
    S->Wizard = (lppsph->dwFlags & (PSH_WIZARD | PSH_WIZARD97)) != 0;
    S->Modal = true;
    if (lppsph->pszCaption != nullptr && !IS_INTRESOURCE(lppsph->pszCaption)) {
        S->Caption = lppsph->pszCaption;
        if ((lppsph->dwFlags & PSH_PROPTITLE) && !S->Wizard)
            S->Caption += u" Properties";
    }
    // The pages are walked by their own sizes, as each may be of a version of its own.
    const BYTE* Next = (const BYTE*)lppsph->ppsp;
    for (UINT i = 0; i < lppsph->nPages; i++) {
        auto* Given = Made ? lppsph->phpage[i]->Page() : (const PROPSHEETPAGEW*)Next;
        // Sizes are tested before any PSPCB_ADDREF goes out below, so this return owes no page a
        // release.
        if (Given->dwSize < PROPSHEETPAGEW_V1_SIZE) {
            Win32_Fail(ERROR_INVALID_PARAMETER);
            return -1;
        }
        auto P = std::make_unique<SheetPage>();
        memcpy(&P->Page, Given, std::min<size_t>(Given->dwSize, sizeof P->Page));
        P->Template = TemplateOf(P->Page);
        if (Made)
            P->Handle = lppsph->phpage[i];
        S->Pages.push_back(std::move(P));
        Next += Given->dwSize;
    }
    // A made page heard PSPCB_ADDREF when it was made.
    for (auto& P : S->Pages)
        if (P->Handle == nullptr && (P->Page.dwFlags & PSP_USECALLBACK) && P->Page.pfnCallback != nullptr)
            P->Page.pfnCallback(nullptr, PSPCB_ADDREF, &P->Page);
    std::vector<WIN32_DIALOG_ITEM> Items;
    WIN32_DIALOG_TEMPLATE T;
    BuildTemplate(*S, Items, T);
    // The callback may still change the template here, as the lasting record is constructed from
    // it only afterwards.
    if ((lppsph->dwFlags & PSH_USECALLBACK) && lppsph->pfnCallback != nullptr)
        lppsph->pfnCallback(nullptr, PSCB_PRECREATE, (LPARAM)&T);
    // The record holds its own copy of the template.
    auto Sheet = std::make_shared<WinSheet>(T);
    Sheet->Header = S->Header;
    Sheet->Pages = std::move(S->Pages);
    Sheet->Wizard = S->Wizard;
    Sheet->Modal = true;
    Sheet->Caption = S->Caption;
    HWND Window = Dlg_CreateWith(Sheet, lppsph->hInstance, lppsph->hwndParent, SheetProc, 0);
    if (Window == nullptr) {
        // The pages have had their PSPCB_ADDREF, so they must be released even though no window
        // came of it.
        Release(*Sheet);
        return -1;
    }
    if (!Sheet->Wizard)
        for (auto& P : Sheet->Pages) {
            std::u16string Title = TitleOf(*P);
            TCITEMW Tab = {};
            Tab.mask = TCIF_TEXT;
            Tab.pszText = Title.data();
            // Each tab goes in at the current count, so tab index and page index agree; Show and
            // TCN_SELCHANGE rely on that.
            SendDlgItemMessageW(Window, TabId, TCM_INSERTITEMW, SendDlgItemMessageW(Window, TabId, TCM_GETITEMCOUNT, 0, 0),
                                (LPARAM)&Tab);
        }
    if ((lppsph->dwFlags & PSH_USECALLBACK) && lppsph->pfnCallback != nullptr)
        lppsph->pfnCallback(Window, PSCB_INITIALIZED, 0);
    // With PSH_USEPSTARTPAGE the field holds a pointer instead of a number, so it isn't read as an
    // index. Otherwise it is limited to the last page: 9 with three pages starts at 2.
    UINT Start = (lppsph->dwFlags & PSH_USEPSTARTPAGE) ? 0 : std::min<UINT>(lppsph->nStartPage, lppsph->nPages - 1);
    // The callback above may have destroyed the window.
    if (IsWindow(Window))
        Go(Window, *Sheet, (int)Start, 1);
    INT_PTR Result = Dlg_RunModal(Window, lppsph->hwndParent);
    // Only after the modal loop, since the pages can use their records while it runs. The local
    // shared_ptr still holds them now that the window has ended.
    Release(*Sheet);
    return Result;
}
