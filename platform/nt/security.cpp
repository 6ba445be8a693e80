// SIDs and tokens over the Linux identity of the calling thread.
#include "ntsec.h"
#include "rtlpriv.h"
#include "ntke.h"
#include "ntrtl.h"
#include "ntstatus.h"
#include "ntthread.h"
#include "nttest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>

namespace {

// Marks the pool blocks handed to callers here: SID texts, token information and user names.
// Tokens themselves do not come from the pool.
constexpr ULONG TokenTag = 0x6E6B6F54;  // "Tokn"
// Size in bytes with the terminator, so a name keeps at most 63 bytes; the snprintf calls cut
// longer ones.
constexpr ULONG MaxUserName = 64;

// A token is a snapshot of the thread's identity, taken at capture.
struct Token {
    // Decides how the rest is read: when TRUE, Uid stays 0 and means nothing. That keeps SYSTEM
    // apart from a real user whose Uid is 0.
    BOOLEAN System;
    ULONG Uid;
    LUID LogonId;
    CHAR UserName[MaxUserName];  // UTF-8
};

struct Identity {
    BOOLEAN Set;  // FALSE: the host's own thread, SYSTEM
    ULONG Uid;
    LUID LogonId;
    CHAR UserName[MaxUserName];
};
// Kept per thread, so requests served on different threads do not see each other's caller. It
// starts zeroed, so a thread that never sets an identity acts as SYSTEM.
thread_local Identity Caller;

// The file system front names its caller at every request, and a lookup
// in the user database costs several system calls and a parse of the
// whole file: a thread keeps the last name it found for a moment, so a
// renamed user is seen within that moment.
constexpr auto FoundNameLifetime = std::chrono::seconds(1);
struct FoundName {
    BOOLEAN Valid;
    ULONG Uid;
    std::chrono::steady_clock::time_point Until;
    CHAR UserName[MaxUserName];
};
// Holds one entry per thread; a lookup of another Uid replaces it. ResetCaller leaves it alone.
thread_local FoundName LastFound;

void ResetCaller() { Caller = Identity{}; }

// The user name of Uid, or NULL when the user database has none.
PCSTR UserNameOf(ULONG Uid)
{
    auto Now = std::chrono::steady_clock::now();
    // The Uid must match as well as the time, as the entry may belong to the previous caller.
    if (LastFound.Valid && LastFound.Uid == Uid && Now < LastFound.Until)
        return LastFound.UserName;
    // Invalidated before the lookup and set valid only once every field is filled, so a failed
    // lookup leaves no usable entry behind.
    LastFound.Valid = FALSE;
    passwd Entry;
    passwd* Found = NULL;
    char Scratch[1024];
    // getpwuid_r reports a missing user as success with a NULL result, so both must be tested.
    // Failures are not remembered; the next call asks again.
    if (getpwuid_r(Uid, &Entry, Scratch, sizeof Scratch, &Found) != 0 || Found == NULL)
        return NULL;
    // pw_name points into Scratch, which ends with this call, so the name is copied. The pointer
    // returned below holds only until this thread's next lookup.
    snprintf(LastFound.UserName, sizeof LastFound.UserName, "%s", Found->pw_name);
    LastFound.Uid = Uid;
    LastFound.Until = Now + FoundNameLifetime;
    LastFound.Valid = TRUE;
    return LastFound.UserName;
}

// The constructor of the static object below hooks ResetCaller into the test reset while the
// program loads.
struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetCaller); }
} Registered;

// S-1-5-18 or S-1-5-21-0-0-0-<uid>; Buffer holds SECURITY_MAX_SID_SIZE bytes.
ULONG BuildSid(const Token* T, UCHAR* Buffer)
{
    SID* S = (SID*)Buffer;
    // The clearing also supplies the three zero sub-authorities of a user's SID, which are not
    // written below.
    memset(Buffer, 0, SECURITY_MAX_SID_SIZE);
    S->Revision = SID_REVISION;
    // The authority is a six-byte big-endian number, so its value 5 goes into the last byte.
    S->IdentifierAuthority.Value[5] = 5;
    // The sub-authorities start after revision (1 byte), count (1) and authority (6).
    ULONG* Sub = (ULONG*)(Buffer + 8);
    if (T->System) {
        S->SubAuthorityCount = 1;
        Sub[0] = 18;
    } else {
        S->SubAuthorityCount = 5;
        Sub[0] = 21;
        Sub[4] = T->Uid;
    }
    // SYSTEM takes 8 + 4 * 1 = 12 bytes, a user 8 + 4 * 5 = 28.
    return 8 + 4 * S->SubAuthorityCount;
}

}  // namespace

