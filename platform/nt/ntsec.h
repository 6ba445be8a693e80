// Security identifiers and access tokens of the kernel stand-in. The caller
// is the Linux user of the requesting thread: SID S-1-5-21-0-0-0-<uid>, its
// user name from the account database; host threads are SYSTEM (S-1-5-18).
#pragma once

#include "ntdef.h"

struct SID_IDENTIFIER_AUTHORITY {
    UCHAR Value[6];
};

struct SID {
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[1];
};
typedef PVOID PSID;
static_assert(sizeof(SID) == 12);

constexpr UCHAR SID_REVISION = 1;
constexpr UCHAR SID_MAX_SUB_AUTHORITIES = 15;
constexpr ULONG SECURITY_MAX_SID_SIZE = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

// The logon session of host threads.
constexpr LUID SYSTEM_LUID = {0x3E7, 0};

typedef PVOID PACCESS_TOKEN;

struct SECURITY_SUBJECT_CONTEXT {
    PACCESS_TOKEN ClientToken;
    ULONG ImpersonationLevel;
    PACCESS_TOKEN PrimaryToken;
    PVOID ProcessAuditId;
};

enum TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenOwner = 4,
    // User-mode tokens only (platform/security).
    TokenElevationType = 18,
    TokenLinkedToken = 19,
    TokenElevation = 20,
    TokenIntegrityLevel = 25,
};

struct TOKEN_OWNER {
    PSID Owner;
};
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    ULONG Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

BOOLEAN RtlValidSid(PSID Sid);
ULONG RtlLengthSid(PSID Sid);
BOOLEAN RtlEqualSid(PSID Sid1, PSID Sid2);
// "S-1-5-21-0-0-0-1000" form.
NTSTATUS RtlConvertSidToUnicodeString(PUNICODE_STRING UnicodeString, PSID Sid, BOOLEAN AllocateDestinationString);

// Discretionary access lists and security descriptors, as far as a file
// the kernel creates needs them. The stand-in reads one thing of a
// descriptor given at create: a file made with a DACL present and not NULL
// is readable and writable by its creator and root alone (mode 0600), the
// closest the Linux file system has to a list naming only SYSTEM and the
// administrators; the entries themselves are kept, not interpreted.
struct ACL {
    UCHAR AclRevision;
    UCHAR Sbz1;
    USHORT AclSize;
    USHORT AceCount;
    USHORT Sbz2;
};
typedef ACL* PACL;
static_assert(sizeof(ACL) == 8);
struct ACE_HEADER {
    UCHAR AceType;
    UCHAR AceFlags;
    USHORT AceSize;
};
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ULONG Mask;
    ULONG SidStart;
};
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12);
constexpr UCHAR ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr ULONG ACL_REVISION = 2;
constexpr USHORT SE_DACL_PRESENT = 0x0004;
constexpr USHORT SE_DACL_DEFAULTED = 0x0008;
struct SECURITY_DESCRIPTOR {
    UCHAR Revision;
    UCHAR Sbz1;
    USHORT Control;  // SE_*
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
typedef PVOID PSECURITY_DESCRIPTOR;
static_assert(sizeof(SECURITY_DESCRIPTOR) == 40);
constexpr ULONG SECURITY_DESCRIPTOR_REVISION = 1;

NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Revision);
NTSTATUS RtlCreateAcl(PACL Acl, ULONG AclLength, ULONG AclRevision);
// STATUS_ALLOTTED_SPACE_EXCEEDED when the entry does not fit the list.
NTSTATUS RtlAddAccessAllowedAce(PACL Acl, ULONG AceRevision, ULONG AccessMask, PSID Sid);
NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN DaclPresent, PACL Dacl,
                                      BOOLEAN DaclDefaulted);
// The descriptor restricts a new file to its creator (see above).
BOOLEAN NtSec_DescriptorIsPrivate(PVOID SecurityDescriptor);

// The calling thread's token: a reference the caller releases with
// SeReleaseSubjectContext. Never fails, whatever the pool's failure hook says.
void SeCaptureSubjectContext(SECURITY_SUBJECT_CONTEXT* SubjectContext);
void SeReleaseSubjectContext(SECURITY_SUBJECT_CONTEXT* SubjectContext);
inline PACCESS_TOKEN SeQuerySubjectContextToken(const SECURITY_SUBJECT_CONTEXT* SubjectContext)
{
    return SubjectContext->ClientToken != NULL ? SubjectContext->ClientToken : SubjectContext->PrimaryToken;
}
// TokenOwner and TokenUser: a new pool block (SID behind the header) that
// the caller frees with ExFreePool.
NTSTATUS SeQueryInformationToken(PACCESS_TOKEN Token, TOKEN_INFORMATION_CLASS TokenInformationClass, PVOID* TokenInformation);
NTSTATUS SeQueryAuthenticationIdToken(PACCESS_TOKEN Token, PLUID AuthenticationId);
BOOLEAN SeTokenIsSystem(PACCESS_TOKEN Token);
// The stand-in's account look-up of the token's user: the Linux user name
// ("SYSTEM" for host threads) as UTF-16 in a new string freed with
// RtlFreeUnicodeString.
NTSTATUS SeQueryUserNameToken(PACCESS_TOKEN Token, PUNICODE_STRING UserName);
