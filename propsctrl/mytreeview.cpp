/*
 * Turns a system tree view into a two-column property grid by putting its own window procedure in
 * front of the tree's. Messages enter through TreeProc and OnMessage, and what is not handled
 * there goes on to the tree's own procedure. A selection change commits the open editor into its
 * row, destroys it and opens one over the new row's value cell; m_editingItem, m_editor and m_kind
 * carry that state between the methods. Long-text and multi-value rows are edited in a dialog,
 * whose closing message puts the result into the editor and commits it from there. Attach must
 * come before any call that talks to the tree, and Detach undoes it.
 */
#include "propsctrl/mytreeview.h"

#include "propsctrl/dateeditor.h"
#include "propsctrl/lvpropsctrl.h"
#include "propsctrl/multivaluedialog.h"
#include "propsctrl/propstexts.h"
#include "propsctrl/valueeditor.h"
#include "propsctrl/valuetext.h"

#include "support/variantholder.h"

#include "gdi/gdi.h"

#include <cstring>

namespace {

constexpr WCHAR Ellipsis[] = u"...";

// The text cut with "..." to fit width in the device context's font.
std::u16string FittedText(HDC dc, const std::u16string& text, int width)
{
    SIZE Extent = {};
    GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), &Extent);
    if (Extent.cx <= width)
        return text;
    // Drops one character at a time from the end: "Name" is tried as "Nam...", "Na...", "N..." and
    // last "...". The bare dots are returned even when they are wider than width, so a non-empty
    // text always leaves through this loop.
    for (size_t Count = text.size(); Count-- > 0;) {
        std::u16string Cut = text.substr(0, Count) + Ellipsis;
        GetTextExtentPoint32W(dc, Cut.c_str(), (int)Cut.size(), &Extent);
        if (Extent.cx <= width || Count == 0)
            return Cut;
    }
    // Reached only by an empty text with a negative width.
    return Ellipsis;
}

// TVM_GETITEMRECT reads the item handle from the rectangle it is about to fill. With labelOnly it
// gives the label's text, otherwise the whole line. The result is FALSE for an item that is not
// visible, such as one in a collapsed branch, and out then holds no usable rectangle.
BOOL ItemRect(HWND tree, HTREEITEM item, BOOL labelOnly, RECT& out)
{
    // The item goes in the rectangle's first bytes.
    memcpy(&out, &item, sizeof item);
    return (BOOL)SendMessageW(tree, TVM_GETITEMRECT, (WPARAM)labelOnly, (LPARAM)&out);
}

}  // namespace

CMyTreeView::CMyTreeView() = default;

// The window may outlive the object, so its procedure and user data must stop pointing here first.
CMyTreeView::~CMyTreeView()
{
    Detach();
}

// Closes whatever is open and then undoes the subclassing. Each dialog is destroyed before its
// state, because the dialog works on that state until it is gone. The rows are not touched, and a
// value still in the editor is not committed.
void CMyTreeView::Detach()
{
    if (m_longTextDialog != NULL)
        DestroyWindow(m_longTextDialog);
    m_longTextDialog = NULL;
    m_longTextState.reset();
    if (m_multiValueDialog != NULL)
        DestroyWindow(m_multiValueDialog);
    m_multiValueDialog = NULL;
    m_multiValueState.reset();
    DestroyEditor();
    m_editingItem = NULL;
    // Never attached, or already detached: there is no procedure to give back. This makes a second
    // call harmless, as when the destructor runs after WM_DESTROY.
    if (m_tree == NULL)
        return;
    SetWindowLongPtrW(m_tree, GWLP_WNDPROC, (LONG_PTR)m_treeProc);
    SetWindowLongPtrW(m_tree, GWLP_USERDATA, 0);
    m_tree = NULL;
}

void CMyTreeView::Attach(HWND tree, HWND control, DWORD mode)
{
    m_tree = tree;
    m_control = control;
    m_mode = mode;
    if (tree == NULL)
        return;
    // The object pointer must be in place before the procedure is swapped, since TreeProc finds
    // its object through it.
    SetWindowLongPtrW(tree, GWLP_USERDATA, (LONG_PTR)this);
    m_treeProc = (WNDPROC)SetWindowLongPtrW(tree, GWLP_WNDPROC, (LONG_PTR)TreeProc);
}