// Changes the calling thread's identity only. Tokens captured earlier keep theirs, because they
// hold copies.
void NtTest_SetCallerIdentity(ULONG Uid, PCSTR UserName, ULONGLONG LogonId)
{
    Caller.Set = TRUE;
    Caller.Uid = Uid;
    Caller.LogonId.LowPart = (ULONG)LogonId;
    Caller.LogonId.HighPart = (LONG)(LogonId >> 32);
    // Without a given name the user database is asked, and failing that the number serves as the
    // name: Uid 1000 becomes "1000". A set identity therefore always has some text here.
    if (UserName == NULL)
        UserName = UserNameOf(Uid);
    if (UserName != NULL)
        snprintf(Caller.UserName, sizeof Caller.UserName, "%s", UserName);
    else
        snprintf(Caller.UserName, sizeof Caller.UserName, "%u", Uid);
}

void NtTest_SetCallerSystem() { ResetCaller(); }

// High part 1, so that no user's session meets SYSTEM_LUID.
ULONGLONG PsHost_LogonIdOfUid(ULONG Uid) { return 1ULL << 32 | Uid; }

void PsHost_SetRequestor(ULONG Uid, ULONG ProcessId, ULONG ThreadId)
{
    // For Uid 1000 the logon id is 0x1000003E8, stored as high part 1 and low part 1000. All
    // requests of one user thus share one logon session.
    NtTest_SetCallerIdentity(Uid, NULL, PsHost_LogonIdOfUid(Uid));
    NtTest_SetCurrentIds(ProcessId, ThreadId);
    PsHost_TakeAnswerForProcess();
}

void PsHost_SetSystem()
{
    ResetCaller();
    NtTest_SetCurrentIds(0, 0);
}

