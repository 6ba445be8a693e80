// The WSK request wrappers: one per WSK operation, each with its own request
// block and completion routine. The synchronous ones wait on an event on the
// caller's stack; the asynchronous ones let the completion advance the
// owning request's control block.
#include "psock.h"

namespace {

// The cast holds only for connection sockets, which is the kind PWSKSocket asks for with
// WSK_FLAG_CONNECTION_SOCKET. Control and close calls are reached through the table's Basic
// member; bind, connect, send, receive and disconnect sit in the table itself.
const WSK_PROVIDER_CONNECTION_DISPATCH* Dispatch(PsockSocket* Socket)
{
    return (const WSK_PROVIDER_CONNECTION_DISPATCH*)Socket->WskSocket->Dispatch;
}

// Copies the outcome out of the IRP into the socket record, where Finish and Transfer read it.
// There is one such slot per socket, so only one synchronous request may run on a socket at a
// time.
void RecordCompletion(PsockSocket* Socket, PIRP Irp)
{
    Socket->CompletionStatus = Irp->IoStatus.Status;
    Socket->CompletionCount = Irp->IoStatus.Information;
}

void SignalWaiter(PsockSocket* Socket)
{
    PKEVENT Event = Socket->CompletionEvent;
    if (Event != NULL)
        KeSetEvent(Event, IO_NO_INCREMENT, FALSE);
}

// The synchronous request block stays with its wrapper, which frees it once
// the wait is over: a time-out may still have to cancel it.
NTSTATUS SyncComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    // The outcome has to be recorded before the event is set, because the waiter reads
    // CompletionStatus as soon as it wakes. STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager
    // from working on the IRP any further, which leaves it valid until Finish frees it.
    UNREFERENCED_PARAMETER(DeviceObject);
    PsockSocket* Socket = (PsockSocket*)Context;
    RecordCompletion(Socket, Irp);
    SignalWaiter(Socket);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// WskSocket hands over the new socket in the Information field. It is stored before SyncComplete
// wakes the waiter, so PWSKSocket returns with WskSocket already set; on failure the field is left
// as it was.
NTSTATUS SocketComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    PsockSocket* Socket = (PsockSocket*)Context;
    if (NT_SUCCESS(Irp->IoStatus.Status))
        Socket->WskSocket = (PWSK_SOCKET)Irp->IoStatus.Information;
    return SyncComplete(DeviceObject, Irp, Context);
}

// A connection gets its event callbacks, and the reference they hold.
void EnableConnectionEvents(PsockSocket* Socket)
{
    // The reference is taken before the events are switched on, since a disconnect callback may
    // run at once and drop it. If enabling fails no callback will do so, and the count is taken
    // back here; the connection itself still counts as made.
    InterlockedIncrement(&Socket->RefCount);
    if (!NT_SUCCESS(PWSKEnableEvents(Socket->WskSocket)))
        InterlockedDecrement(&Socket->RefCount);
}

// The events are enabled before the waiter is signalled, so the callbacks' reference is already
// counted when PWSKConnect returns.
NTSTATUS ConnectComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    PsockSocket* Socket = (PsockSocket*)Context;
    if (NT_SUCCESS(Irp->IoStatus.Status))
        EnableConnectionEvents(Socket);
    return SyncComplete(DeviceObject, Irp, Context);
}

// Lives on the stack of the wrapper that sends the request. The completion routine sets Event
// through the socket record, so the wrapper must not return before Finish has run.
struct SyncRequest {
    PIRP Irp;
    KEVENT Event;
};

