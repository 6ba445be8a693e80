// The read path: choosing the source that serves a read.
#include "mrxread.h"

#include "contentops.h"
#include "deferredfetch.h"
#include "desktopini.h"
#include "devstate.h"
#include "fshelp.h"
#include "logname.h"
#include "mapsession.h"
#include "netquery.h"
#include "packedstring.h"
#include "propreplies.h"
#include "objhandle.h"
#include "openfile.h"
#include "openversion.h"
#include "pool.h"
#include "rangemap.h"
#include "readcache.h"
#include "relogin.h"
#include "reloginwrap.h"
#include "rwevent.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "shortcut.h"
#include "streamprefetch.h"
#include "tempread.h"
#include "textutil.h"
#include "trace.h"
#include "workfilelist.h"

namespace {

constexpr ULONG TraceCategory = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;
// The activity kind of a read whose local copy could not be used or kept.
constexpr ULONG ActivityReadCache = 100;
constexpr char LocalFolderDesktopIni[] =
    "[.ShellClassInfo]\r\nCLSID={22e85b01-971F-11d4-BA5D-00104BC64064}\r\nNoSharing=1\r\n";

// One synchronous read: the request's values and its server operation.
struct ReadRequest {
    PlvServerOp Op;
    LONGLONG FileSize;
    LONGLONG ByteOffset;
    ULONG ByteCount;
    PVOID Buffer;
    NTSTATUS Status2;
};

BOOLEAN HasWorkFile(const PlvFobxExtension* Open) { return PlvMRx_HasWorkFile(Open); }

// Count bytes of the work file at Offset; STATUS_INTERNAL_ERROR without
// one or for a read left pending.
NTSTATUS ReadWorkFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG Offset, ULONG Count, PVOID Buffer)
{
    if (Open->WorkFileHandle == NULL || Open->WorkFileHandle == PLV_NO_WORK_FILE)
        return STATUS_INTERNAL_ERROR;
    IO_STATUS_BLOCK Iosb = {};
    LARGE_INTEGER At;
    At.QuadPart = Offset;
    NTSTATUS Status = ZwReadFile(Open->WorkFileHandle, NULL, NULL, NULL, &Iosb, Buffer, Count, &At, NULL);
    if (Status == STATUS_PENDING)
        return STATUS_INTERNAL_ERROR;
    if (NT_SUCCESS(Status)) {
        RxContext->InformationToReturn = Iosb.Information;
        Open->FilePosition = Offset + (LONGLONG)Iosb.Information;
    }
    return Status;
}

// A read of a document that another open of the user has written and
// still holds: that open's work file has the bytes the file's size (the
// FCB's, which the writer raised) is of, while the server still holds the
// version before, whose bytes would not fit that size. FALSE when no open
// of the user has written the file.
BOOLEAN ReadWritersWorkFile(PRX_CONTEXT RxContext, PlvDeviceState* State, PlvFobxExtension* Open, LONGLONG Offset,
                            ULONG Count, PVOID Buffer, NTSTATUS* Status)
{
    WCHAR Path[PLV_WORK_PATH_CHARS];
    if (!PlvWorkFileList_WrittenWorkPath(State, RxContext_GetVNetRoot(RxContext), RxContext_GetRemainingName(RxContext),
                                         Path))
        return FALSE;
    HANDLE File = Filesys_Open(Path, FSOPEN_READ_SHARED);
    if (File == NULL)
        return FALSE;
    LARGE_INTEGER At;
    At.QuadPart = Offset;
    ULONG Read = 0;
    *Status = Filesys_Read(File, &At, Buffer, Count, &Read) ? STATUS_SUCCESS : PlvGetLastStatus();
    Filesys_Close(File);
    if (*Status == STATUS_SUCCESS) {
        RxContext->InformationToReturn = Read;
        Open->FilePosition = Offset + Read;
    }
    return TRUE;
}

