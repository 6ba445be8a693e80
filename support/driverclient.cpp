/*
 * Opens the driver's device, sends it control requests and builds the user key from a name.
 * DriverClient_CallOnce opens, calls and closes for a single request; DriverClient_Open with
 * DriverClient_Call serves callers that keep the handle.
 */
#include "support/driverclient.h"

#include "win32/win32case.h"

#include <string.h>
#include <string>

const WCHAR DriverClient_DeviceName[] = u"\\\\.\\PLVMRXDN";

BOOL DriverClient_KeyOf(const WCHAR* userName, SysuserId* key)
{
    memset(key, 0, sizeof *key);
    if (userName == NULL || userName[0] == 0)
        return FALSE;
    std::u16string Upper(userName);
    CharUpperBuffW(Upper.data(), (DWORD)Upper.size());
    char Oem[sizeof key->Name];
    // The length is passed explicitly, so Bytes counts no terminator; a name that fills the whole
    // field is refused below.
    int Bytes = WideCharToMultiByte(CP_OEMCP, 0, Upper.data(), (int)Upper.size(), Oem, sizeof Oem, NULL, NULL);
    // The key keeps at least one zero, as the driver's does.
    if (Bytes <= 0 || Bytes >= (int)sizeof key->Name)
        return FALSE;
    memcpy(key->Name, Oem, (size_t)Bytes);
    return TRUE;
}

BOOL DriverClient_CallerKey(SysuserId* key)
{
    WCHAR Name[257];
    DWORD Chars = 257;
    if (!GetUserNameW(Name, &Chars)) {
        // DriverClient_KeyOf, which otherwise zeroes the key, is not reached on this path.
        memset(key, 0, sizeof *key);
        return FALSE;
    }
    return DriverClient_KeyOf(Name, key);
}

HANDLE DriverClient_Open(DWORD share, DWORD flags)
{
    return CreateFileW(DriverClient_DeviceName, GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_EXISTING, flags, NULL);
}

DWORD DriverClient_Call(HANDLE device, ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* returned, DWORD minimum)
{
    DWORD Bytes = 0;
    DWORD Error = DeviceIoControl(device, code, (LPVOID)in, inSize, out, out != NULL ? outSize : 0, &Bytes, NULL)
                      ? ERROR_SUCCESS
                      : GetLastError();
    // With outSize 16 and minimum 8, a successful call returning 4 bytes becomes
    // ERROR_INVALID_DATA with a count of 0. A failed call keeps its own error and any count that
    // fits the buffer.
    if (Bytes > (out != NULL ? outSize : 0) || (Error == ERROR_SUCCESS && Bytes < minimum)) {
        Bytes = 0;
        Error = ERROR_INVALID_DATA;
    }
    if (returned != NULL)
        *returned = Bytes;
    return Error;
}

DWORD DriverClient_CallOnce(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                            DWORD minimum)
{
    // Set first because a failed open returns before DriverClient_Call can write it.
    if (returned != NULL)
        *returned = 0;
    HANDLE Device = DriverClient_Open(FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (Device == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD Error = DriverClient_Call(Device, code, in, inSize, out, outSize, returned, minimum);
    CloseHandle(Device);
    return Error;
}
