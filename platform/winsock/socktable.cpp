// The socket table and the watcher thread of WSAAsyncSelect.
//
// Locking: one mutex guards the table and every record's notification
// state; it is never held across a call that can block (recv, send,
// connect, poll). The watcher waits on an epoll set in one-shot mode: a
// socket is armed with the events that may be posted now, and re-armed
// after it posted something or after the call that re-enables an event.
#include "socktable.h"

#include "nt/nttest.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

// Winsock's numbers, as winsock.h gives them.
enum : int {
    // Spelled out here because the system headers above define names such as SOL_SOCKET and
    // SO_LINGER with their own, different values.
    WsaEvRead = 0x01, WsaEvWrite = 0x02, WsaEvAccept = 0x08, WsaEvConnect = 0x10, WsaEvClose = 0x20,
    WsaSolSocket = 0xffff, WsaTcpLevel = 6,
    WsaReuseAddr = 0x0004, WsaKeepAlive = 0x0008, WsaLinger = 0x0080, WsaSndBuf = 0x1001, WsaRcvBuf = 0x1002,
    WsaSndTimeo = 0x1005, WsaRcvTimeo = 0x1006, WsaError = 0x1007, WsaNoDelay = 0x0001,
    WsaMsgOob = 0x1, WsaMsgPeek = 0x2,
    WsaEInval = 10022, WsaEFault = 10014, WsaEWouldBlock = 10035, WsaEAlready = 10037, WsaENotSock = 10038,
    WsaENoProtoOpt = 10042, WsaEOpNotSupp = 10045, WsaEIsConn = 10056,
    WsaENotConn = 10057, WsaEShutdown = 10058, WsaETimedOut = 10060,
};
// The top bit of this command is set, so the cast gives the negative value that a LONG command
// carries.
constexpr LONG WsaFionRead = 0x4004667FL, WsaFionBio = (LONG)0x8004667EL, WsaSiocAtMark = 0x40047307L;

// errno to Winsock, one row each.
struct ErrorRow {
    int Errno;
    int Wsa;
};
// EWOULDBLOCK needs no row, as on Linux it is the same number as EAGAIN.
const ErrorRow ErrorTable[] = {
    {EINTR, 10004},         // WSAEINTR
    {EBADF, 10038},         // WSAENOTSOCK
    {EACCES, 10013},        // WSAEACCES
    {EFAULT, 10014},        // WSAEFAULT
    {EINVAL, 10022},        // WSAEINVAL
    {EMFILE, 10024},        // WSAEMFILE
    {ENFILE, 10024},        // WSAEMFILE
    {EAGAIN, 10035},        // WSAEWOULDBLOCK
    {EINPROGRESS, 10036},   // WSAEINPROGRESS
    {EALREADY, 10037},      // WSAEALREADY
    {ENOTSOCK, 10038},      // WSAENOTSOCK
    {EMSGSIZE, 10040},      // WSAEMSGSIZE
    {EOPNOTSUPP, 10045},    // WSAEOPNOTSUPP
    {EAFNOSUPPORT, 10047},  // WSAEAFNOSUPPORT
    {EADDRINUSE, 10048},    // WSAEADDRINUSE
    {EADDRNOTAVAIL, 10049}, // WSAEADDRNOTAVAIL
    {ENETDOWN, 10050},      // WSAENETDOWN
    {ENETUNREACH, 10051},   // WSAENETUNREACH
    {ENETRESET, 10052},     // WSAENETRESET
    {ECONNABORTED, 10053},  // WSAECONNABORTED
    {ECONNRESET, 10054},    // WSAECONNRESET
    {EPIPE, 10054},         // WSAECONNRESET: the peer is gone
    {ENOBUFS, 10055},       // WSAENOBUFS
    {ENOMEM, 10055},        // WSAENOBUFS
    {EISCONN, 10056},       // WSAEISCONN
    {ENOTCONN, 10057},      // WSAENOTCONN
    {ESHUTDOWN, 10058},     // WSAESHUTDOWN
    {ETIMEDOUT, 10060},     // WSAETIMEDOUT
    {ECONNREFUSED, 10061},  // WSAECONNREFUSED
    {EHOSTDOWN, 10064},     // WSAEHOSTDOWN
    {EHOSTUNREACH, 10065},  // WSAEHOSTUNREACH
};

