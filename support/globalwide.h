// UTF-16 texts in global memory blocks (GlobalAlloc), for callers that
// hand the block on or keep it beside other global blocks.
#pragma once

#include "win32/win32.h"

// A UTF-16 text in a zero-initialised global block.
class GMemTString {
public:
    GMemTString() : m_block(NULL) {}
    GMemTString(const GMemTString&) = delete;
    GMemTString& operator=(const GMemTString&) = delete;
    virtual ~GMemTString() { Clear(); }

    int Assign(const WCHAR* text);
    void Clear();
    const WCHAR* GetText() const { return m_block != NULL ? m_block : u""; }
    // Takes over a block from GlobalAlloc.
    void Attach(WCHAR* block);

private:
    WCHAR* m_block;
};

// A global block of capacity characters (-1: the text's length + 1) that
// receives at most capacity characters of text (NULL counts as "").
int GlobalWide_Dup(int capacity, const WCHAR* text, WCHAR** out);
