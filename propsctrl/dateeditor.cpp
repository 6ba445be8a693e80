/*
 * Creates, reads and keeps in step the one or two date pickers that edit a date value. Creation
 * converts the stored date for display and remembers its two parts in the row; reading joins the
 * pickers again and converts back according to the editor kind set at creation. Between the two,
 * each change notice updates the remembered part and passes the "no value" state on to the other
 * picker.
 */
#include "propsctrl/dateeditor.h"

#include "propsctrl/valueeditor.h"

#include "support/gmttime.h"

namespace {

// The third field of a SYSTEMTIME is the weekday, so these are 1 January 1753 and 2 January 3000,
// lowest first as DTM_SETRANGE expects.
const SYSTEMTIME PickerRange[2] = {{1753, 1, 0, 1, 0, 0, 0, 0}, {3000, 1, 0, 2, 0, 0, 0, 0}};

HWND MakePicker(ValueEditorHost* tree, HWND parent, UINT id, DWORD style, const RECT& place)
{
    HWND Picker = CreateValueEditorWindow(tree, parent, id, DATETIMEPICK_CLASSW, style | DTS_RIGHTALIGN, place);
    if (Picker != NULL)
        SendMessageW(Picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, (LPARAM)PickerRange);
    return Picker;
}

void ShowNone(HWND picker)
{
    if (picker != NULL)
        SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_NONE, 0);
}

void ShowTime(HWND picker, const SYSTEMTIME& time)
{
    if (picker != NULL)
        SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&time);
}

SYSTEMTIME DateOnly(SYSTEMTIME time)
{
    time.wHour = time.wMinute = time.wSecond = time.wMilliseconds = 0;
    return time;
}

}  // namespace

HWND CreateDateEditors(ValueEditorHost* tree, HWND parent, UINT id, LONG typeNumber, const RECT& cell,
                       const VARIANT& start, HWND* time)
{
    *time = NULL;
    PropertyRow* Row = tree->m_currentRow;
    RECT Place = {cell.left, cell.top - 2, cell.right, cell.bottom + 2};
    HWND Date;
    if (typeNumber == PropertyTypeDate) {
        // The right picker takes the odd pixel: a cell 201 wide gives 100 to the date and 101 to
        // the time.
        int Half = (Place.right - Place.left) / 2;
        RECT Left = {Place.left, Place.top, Place.left + Half, Place.bottom};
        RECT Right = {Place.left + Half, Place.top, Place.right, Place.bottom};
        Date = MakePicker(tree, parent, id, DTS_SHORTDATECENTURYFORMAT | DTS_SHOWNONE, Left);
        if (Date != NULL)
            *time = MakePicker(tree, parent, id + 1, DTS_TIMEFORMAT | DTS_SHOWNONE, Right);
    } else {
        Date = MakePicker(tree, parent, id, DTS_SHORTDATEFORMAT, Place);
    }
    if (Date == NULL)
        return NULL;
    tree->m_kind = typeNumber == 15 ? EditorDateLocal : EditorDateGmt;
    // Dates are kept in GMT and shown in local time, but for type 15.
    DATE Shown = start.vt == VT_DATE ? start.date : 0.0;
    if (Shown != 0.0 && tree->m_kind == EditorDateGmt)
        Shown = LvsupGMTVariantTime(Shown).ToVariantTime();
    SYSTEMTIME Local;
    // m_notify is off only while the pickers are being filled.
    tree->m_notify = FALSE;
    if (Shown == 0.0 || !VariantTimeToSystemTime(Shown, &Local)) {
        ShowNone(Date);
        ShowNone(*time);
    } else {
        // Both parts are remembered now, so that OnDateEditorChange can bring back the stored time
        // or date after "no value" was switched on and off.
        Row->LastTimePart = Local;
        Row->LastDatePart = DateOnly(Local);
        ShowTime(Date, Row->LastDatePart);
        ShowTime(*time, Local);
    }
    tree->m_notify = TRUE;
    return Date;
}

void ReadDateEditors(const ValueEditorHost* tree, VARIANT* out)
{
    SYSTEMTIME Day, Clock = {};
    if (SendMessageW(tree->EditorWindow(), DTM_GETSYSTEMTIME, 0, (LPARAM)&Day) != GDT_VALID) {
        out->vt = VT_DATE;
        out->date = 0.0;
        return;
    }
    // Only the clock fields are taken over, since the day the time picker carries may differ. With
    // 5 March in one and 14:30 in the other the result is 5 March, 14:30.
    if (tree->SecondWindow() != NULL && SendMessageW(tree->SecondWindow(), DTM_GETSYSTEMTIME, 0, (LPARAM)&Clock) == GDT_VALID) {
        Day.wHour = Clock.wHour;
        Day.wMinute = Clock.wMinute;
        Day.wSecond = Clock.wSecond;
        Day.wMilliseconds = Clock.wMilliseconds;
    } else {
        Day = DateOnly(Day);
    }
    DATE Value = 0.0;
    if (tree->Kind() == EditorDateGmt) {
        LvsupGMTFromLocal Utc(Day);
        if (!Utc.Converted())
            return;
        Value = Utc.ToUtcVariantTime();
    } else if (!SystemTimeToVariantTime(&Day, &Value)) {
        return;
    }
    out->vt = VT_DATE;
    out->date = Value;
}

void OnDateEditorChange(ValueEditorHost* tree, PropertyRow& row, const NMDATETIMECHANGE& change)
{
    HWND Date = tree->EditorWindow(), Time = tree->SecondWindow();
    bool FromDate = change.nmhdr.hwndFrom == Date;
    HWND Other = FromDate ? Time : Date;
    if (change.dwFlags != GDT_VALID) {
        ShowNone(Other);
        return;
    }
    (FromDate ? row.LastDatePart : row.LastTimePart) = change.st;
    // The other picker is filled only if it shows "no value"; one that already shows a value keeps
    // it.
    SYSTEMTIME Ignored;
    if (Other == NULL || SendMessageW(Other, DTM_GETSYSTEMTIME, 0, (LPARAM)&Ignored) != GDT_NONE)
        return;
    SYSTEMTIME Part = FromDate ? row.LastTimePart : row.LastDatePart;
    // Year 0 means that no part was remembered for this row yet, so the current local date or time
    // stands in.
    if (Part.wYear == 0) {
        GetLocalTime(&Part);
        if (Other == Date)
            Part = DateOnly(Part);
    }
    ShowTime(Other, Part);
}
