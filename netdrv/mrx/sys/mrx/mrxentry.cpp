// Driver entry, the redirector's start and stop, and unload. Entry and
// unload run alone at PASSIVE_LEVEL; the redirector state changes only by
// compare-and-swap, so that START, STOP, ADDCONN and RDBSS's callbacks may
// race.
#include "mrxentry.h"

#include "certcache.h"
#include "claimedquery.h"
#include "classlist.h"
#include "config.h"
#include "desktopini.h"
#include "direntlist.h"
#include "dirnotify.h"
#include "dirwatch.h"
#include "driveconn.h"
#include "foldermaps.h"
#include "handlelessrename.h"
#include "handlenames.h"
#include "k2u.h"
#include "eventlog.h"
#include "logname.h"
#include "netroot.h"
#include "nfcache.h"
#include "netstate.h"
#include "plvdircache.h"
#include "proclist.h"
#include "servermap.h"
#include "sysuser.h"
#include "trace.h"
#include "openfile.h"
#include "tracering.h"
#include "userconfig.h"
#include "userslist.h"
#include "usersessions.h"
#include "webcheckouts.h"

// Brings the mini-redirector up and down and links RDBSS to the layers above. Driver entry
// initialises RDBSS and the network state, registers the device with PlvMRxDispatch and then
// starts the redirector through RDBSS, which calls back into PlvMRxStart. File operations arrive
// through the dispatch table in small forwarders that look up their routine in PlvMRxUpperHooks at
// call time, so the hooks must be filled before driver entry runs. PlvRedirectorState decides
// whether a start counts as new, and PlvDevice points at the state kept in the device extension.
// Unload reverses the order: stop, remove notifiers, free the lists, and drop the device and RDBSS
// last.
LONG volatile PlvRedirectorState;
PlvMRxUpperRoutines PlvMRxUpperHooks;
PRDBSS_DEVICE_OBJECT PlvRxDeviceObject;
LARGE_INTEGER PlvStartTime;
MINIRDR_DISPATCH PlvMRxDispatch;

namespace {

// The notifications, sockets and transport handlers of the first start,
// removed at unload.
LONG volatile FirstStartDone;
const WCHAR DeviceName[] = u"\\Device\\PLVMRX";
const WCHAR LinkName[] = u"\\??\\PLVMRXDN";

void Debug(PCSTR Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    PLVLOGPRINTF(TRACE_DEV_IOCTL, 1, Format, Args);
    va_end(Args);
}

// Forwards to a routine of the layers above, or answers STATUS_NOT_IMPLEMENTED while its slot is
// empty. It fits slots that take the RX_CONTEXT alone; callbacks with other parameters test their
// slot themselves.
NTSTATUS CallUpper(PMRX_CALLDOWN Routine, PRX_CONTEXT RxContext)
{
    return Routine != NULL ? Routine(RxContext) : STATUS_NOT_IMPLEMENTED;
}

NTSTATUS DevFcbXXXControlFile(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.DevFcbXXXControlFile, RxContext); }

NTSTATUS Create(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.Create, RxContext); }
NTSTATUS CollapseOpen(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.CollapseOpen, RxContext); }
NTSTATUS ShouldTryToCollapseThisOpen(PRX_CONTEXT RxContext)
{
    return CallUpper(PlvMRxUpperHooks.ShouldTryToCollapseThisOpen, RxContext);
}
NTSTATUS Truncate(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.Truncate, RxContext); }

