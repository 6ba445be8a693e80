// Accounts and the machine's domain: secur32's GetUserNameExW, advapi32's
// LookupAccountNameW and LSA policy, netapi32's workstation information,
// GetVersionExW. The machine is joined to no domain: its accounts' domain is
// the computer's name (the host name in capitals, at most 15 characters),
// its workgroup "WORKGROUP"; a user's SID is S-1-5-21-0-0-0-<uid>.
#pragma once

#include "win32.h"

typedef enum { NameUnknown = 0, NameFullyQualifiedDN = 1, NameSamCompatible = 2, NameDisplay = 3 } EXTENDED_NAME_FORMAT;
#define ERROR_NONE_MAPPED 1332L

// NameSamCompatible: COMPUTER\user; other forms need a domain
// (ERROR_NONE_MAPPED). A short buffer: ERROR_MORE_DATA, *nSize the
// characters needed with the NUL.
BOOL GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize);
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);

typedef enum { SidTypeUser = 1, SidTypeGroup, SidTypeDomain } SID_NAME_USE, *PSID_NAME_USE;
typedef PVOID PSID;
// "user" or "COMPUTER\user" of a local account; short buffers give
// ERROR_INSUFFICIENT_BUFFER with both sizes set.
BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse);
DWORD GetLengthSid(PSID pSid);
// "S-1-<authority>-<sub>-..." in a block freed with LocalFree.
BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);

typedef PVOID LSA_HANDLE, *PLSA_HANDLE;
typedef UNICODE_STRING LSA_UNICODE_STRING, *PLSA_UNICODE_STRING;
typedef struct _LSA_OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PLSA_UNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} LSA_OBJECT_ATTRIBUTES, *PLSA_OBJECT_ATTRIBUTES;
typedef enum { PolicyPrimaryDomainInformation = 3, PolicyAccountDomainInformation = 5 } POLICY_INFORMATION_CLASS;
typedef struct _POLICY_PRIMARY_DOMAIN_INFO {
    LSA_UNICODE_STRING Name;
    PSID Sid;    // NULL: the machine is not joined
} POLICY_PRIMARY_DOMAIN_INFO, *PPOLICY_PRIMARY_DOMAIN_INFO;
#define POLICY_VIEW_LOCAL_INFORMATION 0x00000001L
NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle);
NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE PolicyHandle, POLICY_INFORMATION_CLASS InformationClass, PVOID* Buffer);
NTSTATUS LsaFreeMemory(PVOID Buffer);
NTSTATUS LsaClose(LSA_HANDLE ObjectHandle);
// The Windows error of an LSA status: access denied, no memory, invalid
// parameter and handle, not implemented; ERROR_MR_MID_NOT_FOUND for others.
ULONG LsaNtStatusToWinError(NTSTATUS Status);

typedef struct _WKSTA_INFO_100 {
    DWORD wki100_platform_id;
    LPWSTR wki100_computername;
    LPWSTR wki100_langroup;
    DWORD wki100_ver_major;
    DWORD wki100_ver_minor;
} WKSTA_INFO_100, *LPWKSTA_INFO_100;
typedef DWORD NET_API_STATUS;
NET_API_STATUS NetWkstaGetInfo(LPWSTR servername, DWORD level, LPBYTE* bufptr);
NET_API_STATUS NetApiBufferFree(LPVOID Buffer);

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;
#define VER_PLATFORM_WIN32_NT 2
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
