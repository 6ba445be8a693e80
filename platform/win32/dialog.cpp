// The dialog manager: dialogs made from templates, the modal loop, the
// dialog class's default procedure, the keyboard of IsDialogMessageW and
// the dialog-item calls. The predefined classes are listed here too.
#include "dialogint.h"

#include <algorithm>

namespace {
// The third value is the class's extra window bytes: the dialog class needs DLGWINDOWEXTRA because
// DefDlgProcW and Dlg_CreateWith use the DWLP_ slots kept there.
const WinSystemClass SystemClasses[] = {
    {u"#32770", DefDlgProcW, DLGWINDOWEXTRA},
    {u"Static", Ctl_StaticProc, 0},
    {u"Button", Ctl_ButtonProc, 0},
    {u"Edit", Ctl_EditProc, 0},
    {u"ComboBox", Ctl_ComboBoxProc, 0},
    {u"ListBox", Ctl_ListBoxProc, 0},
    {u"SysListView32", Ctl_ListViewProc, 0},
    {u"SysTreeView32", Ctl_TreeViewProc, 0},
    {u"SysHeader32", Ctl_HeaderProc, 0},
    {u"msctls_updown32", Ctl_UpDownProc, 0},
    {u"SysDateTimePick32", Ctl_DatePickerProc, 0},
    {u"SysTabControl32", Ctl_TabProc, 0},
    {u"msctls_progress32", Ctl_ProgressProc, 0},
};

// The control that takes the focus first: the first visible, enabled
// WS_TABSTOP control, else the first control.
HWND FirstTabStop(HWND Dialog)
{
    HWND First = GetWindow(Dialog, GW_CHILD);
    for (HWND C = First; C != nullptr; C = GetWindow(C, GW_HWNDNEXT)) {
        LONG Style = GetWindowLongW(C, GWL_STYLE);
        if ((Style & WS_TABSTOP) && (Style & WS_VISIBLE) && !(Style & WS_DISABLED))
            return C;
    }
    // Null for a dialog without controls; Dlg_CreateWith then skips SetFocus.
    return First;
}

// The messages whose dialog-procedure value is the answer itself.
bool AnswersDirectly(UINT Msg)
{
    // For these DefDlgProcW returns the procedure's value unchanged. For other messages nonzero
    // only means "handled", and the answer is read from DWLP_MSGRESULT.
    return Msg == WM_INITDIALOG || (Msg >= 0x0132 && Msg <= 0x0138) || Msg == 0x0037 /* WM_QUERYDRAGICON */ ||
           Msg == 0x002E /* WM_VKEYTOITEM */ || Msg == 0x002F /* WM_CHARTOITEM */ ||
           Msg == 0x0039 /* WM_COMPAREITEM */;
}

// Presses a command of the dialog as its button would.
void PressCommand(HWND Dialog, int Id)
{
    HWND Button = GetDlgItem(Dialog, Id);
    // A disabled button swallows the command, but a missing one does not: the message then goes
    // out with a null lParam, so Escape still reaches a dialog that has no Cancel button.
    if (Button != nullptr && !IsWindowEnabled(Button))
        return;
    SendMessageW(Dialog, WM_COMMAND, MAKEWPARAM(Id, BN_CLICKED), (LPARAM)Button);
}

bool IsPushButton(HWND Control)
{
    if (Ctl_ClassOf(Control) != u"BUTTON")
        return false;
    // Check boxes and radio buttons share the BUTTON class, so the type bits have to tell them
    // from push buttons.
    LONG Type = GetWindowLongW(Control, GWL_STYLE) & BS_TYPEMASK;
    return Type == BS_PUSHBUTTON || Type == BS_DEFPUSHBUTTON;
}
}

const WinSystemClass* Win_SystemClass(const std::u16string& FoldedName)
{
    // Only the table's names are folded here; the caller must pass a name already folded by
    // Win_FoldName.
    for (const WinSystemClass& C : SystemClasses)
        if (Win_FoldName(C.Name) == FoldedName)
            return &C;
    return nullptr;
}

