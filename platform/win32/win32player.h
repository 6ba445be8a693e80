// The user a test plays: it waits for the dialogs, sheets, message boxes
// and popup menus a program shows, reads them and acts on them as a person
// would, through the messages Windows would send. Test code only.
//
// A test queues steps before the program shows anything. A modal dialog
// (or sheet, or message box no scripted answer fits) that has nothing left
// to do takes the first queued step whose caption fits and runs it on the
// dialog's own thread; a dialog no step fits ends at once, recorded with a
// dump of its template and controls, and Win32Test_TakeMessageBoxFailures
// (which the fixture reads after every test) reports it, as it reports a
// step never used.
//
// A program a test runs reads its steps from the file PLV_DIALOG_SCRIPT
// names, one step per line (UTF-8; empty lines and lines starting with '#'
// are skipped): the caption the step fits, then tab-separated actions, each
// "press ID", "check ID", "uncheck ID", "key VK", "type ID TEXT",
// "choose ID TEXT" or "close" (ids and keys in decimal or 0x hex). Each
// step it takes is appended to the file's ".log" sibling as
// "STEP <script caption><TAB><dialog caption>".
//
// Its popup menus take their choices, after the test's own, from the file
// PLV_MENU_SCRIPT names: one choice per line, the texts of a submenu's
// caption and item joined by '\' (empty lines and lines starting
// with '#' are skipped).
// Each menu shown is appended to that file's ".log" sibling as
// "MENU <choice>" and its items, one per line.
#pragma once

#include "win32.h"

#include <functional>
#include <string>
#include <vector>

// A dialog (or property sheet, with its current page) as a person sees it.
// Controls are named by id; on a sheet the current page's controls come
// first, then the sheet's own (its buttons: IDOK, IDCANCEL, Apply 0x3021,
// Back 0x3023, Next 0x3024, Finish 0x3025). An action that a person could
// not do (a control that is missing, disabled or hidden, an item that is
// not there) fails the test with the dialog's dump and does nothing.
class Win32TestDialog {
public:
    explicit Win32TestDialog(HWND Dialog) : m_dialog(Dialog) {}

    HWND Window() const { return m_dialog; }
    // The sheet's current page, the dialog itself for a dialog.
    HWND Page() const;
    std::u16string Caption() const;
    // The template the dialog was made from (the current page's on a
    // sheet), and its id.
    const WIN32_DIALOG_TEMPLATE* Template() const;
    WORD TemplateId() const;
    HWND Control(int Id) const;
    bool Has(int Id) const { return Control(Id) != nullptr; }
    bool Enabled(int Id) const;
    bool Visible(int Id) const;
    // The control's text: an edit's, a button's label, a combo box's
    // selection or typed text.
    std::u16string Text(int Id) const;
    // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE; a date picker's
    // "no value" box is unchecked while it holds no value.
    UINT Checked(int Id) const;
    // The items of a combo box, list box, tab or tree (depth first), or the
    // first column of a list view.
    std::vector<std::u16string> Items(int Id) const;
    // A list view's rows, each the item's text and its sub-items'.
    std::vector<std::vector<std::u16string>> Rows(int Id) const;
    // A list view's column headers.
    std::vector<std::u16string> Columns(int Id) const;
    // The index of the selected item (combo box, list box, tab, list view),
    // -1 for none.
    int Selected(int Id) const;
    // Whether a list view's item has its check box checked.
    bool ItemChecked(int Id, int Index) const;

    // Focuses the control, selects its text and types Text in its place,
    // one character at a time (an empty Text clears the field).
    void Type(int Id, const std::u16string& Text);
    // Presses a button (or a static with SS_NOTIFY).
    void Press(int Id);
    // Clicks a check box, radio button or date picker's "no value" box
    // until it shows State.
    void Check(int Id, UINT State = BST_CHECKED);
    // Picks the item with this text (exactly, case ignored) in a combo box,
    // list box, tab, list view (first column) or tree view.
    void Choose(int Id, const std::u16string& Item);
    void ChooseIndex(int Id, int Index);
    // Sets a list view item's check box.
    void CheckItem(int Id, int Index, bool Checked);
    // Clicks (or double-clicks) a list view's cell, or the row's state
    // image, with the cursor moved there; the row is selected alone.
    void ClickCell(int Id, int Row, int Column, bool Double = false, bool StateImage = false);
    // Clicks the cell, then edits the row's label there: Text typed and
    // Enter, or Escape for NULL.
    void EditLabel(int Id, int Row, int Column, const WCHAR* Text);
    // Starts dragging a list view's row with the left (or right) button.
    void Drag(int Id, int Row, bool RightButton = false);
    // A key pressed in the focused control: VK_RETURN, VK_ESCAPE, VK_TAB, ...
    void Key(WPARAM VirtualKey);
    // Closes the dialog from its title bar.
    void Close();
    // Runs what the actions left waiting in the thread's queue.
    void Settle();
    // EndDialog was called (or the window is gone): a modal loop ends.
    bool Ended() const;

    std::string Dump() const;
    // The HTML picture of the dialog (tools/uishot renders it), with a copy
    // in the build's snapshots folder for the gallery of every dialog.
    bool Snapshot(const std::string& File) const;

private:
    HWND Find(int Id, bool Usable) const;
    HWND m_dialog;
};

// Queues a step for the next dialog, sheet or message box whose caption
// contains CaptionContains (NULL: any).
void Win32Test_Play(std::function<void(Win32TestDialog&)> Step, LPCWSTR CaptionContains = nullptr);
// The next popup menu shown chooses the item with this text (the '&' of
// its mnemonic left out; "File\\Open" goes through a submenu); NULL
// dismisses it.
void Win32Test_ChooseMenuItem(LPCWSTR Text);
// Every popup menu tracked since the platform reset, as a person saw it when
// it opened: a line per item, its text in quotes, its command, "disabled",
// "checked" and "bitmap" as they apply, a submenu's items indented below it
// and "----" for a separator.
std::vector<std::string> Win32Test_MenusShown();
// Writes an HTML snapshot of a dialog (also a page or a modeless one), or
// of a window made without a template: its frame, its controls, the text
// it drew and its scroll bars.
bool Win32Test_Snapshot(HWND Dialog, const std::string& File);
// Writes an HTML snapshot of a popup menu as it shows opened, each
// submenu opened beside it, with a copy for the gallery.
bool Win32Test_MenuSnapshot(HMENU Menu, const std::string& File);