// Prepares a synchronous request: an IRP with one stack location, the event, and the completion
// routine for success, error and cancellation alike. On failure nothing is held and the wrapper
// returns without calling Finish; after success Finish must follow.
NTSTATUS Begin(PsockSocket* Socket, SyncRequest* Request, PIO_COMPLETION_ROUTINE Routine)
{
    Request->Irp = IoAllocateIrp(1, FALSE);
    if (Request->Irp == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    KeInitializeEvent(&Request->Event, SynchronizationEvent, FALSE);
    // This is how the completion routine finds the event, as its context is the socket and not the
    // request.
    Socket->CompletionEvent = &Request->Event;
    IoSetCompletionRoutine(Request->Irp, Routine, Socket, TRUE, TRUE, TRUE);
    return STATUS_SUCCESS;
}

// Waits for the request the WSK call took (Status is what it answered) and
// frees its block. With a time-out, a request still running when it expires
// is cancelled and reported as STATUS_CANCELLED; one that finished
// successfully before the cancellation took hold keeps its result, so no
// data that arrived is lost.
NTSTATUS Finish(PsockSocket* Socket, SyncRequest* Request, NTSTATUS Status, ULONG TimeoutMs, PBOOLEAN TimedOut)
{
    if (TimedOut != NULL)
        *TimedOut = FALSE;
    // Any other status means that the call has already finished, so there is nothing to wait for
    // and the status is the result.
    if (Status == STATUS_PENDING) {
        LARGE_INTEGER Timeout;
        // A negative value is a relative time in units of 100 ns: 500 ms becomes -5,000,000. A
        // TimeoutMs of 0 passes no time-out at all below and waits without limit.
        Timeout.QuadPart = -(LONGLONG)TimeoutMs * 10000;
        NTSTATUS Wait =
            KeWaitForSingleObject(&Request->Event, Executive, KernelMode, FALSE, TimeoutMs != 0 ? &Timeout : NULL);
        if (Wait == STATUS_TIMEOUT) {
            IoCancelIrp(Request->Irp);
            // Cancelling only asks for the request to end. The IRP, the event and the caller's
            // buffer stay in use until the completion routine has run, so this second wait has no
            // limit.
            KeWaitForSingleObject(&Request->Event, Executive, KernelMode, FALSE, NULL);
            if (!NT_SUCCESS(Socket->CompletionStatus) && TimedOut != NULL)
                *TimedOut = TRUE;
            // The request may have completed between the time-out and the cancellation.
            // CompletionStatus decides: a success is passed on and TimedOut stays FALSE, anything
            // else becomes STATUS_CANCELLED.
            Status = NT_SUCCESS(Socket->CompletionStatus) ? Socket->CompletionStatus : STATUS_CANCELLED;
        } else {
            Status = Socket->CompletionStatus;
        }
    }
    // The event is about to go out of scope with the wrapper's stack frame, so the record must not
    // keep pointing at it.
    Socket->CompletionEvent = NULL;
    IoFreeIrp(Request->Irp);
    return Status;
}

// Shared by PWSKSetOption and PWSKGetOption, each of which leaves the other direction's buffer
// empty. Level comes before Option here, while WskControlSocket takes the option first, hence the
// swapped arguments in the call.
NTSTATUS ControlSocket(PsockSocket* Socket, WSK_CONTROL_SOCKET_TYPE RequestType, ULONG Level, ULONG Option,
                       ULONG InputSize, PVOID Input, ULONG OutputSize, PVOID Output)
{
    SyncRequest Request;
    NTSTATUS Status = Begin(Socket, &Request, SyncComplete);
    if (!NT_SUCCESS(Status))
        return Status;
    SIZE_T Returned = 0;
    Status = Dispatch(Socket)->Basic.WskControlSocket(Socket->WskSocket, RequestType, Option, Level, InputSize, Input,
                                                      OutputSize, Output, &Returned, Request.Irp);
    return Finish(Socket, &Request, Status, 0, NULL);
}

// Passes no IRP, so there is nothing to wait for and the answer is the return value. That lets
// EnableConnectionEvents call it from inside a completion routine, where waiting is not possible.
NTSTATUS SetEvents(PWSK_SOCKET WskSocket, ULONG Mask)
{
    WSK_EVENT_CALLBACK_CONTROL Control = {&NPI_WSK_INTERFACE_ID, Mask};
    const WSK_PROVIDER_CONNECTION_DISPATCH* Table = (const WSK_PROVIDER_CONNECTION_DISPATCH*)WskSocket->Dispatch;
    return Table->Basic.WskControlSocket(WskSocket, WskSetOption, SO_WSK_EVENT_CALLBACK, SOL_SOCKET, sizeof Control,
                                         &Control, 0, NULL, NULL, NULL);
}

// A list over the caller's buffer with its pages locked; NULL when there is no memory.
PMDL LockBuffer(PVOID Buffer, ULONG Length)
{
    PMDL Mdl = IoAllocateMdl(Buffer, Length, FALSE, FALSE, NULL);
    if (Mdl != NULL)
        MmProbeAndLockPages(Mdl, KernelMode, IoWriteAccess);
    return Mdl;
}

// Undoes LockBuffer, in this order: the pages are unlocked through the list, so the list has to be
// freed last.
void UnlockBuffer(PMDL Mdl)
{
    MmUnlockPages(Mdl);
    IoFreeMdl(Mdl);
}

// The common path of PWSKSend and PWSKReceive: lock the buffer, send the request, wait, unlock.
// Count is written only on success, so a caller must not read it after a failure.
NTSTATUS Transfer(PsockSocket* Socket, PVOID Buffer, ULONG Length, ULONG TimeoutMs, BOOLEAN IsSend, PULONG Count,
                  PBOOLEAN TimedOut)
{
    // Locking pageable memory and waiting both need a low IRQL. The test comes before anything is
    // acquired, and it turns away APC_LEVEL as well.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return STATUS_INVALID_LEVEL;
    PMDL Mdl = LockBuffer(Buffer, Length);
    if (Mdl == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    SyncRequest Request;
    NTSTATUS Status = Begin(Socket, &Request, SyncComplete);
    if (!NT_SUCCESS(Status)) {
        UnlockBuffer(Mdl);
        return Status;
    }
    WSK_BUF WskBuffer = {Mdl, 0, Length};
    if (IsSend)
        Status = Dispatch(Socket)->WskSend(Socket->WskSocket, &WskBuffer, 0, Request.Irp);
    else
        Status = Dispatch(Socket)->WskReceive(Socket->WskSocket, &WskBuffer, 0, Request.Irp);
    Status = Finish(Socket, &Request, Status, TimeoutMs, TimedOut);
    if (NT_SUCCESS(Status) && Count != NULL)
        *Count = (ULONG)Socket->CompletionCount;
    // The transport works on the buffer through this list, so the pages stay locked until Finish
    // has seen the request end, even after a time-out.
    UnlockBuffer(Mdl);
    return Status;
}

// ---- Asynchronous completions ----

void Signal(KEVENT* Event) { KeSetEvent(Event, IO_NO_INCREMENT, FALSE); }

// Records the outcome in the attached control block and answers it with
// the block's lock held (NULL: none attached); Failed tells whether the
// request failed, which the block has already been told.
PsockControlBlock* RecordAsync(PsockSocket* Socket, PIRP Irp, PKIRQL OldIrql, BOOLEAN* Failed)
{
    *Failed = !NT_SUCCESS(Irp->IoStatus.Status);
    // The lock is held on return even when the answer is NULL, so each caller unlocks in both
    // cases.
    PsockControlBlock* Control = PSOCK_LockControlBlock(Socket, OldIrql);
    if (Control == NULL)
        return NULL;
    // IoStatus and IoInformation take the outcome of each request, while Status changes only on a
    // failure and so keeps the last error.
    Control->IoStatus = Irp->IoStatus.Status;
    Control->IoInformation = Irp->IoStatus.Information;
    if (*Failed) {
        Control->Status = Irp->IoStatus.Status;
        Signal(&Control->Failed);
    }
    return Control;
}

NTSTATUS ConnectAsyncComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    PsockSocket* Socket = (PsockSocket*)Context;
    KIRQL OldIrql;
    // This first lock only finds out whether a block is attached; it is released again before the
    // events are enabled.
    BOOLEAN Attached = PSOCK_LockControlBlock(Socket, &OldIrql) != NULL;
    PSOCK_UnlockControlBlock(Socket, OldIrql);
    // Enabling the events may indicate at once, which takes the block's lock.
    if (Attached && NT_SUCCESS(Irp->IoStatus.Status)) {
        EnableConnectionEvents(Socket);
        // Marked connected before StepDone is signalled below, so a waiter that goes on to send
        // finds the socket connected.
        PSOCK_SetConnected(Socket, TRUE);
    }
    BOOLEAN Failed;
    // The block is looked up afresh, because it may have been detached while the lock was free.
    PsockControlBlock* Control = RecordAsync(Socket, Irp, &OldIrql, &Failed);
    if (Control != NULL && !Failed) {
        PSOCK_SetControlState(Control, PSOCK_STATE_CONNECTED);
        Signal(&Control->StepDone);
    }
    PSOCK_UnlockControlBlock(Socket, OldIrql);
    // Nobody waits for an asynchronous IRP, so its completion routine frees it, once the last
    // field has been read. The status returned next keeps the I/O manager away from the freed
    // block.
    IoFreeIrp(Irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Moves the request to the state a completed transfer gives, unless its
// close has begun: the close's completion is then the request's next step,
// and a transfer step taken after it would close the socket a second time.
BOOLEAN Advance(PsockControlBlock* Control, ULONG State)
{
    // When another thread changes the state in between, the exchange fails and loads the new value
    // into Seen, and the loop tests again. A state of PSOCK_STATE_CLOSING or beyond is therefore
    // never overwritten.
    ULONG Seen = PSOCK_ControlState(Control);
    do {
        if (Seen >= PSOCK_STATE_CLOSING)
            return FALSE;
    } while (!__atomic_compare_exchange_n(&Control->State, &Seen, State, FALSE, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return TRUE;
}

// The buffer is released before the step is signalled: the waiter may start
// the next transfer on this socket at once.
NTSTATUS TransferAsyncComplete(PsockSocket* Socket, PIRP Irp, BOOLEAN IsSend)
{
    WSK_BUF* Buffer = IsSend ? &Socket->SendBuffer : &Socket->ReceiveBuffer;
    UnlockBuffer(Buffer->Mdl);
    Buffer->Mdl = NULL;
    KIRQL OldIrql;
    BOOLEAN Failed;
    PsockControlBlock* Control = RecordAsync(Socket, Irp, &OldIrql, &Failed);
    // Counters and signal depend on Advance: a transfer that completes after the close has begun
    // leaves no trace but IoStatus and IoInformation.
    if (Control != NULL && !Failed && Advance(Control, IsSend ? PSOCK_STATE_SENT : PSOCK_STATE_RECEIVED)) {
        if (IsSend) {
            Control->SendDone += Irp->IoStatus.Information;
        } else {
            // LastRecv is the size of this receive alone, Transferred the sum: receives of 5 and 3
            // bytes leave 3 and 8.
            Control->LastRecv = Irp->IoStatus.Information;
            Control->Transferred += Irp->IoStatus.Information;
        }
        Signal(&Control->StepDone);
    }
    PSOCK_UnlockControlBlock(Socket, OldIrql);
    IoFreeIrp(Irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS SendAsyncComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    return TransferAsyncComplete((PsockSocket*)Context, Irp, TRUE);
}

NTSTATUS ReceiveAsyncComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    return TransferAsyncComplete((PsockSocket*)Context, Irp, FALSE);
}

// Completes the close and then settles who frees the socket record. The exchange turns PENDING
// into DONE; if it finds ABANDONED instead, the abort has left the record to this routine. The IRP
// is freed first and Socket is not touched after the release.
NTSTATUS CloseAsyncComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    PsockSocket* Socket = (PsockSocket*)Context;
    KIRQL OldIrql;
    PsockControlBlock* Control = PSOCK_LockControlBlock(Socket, &OldIrql);
    if (Control != NULL) {
        PSOCK_SetControlState(Control, PSOCK_STATE_CLOSED);
        Signal(&Control->StepDone);
    }
    PSOCK_UnlockControlBlock(Socket, OldIrql);
    IoFreeIrp(Irp);
    // The record was aborted while this close was in flight: it is ours to free.
    if (InterlockedCompareExchange(&Socket->CloseIrp, PSOCK_CLOSE_IRP_DONE, PSOCK_CLOSE_IRP_PENDING) ==
        PSOCK_CLOSE_IRP_ABANDONED)
        PSOCK_ReleaseSocket(Socket, TRUE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Unlike Begin it sets no CompletionEvent: the asynchronous completions report through the control
// block and free the IRP themselves.
PIRP AsyncIrp(PsockSocket* Socket, PIO_COMPLETION_ROUTINE Routine)
{
    PIRP Irp = IoAllocateIrp(1, FALSE);
    if (Irp != NULL)
        IoSetCompletionRoutine(Irp, Routine, Socket, TRUE, TRUE, TRUE);
    return Irp;
}

// Starts a transfer and returns without waiting. Until the WSK call is made a failure releases
// what was taken here; from then on the list and the IRP belong to TransferAsyncComplete.
NTSTATUS TransferAsync(PsockSocket* Socket, PVOID Buffer, ULONG Length, BOOLEAN IsSend)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return STATUS_INVALID_LEVEL;
    PMDL Mdl = LockBuffer(Buffer, Length);
    if (Mdl == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIRP Irp = AsyncIrp(Socket, IsSend ? SendAsyncComplete : ReceiveAsyncComplete);
    if (Irp == NULL) {
        UnlockBuffer(Mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The record has one buffer description per direction, and the completion finds the list to
    // unlock there. A send and a receive may overlap, but a second send must wait until the first
    // has completed.
    WSK_BUF* WskBuffer = IsSend ? &Socket->SendBuffer : &Socket->ReceiveBuffer;
    *WskBuffer = WSK_BUF{Mdl, 0, Length};
    if (IsSend)
        return Dispatch(Socket)->WskSend(Socket->WskSocket, WskBuffer, 0, Irp);
    return Dispatch(Socket)->WskReceive(Socket->WskSocket, WskBuffer, 0, Irp);
}

}

NTSTATUS PWSKSocket(PWSK_PROVIDER_NPI Provider, PsockSocket* Socket)
{
    SyncRequest Request;
    NTSTATUS Status = Begin(Socket, &Request, SocketComplete);
    if (!NT_SUCCESS(Status))
        return Status;
    // There is no socket yet, so the call goes through the provider's own table. Socket is passed
    // as the context that WSK hands to the callbacks in PsockConnectionDispatch.
    Status = Provider->Dispatch->WskSocket(Provider->Client, AF_INET, SOCK_STREAM, IPPROTO_TCP,
                                           WSK_FLAG_CONNECTION_SOCKET, Socket, &PsockConnectionDispatch, NULL, NULL,
                                           NULL, Request.Irp);
    return Finish(Socket, &Request, Status, 0, NULL);
}

NTSTATUS PWSKBind(PsockSocket* Socket, PSOCKADDR LocalAddress)
{
    SyncRequest Request;
    NTSTATUS Status = Begin(Socket, &Request, SyncComplete);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = Dispatch(Socket)->WskBind(Socket->WskSocket, LocalAddress, 0, Request.Irp);
    return Finish(Socket, &Request, Status, 0, NULL);
}

// The socket must be bound first. If PsockConnectTimeoutMs runs out, the connect is cancelled and
// STATUS_CANCELLED comes back; a value of 0 waits for the transport's own answer.
NTSTATUS PWSKConnect(PsockSocket* Socket, PSOCKADDR RemoteAddress)
{
    SyncRequest Request;
    NTSTATUS Status = Begin(Socket, &Request, ConnectComplete);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = Dispatch(Socket)->WskConnect(Socket->WskSocket, RemoteAddress, 0, Request.Irp);
    return Finish(Socket, &Request, Status, PsockConnectTimeoutMs, NULL);
}

NTSTATUS PWSKSend(PsockSocket* Socket, PVOID Buffer, ULONG Length, ULONG Mode, PULONG Count)
{
    // Only PSOCK_SEND_BOUNDED applies the send time-out. In the other modes, or with
    // PsockSendTimeoutMs at 0, the send waits until the transport takes the data or fails.
    ULONG Timeout = Mode == PSOCK_SEND_BOUNDED ? PsockSendTimeoutMs : 0;
    return Transfer(Socket, Buffer, Length, Timeout, TRUE, Count, NULL);
}

NTSTATUS PWSKReceive(PsockSocket* Socket, PVOID Buffer, ULONG Length, PULONG Count)
{
    BOOLEAN TimedOut;
    ULONG Timeout = PsockReceiveTimeoutMs;
    // The shorter limit wins, with 0 meaning none: 5000 and a ReceiveWaitMs of 2000 give 2000,
    // 5000 and 8000 give 5000, and 0 and 2000 give 2000.
    if (Socket->ReceiveWaitMs != 0 && (Timeout == 0 || Socket->ReceiveWaitMs < Timeout))
        Timeout = Socket->ReceiveWaitMs;
    NTSTATUS Status = Transfer(Socket, Buffer, Length, Timeout, FALSE, Count, &TimedOut);
    if (TimedOut)
        PWSKDisableEvents(Socket->WskSocket, WSK_EVENT_RECEIVE);
    return Status;
}

// An abortive disconnect resets the connection; otherwise the stream is ended in order. The WSK
// socket still has to be closed afterwards.
NTSTATUS PWSKDisconnect(PsockSocket* Socket, BOOLEAN Abortive)
{
    SyncRequest Request;
    NTSTATUS Status = Begin(Socket, &Request, SyncComplete);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = Dispatch(Socket)->WskDisconnect(Socket->WskSocket, NULL, Abortive ? WSK_FLAG_ABORTIVE : 0, Request.Irp);
    return Finish(Socket, &Request, Status, 0, NULL);
}

NTSTATUS PWSKCloseSocket(PsockSocket* Socket)
{
    SyncRequest Request;
    NTSTATUS Status = Begin(Socket, &Request, SyncComplete);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = Dispatch(Socket)->Basic.WskCloseSocket(Socket->WskSocket, Request.Irp);
    return Finish(Socket, &Request, Status, 0, NULL);
}

NTSTATUS PWSKSetOption(PsockSocket* Socket, ULONG Level, ULONG Option, PVOID Value, ULONG Length)
{
    return ControlSocket(Socket, WskSetOption, Level, Option, Length, Value, 0, NULL);
}

NTSTATUS PWSKGetOption(PsockSocket* Socket, WSK_CONTROL_SOCKET_TYPE RequestType, ULONG Level, ULONG Option,
                       PVOID Buffer, ULONG Length)
{
    return ControlSocket(Socket, RequestType, Level, Option, 0, NULL, Length, Buffer);
}

// Sets an option without an IRP and returns the provider's direct answer. It neither waits nor
// touches the completion fields of the record, so it does not disturb a synchronous request.
NTSTATUS PWSKSetOptionDirect(PsockSocket* Socket, ULONG Level, ULONG Option, PVOID Value, ULONG Length)
{
    return Dispatch(Socket)->Basic.WskControlSocket(Socket->WskSocket, WskSetOption, Option, Level, Length, Value, 0,
                                                    NULL, NULL, NULL);
}

NTSTATUS PWSKEnableEvents(PWSK_SOCKET WskSocket) { return SetEvents(WskSocket, WSK_EVENT_RECEIVE | WSK_EVENT_DISCONNECT); }

NTSTATUS PWSKDisableEvents(PWSK_SOCKET WskSocket, ULONG Mask) { return SetEvents(WskSocket, Mask | WSK_EVENT_DISABLE); }

NTSTATUS PWSKConnectAsync(PsockSocket* Socket, PSOCKADDR RemoteAddress, PsockControlBlock* Control)
{
    // Attached before the connect starts, since ConnectAsyncComplete may run before this function
    // returns and finds the block only through the socket.
    PSOCK_SetControlBlock(Socket, Control);
    PIRP Irp = AsyncIrp(Socket, ConnectAsyncComplete);
    if (Irp == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    return Dispatch(Socket)->WskConnect(Socket->WskSocket, RemoteAddress, 0, Irp);
}

NTSTATUS PWSKSendAsync(PsockSocket* Socket, PVOID Buffer, ULONG Length, PsockControlBlock* Control)
{
    // Set before the send starts, so the value is in place when the completion signals StepDone.
    Control->LastSendLength = Length;
    return TransferAsync(Socket, Buffer, Length, TRUE);
}

NTSTATUS PWSKReceiveAsync(PsockSocket* Socket, PVOID Buffer, ULONG Length, PsockControlBlock* Control)
{
    // The completion reaches the block that PWSKConnectAsync attached to the socket, so the
    // argument is not needed here.
    UNREFERENCED_PARAMETER(Control);
    return TransferAsync(Socket, Buffer, Length, FALSE);
}

NTSTATUS PWSKCloseSocketAsync(PsockSocket* Socket, PsockControlBlock* Control)
{
    // The state moves first, so that a transfer completing from now on is held back by Advance.
    // Set after the call, it could overwrite the CLOSED that the completion had already stored.
    PSOCK_SetControlState(Control, PSOCK_STATE_CLOSING);
    PIRP Irp = AsyncIrp(Socket, CloseAsyncComplete);
    if (Irp == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Socket->WskClosed = TRUE;
    // Must be PENDING before the call: the completion may run inside it, and its exchange to DONE
    // takes effect only from PENDING.
    InterlockedExchange(&Socket->CloseIrp, PSOCK_CLOSE_IRP_PENDING);
    NTSTATUS Status = Dispatch(Socket)->Basic.WskCloseSocket(Socket->WskSocket, Irp);
    if (Status == STATUS_SUCCESS)
        PSOCK_SetControlState(Control, PSOCK_STATE_CLOSED);
    return Status;
}