// The member-wise copy brings over the plain fields together with the source's pointers; the body
// then replaces each pointer with one into storage this object owns. Copying is deleted in the
// class because a second object would point into the first one's storage.
WinTemplateCopy::WinTemplateCopy(const WIN32_DIALOG_TEMPLATE& Source) : Copy(Source)
{
    Copy.Caption = Keep(Source.Caption);
    Copy.Menu = Keep(Source.Menu);
    Copy.Class = Keep(Source.Class);
    Copy.FontName = Keep(Source.FontName);
    for (UINT i = 0; i < Source.ItemCount && Source.Items != nullptr; i++) {
        WIN32_DIALOG_ITEM Item = Source.Items[i];
        Item.Class = Keep(Item.Class);
        Item.Text = Keep(Item.Text);
        Items.push_back(Item);
    }
    // Taken after the last push_back, since a growing vector moves its elements. The count comes
    // from the vector too, so a null Source.Items gives zero items whatever ItemCount said.
    Copy.Items = Items.data();
    Copy.ItemCount = (UINT)Items.size();
}

LPCWSTR WinTemplateCopy::Keep(LPCWSTR Text)
{
    // A resource id is a small integer held in the pointer itself; it must be passed through and
    // never read as text.
    if (Text == nullptr || IS_INTRESOURCE(Text))
        return Text;
    // A deque leaves its elements in place when it grows at the end, so pointers returned earlier
    // stay valid. A vector would move the strings, and short ones carry their characters with
    // them.
    Texts.emplace_back(Text);
    return Texts.back().c_str();
}

const WIN32_DIALOG_TEMPLATE* Dlg_TemplateOf(HWND Dialog)
{
    // The result points into the window's WinDialog record and must not be used after that record
    // is gone.
    auto D = Win_ExtensionOf<WinDialog>(Dialog);
    return D != nullptr ? &D->Template.Record() : nullptr;
}

HWND Dlg_Create(HINSTANCE Instance, const WIN32_DIALOG_TEMPLATE* Template, HWND Parent, DLGPROC Proc,
                LPARAM Param, bool Modal)
{
    if (Template == nullptr) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto D = std::make_shared<WinDialog>(*Template);
    // Must be set before Dlg_CreateWith, which reads it to choose the window style.
    D->Modal = Modal;
    return Dlg_CreateWith(D, Instance, Parent, Proc, Param);
}

