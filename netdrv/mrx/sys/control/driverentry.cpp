// The module's entry point, which the host finds by name: the frame of the
// layer below does the work once the routines of this layer are hooked in.
#include "driverhooks.h"
#include "fileinfo.h"
#include "httpsession.h"
#include "ioctl.h"
#include "mrxentry.h"
#include "volinfo.h"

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
    PlvMRxUpperHooks.Unload = PlvUserHttpSessionList_Clear;
    return PlvMRx_DriverEntry(DriverObject, RegistryPath);
}