// Finds the object behind the window. Without one, the message gets the default handling, because
// the tree's own procedure is known only to the object.
LRESULT CMyTreeView::TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* Self = (CMyTreeView*)GetWindowLongPtrW(window, GWLP_USERDATA);
    if (Self == NULL)
        return DefWindowProcW(window, message, wParam, lParam);
    return Self->OnMessage(message, wParam, lParam);
}

LRESULT CMyTreeView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        return OnLeftButtonDown(wParam, lParam);
    case WM_COMMAND:
        // Commands from menus and accelerators have an lParam of 0, which would match a NULL
        // m_editor; hence the second test.
        if ((HWND)lParam == m_editor && m_editor != NULL) {
            WORD Code = HIWORD(wParam);
            // Text changes count only while m_notify is set, so that code filling the editor can
            // keep them quiet. A new choice in a combo box counts regardless.
            if ((Code == EN_CHANGE && m_notify) || Code == CBN_SELCHANGE)
                PostModified();
            return 0;
        }
        break;
    case WM_NOTIFY:
        if (m_second != NULL && ((NMHDR*)lParam)->hwndFrom == m_second && ((NMHDR*)lParam)->code == (UINT)UDN_DELTAPOS)
            return OnSpin((NMUPDOWN*)lParam);
        // Either picker of a date row may send this, so both windows are compared.
        if (((NMHDR*)lParam)->code == (UINT)DTN_DATETIMECHANGE && m_editor != NULL &&
            (((NMHDR*)lParam)->hwndFrom == m_editor || ((NMHDR*)lParam)->hwndFrom == m_second)) {
            if (PropertyRow* Row = GetRowOfItem(m_editingItem))
                OnDateEditorChange(this, *Row, *(NMDATETIMECHANGE*)lParam);
            PostModified();
            return 0;
        }
        break;
    case WM_SIZE:
        // The value column takes what the labels leave: a client width of 300 with labels of 120
        // gives 180. The message then goes on to the tree.
        m_valueWidth = LOWORD(lParam) - m_labelWidth;
        break;
    case WM_PAINT:
        Paint();
        return 0;
    case TreeMessageLongTextClosed:
        OnLongTextClosed(wParam);
        return 0;
    case TreeMessageMultiValueClosed:
        OnMultiValueClosed(wParam);
        return 0;
    case TreeMessageFocusEditor:
        // This message is posted, so the editor may have been closed by the time it arrives. Only
        // the kinds edited as plain text get their content selected.
        if (m_editor != NULL) {
            if (m_kind == EditorText || m_kind == EditorInteger || m_kind == EditorReal)
                SendMessageW(m_editor, EM_SETSEL, 0, -1);
            SetFocus(m_editor);
        }
        return 0;
    case WM_DESTROY: {
        // Detach clears m_tree, so the handle and the procedure are copied first; the tree's own
        // procedure must still see WM_DESTROY to clean up.
        WNDPROC Original = m_treeProc;
        HWND Tree = m_tree;
        Detach();
        return CallWindowProcW(Original, Tree, message, wParam, lParam);
    }
    }
    return CallWindowProcW(m_treeProc, m_tree, message, wParam, lParam);
}

// Clicks on an item or to the right of it are handled here; the rest, such as those on an expand
// button, go to the tree. Another row is selected. On the row already being edited the value is
// committed and the focus goes back to the editor, also when the value was out of range.
LRESULT CMyTreeView::OnLeftButtonDown(WPARAM wParam, LPARAM lParam)
{
    TVHITTESTINFO Hit = {};
    // The casts keep the sign of the coordinates: 0xFFFB is -5, not 65531.
    Hit.pt.x = (short)LOWORD(lParam);
    Hit.pt.y = (short)HIWORD(lParam);
    SendMessageW(m_tree, TVM_HITTEST, 0, (LPARAM)&Hit);
    if (Hit.hItem == NULL || !(Hit.flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT)))
        return CallWindowProcW(m_treeProc, m_tree, WM_LBUTTONDOWN, wParam, lParam);
    if (Hit.hItem != m_editingItem) {
        SelectRow(Hit.hItem);
        return 0;
    }
    CommitEdit();
    PostMessageW(m_tree, TreeMessageFocusEditor, 0, 0);
    return 0;
}

