/*
 * Runs the modeless popup in which a long text is edited, and holds the placing and resizing
 * helpers for such popups. The caller's state travels through CreateDialogParamW into the dialog's
 * user data, where each later message finds it. The layout is recorded once from the template's
 * positions and applied again at each WM_SIZE. Closing stores the text on OK, hides the dialog and
 * posts the outcome to the tree window.
 */
#include "propsctrl/longtextdialog.h"

#include "support/lvsupcore.h"

namespace {

void Close(HWND dialog, LongTextDialogState* state, WPARAM how)
{
    // Active is cleared first because EndDialog deactivates the window; the WM_ACTIVATE this
    // brings would otherwise close the dialog a second time.
    state->Active = FALSE;
    EndDialog(dialog, (INT_PTR)how);
    PostMessageW(state->Tree, TreeMessageLongTextClosed, how, 0);
}

RECT PlaceIn(HWND dialog, HWND control)
{
    RECT R;
    GetWindowRect(control, &R);
    POINT Origin = {R.left, R.top};
    ScreenToClient(dialog, &Origin);
    return {Origin.x, Origin.y, Origin.x + R.right - R.left, Origin.y + R.bottom - R.top};
}

}  // namespace

void PopupLayout::Record(HWND dialog, HWND field)
{
    RECT Client;
    GetClientRect(dialog, &Client);
    RECT Field = PlaceIn(dialog, field);
    // The last two members are distances, not coordinates. A field from (10, 10) to (290, 160) in
    // a 300 by 200 client area gives margins 10, 10, 10, 40; Apply at 400 by 250 then makes it 380
    // by 200.
    FieldMargins = {Field.left, Field.top, Client.right - Field.right, Client.bottom - Field.bottom};
    for (int Id : {IDOK, IDCANCEL}) {
        RECT Button = PlaceIn(dialog, GetDlgItem(dialog, Id));
        // IDOK is 1 and IDCANCEL 2, so the subtraction gives the indexes 0 and 1.
        ButtonOffsets[Id - IDOK] = {Client.right - Button.left, Client.bottom - Button.top};
    }
}

void PopupLayout::Apply(HWND dialog, HWND field, int width, int height) const
{
    const RECT& M = FieldMargins;
    MoveWindow(field, M.left, M.top, width - M.left - M.right, height - M.top - M.bottom, TRUE);
    for (int Id : {IDOK, IDCANCEL}) {
        POINT Offset = ButtonOffsets[Id - IDOK];
        SetWindowPos(GetDlgItem(dialog, Id), NULL, width - Offset.x, height - Offset.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

void PlaceBelowCell(HWND dialog, HWND tree, const RECT& cell)
{
    POINT Corner = {cell.left, cell.bottom + 3};
    ClientToScreen(tree, &Corner);
    RECT Window, Client;
    GetWindowRect(dialog, &Window);
    GetClientRect(dialog, &Client);
    int Width = Window.right - Window.left, Height = Window.bottom - Window.top;
    if (cell.right - cell.left > Client.right) {
        Width = cell.right - cell.left;
        Height = Client.bottom;
    }
    MoveWindow(dialog, Corner.x, Corner.y, Width, Height, TRUE);
}

HWND OpenLongTextDialog(HWND tree, const RECT& cell, LongTextDialogState* state)
{
    state->Tree = tree;
    HWND Dialog = CreateDialogParamW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(LongTextDialogTemplate), tree,
                                     LongTextDialogProc, (LPARAM)state);
    if (Dialog == NULL)
        return NULL;
    // This must follow creation: WM_INITDIALOG records the template's layout, and the resizing
    // here already relies on it.
    PlaceBelowCell(Dialog, tree, cell);
    ShowWindow(Dialog, SW_SHOW);
    SetFocus(state->Field);
    return Dialog;
}

INT_PTR LongTextDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* State = (LongTextDialogState*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG: {
        State = (LongTextDialogState*)lParam;
        SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)State);
        State->Field = GetDlgItem(dialog, LongTextField);
        SetWindowTextW(State->Field, State->Text.c_str());
        SendMessageW(State->Field, EM_SETSEL, 0, -1);
        State->Active = TRUE;
        State->Layout.Record(dialog, State->Field);
        // FALSE keeps the dialog manager from setting the focus itself; OpenLongTextDialog does
        // that once the window is shown.
        return FALSE;
    }
    case WM_SIZE: {
        // Messages can arrive before WM_INITDIALOG has stored the state.
        if (State == NULL || State->Field == NULL)
            return FALSE;
        State->Layout.Apply(dialog, State->Field, LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    }
    case WM_COMMAND:
        if (State == NULL)
            return FALSE;
        if (LOWORD(wParam) == IDOK) {
            int Length = GetWindowTextLengthW(State->Field);
            // One extra character holds the terminator GetWindowTextW writes; the resize then cuts
            // the string to the characters really copied.
            std::u16string Text((size_t)Length + 1, u'\0');
            Text.resize((size_t)GetWindowTextW(State->Field, Text.data(), Length + 1));
            State->Text = Text;
            Close(dialog, State, DialogClosedOk);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            Close(dialog, State, DialogClosedCancel);
            return TRUE;
        }
        return FALSE;
    case WM_ACTIVATE:
        // A click elsewhere closes the dialog without its text.
        if (State != NULL && LOWORD(wParam) == WA_INACTIVE && State->Active)
            Close(dialog, State, DialogClosedCancel);
        return FALSE;
    }
    return FALSE;
}
