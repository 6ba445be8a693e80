// WinHTTP's proxy sessions and queries. A configuration script runs in a
// program of its own (pacrun.exe: libproxy with its JavaScript runner), as
// the system runs scripts in its proxy service rather than in the caller:
// the script engine's threads, signal handlers and JIT stay out of every
// process that asks.
#include "winhttp.h"

#include "win32/imageint.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

DWORD WinHttp_ScriptTimeLimitMs = 30000;

namespace {
// The runner's exit codes (pacrun/pacrun.cpp).
constexpr int RunnerAnswered = 0;
constexpr int RunnerNotFetched = 2;

// A session holds nothing: the queries take all they need as arguments.
struct WinHttpSession {};

std::mutex SessionLock;
std::set<WinHttpSession*> Sessions;

bool IsSession(HINTERNET Handle)
{
    std::lock_guard<std::mutex> Guard(SessionLock);
    return Sessions.count((WinHttpSession*)Handle) != 0;
}

// The URL's scheme is http or https and a host follows it.
DWORD CheckUrl(const std::u16string& Url)
{
    size_t Colon = Url.find(u"://");
    if (Colon == std::u16string::npos)
        return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    std::u16string Scheme = Url.substr(0, Colon);
    if (_wcsicmp(Scheme.c_str(), u"http") != 0 && _wcsicmp(Scheme.c_str(), u"https") != 0)
        return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    size_t Host = Colon + 3;
    if (Host >= Url.size() || Url[Host] == u'/' || Url[Host] == u':')
        return ERROR_WINHTTP_INVALID_URL;
    return ERROR_SUCCESS;
}

ULONGLONG MonotonicMs()
{
    timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return (ULONGLONG)Now.tv_sec * 1000 + (ULONGLONG)Now.tv_nsec / 1000000;
}

// The runner's output until it closes it, or until the time limit; FALSE
// when the limit came first.
bool ReadWithin(int Fd, std::string& Output)
{
    ULONGLONG Deadline = MonotonicMs() + WinHttp_ScriptTimeLimitMs;
    char Buffer[512];
    for (;;) {
        ULONGLONG Now = MonotonicMs();
        if (Now >= Deadline)
            return false;
        pollfd Wait = {Fd, POLLIN, 0};
        int Ready = poll(&Wait, 1, (int)std::min<ULONGLONG>(Deadline - Now, 1000));
        if (Ready < 0 && errno != EINTR)
            return true;
        if (Ready <= 0)
            continue;
        ssize_t Got = read(Fd, Buffer, sizeof Buffer);
        if (Got > 0)
            Output.append(Buffer, (size_t)Got);
        else if (Got == 0 || errno != EINTR)
            return true;
    }
}

// Runs the script for the URL; the runner's lines (libproxy's answers, such
// as "http://host:port" and "direct://") into Lines.
DWORD RunScript(const std::string& Script, const std::string& Url, std::vector<std::string>& Lines)
{
    Win32Image Image;
    if (!Win32Image_ByName(u"pacrun.exe", u".exe", Image))
        return ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    const char* Argv[] = {Image.File.c_str(), Script.c_str(), Url.c_str(), nullptr};
    pid_t Child = -1;
    int Spawned = posix_spawn(&Child, Argv[0], &Actions, nullptr, (char* const*)Argv, environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    if (Spawned != 0) {
        close(Pipe[0]);
        return ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
    }
    std::string Output;
    // A script that never ends, or a server that never finishes sending
    // it, must not hold the caller.
    bool InTime = ReadWithin(Pipe[0], Output);
    close(Pipe[0]);
    if (!InTime)
        kill(Child, SIGKILL);
    int Status = 0;
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    if (!InTime)
        return ERROR_WINHTTP_TIMEOUT;
    if (!WIFEXITED(Status))
        return ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
    if (WEXITSTATUS(Status) == RunnerNotFetched)
        return ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
    if (WEXITSTATUS(Status) != RunnerAnswered)
        return ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
    size_t Start = 0;
    while (Start < Output.size()) {
        size_t End = Output.find('\n', Start);
        if (End == std::string::npos)
            End = Output.size();
        if (End > Start)
            Lines.push_back(Output.substr(Start, End - Start));
        Start = End + 1;
    }
    return Lines.empty() ? ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT : ERROR_SUCCESS;
}

// The HTTP proxies of the answer before its first DIRECT; the others
// (SOCKS) are not used by WinHTTP.
std::u16string NamedProxies(const std::vector<std::string>& Lines)
{
    std::u16string Proxies;
    for (const std::string& Line : Lines) {
        if (Line.rfind("direct://", 0) == 0)
            break;
        if (Line.rfind("http://", 0) != 0)
            continue;
        std::string HostPort = Line.substr(7);
        if (!HostPort.empty() && HostPort.back() == '/')
            HostPort.pop_back();
        if (!Proxies.empty())
            Proxies += u';';
        Proxies += Win32_Widen(HostPort);
    }
    return Proxies;
}
}

extern "C" HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW, LPCWSTR pszProxyBypassW,
                                 DWORD dwFlags)
{
    if (dwFlags != 0) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto* Session = new (std::nothrow) WinHttpSession;
    if (Session == nullptr) {
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    std::lock_guard<std::mutex> Guard(SessionLock);
    Sessions.insert(Session);
    return Session;
}

extern "C" BOOL WinHttpCloseHandle(HINTERNET hInternet)
{
    std::lock_guard<std::mutex> Guard(SessionLock);
    auto Found = Sessions.find((WinHttpSession*)hInternet);
    if (Found == Sessions.end())
        return Win32_Fail(ERROR_INVALID_HANDLE);
    delete *Found;
    Sessions.erase(Found);
    return TRUE;
}

extern "C" BOOL WinHttpDetectAutoProxyConfigUrl(DWORD dwAutoDetectFlags, LPWSTR* ppwstrAutoConfigUrl)
{
    if (ppwstrAutoConfigUrl == nullptr || dwAutoDetectFlags == 0 ||
        (dwAutoDetectFlags & ~(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A)) != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    *ppwstrAutoConfigUrl = nullptr;
    return Win32_Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
}

extern "C" BOOL WinHttpGetProxyForUrl(HINTERNET hSession, LPCWSTR lpcwszUrl, WINHTTP_AUTOPROXY_OPTIONS* pAutoProxyOptions,
                                      WINHTTP_PROXY_INFO* pProxyInfo)
{
    if (!IsSession(hSession))
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpcwszUrl == nullptr || pAutoProxyOptions == nullptr || pProxyInfo == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    DWORD Flags = pAutoProxyOptions->dwFlags;
    bool Detect = (Flags & WINHTTP_AUTOPROXY_AUTO_DETECT) != 0;
    bool Script = (Flags & WINHTTP_AUTOPROXY_CONFIG_URL) != 0;
    if ((!Detect && !Script) || (Flags & ~(WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL)) != 0 ||
        (Detect && pAutoProxyOptions->dwAutoDetectFlags == 0) ||
        (Script && (pAutoProxyOptions->lpszAutoConfigUrl == nullptr || *pAutoProxyOptions->lpszAutoConfigUrl == 0)))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::u16string Url(lpcwszUrl);
    DWORD Error = CheckUrl(Url);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    if (!Script)
        return Win32_Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
    std::vector<std::string> Lines;
    Error = RunScript(Win32_Narrow(pAutoProxyOptions->lpszAutoConfigUrl), Win32_Narrow(Url), Lines);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    std::u16string Proxies = NamedProxies(Lines);
    pProxyInfo->dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    pProxyInfo->lpszProxy = nullptr;
    pProxyInfo->lpszProxyBypass = nullptr;
    if (Proxies.empty())
        return TRUE;
    size_t Bytes = (Proxies.size() + 1) * sizeof(WCHAR);
    auto* Text = (LPWSTR)GlobalAlloc(GMEM_FIXED, Bytes);
    if (Text == nullptr)
        return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    memcpy(Text, Proxies.c_str(), Bytes);
    pProxyInfo->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    pProxyInfo->lpszProxy = Text;
    return TRUE;
}
