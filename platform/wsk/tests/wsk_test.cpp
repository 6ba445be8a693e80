// The WSK provider driven with request blocks, as a driver drives it, and
// the request-block and memory-list routines underneath.
#include "wsk/wsk.h"
#include "wsk/wsktest.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One request block with the event and the results its completion routine fills in. KeepIrp holds
// a pointer to it, so it must stay where it is until the completion has run. Prepare does not
// reset Calls, which therefore counts over every reuse of the block.
struct Request {
    PIRP Irp;
    KEVENT Done;
    NTSTATUS Status;
    ULONG_PTR Information;
    KIRQL Irql;
    std::thread::id Thread;    // that ran the completion routine
    int Calls;
};

// Completion routine of the single requests: it copies the outcome out of the block and records
// the level and thread it ran on.
NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP Irp, PVOID Context)
{
    Request* r = (Request*)Context;
    r->Status = Irp->IoStatus.Status;
    r->Information = Irp->IoStatus.Information;
    r->Irql = KeGetCurrentIrql();
    r->Thread = std::this_thread::get_id();
    r->Calls++;
    // Signalled after all fields are written, because the waiter may read them or reuse the block
    // as soon as it wakes.
    KeSetEvent(&r->Done, IO_NO_INCREMENT, FALSE);
    // This status stops the completion walk, so the block stays with the test, which reuses or
    // frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Makes the block ready for one more request, allocating it at first use. It is needed before each
// request, because reusing a block drops its completion routine, and it must not run while the
// block's last request is outstanding.
void Prepare(Request* r)
{
    if (r->Irp == NULL)
        r->Irp = IoAllocateIrp(1, FALSE);
    else
        IoReuseIrp(r->Irp, STATUS_UNSUCCESSFUL);
    // A synchronization event lets one wait through and resets itself; initialising it again also
    // drops a signal that nobody waited for.
    KeInitializeEvent(&r->Done, SynchronizationEvent, FALSE);
    r->Status = STATUS_PENDING;
    IoSetCompletionRoutine(r->Irp, KeepIrp, r, TRUE, TRUE, TRUE);
}

// Answer is what the provider call returned and must be STATUS_PENDING; the result is the status
// the completion recorded. After STATUS_TIMEOUT the request is normally still outstanding, so the
// caller has to cancel it or wait on Done again before the block is reused.
NTSTATUS Wait(Request* r, NTSTATUS Answer, LONGLONG Ms = 2000)
{
    EXPECT_EQ(Answer, STATUS_PENDING);
    LARGE_INTEGER Timeout;
    // A negative time is relative and counts units of 100 ns: 2000 ms becomes -20000000.
    Timeout.QuadPart = -Ms * 10000;
    if (KeWaitForSingleObject(&r->Done, Executive, KernelMode, FALSE, &Timeout) == STATUS_TIMEOUT)
        return STATUS_TIMEOUT;
    return r->Status;
}

// What the client callbacks saw, with the switches that steer them. The fixture passes its one
// instance as the context of its sockets, and both callbacks set the same Signal, so a test tells
// them apart by the counters.
struct Events {
    int Receives = 0;
    SIZE_T Indicated = 0;
    std::string Seen;
    // Declines indicated data by default, which leaves it in the socket for a later receive.
    NTSTATUS Answer = STATUS_DATA_NOT_ACCEPTED;
    int Disconnects = 0;
    ULONG DisconnectFlags = 0;
    KIRQL Irql = PASSIVE_LEVEL;
    KEVENT Signal;
    // When set, the disconnect callback stays running until it is cleared.
    std::atomic<bool> Hold = false;
    std::atomic<bool> InDisconnect = false;
};

// Keeps a copy of the indicated bytes and answers as the test has chosen. Seen is replaced and not
// appended to, so a test compares it with the latest indication alone.
NTSTATUS OnReceive(PVOID Context, ULONG, PWSK_DATA_INDICATION Indication, SIZE_T BytesIndicated, SIZE_T*)
{
    Events* e = (Events*)Context;
    e->Receives++;
    e->Indicated = BytesIndicated;
    e->Irql = KeGetCurrentIrql();
    PCHAR Data = (PCHAR)MmGetSystemAddressForMdlSafe(Indication->Buffer.Mdl, NormalPagePriority);
    // The data starts Offset bytes into the memory list, not necessarily at its first byte.
    e->Seen.assign(Data + Indication->Buffer.Offset, Indication->Buffer.Length);
    KeSetEvent(&e->Signal, IO_NO_INCREMENT, FALSE);
    return e->Answer;
}

// InDisconnect is true for as long as the callback is held, so a test can act while it is certain
// to be running. Signal is set only after the hold has ended.
NTSTATUS OnDisconnect(PVOID Context, ULONG Flags)
{
    Events* e = (Events*)Context;
    e->Disconnects++;
    e->DisconnectFlags = Flags;
    e->InDisconnect = true;
    while (e->Hold)
        std::this_thread::yield();
    e->InDisconnect = false;
    KeSetEvent(&e->Signal, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

// Entries are in the order receive, disconnect, send backlog; the last is not used. A test
// switches the first two on with SetEvents.
const WSK_CLIENT_CONNECTION_DISPATCH ClientEvents = {OnReceive, OnDisconnect, NULL};
const WSK_CLIENT_DISPATCH ClientDispatch = {MAKE_WSK_VERSION(1, 0), 0, NULL};

// Fixture that registers a client, captures the provider and checks that the test leaves no socket
// open. The member r serves steps done one after another; a test that leaves a request outstanding
// while it makes others needs a Request of its own, since every helper that uses r prepares it
// afresh.
class WskTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        KeInitializeEvent(&Seen.Signal, SynchronizationEvent, FALSE);
        ASSERT_EQ(WskRegister(&Npi, &Registration), STATUS_SUCCESS);
        ASSERT_EQ(WskCaptureProviderNPI(&Registration, WSK_INFINITE_WAIT, &Provider), STATUS_SUCCESS);
        // Taken before the test makes a socket, so that TearDown compares against this count and
        // not against zero.
        Open = WskTest_OpenSockets();
    }

    void TearDown() override
    {
        // Closes the peers still listed; a test that closes one itself must take it out of Peers
        // first.
        for (LONG Peer : Peers)
            WskTestPeer_Close(Peer, FALSE);
        if (Listener != NULL)
            WskTestListener_Stop(Listener);
        if (r.Irp != NULL)
            IoFreeIrp(r.Irp);
        // Fails when a test has not closed its sockets, as nothing here closes them for it.
        EXPECT_EQ(WskTest_OpenSockets(), Open);
        // The release undoes the capture and has to come first: in WSK a deregistration waits for
        // captured interfaces to be released.
        WskReleaseProviderNPI(&Registration);
        WskDeregister(&Registration);
        PlvRootTest::TearDown();
    }

    const WSK_PROVIDER_CONNECTION_DISPATCH* Table(PWSK_SOCKET s)
    {
        // The cast holds because MakeSocket creates connection sockets, whose Dispatch is the
        // connection table.
        return (const WSK_PROVIDER_CONNECTION_DISPATCH*)s->Dispatch;
    }

    // Creates an unbound connection socket with Seen as its callback context. The socket itself
    // comes back in the Information field of the completed request.
    PWSK_SOCKET MakeSocket()
    {
        Prepare(&r);
        NTSTATUS Status = Wait(&r, Provider.Dispatch->WskSocket(Provider.Client, WSK_AF_INET, WSK_SOCK_STREAM,
                                                                WSK_IPPROTO_TCP, WSK_FLAG_CONNECTION_SOCKET, &Seen,
                                                                &ClientEvents, NULL, NULL, NULL, r.Irp));
        EXPECT_EQ(Status, STATUS_SUCCESS);
        return (PWSK_SOCKET)r.Information;
    }

    SOCKADDR_IN Loopback(USHORT Port)
    {
        SOCKADDR_IN In = {};
        In.sin_family = WSK_AF_INET;
        // Stored unchanged, so Port must already be in the byte order that sin_port takes.
        In.sin_port = Port;
        In.sin_addr.s_addr = WskTest_LoopbackAddress();
        return In;
    }

    // Binds to any address and port, as WSK requires before a connect, then connects over
    // loopback. It returns the failure of the bind or else the outcome of the connect; r holds the
    // details of the last request made.
    NTSTATUS BindAndConnect(PWSK_SOCKET s, USHORT Port)
    {
        SOCKADDR_IN Any = {};
        Any.sin_family = WSK_AF_INET;
        Prepare(&r);
        NTSTATUS Status = Wait(&r, Table(s)->WskBind(s, (PSOCKADDR)&Any, 0, r.Irp));
        if (Status != STATUS_SUCCESS)
            return Status;
        SOCKADDR_IN Remote = Loopback(Port);
        Prepare(&r);
        return Wait(&r, Table(s)->WskConnect(s, (PSOCKADDR)&Remote, 0, r.Irp));
    }

    // Gives a connected socket and its accepted peer, starting the ordinary listener at first use
    // and keeping it for later calls. The connect can complete before the accept because the
    // listener queues the connection.
    PWSK_SOCKET ConnectedSocket(LONG* Peer)
    {
        if (Listener == NULL)
            Listener = WskTestListener_Start(FALSE);
        PWSK_SOCKET s = MakeSocket();
        EXPECT_EQ(BindAndConnect(s, WskTestListener_Port(Listener)), STATUS_SUCCESS);
        *Peer = WskTestListener_Accept(Listener, 2000);
        EXPECT_GE(*Peer, 0);
        Peers.push_back(*Peer);
        return s;
    }

    // Switches the events in Mask on, or off when WSK_EVENT_DISABLE is added. No request block is
    // passed, so the returned status is already the final outcome.
    NTSTATUS SetEvents(PWSK_SOCKET s, ULONG Mask)
    {
        WSK_EVENT_CALLBACK_CONTROL Control = {&NPI_WSK_INTERFACE_ID, Mask};
        return Table(s)->Basic.WskControlSocket(s, WskSetOption, SO_WSK_EVENT_CALLBACK, WSK_SOL_SOCKET,
                                                sizeof Control, &Control, 0, NULL, NULL, NULL);
    }

    // Prepares q, asks for up to Length bytes and waits at most Ms milliseconds. The number of
    // bytes received is in q->Information, and may be less than Length.
    NTSTATUS Receive(PWSK_SOCKET s, PCHAR Buffer, ULONG Length, Request* q, LONGLONG Ms = 2000)
    {
        PMDL Mdl = IoAllocateMdl(Buffer, Length, FALSE, FALSE, NULL);
        MmBuildMdlForNonPagedPool(Mdl);
        WSK_BUF Buf = {Mdl, 0, Length};
        Prepare(q);
        NTSTATUS Status = Wait(q, Table(s)->WskReceive(s, &Buf, 0, q->Irp), Ms);
        IoFreeMdl(Mdl);
        return Status;
    }

    // Hands a receive over without waiting for it; its list stays with Mdl.
    NTSTATUS StartReceive(PWSK_SOCKET s, PCHAR Buffer, ULONG Length, Request* q, PMDL* Mdl)
    {
        *Mdl = IoAllocateMdl(Buffer, Length, FALSE, FALSE, NULL);
        MmBuildMdlForNonPagedPool(*Mdl);
        WSK_BUF Buf = {*Mdl, 0, Length};
        // Unlike Receive, this expects q to be prepared already, and the caller frees the list
        // after the completion.
        return Table(s)->WskReceive(s, &Buf, 0, q->Irp);
    }

    // Sends the text without its terminator and waits for the outcome; the number of bytes that
    // went out is in r.Information.
    NTSTATUS Send(PWSK_SOCKET s, const char* Text)
    {
        ULONG Length = (ULONG)strlen(Text);
        PMDL Mdl = IoAllocateMdl((PVOID)Text, Length, FALSE, FALSE, NULL);
        MmBuildMdlForNonPagedPool(Mdl);
        WSK_BUF Buf = {Mdl, 0, Length};
        Prepare(&r);
        NTSTATUS Status = Wait(&r, Table(s)->WskSend(s, &Buf, 0, r.Irp));
        IoFreeMdl(Mdl);
        return Status;
    }

    // Waits until the close has completed, after which s must not be used. It takes r, so no
    // request on r may be outstanding.
    void Close(PWSK_SOCKET s)
    {
        Prepare(&r);
        EXPECT_EQ(Wait(&r, Table(s)->Basic.WskCloseSocket(s, r.Irp)), STATUS_SUCCESS);
    }

    // Takes one callback signal. The event holds at most one, so two callbacks before a wait let
    // only one wait through.
    NTSTATUS WaitSignal(LONGLONG Ms)
    {
        LARGE_INTEGER Timeout;
        Timeout.QuadPart = -Ms * 10000;
        return KeWaitForSingleObject(&Seen.Signal, Executive, KernelMode, FALSE, &Timeout);
    }

    WSK_CLIENT_NPI Npi = {NULL, &ClientDispatch};
    WSK_REGISTRATION Registration = {};
    WSK_PROVIDER_NPI Provider = {};
    // Zeroed so that the first Prepare finds no block and allocates one.
    Request r = {};
    Events Seen;
    WskTestListener* Listener = NULL;
    std::vector<LONG> Peers;
    ULONG Open = 0;
};

TEST(IoRequest, CompletionWalkAndReuse)
{
    Request q = {};
    Prepare(&q);
    // A block with one stack location starts at 2, one past its last; moving to the next location
    // makes that 1, and completion walks back up.
    EXPECT_EQ(q.Irp->CurrentLocation, 2);
    PIO_STACK_LOCATION Next = IoGetNextIrpStackLocation(q.Irp);
    EXPECT_EQ(Next->CompletionRoutine, KeepIrp);
    EXPECT_EQ(Next->Control, SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL);

    // A provider takes the block and completes it.
    IoSetNextIrpStackLocation(q.Irp);
    q.Irp->IoStatus.Status = STATUS_CONNECTION_REFUSED;
    q.Irp->IoStatus.Information = 7;
    IoCompleteRequest(q.Irp, IO_NO_INCREMENT);
    EXPECT_EQ(q.Calls, 1);
    EXPECT_EQ(q.Status, STATUS_CONNECTION_REFUSED);
    EXPECT_EQ(q.Information, 7u);

    // Kept by the routine, the block is ready for the next request.
    IoReuseIrp(q.Irp, STATUS_SUCCESS);
    // Reuse puts the location back to 2, clears Information and removes the routine, which is why
    // Prepare sets the routine again.
    EXPECT_EQ(q.Irp->CurrentLocation, 2);
    EXPECT_EQ(q.Irp->IoStatus.Information, 0u);
    EXPECT_EQ(IoGetNextIrpStackLocation(q.Irp)->CompletionRoutine, nullptr);

    // Without a cancel routine nothing is called.
    EXPECT_FALSE(IoCancelIrp(q.Irp));
    // FALSE only says that no cancel routine ran; the mark stays on the block, and whoever handles
    // it next can see it.
    EXPECT_TRUE(q.Irp->Cancel);
    IoFreeIrp(q.Irp);

    // Makes the next allocation fail, which must come back as a null block.
    NtTest_FailAllocations(1);
    EXPECT_EQ(IoAllocateIrp(1, FALSE), nullptr);
}

// Sets the owner's routine for one kind of outcome, completes the block with a status and counts
// whether the routine ran. Two stack locations are used so that a lower provider's routine can
// stop the walk first.
TEST(IoRequest, RoutineOnlyForWantedOutcome)
{
    // Success, Error and Cancel are the outcomes the owner asks for; Calls is how often its
    // routine should then run. In the last row the owner asks for errors only, and a cancelled
    // block must not count as one.
    struct Case {
        BOOLEAN Success, Error, Cancel;
        NTSTATUS Status;
        bool MarkCancel;
        int Calls;
    } Cases[] = {
        {TRUE, FALSE, FALSE, STATUS_SUCCESS, false, 1},        {FALSE, TRUE, FALSE, STATUS_SUCCESS, false, 0},
        {FALSE, TRUE, FALSE, STATUS_IO_TIMEOUT, false, 1},     {TRUE, FALSE, FALSE, STATUS_IO_TIMEOUT, false, 0},
        {FALSE, FALSE, TRUE, STATUS_CANCELLED, true, 1},       {FALSE, TRUE, FALSE, STATUS_CANCELLED, true, 0},
    };
    for (const Case& c : Cases) {
        Request q = {};
        q.Irp = IoAllocateIrp(2, FALSE);
        KeInitializeEvent(&q.Done, SynchronizationEvent, FALSE);
        IoSetCompletionRoutine(q.Irp, KeepIrp, &q, c.Success, c.Error, c.Cancel);
        IoSetNextIrpStackLocation(q.Irp);
        // A lower provider's location that keeps the block on every outcome.
        IoSetCompletionRoutine(q.Irp, KeepIrp, &q, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(q.Irp);
        // The mark is set before the completion, so the walk sees a cancelled block; with no
        // cancel routine the call answers FALSE.
        if (c.MarkCancel) {
            EXPECT_FALSE(IoCancelIrp(q.Irp));
        }
        q.Irp->IoStatus.Status = c.Status;
        IoCompleteRequest(q.Irp, IO_NO_INCREMENT);
        // The lower routine kept it; let the walk go on to the owner's.
        EXPECT_EQ(q.Calls, 1);
        // The second completion resumes above the location where the lower routine stopped the
        // walk.
        IoCompleteRequest(q.Irp, IO_NO_INCREMENT);
        EXPECT_EQ(q.Calls, 1 + c.Calls) << std::hex << c.Status;
        // Only a walk stopped by the owner's routine leaves the block to the test; a walk that ran
        // to its end has finished with it, and freeing it here would free it twice.
        if (c.Calls == 1)
            IoFreeIrp(q.Irp);
    }
}

TEST(IoRequest, MemoryListsMapTheirBuffer)
{
    char Buffer[32];
    PMDL Mdl = IoAllocateMdl(Buffer, sizeof Buffer, FALSE, FALSE, NULL);
    ASSERT_NE(Mdl, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(Mdl), sizeof Buffer);
    // A new list only describes the buffer; it has no system address until its pages are locked or
    // it is built for nonpaged memory.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(Mdl, NormalPagePriority), nullptr);
    MmProbeAndLockPages(Mdl, KernelMode, IoWriteAccess);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(Mdl, NormalPagePriority), Buffer);
    EXPECT_TRUE(Mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    MmUnlockPages(Mdl);
    IoFreeMdl(Mdl);

    // The second way to map a list, with no lock to undo. Starting 4 bytes into the buffer shows
    // that the mapped address keeps the offset.
    Mdl = IoAllocateMdl(Buffer + 4, 8, FALSE, FALSE, NULL);
    MmBuildMdlForNonPagedPool(Mdl);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(Mdl, NormalPagePriority), Buffer + 4);
    IoFreeMdl(Mdl);
}

TEST_F(WskTest, RegistrationAndCapture)
{
    // A second registration beside the fixture's, so that it can be removed while the first stays
    // in use.
    WSK_REGISTRATION Other = {};
    ASSERT_EQ(WskRegister(&Npi, &Other), STATUS_SUCCESS);
    WSK_PROVIDER_NPI Captured;
    ASSERT_EQ(WskCaptureProviderNPI(&Other, WSK_INFINITE_WAIT, &Captured), STATUS_SUCCESS);
    EXPECT_EQ(Captured.Dispatch->Version, MAKE_WSK_VERSION(1, 0));
    WskReleaseProviderNPI(&Other);
    WskDeregister(&Other);
    // Even with an infinite wait, a capture on a removed registration must fail at once and not
    // block.
    EXPECT_EQ(WskCaptureProviderNPI(&Other, WSK_INFINITE_WAIT, &Captured), STATUS_DEVICE_NOT_READY);

    // A registration that failed must behave as if it had never been made, so the capture after it
    // is refused and there is nothing to deregister.
    WskTest_FailNext(WskTestRegister, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(WskRegister(&Npi, &Other), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(WskCaptureProviderNPI(&Other, WSK_INFINITE_WAIT, &Captured), STATUS_DEVICE_NOT_READY);
}

TEST_F(WskTest, OnlyTcpConnectionSockets)
{
    // Each row leaves the supported combination in one respect: the family, the type with its
    // protocol, or the kind of socket.
    struct Case {
        USHORT Family, Type;
        ULONG Protocol, Flags;
    } Cases[] = {
        {23, WSK_SOCK_STREAM, WSK_IPPROTO_TCP, WSK_FLAG_CONNECTION_SOCKET},
        {WSK_AF_INET, 2, 17, WSK_FLAG_CONNECTION_SOCKET},
        {WSK_AF_INET, WSK_SOCK_STREAM, WSK_IPPROTO_TCP, WSK_FLAG_LISTEN_SOCKET},
    };
    for (const Case& c : Cases) {
        Prepare(&r);
        // The refusal comes through the request block: the call itself answers STATUS_PENDING, and
        // the completion carries STATUS_NOT_SUPPORTED.
        EXPECT_EQ(Wait(&r, Provider.Dispatch->WskSocket(Provider.Client, c.Family, c.Type, c.Protocol, c.Flags, NULL,
                                                        &ClientEvents, NULL, NULL, NULL, r.Irp)),
                  STATUS_NOT_SUPPORTED);
        EXPECT_EQ(r.Irql, DISPATCH_LEVEL);
    }
}

TEST_F(WskTest, RequestsCompleteAtDispatchLevel)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    // r still holds the connect, the last request that ConnectedSocket made.
    EXPECT_EQ(r.Irql, DISPATCH_LEVEL);
    // The raised level lasts only for the completion routine; the asking thread is back at its own
    // level.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(Send(s, "ping"), STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 4u);
    char Buffer[8] = {};
    EXPECT_EQ(WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 2000), 4);
    SOCKADDR_IN Remote = Loopback(WskTestListener_Port(Listener));
    Prepare(&r);
    // A second connect on a connected socket is refused through its completion.
    EXPECT_EQ(Wait(&r, Table(s)->WskConnect(s, (PSOCKADDR)&Remote, 0, r.Irp)), STATUS_CONNECTION_ACTIVE);
    Close(s);
}

TEST_F(WskTest, CancelledReceiveCompletesCancelled)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    char Buffer[8];
    Request q = {};
    // The peer has sent nothing, so the 200 ms run out and the receive stays outstanding for the
    // cancel below.
    EXPECT_EQ(Receive(s, Buffer, sizeof Buffer, &q, 200), STATUS_TIMEOUT);
    // The event thread may hold the receive claimed at this moment, without
    // a cancel routine (IoCancelIrp then answers FALSE); it sees the cancel
    // when it puts the receive back, so only the outcome is certain.
    IoCancelIrp(q.Irp);
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = -20000000;
    // Waits up to two seconds on the same event, because the first wait timed out without taking a
    // signal.
    ASSERT_EQ(KeWaitForSingleObject(&q.Done, Executive, KernelMode, FALSE, &Timeout), STATUS_SUCCESS);
    EXPECT_EQ(q.Status, STATUS_CANCELLED);
    EXPECT_EQ(q.Calls, 1);
    // A block already cancelled before it is handed over never waits.
    Prepare(&q);
    // Marks the prepared block before any provider has it, so there is no cancel routine to call.
    EXPECT_FALSE(IoCancelIrp(q.Irp));
    PMDL Mdl = IoAllocateMdl(Buffer, sizeof Buffer, FALSE, FALSE, NULL);
    MmBuildMdlForNonPagedPool(Mdl);
    WSK_BUF Buf = {Mdl, 0, sizeof Buffer};
    // The call still answers STATUS_PENDING; the cancelled outcome arrives by the completion, as
    // for any other receive.
    EXPECT_EQ(Wait(&q, Table(s)->WskReceive(s, &Buf, 0, q.Irp)), STATUS_CANCELLED);
    IoFreeMdl(Mdl);
    // The socket still works.
    ASSERT_TRUE(WskTestPeer_Send(Peer, "ok", 2));
    EXPECT_EQ(Receive(s, Buffer, sizeof Buffer, &q), STATUS_SUCCESS);
    // Both bytes arrive, so the cancelled receives took nothing from the stream.
    EXPECT_EQ(q.Information, 2u);
    IoFreeIrp(q.Irp);
    Close(s);
}

