// RxFsdDispatch: one RX_CONTEXT per request, the request's parameters put
// where the mini-redirector reads them (Info, the query fields, the low-I/O
// context), and the mini-redirector's routine for it. A routine that answers
// STATUS_PENDING completes the request later (RxLowIoCompletion for low
// I/O, RxCompleteRequest otherwise); every other answer completes it here
// with the context's InformationToReturn.
#include "rxpriv.h"

#include <cstring>

namespace {

PMINIRDR_DISPATCH DispatchOf(PRX_CONTEXT RxContext) { return RxContext->RxDeviceObject->Dispatch; }

// A slot the mini-redirector leaves NULL answers STATUS_NOT_IMPLEMENTED. That is an error status,
// so callers treat it like any other refusal and the request is completed at once.
NTSTATUS Call(PMRX_CALLDOWN Routine, PRX_CONTEXT RxContext)
{
    return Routine != NULL ? Routine(RxContext) : STATUS_NOT_IMPLEMENTED;
}

// The buffer of a request the I/O manager does not buffer: the MDL's when
// there is one, else the caller's.
PVOID UserBufferOf(PIRP Irp)
{
    // An MDL's pages are mapped into system space, and that mapping can fail, so the result may be
    // NULL even though an MDL exists.
    if (Irp->MdlAddress != NULL)
        return MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority);
    return Irp->UserBuffer;
}

// Info answers report what they filled: the length given less what remains.
NTSTATUS QueryInto(PRX_CONTEXT RxContext, PMRX_CALLDOWN Routine, PVOID Buffer, ULONG Length)
{
    // Buffer and Length must be in the context before the call, as the routine gets nothing but
    // the context.
    RxContext->Info.Buffer = Buffer;
    RxContext->Info.Length = (LONG)Length;
    NTSTATUS Status = Call(Routine, RxContext);
    // With a Length of 512 and 400 remaining, 112 bytes are reported. Warnings such as
    // STATUS_BUFFER_OVERFLOW pass NT_ERROR, so a truncated answer still reports its bytes. The two
    // range tests keep the subtraction from wrapping when the remainder is negative or larger than
    // Length; InformationToReturn then stays as it was. A pending request is left alone because
    // its routine has not finished with the context.
    if (Status != STATUS_PENDING && !NT_ERROR(Status) && RxContext->Info.LengthRemaining >= 0 &&
        (ULONG)RxContext->Info.LengthRemaining <= Length)
        RxContext->InformationToReturn = Length - (ULONG)RxContext->Info.LengthRemaining;
    return Status;
}

// Operation is both recorded in the context and used as the index into MRxLowIOSubmit, so the
// LOWIO_OP values and the table's slots must agree. The matching ParamsFor member has to be filled
// before this call. RxpLockControl receives this function as its Submit callback.
NTSTATUS SubmitLowIo(PRX_CONTEXT RxContext, USHORT Operation)
{
    RxContext->LowIoContext.Operation = Operation;
    return Call(DispatchOf(RxContext)->MRxLowIOSubmit[Operation], RxContext);
}

