// The module's entry point, which the host finds by name: the frame of the
// layer below does the work once the routines of this layer are hooked in.
#include "direntlist.h"
#include "driverhooks.h"
#include "fileinfo.h"
#include "foldermaps.h"
#include "handlenames.h"
#include "httpsession.h"
#include "ioctl.h"
#include "mrxentry.h"
#include "nfcache.h"
#include "plvdircache.h"
#include "volinfo.h"
#include "workfilelist.h"

namespace {

// The lists of this layer and the directory cache's, which user mode and
// the driver's requests fill and which die with the driver.
VOID FreeLists(PlvDeviceState* State)
{
    PlvUserHttpSessionList_Clear(State);
    PlvFolderMapList_Clear(State);
    PlvFileMapList_Clear(State);
    PlvHandleVisMapList_Clear(State);
    PlvDirentList_Clear(State);
    PlvNFDircache_Clear(State);
    PlvDirectoryCache_Clear(State);
    PlvWorkFileList_Clear(State);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject,
                                                                       PUNICODE_STRING RegistryPath)
{
    PlvDriver_SetHooks();
    PlvMRxUpperHooks = {};
    PlvMRxUpperHooks.DevFcbXXXControlFile = PlvMRxDevFcbXXXControlFile;
    PlvMRxUpperHooks.QueryVolumeInfo = PlvMRxQueryVolumeInformation;
    PlvMRxUpperHooks.QueryFileInfo = PlvMRxQueryFileInfo;
    PlvMRxUpperHooks.K2UReq = PlvIoctlK2UReq;
    PlvMRxUpperHooks.K2UResp = PlvIoctlK2UResp;
    PlvMRxUpperHooks.K2UEndConnection = PlvIoctlK2UEndConnection;
    PlvMRxUpperHooks.Unload = FreeLists;
    return PlvMRx_DriverEntry(DriverObject, RegistryPath);
}
