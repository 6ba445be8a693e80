/*
 * Copies a NUL-terminated UTF-16 text out of a byte record, changing the output only when the
 * terminator is found within the limit.
 */
#include "console/recordtext.h"

#include <cstring>

bool RecordText(const BYTE* Data, DWORD Limit, DWORD Offset, std::u16string& Out)
{
    for (DWORD At = Offset; At + sizeof(WCHAR) <= Limit; At += sizeof(WCHAR)) {
        WCHAR Char;
        // Copied bytewise because the offset may be odd.
        std::memcpy(&Char, Data + At, sizeof Char);
        if (Char == 0) {
            Out.assign((At - Offset) / sizeof(WCHAR), u'\0');
            std::memcpy(Out.data(), Data + Offset, At - Offset);
            return true;
        }
    }
    return false;
}
