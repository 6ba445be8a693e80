/*
 * Cuts lines or delimited fields out of a writable text, ending each in place and copying it to
 * the caller. The first call passes the text and later ones NULL; the cursor points into that
 * text, so it must stay in memory until the scan is done.
 */
#include "gateway/objects/textlines.h"

#include <algorithm>
#include <cstring>

namespace {

int CopyOut(const WCHAR* from, WCHAR* out, int size)
{
    if (out == NULL || size <= 0)
        return 0;
    // size counts the terminator: with size 4, "abcdef" is copied as "abc" and 3 is returned.
    int Length = (int)std::min<size_t>(wcslen(from), (size_t)size - 1);
    memcpy(out, from, Length * sizeof(WCHAR));
    out[Length] = 0;
    return Length;
}

// Where a scan starts: the text, else the cursor's place; the cursor is
// ended until the scan sets it again.
WCHAR* ScanStart(TextLinesCursor& cursor, WCHAR* text, WCHAR* out, int size)
{
    if (out != NULL && size > 0)
        out[0] = 0;
    WCHAR* Start = text != NULL ? text : cursor.Next;
    cursor.Next = NULL;
    return Start;
}

}  // namespace

int TextLines_Next(TextLinesCursor& cursor, WCHAR* text, WCHAR* out, int size)
{
    WCHAR* Start = ScanStart(cursor, text, out, size);
    if (Start == NULL)
        return 0;
    WCHAR* Feed = wcschr(Start, u'\n');
    if (Feed == NULL)
        return 0;
    *Feed = 0;
    // Without Feed > Start, an LF at the very start would read the character before the text.
    if (Feed > Start && Feed[-1] == u'\r')
        Feed[-1] = 0;
    // An empty line also returns 0, so a caller tells it from the end by cursor.Next.
    cursor.Next = Feed + 1;
    return CopyOut(Start, out, size);
}

int TextLines_Between(TextLinesCursor& cursor, WCHAR first, WCHAR second, WCHAR* text, WCHAR* out, int size)
{
    WCHAR* Start = ScanStart(cursor, text, out, size);
    if (Start == NULL)
        return 0;
    WCHAR* Open = wcschr(Start, first);
    WCHAR* Close = Open != NULL ? wcschr(Open + 1, second) : NULL;
    if (Close == NULL)
        return 0;
    *Close = 0;
    cursor.Next = Close + 1;
    return CopyOut(Open + 1, out, size);
}