TEST_F(WskTest, CancelledConnectToStalledListener)
{
    // With TRUE the listener leaves a connect unanswered, which keeps the request pending long
    // enough to cancel it.
    WskTestListener* Stalled = WskTestListener_Start(TRUE);
    ASSERT_NE(Stalled, nullptr);
    PWSK_SOCKET s = MakeSocket();
    SOCKADDR_IN Any = {};
    Any.sin_family = WSK_AF_INET;
    Prepare(&r);
    ASSERT_EQ(Wait(&r, Table(s)->WskBind(s, (PSOCKADDR)&Any, 0, r.Irp)), STATUS_SUCCESS);
    SOCKADDR_IN Remote = Loopback(WskTestListener_Port(Stalled));
    Prepare(&r);
    EXPECT_EQ(Wait(&r, Table(s)->WskConnect(s, (PSOCKADDR)&Remote, 0, r.Irp), 300), STATUS_TIMEOUT);
    // Here the cancel must find a cancel routine and answer TRUE, unlike a cancelled receive,
    // where either answer is possible.
    EXPECT_TRUE(IoCancelIrp(r.Irp));
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = -20000000;
    ASSERT_EQ(KeWaitForSingleObject(&r.Done, Executive, KernelMode, FALSE, &Timeout), STATUS_SUCCESS);
    EXPECT_EQ(r.Status, STATUS_CANCELLED);
    Close(s);
    // Stopped by hand, as TearDown knows only the fixture's own Listener.
    WskTestListener_Stop(Stalled);
}

