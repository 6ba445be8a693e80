// Line and field scanning of a text changed in place. The position to go
// on from lives in a cursor the caller holds, so parses on several
// threads (every handler has its own) never meet.
#pragma once

#include "com/com.h"

struct TextLinesCursor {
    WCHAR* Next = NULL;    // where the next call goes on; NULL: at the end
};

// The next line of text (NULL: go on from the cursor) into out, at most
// size - 1 characters: the LF becomes a terminator, a CR before it too.
// Text after the last LF is never a line: out is then empty. The length
// copied.
int TextLines_Next(TextLinesCursor& cursor, WCHAR* text, WCHAR* out, int size);
// The text between the first first and the next second after it
// (terminated there); the cursor goes on after second. A failed search
// leaves out empty and ends the cursor. The length copied.
int TextLines_Between(TextLinesCursor& cursor, WCHAR first, WCHAR second, WCHAR* text, WCHAR* out, int size);
