// One property value text as the item-record builder receives it from the
// gateway: the first value, NUL and, when the flags word says so, a decimal
// character count, NUL and further values each ended by NUL (the count
// takes in their terminators). Also the principal handle forms "user-7"
// and "group-9".
#pragma once

#include "support/objlist.h"

// Flags word of a value.
constexpr DWORD ValueFlagsMoreValues = 0x0000FFFF;
constexpr DWORD ValueFlagsMultiValued = 0x00010000;
constexpr DWORD ValueFlagsFileTimeAfterText = 0x00020000;
constexpr DWORD ValueFlagsIsoDate = 0x00080000;
constexpr DWORD ValueFlagsHttpDate = 0x00100000;

struct PropertyValueText {
    const WCHAR* Text;    // not owned
    DWORD Flags;

    // The number of "group-N" (or "user-N"; prefix without case, N an
    // optional sign and digits), or of a bare number when the flags word is
    // not 0; else -1.
    int GroupId() const;
    int UserId() const;
    // Adds every value to the list: E_UNEXPECTED without text, E_OUTOFMEMORY.
    HRESULT SplitValues(TStringList& list) const;
};
