// The in-place editors of the property tree: which editor a row gets, how
// it is filled from the row's value, how its value is read back and held
// against the row's limits, and the texts of a row's values.
#pragma once

#include "propsctrl/mytreeview.h"
#include "propsctrl/propertyrow.h"

#include <string>

// The editor for a row of the type number over the value cell, a child of
// parent with the control id; NULL when the type has none. Sets the tree
// window's editor kind and current row. A number editor gets a spin button
// as its second window (id + 1), handed out in second, and a date-and-time
// row its time picker.
// With start, the editor of that one value of the row (a list editor of
// the multi-value dialog; VT_EMPTY for a new value).
HWND CreateValueEditor(ValueEditorHost* tree, HWND parent, UINT id, LONG typeNumber, const RECT& cell, HWND* second,
                       const VARIANT* start = NULL);
// One editor window of the class at place, as every editor is made: a
// client-edged child in the default GUI font that knows the tree window and
// passes Up and Down to it.
HWND CreateValueEditorWindow(ValueEditorHost* tree, HWND parent, UINT id, const WCHAR* className, DWORD style,
                             const RECT& place);
// The text of a real-number editor after one step of its spin button: up
// (delta < 0) adds 0.1; down cuts the value to one decimal, or takes 0.1
// off when it has none more; a real limit of the row bounds the step.
std::u16string RealSpinText(const WCHAR* text, int delta, const PropertyRow& row);
// The value the open editor gives into out (left empty for none): 1 when
// it may be stored, 0 when it is outside the row's range.
int ReadEditorValue(ValueEditorHost* tree, const PropertyRow& row, VARIANT* out);
// The range message for the row's label and limits, owned by owner.
void ShowRangeMessage(const PropertyRow& row, HWND owner, const VARIANT& value);
// The label of the row's choice the value names (a boolean 0 or 1, a text
// or number the index): S_OK; E_INVALIDARG for a value of another kind.
HRESULT ChoiceLabelOfValue(const VARIANT& value, const PropertyRow& row, std::u16string* out);
// The text of one of a row's values in the multi-value dialog: a boolean
// or menu row's choice label (the value a boolean, a number or a decimal
// text), else the value's text; E_INVALIDARG for a choice value of
// another kind.
HRESULT ListValueText(const VARIANT& value, const PropertyRow& row, std::u16string* out);
// A row's value as its value column shows it: choice labels for boolean
// and menu rows (joined with ", " for several), else the value's text.
std::u16string FormatRowValueText(const VARIANT& value, const PropertyRow& row);
