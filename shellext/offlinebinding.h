// Drive paths of the "Offline Files" share turned into entries of the
// offline list, an entry's local path in the offline folder, the server
// item an offline copy is linked to, and the two moves that link a local
// copy ("[handle@parent]name") or make it plain again. Entries built for a
// single lookup are Transient and belong to no list.
#pragma once

#include "shellext/offlinelist.h"

#include "itemcat.h"

// The entry of a path below "\\PLV@<server>\Offline Files\" (or a drive
// letter of that share): a top-level entry by its name, or the child of a
// longer path, made on its first lookup. None for any other path.
PlvOfflineEntryRef OfflineEntryFromDrivePath(const WCHAR* path);
// The top-level entry with the handle of the server of a path in "Offline Files".
PlvOfflineEntryRef FindOfflineEntryByHandle(const WCHAR* path, const WCHAR* handle);
// The entry of the handle the drive reports for the path, after a rescan
// when needed; else a Transient entry of a UNC path in "Offline Files".
PlvOfflineEntryRef OfflineEntryFromServerPath(const WCHAR* path);
// 0 when the server file of a drive path has an offline entry (which
// takes the file's current name), else the lookup's failure.
HRESULT OfflineCopyExists(const WCHAR* drivePath);

// <offline root>\<server>\ and the storage name, then a child's sub-path
// and name: 0, E_FAIL (a child without its parent's handle), E_UNEXPECTED
// (its top-level entry is gone, or no offline root).
HRESULT OfflineEntry_GetLocalPath(const PlvOfflineFileEntry& entry, std::u16string& path);
// Renames a top-level entry's linked copy to its plain name: 0 with both
// paths, E_ACCESSDENIED for a child, E_UNEXPECTED for a Transient entry or
// without a local path, or the move's Win32 error.
HRESULT OfflineEntry_MoveToPlainName(const PlvOfflineFileEntry& entry, std::u16string* plainPath,
                                     std::u16string* storagePath);
// MoveToPlainName, the plain copy made writable, and the entry out of the
// global list (unless Transient).
HRESULT OfflineEntry_Unlink(const PlvOfflineEntryRef& entry);
// The handle of the item at subPath\name below the container, walked by
// the children's file names: 0, E_FAIL when a name is missing.
HRESULT ResolveHandleByNames(IDispatch* server, const WCHAR* containerHandle, const WCHAR* subPath, const WCHAR* name,
                             std::u16string& handle);
// The linked server item of an entry (its handle resolved by names when
// the entry has none).
HRESULT OfflineEntry_OpenServerItem(const PlvOfflineEntryRef& entry, const WCHAR* path, IItemObj** item);
// The server item linked to the offline path, with the drive path of the
// server item and the storage name when asked (either may be NULL); the
// server path's failure is the result.
HRESULT OpenOfflineItem(const WCHAR* path, IItemObj** item, std::u16string* serverPath, std::u16string* storageName);
// The drive path of the entry's server item: by its handle, else by its
// parent's handle and its sub-path and name. E_INVALIDARG when neither is
// known, 0x80070002 when the server no longer has the item.
HRESULT OfflineEntry_GetServerPath(const PlvOfflineFileEntry& entry, std::u16string& drivePath);
// The folder check-in's moves of an offline folder item between its linked
// name "[Handle@ParentHandle]Title" and its plain name Title below the
// server's offline folder; the title (a leading backslash dropped) becomes
// one safe component first. Unlink takes the entry out of the list, Link
// adds it; 1 when moved, 0 when not.
int UnlinkOfflineItem(IItemObj* item, IDispatch* server);
int LinkOfflineItem(IItemObj* item, IDispatch* server);
