// Text shapes the property models hand to display consumers: a date with
// its text for the user and its exact time stamp, and a list of texts in
// one block.
#pragma once

#include "com/com.h"

class LocalDateTimeText {
public:
    LocalDateTimeText() = default;
    LocalDateTimeText(const LocalDateTimeText&) = delete;
    LocalDateTimeText& operator=(const LocalDateTimeText&) = delete;
    ~LocalDateTimeText() { delete[] Buffer; }

    // The long date, a blank and the time in the user's locale; NULL when
    // the system formatting fails or the buffer cannot grow.
    const WCHAR* Format();

    static constexpr DWORD NoDate = 0x1;
    static constexpr DWORD NoTime = 0x2;

    DWORD Capacity = 0;
    DWORD Flags = 0;
    WCHAR* Buffer = NULL;
    SYSTEMTIME Time = {};
};

// The user text, a NUL, the FILETIME halves as "%lu:%lu" (high first) and a
// NUL, in one global block.
class DateDisplayValue {
public:
    DateDisplayValue() = default;
    DateDisplayValue(const DateDisplayValue&) = delete;
    DateDisplayValue& operator=(const DateDisplayValue&) = delete;
    ~DateDisplayValue() { Clear(); }

    // 0, or E_OUTOFMEMORY. A date of year 0 is unset: an empty user text.
    HRESULT Set(const SYSTEMTIME& date);
    void Clear();

    static constexpr DWORD BothParts = 0x20000;

    WCHAR* Text = NULL;
    DWORD Flags = 0;
};

// s0, NUL, the decimal sum of (length + 1) over s1.., NUL, then s1, NUL, ...:
// 1 with the block, 0 (and NULL) when it cannot be allocated.
int PackMultiString(const WCHAR* const* texts, int count, WCHAR** block);
