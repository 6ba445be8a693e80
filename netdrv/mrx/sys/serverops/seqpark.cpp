// Parked writes of the direct variant: a write that comes before the bytes
// in front of it is kept on disk as the next numbered block file, not in
// memory, and goes out once the gap before it is filled.
#include "sequploaderpriv.h"

#include "fshelp.h"
#include "logname.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

namespace {

// The piece's bytes in a new pool block the caller frees.
NTSTATUS ReadBlock(UPLOADTHREADPARAMS* Job, const PlvWritePiece* Piece, PVOID* Bytes)
{
    *Bytes = NULL;
    UString Path;
    if (!UploadJob_BlockFilePath(Job, Piece->BlockNumber, &Path))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_INTERNAL_ERROR;
    ULONG Read = 0;
    PVOID Buffer = Pool_Alloc(Piece->Length, PLV_TAG_MISC);
    HANDLE File = Buffer != NULL ? Filesys_Open(Path.Buffer, FSOPEN_READ) : NULL;
    if (Buffer == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
    } else if (File != NULL) {
        if (Filesys_Read(File, NULL, Buffer, Piece->Length, &Read) && Read == Piece->Length)
            Status = STATUS_SUCCESS;
        Filesys_Close(File);
    }
    if (Status == STATUS_SUCCESS) {
        *Bytes = Buffer;
    } else {
        PlvLog_Printf(TRACE_TRANSPORT, 3, "PlvSequentialUploader: parked block %S not read (Status=%s (%X))",
                      Path.Buffer, Log_NtStatusName(Status), Status);
        Pool_Free(Buffer);
    }
    AString_Free(&Path);
    return Status;
}

// One pass over the parked pieces in the order they came: each that
// starts where the sent bytes end is handed over.
NTSTATUS DrainPass(UPLOADTHREADPARAMS* Job, PBOOLEAN Moved)
{
    NTSTATUS Status = STATUS_SUCCESS;
    *Moved = FALSE;
    for (LONG Index = 0; Index < Job->PieceList.Capacity && Status == STATUS_SUCCESS; Index++) {
        auto* Piece = (PlvWritePiece*)Job->PieceList.Items[Index];
        if (Piece == NULL || Piece->Offset != Job->BytesDelivered)
            continue;
        PVOID Bytes;
        Status = ReadBlock(Job, Piece, &Bytes);
        if (Status != STATUS_SUCCESS)
            break;
        Status = PlvSeqUpload_HandOver(Job, Bytes, Piece->Length);
        Pool_Free(Bytes);
        if (Status != STATUS_SUCCESS)
            break;
        Job->PieceBytes -= Piece->Length;
        if ((PlvSequentialWriteOptions & PLV_SEQWRITE_KEEP_BLOCK_FILES) == 0)
            PlvSeqUpload_DeleteBlock(Job, Piece->BlockNumber);
        PtrVector_RemoveAt(&Job->PieceList, Index);
        *Moved = TRUE;
    }
    PtrVector_Compact(&Job->PieceList);
    return Status;
}

}

NTSTATUS PlvSeqUpload_Park(UPLOADTHREADPARAMS* Job, LONGLONG Offset, PCVOID Data, ULONG Length)
{
    if (Job->BlockPathPrefix.Length == 0) {
        Job->StartTime = Time_Now();
        if (PlvSeqUpload_SetBlockPrefix(Job) != STATUS_SUCCESS)
            return STATUS_INTERNAL_ERROR;
    }
    auto* Piece = (PlvWritePiece*)Pool_Alloc(sizeof(PlvWritePiece), PLV_TAG_MISC);
    if (Piece == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Piece->BlockNumber = (ULONG)Job->BlocksWritten + 1;
    Piece->Length = Length;
    Piece->Offset = Offset;
    if (PlvSeqUpload_StoreBlock(Job, Piece->BlockNumber, Data, Length) != STATUS_SUCCESS) {
        Pool_Free(Piece);
        return STATUS_INTERNAL_ERROR;
    }
    if (PtrVector_Add(&Job->PieceList, Piece, NULL) != S_OK) {
        PlvSeqUpload_DeleteBlock(Job, Piece->BlockNumber);
        Pool_Free(Piece);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    InterlockedIncrement(&Job->BlocksWritten);
    Job->PieceBytes += Length;
    Job->LastPieceTime = Time_Now();
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: parked %X bytes at %I64X as block %d (next %I64X)",
                  Length, Offset, Piece->BlockNumber, Job->BytesDelivered);
    return STATUS_SUCCESS;
}

NTSTATUS PlvSeqUpload_Drain(UPLOADTHREADPARAMS* Job)
{
    NTSTATUS Status = STATUS_SUCCESS;
    // A pass ends with pieces parked before the one that went out; they
    // are taken by the next pass, so none waits for a write that never
    // comes.
    for (BOOLEAN Moved = TRUE; Moved && Status == STATUS_SUCCESS;)
        Status = DrainPass(Job, &Moved);
    if (Status != STATUS_SUCCESS)
        KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
    return Status;
}

void PlvSeqUpload_DropParked(UPLOADTHREADPARAMS* Job)
{
    constexpr ULONG Keep = PLV_SEQWRITE_KEEP_BLOCK_FILES | PLV_SEQWRITE_BLOCK_FILES_OUTLIVE;
    for (LONG Index = 0; Index < Job->PieceList.Capacity; Index++) {
        auto* Piece = (PlvWritePiece*)Job->PieceList.Items[Index];
        if (Piece != NULL && (PlvSequentialWriteOptions & Keep) != Keep)
            PlvSeqUpload_DeleteBlock(Job, Piece->BlockNumber);
    }
    PtrVector_FreeItems(&Job->PieceList);
    Job->PieceBytes = 0;
}
