// SETCERTCACHE and GETCERTCACHE: the certificate files of a user's
// Cache\Certs folder. Both act for the record's SysuserId only when the
// caller may act for that user; every text of the record must lie inside
// the input, and the host must end with its NUL there.
#include "ioctl.h"

#include "astring.h"
#include "certfile.h"
#include "fshelp.h"
#include "pool.h"
#include "textutil.h"
#include "tlscert.h"

namespace {

// Host, PassCode and Data point into the request copy, so a CertTexts is dead once FreeRequest has
// run; Key alone is a copy of its own.
struct CertTexts {
    SysuserId Key;
    PCSTR Host;
    PCSTR PassCode;
    ULONG PassCodeLength;
    const UCHAR* Data;
    ULONG DataLength;
};

// The texts of the record copy (one NUL behind the input). Each
// {length, offset} pair must lie in the area; a text that is present must
// end with a NUL within its length or right behind it.
NTSTATUS ReadTexts(const PlvCertRequest* R, ULONG InLength, BOOLEAN KeyMustBe32, CertTexts* T)
{
    if (R->Size > InLength)
        return STATUS_INVALID_PARAMETER;
    // Offsets count from PLV_CERT_AREA_OFFSET, and the area ends with the input, not with R->Size.
    ULONG Area = InLength - PLV_CERT_AREA_OFFSET;
    const UCHAR* Base = (const UCHAR*)R + PLV_CERT_AREA_OFFSET;
    // The sum is taken in 32 bits, so two large USHORTs cannot wrap past the test. Offset 10 with
    // length 6 needs an area of at least 16 bytes.
    auto Inside = [&](USHORT Length, USHORT Offset) { return (ULONG)Offset + Length <= Area; };
    if ((KeyMustBe32 && R->UserKeyLength != sizeof(SysuserId)) || R->UserKeyLength > sizeof(SysuserId) ||
        !Inside(R->UserKeyLength, R->UserKeyOffset) || !Inside(R->HostLength, R->HostOffset) ||
        !Inside(R->PassCodeLength, R->PassCodeOffset) || !Inside(R->DataLength, R->DataOffset))
        return STATUS_INVALID_PARAMETER;
    // Zeroed first because, without KeyMustBe32, a shorter key is accepted and its remaining bytes
    // must be defined.
    RtlZeroMemory(&T->Key, sizeof T->Key);
    RtlCopyMemory(&T->Key, Base + R->UserKeyOffset, R->UserKeyLength);
    T->Host = (PCSTR)Base + R->HostOffset;
    ULONG HostEnd = R->HostOffset;
    // The search ignores HostLength and stops at Area, before the byte CopyRequest adds. A host
    // whose NUL is not in the input itself is therefore refused.
    while (HostEnd < Area && Base[HostEnd] != 0)
        HostEnd++;
    if (HostEnd == Area)
        return STATUS_INVALID_PARAMETER;
    // An absent pass code or data block still yields a non-null pointer here; only its length of 0
    // tells.
    T->PassCode = (PCSTR)Base + R->PassCodeOffset;
    T->PassCodeLength = R->PassCodeLength;
    T->Data = Base + R->DataOffset;
    T->DataLength = R->DataLength;
    return STATUS_SUCCESS;
}

// A copy of the input with one NUL behind it, so that a text that ends at
// the input's end is terminated.
const PlvCertRequest* CopyRequest(const PlvIoctlCall* C)
{
    // Later steps read this copy only, so writing C->Out cannot change the request even if both
    // buffers overlap.
    auto* Copy = (PUCHAR)Pool_Alloc(C->InLength + 1, PLV_TAG_MISC);
    if (Copy != NULL)
        RtlCopyMemory(Copy, C->In, C->InLength);
    return (const PlvCertRequest*)Copy;
}

// Length must be the full allocation, InLength + 1, since the record can carry a pass code that
// has to be wiped before the memory is released.
void FreeRequest(const PlvCertRequest* R, ULONG Length)
{
    RtlZeroMemory((PVOID)R, Length);
    Pool_Free((PVOID)R);
}

// The answer's text at 52 with its NUL; Needed is length + 57.
NTSTATUS PutText(PlvIoctlCall* C, PCSTR Text, ULONG Length, BOOLEAN PassCode)
{
    if (C->OutLength < Length + 57)
        return STATUS_BUFFER_TOO_SMALL;
    // This also supplies the text's NUL, so it must come before the copy. A text of 10 needs 67
    // bytes: it fills 52 to 61, and byte 62 stays zero.
    RtlZeroMemory(C->Out, C->OutLength);
    auto* A = (PlvCertAnswer*)C->Out;
    A->Size = (USHORT)(Length + 57);
    // Just one of the two length fields is set, which tells the caller what kind of text came
    // back.
    if (PassCode)
        A->PassCodeLength = (USHORT)Length;
    else
        A->PathLength = (USHORT)Length;
    RtlCopyMemory(A->Text, Text, Length);
    C->Information = A->Size;
    return STATUS_SUCCESS;
}

// An answer without text: both length fields stay 0 and Result carries the flags.
void PutResult(PlvIoctlCall* C, USHORT Result)
{
    RtlZeroMemory(C->Out, sizeof(PlvCertAnswer));
    auto* A = (PlvCertAnswer*)C->Out;
    A->Size = sizeof(PlvCertAnswer);
    A->Result = Result;
    C->Information = sizeof(PlvCertAnswer);
}

}  // namespace

