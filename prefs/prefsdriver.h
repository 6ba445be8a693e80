// What the preferences program tells the driver through its control
// device, and the console through its messaging window. Each driver call
// opens the device, makes one request for the calling user and closes it;
// the result is S_OK or the open's or the request's error as an HRESULT.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/consolealert.h"
#include "win32/win32.h"

#include <memory>

// Without data Number is the value; with data it is the data's length in bytes.
HRESULT PrefsDriverSetParam(ULONG Id, ULONG Type, ULONG Number, const void* Data);
// Parameter 111, the automatic refresh interval of one server map.
HRESULT PrefsDriverSetServerParam(const WCHAR* ServerName, USHORT Interval);
// *Value is left as it was when the driver does not answer.
HRESULT PrefsDriverGetParam(ULONG Id, DWORD* Value);
// The text of a text parameter, at most Capacity characters with the NUL.
HRESULT PrefsDriverGetParamString(ULONG Id, WCHAR* Buffer, DWORD Capacity);
// Drops the driver's cached folders of the user.
HRESULT PrefsDriverCacheControl();
// Record NULL: removes every editor check-out entry of the user; else the
// record (its first u32 its length) with the user's key filled in.
HRESULT PrefsDriverReportChange(PlvChangeReport* Record);
// The driver's copy of the user's map of that server: a plain Win32 error.
DWORD PrefsDriverLoadMap(const WCHAR* ServerName, std::unique_ptr<PlvServerMap>& Map);

// Sends one WM_COPYDATA; FALSE without a target.
BOOL SendCopyData(HWND Target, HWND Sender, ULONG_PTR Code, DWORD Length, const void* Payload);
// Tells the console the automatic refresh interval (-1: off) of the user or,
// with a server name, of one server map (Value its instance id).
HRESULT NotifyConsoleAutorefresh(HWND Sender, int Interval, DWORD Value, const WCHAR* ServerName);
