// Processes: our programs started with posix_spawn, watched through a pidfd.
// A started program learns what Windows would hand it (its command line,
// current directory and show command) from PLV_START_* variables, which it
// takes out of its environment at once, and it tells its starter through a
// pipe, the start channel: "I" when its first message loop goes idle and
// "X" with the 32-bit exit code when it ends, since a Linux exit status
// keeps only 8 bits.
#include "debugapi.h"
#include "fileint.h"
#include "imageint.h"
#include "processenv.h"

#include "fs/fsmap.h"
#include "integrity.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
constexpr NTSTATUS StatusControlCExit = (NTSTATUS)0xC000013AL;
constexpr const char* CommandLineVariable = "PLV_START_COMMAND_LINE";
constexpr const char* DirectoryVariable = "PLV_START_DIRECTORY";
constexpr const char* ShowVariable = "PLV_START_SHOW";
constexpr const char* ChannelVariable = "PLV_START_CHANNEL";
constexpr char IdleRecord = 'I';
constexpr char ExitRecord = 'X';

// ---- Command lines, split and joined as Windows does ----

// The program token: quoted up to the next quote, else up to a blank.
std::u16string ProgramToken(std::u16string_view Line, size_t& End)
{
    size_t i = 0;
    std::u16string Token;
    if (!Line.empty() && Line[0] == u'"') {
        for (i = 1; i < Line.size() && Line[i] != u'"'; i++)
            Token += Line[i];
        if (i < Line.size())
            i++;
    } else {
        for (; i < Line.size() && Line[i] != u' ' && Line[i] != u'\t'; i++)
            Token += Line[i];
    }
    End = i;
    return Token;
}

// The arguments after the program token: 2n backslashes and a quote are n
// backslashes and a quote that opens or closes quoting, 2n+1 and a quote n
// and a literal quote, "" within quotes a literal quote.
std::vector<std::u16string> SplitArguments(std::u16string_view Line)
{
    size_t i;
    std::vector<std::u16string> Args = {ProgramToken(Line, i)};
    for (;;) {
        while (i < Line.size() && (Line[i] == u' ' || Line[i] == u'\t'))
            i++;
        if (i >= Line.size())
            break;
        std::u16string Arg;
        bool Quoted = false;
        while (i < Line.size() && (Quoted || (Line[i] != u' ' && Line[i] != u'\t'))) {
            size_t Slashes = 0;
            while (i < Line.size() && Line[i] == u'\\') {
                Slashes++;
                i++;
            }
            if (i < Line.size() && Line[i] == u'"') {
                Arg.append(Slashes / 2, u'\\');
                if (Slashes % 2 == 1) {
                    Arg += u'"';
                } else if (Quoted && i + 1 < Line.size() && Line[i + 1] == u'"') {
                    Arg += u'"';
                    i++;
                } else {
                    Quoted = !Quoted;
                }
                i++;
            } else {
                Arg.append(Slashes, u'\\');
                if (i < Line.size() && (Quoted || (Line[i] != u' ' && Line[i] != u'\t')))
                    Arg += Line[i++];
            }
        }
        Args.push_back(Arg);
    }
    return Args;
}

// One argument as a command line carries it.
std::u16string QuoteArgument(const std::u16string& Arg)
{
    if (!Arg.empty() && Arg.find_first_of(u" \t\"") == std::u16string::npos)
        return Arg;
    std::u16string Out = u"\"";
    size_t Slashes = 0;
    for (char16_t C : Arg) {
        if (C == u'\\') {
            Slashes++;
            continue;
        }
        Out.append(C == u'"' ? Slashes * 2 + 1 : Slashes, u'\\');
        Slashes = 0;
        Out += C;
    }
    Out.append(Slashes * 2, u'\\');
    return Out + u"\"";
}

// ---- What this process was started with ----

struct StartInfo {
    std::u16string CommandLine;
    std::u16string Directory;
    bool HasShow = false;
    WORD Show = SW_SHOWDEFAULT;
    int Channel = -1;
};