NTSTATUS ReadWrite(PRX_CONTEXT RxContext, PIRP Irp, PIO_STACK_LOCATION Sp)
{
    bool Read = Sp->MajorFunction == IRP_MJ_READ;
    auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    LARGE_INTEGER Offset = Read ? Sp->Parameters.Read.ByteOffset : Sp->Parameters.Write.ByteOffset;
    PFILE_OBJECT File = Sp->FileObject;
    // FILE_USE_FILE_POINTER_POSITION is a 32-bit value that the casts sign-extend to -2, the form
    // it has in a 64-bit offset. Such an offset, like other negative ones, is replaced by the file
    // object's current position, so the lock check and the low I/O below see the real position.
    if (Offset.QuadPart == (LONGLONG)(LONG)FILE_USE_FILE_POINTER_POSITION || Offset.QuadPart < 0)
        Offset = File->CurrentByteOffset;
    P.ByteOffset = Offset.QuadPart;
    P.ByteCount = Read ? Sp->Parameters.Read.Length : Sp->Parameters.Write.Length;
    P.Key = Read ? Sp->Parameters.Read.Key : Sp->Parameters.Write.Key;
    P.Flags = (Irp->Flags & IRP_PAGING_IO) ? LOWIO_READWRITEFLAG_PAGING_IO : 0;
    // Paging I/O skips the byte-range check. For other requests the check comes before the MDL is
    // built, so a refusal has no pages to undo.
    if ((P.Flags & LOWIO_READWRITEFLAG_PAGING_IO) == 0) {
        NTSTATUS Status = RxpCheckLockForIo(RxContext, File, !Read, P.ByteOffset, P.ByteCount, P.Key);
        if (!NT_SUCCESS(Status))
            return Status;
    }
    // A zero-length transfer gets no MDL here; P.Buffer may then be NULL, and
    // RxLowIoGetBufferAddress answers NULL for it.
    if (Irp->MdlAddress == NULL && P.ByteCount != 0) {
        // Passing the Irp makes IoAllocateMdl store the new MDL in Irp->MdlAddress, which is where
        // P.Buffer is taken from below.
        PMDL Mdl = IoAllocateMdl(Irp->UserBuffer, P.ByteCount, FALSE, FALSE, Irp);
        if (Mdl == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The access is named from the memory's side: a read request stores into the caller's
        // buffer, so its pages need write access, while a write request only reads them.
        MmProbeAndLockPages(Mdl, Irp->RequestorMode, Read ? IoWriteAccess : IoReadAccess);
    }
    P.Buffer = Irp->MdlAddress;
    return SubmitLowIo(RxContext, Read ? LOWIO_OP_READ : LOWIO_OP_WRITE);
}

// The control parameters as the I/O manager laid them out for the method.
void ControlParameters(PRX_CONTEXT RxContext, PIRP Irp, PIO_STACK_LOCATION Sp)
{
    // This serves both device and file system controls: the stack location lays out the two kinds
    // of parameters alike, so the DeviceIoControl member fits either.
    auto& F = RxContext->LowIoContext.ParamsFor.FsCtl;
    F.FsControlCode = Sp->Parameters.DeviceIoControl.IoControlCode;
    F.InputBufferLength = Sp->Parameters.DeviceIoControl.InputBufferLength;
    F.OutputBufferLength = Sp->Parameters.DeviceIoControl.OutputBufferLength;
    F.MinorFunction = Sp->MinorFunction;
    // The method is the low two bits of the control code: 0 is buffered, 3 is neither, and the
    // direct methods 1 and 2 take the default branch.
    switch (METHOD_FROM_CTL_CODE(F.FsControlCode)) {
    case METHOD_BUFFERED:
        // Input and output share one system buffer, so a routine must finish reading its input
        // before it writes output over it.
        F.pInputBuffer = F.pOutputBuffer = Irp->AssociatedIrp.SystemBuffer;
        break;
    case METHOD_NEITHER:
        F.pInputBuffer = Sp->Parameters.DeviceIoControl.Type3InputBuffer;
        F.pOutputBuffer = Irp->UserBuffer;
        break;
    default:
        // For the direct methods the input is buffered by the I/O manager, while the second buffer
        // is described by the MDL.
        F.pInputBuffer = Irp->AssociatedIrp.SystemBuffer;
        F.pOutputBuffer = UserBufferOf(Irp);
        break;
    }
}

NTSTATUS QueryDirectory(PRX_CONTEXT RxContext, PIRP Irp, PIO_STACK_LOCATION Sp)
{
    auto Fobx = (PFOBX)RxContext->pFobx;
    auto& Q = RxContext->QueryDirectory;
    Q.FileName = Sp->Parameters.QueryDirectory.FileName;
    Q.FileIndex = Sp->Parameters.QueryDirectory.FileIndex;
    Q.RestartScan = (Sp->Flags & SL_RESTART_SCAN) != 0;
    Q.ReturnSingleEntry = (Sp->Flags & SL_RETURN_SINGLE_ENTRY) != 0;
    Q.IndexSpecified = (Sp->Flags & SL_INDEX_SPECIFIED) != 0;
    // A template without a buffer marks the open's first query. This must be settled before the
    // copy below sets the buffer; later queries leave the template unchanged, whatever pattern
    // they bring.
    Q.InitialQuery = Fobx->UnicodeQueryTemplate.Buffer == NULL;
    if (Q.InitialQuery) {
        // The open keeps the first query's pattern ("*" without one).
        UNICODE_STRING Star{sizeof(WCHAR), sizeof(WCHAR), (PWCH)u"*"};
        PCUNICODE_STRING Pattern = Q.FileName != NULL && Q.FileName->Length != 0 ? Q.FileName : &Star;
        // The pattern is copied because FileName belongs to this request while the template lives
        // on in the FOBX for later queries. Lengths are in bytes: "*.txt" has a Length of 10 and
        // gets 12 bytes. On failure the template is still empty, so the next query counts as the
        // first again.
        auto Copy = (PWCH)ExAllocatePoolWithTag(NonPagedPool, Pattern->Length + sizeof(WCHAR), RxTagRecord);
        if (Copy == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        memcpy(Copy, Pattern->Buffer, Pattern->Length);
        Fobx->UnicodeQueryTemplate.Buffer = Copy;
        Fobx->UnicodeQueryTemplate.Length = Pattern->Length;
        Fobx->UnicodeQueryTemplate.MaximumLength = (USHORT)(Pattern->Length + sizeof(WCHAR));
    }
    RxContext->Info.FileInformationClass = Sp->Parameters.QueryDirectory.FileInformationClass;
    return QueryInto(RxContext, DispatchOf(RxContext)->MRxQueryDirectory, UserBufferOf(Irp),
                     Sp->Parameters.QueryDirectory.Length);
}

// The request of a file of the redirector (not the device itself).
NTSTATUS FileRequest(PRX_CONTEXT RxContext, PIRP Irp, PIO_STACK_LOCATION Sp)
{
    PMINIRDR_DISPATCH D = DispatchOf(RxContext);
    // QueryDirectory uses the FOBX without a test of its own and relies on this one.
    if (RxContext->pFobx == NULL)
        return STATUS_INVALID_DEVICE_REQUEST;
    switch (Sp->MajorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        return ReadWrite(RxContext, Irp, Sp);
    case IRP_MJ_QUERY_INFORMATION:
        RxContext->Info.FileInformationClass = Sp->Parameters.QueryFile.FileInformationClass;
        // File and volume queries use the I/O manager's system buffer; directory and EA queries go
        // through UserBufferOf instead.
        return QueryInto(RxContext, D->MRxQueryFileInfo, Irp->AssociatedIrp.SystemBuffer, Sp->Parameters.QueryFile.Length);
    case IRP_MJ_SET_INFORMATION:
        RxContext->Info.FileInformationClass = Sp->Parameters.SetFile.FileInformationClass;
        RxContext->Info.Buffer = Irp->AssociatedIrp.SystemBuffer;
        RxContext->Info.Length = (LONG)Sp->Parameters.SetFile.Length;
        RxContext->Info.ReplaceIfExists = Sp->Parameters.SetFile.ReplaceIfExists;
        RxContext->Info.AdvanceOnly = Sp->Parameters.SetFile.AdvanceOnly;
        // Info has to be complete by now, because the common routine receives only the context.
        return RxpCommonSetInformation(RxContext);
    case IRP_MJ_QUERY_VOLUME_INFORMATION:
        RxContext->Info.FsInformationClass = Sp->Parameters.QueryVolume.FsInformationClass;
        return QueryInto(RxContext, D->MRxQueryVolumeInfo, Irp->AssociatedIrp.SystemBuffer,
                         Sp->Parameters.QueryVolume.Length);
    case IRP_MJ_SET_VOLUME_INFORMATION:
        RxContext->Info.FsInformationClass = Sp->Parameters.SetVolume.FsInformationClass;
        RxContext->Info.Buffer = Irp->AssociatedIrp.SystemBuffer;
        RxContext->Info.Length = (LONG)Sp->Parameters.SetVolume.Length;
        return Call(D->MRxSetVolumeInfo, RxContext);
    case IRP_MJ_DIRECTORY_CONTROL:
        if (Sp->MinorFunction == IRP_MN_QUERY_DIRECTORY)
            return QueryDirectory(RxContext, Irp, Sp);
        if (Sp->MinorFunction == IRP_MN_NOTIFY_CHANGE_DIRECTORY) {
            auto& N = RxContext->LowIoContext.ParamsFor.NotifyChangeDirectory;
            N.WatchTree = (Sp->Flags & SL_WATCH_TREE) != 0;
            N.CompletionFilter = Sp->Parameters.NotifyDirectory.CompletionFilter;
            N.NotificationBufferLength = Sp->Parameters.NotifyDirectory.Length;
            N.pNotificationBuffer = UserBufferOf(Irp);
            return SubmitLowIo(RxContext, LOWIO_OP_NOTIFY_CHANGE_DIRECTORY);
        }
        return STATUS_INVALID_DEVICE_REQUEST;
    case IRP_MJ_QUERY_EA:
        RxContext->QueryEa.UserEaList = Sp->Parameters.QueryEa.EaList;
        RxContext->QueryEa.UserEaListLength = Sp->Parameters.QueryEa.EaListLength;
        RxContext->QueryEa.UserEaIndex = Sp->Parameters.QueryEa.EaIndex;
        RxContext->QueryEa.RestartScan = (Sp->Flags & SL_RESTART_SCAN) != 0;
        RxContext->QueryEa.ReturnSingleEntry = (Sp->Flags & SL_RETURN_SINGLE_ENTRY) != 0;
        RxContext->QueryEa.IndexSpecified = (Sp->Flags & SL_INDEX_SPECIFIED) != 0;
        return QueryInto(RxContext, D->MRxQueryEaInfo, UserBufferOf(Irp), Sp->Parameters.QueryEa.Length);
    case IRP_MJ_SET_EA:
        RxContext->Info.Buffer = UserBufferOf(Irp);
        RxContext->Info.Length = (LONG)Sp->Parameters.SetEa.Length;
        return Call(D->MRxSetEaInfo, RxContext);
    case IRP_MJ_FILE_SYSTEM_CONTROL:
        ControlParameters(RxContext, Irp, Sp);
        return SubmitLowIo(RxContext, LOWIO_OP_FSCTL);
    case IRP_MJ_DEVICE_CONTROL:
        ControlParameters(RxContext, Irp, Sp);
        return SubmitLowIo(RxContext, LOWIO_OP_IOCTL);
    case IRP_MJ_LOCK_CONTROL:
        // SubmitLowIo is handed over rather than called, so that the lock code can update its
        // records around the mini-redirector's answer.
        return RxpLockControl(RxContext, Sp, SubmitLowIo);
    case IRP_MJ_FLUSH_BUFFERS:
        return Call(D->MRxFlush, RxContext);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

}  // namespace

NTSTATUS RxFsdDispatch(PRDBSS_DEVICE_OBJECT RxDeviceObject, PIRP Irp)
{
    PRX_CONTEXT RxContext = RxCreateRxContext(Irp, RxDeviceObject, RX_CONTEXT_FLAG_WAIT);
    // Without a context RxCompleteRequest cannot be used, so the IRP is completed directly.
    if (RxContext == NULL)
        return IoCompleteWithStatus(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    NTSTATUS Status;
    // Create, cleanup and close go to their own routines and skip the FCB and FOBX tests made for
    // the other requests.
    switch (Sp->MajorFunction) {
    case IRP_MJ_CREATE:
        Status = RxpCommonCreate(RxContext);
        break;
    case IRP_MJ_CLEANUP:
        Status = RxpCommonCleanup(RxContext);
        break;
    case IRP_MJ_CLOSE:
        Status = RxpCommonClose(RxContext);
        break;
    default:
        // RxpIsDeviceFcb answers false for NULL, so the NULL test can follow as a separate case.
        if (RxpIsDeviceFcb(RxContext->pFcb)) {
            // Controls of the device itself go to the mini-redirector whole.
            if (Sp->MajorFunction == IRP_MJ_DEVICE_CONTROL || Sp->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL ||
                Sp->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
                ControlParameters(RxContext, Irp, Sp);
                Status = Call(RxDeviceObject->Dispatch->MRxDevFcbXXXControlFile, RxContext);
            } else {
                Status = STATUS_INVALID_DEVICE_REQUEST;
            }
        } else if (RxContext->pFcb == NULL) {
            Status = STATUS_INVALID_DEVICE_REQUEST;
        } else {
            Status = FileRequest(RxContext, Irp, Sp);
        }
        break;
    }
    // After STATUS_PENDING the request may already have been completed on another thread, so
    // neither the context nor the IRP may be touched from here on.
    if (Status == STATUS_PENDING)
        return Status;
    // The file position moves to the end of what was transferred: a read at 4096 that returned 100
    // bytes leaves 4196. This has to precede RxCompleteRequest, since the stack location and the
    // context belong to the request being completed.
    if (NT_SUCCESS(Status) && (Sp->MajorFunction == IRP_MJ_READ || Sp->MajorFunction == IRP_MJ_WRITE))
        Sp->FileObject->CurrentByteOffset.QuadPart =
            RxContext->LowIoContext.ParamsFor.ReadWrite.ByteOffset + (LONGLONG)RxContext->InformationToReturn;
    RxCompleteRequest(RxContext, Status);
    return Status;
}

NTSTATUS RxLowIoCompletion(PRX_CONTEXT RxContext)
{
    // The status is copied first and used to the end, so a CompletionRoutine that changes
    // StoreStatus does not alter what is reported.
    NTSTATUS Status = RxContext->StoreStatus;
    UCHAR Major = RxContext->MajorFunction;
    // Does for pending reads and writes what RxFsdDispatch does for those answered at once, here
    // from the context's own fields.
    if (NT_SUCCESS(Status) && (Major == IRP_MJ_READ || Major == IRP_MJ_WRITE))
        RxContext->pRelevantFileObject->CurrentByteOffset.QuadPart =
            RxContext->LowIoContext.ParamsFor.ReadWrite.ByteOffset + (LONGLONG)RxContext->InformationToReturn;
    // The routine needs a live context, so it runs before RxCompleteRequest.
    if (RxContext->LowIoContext.CompletionRoutine != NULL)
        RxContext->LowIoContext.CompletionRoutine(RxContext);
    RxCompleteRequest(RxContext, Status);
    return Status;
}

// Reads the ReadWrite member of ParamsFor, so it is meaningful for read and write operations only.
// NULL comes back when there is no MDL or when its pages cannot be mapped, and callers must allow
// for both.
PVOID RxLowIoGetBufferAddress(PRX_CONTEXT RxContext)
{
    PMDL Mdl = RxContext->LowIoContext.ParamsFor.ReadWrite.Buffer;
    return Mdl != NULL ? MmGetSystemAddressForMdlSafe(Mdl, NormalPagePriority) : NULL;
}

// Takes no lock itself: one atomic acquire load yields the whole 64-bit size, never half of an
// update.
VOID RxGetFileSizeWithLock(PFCB Fcb, PLONGLONG FileSize)
{
    *FileSize = __atomic_load_n(&Fcb->Header.FileSize.QuadPart, __ATOMIC_ACQUIRE);
}

// HeaderResource is a fast mutex, which cannot be taken twice by one thread: a second acquire
// before RxReleaseFcbResourceInMRx would deadlock. It waits as long as needed, so the answer is
// always success.
NTSTATUS RxAcquireExclusiveFcbResourceInMRx(PMRX_FCB Fcb)
{
    ExAcquireFastMutex(&((PFCB)Fcb)->HeaderResource);
    return STATUS_SUCCESS;
}

VOID RxReleaseFcbResourceInMRx(PMRX_FCB Fcb)
{
    ExReleaseFastMutex(&((PFCB)Fcb)->HeaderResource);
}
