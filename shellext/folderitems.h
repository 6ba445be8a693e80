// The files and folders of a copy into the drive: each with its name, size,
// attributes, where it comes from and where it goes, and the server handle
// of the entry it replaces (empty for a new one). The target folder's own
// listing is the check-in commands' (filecollection.h).
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

struct PlvDirectoryItemForFolderCopy {
    PlvDirectoryItemForFolderCopy() = default;
    // The file or folder at path (FindFirstFileW); an empty item when it is
    // not there.
    explicit PlvDirectoryItemForFolderCopy(const WCHAR* path);
    // The entry of a listing of folder.
    PlvDirectoryItemForFolderCopy(const WIN32_FIND_DATAW& entry, const WCHAR* folder);

    BOOL IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

    std::u16string name;
    std::u16string sourcePath;
    std::u16string targetPath;
    std::u16string targetHandle;
    ULONGLONG size = 0;
    DWORD attributes = 0;
};

// folder\name, one backslash between.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