// Lets only one dialog be open at a time and needs the editing row to be in view. Setting Editable
// is what allows CommitEdit to store the result; a read-only row still opens its dialog, but keeps
// the flag it had.
BOOL CMyTreeView::DialogCell(PropertyRow*& row, RECT& cell)
{
    row = GetRowOfItem(m_editingItem);
    if (row == NULL || m_longTextDialog != NULL || m_multiValueDialog != NULL || !ValueCell(m_editingItem, cell))
        return FALSE;
    if (!row->ReadOnly)
        row->Editable = TRUE;
    return TRUE;
}

void CMyTreeView::OpenEditorDialog()
{
    PropertyRow* Row;
    RECT Cell;
    if ((m_kind != EditorLongText && m_kind != EditorMultiValue) || !DialogCell(Row, Cell))
        return;
    if (m_kind == EditorLongText) {
        // The state is made before the dialog and held by this object, because the dialog keeps
        // using it after this method returns. It is dropped at once if the window cannot be made.
        m_longTextState = std::make_unique<LongTextDialogState>();
        m_longTextState->Text = m_longText;
        m_longTextDialog = OpenLongTextDialog(m_tree, Cell, m_longTextState.get());
        if (m_longTextDialog == NULL)
            m_longTextState.reset();
        return;
    }
    m_multiValueState = std::make_unique<MultiValueDialogState>(m_tree, Row, m_mode);
    m_multiValueDialog = OpenMultiValueDialog(m_tree, Cell, m_multiValueState.get());
    if (m_multiValueDialog == NULL)
        m_multiValueState.reset();
}

// Up and Down are passed to the tree as if pressed there, so they move the selection to a
// neighbouring row. Other keys, Enter included, are left to the editor.
BOOL CMyTreeView::OnEditorKey(WPARAM key)
{
    if (key != VK_UP && key != VK_DOWN)
        return FALSE;
    SendMessageW(m_tree, WM_KEYDOWN, key, 0);
    return TRUE;
}

void CMyTreeView::OnLongTextClosed(WPARAM how)
{
    PropertyRow* Row = GetRowOfItem(m_editingItem);
    // CB_GETCURSEL gives -1 when nothing is selected, and then the dialog's text is not taken
    // over.
    if (m_longTextState && how == DialogClosedOk && m_editor != NULL && m_kind == EditorLongText &&
        SendMessageW(m_editor, CB_GETCURSEL, 0, 0) >= 0) {
        m_longText = m_longTextState->Text;
        // The combo box's first entry stands for the value, so it is replaced and selected again
        // before CommitEdit reads the editor. The commit must also come before Editable is cleared
        // below, or it would return without storing anything.
        SendMessageW(m_editor, CB_DELETESTRING, 0, 0);
        SendMessageW(m_editor, CB_INSERTSTRING, 0, (LPARAM)m_longText.c_str());
        SendMessageW(m_editor, CB_SETCURSEL, 0, 0);
        CommitEdit();
    }
    // Such a row is committed only through its dialog.
    if (Row != NULL)
        Row->Editable = FALSE;
    if (m_longTextDialog != NULL)
        DestroyWindow(m_longTextDialog);
    m_longTextDialog = NULL;
    m_longTextState.reset();
}

