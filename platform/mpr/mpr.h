// The multiple-provider router (mpr.dll) and the network-provider interface
// it calls: NETRESOURCE records, the WNet calls of programs, and the NP
// entry points a provider library exports. The router loads the providers
// named in HKLM System\CurrentControlSet\Control\NetworkProvider\Order
// (ProviderOrder, names separated by ","), each from the ProviderPath of
// HKLM System\CurrentControlSet\Services\<name>\NetworkProvider, and asks
// them in that order.
#pragma once

#include "win32/win32.h"

// Where the two open calls put the new enumeration handle, which then goes by value to the
// enumerate and close calls.
typedef HANDLE* LPHANDLE;

// ---- Errors the router and providers answer ----
#define ERROR_BAD_DEV_TYPE 66L
// The L suffix makes these signed long, while the calls answer an unsigned DWORD; a comparison
// that minds signedness needs a cast.
#define ERROR_ALREADY_ASSIGNED 85L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_BAD_DEVICE 1200L
#define ERROR_CONNECTION_UNAVAIL 1201L
#define ERROR_NO_NET_OR_BAD_PATH 1203L
#define ERROR_BAD_PROVIDER 1204L
#define ERROR_NO_NETWORK 1222L
#define ERROR_NOT_CONNECTED 2250L
#define ERROR_EXTENDED_ERROR 1208L
#define ERROR_NO_LOGON_SERVERS 1311L
#define ERROR_NO_SUCH_LOGON_SESSION 1312L
#define ERROR_WRONG_PASSWORD 1323L
#define ERROR_CONNECTION_INVALID 1229L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_BAD_USERNAME 2202L
#define ERROR_INCORRECT_ADDRESS 1241L
#define ERROR_NO_SUCH_DOMAIN 1355L

// The WN_ names are second names for Win32 codes, not a separate range: WN_NOT_CONNECTED and
// ERROR_NOT_CONNECTED are both 2250, so a switch can't have a case for each.
#define WN_SUCCESS NO_ERROR
#define WN_NOT_SUPPORTED ERROR_NOT_SUPPORTED
#define WN_MORE_DATA ERROR_MORE_DATA
#define WN_BAD_NETNAME ERROR_BAD_NET_NAME
#define WN_NO_MORE_ENTRIES ERROR_NO_MORE_ITEMS
#define WN_NOT_CONNECTED ERROR_NOT_CONNECTED
#define WN_BAD_LOCALNAME ERROR_BAD_DEVICE
#define WN_BAD_PROVIDER ERROR_BAD_PROVIDER
#define WN_NO_NETWORK ERROR_NO_NETWORK
#define WN_BAD_VALUE ERROR_INVALID_PARAMETER
#define WN_BAD_POINTER ERROR_INVALID_ADDRESS
#define WN_BAD_HANDLE ERROR_INVALID_HANDLE
#define WN_OUT_OF_MEMORY ERROR_NOT_ENOUGH_MEMORY

// ---- NETRESOURCE ----
#define RESOURCE_CONNECTED 0x00000001
#define RESOURCE_GLOBALNET 0x00000002
// Scopes are plain numbers, not bits: 3 is also 1 | 2, so a test with & would take a remembered
// scope for a connected one. Compare with ==.
#define RESOURCE_REMEMBERED 0x00000003
#define RESOURCE_CONTEXT 0x00000005
// Zero has no bit to test, so "any" needs a comparison of its own; disk and print are separate
// bits.
#define RESOURCETYPE_ANY 0x00000000
#define RESOURCETYPE_DISK 0x00000001
#define RESOURCETYPE_PRINT 0x00000002
#define RESOURCEDISPLAYTYPE_GENERIC 0x00000000
#define RESOURCEDISPLAYTYPE_DOMAIN 0x00000001
#define RESOURCEDISPLAYTYPE_SERVER 0x00000002
#define RESOURCEDISPLAYTYPE_SHARE 0x00000003
// Usage values are bits: a resource that can be both connected to and opened as a container has 3.
#define RESOURCEUSAGE_CONNECTABLE 0x00000001
#define RESOURCEUSAGE_CONTAINER 0x00000002