// An errno without a row becomes WSAEINVAL, so a failure never turns into 0. Zero has no row
// either and would come out as an error, so callers holding an SO_ERROR value test it for zero
// first.
int MapErrno(int Error)
{
    for (const ErrorRow& Row : ErrorTable)
        if (Row.Errno == Error)
            return Row.Wsa;
    return WsaEInval;
}

// One socket's state. Listening, Connecting and Connected decide, tested in that order, which
// system events Kick asks for and how Notice reads them. The record owns Fd, which
// WinsockTable_Close or ResetTable closes.
struct Record {
    int Fd = -1;
    // Follows the descriptor's O_NONBLOCK flag. Send, receive and accept use it to tell "would
    // block" from a timeout that ran out, as the system reports EAGAIN for both.
    bool NonBlocking = false;
    bool Connecting = false;
    bool Connected = false;
    bool Listening = false;
    // Set by a shutdown of the sending side; later sends then fail with WSAESHUTDOWN without
    // reaching the system.
    bool SendShut = false;
    bool PeerClosedSeen = false;    // the peer's close was seen while FD_READ waited for a recv
    bool ReadEnded = false;         // nothing more will arrive
    bool Watched = false;           // in the epoll set
    HWND Window = NULL;
    UINT Message = 0;
    LONG Events = 0;    // selected
    LONG Armed = 0;     // of those, the ones that may be posted now
    // In milliseconds as the caller set them, so that a query gives back the same number.
    DWORD ReceiveTimeout = 0, SendTimeout = 0;
};

std::mutex Lock;
std::unordered_map<UINT_PTR, Record> Table;
UINT_PTR NextId = 0x100;
// Stays -1 until the first WSAAsyncSelect starts the watcher, then lives as long as the process.
int Epoll = -1;

// The pointer may be used only while Lock is held, since another thread can erase the record
// afterwards. Adding other sockets does not move it.
Record* Find(UINT_PTR Id)
{
    auto It = Table.find(Id);
    return It == Table.end() ? nullptr : &It->second;
}

// Under Lock: arms the socket with what may be posted now.
void Kick(UINT_PTR Id, Record& R)
{
    uint32_t Mask = 0;
    if (R.Window != NULL) {
        if (R.Listening) {
            if (R.Armed & WsaEvAccept)
                Mask |= EPOLLIN;
        } else if (R.Connecting) {
            // The system reports the end of a connection attempt as writability, whether it
            // succeeded or failed; Notice then asks for the error.
            if (R.Armed & WsaEvConnect)
                Mask |= EPOLLOUT;
        } else if (R.Connected) {
            // With FD_READ armed, data and the peer's close both wake the watcher. With only
            // FD_CLOSE armed, EPOLLIN is left out, as unread data would wake it again and again.
            // Once PeerClosedSeen is set the close is not asked for either, because it would fire
            // at every arming until the data is read.
            if ((R.Armed & WsaEvRead) && !R.ReadEnded)
                Mask |= EPOLLIN | EPOLLRDHUP;
            else if ((R.Armed & WsaEvClose) && !R.ReadEnded && !R.PeerClosedSeen)
                Mask |= EPOLLRDHUP;
            if (R.Armed & WsaEvWrite)
                Mask |= EPOLLOUT;
        }
    }
    // The socket leaves the set altogether, since epoll reports errors and hang-ups even for an
    // empty mask.
    if (Mask == 0) {
        if (R.Watched)
            epoll_ctl(Epoll, EPOLL_CTL_DEL, R.Fd, nullptr);
        R.Watched = false;
        return;
    }
    epoll_event Event{};
    Event.events = Mask | EPOLLONESHOT;
    // The event carries the id, not a pointer: if the socket is closed before the watcher handles
    // the event, the id is simply not found.
    Event.data.u64 = Id;
    epoll_ctl(Epoll, R.Watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, R.Fd, &Event);
    R.Watched = true;
}

int PendingBytes(int Fd)
{
    int Count = 0;
    return ioctl(Fd, FIONREAD, &Count) == 0 ? Count : 0;
}

