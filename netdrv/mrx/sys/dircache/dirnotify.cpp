/*
 * Queues change-notify requests with the file system run-time's notify package and feeds it the
 * changes that complete them. PlvNotifyChangeDirectory registers a request under its FOBX and may
 * start a poller; the changes come back through the PlvReportChange routines, which end in Report.
 * Session->NotifySync doubles as the sign that the session's list is set up. On cleanup the
 * pollers stop first, because their threads report through that same list.
 */
#include "dirnotify.h"

#include "astring.h"
#include "devstate.h"
#include "dirwatch.h"
#include "mapsession.h"
#include "openfile.h"
#include "trace.h"

#include "nt/ntio.h"

namespace {

constexpr ULONG LogLevel = 0x20000001;

// Full is the target; the name starts NameOffset bytes into it.
void Report(PlvMapSession* Session, PCUNICODE_STRING Full, USHORT NameOffset, ULONG Filter, ULONG Action)
{
    // A STRING counts bytes just as a UNICODE_STRING does, so the length carries over unchanged
    // and only the pointer type differs.
    STRING Target;
    Target.Buffer = reinterpret_cast<PCHAR>(Full->Buffer);
    Target.Length = Target.MaximumLength = Full->Length;
    FsRtlNotifyFullReportChange(Session->NotifySync, &Session->NotifyList, &Target, NameOffset, NULL, NULL, Filter,
                                Action, NULL);
}

}

VOID PlvNotify_InitSync(PlvMapSession* Session)
{
    // A net root initialised again keeps its list and the requests on it.
    if (Session->NotifySync != NULL)
        return;
    // The list head comes before the sync, since a non-NULL NotifySync tells the other routines
    // that the list can be used.
    InitializeListHead(&Session->NotifyList);
    FsRtlNotifyInitializeSync(&Session->NotifySync);
}

VOID PlvNotify_CleanupUser(PlvMapSession* Session)
{
    // Stopping a watch waits for its thread to end, so this session's pollers no longer report
    // when the list and sync go.
    if (PlvDevice != NULL)
        PlvDirectoryChangeQuery_StopForSession(PlvDevice, Session);
    if (Session->NotifySync == NULL)
        return;
    if (!IsListEmpty(&Session->NotifyList))
        FsRtlNotifyCleanupAll(Session->NotifySync, &Session->NotifyList);
    FsRtlNotifyUninitializeSync(&Session->NotifySync);
}

// StopForFobx gives up one reference a call and answers STATUS_PENDING while others remain: with
// three requests on one watch, the third call ends the poller.
VOID PlvNotify_CleanupFobx(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx)
{
    if (Session == NULL)
        return;
    // The FOBX goes: every request's reference of its watch goes with it.
    while (PlvDirectoryChangeQuery_StopForFobx(State, Session, Fobx) == STATUS_PENDING)
        continue;
    if (Session->NotifySync != NULL)
        FsRtlNotifyCleanup(Session->NotifySync, &Session->NotifyList, Fobx);
}

NTSTATUS PlvNotifyChangeDirectory(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    NTSTATUS Status = STATUS_PENDING;
    auto& Params = RxContext->LowIoContext.ParamsFor.NotifyChangeDirectory;
    PMRX_FCB Fcb = RxContext->pFcb;
    PMRX_FOBX Fobx = RxContext->pFobx;
    PlvFcbExtension* Ext = Fcb_GetExtension(Fcb);
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PUNICODE_STRING Remaining = Fobx != NULL ? Fobx_GetRemainingName(Fobx) : NULL;
    UNICODE_STRING Watched;
    STRING Directory;
    if (Fcb == NULL || Fcb->Header.NodeTypeCode != RDBSS_NTC_FCB || Fobx == NULL || Ext == NULL ||
        Session == NULL || Remaining == NULL || RxContext->CurrentIrp == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // Refused before the request is queued, because afterwards the IRP belongs to the package. The
    // registration below passes FALSE for WatchTree and would cover the folder alone.
    if (Params.WatchTree) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Session->NotifySync == NULL) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    // The share's root is watched as "\", the parent the reports name for it.
    Watched = *Remaining;
    if (Watched.Length == 0)
        RtlInitUnicodeString(&Watched, u"\\");
    Directory.Buffer = reinterpret_cast<PCHAR>(Watched.Buffer);
    Directory.Length = Directory.MaximumLength = Watched.Length;
    // Fobx is the context under which PlvNotify_CleanupFobx finds the request again, so both calls
    // must pass the same pointer.
    FsRtlNotifyFullChangeDirectory(Session->NotifySync, &Session->NotifyList, Fobx, &Directory, FALSE, FALSE,
                                   Params.CompletionFilter, RxContext->CurrentIrp, NULL, NULL);
    // The poller's status is not looked at: a request whose folder gets no poller stays pending
    // and can still be completed by the driver's own reports.
    if ((Ext->FcbFlags & PLV_FCB_WEB_CHECKOUT) == 0 && Ext->ObjectHandle[0] != 0)
        PlvDirectoryChangeQuery_StartWorker(State, Session, Fobx, RxContext->CurrentIrp, &Watched,
                                            Params.CompletionFilter);
Exit:
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvNotifyChangeDirectory: Status=%X; WatchTree=%d; Filter=%X",
                  Status, Params.WatchTree, Params.CompletionFilter);
    return Status;
}

BOOLEAN PlvReportChange(PlvMapSession* Session, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Filter,
                        ULONG Action)
{
    BOOLEAN Reported = FALSE;
    // Starts out empty because the early jumps to Exit free it even when nothing was assigned.
    UString Full{};
    if (Session == NULL || Session->NotifySync == NULL || Name == NULL || Name->Length == 0)
        goto Exit;
    // A folder ending in "\" (the root) takes the name without another one.
    if (!UString_AssignUniStr(&Full, Folder) ||
        (UString_LastChar(Folder) != u'\\' && !UString_Append(&Full, u"\\", 1)))
        goto Exit;
    {
        // Taken before the name is appended, in bytes: "\Docs" and "a.txt" give "\Docs\a.txt" with
        // offset 12, the root "\" gives "\a.txt" with offset 2.
        USHORT NameOffset = Full.Length;
        if (!UString_AppendUniStr(&Full, Name))
            goto Exit;
        Report(Session, &Full, NameOffset, Filter, Action);
        // TRUE means the change was handed to the package, not that a watcher was waiting for it.
        Reported = TRUE;
    }
Exit:
    AString_Free(&Full);
    return Reported;
}

BOOLEAN PlvReportChangeForFcb(PlvMapSession* Session, PCUNICODE_STRING Path, ULONG Filter, ULONG Action)
{
    if (Session == NULL || Session->NotifySync == NULL || Path == NULL)
        return FALSE;
    // Walks back to the last backslash: for "\Docs\a.txt" NameAt goes from 11 to 6, a byte offset
    // of 12. An empty path or one ending in a backslash has no name and is not reported.
    USHORT Chars = Path->Length / sizeof(WCHAR);
    USHORT NameAt = Chars;
    while (NameAt > 0 && Path->Buffer[NameAt - 1] != u'\\')
        NameAt--;
    if (NameAt == Chars)
        return FALSE;
    Report(Session, Path, (USHORT)(NameAt * sizeof(WCHAR)), Filter, Action);
    return TRUE;
}

BOOLEAN PlvReportChangeForServerMap(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Collection,
                                    PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Filter, ULONG Action)
{
    PlvMapSession* Watcher = PlvDirectoryChangeQuery_FindByHandle(State, Session, Collection);
    return Watcher != NULL && PlvReportChange(Watcher, Folder, Name, Filter, Action);
}
