// Windows of other processes. Each process that owns windows serves a Unix
// seqpacket socket <root>/win/<uid>/<pid>; a call to another process's
// window is one connection there: a request frame (with WM_COPYDATA's data
// in the frames after it) and one reply frame. The server checks every
// frame's length before it reads a field, and answers only its own user and
// root, by the connection's peer credentials; a message of a process of
// lower integrity (judged by the peer's process) passes only the message
// filter. A send runs on the window's owner thread (through the local
// send) while the sender answers messages
// sent to it.
//
// <root>/win belongs to root; each user's folder in it is his own (0700,
// made for him by root: fs/sharedfolder.h), so nobody else can list it,
// plant a socket in it or reach one. A client connects only to a socket in
// the folder of the window's process user, and before it sends a byte
// checks by the peer credentials that the server is that process of that
// user; a folder or socket that fails is reported and not used.
#include "winframe.h"
#include "win32test.h"
#include "windowint.h"

#include "fs/fsmap.h"
#include "fs/namedsocket.h"
#include "fs/sharedfolder.h"
#include "nt/nttest.h"
#include "integrity.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
// Connections are counted by the peer's user, known at accept: one user's
// many connections leave room for the others' (the window's own user and
// root are the only ones served).
constexpr int MaxConnections = 64;
constexpr int MaxConnectionsPerUser = 16;
// A request arrives whole within this, or the connection is dropped; a
// refused one is drained only until then.
constexpr auto RequestTime = std::chrono::seconds(3);
// How long a caller waits for an answer: a search, description or post is
// answered at once by the server's own thread; a send waits for the
// window's owner, as SendMessageTimeout does (SendMessage to another
// process is bounded alike). Then the call fails with ERROR_TIMEOUT.
constexpr auto AnswerTime = std::chrono::seconds(10);
std::atomic<int> SendTimeoutMs{30000};

struct Server {
    std::mutex Lock;
    std::condition_variable Idle;
    std::string Root;    // the root it serves under
    std::string Path;
    int Listener = -1;
    int StopFd = -1;
    std::thread Acceptor;
    int Connections = 0;
    std::map<uint32_t, int> ConnectionsOf;    // by the peer's uid
    int Sending = 0;    // connections whose send waits for one of this process's threads
    std::vector<int> Open;    // connection descriptors, shut down on stop
};
// Never destroyed: a connection still running while the program ends
// finds it as it was.
Server& TheServer = *new Server;

std::string WinFolder() { return plvfs::RootFolder() + "/win"; }

void StopServer()
{
    std::unique_lock<std::mutex> Guard(TheServer.Lock);
    if (TheServer.Listener < 0)
        return;
    uint64_t One = 1;
    if (write(TheServer.StopFd, &One, sizeof One) < 0) {
        // The acceptor also ends when the listener is shut down.
    }
    shutdown(TheServer.Listener, SHUT_RDWR);
    std::thread Acceptor = std::move(TheServer.Acceptor);
    Guard.unlock();
    if (Acceptor.joinable())
        Acceptor.join();
    Guard.lock();
    // A request this process took (a post its last message loop may already
    // have acted on) is answered before the program ends; only sends left
    // waiting for threads that are gone are cut off.
    TheServer.Idle.wait_for(Guard, std::chrono::seconds(2),
                            [] { return TheServer.Connections == TheServer.Sending; });
    for (int Fd : TheServer.Open)
        shutdown(Fd, SHUT_RDWR);
    // A connection waiting for its window's owner is let go by the queues'
    // reset; a program that ends leaves its owners gone anyway.
    TheServer.Idle.wait_for(Guard, std::chrono::seconds(2), [] { return TheServer.Connections == 0; });
    close(TheServer.Listener);
    close(TheServer.StopFd);
    unlink(TheServer.Path.c_str());
    TheServer.Listener = -1;
    TheServer.StopFd = -1;
    TheServer.Root.clear();
    TheServer.Path.clear();
}

