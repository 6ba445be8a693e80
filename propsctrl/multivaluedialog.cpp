/*
 * Runs the popup list in which the values of a multi-valued row are edited in place. Each list
 * item owns a heap copy of its VARIANT through its lParam, and one editor at a time lies over an
 * item or over the slot after the last one. Mouse clicks reach the subclassed list and keys arrive
 * from the editor; both commit the open editor before moving it. OK copies the items' values into
 * Results, and destroying the dialog frees the items' own copies.
 */
#include "propsctrl/multivaluedialog.h"

#include "propsctrl/dateeditor.h"
#include "propsctrl/propstexts.h"
#include "propsctrl/valueeditor.h"
#include "propsctrl/valuetext.h"

#include "support/lvsupcore.h"
#include "support/variantholder.h"

namespace {

constexpr WCHAR StateProperty[] = u"LvMultiValueState";

int ItemCount(HWND list) { return (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); }

// The value an item carries; NULL for no item.
VARIANT* ItemValue(HWND list, int index)
{
    LVITEMW Item = {};
    Item.mask = LVIF_PARAM;
    Item.iItem = index;
    // The pointer still belongs to the item and is valid until FreeItemValue is called for it.
    if (index < 0 || !SendMessageW(list, LVM_GETITEMW, 0, (LPARAM)&Item))
        return NULL;
    return (VARIANT*)Item.lParam;
}

// A new last item with the text and a copy of the value; its index, -1
// when it cannot be had.
int AppendItem(HWND list, const std::u16string& text, const VARIANT& value)
{
    auto* Copy = new (std::nothrow) VARIANT;
    if (Copy == NULL)
        return -1;
    VariantInit(Copy);
    VariantCopy(Copy, &value);
    LVITEMW Item = {};
    Item.mask = LVIF_TEXT | LVIF_PARAM;
    Item.iItem = ItemCount(list);
    Item.pszText = (LPWSTR)text.c_str();
    Item.lParam = (LPARAM)Copy;
    int At = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&Item);
    // On success the list item owns the copy; only a failed insertion leaves it to be freed here.
    if (At < 0) {
        VariantClear(Copy);
        delete Copy;
    }
    return At;
}

// The item keeps the stale pointer afterwards, so it must be deleted, or the list destroyed, right
// after this.
void FreeItemValue(HWND list, int index)
{
    if (VARIANT* Value = ItemValue(list, index)) {
        VariantClear(Value);
        delete Value;
    }
}

void SetItemText(HWND list, int index, const std::u16string& text)
{
    LVITEMW Item = {};
    Item.iSubItem = 0;
    Item.pszText = (LPWSTR)text.c_str();
    SendMessageW(list, LVM_SETITEMTEXTW, (WPARAM)index, (LPARAM)&Item);
}

void Close(HWND dialog, MultiValueDialogState* state, WPARAM how)
{
    // Cleared before EndDialog, whose deactivation of the window would otherwise enter Close again
    // through WM_ACTIVATE.
    state->Active = FALSE;
    state->DestroyListEditor();
    EndDialog(dialog, (INT_PTR)how);
    PostMessageW(state->Tree, TreeMessageMultiValueClosed, how, 0);
}

// The item menu: "Wert entfernen".
void ShowItemMenu(MultiValueDialogState* state, int index, POINT at)
{
    HMENU Menu = CreatePopupMenu();
    if (Menu == NULL)
        return;
    std::u16string Text = PropsText(PropsTextRemoveValue);
    AppendMenuW(Menu, MF_STRING, RemoveValueCommand, Text.c_str());
    // TPM_RETURNCMD makes the call return the chosen command instead of sending it, and 0 if the
    // menu is dismissed.
    UINT Command = (UINT)TrackPopupMenu(Menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, state->Dialog, NULL);
    DestroyMenu(Menu);
    if (Command == RemoveValueCommand)
        state->RemoveListValue(index);
}

