// The reflector's one-shot driver calls and its name services: each call
// opens the control device for itself, sends one control code with a
// zeroed record that carries the user's SysuserId, and closes it again.
// Only the workers keep handles of their own.
#pragma once

#include "reflector/protoframe.h"

#include "support/wstring.h"

#include "win32/ntdll.h"

#include <vector>

class k2uDeviceCall {
public:
    // Opens the device, as every one-shot caller does.
    k2uDeviceCall();
    ~k2uDeviceCall();
    k2uDeviceCall(const k2uDeviceCall&) = delete;
    k2uDeviceCall& operator=(const k2uDeviceCall&) = delete;

    // ERROR_SUCCESS when the device is open, else the open's error (2 when
    // the driver is not loaded).
    DWORD OpenError() const { return m_openError; }
    // One call, waited for: ERROR_SUCCESS or its Win32 error; the bytes of
    // output the driver gave go to *Returned.
    DWORD Send(ULONG Code, const void* In, ULONG InLength, void* Out, ULONG OutLength, DWORD* Returned = nullptr);

private:
    HANDLE m_device;
    DWORD m_openError;
};

inline HRESULT k2uWin32Result(DWORD Error)
{
    return Error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Error);
}

// The CACHEFSPATH record of CacheFsPath, before the user key goes in:
// 424 + 2 x the text's characters bytes.
void k2uBuildCacheFsPath(ULONG Value, ULONG SecondValue, const WCHAR* Path, const WCHAR* Text,
                         const BYTE* ItemRecord, ULONG Kind, std::vector<BYTE>& Record);

// NtQueryEaFile of NTDLL.DLL, loaded for the call: one entry, no name list,
// the 76-byte buffer that carries the name at byte 8. 0xC0000002 when the
// library or the routine cannot be had.
NTSTATUS CallNtQueryEaFile(HANDLE File, PIO_STATUS_BLOCK Io, PVOID Buffer, ULONG Index);

// The address of a host from the driver's hosts table (the value named like
// the host under HKLM\SYSTEM\CurrentControlSet\services\PLVMRX\hosts), in
// network order; INADDR_NONE (-1) when it has none.
ULONG LookupHostsTable(ProtoFrame& Frame, const char* Host);
// The host part of an address: after "://" up to the first ":", or the
// first "/" when there is no ":"; the port after the ":" (0 when none is
// given). FALSE without "://".
BOOL k2uSplitAddress(const WCHAR* Address, WString& Host, USHORT* Port);

// The name of a status: "IO_TIMEOUT" and the others, "NTSTATUS 0x%08X" for
// the rest.
const WCHAR* k2uStatusCodeName(NTSTATUS Status, WString& Out);
// One line about a request of the event: operation, server, proxy,
// authentication kind, state, domain and the item's handle text.
const WCHAR* k2uDescribeRequest(ProtoFrame& Frame, const PlvK2UEvent* Event, const PlvServerMap* Map, WString& Out);