TEST_F(WskTest, FaultSwitchFailsNextConnectOnly)
{
    Listener = WskTestListener_Start(FALSE);
    for (NTSTATUS Status : {STATUS_HOST_UNREACHABLE, STATUS_IO_TIMEOUT}) {
        // Each round takes a new socket, so that no connect runs on one whose connect has already
        // failed.
        PWSK_SOCKET s = MakeSocket();
        // Armed before the bind as well, but only a connect uses it up, so the bind in
        // BindAndConnect still succeeds.
        WskTest_FailNext(WskTestConnect, Status);
        EXPECT_EQ(BindAndConnect(s, WskTestListener_Port(Listener)), Status);
        Close(s);
    }
    PWSK_SOCKET s = MakeSocket();
    // With no switch set the same steps succeed, which shows that each fault was spent on one
    // connect.
    EXPECT_EQ(BindAndConnect(s, WskTestListener_Port(Listener)), STATUS_SUCCESS);
    Close(s);
}

// A shortened send completes with the bytes that went out and leaves the
// rest; the peer sees exactly what was reported, and only the switched
// number of sends is cut.
TEST_F(WskTest, ShortenedSendsReportWhatWentOut)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    // With three sends limited to three bytes, "abcdefgh" gives 3, "ij" is shorter than the limit
    // and gives 2 but still uses up a turn, "klmnop" gives 3, and the fourth send goes out whole
    // with 6. The peer must then read "abcijklmqrstuv".
    struct {
        const char* Text;
        ULONG_PTR Sent;
    } Cases[] = {{"abcdefgh", 3}, {"ij", 2}, {"klmnop", 3}, {"qrstuv", 6}};
    WskTest_ShortenSends(3, 3);
    std::string Expected;
    for (const auto& c : Cases) {
        EXPECT_EQ(Send(s, c.Text), STATUS_SUCCESS) << c.Text;
        EXPECT_EQ(r.Information, c.Sent) << c.Text;
        Expected.append(c.Text, c.Sent);
    }
    std::string Got;
    char Buffer[64];
    // Reads until 300 ms bring nothing more, so bytes sent beyond the reported count would show up
    // as well.
    for (LONG n; (n = WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 300)) > 0;)
        Got.append(Buffer, (size_t)n);
    EXPECT_EQ(Got, Expected);

    // Count 0 and a test reset both clear the switch.
    WskTest_ShortenSends(5, 1);
    WskTest_ShortenSends(0, 0);
    EXPECT_EQ(Send(s, "whole"), STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 5u);
    WskTest_ShortenSends(5, 1);
    NtTest_ResetPlatform();
    EXPECT_EQ(Send(s, "again"), STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 5u);
    Close(s);
}