LRESULT ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* State = (MultiValueDialogState*)GetPropW(list, StateProperty);
    if (State == NULL)
        return DefWindowProcW(list, message, wParam, lParam);
    switch (message) {
    // The click is not passed on to the list's own procedure. A value that cannot be committed
    // keeps the editor where it is. A click beside the items gives -1, which OpenListEditor places
    // after the last item.
    case WM_LBUTTONDOWN: {
        if (!State->CommitListEditor())
            return 0;
        LVHITTESTINFO Hit = {};
        Hit.pt = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
        int Target = (int)SendMessageW(list, LVM_HITTEST, 0, (LPARAM)&Hit);
        if (Target != State->EditedIndex || State->EditorWindow() == NULL)
            State->OpenListEditor(Target);
        return 0;
    }
    case WM_RBUTTONDOWN: {
        LVHITTESTINFO Hit = {};
        Hit.pt = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
        int Target = (int)SendMessageW(list, LVM_HITTEST, 0, (LPARAM)&Hit);
        if (Target >= 0) {
            POINT At = Hit.pt;
            ClientToScreen(list, &At);
            // Screen coordinates can be negative with several monitors, so the dialog reads each
            // half back as a short: x = -20 travels as 0xFFEC and becomes -20 again.
            PostMessageW(State->Dialog, MultiValueMessageItemMenu, (WPARAM)Target, MAKELPARAM(At.x, At.y));
        }
        return 0;
    }
    // The pickers are children of the list, so their notices arrive here and not at the dialog.
    case WM_NOTIFY:
        // The other picker of a date row follows the one that changed.
        if (((NMHDR*)lParam)->code == (UINT)DTN_DATETIMECHANGE)
            OnDateEditorChange(State, *State->Row, *(NMDATETIMECHANGE*)lParam);
        return 0;
    case WM_DESTROY: {
        // The original procedure is read before the property goes, and put back before the message
        // is passed on, so later messages go straight to it.
        WNDPROC Original = State->ListProc;
        RemovePropW(list, StateProperty);
        SetWindowLongPtrW(list, GWLP_WNDPROC, (LONG_PTR)Original);
        return CallWindowProcW(Original, list, message, wParam, lParam);
    }
    }
    return CallWindowProcW(State->ListProc, list, message, wParam, lParam);
}

}  // namespace

MultiValueDialogState::MultiValueDialogState(HWND tree, PropertyRow* row, DWORD mode) : Tree(tree), Row(row)
{
    m_mode = mode;
    // CreateDateEditors takes the row from m_currentRow, not from a parameter.
    m_currentRow = row;
}

MultiValueDialogState::~MultiValueDialogState()
{
    for (VARIANT& Value : Results)
        VariantClear(&Value);
}

BOOL MultiValueDialogState::OnEditorKey(WPARAM key)
{
    // The count is taken before the commit, which may append an item. With 3 items, Down in the
    // new slot appends item 3; since 3 + 1 is not below 3, a fresh new slot opens. Up would go to
    // item 2 instead.
    int Count = ItemCount(List);
    if (key == VK_UP && EditedIndex == 0)
        return TRUE;
    if (!CommitListEditor())
        return TRUE;
    int Next;
    if (key == VK_UP)
        Next = EditedIndex == NewValueSlot ? Count - 1 : EditedIndex - 1;
    else
        Next = EditedIndex == NewValueSlot || EditedIndex + 1 >= Count ? NewValueSlot : EditedIndex + 1;
    OpenListEditor(Next);
    return TRUE;
}

void MultiValueDialogState::DestroyListEditor()
{
    for (HWND* Window : {&m_second, &m_editor}) {
        if (*Window == NULL)
            continue;
        // The member is emptied before DestroyWindow, so that code run by messages during the
        // destruction finds no editor.
        HWND Gone = *Window;
        *Window = NULL;
        SetWindowLongPtrW(Gone, GWLP_USERDATA, 0);
        DestroyWindow(Gone);
    }
    m_kind = EditorNone;
}