// A server document that only another user's open has written: the
// FCB's size, which users share, is that writer's, while the server still
// holds the version this open has, of the size the open was given.
BOOLEAN IsOthersWriting(PRX_CONTEXT RxContext, PlvDeviceState* State, const PlvFobxExtension* Open)
{
    WCHAR Path[PLV_WORK_PATH_CHARS];
    PMRX_V_NET_ROOT VNetRoot = RxContext_GetVNetRoot(RxContext);
    PUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
    return Open->OpenKind == PlvOpenKind_ServerObject && PlvWorkFileList_WrittenByAnother(State, VNetRoot, Name) &&
           !PlvWorkFileList_WrittenWorkPath(State, VNetRoot, Name, Path);
}

// A server document whose version this open has read, and that no open
// of the user is writing: the open reads that version to its end, by its
// size, though a newer one was checked in since and gave the FCB its size.
// Its local copies hold the version's bytes; where they do not, the server
// is asked for that version by its number.
BOOLEAN ReadsItsVersion(PRX_CONTEXT RxContext, PlvDeviceState* State, const PlvFobxExtension* Open)
{
    CHAR Read[PLV_OPEN_ETAG_BYTES];
    PlvOpen_CopyVersion(State, Open, Read);
    if (Open->OpenKind != PlvOpenKind_ServerObject || Read[0] == 0)
        return FALSE;
    WCHAR Path[PLV_WORK_PATH_CHARS];
    return !PlvWorkFileList_WrittenWorkPath(State, RxContext_GetVNetRoot(RxContext),
                                            RxContext_GetRemainingName(RxContext), Path);
}

// Serves a generated text from Offset.
NTSTATUS ServeText(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCSTR Text, ULONG Length, LONGLONG Offset,
                   ULONG Count, PVOID Buffer)
{
    if (Offset > (LONGLONG)Length)
        return STATUS_INVALID_PARAMETER;
    ULONG Copy = Length - (ULONG)Offset;
    if (Copy > Count)
        Copy = Count;
    RtlCopyMemory(Buffer, Text + Offset, Copy);
    RxContext->InformationToReturn = Copy;
    Open->FilePosition = Offset + Copy;
    return STATUS_SUCCESS;
}

// The desktop.ini of the open's folder kind; NULL when its text is missing.
PCSTR DesktopIniText(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb)
{
    if (PlvMRxIsLocalFolderRoot(RxContext))
        return LocalFolderDesktopIni;
    PCWSTR Rest;
    PlvDesktopIni Kind = PlvDesktopIni_PersonalCollection;
    if (WStr_Compare(Fcb->ParentHandle, u"Collection-2", FALSE) == 0)
        Kind = PlvDesktopIni_Shortcuts;
    else if (WStr_Compare(Fcb->ParentHandle, u"Collection-3", FALSE) == 0)
        Kind = PlvDesktopIni_WebCheckouts;
    else if (HandleName_SplitWide(Fcb->ParentHandle, u"Workspace", &Rest))
        Kind = PlvDesktopIni_Workspace;
    return PlvDesktopIniFiles[Kind].Text;
}

NTSTATUS ReadDesktopIni(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                        LONGLONG Offset, ULONG Count, PVOID Buffer)
{
    PCSTR Text = DesktopIniText(RxContext, Fcb);
    if (Text == NULL)
        return STATUS_INTERNAL_ERROR;
    return ServeText(RxContext, Open, Text, (ULONG)strlen(Text), Offset, Count, Buffer);
}

NTSTATUS ReadShortcut(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                      ULONG Count, PVOID Buffer)
{
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Fcb->ObjectHandle);
    AString Text{};
    NTSTATUS Status = PlvBuildInternetShortcut(RxContext, &Handle, &Text);
    if (Status == STATUS_SUCCESS)
        Status = ServeText(RxContext, Open, Text.Buffer != NULL ? Text.Buffer : "", Text.Length, Offset, Count,
                           Buffer);
    AString_Free(&Text);
    return Status;
}

constexpr ULONGLONG UnknownTotal = ~0ULL;

// The length of the file a range reply gives, when it gives one.
BOOLEAN HasTotal(const HttpRangeInfo* Info) { return Info->Total != 0 && Info->Total != UnknownTotal; }

