// The tests' mini-redirector. Built into the tests that run it in-process
// and, as the module the host loads, into plv_testdriver (only DriverEntry
// exported).
#include "testdriver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Registers a mini-redirector with RDBSS and logs the callbacks it gets as text lines, so that a
// test can read back which ran, in what order and with which arguments. DriverEntry fills the
// dispatch table, creates the device, sets up a queue in the device's extension and installs
// TopDispatch, which keeps park requests for itself and passes other requests to RxFsdDispatch.
// RDBSS then calls back into the routines here, which answer at once or from a worker thread.
// LogLock guards the log and ParkedLock the queue. The queue lives and dies with Device, so it may
// be used only between registration and Unload's unregistering.
constexpr ULONG Tag = 0x76725454;    // "TTrv"
constexpr ULONG MaxCalls = 256;

// Lives in the device extension, whose size DriverEntry passes to RxRegisterMinirdr. Parked and
// ParkedCount change together in the queue's callbacks, under ParkedLock.
struct TestState {
    IO_CSQ Csq;
    LIST_ENTRY Parked;
    FAST_MUTEX ParkedLock;
    ULONG ParkedCount;
};

// Callbacks and test code may run on different threads, so Calls and CallCount are touched only
// under this lock.
std::mutex LogLock;
char Calls[MaxCalls][160];
ULONG CallCount;
// Set by RxRegisterMinirdr and cleared by Unload; StateOf depends on it.
PRDBSS_DEVICE_OBJECT Device;
// RDBSS gets this table by address, so it has static storage and outlives DriverEntry.
MINIRDR_DISPATCH Dispatch;

// The attribute lets the compiler check the arguments against the format string.
void Record(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* Format, ...)
{
    std::lock_guard<std::mutex> Guard(LogLock);
    // A full log keeps its first 256 lines and drops later ones until TestDriver_ClearCalls.
    if (CallCount == MaxCalls)
        return;
    va_list Args;
    va_start(Args, Format);
    // The slot is claimed and filled under one lock hold, so a reader never sees a half-written
    // line. Text beyond 159 characters is cut, leaving room for the closing zero.
    vsnprintf(Calls[CallCount++], sizeof Calls[0], Format, Args);
    va_end(Args);
}

// A counted name as narrow text, for the log.
const char* Narrow(PCUNICODE_STRING Name, char* Buffer, size_t Size)
{
    // Length counts bytes, so half of it is the number of UTF-16 units. A NULL name or buffer
    // gives an empty string.
    size_t N = Name != NULL && Name->Buffer != NULL ? Name->Length / 2 : 0;
    // Keeps one place for the closing zero: a 128-byte buffer takes at most 127 characters. Size
    // must be at least 1, or Size - 1 would wrap.
    if (N >= Size)
        N = Size - 1;
    // Each unit is cut to its low byte, so only names of narrow characters come out readable.
    for (size_t i = 0; i < N; i++)
        Buffer[i] = (char)Name->Buffer[i];
    Buffer[N] = 0;
    return Buffer;
}

// The extension begins right behind the device object, hence Device + 1. Device must be set.
TestState* StateOf() { return (TestState*)(Device + 1); }