NTSTATUS ComputeNewBufferingState(PMRX_SRV_OPEN SrvOpen, PVOID MRxContext, PULONG NewBufferingState)
{
    return PlvMRxUpperHooks.ComputeNewBufferingState != NULL
               ? PlvMRxUpperHooks.ComputeNewBufferingState(SrvOpen, MRxContext, NewBufferingState)
               : STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CompleteBufferingStateChange(PRX_CONTEXT RxContext, PMRX_SRV_OPEN SrvOpen, PVOID MRxContext)
{
    return PlvMRxUpperHooks.CompleteBufferingStateChange != NULL
               ? PlvMRxUpperHooks.CompleteBufferingStateChange(RxContext, SrvOpen, MRxContext)
               : STATUS_NOT_IMPLEMENTED;
}

// An empty slot counts as success here, unlike in CallUpper, and the same holds for
// DeallocateForFcb, DeallocateForFobx and CleanupFobx: with no layer above there is nothing to
// undo, and the teardown goes on.
NTSTATUS ForceClosed(PMRX_SRV_OPEN SrvOpen)
{
    return PlvMRxUpperHooks.ForceClosed != NULL ? PlvMRxUpperHooks.ForceClosed(SrvOpen) : STATUS_SUCCESS;
}

NTSTATUS DeallocateForFcb(PMRX_FCB Fcb)
{
    return PlvMRxUpperHooks.DeallocateForFcb != NULL ? PlvMRxUpperHooks.DeallocateForFcb(Fcb) : STATUS_SUCCESS;
}

NTSTATUS FsCtl(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.FsCtl, RxContext); }
NTSTATUS IoCtl(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.IoCtl, RxContext); }
NTSTATUS Locks(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.Locks, RxContext); }
NTSTATUS UnlockMultiple(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.UnlockMultiple, RxContext); }
NTSTATUS Flush(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.Flush, RxContext); }

NTSTATUS QueryVolumeInfo(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.QueryVolumeInfo, RxContext); }

NTSTATUS QueryFileInfo(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.QueryFileInfo, RxContext); }

NTSTATUS SetFileInfo(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.SetFileInfo, RxContext); }

NTSTATUS QueryEaInfo(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.QueryEaInfo, RxContext); }

NTSTATUS SetEaInfo(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.SetEaInfo, RxContext); }

NTSTATUS QueryDirectory(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.QueryDirectory, RxContext); }

NTSTATUS CloseSrvOpen(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.CloseSrvOpen, RxContext); }

NTSTATUS DeallocateForFobx(PMRX_FOBX Fobx)
{
    return PlvMRxUpperHooks.DeallocateForFobx != NULL ? PlvMRxUpperHooks.DeallocateForFobx(Fobx) : STATUS_SUCCESS;
}

NTSTATUS Read(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.Read, RxContext); }
NTSTATUS Write(PRX_CONTEXT RxContext) { return CallUpper(PlvMRxUpperHooks.Write, RxContext); }

NTSTATUS ExtendFile(PRX_CONTEXT RxContext, PLARGE_INTEGER NewFileSize, PLARGE_INTEGER NewAllocationSize)
{
    PMRX_EXTENDFILE_CALLDOWN Routine = PlvMRxUpperHooks.ExtendFile;
    return Routine != NULL ? Routine(RxContext, NewFileSize, NewAllocationSize) : STATUS_NOT_IMPLEMENTED;
}

// A queued change-notify request is the notify package's, which completes
// it; its context is done with here, as nobody completes it.
NTSTATUS NotifyChangeDirectory(PRX_CONTEXT RxContext)
{
    // The device state is the extension that directly follows the RDBSS device object, so adding 1
    // to the typed pointer steps over the whole object and lands on it. Driver entry computes
    // PlvDevice in the same way.
    NTSTATUS Status = PlvNotifyChangeDirectory((PlvDeviceState*)(RxContext->RxDeviceObject + 1), RxContext);
    if (Status == STATUS_PENDING) {
        // From here the notify package may complete the IRP at a time of its own, so the context
        // lets go of it before being released. With another status both stay with the caller.
        RxContext->CurrentIrp = NULL;
        RxDereferenceAndDeleteRxContext(RxContext);
    }
    return Status;
}

// The handle's pending change-notify requests end with it: they hold its
// file object, so no close could come before.
NTSTATUS CleanupFobx(PRX_CONTEXT RxContext)
{
    // Runs before the upper hook, so the layers above see the handle with its change-notify
    // requests already ended.
    PlvNotify_CleanupFobx((PlvDeviceState*)(RxContext->RxDeviceObject + 1), RxContext_GetMapSession(RxContext),
                          RxContext->pFobx);
    return PlvMRxUpperHooks.CleanupFobx != NULL ? PlvMRxUpperHooks.CleanupFobx(RxContext) : STATUS_SUCCESS;
}

