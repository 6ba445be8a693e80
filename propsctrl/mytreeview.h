// The tree window of the properties control: the system tree view,
// subclassed, as a two-column property grid. The tree draws the indented
// labels of column 0; this object paints the value column, keeps the
// labels cut to column 0, places one in-place editor over the value cell
// of the selected row and commits edited values into the row, telling the
// control window of each committed change (PropsMessageModified).
#pragma once

#include "propsctrl/longtextdialog.h"
#include "propsctrl/propertyrow.h"

class MultiValueDialogState;

#include "win32/win32.h"

#include <memory>
#include <string>
#include <vector>

// Editor kinds (the value an editor gives in valueeditor.h).
enum EditorKind : int {
    EditorNone = 0,
    EditorBoolean = 1,
    EditorDateGmt = 2,
    EditorDateLocal = 3,
    EditorText = 4,
    EditorReal = 5,
    EditorInteger = 6,
    EditorMenu = 7,
    EditorLongText = 8,
    EditorMultiValue = 9,
    EditorMultiSelect = 10,
};

// The tree window's private message to itself: focus the editor and
// select its whole text.
constexpr UINT TreeMessageFocusEditor = WM_USER + 101;

// What an in-place editor works for: the tree window, or the list of the
// multi-value dialog. It holds the open editor, its second window (spin
// button or time picker) and their kind, and hears the editor's keys.
class ValueEditorHost {
public:
    virtual ~ValueEditorHost() = default;
    // Up, Down or Enter pressed in the editor: TRUE when the host took it.
    virtual BOOL OnEditorKey(WPARAM key) = 0;
    // Whether the editor keeps Enter from its dialog for OnEditorKey.
    virtual BOOL TakesEnter() const { return FALSE; }
    // A click (or, for a long text, a character) in an editor whose value
    // is edited in a dialog.
    virtual void OpenEditorDialog() {}
    // The values of the open multi-value dialog, NULL without one.
    virtual const std::vector<VARIANT>* MultiValueResults() const { return NULL; }

    DWORD Mode() const { return m_mode; }
    HWND EditorWindow() const { return m_editor; }
    HWND SecondWindow() const { return m_second; }
    EditorKind Kind() const { return m_kind; }

    // For the editor factory (valueeditor.cpp).
    EditorKind m_kind = EditorNone;
    PropertyRow* m_currentRow = NULL;
    BOOL m_notify = TRUE;
    std::u16string m_longText;

protected:
    DWORD m_mode = 0;
    HWND m_editor = NULL;
    HWND m_second = NULL;    // the editor's spin button or time picker
};

class CMyTreeView : public ValueEditorHost {
public:
    CMyTreeView();
    virtual ~CMyTreeView();
    CMyTreeView(const CMyTreeView&) = delete;
    CMyTreeView& operator=(const CMyTreeView&) = delete;

    // Binds the object to the tree window, whose messages it then sees first.
    void Attach(HWND tree, HWND control, DWORD mode);
    // Closes the editor and gives the tree window its own procedure back.
    void Detach();
    void SetMode(DWORD mode) { m_mode = mode; }

    HTREEITEM InsertRow(TVINSERTSTRUCTW* insert);
    void SetRowHelpText(HTREEITEM item, const WCHAR* text);
    // Column 0 (labels) or 1 (values); -1 for any other column.
    void SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    void SetTotalWidth(int width) { m_totalWidth = width; }
    void SelectRow(HTREEITEM item);
    void OnSelectionChanged(HTREEITEM item);
    void ColumnsResized(int valueWidth);
    void FitVisibleLabels(BOOL force);
    void FitBranchLabels(HTREEITEM item, BOOL siblings, BOOL children);
    void TreeResized();
    void ResetLabelFits();
    // The open editor's value into its row: 1, or 0 when it is out of range
    // (the range message shown, the editor left open).
    int CommitEdit();
    PropertyRow* GetRowOfItem(HTREEITEM item) const;
    // The long-text or multi-value dialog of the editing row below its
    // cell; the row becomes editable while it is open, unless it is
    // read-only.
    void OpenEditorDialog() override;
    BOOL OnEditorKey(WPARAM key) override;

    HWND Window() const { return m_tree; }
    HTREEITEM EditingItem() const { return m_editingItem; }
    const std::vector<VARIANT>* MultiValueResults() const override;

private:
    static LRESULT TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void ShowEditor(HTREEITEM item);
    void DestroyEditor();
    // The value cell of an item's line; FALSE when the item is not visible.
    BOOL ValueCell(HTREEITEM item, RECT& cell) const;
    void FitLabel(HTREEITEM item);
    void Paint();
    LRESULT OnLeftButtonDown(WPARAM wParam, LPARAM lParam);
    void OnLongTextClosed(WPARAM how);
    void OnMultiValueClosed(WPARAM how);
    // The dialog's placement: the value cell of the editing row.
    BOOL DialogCell(PropertyRow*& row, RECT& cell);
    LRESULT OnSpin(NMUPDOWN* step);
    // The editor and its time picker over the cell, each half its width.
    void PlaceDateEditors(const RECT& cell, int width);
    void PostModified();

    HWND m_tree = NULL;
    HWND m_control = NULL;
    WNDPROC m_treeProc = NULL;
    HTREEITEM m_editingItem = NULL;
    UINT m_nextId = 300;
    HWND m_longTextDialog = NULL;
    std::unique_ptr<LongTextDialogState> m_longTextState;
    HWND m_multiValueDialog = NULL;
    std::unique_ptr<MultiValueDialogState> m_multiValueState;
    int m_valueWidth = 0;
    int m_labelWidth = 0;
    int m_totalWidth = 0;
};
