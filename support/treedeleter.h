// Guarded recursive deletion of a folder's contents: nothing is removed
// whose full path does not lie below the folder the caller names, and on a
// network path nothing outside the client's Cache and Work folders. The
// walk goes by full paths built from the folder, never by the process's
// current directory, and never enters a link placed in the tree.
#pragma once

#include "support/lvsupcore.h"

class DirectoryTreeDeleter {
public:
    explicit DirectoryTreeDeleter(LvsupCore* core = &LvsupModuleCore);

    // Walks folder: removes every sub-folder below it (emptied first, depth
    // first) and, with deleteFiles, every file; names ending in "." are
    // passed over. A link (reparse point) is never walked into: with
    // deleteFiles it is removed as itself, its target left alone. Each
    // removal that fails adds one to *failures. 1 when the walk ended
    // normally, 0 when the folder is missing, is a link or could not be
    // listed, or a path failed the checks (nothing more is removed then).
    int DeleteTree(const WCHAR* mustContain, const WCHAR* folder, int* failures, BOOL deleteFiles);

private:
    // The full path of an entry of the folder (a full path), into m_path
    // when it passes every check.
    BOOL SafePath(const WCHAR* mustContain, const WCHAR* folder, const WCHAR* name);

    LvsupCore* m_core;
    WCHAR m_path[MAX_PATH];
};