// Runs Start or Stop of RDBSS on a context of its own.
NTSTATUS CallRdbss(NTSTATUS (*Routine)(PRX_CONTEXT, PBOOLEAN))
{
    // The device pointer is NULL until registration succeeds and again after PlvDriverInitUnwind,
    // so a start or stop outside that span is refused.
    if (PlvRxDeviceObject == NULL)
        return STATUS_REDIRECTOR_NOT_STARTED;
    // The flag tells RDBSS that the call already runs where it may do the work, so it has no need
    // to post it to a thread. That is why PostToFsp is passed but not looked at afterwards.
    PRX_CONTEXT RxContext = RxCreateRxContext(NULL, PlvRxDeviceObject, RX_CONTEXT_FLAG_IN_FSP);
    if (RxContext == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    BOOLEAN PostToFsp;
    NTSTATUS Status = Routine(RxContext, &PostToFsp);
    RxDereferenceAndDeleteRxContext(RxContext);
    return Status;
}

// Logs a start or stop with the redirector state as the entry's data. A start passes the state it
// found, not the one it set: 0 or 1 for a new start, 2 for a repeated one.
void WriteStateEvent(NTSTATUS MessageId, NTSTATUS Status, LONG State)
{
    SysLog_WriteEntry(0, MessageId, 0, Status, 0, 0, 0, 0, &State, sizeof State, NULL);
}

}  // namespace

void PlvSnapshotTime() { KeQuerySystemTime(&PlvStartTime); }

NTSTATUS PlvMRxSetFileInfoAtCleanup(PRX_CONTEXT) { return STATUS_NOT_IMPLEMENTED; }

// Fills the table RDBSS calls the driver through. It has to run before RxRegisterMinirdr, which is
// given the table's address, and the table must outlive the registration, hence a global.
ULONG PlvInitMRxDispatch()
{
    MINIRDR_DISPATCH& D = PlvMRxDispatch;
    // Callbacks not assigned below stay NULL.
    RtlZeroMemory(&D, sizeof D);
    D.NodeTypeCode = RDBSS_NTC_MINIRDR_DISPATCH;
    D.NodeByteSize = (SHORT)sizeof D;
    // For these three kinds RDBSS allocates the extension itself, with the sizes given in
    // MRxNetRootSize, MRxFcbSize and MRxFobxSize. V_NET_ROOTs are left out because their Context
    // is a pointer to the map session, which MapSession_Connect sets.
    D.MRxFlags = RDBSS_MANAGE_NET_ROOT_EXTENSION | RDBSS_MANAGE_FCB_EXTENSION | RDBSS_MANAGE_FOBX_EXTENSION;
    D.MRxStart = PlvMRxStart;
    D.MRxStop = PlvMRxStop;
    D.MRxDevFcbXXXControlFile = DevFcbXXXControlFile;
    D.MRxCreate = Create;
    D.MRxCollapseOpen = CollapseOpen;
    D.MRxShouldTryToCollapseThisOpen = ShouldTryToCollapseThisOpen;
    D.MRxTruncate = Truncate;
    D.MRxComputeNewBufferingState = ComputeNewBufferingState;
    D.MRxCompleteBufferingStateChangeRequest = CompleteBufferingStateChange;
    D.MRxForceClosed = ForceClosed;
    D.MRxDeallocateForFcb = DeallocateForFcb;
    D.MRxFcbSize = sizeof(PlvFcbExtension);
    D.MRxFobxSize = sizeof(PlvFobxExtension);
    D.MRxQueryVolumeInfo = QueryVolumeInfo;
    D.MRxQueryFileInfo = QueryFileInfo;
    D.MRxSetFileInfo = SetFileInfo;
    D.MRxSetFileInfoAtCleanup = PlvMRxSetFileInfoAtCleanup;
    D.MRxQueryEaInfo = QueryEaInfo;
    D.MRxSetEaInfo = SetEaInfo;
    D.MRxQueryDirectory = QueryDirectory;
    D.MRxLowIOSubmit[LOWIO_OP_READ] = Read;
    D.MRxLowIOSubmit[LOWIO_OP_WRITE] = Write;
    D.MRxExtendForCache = ExtendFile;
    D.MRxExtendForNonCache = ExtendFile;
    D.MRxLowIOSubmit[LOWIO_OP_NOTIFY_CHANGE_DIRECTORY] = NotifyChangeDirectory;
    D.MRxLowIOSubmit[LOWIO_OP_FSCTL] = FsCtl;
    D.MRxLowIOSubmit[LOWIO_OP_IOCTL] = IoCtl;
    D.MRxLowIOSubmit[LOWIO_OP_SHAREDLOCK] = Locks;
    D.MRxLowIOSubmit[LOWIO_OP_EXCLUSIVELOCK] = Locks;
    // A single unlock shares the routine of the two lock operations, so Locks has to tell from the
    // context which one was asked for.
    D.MRxLowIOSubmit[LOWIO_OP_UNLOCK] = Locks;
    D.MRxLowIOSubmit[LOWIO_OP_UNLOCK_MULTIPLE] = UnlockMultiple;
    D.MRxFlush = Flush;
    D.MRxCleanupFobx = CleanupFobx;
    D.MRxCloseSrvOpen = CloseSrvOpen;
    D.MRxDeallocateForFobx = DeallocateForFobx;
    D.MRxNetRootSize = sizeof(PlvNetRootContext);
    D.MRxCreateSrvCall = PlvMRxCreateSrvCall;
    D.MRxSrvCallWinnerNotify = PlvMRxSrvCallWinnerNotify;
    D.MRxFinalizeSrvCall = PlvMRxFinalizeSrvCall;
    D.MRxCreateVNetRoot = PlvMRxCreateVNetRoot;
    D.MRxFinalizeVNetRoot = PlvMRxFinalizeVNetRoot;
    D.MRxFinalizeNetRoot = PlvMRxFinalizeNetRoot;
    D.MRxExtractNetRootName = PlvMRxExtractNetRootName;
    return 0;
}

