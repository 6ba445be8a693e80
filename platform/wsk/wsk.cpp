// Winsock Kernel stand-in over non-blocking POSIX sockets. A receive is
// carried out on the thread that asked for it: at once when its data is
// there, else by that thread's waits, which watch the socket while the
// thread blocks in KeWaitFor...Object(s) (the dispatcher's wait source). A
// send that waits behind no other is carried out on the asking thread as
// far as the socket takes it at once; the event thread sends the rest.
// Every other request, and a receive whose thread is not waiting for it, is
// queued on its socket and carried out by the event thread, which also
// watches the sockets for the receive and disconnect event callbacks. Each
// thread completes what it carried out at DISPATCH_LEVEL through
// IoCompleteRequest. The provider lock is never held while a completion
// routine or an event callback runs, so both may call the provider again;
// it is never held together with the dispatcher lock, and may be held while
// taking the cancel spin lock, never the other way round. A request whose
// outcome is known at once, and a close, wait for completion in the request
// block itself; only requests that stay queued on a socket need an op, and
// one that cannot be had fails the request.
#include "wsk.h"
#include "wskpriv.h"

#include "nt/ntdispatch.h"
#include "nt/nttest.h"
#include "wsktest.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

const NPIID NPI_WSK_INTERFACE_ID = {0x2227E803, 0x8D8B, 0x11D4, {0xAB, 0xAD, 0x00, 0x90, 0x27, 0x71, 0x9E, 0x09}};

namespace {

enum OpKind { OpConnect, OpSend, OpReceive, OpDisconnect };

struct WskSock;

struct WskOp {
    WskOp* Next;
    OpKind Kind;
    PIRP Irp;
    PCHAR Buffer;
    SIZE_T Length;
    SIZE_T Done;
    ULONG Flags;
    NTSTATUS Status;
    ULONG_PTR Information;
    const void* Owner;    // receives: the asking thread's token
    bool Watched;         // receives: its owner's wait watches the socket for it
};

// Ops of one kind, in arrival order; a plain value that may be copied.
struct OpQueue {
    WskOp* Head = NULL;
    WskOp* Last = NULL;
    void Push(WskOp* Op)
    {
        Op->Next = NULL;
        if (Last != NULL)
            Last->Next = Op;
        else
            Head = Op;
        Last = Op;
    }
    void PushFront(WskOp* Op)
    {
        Op->Next = Head;
        Head = Op;
        if (Last == NULL)
            Last = Op;
    }
    WskOp* Pop()
    {
        WskOp* Op = Head;
        if (Op != NULL) {
            Head = Op->Next;
            if (Head == NULL)
                Last = NULL;
        }
        return Op;
    }
    bool Remove(WskOp* Op)
    {
        WskOp* Previous = NULL;
        for (WskOp* Each = Head; Each != NULL; Previous = Each, Each = Each->Next) {
            if (Each != Op)
                continue;
            if (Previous != NULL)
                Previous->Next = Op->Next;
            else
                Head = Op->Next;
            if (Last == Op)
                Last = Previous;
            return true;
        }
        return false;
    }
};

struct WskSock {
    WSK_SOCKET Header;
    WskSock* Next;
    int Fd;
    PVOID Context;
    const WSK_CLIENT_CONNECTION_DISPATCH* Client;
    bool Bound;
    bool Connecting;
    bool Connected;
    bool PeerClosed;         // the peer's end of stream has been read
    bool Broken;             // reset, or aborted here
    bool ReceiveArmed;       // the next data may be indicated
    bool DataWaiting;        // unread data keeps the end of stream from being seen
    bool DisconnectSignalled;
    bool ShutDown;           // a graceful disconnect has been sent
    ULONG Events;
    OpQueue Connects;
    OpQueue Sends;
    OpQueue Receives;
    OpQueue Disconnects;
    PIRP CloseIrp;           // the close request, once it has come
    WskOp* HeldDisconnect;   // a graceful disconnect done but held by the test switch
    std::chrono::steady_clock::time_point CloseDue;    // a close is not carried out before
    PCHAR Indication;        // peeked data handed to the receive event, while that is enabled
    ULONG Watchers;          // waits of other threads that hold the socket; it stays until they let go
    short Polled;            // what the event thread's current poll watches
};

struct WskClientRecord {
    LONG Active;
    LONG Captures;
};

constexpr SIZE_T IndicationSize = 65536;
constexpr ULONG IndicationTag = 0x6B73574E;    // "NWsk"

std::mutex Lock;
WskSock* Sockets;
OpQueue Ready;
LIST_ENTRY ReadyIrps = {&ReadyIrps, &ReadyIrps};    // through Tail.Overlay.ListEntry
int WakeFd = -1;
std::thread::id EventThreadId;
WskSock* CallbackSock;
ULONG CallbackEvent;
LONG OpenSockets;
NTSTATUS FaultStatus[WskTestOperationCount];
// A receive failure armed once the test's condition holds.
NTSTATUS ReceiveFaultWhenStatus;
BOOLEAN (*ReceiveFaultReady)(PVOID Context);
PVOID ReceiveFaultContext;
ULONG ShortSends;
ULONG ShortSendBytes;
ULONG SendRequests;
bool EndAfterDisconnect;
bool DisconnectAfterReceive;
ULONG CloseDelayMs;

// Per thread: a token whose address tells the threads apart, whether the
// thread may own queued receives, and the sockets its current wait watches.
thread_local const char ThreadToken = 0;
thread_local bool OwnsReceives;
thread_local WskSock* WatchedSockets[DispatcherWatchRoom];

void Wake()
{
    uint64_t One = 1;
    ssize_t Written = write(WakeFd, &One, sizeof One);
    (void)Written;
}

void Finish(WskOp* Op, NTSTATUS Status, ULONG_PTR Information)
{
    Op->Status = Status;
    Op->Information = Information;
    Ready.Push(Op);
}

// Queues a request that has no op for completion.
void FinishIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    InsertTailList(&ReadyIrps, &Irp->Tail.Overlay.ListEntry);
}

bool CancelRequested(PIRP Irp)
{
    KIRQL Irql;
    IoAcquireCancelSpinLock(&Irql);
    bool Cancel = Irp->Cancel;
    IoReleaseCancelSpinLock(Irql);
    return Cancel;
}

NTSTATUS TakeFault(WSKTEST_OPERATION Operation)
{
    NTSTATUS Status = FaultStatus[Operation];
    FaultStatus[Operation] = STATUS_SUCCESS;
    return Status;
}

void Reset(WskSock* Sock, bool Abortive)
{
    if (Sock->Fd < 0)
        return;
    if (Abortive) {
        struct linger Linger = {1, 0};
        setsockopt(Sock->Fd, SOL_SOCKET, SO_LINGER, &Linger, sizeof Linger);
    }
    close(Sock->Fd);
    Sock->Fd = -1;
}

// Completes every queued op that no cancellation is working on; false while
// one still is (its cancel routine removes it once it has the lock).
bool FailAll(WskSock* Sock, NTSTATUS Status)
{
    bool AllGone = true;
    OpQueue* Queues[] = {&Sock->Connects, &Sock->Sends, &Sock->Receives, &Sock->Disconnects};
    for (OpQueue* Queue : Queues) {
        OpQueue Kept;
        while (WskOp* Op = Queue->Pop()) {
            if (IoSetCancelRoutine(Op->Irp, NULL) != NULL) {
                Finish(Op, Status, Op->Done);
            } else {
                Kept.Push(Op);
                AllGone = false;
            }
        }
        while (WskOp* Op = Kept.Pop())
            Queue->Push(Op);
    }
    return AllGone;
}

