// A local file or folder of the offline library paired with its server
// item, and the walk of an offline folder that collects what a check-in
// must store: changed linked files, and new files and folders with new
// server items under their linked parents.
#pragma once

#include "support/comptr.h"

#include "itemcat.h"

#include "shell/progressdialog.h"

#include <memory>
#include <string>
#include <vector>

class SourceItem {
public:
    // A root item: the find data names the source's last component as a folder.
    void Init(IItemObj* item, const WCHAR* source, const WCHAR* target);
    // An entry found in the parent's folder.
    void InitFromFind(IItemObj* item, const WIN32_FIND_DATAW& found, const WCHAR* parentSource,
                      const WCHAR* parentTarget);
    void Release();

    BOOL IsFolder() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // 1 when it has its server item already; else the item linked to the
    // source opened through the offline library: 0 or its failure;
    // E_FAIL when the parent's item has no handle.
    HRESULT OpenLinkedItem();
    // The linked item, or a new "Collection" or "File" under the parent's
    // item: 0, the creation's failure, E_INVALIDARG for a parent without item.
    HRESULT EnsureServerItem(SourceItem* parent);
    // The linked item's properties (failures shown): 0, -221 unlinked, or the status.
    LONG LoadServerProps(HWND owner);
    // The server's copy is not older than the local file.
    BOOL IsServerCurrent();
    // The local file stored as the server item's new version (locked again
    // when it was): the last call's result, its status in result.
    HRESULT Upload(LONG* result);
    // The local file's times and read-only attribute from the server item.
    HRESULT SetFileTimeAttributes();

    std::u16string sourcePath, targetPath;
    WIN32_FIND_DATAW findData = {};
    LvComPtr<IItemObj> serverItem, parentItem;
    LONG locked = 0;
    FILETIME localTime = {}, serverTime = {};
};

typedef std::vector<std::unique_ptr<SourceItem>> SourceItemList;

// The file types the user keeps out of offline check-ins, read once into cache.
BOOL IsExcludedOfflineFileType(const WCHAR* path, std::vector<std::u16string>* cache);
// Walks the folder item's source folder into list: 0, E_FAIL for an empty
// pattern, E_ACCESSDENIED when a linked item's properties fail, E_ABORT
// when the user cancels, or the first negative result.
HRESULT CheckinFolderTree(HWND owner, SourceItem* folder, SourceItemList& list, IProgressDialog* progress,
                          BOOL excludeSubfolders, BOOL exclusionsOn, std::vector<std::u16string>* cache,
                          int* counter);
