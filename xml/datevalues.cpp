/*
 * Formats dates in the user's locale and packs texts into single global memory blocks.
 * DateDisplayValue::Set takes the readable part from LocalDateTimeText and puts the exact stamp
 * behind it, while PackMultiString works on its own. Both kinds of block rely on GPTR zeroing the
 * memory, so the copies leave the terminators out.
 */
#include "xml/datevalues.h"

#include "support/texthelpers.h"
#include "win32/win32nls.h"

#include <new>

const WCHAR* LocalDateTimeText::Format()
{
    int DateChars = 0, TimeChars = 0;
    if (!(Flags & NoDate)) {
        // A buffer length of 0 asks for the needed size, which includes the terminating NUL.
        DateChars = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &Time, NULL, NULL, 0);
        if (DateChars == 0)
            return NULL;
    }
    if (!(Flags & NoTime)) {
        TimeChars = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Time, NULL, NULL, 0);
        if (TimeChars == 0)
            return NULL;
    }
    DWORD Needed = (DWORD)(DateChars + TimeChars);
    // The buffer is kept between calls and replaced when it is too small, so a pointer from an
    // earlier call does not survive the next one.
    if (Needed > Capacity) {
        delete[] Buffer;
        Buffer = new (std::nothrow) WCHAR[Needed];
        Capacity = Buffer != NULL ? Needed : 0;
        if (Buffer == NULL)
            return NULL;
    }
    Buffer[0] = 0;
    if (DateChars > 0 && GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &Time, NULL, Buffer, DateChars) == 0)
        return NULL;
    if (TimeChars > 0) {
        WCHAR* At = Buffer + (DateChars > 0 ? DateChars : 0);
        if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Time, NULL, At, TimeChars) == 0)
            return NULL;
        // The date's NUL becomes the blank: a date of 10 characters gives DateChars 11, the time
        // starts at index 11 and index 10 is overwritten.
        if (DateChars > 0)
            At[-1] = u' ';
    }
    return Buffer;
}

void DateDisplayValue::Clear()
{
    if (Text != NULL)
        GlobalFree(Text);
    Text = NULL;
    Flags = 0;
}

HRESULT DateDisplayValue::Set(const SYSTEMTIME& date)
{
    Clear();
    const WCHAR* UserText = u"";
    FILETIME Stamp = {0, 0};
    LocalDateTimeText Local;
    if (date.wYear != 0) {
        Local.Time = date;
        UserText = Local.Format();
        if (UserText == NULL)
            UserText = u"";
        SystemTimeToFileTime(&date, &Stamp);
    }
    WCHAR StampText[24];
    WString_FormatBuffer(StampText, 24, u"%lu:%lu", Stamp.dwHighDateTime, Stamp.dwLowDateTime);
    SIZE_T UserChars = wcslen(UserText), StampChars = wcslen(StampText);
    // The extra 2 are the NULs behind the two parts. An unset date gives an empty text followed by
    // "0:0".
    Text = (WCHAR*)GlobalAlloc(GPTR, (UserChars + StampChars + 2) * sizeof(WCHAR));
    if (Text == NULL)
        return E_OUTOFMEMORY;
    memcpy(Text, UserText, UserChars * sizeof(WCHAR));
    memcpy(Text + UserChars + 1, StampText, StampChars * sizeof(WCHAR));
    Flags = BothParts;
    return 0;
}

int PackMultiString(const WCHAR* const* texts, int count, WCHAR** block)
{
    *block = NULL;
    auto Text = [&](int i) { return texts[i] != NULL ? texts[i] : u""; };
    SIZE_T Tail = 0;
    for (int i = 1; i < count; i++)
        Tail += wcslen(Text(i)) + 1;
    WCHAR Number[24];
    WString_FormatBuffer(Number, 24, u"%I64u", (ULONGLONG)Tail);
    SIZE_T First = count > 0 ? wcslen(Text(0)) : 0, Digits = wcslen(Number);
    // For "ab", "cde" and "f" the tail is 4 + 2 = 6, and 2 + 1 + 6 + 2 = 11 characters hold "ab",
    // "6", "cde" and "f" with their NULs. A count of 0 gives an empty text and "0".
    WCHAR* Out = (WCHAR*)GlobalAlloc(GPTR, (First + Digits + Tail + 2) * sizeof(WCHAR));
    if (Out == NULL)
        return 0;
    WCHAR* At = Out;
    if (count > 0)
        memcpy(At, Text(0), First * sizeof(WCHAR));
    At += First + 1;
    memcpy(At, Number, Digits * sizeof(WCHAR));
    At += Digits + 1;
    for (int i = 1; i < count; i++) {
        SIZE_T Chars = wcslen(Text(i));
        memcpy(At, Text(i), Chars * sizeof(WCHAR));
        At += Chars + 1;
    }
    *block = Out;
    return 1;
}
