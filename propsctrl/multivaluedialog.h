// The multi-value dialog of the property tree: the values of a row that
// holds several, one list item each, edited in place by the row type's own
// editor over the item (or over the new-value slot below the last one), a
// value removed through the item's context menu. OK, Cancel or a click
// elsewhere closes it; it reports to the tree window
// (TreeMessageMultiValueClosed, wParam 1 for OK, 2 otherwise), which takes
// the values and destroys it.
#pragma once

#include "propsctrl/longtextdialog.h"
#include "propsctrl/mytreeview.h"

#include <vector>

constexpr UINT MultiValueDialogTemplate = 4696;
constexpr int MultiValueList = 202;
constexpr UINT TreeMessageMultiValueClosed = WM_USER + 102;
// The list's right click, posted to the dialog: wParam the item, lParam the
// click's screen position.
constexpr UINT MultiValueMessageItemMenu = WM_USER + 103;
constexpr UINT RemoveValueCommand = 0x8640;
// The index of the new-value slot after the last value.
constexpr int NewValueSlot = -1;

class MultiValueDialogState : public ValueEditorHost {
public:
    MultiValueDialogState(HWND tree, PropertyRow* row, DWORD mode);
    ~MultiValueDialogState() override;
    MultiValueDialogState(const MultiValueDialogState&) = delete;
    MultiValueDialogState& operator=(const MultiValueDialogState&) = delete;

    // Down and Enter move the list editor to the next item (from the last
    // to the new-value slot), Up to the one before; each commits first.
    BOOL OnEditorKey(WPARAM key) override;
    BOOL TakesEnter() const override { return TRUE; }

    // The list editor over item index, or over the new-value slot.
    void OpenListEditor(int index);
    // The list editor's value into its item, or a new item from the slot:
    // 1, or 0 when it is outside the row's range (the message shown).
    int CommitListEditor();
    void RemoveListValue(int index);
    void DestroyListEditor();
    // The list's values in order (the dialog's result after OK).
    void TakeResults();

    HWND Tree;
    PropertyRow* Row;
    BOOL Active = FALSE;
    HWND Dialog = NULL;
    HWND List = NULL;
    UINT NextId = 400;
    int EditedIndex = NewValueSlot;
    PopupLayout Layout;
    WNDPROC ListProc = NULL;
    std::vector<VARIANT> Results;
};

// The dialog for the row below the cell (the tree window's client
// coordinates); NULL when it cannot be made. The state is the caller's and
// must live as long as the dialog.
HWND OpenMultiValueDialog(HWND tree, const RECT& cell, MultiValueDialogState* state);
INT_PTR MultiValueDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