std::u16string OwnArguments()
{
    std::ifstream In("/proc/self/cmdline", std::ios::binary);
    std::string Arg;
    std::u16string Line;
    while (std::getline(In, Arg, '\0')) {
        if (!Line.empty())
            Line += u' ';
        Line += QuoteArgument(Win32_Widen(Arg));
    }
    return Line;
}

// Takes a start variable out of the environment.
bool TakeVariable(const char* Name, std::string& Value)
{
    const char* V = getenv(Name);
    if (V == nullptr)
        return false;
    Value = V;
    unsetenv(Name);
    return true;
}

StartInfo ReadStart()
{
    StartInfo S;
    std::string V;
    S.CommandLine = TakeVariable(CommandLineVariable, V) ? Win32_Widen(V) : OwnArguments();
    if (TakeVariable(DirectoryVariable, V))
        S.Directory = Win32_Widen(V);
    if (TakeVariable(ShowVariable, V)) {
        S.HasShow = true;
        S.Show = (WORD)atoi(V.c_str());
    }
    if (TakeVariable(ChannelVariable, V)) {
        int Fd = atoi(V.c_str());
        // Only this program speaks to its starter, not what it starts.
        if (Fd > 2 && fcntl(Fd, F_SETFD, FD_CLOEXEC) == 0)
            S.Channel = Fd;
    }
    return S;
}

StartInfo& Start()
{
    static StartInfo S = ReadStart();
    return S;
}

void SendRecord(const char* Record, size_t Length)
{
    int Fd = Start().Channel;
    while (Fd >= 0 && Length != 0) {
        ssize_t N = write(Fd, Record, Length);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return;
        Record += N;
        Length -= (size_t)N;
    }
}

// ---- Processes this one started ----

struct ProcessCore {
    pid_t Pid = 0;
    int PidFd = -1;
    // Guarded by the wait lock.
    bool Ended = false;
    bool Idle = false;
    bool ChannelClosed = false;
    bool Terminated = false;
    DWORD TerminateCode = 0;
    DWORD ExitCode = STILL_ACTIVE;
    std::u16string Image;    // its Windows path, set before anyone can see the core
};

// The children this process started that have not been reaped yet, by
// process id, so that OpenProcess of one shares what the starter knows
// (its exit code above all). A reaped child's id may go to a stranger.
// Never destroyed: a watcher thread still running at exit takes its child
// out of it after the static objects are gone.
std::mutex ChildrenLock;
std::map<pid_t, std::weak_ptr<ProcessCore>>& Children = *new std::map<pid_t, std::weak_ptr<ProcessCore>>;

struct ProcessObject : Win32Waitable {
    std::shared_ptr<ProcessCore> P;
    bool IsSignalled() override { return P->Ended; }
};

// The process's main thread: it ends with the process.
struct ProcessThreadObject : ProcessObject {};

// A process opened by id. One this process started shares the start's
// core; any other is watched through a pidfd of its own, and its end is
// polled, since nothing here learns of it. Linux tells a stranger's exit
// code to its parent alone, so it reads 0 once the process has ended.
struct OpenedProcess : Win32Waitable {
    std::shared_ptr<ProcessCore> Own;
    pid_t Pid = 0;
    int PidFd = -1;
    std::u16string Image;
    DWORD ImageError = ERROR_SUCCESS;
    // Who it runs as, for its token.
    uint32_t Uid = 0;
    DWORD Integrity = 0;
    ~OpenedProcess() override
    {
        if (PidFd >= 0)
            close(PidFd);
    }
    bool IsSignalled() override
    {
        if (Own != nullptr)
            return Own->Ended;
        pollfd Fd = {PidFd, POLLIN, 0};
        return poll(&Fd, 1, 0) > 0;
    }
    bool Polled() override { return Own == nullptr; }
};