// Takes the op at the head of Queue for completion, unless its cancellation
// is under way.
WskOp* Claim(OpQueue& Queue)
{
    WskOp* Op = Queue.Head;
    if (Op == NULL || IoSetCancelRoutine(Op->Irp, NULL) == NULL)
        return NULL;
    Queue.Pop();
    return Op;
}

// Puts the claimed op back when it cannot finish yet; true when a
// cancellation that came meanwhile finished it instead.
bool Unclaim(OpQueue& Queue, WskOp* Op, PDRIVER_CANCEL Routine);

VOID CancelRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    std::lock_guard<std::mutex> Guard(Lock);
    for (WskSock* Sock = Sockets; Sock != NULL; Sock = Sock->Next) {
        OpQueue* Queues[] = {&Sock->Connects, &Sock->Sends, &Sock->Receives, &Sock->Disconnects};
        for (OpQueue* Queue : Queues) {
            for (WskOp* Op = Queue->Head; Op != NULL; Op = Op->Next) {
                if (Op->Irp != Irp)
                    continue;
                Queue->Remove(Op);
                // A connection attempt cut short leaves nothing usable.
                if (Op->Kind == OpConnect) {
                    Reset(Sock, false);
                    Sock->Connecting = false;
                }
                Finish(Op, STATUS_CANCELLED, Op->Done);
                Wake();
                return;
            }
        }
    }
}

bool Unclaim(OpQueue& Queue, WskOp* Op, PDRIVER_CANCEL Routine)
{
    Queue.PushFront(Op);
    IoSetCancelRoutine(Op->Irp, Routine);
    if (CancelRequested(Op->Irp) && IoSetCancelRoutine(Op->Irp, NULL) != NULL) {
        Queue.Pop();
        Finish(Op, STATUS_CANCELLED, Op->Done);
        return true;
    }
    return false;
}

// The provider's part of a request the client hands over.
void TakeRequest(PIRP Irp)
{
    IoSetNextIrpStackLocation(Irp);
    IoMarkIrpPending(Irp);
}

// NULL when there is no memory for it.
WskOp* NewOp(OpKind Kind, PCHAR Buffer, SIZE_T Length, ULONG Flags)
{
    WskOp* Op = new (std::nothrow) WskOp{};
    if (Op == NULL)
        return NULL;
    Op->Kind = Kind;
    Op->Buffer = Buffer;
    Op->Length = Length;
    Op->Flags = Flags;
    return Op;
}

// Queues the op of a request already taken; true when it was cancelled
// before it could wait, and is ready for completion.
bool Enqueue(OpQueue* Queue, WskOp* Op, PIRP Irp)
{
    Op->Irp = Irp;
    Queue->Push(Op);
    IoSetCancelRoutine(Irp, CancelRoutine);
    if (CancelRequested(Irp) && IoSetCancelRoutine(Irp, NULL) != NULL) {
        Queue->Remove(Op);
        Finish(Op, STATUS_CANCELLED, 0);
        return true;
    }
    return false;
}

// Queues the op of a request the client handed over; STATUS_PENDING.
NTSTATUS Submit(OpQueue* Queue, WskOp* Op, PIRP Irp)
{
    TakeRequest(Irp);
    Enqueue(Queue, Op, Irp);
    Wake();
    return STATUS_PENDING;
}

// A request whose outcome is known at once still completes on the event thread.
NTSTATUS SubmitInstant(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    TakeRequest(Irp);
    FinishIrp(Irp, Status, Information);
    Wake();
    return STATUS_PENDING;
}

WskSock* FromSocket(PWSK_SOCKET Socket) { return (WskSock*)Socket; }

// ---- Receiving ----

NTSTATUS PendingError(int Fd)
{
    int Error = 0;
    socklen_t Size = sizeof Error;
    if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Size) != 0)
        return WskMapErrno(errno);
    return Error == 0 ? STATUS_SUCCESS : WskMapErrno(Error);
}

void Break(WskSock* Sock)
{
    Sock->Broken = true;
    Sock->DataWaiting = false;
}

// Bytes the host holds for reading; 0 when it cannot tell.
int QueuedBytes(int Fd)
{
    int Bytes = 0;
    return ioctl(Fd, FIONREAD, &Bytes) == 0 ? Bytes : 0;
}

// What the event thread must poll the socket for.
short Interest(const WskSock* Sock)
{
    if (Sock->Fd < 0)
        return 0;
    short Events = 0;
    if (Sock->Connecting || Sock->Sends.Head != NULL)
        Events |= POLLOUT;
    if (!Sock->Connected)
        return Events;
    const WskOp* Receive = Sock->Receives.Head;
    if (Receive != NULL && !Receive->Watched)
        Events |= POLLIN;
    if (Sock->Broken || Sock->PeerClosed)
        return Events;
    // Data goes to a waiting receive before any indication.
    if (Receive == NULL && (Sock->Events & WSK_EVENT_RECEIVE) && Sock->ReceiveArmed)
        Events |= POLLIN;
    if ((Sock->Events & WSK_EVENT_DISCONNECT) && !Sock->DisconnectSignalled && !Sock->DataWaiting)
        Events |= POLLRDHUP;
    return Events;
}

// The disconnect event is due once the end or the reset has been seen and
// no receive waits to be told of it first.
bool DisconnectDue(const WskSock* Sock)
{
    return Sock->Connected && (Sock->Events & WSK_EVENT_DISCONNECT) && !Sock->DisconnectSignalled &&
           (Sock->PeerClosed || Sock->Broken) && Sock->Receives.Head == NULL;
}

// Whether a change made on another thread needs the event thread to look
// again: for something its poll does not watch, a due event or a close.
bool EventThreadMustLook(const WskSock* Sock)
{
    return (Interest(Sock) & ~Sock->Polled) != 0 || DisconnectDue(Sock) ||
           (Sock->CloseIrp != NULL && Sock->Watchers == 0);
}

// A thread other than the event thread leaves the data alone while a
// receive indication runs: the client may take it there.
bool CallerMayTake(const WskSock* Sock) { return !(CallbackSock == Sock && CallbackEvent == WSK_EVENT_RECEIVE); }

// Takes what the socket holds into a receive that is not queued (claimed or
// not yet queued), or the reason it cannot; false while there is nothing yet.
// A receive event that the client declined is armed again once the
// receives have taken everything that was waiting. Called with the lock held.
bool TakeData(WskSock* Sock, WskOp* Op)
{
    // The kernel reports a reset once, to whichever read comes first;
    // after it a read would see an orderly end of stream.
    if (Sock->Broken || Sock->Fd < 0) {
        Op->Status = Sock->Broken ? STATUS_CONNECTION_RESET : STATUS_CONNECTION_ABORTED;
        Op->Information = 0;
        return true;
    }
    ssize_t Received = recv(Sock->Fd, Op->Buffer, Op->Length, MSG_DONTWAIT);
    if (Received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    if (Received < 0) {
        Op->Status = WskMapErrno(errno);
        Op->Information = 0;
        Break(Sock);
        return true;
    }
    if (Received == 0) {
        Sock->PeerClosed = true;
        Sock->DataWaiting = false;
    } else if (((Sock->Events & WSK_EVENT_RECEIVE) && !Sock->ReceiveArmed) || Sock->DataWaiting) {
        // A stream socket hands over all it holds, up to the length asked.
        if ((SIZE_T)Received < Op->Length || QueuedBytes(Sock->Fd) == 0) {
            Sock->ReceiveArmed = true;
            Sock->DataWaiting = false;
        }
    }
    Op->Status = STATUS_SUCCESS;
    Op->Information = (ULONG_PTR)Received;
    return true;
}

void CompleteAtDispatch(PIRP Irp)
{
    KIRQL OldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &OldIrql);
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    KeLowerIrql(OldIrql);
}

