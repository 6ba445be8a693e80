// The editor check-out list as opens and uploads see it: binding a report
// to the process that opens the document, matching a second opener, and
// the tests of the open and upload paths.
#include "editorcheckout.h"

#include "editorcheckoutpriv.h"

#include "devstate.h"
#include "mapsession.h"
#include "openfile.h"
#include "proclist.h"
#include "settings.h"
#include "textutil.h"

namespace {

// An application node holds a program's image name in Path where other nodes hold a document path.
// Binding and matching skip such nodes, while PlvEditorCheckoutList_IsHeldByEditor compares their
// Path with the image of the open.
BOOLEAN IsApplication(const PlvEditorCheckout* Node) { return (Node->Flags & PLV_CHANGE_APPLICATION) != 0; }

// The map and its owner the open's session works for; NULL without either.
const PlvServerMap* MapOf(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL ? Session->ServerMap : NULL;
}

// Node is a list entry, so this runs while PlvGlobalLock is held. A NULL Out means the caller does
// not want the state.
void ReturnState(PULONG Out, const PlvEditorCheckout* Node)
{
    if (Out != NULL)
        *Out = Node->BindState;
}

}  // namespace

// Gives the first unbound node of the document (ProcessId 0, same map, object key and path) to the
// opening process. Writing ProcessId takes the node out of later binds and lets
// PlvEditorCheckoutList_MatchOpen consider it.
NTSTATUS PlvEditorCheckoutList_BindFileObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, ULONG Mode)
{
    PlvDeviceState* State = PlvDevice;
    const PlvServerMap* Map = MapOf(RxContext);
    if (Map == NULL || Open == NULL)
        return STATUS_INVALID_PARAMETER;
    if (Checkout_TrackingOff(State, &Map->SysuserId))
        return STATUS_NOT_IMPLEMENTED;
    const ULONGLONG Key = Checkout_KeyOf(Open->ObjectHandle);
    PCUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        if (IsApplication(Node) || Node->ProcessId != 0 || Node->ObjectKey != Key || Node->MapHandle != Map->Handle ||
            !Checkout_PathIs(Node, Name))
            continue;
        Node->ProcessId = Open->ProcessId;
        Checkout_SetImage(Node, Open->ImageName);
        Node->BindState = Mode;
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // No node was waiting, so the check-out is noted on the process list instead, after the lock
    // is released. Status stays STATUS_NO_SUCH_FILE, which tells the caller that nothing on this
    // list was bound.
    if (Status == STATUS_NO_SUCH_FILE) {
        WCHAR Path[PLV_OPEN_WORK_PATH_CHARS] = {};
        ULONG Chars = Name != NULL && Name->Buffer != NULL ? Name->Length / sizeof(WCHAR) : 0;
        // The strict comparison keeps the last zero of Path as terminator; a name that does not
        // fit is not recorded at all rather than cut. Without a name Chars is 0 and Path stays
        // empty.
        if (Chars < ARRAYSIZE(Path)) {
            RtlCopyMemory(Path, Name != NULL ? Name->Buffer : NULL, Chars * sizeof(WCHAR));
            ProcessList_SetCheckout(State, (HANDLE)(ULONG_PTR)Open->ProcessId, Map->Handle, (ULONG_PTR)Key, Path);
        }
    }
    return Status;
}