// Saves or deletes a user's certificate file and returns a ULONG result. Unlike
// PlvIoctlStoreClientCert it accepts a key shorter than a SysuserId.
NTSTATUS PlvIoctlCertPassCode(PlvIoctlCall* C)
{
    const PlvCertRequest* R = CopyRequest(C);
    if (R == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    CertTexts T;
    ULONG Result = 0;
    NTSTATUS Status = ReadTexts(R, C->InLength, FALSE, &T);
    // T.Key is filled only when ReadTexts succeeds, so the permission check has to follow it.
    if (NT_SUCCESS(Status) && !PlvCaller_MayActFor(C->State, C->Caller, &T.Key))
        Status = STATUS_ACCESS_DENIED;
    if (NT_SUCCESS(Status)) {
        // Removal wins when both flags are set. With neither, the data is saved as a plain
        // certificate file and the pass code is not used.
        if ((R->Flags & PLV_CERTSET_REMOVE_PFX) != 0)
            Status = ClientCert_DeletePfx(C->State, &T.Key, T.Host, R->Port, &Result);
        else if ((R->Flags & PLV_CERTSET_PFX) != 0)
            Status = PlvCachePfxCertData(C->State, &T.Key, T.Data, T.DataLength, T.Host, R->Port, NULL, T.PassCode,
                                         T.PassCodeLength, R->Flags, &Result);
        else
            Status = CertStore_SaveCertFile(C->State, &T.Key, T.Host, R->Port, T.Data, T.DataLength, &Result);
    }
    if (NT_SUCCESS(Status)) {
        RtlCopyMemory(C->Out, &Result, sizeof Result);
        C->Information = sizeof Result;
    }
    FreeRequest(R, C->InLength + 1);
    return Status;
}

// Answers one query per call; the first matching flag decides, in the order pass code, PFX path,
// test.
NTSTATUS PlvIoctlStoreClientCert(PlvIoctlCall* C)
{
    const PlvCertRequest* R = CopyRequest(C);
    if (R == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    CertTexts T;
    AString PassCode, Path;
    UString WidePath;
    // All three strings are initialised before the first jump, because Exit frees them on every
    // path.
    AString_Init(&PassCode);
    AString_Init(&Path);
    AString_Init(&WidePath);
    USHORT Flags = R->Flags;
    NTSTATUS Status = ReadTexts(R, C->InLength, TRUE, &T);
    if (NT_SUCCESS(Status) && !PlvCaller_MayActFor(C->State, C->Caller, &T.Key))
        Status = STATUS_ACCESS_DENIED;
    if (!NT_SUCCESS(Status))
        goto Exit;
    if ((Flags & PLV_CERTGET_PASSCODE) != 0) {
        Status = PlvCertFile_DerivePassCode(C->State, &T.Key, T.Host, R->Port, &PassCode);
        if (NT_SUCCESS(Status))
            Status = PutText(C, PassCode.Buffer, PassCode.Length, TRUE);
    } else if ((Flags & PLV_CERTGET_PFX_PATH) != 0) {
        Status = PlvCertFile_BuildPathW(C->State, &T.Key, T.Host, R->Port, "pk12", &Path);
        if (NT_SUCCESS(Status)) {
            const CHAR Prefix[] = "\\DosDevices\\";
            // The prefix is 12 characters long, so "\DosDevices\C:\a.pk12" is answered as
            // "C:\a.pk12"; a path without it goes back whole.
            ULONG Skip = Path.Length >= sizeof Prefix - 1 && Str_CompareN(Path.Buffer, Prefix, sizeof Prefix - 1, TRUE) == 0
                             ? sizeof Prefix - 1
                             : 0;
            Status = PutText(C, Path.Buffer + Skip, Path.Length - Skip, FALSE);
        }
    } else if ((Flags & (PLV_CERTGET_TEST_DER | PLV_CERTGET_TEST_PFX)) != 0) {
        // With both test bits set, the PFX file is the one tested.
        BOOLEAN Pfx = (Flags & PLV_CERTGET_TEST_PFX) != 0;
        Status = PlvCertFile_BuildPath(C->State, &T.Key, T.Host, R->Port, Pfx ? "pk12" : "x509", &WidePath);
        if (!NT_SUCCESS(Status))
            goto Exit;
        if (Pfx) {
            Status = PlvCertFile_DerivePassCode(C->State, &T.Key, T.Host, R->Port, &PassCode);
            if (!NT_SUCCESS(Status))
                goto Exit;
            // Inspection fills the output in its own layout, and its status goes to the caller,
            // past the STATUS_SUCCESS below.
            if ((Flags & PLV_CERTGET_INSPECT) != 0) {
                RtlZeroMemory(C->Out, C->OutLength);
                Status = ClientCert_Inspect(Flags, WidePath.Buffer, PassCode.Buffer, (ClientCertInfo*)C->Out,
                                            C->OutLength, &C->Information);
                goto Exit;
            }
            // Kept apart from Status because a failed check is an answer, not an error. Bad data
            // or a wrong password still proves that the file exists; other failures write no
            // result.
            NTSTATUS Check = ClientCert_Check(WidePath.Buffer, PassCode.Buffer);
            if (NT_SUCCESS(Check))
                PutResult(C, PLV_CERTRESULT_EXISTS | PLV_CERTRESULT_OPENS);
            else if (Check == STATUS_DATA_ERROR || Check == STATUS_WRONG_PASSWORD)
                PutResult(C, PLV_CERTRESULT_EXISTS);
        } else {
            HANDLE File = Filesys_Open(WidePath.Buffer, FSOPEN_READ);
            if (File != NULL) {
                Filesys_Close(File);
                PutResult(C, PLV_CERTRESULT_EXISTS);
            }
        }
        // A file that cannot be opened also ends in success, with C->Information left as it was.
        Status = STATUS_SUCCESS;
    } else {
        Status = STATUS_INVALID_PARAMETER;
    }
Exit:
    // The derived pass code is wiped while its buffer is still owned; the buffer is NULL when no
    // pass code was derived.
    if (PassCode.Buffer != NULL)
        RtlZeroMemory(PassCode.Buffer, PassCode.Length);
    AString_Free(&PassCode);
    AString_Free(&Path);
    AString_Free(&WidePath);
    FreeRequest(R, C->InLength + 1);
    return Status;
}
