/*
 * Turns the forms of a STRRET into one wide string that the caller frees with CoTaskMemFree. The
 * wide form passes its own block on. The two ANSI forms must first prove to have a terminator
 * within their bounds, and WidenAnsi then converts them into a new block.
 */
#include "strret.h"

#include "win32/win32.h"

#include <cstring>

namespace {
HRESULT WidenAnsi(const char* text, LPWSTR* out)
{
    int Chars = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    if (Chars <= 0)
        return E_FAIL;
    LPWSTR Copy = (LPWSTR)CoTaskMemAlloc((SIZE_T)Chars * sizeof(WCHAR));
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, text, -1, Copy, Chars);
    *out = Copy;
    return S_OK;
}
}

HRESULT StrRetToStrW(STRRET* pstr, PCUITEMID_CHILD pidl, LPWSTR* ppsz)
{
    if (ppsz == NULL)
        return E_INVALIDARG;
    *ppsz = NULL;
    if (pstr == NULL)
        return E_INVALIDARG;
    switch (pstr->uType) {
    case STRRET_WSTR:
        if (pstr->pOleStr == NULL)
            return E_INVALIDARG;
        *ppsz = pstr->pOleStr;
        // Cleared so that the block has one owner and cannot be freed a second time through the
        // STRRET.
        pstr->pOleStr = NULL;
        return S_OK;
    case STRRET_OFFSET: {
        // The text lies inside the item id, which its size bounds; an id
        // may stand at any byte.
        USHORT Size = 0;
        if (pidl != NULL)
            memcpy(&Size, pidl, sizeof Size);
        // With a Size of 20 and an offset of 14, the terminator must lie in the last 6 bytes.
        if (pidl == NULL || pstr->uOffset >= Size ||
            memchr((const BYTE*)pidl + pstr->uOffset, 0, Size - pstr->uOffset) == NULL)
            return E_INVALIDARG;
        return WidenAnsi((const char*)pidl + pstr->uOffset, ppsz);
    }
    case STRRET_CSTR:
        if (memchr(pstr->cStr, 0, sizeof pstr->cStr) == NULL)
            return E_INVALIDARG;
        return WidenAnsi(pstr->cStr, ppsz);
    default:
        return E_INVALIDARG;
    }
}