void MultiValueDialogState::OpenListEditor(int index)
{
    DestroyListEditor();
    RECT Client;
    GetClientRect(List, &Client);
    // LVM_GETITEMRECT reads the wanted part, LVIR_BOUNDS, from the left member. In an empty list
    // the rectangle stays as set here, one line high at the top.
    RECT Place = {LVIR_BOUNDS, 0, 0, ListViewLineHeight};
    int Count = ItemCount(List);
    if (index >= 0) {
        SendMessageW(List, LVM_GETITEMRECT, (WPARAM)index, (LPARAM)&Place);
    } else if (Count > 0) {
        // The new slot lies one item height below the last item: an item from 34 to 51 puts it at
        // 51 to 68 and the cell below at 53 to 66.
        SendMessageW(List, LVM_GETITEMRECT, (WPARAM)(Count - 1), (LPARAM)&Place);
        OffsetRect(&Place, 0, Place.bottom - Place.top);
    }
    EditedIndex = index;
    LvVariant Start;
    if (VARIANT* Value = ItemValue(List, index))
        VariantCopy(&Start.Value, Value);
    // The factory makes an editor 2 pixels above the cell and 4 taller.
    RECT Cell = {0, Place.top + 2, Client.right, Place.bottom - 2};
    m_editor = CreateValueEditor(this, List, NextId, Row->TypeNumber, Cell, &m_second, &Start.Value);
    // A date-and-time editor uses two control ids, the given one and the next, so the counter must
    // skip both.
    NextId += m_second != NULL ? 2 : 1;
    if (m_editor != NULL)
        SetFocus(m_editor);
}

// Returns 0 only for a value ReadEditorValue refuses. A 1 does not mean that something was stored:
// an empty, unchanged or unprintable value gives it too. The editor stays open in either case.
int MultiValueDialogState::CommitListEditor()
{
    if (m_editor == NULL)
        return 1;
    LvVariant Value;
    if (ReadEditorValue(this, *Row, &Value.Value) == 0) {
        ShowRangeMessage(*Row, Dialog, Value.Value);
        return 0;
    }
    if (Value.Value.vt == VT_EMPTY)
        return 1;
    std::u16string Text;
    if (FAILED(ListValueText(Value.Value, *Row, &Text)))
        return 1;
    // After a successful append EditedIndex names the new item, so committing the same editor
    // again compares with that item and does not append a second one.
    if (EditedIndex == NewValueSlot) {
        if (!Row->ReadOnly && !Text.empty())
            EditedIndex = AppendItem(List, Text, Value.Value) >= 0 ? ItemCount(List) - 1 : NewValueSlot;
        return 1;
    }
    VARIANT* Held = ItemValue(List, EditedIndex);
    BOOL Equal = TRUE;
    // Values that cannot be compared are treated like equal ones and leave the item as it was.
    if (Held == NULL || FAILED(CompareValues(*Held, Value.Value, &Equal)) || Equal)
        return 1;
    VariantCopy(Held, &Value.Value);
    SetItemText(List, EditedIndex, Text);
    return 1;
}

void MultiValueDialogState::RemoveListValue(int index)
{
    if (ItemValue(List, index) == NULL)
        return;
    // Removing a row moves those after it up by one. With the editor on item 3, removing item 1
    // reopens it on item 2; the new slot moves up as well. A removal below the editor needs no
    // move.
    bool Reopen = EditedIndex == NewValueSlot || index < EditedIndex;
    if (index == EditedIndex)
        DestroyListEditor();
    // The value goes before the item, as its pointer cannot be reached once the item is deleted.
    FreeItemValue(List, index);
    SendMessageW(List, LVM_DELETEITEM, (WPARAM)index, 0);
    if (Reopen && m_editor != NULL)
        OpenListEditor(EditedIndex == NewValueSlot ? NewValueSlot : EditedIndex - 1);
    else if (index == EditedIndex)
        EditedIndex = NewValueSlot;
}

