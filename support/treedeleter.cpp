#include "support/treedeleter.h"

#include "support/fileutil.h"
#include "support/textutil.h"

namespace {
// Folder below a client folder, for network paths; an unknown (empty)
// client folder admits nothing.
bool IsBelowClientFolder(const WCHAR* path, const WCHAR* folder)
{
    return folder[0] != 0 && Path_IsUnder(path, folder);
}
}

DirectoryTreeDeleter::DirectoryTreeDeleter(LvsupCore* core) : m_core(core) { m_path[0] = 0; }

BOOL DirectoryTreeDeleter::SafePath(const WCHAR* mustContain, const WCHAR* name)
{
    WCHAR Current[MAX_PATH];
    DWORD Length = GetCurrentDirectoryW(MAX_PATH, Current);
    if (Length == 0 || Length >= MAX_PATH - 1)
        return FALSE;
    if (wcsstr(Current, u"\\\\") != NULL && m_core != NULL &&
        !IsBelowClientFolder(Current, m_core->CacheFolder) && !IsBelowClientFolder(Current, m_core->WorkFolder))
        return FALSE;
    const WCHAR* Separator = Current[Length - 1] == u'\\' ? u"" : u"\\";
    if (Length + wcslen(Separator) <= 3)
        return FALSE;
    if (WString_FormatBuffer(m_path, MAX_PATH, u"%s%s%s", Current, Separator, name) < 0)
        return FALSE;
    // The full forms compared: no ".." of the caller's folder and no match
    // of it inside another path lets a removal leave it.
    return Path_IsUnder(m_path, mustContain);
}

int DirectoryTreeDeleter::DeleteTree(const WCHAR* mustContain, const WCHAR* folder, int* failures, BOOL deleteFiles)
{
    if (!SetCurrentDirectoryW(folder))
        return 0;
    // Where this level works; a sub-walk may stop anywhere below it.
    WCHAR Here[MAX_PATH];
    DWORD HereLength = GetCurrentDirectoryW(MAX_PATH, Here);
    if (HereLength == 0 || HereLength >= MAX_PATH)
        return 0;
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(u"*.*", &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return 1;
    int Result = 1;
    do {
        SIZE_T NameLength = wcslen(Data.cFileName);
        if (NameLength == 0 || Data.cFileName[NameLength - 1] == u'.')
            continue;
        if (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            DeleteTree(mustContain, Data.cFileName, failures, deleteFiles);
            if (!SetCurrentDirectoryW(Here) || !SafePath(mustContain, Data.cFileName)) {
                Result = 0;
                break;
            }
            if (!RemoveDirectoryW(m_path) && failures != NULL)
                (*failures)++;
        } else if (deleteFiles) {
            if (!SafePath(mustContain, Data.cFileName)) {
                Result = 0;
                break;
            }
            if (!DeleteFileW(m_path) && failures != NULL)
                (*failures)++;
        }
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
    return Result;
}