// An open reads one version of the file: a range whose reply gives the
// file another length than FileSize, or names another version (its ETag)
// than the open's first reply did, comes from a version checked in since
// the open. Its bytes beside those read before would be neither version.
// The first version an open meets is the one it reads from then on. Until
// it has met one, a reply of the length the open was given at its create
// is of the version the create found, whatever the FCB's size, which an
// open of an older version may still hold, says.
BOOLEAN IsOpensVersion(PlvDeviceState* State, PlvFobxExtension* Open, const HttpRangeInfo* Info, const AString* ETag,
                       LONGLONG FileSize)
{
    CHAR Read[PLV_OPEN_ETAG_BYTES];
    PlvOpen_CopyVersion(State, Open, Read);
    BOOLEAN Created = Read[0] == 0 && Info->Total == (ULONGLONG)Open->StandardInfo.EndOfFile.QuadPart;
    if (HasTotal(Info) && Info->Total != (ULONGLONG)FileSize && !Created) {
        PlvLog_Printf(TraceCategory, 1,
                      "The server holds another version: %I64d bytes, the open reads %I64d; open the file again",
                      Info->Total, FileSize);
        return FALSE;
    }
    if (!PlvOpen_TakeVersion(State, Open, ETag->Buffer, ETag->Length))
        return FALSE;
    // The version's length is the open's from its first reply on.
    if (Read[0] == 0 && HasTotal(Info))
        Open->StandardInfo.EndOfFile.QuadPart = (LONGLONG)Info->Total;
    return TRUE;
}

// The bytes a ranged read delivered for a range that starts at Start. A
// whole-file reply (a server that ignored the range) holds the file's first
// bytes, which are the range's only when it starts at 0. No more than the
// range's Length counts. A range of another version than the open reads
// fails the read.
NTSTATUS ReceivedBytes(NTSTATUS Status, const PlvServerOp* Op, LONGLONG Start, ULONG Length, PlvFobxExtension* Open,
                       LONGLONG FileSize, PULONG Received, PBOOLEAN Newer = NULL)
{
    *Received = 0;
    if (Status == STATUS_RECEIVE_PARTIAL)
        Status = Start == 0 ? STATUS_SUCCESS : STATUS_UNEXPECTED_NETWORK_ERROR;
    const auto* Info = static_cast<const HttpRangeInfo*>(Op->Results);
    if (Status == STATUS_SUCCESS && Info != NULL && !IsOpensVersion(PlvDevice, Open, Info, &Op->Result.ETag, FileSize)) {
        if (Newer != NULL)
            *Newer = TRUE;
        return STATUS_INVALID_NETWORK_RESPONSE;
    }
    if (Status == STATUS_SUCCESS && Info != NULL)
        *Received = Info->DataSize;
    if (*Received > Length)
        *Received = Length;
    return Status;
}

// One ranged server read of [Start, Start + Length) into Buffer. Fewer
// bytes than the file holds there is a broken answer, not a short read.
// *Newer tells a reply of another version than the open reads.
NTSTATUS ServerReadOnce(PRX_CONTEXT RxContext, PlvServerOp* Op, LONGLONG Start, ULONG Length, PVOID Buffer,
                        PlvFobxExtension* Open, LONGLONG FileSize, PULONG Received, PBOOLEAN Newer)
{
    PlvServerOp_SetRange(Op, Start, Length, Buffer);
    NTSTATUS Status = ReceivedBytes(PlvHttp_ReadFileWithRelogin(RxContext, Op), Op, Start, Length, Open, FileSize,
                                    Received, Newer);
    // A range within the open's size that lies past the server's document:
    // a shorter version replaced the open's.
    if (Status != STATUS_SUCCESS && Op->Result.HttpStatus == 416)
        *Newer = TRUE;
    // The version read is the one the reply gives the length of.
    const auto* Info = static_cast<const HttpRangeInfo*>(Op->Results);
    if (Status == STATUS_SUCCESS && Info != NULL && HasTotal(Info))
        FileSize = (LONGLONG)Info->Total;
    LONGLONG Held = FileSize > Start ? FileSize - Start : 0;
    ULONG Expected = Held < (LONGLONG)Length ? (ULONG)Held : Length;
    if (Status == STATUS_SUCCESS && *Received < Expected) {
        PlvLog_Printf(TraceCategory, 1, "Short read from the server: %d of %d bytes at %I64d", *Received, Expected,
                      Start);
        *Received = 0;
        Status = STATUS_INVALID_NETWORK_RESPONSE;
    }
    Pool_Free(Op->Results);
    Op->Results = NULL;
    PlvServerOp_FreeStrings(&Op->Result);
    return Status;
}