// Builds in a fixed order: hidden window, record and procedure, controls, WM_INITDIALOG, then
// showing. The dialog procedure can therefore find all its controls in WM_INITDIALOG, and nobody
// sees a half-built dialog.
HWND Dlg_CreateWith(std::shared_ptr<WinDialog> D, HINSTANCE Instance, HWND Parent, DLGPROC Proc, LPARAM Param)
{
    const WIN32_DIALOG_TEMPLATE& T = D->Template.Record();
    DWORD Style = T.Style;
    if (D->Modal)
        Style &= ~(DWORD)WS_CHILD;
    RECT Rect = {T.X, T.Y, T.X + T.Cx, T.Y + T.Cy};
    Win32_DialogUnitsToPixels(&T, &Rect);
    // Only a dialog that is not a child is centred, in pixels after the conversion: 400 wide on a
    // 1920 screen gives left 760 and right 1160.
    if (!(Style & WS_CHILD) && (Style & DS_CENTER)) {
        LONG Width = Rect.right - Rect.left;
        LONG Height = Rect.bottom - Rect.top;
        Rect.left = (GetSystemMetrics(SM_CXSCREEN) - Width) / 2;
        Rect.top = (GetSystemMetrics(SM_CYSCREEN) - Height) / 2;
        Rect.right = Rect.left + Width;
        Rect.bottom = Rect.top + Height;
    }
    LPCWSTR Class = T.Class != nullptr ? T.Class : WC_DIALOG;
    // WS_VISIBLE is held back here and honoured at the end, once the controls are made and
    // initialised.
    HWND Dialog = CreateWindowExW(T.ExStyle, Class, T.Caption, Style & ~(DWORD)WS_VISIBLE, Rect.left, Rect.top,
                                  Rect.right - Rect.left, Rect.bottom - Rect.top, Parent, nullptr, Instance,
                                  nullptr);
    if (Dialog == nullptr)
        return nullptr;
    // Attached before the control loop because MapDialogRect needs the record's template. Messages
    // sent during CreateWindowExW come before this, so DefDlgProcW has to cope with a missing
    // record.
    Win_SetExtension(Dialog, D);
    SetWindowLongPtrW(Dialog, DWLP_DLGPROC, (LONG_PTR)Proc);
    for (UINT i = 0; i < T.ItemCount; i++) {
        const WIN32_DIALOG_ITEM& Item = T.Items[i];
        RECT R = {Item.X, Item.Y, Item.X + Item.Cx, Item.Y + Item.Cy};
        MapDialogRect(Dialog, &R);
        HWND Control = CreateWindowExW(Item.ExStyle, Item.Class, Item.Text, Item.Style | WS_CHILD, R.left, R.top,
                                       R.right - R.left, R.bottom - R.top, Dialog,
                                       (HMENU)(ULONG_PTR)(Item.Id == 0xFFFF ? (WORD)-1 : Item.Id), Instance,
                                       nullptr);
        // With DS_NOFAILCREATE a control that can't be made is left out and the dialog goes on.
        // Otherwise the whole dialog fails, and the error is read before DestroyWindow, which
        // could overwrite it.
        if (Control == nullptr && !(T.Style & DS_NOFAILCREATE)) {
            DWORD Error = GetLastError();
            DestroyWindow(Dialog);
            Win32_Fail(Error != ERROR_SUCCESS ? Error : ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // The last default push button in the template wins; without one DefId keeps its initial
        // IDOK.
        if (Control != nullptr && IsPushButton(Control) &&
            (GetWindowLongW(Control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            D->DefId = Item.Id;
    }
    HWND Focus = FirstTabStop(Dialog);
    // A nonzero answer asks for the default focus; zero means the procedure has dealt with the
    // focus itself. The procedure may also have destroyed the dialog, hence the IsWindow checks
    // from here on.
    if (SendMessageW(Dialog, WM_INITDIALOG, (WPARAM)Focus, Param) && IsWindow(Dialog) && Focus != nullptr)
        SetFocus(Focus);
    if (!IsWindow(Dialog)) {
        Win32_Fail(ERROR_CANCELLED);
        return nullptr;
    }
    // A dialog that called EndDialog during WM_INITDIALOG is never shown.
    if ((T.Style & WS_VISIBLE) && !D->Ended)
        ShowWindow(Dialog, SW_SHOW);
    return Dialog;
}

bool Dlg_Pump(HWND Dialog)
{
    MSG Msg;
    while (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) {
        if (Msg.message == WM_QUIT) {
            // PeekMessageW has removed the quit message, so it is posted again for the outer
            // message loops to see and stop as well.
            PostQuitMessage((int)Msg.wParam);
            return false;
        }
        // IsDialogMessageW has already acted on or dispatched a message it answers TRUE for;
        // dispatching it again would deliver it twice.
        if (Dialog != nullptr && IsWindow(Dialog) && IsDialogMessageW(Dialog, &Msg))
            continue;
        TranslateMessage(&Msg);
        DispatchMessageW(&Msg);
    }
    return true;
}

// Dialog must carry a WinDialog record. Each round checks for a vanished window, then for an ended
// dialog, then drains the messages, and only when the queue is empty lets the player take a step.
INT_PTR Dlg_RunModal(HWND Dialog, HWND Owner)
{
    auto D = Win_ExtensionOf<WinDialog>(Dialog);
    // An owner that was already disabled, by an outer modal dialog for instance, must stay
    // disabled afterwards.
    bool OwnerWasEnabled = Owner != nullptr && IsWindowEnabled(Owner);
    if (OwnerWasEnabled)
        EnableWindow(Owner, FALSE);
    INT_PTR Result = -1;
    DWORD Error = ERROR_SUCCESS;
    if (!D->Ended) {
        ShowWindow(Dialog, SW_SHOW);
        SetActiveWindow(Dialog);
    }
    for (;;) {
        if (!IsWindow(Dialog)) {
            Error = ERROR_INVALID_WINDOW_HANDLE;
            break;
        }
        if (D->Ended) {
            Result = D->Result;
            break;
        }
        if (!Dlg_Pump(Dialog)) {
            // WM_QUIT ends the loop with 0 and no error, unlike a vanished or unanswered dialog,
            // which gives -1 with the last error set.
            Result = 0;
            break;
        }
        // The messages just run may have ended or destroyed the dialog; going round again picks up
        // the result before the player is asked to act.
        if (D->Ended || !IsWindow(Dialog))
            continue;
        // A step may have posted messages, so they are pumped before the next step is tried.
        if (Player_Act(Dialog))
            continue;
        Player_Unanswered(Dialog);
        Error = ERROR_CANCELLED;
        break;
    }
    // The owner is enabled before the dialog is destroyed, because Windows can't hand activation
    // back to a disabled window.
    if (OwnerWasEnabled)
        EnableWindow(Owner, TRUE);
    if (IsWindow(Dialog))
        DestroyWindow(Dialog);
    // Set last, as the cleanup calls above may change the last error.
    if (Error != ERROR_SUCCESS)
        Win32_Fail(Error);
    return Result;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    HWND Dialog = Dlg_Create(hInstance, hDialogTemplate, hWndParent, lpDialogFunc, dwInitParam, true);
    if (Dialog == nullptr)
        return -1;
    return Dlg_RunModal(Dialog, hWndParent);
}

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    const WIN32_DIALOG_TEMPLATE* Template = Win32_FindDialogTemplate(hInstance, lpTemplateName);
    if (Template == nullptr)
        return -1;
    return DialogBoxIndirectParamW(hInstance, Template, hWndParent, lpDialogFunc, dwInitParam);
}

HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    return Dlg_Create(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam, false);
}

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    const WIN32_DIALOG_TEMPLATE* Template = Win32_FindDialogTemplate(hInstance, lpTemplateName);
    if (Template == nullptr)
        return nullptr;
    return CreateDialogIndirectParamW(hInstance, Template, hWndParent, lpDialogFunc, dwInitParam);
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult)
{
    auto D = Win_ExtensionOf<WinDialog>(hDlg);
    if (D == nullptr)
        return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
    // Only marks the record; Dlg_RunModal notices it on its next round and destroys the window.
    // The handler that called EndDialog can thus keep using hDlg until it returns.
    D->Ended = true;
    D->Result = nResult;
    if (D->Modal)
        ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

// Offers each message to the dialog procedure first and falls back to the default handling when
// that returns 0.
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    auto Proc = (DLGPROC)GetWindowLongPtrW(hDlg, DWLP_DLGPROC);
    if (Proc != nullptr) {
        INT_PTR Handled = Proc(hDlg, Msg, wParam, lParam);
        if (Handled != 0) {
            if (AnswersDirectly(Msg))
                return Handled;
            // The procedure may have destroyed the window while handling the message, and then
            // there is no DWLP_MSGRESULT to read.
            return IsWindow(hDlg) ? GetWindowLongPtrW(hDlg, DWLP_MSGRESULT) : 0;
        }
        if (!IsWindow(hDlg))
            return 0;
    }
    auto D = Win_ExtensionOf<WinDialog>(hDlg);
    switch (Msg) {
    case WM_CLOSE:
        // Closing only sends IDCANCEL, as Escape does; the dialog procedure decides whether the
        // dialog ends.
        PressCommand(hDlg, IDCANCEL);
        return 0;
    case DM_GETDEFID:
        return D != nullptr && D->DefId != 0 ? MAKELONG(D->DefId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (D != nullptr)
            D->DefId = (WORD)wParam;
        return TRUE;
    case WM_NEXTDLGCTL: {
        // With lParam set, wParam is the control to focus; otherwise it is a direction, nonzero
        // for the previous tab stop.
        HWND Next = lParam ? (HWND)wParam : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
        if (Next != nullptr)
            SetFocus(Next);
        return 0;
    }
    case WM_INITDIALOG:
    case WM_NOTIFY:
    case WM_COMMAND:
        return 0;
    default:
        return DefWindowProcW(hDlg, Msg, wParam, lParam);
    }
}

// FALSE leaves the message to the caller, who must dispatch it; TRUE means it has been fully dealt
// with here.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg)
{
    if (lpMsg == nullptr || hDlg == nullptr)
        return FALSE;
    if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd))
        return FALSE;
    if (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_CHAR)
        return FALSE;
    // The keys act on hDlg itself, also from a control of a child dialog
    // (a property page inside its sheet).
    HWND Focus = lpMsg->hwnd;
    HWND Dialog = hDlg;
    bool MultiLine = Ctl_ClassOf(Focus) == u"EDIT" && (GetWindowLongW(Focus, GWL_STYLE) & ES_MULTILINE);
    // Asked before any key is interpreted, so a control that wants all keys also gets Tab, Escape
    // and Return, through the caller's dispatch.
    if (SendMessageW(Focus, WM_GETDLGCODE, lpMsg->wParam, (LPARAM)lpMsg) & DLGC_WANTALLKEYS)
        return FALSE;
    if (lpMsg->message == WM_KEYDOWN) {
        switch (lpMsg->wParam) {
        case VK_TAB:
            if (HWND Next = GetNextDlgTabItem(hDlg, Focus, FALSE))
                SetFocus(Next);
            return TRUE;
        case VK_ESCAPE:
            PressCommand(Dialog, IDCANCEL);
            return TRUE;
        case VK_RETURN: {
            // Leaves the switch for the dispatch below, so Return becomes a new line in the edit
            // control and doesn't press the default button.
            if (MultiLine && (GetWindowLongW(Focus, GWL_STYLE) & ES_WANTRETURN))
                break;
            int Id = IDOK;
            // A focused push button is pressed itself; from any other control Return presses the
            // dialog's default, or IDOK when there is none.
            if (IsPushButton(Focus)) {
                Id = GetDlgCtrlID(Focus);
            } else {
                LRESULT Def = SendMessageW(Dialog, DM_GETDEFID, 0, 0);
                if (HIWORD(Def) == DC_HASDEFID)
                    Id = LOWORD(Def);
            }
            PressCommand(Dialog, Id);
            return TRUE;
        }
        }
    }
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto Dialog = Win_Find(hDlg);
    if (Dialog == nullptr) {
        Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Matches direct children only, skips those being destroyed, and returns the first match when
    // ids repeat. The lock ends with this function, so callers send their messages without holding
    // it.
    for (auto& [Order, W] : Win_AllWindows())
        if (W->Parent == Dialog->Value && !W->Destroying && (int)W->Id == nIDDlgItem)
            return Win_HandleOf(W->Value);
    Win32_Fail(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hWnd) { return (int)GetWindowLongPtrW(hWnd, GWLP_ID); }

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString)
{
    HWND Item = GetDlgItem(hDlg, nIDDlgItem);
    return Item != nullptr && SetWindowTextW(Item, lpString);
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax)
{
    HWND Item = GetDlgItem(hDlg, nIDDlgItem);
    if (Item == nullptr) {
        // Leaves an empty string for callers that use the buffer without checking the result.
        if (lpString != nullptr && cchMax > 0)
            lpString[0] = 0;
        return 0;
    }
    return (UINT)GetWindowTextW(Item, lpString, cchMax);
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned)
{
    // The same bits print differently: 0xFFFFFFFF is "-1" when signed and "4294967295" when not.
    std::string Digits = bSigned ? std::to_string((int)uValue) : std::to_string(uValue);
    std::u16string Text(Digits.begin(), Digits.end());
    return SetDlgItemTextW(hDlg, nIDDlgItem, Text.c_str());
}

UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned)
{
    // Cleared first so that every early return reports failure; a returned 0 alone can't be told
    // from a control that holds 0.
    if (lpTranslated != nullptr)
        *lpTranslated = FALSE;
    WCHAR Buffer[64];
    if (GetDlgItemTextW(hDlg, nIDDlgItem, Buffer, 64) == 0)
        return 0;
    const WCHAR* P = Buffer;
    while (*P == u' ' || *P == u'\t')
        P++;
    bool Negative = false;
    // A sign is accepted only for signed reads; otherwise "-5" fails at the digit check below.
    if (bSigned && (*P == u'-' || *P == u'+'))
        Negative = *P++ == u'-';
    if (*P < u'0' || *P > u'9')
        return 0;
    unsigned long long Value = 0;
    while (*P >= u'0' && *P <= u'9') {
        Value = Value * 10 + (*P++ - u'0');
        // Checked after each digit, so Value never exceeds 32 bits before the next multiplication
        // and the 64-bit arithmetic can't overflow.
        if (Value > 0xFFFFFFFFULL)
            return 0;
    }
    while (*P == u' ' || *P == u'\t')
        P++;
    if (*P != 0)
        return 0;
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (bSigned && Value > (Negative ? 0x80000000ULL : 0x7FFFFFFFULL))
        return 0;
    if (lpTranslated != nullptr)
        *lpTranslated = TRUE;
    return Negative ? (UINT)(-(long long)Value) : (UINT)Value;
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck)
{
    HWND Item = GetDlgItem(hDlg, nIDButton);
    if (Item == nullptr)
        return FALSE;
    SendMessageW(Item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
    HWND Item = GetDlgItem(hDlg, nIDButton);
    return Item != nullptr ? (UINT)SendMessageW(Item, BM_GETCHECK, 0, 0) : 0;
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton)
{
    // Gaps in the id range are skipped, and a nIDCheckButton outside the range leaves every button
    // unchecked.
    for (int Id = nIDFirstButton; Id <= nIDLastButton; Id++)
        if (HWND Item = GetDlgItem(hDlg, Id))
            SendMessageW(Item, BM_SETCHECK, Id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    // Clears the error GetDlgItem sets for a gap in the range.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND Item = GetDlgItem(hDlg, nIDDlgItem);
    return Item != nullptr ? SendMessageW(Item, Msg, wParam, lParam) : 0;
}

namespace {
// The dialog's controls in order, for the tab and group walks.
std::vector<HWND> Controls(HWND Dialog)
{
    std::vector<HWND> Out;
    for (HWND C = GetWindow(Dialog, GW_CHILD); C != nullptr; C = GetWindow(C, GW_HWNDNEXT))
        Out.push_back(C);
    return Out;
}

bool Reachable(HWND C)
{
    LONG Style = GetWindowLongW(C, GWL_STYLE);
    return (Style & WS_VISIBLE) && !(Style & WS_DISABLED);
}
}

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    std::vector<HWND> All = Controls(hDlg);
    if (All.empty())
        return nullptr;
    size_t Count = All.size();
    // Starting at the last control makes a forward search from null, or from a control not in the
    // list, begin with the first one.
    size_t Start = Count - 1;
    for (size_t i = 0; i < Count; i++)
        if (All[i] == hCtl)
            Start = i;
    // The mirror case: going back from null starts at 0, so the last control is tried first.
    if (bPrevious && hCtl == nullptr)
        Start = 0;
    for (size_t Step = 1; Step <= Count; Step++) {
        // Adding Count keeps the unsigned subtraction from wrapping. With five controls and Start
        // 1, going back tries 0, then 4, 3, 2 and finally 1 itself.
        size_t i = bPrevious ? (Start + Count - Step) % Count : (Start + Step) % Count;
        if ((GetWindowLongW(All[i], GWL_STYLE) & WS_TABSTOP) && Reachable(All[i]))
            return All[i];
    }
    return hCtl;
}

std::vector<HWND> Dlg_GroupOf(HWND Control)
{
    std::vector<HWND> All = Controls(GetParent(Control));
    size_t At = 0;
    while (At < All.size() && All[At] != Control)
        At++;
    if (At == All.size())
        return {};
    size_t First = At;
    // The two walks differ: this one stops on a control that has WS_GROUP, the next stops before
    // one. With WS_GROUP on controls 0 and 3, control 1 gives the group 0 to 2.
    while (First > 0 && !(GetWindowLongW(All[First], GWL_STYLE) & WS_GROUP))
        First--;
    size_t Last = At;
    while (Last + 1 < All.size() && !(GetWindowLongW(All[Last + 1], GWL_STYLE) & WS_GROUP))
        Last++;
    return std::vector<HWND>(All.begin() + First, All.begin() + Last + 1);
}

HWND GetNextDlgGroupItem(HWND, HWND hCtl, BOOL bPrevious)
{
    // The group comes from hCtl's own parent, so the dialog argument isn't needed. An empty group
    // skips the loop, and with it the modulo by zero, and hCtl is returned.
    std::vector<HWND> Group = Dlg_GroupOf(hCtl);
    size_t Size = Group.size();
    size_t At = std::find(Group.begin(), Group.end(), hCtl) - Group.begin();
    for (size_t Step = 1; Step <= Size; Step++) {
        size_t i = bPrevious ? (At + Size - Step) % Size : (At + Step) % Size;
        if (Reachable(Group[i]))
            return Group[i];
    }
    return hCtl;
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    auto D = Win_ExtensionOf<WinDialog>(hDlg);
    if (D == nullptr || lpRect == nullptr)
        return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
    // The conversion depends on the dialog's template, so a window without a WinDialog record is
    // refused above.
    Win32_DialogUnitsToPixels(&D->Template.Record(), lpRect);
    return TRUE;
}
