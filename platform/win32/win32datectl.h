// The date and time picker: one SYSTEMTIME shown in the locale's short
// date (or, with DTS_TIMEFORMAT, its time) as the window's text, within a
// range, and with DTS_SHOWNONE a check box for "no value". Included by
// win32comctl.h.
//
// A person types the fields in the order the text shows them, any
// character but a digit passing to the next field (Backspace starts
// afresh); once every field is there and they make a time inside the range
// the value takes them and the parent hears DTN_DATETIMECHANGE. Space, or
// a click on the check box at the left end, switches "no value"; that too
// is told. Values set by the program are not told.
#pragma once

#define DATETIMEPICK_CLASSW u"SysDateTimePick32"
#define ICC_DATE_CLASSES 0x00000100
#define DTS_UPDOWN 0x0001
#define DTS_SHOWNONE 0x0002
#define DTS_SHORTDATEFORMAT 0x0000
#define DTS_LONGDATEFORMAT 0x0004
#define DTS_SHORTDATECENTURYFORMAT 0x000C
#define DTS_TIMEFORMAT 0x0009
#define DTS_RIGHTALIGN 0x0020
#define DTM_FIRST 0x1000
#define DTM_GETSYSTEMTIME (DTM_FIRST + 1)
#define DTM_SETSYSTEMTIME (DTM_FIRST + 2)
#define DTM_GETRANGE (DTM_FIRST + 3)
#define DTM_SETRANGE (DTM_FIRST + 4)
#define GDT_ERROR (-1)
#define GDT_VALID 0
#define GDT_NONE 1
#define GDTR_MIN 0x0001
#define GDTR_MAX 0x0002
#define DTN_FIRST2 (-753)
#define DTN_DATETIMECHANGE (DTN_FIRST2 - 6)
typedef struct tagNMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;    // GDT_VALID or GDT_NONE
    SYSTEMTIME st;
} NMDATETIMECHANGE, *LPNMDATETIMECHANGE;
