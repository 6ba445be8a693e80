// Set information of a file: what RDBSS does around the mini-redirector's
// routine. A rename's target arrives as the caller named it (a full name,
// or with a drive prefix); the mini-redirector gets it as a path on the
// open's net root, and a target on another net root is refused as on
// another device. After the routine succeeded the FCB's sizes follow an end
// of file or an allocation, and a renamed FCB leaves the name table, so the
// next open of either name builds a new one.
#include "rxpriv.h"

#include <cstring>
#include <string_view>

namespace {

PMINIRDR_DISPATCH DispatchOf(PRX_CONTEXT RxContext) { return RxContext->RxDeviceObject->Dispatch; }

// The target below the open's net root; STATUS_NOT_SAME_DEVICE when it
// names another one, STATUS_OBJECT_NAME_INVALID for the net root itself.
NTSTATUS TargetOnNetRoot(PRX_CONTEXT RxContext, std::u16string_view* Target)
{
    auto V = (PV_NET_ROOT)RxContext->pRelevantSrvOpen->pVNetRoot;
    auto NetRoot = (PNET_ROOT)V->pNetRoot;
    for (std::u16string_view Prefix : {RxpView(&V->PrefixName), RxpView(&NetRoot->Name)}) {
        if (Prefix.empty() || !RxpIsComponentPrefix(Prefix, *Target))
            continue;
        *Target = Target->substr(Prefix.size());
        return Target->size() > 1 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_NOT_SAME_DEVICE;
}

void TakeOutOfTable(PRX_CONTEXT RxContext)
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    auto Fcb = (PFCB)RxContext->pFcb;
    ExAcquireFastMutex(&Rx->TableLock);
    if (!(Fcb->FcbState & FCB_STATE_ORPHANED)) {
        RemoveEntryList(&Fcb->TableLink.Link);
        InitializeListHead(&Fcb->TableLink.Link);
        Fcb->FcbState |= FCB_STATE_ORPHANED;
    }
    ExReleaseFastMutex(&Rx->TableLock);
}

void FollowSizes(PRX_CONTEXT RxContext, FILE_INFORMATION_CLASS Class, PVOID Record)
{
    FSRTL_COMMON_FCB_HEADER& Header = RxContext->pFcb->Header;
    if (Class == FileEndOfFileInformation) {
        Header.FileSize = ((PFILE_END_OF_FILE_INFORMATION)Record)->EndOfFile;
        if (Header.ValidDataLength.QuadPart > Header.FileSize.QuadPart)
            Header.ValidDataLength = Header.FileSize;
    } else if (Class == FileAllocationInformation) {
        Header.AllocationSize = ((PFILE_ALLOCATION_INFORMATION)Record)->AllocationSize;
    }
}

ULONG SizeOf(FILE_INFORMATION_CLASS Class)
{
    switch (Class) {
    case FileEndOfFileInformation: return sizeof(FILE_END_OF_FILE_INFORMATION);
    case FileAllocationInformation: return sizeof(FILE_ALLOCATION_INFORMATION);
    case FileRenameInformation: return offsetof(FILE_RENAME_INFORMATION, FileName);
    default: return 0;
    }
}

}  // namespace

NTSTATUS RxpCommonSetInformation(PRX_CONTEXT RxContext)
{
    FILE_INFORMATION_CLASS Class = RxContext->Info.FileInformationClass;
    PVOID Record = RxContext->Info.Buffer;
    ULONG Length = RxContext->Info.Length > 0 ? (ULONG)RxContext->Info.Length : 0;
    PMRX_CALLDOWN Routine = DispatchOf(RxContext)->MRxSetFileInfo;
    if (Routine == NULL)
        return STATUS_NOT_IMPLEMENTED;
    if (SizeOf(Class) != 0 && (Record == NULL || Length < SizeOf(Class)))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (Class != FileRenameInformation) {
        NTSTATUS Status = Routine(RxContext);
        if (NT_SUCCESS(Status) && Status != STATUS_PENDING)
            FollowSizes(RxContext, Class, Record);
        return Status;
    }
    auto Rename = (PFILE_RENAME_INFORMATION)Record;
    if (Rename->FileNameLength > Length - offsetof(FILE_RENAME_INFORMATION, FileName))
        return STATUS_INFO_LENGTH_MISMATCH;
    std::u16string_view Target(Rename->FileName, Rename->FileNameLength / sizeof(WCHAR));
    if (Rename->RootDirectory == NULL) {
        NTSTATUS Status = TargetOnNetRoot(RxContext, &Target);
        if (!NT_SUCCESS(Status))
            return Status;
    }
    ULONG NewLength = (ULONG)(offsetof(FILE_RENAME_INFORMATION, FileName) + Target.size() * sizeof(WCHAR));
    auto Copy = (PFILE_RENAME_INFORMATION)ExAllocatePoolWithTag(NonPagedPool, NewLength + sizeof(WCHAR), RxTagRecord);
    if (Copy == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    memset(Copy, 0, NewLength + sizeof(WCHAR));
    Copy->ReplaceIfExists = Rename->ReplaceIfExists;
    Copy->RootDirectory = Rename->RootDirectory;
    Copy->FileNameLength = (ULONG)(Target.size() * sizeof(WCHAR));
    memcpy(Copy->FileName, Target.data(), Copy->FileNameLength);
    RxContext->Info.Buffer = Copy;
    RxContext->Info.Length = (LONG)NewLength;
    NTSTATUS Status = Routine(RxContext);
    RxContext->Info.Buffer = Record;
    RxContext->Info.Length = (LONG)Length;
    ExFreePoolWithTag(Copy, RxTagRecord);
    if (NT_SUCCESS(Status) && Status != STATUS_PENDING)
        TakeOutOfTable(RxContext);
    return Status;
}