void CompleteOp(WskOp* Op)
{
    Op->Irp->IoStatus.Status = Op->Status;
    Op->Irp->IoStatus.Information = Op->Information;
    CompleteAtDispatch(Op->Irp);
}

// With the test switch on, a receive that saw the end of the stream waits
// until the disconnect event told the client of that end (bounded, should
// the event never come). Called without the lock; the event thread has
// been woken for the event.
void HoldEndForDisconnect(WskSock* Sock, const WskOp* Op)
{
    if (Op->Status != STATUS_SUCCESS || Op->Information != 0 || Op->Length == 0)
        return;
    std::unique_lock<std::mutex> Guard(Lock);
    for (int Round = 0; Round < 5000 && EndAfterDisconnect; Round++) {
        if (!Sock->Connected || !(Sock->Events & WSK_EVENT_DISCONNECT) ||
            (Sock->DisconnectSignalled && CallbackSock != Sock))
            return;
        Guard.unlock();
        usleep(1000);
        Guard.lock();
    }
}

NTSTATUS ControlLocked(WskSock* Sock, WSK_CONTROL_SOCKET_TYPE RequestType, ULONG ControlCode, ULONG Level,
                       SIZE_T InputSize, PVOID InputBuffer, SIZE_T OutputSize, PVOID OutputBuffer,
                       SIZE_T* OutputSizeReturned)
{
    if (OutputSizeReturned != NULL)
        *OutputSizeReturned = 0;
    if (RequestType == WskSetOption && ControlCode == SO_WSK_EVENT_CALLBACK && Level == WSK_SOL_SOCKET) {
        if (InputSize < sizeof(WSK_EVENT_CALLBACK_CONTROL) || InputBuffer == NULL)
            return STATUS_INVALID_PARAMETER;
        const WSK_EVENT_CALLBACK_CONTROL* Control = (const WSK_EVENT_CALLBACK_CONTROL*)InputBuffer;
        if (Control->NpiId == NULL || memcmp(Control->NpiId, &NPI_WSK_INTERFACE_ID, sizeof(NPIID)) != 0)
            return STATUS_INVALID_PARAMETER;
        ULONG Mask = Control->EventMask & (WSK_EVENT_RECEIVE | WSK_EVENT_DISCONNECT);
        if (Mask == 0 || (Control->EventMask & ~(Mask | WSK_EVENT_DISABLE)) != 0)
            return STATUS_INVALID_PARAMETER;
        if (Control->EventMask & WSK_EVENT_DISABLE) {
            Sock->Events &= ~Mask;
            if (CallbackSock == Sock && (CallbackEvent & Mask) != 0 && std::this_thread::get_id() != EventThreadId)
                return STATUS_EVENT_PENDING;
            return STATUS_SUCCESS;
        }
        NTSTATUS Fault = TakeFault(WskTestEnableEvents);
        if (!NT_SUCCESS(Fault))
            return Fault;
        if (Sock->Client == NULL || (Mask & WSK_EVENT_RECEIVE && Sock->Client->WskReceiveEvent == NULL) ||
            (Mask & WSK_EVENT_DISCONNECT && Sock->Client->WskDisconnectEvent == NULL))
            return STATUS_INVALID_PARAMETER;
        if ((Mask & WSK_EVENT_RECEIVE) && Sock->Indication == NULL) {
            Sock->Indication = (PCHAR)ExAllocatePoolWithTag(NonPagedPool, IndicationSize, IndicationTag);
            if (Sock->Indication == NULL)
                return STATUS_INSUFFICIENT_RESOURCES;
        }
        Sock->Events |= Mask;
        if (Mask & WSK_EVENT_RECEIVE)
            Sock->ReceiveArmed = true;
        Wake();
        return STATUS_SUCCESS;
    }
    if (RequestType == WskIoctl) {
        if (ControlCode != SIO_WSK_QUERY_IDEAL_SEND_BACKLOG)
            return STATUS_NOT_SUPPORTED;
        if (OutputSize < sizeof(SIZE_T) || OutputBuffer == NULL)
            return STATUS_BUFFER_TOO_SMALL;
        if (Sock->Fd < 0)
            return STATUS_INVALID_DEVICE_STATE;
        int Value = 0;
        socklen_t Size = sizeof Value;
        if (getsockopt(Sock->Fd, SOL_SOCKET, SO_SNDBUF, &Value, &Size) != 0)
            return WskMapErrno(errno);
        *(SIZE_T*)OutputBuffer = (SIZE_T)Value;
        if (OutputSizeReturned != NULL)
            *OutputSizeReturned = sizeof(SIZE_T);
        return STATUS_SUCCESS;
    }
    int HostLevel;
    int HostOption;
    if (Level == WSK_SOL_SOCKET && ControlCode == WSK_SO_EXCLUSIVEADDRUSE) {
        // A Linux socket never shares its bound address without SO_REUSEADDR.
        HostLevel = -1;
        HostOption = -1;
    } else if (Level == WSK_SOL_SOCKET) {
        HostLevel = SOL_SOCKET;
        switch (ControlCode) {
        case WSK_SO_REUSEADDR: HostOption = SO_REUSEADDR; break;
        case WSK_SO_KEEPALIVE: HostOption = SO_KEEPALIVE; break;
        case WSK_SO_SNDBUF: HostOption = SO_SNDBUF; break;
        case WSK_SO_RCVBUF: HostOption = SO_RCVBUF; break;
        default: return STATUS_NOT_SUPPORTED;
        }
    } else if (Level == WSK_IPPROTO_TCP && ControlCode == WSK_TCP_NODELAY) {
        HostLevel = IPPROTO_TCP;
        HostOption = TCP_NODELAY;
    } else {
        return STATUS_NOT_SUPPORTED;
    }
    if (Sock->Fd < 0)
        return STATUS_INVALID_DEVICE_STATE;
    if (RequestType == WskSetOption) {
        if (InputSize != sizeof(ULONG) || InputBuffer == NULL)
            return STATUS_INVALID_PARAMETER;
        int Value = (int)*(const ULONG*)InputBuffer;
        if (HostLevel >= 0 && setsockopt(Sock->Fd, HostLevel, HostOption, &Value, sizeof Value) != 0)
            return WskMapErrno(errno);
        return STATUS_SUCCESS;
    }
    if (OutputSize < sizeof(ULONG) || OutputBuffer == NULL)
        return STATUS_BUFFER_TOO_SMALL;
    int Value = 1;
    socklen_t Size = sizeof Value;
    if (HostLevel >= 0 && getsockopt(Sock->Fd, HostLevel, HostOption, &Value, &Size) != 0)
        return WskMapErrno(errno);
    if (HostLevel == SOL_SOCKET && HostOption != SO_SNDBUF && HostOption != SO_RCVBUF)
        Value = Value != 0;
    *(ULONG*)OutputBuffer = (ULONG)Value;
    if (OutputSizeReturned != NULL)
        *OutputSizeReturned = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// ---- Provider dispatch ----

NTSTATUS ControlSocket(PWSK_SOCKET Socket, WSK_CONTROL_SOCKET_TYPE RequestType, ULONG ControlCode, ULONG Level,
                       SIZE_T InputSize, PVOID InputBuffer, SIZE_T OutputSize, PVOID OutputBuffer,
                       SIZE_T* OutputSizeReturned, PIRP Irp)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WskSock* Sock = FromSocket(Socket);
    SIZE_T Returned = 0;
    NTSTATUS Status = ControlLocked(Sock, RequestType, ControlCode, Level, InputSize, InputBuffer, OutputSize,
                                    OutputBuffer, &Returned);
    if (OutputSizeReturned != NULL)
        *OutputSizeReturned = Returned;
    if (Irp == NULL)
        return Status;
    return SubmitInstant(Irp, Status, Returned);
}