struct ServerStopper {
    ~ServerStopper() { StopServer(); }
};
ServerStopper Stopper;
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(StopServer), true);

// Waits until Fd is ready for Events or Until has passed; false then.
bool ReadyBy(int Fd, short Events, Clock::time_point Until)
{
    for (;;) {
        auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count();
        if (Left <= 0)
            return false;
        pollfd P = {Fd, Events, 0};
        int Ready = poll(&P, 1, (int)std::min<long long>(Left, INT32_MAX));
        if (Ready > 0)
            return true;
        if (Ready < 0 && errno != EINTR)
            return false;
    }
}

bool SendFrame(int Fd, const void* Data, size_t Length, Clock::time_point Until)
{
    ssize_t Sent = -1;
    while (ReadyBy(Fd, POLLOUT, Until)) {
        Sent = send(Fd, Data, Length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (Sent >= 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return Sent == (ssize_t)Length;
}

// One frame into Buffer (resized to what came) by Until; false at the end,
// on an error or when it did not come in time.
bool ReceiveFrame(int Fd, std::vector<BYTE>& Buffer, size_t Room, Clock::time_point Until)
{
    Buffer.resize(Room);
    ssize_t Got = -1;
    while (ReadyBy(Fd, POLLIN, Until)) {
        Got = recv(Fd, Buffer.data(), Room, MSG_TRUNC | MSG_DONTWAIT);
        if (Got >= 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    if (Got <= 0 || (size_t)Got > Room)
        return false;
    Buffer.resize((size_t)Got);
    return true;
}

void AppendText(std::vector<BYTE>& Frame, const std::u16string& Text)
{
    const BYTE* Bytes = (const BYTE*)Text.data();
    Frame.insert(Frame.end(), Bytes, Bytes + Text.size() * sizeof(char16_t));
}

std::u16string TextAt(const std::vector<BYTE>& Frame, size_t Offset, size_t Chars)
{
    std::u16string Text(Chars, u'\0');
    memcpy(Text.data(), Frame.data() + Offset, Chars * sizeof(char16_t));
    return Text;
}

void Reply(int Fd, DWORD Error, LRESULT Result, DWORD Window, const WinDescription* D)
{
    // A caller that does not read its answer does not hold this thread.
    WinReply R = {};
    R.Magic = WinFrameMagic;
    R.Error = Error;
    R.Result = (uint64_t)Result;
    R.Window = Window;
    std::vector<BYTE> Frame(sizeof R);
    if (D != nullptr) {
        std::u16string Title = D->Title.substr(0, WinFrameMaxTitleChars);
        R.ThreadId = D->ThreadId;
        R.Parent = D->Parent;
        R.Flags = D->MessageOnly ? WinFrameMessageOnly : 0;
        R.ClassChars = (uint16_t)std::min(D->Class.size(), WinFrameMaxClassChars);
        R.TitleChars = (uint16_t)Title.size();
        AppendText(Frame, D->Class.substr(0, R.ClassChars));
        AppendText(Frame, Title);
    }
    memcpy(Frame.data(), &R, sizeof R);
    SendFrame(Fd, Frame.data(), Frame.size(), Clock::now() + AnswerTime);
}

// Serves one connection: checks the caller, reads the request, answers.
void SetSending(int Change)
{
    std::lock_guard<std::mutex> Guard(TheServer.Lock);
    TheServer.Sending += Change;
    TheServer.Idle.notify_all();
}

// Serves one connection of a peer that may be served (its own user or
// root), its request due by Until.
void Serve(int Fd, const ucred& Peer, Clock::time_point Until)
{
    std::vector<BYTE> Frame;
    const size_t Room = sizeof(WinRequest) + (WinFrameMaxClassChars + WinFrameMaxTitleChars) * sizeof(char16_t);
    if (!ReceiveFrame(Fd, Frame, Room, Until) || Frame.size() < sizeof(WinRequest)) {
        Reply(Fd, ERROR_INVALID_PARAMETER, 0, 0, nullptr);
        return;
    }
    WinRequest Q;
    memcpy(&Q, Frame.data(), sizeof Q);
    if (Q.Magic != WinFrameMagic || Q.ClassChars > WinFrameMaxClassChars || Q.TitleChars > WinFrameMaxTitleChars ||
        Frame.size() != sizeof Q + ((size_t)Q.ClassChars + Q.TitleChars) * sizeof(char16_t) ||
        Q.CopyDataSize > WinFrameMaxCopyData || (Q.CopyDataSize != 0 && Q.Message != WM_COPYDATA) ||
        ((Q.Kind == (uint32_t)WinFrameKind::Send || Q.Kind == (uint32_t)WinFrameKind::Post) &&
         !Win_CrossesAsIntegers(Q.Message) && Q.Message != WM_COPYDATA)) {
        Reply(Fd, ERROR_INVALID_PARAMETER, 0, 0, nullptr);
        return;
    }
    // A lower level's message passes only the filter; a sender whose level
    // cannot be read counts as low.
    DWORD SenderLevel = SECURITY_MANDATORY_LOW_RID;
    if ((Q.Kind == (uint32_t)WinFrameKind::Send || Q.Kind == (uint32_t)WinFrameKind::Post) &&
        (!Security_IntegrityOf((uint32_t)Peer.pid, (uint32_t)Peer.uid, SenderLevel) ||
         SenderLevel < Security_OwnIntegrity()) &&
        !Win_FilterAllows(Q.Window, Q.Message)) {
        Reply(Fd, ERROR_ACCESS_DENIED, 0, 0, nullptr);
        return;
    }
    switch ((WinFrameKind)Q.Kind) {
    case WinFrameKind::Search: {
        WinSearch S;
        S.Kind = (WinSearchKind)Q.SearchKind;
        if (S.Kind != WinSearchKind::TopLevel && S.Kind != WinSearchKind::MessageOnly &&
            S.Kind != WinSearchKind::Children) {
            Reply(Fd, ERROR_INVALID_PARAMETER, 0, 0, nullptr);
            return;
        }
        S.Parent = Q.Window;
        S.After = Q.After;
        S.AnyClass = (Q.Flags & WinFrameAnyClass) != 0;
        S.AnyTitle = (Q.Flags & WinFrameAnyTitle) != 0;
        S.Class = TextAt(Frame, sizeof Q, Q.ClassChars);
        S.Title = TextAt(Frame, sizeof Q + Q.ClassChars * sizeof(char16_t), Q.TitleChars);
        Reply(Fd, ERROR_SUCCESS, 0, Win_SearchLocal(S), nullptr);
        return;
    }
    case WinFrameKind::Describe: {
        WinDescription D;
        if (!Win_DescribeLocal(Q.Window, D))
            Reply(Fd, ERROR_INVALID_WINDOW_HANDLE, 0, 0, nullptr);
        else
            Reply(Fd, ERROR_SUCCESS, 0, Q.Window, &D);
        return;
    }
    case WinFrameKind::Post: {
        if (Q.Message == WM_COPYDATA) {
            Reply(Fd, ERROR_MESSAGE_SYNC_ONLY, 0, 0, nullptr);
            return;
        }
        Win_SetPostingProcess((DWORD)Peer.pid);
        DWORD Error = Win_PostLocal(Win_HandleOf(Q.Window), Q.Message, (WPARAM)Q.WParam, (LPARAM)Q.LParam);
        Win_SetPostingProcess(0);
        Reply(Fd, Error, 0, 0, nullptr);
        return;
    }
    case WinFrameKind::Send: {
        std::vector<BYTE> Data;
        Data.reserve(Q.CopyDataSize);
        while (Data.size() < Q.CopyDataSize) {
            size_t Want = std::min<size_t>(WinFrameChunkBytes, Q.CopyDataSize - Data.size());
            if (!ReceiveFrame(Fd, Frame, WinFrameChunkBytes, Until) || Frame.size() != Want) {
                Reply(Fd, ERROR_INVALID_PARAMETER, 0, 0, nullptr);
                return;
            }
            Data.insert(Data.end(), Frame.begin(), Frame.end());
        }
        // The receiver's copy lives for the call.
        COPYDATASTRUCT Copy = {};
        LPARAM LParam = (LPARAM)Q.LParam;
        if (Q.Message == WM_COPYDATA) {
            Copy.dwData = (ULONG_PTR)Q.CopyDataWord;
            Copy.cbData = Q.CopyDataSize;
            Copy.lpData = Data.empty() ? nullptr : Data.data();
            LParam = (LPARAM)&Copy;
        }
        DWORD Error = ERROR_SUCCESS;
        SetSending(+1);
        Win_SetSendingProcess((DWORD)Peer.pid);
        LRESULT Result = Win_SendLocal(Win_HandleOf(Q.Window), Q.Message, (WPARAM)Q.WParam, LParam, Error);
        Win_SetSendingProcess(0);
        SetSending(-1);
        Reply(Fd, Error, Result, 0, nullptr);
        return;
    }
    }
    Reply(Fd, ERROR_INVALID_PARAMETER, 0, 0, nullptr);
}

void RunConnection(int Fd, ucred Peer)
{
    Clock::time_point Until = Clock::now() + RequestTime;
    Serve(Fd, Peer, Until);
    // A request refused early leaves frames unread; closing over them would
    // reset the connection before the caller reads the answer. The caller
    // closes once it has it; a caller that goes on sending is cut off when
    // its request's time is up.
    shutdown(Fd, SHUT_WR);
    std::vector<BYTE> Rest;
    while (ReceiveFrame(Fd, Rest, WinFrameChunkBytes, Until)) {
    }
    std::lock_guard<std::mutex> Guard(TheServer.Lock);
    TheServer.Open.erase(std::remove(TheServer.Open.begin(), TheServer.Open.end(), Fd), TheServer.Open.end());
    close(Fd);
    TheServer.Connections--;
    if (--TheServer.ConnectionsOf[Peer.uid] == 0)
        TheServer.ConnectionsOf.erase(Peer.uid);
    TheServer.Idle.notify_all();
}

void Accept(int Listener, int StopFd)
{
    for (;;) {
        pollfd Fds[2] = {{Listener, POLLIN, 0}, {StopFd, POLLIN, 0}};
        if (poll(Fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (Fds[1].revents != 0 || (Fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
        if (!(Fds[0].revents & POLLIN))
            continue;
        int Fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0)
            continue;
        // Only the process's own user and root are served; anyone else, and
        // a user past his share, is cut off at once, unread.
        ucred Peer = {};
        socklen_t PeerLength = sizeof Peer;
        std::lock_guard<std::mutex> Guard(TheServer.Lock);
        bool Known = getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Peer, &PeerLength) == 0 && PeerLength == sizeof Peer;
        auto Of = TheServer.ConnectionsOf.find(Peer.uid);
        if (!Known || (Peer.uid != geteuid() && Peer.uid != 0) || TheServer.Connections >= MaxConnections ||
            (Of != TheServer.ConnectionsOf.end() && Of->second >= MaxConnectionsPerUser)) {
            close(Fd);
            continue;
        }
        TheServer.Connections++;
        TheServer.ConnectionsOf[Peer.uid]++;
        TheServer.Open.push_back(Fd);
        std::thread(RunConnection, Fd, Peer).detach();
    }
}

bool MakeAddress(const std::string& Path, sockaddr_un& Address)
{
    Address = {};
    Address.sun_family = AF_UNIX;
    if (Path.size() >= sizeof Address.sun_path)
        return false;
    memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    return true;
}

// A process's window server as a client reaches it: the socket in the
// folder of the process's user, which must be that user's own, served by
// that very process of that user.
struct WinPeer {
    DWORD Pid = 0;
    uint32_t Uid = 0;
    std::string Path;
};

DWORD PeerOf(DWORD Pid, WinPeer& Peer)
{
    Peer.Pid = Pid;
    std::string Folder;
    if (Pid == 0 || !Win32Process_UserOf(Pid, Peer.Uid))
        return ERROR_INVALID_WINDOW_HANDLE;
    plvfs::Status S = plvfs::UserFolder(plvfs::UserArea::Windows, Peer.Uid, Folder, false);
    if (S != STATUS_SUCCESS)
        return S == STATUS_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
    Peer.Path = Folder + "/" + std::to_string(Pid);
    return ERROR_SUCCESS;
}

// The processes whose windows a search walks, by process id: the caller's
// own user's, and root's view takes every user's. A folder that is not its
// user's own is left out (and reported).
std::vector<WinPeer> Processes()
{
    std::vector<uint32_t> Users;
    if (geteuid() == 0) {
        if (DIR* Dir = opendir(WinFolder().c_str())) {
            while (dirent* Entry = readdir(Dir)) {
                char* End = nullptr;
                unsigned long Uid = strtoul(Entry->d_name, &End, 10);
                if (Entry->d_name[0] >= '0' && Entry->d_name[0] <= '9' && *End == 0 && Uid <= UINT32_MAX)
                    Users.push_back((uint32_t)Uid);
            }
            closedir(Dir);
        }
    } else {
        Users.push_back(geteuid());
    }
    std::vector<WinPeer> List;
    for (uint32_t Uid : Users) {
        std::string Folder;
        if (plvfs::UserFolder(plvfs::UserArea::Windows, Uid, Folder, false) != STATUS_SUCCESS)
            continue;
        DIR* Dir = opendir(Folder.c_str());
        if (Dir == nullptr)
            continue;
        while (dirent* Entry = readdir(Dir)) {
            char* End = nullptr;
            unsigned long Pid = strtoul(Entry->d_name, &End, 10);
            if (Entry->d_name[0] == '.' || End == nullptr || *End != 0 || Pid == 0 || Pid == (DWORD)getpid())
                continue;
            List.push_back({(DWORD)Pid, Uid, Folder + "/" + Entry->d_name});
        }
        closedir(Dir);
    }
    std::sort(List.begin(), List.end(), [](const WinPeer& A, const WinPeer& B) { return A.Pid < B.Pid; });
    return List;
}

// A connection to the peer's socket, made only when it is served by the
// peer's process as its user; -1 with Error set when none answers.
int Connect(const WinPeer& Peer, DWORD& Error)
{
    sockaddr_un Address;
    if (Peer.Path.empty() || !MakeAddress(Peer.Path, Address)) {
        Error = ERROR_INVALID_WINDOW_HANDLE;
        return -1;
    }
    int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (Fd < 0) {
        Error = ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    if (connect(Fd, (const sockaddr*)&Address, sizeof Address) != 0) {
        Error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
        // A process of this user that ended left its socket behind.
        struct stat Info;
        if (errno == ECONNREFUSED && lstat(Peer.Path.c_str(), &Info) == 0 && Info.st_uid == geteuid())
            unlink(Peer.Path.c_str());
        close(Fd);
        return -1;
    }
    ucred Server = {};
    socklen_t Length = sizeof Server;
    if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Server, &Length) != 0 || Length != sizeof Server ||
        Server.uid != Peer.Uid || (DWORD)Server.pid != Peer.Pid) {
        fprintf(stderr, "plv: %s is served by process %d of user %u, not by process %u of user %u: not used\n",
                Peer.Path.c_str(), (int)Server.pid, (unsigned)Server.uid, (unsigned)Peer.Pid, (unsigned)Peer.Uid);
        Error = ERROR_ACCESS_DENIED;
        close(Fd);
        return -1;
    }
    return Fd;
}

// One request and its reply. A send waits answering the messages sent to
// the calling thread; Text receives a description's class and title.
bool Exchange(const WinPeer& Peer, const WinRequest& Q, const std::u16string& Class, const std::u16string& Title,
              const BYTE* Data, WinReply& R, std::u16string* ClassOut, std::u16string* TitleOut, DWORD& Error)
{
    int Fd = Connect(Peer, Error);
    if (Fd < 0)
        return false;
    bool Send = (WinFrameKind)Q.Kind == WinFrameKind::Send;
    Clock::time_point Until =
        Clock::now() + (Send ? std::chrono::milliseconds(SendTimeoutMs.load()) : std::chrono::milliseconds(AnswerTime));
    std::vector<BYTE> Frame(sizeof Q);
    memcpy(Frame.data(), &Q, sizeof Q);
    AppendText(Frame, Class);
    AppendText(Frame, Title);
    bool Sent = SendFrame(Fd, Frame.data(), Frame.size(), Until);
    for (size_t Offset = 0; Sent && Offset < Q.CopyDataSize; Offset += WinFrameChunkBytes)
        Sent = SendFrame(Fd, Data + Offset, std::min<size_t>(WinFrameChunkBytes, Q.CopyDataSize - Offset), Until);
    if (!Sent) {
        // The server may have refused before reading everything: its answer says why.
    }
    bool InTime = true;
    if (Send) {
        std::shared_ptr<WinQueue> Self = Win_CurrentQueue();
        for (;;) {
            Win_RunSentMessages(Self);
            auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count();
            InTime = Left > 0;
            if (!InTime || Win_WaitWake(Self, (int)std::min<long long>(Left, INT32_MAX), Fd))
                break;
        }
    }
    const size_t Room = sizeof(WinReply) + (WinFrameMaxClassChars + WinFrameMaxTitleChars) * sizeof(char16_t);
    bool Got = InTime && ReceiveFrame(Fd, Frame, Room, Until) && Frame.size() >= sizeof R;
    close(Fd);
    if (!Got) {
        Error = !InTime || Clock::now() >= Until ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    memcpy(&R, Frame.data(), sizeof R);
    if (R.Magic != WinFrameMagic || R.ClassChars > WinFrameMaxClassChars || R.TitleChars > WinFrameMaxTitleChars ||
        Frame.size() != sizeof R + ((size_t)R.ClassChars + R.TitleChars) * sizeof(char16_t)) {
        Error = ERROR_INVALID_DATA;
        return false;
    }
    if (ClassOut != nullptr)
        *ClassOut = TextAt(Frame, sizeof R, R.ClassChars);
    if (TitleOut != nullptr)
        *TitleOut = TextAt(Frame, sizeof R + R.ClassChars * sizeof(char16_t), R.TitleChars);
    Error = R.Error;
    return R.Error == ERROR_SUCCESS;
}

WinRequest NewRequest(WinFrameKind K)
{
    WinRequest Q = {};
    Q.Magic = WinFrameMagic;
    Q.Kind = (uint32_t)K;
    return Q;
}
}

void Win32Test_SetRemoteSendTimeout(DWORD Milliseconds) { SendTimeoutMs = (int)Milliseconds; }

bool WinRemote_UserFolder(std::string& Folder)
{
    return plvfs::UserFolder(plvfs::UserArea::Windows, geteuid(), Folder) == STATUS_SUCCESS;
}

void WinRemote_StartServer()
{
    std::lock_guard<std::mutex> Guard(TheServer.Lock);
    std::string Root = plvfs::RootFolder();
    if (TheServer.Listener >= 0 && TheServer.Root == Root)
        return;
    if (TheServer.Listener >= 0)
        return;    // serving the root it started under until the platform reset
    std::string Folder;
    if (!WinRemote_UserFolder(Folder))
        return;
    std::string Path = Folder + "/" + std::to_string(getpid());
    int Listener = plvfs::ListenNamedSocket(Path, SOCK_SEQPACKET, 16);
    if (Listener < 0)
        return;
    TheServer.Root = Root;
    TheServer.Path = Path;
    TheServer.Listener = Listener;
    TheServer.StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    TheServer.Acceptor = std::thread(Accept, Listener, TheServer.StopFd);
}

DWORD WinRemote_Search(const WinSearch& Search)
{
    WinRequest Q = NewRequest(WinFrameKind::Search);
    Q.SearchKind = (uint32_t)Search.Kind;
    Q.Window = Search.Parent;
    Q.Flags = (Search.AnyClass ? WinFrameAnyClass : 0) | (Search.AnyTitle ? WinFrameAnyTitle : 0);
    if (Search.Class.size() > WinFrameMaxClassChars || Search.Title.size() > WinFrameMaxTitleChars)
        return 0;
    Q.ClassChars = (uint16_t)Search.Class.size();
    Q.TitleChars = (uint16_t)Search.Title.size();
    DWORD FirstPid = Search.After != 0 ? Win_ProcessOfValue(Search.After) : 0;
    DWORD OnlyPid = Search.Kind == WinSearchKind::Children ? Win_ProcessOfValue(Search.Parent) : 0;
    for (const WinPeer& Peer : Processes()) {
        if (Peer.Pid < FirstPid || (OnlyPid != 0 && Peer.Pid != OnlyPid))
            continue;
        Q.After = Peer.Pid == FirstPid ? Search.After : 0;
        WinReply R;
        DWORD Error;
        if (Exchange(Peer, Q, Search.Class, Search.Title, nullptr, R, nullptr, nullptr, Error) && R.Window != 0 &&
            Win_ProcessOfValue(R.Window) == Peer.Pid)
            return R.Window;
    }
    return 0;
}

bool WinRemote_Describe(DWORD Value, WinDescription& Description, DWORD& Error)
{
    Error = ERROR_INVALID_WINDOW_HANDLE;
    if (Value == 0)
        return false;
    WinRequest Q = NewRequest(WinFrameKind::Describe);
    Q.Window = Value;
    WinReply R;
    WinPeer Peer;
    Error = PeerOf(Win_ProcessOfValue(Value), Peer);
    if (Error != ERROR_SUCCESS ||
        !Exchange(Peer, Q, u"", u"", nullptr, R, &Description.Class, &Description.Title, Error))
        return false;
    Description.ThreadId = R.ThreadId;
    Description.Parent = R.Parent;
    Description.MessageOnly = (R.Flags & WinFrameMessageOnly) != 0;
    return true;
}

bool WinRemote_Deliver(DWORD Value, UINT Msg, WPARAM WParam, LPARAM LParam, bool Post, LRESULT& Result,
                       DWORD& Error)
{
    Result = 0;
    WinRequest Q = NewRequest(Post ? WinFrameKind::Post : WinFrameKind::Send);
    Q.Window = Value;
    Q.Message = Msg;
    Q.WParam = (uint64_t)WParam;
    Q.LParam = (uint64_t)LParam;
    const BYTE* Data = nullptr;
    if (Msg == WM_COPYDATA) {
        auto* Copy = (const COPYDATASTRUCT*)LParam;
        Q.LParam = 0;
        if (Copy != nullptr) {
            if (Copy->cbData > WinFrameMaxCopyData || (Copy->cbData != 0 && Copy->lpData == nullptr)) {
                Error = ERROR_INVALID_PARAMETER;
                return false;
            }
            Q.CopyDataWord = (uint64_t)Copy->dwData;
            Q.CopyDataSize = Copy->cbData;
            Data = (const BYTE*)Copy->lpData;
        }
    }
    WinReply R;
    WinPeer Peer;
    Error = PeerOf(Win_ProcessOfValue(Value), Peer);
    if (Error != ERROR_SUCCESS || !Exchange(Peer, Q, u"", u"", Data, R, nullptr, nullptr, Error))
        return false;
    Result = (LRESULT)R.Result;
    return true;
}
