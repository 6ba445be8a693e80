/*
 * Searches a folder tree depth first and stops at the first file; a folder that cannot be listed
 * counts as holding none.
 */
#include "support/filesbelow.h"

#include <string>

bool HasFilesBelow(const WCHAR* path)
{
    std::u16string Pattern = std::u16string(path) + u"\\*.*";
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Pattern.c_str(), &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return false;
    bool Found = false;
    do {
        // Entering "." or ".." would make the recursion endless.
        if (Data.cFileName[0] == u'.')
            continue;
        if (!(Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            Found = true;
        else
            Found = HasFilesBelow((std::u16string(path) + u"\\" + Data.cFileName).c_str());
    } while (!Found && FindNextFileW(Find, &Data));
    FindClose(Find);
    return Found;
}
