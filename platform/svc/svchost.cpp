// The driver service's host process and the state every process reads
// (svcint.h). <root>/services/<NAME> holds "pid starttime stopping" of the
// running host; the start time from /proc tells the host from a later
// process that took its pid. The folder is root's, written only by elevated
// callers under its lock file, so a state one reads is one an elevated
// caller wrote.
#include "svcint.h"

#include "fs/fsmap.h"
#include "iomgr/ctlserver.h"
#include "iomgr/ioframe.h"
#include "win32/imageint.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {
constexpr int StartTimeoutMs = 30000;
constexpr int StartPollMs = 20;
constexpr const char* CleanPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

struct Record {
    uint32_t Pid = 0;
    uint64_t StartTime = 0;
    bool Stopping = false;
};

std::string Folder() { return plvfs::RootFolder() + "/services"; }

std::string StateFile(const std::u16string& Name)
{
    std::string File = Win32_Narrow(Name);
    for (char& C : File)
        if (C >= 'a' && C <= 'z')
            C = (char)(C - 'a' + 'A');
    return Folder() + "/" + File;
}

// The start time of a live process (field 22 of /proc/<pid>/stat), 0 when
// it has ended (a zombie has too).
uint64_t StartTimeOf(uint32_t Pid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (Pid == 0 || !std::getline(In, Line))
        return 0;
    size_t Close = Line.rfind(')');
    if (Close == std::string::npos)
        return 0;
    std::istringstream Fields(Line.substr(Close + 2));
    std::string Field;
    char State = 0;
    Fields >> State;
    // State is field 3; the start time field 22.
    for (int I = 4; I < 22 && Fields >> Field; I++) {
    }
    uint64_t Start = 0;
    Fields >> Start;
    return State == 'Z' || State == 'X' ? 0 : Start;
}

bool ReadRecord(const std::u16string& Name, Record& R)
{
    std::ifstream In(StateFile(Name));
    int Stopping = 0;
    if (!(In >> R.Pid >> R.StartTime >> Stopping))
        return false;
    R.Stopping = Stopping != 0;
    return true;
}

bool WriteRecord(const std::u16string& Name, const Record& R)
{
    std::string File = StateFile(Name), Temporary = File + ".new";
    {
        std::ofstream Out(Temporary, std::ios::trunc);
        Out << R.Pid << " " << R.StartTime << " " << (R.Stopping ? 1 : 0) << "\n";
        if (!Out.flush())
            return false;
    }
    chmod(Temporary.c_str(), 0644);
    return rename(Temporary.c_str(), File.c_str()) == 0;
}