NTSTATUS CloseSocket(PWSK_SOCKET Socket, PIRP Irp)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WskSock* Sock = FromSocket(Socket);
    NT_ASSERT(Sock->CloseIrp == NULL);
    TakeRequest(Irp);
    Sock->CloseIrp = Irp;
    Sock->CloseDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(CloseDelayMs);
    Wake();
    return STATUS_PENDING;
}

NTSTATUS Bind(PWSK_SOCKET Socket, PSOCKADDR LocalAddress, ULONG Flags, PIRP Irp)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WskSock* Sock = FromSocket(Socket);
    NTSTATUS Status = STATUS_SUCCESS;
    if (LocalAddress == NULL || LocalAddress->sa_family != WSK_AF_INET || Flags != 0)
        Status = STATUS_INVALID_PARAMETER;
    else if (Sock->Fd < 0 || Sock->CloseIrp != NULL)
        Status = STATUS_INVALID_DEVICE_STATE;
    else if (Sock->Bound)
        Status = STATUS_ADDRESS_ALREADY_ASSOCIATED;
    if (NT_SUCCESS(Status)) {
        const SOCKADDR_IN* In = (const SOCKADDR_IN*)LocalAddress;
        sockaddr_in Host = {};
        Host.sin_family = AF_INET;
        Host.sin_port = In->sin_port;
        Host.sin_addr.s_addr = In->sin_addr.s_addr;
        // Any port: the host picks it at the connect, by the pair of
        // addresses, and may take the port of a closed connection to the
        // same peer again. Picked at the bind, each port stays taken while
        // its last connection waits out TIME_WAIT, and the redirector's one
        // connection per request soon finds none left.
        int Deferred = 1;
        if (In->sin_port == 0 &&
            setsockopt(Sock->Fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &Deferred, sizeof Deferred) != 0)
            Status = WskMapErrno(errno);
        else if (bind(Sock->Fd, (const sockaddr*)&Host, sizeof Host) != 0)
            Status = WskMapErrno(errno);
        else
            Sock->Bound = true;
    }
    return SubmitInstant(Irp, Status, 0);
}

NTSTATUS Connect(PWSK_SOCKET Socket, PSOCKADDR RemoteAddress, ULONG Flags, PIRP Irp)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WskSock* Sock = FromSocket(Socket);
    NTSTATUS Status = STATUS_SUCCESS;
    if (RemoteAddress == NULL || RemoteAddress->sa_family != WSK_AF_INET || Flags != 0)
        Status = STATUS_INVALID_PARAMETER;
    else if (Sock->Fd < 0 || !Sock->Bound || Sock->CloseIrp != NULL)
        Status = STATUS_INVALID_DEVICE_STATE;
    else if (Sock->Connected || Sock->Connecting || Sock->Connects.Head != NULL)
        Status = STATUS_CONNECTION_ACTIVE;
    if (!NT_SUCCESS(Status))
        return SubmitInstant(Irp, Status, 0);
    NTSTATUS Fault = TakeFault(WskTestConnect);
    if (!NT_SUCCESS(Fault))
        return SubmitInstant(Irp, Fault, 0);
    WskOp* Op = NewOp(OpConnect, NULL, 0, 0);
    if (Op == NULL)
        return SubmitInstant(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    const SOCKADDR_IN* In = (const SOCKADDR_IN*)RemoteAddress;
    sockaddr_in Host = {};
    Host.sin_family = AF_INET;
    Host.sin_port = In->sin_port;
    Host.sin_addr.s_addr = In->sin_addr.s_addr;
    if (connect(Sock->Fd, (const sockaddr*)&Host, sizeof Host) != 0 && errno != EINPROGRESS) {
        Status = WskMapErrno(errno);
        delete Op;
        return SubmitInstant(Irp, Status, 0);
    }
    Sock->Connecting = true;
    return Submit(&Sock->Connects, Op, Irp);
}

// The buffer a WSK_BUF describes, or NULL when it cannot be mapped.
PCHAR BufferAddress(PWSK_BUF Buffer)
{
    if (Buffer == NULL || Buffer->Mdl == NULL || Buffer->Offset + Buffer->Length > Buffer->Mdl->ByteCount)
        return NULL;
    PCHAR Base = (PCHAR)MmGetSystemAddressForMdlSafe(Buffer->Mdl, NormalPagePriority);
    return Base != NULL ? Base + Buffer->Offset : NULL;
}

// The checks a send and a receive share; STATUS_PENDING when the transfer
// goes ahead, else the status it completes with at once.
NTSTATUS CheckTransfer(WskSock* Sock, PWSK_BUF Buffer, ULONG Flags, bool IsSend, PCHAR* Address)
{
    *Address = BufferAddress(Buffer);
    if (*Address == NULL || Flags != 0)
        return STATUS_INVALID_PARAMETER;
    if (!Sock->Connected || Sock->CloseIrp != NULL)
        return Sock->Broken ? STATUS_CONNECTION_RESET : STATUS_INVALID_DEVICE_STATE;
    NTSTATUS Fault = TakeFault(IsSend ? WskTestSend : WskTestReceive);
    if (!NT_SUCCESS(Fault))
        return Fault;
    return Buffer->Length == 0 ? STATUS_SUCCESS : STATUS_PENDING;
}