// Holds pointers only, so the strings must stay alive as long as the record is read.
typedef struct _NETRESOURCEW {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPWSTR lpLocalName;
    LPWSTR lpRemoteName;
    LPWSTR lpComment;
    LPWSTR lpProvider;
} NETRESOURCEW, *LPNETRESOURCEW;
// Four 4-byte DWORDs and four 8-byte pointers: 16 + 32 = 48. A build with 4-byte pointers or a
// wider DWORD stops here.
static_assert(sizeof(NETRESOURCEW) == 48);

// Connect flags.
#define CONNECT_UPDATE_PROFILE 0x00000001
// Connect flags combine with |. The ones defined here occupy 0x9D, with CONNECT_TEMPORARY (0x4)
// listed out of order, so a new flag has to keep clear of those bits.
#define CONNECT_INTERACTIVE 0x00000008
#define CONNECT_PROMPT 0x00000010
#define CONNECT_REDIRECT 0x00000080
#define CONNECT_TEMPORARY 0x00000004

// Levels of WNetGetUniversalNameW.
#define UNIVERSAL_NAME_INFO_LEVEL 0x00000001
// The level decides which of the two structures below the untyped buffer holds. Reading a level 1
// answer as REMOTE_NAME_INFOW would take two pointers from bytes that are not pointers.
#define REMOTE_NAME_INFO_LEVEL 0x00000002
// The string lies in the same buffer behind the structure, so the size needed is more than sizeof.
typedef struct _UNIVERSAL_NAME_INFOW {
    LPWSTR lpUniversalName;
} UNIVERSAL_NAME_INFOW;
// For Z:\docs\a.txt with Z: connected to \\srv\pub, the universal name is \\srv\pub\docs\a.txt,
// the connection name \\srv\pub and the remaining path \docs\a.txt.
typedef struct _REMOTE_NAME_INFOW {
    LPWSTR lpUniversalName;
    LPWSTR lpConnectionName;
    LPWSTR lpRemainingPath;
} REMOTE_NAME_INFOW;

// Capabilities a provider answers in NPGetCaps.
#define WNNC_SPEC_VERSION 0x0001
// These up to WNNC_START are values of nIndex, the question put to NPGetCaps; they are not bits
// and must not be combined.
#define WNNC_NET_TYPE 0x0002
#define WNNC_DRIVER_VERSION 0x0003
#define WNNC_USER 0x0004
#define WNNC_CONNECTION 0x0006
#define WNNC_DIALOG 0x0008
#define WNNC_ADMIN 0x0009
#define WNNC_ENUMERATION 0x000B
#define WNNC_START 0x000C
// Bits of the answer to WNNC_CONNECTION. A provider that adds, cancels and looks up connections
// answers 1 | 2 | 4 = 7, and 15 if it has NPAddConnection3 as well.
#define WNNC_CON_ADDCONNECTION 0x0001
#define WNNC_CON_CANCELCONNECTION 0x0002
#define WNNC_CON_GETCONNECTIONS 0x0004
#define WNNC_CON_ADDCONNECTION3 0x0008
// Bits of the answer to WNNC_ENUMERATION; the same numbers mean something else under
// WNNC_CONNECTION.
#define WNNC_ENUM_GLOBAL 0x0001
#define WNNC_ENUM_LOCAL 0x0002
#define WNNC_ENUM_CONTEXT 0x0004
#define WNFMT_ABBREVIATED 0x02
#define WNDT_NORMAL 0
#define WNDT_NETWORK 1

// ---- The provider's entry points ----
typedef DWORD (*PF_NPGetCaps)(DWORD nIndex);
// The strings are writable here but const in the WNet calls, so passing a program's strings on
// takes a copy or a cast; after a cast, a provider that writes to them changes the program's own.
typedef DWORD (*PF_NPAddConnection)(LPNETRESOURCEW lpNetResource, LPWSTR lpPassword, LPWSTR lpUserName);
typedef DWORD (*PF_NPAddConnection3)(HWND hwndOwner, LPNETRESOURCEW lpNetResource, LPWSTR lpPassword,
                                     LPWSTR lpUserName, DWORD dwFlags);
