// The naming of search hits: each hit gets its path below the share in
// its Name, through the More Places folder when its folders are not
// reachable from the share root (the driver is then given a folder or
// file map for it). Runs on the search worker's thread.
#pragma once

#include "console/searchworker.h"

#include <string>
#include <vector>

// The drive's folder for objects outside the share, and its handle.
extern const WCHAR MorePlacesName[];     // "(Mehr Umgebungen)"

// One path-to-root entry: "<n|orphan:handles>titles".
struct PathToRootEntry {
    BOOL HasOrphanFlag = FALSE;
    LONG Orphan = 0;
    BOOL HasFolders = FALSE;        // a ":" in the entry
    std::u16string HandlePath;      // top folder first, "\" between
    std::u16string TitlePath;
};
// The item's paths_to_root texts, at most `most` of them: CustomProp's
// result (1 when the item has none), or the failure of reading a value.
HRESULT ReadPathsToRoot(IItemObj* item, std::vector<std::u16string>& entries, size_t most = (size_t)-1);
// FALSE for an entry without ">" (no path).
BOOL ParsePathToRoot(const std::u16string& text, const std::u16string& userName, PathToRootEntry& entry);

// Route 1, from the hit's paths_to_root: 0 named, 1 the hit has none,
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) excluded or no valid
// name (Name cleared), E_UNEXPECTED an entry without ">", else a failure.
HRESULT CreateHandleBasedLvobjectNameForMoreplaces(SearchWorker& worker, IItemObj* hit);
// Route 3, from a lineage listing of the hit's parent.
HRESULT PathUnderMorePlaces(SearchWorker& worker, IItemObj* hit);

// A hit's text or number property; empty or 0 when it cannot be read.
std::u16string ItemText(HRESULT (IItemObj::*getter)(BSTR*), IItemObj* item);
LONG ItemNumber(HRESULT (IItemObj::*getter)(LONG*), IItemObj* item);
// The hit's ValidatedFileName; FALSE when empty or "[INVALID TITLE]...".
BOOL HasValidName(IItemObj* hit, std::u16string& name);
// "[handle]beginning~extension" of limit - 1 characters: 0, or
// ERROR_FILENAME_EXCED_RANGE (as HRESULT) when even "[handle]extension"
// does not fit, the name unchanged.
HRESULT MakeMorePlacesName(LONG limit, const std::u16string& handle, std::u16string& name);
// A listed title without its enclosing tag, every character a file name
// may not hold made "_".
void CleanTitle(std::u16string& text);
// One path component made of a server's text: the characters CleanTitle
// replaces, and "." or ".." as a whole, become "_", so the component can
// never leave its folder.
std::u16string CleanComponent(const std::u16string& text);
