// The caller of a create: its logon session and its SID. A connect may run
// on a worker thread of the System process, so both are read from the
// create's own security context whenever it has one.
#include "mapsession.h"


namespace {

PIO_SECURITY_CONTEXT CreateSecurity(PRX_CONTEXT RxContext)
{
    return RxContext != NULL && RxContext->MajorFunction == IRP_MJ_CREATE
               ? RxContext->Create.NtCreateParameters.SecurityContext
               : NULL;
}

}  // namespace

NTSTATUS Security_GetCallerLogonId(PRX_CONTEXT RxContext, PULONGLONG LogonId)
{
    *LogonId = 0;
    PIO_SECURITY_CONTEXT Security = CreateSecurity(RxContext);
    SECURITY_SUBJECT_CONTEXT Captured{};
    const SECURITY_SUBJECT_CONTEXT* Subject;
    if (Security != NULL && Security->AccessState != NULL) {
        Subject = &Security->AccessState->SubjectSecurityContext;
    } else {
        SeCaptureSubjectContext(&Captured);
        Subject = &Captured;
    }
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    LUID Id{};
    if (Subject->PrimaryToken != NULL && NT_SUCCESS(Status = SeQueryAuthenticationIdToken(Subject->PrimaryToken, &Id)))
        *LogonId = (ULONGLONG)(ULONG)Id.HighPart << 32 | Id.LowPart;
    if (Subject == &Captured)
        SeReleaseSubjectContext(&Captured);
    return Status;
}

ULONG PlvGetSIDFromRxContext(PRX_CONTEXT RxContext, PUCHAR Sid)
{
    PIO_SECURITY_CONTEXT Security = CreateSecurity(RxContext);
    if (Security == NULL || Security->AccessState == NULL || RxContext->MinorFunction != 0)
        return 0;
    PACCESS_TOKEN Token = SeQuerySubjectContextToken(&Security->AccessState->SubjectSecurityContext);
    PVOID Information = NULL;
    if (Token == NULL || !NT_SUCCESS(SeQueryInformationToken(Token, TokenOwner, &Information)))
        return 0;
    ULONG Length = 0;
    PSID Owner = static_cast<TOKEN_OWNER*>(Information)->Owner;
    if (Owner != NULL && RtlValidSid(Owner) && (Length = RtlLengthSid(Owner)) <= PLV_MAP_SESSION_MAX_SID)
        RtlCopyMemory(Sid, Owner, Length);
    else
        Length = 0;
    ExFreePool(Information);
    return Length;
}
