/*
 * Holds users in a two-level list on the device state: groups found by server label, and within a
 * group users found by numeric handle. Adding looks the user up, builds new nodes with the lock
 * released, then looks again under the lock and links what is still needed. Finding copies the
 * names into the caller's record, and clearing unlinks and frees both levels. The lists are walked
 * with PlvGlobalLock held, and no list node is used after its release. A list head that was never
 * initialised turns these operations away first.
 */
#include "userslist.h"

#include "devstate.h"
#include "mapsession.h"
#include "pool.h"
#include "propparse.h"
#include "textutil.h"
#include "trace.h"
#include "xmlscan.h"

namespace {

struct ServerUserGroup {
    LIST_ENTRY Link;
    LIST_ENTRY Users;
    // The label is counted text without a terminator, so a label of 128 characters (256 bytes)
    // fills Label to its end.
    USHORT LabelLength;  // bytes
    WCHAR Label[PLV_SERVER_LABEL_CHARS];
};

struct ServerUser {
    ULONG UserHandle;
    CHAR UserName[PLV_SERVER_USER_NAME_BYTES];
    CHAR DisplayName[PLV_SERVER_USER_DISPLAY_BYTES];
    LIST_ENTRY Link;
};

// The caller holds PlvGlobalLock and keeps it while it uses the group returned, since
// PlvUsersList_Clear can free the group once the lock is released.
ServerUserGroup* FindGroup(PlvDeviceState* State, PCUNICODE_STRING Label)
{
    for (PLIST_ENTRY Link = State->ServerUserGroups.Flink; Link != &State->ServerUserGroups; Link = Link->Flink) {
        ServerUserGroup* Group = CONTAINING_RECORD(Link, ServerUserGroup, Link);
        UNICODE_STRING Own = {Group->LabelLength, Group->LabelLength, Group->Label};
        if (UniStr_Compare(&Own, Label, TRUE) == 0)
            return Group;
    }
    return NULL;
}

ServerUser* FindUser(ServerUserGroup* Group, ULONG Handle)
{
    for (PLIST_ENTRY Link = Group->Users.Flink; Link != &Group->Users; Link = Link->Flink) {
        ServerUser* User = CONTAINING_RECORD(Link, ServerUser, Link);
        if (User->UserHandle == Handle)
            return User;
    }
    return NULL;
}

// The text of the child element Name of the item, when it fits Size bytes
// with its terminator; else the field stays empty.
void CopyElement(PCSTR Name, PCSTR Start, PCSTR End, PCHAR Field, ULONG Size)
{
    PlvXmlElement Element;
    if (PlvXml_GetElementText(Name, Start, End, &Element) == 0)
        return;
    SIZE_T Length = (SIZE_T)(Element.ValueEnd - Element.ValueStart);
    // Length counts bytes: 39 fit a 40-byte field, 40 do not. No terminator is written, so the
    // zero behind the text has to be in the field beforehand.
    if (Length < Size)
        RtlCopyMemory(Field, Element.ValueStart, Length);
}

// InitializeListHead points a head at itself, so a NULL Flink marks a head not yet set up, while
// an empty list passes this test.
BOOLEAN IsSetUp(const PlvDeviceState* State) { return State != NULL && State->ServerUserGroups.Flink != NULL; }

}  // namespace

