// The long-text dialog of the property tree: a text row's whole text in a
// field of many lines, in a small modeless dialog below the value cell.
// OK, Cancel or a click elsewhere closes it; it reports to the tree window
// (TreeMessageLongTextClosed, wParam 1 for OK, 2 otherwise), which takes
// the text and destroys it.
#pragma once

#include "win32/win32.h"

#include <string>

constexpr UINT LongTextDialogTemplate = 4694;
constexpr int LongTextField = 201;
constexpr UINT TreeMessageLongTextClosed = WM_USER + 100;
constexpr WPARAM DialogClosedOk = 1;
constexpr WPARAM DialogClosedCancel = 2;

// The layout of the two popup dialogs: the field (text or list) keeps its
// margins to the client area's edges, and each button (OK, then Cancel)
// its top-left corner's distance from the bottom-right one.
struct PopupLayout {
    RECT FieldMargins = {};
    POINT ButtonOffsets[2] = {};

    void Record(HWND dialog, HWND field);
    // The field and buttons in a client area of the size.
    void Apply(HWND dialog, HWND field, int width, int height) const;
};

struct LongTextDialogState {
    BOOL Active = FALSE;
    HWND Field = NULL;
    HWND Tree = NULL;
    PopupLayout Layout;
    std::u16string Text;
};

// The dialog for the tree window's text, placed below the cell (the tree
// window's client coordinates); NULL when it cannot be made. The state is
// the caller's and must live as long as the dialog.
HWND OpenLongTextDialog(HWND tree, const RECT& cell, LongTextDialogState* state);
INT_PTR LongTextDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Places a dialog below the value cell; wider when the cell is wider.
void PlaceBelowCell(HWND dialog, HWND tree, const RECT& cell);