// Works like OnLongTextClosed, but the combo box gets only a summary of the values. The state must
// stay alive until CommitEdit has returned, because MultiValueResults hands out its list during
// the commit.
void CMyTreeView::OnMultiValueClosed(WPARAM how)
{
    PropertyRow* Row = GetRowOfItem(m_editingItem);
    if (m_multiValueState && how == DialogClosedOk && m_editor != NULL && m_kind == EditorMultiValue && Row != NULL &&
        SendMessageW(m_editor, CB_GETCURSEL, 0, 0) >= 0) {
        const std::vector<VARIANT>& Values = m_multiValueState->Results;
        // Two or more values show the mixed-values text, a single one its own formatted text, and
        // none an empty entry.
        std::u16string Text = Values.size() > 1    ? PropsText(PropsTextMixedValues)
                              : Values.size() == 1 ? FormatRowValueText(Values[0], *Row)
                                                   : std::u16string();
        SendMessageW(m_editor, CB_DELETESTRING, 0, 0);
        SendMessageW(m_editor, CB_INSERTSTRING, 0, (LPARAM)Text.c_str());
        SendMessageW(m_editor, CB_SETCURSEL, 0, 0);
        CommitEdit();
    }
    if (Row != NULL)
        Row->Editable = FALSE;
    if (m_multiValueDialog != NULL)
        DestroyWindow(m_multiValueDialog);
    m_multiValueDialog = NULL;
    m_multiValueState.reset();
}

// The pointer leads into the dialog's state and is not a copy, so it must not be kept past the
// closing of the dialog.
const std::vector<VARIANT>* CMyTreeView::MultiValueResults() const
{
    return m_multiValueState ? &m_multiValueState->Results : NULL;
}

LRESULT CMyTreeView::OnSpin(NMUPDOWN* step)
{
    // Integer steps are the spin button's own; a real number steps here,
    // and the button keeps its position.
    if (m_kind != EditorReal)
        return 0;
    PropertyRow* Row = GetRowOfItem(m_editingItem);
    if (Row == NULL)
        return 1;
    // The buffer has room for the terminating zero, and the resize then cuts it to the characters
    // really copied: "2.5" needs 4 places and ends with 3.
    int Length = GetWindowTextLengthW(m_editor);
    std::u16string Text((size_t)Length + 1, u'\0');
    Text.resize((size_t)GetWindowTextW(m_editor, Text.data(), Length + 1));
    SetWindowTextW(m_editor, RealSpinText(Text.c_str(), step->iDelta, *Row).c_str());
    return 1;
}

// Posted, so the control handles it after the current message is done. It is also sent for changes
// still in the editor, so receiving it does not mean that the row already holds the new value.
void CMyTreeView::PostModified()
{
    if (m_control != NULL)
        PostMessageW(m_control, PropsMessageModified, 0, 0);
}

HTREEITEM CMyTreeView::InsertRow(TVINSERTSTRUCTW* insert)
{
    auto Item = (HTREEITEM)SendMessageW(m_tree, TVM_INSERTITEMW, 0, (LPARAM)insert);
    // TVI_ROOT is a marker and not a real item, so the top level is passed as NULL. The whole
    // branch of the parent is walked, but labels already fitted are skipped.
    if (Item != NULL)
        FitBranchLabels(insert->hParent == TVI_ROOT ? NULL : insert->hParent, TRUE, TRUE);
    return Item;
}

void CMyTreeView::SetRowHelpText(HTREEITEM item, const WCHAR* text)
{
    if (PropertyRow* Row = GetRowOfItem(item))
        Row->HelpText = text != NULL ? text : u"";
}

// Only stores the width; an open editor is moved by ColumnsResized or TreeResized.
void CMyTreeView::SetColumnWidth(int column, int width)
{
    if (column == 0)
        m_labelWidth = width;
    else if (column == 1)
        m_valueWidth = width;
}

int CMyTreeView::GetColumnWidth(int column) const
{
    return column == 0 ? m_labelWidth : column == 1 ? m_valueWidth : -1;
}

void CMyTreeView::SelectRow(HTREEITEM item)
{
    SendMessageW(m_tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item);
}

