/*
 * Keeps lists of nodes that each belong to one net-root name and one owner key. A lookup turns the
 * session into its owner key, walks the list from the head and accepts the first node whose key
 * and name both match; adding puts a new node at the head. Matching goes through
 * PlvFolderMatchesPath, which compares keys before names, and PlvFolderMatchesMapIndex is the
 * separate test by server map number. The routines here leave locking to the caller, except
 * PlvUserList_FreeNodes, which takes PlvGlobalLock itself.
 */
#include "userlist.h"

#include "dirindex.h"
#include "mapsession.h"
#include "pool.h"
#include "servermap.h"
#include "sysuser.h"
#include "textutil.h"

namespace {

// The text before the last backslash; FALSE when there is none or it is empty.
BOOLEAN ParentOf(PCUNICODE_STRING Text, PUNICODE_STRING Parent)
{
    // Text and Parent may be the same string, as in NamesMatch, because the length is read before
    // anything is written.
    ULONG Count = Text->Length / sizeof(WCHAR);
    while (Count > 0 && Text->Buffer[Count - 1] != '\\')
        Count--;
    // Count is now the position just after the last backslash: 0 means there was none, 1 that
    // nothing stands before it.
    if (Count <= 1)
        return FALSE;
    // The parent is a view into the same buffer without a terminator: "\srv\share\dir" stops at
    // Count 11 and gives the 10 characters "\srv\share".
    Parent->Buffer = Text->Buffer;
    Parent->Length = Parent->MaximumLength = (USHORT)((Count - 1) * sizeof(WCHAR));
    return TRUE;
}

BOOLEAN NamesMatch(PCUNICODE_STRING NetRootName, const PlvUserListNode* Node, BOOLEAN ParentPathMode)
{
    // A NULL buffer is accepted for an empty name only.
    if (NetRootName == NULL || (NetRootName->Buffer == NULL && NetRootName->Length != 0))
        return FALSE;
    // Both are local views, so cutting them to their parents changes neither the node nor the
    // caller's string.
    UNICODE_STRING Stored = PlvUserListNode_Name(Node), Wanted = *NetRootName;
    if (ParentPathMode && (!ParentOf(&Stored, &Stored) || !ParentOf(NetRootName, &Wanted)))
        return FALSE;
    return RtlEqualUnicodeString(&Stored, &Wanted, TRUE);
}

}  // namespace

SysuserId PlvMapSession_OwnerKey(const PlvMapSession* Session)
{
    SysuserId Key;
    RtlZeroMemory(&Key, sizeof Key);
    if (Session != NULL && Session->ServerMap != NULL)
        Key = Session->ServerMap->SysuserId;
    return Key;
}

BOOLEAN PlvEntryMatchesUser(PCUNICODE_STRING NetRootName, const PlvUserListNode* Node, const PlvMapSession* Session,
                            const SysuserId* UserKey, BOOLEAN ParentPathMode)
{
    SysuserId Owner = PlvMapSession_OwnerKey(Session);
    return PlvFolderMatchesPath(NetRootName, Node, &Owner, UserKey, ParentPathMode);
}

BOOLEAN PlvFolderMatchesPath(PCUNICODE_STRING Path, const PlvUserListNode* Node, const SysuserId* Key,
                             const SysuserId* UserKey, BOOLEAN ParentPathMode)
{
    // A missing key matches nothing, and names are not looked at unless the keys agree.
    if (Key == NULL || UserKey == NULL || !UserKey_Equal(Key, UserKey))
        return FALSE;
    return NamesMatch(Path, Node, ParentPathMode);
}

BOOLEAN PlvFolderMatchesMapIndex(PlvDeviceState* State, ULONG MapIndex, const PlvUserListNode* Node,
                                 const SysuserId* Key, const SysuserId* UserKey)
{
    if (MapIndex == 0 || Key == NULL || UserKey == NULL || !UserKey_Equal(Key, UserKey))
        return FALSE;
    // The map is copied into a local, and its server name is viewed from there, so the view must
    // not outlive this call.
    PlvServerMap Map;
    if (!NT_SUCCESS(ServerMap_CopyByHandleUnlocked(State, MapIndex, &Map)))
        return FALSE;
    SysuserId None;
    RtlZeroMemory(&None, sizeof None);
    BOOLEAN Owned = UserKey_Equal(&Map.SysuserId, Key) || UserKey_Equal(&Map.SysuserId, &None);
    UNICODE_STRING Server = UniStr_SlotView(Map.ServerName, ARRAYSIZE(Map.ServerName));
    UNICODE_STRING Name = PlvUserListNode_Name(Node), Rest;
    // "\PLV@" + ServerName + "\": the node's server call is the map's.
    constexpr ULONG PrefixChars = 5;
    // The length test guards the reads below: for server "srv" the name needs at least 18 bytes,
    // the 9 characters of "\PLV@srv\".
    if (!Owned || UniStr_HasPrefix(&Name, u"\\PLV@", -1, TRUE) != 0 ||
        Name.Length < (PrefixChars + 1) * sizeof(WCHAR) + Server.Length)
        return FALSE;
    Rest.Buffer = Name.Buffer + PrefixChars;
    Rest.Length = Rest.MaximumLength = Server.Length;
    // The backslash after the server name keeps "srv" from matching a node on "srv2".
    return RtlEqualUnicodeString(&Rest, &Server, TRUE) && Name.Buffer[PrefixChars + Server.Length / sizeof(WCHAR)] == '\\';
}

