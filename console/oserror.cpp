/*
 * Fills the string in place, then counts back over trailing line-break characters and truncates
 * once.
 */
#include "console/oserror.h"

#include "support/texthelpers.h"

TOSErrorString::TOSErrorString(DWORD error)
{
    if (!FormatSystemError(error, *this))
        return;
    int Length = GetLength();
    while (Length > 0 && (m_text[Length - 1] == u'\r' || m_text[Length - 1] == u'\n'))
        Length--;
    Truncate(Length);
}
