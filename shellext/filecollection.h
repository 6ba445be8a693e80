// The items of one check-in through the drive and their property side
// files: the properties chosen in the check-in form are written for the
// driver, which applies them to the copied files, and deleted afterwards.
// Also the folder listings the check-in commands use to find name clashes.
#pragma once

#include "support/comptr.h"

#include "itemcat.h"

#include <string>
#include <vector>

class LvFileCollection {
public:
    // The version and default properties (either may be NULL) and the
    // route-after-check-in flag.
    void Init(IItemObj* versionProps, IItemObj* defaultProps, BOOL routeAfterCheckin);
    void Add(IItemObj* item) { m_items.emplace_back(item); }
    size_t Count() const { return m_items.size(); }

    // Every item's side file (and those of the extra property items): 0 or
    // the first error.
    HRESULT WritePropertyFiles();
    // The side files deleted, then the folders that held them.
    void DeleteTempFiles();
    // The items' Name texts as a double-NUL-terminated list for the shell's
    // copy (LocalFree it); NULL for an empty collection.
    WCHAR* BuildSourceList() const;
    // The copied documents as items of the target folder: 0, 1 when none,
    // E_INVALIDARG for an empty collection, E_UNEXPECTED, E_FAIL.
    HRESULT CreateTargetItems(const WCHAR* targetFolder, IEnumObj** items) const;

    const std::vector<std::u16string>& TempFiles() const { return m_tempFiles; }

private:
    HRESULT WriteRecord(IItemObj* item, const std::vector<std::string>& lines, BOOL secondary);

    std::vector<LvComPtr<IItemObj>> m_items;
    std::vector<std::u16string> m_tempFiles;
    LvComPtr<IItemObj> m_defaultProps, m_versionProps;
    BOOL m_route = FALSE;
};

// "comment" and "file1_name" of a new version.
HRESULT BuildVersionProperties(IItemObj* item, std::vector<std::string>& lines);
// The item's upload properties but its title, type, parent and file name.
HRESULT BuildDefaultProperties(IItemObj* item, std::vector<std::string>& lines);
// The side-file record of the item: its handle and the lines.
std::vector<BYTE> BuildPropertyRecord(const std::string& handle, const std::vector<std::string>& lines, USHORT flags);

// A file of a folder listing.
struct CheckinItem {
    std::u16string name, handle, fullPath;
    ULONG sizeLow = 0, sizeHigh = 0, attributes = 0;
};
struct DroppedSourceItems {
    std::u16string folder;
    std::vector<CheckinItem> items;
};
// The folder's entries: 0, 1 when empty, E_FAIL when it cannot be listed.
HRESULT EnumerateFolderFiles(const WCHAR* folder, DroppedSourceItems& list);
// The entry of the path's last component (its handle read from the drive):
// its index, -1 when none.
int FindSourceItem(const WCHAR* path, DroppedSourceItems& list, CheckinItem** entry);

// A walk of a copy's source files against the target they are copied to:
// how many are new there, how many replace a file, and the first of each as
// an item. An empty target root counts every file as new.
struct CopySourceWalk {
    std::u16string sourceRoot, targetRoot;
    LONG newFiles = 0, existingFiles = 0;
    LvComPtr<IItemObj> firstNew, firstExisting;
};
// The source root's folder below it walked with its subfolders: 0 as soon as
// both kinds were met, else 1 (also for a folder that cannot be listed).
HRESULT ClassifyCopySources(CopySourceWalk& walk, const std::u16string& relative);
