// The service control manager. Services are the keys
// HKLM\SYSTEM\CurrentControlSet\services\<name> with ImagePath, Start and
// Type. The one kind it runs is the driver service PLVMRX (Type 1 or 2):
// starting it starts the host plvmrxd as root on the caller's root, which
// loads the module that ImagePath names; stopping it sends the host its
// elevated stop. Every process sees one state, kept root-owned in
// <root>/services/<name>.
//
// Access: only an elevated caller (root, above low integrity) gets more than
// SC_MANAGER_CONNECT and SC_MANAGER_ENUMERATE_SERVICE of the manager, or more
// than the query rights of a service; others get ERROR_ACCESS_DENIED.
#pragma once

#include "win32/win32.h"

typedef struct SC_HANDLE__* SC_HANDLE;

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_ALL_ACCESS 0xF01FF

#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_DISABLED 0x00000004

#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_ACCEPT_STOP 0x00000001

#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004

#define ERROR_INVALID_LEVEL 124L
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_DISABLED 1058L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_PROCESS_ABORTED 1067L

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;
static_assert(sizeof(SERVICE_STATUS) == 28);
typedef struct _SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;    // the host's, 0 when stopped
    DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);
typedef enum { SC_STATUS_PROCESS_INFO = 0 } SC_STATUS_TYPE;

// The local machine only (lpMachineName NULL or empty) and its active
// database (lpDatabaseName NULL or "ServicesActive").
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST for a name without a key.
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
// Returns once the host's control device answers; ERROR_SERVICE_ALREADY_RUNNING
// when it runs, ERROR_SERVICE_DISABLED for Start 4, ERROR_PROCESS_ABORTED
// when the host ended before it served, ERROR_NOT_SUPPORTED for a service
// that is not the driver service.
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
// SERVICE_CONTROL_STOP: the host is asked to stop and the status is stop
// pending until its process has ended; ERROR_SERVICE_NOT_ACTIVE when it does
// not run. SERVICE_CONTROL_INTERROGATE: the status.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);