// Reading SO_ERROR also clears it, so the caller has to keep the value; a second read would give
// 0.
int SocketError(int Fd)
{
    int Error = 0;
    socklen_t Size = sizeof Error;
    getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Size);
    return Error;
}

// Under Lock; true when it posted.
bool Post(UINT_PTR Id, Record& R, int Event, int Error)
{
    // Disarmed until Reenable or a new selection arms it again, so the window gets one message per
    // event and not a flood while data waits.
    R.Armed &= ~Event;
    // The event goes in the low word and the error in the high one: a refused connection,
    // FD_CONNECT 0x10 with 10061 (0x274D), gives 0x274D0010.
    PostMessageW(R.Window, R.Message, (WPARAM)Id, (LPARAM)(DWORD)MAKELONG(Event, Error));
    return true;
}

bool Writable(int Fd)
{
    // The zero timeout makes this a look at the present state, without waiting. POLLERR is ruled
    // out because a failed socket can report itself writable too.
    pollfd P{Fd, POLLOUT, 0};
    return poll(&P, 1, 0) > 0 && (P.revents & POLLOUT) && !(P.revents & POLLERR);
}

// Under Lock: what the watcher saw on one socket. The state is read anew,
// as a call on another thread may have consumed what the event told.
void Notice(UINT_PTR Id, Record& R, uint32_t Seen)
{
    bool Again = false;
    if (R.Listening) {
        // A connection waits: FD_ACCEPT again only after accept.
        if ((Seen & EPOLLIN) && (R.Armed & WsaEvAccept))
            Post(Id, R, WsaEvAccept, 0);
    } else if (R.Connecting) {
        // Taken once and used for all that follows, as reading clears it. Connecting ends either
        // way, so after a failure WinsockTable_Connect lets the caller try again.
        int Error = SocketError(R.Fd);
        R.Connecting = false;
        R.Connected = Error == 0;
        if (R.Armed & WsaEvConnect)
            Again = Post(Id, R, WsaEvConnect, Error == 0 ? 0 : MapErrno(Error));
        // A fresh connection has room to send, so FD_WRITE follows FD_CONNECT directly, without
        // another round through epoll.
        if (Error == 0 && (R.Armed & WsaEvWrite))
            Again = Post(Id, R, WsaEvWrite, 0);
    } else if (R.Connected) {
        if (Seen & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            char Byte;
            // Peeking leaves the byte for the caller's recv. Above 0 means data waits, 0 that the
            // peer closed, and EAGAIN that another thread has already read what woke the watcher.
            ssize_t Peeked = ::recv(R.Fd, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
            int Error = Peeked < 0 ? errno : 0;
            // Data goes before the close. If the peer sends 10 bytes and closes, FD_READ is posted
            // and only the close stays armed; that wakes the watcher again, which finds the bytes
            // unread and sets PeerClosedSeen. The caller's recv re-arms FD_READ, the next peek
            // gives 0, and FD_CLOSE is posted.
            if (Peeked > 0 && (R.Armed & WsaEvRead)) {
                Again = Post(Id, R, WsaEvRead, 0);
            } else if (Peeked > 0) {
                // Only the close was watched: FD_CLOSE waits until the data is read.
                R.PeerClosedSeen = true;
            } else if (Peeked == 0 || (Error != EAGAIN && Error != EWOULDBLOCK)) {
                // The peer closed, or reset the connection.
                R.ReadEnded = true;
                // Post disarms FD_CLOSE, and ReadEnded keeps Kick from asking for reads again, so
                // the close is told once per selection. An orderly close carries error 0, a reset
                // its Winsock code.
                if (R.Armed & WsaEvClose)
                    Post(Id, R, WsaEvClose, Peeked == 0 ? 0 : MapErrno(Error));
                R.Armed &= ~WsaEvRead;
                Again = true;
            } else {
                Again = true;
            }
        }
        // Room to send may have been used up since the event was seen; then nothing is posted and
        // the socket is only armed again. Both outcomes give true, so an Again set by the read
        // part is not lost.
        if ((Seen & EPOLLOUT) && (R.Armed & WsaEvWrite))
            Again = Writable(R.Fd) ? Post(Id, R, WsaEvWrite, 0) : true;
    }
    // Otherwise the socket waits for the call that re-enables an event.
    if (Again)
        Kick(Id, R);
}

void Watch()
{
    epoll_event Events[32];
    for (;;) {
        int Count = epoll_wait(Epoll, Events, 32, -1);
        // A failed wait, such as one interrupted by a signal, is simply repeated.
        if (Count < 0)
            continue;
        std::lock_guard<std::mutex> Guard(Lock);
        for (int i = 0; i < Count; i++) {
            UINT_PTR Id = (UINT_PTR)Events[i].data.u64;
            // Between epoll_wait returning and Lock being taken, another thread may have closed
            // the socket or ended its watch; such an event is skipped.
            Record* R = Find(Id);
            if (R == nullptr || !R->Watched)
                continue;
            // One-shot: the set no longer watches it until it is re-armed.
            R->Watched = false;
            // One-shot only disables the entry. Left in the set, it would make Kick's next
            // EPOLL_CTL_ADD fail, since Watched now says that the socket is not there.
            epoll_ctl(Epoll, EPOLL_CTL_DEL, R->Fd, nullptr);
            Notice(Id, *R, Events[i].events);
        }
    }
}

// Under Lock.
void StartWatcher()
{
    // Holding Lock keeps two first selections from starting two watchers.
    if (Epoll >= 0)
        return;
    Epoll = epoll_create1(EPOLL_CLOEXEC);
    // Started after Epoll is set, as the thread waits on it straight away.
    std::thread(Watch).detach();
}

// Closes every socket and empties the table. The watcher keeps running and NextId goes on
// counting, so an id from before the reset stays unknown instead of meaning a new socket.
void ResetTable()
{
    std::lock_guard<std::mutex> Guard(Lock);
    for (auto& Entry : Table) {
        if (Entry.second.Watched)
            epoll_ctl(Epoll, EPOLL_CTL_DEL, Entry.second.Fd, nullptr);
        close(Entry.second.Fd);
    }
    Table.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetTable), true);