// A send that waits behind no other goes out on the thread that asks for
// it and, when the socket takes it whole, completes before the call
// returns. What the socket cannot take at once the event thread sends as
// the peer reads, and a send asked meanwhile waits behind it; a send asked
// at DISPATCH_LEVEL always goes to the event thread. Each completes once,
// at DISPATCH_LEVEL, with its whole length, and the peer gets every byte in
// the order asked.
TEST_F(WskTest, SendGoesOutOnTheAskingThreadAsFarAsTheSocketTakesIt)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    // Fixed buffers, whatever the host's limits: the socket's send buffer
    // and the peer's receive buffer together hold far less than the big send.
    WskTestPeer_SetReceiveBuffer(Peer, 256 << 10);
    ULONG SendBuffer = 256 << 10;
    Prepare(&r);
    ASSERT_EQ(Wait(&r, Table(s)->Basic.WskControlSocket(s, WskSetOption, WSK_SO_SNDBUF, WSK_SOL_SOCKET,
                                                        sizeof SendBuffer, &SendBuffer, 0, NULL, NULL, r.Irp)),
              STATUS_SUCCESS);
    std::string Big(16 << 20, 0);
    // The term i * 7 alone repeats every 256 bytes, which would hide a lost or moved block of that
    // size. The added i / 4093 shifts the pattern: byte 0 is 0, while byte 4096 is 1.
    for (size_t i = 0; i < Big.size(); i++)
        Big[i] = (char)(i * 7 + i / 4093);
    std::string Raised = "raised", Small = "small", After = "after";
    enum Outcome { Waited, DoneAtReturn, Pending };
    // The order of the rows matters. The first send is waited for, so the queue is empty when
    // "small" is asked; the big one then leaves a remainder queued, and the last send must wait
    // behind it.
    struct Case {
        const char* Name;
        std::string* Data;
        bool Raise;    // asked at DISPATCH_LEVEL
        Outcome Seen;  // right after the call returned (Waited: waited for at once)
        bool OnAsker;  // completed on the asking thread
    } Cases[] = {
        {"at DISPATCH_LEVEL", &Raised, true, Waited, false},
        {"taken whole", &Small, false, DoneAtReturn, true},
        {"more than the socket takes", &Big, false, Pending, false},
        {"behind a queued send", &After, false, Pending, false},
    };
    constexpr size_t Count = sizeof Cases / sizeof Cases[0];
    // One block for each send, as several are outstanding at the same time.
    Request q[Count] = {};
    PMDL Mdl[Count];
    std::string Expected;
    for (size_t i = 0; i < Count; i++) {
        const Case& c = Cases[i];
        SCOPED_TRACE(c.Name);
        Expected += *c.Data;
        Prepare(&q[i]);
        Mdl[i] = IoAllocateMdl(c.Data->data(), (ULONG)c.Data->size(), FALSE, FALSE, NULL);
        MmBuildMdlForNonPagedPool(Mdl[i]);
        WSK_BUF Buf = {Mdl[i], 0, c.Data->size()};
        KIRQL Old = PASSIVE_LEVEL;
        if (c.Raise)
            KeRaiseIrql(DISPATCH_LEVEL, &Old);
        NTSTATUS Answer = Table(s)->WskSend(s, &Buf, 0, q[i].Irp);
        // Read before the level is lowered, and without taking the signal, so the later wait still
        // finds it.
        bool Done = KeReadStateEvent(&q[i].Done) != 0;
        if (c.Raise)
            KeLowerIrql(Old);
        EXPECT_EQ(Answer, STATUS_PENDING);
        if (c.Seen == Waited) {
            EXPECT_EQ(Wait(&q[i], STATUS_PENDING), STATUS_SUCCESS);
        } else {
            EXPECT_EQ(Done, c.Seen == DoneAtReturn);
        }
    }
    std::string Got;
    std::vector<char> Buffer(1 << 20);
    // The peer has to read before the pending sends are waited for: with both buffers full, the
    // big send could not complete otherwise.
    while (Got.size() < Expected.size()) {
        LONG n = WskTestPeer_Recv(Peer, Buffer.data(), (ULONG)Buffer.size(), 2000);
        if (n <= 0)
            break;
        Got.append(Buffer.data(), (size_t)n);
    }
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and not 16 MiB of data.
    EXPECT_TRUE(Got == Expected) << Got.size() << " of " << Expected.size() << " bytes, or not the same";
    for (size_t i = 0; i < Count; i++) {
        const Case& c = Cases[i];
        SCOPED_TRACE(c.Name);
        // A row waited for earlier has already taken its signal; a second wait would only time
        // out.
        if (c.Seen != Waited) {
            EXPECT_EQ(Wait(&q[i], STATUS_PENDING), STATUS_SUCCESS);
        }
        EXPECT_EQ(q[i].Information, c.Data->size());
        EXPECT_EQ(q[i].Calls, 1);
        EXPECT_EQ(q[i].Irql, DISPATCH_LEVEL);
        // True only for the send that the socket took whole; the other three must have completed
        // on a different thread.
        EXPECT_EQ(q[i].Thread == std::this_thread::get_id(), c.OnAsker);
        IoFreeMdl(Mdl[i]);
        IoFreeIrp(q[i].Irp);
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    Close(s);
}