// Sends what the socket takes at once of a send that no other send or
// disconnect waits ahead of, on the asking thread below DISPATCH_LEVEL (so
// that completions never nest): true when that completes it (all of it
// went, or the socket failed), with the request's outcome in *Now; else
// Now->Done bytes went and the rest is left to the event thread. Called
// with the lock held and the request taken.
bool SendAtOnce(WskSock* Sock, WskOp* Now)
{
    if (CancelRequested(Now->Irp)) {
        Now->Status = STATUS_CANCELLED;
        return true;
    }
    ssize_t Sent = send(Sock->Fd, Now->Buffer, Now->Length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    if (Sent < 0) {
        Break(Sock);
        Now->Status = WskMapErrno(errno);
        return true;
    }
    Now->Done = (SIZE_T)Sent;
    Now->Information = Now->Done;
    return Now->Done == Now->Length;
}

NTSTATUS Send(PWSK_SOCKET Socket, PWSK_BUF Buffer, ULONG Flags, PIRP Irp)
{
    std::unique_lock<std::mutex> Guard(Lock);
    WskSock* Sock = FromSocket(Socket);
    PCHAR Address;
    NTSTATUS Status = CheckTransfer(Sock, Buffer, Flags, true, &Address);
    if (Status != STATUS_PENDING)
        return SubmitInstant(Irp, Status, 0);
    SIZE_T Length = Buffer->Length;
    if (ShortSends > 0 && Length > ShortSendBytes)
        Length = ShortSendBytes;
    if (KeGetCurrentIrql() < DISPATCH_LEVEL && Sock->Fd >= 0 && Sock->Sends.Head == NULL &&
        Sock->Disconnects.Head == NULL) {
        if (ShortSends > 0)
            ShortSends--;
        SendRequests++;
        TakeRequest(Irp);
        WskOp Now = {};
        Now.Kind = OpSend;
        Now.Irp = Irp;
        Now.Buffer = Address;
        Now.Length = Length;
        Now.Status = STATUS_SUCCESS;
        WskOp* Op = NULL;
        if (!SendAtOnce(Sock, &Now)) {
            Op = NewOp(OpSend, Address, Length, 0);
            // Without an op, the bytes that went are what the send reports.
            if (Op == NULL && Now.Done == 0)
                Now.Status = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (Op != NULL) {
            Op->Done = Now.Done;
            Enqueue(&Sock->Sends, Op, Irp);
            Wake();
            return STATUS_PENDING;
        }
        if (EventThreadMustLook(Sock))
            Wake();
        Guard.unlock();
        CompleteOp(&Now);
        return STATUS_PENDING;
    }
    WskOp* Op = NewOp(OpSend, Address, Length, 0);
    if (Op == NULL)
        return SubmitInstant(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    if (ShortSends > 0)
        ShortSends--;
    SendRequests++;
    return Submit(&Sock->Sends, Op, Irp);
}

// Data that is there completes the receive before the call returns. At
// DISPATCH_LEVEL (a completion routine or an event callback asking again)
// the receive is queued instead, so that completions never nest.
// The next receive waits, outside the lock, for the condition of
// WskTest_FailNextReceiveWhen, then fails as WskTest_FailNext makes it.
void AwaitReceiveFault()
{
    std::unique_lock<std::mutex> Guard(Lock);
    BOOLEAN (*Ready)(PVOID) = ReceiveFaultReady;
    PVOID Context = ReceiveFaultContext;
    if (Ready == NULL)
        return;
    ReceiveFaultReady = NULL;
    Guard.unlock();
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Ready(Context) && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Guard.lock();
    FaultStatus[WskTestReceive] = ReceiveFaultWhenStatus;
}

NTSTATUS Receive(PWSK_SOCKET Socket, PWSK_BUF Buffer, ULONG Flags, PIRP Irp)
{
    AwaitReceiveFault();
    std::unique_lock<std::mutex> Guard(Lock);
    WskSock* Sock = FromSocket(Socket);
    PCHAR Address;
    NTSTATUS Status = CheckTransfer(Sock, Buffer, Flags, false, &Address);
    if (Status != STATUS_PENDING)
        return SubmitInstant(Irp, Status, 0);
    TakeRequest(Irp);
    if (KeGetCurrentIrql() < DISPATCH_LEVEL && Sock->Receives.Head == NULL && CallerMayTake(Sock)) {
        WskOp Now = {};
        Now.Kind = OpReceive;
        Now.Irp = Irp;
        Now.Buffer = Address;
        Now.Length = Buffer->Length;
        bool Done = true;
        if (CancelRequested(Irp))
            Now.Status = STATUS_CANCELLED;
        else
            Done = TakeData(Sock, &Now);
        if (Done) {
            if (EventThreadMustLook(Sock))
                Wake();
            Guard.unlock();
            HoldEndForDisconnect(Sock, &Now);
            CompleteOp(&Now);
            return STATUS_PENDING;
        }
    }
    WskOp* Op = NewOp(OpReceive, Address, Buffer->Length, 0);
    if (Op == NULL) {
        FinishIrp(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        Wake();
        return STATUS_PENDING;
    }
    Op->Owner = &ThreadToken;
    OwnsReceives = true;
    if (Enqueue(&Sock->Receives, Op, Irp) || EventThreadMustLook(Sock))
        Wake();
    return STATUS_PENDING;
}

NTSTATUS Disconnect(PWSK_SOCKET Socket, PWSK_BUF Buffer, ULONG Flags, PIRP Irp)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WskSock* Sock = FromSocket(Socket);
    if (Buffer != NULL || (Flags & ~WSK_FLAG_ABORTIVE) != 0)
        return SubmitInstant(Irp, STATUS_NOT_SUPPORTED, 0);
    if (!Sock->Connected || Sock->CloseIrp != NULL)
        return SubmitInstant(Irp, STATUS_INVALID_DEVICE_STATE, 0);
    WskOp* Op = NewOp(OpDisconnect, NULL, 0, Flags);
    if (Op == NULL)
        return SubmitInstant(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    return Submit(&Sock->Disconnects, Op, Irp);
}

const WSK_PROVIDER_CONNECTION_DISPATCH ConnectionDispatch = {
    {ControlSocket, CloseSocket}, Bind, Connect, Send, Receive, Disconnect,
};

void EventThread();
bool MayWatch();
ULONG Watch(pollfd* Fds, ULONG Room);
void Serve(pollfd* Fds, ULONG Count);

const DISPATCHER_WAIT_SOURCE WaitSource = {MayWatch, Watch, Serve};

// Called with the lock held, which the thread takes before it reads WakeFd.
NTSTATUS StartEventThread()
{
    if (WakeFd >= 0)
        return STATUS_SUCCESS;
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WakeFd < 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    try {
        std::thread Thread(EventThread);
        EventThreadId = Thread.get_id();
        Thread.detach();
    } catch (const std::exception&) {
        close(WakeFd);
        WakeFd = -1;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Dispatcher_SetWaitSource(&WaitSource);
    return STATUS_SUCCESS;
}

NTSTATUS CreateSocket(PWSK_CLIENT Client, ADDRESS_FAMILY AddressFamily, USHORT SocketType, ULONG Protocol, ULONG Flags,
                      PVOID SocketContext, const VOID* Dispatch, PVOID OwningProcess, PVOID OwningThread,
                      PVOID SecurityDescriptor, PIRP Irp)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WskClientRecord* Record = (WskClientRecord*)Client;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Record == NULL || !Record->Active)
        Status = STATUS_DEVICE_NOT_READY;
    else if (AddressFamily != WSK_AF_INET || SocketType != WSK_SOCK_STREAM || Protocol != WSK_IPPROTO_TCP)
        Status = STATUS_NOT_SUPPORTED;
    else if (Flags != WSK_FLAG_CONNECTION_SOCKET || OwningProcess != NULL || OwningThread != NULL ||
             SecurityDescriptor != NULL)
        Status = STATUS_NOT_SUPPORTED;
    else
        Status = TakeFault(WskTestSocket);
    if (!NT_SUCCESS(Status))
        return SubmitInstant(Irp, Status, 0);
    int Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0)
        return SubmitInstant(Irp, WskMapErrno(errno), 0);
    WskSock* Sock = new (std::nothrow) WskSock{};
    if (Sock == NULL) {
        close(Fd);
        return SubmitInstant(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    Sock->Header.Dispatch = &ConnectionDispatch;
    Sock->Fd = Fd;
    Sock->Context = SocketContext;
    Sock->Client = (const WSK_CLIENT_CONNECTION_DISPATCH*)Dispatch;
    Sock->Next = Sockets;
    Sockets = Sock;
    OpenSockets++;
    return SubmitInstant(Irp, STATUS_SUCCESS, (ULONG_PTR)&Sock->Header);
}

const WSK_PROVIDER_DISPATCH ProviderDispatch = {MAKE_WSK_VERSION(1, 0), 0, CreateSocket};

// ---- The event thread ----

enum CallbackKind { NoCallback, ReceiveCallback, DisconnectCallback };

struct Callback {
    CallbackKind Kind;
    SIZE_T Length;
    ULONG Flags;
};

// The peer has shut its end or the connection failed: a pending error
// breaks it; otherwise the end of the stream is seen once the data before
// it has been read, and until then the socket is not polled for it.
void SeeHangup(WskSock* Sock, short Revents)
{
    if (Revents & POLLERR) {
        NTSTATUS Error = PendingError(Sock->Fd);
        if (!NT_SUCCESS(Error)) {
            Break(Sock);
            return;
        }
    }
    if (QueuedBytes(Sock->Fd) > 0)
        Sock->DataWaiting = true;
    else
        Sock->PeerClosed = true;
}

// Advances what the socket's state allows without blocking; the event
// callback it asks for, if any. Called with the lock held.
Callback Service(WskSock* Sock, short Revents)
{
    Callback Call = {NoCallback, 0, 0};
    if (Sock->Connecting && (Revents & (POLLOUT | POLLERR | POLLHUP))) {
        if (WskOp* Op = Claim(Sock->Connects)) {
            NTSTATUS Status = PendingError(Sock->Fd);
            Sock->Connecting = false;
            if (NT_SUCCESS(Status)) {
                Sock->Connected = true;
                Sock->ReceiveArmed = true;
            } else {
                Reset(Sock, false);
            }
            Finish(Op, Status, 0);
        }
    }
    if (Sock->Fd < 0) {
        FailAll(Sock, Sock->Broken ? STATUS_CONNECTION_RESET : STATUS_CONNECTION_ABORTED);
        return Call;
    }
    while (WskOp* Op = Claim(Sock->Sends)) {
        ssize_t Sent = send(Sock->Fd, Op->Buffer + Op->Done, Op->Length - Op->Done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            Unclaim(Sock->Sends, Op, CancelRoutine);
            break;
        }
        if (Sent < 0) {
            Break(Sock);
            Finish(Op, WskMapErrno(errno), Op->Done);
            continue;
        }
        Op->Done += (SIZE_T)Sent;
        if (Op->Done < Op->Length) {
            Unclaim(Sock->Sends, Op, CancelRoutine);
            break;
        }
        Finish(Op, STATUS_SUCCESS, Op->Done);
    }
    if (Sock->Disconnects.Head != NULL &&
        ((Sock->Disconnects.Head->Flags & WSK_FLAG_ABORTIVE) || Sock->Sends.Head == NULL)) {
        if (WskOp* Op = Claim(Sock->Disconnects)) {
            if (Op->Flags & WSK_FLAG_ABORTIVE) {
                Reset(Sock, true);
                Sock->Broken = true;
                FailAll(Sock, STATUS_CONNECTION_ABORTED);
            } else {
                shutdown(Sock->Fd, SHUT_WR);
                Sock->ShutDown = true;
            }
            if (DisconnectAfterReceive && !(Op->Flags & WSK_FLAG_ABORTIVE) && Sock->Receives.Head != NULL)
                Sock->HeldDisconnect = Op;
            else
                Finish(Op, STATUS_SUCCESS, 0);
            if (Sock->Fd < 0)
                return Call;
        }
    }
    // A receive its owner's wait watches is left to that wait.
    while (Sock->Receives.Head != NULL && !Sock->Receives.Head->Watched) {
        WskOp* Op = Claim(Sock->Receives);
        if (Op == NULL)
            break;
        if (!TakeData(Sock, Op)) {
            Unclaim(Sock->Receives, Op, CancelRoutine);
            break;
        }
        Ready.Push(Op);
    }
    if (!Sock->Connected)
        return Call;
    if ((Revents & (POLLRDHUP | POLLHUP | POLLERR)) && !Sock->PeerClosed && !Sock->Broken)
        SeeHangup(Sock, Revents);
    // Only a registered receive event peeks, and only at data that came.
    if ((Revents & POLLIN) && Sock->Receives.Head == NULL && (Sock->Events & WSK_EVENT_RECEIVE) &&
        Sock->ReceiveArmed && !Sock->PeerClosed && !Sock->Broken) {
        ssize_t Peeked = recv(Sock->Fd, Sock->Indication, IndicationSize, MSG_PEEK | MSG_DONTWAIT);
        if (Peeked > 0)
            return Callback{ReceiveCallback, (SIZE_T)Peeked, 0};
        if (Peeked == 0)
            Sock->PeerClosed = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Break(Sock);
    }
    if (DisconnectDue(Sock)) {
        Sock->DisconnectSignalled = true;
        return Callback{DisconnectCallback, 0, Sock->Broken ? (ULONG)WSK_FLAG_ABORTIVE : 0u};
    }
    return Call;
}

// Runs a callback without the lock and applies its answer.
void RunCallback(std::unique_lock<std::mutex>& Guard, WskSock* Sock, const Callback& Call)
{
    CallbackSock = Sock;
    CallbackEvent = Call.Kind == ReceiveCallback ? WSK_EVENT_RECEIVE : WSK_EVENT_DISCONNECT;
    PVOID Context = Sock->Context;
    const WSK_CLIENT_CONNECTION_DISPATCH* Client = Sock->Client;
    MDL Mdl = {};
    WSK_DATA_INDICATION Indication = {};
    Guard.unlock();
    KIRQL OldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &OldIrql);
    NTSTATUS Status;
    SIZE_T Accepted = 0;
    if (Call.Kind == ReceiveCallback) {
        Mdl.StartVa = Sock->Indication;
        Mdl.ByteCount = (ULONG)Call.Length;
        MmBuildMdlForNonPagedPool(&Mdl);
        Indication.Buffer.Mdl = &Mdl;
        Indication.Buffer.Length = Call.Length;
        Status = Client->WskReceiveEvent(Context, 0, &Indication, Call.Length, &Accepted);
    } else {
        Status = Client->WskDisconnectEvent(Context, Call.Flags);
    }
    KeLowerIrql(OldIrql);
    Guard.lock();
    CallbackSock = NULL;
    CallbackEvent = 0;
    if (Call.Kind != ReceiveCallback)
        return;
    if (Status == STATUS_SUCCESS && Sock->Fd >= 0) {
        // Taken by the client: consume it.
        SIZE_T Left = Call.Length;
        while (Left > 0) {
            ssize_t Read = recv(Sock->Fd, Sock->Indication, Left, MSG_DONTWAIT);
            if (Read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                Break(Sock);
            else if (Read == 0)
                Sock->PeerClosed = true;
            if (Read <= 0)
                break;
            Left -= (SIZE_T)Read;
        }
        Sock->DataWaiting = false;
    } else {
        // The data stays with the socket until the client receives it.
        Sock->ReceiveArmed = false;
    }
}

// With the test switch on, a graceful disconnect completes once no receive
// waits on its connection any more (bounded, should none complete).
void CompleteHeldDisconnect(std::unique_lock<std::mutex>& Guard, WskSock* Sock)
{
    for (int Round = 0; Round < 5000 && Sock->Receives.Head != NULL; Round++) {
        Guard.unlock();
        usleep(1000);
        Guard.lock();
    }
    Finish(Sock->HeldDisconnect, STATUS_SUCCESS, 0);
    Sock->HeldDisconnect = NULL;
}

// Ops first: a close, among the requests without one, completes after what it failed.
void CompleteReady(std::unique_lock<std::mutex>& Guard)
{
    while (Ready.Head != NULL || !IsListEmpty(&ReadyIrps)) {
        OpQueue Batch = Ready;
        Ready = OpQueue{};
        LIST_ENTRY Irps;
        InitializeListHead(&Irps);
        if (!IsListEmpty(&ReadyIrps)) {
            Irps.Flink = ReadyIrps.Flink;
            Irps.Blink = ReadyIrps.Blink;
            Irps.Flink->Blink = &Irps;
            Irps.Blink->Flink = &Irps;
            InitializeListHead(&ReadyIrps);
        }
        Guard.unlock();
        while (WskOp* Op = Batch.Pop()) {
            Op->Irp->IoStatus.Status = Op->Status;
            Op->Irp->IoStatus.Information = Op->Information;
            CompleteAtDispatch(Op->Irp);
            delete Op;
        }
        while (!IsListEmpty(&Irps))
            CompleteAtDispatch(CONTAINING_RECORD(RemoveHeadList(&Irps), IRP, Tail.Overlay.ListEntry));
        Guard.lock();
    }
}

// Closes a socket whose close request has come and whose other requests are
// all gone; true when it was freed.
bool TryClose(WskSock* Sock)
{
    if (std::chrono::steady_clock::now() < Sock->CloseDue)
        return false;
    if (!FailAll(Sock, STATUS_CANCELLED) || Sock->Watchers > 0)
        return false;
    // Closing a connection that was never disconnected resets it.
    Reset(Sock, Sock->Connected && !Sock->ShutDown && !Sock->Broken);
    for (WskSock** Link = &Sockets; *Link != NULL; Link = &(*Link)->Next) {
        if (*Link == Sock) {
            *Link = Sock->Next;
            break;
        }
    }
    OpenSockets--;
    FinishIrp(Sock->CloseIrp, STATUS_SUCCESS, 0);
    if (Sock->Indication != NULL)
        ExFreePoolWithTag(Sock->Indication, IndicationTag);
    delete Sock;
    return true;
}

void EventThread()
{
    pollfd* Fds = NULL;
    WskSock** Owners = NULL;
    SIZE_T Capacity = 0;
    std::unique_lock<std::mutex> Guard(Lock);
    for (;;) {
        CompleteReady(Guard);
        SIZE_T Count = 1;
        for (WskSock* Sock = Sockets; Sock != NULL; Sock = Sock->Next)
            Count++;
        if (Count > Capacity) {
            Capacity = Count * 2;
            Fds = (pollfd*)realloc(Fds, Capacity * sizeof(pollfd));
            Owners = (WskSock**)realloc(Owners, Capacity * sizeof(WskSock*));
            NT_ASSERT(Fds != NULL && Owners != NULL);
        }
        Fds[0] = {WakeFd, POLLIN, 0};
        Owners[0] = NULL;
        SIZE_T Used = 1;
        int PollMs = -1;
        for (WskSock* Sock = Sockets; Sock != NULL; Sock = Sock->Next) {
            // A close held back by the test switch is looked at again soon.
            if (Sock->CloseIrp != NULL && std::chrono::steady_clock::now() < Sock->CloseDue)
                PollMs = 1;
            short Events = Interest(Sock);
            Sock->Polled = Events;
            Fds[Used] = {Events != 0 ? Sock->Fd : -1, Events, 0};
            Owners[Used++] = Sock;
        }
        Guard.unlock();
        poll(Fds, Used, PollMs);
        if (Fds[0].revents & POLLIN) {
            uint64_t Value;
            ssize_t Read = read(WakeFd, &Value, sizeof Value);
            (void)Read;
        }
        Guard.lock();
        // Sockets are only ever freed on this thread, so the owners stay valid.
        for (SIZE_T i = 1; i < Used; i++) {
            WskSock* Sock = Owners[i];
            if (Sock->CloseIrp != NULL) {
                TryClose(Sock);
                continue;
            }
            Callback Call = Service(Sock, Fds[i].revents);
            if (Call.Kind == DisconnectCallback && EndAfterDisconnect) {
                RunCallback(Guard, Sock, Call);
                CompleteReady(Guard);
            } else if (Call.Kind != NoCallback) {
                CompleteReady(Guard);
                RunCallback(Guard, Sock, Call);
            }
            if (Sock->HeldDisconnect != NULL)
                CompleteHeldDisconnect(Guard, Sock);
        }
    }
}

// ---- Receives served by their owner's waits ----

bool MayWatch() { return OwnsReceives; }

// Watches the sockets where a receive of this thread is next in line.
ULONG Watch(pollfd* Fds, ULONG Room)
{
    std::lock_guard<std::mutex> Guard(Lock);
    ULONG Count = 0;
    bool Owns = false;
    for (WskSock* Sock = Sockets; Sock != NULL; Sock = Sock->Next) {
        for (WskOp* Op = Sock->Receives.Head; Op != NULL; Op = Op->Next)
            Owns = Owns || Op->Owner == &ThreadToken;
        WskOp* Head = Sock->Receives.Head;
        if (Head == NULL || Head->Owner != &ThreadToken || Sock->Fd < 0 || !CallerMayTake(Sock) || Count == Room)
            continue;
        NT_ASSERT(!Head->Watched);
        Head->Watched = true;
        Sock->Watchers++;
        Fds[Count] = {Sock->Fd, POLLIN, 0};
        WatchedSockets[Count++] = Sock;
    }
    OwnsReceives = Owns;
    return Count;
}

// Takes the data that came for the watched receives and completes them; a
// receive still without data goes back to the event thread.
void Serve(pollfd* Fds, ULONG Count)
{
    OpQueue Done;
    WskSock* DoneSockets[DispatcherWatchRoom];
    ULONG DoneCount = 0;
    bool Look = false;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        for (ULONG i = 0; i < Count; i++) {
            WskSock* Sock = WatchedSockets[i];
            Sock->Watchers--;
            WskOp* Op = Sock->Receives.Head;
            if (Op != NULL && Op->Watched && Op->Owner == &ThreadToken) {
                Op->Watched = false;
                if (Fds[i].revents != 0 && CallerMayTake(Sock) && Claim(Sock->Receives) == Op) {
                    if (TakeData(Sock, Op)) {
                        Done.Push(Op);
                        DoneSockets[DoneCount++] = Sock;
                    } else {
                        Look = Unclaim(Sock->Receives, Op, CancelRoutine) || Look;
                    }
                }
            }
            Look = EventThreadMustLook(Sock) || Look;
        }
    }
    if (Look)
        Wake();
    for (ULONG i = 0; WskOp* Op = Done.Pop(); i++) {
        HoldEndForDisconnect(DoneSockets[i], Op);
        CompleteOp(Op);
        delete Op;
    }
}

void ResetWsk()
{
    std::lock_guard<std::mutex> Guard(Lock);
    for (NTSTATUS& Status : FaultStatus)
        Status = STATUS_SUCCESS;
    ReceiveFaultReady = NULL;
    ShortSends = 0;
    ShortSendBytes = 0;
    SendRequests = 0;
    EndAfterDisconnect = false;
    DisconnectAfterReceive = false;
    CloseDelayMs = 0;
}

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetWsk); }
} RegisterResetAtLoad;

}

