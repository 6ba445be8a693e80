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
