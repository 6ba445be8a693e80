/*
 * Answers questions about a request's open: the name it goes by, the kind of net root it is on,
 * whether it is the root and which program made it. The name accessors prefer the path stored in
 * the open's extension and differ in what they fall back to. The net root tests read the kind from
 * the map session, and a request without one can still be recognised as IPC$ by its file name.
 */
#include "openfile.h"

#include "astring.h"
#include "mapsession.h"
#include "objhandle.h"
#include "textutil.h"

namespace {

// A set Buffer is what marks the override, so one with Length 0 still counts. The result points
// into the extension and must not be freed by callers.
PUNICODE_STRING Extension_Override(PVOID Context)
{
    PlvFobxExtension* Extension = (PlvFobxExtension*)Context;
    if (Extension == NULL || Extension->ServerPath.Buffer == NULL)
        return NULL;
    return &Extension->ServerPath;
}

// The net root's kind; PlvNetRoot_Unknown without map session.
ULONG NetRootKind(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL ? Session->NetRootKind : PlvNetRoot_Unknown;
}

// The component of Text that starts at *Start (past any backslashes);
// *Start moves behind it. FALSE when none is left.
BOOLEAN NextComponent(PCUNICODE_STRING Text, PULONG Start, PUNICODE_STRING Component)
{
    // Start and the indexes count characters, not bytes. In "\ab\c" the first call skips index 0,
    // returns "ab" and leaves Start at 3; the second returns "c". Component is a view into Text,
    // not a copy.
    ULONG Count = Text->Length / sizeof(WCHAR), I = *Start;
    while (I < Count && Text->Buffer[I] == '\\')
        I++;
    ULONG First = I;
    while (I < Count && Text->Buffer[I] != '\\')
        I++;
    *Start = I;
    Component->Buffer = Text->Buffer + First;
    Component->Length = Component->MaximumLength = (USHORT)((I - First) * sizeof(WCHAR));
    return I > First;
}

}  // namespace

// The FOBX may be missing, but RxContext must not be null, and pFcb has to be set when there is no
// override.
PUNICODE_STRING RxContext_GetRemainingName(PRX_CONTEXT RxContext)
{
    PUNICODE_STRING Override = RxContext->pFobx != NULL ? Extension_Override(RxContext->pFobx->Context) : NULL;
    if (Override != NULL)
        return Override;
    return &((PFCB)RxContext->pFcb)->PrivateAlreadyPrefixedName;
}

// Falls back to the SRV_OPEN's name, so pSrvOpen must be set unless the open has an override.
PUNICODE_STRING Fobx_GetRemainingName(PMRX_FOBX Fobx)
{
    PUNICODE_STRING Override = Extension_Override(Fobx->Context);
    if (Override != NULL)
        return Override;
    return Fobx->pSrvOpen->pAlreadyPrefixedName;
}

PUNICODE_STRING Fcb_GetName(PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Extension)
{
    PUNICODE_STRING Override = Extension_Override(Extension);
    if (Override != NULL)
        return Override;
    return SrvOpen->pAlreadyPrefixedName;
}

BOOLEAN RxContext_NameIs(PRX_CONTEXT RxContext, ULONG Depth, PCWSTR Name, BOOLEAN AsPrefix)
{
    PUNICODE_STRING Remaining = RxContext != NULL ? RxContext_GetRemainingName(RxContext) : NULL;
    if (Remaining == NULL)
        return FALSE;
    // An empty name is given the count 1 instead of being counted, so it is tested at the same
    // depth as a name with one separator.
    ULONG Separators = Remaining->Length == 0 ? 1 : UniStr_CountBackslashes(Remaining);
    return Separators == Depth && UniStr_LastComponentIs(Remaining, Name, AsPrefix);
}

BOOLEAN PlvIsRootName(PCUNICODE_STRING Name)
{
    if (Name == NULL || Name->Length == 0)
        return TRUE;
    return Name->Length == sizeof(WCHAR) && Name->Buffer[0] == '\\';
}

