// plvelevate, the elevation broker: runs as root and serves
// <root>/plvelevate.sock (elevateframe.h). For each request it identifies the
// caller by the socket's peer credentials (a caller it cannot identify is
// refused), refuses one who is no administrator without asking, asks the
// caller's consent through a dialog that runs as the caller (this program
// again, with --consent), and starts the system image the request names as
// root, with its parameters and working folder, the broker's own PLV_ROOT
// and a clean environment; nothing of the caller's environment or root is
// taken. The caller hears the program's process id and, later, its exit code.
#include "security/elevateframe.h"
#include "security/securityint.h"
#include "win32/imageint.h"

#include "fs/fsmap.h"
#include "fs/namedsocket.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Requests are counted by the caller's user, known at accept: one user's
// many connections leave the others their share.
constexpr int MaxRequests = 64;
constexpr int MaxRequestsPerCaller = 4;
// A caller that connects and does not send its request within this gives
// its slot back.
constexpr int RequestTimeoutMs = 3000;
constexpr const char* CleanPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* ScriptVariable = "PLV_MESSAGEBOX_SCRIPT";

std::string Self;    // this program's file
std::string Root;
std::mutex CountLock;
int Running = 0;
std::map<uid_t, int> RunningOf;    // by the caller's uid

void Usage(FILE* To)
{
    fprintf(To, "Usage: plvelevate [--root DIR]\n"
                "Starts the system's programs elevated for administrators who consent;\n"
                "runs as root and serves <root>/plvelevate.sock (root: PLV_ROOT).\n"
                "  --root DIR   the root folder (PLV_ROOT)\n"
                "  --help       this text\n");
}

void Answer(int Fd, ElevateReplyKind Kind, uint32_t Value)
{
    ElevateReply R = {ElevateFrameMagic, (uint32_t)Kind, Value, 0};
    send(Fd, &R, sizeof R, MSG_NOSIGNAL);
}

std::u16string TextAt(const std::vector<uint8_t>& Frame, size_t& At, size_t Chars)
{
    std::u16string Text(Chars, u'\0');
    memcpy(Text.data(), Frame.data() + At, Chars * sizeof(char16_t));
    At += Chars * sizeof(char16_t);
    return Text;
}

