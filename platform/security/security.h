// Access tokens, well-known SIDs and integrity levels of user mode.
//
// A process's token is its Linux user's: root is elevated (an administrator
// whose token holds BUILTIN\Administrators); a member of the Unix group
// "plvadmins" is an administrator whose token is filtered (not in the group,
// elevation type limited) and whose linked token is the full, elevated one;
// anyone else is a standard user without a linked token (1312).
//
// Integrity: root's programs are high, a user's medium; a program started
// with PLV_INTEGRITY=low in its environment (a low-integrity token, as the
// tests start one) is low, and so is everything it starts. Other processes'
// levels are read the same way, from what they were started with.
#pragma once

#include "nt/ntsec.h"
#include "win32/integrity.h"
#include "win32/win32.h"

#define ERROR_NO_SUCH_LOGON_SESSION 1312L
#define ERROR_INVALID_SID 1337L
#define ERROR_BROKEN_PIPE 109L

#define TOKEN_DUPLICATE 0x0002
#define TOKEN_QUERY 0x0008

typedef BOOL* PBOOL;

typedef enum {
    TokenElevationTypeDefault = 1,
    TokenElevationTypeFull = 2,
    TokenElevationTypeLimited = 3,
} TOKEN_ELEVATION_TYPE;
typedef struct _TOKEN_ELEVATION {
    DWORD TokenIsElevated;
} TOKEN_ELEVATION;
static_assert(sizeof(TOKEN_ELEVATION) == 4);
typedef struct _TOKEN_LINKED_TOKEN {
    HANDLE LinkedToken;    // a new handle the caller closes
} TOKEN_LINKED_TOKEN;
static_assert(sizeof(TOKEN_LINKED_TOKEN) == 8);
typedef struct _TOKEN_MANDATORY_LABEL {
    SID_AND_ATTRIBUTES Label;    // S-1-16-<level>
} TOKEN_MANDATORY_LABEL;
static_assert(sizeof(TOKEN_MANDATORY_LABEL) == 16);
#define SE_GROUP_INTEGRITY 0x00000020L


// The process's own token handle is GetCurrentProcess()'s; another
// process's is its OpenProcess handle's (win32.h).
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// TokenUser, TokenElevationType (a DWORD), TokenElevation, TokenLinkedToken
// and TokenIntegrityLevel; a short buffer gives ERROR_INSUFFICIENT_BUFFER
// with *ReturnLength the size needed.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength);
// Token NULL: the process's own. The groups are the user's SID, Everyone,
// BUILTIN\Users and, for a full token, BUILTIN\Administrators.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);
// Whether the process's own token holds BUILTIN\Administrators.
BOOL IsUserAnAdmin();

typedef enum {
    WinWorldSid = 1,
    WinLocalSystemSid = 22,
    WinBuiltinAdministratorsSid = 26,
    WinBuiltinUsersSid = 27,
    WinLowLabelSid = 66,
    WinMediumLabelSid = 67,
    WinHighLabelSid = 68,
} WELL_KNOWN_SID_TYPE;
// Other types: ERROR_INVALID_PARAMETER; a short buffer:
// ERROR_INSUFFICIENT_BUFFER with *cbSid the size needed.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid, DWORD* cbSid);
BOOL EqualSid(PSID pSid1, PSID pSid2);
PUCHAR GetSidSubAuthorityCount(PSID pSid);
PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority);

// Descriptors and access lists as far as a private file or folder needs
// them: a descriptor whose DACL is present makes CreateFileW and
// CreateDirectoryW create the object for its creator alone (0600, 0700);
// the list's entries are kept, not read.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted);
BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision);
BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid);