TEST_F(WskTest, NotAcceptedDataStaysUntilReceived)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    ASSERT_EQ(SetEvents(s, WSK_EVENT_RECEIVE | WSK_EVENT_DISCONNECT), STATUS_SUCCESS);
    ASSERT_TRUE(WskTestPeer_Send(Peer, "first", 5));
    ASSERT_EQ(WaitSignal(2000), STATUS_SUCCESS);
    EXPECT_EQ(Seen.Receives, 1);
    EXPECT_EQ(Seen.Seen, "first");
    EXPECT_EQ(Seen.Irql, DISPATCH_LEVEL);
    // Not indicated again until the client has received.
    ASSERT_TRUE(WskTestPeer_Send(Peer, "second", 6));
    EXPECT_EQ(WaitSignal(200), STATUS_TIMEOUT);
    char Buffer[32] = {};
    Request q = {};
    ASSERT_EQ(Receive(s, Buffer, sizeof Buffer, &q), STATUS_SUCCESS);
    // The receive may bring "first" alone or, when the second send has already arrived,
    // "firstsecond" with 11 bytes; only the first five are certain.
    EXPECT_EQ(std::string(Buffer, q.Information).substr(0, 5), "first");
    // With just five bytes taken, "second" is new data after a receive and is indicated by itself.
    // Otherwise it came along with the first and no signal is due.
    if (q.Information == 5) {
        ASSERT_EQ(WaitSignal(2000), STATUS_SUCCESS);
        EXPECT_EQ(Seen.Seen, "second");
        ASSERT_EQ(Receive(s, Buffer, sizeof Buffer, &q), STATUS_SUCCESS);
    }
    // Data the client takes in the callback is consumed.
    Seen.Answer = STATUS_SUCCESS;
    ASSERT_TRUE(WskTestPeer_Send(Peer, "third", 5));
    ASSERT_EQ(WaitSignal(2000), STATUS_SUCCESS);
    EXPECT_EQ(Seen.Seen, "third");
    // No receive was made after "third", so this indication shows that accepting data in the
    // callback is enough to get the next one.
    ASSERT_TRUE(WskTestPeer_Send(Peer, "fourth", 6));
    ASSERT_EQ(WaitSignal(2000), STATUS_SUCCESS);
    EXPECT_EQ(Seen.Seen, "fourth");
    IoFreeIrp(q.Irp);
    Close(s);
}