void MultiValueDialogState::TakeResults()
{
    for (VARIANT& Value : Results)
        VariantClear(&Value);
    Results.clear();
    for (int I = 0; I < ItemCount(List); I++) {
        // Results needs copies of its own because the items' values are freed with the dialog.
        // push_back takes over the contents of Copy, so it is not cleared here.
        VARIANT Copy;
        VariantInit(&Copy);
        if (VARIANT* Value = ItemValue(List, I))
            VariantCopy(&Copy, Value);
        Results.push_back(Copy);
    }
}

HWND OpenMultiValueDialog(HWND tree, const RECT& cell, MultiValueDialogState* state)
{
    HWND Dialog = CreateDialogParamW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(MultiValueDialogTemplate), tree,
                                     MultiValueDialogProc, (LPARAM)state);
    if (Dialog == NULL)
        return NULL;
    PlaceBelowCell(Dialog, tree, cell);
    ShowWindow(Dialog, SW_SHOW);
    SetFocus(state->List);
    return Dialog;
}

INT_PTR MultiValueDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* State = (MultiValueDialogState*)GetWindowLongPtrW(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG: {
        State = (MultiValueDialogState*)lParam;
        SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)State);
        State->Dialog = dialog;
        State->List = GetDlgItem(dialog, MultiValueList);
        // The row's values in order; a choice value of another kind ends
        // them. An empty one (a row without values holds one) is no item,
        // as an empty new value is none.
        for (int I = 0;; I++) {
            LvVariant Value;
            std::u16string Text;
            if (State->Row->GetValueAt(I, &Value.Value) == 0 || FAILED(ListValueText(Value.Value, *State->Row, &Text)))
                break;
            if (!Text.empty())
                AppendItem(State->List, Text, Value.Value);
        }
        State->Active = TRUE;
        State->Layout.Record(dialog, State->List);
        // The property must be set before the procedure is exchanged: ListProc finds its state
        // through it and would pass messages to DefWindowProcW without it.
        SetPropW(State->List, StateProperty, (HANDLE)State);
        State->ListProc = (WNDPROC)SetWindowLongPtrW(State->List, GWLP_WNDPROC, (LONG_PTR)ListProc);
        return FALSE;
    }
    case WM_SIZE:
        if (State == NULL || State->List == NULL)
            return FALSE;
        State->Layout.Apply(dialog, State->List, LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    case WM_COMMAND:
        if (State == NULL)
            return FALSE;
        if (LOWORD(wParam) == IDOK) {
            // A value outside the row's range keeps the dialog open.
            if (!State->CommitListEditor())
                return TRUE;
            // Taken after the commit, so the value still in the editor is included.
            State->TakeResults();
            Close(dialog, State, DialogClosedOk);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            Close(dialog, State, DialogClosedCancel);
            return TRUE;
        }
        return FALSE;
    case MultiValueMessageItemMenu:
        if (State != NULL)
            ShowItemMenu(State, (int)wParam, {(short)LOWORD(lParam), (short)HIWORD(lParam)});
        return TRUE;
    case WM_ACTIVATE:
        // A click elsewhere closes the dialog without its values.
        if (State != NULL && LOWORD(wParam) == WA_INACTIVE && State->Active)
            Close(dialog, State, DialogClosedCancel);
        return FALSE;
    // A parent gets WM_DESTROY before its children are destroyed, so the list can still be asked
    // for the values to free.
    case WM_DESTROY:
        if (State != NULL) {
            State->DestroyListEditor();
            for (int I = 0; State->List != NULL && I < ItemCount(State->List); I++)
                FreeItemValue(State->List, I);
        }
        return FALSE;
    }
    return FALSE;
}