BOOLEAN PlvMapSession_UsesParentPath(const PlvMapSession* Session)
{
    return Session != NULL && Session->NetRootKind == PlvNetRoot_OfflineFiles;
}

PlvUserListNode* PlvUserList_Find(PLIST_ENTRY Head, PCUNICODE_STRING NetRootName, const PlvMapSession* Session)
{
    // A NULL Flink marks a list head that was never initialised; walking it would follow a NULL
    // link.
    if (Head->Flink == NULL)
        return NULL;
    SysuserId Owner = PlvMapSession_OwnerKey(Session);
    BOOLEAN ParentPathMode = PlvMapSession_UsesParentPath(Session);
    for (PLIST_ENTRY Link = Head->Flink; Link != Head; Link = Link->Flink) {
        PlvUserListNode* Node = PlvUserListNode_FromLink(Link);
        if (PlvFolderMatchesPath(NetRootName, Node, &Owner, &Node->UserKey, ParentPathMode))
            return Node;
    }
    return NULL;
}

PlvUserListNode* PlvUserList_FindForKey(PLIST_ENTRY Head, PCUNICODE_STRING Path, const SysuserId* Key)
{
    if (Head->Flink == NULL)
        return NULL;
    for (PLIST_ENTRY Link = Head->Flink; Link != Head; Link = Link->Flink) {
        PlvUserListNode* Node = PlvUserListNode_FromLink(Link);
        if (PlvFolderMatchesPath(Path, Node, Key, &Node->UserKey, FALSE))
            return Node;
    }
    return NULL;
}

BOOLEAN PlvUserList_NameFits(PCUNICODE_STRING NetRootName)
{
    // Strictly below the limit, so a name of at most 93 characters leaves the last of the 94
    // places for the terminator.
    return NetRootName != NULL && NetRootName->Length < PLV_USER_LIST_NAME_BYTES;
}

// Does not look for an existing node, and a second one for the same name and owner would hide the
// older, since lookups take the first match from the head. The name is copied without a length
// check, so PlvUserList_NameFits has to hold beforehand.
PlvUserListNode* PlvUserList_Add(PLIST_ENTRY Head, PCUNICODE_STRING NetRootName, const PlvMapSession* Session)
{
    PlvUserListNode* Node = (PlvUserListNode*)Pool_Alloc(sizeof(PlvUserListNode), PLV_TAG_MISC);
    if (Node == NULL)
        return NULL;
    // An empty name may come with a NULL buffer, so nothing is copied then.
    if (NetRootName->Length != 0)
        RtlCopyMemory(Node->Name, NetRootName->Buffer, NetRootName->Length);
    Node->UserKey = PlvMapSession_OwnerKey(Session);
    InitializeListHead(&Node->Children);
    Node->Index = NULL;
    InsertHeadList(Head, &Node->Link);
    return Node;
}

void PlvUserList_FreeNode(PlvUserListNode* Node)
{
    RemoveEntryList(&Node->Link);
    while (!IsListEmpty(&Node->Children))
        Pool_Free(RemoveTailList(&Node->Children));
    // Released while the node still exists, since the call works from the node.
    DirIndex_Free(Node);
    Pool_Free(Node);
}

NTSTATUS PlvUserList_FreeNodes(PlvDeviceState* State, PLIST_ENTRY Head, const SysuserId* Key)
{
    if (Head->Flink == NULL)
        return STATUS_SUCCESS;
    // A fast mutex cannot be taken twice by one thread, so a caller that already holds
    // PlvGlobalLock would deadlock here.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PLIST_ENTRY Link = Head->Flink;
    while (Link != Head) {
        PlvUserListNode* Node = PlvUserListNode_FromLink(Link);
        // Moves on before the node may be freed, because the link lies inside it.
        Link = Link->Flink;
        if (Key == NULL || UserKey_Equal(&Node->UserKey, Key))
            PlvUserList_FreeNode(Node);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

UNICODE_STRING PlvUserListNode_Name(const PlvUserListNode* Node)
{
    // The view points into the node and is valid only as long as the node is.
    return UniStr_SlotView(Node->Name, ARRAYSIZE(Node->Name));
}

BOOLEAN PlvRequestRoot_Get(PRX_CONTEXT RxContext, PlvRequestRoot* Root)
{
    // Tested in the order of the pointer chain; on FALSE, Root is left unwritten.
    if (RxContext == NULL || RxContext->pFcb == NULL || RxContext->pFcb->pNetRoot == NULL ||
        RxContext->pFcb->pNetRoot->pNetRootName == NULL)
        return FALSE;
    // The session is not checked, so TRUE promises a net-root name but not a session;
    // PlvMapSession_OwnerKey accepts NULL.
    Root->Session = RxContext_GetMapSession(RxContext);
    Root->NetRootName = RxContext->pFcb->pNetRoot->pNetRootName;
    return TRUE;
}