// Has no flags parameter, so the dwFlags of WNetCancelConnection2W can't reach a provider through
// this call.
typedef DWORD (*PF_NPCancelConnection)(LPWSTR lpName, BOOL fForce);
// The length counts characters, whereas the enumeration and universal name calls count bytes.
typedef DWORD (*PF_NPGetConnection)(LPWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnBufferLen);
typedef DWORD (*PF_NPOpenEnum)(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                               LPHANDLE lphEnum);
// lpcCount goes in as the number of entries wanted (0xFFFFFFFF for as many as fit) and comes back
// as the number delivered. Callers repeat the call until WN_NO_MORE_ENTRIES, then close the
// handle.
typedef DWORD (*PF_NPEnumResource)(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize);
typedef DWORD (*PF_NPCloseEnum)(HANDLE hEnum);
typedef DWORD (*PF_NPGetUniversalName)(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer,
                                       LPDWORD lpBufferSize);
typedef DWORD (*PF_NPGetUser)(LPWSTR lpName, LPWSTR lpUserName, LPDWORD lpnBufferLen);
// The type string says what the untyped information points to, so it has to be checked before the
// cast. WNetLogonNotify has no counterpart to lpLogonScript, so its callers don't get a script
// back.
typedef DWORD (*PF_NPLogonNotify)(PLUID lpLogonId, LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo,
                                  LPCWSTR lpPreviousAuthentInfoType, LPVOID lpPreviousAuthentInfo,
                                  LPWSTR lpStationName, LPVOID StationHandle, LPWSTR* lpLogonScript);
typedef DWORD (*PF_NPPasswordChangeNotify)(LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo,
                                           LPCWSTR lpPreviousAuthentInfoType, LPVOID lpPreviousAuthentInfo,
                                           LPWSTR lpStationName, LPVOID StationHandle, DWORD dwChangeInfo);

// The interactive logon information winlogon hands the providers
// ("MSV1_0:Interactive").
typedef struct _MSV1_0_INTERACTIVE_LOGON {
    DWORD MessageType;    // MSV1_0_LOGON_SUBMIT_TYPE, 2 interactive
    // UNICODE_STRING lengths are in bytes and the text need not end in a zero, so copy by Length.
    UNICODE_STRING LogonDomainName;
    UNICODE_STRING UserName;
    UNICODE_STRING Password;
} MSV1_0_INTERACTIVE_LOGON, *PMSV1_0_INTERACTIVE_LOGON;
#define MsV1_0InteractiveLogon 2

// ---- The router's calls ----
DWORD WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName, DWORD dwFlags);
DWORD WNetAddConnection3W(HWND hwndOwner, LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags);
DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce);
DWORD WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnLength);
DWORD WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource, LPHANDLE lphEnum);
DWORD WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize);
DWORD WNetCloseEnum(HANDLE hEnum);
DWORD WNetGetUniversalNameW(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpBufferSize);
DWORD WNetGetUserW(LPCWSTR lpName, LPWSTR lpUserName, LPDWORD lpnLength);
// What winlogon does at a logon and a password change: every provider is
// told (NPLogonNotify, NPPasswordChangeNotify); the first error a provider
// answers is returned after all were told.
DWORD WNetLogonNotify(PLUID lpLogonId, LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo,
                      LPCWSTR lpPreviousAuthentInfoType, LPVOID lpPreviousAuthentInfo, LPWSTR lpStationName,
                      LPVOID StationHandle);
DWORD WNetPasswordChangeNotify(LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo, LPCWSTR lpPreviousAuthentInfoType,
                               LPVOID lpPreviousAuthentInfo, LPWSTR lpStationName, LPVOID StationHandle,
                               DWORD dwChangeInfo);
