// Items of a copy into the drive (folderitems.h).
#include "shellext/folderitems.h"

// At most one backslash is dropped from the front of name, so "L:\A\" with "\b.txt" gives
// "L:\A\b.txt". An empty folder gives name without it.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name)
{
    std::u16string Tail = !name.empty() && name[0] == u'\\' ? name.substr(1) : name;
    if (folder.empty())
        return Tail;
    return folder.back() == u'\\' ? folder + Tail : folder + u"\\" + Tail;
}

// sourcePath is set even when nothing is found; then name stays empty and size 0.
PlvDirectoryItemForFolderCopy::PlvDirectoryItemForFolderCopy(const WCHAR* path)
{
    WIN32_FIND_DATAW Entry;
    HANDLE Find = FindFirstFileW(path, &Entry);
    sourcePath = path;
    if (Find == INVALID_HANDLE_VALUE)
        return;
    FindClose(Find);
    name = Entry.cFileName;
    // The high half is widened before the shift: high 1, low 5 gives 4294967301.
    size = ((ULONGLONG)Entry.nFileSizeHigh << 32) | Entry.nFileSizeLow;
    attributes = Entry.dwFileAttributes;
}

PlvDirectoryItemForFolderCopy::PlvDirectoryItemForFolderCopy(const WIN32_FIND_DATAW& entry, const WCHAR* folder)
    : name(entry.cFileName),
      sourcePath(JoinPath(folder, entry.cFileName)),
      size(((ULONGLONG)entry.nFileSizeHigh << 32) | entry.nFileSizeLow),
      attributes(entry.dwFileAttributes)
{
}
