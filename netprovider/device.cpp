// The driver's control device: opened anew for each operation.
#include "netprovider/plvnp.h"

#include "support/driverclient.h"

namespace {
DWORD Call(HANDLE Device, ULONG Code, const void* Input, DWORD InputSize, void* Output, DWORD* OutputSize)
{
    // *OutputSize is both the room offered and the length returned. Without an output buffer the
    // room is passed as 0, whatever the variable holds.
    return DriverClient_Call(Device, Code, Input, InputSize, Output, Output != nullptr ? *OutputSize : 0, OutputSize);
}
}

DWORD PlvNp_ControlDevice(ULONG Code, const void* Input, DWORD InputSize, void* Output, DWORD* OutputSize)
{
    if (OutputSize == nullptr)
        return ERROR_INVALID_ADDRESS;
    // Without a buffer the count is cleared first, so the caller gets 0 even if the device cannot
    // be opened.
    if (Output == nullptr)
        *OutputSize = 0;
    HANDLE Device = DriverClient_Open(FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (Device == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD Error = Call(Device, Code, Input, InputSize, Output, OutputSize);
    CloseHandle(Device);
    return Error;
}

// Opens the device for overlapped use, to be passed to PlvNp_DeviceCall. The caller closes the
// handle, and must read GetLastError at once when it is INVALID_HANDLE_VALUE.
HANDLE PlvNp_OpenDevice() { return DriverClient_Open(0, FILE_FLAG_OVERLAPPED); }

DWORD PlvNp_DeviceCall(HANDLE Device, ULONG Code, const void* Input, DWORD InputSize, void* Output,
                       DWORD* OutputSize)
{
    // A caller that needs no length may pass null; this local then takes it.
    DWORD None = 0;
    return Call(Device, Code, Input, InputSize, Output, OutputSize != nullptr ? OutputSize : &None);
}

BOOL PlvNp_GetUserKey(SysuserId* Key) { return DriverClient_CallerKey(Key); }

// ValueOrLength has two meanings. With a block it is the block's length: 20 bytes give a request
// of the header plus 20, with Value at 0. Without a block, 20 is the value itself and the header
// goes alone.
HRESULT PlvNp_SetDriverParam(ULONG Number, ULONG Type, ULONG ValueOrLength, const void* Block)
{
    DWORD BlockSize = Block != nullptr ? ValueOrLength : 0;
    DWORD Size = PLV_PARAM_SETPARAM_HEADER + BlockSize;
    auto* Param = (PlvDriverParam*)PlvNp_Alloc(Size);
    if (Param == nullptr)
        return E_OUTOFMEMORY;
    if (!PlvNp_GetUserKey(&Param->SysuserId)) {
        PlvNp_Free(Param);
        return HRESULT_FROM_WIN32(ERROR_NO_SUCH_LOGON_SESSION);
    }
    Param->Number = Number;
    Param->Type = Type;
    Param->Value = Block != nullptr ? 0 : ValueOrLength;
    if (Block != nullptr)
        memcpy((BYTE*)Param + PLV_PARAM_SETPARAM_HEADER, Block, BlockSize);
    HANDLE Device = PlvNp_OpenDevice();
    DWORD Error = Device == INVALID_HANDLE_VALUE ? GetLastError()
                                                  : PlvNp_DeviceCall(Device, IOCTL_PLVMRX_SETPARAM, Param, Size,
                                                                     nullptr, nullptr);
    if (Device != INVALID_HANDLE_VALUE)
        CloseHandle(Device);
    PlvNp_Free(Param);
    // ERROR_SUCCESS becomes S_OK here.
    return HRESULT_FROM_WIN32(Error);
}