NTSTATUS PlvUsersList_AddFromItem(PRX_CONTEXT RxContext, PCSTR Start, PCSTR End, PULONG Handle)
{
    PlvDeviceState* State = PlvDevice;
    UNICODE_STRING Label;
    PMRX_NET_ROOT NetRoot = NULL;
    // The net root comes from the FCB when the request has one; a create without an FCB carries it
    // in its own parameters.
    if (RxContext != NULL)
        NetRoot = RxContext->pFcb != NULL                     ? RxContext->pFcb->pNetRoot
                  : RxContext->MajorFunction == IRP_MJ_CREATE ? RxContext->Create.pNetRoot
                                                              : NULL;
    PlvNetRoot_GetLabel(NetRoot, &Label);
    // This bound is what keeps the label copy below inside Group->Label. A skipped user is no
    // error to the parser, hence the success status.
    if (!IsSetUp(State) || Label.Length > PLV_SERVER_LABEL_CHARS * sizeof(WCHAR))
        return STATUS_SUCCESS;
    // A listing names the same few users in every item: a user already held
    // costs one look-up, with nothing allocated or copied.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    ServerUserGroup* Held = FindGroup(State, &Label);
    BOOLEAN Known = Held != NULL && FindUser(Held, *Handle) != NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Known)
        return STATUS_SUCCESS;
    // Both nodes are made before the lock is taken; the unused ones are freed after it.
    auto* NewGroup = static_cast<ServerUserGroup*>(Pool_Alloc(sizeof(ServerUserGroup), PLV_TAG_MISC));
    auto* NewUser = static_cast<ServerUser*>(Pool_Alloc(sizeof(ServerUser), PLV_TAG_MISC));
    if (NewUser != NULL) {
        NewUser->UserHandle = *Handle;
        CopyElement("username", Start, End, NewUser->UserName, sizeof NewUser->UserName);
        CopyElement("displayname", Start, End, NewUser->DisplayName, sizeof NewUser->DisplayName);
    }
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The lock was released during the allocations, so the earlier result is stale and the group
    // has to be looked up again.
    ServerUserGroup* Group = FindGroup(State, &Label);
    if (Group == NULL && NewGroup != NULL) {
        Group = NewGroup;
        // The list owns the node now; clearing the pointer keeps the free at the end from
        // releasing a linked group. The same holds for NewUser below.
        NewGroup = NULL;
        InitializeListHead(&Group->Users);
        Group->LabelLength = Label.Length;
        RtlCopyMemory(Group->Label, Label.Buffer, Label.Length);
        // The group stays linked even if the user's allocation failed; it is then empty, and
        // look-ups in it find nothing until a later item adds a user.
        InsertHeadList(&State->ServerUserGroups, &Group->Link);
    }
    // Another listing may have added the user since the look-up: its names stay.
    if (Group != NULL && NewUser != NULL && FindUser(Group, *Handle) == NULL) {
        InsertHeadList(&Group->Users, &NewUser->Link);
        NewUser = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(NewGroup);
    Pool_Free(NewUser);
    return STATUS_SUCCESS;
}

NTSTATUS PlvUsersList_FindEntry(PRX_CONTEXT RxContext, PMRX_NET_ROOT NetRoot, PUCHAR Record)
{
    UNREFERENCED_PARAMETER(RxContext);
    PlvDeviceState* State = PlvDevice;
    ULONG Handle;
    // Copied bytewise because Record is a plain byte pointer with no promise of ULONG alignment.
    RtlCopyMemory(&Handle, Record + PLV_EAUSER_HANDLE_OFFSET, sizeof Handle);
    UNICODE_STRING Label;
    PlvNetRoot_GetLabel(NetRoot, &Label);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvUsersList_FindEntry: UserHandle=%d, ServerMap=%wZ", Handle, &Label);
    if (!IsSetUp(State))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    ServerUserGroup* Group = FindGroup(State, &Label);
    ServerUser* User = Group != NULL ? FindUser(Group, Handle) : NULL;
    if (User != NULL) {
        // Whole fields are copied, so nothing of the record's earlier contents is left behind a
        // shorter name. The widths meet the offsets: 16 + 40 = 56 and 56 + 80 = 136. On a miss the
        // record is left unchanged.
        RtlCopyMemory(Record + PLV_EAUSER_NAME_OFFSET, User->UserName, sizeof User->UserName);
        RtlCopyMemory(Record + PLV_EAUSER_DISPLAY_OFFSET, User->DisplayName, sizeof User->DisplayName);
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvUsersList_Clear(PlvDeviceState* State)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvUsersList_Clear");
    if (!IsSetUp(State))
        return STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    while (!IsListEmpty(&State->ServerUserGroups)) {
        // Users go before their group because the head of their list lies inside the group's
        // block. The outer head ends up empty but initialised, so the list can be filled again.
        ServerUserGroup* Group = CONTAINING_RECORD(RemoveHeadList(&State->ServerUserGroups), ServerUserGroup, Link);
        while (!IsListEmpty(&Group->Users))
            Pool_Free(CONTAINING_RECORD(RemoveHeadList(&Group->Users), ServerUser, Link));
        Pool_Free(Group);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

void UsersList_SetHooks() { PlvUsersListHooks.AddFromItem = PlvUsersList_AddFromItem; }