TEST_F(WskTest, DisconnectEventAfterTheDataAndFlagsReset)
{
    // The first round ends the stream in order behind unread data, the second resets the
    // connection with nothing unread.
    for (BOOLEAN Reset : {FALSE, TRUE}) {
        LONG Peer;
        PWSK_SOCKET s = ConnectedSocket(&Peer);
        // Both rounds share Seen, so the count starts again for each.
        Seen.Disconnects = 0;
        // Only the disconnect event is on, so the unread "tail" sets no signal and the timeout
        // below speaks for the disconnect alone.
        ASSERT_EQ(SetEvents(s, WSK_EVENT_DISCONNECT), STATUS_SUCCESS);
        if (!Reset) {
            ASSERT_TRUE(WskTestPeer_Send(Peer, "tail", 4));
        }
        WskTestPeer_Close(Peer, Reset);
        std::erase(Peers, Peer);
        if (!Reset) {
            // The end of the stream lies behind unread data.
            EXPECT_EQ(WaitSignal(200), STATUS_TIMEOUT);
            char Buffer[8];
            Request q = {};
            ASSERT_EQ(Receive(s, Buffer, sizeof Buffer, &q), STATUS_SUCCESS);
            EXPECT_EQ(q.Information, 4u);
            IoFreeIrp(q.Irp);
        }
        ASSERT_EQ(WaitSignal(2000), STATUS_SUCCESS);
        EXPECT_EQ(Seen.Disconnects, 1);
        // Only the reset is reported as abortive; an orderly close carries no flag.
        EXPECT_EQ(Seen.DisconnectFlags, Reset ? (ULONG)WSK_FLAG_ABORTIVE : 0u);
        Close(s);
    }
}

TEST_F(WskTest, DisablingRunningCallbackAnswersEventPending)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    ASSERT_EQ(SetEvents(s, WSK_EVENT_RECEIVE | WSK_EVENT_DISCONNECT), STATUS_SUCCESS);
    // Set before the peer closes, so the callback cannot run through before the test looks.
    Seen.Hold = true;
    WskTestPeer_Close(Peer, FALSE);
    std::erase(Peers, Peer);
    // Polls for about two seconds instead of waiting on Signal, which the callback sets only after
    // it is let go.
    for (int i = 0; i < 2000 && !Seen.InDisconnect; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Seen.InDisconnect);
    // Disabling another event, or one that is not running, is plain success.
    EXPECT_EQ(SetEvents(s, WSK_EVENT_RECEIVE | WSK_EVENT_DISABLE), STATUS_SUCCESS);
    // The event is being disabled while its callback still runs, and this answer tells the client
    // that it may not yet drop what the callback uses.
    EXPECT_EQ(SetEvents(s, WSK_EVENT_DISCONNECT | WSK_EVENT_DISABLE), STATUS_EVENT_PENDING);
    // Has to come before the close, which waits for the callback and would otherwise never
    // complete.
    Seen.Hold = false;
    // The close completes only once the callback has returned.
    Close(s);
    EXPECT_FALSE(Seen.InDisconnect);
    EXPECT_EQ(Seen.Disconnects, 1);
}

TEST_F(WskTest, AbortiveDisconnectResetsPeer)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    Prepare(&r);
    EXPECT_EQ(Wait(&r, Table(s)->WskDisconnect(s, NULL, WSK_FLAG_ABORTIVE, r.Irp)), STATUS_SUCCESS);
    char Buffer[8];
    // A negative result means that the peer's read failed on the reset instead of reaching an
    // orderly end.
    EXPECT_EQ(WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 2000), -1);
    // The side that reset the connection gets the same kind of error on a later send, through the
    // completion.
    EXPECT_EQ(Send(s, "late"), STATUS_CONNECTION_RESET);
    Close(s);
}

TEST_F(WskTest, Options)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    ULONG On = 1;
    ULONG Value = 0;
    Prepare(&r);
    EXPECT_EQ(Wait(&r, Table(s)->Basic.WskControlSocket(s, WskSetOption, WSK_TCP_NODELAY, WSK_IPPROTO_TCP, 4, &On, 0,
                                                        NULL, NULL, r.Irp)),
              STATUS_SUCCESS);
    SIZE_T Returned = 0;
    Prepare(&r);
    // Reads back what was just set: the value lands in Value, and its size, 4 bytes, in Returned.
    EXPECT_EQ(Wait(&r, Table(s)->Basic.WskControlSocket(s, WskGetOption, WSK_TCP_NODELAY, WSK_IPPROTO_TCP, 0, NULL, 4,
                                                        &Value, &Returned, r.Irp)),
              STATUS_SUCCESS);
    EXPECT_EQ(Value, 1u);
    EXPECT_EQ(Returned, 4u);
    // Without a request block the refusal is the return value itself, so it is not passed through
    // Wait.
    EXPECT_EQ(Table(s)->Basic.WskControlSocket(s, WskSetOption, 0x1234, WSK_SOL_SOCKET, 4, &On, 0, NULL, NULL, NULL),
              STATUS_NOT_SUPPORTED);
    // Disabling an event that was never enabled is not an error.
    EXPECT_EQ(SetEvents(s, WSK_EVENT_RECEIVE | WSK_EVENT_DISABLE), STATUS_SUCCESS);
    // The control record must name the WSK interface; a null identifier is refused although the
    // event mask is valid.
    WSK_EVENT_CALLBACK_CONTROL Wrong = {NULL, WSK_EVENT_RECEIVE};
    EXPECT_EQ(Table(s)->Basic.WskControlSocket(s, WskSetOption, SO_WSK_EVENT_CALLBACK, WSK_SOL_SOCKET, sizeof Wrong,
                                               &Wrong, 0, NULL, NULL, NULL),
              STATUS_INVALID_PARAMETER);
    Close(s);
}

// A socket bound to any port gets its port at the connect, not at the
// bind: a port the bind chose stayed taken while its last connection waited
// out TIME_WAIT, and a burst of short connections to the server ran out.
TEST_F(WskTest, BindToAnyPortLeavesThePortToTheConnect)
{
    Listener = WskTestListener_Start(FALSE);
    ASSERT_NE(Listener, nullptr);
    PWSK_SOCKET s = MakeSocket();
    SOCKADDR_IN Any = {};
    Any.sin_family = WSK_AF_INET;
    Prepare(&r);
    EXPECT_EQ(Wait(&r, Table(s)->WskBind(s, (PSOCKADDR)&Any, 0, r.Irp)), STATUS_SUCCESS);
    // Zero means that the system has not yet given the socket a port.
    EXPECT_EQ(WskTest_LocalPort(s), 0);
    Prepare(&r);
    // A second bind is refused even though no port was chosen, so being bound must not be judged
    // by the port.
    EXPECT_EQ(Wait(&r, Table(s)->WskBind(s, (PSOCKADDR)&Any, 0, r.Irp)), STATUS_ADDRESS_ALREADY_ASSOCIATED);
    SOCKADDR_IN Remote = Loopback(WskTestListener_Port(Listener));
    Prepare(&r);
    EXPECT_EQ(Wait(&r, Table(s)->WskConnect(s, (PSOCKADDR)&Remote, 0, r.Irp)), STATUS_SUCCESS);
    EXPECT_NE(WskTest_LocalPort(s), 0);
    LONG Peer = WskTestListener_Accept(Listener, 2000);
    EXPECT_GE(Peer, 0);
    // Guarded and not asserted, so the socket is still closed when the accept fails.
    if (Peer >= 0) {
        Peers.push_back(Peer);
        EXPECT_EQ(Send(s, "x"), STATUS_SUCCESS);
        char Byte = 0;
        EXPECT_EQ(WskTestPeer_Recv(Peer, &Byte, 1, 2000), 1);
        EXPECT_EQ(Byte, 'x');
    }
    Close(s);
}