// The descriptor of a socket and whether it is non-blocking, for a call
// made without the lock; -1 for an unknown socket.
int Lookup(UINT_PTR Id, bool* NonBlocking = nullptr)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(Id);
    if (R == nullptr)
        return -1;
    if (NonBlocking != nullptr)
        *NonBlocking = R->NonBlocking;
    return R->Fd;
}

// After a call that re-enables Event.
void Reenable(UINT_PTR Id, LONG Event)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(Id);
    if (R == nullptr)
        return;
    // Arms an event only if it was selected: with FD_READ and FD_CLOSE selected (0x21), a request
    // for FD_WRITE (0x02) adds nothing.
    R->Armed |= R->Events & Event;
    if (R->Window != NULL)
        Kick(Id, *R);
}

// Both values are expected in network order and are stored unswapped.
sockaddr_in Address(uint32_t Address, uint16_t Port)
{
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = Address;
    A.sin_port = Port;
    return A;
}

}  // namespace

int WinsockTable_Create(UINT_PTR* id)
{
    // Close-on-exec keeps the descriptor out of programs this process starts.
    int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0)
        return MapErrno(errno);
    std::lock_guard<std::mutex> Guard(Lock);
    // Handles step by four and are never reused, as Windows' are kernel handles.
    *id = NextId;
    NextId += 4;
    Table[*id].Fd = Fd;
    return 0;
}

int WinsockTable_Close(UINT_PTR id)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(id);
    if (R == nullptr)
        return WsaENotSock;
    if (R->Watched)
        epoll_ctl(Epoll, EPOLL_CTL_DEL, R->Fd, nullptr);
    close(R->Fd);
    Table.erase(id);
    return 0;
}

int WinsockTable_Bind(UINT_PTR id, uint32_t address, uint16_t port)
{
    int Fd = Lookup(id);
    if (Fd < 0)
        return WsaENotSock;
    sockaddr_in A = Address(address, port);
    return ::bind(Fd, (sockaddr*)&A, sizeof A) == 0 ? 0 : MapErrno(errno);
}