// The row's pointer is kept in the item's lParam. The result is NULL for no item, for an item the
// tree cannot read, or for one inserted without a row, so callers must test it.
PropertyRow* CMyTreeView::GetRowOfItem(HTREEITEM item) const
{
    TVITEMW Item = {};
    Item.mask = TVIF_HANDLE | TVIF_PARAM;
    Item.hItem = item;
    if (item == NULL || !SendMessageW(m_tree, TVM_GETITEMW, 0, (LPARAM)&Item))
        return NULL;
    return (PropertyRow*)Item.lParam;
}

void CMyTreeView::OnSelectionChanged(HTREEITEM item)
{
    // Must run before m_editingItem changes, because it pairs the open editor with the row of that
    // item. Its result does not hold up the change: a value out of range is reported and then goes
    // with its editor.
    CommitEdit();
    DestroyEditor();
    m_editingItem = item;
    ShowEditor(item);
    if (m_editor != NULL) {
        SetFocus(m_editor);
        PostMessageW(m_tree, TreeMessageFocusEditor, 0, 0);
    }
}

// With a line starting at 0, labels of 120 and values of 180, the cell runs from 120 to 300.
BOOL CMyTreeView::ValueCell(HTREEITEM item, RECT& cell) const
{
    RECT Line;
    if (item == NULL || !ItemRect(m_tree, item, FALSE, Line))
        return FALSE;
    cell = {Line.left + m_labelWidth, Line.top, Line.left + m_labelWidth + m_valueWidth, Line.bottom};
    return TRUE;
}

void CMyTreeView::ShowEditor(HTREEITEM item)
{
    RECT Cell;
    PropertyRow* Row = GetRowOfItem(item);
    if (Row == NULL || !ValueCell(item, Cell))
        return;
    // Row and kind are set before the factory runs, as it works on this host and reports the
    // second window through m_second.
    m_currentRow = Row;
    m_kind = EditorNone;
    m_editor = CreateValueEditor(this, m_tree, m_nextId, Row->TypeNumber, Cell, &m_second);
    // A spin button or time picker uses up an id of its own, so the next editor starts two further
    // on.
    m_nextId += m_second != NULL ? 2 : 1;
}

// The members are cleared before the windows are destroyed, because destroying a window sends
// messages that can come back into OnMessage, which must then find no editor.
void CMyTreeView::DestroyEditor()
{
    if (m_second != NULL) {
        HWND Second = m_second;
        m_second = NULL;
        DestroyWindow(Second);
    }
    if (m_editor != NULL) {
        HWND Editor = m_editor;
        m_editor = NULL;
        // Its messages no longer reach this object, which may go first.
        SetWindowLongPtrW(Editor, GWLP_USERDATA, 0);
        DestroyWindow(Editor);
    }
    m_kind = EditorNone;
}

// Returns 1 also when there is nothing to store: no row, no editor, a row that is not editable, or
// an unchanged value. Only a value out of range gives 0, and the row is then left as it was.
int CMyTreeView::CommitEdit()
{
    PropertyRow* Row = GetRowOfItem(m_editingItem);
    if (Row == NULL || !Row->Editable || m_editor == NULL)
        return 1;
    LvVariant Value;
    if (ReadEditorValue(this, *Row, &Value.Value) == 0) {
        ShowRangeMessage(*Row, m_control, Value.Value);
        return 0;
    }
    LvVariant Current;
    Row->GetValue(&Current.Value);
    BOOL Equal = TRUE;
    // Values that cannot be compared are treated as equal and are not stored. Committing the same
    // value twice therefore neither marks the row nor notifies the control again.
    if (FAILED(CompareValues(Current.Value, Value.Value, &Equal)) || Equal)
        return 1;
    Row->SetValues(&Value.Value);
    // Boolean and menu values show their choice's label.
    std::u16string Text = Value.Value.vt == VT_EMPTY ? std::u16string() : FormatRowValueText(Value.Value, *Row);
    Row->SetColumnText(1, Text.c_str());
    Row->Modified = TRUE;
    Row->ModifiedMark = TRUE;
    InvalidateRect(m_tree, NULL, TRUE);
    PostModified();
    return 1;
}

