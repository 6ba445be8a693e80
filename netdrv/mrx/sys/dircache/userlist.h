// The per-user nodes of the directory cache and the not-found cache: one
// node per (net-root name, owner's SysuserId), found by the request's net
// root and map session. The owner key always takes part, all 32 bytes: a
// node made for one user (or for a session without server map, whose key is
// all zero) never answers another, so one user never sees another user's
// entries even when both map servers of the same name. The caller holds
// PlvGlobalLock for every walk and change.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

struct PlvDeviceState;
struct PlvMapSession;
struct PlvDirIndex;

// A net-root name of this many bytes or more never gets a node.
constexpr ULONG PLV_USER_LIST_NAME_BYTES = 188;

struct PlvUserListNode {
    WCHAR Name[PLV_USER_LIST_NAME_BYTES / sizeof(WCHAR)];  // NUL-terminated net-root name
    SysuserId UserKey;
    LIST_ENTRY Link;
    LIST_ENTRY Children;  // new children at the head
    PlvDirIndex* Index;   // the directory cache's folders only (dirindex.h); else NULL
};
typedef PlvUserListNode PlvCachedFolder;
typedef PlvUserListNode PlvNFUserNode;

inline PlvUserListNode* PlvUserListNode_FromLink(PLIST_ENTRY Link)
{
    return CONTAINING_RECORD(Link, PlvUserListNode, Link);
}

// The owner key of the session's server map; all zero without session or map.
SysuserId PlvMapSession_OwnerKey(const PlvMapSession* Session);

// The node is the session's (owner keys equal) and its name equals the
// net-root name ignoring case; in parent-path mode both names are first cut
// before their last backslash, and a name without a parent never matches.
BOOLEAN PlvEntryMatchesUser(PCUNICODE_STRING NetRootName, const PlvUserListNode* Node, const PlvMapSession* Session,
                            const SysuserId* UserKey, BOOLEAN ParentPathMode);
// The same with an explicit key.
BOOLEAN PlvFolderMatchesPath(PCUNICODE_STRING Path, const PlvUserListNode* Node, const SysuserId* Key,
                             const SysuserId* UserKey, BOOLEAN ParentPathMode);
// The keys are equal, the index is not 0 and names a server map of that
// owner (or of none), and the node lies on that map's server call
// ("\PLV@" + ServerName + "\").
BOOLEAN PlvFolderMatchesMapIndex(PlvDeviceState* State, ULONG MapIndex, const PlvUserListNode* Node,
                                 const SysuserId* Key, const SysuserId* UserKey);

// Offline-files net roots share their node by parent path.
BOOLEAN PlvMapSession_UsesParentPath(const PlvMapSession* Session);

// The first node of the list for the net root and session; NULL when none.
PlvUserListNode* PlvUserList_Find(PLIST_ENTRY Head, PCUNICODE_STRING NetRootName, const PlvMapSession* Session);
// The same for an explicit key (parent-path mode off).
PlvUserListNode* PlvUserList_FindForKey(PLIST_ENTRY Head, PCUNICODE_STRING Path, const SysuserId* Key);
// A node name must stay below PLV_USER_LIST_NAME_BYTES.
BOOLEAN PlvUserList_NameFits(PCUNICODE_STRING NetRootName);
// A new node for the session at the head of the list; NULL when memory is
// short. The name must fit.
PlvUserListNode* PlvUserList_Add(PLIST_ENTRY Head, PCUNICODE_STRING NetRootName, const PlvMapSession* Session);
// Unlinks the node, frees its children one by one from the tail (each a
// block whose first field is its link), then the node.
void PlvUserList_FreeNode(PlvUserListNode* Node);
// Frees every node of the list whose owner key is Key (every node for a NULL
// Key), taking PlvGlobalLock itself. A list never set up (NULL Flink) has
// none.
NTSTATUS PlvUserList_FreeNodes(PlvDeviceState* State, PLIST_ENTRY Head, const SysuserId* Key);
// The node's name as a view.
UNICODE_STRING PlvUserListNode_Name(const PlvUserListNode* Node);

// The request's net root: its map session and name. FALSE without FCB or
// net root.
struct PlvRequestRoot {
    PlvMapSession* Session;
    PCUNICODE_STRING NetRootName;
};
BOOLEAN PlvRequestRoot_Get(PRX_CONTEXT RxContext, PlvRequestRoot* Root);