int WinsockTable_Listen(UINT_PTR id, int backlog)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(id);
    if (R == nullptr)
        return WsaENotSock;
    if (R->Connected || R->Connecting)
        return WsaEIsConn;
    if (::listen(R->Fd, backlog) != 0)
        return MapErrno(errno);
    R->Listening = true;
    // The window may have been selected before the listen, when Kick had nothing to ask for; an
    // armed FD_ACCEPT takes effect from here.
    if (R->Window != NULL)
        Kick(id, *R);
    return 0;
}

int WinsockTable_Accept(UINT_PTR id, UINT_PTR* accepted)
{
    bool NonBlocking = false;
    int Fd;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Record* R = Find(id);
        if (R == nullptr)
            return WsaENotSock;
        if (!R->Listening)
            return WsaEInval;
        // Copied out so that the accept below can block without holding Lock.
        Fd = R->Fd;
        NonBlocking = R->NonBlocking;
    }
    // Linux does not pass O_NONBLOCK from the listener to the accepted socket, so it is asked for
    // here.
    int New = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC | (NonBlocking ? SOCK_NONBLOCK : 0));
    // Saved first, as the calls inside Reenable may change errno.
    int Error = errno;
    // Done after a failed accept too; otherwise one that found no connection would leave FD_ACCEPT
    // disarmed for good.
    Reenable(id, WsaEvAccept);
    if (New < 0)
        return Error == EAGAIN || Error == EWOULDBLOCK ? (NonBlocking ? WsaEWouldBlock : WsaETimedOut)
                                                       : MapErrno(Error);
    std::lock_guard<std::mutex> Guard(Lock);
    *accepted = NextId;
    NextId += 4;
    // The new record has no window and no events, so its notifications begin with a selection of
    // its own.
    Record& Taken = Table[*accepted];
    Taken.Fd = New;
    Taken.NonBlocking = NonBlocking;
    Taken.Connected = true;
    return 0;
}

int WinsockTable_Connect(UINT_PTR id, uint32_t address, uint16_t port)
{
    bool NonBlocking = false;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Record* R = Find(id);
        if (R == nullptr)
            return WsaENotSock;
        if (R->Connecting)
            return WsaEAlready;
        if (R->Connected)
            return WsaEIsConn;
        NonBlocking = R->NonBlocking;
        if (NonBlocking) {
            sockaddr_in A = Address(address, port);
            // Made under Lock, which is allowed because a non-blocking connect returns at once.
            int Result = ::connect(R->Fd, (sockaddr*)&A, sizeof A);
            if (Result != 0 && errno != EINPROGRESS)
                return MapErrno(errno);
            // Done at once or not, the outcome comes as FD_CONNECT.
            R->Connecting = true;
            // An earlier attempt on this socket may have used up FD_CONNECT, so it is armed anew.
            R->Armed |= R->Events & WsaEvConnect;
            // Without a window the outcome is picked up by WinsockTable_Select, which clears
            // Connecting.
            if (R->Window == NULL)
                return WsaEWouldBlock;
            // A loopback connection is mostly made, or refused, before connect
            // returns: posted now, as the watcher would, without waiting for
            // its thread to be woken.
            pollfd P{R->Fd, POLLOUT, 0};
            // A refused attempt makes poll return above 0 as well; Notice tells the two apart by
            // the socket's error.
            if ((R->Armed & WsaEvConnect) && poll(&P, 1, 0) > 0)
                Notice(id, *R, EPOLLOUT);
            else
                Kick(id, *R);
            return WsaEWouldBlock;
        }
    }
    int Fd = Lookup(id);
    sockaddr_in A = Address(address, port);
    // On a blocking socket these errors mean that the send timeout ran out before the connection
    // was made.
    if (::connect(Fd, (sockaddr*)&A, sizeof A) != 0)
        return errno == EINPROGRESS || errno == EAGAIN ? WsaETimedOut : MapErrno(errno);
    std::lock_guard<std::mutex> Guard(Lock);
    // Looked up again, since the socket may have been closed while connect was waiting without
    // Lock.
    if (Record* R = Find(id))
        R->Connected = true;
    return 0;
}