// Both windows must exist. The second takes the rest of an odd width, so 181 splits into 90 and 91
// without a gap. Each reaches two pixels above and below the line.
void CMyTreeView::PlaceDateEditors(const RECT& cell, int width)
{
    int Half = width / 2;
    MoveWindow(m_editor, cell.left, cell.top - 2, Half, cell.bottom - cell.top + 4, TRUE);
    MoveWindow(m_second, cell.left + Half, cell.top - 2, width - Half, cell.bottom - cell.top + 4, TRUE);
}

// The width comes from the caller, but the left edge comes from the stored label width, so that
// must be set first.
void CMyTreeView::ColumnsResized(int valueWidth)
{
    RECT Cell;
    if (m_editor == NULL || !ValueCell(m_editingItem, Cell))
        return;
    if (m_kind == EditorDateGmt && m_second != NULL) {
        PlaceDateEditors(Cell, valueWidth);
        return;
    }
    MoveWindow(m_editor, Cell.left, Cell.top - 2, valueWidth, Cell.bottom - Cell.top + 4, TRUE);
}

void CMyTreeView::TreeResized()
{
    if (m_editor == NULL)
        return;
    RECT Cell;
    bool TimePicker = m_kind == EditorDateGmt && m_second != NULL;
    if (ValueCell(m_editingItem, Cell)) {
        if (TimePicker)
            PlaceDateEditors(Cell, Cell.right - Cell.left);
        else
            MoveWindow(m_editor, Cell.left, Cell.top - 2, Cell.right - Cell.left, Cell.bottom - Cell.top + 4, TRUE);
        ShowWindow(m_editor, SW_SHOW);
        if (TimePicker)
            ShowWindow(m_second, SW_SHOW);
        return;
    }
    // The row is out of view. If it is still the selected one, its editor is only hidden, so that
    // what was typed survives until the row is visible again; otherwise the editor is closed
    // without a commit.
    auto Caret = (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (Caret != m_editingItem) {
        DestroyEditor();
        return;
    }
    ShowWindow(m_editor, SW_HIDE);
    if (m_second != NULL)
        ShowWindow(m_second, SW_HIDE);
}

void CMyTreeView::FitLabel(HTREEITEM item)
{
    PropertyRow* Row = GetRowOfItem(item);
    RECT Label;
    if (Row == NULL || !ItemRect(m_tree, item, TRUE, Label))
        return;
    // A label that starts beyond the column would give a negative width. Capping it at the
    // column's edge makes that 0: with a column of 120, a label at 40 has 80 left and one at 150
    // has none.
    int Left = Label.left < m_labelWidth ? Label.left : m_labelWidth;
    HDC Dc = GetDC(m_tree);
    HGDIOBJ Old = SelectObject(Dc, GetStockObject(DEFAULT_GUI_FONT));
    // Cut from the row's full text and not from the tree item's, so that a label shortened earlier
    // can grow again in a wider column.
    std::u16string Text = FittedText(Dc, Row->GetColumnText(0), m_labelWidth - Left);
    SelectObject(Dc, Old);
    ReleaseDC(m_tree, Dc);
    TVITEMW Item = {};
    Item.mask = TVIF_HANDLE | TVIF_TEXT;
    Item.hItem = item;
    Item.pszText = Text.data();
    SendMessageW(m_tree, TVM_SETITEMW, 0, (LPARAM)&Item);
    Row->LabelFitted = TRUE;
}

// Force is for a changed column width, when labels already fitted no longer match it.
void CMyTreeView::FitVisibleLabels(BOOL force)
{
    for (auto Item = (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0); Item != NULL;
         Item = (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, (LPARAM)Item)) {
        PropertyRow* Row = GetRowOfItem(Item);
        if (Row != NULL && (force || !Row->LabelFitted))
            FitLabel(Item);
    }
}

// A NULL item means the top level. Without siblings only the first child is handled. Rows that are
// not visible keep LabelFitted unset, so a later call can still fit them.
void CMyTreeView::FitBranchLabels(HTREEITEM item, BOOL siblings, BOOL children)
{
    HTREEITEM First = item != NULL ? (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item)
                                   : (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    for (HTREEITEM At = First; At != NULL;
         At = siblings ? (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)At) : NULL) {
        PropertyRow* Row = GetRowOfItem(At);
        RECT Line;
        if (Row != NULL && !Row->LabelFitted && ItemRect(m_tree, At, FALSE, Line))
            FitLabel(At);
        if (children)
            FitBranchLabels(At, TRUE, TRUE);
    }
}

void CMyTreeView::ResetLabelFits()
{
    // Each entry is the first item of a chain of siblings, or NULL where an item has no children,
    // which the inner loop skips. The list replaces recursion.
    std::vector<HTREEITEM> Pending = {(HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)};
    while (!Pending.empty()) {
        HTREEITEM Item = Pending.back();
        Pending.pop_back();
        for (; Item != NULL; Item = (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)Item)) {
            RECT Line;
            PropertyRow* Row = GetRowOfItem(Item);
            // Only rows out of view are reset, to be fitted anew when they next appear; those in
            // view are refitted by FitVisibleLabels with force.
            if (Row != NULL && !ItemRect(m_tree, Item, FALSE, Line))
                Row->LabelFitted = FALSE;
            Pending.push_back((HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)Item));
        }
    }
}