// The IoCsq routines call this with the queue's lock held, so the list and its count need no
// locking here. Adding at the tail keeps the requests in order of arrival.
VOID CsqInsert(PIO_CSQ, PIRP Irp)
{
    InsertTailList(&StateOf()->Parked, &Irp->Tail.Overlay.ListEntry);
    StateOf()->ParkedCount++;
}
VOID CsqRemove(PIO_CSQ, PIRP Irp)
{
    RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
    StateOf()->ParkedCount--;
}
// A NULL Irp starts the search at the head, any other just behind that request. PeekContext is a
// file object to match, or NULL for every request, which is how CancelParked serves both one
// handle's clean-up and unload.
PIRP CsqPeek(PIO_CSQ, PIRP Irp, PVOID PeekContext)
{
    PLIST_ENTRY Head = &StateOf()->Parked;
    for (PLIST_ENTRY E = Irp == NULL ? Head->Flink : Irp->Tail.Overlay.ListEntry.Flink; E != Head; E = E->Flink) {
        PIRP Next = CONTAINING_RECORD(E, IRP, Tail.Overlay.ListEntry);
        if (PeekContext == NULL || IoGetCurrentIrpStackLocation(Next)->FileObject == PeekContext)
            return Next;
    }
    return NULL;
}
// A fast mutex leaves no IRQL for the queue to hand back, so that argument goes unused.
VOID CsqAcquire(PIO_CSQ, PKIRQL) { ExAcquireFastMutex(&StateOf()->ParkedLock); }
VOID CsqRelease(PIO_CSQ, KIRQL) { ExReleaseFastMutex(&StateOf()->ParkedLock); }
// The queue calls this once the cancelled request is unlinked and the lock released, so completion
// never runs under ParkedLock.
VOID CsqCompleteCanceled(PIO_CSQ, PIRP Irp) { IoCompleteWithStatus(Irp, STATUS_CANCELLED, 0); }

void CancelParked(PVOID FileObject)
{
    PIRP Irp;
    // IoCsqRemoveNextIrp returns only requests whose cancellation has not begun, so a request is
    // completed either here or by CsqCompleteCanceled, not by both.
    while ((Irp = IoCsqRemoveNextIrp(&StateOf()->Csq, FileObject)) != NULL)
        IoCompleteWithStatus(Irp, STATUS_CANCELLED, 0);
}

// Describes the thread it runs on, so the same routine gives the caller's identity in
// TEST_IOCTL_WHOAMI and the worker's in TEST_IOCTL_POST.
void Identify(TestIdentity* Out)
{
    SECURITY_SUBJECT_CONTEXT Subject;
    SeCaptureSubjectContext(&Subject);
    PACCESS_TOKEN Token = SeQuerySubjectContextToken(&Subject);
    PVOID Info = NULL;
    *Out = TestIdentity{};
    if (NT_SUCCESS(SeQueryInformationToken(Token, TokenUser, &Info))) {
        auto* Sid = (SID*)((TOKEN_USER*)Info)->User.Sid;
        // A SID is an 8-byte header followed by 4-byte sub-authorities, and the last one is
        // wanted. S-1-5-18 has one, read at offset 8; S-1-5-21-0-0-0-1000 has five, so 1000 is
        // read at 8 + 4 * 4 = 24.
        memcpy(&Out->Uid, (PUCHAR)Sid + 8 + 4 * (Sid->SubAuthorityCount - 1), 4);
        // The query allocates its answer from pool and leaves freeing it to the caller.
        ExFreePool(Info);
    }
    Out->IsSystem = SeTokenIsSystem(Token);
    LUID Logon{};
    SeQueryAuthenticationIdToken(Token, &Logon);
    // Joins both halves of the LUID: HighPart 1 and LowPart 5 give 0x100000005.
    Out->LogonId = (ULONGLONG)(ULONG)Logon.HighPart << 32 | Logon.LowPart;
    // Token is borrowed from the captured subject context, so it must not be used after this
    // release.
    SeReleaseSubjectContext(&Subject);
    Out->ProcessId = (ULONG)(ULONG_PTR)PsGetCurrentProcessId();
    Out->ThreadId = (ULONG)(ULONG_PTR)PsGetCurrentThreadId();
}