// Ties a second process to a node that another process already holds. The first walk fills in
// missing image names, the second looks for a bound node of the same map, key and path; both run
// under one hold of the lock, so the list cannot change between them.
NTSTATUS PlvEditorCheckoutList_MatchOpen(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    PlvDeviceState* State = PlvDevice;
    const PlvServerMap* Map = MapOf(RxContext);
    if (Map == NULL || Open == NULL)
        return STATUS_INVALID_PARAMETER;
    if (Checkout_TrackingOff(State, &Map->SysuserId))
        return STATUS_NOT_IMPLEMENTED;
    const ULONGLONG Key = Checkout_KeyOf(Open->ObjectHandle);
    PCUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        // The second walk lets an empty image name match whatever program opens, so the names are
        // looked up first. Where the query fails the name stays empty and the node keeps matching
        // loosely.
        if (IsApplication(Node) || Node->ProcessId == 0 || Node->ObjectKey == 0 || Node->MapHandle == 0 ||
            Node->ImageName[0] != 0)
            continue;
        UString Image;
        AString_Init(&Image);
        if (NT_SUCCESS(ProcessList_QueryInfo(State, (HANDLE)(ULONG_PTR)Node->ProcessId, FALSE, FALSE, NULL, NULL,
                                             NULL, &Image)))
            Checkout_SetImage(Node, Image.Buffer);
        AString_Free(&Image);
    }
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        // The holder's own further opens are no match: the node's process and the opener must
        // differ.
        if (IsApplication(Node) || Node->ProcessId == 0 || Node->ProcessId == Open->ProcessId ||
            Node->ObjectKey != Key || Node->MapHandle != Map->Handle || !Checkout_PathIs(Node, Name))
            continue;
        if (Node->ImageName[0] != 0 && _wcsnicmp(Node->ImageName, Open->ImageName, PLV_CHECKOUT_IMAGE_CHARS) != 0)
            continue;
        // ProcessId keeps naming the first holder; the second one goes into OpenerProcessId.
        Node->OpenerProcessId = Open->ProcessId;
        Node->MatchTime = Time_Now();
        Checkout_SetImage(Node, Open->ImageName);
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Returns the list position of the node bound to exactly this process and object, or -1.
// Application nodes are not excluded here, and without a map the user's switch is not consulted.
LONG PlvEditorCheckoutList_FindForOpen(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PULONG BindState)
{
    PlvDeviceState* State = PlvDevice;
    const PlvServerMap* Map = MapOf(RxContext);
    if (Open == NULL || Open->ProcessId == 0 || (Map != NULL && Checkout_TrackingOff(State, &Map->SysuserId)))
        return -1;
    const ULONGLONG Key = Checkout_KeyOf(Open->ObjectHandle);
    PCUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
    LONG Found = -1, Index = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Index advances for skipped nodes too, so with two nodes passed over a hit on the third
    // returns 2. The position describes the list only while the lock is held.
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink, Index++) {
        const PlvEditorCheckout* Node = Checkout_Of(Link);
        // A node with an empty Path fits whatever name is opened, as long as key and process
        // agree.
        if (Node->ObjectKey != Key || Node->ProcessId != Open->ProcessId ||
            (Node->Path[0] != 0 && !Checkout_PathIs(Node, Name)))
            continue;
        ReturnState(BindState, Node);
        Found = Index;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found;
}

// Looser than PlvEditorCheckoutList_FindForOpen: a node may leave its key open, an application
// node may leave its process open, and an open without a process fits a document node of whichever
// process.
LONG PlvEditorCheckoutList_IsHeldByEditor(PRX_CONTEXT RxContext, PlvFobxExtension* Open, BOOLEAN AnyName,
                                          PULONG BindState)
{
    PlvDeviceState* State = PlvDevice;
    const PlvServerMap* Map = MapOf(RxContext);
    if (Open == NULL || (Map != NULL && Checkout_TrackingOff(State, &Map->SysuserId)))
        return -1;
    const ULONGLONG Key = Checkout_KeyOf(Open->ObjectHandle);
    PCUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
    UNICODE_STRING Image;
    RtlInitUnicodeString(&Image, Open->ImageName);
    LONG Found = -1, Index = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink, Index++) {
        const PlvEditorCheckout* Node = Checkout_Of(Link);
        // Key 0 on the node stands for every object; only a different nonzero key rules it out.
        if (Node->ObjectKey != 0 && Node->ObjectKey != Key)
            continue;
        BOOLEAN Holds;
        // For an application the image name of the open must equal Path, and an open with no image
        // name never fits. For a document the name must match unless AnyName is set or Path is the
        // single character *.
        if (IsApplication(Node))
            Holds = Open->ImageName[0] != 0 && (Node->ProcessId == 0 || Node->ProcessId == Open->ProcessId) &&
                    Checkout_PathIs(Node, &Image);
        else
            Holds = (Open->ProcessId == 0 || Open->ProcessId == Node->ProcessId) &&
                    (AnyName || Checkout_PathIs(Node, Name) || wcscmp(Node->Path, u"*") == 0);
        if (Holds) {
            ReturnState(BindState, Node);
            Found = Index;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found;
}

// Fills the image name into nodes of the process that have none yet. The walk does not stop at the
// first hit, because one process can hold several nodes; names already set are left alone.
NTSTATUS PlvEditorCheckoutList_SetImageName(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName)
{
    if (Checkout_TrackingOff(State, NULL))
        return STATUS_NOT_IMPLEMENTED;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        if (Node->ProcessId != (ULONGLONG)(ULONG_PTR)ProcessId || Node->ImageName[0] != 0)
            continue;
        Checkout_SetImage(Node, ImageName);
        Status = STATUS_SUCCESS;
    }
    return Status;
}