void CMyTreeView::Paint()
{
    // The tree paints its labels first; the value column goes over it.
    CallWindowProcW(m_treeProc, m_tree, WM_PAINT, 0, 0);
    PAINTSTRUCT PaintInfo;
    HDC Dc = BeginPaint(m_tree, &PaintInfo);
    RECT Client;
    GetClientRect(m_tree, &Client);
    RECT Values = {m_labelWidth, 0, m_labelWidth + m_valueWidth, Client.bottom};
    HBRUSH Window = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(Dc, &Values, Window);
    LOGFONTW Face = {};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof Face, &Face);
    HFONT Normal = CreateFontIndirectW(&Face);
    Face.lfWeight = FW_BOLD;
    HFONT Bold = CreateFontIndirectW(&Face);
    HGDIOBJ Old = SelectObject(Dc, Normal);
    SetBkMode(Dc, TRANSPARENT);
    // The tree counts only lines that fit completely, so one more is added for a line cut off at
    // the bottom.
    int Lines = (int)SendMessageW(m_tree, TVM_GETVISIBLECOUNT, 0, 0) + 1;
    for (auto Item = (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0); Item != NULL && Lines-- > 0;
         Item = (HTREEITEM)SendMessageW(m_tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, (LPARAM)Item)) {
        PropertyRow* Row = GetRowOfItem(Item);
        RECT Line, Label;
        if (Row == NULL || !ItemRect(m_tree, Item, FALSE, Line) || !ItemRect(m_tree, Item, TRUE, Label))
            continue;
        SetTextColor(Dc, GetSysColor(Row->NoValue ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
        SelectObject(Dc, Row->ModifiedMark ? Bold : Normal);
        // Texts are centred on their line.
        TEXTMETRICW Metrics = {};
        GetTextMetricsW(Dc, &Metrics);
        int Top = Line.top + (Line.bottom - Line.top - Metrics.tmHeight) / 2;
        // A changed row shows its label and value in bold.
        if (Row->ModifiedMark) {
            // Bold text is wider than the normal font the label was fitted with, so the full text
            // is measured again.
            std::u16string Text = FittedText(Dc, Row->GetColumnText(0), m_labelWidth - Label.left);
            TextOutW(Dc, Label.left + 1, Top, Text.c_str(), (int)Text.size());
        }
        // The open editor shows the value of its row.
        std::u16string Value = Row->GetColumnText(1);
        if (Item != m_editingItem || m_editor == NULL)
            TextOutW(Dc, m_labelWidth + 2, Top, Value.c_str(), (int)Value.size());
    }
    // A font must not be deleted while it is selected, so the old one goes back first.
    SelectObject(Dc, Old);
    DeleteObject(Window);
    DeleteObject(Normal);
    DeleteObject(Bold);
    EndPaint(m_tree, &PaintInfo);
}