int WinsockTable_Send(UINT_PTR id, const void* data, int length, int flags, int* sent)
{
    *sent = 0;
    bool NonBlocking = false;
    int Fd;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Record* R = Find(id);
        if (R == nullptr)
            return WsaENotSock;
        if (R->SendShut)
            return WsaEShutdown;
        if (!R->Connected)
            return WsaENotConn;
        Fd = R->Fd;
        NonBlocking = R->NonBlocking;
    }
    if (length < 0)
        return WsaEInval;
    // MSG_NOSIGNAL turns a send to a vanished peer into EPIPE, reported as WSAECONNRESET, where
    // the default signal would end the process.
    int Flags = MSG_NOSIGNAL | (NonBlocking ? MSG_DONTWAIT : 0) | ((flags & WsaMsgOob) ? MSG_OOB : 0);
    ssize_t Done = ::send(Fd, data, (size_t)length, Flags);
    if (Done >= 0) {
        *sent = (int)Done;
        return 0;
    }
    int Error = errno;
    if (Error == EAGAIN || Error == EWOULDBLOCK) {
        if (!NonBlocking)
            return WsaETimedOut;
        // FD_WRITE is armed again only after a send that found no room, so a caller should go on
        // sending until WSAEWOULDBLOCK before it waits for the message.
        Reenable(id, WsaEvWrite);
        return WsaEWouldBlock;
    }
    return MapErrno(Error);
}

int WinsockTable_Receive(UINT_PTR id, void* buffer, int size, int flags, int* received)
{
    *received = 0;
    bool NonBlocking = false;
    int Fd = Lookup(id, &NonBlocking);
    if (Fd < 0)
        return WsaENotSock;
    if (size < 0)
        return WsaEInval;
    int Flags = (NonBlocking ? MSG_DONTWAIT : 0) | ((flags & WsaMsgOob) ? MSG_OOB : 0) |
                ((flags & WsaMsgPeek) ? MSG_PEEK : 0);
    ssize_t Done = ::recv(Fd, buffer, (size_t)size, Flags);
    int Error = errno;
    // Re-enabled whatever recv returned. If 100 bytes wait and the caller reads 40, Kick finds the
    // socket still readable and another FD_READ comes for the other 60.
    Reenable(id, WsaEvRead);
    if (Done >= 0) {
        *received = (int)Done;
        return 0;
    }
    if (Error == EAGAIN || Error == EWOULDBLOCK)
        return NonBlocking ? WsaEWouldBlock : WsaETimedOut;
    return MapErrno(Error);
}

int WinsockTable_Shutdown(UINT_PTR id, int how)
{
    // Indexed by Winsock's how: 0 receiving, 1 sending, 2 both.
    static const int Hows[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    if (how < 0 || how > 2)
        return WsaEInval;
    int Fd = Lookup(id);
    if (Fd < 0)
        return WsaENotSock;
    if (::shutdown(Fd, Hows[how]) != 0)
        return MapErrno(errno);
    std::lock_guard<std::mutex> Guard(Lock);
    // Any how but 0 ends sending, and a later shutdown of receiving alone does not take that back.
    if (Record* R = Find(id))
        R->SendShut = R->SendShut || how != 0;
    return 0;
}

int WinsockTable_AsyncSelect(UINT_PTR id, HWND window, UINT message, LONG events)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(id);
    if (R == nullptr)
        return WsaENotSock;
    // Events of 0 cancel the selection, so the window does not matter then.
    if (events != 0 && !IsWindow(window))
        return WsaEInval;
    StartWatcher();
    // The record follows every change of the flag: set once, not at each
    // selection (a connection is selected for again at its close).
    if (!R->NonBlocking) {
        int Flags = fcntl(R->Fd, F_GETFL);
        fcntl(R->Fd, F_SETFL, Flags | O_NONBLOCK);
        R->NonBlocking = true;
    }
    R->Window = events != 0 ? window : NULL;
    R->Message = message;
    R->Events = events;
    // A new selection arms everything it names, including events already posted: data still unread
    // brings another FD_READ.
    R->Armed = events;
    R->PeerClosedSeen = false;
    // Windows posts FD_WRITE at the selection of a connected socket with
    // room to send: posted here, without a wake of the watcher's thread (a
    // kept connection is selected for again before each request).
    if (R->Window != NULL && R->Connected && (R->Armed & WsaEvWrite) && Writable(R->Fd))
        Post(id, *R, WsaEvWrite, 0);
    // Comes after the direct post, which has disarmed FD_WRITE, so the watcher does not post it a
    // second time.
    Kick(id, *R);
    return 0;
}