// The number of the version the open reads, from the document's version
// list: the version whose handle the open's ETag names. 0 when the list
// names none (or the open read none), and the read stays failed.
USHORT OpensVersionNumber(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, const PlvFobxExtension* Open)
{
    CHAR Read[PLV_OPEN_ETAG_BYTES];
    PlvOpen_CopyVersion(PlvDevice, Open, Read);
    SIZE_T Length = strlen(Read);
    if (Length < 3 || Read[0] != '"' || Read[Length - 1] != '"')
        return 0;
    ANSI_STRING Tag{(USHORT)(Length - 2), (USHORT)(Length - 2), Read + 1};
    PtrVector* Versions = NULL;
    USHORT Number = 0;
    if (PlvNetQueryVersionsWithRelogin(RxContext, Fcb->ObjectHandle, "OpensVersion", &Versions) == STATUS_SUCCESS &&
        Versions != NULL) {
        for (LONG Index = 0; Number == 0 && Index < Versions->Count; Index++) {
            auto* Record = static_cast<PlvVersionRecord*>(Versions->Items[Index]);
            ANSI_STRING Handle;
            PackedString_GetAnsi(&Handle, &Record->Handle, Record->Texts);
            if (Record->VIdentifier != 0 && RtlEqualString(&Handle, &Tag, FALSE))
                Number = Record->VIdentifier;
        }
    }
    PtrVector_Delete(&Versions);
    return Number;
}

// A ranged read of the open's version: once the server's current version
// is another, the open's own is read by its number, and its reply must name
// the open's version too, so that no byte of the newer one is served.
NTSTATUS ServerRead(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, PlvServerOp* Op, LONGLONG Start,
                    ULONG Length, PVOID Buffer, PlvFobxExtension* Open, LONGLONG FileSize, PULONG Received)
{
    BOOLEAN Newer = FALSE;
    NTSTATUS Status = ServerReadOnce(RxContext, Op, Start, Length, Buffer, Open, FileSize, Received, &Newer);
    if (Newer && Op->ReadVersion == 0) {
        Op->ReadVersion = OpensVersionNumber(RxContext, Fcb, Open);
        if (Op->ReadVersion != 0) {
            PlvLog_Printf(TraceCategory, 2, "The open reads version %u", Op->ReadVersion);
            Newer = FALSE;
            Status = ServerReadOnce(RxContext, Op, Start, Length, Buffer, Open, FileSize, Received, &Newer);
        }
    }
    return Status;
}