// A receive completes on the thread that asked for it when its data is
// there or comes while that thread waits, for the request or for anything
// else; for a thread that does not wait, it completes on the event thread.
// Always at DISPATCH_LEVEL.
TEST_F(WskTest, ReceiveCompletesOnTheAskingThreadWhileItWaits)
{
    // What the asking thread does about its receive: finds the data waiting, waits for this
    // request, waits for an unrelated event, or makes no kernel wait at all.
    enum Way { DataThere, WaitForRequest, WaitForOther, NoWait };
    struct Case {
        Way How;
        const char* Name;
        bool OnAsker;
    } Cases[] = {
        {DataThere, "data there", true},
        {WaitForRequest, "waits for the request", true},
        {WaitForOther, "waits for another event", true},
        {NoWait, "does not wait", false},
    };
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        bool Early = c.How == DataThere;
        if (Early) {
            ASSERT_TRUE(WskTestPeer_Send(Peer, "data", 4));
            // Waits until all four bytes lie in the socket, since a sent byte need not have
            // arrived yet when the receive is asked.
            ASSERT_TRUE(WskTest_WaitForData(s, 4, 10000));
        }
        KEVENT Other;
        // A notification event stays set, so it makes no difference whether the asking thread
        // waits on it before or after the sender sets it.
        KeInitializeEvent(&Other, NotificationEvent, FALSE);
        Request q = {};
        Prepare(&q);
        // The data comes once the receive waits (in the asking thread's wait
        // where it waits); the other event once the receive has completed.
        std::thread Sender;
        if (!Early)
            Sender = std::thread([&] {
                // The second argument asks that the thread be inside its wait as well; for NoWait
                // that would never come true.
                EXPECT_TRUE(WskTest_WaitForReceive(s, c.How != NoWait, 10000));
                WskTestPeer_Send(Peer, "data", 4);
                if (c.How == WaitForOther) {
                    // Other is held back until the receive is done, so the asking thread is still
                    // waiting for Other when the data comes. The receive must therefore complete
                    // from within a wait that does not concern it.
                    EXPECT_TRUE(PlvTest_WaitFor([&] { return KeReadStateEvent(&q.Done) != 0; }));
                }
                KeSetEvent(&Other, IO_NO_INCREMENT, FALSE);
            });
        char Buffer[16] = {};
        PMDL Mdl;
        EXPECT_EQ(StartReceive(s, Buffer, sizeof Buffer, &q, &Mdl), STATUS_PENDING);
        if (c.How == DataThere) {
            // The data was there, so the receive is already complete when the call returns,
            // although the answer is STATUS_PENDING.
            EXPECT_EQ(KeReadStateEvent(&q.Done), 1);
        } else if (c.How == WaitForOther) {
            EXPECT_EQ(KeWaitForSingleObject(&Other, Executive, KernelMode, FALSE, NULL), STATUS_SUCCESS);
            EXPECT_EQ(KeReadStateEvent(&q.Done), 1);
        } else if (c.How == NoWait) {
            // Sleeps in steps of 5 ms, up to about two seconds, because a kernel wait would let
            // this thread complete the receive itself and spoil the case.
            for (int i = 0; i < 400 && KeReadStateEvent(&q.Done) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Reading the event's state above did not take its signal, so this wait succeeds at once
        // for a receive that is done.
        EXPECT_EQ(Wait(&q, STATUS_PENDING), STATUS_SUCCESS);
        // The sender uses q and Other by reference, so it must end before they go out of scope.
        if (Sender.joinable())
            Sender.join();
        EXPECT_EQ(q.Calls, 1);
        EXPECT_EQ(std::string(Buffer, q.Information), "data");
        EXPECT_EQ(q.Irql, DISPATCH_LEVEL);
        EXPECT_EQ(q.Thread == std::this_thread::get_id(), c.OnAsker);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        IoFreeMdl(Mdl);
        IoFreeIrp(q.Irp);
    }
    Close(s);
}

// State shared by two receives, the second asked from the completion of the first. The counters
// are atomic because the completions may run on a thread other than the test's.
struct Chain {
    PWSK_SOCKET Socket;
    char First[4];
    char Second[4];
    PMDL FirstMdl;
    PMDL SecondMdl;
    PIRP SecondIrp;
    KEVENT Done;
    std::atomic<int> Deepest;    // completion routines running inside each other on one thread
    std::atomic<int> Calls;
};

// Kept for each thread, so two completions running at once on different threads do not look
// nested.
thread_local int ChainDepth;

// The completion of the first receive asks for the second.
NTSTATUS ChainReceive(PDEVICE_OBJECT, PIRP Irp, PVOID Context)
{
    Chain* c = (Chain*)Context;
    // If the second receive completed inside the call that asks for it, this routine would be
    // entered again on the same thread with a depth of 2, and Deepest would keep that.
    int Depth = ++ChainDepth;
    if (Depth > c->Deepest)
        c->Deepest = Depth;
    // The first completion asks for the second receive; the second finds the count at 2 and ends
    // the chain.
    if (++c->Calls == 1) {
        WSK_BUF Buf = {c->SecondMdl, 0, sizeof c->Second};
        auto* Table = (const WSK_PROVIDER_CONNECTION_DISPATCH*)c->Socket->Dispatch;
        Table->WskReceive(c->Socket, &Buf, 0, c->SecondIrp);
    } else {
        KeSetEvent(&c->Done, IO_NO_INCREMENT, FALSE);
    }
    --ChainDepth;
    UNREFERENCED_PARAMETER(Irp);
    // Keeps both blocks from being finished by the walk, so that the test can free them.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A receive asked at DISPATCH_LEVEL, here from a completion routine, is
// queued even with its data there, so completions never nest.
TEST_F(WskTest, ReceiveAskedInACompletionDoesNotCompleteInIt)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    ASSERT_TRUE(WskTestPeer_Send(Peer, "abcdefgh", 8));
    // All eight bytes are there before the first receive is asked. The second receive thus finds
    // its data waiting too, which is the case where completions could nest.
    ASSERT_TRUE(WskTest_WaitForData(s, 8, 10000));
    Chain c = {};
    c.Socket = s;
    KeInitializeEvent(&c.Done, NotificationEvent, FALSE);
    c.FirstMdl = IoAllocateMdl(c.First, sizeof c.First, FALSE, FALSE, NULL);
    c.SecondMdl = IoAllocateMdl(c.Second, sizeof c.Second, FALSE, FALSE, NULL);
    // Both lists are built beforehand, so the completion routine only has to hand over the second
    // one.
    MmBuildMdlForNonPagedPool(c.FirstMdl);
    MmBuildMdlForNonPagedPool(c.SecondMdl);
    PIRP First = IoAllocateIrp(1, FALSE);
    c.SecondIrp = IoAllocateIrp(1, FALSE);
    IoSetCompletionRoutine(First, ChainReceive, &c, TRUE, TRUE, TRUE);
    IoSetCompletionRoutine(c.SecondIrp, ChainReceive, &c, TRUE, TRUE, TRUE);
    WSK_BUF Buf = {c.FirstMdl, 0, sizeof c.First};
    EXPECT_EQ(Table(s)->WskReceive(s, &Buf, 0, First), STATUS_PENDING);
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = -20000000;
    ASSERT_EQ(KeWaitForSingleObject(&c.Done, Executive, KernelMode, FALSE, &Timeout), STATUS_SUCCESS);
    EXPECT_EQ(c.Deepest, 1);
    // Each receive takes four bytes, "abcd" and then "efgh", so the order of the stream is kept.
    EXPECT_EQ(std::string(c.First, 4) + std::string(c.Second, 4), "abcdefgh");
    IoFreeMdl(c.FirstMdl);
    IoFreeMdl(c.SecondMdl);
    IoFreeIrp(First);
    IoFreeIrp(c.SecondIrp);
    Close(s);
}

// A receive whose thread waits for it still ends when another thread
// cancels it or closes the socket; the close waits for the waiter to let go.
TEST_F(WskTest, CancelOrCloseEndsAReceiveItsThreadWaitsFor)
{
    for (bool ByClose : {false, true}) {
        SCOPED_TRACE(ByClose ? "close" : "cancel");
        LONG Peer;
        PWSK_SOCKET s = ConnectedSocket(&Peer);
        Request q = {};
        Prepare(&q);
        KEVENT Submitted;
        KeInitializeEvent(&Submitted, NotificationEvent, FALSE);
        char Buffer[8];
        NTSTATUS Status = STATUS_PENDING;
        // The same thread asks and waits, since only the asking thread's wait takes part in the
        // receive.
        std::thread Waiter([&] {
            PMDL Mdl;
            NTSTATUS Answer = StartReceive(s, Buffer, sizeof Buffer, &q, &Mdl);
            // Set after the call has returned, so the test does not cancel or close before the
            // provider has the request.
            KeSetEvent(&Submitted, IO_NO_INCREMENT, FALSE);
            Status = Wait(&q, Answer, 5000);
            IoFreeMdl(Mdl);
        });
        ASSERT_EQ(KeWaitForSingleObject(&Submitted, Executive, KernelMode, FALSE, NULL), STATUS_SUCCESS);
        // Waits until a thread is really blocked on Done; otherwise the cancel or close could come
        // before the wait and test something else.
        EXPECT_TRUE(NtTest_WaitForWaiters(&q.Done, 1, 10000));
        if (ByClose)
            Close(s);
        else
            EXPECT_TRUE(IoCancelIrp(q.Irp));
        // Status is a plain variable written by the waiter, so it may be read only after the join.
        Waiter.join();
        // Closing the socket ends the receive with the same status as cancelling it.
        EXPECT_EQ(Status, STATUS_CANCELLED);
        EXPECT_EQ(q.Calls, 1);
        IoFreeIrp(q.Irp);
        // Only a cancel leaves a socket to use: it must still deliver new data, and it has yet to
        // be closed.
        if (!ByClose) {
            ASSERT_TRUE(WskTestPeer_Send(Peer, "ok", 2));
            Request Again = {};
            EXPECT_EQ(Receive(s, Buffer, sizeof Buffer, &Again), STATUS_SUCCESS);
            EXPECT_EQ(std::string(Buffer, Again.Information), "ok");
            IoFreeIrp(Again.Irp);
            Close(s);
        }
    }
}

// A declined indication comes again only for data that arrives once the
// receives have taken everything that was waiting, whether the last of them
// came up short or took exactly what was there.
TEST_F(WskTest, DeclinedDataIsIndicatedAgainOnceAllWasReceived)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    ASSERT_EQ(SetEvents(s, WSK_EVENT_RECEIVE), STATUS_SUCCESS);
    // Step 1 takes "ab" of six bytes and leaves "cdef", so "gh" arrives unannounced in step 2.
    // Asking for 32 then brings the six bytes "cdefgh" and comes up short. Step 3 is announced
    // again and takes exactly its two bytes, and step 4 shows that such an exact receive also lets
    // the next data be indicated.
    struct Step {
        const char* Sent;        // by the peer
        const char* Indicated;   // then seen by the event, NULL: no indication
        ULONG Asked;             // then received
        const char* Received;
    } Steps[] = {
        {"abcdef", "abcdef", 2, "ab"},
        {"gh", NULL, 32, "cdefgh"},
        {"ij", "ij", 2, "ij"},
        {"kl", "kl", 2, "kl"},
    };
    Request q = {};
    for (const Step& Each : Steps) {
        SCOPED_TRACE(Each.Sent);
        ASSERT_TRUE(WskTestPeer_Send(Peer, Each.Sent, (ULONG)strlen(Each.Sent)));
        if (Each.Indicated != NULL) {
            ASSERT_EQ(WaitSignal(2000), STATUS_SUCCESS);
            EXPECT_EQ(Seen.Seen, Each.Indicated);
        } else {
            // The event must stay silent here, because part of the declined data is still unread.
            EXPECT_EQ(WaitSignal(200), STATUS_TIMEOUT);
        }
        char Buffer[32];
        ASSERT_EQ(Receive(s, Buffer, Each.Asked, &q), STATUS_SUCCESS);
        EXPECT_EQ(std::string(Buffer, q.Information), Each.Received);
    }
    IoFreeIrp(q.Irp);
    Close(s);
}