int WinsockTable_SetOption(UINT_PTR id, int level, int name, const void* value, int length)
{
    if (value == nullptr)
        return WsaEFault;
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(id);
    if (R == nullptr)
        return WsaENotSock;
    int Result = 0;
    if (level == WsaSolSocket && (name == WsaRcvTimeo || name == WsaSndTimeo)) {
        if (length < 4)
            return WsaEFault;
        DWORD Ms = *(const DWORD*)value;
        // 1500 ms becomes 1 s and 500000 us. Zero means no timeout on both sides.
        timeval T{(time_t)(Ms / 1000), (suseconds_t)(Ms % 1000) * 1000};
        Result = setsockopt(R->Fd, SOL_SOCKET, name == WsaRcvTimeo ? SO_RCVTIMEO : SO_SNDTIMEO, &T, sizeof T);
        if (Result == 0)
            (name == WsaRcvTimeo ? R->ReceiveTimeout : R->SendTimeout) = Ms;
    } else if (level == WsaSolSocket && name == WsaLinger) {
        if (length < 4)
            return WsaEFault;
        // Winsock's linger is two 16-bit words, on/off and seconds, while the system's has two
        // ints, so the fields are copied one by one.
        const WORD* Words = (const WORD*)value;
        ::linger L{Words[0] != 0, Words[1]};
        Result = setsockopt(R->Fd, SOL_SOCKET, SO_LINGER, &L, sizeof L);
    } else {
        // The remaining options are plain ints whose value passes through unchanged; only the
        // level and the name are translated.
        int Level = SOL_SOCKET, Name;
        if (level == WsaTcpLevel && name == WsaNoDelay) {
            Level = IPPROTO_TCP;
            Name = TCP_NODELAY;
        } else if (level != WsaSolSocket) {
            return WsaENoProtoOpt;
        } else if (name == WsaReuseAddr) {
            Name = SO_REUSEADDR;
        } else if (name == WsaKeepAlive) {
            Name = SO_KEEPALIVE;
        } else if (name == WsaSndBuf) {
            Name = SO_SNDBUF;
        } else if (name == WsaRcvBuf) {
            Name = SO_RCVBUF;
        } else {
            return WsaENoProtoOpt;
        }
        if (length < 4)
            return WsaEFault;
        int V = *(const int*)value;
        Result = setsockopt(R->Fd, Level, Name, &V, sizeof V);
    }
    return Result == 0 ? 0 : MapErrno(errno);
}

int WinsockTable_GetOption(UINT_PTR id, int level, int name, void* value, int* length)
{
    // Each option answered here takes exactly four bytes, so one length check serves them all.
    if (value == nullptr || length == nullptr || *length < 4)
        return WsaEFault;
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(id);
    if (R == nullptr)
        return WsaENotSock;
    if (level != WsaSolSocket)
        return WsaENoProtoOpt;
    switch (name) {
    case WsaRcvTimeo:
        *(DWORD*)value = R->ReceiveTimeout;
        break;
    case WsaSndTimeo:
        *(DWORD*)value = R->SendTimeout;
        break;
    case WsaError: {
        // The query clears the error, so asking again gives 0 unless a new one has arisen.
        int Error = SocketError(R->Fd);
        *(int*)value = Error == 0 ? 0 : MapErrno(Error);
        break;
    }
    case WsaLinger: {
        ::linger L{};
        socklen_t Size = sizeof L;
        if (getsockopt(R->Fd, SOL_SOCKET, SO_LINGER, &L, &Size) != 0)
            return MapErrno(errno);
        ((WORD*)value)[0] = (WORD)(L.l_onoff != 0);
        ((WORD*)value)[1] = (WORD)L.l_linger;
        break;
    }
    default:
        return WsaENoProtoOpt;
    }
    *length = 4;
    return 0;
}