// Satisfied once the process went idle, closed its channel or ended.
struct IdleWait : Win32Waitable {
    std::shared_ptr<ProcessCore> P;
    bool IsSignalled() override { return P->Idle || P->ChannelClosed || P->Ended; }
};

DWORD ExitCodeOf(int Status, bool Reported, uint32_t ReportedCode)
{
    if (WIFEXITED(Status)) {
        if (Reported && (ReportedCode & 0xFF) == (uint32_t)WEXITSTATUS(Status))
            return ReportedCode;
        return (DWORD)WEXITSTATUS(Status);
    }
    int Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
    return (DWORD)(Signal == SIGSEGV || Signal == SIGBUS ? STATUS_ACCESS_VIOLATION : StatusControlCExit);
}

// Reads what the start channel holds and takes its records: 1 when it read
// some, -1 when there was nothing to read, 0 once the channel is closed.
int ReadChannel(int Fd, std::string& Pending, ProcessCore& P, bool& Reported, uint32_t& Code)
{
    char Buffer[64];
    ssize_t N = read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && (errno == EINTR || errno == EAGAIN))
        return -1;
    if (N <= 0)
        return 0;
    Pending.append(Buffer, (size_t)N);
    size_t i = 0;
    while (i < Pending.size()) {
        if (Pending[i] == IdleRecord) {
            std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
            P.Idle = true;
            Win32Wait_NotifyLocked();
            i++;
        } else if (Pending[i] == ExitRecord) {
            if (Pending.size() - i < 5)
                break;
            Code = (uint32_t)(uint8_t)Pending[i + 1] | (uint32_t)(uint8_t)Pending[i + 2] << 8 |
                   (uint32_t)(uint8_t)Pending[i + 3] << 16 | (uint32_t)(uint8_t)Pending[i + 4] << 24;
            Reported = true;
            i += 5;
        } else {
            i++;    // not a record of ours
        }
    }
    Pending.erase(0, i);
    return 1;
}

