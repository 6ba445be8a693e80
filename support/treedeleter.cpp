#include "support/treedeleter.h"

#include "support/fileutil.h"
#include "support/texthelpers.h"

namespace {
// Folder below a client folder, for network paths; an unknown (empty)
// client folder admits nothing.
bool IsBelowClientFolder(const WCHAR* path, const WCHAR* folder)
{
    return folder[0] != 0 && Path_IsUnder(path, folder);
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
}

DirectoryTreeDeleter::DirectoryTreeDeleter(LvsupCore* core) : m_core(core) { m_path[0] = 0; }

BOOL DirectoryTreeDeleter::SafePath(const WCHAR* mustContain, const WCHAR* folder, const WCHAR* name)
{
    SIZE_T Length = wcslen(folder);
    if (Length == 0 || Length >= MAX_PATH - 1)
        return FALSE;
    if (wcsstr(folder, u"\\\\") != NULL && m_core != NULL &&
        !IsBelowClientFolder(folder, m_core->CacheFolder) && !IsBelowClientFolder(folder, m_core->WorkFolder))
        return FALSE;
    const WCHAR* Separator = folder[Length - 1] == u'\\' ? u"" : u"\\";
    if (Length + wcslen(Separator) <= 3)
        return FALSE;
    if (WString_FormatBuffer(m_path, MAX_PATH, u"%s%s%s", folder, Separator, name) < 0)
        return FALSE;
    // The full forms compared: no ".." of the caller's folder and no match
    // of it inside another path lets a removal leave it.
    return Path_IsUnder(m_path, mustContain);
}

int DirectoryTreeDeleter::DeleteTree(const WCHAR* mustContain, const WCHAR* folder, int* failures, BOOL deleteFiles)
{
    // Where this level works, in full; a link here is not followed.
    WCHAR Here[MAX_PATH], Pattern[MAX_PATH];
    if (folder == NULL || !Path_Canonical(folder, Here, MAX_PATH))
        return 0;
    DWORD Attributes = GetFileAttributesW(Here);
    if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(Attributes))
        return 0;
    SIZE_T HereLength = wcslen(Here);
    if (WString_FormatBuffer(Pattern, MAX_PATH, u"%s%s*.*", Here, Here[HereLength - 1] == u'\\' ? u"" : u"\\") < 0)
        return 0;
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Pattern, &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return 1;
    int Result = 1;
    do {
        SIZE_T NameLength = wcslen(Data.cFileName);
        if (NameLength == 0 || Data.cFileName[NameLength - 1] == u'.')
            continue;
        BOOL Folder = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(Data.dwFileAttributes);
        if (!Folder && !deleteFiles)
            continue;
        if (!SafePath(mustContain, Here, Data.cFileName)) {
            Result = 0;
            break;
        }
        if (Folder) {
            WCHAR Below[MAX_PATH];
            wcscpy(Below, m_path);
            DeleteTree(mustContain, Below, failures, deleteFiles);
            if (!SafePath(mustContain, Here, Data.cFileName)) {
                Result = 0;
                break;
            }
            if (!RemoveDirectoryW(m_path) && failures != NULL)
                (*failures)++;
        } else {
            // A link to a folder goes the way a folder does, as itself.
            BOOL Removed = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(m_path)
                                                                              : DeleteFileW(m_path);
            if (!Removed && failures != NULL)
                (*failures)++;
        }
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
    return Result;
}