NTSTATUS PlvMRxStart(PRX_CONTEXT RxContext, PRDBSS_DEVICE_OBJECT RxDeviceObject)
{
    // Handles a start from STARTABLE, 0 to 2, in one step. Old keeps the state found, and the rest
    // of the routine decides by it.
    LONG Old = InterlockedCompareExchange(&PlvRedirectorState, PLVMRX_STARTED, PLVMRX_STARTABLE);
    // ADDCONN and START have already moved the state to START_IN_PROGRESS, so the first exchange
    // fails and returns 1; this one completes 1 to 2. Old stays 1, and the call still counts as a
    // new start below.
    if (Old == PLVMRX_START_IN_PROGRESS)
        InterlockedCompareExchange(&PlvRedirectorState, PLVMRX_STARTED, PLVMRX_START_IN_PROGRESS);
    // The exchange lets one caller through, even if two starts race or the redirector is stopped
    // and started again. Registering the notify routines twice would leave one registration behind
    // at unload.
    if (Old < PLVMRX_STARTED && InterlockedExchange(&FirstStartDone, 1) == 0) {
        // Registered once for the driver's life; a failure here leaves the
        // redirector without them but started.
        PsSetCreateProcessNotifyRoutine(ProcessNotify, FALSE);
        PsSetCreateThreadNotifyRoutine(ThreadNotify);
        if (NT_SUCCESS(PlvNet_StartSockets()))
            PlvNet_RegisterTdiPnP();
    }
    NTSTATUS Status;
    if (Old == PLVMRX_STARTED) {
        Status = STATUS_REDIRECTOR_STARTED;
    } else if (PlvRedirectorState == PLVMRX_STARTED) {
        // Reached when this call found 0 or 1 and the state now reads 2. The state is read afresh
        // because a concurrent stop may have moved it back to STARTABLE, which ends in
        // STATUS_UNSUCCESSFUL instead.
        Config_ReadConfigFile();
        TraceLog_Start(PlvDevice);
        Status = STATUS_SUCCESS;
    } else {
        Status = STATUS_UNSUCCESSFUL;
    }
    WriteStateEvent(PLVMSG_REDIRECTOR_STARTED, Status, Old);
    return Status;
}