// Looks at the header only; it cannot tell whether the memory behind Sid is as long as the count
// says. The limit on the count is what bounds the text buffer in RtlConvertSidToUnicodeString.
BOOLEAN RtlValidSid(PSID Sid)
{
    const SID* S = (const SID*)Sid;
    return S != NULL && S->Revision == SID_REVISION && S->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

// Trusts the count byte, so Sid must be non-NULL and already known to be valid.
ULONG RtlLengthSid(PSID Sid) { return 8 + 4 * (ULONG)((const SID*)Sid)->SubAuthorityCount; }

BOOLEAN RtlEqualSid(PSID Sid1, PSID Sid2)
{
    ULONG Length = RtlLengthSid(Sid1);
    // Lengths are compared first, so memcmp never reads past the end of the shorter SID.
    return Length == RtlLengthSid(Sid2) && memcmp(Sid1, Sid2, Length) == 0;
}

NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Revision)
{
    // A NULL descriptor gets the same status as a wrong revision.
    if (SecurityDescriptor == NULL || Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    auto* D = (SECURITY_DESCRIPTOR*)SecurityDescriptor;
    // All zero means no owner, no group and no DACL. RtlSetDaclSecurityDescriptor needs the
    // revision set below and refuses a descriptor that was not prepared this way.
    memset(D, 0, sizeof *D);
    D->Revision = (UCHAR)Revision;
    return STATUS_SUCCESS;
}

NTSTATUS RtlCreateAcl(PACL Acl, ULONG AclLength, ULONG AclRevision)
{
    if (AclRevision != ACL_REVISION)
        return STATUS_INVALID_PARAMETER;
    // 0xFFFC is the largest multiple of four that the USHORT AclSize can hold.
    if (Acl == NULL || AclLength < sizeof(ACL) || AclLength > 0xFFFC)
        return STATUS_BUFFER_TOO_SMALL;
    memset(Acl, 0, sizeof *Acl);
    Acl->AclRevision = (UCHAR)AclRevision;
    // Rounded down to a multiple of four: a buffer of 30 bytes is used as 28. Only the header is
    // cleared, as AceCount 0 marks the rest as unused.
    Acl->AclSize = (USHORT)(AclLength & ~3u);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAddAccessAllowedAce(PACL Acl, ULONG AceRevision, ULONG AccessMask, PSID Sid)
{
    if (Acl == NULL || AceRevision != ACL_REVISION || !RtlValidSid(Sid))
        return STATUS_INVALID_PARAMETER;
    // Entries follow the header back to back.
    ULONG Used = sizeof(ACL);
    // The header stores no end offset, so it is found by adding up the sizes of the existing
    // entries. The ACL must therefore have come through RtlCreateAcl first.
    for (USHORT I = 0; I < Acl->AceCount; I++) {
        ACE_HEADER Header;
        memcpy(&Header, (const UCHAR*)Acl + Used, sizeof Header);
        Used += Header.AceSize;
    }
    // SidStart only marks where the SID begins, so its own size is not counted. A user's SID of 28
    // bytes gives an entry of 8 + 28 = 36.
    ULONG Size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + RtlLengthSid(Sid);
    // Checked before anything is written, so an ACL without enough room stays as it was.
    if (Used + Size > Acl->AclSize)
        return STATUS_ALLOTTED_SPACE_EXCEEDED;
    ACCESS_ALLOWED_ACE Ace{{ACCESS_ALLOWED_ACE_TYPE, 0, (USHORT)Size}, AccessMask, 0};
    memcpy((UCHAR*)Acl + Used, &Ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
    memcpy((UCHAR*)Acl + Used + offsetof(ACCESS_ALLOWED_ACE, SidStart), Sid, RtlLengthSid(Sid));
    // Counted last, once the whole entry is in place.
    Acl->AceCount++;
    return STATUS_SUCCESS;
}

NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN DaclPresent, PACL Dacl,
                                      BOOLEAN DaclDefaulted)
{
    auto* D = (SECURITY_DESCRIPTOR*)SecurityDescriptor;
    if (D == NULL || D->Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    // The old state goes first, so a call with DaclPresent FALSE removes an earlier DACL and
    // ignores the other two arguments.
    D->Control &= (USHORT)~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    D->Dacl = NULL;
    if (DaclPresent) {
        D->Control |= SE_DACL_PRESENT | (DaclDefaulted ? SE_DACL_DEFAULTED : 0);
        // Only the pointer is kept, so the ACL must live as long as the descriptor is used.
        D->Dacl = Dacl;
    }
    return STATUS_SUCCESS;
}

// Judges by the presence of a DACL and does not read its entries. A DACL that is present but NULL
// does not count, since on Windows it grants access to everyone.
BOOLEAN NtSec_DescriptorIsPrivate(PVOID SecurityDescriptor)
{
    const auto* D = (const SECURITY_DESCRIPTOR*)SecurityDescriptor;
    return D != NULL && (D->Control & SE_DACL_PRESENT) != 0 && D->Dacl != NULL;
}

NTSTATUS RtlConvertSidToUnicodeString(PUNICODE_STRING UnicodeString, PSID Sid, BOOLEAN AllocateDestinationString)
{
    if (!RtlValidSid(Sid))
        return STATUS_INVALID_SID;
    const SID* S = (const SID*)Sid;
    const UCHAR* A = S->IdentifierAuthority.Value;
    ULONGLONG Authority = 0;
    for (int i = 0; i < 6; i++)
        Authority = Authority << 8 | A[i];
    // Large enough for any SID that passed the check above: 15 sub-authorities take at most 11
    // characters each, 165 in all, and the prefix about 20 more.
    char Text[256];
    int Used = snprintf(Text, sizeof Text, "S-%u-%llu", S->Revision, (unsigned long long)Authority);
    const UCHAR* Sub = (const UCHAR*)Sid + 8;
    for (ULONG i = 0; i < S->SubAuthorityCount; i++) {
        ULONG Value;
        // Copied by bytes, so the SID need not be aligned for a ULONG.
        memcpy(&Value, Sub + 4 * i, 4);
        Used += snprintf(Text + Used, sizeof Text - Used, "-%u", Value);
    }
    // Length without the terminator: S-1-5-18 has 8 characters, so 16 bytes. A buffer supplied by
    // the caller needs no more than that.
    USHORT Bytes = (USHORT)(Used * sizeof(WCHAR));
    if (AllocateDestinationString) {
        // The block passes to the caller, who can return it with RtlFreeUnicodeString.
        UnicodeString->Buffer = (PWCH)ExAllocatePoolWithTag(PagedPool, Bytes + sizeof(WCHAR), TokenTag);
        if (UnicodeString->Buffer == NULL)
            return STATUS_NO_MEMORY;
        UnicodeString->MaximumLength = (USHORT)(Bytes + sizeof(WCHAR));
    } else if (UnicodeString->MaximumLength < Bytes) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (int i = 0; i < Used; i++)
        UnicodeString->Buffer[i] = (WCHAR)Text[i];
    if (UnicodeString->MaximumLength > Bytes)
        UnicodeString->Buffer[Used] = 0;
    UnicodeString->Length = Bytes;
    return STATUS_SUCCESS;
}

void SeCaptureSubjectContext(SECURITY_SUBJECT_CONTEXT* SubjectContext)
{
    // Leaves ClientToken NULL as well; no client token is ever captured here, and the release can
    // free both fields alike.
    memset(SubjectContext, 0, sizeof *SubjectContext);
    // Capturing cannot fail on Windows, so the token comes from the C heap,
    // where the pool's failure hook does not reach.
    Token* T = (Token*)calloc(1, sizeof(Token));
    // PrimaryToken stays NULL. The query routines then return STATUS_INVALID_PARAMETER, and
    // SeTokenIsSystem says FALSE.
    if (T == NULL)
        return;
    // Everything is copied, so the token stays the same when the thread later serves another
    // caller, and it may outlive that identity.
    if (Caller.Set) {
        T->Uid = Caller.Uid;
        T->LogonId = Caller.LogonId;
        memcpy(T->UserName, Caller.UserName, sizeof T->UserName);
    } else {
        T->System = TRUE;
        T->LogonId = SYSTEM_LUID;
        snprintf(T->UserName, sizeof T->UserName, "SYSTEM");
    }
    SubjectContext->PrimaryToken = T;
}

void SeReleaseSubjectContext(SECURITY_SUBJECT_CONTEXT* SubjectContext)
{
    free(SubjectContext->PrimaryToken);
    free(SubjectContext->ClientToken);
    // Cleared so that releasing the same context again frees nothing, as free accepts NULL.
    SubjectContext->PrimaryToken = SubjectContext->ClientToken = NULL;
}

NTSTATUS SeQueryInformationToken(PACCESS_TOKEN Token_, TOKEN_INFORMATION_CLASS TokenInformationClass, PVOID* TokenInformation)
{
    const Token* T = (const Token*)Token_;
    *TokenInformation = NULL;
    if (T == NULL)
        return STATUS_INVALID_PARAMETER;
    // One block holds the structure and, right behind it, the SID it points to. The caller frees
    // both with a single ExFreePool and must not use the SID afterwards.
    SIZE_T Header;
    if (TokenInformationClass == TokenOwner)
        Header = sizeof(TOKEN_OWNER);
    else if (TokenInformationClass == TokenUser)
        Header = sizeof(TOKEN_USER);
    else
        return STATUS_INVALID_INFO_CLASS;
    PUCHAR Block = (PUCHAR)ExAllocatePoolWithTag(PagedPool, Header + SECURITY_MAX_SID_SIZE, TokenTag);
    if (Block == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Only the structure is cleared here, because BuildSid clears its own part. Owner and user are
    // given the same SID.
    memset(Block, 0, Header);
    BuildSid(T, Block + Header);
    if (TokenInformationClass == TokenOwner)
        ((TOKEN_OWNER*)Block)->Owner = Block + Header;
    else
        ((TOKEN_USER*)Block)->User.Sid = Block + Header;
    *TokenInformation = Block;
    return STATUS_SUCCESS;
}

NTSTATUS SeQueryAuthenticationIdToken(PACCESS_TOKEN Token_, PLUID AuthenticationId)
{
    const Token* T = (const Token*)Token_;
    if (T == NULL)
        return STATUS_INVALID_PARAMETER;
    *AuthenticationId = T->LogonId;
    return STATUS_SUCCESS;
}

BOOLEAN NtSec_TokenUid(PVOID Token_, ULONG* Uid)
{
    const Token* T = (const Token*)Token_;
    // SYSTEM has no Linux user, so its zero Uid must not be handed out as if it were one. *Uid is
    // then left unwritten.
    if (T == NULL || T->System)
        return FALSE;
    *Uid = T->Uid;
    return TRUE;
}

BOOLEAN SeTokenIsSystem(PACCESS_TOKEN Token_)
{
    const Token* T = (const Token*)Token_;
    return T != NULL && T->System;
}

NTSTATUS SeQueryUserNameToken(PACCESS_TOKEN Token_, PUNICODE_STRING UserName)
{
    const Token* T = (const Token*)Token_;
    // Cleared first, so every failure below leaves an empty string that RtlFreeUnicodeString
    // accepts.
    memset(UserName, 0, sizeof *UserName);
    if (T == NULL)
        return STATUS_INVALID_PARAMETER;
    ULONG Bytes = 0;
    ULONG Length = (ULONG)strlen(T->UserName);
    // The first call has no buffer and only measures: "anna" needs 8 bytes, and 10 are allocated
    // with the terminator. The second call, with the same input, converts.
    NTSTATUS Status = RtlUTF8ToUnicodeN(NULL, 0, &Bytes, T->UserName, Length);
    if (!NT_SUCCESS(Status))
        return Status;
    PWCH Buffer = (PWCH)ExAllocatePoolWithTag(PagedPool, Bytes + sizeof(WCHAR), TokenTag);
    if (Buffer == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Status = RtlUTF8ToUnicodeN(Buffer, Bytes, &Bytes, T->UserName, Length);
    if (!NT_SUCCESS(Status)) {
        ExFreePool(Buffer);
        return Status;
    }
    // The terminator is added by hand, because strlen left it out of the converted length.
    // UserName->Length does not count it either.
    Buffer[Bytes / sizeof(WCHAR)] = 0;
    UserName->Buffer = Buffer;
    UserName->Length = (USHORT)Bytes;
    UserName->MaximumLength = (USHORT)(Bytes + sizeof(WCHAR));
    return STATUS_SUCCESS;
}