// Runs until the child has ended and been reaped.
void Watch(std::shared_ptr<ProcessCore> P, int Channel)
{
    std::string Pending;
    bool Reported = false;
    uint32_t Code = 0;
    bool Open = true;
    for (;;) {
        pollfd Fds[2] = {{P->PidFd, POLLIN, 0}, {Channel, POLLIN, 0}};
        if (poll(Fds, Open ? 2 : 1, -1) < 0)
            continue;
        if (Open && Fds[1].revents != 0 && ReadChannel(Channel, Pending, *P, Reported, Code) == 0) {
            Open = false;
            std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
            P->ChannelClosed = true;
            Win32Wait_NotifyLocked();
        }
        if (Fds[0].revents != 0)
            break;
    }
    // The exit record may still wait in the pipe; whatever else holds its
    // other end must not keep us here.
    fcntl(Channel, F_SETFL, O_NONBLOCK);
    while (Open && ReadChannel(Channel, Pending, *P, Reported, Code) > 0) {
    }
    {
        std::lock_guard<std::mutex> Guard(ChildrenLock);
        Children.erase(P->Pid);
    }
    int Status = 0;
    while (waitpid(P->Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    close(Channel);
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    P->ExitCode = P->Terminated ? P->TerminateCode : ExitCodeOf(Status, Reported, Code);
    P->Ended = true;
    P->ChannelClosed = true;
    close(P->PidFd);
    P->PidFd = -1;
    Win32Wait_NotifyLocked();
}

DWORD ErrorOfErrno(int Error)
{
    switch (Error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The child's environment: the block given (ANSI or UTF-16 "A=B\0C=D\0\0")
// or ours, without start variables, and with our PLV_ROOT unless the block
// names one; a low process's children are low.
std::vector<std::string> ChildEnvironment(LPVOID Block, bool Unicode)
{
    std::vector<std::string> Env;
    if (Block == NULL) {
        for (char** E = environ; E != nullptr && *E != nullptr; E++)
            Env.push_back(*E);
    } else if (Unicode) {
        for (const WCHAR* E = (const WCHAR*)Block; *E != 0; E += wcslen(E) + 1)
            Env.push_back(Win32_Narrow(E));
    } else {
        for (const char* E = (const char*)Block; *E != 0; E += strlen(E) + 1)
            Env.push_back(Win32_Narrow(Win32_Widen(E, CP_ACP)));
    }
    bool HasRoot = false;
    bool Low = Security_OwnIntegrity() <= SECURITY_MANDATORY_LOW_RID;
    std::string Level = std::string(SecurityIntegrityVariable) + "=";
    std::vector<std::string> Out;
    // What a low process starts is low too, whatever its block says.
    if (Low)
        Out.push_back(Level + SecurityLowValue);
    for (std::string& E : Env) {
        if (E.rfind("PLV_START_", 0) == 0 || (Low && E.rfind(Level, 0) == 0))
            continue;
        HasRoot = HasRoot || E.rfind("PLV_ROOT=", 0) == 0;
        Out.push_back(std::move(E));
    }
    if (!HasRoot && getenv("PLV_ROOT") != nullptr)
        Out.push_back(std::string("PLV_ROOT=") + getenv("PLV_ROOT"));
    return Out;
}

bool IsFolder(const std::u16string& Path)
{
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string CurrentDirectory()
{
    WCHAR Buffer[MAX_PATH + 1];
    DWORD N = GetCurrentDirectoryW(MAX_PATH + 1, Buffer);
    return N > 0 && N <= MAX_PATH ? std::u16string(Buffer, N) : u"C:\\";
}

// Starts the program File with the command line Line; the process core and
// its handles on success.
DWORD Spawn(const std::string& File, const std::u16string& Line, const std::u16string& Directory, bool HasShow,
            WORD Show, LPVOID Environment, bool Unicode, LPPROCESS_INFORMATION Info)
{
    if (access(File.c_str(), X_OK) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_BAD_EXE_FORMAT;
    std::vector<std::string> Env = ChildEnvironment(Environment, Unicode);
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    Env.push_back(std::string(CommandLineVariable) + "=" + Win32_Narrow(Line));
    Env.push_back(std::string(DirectoryVariable) + "=" + Win32_Narrow(Directory));
    Env.push_back(std::string(ChannelVariable) + "=" + std::to_string(Pipe[1]));
    if (HasShow)
        Env.push_back(std::string(ShowVariable) + "=" + std::to_string(Show));
    std::vector<std::string> Args;
    for (const std::u16string& A : SplitArguments(Line))
        Args.push_back(Win32_Narrow(A));
    std::vector<char*> Argv = Win32_ExecVector(Args), Envp = Win32_ExecVector(Env);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // A dup onto itself clears close-on-exec in the child alone.
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], Pipe[1]);
    pid_t Pid = 0;
    int Error = posix_spawn(&Pid, File.c_str(), &Actions, nullptr, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    if (Error != 0) {
        close(Pipe[0]);
        return ErrorOfErrno(Error);
    }
    auto P = std::make_shared<ProcessCore>();
    P->Pid = Pid;
    P->PidFd = (int)syscall(SYS_pidfd_open, Pid, 0);
    if (P->PidFd < 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        close(Pipe[0]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!Win32Image_WindowsPathOf(File, P->Image))
        P->Image = Win32_Widen(File);
    {
        std::lock_guard<std::mutex> Guard(ChildrenLock);
        Children[Pid] = P;
    }
    auto Process = std::make_unique<ProcessObject>();
    Process->P = P;
    auto Thread = std::make_unique<ProcessThreadObject>();
    Thread->P = P;
    std::thread(Watch, P, Pipe[0]).detach();
    Info->hProcess = Win32Handle_Insert(std::move(Process));
    Info->hThread = Win32Handle_Insert(std::move(Thread));
    Info->dwProcessId = (DWORD)Pid;
    Info->dwThreadId = (DWORD)Pid;    // the main thread's id is the process's
    return ERROR_SUCCESS;
}

DWORD StartProgram(LPCWSTR Image, const std::u16string& Line, LPCWSTR Directory, bool HasShow, WORD Show,
                   LPVOID Environment, bool Unicode, LPPROCESS_INFORMATION Info)
{
    std::string File;
    std::u16string WindowsPath;
    DWORD Error = Win32Image_Resolve(Image, u".exe", ERROR_FILE_NOT_FOUND, File, WindowsPath);
    if (Error == ERROR_MOD_NOT_FOUND)
        Error = ERROR_FILE_NOT_FOUND;
    if (Error != ERROR_SUCCESS)
        return Error;
    std::u16string Folder = CurrentDirectory();
    if (Directory != NULL) {
        DWORD PathError;
        if (!Win32Path_Full(Directory, Folder, PathError) || !IsFolder(Folder))
            return ERROR_DIRECTORY;
    }
    return Spawn(File, Line, Folder, HasShow, Show, Environment, Unicode, Info);
}
}

std::u16string Win32_QuoteArgument(const std::u16string& Arg) { return QuoteArgument(Arg); }

std::u16string Win32_ProgramToken(std::u16string_view Line, size_t& End) { return ProgramToken(Line, End); }

DWORD Win32Process_Start(LPCWSTR Image, const std::u16string& Line, LPCWSTR Directory, WORD Show,
                         LPPROCESS_INFORMATION Info)
{
    return StartProgram(Image, Line, Directory, true, Show, NULL, false, Info);
}

std::vector<char*> Win32_ExecVector(std::vector<std::string>& Strings)
{
    std::vector<char*> Vector;
    for (std::string& S : Strings)
        Vector.push_back(S.data());
    Vector.push_back(nullptr);
    return Vector;
}

HANDLE Win32Process_Watched(DWORD Pid, std::function<DWORD()> WaitForEnd)
{
    auto P = std::make_shared<ProcessCore>();
    P->Pid = (pid_t)Pid;
    P->ChannelClosed = true;
    auto Process = std::make_unique<ProcessObject>();
    Process->P = P;
    HANDLE Handle = Win32Handle_Insert(std::move(Process));
    if (Handle == NULL)
        return NULL;
    std::thread([P, WaitForEnd] {
        DWORD Code = WaitForEnd();
        std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
        P->ExitCode = Code;
        P->Ended = true;
        Win32Wait_NotifyLocked();
    }).detach();
    return Handle;
}

std::u16string Win32_StartDirectory()
{
    const std::u16string& Directory = Start().Directory;
    return Directory.empty() ? u"C:\\" : Directory;
}

void Win32_SignalInputIdle()
{
    static std::once_flag Once;
    std::call_once(Once, [] { SendRecord(&IdleRecord, 1); });
}

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation)
{
    if (lpProcessInformation == NULL || lpStartupInfo == NULL ||
        (lpApplicationName == NULL && (lpCommandLine == NULL || *lpCommandLine == 0)))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if ((dwCreationFlags & CREATE_SUSPENDED) != 0)
        return Win32_Fail(ERROR_NOT_SUPPORTED);
    std::u16string Line = lpCommandLine != NULL ? lpCommandLine : QuoteArgument(lpApplicationName);
    std::u16string Image;
    if (lpApplicationName != NULL) {
        Image = lpApplicationName;
    } else {
        size_t End;
        Image = ProgramToken(Line, End);
    }
    bool HasShow = (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW) != 0;
    DWORD Error = StartProgram(Image.c_str(), Line, lpCurrentDirectory, HasShow, lpStartupInfo->wShowWindow,
                               lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0,
                               lpProcessInformation);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    auto Object = Win32Handle_Get(hProcess);
    auto* Started = dynamic_cast<ProcessObject*>(Object.get());
    auto* Opened = dynamic_cast<OpenedProcess*>(Object.get());
    if ((Started == nullptr && Opened == nullptr) || dynamic_cast<ProcessThreadObject*>(Started) != nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpExitCode == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    if (Started != nullptr)
        *lpExitCode = Started->P->ExitCode;
    else if (Opened->Own != nullptr)
        *lpExitCode = Opened->Own->ExitCode;
    else
        *lpExitCode = Opened->IsSignalled() ? 0 : STILL_ACTIVE;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    auto Process = Win32Handle_GetAs<ProcessObject>(hProcess);
    if (Process == nullptr || dynamic_cast<ProcessThreadObject*>(Process.get()) != nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    if (Process->P->Ended)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    if (!Process->P->Terminated) {
        Process->P->Terminated = true;
        Process->P->TerminateCode = uExitCode;
        syscall(SYS_pidfd_send_signal, Process->P->PidFd, SIGKILL, nullptr, 0);
    }
    return TRUE;
}

bool Win32Process_UserOf(DWORD Pid, uint32_t& Uid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
    std::string Line;
    while (std::getline(In, Line)) {
        if (Line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream Fields(Line.substr(4));
        uint32_t Real = 0, Effective = 0;
        if (!(Fields >> Real >> Effective))
            return false;
        Uid = Effective;
        return true;
    }
    return false;
}

DWORD GetProcessId(HANDLE Process)
{
    auto Object = Win32Handle_Get(Process);
    if (auto* Opened = dynamic_cast<OpenedProcess*>(Object.get()))
        return (DWORD)Opened->Pid;
    auto* Started = dynamic_cast<ProcessObject*>(Object.get());
    if (Started == nullptr || dynamic_cast<ProcessThreadObject*>(Started) != nullptr) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    return (DWORD)Started->P->Pid;
}

namespace {
constexpr DWORD SystemProcessId = 4;


// The Windows path of the program file a process runs, else its Linux path
// (a program outside the drives still has a name worth showing).
std::u16string ImageOf(const std::string& File)
{
    std::u16string Path;
    return Win32Image_WindowsPathOf(File, Path) ? Path : Win32_Widen(File);
}
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId)
{
    auto P = std::make_unique<OpenedProcess>();
    P->Pid = (pid_t)dwProcessId;
    // The system process keeps itself to itself, as it does on Windows
    // from a program that asks for more than the limited query.
    if (dwProcessId == SystemProcessId) {
        Win32_Fail(ERROR_ACCESS_DENIED);
        return NULL;
    }
    if (dwProcessId == 0 || !Win32Process_UserOf(dwProcessId, P->Uid)) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (geteuid() != 0 && P->Uid != (uint32_t)geteuid()) {
        Win32_Fail(ERROR_ACCESS_DENIED);
        return NULL;
    }
    if (!Security_IntegrityOf(dwProcessId, P->Uid, P->Integrity)) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    {
        std::lock_guard<std::mutex> Guard(ChildrenLock);
        auto It = Children.find(P->Pid);
        if (It != Children.end())
            P->Own = It->second.lock();
    }
    if (P->Own != nullptr) {
        P->Image = P->Own->Image;
    } else {
        P->PidFd = (int)syscall(SYS_pidfd_open, P->Pid, 0);
        if (P->PidFd < 0) {
            Win32_Fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        // Read now: Windows keeps a process's image while a handle holds
        // it, Linux forgets it when the process ends.
        char Exe[4096];
        ssize_t N = readlink(("/proc/" + std::to_string(dwProcessId) + "/exe").c_str(), Exe, sizeof Exe - 1);
        if (N > 0)
            P->Image = ImageOf(std::string(Exe, (size_t)N));
        else
            P->ImageError = ERROR_GEN_FAILURE;
    }
    HANDLE Handle = Win32Handle_Insert(std::move(P));
    if (Handle == NULL)
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    return Handle;
}

bool Win32Process_Identity(HANDLE Process, uint32_t& Uid, DWORD& Integrity)
{
    auto Opened = Win32Handle_GetAs<OpenedProcess>(Process);
    if (Opened == nullptr)
        return false;
    Uid = Opened->Uid;
    Integrity = Opened->Integrity;
    return true;
}

BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize)
{
    auto Object = Win32Handle_Get(hProcess);
    auto* Started = dynamic_cast<ProcessObject*>(Object.get());
    auto* Opened = dynamic_cast<OpenedProcess*>(Object.get());
    if ((Started == nullptr && Opened == nullptr) || dynamic_cast<ProcessThreadObject*>(Started) != nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (dwFlags != 0 || lpExeName == NULL || lpdwSize == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (Opened != nullptr && Opened->ImageError != ERROR_SUCCESS)
        return Win32_Fail(Opened->ImageError);
    const std::u16string& Image = Started != nullptr ? Started->P->Image : Opened->Image;
    if (Image.size() >= *lpdwSize)
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(lpExeName, Image.c_str(), (Image.size() + 1) * sizeof(WCHAR));
    *lpdwSize = (DWORD)Image.size();
    return TRUE;
}

void ExitProcess(UINT uExitCode)
{
    char Record[5] = {ExitRecord, (char)(uExitCode & 0xFF), (char)((uExitCode >> 8) & 0xFF),
                      (char)((uExitCode >> 16) & 0xFF), (char)(uExitCode >> 24)};
    SendRecord(Record, sizeof Record);
    exit((int)(uExitCode & 0xFF));
}

DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds)
{
    auto Process = Win32Handle_GetAs<ProcessObject>(hProcess);
    if (Process == nullptr || dynamic_cast<ProcessThreadObject*>(Process.get()) != nullptr) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    auto Idle = std::make_shared<IdleWait>();
    Idle->P = Process->P;
    std::shared_ptr<Win32Waitable> Waitable = Idle;
    if (Win32Wait_Objects(&Waitable, 1, FALSE, dwMilliseconds) == WAIT_TIMEOUT)
        return WAIT_TIMEOUT;
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    if (Process->P->Idle)
        return 0;
    Win32_Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

LPWSTR GetCommandLineW() { return Start().CommandLine.data(); }

LPSTR GetCommandLineA()
{
    static std::string Narrow = Win32_Narrow(Start().CommandLine.c_str(), CP_ACP);
    return Narrow.data();
}

void OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString != nullptr)
        fputs(lpOutputString, stderr);
}

void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo)
{
    *lpStartupInfo = {};
    lpStartupInfo->cb = sizeof(STARTUPINFOW);
    if (Start().HasShow) {
        lpStartupInfo->dwFlags = STARTF_USESHOWWINDOW;
        lpStartupInfo->wShowWindow = Start().Show;
    }
}

namespace {
// The user's name in UTF-16; empty when the account database has none.
std::u16string UserName()
{
    passwd Entry;
    passwd* Found = nullptr;
    char Scratch[1024];
    if (getpwuid_r(geteuid(), &Entry, Scratch, sizeof Scratch, &Found) != 0 || Found == nullptr)
        return u"";
    return Win32_Widen(Found->pw_name);
}

template <typename C> BOOL CopyName(const std::basic_string<C>& Name, C* Buffer, LPDWORD Size)
{
    if (Size == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (Name.empty())
        return Win32_Fail(ERROR_NOT_FOUND);
    DWORD Needed = (DWORD)Name.size() + 1;
    if (Buffer == NULL || *Size < Needed) {
        *Size = Needed;
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    memcpy(Buffer, Name.c_str(), Needed * sizeof(C));
    *Size = Needed;
    return TRUE;
}
}

BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) { return CopyName(UserName(), lpBuffer, pcbBuffer); }

BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer)
{
    return CopyName(Win32_Narrow(UserName(), CP_ACP), lpBuffer, pcbBuffer);
}