// The folder made root's and the lock taken; -1 when it cannot be.
int LockState()
{
    std::string Dir = Folder();
    mkdir(Dir.c_str(), 0755);
    struct stat Info;
    if (lstat(Dir.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode) || Info.st_uid != 0 || (Info.st_mode & 022) != 0)
        return -1;
    int Fd = open((Dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Fd >= 0 && flock(Fd, LOCK_EX) != 0) {
        close(Fd);
        return -1;
    }
    return Fd;
}

// Whether the control device answers an open.
bool DeviceAnswers()
{
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (Device == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(Device);
    return true;
}

// Starts File as a process of its own session, not a child of this one, so
// that it outlives its starter; its pid, 0 when it could not start.
uint32_t Detach(const std::string& File, const std::string& Log)
{
    std::string Root = plvfs::RootFolder();
    std::vector<std::string> Args = {File, "--root", Root, "--foreground"};
    std::vector<std::string> Env = {"PLV_ROOT=" + Root, CleanPath};
    std::vector<char*> Argv = Win32_ExecVector(Args), Envp = Win32_ExecVector(Env);
    int Null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int Out = open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int Pipe[2];
    if (Null < 0 || Out < 0 || pipe2(Pipe, O_CLOEXEC) != 0) {
        if (Null >= 0)
            close(Null);
        if (Out >= 0)
            close(Out);
        return 0;
    }
    // Only async-signal-safe calls between fork and exec.
    pid_t Middle = fork();
    if (Middle == 0) {
        setsid();
        pid_t Host = fork();
        if (Host == 0) {
            dup2(Null, 0);
            dup2(Out, 1);
            dup2(Out, 2);
            execve(Argv[0], Argv.data(), Envp.data());
            _exit(127);
        }
        uint32_t Pid = Host > 0 ? (uint32_t)Host : 0;
        (void)!write(Pipe[1], &Pid, sizeof Pid);
        _exit(0);
    }
    close(Pipe[1]);
    close(Null);
    close(Out);
    uint32_t Pid = 0;
    if (Middle > 0) {
        if (read(Pipe[0], &Pid, sizeof Pid) != (ssize_t)sizeof Pid)
            Pid = 0;
        while (waitpid(Middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(Pipe[0]);
    return Pid;
}

// Waits until the host's device answers, the host ends or the time is up.
DWORD AwaitServing(uint32_t Pid)
{
    int PidFd = (int)syscall(SYS_pidfd_open, (pid_t)Pid, 0);
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    DWORD Error = ERROR_SERVICE_REQUEST_TIMEOUT;
    while (std::chrono::steady_clock::now() < Deadline) {
        if (DeviceAnswers()) {
            Error = ERROR_SUCCESS;
            break;
        }
        pollfd Ended = {PidFd, POLLIN, 0};
        if (PidFd < 0 || poll(&Ended, 1, StartPollMs) > 0 || StartTimeOf(Pid) == 0) {
            Error = ERROR_PROCESS_ABORTED;
            break;
        }
    }
    if (Error == ERROR_SERVICE_REQUEST_TIMEOUT)
        kill((pid_t)Pid, SIGKILL);
    if (PidFd >= 0)
        close(PidFd);
    return Error;
}

// The host's stop request on its control socket, as root asks it. The host
// may end before its answer has gone out: a request it took and did not
// refuse is a stop under way.
DWORD SendStop()
{
    std::string Path = IoHost_ControlSocketPath();
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    if (Path.size() >= sizeof Address.sun_path)
        return ERROR_BAD_PATHNAME;
    memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    IoFrameHead Stop = {sizeof(IoFrameHead), IoFrameStop, 0, 1};
    struct {
        IoFrameHead Head;
        IoFrameReplyBody Body;
    } Reply = {};
    if (connect(Fd, (const sockaddr*)&Address, sizeof Address) != 0 ||
        send(Fd, &Stop, sizeof Stop, MSG_NOSIGNAL) != (ssize_t)sizeof Stop) {
        close(Fd);
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    bool Refused = recv(Fd, &Reply, sizeof Reply, MSG_WAITALL) == (ssize_t)sizeof Reply &&
                   Reply.Head.Kind == IoFrameReply && Reply.Body.Status != STATUS_SUCCESS;
    close(Fd);
    return Refused ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}
}

SvcState Svc_Query(const std::u16string& Name)
{
    SvcState S;
    Record R;
    if (!ReadRecord(Name, R) || StartTimeOf(R.Pid) != R.StartTime)
        return S;
    S.State = R.Stopping ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
    S.ProcessId = R.Pid;
    return S;
}

DWORD Svc_StartHost(const std::u16string& Name)
{
    Win32Image Host;
    if (!Win32Image_ByName(u"plvmrxd.exe", u".exe", Host))
        return ERROR_FILE_NOT_FOUND;
    int Lock = LockState();
    if (Lock < 0)
        return ERROR_ACCESS_DENIED;
    DWORD Error = ERROR_SUCCESS;
    if (Svc_Query(Name).State != SERVICE_STOPPED) {
        Error = ERROR_SERVICE_ALREADY_RUNNING;
    } else {
        uint32_t Pid = Detach(Host.File, StateFile(Name) + ".log");
        Error = Pid == 0 ? ERROR_NOT_ENOUGH_MEMORY : AwaitServing(Pid);
        Record R;
        R.Pid = Pid;
        R.StartTime = StartTimeOf(Pid);
        if (Error == ERROR_SUCCESS && !WriteRecord(Name, R)) {
            kill((pid_t)Pid, SIGTERM);
            Error = ERROR_CANTWRITE;
        }
    }
    close(Lock);
    return Error;
}

DWORD Svc_StopHost(const std::u16string& Name)
{
    int Lock = LockState();
    if (Lock < 0)
        return ERROR_ACCESS_DENIED;
    Record R;
    DWORD Error = ERROR_SERVICE_NOT_ACTIVE;
    if (ReadRecord(Name, R) && StartTimeOf(R.Pid) == R.StartTime) {
        Error = SendStop();
        R.Stopping = true;
        if (Error == ERROR_SUCCESS && !WriteRecord(Name, R))
            Error = ERROR_CANTWRITE;
    }
    close(Lock);
    return Error;
}
