// The module's entry point, which the host finds by name: the frame of the
// layer below does the work once the routines of this layer are hooked in.
#include "checkininfo.h"
#include "close.h"
#include "create.h"
#include "deferredclose.h"
#include "driverhooks.h"
#include "eas.h"
#include "editorcheckout.h"
#include "editsession.h"
#include "fileinfo.h"
#include "fslocks.h"
#include "fsctl.h"
#include "httpsession.h"
#include "ioctl.h"
#include "mrxentry.h"
#include "mrxread.h"
#include "mrxwrite.h"
#include "opencallbacks.h"
#include "querydir.h"
#include "readcache.h"
#include "setfileinfo.h"
#include "streamprefetch.h"
#include "tempnames.h"
#include "volinfo.h"
#include "workfilelist.h"

namespace {

// The lists above the frame, which user mode and the driver's requests fill
// and which die with the driver; the frame frees the directory cache's.
VOID FreeLists(PlvDeviceState* State)
{
    // The deferred jobs end before the lists they work on go.
    PlvDeferredClose_Cleanup(State);
    PlvUserHttpSessionList_Clear(State);
    PlvTempNameList_Clear(State);
    // Downloads stop first: their buffers may go nowhere after this.
    PlvFileReadSLSPrefetch_FreeAll(State);
    PlvFileReadRamCache_FreeAll(State);
    PlvWorkFileList_Clear(State);
    PlvEditorCheckoutList_Clear(State);
    PlvEditSessionList_Clear(State);
}

// While user mode still hears events: what a stopped driver could no
// longer check in is saved and reported.
VOID StopRedirector(PlvDeviceState* State)
{
    PlvFileReadSLSPrefetch_StopAll(State);
    PlvEditSessionList_RescuePending(State);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject,
                                                                       PUNICODE_STRING RegistryPath)
{
    PlvDriver_SetHooks();
    PlvMRxUpperHooks = {};
    PlvMRxUpperHooks.Create = PlvMRxCreate;
    PlvMRxUpperHooks.CollapseOpen = PlvMRxCollapseOpen;
    PlvMRxUpperHooks.ShouldTryToCollapseThisOpen = PlvMRxCollapseOpen;
    PlvMRxUpperHooks.Truncate = PlvMRxTruncate;
    PlvMRxUpperHooks.ComputeNewBufferingState = PlvMRxComputeNewBufferingState;
    PlvMRxUpperHooks.CompleteBufferingStateChange = PlvMRxCompleteBufferingStateChange;
    PlvMRxUpperHooks.CleanupFobx = PlvMRxCleanupFobx;
    PlvMRxUpperHooks.ForceClosed = PlvMRxForceClosed;
    PlvMRxUpperHooks.DeallocateForFcb = PlvMRxDeallocateForFcb;
    PlvMRxUpperHooks.DevFcbXXXControlFile = PlvMRxDevFcbXXXControlFile;
    PlvMRxUpperHooks.QueryVolumeInfo = PlvMRxQueryVolumeInformation;
    PlvMRxUpperHooks.QueryFileInfo = PlvMRxQueryFileInfo;
    PlvMRxUpperHooks.SetFileInfo = PlvMRxSetFileInfo;
    PlvMRxUpperHooks.FsCtl = PlvMRxFsCtl;
    PlvMRxUpperHooks.IoCtl = PlvMRxIoCtl;
    PlvMRxUpperHooks.Locks = PlvMRxLocks;
    PlvMRxUpperHooks.UnlockMultiple = PlvMRxUnlockMultiple;
    PlvMRxUpperHooks.Flush = PlvMRxFlush;
    PlvMRxUpperHooks.QueryEaInfo = PlvMRxQueryEaInfo;
    PlvMRxUpperHooks.SetEaInfo = PlvMRxSetEaInfo;
    PlvMRxUpperHooks.QueryDirectory = PlvMRxQueryDirectory;
    PlvMRxUpperHooks.CloseSrvOpen = PlvMRxCloseSrvOpen;
    PlvMRxUpperHooks.DeallocateForFobx = PlvMRxDeallocateForFobx;
    PlvMRxUpperHooks.Read = PlvMRxRead;
    PlvMRxUpperHooks.Write = PlvMRxWrite;
    PlvMRxUpperHooks.ExtendFile = PlvMRxExtendForCache;
    PlvMRxUpperHooks.K2UReq = PlvIoctlK2UReq;
    PlvMRxUpperHooks.K2UResp = PlvIoctlK2UResp;
    PlvMRxUpperHooks.K2UEndConnection = PlvIoctlK2UEndConnection;
    PlvMRxUpperHooks.Unload = FreeLists;
    PlvMRxUpperHooks.Stop = StopRedirector;
    return PlvMRx_DriverEntry(DriverObject, RegistryPath);
}
