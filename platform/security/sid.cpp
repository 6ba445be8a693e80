// Well-known SIDs and the small SID accessors (security.h).
#include "security.h"

#include "win32/win32int.h"

#include <initializer_list>

namespace {
// One row is all that distinguishes a well-known SID here. Authority is a single byte because the
// values used fit in the lowest byte of the SID's six-byte authority.
struct WellKnown {
    WELL_KNOWN_SID_TYPE Type;
    UCHAR Authority;
    std::initializer_list<ULONG> SubAuthorities;
};
const WellKnown WellKnownSids[] = {
    {WinWorldSid, 1, {0}},                     // S-1-1-0
    {WinLocalSystemSid, 5, {18}},              // S-1-5-18
    {WinBuiltinAdministratorsSid, 5, {32, 544}},    // S-1-5-32-544
    {WinBuiltinUsersSid, 5, {32, 545}},        // S-1-5-32-545
    {WinLowLabelSid, 16, {SECURITY_MANDATORY_LOW_RID}},
    {WinMediumLabelSid, 16, {SECURITY_MANDATORY_MEDIUM_RID}},
    {WinHighLabelSid, 16, {SECURITY_MANDATORY_HIGH_RID}},
};
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid, DWORD* cbSid)
{
    (void)DomainSid;
    // The size pointer is required even for a mere size query, since the answer goes through it.
    if (cbSid == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    for (const WellKnown& W : WellKnownSids) {
        if (W.Type != WellKnownSidType)
            continue;
        // An 8-byte head and 4 bytes for each sub-authority: Everyone with one needs 12,
        // BUILTIN\Administrators with two needs 16.
        DWORD Needed = 8 + 4 * (DWORD)W.SubAuthorities.size();
        // A null pSid serves as a size query whatever *cbSid holds. Nothing is written to the
        // buffer in this case.
        if (pSid == nullptr || *cbSid < Needed) {
            *cbSid = Needed;
            return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        auto* Sid = (UCHAR*)pSid;
        memset(Sid, 0, Needed);
        Sid[0] = SID_REVISION;
        Sid[1] = (UCHAR)W.SubAuthorities.size();
        // The authority is stored big-endian in bytes 2 to 7, so a small value goes into the last
        // one and the memset has cleared the rest.
        Sid[7] = W.Authority;
        size_t At = 8;
        for (ULONG Sub : W.SubAuthorities) {
            // Copying bytes lets the caller pass a plain BYTE array without regard to ULONG
            // alignment. Sub-authorities, unlike the authority, are in the machine's own byte
            // order.
            memcpy(Sid + At, &Sub, sizeof Sub);
            At += sizeof Sub;
        }
        *cbSid = Needed;
        return TRUE;
    }
    return Win32_Fail(ERROR_INVALID_PARAMETER);
}

BOOL EqualSid(PSID pSid1, PSID pSid2)
{
    // The validity checks come first because the comparison relies on the lengths inside the SIDs.
    if (pSid1 == nullptr || pSid2 == nullptr || !RtlValidSid(pSid1) || !RtlValidSid(pSid2))
        return Win32_Fail(ERROR_INVALID_SID);
    // FALSE has two meanings, and the last error tells them apart: ERROR_SUCCESS for two valid but
    // different SIDs, ERROR_INVALID_SID for a bad argument.
    SetLastError(ERROR_SUCCESS);
    return RtlEqualSid(pSid1, pSid2) ? TRUE : FALSE;
}

// Returns a pointer into the caller's SID, valid as long as that buffer is. Neither this nor
// GetSidSubAuthority checks the SID or the index.
PUCHAR GetSidSubAuthorityCount(PSID pSid) { return &((SID*)pSid)->SubAuthorityCount; }

// The sub-authorities follow the 8-byte head.
PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) { return (PDWORD)((UCHAR*)pSid + 8 + 4 * nSubAuthority); }

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision)
{
    // The Rtl call does the work and reports an NTSTATUS; Win32_FailStatus turns a failure into
    // the Win32 convention. The three wrappers below follow the same pattern.
    NTSTATUS Status = RtlCreateSecurityDescriptor(pSecurityDescriptor, dwRevision);
    return NT_SUCCESS(Status) ? TRUE : Win32_FailStatus(Status);
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted)
{
    // A BOOL may hold any nonzero value for true. Comparing with FALSE reduces it to 0 or 1 before
    // it is passed as a BOOLEAN, whose single byte would turn 0x100 into 0.
    NTSTATUS Status = RtlSetDaclSecurityDescriptor(pSecurityDescriptor, bDaclPresent != FALSE, pDacl,
                                                   bDaclDefaulted != FALSE);
    return NT_SUCCESS(Status) ? TRUE : Win32_FailStatus(Status);
}

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision)
{
    NTSTATUS Status = RtlCreateAcl(pAcl, nAclLength, dwAclRevision);
    return NT_SUCCESS(Status) ? TRUE : Win32_FailStatus(Status);
}

BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid)
{
    NTSTATUS Status = RtlAddAccessAllowedAce(pAcl, dwAceRevision, AccessMask, pSid);
    return NT_SUCCESS(Status) ? TRUE : Win32_FailStatus(Status);
}