NTSTATUS WskMapErrno(int Error)
{
    switch (Error) {
    case ECONNREFUSED: return STATUS_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE: return STATUS_CONNECTION_RESET;
    case ECONNABORTED: return STATUS_CONNECTION_ABORTED;
    case ETIMEDOUT: return STATUS_IO_TIMEOUT;
    case EHOSTUNREACH:
    case EHOSTDOWN: return STATUS_HOST_UNREACHABLE;
    case ENETUNREACH:
    case ENETDOWN: return STATUS_NETWORK_UNREACHABLE;
    case EADDRINUSE: return STATUS_ADDRESS_ALREADY_EXISTS;
    case EADDRNOTAVAIL: return STATUS_INVALID_ADDRESS_COMPONENT;
    case EISCONN:
    case EALREADY: return STATUS_CONNECTION_ACTIVE;
    case ENOTCONN: return STATUS_INVALID_DEVICE_STATE;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE: return STATUS_INSUFFICIENT_RESOURCES;
    case EINVAL: return STATUS_INVALID_PARAMETER;
    case EACCES:
    case EPERM: return STATUS_ACCESS_DENIED;
    default: return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS WskRegister(PWSK_CLIENT_NPI WskClientNpi, PWSK_REGISTRATION WskRegistration)
{
    if (WskClientNpi == NULL || WskClientNpi->Dispatch == NULL || WskRegistration == NULL)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> Guard(Lock);
    NTSTATUS Status = TakeFault(WskTestRegister);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = StartEventThread();
    if (!NT_SUCCESS(Status))
        return Status;
    WskClientRecord* Record = new (std::nothrow) WskClientRecord{1, 0};
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    WskRegistration->ReservedRegistrationState = 1;
    WskRegistration->ReservedRegistrationContext = Record;
    return STATUS_SUCCESS;
}

NTSTATUS WskCaptureProviderNPI(PWSK_REGISTRATION WskRegistration, ULONG WaitTimeout, PWSK_PROVIDER_NPI WskProviderNpi)
{
    UNREFERENCED_PARAMETER(WaitTimeout);
    std::lock_guard<std::mutex> Guard(Lock);
    WskClientRecord* Record = (WskClientRecord*)WskRegistration->ReservedRegistrationContext;
    if (Record == NULL || !Record->Active)
        return STATUS_DEVICE_NOT_READY;
    Record->Captures++;
    WskProviderNpi->Client = Record;
    WskProviderNpi->Dispatch = &ProviderDispatch;
    return STATUS_SUCCESS;
}

void WskReleaseProviderNPI(PWSK_REGISTRATION WskRegistration)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WskClientRecord* Record = (WskClientRecord*)WskRegistration->ReservedRegistrationContext;
    NT_ASSERT(Record != NULL && Record->Captures > 0);
    Record->Captures--;
}

void WskDeregister(PWSK_REGISTRATION WskRegistration)
{
    std::unique_lock<std::mutex> Guard(Lock);
    WskClientRecord* Record = (WskClientRecord*)WskRegistration->ReservedRegistrationContext;
    if (Record == NULL)
        return;
    Record->Active = 0;
    while (Record->Captures > 0) {
        Guard.unlock();
        usleep(1000);
        Guard.lock();
    }
    delete Record;
    WskRegistration->ReservedRegistrationContext = NULL;
    WskRegistration->ReservedRegistrationState = 0;
}

void WskTest_FailNext(WSKTEST_OPERATION Operation, NTSTATUS Status)
{
    std::lock_guard<std::mutex> Guard(Lock);
    NT_ASSERT(Operation >= 0 && Operation < WskTestOperationCount);
    FaultStatus[Operation] = Status;
    if (Operation == WskTestReceive)
        ReceiveFaultReady = NULL;
}

void WskTest_FailNextReceiveWhen(NTSTATUS Status, BOOLEAN (*Ready)(PVOID Context), PVOID Context)
{
    std::lock_guard<std::mutex> Guard(Lock);
    NT_ASSERT(!NT_SUCCESS(Status) && Ready != NULL);
    ReceiveFaultWhenStatus = Status;
    ReceiveFaultReady = Ready;
    ReceiveFaultContext = Context;
}

void WskTest_ShortenSends(ULONG Count, ULONG MaxBytes)
{
    std::lock_guard<std::mutex> Guard(Lock);
    NT_ASSERT(Count == 0 || MaxBytes > 0);
    ShortSends = Count;
    ShortSendBytes = MaxBytes;
}

void WskTest_EndAfterDisconnect(BOOLEAN On)
{
    std::lock_guard<std::mutex> Guard(Lock);
    EndAfterDisconnect = On != FALSE;
}

void WskTest_DisconnectAfterReceive(BOOLEAN On)
{
    std::lock_guard<std::mutex> Guard(Lock);
    DisconnectAfterReceive = On != FALSE;
}

void WskTest_DelayCloses(ULONG Milliseconds)
{
    std::lock_guard<std::mutex> Guard(Lock);
    CloseDelayMs = Milliseconds;
}

ULONG WskTest_OpenSockets()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return (ULONG)OpenSockets;
}

