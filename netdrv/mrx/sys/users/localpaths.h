// Where a user's local store lies on the disk, and every path into it. Each
// server map has four folders of its owner's: work files, offline files and
// submission boxes below the user's drive data folder (the second folder of
// the system-user record; the driver's BaseDataFolder when the server call
// has no user), and the per-map temporary folder below the user's
// temporary folder (the third):
//
//   <data>\WorkFiles\<map>        net-root kinds 1 (Home) and 2 (folder map)
//   <data>\SubmissionBoxes\<map>  kind 3
//   <data>\OfflineFiles\<map>     kind 4
//   <temp>\<map>                  .dirent files, block files, range maps
//
// <map> is the map's ServerName: the server-call name without "\PLV@".
//
// Names and handles come from the server and from user mode, so none may
// leave the user's folder: a handle is letters, a hyphen and digits; a name
// is one component that the valid-file-name routine leaves unchanged and
// that holds no separator and no ':' and is not "." or ".."; a sub-path is such names
// joined by backslashes. Every builder refuses anything else and checks
// that its result lies under the root it started from.
//
// Builders answer FALSE on failure and leave the out path empty; the out
// path is empty on entry and the caller frees it. No lock is held by the
// caller; the user lookup takes PlvGlobalLock for its copy. PASSIVE_LEVEL.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"

struct PlvMapSession;

// Block-file names have at most this many characters before the suffix.
constexpr ULONG PLV_BLOCK_FILE_NAME_CHARS = 159;

// ---- Checks of outside texts ----
// Letters, one hyphen, digits: "Document-7".
BOOLEAN PlvLocalStore_IsSafeHandle(PCUNICODE_STRING Handle);
// One non-empty component that stays inside its folder (see above).
BOOLEAN PlvLocalStore_IsSafeName(PCUNICODE_STRING Name);
// Safe names joined by single backslashes; one leading backslash allowed.
BOOLEAN PlvLocalStore_IsSafeSubPath(PCUNICODE_STRING Path);
// Path is Root itself or lies below it (Root compared ignoring case, a
// backslash at the boundary) and names no "." or ".." component.
BOOLEAN PlvLocalStore_IsUnder(PCUNICODE_STRING Root, PCUNICODE_STRING Path);
// Appends "\" (unless Path ends with one) and the safe sub-path Rest
// (without its leading backslash). FALSE, Path unchanged, for an unsafe
// Rest or when memory is short.
BOOLEAN PlvLocalStore_AppendSubPath(UString* Path, PCUNICODE_STRING Rest);

// ---- Roots ----
// The storage folder of a net-root kind (1 to 4) of the server call's map
// in User's work folder (the base data folder without a user), then "\"
// and the optional safe SubPath. Logs the reason of a failure.
BOOLEAN PlvGetLocalFileStoragePath(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User, ULONG Kind,
                                   PCUNICODE_STRING SubPath,
                                   UString* Path);
// The user's temporary folder, "\", the session map's ServerName (created
// when missing: a failure writes the FLDCREATE debug event), "\", the safe
// Name and the optional Suffix. FALSE for an empty key or a user without
// system-user record.
BOOLEAN PlvBuildUserWorkPath(PlvDeviceState* State, const PlvMapSession* Session, const SysuserId* Key,
                             PCUNICODE_STRING Name, PCWSTR Suffix, UString* Path);
// The same for the owner and map of a V_NET_ROOT's session.
BOOLEAN PlvBuildWorkPathForNetRoot(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                   PCWSTR Suffix, UString* Path);
// "<handle>_<offset in upper-case hex>_<block>" with Suffix in the user's
// temporary folder of the map; the handle must be safe.
BOOLEAN PlvBuildBlockFilePath(PlvDeviceState* State, const PlvMapSession* Session, const SysuserId* Key,
                              PCUNICODE_STRING Handle, ULONGLONG Offset, ULONG Block, PCWSTR Suffix, UString* Path);
BOOLEAN PlvBuildBlockFilePathForNetRoot(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Handle,
                                        ULONGLONG Offset, ULONG Block, PCWSTR Suffix, UString* Path);
