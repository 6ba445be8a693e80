// The date editors of the property tree: a date picker, with a time picker
// beside it for date-and-time rows, each remembering the part it last
// showed in the row, so that switching "no value" off in one brings the
// other back.
#pragma once

#include "propsctrl/mytreeview.h"
#include "propsctrl/propertyrow.h"

// The pickers of a date row of the type number (8: date and time, both
// with a "no value" box; 15: a date kept as shown; 16: a date) over the
// cell, filled from start (a VT_DATE; 0.0 or none: no value). Sets the
// editor kind; the time picker, when there is one, into *time.
HWND CreateDateEditors(ValueEditorHost* tree, HWND parent, UINT id, LONG typeNumber, const RECT& cell,
                       const VARIANT& start, HWND* time);
// The pickers' value into out: VT_DATE 0.0 for no value, else the date
// with the time picker's time (midnight without one), turned into GMT for
// EditorDateGmt; nothing when that conversion fails.
void ReadDateEditors(const ValueEditorHost* tree, VARIANT* out);
// A picker of the open editor changed (DTN_DATETIMECHANGE): the part it
// now shows is remembered and the other picker follows its "no value".
void OnDateEditorChange(ValueEditorHost* tree, PropertyRow& row, const NMDATETIMECHANGE& change);
