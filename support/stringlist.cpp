/*
 * Fills the list with full paths of cache files matching a wildcard pattern. InitDirCachePattern
 * must run before FindFiles, which needs both the pattern and the folder length it stores.
 */
#include "support/objlist.h"

BOOL TStringList::InitDirCachePattern(const WCHAR* folder, const WCHAR* host, int type, int number)
{
    // The extra one counts the backslash: "C:\Cache" gives 9, so the pattern's first 9 characters
    // are "C:\Cache\".
    m_folderLength = (int)wcslen(folder) + 1;
    int Made = number == -1 ? m_pattern.Format(u"%s\\*.lvxdir", folder)
                            : m_pattern.Format(u"%s\\%s[%d-%d~*.lvxdir", folder, host, type, number);
    return Made != 0;
}

WString* TStringList::FindFiles()
{
    WString* First = NULL;
    WIN32_FIND_DATAW Entry;
    HANDLE Find = m_pattern.IsEmpty() ? INVALID_HANDLE_VALUE : FindFirstFileW(m_pattern.GetText(), &Entry);
    if (Find == INVALID_HANDLE_VALUE)
        return NULL;
    do {
        size_t NameLength = wcslen(Entry.cFileName);
        // Leaves out names ending in a dot and paths that would not fit MAX_PATH with their zero.
        if (NameLength == 0 || Entry.cFileName[NameLength - 1] == u'.' ||
            (size_t)m_folderLength + NameLength >= MAX_PATH)
            continue;
        WString Path(m_pattern.GetText(), m_folderLength);
        WString* Added = Path.Append(Entry.cFileName) ? AddNew(Path.GetText()) : NULL;
        if (First == NULL)
            First = Added;
    } while (FindNextFileW(Find, &Entry));
    FindClose(Find);
    return First;
}

