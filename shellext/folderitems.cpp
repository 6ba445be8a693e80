// Items of a copy into the drive (folderitems.h).
#include "shellext/folderitems.h"

#include "shellext/driveobject.h"

#include "win32/win32case.h"

namespace {
std::u16string Upper(std::u16string text)
{
    CharUpperBuffW(text.data(), (DWORD)text.size());
    return text;
}
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name)
{
    std::u16string Tail = !name.empty() && name[0] == u'\\' ? name.substr(1) : name;
    if (folder.empty())
        return Tail;
    return folder.back() == u'\\' ? folder + Tail : folder + u"\\" + Tail;
}

PlvDirectoryItemForFolderCopy::PlvDirectoryItemForFolderCopy(const WCHAR* path)
{
    WIN32_FIND_DATAW Entry;
    HANDLE Find = FindFirstFileW(path, &Entry);
    sourcePath = path;
    if (Find == INVALID_HANDLE_VALUE)
        return;
    FindClose(Find);
    name = Entry.cFileName;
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

HRESULT EnumerateFolderFiles(const WCHAR* folder, PlvFolderListing& list)
{
    list.items.clear();
    WIN32_FIND_DATAW Entry;
    HANDLE Find = FindFirstFileW(JoinPath(folder, u"*.*").c_str(), &Entry);
    if (Find == INVALID_HANDLE_VALUE)
        return E_FAIL;
    list.folder = folder;
    do {
        std::u16string Name = Entry.cFileName;
        if (Name != u"." && Name != u"..")
            list.items.emplace_back(Entry, folder);
    } while (FindNextFileW(Find, &Entry));
    FindClose(Find);
    return S_OK;
}

int FindSourceItem(const WCHAR* path, PlvFolderListing& list, PlvDirectoryItemForFolderCopy** item)
{
    std::u16string Path = path;
    size_t Slash = Path.rfind(u'\\');
    std::u16string Name = Upper(Slash == std::u16string::npos ? Path : Path.substr(Slash + 1));
    for (size_t I = 0; I < list.items.size(); I++) {
        PlvDirectoryItemForFolderCopy& Entry = list.items[I];
        if (Upper(Entry.name) != Name)
            continue;
        if (Entry.sourcePath.empty())
            Entry.sourcePath = JoinPath(list.folder, Entry.name);
        if (Entry.targetHandle.empty())
            GetObjectHandles(Entry.sourcePath.c_str(), Entry.targetHandle, NULL);
        if (item != NULL)
            *item = &Entry;
        return (int)I;
    }
    return -1;
}