NTSTATUS PlvMRxStop(PRX_CONTEXT RxContext, PRDBSS_DEVICE_OBJECT RxDeviceObject)
{
    // Transport notifications end first, so that none arrives while the sockets are being taken
    // down. The upper layers' Stop comes next, as their downloads still use those sockets.
    PlvNet_DeregisterTdiPnP();
    if (PlvMRxUpperHooks.Stop != NULL && PlvDevice != NULL)
        PlvMRxUpperHooks.Stop(PlvDevice);
    PlvNet_StopSockets();
    TraceLog_StopWriter(PlvDevice);
    // The state logged here is normally still STARTED, since PlvMRx_StopRedirector resets it after
    // RDBSS has returned.
    WriteStateEvent(PLVMSG_REDIRECTOR_STOPPED, STATUS_SUCCESS, PlvRedirectorState);
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRx_StartRedirector() { return CallRdbss(RxStartMinirdr); }

NTSTATUS PlvMRx_StopRedirector()
{
    NTSTATUS Status = CallRdbss(RxStopMinirdr);
    // The state returns to STARTABLE after a successful stop, so that the next start is taken as
    // new. A failed stop leaves it at STARTED.
    if (NT_SUCCESS(Status))
        InterlockedCompareExchange(&PlvRedirectorState, PLVMRX_STARTABLE, PLVMRX_STARTED);
    return Status;
}

VOID PlvDriverInitUnwind(PDRIVER_OBJECT DriverObject, ULONG InitState)
{
    // A lower InitState means more to undo: with 2 the device was not registered and the network
    // state alone is freed, with 1 the device goes too. Unload passes 0, which takes the same path
    // as 1.
    if (InitState < PLV_INIT_RESOURCE && PlvRxDeviceObject != NULL) {
        RxUnregisterMinirdr(PlvRxDeviceObject);
        PlvRxDeviceObject = NULL;
        // PlvDevice lies inside the device object just unregistered, so it must not outlive it.
        PlvDevice = NULL;
    }
    PlvNet_FreeState();
}

NTSTATUS PlvMRx_DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    Debug("+++ PLVMRX Driver Loaded +++");
    // RDBSS has to be initialised before the driver uses its other routines, registration
    // included.
    NTSTATUS Status = RxDriverEntry(DriverObject, RegistryPath);
    if (!NT_SUCCESS(Status)) {
        Debug("RxDriverEntry failed: Status=%s (%X)", Log_NtStatusName(Status), Status);
        return Status;
    }
    if (PlvNet_InitState() != 0)
        return STATUS_UNSUCCESSFUL;
    ULONG InitState = PLV_INIT_RESOURCE;
    UNICODE_STRING Device, Link;
    RtlInitUnicodeString(&Device, DeviceName);
    RtlInitUnicodeString(&Link, LinkName);
    PlvInitMRxDispatch();
    Status = RxRegisterMinirdr(&PlvRxDeviceObject, DriverObject, &PlvMRxDispatch,
                               RX_REGISTERMINI_FLAG_DONT_PROVIDE_MAILSLOTS, &Device, sizeof(PlvDeviceState),
                               FILE_DEVICE_NETWORK_FILE_SYSTEM, FILE_REMOTE_DEVICE);
    if (!NT_SUCCESS(Status)) {
        Debug("RxRegisterMinirdr failed: %X", Status);
        goto Unwind;
    }
    InitState = PLV_INIT_REGISTERED;
    // RxRegisterMinirdr was asked for sizeof(PlvDeviceState) bytes of extension, which begin right
    // behind the device object.
    PlvDevice = (PlvDeviceState*)(PlvRxDeviceObject + 1);
    PlvDeviceState_Init(PlvDevice);
    PlvDevice->DeviceObject = PlvRxDeviceObject;
    K2uQueue_Init(PlvDevice);
    PlvSnapshotTime();
    // Must be set before the start at the end, because PlvMRxStart accepts a new start from
    // STARTABLE or START_IN_PROGRESS.
    PlvRedirectorState = PLVMRX_STARTABLE;
    Status = IoCreateSymbolicLink(&Link, &Device);
    if (!NT_SUCCESS(Status)) {
        Debug("IoCreateSymbolicLink failed: %X", Status);
        goto Unwind;
    }

    // Done after RDBSS is set up, so that IRPs enter through PlvFsdDispatch first. The loop
    // includes both ends, IRP_MJ_CREATE to IRP_MJ_SET_QUOTA, and leaves the IRP_MJ_PNP entry as it
    // was.
    DriverObject->DriverUnload = PlvMRxUnload;
    for (ULONG Major = IRP_MJ_CREATE; Major <= IRP_MJ_SET_QUOTA; Major++)
        DriverObject->MajorFunction[Major] = PlvFsdDispatch;
    // The parameters are read before the start, whose callback goes on to read the configuration
    // file and open the trace log.
    Config_ReadParameters(PlvDevice);
    Config_BuildSpecialEntries(PlvDevice);
    return PlvMRx_StartRedirector();

Unwind:
    PlvDriverInitUnwind(DriverObject, InitState);
    Debug("Driver initialization failed: Status=%s (%X), InitState=%d", Log_NtStatusName(Status), Status, InitState);
    return Status;
}