// The consent dialog, run as the caller: true when he said yes.
bool Consent(const ucred& Peer, const std::u16string& Image)
{
    passwd Entry;
    passwd* User = nullptr;
    char Scratch[4096];
    if (getpwuid_r(Peer.uid, &Entry, Scratch, sizeof Scratch, &User) != 0 || User == nullptr)
        return false;
    int Count = 64;
    std::vector<gid_t> Groups((size_t)Count);
    if (getgrouplist(User->pw_name, Peer.gid, Groups.data(), &Count) < 0)
        return false;
    Groups.resize((size_t)Count);
    std::string Name = Win32_Narrow(Image), Caller = User->pw_name;
    std::vector<std::string> Env = {"PLV_ROOT=" + Root};
    if (const char* Script = getenv(ScriptVariable))
        Env.push_back(std::string(ScriptVariable) + "=" + Script);
    std::vector<std::string> Args = {Self, "--consent", Name, Caller};
    std::vector<char*> Argv = Win32_ExecVector(Args), Envp = Win32_ExecVector(Env);
    pid_t Child = fork();
    if (Child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (setgroups(Groups.size(), Groups.data()) != 0 || setgid(Peer.gid) != 0 || setuid(Peer.uid) != 0)
            _exit(126);
        execve(Self.c_str(), Argv.data(), Envp.data());
        _exit(127);
    }
    if (Child < 0)
        return false;
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// Starts the image as root; the error, or the process.
DWORD Start(const Win32Image& Image, const std::u16string& Parameters, const std::u16string& Directory,
            WORD Show, PROCESS_INFORMATION& Info)
{
    std::u16string Line = u"\"" + Image.WindowsPath + u"\"";
    if (!Parameters.empty())
        Line += u" " + Parameters;
    std::u16string Block = Win32_Widen("PLV_ROOT=" + Root);
    Block.push_back(0);
    Block += Win32_Widen(CleanPath);
    Block.push_back(0);
    Block.push_back(0);
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESHOWWINDOW;
    Startup.wShowWindow = Show;
    if (!CreateProcessW(Image.Name.c_str(), Line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        Block.data(), Directory.empty() ? nullptr : Directory.c_str(), &Startup, &Info))
        return GetLastError();
    CloseHandle(Info.hThread);
    return ERROR_SUCCESS;
}

void Serve(int Fd, const ucred& Peer)
{
    if (Peer.pid <= 0) {
        Answer(Fd, ElevateReplyKind::Refused, ERROR_ACCESS_DENIED);
        return;
    }
    const size_t Room = sizeof(ElevateRequest) + (2 * ElevateMaxNameChars + ElevateMaxParameterChars) * 2;
    std::vector<uint8_t> Frame(Room);
    ssize_t Got = -1;
    pollfd Wait = {Fd, POLLIN, 0};
    int Ready;
    while ((Ready = poll(&Wait, 1, RequestTimeoutMs)) < 0 && errno == EINTR) {
    }
    if (Ready > 0) {
        do {
            Got = recv(Fd, Frame.data(), Frame.size(), MSG_TRUNC | MSG_DONTWAIT);
        } while (Got < 0 && errno == EINTR);
    }
    ElevateRequest Q = {};
    if (Got >= (ssize_t)sizeof Q)
        memcpy(&Q, Frame.data(), sizeof Q);
    if (Got < (ssize_t)sizeof Q || (size_t)Got > Room || Q.Magic != ElevateFrameMagic || Q.ImageChars == 0 ||
        Q.ImageChars > ElevateMaxNameChars || Q.DirectoryChars > ElevateMaxNameChars ||
        Q.ParameterChars > ElevateMaxParameterChars ||
        (size_t)Got != sizeof Q + ((size_t)Q.ImageChars + Q.DirectoryChars + Q.ParameterChars) * 2) {
        Answer(Fd, ElevateReplyKind::Refused, ERROR_INVALID_PARAMETER);
        return;
    }
    size_t At = sizeof Q;
    std::u16string Name = TextAt(Frame, At, Q.ImageChars);
    std::u16string Directory = TextAt(Frame, At, Q.DirectoryChars);
    std::u16string Parameters = TextAt(Frame, At, Q.ParameterChars);
    // Only the system's own programs, by their names in the image table.
    Win32Image Image;
    std::u16string_view Extension = Name.size() > 4 ? std::u16string_view(Name).substr(Name.size() - 4) : u"";
    if (!Win32Image_IsBareName(Name) || !Win32Image_SameName(Extension, u".exe") ||
        !Win32Image_ByName(Name, u".exe", Image)) {
        Answer(Fd, ElevateReplyKind::Refused, ERROR_FILE_NOT_FOUND);
        return;
    }
    if (!Security_IsAdministrator(Peer.uid)) {
        Answer(Fd, ElevateReplyKind::Refused, ERROR_ACCESS_DENIED);
        return;
    }
    if (!Consent(Peer, Image.Name)) {
        Answer(Fd, ElevateReplyKind::Refused, ERROR_CANCELLED);
        return;
    }
    PROCESS_INFORMATION Info = {};
    DWORD Error = Start(Image, Parameters, Directory, (WORD)Q.Show, Info);
    if (Error != ERROR_SUCCESS) {
        Answer(Fd, ElevateReplyKind::Refused, Error);
        return;
    }
    Answer(Fd, ElevateReplyKind::Started, Info.dwProcessId);
    WaitForSingleObject(Info.hProcess, INFINITE);
    DWORD Code = 0;
    GetExitCodeProcess(Info.hProcess, &Code);
    CloseHandle(Info.hProcess);
    Answer(Fd, ElevateReplyKind::Ended, Code);
}

void RunConnection(int Fd, ucred Peer)
{
    Serve(Fd, Peer);
    close(Fd);
    std::lock_guard<std::mutex> Guard(CountLock);
    Running--;
    if (--RunningOf[Peer.uid] == 0)
        RunningOf.erase(Peer.uid);
}

int ShowConsent(const char* Image, const char* Caller)
{
    std::u16string Text = u"Do you want to allow this program to make changes to this computer?\n\nProgram: " +
                          Win32_Widen(Image) + u"\nAsked by: " + Win32_Widen(Caller);
    int Answer = MessageBoxW(nullptr, Text.c_str(), u"Elevation", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    return Answer == IDYES ? 0 : 1;
}

int Listen(const std::string& SocketPath)
{
    int Listener = plvfs::ListenNamedSocket(SocketPath, SOCK_SEQPACKET, 16);
    if (Listener < 0) {
        fprintf(stderr, "plvelevate: cannot serve %s: %s\n", SocketPath.c_str(),
                errno == ENAMETOOLONG ? "the path is too long for a socket" : strerror(errno));
        return 1;
    }
    for (;;) {
        int Fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0)
            continue;
        // A caller it cannot identify is refused; one past his share too.
        ucred Peer = {};
        socklen_t PeerLength = sizeof Peer;
        if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Peer, &PeerLength) != 0 || PeerLength != sizeof Peer) {
            Answer(Fd, ElevateReplyKind::Refused, ERROR_ACCESS_DENIED);
            close(Fd);
            continue;
        }
        std::lock_guard<std::mutex> Guard(CountLock);
        auto Of = RunningOf.find(Peer.uid);
        if (Running >= MaxRequests || (Of != RunningOf.end() && Of->second >= MaxRequestsPerCaller)) {
            Answer(Fd, ElevateReplyKind::Refused, ERROR_NOT_ENOUGH_MEMORY);
            close(Fd);
            continue;
        }
        Running++;
        RunningOf[Peer.uid]++;
        std::thread(RunConnection, Fd, Peer).detach();
    }
}
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--consent")
        return ShowConsent(argv[2], argv[3]);
    for (int i = 1; i < argc; i++) {
        std::string Arg = argv[i];
        if (Arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (Arg == "--root" && i + 1 < argc) {
            setenv("PLV_ROOT", argv[++i], 1);
        } else {
            fprintf(stderr, "plvelevate: unknown argument %s\n", Arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (geteuid() != 0) {
        fprintf(stderr, "plvelevate: runs as root only\n");
        return 1;
    }
    char File[PATH_MAX];
    ssize_t N = readlink("/proc/self/exe", File, sizeof File - 1);
    if (N <= 0) {
        fprintf(stderr, "plvelevate: cannot find its own program file\n");
        return 1;
    }
    Self.assign(File, (size_t)N);
    Root = plvfs::RootFolder();
    return Listen(Root + "/" + ElevateSocketName);
}
