/*
 * Copies UTF-16 texts into zeroed global blocks and gives GMemTString charge of one such block,
 * which it frees before taking another.
 */
#include "support/globalwide.h"

#include <cstring>
#include <cwchar>

int GlobalWide_Dup(int capacity, const WCHAR* text, WCHAR** out)
{
    const WCHAR* Text = text != NULL ? text : u"";
    SIZE_T Length = wcslen(Text);
    SIZE_T Chars = capacity == -1 ? Length + 1 : (SIZE_T)(capacity > 0 ? capacity : 0);
    WCHAR* Block = (WCHAR*)GlobalAlloc(GPTR, (Chars != 0 ? Chars : 1) * sizeof(WCHAR));
    if (Block == NULL) {
        *out = NULL;
        return 0;
    }
    // The zeros from GPTR end a text shorter than the block.
    memcpy(Block, Text, (Length < Chars ? Length : Chars) * sizeof(WCHAR));
    *out = Block;
    return 1;
}

int GMemTString::Assign(const WCHAR* text)
{
    Clear();
    // NULL leaves no block at all, while an empty text gets a block of one zero character.
    if (text == NULL)
        return 1;
    return GlobalWide_Dup(-1, text, &m_block);
}

void GMemTString::Clear()
{
    if (m_block != NULL)
        GlobalFree(m_block);
    m_block = NULL;
}

void GMemTString::Attach(WCHAR* block)
{
    Clear();
    m_block = block;
}