ULONG WskTest_SendRequests()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return SendRequests;
}

namespace {
template <typename Condition>
BOOLEAN WaitOnSocket(ULONG Milliseconds, Condition Holds)
{
    auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            if (Holds())
                return TRUE;
        }
        if (std::chrono::steady_clock::now() >= Until)
            return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

BOOLEAN WskTest_WaitForReceive(PVOID Socket, BOOLEAN Watched, ULONG Milliseconds)
{
    WskSock* Sock = FromSocket((PWSK_SOCKET)Socket);
    return WaitOnSocket(Milliseconds, [Sock, Watched] {
        return Sock->Receives.Head != NULL && (!Watched || Sock->Receives.Head->Watched);
    });
}

BOOLEAN WskTest_WaitForData(PVOID Socket, ULONG Bytes, ULONG Milliseconds)
{
    WskSock* Sock = FromSocket((PWSK_SOCKET)Socket);
    return WaitOnSocket(Milliseconds, [Sock, Bytes] { return Sock->Fd >= 0 && QueuedBytes(Sock->Fd) >= (int)Bytes; });
}

USHORT WskTest_LocalPort(PVOID Socket)
{
    std::lock_guard<std::mutex> Guard(Lock);
    sockaddr_in Local = {};
    socklen_t Size = sizeof Local;
    if (getsockname(FromSocket((PWSK_SOCKET)Socket)->Fd, (sockaddr*)&Local, &Size) != 0)
        return 0;
    return Local.sin_port;
}