BOOLEAN PlvIsIpcShareName(PCUNICODE_STRING FileName)
{
    if (FileName == NULL || FileName->Buffer == NULL)
        return FALSE;
    UNICODE_STRING Component;
    ULONG Start = 0;
    while (NextComponent(FileName, &Start, &Component)) {
        // Zero means a match here. Components before the server are skipped, and the first one
        // that starts with "PLV@" decides: "\PLV@srv\IPC$" is TRUE, while "\PLV@srv" has no next
        // component and is FALSE.
        if (UniStr_HasPrefix(&Component, u"PLV@", -1, TRUE) != 0)
            continue;
        return NextComponent(FileName, &Start, &Component) && UniStr_CompareWide(&Component, u"IPC$", -1, TRUE) == 0;
    }
    return FALSE;
}

BOOLEAN PlvMRxIsLocalFolderRoot(PRX_CONTEXT RxContext)
{
    ULONG Kind = NetRootKind(RxContext);
    return Kind == PlvNetRoot_SubmissionBoxes || Kind == PlvNetRoot_OfflineFiles;
}

BOOLEAN PlvMRxIsKnownNetRoot(PRX_CONTEXT RxContext)
{
    ULONG Kind = NetRootKind(RxContext);
    // Relies on the kinds from Home to OfflineFiles being consecutive and on PlvNetRoot_Unknown
    // lying outside them; a kind inserted between them would count as known.
    return Kind >= PlvNetRoot_Home && Kind <= PlvNetRoot_OfflineFiles;
}

BOOLEAN PlvMRxIsNetRootKind(PRX_CONTEXT RxContext, ULONG Kind)
{
    if (RxContext_GetMapSession(RxContext) != NULL)
        return NetRootKind(RxContext) == Kind;
    // Without a session only the IPC question can be answered. Asking for PlvNetRoot_Unknown gives
    // FALSE here, although NetRootKind reports that kind for such a request.
    if (Kind != PlvNetRoot_Ipc || RxContext == NULL || RxContext->CurrentIrpSp == NULL ||
        RxContext->CurrentIrpSp->FileObject == NULL)
        return FALSE;
    return PlvIsIpcShareName(&RxContext->CurrentIrpSp->FileObject->FileName);
}

ULONG PlvMRxNetRootKindForVolume(PRX_CONTEXT RxContext)
{
    return NetRootKind(RxContext);
}

BOOLEAN PlvMRxIsProcessImage(PRX_CONTEXT RxContext, PCWSTR Image)
{
    const PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    // An open with no recorded image matches nothing, not even an empty Image.
    if (Open == NULL || Image == NULL || Open->ImageName[0] == 0)
        return FALSE;
    UNICODE_STRING Recorded = UniStr_SlotView(Open->ImageName, PLV_OPEN_IMAGE_CHARS);
    return UniStr_CompareWide(&Recorded, Image, -1, TRUE) == 0;
}

BOOLEAN PlvMRxIsRootOpen(PRX_CONTEXT RxContext)
{
    if (RxContext == NULL || RxContext->pRelevantSrvOpen == NULL)
        return FALSE;
    // Looks at the SRV_OPEN's own name and ignores an override in the extension, unlike the name
    // accessors above.
    return PlvIsRootName(RxContext->pRelevantSrvOpen->pAlreadyPrefixedName);
}

BOOLEAN PlvMRxIsMappedRootOpen(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL && Session->MappedFolder != NULL && PlvMRxIsRootOpen(RxContext);
}

BOOLEAN PlvMRxIsRootOfKind(PRX_CONTEXT RxContext, ULONG Kind)
{
    return PlvMRxIsNetRootKind(RxContext, Kind) && PlvMRxIsRootOpen(RxContext);
}

NTSTATUS PlvMRxGetHomePath(PlvDeviceState* State, PRX_CONTEXT RxContext, AString* Text)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL || Text == NULL)
        return STATUS_UNSUCCESSFUL;
    // The search for the end is limited to the size of the session's field. The same length then
    // serves both the conversion and the final copy.
    ULONG Length = Str_LengthMax(Session->HomePath, PLV_MAP_SESSION_HOME_PATH);
    UString Wide;
    AString_Init(&Wide);
    NTSTATUS Status = STATUS_SUCCESS;
    if (!UString_AssignUtf8(&Wide, Session->HomePath, (LONG)Length))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else if (!ClassList_IsFolderType(State, &Wide, HANDLE_MODE_FOLDER, TRUE, Session))
        Status = STATUS_UNSUCCESSFUL;
    else if (!AString_Assign(Text, Session->HomePath, (LONG)Length))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    AString_Free(&Wide);
    return Status;
}