// The read of a server document from the server, widened to the read-ahead
// block when that is on; the fetched bytes go to the local copies.
NTSTATUS ReadFromServer(PRX_CONTEXT RxContext, PlvDeviceState* State, const PlvMapSession* Session,
                        const PlvFcbExtension* Fcb, PlvFobxExtension* Open, ReadRequest* R, ULONG Count,
                        BOOLEAN RangeMode, BOOLEAN PlainBlock)
{
    if (!PlvServerOp_InitForContext(PLVOP_READFILE, &R->Op, RxContext, Fcb->ObjectHandle))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Received = 0;
    BOOLEAN ReadAheadDone = FALSE;
    LONGLONG Offset = R->ByteOffset;
    // What the activity event reports: the range asked of the server.
    LONGLONG AskedOffset = Offset;
    ULONG AskedCount = Count;
    // Widening needs a known end behind the offset (an unclipped read of a
    // read-caching FCB may start past the header's size).
    if (RangeMode && PlvTransport_IsOn(State, PLV_TRANSPORT_SYNC_READ) && Offset < R->FileSize) {
        PlvReadAheadBlock Block = PlvReadAhead_GetBlock(State, R->FileSize, PlainBlock);
        LONGLONG Start = Offset & Block.AlignMask;
        LONGLONG End = Offset + Count;
        End = (End & (LONGLONG)Block.LowBits) != 0 ? (End & Block.AlignMask) + (LONGLONG)Block.BlockSize : End;
        if (End > R->FileSize)
            End = R->FileSize;
        if (Offset + Count > End)
            Count = (ULONG)(End - Offset);
        LONGLONG Widened = End - Start;
        if (Start != Offset || Widened != (LONGLONG)Count) {
            PUCHAR Big = Widened <= 0xFFFFFFFFLL ? (PUCHAR)Pool_Alloc((SIZE_T)Widened, PLV_TAG_MISC) : NULL;
            if (Big == NULL) {
                PlvLog_Printf(TraceCategory, 2, "Read-ahead cache allocation failed: 0x%X; 0x%X", (ULONG)Widened,
                              R->ByteCount);
            } else {
                AskedOffset = Start;
                AskedCount = (ULONG)Widened;
                Status = ServerRead(RxContext, Fcb, &R->Op, Start, (ULONG)Widened, Big, Open, R->FileSize, &Received);
                if (Status == STATUS_SUCCESS) {
                    ULONG Skip = (ULONG)(Offset - Start);
                    ULONG Copy = Received > Skip ? Received - Skip : 0;
                    if (Copy > Count)
                        Copy = Count;
                    RtlCopyMemory(R->Buffer, Big + Skip, Copy);
                    RxContext->InformationToReturn = Copy;
                    Open->FilePosition = Offset + Copy;
                    if (Received != 0)
                        R->Status2 = PlvReadRangeAndCache(State, Session, Fcb, Open, Start, Received, Big);
                }
                Pool_Free(Big);
                ReadAheadDone = TRUE;
            }
        }
    }
    if (!ReadAheadDone) {
        AskedCount = Count;
        Status = ServerRead(RxContext, Fcb, &R->Op, Offset, Count, R->Buffer, Open, R->FileSize, &Received);
        if (Status == STATUS_SUCCESS) {
            RxContext->InformationToReturn = Received;
            Open->FilePosition = Offset + Received;
            if (RangeMode && Received != 0)
                R->Status2 = PlvReadRangeAndCache(State, Session, Fcb, Open, Offset, Received, R->Buffer);
        }
    }
    // No temporary path can be built: the fetched blocks would have nowhere
    // to go until the driver restarts.
    if (R->Status2 == STATUS_OBJECT_NAME_INVALID)
        State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_SYNC_READ)] = FALSE;
    if (R->Status2 != STATUS_SUCCESS && R->Status2 != STATUS_NOT_IMPLEMENTED)
        ServerOpHooks_PostForRxContext(RxContext, ActivityReadCache, (ULONG)R->Status2, AskedCount,
                                       (ULONGLONG)AskedOffset, 0);
    PlvServerOp_Free(&R->Op);
    return Status;
}

// Reads from the local caches; on success the read is answered.
BOOLEAN ReadLocalCopies(PRX_CONTEXT RxContext, PlvDeviceState* State, const PlvMapSession* Session,
                        const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset, ULONG Count,
                        PVOID Buffer)
{
    if (PlvReadFromCaches(State, Session, Fcb, Open, Offset, Count, Buffer) != STATUS_SUCCESS)
        return FALSE;
    RxContext->InformationToReturn = Count;
    Open->FilePosition = Offset + Count;
    return TRUE;
}