// Only the receive event needs a buffer for what it is shown; enabling it
// without one fails and leaves it off.
TEST_F(WskTest, ReceiveEventNeedsItsBuffer)
{
    LONG Peer;
    PWSK_SOCKET s = ConnectedSocket(&Peer);
    // Arms one allocation failure, which stays armed until an allocation uses it up.
    NtTest_FailAllocations(1);
    EXPECT_EQ(SetEvents(s, WSK_EVENT_DISCONNECT), STATUS_SUCCESS);
    // Still one failure left, so enabling the disconnect event allocated nothing.
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 1u);
    EXPECT_EQ(SetEvents(s, WSK_EVENT_RECEIVE), STATUS_INSUFFICIENT_RESOURCES);
    // The failure was used up by the receive event, which proves that it was the one to allocate.
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 0u);
    ASSERT_TRUE(WskTestPeer_Send(Peer, "a", 1));
    EXPECT_EQ(WaitSignal(200), STATUS_TIMEOUT);
    EXPECT_EQ(Seen.Receives, 0);
    // Enabling succeeds now, and the byte that arrived while the event was off is indicated
    // without any new data from the peer.
    ASSERT_EQ(SetEvents(s, WSK_EVENT_RECEIVE), STATUS_SUCCESS);
    ASSERT_EQ(WaitSignal(2000), STATUS_SUCCESS);
    EXPECT_EQ(Seen.Seen, "a");
    Close(s);
}

}
