// What the dialog manager, the controls, the property sheet and the
// test's player share.
#pragma once

#include "windowint.h"

#include <deque>
#include <functional>

// An owned copy of a template: a modeless dialog outlives the record it
// was made from, and a dump reads the template after the dialog is gone.
class WinTemplateCopy {
public:
    explicit WinTemplateCopy(const WIN32_DIALOG_TEMPLATE& Source);
    WinTemplateCopy(const WinTemplateCopy&) = delete;
    WinTemplateCopy& operator=(const WinTemplateCopy&) = delete;
    const WIN32_DIALOG_TEMPLATE& Record() const { return Copy; }

private:
    LPCWSTR Keep(LPCWSTR Text);
    std::deque<std::u16string> Texts;
    std::vector<WIN32_DIALOG_ITEM> Items;
    WIN32_DIALOG_TEMPLATE Copy;
};

struct WinDialog : WinExtension {
    explicit WinDialog(const WIN32_DIALOG_TEMPLATE& Source) : Template(Source) {}
    WinTemplateCopy Template;
    bool Modal = false;
    bool Ended = false;
    INT_PTR Result = 0;
    WORD DefId = IDOK;
};

// Makes a dialog from a template: its window, its controls, WM_INITDIALOG.
// NULL with the last error set.
HWND Dlg_Create(HINSTANCE Instance, const WIN32_DIALOG_TEMPLATE* Template, HWND Parent, DLGPROC Proc,
                LPARAM Param, bool Modal);
// The same with the dialog's record made by the caller (a sheet's, which
// holds more), its template already in it.
HWND Dlg_CreateWith(std::shared_ptr<WinDialog> D, HINSTANCE Instance, HWND Parent, DLGPROC Proc, LPARAM Param);
// Runs a made dialog modally on this thread (its owner disabled meanwhile)
// and destroys it; EndDialog's result, or -1 when nobody answered it.
INT_PTR Dlg_RunModal(HWND Dialog, HWND Owner);
// Runs the messages waiting for this thread without blocking, each offered
// to IsDialogMessageW of Dialog first; false when WM_QUIT came (it is
// posted again).
bool Dlg_Pump(HWND Dialog);
// The controls of a control's group, in order: from the one with WS_GROUP
// at or before it to the one before the next WS_GROUP.
std::vector<HWND> Dlg_GroupOf(HWND Control);
// A dialog's template, NULL for a window that is no dialog.
const WIN32_DIALOG_TEMPLATE* Dlg_TemplateOf(HWND Dialog);

// The controls' window procedures.
LRESULT Ctl_StaticProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_ButtonProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// A push button that BCM_SETSHIELD marked.
bool Ctl_ButtonShowsShield(HWND Button);
LRESULT Ctl_EditProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_ComboBoxProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_ListBoxProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_ListViewProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_TreeViewProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_HeaderProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_UpDownProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_DatePickerProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// A tree item's text, as the tree gives it to its callers.
std::u16string Ctl_TreeItemText(HWND Tree, HTREEITEM Item);
LRESULT Ctl_TabProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT Ctl_ProgressProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// A control tells its parent: WM_COMMAND with the notification code, or
// WM_NOTIFY with the header's sender fields filled in (the parent's answer).
void Ctl_Command(HWND Control, WORD Code);
LRESULT Ctl_Notify(HWND Control, NMHDR* Header);
// The class a control was made of, folded ("BUTTON", "SYSLISTVIEW32", ...).
std::u16string Ctl_ClassOf(HWND Control);

// The property sheet's current page, NULL for a window that is no sheet.
HWND Sheet_CurrentPage(HWND Sheet);

// The test's player (player.cpp). A modal dialog with nothing left to do
// asks it to act: true when a step ran.
bool Player_Act(HWND Dialog);
// A modal dialog no step answered: recorded with its dump.
void Player_Unanswered(HWND Dialog);
// Whether a step waits for a window of this caption (message boxes).
bool Player_HasStepFor(const std::u16string& Caption);
// The menu item text the next popup menu is to choose; false when the test
// queued no choice, Text empty when it dismisses the menu.
// The variable naming a program's menu script (win32player.h).
constexpr char Win32_MenuScriptVariable[] = "PLV_MENU_SCRIPT";
bool Player_TakeMenuChoice(std::u16string& Text);
// What a dialog shows: its template and each control's state, one line each.
std::string Player_Dump(HWND Dialog);
// The steps and menu choices never used, one line each; the queue empties.
std::string Player_TakeLeftovers();
// A failure of the boxes, dialogs or menus the test plays (msgbox.cpp).
void Win32_RecordUiFailure(const std::string& Line);

// What a person does to a list-like control that no message of the
// control's own does with the notifications a person causes: choose item
// wParam (combo box, list box, tab, list view, tree view: an HTREEITEM), or
// set the check box of list-view item wParam to lParam. FALSE when the
// control has no such item.
#define WIN32_USER_CHOOSE 0x7F00
#define WIN32_USER_CHECKITEM 0x7F01
// A list view: a click (lParam bit 16 a double click, bit 17 on the state
// image) on the cell of row wParam and column LOWORD(lParam), with the
// cursor moved there; a label edit of row wParam typed (lParam the text,
// NULL for Escape); a drag of row wParam started (lParam TRUE: the right
// button).
#define WIN32_USER_CLICKCELL 0x7F02
#define WIN32_USER_EDITLABEL 0x7F03
#define WIN32_USER_BEGINDRAG 0x7F04
#define WIN32_CLICK_DOUBLE 0x10000
#define WIN32_CLICK_STATEIMAGE 0x20000