int WinsockTable_Address(UINT_PTR id, bool peer, uint32_t* address, uint16_t* port)
{
    int Fd = Lookup(id);
    if (Fd < 0)
        return WsaENotSock;
    sockaddr_in A{};
    socklen_t Size = sizeof A;
    int Result = peer ? getpeername(Fd, (sockaddr*)&A, &Size) : getsockname(Fd, (sockaddr*)&A, &Size);
    if (Result != 0)
        return MapErrno(errno);
    *address = A.sin_addr.s_addr;
    *port = A.sin_port;
    return 0;
}

int WinsockTable_Control(UINT_PTR id, LONG command, ULONG* argument)
{
    if (argument == nullptr)
        return WsaEFault;
    std::lock_guard<std::mutex> Guard(Lock);
    Record* R = Find(id);
    if (R == nullptr)
        return WsaENotSock;
    if (command == WsaFionRead) {
        *argument = (ULONG)PendingBytes(R->Fd);
    } else if (command == WsaFionBio) {
        // WSAAsyncSelect keeps the socket non-blocking.
        if (*argument == 0 && R->Events != 0)
            return WsaEInval;
        // The current flags are read first so that only O_NONBLOCK changes.
        int Flags = fcntl(R->Fd, F_GETFL);
        fcntl(R->Fd, F_SETFL, *argument != 0 ? Flags | O_NONBLOCK : Flags & ~O_NONBLOCK);
        R->NonBlocking = *argument != 0;
    } else if (command == WsaSiocAtMark) {
        pollfd P{R->Fd, POLLPRI, 0};
        *argument = poll(&P, 1, 0) > 0 && (P.revents & POLLPRI) ? 0 : 1;
    } else {
        return WsaEOpNotSupp;
    }
    return 0;
}

int WinsockTable_Select(std::vector<WinsockTable_Wait>& waits, int milliseconds, int* ready)
{
    *ready = 0;
    std::vector<pollfd> Polls;
    std::vector<bool> Connecting;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        for (const WinsockTable_Wait& W : waits) {
            Record* R = Find(W.Id);
            // One unknown socket fails the whole call before any waiting.
            if (R == nullptr)
                return WsaENotSock;
            short Wanted = (short)((W.Read ? POLLIN : 0) | (W.Write ? POLLOUT : 0) | (W.Except ? POLLPRI : 0));
            // Winsock reports a failed connection in the except set, but poll does not show it as
            // POLLPRI; asking for POLLOUT wakes the call when the attempt ends.
            if (W.Except && R->Connecting)
                Wanted |= POLLOUT;
            Polls.push_back({R->Fd, Wanted, 0});
            // Remembers the state from before the wait, as Lock is not held during poll and the
            // record may change.
            Connecting.push_back(R->Connecting);
        }
    }
    if (poll(Polls.data(), Polls.size(), milliseconds) < 0)
        return MapErrno(errno);
    for (size_t i = 0; i < waits.size(); i++) {
        WinsockTable_Wait& W = waits[i];
        short Got = Polls[i].revents;
        bool Failed = (Got & POLLERR) != 0;
        // The error is read only for sockets that were connecting and only once, since reading
        // clears it; Write, Except and the record below all rely on this one answer.
        bool ConnectFailed = Connecting[i] && (Got & (POLLOUT | POLLERR | POLLHUP)) && SocketError(Polls[i].fd) != 0;
        // A closed or failed connection counts as readable, because recv would then return at once
        // instead of blocking.
        bool Read = W.Read && (Got & (POLLIN | POLLHUP | POLLERR)) && !Connecting[i];
        bool Write = W.Write && (Got & POLLOUT) && !Failed && !ConnectFailed;
        bool Except = W.Except && ((Got & POLLPRI) || ConnectFailed);
        W.Read = Read;
        W.Write = Write;
        W.Except = Except;
        *ready += (int)Read + (int)Write + (int)Except;
        // Records the end of a connection attempt, which for a socket without a window no Notice
        // call does. The record is looked up again because the socket may have been closed during
        // the wait.
        if (Connecting[i] && (Write || ConnectFailed)) {
            std::lock_guard<std::mutex> Guard(Lock);
            if (Record* R = Find(W.Id)) {
                R->Connecting = false;
                R->Connected = !ConnectFailed;
            }
        }
    }
    return 0;
}
