// A path string with the folder operations the shell extension's commands
// need: tests for folders and files, the temporary folder, making a folder
// tree and deleting one. The walk goes through four virtual slots (find
// first and next, remove a folder, delete a file) so that a caller can
// watch or refuse each step.
#pragma once

#include "support/wstring.h"

class TFilenameString : public WString {
public:
    explicit TFilenameString(const WCHAR* path = NULL) : WString(path) {}

    virtual HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
    virtual BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
    virtual BOOL RemoveDirectoryW(const WCHAR* path);
    virtual BOOL DeleteFileW(const WCHAR* path);

    // One backslash between the text and the part (none when the text is
    // empty), a leading backslash of the part dropped; 0 without memory.
    int AppendPathPart(const WCHAR* part);
    // 0 for an empty string; else whether the path (one trailing backslash
    // ignored) is a folder.
    BOOL IsDirectory() const;
    // 0 for an empty string, roots, folders and wildcard names.
    BOOL FileExists() const;
    // The user's temporary folder; 1 when it exists, else 0 and empty.
    int SetToTempPath();
    // Every missing folder of the path made, from the first component on (a
    // UNC path's server and share are never made); 1 when the folder exists
    // afterwards, 0 for an empty string or when a folder cannot be made.
    int CreateDirectoryTree();
    // Deletes what the folder holds and then the folder: 0, or 1 when it was
    // emptied but could not be removed; the walk's error when it failed.
    // What cannot be deleted stays, with the folders above it.
    HRESULT DeleteTree();
    // Walks root\relative: files deleted when deleteFiles is set (else
    // counted in filesLeft, as are those that cannot be deleted), subfolders
    // walked and removed once empty (counted in foldersLeft when they stay).
    // E_FAIL when root\relative cannot be listed.
    HRESULT DeleteContents(const WCHAR* root, const WCHAR* relative, BOOL deleteFiles, int* filesLeft,
                           int* foldersLeft);
};