// A tree-connect open of X:\PLV@s\share for the caller's logon.
NTSTATUS OpenConnection(PFILE_OBJECT* File)
{
    SECURITY_SUBJECT_CONTEXT Subject;
    SeCaptureSubjectContext(&Subject);
    LUID Logon{};
    SeQueryAuthenticationIdToken(SeQuerySubjectContextToken(&Subject), &Logon);
    SeReleaseSubjectContext(&Subject);
    char Text[64];
    // The logon id is written as 16 hex digits: logon 0x3E7 gives
    // \;X:00000000000003E7\PLV@s\share, 32 characters, which fits both buffers.
    snprintf(Text, sizeof Text, "\\;X:%016llX\\PLV@s\\share",
             (unsigned long long)((ULONGLONG)(ULONG)Logon.HighPart << 32 | Logon.LowPart));
    WCHAR Wide[64];
    size_t N = strlen(Text);
    // The bound is <= so that the closing zero is copied too; RtlInitUnicodeString needs it to
    // find the length.
    for (size_t i = 0; i <= N; i++)
        Wide[i] = (WCHAR)Text[i];
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Wide);
    *File = IoHost_CreateFileObject((PDEVICE_OBJECT)Device, &Name, SYNCHRONIZE);
    if (*File == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIRP Irp = IoHost_AllocateRequest(*File, IRP_MJ_CREATE, 0);
    // The disposition sits in the top 8 bits and the create options in the lower 24, so this is 3
    // << 24 | 0x80 = 0x03000080.
    IoGetNextIrpStackLocation(Irp)->Parameters.Create.Options = FILE_OPEN_IF << 24 | FILE_CREATE_TREE_CONNECTION;
    IO_STATUS_BLOCK Io;
    NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
    // A create that failed left nothing open, so the file object is freed without clean-up or
    // close.
    if (!NT_SUCCESS(Status)) {
        IoHost_FreeFileObject(*File);
        *File = NULL;
    }
    return Status;
}