VOID PlvMRxUnload(PDRIVER_OBJECT DriverObject)
{
    // Kept in a local because PlvDriverInitUnwind clears PlvDevice. State itself is valid until
    // that call, so the frees below must stay above it.
    PlvDeviceState* State = PlvDevice;
    PlvMRx_StopRedirector();
    K2uQueue_Shutdown(State);
    Tls_Shutdown();
    // Removes the notify routines if a start registered them. They must be gone before the
    // driver's code is unloaded and before the process and user lists they may consult are freed.
    if (InterlockedExchange(&FirstStartDone, 0) != 0) {
        PsRemoveCreateThreadNotifyRoutine(ThreadNotify);
        PsSetCreateProcessNotifyRoutine(ProcessNotify, TRUE);
    }
    TraceLog_Stop(State);

    // The notifiers read the session list and the cache freed below.
    PlvHandlelessRenameList_StopAll(State);
    // The upper layers free what they keep in the device state while the lists below still exist.
    if (PlvMRxUpperHooks.Unload != NULL)
        PlvMRxUpperHooks.Unload(State);
    Connection_FreeAll(State);
    ServerMap_FreeAll(State);
    SysUser_FreeAll(State);
    ProcessList_FreeAll(State);
    UserConfigList_FreeAll(State);
    ClassList_FreeAll(State);
    CertCache_FreeAll(State);
    PlvUsersList_Clear(State);
    PlvDirectoryChangeQuery_StopAll(State);
    PlvHandlelessRenameList_Clear(State);
    PlvUserSessionList_Clear(State);
    PlvClaimedQueryList_Clear(State);
    PlvDirectoryCache_Clear(State);
    PlvNFDircache_Clear(State);
    PlvDirentList_Clear(State);
    PlvFolderMapList_Clear(State);
    PlvFileMapList_Clear(State);
    PlvHandleVisMapList_Clear(State);
    PlvWebCheckoutList_Clear(State);
    PlvK2U_ClearHistory(State);
    // The desktop.ini templates are globals outside the device state, so unregistering the device
    // would not release them.
    for (PlvDesktopIniFile& Template : PlvDesktopIniFiles)
        Config_FreeDesktopIni(&Template);
    Config_FreeAppLists(State);

    UNICODE_STRING Link;
    RtlInitUnicodeString(&Link, LinkName);
    // Unload cannot be refused, so a failed delete is traced and the teardown continues.
    if (!NT_SUCCESS(IoDeleteSymbolicLink(&Link)))
        Debug("PlvMRx: Could not delete Symbolic Link");
    PlvDriverInitUnwind(DriverObject, 0);
    // Emptied once the device is gone; a forwarder would now give its empty-slot answer rather
    // than call a layer that has been shut down.
    PlvMRxUpperHooks = {};
    // Last, because RxUnregisterMinirdr in the unwind above still needs RDBSS.
    RxUnload(DriverObject);
}
