// The control-device server over a Unix socket. Locking: the server lock
// guards the connection list; each connection's lock guards its calls and
// its reply queue. Neither is held while a driver runs.
#include "ctlserver.h"

#include "iomgr.h"
#include "ioframe.h"

#include "fs/fsmap.h"
#include "fs/namedsocket.h"
#include "fs/sharedfolder.h"
#include "registry/regstore.h"
#include "nt/nttest.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Beyond these a peer gets STATUS_INSUFFICIENT_RESOURCES (calls) or is
// turned away at once (connections). No local user can lock the others
// out: each has a share of the connections, of the calls running at once
// and of their output buffers; a connection whose replies its peer does not
// read is no longer read itself, and one that holds half a frame too long
// is dropped.
constexpr size_t MaxCallsPerConnection = 256;
constexpr size_t MaxConnections = 256;
IoHostControlLimits Limits = IoHost_DefaultControlLimits();

struct Connection;

struct Call {
    ULONGLONG Id;
    Connection* Conn;
    PIRP Irp;
    std::vector<UCHAR> Input;
    std::vector<UCHAR> Output;
    int Refs = 1;    // the call's own, plus one per canceller holding it
};

// What one uid holds of the server, under UsageLock.
struct UserUse {
    size_t Calls = 0;
    size_t OutputBytes = 0;
};
std::mutex UsageLock;
std::map<uid_t, UserUse> Usage;

bool ReserveCall(uid_t Uid, size_t OutputBytes)
{
    std::lock_guard<std::mutex> Guard(UsageLock);
    UserUse& Use = Usage[Uid];
    if (Use.Calls >= Limits.CallsPerUser || Use.OutputBytes + OutputBytes > Limits.OutputBytesPerUser)
        return false;
    Use.Calls++;
    Use.OutputBytes += OutputBytes;
    return true;
}

void ReturnCall(uid_t Uid, size_t OutputBytes)
{
    std::lock_guard<std::mutex> Guard(UsageLock);
    UserUse& Use = Usage[Uid];
    Use.Calls--;
    Use.OutputBytes -= OutputBytes;
    if (Use.Calls == 0)
        Usage.erase(Uid);
}

struct Connection {
    int Fd = -1;
    ucred Peer{};
    PDEVICE_OBJECT Device = NULL;
    PFILE_OBJECT File = NULL;
    std::mutex Lock;
    std::condition_variable Changed;
    std::map<ULONGLONG, Call*> Calls;
    std::deque<std::vector<UCHAR>> Replies;
    size_t QueuedBytes = 0;    // of Replies
    // Frames queued and frames the writer has finished sending (or given
    // up on, the peer being gone), so that a reply can be waited for.
    ULONGLONG QueuedFrames = 0, SentFrames = 0;
    bool WriterStop = false;
    bool Finished = false;
    std::thread Reader;
    std::thread Writer;
};

std::mutex ServerLock;
std::vector<std::unique_ptr<Connection>> Connections;
std::thread Acceptor;
int ListenFd = -1;
int WakeFd = -1;
std::string ListenPath;
PIOHOST_STOP_REQUEST StopRequest;

std::vector<UCHAR> Frame(IoFrameKind Kind, ULONGLONG Id, const void* Body, ULONG BodyLength, const void* Data,
                         ULONG DataLength)
{
    std::vector<UCHAR> Out(sizeof(IoFrameHead) + BodyLength + DataLength);
    IoFrameHead Head{(ULONG)Out.size(), (USHORT)Kind, 0, Id};
    memcpy(Out.data(), &Head, sizeof Head);
    if (BodyLength != 0)
        memcpy(Out.data() + sizeof Head, Body, BodyLength);
    if (DataLength != 0)
        memcpy(Out.data() + sizeof Head + BodyLength, Data, DataLength);
    return Out;
}

void QueueLocked(Connection* C, std::vector<UCHAR> Out)
{
    C->QueuedBytes += Out.size();
    C->QueuedFrames++;
    C->Replies.push_back(std::move(Out));
    C->Changed.notify_all();
}

void Reply(Connection* C, ULONGLONG Id, NTSTATUS Status, const void* Data, ULONG Length)
{
    IoFrameReplyBody Body{Status, 0, Length};
    std::lock_guard<std::mutex> Guard(C->Lock);
    QueueLocked(C, Frame(IoFrameReply, Id, &Body, sizeof Body, Data, Length));
}

void ReleaseCall(Call* K)
{
    ReturnCall(K->Conn->Peer.uid, K->Output.size());
    IoHost_FreeRequest(K->Irp);
    delete K;
}

