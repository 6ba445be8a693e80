// The driver's frame: driver entry and unload, the redirector's start and
// stop callbacks, the mini-redirector dispatch table, the top-level IRP
// dispatch in front of RDBSS and the queue of parked user-mode calls.
// Routines of the layers above (the control-code handlers) are reached
// through PlvMRxUpperHooks, which the module's DriverEntry sets before it
// calls PlvMRx_DriverEntry.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "plvmrxio.h"

// The redirector state, changed only by compare-and-swap.
constexpr LONG PLVMRX_STARTABLE = 0;
constexpr LONG PLVMRX_START_IN_PROGRESS = 1;
constexpr LONG PLVMRX_STARTED = 2;
extern LONG volatile PlvRedirectorState;

// InitState of driver entry: what the unwind has to undo.
constexpr ULONG PLV_INIT_REGISTERED = 1;
constexpr ULONG PLV_INIT_RESOURCE = 2;

// The routines of the layers above that the frame calls. An empty slot
// answers STATUS_NOT_IMPLEMENTED.
struct PlvMRxUpperRoutines {
    // The open of a drive file and the callbacks around it.
    PMRX_CALLDOWN Create;
    PMRX_CALLDOWN CollapseOpen;
    PMRX_CALLDOWN ShouldTryToCollapseThisOpen;
    PMRX_CALLDOWN Truncate;
    PMRX_COMPUTE_NEW_BUFFERING_STATE ComputeNewBufferingState;
    PMRX_CHANGE_BUFFERING_STATE_CALLDOWN CompleteBufferingStateChange;
    // At the clean-up of a handle, after its change-notify requests ended.
    PMRX_CALLDOWN CleanupFobx;
    PMRX_FORCECLOSED_CALLDOWN ForceClosed;
    PMRX_DEALLOCATE_FOR_FCB DeallocateForFcb;
    PMRX_CALLDOWN DevFcbXXXControlFile;
    PMRX_CALLDOWN QueryVolumeInfo;
    PMRX_CALLDOWN QueryFileInfo;
    PMRX_CALLDOWN SetFileInfo;
    // Low I/O of drive files: file-system and device controls, shared and
    // exclusive locks and single unlocks (one routine), unlocks of several
    // ranges; and flush.
    PMRX_CALLDOWN FsCtl;
    PMRX_CALLDOWN IoCtl;
    PMRX_CALLDOWN Locks;
    PMRX_CALLDOWN UnlockMultiple;
    PMRX_CALLDOWN Flush;
    PMRX_CALLDOWN QueryEaInfo;
    PMRX_CALLDOWN SetEaInfo;
    PMRX_CALLDOWN QueryDirectory;
    // The last handle of an SRV_OPEN went; and RDBSS frees a FOBX (an empty
    // slot leaves nothing to free).
    PMRX_CALLDOWN CloseSrvOpen;
    PMRX_DEALLOCATE_FOR_FOBX DeallocateForFobx;
    // Low-I/O READ and WRITE of drive files, and the file extensions
    // before a cached and a non-cached write past the end (one routine).
    PMRX_CALLDOWN Read;
    PMRX_CALLDOWN Write;
    PMRX_EXTENDFILE_CALLDOWN ExtendFile;
    // K2UREQ and K2URESP, taken before RDBSS sees them; STATUS_PENDING
    // leaves the IRP with the handler.
    NTSTATUS (*K2UReq)(PlvDeviceState* State, PIRP Irp);
    NTSTATUS (*K2UResp)(PlvDeviceState* State, PIRP Irp);
    // At the clean-up of a control-device handle, after its parked calls
    // are cancelled: ends the requests that wait for an answer on it.
    VOID (*K2UEndConnection)(PlvDeviceState* State, PFILE_OBJECT File);
    // At unload, before the lists below are freed: frees what the layers
    // above keep in the device state.
    VOID (*Unload)(PlvDeviceState* State);
    // At MRxStop, before the sockets go: ends the downloads the layers above
    // run in threads of their own.
    VOID (*Stop)(PlvDeviceState* State);
};
extern PlvMRxUpperRoutines PlvMRxUpperHooks;

// The redirector's device while the driver is loaded.
extern PRDBSS_DEVICE_OBJECT PlvRxDeviceObject;

// Everything of DriverEntry: RDBSS, registration of \Device\PLVMRX with the
// device state as its extension, the link \??\PLVMRXDN, the dispatch table
// and the top-level dispatch, the Parameters key, then the start.
NTSTATUS PlvMRx_DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
VOID PlvMRxUnload(PDRIVER_OBJECT DriverObject);
VOID PlvDriverInitUnwind(PDRIVER_OBJECT DriverObject, ULONG InitState);
NTSTATUS PlvMRxStart(PRX_CONTEXT RxContext, PRDBSS_DEVICE_OBJECT RxDeviceObject);
NTSTATUS PlvMRxStop(PRX_CONTEXT RxContext, PRDBSS_DEVICE_OBJECT RxDeviceObject);
// The dispatch table that PlvInitMRxDispatch fills and RDBSS reads.
extern MINIRDR_DISPATCH PlvMRxDispatch;
ULONG PlvInitMRxDispatch();
// The set-information slot RDBSS calls at a handle's clean-up: the
// redirector changes nothing then, whatever was asked.
NTSTATUS PlvMRxSetFileInfoAtCleanup(PRX_CONTEXT RxContext);
// The current system time, kept at entry and by the socket layer's start.
extern LARGE_INTEGER PlvStartTime;
void PlvSnapshotTime();
// Starts the redirector through RDBSS on a context of its own: what ADDCONN
// and START do after moving the state to START_IN_PROGRESS.
NTSTATUS PlvMRx_StartRedirector();
NTSTATUS PlvMRx_StopRedirector();

// ---- Top-level dispatch and the parked calls ----
NTSTATUS PlvFsdDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Initialises the queue of State with the six callbacks below.
void K2uQueue_Init(PlvDeviceState* State);
VOID PlvCsqInsertIrp(PIO_CSQ Csq, PIRP Irp);
VOID PlvCsqRemoveIrp(PIO_CSQ Csq, PIRP Irp);
PIRP PlvCsqPeekNextIrp(PIO_CSQ Csq, PIRP Irp, PVOID PeekContext);
VOID PlvCsqAcquireLock(PIO_CSQ Csq, PKIRQL Irql);
VOID PlvCsqReleaseLock(PIO_CSQ Csq, KIRQL Irql);
VOID PlvCsqCompleteCanceledIrp(PIO_CSQ Csq, PIRP Irp);
// Completes every parked call with STATUS_CANCELLED; how many.
ULONG K2uQueue_CancelAll(PlvDeviceState* State);
// At unload: cancels every parked call and frees the waiter records left.
ULONG K2uQueue_Shutdown(PlvDeviceState* State);
// At the clean-up of a control-device handle: cancels the calls parked on it.
VOID PlvDevCancelProcessRequests(PDEVICE_OBJECT DeviceObject, PIO_STACK_LOCATION IrpSp);