// A server document: prefetch, local copies, then the server. PrefetchOnly
// is an open whose work file a running prefetch is to fill: only the
// prefetch and a plain server read serve it.
NTSTATUS ReadServerDocument(PRX_CONTEXT RxContext, PlvDeviceState* State, const PlvMapSession* Session,
                            const PlvFcbExtension* Fcb, PlvFobxExtension* Open, ReadRequest* R, ULONG Count,
                            BOOLEAN PrefetchOnly)
{
    BOOLEAN RangeMode =
        !PrefetchOnly && (Open->CreateOptions & (FILE_NO_INTERMEDIATE_BUFFERING | FILE_SEQUENTIAL_ONLY)) == 0;
    BOOLEAN NoPrefetch = FALSE;
    BOOLEAN PrefetchReadFailed = FALSE;
    BOOLEAN PlainBlock = FALSE;
    if (!PrefetchOnly) {
        if (Open->RangeMapRefs != 0) {
            UString Path{};
            ULONG Flags = 0;
            if (PlvRangeMap_Query(RxContext, Session, Fcb, &Path, &Flags) == STATUS_SUCCESS && Flags == 0)
                NoPrefetch = TRUE;
            AString_Free(&Path);
        } else if (RangeMode) {
            R->Status2 = PlvRangeMap_SeedFromWorkFile(RxContext, Session, RxContext_GetRemainingName(RxContext), Fcb,
                                                      Open, R->ByteOffset, Count);
        }
    }
    if (PrefetchOnly ||
        (RangeMode && !NoPrefetch && PlvFileReadSLSPrefetch_IsCandidate(Open->StandardInfo.EndOfFile.QuadPart))) {
        NTSTATUS Load = PlvFileReadSLSPrefetch_Load(RxContext, R->ByteOffset, Count);
        if (Load == STATUS_SUCCESS || Load == STATUS_PENDING || Load == PLV_PREFETCH_RANGE_MAPPED) {
            if (ReadLocalCopies(RxContext, State, Session, Fcb, Open, R->ByteOffset, Count, R->Buffer))
                return STATUS_SUCCESS;
            PrefetchReadFailed = TRUE;
        } else if (Load == STATUS_IO_REISSUE_AS_CACHED) {
            PlainBlock = TRUE;
        } else if (Load == STATUS_CONNECTION_ABORTED || Load == STATUS_LOGON_FAILURE || Load == STATUS_IO_TIMEOUT) {
            return Load;
        }
    }
    if (RangeMode && !PrefetchReadFailed &&
        ReadLocalCopies(RxContext, State, Session, Fcb, Open, R->ByteOffset, Count, R->Buffer))
        return STATUS_SUCCESS;
    return ReadFromServer(RxContext, State, Session, Fcb, Open, R, Count, RangeMode, PlainBlock);
}