// Runs on whatever thread completes the call, perhaps at DISPATCH_LEVEL:
// it queues the reply and never waits.
VOID CallCompleted(PIRP Irp, PVOID Context)
{
    auto* K = (Call*)Context;
    Connection* C = K->Conn;
    NTSTATUS Status = Irp->IoStatus.Status;
    ULONG Length = NT_ERROR(Status) ? 0 : (ULONG)Irp->IoStatus.Information;
    IoFrameReplyBody Body{Status, 0, Length};
    bool Last;
    {
        std::lock_guard<std::mutex> Guard(C->Lock);
        QueueLocked(C, Frame(IoFrameReply, K->Id, &Body, sizeof Body, K->Output.data(), Length));
        C->Calls.erase(K->Id);
        Last = --K->Refs == 0;
    }
    if (Last)
        ReleaseCall(K);
}

ACCESS_MASK MapGeneric(ACCESS_MASK Access)
{
    if (Access & GENERIC_READ)
        Access |= FILE_GENERIC_READ;
    if (Access & GENERIC_WRITE)
        Access |= FILE_GENERIC_WRITE;
    if (Access & GENERIC_EXECUTE)
        Access |= FILE_GENERIC_EXECUTE;
    if (Access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        Access |= FILE_ALL_ACCESS;
    return Access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

// The peer's thread when it names one of its own process, else its process.
ULONG PeerThread(const Connection* C, ULONG ThreadId)
{
    if (ThreadId != 0) {
        std::string Task = "/proc/" + std::to_string(C->Peer.pid) + "/task/" + std::to_string(ThreadId);
        if (access(Task.c_str(), F_OK) == 0)
            return ThreadId;
    }
    return (ULONG)C->Peer.pid;
}

// Sends one request of the open (create, cleanup, close) and waits for it.
NTSTATUS SendAndWait(Connection* C, UCHAR Major, PIO_SECURITY_CONTEXT Security, ULONG Options, USHORT Share)
{
    PIRP Irp = IoHost_AllocateRequest(C->File, Major, 0);
    if (Irp == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
    if (Major == IRP_MJ_CREATE) {
        Sp->Parameters.Create.SecurityContext = Security;
        Sp->Parameters.Create.Options = Options;
        Sp->Parameters.Create.ShareAccess = Share;
        Irp->Flags |= IRP_CREATE_OPERATION;
    } else if (Major == IRP_MJ_CLOSE) {
        Irp->Flags |= IRP_CLOSE_OPERATION;
    }
    IO_STATUS_BLOCK Status;
    return IoHost_SendRequestAndWait(Irp, &Status);
}

// False: the open failed and the connection ends.
bool Open(Connection* C, const IoFrameHead* Head)
{
    IoFrameOpenBody Body;
    memcpy(&Body, Head + 1, sizeof Body);
    UNICODE_STRING Name;
    std::vector<WCHAR> Text(Body.NameLength / sizeof(WCHAR));
    // An empty name has no buffer to copy into (or from).
    if (Body.NameLength != 0)
        memcpy(Text.data(), (const UCHAR*)(Head + 1) + sizeof Body, Body.NameLength);
    Name.Buffer = Text.data();
    Name.Length = Name.MaximumLength = (USHORT)Body.NameLength;
    C->Device = IoHost_ReferenceDevice(&Name);
    if (C->Device == NULL) {
        Reply(C, Head->Id, STATUS_OBJECT_NAME_NOT_FOUND, NULL, 0);
        return false;
    }
    ACCESS_MASK Granted = MapGeneric(Body.DesiredAccess);
    UNICODE_STRING NoName{};
    C->File = IoHost_CreateFileObject(C->Device, &NoName, Granted);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (C->File != NULL) {
        ACCESS_STATE Access{};
        Access.OriginalDesiredAccess = Body.DesiredAccess;
        Access.RemainingDesiredAccess = Granted;
        SeCaptureSubjectContext(&Access.SubjectSecurityContext);
        IO_SECURITY_CONTEXT Security{NULL, &Access, Granted, Body.CreateOptions};
        Status = SendAndWait(C, IRP_MJ_CREATE, &Security, FILE_OPEN << 24 | (Body.CreateOptions & FILE_VALID_OPTION_FLAGS),
                             (USHORT)(Body.ShareAccess & FILE_SHARE_VALID_FLAGS));
        SeReleaseSubjectContext(&Access.SubjectSecurityContext);
    }
    Reply(C, Head->Id, Status, NULL, 0);
    if (NT_SUCCESS(Status))
        return true;
    if (C->File != NULL)
        IoHost_FreeFileObject(C->File);
    C->File = NULL;
    IoHost_ReleaseDevice(C->Device);
    C->Device = NULL;
    return false;
}

// False for a frame that breaks the protocol.
bool Control(Connection* C, const IoFrameHead* Head)
{
    IoFrameControlBody Body;
    memcpy(&Body, Head + 1, sizeof Body);
    {
        std::lock_guard<std::mutex> Guard(C->Lock);
        if (C->Calls.count(Head->Id) != 0)
            return false;
        if (C->Calls.size() >= MaxCallsPerConnection) {
            IoFrameReplyBody Refusal{STATUS_INSUFFICIENT_RESOURCES, 0, 0};
            QueueLocked(C, Frame(IoFrameReply, Head->Id, &Refusal, sizeof Refusal, NULL, 0));
            return true;
        }
    }
    // The I/O manager's check of the access a code asks of the handle.
    ULONG Needs = (Body.IoControlCode >> 14) & 3;
    ACCESS_MASK Granted = IoHost_GrantedAccess(C->File);
    if (((Needs & FILE_READ_ACCESS) && !(Granted & FILE_READ_DATA)) ||
        ((Needs & FILE_WRITE_ACCESS) && !(Granted & FILE_WRITE_DATA))) {
        Reply(C, Head->Id, STATUS_ACCESS_DENIED, NULL, 0);
        return true;
    }
    if (!ReserveCall(C->Peer.uid, Body.OutputLength)) {
        Reply(C, Head->Id, STATUS_INSUFFICIENT_RESOURCES, NULL, 0);
        return true;
    }
    auto* K = new Call;
    K->Id = Head->Id;
    K->Conn = C;
    const UCHAR* In = (const UCHAR*)(Head + 1) + sizeof Body;
    K->Input.assign(In, In + Body.InputLength);
    K->Output.resize(Body.OutputLength);
    K->Irp = IoHost_AllocateRequest(C->File, IRP_MJ_DEVICE_CONTROL, 0);
    NTSTATUS Status = K->Irp == NULL ? STATUS_INSUFFICIENT_RESOURCES
                                     : IoHost_SetDeviceControl(K->Irp, IRP_MJ_DEVICE_CONTROL, Body.IoControlCode,
                                                               K->Input.data(), Body.InputLength, K->Output.data(),
                                                               Body.OutputLength);
    if (!NT_SUCCESS(Status)) {
        if (K->Irp != NULL)
            IoHost_FreeRequest(K->Irp);
        ReturnCall(C->Peer.uid, K->Output.size());
        delete K;
        Reply(C, Head->Id, Status, NULL, 0);
        return true;
    }
    {
        std::lock_guard<std::mutex> Guard(C->Lock);
        C->Calls[K->Id] = K;
    }
    PsHost_SetRequestor(C->Peer.uid, (ULONG)C->Peer.pid, PeerThread(C, Body.ThreadId));
    ULONGLONG Id = K->Id;
    // K may be gone once the request is sent: the completion frees it.
    if (IoHost_SendRequest(K->Irp, CallCompleted, K) == STATUS_PENDING) {
        std::lock_guard<std::mutex> Guard(C->Lock);
        if (C->Calls.count(Id) != 0)
            QueueLocked(C, Frame(IoFramePending, Id, NULL, 0, NULL, 0));
    }
    return true;
}

void Stop(Connection* C, const IoFrameHead* Head)
{
    bool Elevated = C->Peer.uid == 0 || C->Peer.uid == geteuid();
    Reply(C, Head->Id, Elevated ? STATUS_SUCCESS : STATUS_ACCESS_DENIED, NULL, 0);
    if (!Elevated || StopRequest == NULL)
        return;
    {
        // The stop shuts every connection down, so its own reply must be
        // out first or the requester reads the end of the stream instead.
        std::unique_lock<std::mutex> Guard(C->Lock);
        ULONGLONG Reply = C->QueuedFrames;
        C->Changed.wait_for(Guard, Limits.PartialFrameTimeout,
                            [C, Reply] { return C->SentFrames >= Reply || C->WriterStop; });
    }
    StopRequest();
}

// Cancels every call still running, as the I/O manager does for a process
// that goes away; the IRPs stay valid while the cancel runs.
void CancelCalls(Connection* C)
{
    std::vector<Call*> Held;
    {
        std::lock_guard<std::mutex> Guard(C->Lock);
        for (auto& Entry : C->Calls) {
            Entry.second->Refs++;
            Held.push_back(Entry.second);
        }
    }
    for (Call* K : Held)
        IoCancelIrp(K->Irp);
    for (Call* K : Held) {
        bool Last;
        {
            std::lock_guard<std::mutex> Guard(C->Lock);
            Last = --K->Refs == 0;
        }
        if (Last)
            ReleaseCall(K);
    }
}

void Close(Connection* C)
{
    if (C->File != NULL) {
        CancelCalls(C);
        SendAndWait(C, IRP_MJ_CLEANUP, NULL, 0, 0);
        {
            // Calls the driver holds without a cancel routine still end
            // before the close, as a handle's last requests do.
            std::unique_lock<std::mutex> Guard(C->Lock);
            C->Changed.wait(Guard, [C] { return C->Calls.empty(); });
        }
        SendAndWait(C, IRP_MJ_CLOSE, NULL, 0, 0);
        IoHost_FreeFileObject(C->File);
        C->File = NULL;
        IoHost_ReleaseDevice(C->Device);
        C->Device = NULL;
    }
    {
        std::lock_guard<std::mutex> Guard(C->Lock);
        C->WriterStop = true;
        C->Changed.notify_all();
    }
    C->Writer.join();
    shutdown(C->Fd, SHUT_RDWR);
}

// Waits until the peer has taken its replies down to the bound, so that a
// peer that never reads makes the host hold no more for it.
void WaitForReader(Connection* C)
{
    std::unique_lock<std::mutex> Guard(C->Lock);
    C->Changed.wait(Guard, [C] { return C->QueuedBytes <= Limits.QueuedReplyBytes || C->WriterStop; });
}

// False when half a frame has waited longer than the bound for its rest.
bool WaitForBytes(Connection* C, const IoFrameReader& Reader, std::chrono::steady_clock::time_point Since)
{
    if (Reader.AtBoundary())
        return true;
    auto Left = Limits.PartialFrameTimeout - (std::chrono::steady_clock::now() - Since);
    int Ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(Left).count();
    if (Ms <= 0)
        return false;
    pollfd Fd{C->Fd, POLLIN, 0};
    return poll(&Fd, 1, Ms) != 0;
}

void ReadFrames(Connection* C)
{
    PsHost_SetRequestor(C->Peer.uid, (ULONG)C->Peer.pid, (ULONG)C->Peer.pid);
    IoFrameReader Reader(false);
    bool Opened = false, Ending = false;
    std::vector<UCHAR> Buffer(64 * 1024);
    auto FrameStarted = std::chrono::steady_clock::now();
    while (!Ending) {
        WaitForReader(C);
        if (!WaitForBytes(C, Reader, FrameStarted))
            break;
        bool WasAtBoundary = Reader.AtBoundary();
        ssize_t N = recv(C->Fd, Buffer.data(), Buffer.size(), 0);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Reader.Feed(Buffer.data(), (size_t)N, [&](const IoFrameHead* Head) {
            if (Ending)
                return;
            if (Head->Kind == IoFrameOpen)
                Ending = Opened || !(Opened = Open(C, Head));
            else if (Head->Kind == IoFrameStop)
                Stop(C, Head);
            else
                Ending = !Opened || !Control(C, Head);
        });
        Ending = Ending || Reader.Failed();
        // Only the frame begun last counts against the time-out.
        if (WasAtBoundary || Reader.AtBoundary())
            FrameStarted = std::chrono::steady_clock::now();
    }
    Close(C);
    PsHost_SetSystem();
    std::lock_guard<std::mutex> Guard(C->Lock);
    C->Finished = true;
}

void WriteReplies(Connection* C)
{
    bool PeerGone = false;
    for (;;) {
        std::vector<UCHAR> Out;
        {
            std::unique_lock<std::mutex> Guard(C->Lock);
            C->Changed.wait(Guard, [C] { return !C->Replies.empty() || C->WriterStop; });
            if (C->Replies.empty())
                return;
            Out = std::move(C->Replies.front());
            C->Replies.pop_front();
            C->QueuedBytes -= Out.size();
            C->Changed.notify_all();
        }
        for (size_t Sent = 0; !PeerGone && Sent < Out.size();) {
            ssize_t N = send(C->Fd, Out.data() + Sent, Out.size() - Sent, MSG_NOSIGNAL);
            if (N < 0 && errno == EINTR)
                continue;
            if (N <= 0)
                PeerGone = true;
            else
                Sent += (size_t)N;
        }
        std::lock_guard<std::mutex> Guard(C->Lock);
        C->SentFrames++;
        C->Changed.notify_all();
    }
}

void ReapFinished(std::vector<std::unique_ptr<Connection>>& Done)
{
    std::lock_guard<std::mutex> Guard(ServerLock);
    for (auto It = Connections.begin(); It != Connections.end();) {
        bool Finished;
        {
            std::lock_guard<std::mutex> G((*It)->Lock);
            Finished = (*It)->Finished;
        }
        if (Finished) {
            Done.push_back(std::move(*It));
            It = Connections.erase(It);
        } else {
            ++It;
        }
    }
}

void EndConnections(std::vector<std::unique_ptr<Connection>>& Done)
{
    for (auto& C : Done) {
        C->Reader.join();
        close(C->Fd);
    }
    Done.clear();
}

// Caller holds ServerLock.
size_t ConnectionsOf(uid_t Uid)
{
    size_t Count = 0;
    for (auto& C : Connections)
        if (C->Peer.uid == Uid)
            Count++;
    return Count;
}

void Accept()
{
    std::vector<std::unique_ptr<Connection>> Done;
    for (;;) {
        pollfd Fds[2] = {{ListenFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
        if (poll(Fds, 2, 1000) < 0 && errno != EINTR)
            break;
        ReapFinished(Done);
        EndConnections(Done);
        if (Fds[1].revents != 0)
            break;
        if ((Fds[0].revents & POLLIN) == 0)
            continue;
        int Fd = accept4(ListenFd, NULL, NULL, SOCK_CLOEXEC);
        if (Fd < 0)
            continue;
        auto C = std::make_unique<Connection>();
        C->Fd = Fd;
        socklen_t Size = sizeof C->Peer;
        std::lock_guard<std::mutex> Guard(ServerLock);
        if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &C->Peer, &Size) != 0 || Connections.size() >= MaxConnections ||
            ConnectionsOf(C->Peer.uid) >= Limits.ConnectionsPerUser) {
            close(Fd);
            continue;
        }
        // The user's hive, profile and shared folders get folders of his
        // own before his programs need them (only root can give a folder away).
        if (geteuid() == 0 && C->Peer.uid != 0)
            plvreg::PrepareUserHive(C->Peer.uid);
        plvfs::PrepareUserProfile(C->Peer.uid);
        plvfs::PrepareUserFolders(C->Peer.uid);
        Connection* Raw = C.get();
        Raw->Writer = std::thread(WriteReplies, Raw);
        Raw->Reader = std::thread(ReadFrames, Raw);
        Connections.push_back(std::move(C));
    }
}

}  // namespace

std::string IoHost_ControlSocketPath() { return plvfs::RootFolder() + "/plvmrxd.sock"; }

IoHostControlLimits IoHost_DefaultControlLimits()
{
    IoHostControlLimits Defaults;
    Defaults.ConnectionsPerUser = MaxConnections / 4;
    Defaults.CallsPerUser = MaxCallsPerConnection;
    Defaults.OutputBytesPerUser = 16u << 20;
    Defaults.QueuedReplyBytes = 4u << 20;
    Defaults.PartialFrameTimeout = std::chrono::seconds(30);
    return Defaults;
}

void IoHost_SetControlLimits(const IoHostControlLimits& New) { Limits = New; }

NTSTATUS IoHost_StartControlServer(const std::string& SocketPath, PIOHOST_STOP_REQUEST OnStopRequest)
{
    NT_ASSERT(ListenFd < 0);
    // Every local user may connect; the driver checks each caller.
    int Fd = plvfs::ListenNamedSocket(SocketPath, SOCK_STREAM, 64);
    if (Fd < 0)
        return errno == ENAMETOOLONG ? STATUS_NAME_TOO_LONG : STATUS_UNSUCCESSFUL;
    int Wake = eventfd(0, EFD_CLOEXEC);
    if (Wake < 0) {
        int Error = errno;
        close(Fd);
        unlink(SocketPath.c_str());
        errno = Error;
        return STATUS_UNSUCCESSFUL;
    }
    ListenFd = Fd;
    WakeFd = Wake;
    ListenPath = SocketPath;
    StopRequest = OnStopRequest;
    Acceptor = std::thread(Accept);
    return STATUS_SUCCESS;
}

void IoHost_StopControlServer()
{
    if (ListenFd < 0)
        return;
    ULONGLONG One = 1;
    (void)!write(WakeFd, &One, sizeof One);
    Acceptor.join();
    std::vector<std::unique_ptr<Connection>> Done;
    {
        std::lock_guard<std::mutex> Guard(ServerLock);
        for (auto& C : Connections)
            shutdown(C->Fd, SHUT_RDWR);
        Done = std::move(Connections);
        Connections.clear();
    }
    EndConnections(Done);
    close(ListenFd);
    close(WakeFd);
    unlink(ListenPath.c_str());
    ListenFd = WakeFd = -1;
    StopRequest = NULL;
    Limits = IoHost_DefaultControlLimits();
}
