/*
 * Converts a local OLE date to UTC text through SYSTEMTIME and LvsupGMT2, writing the caller's
 * text only after each step has succeeded.
 */
#include "gateway/objects/searchdate.h"

#include "support/gmttime.h"

bool FormatSearchDate(DATE date, bool isoForm, bool toBound, std::u16string& text)
{
    SYSTEMTIME Local;
    if (!VariantTimeToSystemTime(date, &Local))
        return false;
    // The bound is moved while the time is still local, so it is the local day that is filled.
    if (toBound && Local.wHour == 0 && Local.wMinute == 0 && Local.wSecond == 0) {
        Local.wHour = 23;
        Local.wMinute = 59;
        Local.wSecond = 59;
    }
    LvsupGMT2 Time;
    if (!Time.SetLocal(&Local) || !Time.ComputeDayOfWeek())
        return false;
    WCHAR Buffer[128];
    if (!Time.Format(Buffer, 128, isoForm ? FALSE : TRUE))
        return false;
    text = Buffer;
    return true;
}