// Cuts the count at the effective end: STATUS_END_OF_FILE at or past it.
NTSTATUS ClipAtEnd(const PRX_CONTEXT RxContext, const PlvFobxExtension* Open, const ReadRequest* R, PULONG Count)
{
    LONGLONG End = R->FileSize;
    if (HasWorkFile(Open)) {
        if (Open->FilePosition > End)
            End = Open->FilePosition;
    } else if ((RxContext->pFcb->FcbState & FCB_STATE_READCACHING_ENABLED) != 0) {
        return STATUS_SUCCESS;
    }
    if (R->ByteOffset >= End)
        return STATUS_END_OF_FILE;
    if ((LONGLONG)*Count > End - R->ByteOffset)
        *Count = (ULONG)(End - R->ByteOffset);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvMRxRead(PRX_CONTEXT RxContext)
{
    // The event goes out before the post: once posted, the worker may
    // complete the request and free its context at any time.
    if ((RxContext->Flags & RX_CONTEXT_FLAG_ASYNC_OPERATION) != 0) {
        NTSTATUS Async = PlvMRxReadAsync(RxContext);
        if (Async != STATUS_NOT_IMPLEMENTED)
            return Async;
    }
    const PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvMRxRw_UsageEvent(u"MRxRead", STATUS_PENDING, RxContext, Open != NULL ? (ULONG)Open->RangeMapRefs : 0, NULL);
    NTSTATUS Status = RxDispatchToWorkerThread(RxContext->RxDeviceObject, DelayedWorkQueue, PlvMRxReadSyncCallback,
                                               RxContext);
    return Status == STATUS_SUCCESS ? STATUS_PENDING : Status;
}

VOID PlvMRxReadSyncCallback(PVOID Context)
{
    auto RxContext = (PRX_CONTEXT)Context;
    RxContext->StoreStatus = PlvMRxReadSync(RxContext);
    RxLowIoCompletion(RxContext);
}

NTSTATUS PlvMRxReadSync(PRX_CONTEXT RxContext)
{
    PlvDeviceState* State = PlvDevice;
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    NTSTATUS Status;
    ULONG Count;
    BOOLEAN PrefetchOnly = FALSE;
    BOOLEAN Logged = (PlvFileBufferingOptions & PLV_FILEBUFFERING_LOG_PREFETCH_READS) != 0;
    if (Fcb == NULL || Open == NULL || State == NULL)
        return STATUS_INVALID_PARAMETER;
    auto* R = (ReadRequest*)Pool_Alloc(sizeof(ReadRequest), PLV_TAG_MISC);
    if (R == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(R, sizeof *R);
    R->ByteOffset = P.ByteOffset;
    R->ByteCount = P.ByteCount;
    R->Buffer = RxLowIoGetBufferAddress(RxContext);
    RxGetFileSizeWithLock((PFCB)RxContext->pFcb, &R->FileSize);
    if (HasWorkFile(Open) || IsOthersWriting(RxContext, State, Open) || ReadsItsVersion(RxContext, State, Open))
        R->FileSize = Open->StandardInfo.EndOfFile.QuadPart;
    Count = R->ByteCount;
    if (Logged)
        PlvLog_Printf(TraceCategory, 1,
                      "PlvMRxReadSync started: FileCreateType=%d, FileSize=%I64X, ByteOffset=%I64X, ByteCount=%X, "
                      "SynchronousIo=%d",
                      Open->OpenKind, R->FileSize, R->ByteOffset, R->ByteCount,
                      (RxContext->Flags & RX_CONTEXT_FLAG_ASYNC_OPERATION) == 0);

    if (R->Buffer == NULL || R->ByteOffset < 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Open->DeferredFetch) {
        if (Open->PrefetchStarted) {
            PrefetchOnly = TRUE;
        } else {
            Status = PlvMRx_FetchDeferred(RxContext, State, Fcb, Open);
            if (Status != STATUS_SUCCESS)
                goto Exit;
        }
    }
    if (PrefetchOnly) {
        if (Count == 0) {
            Status = STATUS_INVALID_PARAMETER;
            goto Exit;
        }
        Status = ReadServerDocument(RxContext, State, Session, Fcb, Open, R, Count, TRUE);
        goto Exit;
    }
    // New content is the work file's alone, whatever the header says.
    if (Open->CreateAction == FILE_CREATED || Open->CreateAction == FILE_OVERWRITTEN) {
        Status = ReadWorkFile(RxContext, Open, R->ByteOffset, Count, R->Buffer);
        goto Exit;
    }
    Status = ClipAtEnd(RxContext, Open, R, &Count);
    if (Status != STATUS_SUCCESS)
        goto Exit;
    if (R->ByteCount == 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Open->RefreshedFromWorkFile && !Open->WorkFileInvalid) {
        Status = PlvFileReadRamCache_ReadForContext(State, RxContext);
        goto Exit;
    }
    switch (Open->OpenKind) {
    case PlvOpenKind_LocalFolder:
    case PlvOpenKind_TempName:
    case PlvOpenKind_SaveTemp:
    case PlvOpenKind_Hidden:
    case PlvOpenKind_LocalOnly:
        Status = HasWorkFile(Open) ? ReadWorkFile(RxContext, Open, R->ByteOffset, Count, R->Buffer)
                                   : STATUS_INTERNAL_ERROR;
        break;
    case PlvOpenKind_PseudoFile:
        Status = ReadDesktopIni(RxContext, Fcb, Open, R->ByteOffset, Count, R->Buffer);
        break;
    case PlvOpenKind_NoContent:
        Status = ReadShortcut(RxContext, Fcb, Open, R->ByteOffset, Count, R->Buffer);
        break;
    default:
        if (Fcb->ObjectHandle[0] == 0)
            Status = STATUS_INVALID_PARAMETER;
        else if (HasWorkFile(Open) ||
                 !ReadWritersWorkFile(RxContext, State, Open, R->ByteOffset, Count, R->Buffer, &Status))
            Status = ReadServerDocument(RxContext, State, Session, Fcb, Open, R, Count, FALSE);
        break;
    }

Exit:
    PlvMRxRw_UsageEvent(u"ReadCompS", Status, RxContext, (ULONG)Open->RangeMapRefs, &R->Status2);
    if (Logged)
        PlvLog_Printf(TraceCategory, 1, "PlvMRxReadSync stopped: Status=%s (%X); Status2=%s (%X)",
                      Log_NtStatusName(Status), Status, Log_NtStatusName(R->Status2), R->Status2);
    Pool_Free(R);
    return Status;
}

NTSTATUS PlvMRxReadAsync(PRX_CONTEXT RxContext)
{
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    if (Open == NULL || !Open->SeqReadEnabled)
        return STATUS_NOT_IMPLEMENTED;
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    PVOID Buffer = RxLowIoGetBufferAddress(RxContext);
    NTSTATUS Status;
    HttpAsyncState* State = NULL;
    if (Buffer == NULL || P.ByteCount == 0 || P.ByteOffset < 0 || Fcb == NULL || Fcb->ObjectHandle[0] == 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    State = HttpAsyncState_New(RxContext, 0, 0);
    if (State == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    if (!PlvServerOp_InitForContext(PLVOP_READFILE, &State->Operation, RxContext, Fcb->ObjectHandle)) {
        HttpAsyncState_Free(State);
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    PlvServerOp_SetRange(&State->Operation, P.ByteOffset, P.ByteCount, Buffer);
    State->OnComplete = PlvMRxReadAsyncCompletion;
    // The completion is posted only once the request runs: a start that
    // fails has signalled nothing a worker could wait for.
    Status = PlvHttp_ReadFileAsync(State);
    if (Status != STATUS_PENDING) {
        HttpAsyncState_Free(State);
        goto Exit;
    }
    // The last moment the context is surely there: nobody completes it yet.
    PlvMRxRw_UsageEvent(u"ReadCompA", Status, RxContext, (ULONG)Open->RangeMapRefs, NULL);
    if (RxDispatchToWorkerThread(RxContext->RxDeviceObject, DelayedWorkQueue, HttpAsync_CompletionRoutine, State) !=
        STATUS_SUCCESS)
        // No worker: this thread waits for the reply and completes the request.
        HttpAsync_CompletionRoutine(State);
    return STATUS_PENDING;

Exit:
    PlvMRxRw_UsageEvent(u"ReadCompA", Status, RxContext, (ULONG)Open->RangeMapRefs, NULL);
    return Status;
}

NTSTATUS PlvMRxReadAsyncCompletion(HttpAsyncState* State)
{
    PRX_CONTEXT RxContext = State->RxContext;
    PlvServerOp* Op = &State->Operation;
    ULONG Received = 0;
    LONGLONG FileSize = 0;
    RxGetFileSizeWithLock((PFCB)RxContext->pFcb, &FileSize);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    NTSTATUS Status = ReceivedBytes(PlvHttp_ExtractAsyncRangeData(State), Op, PlvServerOp_RangeOffset(Op),
                                    PlvServerOp_RangeLength(Op), Open, FileSize, &Received);
    if (Status == STATUS_SUCCESS && Op->Results == NULL)
        Status = STATUS_INTERNAL_ERROR;
    if (Status == STATUS_SUCCESS) {
        RxContext->InformationToReturn = Received;
        Open->FilePosition = RxContext->LowIoContext.ParamsFor.ReadWrite.ByteOffset + Received;
    }
    Pool_Free(Op->Results);
    Op->Results = NULL;
    // The read is not repeated; the next one finds the new login.
    if (PlvRelogin_IsTriggerStatus(Status))
        PlvDevReloginOnLogonFailure(RxContext, Status, PLV_RELOGIN_BY_USER_FLAG);
    PlvServerOp_FreeStrings(&Op->Result);
    PlvServerOp_Free(Op);
    return Status;
}