void CloseConnectionOpen(PFILE_OBJECT File)
{
    // Clean-up must come before close, and the file object may be freed only after both requests
    // have finished with it.
    for (UCHAR Major : {IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
        IO_STATUS_BLOCK Io;
        IoHost_SendRequestAndWait(IoHost_AllocateRequest(File, Major, 0), &Io);
    }
    IoHost_FreeFileObject(File);
}

// Connects the caller's logon, or with Finalize ends its connection (its
// open finds the table's V_NET_ROOT).
NTSTATUS Connection(bool Finalize)
{
    PFILE_OBJECT File;
    NTSTATUS Status = OpenConnection(&File);
    if (!NT_SUCCESS(Status))
        return Status;
    if (Finalize) {
        // V is reached through the open file, so the connection is ended before
        // CloseConnectionOpen frees that file.
        auto V = (PMRX_V_NET_ROOT)File->FsContext2;
        Status = RxFinalizeConnection(V->pNetRoot, V, TRUE);
    }
    CloseConnectionOpen(File);
    return Status;
}

// Item is embedded here, so the block must stay allocated until the worker runs. AnswerFromWorker
// then frees it, or DevControl does when posting fails.
struct PostedWork {
    RX_WORK_QUEUE_ITEM Item;
    PRX_CONTEXT RxContext;
};

VOID AnswerFromWorker(PVOID Context)
{
    auto* W = (PostedWork*)Context;
    PRX_CONTEXT RxContext = W->RxContext;
    ExFreePoolWithTag(W, Tag);
    Identify((TestIdentity*)RxContext->LowIoContext.ParamsFor.FsCtl.pOutputBuffer);
    RxContext->InformationToReturn = sizeof(TestIdentity);
    // Finishes the request DevControl left pending. The answer and its length are stored first, as
    // the context may be gone after this call.
    RxCompleteRequest(RxContext, STATUS_SUCCESS);
}

// Any status but STATUS_PENDING finishes the request on return; InformationToReturn is the number
// of answer bytes reported.
NTSTATUS DevControl(PRX_CONTEXT RxContext)
{
    auto& F = RxContext->LowIoContext.ParamsFor.FsCtl;
    Record("DevFcbXXXControlFile %X %u %u", F.FsControlCode, F.InputBufferLength, F.OutputBufferLength);
    switch (F.FsControlCode) {
    case TEST_IOCTL_ECHO:
        if (F.InputBufferLength < 4)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (F.OutputBufferLength < F.InputBufferLength)
            return STATUS_BUFFER_TOO_SMALL;
        // Nothing is copied: METHOD_BUFFERED uses one system buffer for both directions, so the
        // input already lies where the output is taken from.
        RxContext->InformationToReturn = F.InputBufferLength;
        return STATUS_SUCCESS;
    case TEST_IOCTL_WHOAMI:
        if (F.OutputBufferLength < sizeof(TestIdentity))
            return STATUS_BUFFER_TOO_SMALL;
        Identify((TestIdentity*)F.pOutputBuffer);
        RxContext->InformationToReturn = sizeof(TestIdentity);
        return STATUS_SUCCESS;
    case TEST_IOCTL_WRITE:
        return STATUS_SUCCESS;
    case TEST_IOCTL_POST: {
        if (F.OutputBufferLength < sizeof(TestIdentity))
            return STATUS_BUFFER_TOO_SMALL;
        auto* W = (PostedWork*)ExAllocatePoolWithTag(NonPagedPool, sizeof(PostedWork), Tag);
        if (W == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        W->RxContext = RxContext;
        // Once posting succeeds, the worker may already have freed W and completed the request, so
        // only Status is looked at afterwards.
        NTSTATUS Status =
            RxPostToWorkerThread(RxContext->RxDeviceObject, DelayedWorkQueue, &W->Item, AnswerFromWorker, W);
        if (!NT_SUCCESS(Status))
            ExFreePoolWithTag(W, Tag);
        return NT_SUCCESS(Status) ? STATUS_PENDING : Status;
    }
    case TEST_IOCTL_OVERREPORT:
        // A 24-byte output buffer is reported as holding 124 bytes; no data is written.
        RxContext->InformationToReturn = F.OutputBufferLength + 100;
        return STATUS_SUCCESS;
    case TEST_IOCTL_CONNECT:
        return Connection(false);
    case TEST_IOCTL_DISCONNECT:
        return Connection(true);
    case TEST_IOCTL_NEITHER:
        if (F.OutputBufferLength < F.InputBufferLength)
            return STATUS_BUFFER_TOO_SMALL;
        // With METHOD_NEITHER input and output are separate buffers, so here the bytes must be
        // copied. An empty input skips the copy, since its pointers may be NULL, and succeeds with
        // 0 bytes.
        if (F.InputBufferLength != 0)
            memcpy(F.pOutputBuffer, F.pInputBuffer, F.InputBufferLength);
        RxContext->InformationToReturn = F.InputBufferLength;
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS CreateSrvCall(PMRX_SRV_CALL SrvCall, PMRX_SRVCALL_CALLBACK_CONTEXT Callback)
{
    char Name[128];
    Record("CreateSrvCall %s", Narrow(SrvCall->pSrvCallName, Name, sizeof Name));
    Callback->Status = STATUS_SUCCESS;
    // The outcome travels through the callback, so Status is set before it; STATUS_PENDING then
    // tells RDBSS not to take a result from the return value.
    Callback->SrvCalldownStructure->CallBack(Callback);
    return STATUS_PENDING;
}

NTSTATUS SrvCallWinnerNotify(PMRX_SRV_CALL SrvCall, BOOLEAN Winner, PVOID)
{
    char Name[128];
    Record("SrvCallWinnerNotify %s %d", Narrow(SrvCall->pSrvCallName, Name, sizeof Name), Winner);
    return STATUS_SUCCESS;
}

// \server\share\rest: the net root is \server\share.
VOID ExtractNetRootName(PUNICODE_STRING Path, PMRX_SRV_CALL SrvCall, PUNICODE_STRING NetRoot, PUNICODE_STRING Rest)
{
    char Name[256];
    Record("ExtractNetRootName %s", Narrow(Path, Name, sizeof Name));
    // The search starts behind the server name and its backslash. For \PLV@s\share\a the server
    // name has 6 units, so At starts at 7 and stops at 12: the net root is \PLV@s\share (24 bytes)
    // and the rest \a (4 bytes).
    USHORT Chars = Path->Length / 2, At = (USHORT)(SrvCall->pSrvCallName->Length / 2 + 1);
    while (At < Chars && Path->Buffer[At] != u'\\')
        At++;
    // Both results point into Path's buffer without a copy, so they are valid only as long as it
    // is.
    NetRoot->Buffer = Path->Buffer;
    NetRoot->Length = NetRoot->MaximumLength = (USHORT)(At * 2);
    if (Rest != NULL) {
        Rest->Buffer = Path->Buffer + At;
        Rest->Length = Rest->MaximumLength = (USHORT)((Chars - At) * 2);
    }
}

NTSTATUS CreateVNetRoot(PMRX_CREATENETROOT_CONTEXT Context)
{
    char Name[256];
    PV_NET_ROOT V = Context->pVNetRoot;
    Record("CreateVNetRoot %s %llX", Narrow(&V->PrefixName, Name, sizeof Name),
           (unsigned long long)((ULONGLONG)(ULONG)V->LogonId.HighPart << 32 | V->LogonId.LowPart));
    // Both statuses must be in place before Callback, which reports them; the context is not
    // touched after it.
    Context->VirtualNetRootStatus = Context->NetRootStatus = STATUS_SUCCESS;
    Context->Callback(Context);
    return STATUS_PENDING;
}

NTSTATUS Create(PRX_CONTEXT RxContext)
{
    char Name[256];
    Record("Create %s", Narrow(&((PFCB)RxContext->pFcb)->PrivateAlreadyPrefixedName, Name, sizeof Name));
    return STATUS_SUCCESS;
}

NTSTATUS CleanupFobx(PRX_CONTEXT)
{
    Record("CleanupFobx");
    return STATUS_SUCCESS;
}
NTSTATUS CloseSrvOpen(PRX_CONTEXT)
{
    Record("CloseSrvOpen");
    return STATUS_SUCCESS;
}
NTSTATUS DeallocateForFobx(PMRX_FOBX)
{
    Record("DeallocateForFobx");
    return STATUS_SUCCESS;
}
NTSTATUS DeallocateForFcb(PMRX_FCB Fcb)
{
    char Name[256];
    Record("DeallocateForFcb %s", Narrow(&((PFCB)Fcb)->PrivateAlreadyPrefixedName, Name, sizeof Name));
    return STATUS_SUCCESS;
}
NTSTATUS FinalizeVNetRoot(PMRX_V_NET_ROOT, PBOOLEAN)
{
    Record("FinalizeVNetRoot");
    return STATUS_SUCCESS;
}
NTSTATUS FinalizeNetRoot(PMRX_NET_ROOT NetRoot, PBOOLEAN)
{
    char Name[256];
    Record("FinalizeNetRoot %s", Narrow(NetRoot->pNetRootName, Name, sizeof Name));
    return STATUS_SUCCESS;
}
NTSTATUS FinalizeSrvCall(PMRX_SRV_CALL SrvCall, BOOLEAN)
{
    char Name[128];
    Record("FinalizeSrvCall %s", Narrow(SrvCall->pSrvCallName, Name, sizeof Name));
    return STATUS_SUCCESS;
}

// Query information answers four bytes of 0x5A.
NTSTATUS QueryFileInfo(PRX_CONTEXT RxContext)
{
    Record("QueryFileInfo %d %d", (int)RxContext->Info.FileInformationClass, (int)RxContext->Info.Length);
    if (RxContext->Info.LengthRemaining < 4)
        return STATUS_BUFFER_TOO_SMALL;
    memset(RxContext->Info.Buffer, 0x5A, 4);
    // What remains tells RDBSS how much was filled in: a 24-byte buffer goes from 24 to 20, so 4
    // bytes are returned.
    RxContext->Info.LengthRemaining -= 4;
    return STATUS_SUCCESS;
}

// Set information records the class and, for a rename, the target as it
// arrived; a rename onto a name ending in "!" is refused.
NTSTATUS SetFileInfo(PRX_CONTEXT RxContext)
{
    char Name[128] = "";
    FILE_INFORMATION_CLASS Class = RxContext->Info.FileInformationClass;
    if (Class == FileRenameInformation) {
        auto Rename = (PFILE_RENAME_INFORMATION)RxContext->Info.Buffer;
        // FileNameLength is in bytes and the name need not end in a zero, so it is wrapped as a
        // counted string rather than read as text.
        UNICODE_STRING Target{(USHORT)Rename->FileNameLength, (USHORT)Rename->FileNameLength, Rename->FileName};
        Narrow(&Target, Name, sizeof Name);
        Record("SetFileInfo %d %s", (int)Class, Name);
        size_t Length = strlen(Name);
        // The length test comes first because an empty target has no last character.
        return Length != 0 && Name[Length - 1] == '!' ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
    }
    Record("SetFileInfo %d", (int)Class);
    return STATUS_SUCCESS;
}

// Reads are answered from a worker: ByteCount bytes of the offset's low byte.
VOID FinishRead(PVOID Context)
{
    auto RxContext = (PRX_CONTEXT)Context;
    auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    // Buffer is an MDL, so it is mapped to an address first. The whole read gets one value,
    // whatever the position: a read at offset 0x1234 is filled with 0x34.
    memset(MmGetSystemAddressForMdlSafe(P.Buffer, NormalPagePriority), (int)(P.ByteOffset & 0xFF), P.ByteCount);
    RxContext->StoreStatus = STATUS_SUCCESS;
    RxContext->InformationToReturn = P.ByteCount;
    // Completes the read that Read left pending, so the status and byte count are stored
    // beforehand.
    RxLowIoCompletion(RxContext);
}

NTSTATUS Read(PRX_CONTEXT RxContext)
{
    auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    Record("Read %lld %u", (long long)P.ByteOffset, P.ByteCount);
    // After a successful dispatch FinishRead may already have completed the read, so RxContext is
    // not used again.
    NTSTATUS Status = RxDispatchToWorkerThread(RxContext->RxDeviceObject, DelayedWorkQueue, FinishRead, RxContext);
    return NT_SUCCESS(Status) ? STATUS_PENDING : Status;
}

// Every lock and unlock is accepted, but a lock of key TEST_LOCK_KEY_REFUSED.
NTSTATUS Locks(PRX_CONTEXT RxContext)
{
    auto& L = RxContext->LowIoContext.ParamsFor.Locks;
    Record("Lock %u %lld %lld %u", RxContext->LowIoContext.Operation, (long long)L.ByteOffset, (long long)L.Length,
           L.Key);
    // Only the two locking operations can be refused; an unlock with the same key still succeeds.
    bool Locking = RxContext->LowIoContext.Operation == LOWIO_OP_SHAREDLOCK ||
                   RxContext->LowIoContext.Operation == LOWIO_OP_EXCLUSIVELOCK;
    return Locking && L.Key == TEST_LOCK_KEY_REFUSED ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
}

NTSTATUS Write(PRX_CONTEXT RxContext)
{
    auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    Record("Write %lld %u", (long long)P.ByteOffset, P.ByteCount);
    // The data is not looked at; the write simply reports every byte as taken.
    RxContext->InformationToReturn = P.ByteCount;
    return STATUS_SUCCESS;
}

NTSTATUS FileSystemControl(PRX_CONTEXT RxContext)
{
    auto& F = RxContext->LowIoContext.ParamsFor.FsCtl;
    Record("FsCtl %X %u %u %u", F.FsControlCode, F.InputBufferLength, F.OutputBufferLength, F.MinorFunction);
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS Start(PRX_CONTEXT, PRDBSS_DEVICE_OBJECT)
{
    Record("Start");
    return STATUS_SUCCESS;
}
NTSTATUS Stop(PRX_CONTEXT, PRDBSS_DEVICE_OBJECT)
{
    Record("Stop");
    return STATUS_SUCCESS;
}

// An open relative to another file may have an empty name as well, so a device open also needs
// RelatedFileObject to be NULL.
bool IsDeviceOpen(PFILE_OBJECT File) { return File->FileName.Length == 0 && File->RelatedFileObject == NULL; }

NTSTATUS TopDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    // Requests still parked on a handle would keep its file object from being closed, so they are
    // cancelled at clean-up. The clean-up itself then goes on to RDBSS as usual.
    if (Sp->MajorFunction == IRP_MJ_CLEANUP && IsDeviceOpen(Sp->FileObject))
        CancelParked(Sp->FileObject);
    if (Sp->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
        Sp->Parameters.DeviceIoControl.IoControlCode == TEST_IOCTL_PARK) {
        // The insert marks the request pending, so STATUS_PENDING must follow. Irp may not be
        // touched again, since a cancel can complete it at once.
        IoCsqInsertIrp(&StateOf()->Csq, Irp, NULL);
        return STATUS_PENDING;
    }
    return RxFsdDispatch((PRDBSS_DEVICE_OBJECT)DeviceObject, Irp);
}

VOID Unload(PDRIVER_OBJECT DriverObject)
{
    Record("Unload");
    PRX_CONTEXT RxContext = RxCreateRxContext(NULL, Device, RX_CONTEXT_FLAG_IN_FSP);
    if (RxContext != NULL) {
        BOOLEAN Post;
        RxStopMinirdr(RxContext, &Post);
        RxDereferenceAndDeleteRxContext(RxContext);
    }
    // NULL takes the parked requests of every handle. This must come before RxUnregisterMinirdr,
    // because the queue and its lock live in the device's extension.
    CancelParked(NULL);
    UNICODE_STRING Link;
    RtlInitUnicodeString(&Link, u"\\??\\PLVMRXDN");
    IoDeleteSymbolicLink(&Link);
    RxUnregisterMinirdr(Device);
    Device = NULL;
    RxUnload(DriverObject);
}

}  // namespace

const char* TestDriver_Call(ULONG Index)
{
    std::lock_guard<std::mutex> Guard(LogLock);
    // Returns a pointer into the log, not a copy; after a clear, later calls overwrite that text.
    return Index < CallCount ? Calls[Index] : NULL;
}

ULONG TestDriver_CallCount()
{
    std::lock_guard<std::mutex> Guard(LogLock);
    return CallCount;
}

void TestDriver_ClearCalls()
{
    std::lock_guard<std::mutex> Guard(LogLock);
    // Only the count is reset; old text stays in its slot until it is reused.
    CallCount = 0;
}

// Reads the device extension, so it may be called only while the driver is loaded.
ULONG TestDriver_ParkedCount()
{
    ExAcquireFastMutex(&StateOf()->ParkedLock);
    ULONG Count = StateOf()->ParkedCount;
    ExReleaseFastMutex(&StateOf()->ParkedLock);
    return Count;
}

#ifdef PLV_TESTDRIVER_MODULE
#define TEST_EXPORT __attribute__((visibility("default")))
#else
#define TEST_EXPORT
#endif

extern "C" TEST_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    // The log starts afresh with each load, before any callback can add to it.
    TestDriver_ClearCalls();
    NTSTATUS Status = RxDriverEntry(DriverObject, RegistryPath);
    if (!NT_SUCCESS(Status))
        return Status;
    // Clears what an earlier load left, so that routines not set below are null.
    Dispatch = MINIRDR_DISPATCH{};
    Dispatch.NodeTypeCode = RDBSS_NTC_MINIRDR_DISPATCH;
    Dispatch.NodeByteSize = sizeof Dispatch;
    // With these flags RDBSS allocates the extensions, of the sizes below, together with its own
    // net root, FCB and FOBX structures.
    Dispatch.MRxFlags = RDBSS_MANAGE_NET_ROOT_EXTENSION | RDBSS_MANAGE_FCB_EXTENSION | RDBSS_MANAGE_FOBX_EXTENSION;
    Dispatch.MRxNetRootSize = 16;
    Dispatch.MRxFcbSize = 24;
    Dispatch.MRxFobxSize = 8;
    Dispatch.MRxStart = Start;
    Dispatch.MRxStop = Stop;
    Dispatch.MRxCreate = Create;
    Dispatch.MRxCleanupFobx = CleanupFobx;
    Dispatch.MRxCloseSrvOpen = CloseSrvOpen;
    Dispatch.MRxDeallocateForFcb = DeallocateForFcb;
    Dispatch.MRxDeallocateForFobx = DeallocateForFobx;
    Dispatch.MRxQueryFileInfo = QueryFileInfo;
    Dispatch.MRxSetFileInfo = SetFileInfo;
    Dispatch.MRxLowIOSubmit[LOWIO_OP_READ] = Read;
    Dispatch.MRxLowIOSubmit[LOWIO_OP_WRITE] = Write;
    // The four lock operations share one routine, which tells them apart by
    // LowIoContext.Operation.
    Dispatch.MRxLowIOSubmit[LOWIO_OP_SHAREDLOCK] = Locks;
    Dispatch.MRxLowIOSubmit[LOWIO_OP_EXCLUSIVELOCK] = Locks;
    Dispatch.MRxLowIOSubmit[LOWIO_OP_UNLOCK] = Locks;
    Dispatch.MRxLowIOSubmit[LOWIO_OP_UNLOCK_MULTIPLE] = Locks;
    Dispatch.MRxLowIOSubmit[LOWIO_OP_FSCTL] = FileSystemControl;
    Dispatch.MRxCreateVNetRoot = CreateVNetRoot;
    Dispatch.MRxFinalizeVNetRoot = FinalizeVNetRoot;
    Dispatch.MRxFinalizeNetRoot = FinalizeNetRoot;
    Dispatch.MRxExtractNetRootName = ExtractNetRootName;
    Dispatch.MRxCreateSrvCall = CreateSrvCall;
    Dispatch.MRxSrvCallWinnerNotify = SrvCallWinnerNotify;
    Dispatch.MRxFinalizeSrvCall = FinalizeSrvCall;
    Dispatch.MRxDevFcbXXXControlFile = DevControl;

    UNICODE_STRING Name, Link;
    RtlInitUnicodeString(&Name, u"\\Device\\PLVMRX");
    RtlInitUnicodeString(&Link, u"\\??\\PLVMRXDN");
    Status = RxRegisterMinirdr(&Device, DriverObject, &Dispatch, RX_REGISTERMINI_FLAG_DONT_PROVIDE_MAILSLOTS, &Name,
                               sizeof(TestState), FILE_DEVICE_NETWORK_FILE_SYSTEM, FILE_REMOTE_DEVICE);
    if (!NT_SUCCESS(Status))
        return Status;
    // StateOf works only now that registration has set Device. The queue must be ready before
    // TopDispatch is installed, as the first park request uses it.
    TestState* S = StateOf();
    InitializeListHead(&S->Parked);
    ExInitializeFastMutex(&S->ParkedLock);
    IoCsqInitialize(&S->Csq, CsqInsert, CsqRemove, CsqPeek, CsqAcquire, CsqRelease, CsqCompleteCanceled);
    Status = IoCreateSymbolicLink(&Link, &Name);
    if (!NT_SUCCESS(Status)) {
        // Registration is undone when the link cannot be made, so a failed load leaves no device
        // behind.
        RxUnregisterMinirdr(Device);
        return Status;
    }
    DriverObject->DriverUnload = Unload;
    // Each entry up to and including IRP_MJ_SET_QUOTA goes to TopDispatch, so it sees park
    // requests and clean-ups before RDBSS does.
    for (int i = IRP_MJ_CREATE; i <= IRP_MJ_SET_QUOTA; i++)
        DriverObject->MajorFunction[i] = TopDispatch;
    PRX_CONTEXT RxContext = RxCreateRxContext(NULL, Device, RX_CONTEXT_FLAG_IN_FSP);
    if (RxContext == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    BOOLEAN Post;
    Status = RxStartMinirdr(RxContext, &Post);
    // The context served only the start call and is released whether that succeeded or not; the
    // start's status becomes the driver's.
    RxDereferenceAndDeleteRxContext(RxContext);
    return Status;
}
