/*
 * Runs real programs as the far side of network tests: long-lived servers and proxies in process
 * groups of their own, and short client programs whose output is collected. Each server writes its
 * configuration and logs below the test's work folder, starts its program through the shared peer
 * process, and reports success only once the program listens or has written its port. Where a port
 * is picked beforehand and may be lost to another program, the nginx, squid and Apache starts try
 * again with a new one. Logs are read back from disk on request.
 */
#include "peers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The argument and environment lists of an execve, built before the fork:
// the environment with Env ("NAME=value") in place of its own variables of
// those names. Both kept, the program's getenv would find the inherited one
// first, while a shell takes the last.
struct ExecLists {
    // Args points into the caller's Argv and Envp into Environment, so both must stay alive and
    // unchanged until the execve.
    std::vector<std::string> Environment;
    std::vector<char*> Args, Envp;
    ExecLists(const std::vector<std::string>& Argv, const std::vector<std::string>& Env)
    {
        for (char** e = environ; *e != nullptr; e++) {
            std::string_view Inherited = *e;
            size_t Equals = Inherited.find('=');
            // The name is cut with its '=' so that only whole names match: for "HOME=/root" it is
            // "HOME=", which an own "HOME=/tmp" replaces, while "HOMEPAGE=x" is kept. An entry
            // without '=' gives an empty name that would match anything, hence the npos test
            // before the search.
            std::string_view Name = Inherited.substr(0, Equals + 1);
            if (Equals == std::string_view::npos ||
                std::none_of(Env.begin(), Env.end(), [Name](const std::string& Own) { return Own.starts_with(Name); }))
                Environment.emplace_back(Inherited);
        }
        // All strings are in place before the first pointer is taken, since a growing vector may
        // move them and leave Envp pointing at freed memory.
        Environment.insert(Environment.end(), Env.begin(), Env.end());
        for (const auto& a : Argv)
            Args.push_back(const_cast<char*>(a.c_str()));
        // execve finds the end of each list by its null pointer.
        Args.push_back(nullptr);
        for (const auto& e : Environment)
            Envp.push_back(const_cast<char*>(e.c_str()));
        Envp.push_back(nullptr);
    }
};

}  // namespace

bool PlvPeerProcess::Start(const std::vector<std::string>& Argv, const std::vector<std::string>& Env)
{
    return Launch(Argv, Env, false, "");
}

bool PlvPeerProcess::StartWithInput(const std::vector<std::string>& Argv, const std::string& OutputPath,
                                    const std::vector<std::string>& Env)
{
    return Launch(Argv, Env, true, OutputPath);
}

// Common to both ways of starting. True means only that the child was created: a program that
// cannot be executed ends with 127, which shows later through Exited or a port that never opens.
bool PlvPeerProcess::Launch(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, bool Piped,
                            const std::string& OutputPath)
{
    // One object holds one process at a time, so an earlier one is ended before its id and pipe
    // are overwritten.
    Stop();
    ExecLists Lists(Argv, Env);
    int Input[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the write end, with which it would hold its
    // own input open and never see its end. The copies dup2 makes do not carry the flag, so they
    // survive the execve.
    if (Piped && pipe2(Input, O_CLOEXEC) != 0)
        return false;
    // vfork: a fork would mark every page of this (sanitized, large) test
    // program copy-on-write, and each later write would fault. The child
    // makes only system calls before its execve.
    pid_t pid = vfork();
    if (pid < 0) {
        if (Piped) {
            close(Input[0]);
            close(Input[1]);
        }
        return false;
    }
    if (pid == 0) {
        // A group of its own, numbered like the child, lets Stop signal the peer together with the
        // helpers it starts, without touching the test program.
        setpgid(0, 0);
        // A peer outlives no test program, and holds none of its output
        // open: ctest waits for the output to close.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
        // Opened for appending, so a second start with the same path adds to the output. Standard
        // output and error share this one open file and keep their order in it.
        int Output = OutputPath.empty() ? Null
                                        : open(OutputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (Null >= 0 && Output >= 0) {
            dup2(Piped ? Input[0] : Null, 0);
            dup2(Output, 1);
            dup2(Output, 2);
        }
        execve(Lists.Args[0], Lists.Args.data(), Lists.Envp.data());
        // _exit and not exit: the child still shares the parent's memory, and exit would run the
        // parent's handlers and flush its buffers.
        _exit(127);
    }
    // After vfork the parent continues only once the child has reached execve or _exit, so the
    // child's own setpgid has already run; the result here is not needed.
    setpgid(pid, pid);
    m_pid = pid;
    if (Piped) {
        // Only the child may hold the read end, so the pipe counts as broken as soon as the peer
        // is gone.
        close(Input[0]);
        m_input = Input[1];
    }
    return true;
}

// Repeats until the pipe has taken all of Text, since one write may accept only part. Without an
// input pipe it returns false, even for an empty text.
bool PlvPeerProcess::Write(const std::string& Text)
{
    size_t Done = 0;
    while (m_input >= 0 && Done < Text.size()) {
        ssize_t N = write(m_input, Text.data() + Done, Text.size() - Done);
        if (N <= 0)
            return false;
        Done += (size_t)N;
    }
    return m_input >= 0;
}

PlvClientProgram::~PlvClientProgram()
{
    // A program never waited for is killed first, so that Finish, which reads until the output
    // closes, does not wait for it to end by itself. Finish then reaps it and closes the pipe.
    if (m_pid > 0) {
        int Status;
        kill(m_pid, SIGKILL);
        Finish(&Status);
    }
}

// A negative Uid or Gid leaves that id as it is. Output goes into a pipe that only Finish empties,
// so a program that writes more than the pipe holds pauses until then.
bool PlvClientProgram::Start(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, int Uid,
                             int Gid, bool WithErrors)
{
    ExecLists Lists(Argv, Env);
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return false;
    // vfork, as for a peer; the ids are set by the system calls themselves,
    // since the library's setuid would signal the threads of this program.
    pid_t pid = vfork();
    if (pid < 0) {
        close(Pipe[0]);
        close(Pipe[1]);
        return false;
    }
    if (pid == 0) {
        dup2(Pipe[1], 1);
        if (WithErrors)
            dup2(Pipe[1], 2);
        // The group is changed before the user, because a process that has given up root may no
        // longer change its group. Exit code 126 tells a failed change of ids from a failed
        // execve, which gives 127.
        if (Gid >= 0 && syscall(SYS_setgid, (gid_t)Gid) != 0)
            _exit(126);
        if (Uid >= 0 && syscall(SYS_setuid, (uid_t)Uid) != 0)
            _exit(126);
        execve(Lists.Args[0], Lists.Args.data(), Lists.Envp.data());
        _exit(127);
    }
    // The parent's copy of the write end must go, or the read in Finish would never meet the end
    // of the output.
    close(Pipe[1]);
    m_pid = pid;
    m_output = Pipe[0];
    return true;
}

// Gives the raw status of waitpid, to be taken apart with WIFEXITED and WEXITSTATUS: exit code 1
// arrives as 256. Without a started program the status is -1 and the text is empty.
std::string PlvClientProgram::Finish(int* Status)
{
    std::string Out;
    *Status = -1;
    if (m_pid <= 0)
        return Out;
    char Buffer[4096];
    ssize_t N;
    // Read to the end before waiting: a child blocked on a full pipe cannot exit, and waiting for
    // it first would leave both sides stuck.
    while ((N = read(m_output, Buffer, sizeof Buffer)) > 0)
        Out.append(Buffer, (size_t)N);
    close(m_output);
    waitpid(m_pid, Status, 0);
    // Cleared so that the destructor does not kill or wait for a process already reaped.
    m_pid = -1;
    m_output = -1;
    return Out;
}

std::string PlvTest_RunProgram(const std::vector<std::string>& Argv, int* Status, const std::vector<std::string>& Env,
                               int Uid, int Gid, bool WithErrors)
{
    PlvClientProgram Program;
    // The status of -1 set on failure does not count as a normal exit under WIFEXITED, so callers
    // testing for success need no separate check.
    if (!Program.Start(Argv, Env, Uid, Gid, WithErrors)) {
        *Status = -1;
        return std::string();
    }
    return Program.Finish(Status);
}

// Ends the peer in steps: end of input, SIGTERM to the whole group, up to two seconds of waiting
// (100 looks 20 ms apart), then SIGKILL. Calling it again, or with nothing started, does nothing.
void PlvPeerProcess::Stop()
{
    if (m_input >= 0)
        close(m_input);
    m_input = -1;
    // Must come before the kills, which negate the id: an id of 0 would signal the test program's
    // own group.
    if (m_pid <= 0)
        return;
    kill(-m_pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The first process is gone, but helpers in its group may have ignored SIGTERM or
            // still be closing down.
            kill(-m_pid, SIGKILL);
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// Looks without waiting, and reaps the process when it has ended. A peer never started counts as
// exited.
bool PlvPeerProcess::Exited()
{
    if (m_pid <= 0)
        return true;
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid)
        return false;
    // Ends helpers left in the group, then forgets the id, so that a later Stop cannot signal a
    // process that has been given the same number.
    kill(-m_pid, SIGKILL);
    m_pid = -1;
    return true;
}

std::string PlvTest_SourceDir()
{
    return PLV_SOURCE_DIR;
}

// Binds to port 0, reads back the number the kernel chose and lets it go again. The port is free
// only at that moment, so a caller must expect its server to lose it; 0 means that none was found.
int PlvTest_FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A file that cannot be opened reads as empty, so the waiting functions can poll for one that does
// not exist yet.
std::string PlvTest_ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PlvTest_WaitForFileLine(const std::string& Path, double Seconds, std::string* Line)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::string text = PlvTest_ReadFile(Path);
        // Only a line closed by its newline counts. A port caught half written, "80" of "8080", is
        // left for the next look.
        size_t end = text.find('\n');
        if (end != std::string::npos) {
            *Line = text.substr(0, end);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Each try is a complete connection closed at once, so the server sees, and may log, one
// connection that is not the test's.
bool PlvTest_WaitForPort(int Port, double Seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (std::chrono::steady_clock::now() < until) {
        // Every try takes a new socket, since one whose connect has failed is not dependably
        // usable for another.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)Port);
        bool ok = connect(s, (sockaddr*)&a, sizeof a) == 0;
        close(s);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

// The non-empty lines of a log file.
std::vector<std::string> NonEmptyLines(const std::string& Path)
{
    std::vector<std::string> lines;
    std::istringstream in(PlvTest_ReadFile(Path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Waits up to Seconds for a peer just started to listen on Port; stops it
// when it exits first or never listens.
bool WaitForListener(PlvPeerProcess& Process, int Port, int Seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (std::chrono::steady_clock::now() < until) {
        // Short slices of 50 ms let the loop notice soon that the process has ended, for instance
        // because its port was taken, instead of using up the full time.
        if (PlvTest_WaitForPort(Port, 0.05))
            return true;
        if (Process.Exited())
            break;
    }
    // Ends a peer that runs but does not listen, which leaves the object ready for the caller's
    // next attempt.
    Process.Stop();
    return false;
}

}

bool PlvTestCa::Make(const std::string& Dir, const std::vector<std::string>& Names)
{
    m_dir = Dir;
    std::vector<std::string> argv{"/usr/bin/python3", PlvTest_SourceDir() + "/tests/server/lvtestca.py", Dir};
    argv.insert(argv.end(), Names.begin(), Names.end());
    int status = -1;
    PlvTest_RunProgram(argv, &status);
    // Only exit code 0 is success; a script that could not be started or was ended by a signal
    // fails the first test.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PlvEmulatedServer::TlsUrl(const std::string& Host) const
{
    return "https://" + Host + ":" + std::to_string(m_tlsPort) + "/";
}

// Succeeds once the server has written its port file, and the TLS one when a certificate authority
// is set. The server reports the ports itself, so none is picked beforehand and no retry is
// needed.
bool PlvEmulatedServer::Start(const std::string& WorkDir, const std::vector<std::string>& Options)
{
    m_folder = WorkDir + "/served";
    m_logFile = WorkDir + "/server-log.jsonl";
    std::string portFile = WorkDir + "/server.port";
    std::string tlsPortFile = WorkDir + "/server.tlsport";
    std::filesystem::create_directories(m_folder);
    // Port files of an earlier start in the same folder would satisfy the wait at once, with a
    // port nobody serves any more.
    std::filesystem::remove(portFile);
    std::filesystem::remove(tlsPortFile);
    std::string server = PlvTest_SourceDir() + "/tests/server";
    std::vector<std::string> argv{"/usr/bin/python3", server + "/plvserver.py", m_folder, "--port-file", portFile,
                                  "--log-file", m_logFile, "--max-seconds", "600"};
    if (m_tlsCa != nullptr)
        argv.insert(argv.end(), {"--tls-cert", m_tlsCa->Path("server.pem"), "--tls-key",
                                 m_tlsCa->Path("server.key"), "--tls-port-file", tlsPortFile});
    // The test's options come last, after the fixed ones.
    argv.insert(argv.end(), Options.begin(), Options.end());
    // Its modules compiled once per build and kept there, whatever the
    // environment says of writing them (not into the source tree): each
    // start compiled them again, the larger part of a start's time.
    if (!m_process.Start(argv, {"OPENSSL_CONF=" + server + "/openssl-legacy.cnf",
                                "PYTHONPYCACHEPREFIX=" PLV_BUILD_DIR "/pycache", "PYTHONDONTWRITEBYTECODE="}))
        return false;
    std::string line;
    // A large seed takes the server a while on a busy machine; the wait ends as soon as it listens.
    if (!PlvTest_WaitForFileLine(portFile, 60, &line)) {
        // The server may be running without having reported, so it is stopped before the failure
        // is returned.
        m_process.Stop();
        return false;
    }
    m_port = std::stoi(line);
    // The TLS port file is written before the plain one.
    if (m_tlsCa != nullptr) {
        if (!PlvTest_WaitForFileLine(tlsPortFile, 1, &line)) {
            m_process.Stop();
            return false;
        }
        m_tlsPort = std::stoi(line);
    }
    return true;
}

std::vector<std::string> PlvEmulatedServer::LogLines() const
{
    // The file is read anew on each call, so the result holds what the server has written up to
    // now.
    return NonEmptyLines(m_logFile);
}

bool PlvNginx::Installed()
{
    return access(Program, X_OK) == 0;
}

std::string PlvNginx::Url() const
{
    // With TLS the address uses the name localhost, which the configuration also gives as
    // server_name; plain HTTP uses the numeric address.
    if (!m_tlsCertificate.empty())
        return "https://localhost:" + std::to_string(m_port) + "/";
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

// Only stores the paths; they take effect when Start writes the configuration, so this has to be
// called before it. An empty ClientCa leaves out the lines that demand a client certificate.
void PlvNginx::UseTls(const std::string& Certificate, const std::string& Key, const std::string& ClientCa)
{
    m_tlsCertificate = Certificate;
    m_tlsKey = Key;
    m_tlsClientCa = ClientCa;
}

bool PlvNginx::Start(const std::string& WorkDir)
{
    std::string dir = WorkDir + "/nginx";
    m_accessLog = dir + "/access.log";
    m_folder = dir + "/html";
    std::filesystem::create_directories(m_folder + "/chunked");
    std::filesystem::create_directories(dir + "/temp");
    // A free port can be taken by someone else before nginx binds it.
    for (int attempt = 0; attempt < 5; attempt++) {
        // Each attempt takes a new port and writes the whole configuration again, since the port
        // is part of it.
        m_port = PlvTest_FreePort();
        std::string conf = dir + "/nginx.conf";
        std::ofstream out(conf, std::ios::trunc);
        // With "daemon off" nginx stays the process that was started, so Exited and Stop act on
        // the server itself. Under root the workers are kept as root too, because nginx would
        // otherwise switch them to an unprivileged account that may not reach the test's folder.
        out << "daemon off;\n"
            << "worker_processes 1;\n"
            << (geteuid() == 0 ? "user root;\n" : "")
            << "pid " << dir << "/nginx.pid;\n"
            << "error_log " << dir << "/error.log warn;\n"
            << "events { worker_connections 128; }\n"
            << "http {\n"
            // Connection number and request count, so tests can see keep-alive.
            << "  log_format plv '$connection $connection_requests \"$request\" $status $body_bytes_sent';\n"
            << "  access_log " << dir << "/access.log plv;\n"
            << "  client_body_temp_path " << dir << "/temp/body;\n"
            << "  proxy_temp_path " << dir << "/temp/proxy;\n"
            << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n"
            << "  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
            << "  scgi_temp_path " << dir << "/temp/scgi;\n"
            << "  types { text/plain txt; text/xml xml; application/octet-stream bin; }\n"
            << "  default_type application/octet-stream;\n"
            << "  sendfile on;\n"
            << "  keepalive_timeout 60s;\n"
            << "  keepalive_requests 10000;\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << m_port << (m_tlsCertificate.empty() ? "" : " ssl") << ";\n"
            << "    root " << m_folder << ";\n"
            << (m_tlsCertificate.empty() ? ""
                                         : "    server_name localhost;\n    ssl_certificate " + m_tlsCertificate +
                                               ";\n    ssl_certificate_key " + m_tlsKey + ";\n")
            << (m_tlsClientCa.empty() ? ""
                                      : "    ssl_client_certificate " + m_tlsClientCa + ";\n    ssl_verify_client on;\n")
            // A body filter drops the length, so the reply goes out chunked.
            << "    location /chunked/ { sub_filter_types *; sub_filter_once off; sub_filter \"@@\" \"@@\"; }\n"
            << m_serverLines
            << "  }\n"
            << "}\n";
        // Closed before the start, so that nginx does not read a file whose end is still in the
        // stream's buffer.
        out.close();
        // "-e" names the error log for messages that come before the configuration has been read.
        if (!m_process.Start({Program, "-p", dir, "-e", dir + "/error.log", "-c", conf}))
            return false;
        if (WaitForListener(m_process, m_port, 10))
            return true;
    }
    return false;
}

std::vector<std::string> PlvNginx::AccessLines() const
{
    return NonEmptyLines(m_accessLog);
}

bool PlvSquid::Installed()
{
    // openssl is required as well, because the password file for basic authentication is made with
    // it.
    return access(Program, X_OK) == 0 && access(BasicAuthHelper, X_OK) == 0 && access("/usr/bin/openssl", X_OK) == 0;
}

std::string PlvSquid::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

namespace {

// "name:hash" lines for basic_ncsa_auth; the password goes to openssl
// through a file, never on a command line.
bool WriteSquidPasswords(const std::string& Dir, const std::vector<std::pair<std::string, std::string>>& Users)
{
    std::ofstream out(Dir + "/passwd", std::ios::trunc);
    for (const auto& [name, password] : Users) {
        std::string plain = Dir + "/password.txt";
        std::ofstream(plain, std::ios::trunc) << password << "\n";
        // The quotes keep a folder name with spaces as one argument for the shell that popen runs.
        std::string command = "/usr/bin/openssl passwd -apr1 -in '" + plain + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return false;
        char hash[256] = {};
        bool read = fgets(hash, sizeof hash, pipe) != nullptr;
        int status = pclose(pipe);
        // Removed before the result is looked at, so a failed hash does not leave the plain
        // password behind.
        std::filesystem::remove(plain);
        std::string line = hash;
        // fgets keeps the line end, which would put an empty line after each entry of the password
        // file.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!read || status != 0 || line.empty())
            return false;
        out << name << ":" << line << "\n";
    }
    // False when the password file could not be opened or a write to it has failed.
    return static_cast<bool>(out);
}

// Squid started as root works as "proxy": it must reach and write its folder.
bool HandFolderToProxyAccount(const std::string& WorkDir, const std::string& Dir)
{
    struct passwd* account = getpwnam("proxy");
    if (account == nullptr)
        return false;
    struct stat info;
    // Adds only the search bit for others: 0700 becomes 0701, which lets the account pass through
    // the work folder without listing it.
    if (stat(WorkDir.c_str(), &info) != 0 || chmod(WorkDir.c_str(), (info.st_mode & 07777) | S_IXOTH) != 0)
        return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir))
        if (chown(entry.path().c_str(), account->pw_uid, account->pw_gid) != 0)
            return false;
    // The iterator yields what is inside Dir but not Dir itself, so the folder is handed over
    // separately.
    return chown(Dir.c_str(), account->pw_uid, account->pw_gid) == 0;
}

}

bool PlvSquid::Start(const std::string& WorkDir, int TargetPort,
                     const std::vector<std::pair<std::string, std::string>>& Users)
{
    // Without users every request that passes the fixed rules in Launch is allowed, and no
    // password file is written.
    if (Users.empty())
        return Launch(WorkDir, TargetPort, "http_access allow all\n");
    // The password file is written before Launch runs, so its folder has to be made here.
    std::filesystem::create_directories(WorkDir + "/squid");
    if (!WriteSquidPasswords(WorkDir + "/squid", Users))
        return false;
    return Launch(WorkDir, TargetPort,
                  std::string("auth_param basic program ") + BasicAuthHelper + " " + WorkDir + "/squid/passwd\n" +
                      "auth_param basic children 1 startup=1 idle=1\n"
                      "auth_param basic realm plv\n"
                      // User names as given, not lower-cased.
                      "auth_param basic casesensitive on\n"
                      "acl authenticated proxy_auth REQUIRED\n"
                      "http_access allow authenticated\n");
}

// Each user is a domain, a name and a password, written as one "domain:name:password" line for the
// helper that squid starts.
bool PlvSquid::StartWithNtlm(const std::string& WorkDir, int TargetPort,
                             const std::vector<std::array<std::string, 3>>& Users)
{
    std::string dir = WorkDir + "/squid";
    std::filesystem::create_directories(dir + "/helper");
    std::ofstream out(dir + "/ntlm-users", std::ios::trunc);
    for (const auto& [domain, name, password] : Users)
        out << domain << ":" << name << ":" << password << "\n";
    // Closed here so that the list is complete on disk before squid starts the helper.
    out.close();
    // The helper runs as squid's account, which may not reach the source
    // tree: it runs from a copy in squid's own folder.
    for (const char* File : {"ntlmhelper.py", "lvhttpauth.py", "openssl-legacy.cnf"}) {
        std::error_code Error;
        // The form with an error code reports a failed copy as a false return instead of an
        // exception, and copies from an earlier start are overwritten.
        std::filesystem::copy_file(PlvTest_SourceDir() + "/tests/server/" + File, dir + "/helper/" + File,
                                   std::filesystem::copy_options::overwrite_existing, Error);
        if (Error)
            return false;
    }
    return Launch(WorkDir, TargetPort,
                  "auth_param ntlm program /usr/bin/python3 " + dir + "/helper/ntlmhelper.py " + dir +
                      "/ntlm-users\n" +
                      "auth_param ntlm children 1 startup=1 idle=1\n"
                      "acl authenticated proxy_auth REQUIRED\n"
                      "http_access allow authenticated\n");
}

bool PlvSquid::StartWithNtlmAuth(const std::string& WorkDir, int TargetPort, const std::string& Domain,
                                 const std::string& User, const std::string& Password)
{
    // Below squid's folder, which is handed to the account ntlm_auth runs as.
    std::string Conf = PlvTest_WriteSambaConf(WorkDir + "/squid/samba", Domain);
    return Launch(WorkDir, TargetPort,
                  "auth_param ntlm program /usr/bin/ntlm_auth --configfile=" + Conf +
                      " --helper-protocol=squid-2.5-ntlmssp --domain=" + Domain + " --username=" + User +
                      " --password=" + Password + "\n" +
                      "auth_param ntlm children 1 startup=1 idle=1\n"
                      "acl authenticated proxy_auth REQUIRED\n"
                      "http_access allow authenticated\n");
}

// Writes a configuration that keeps Samba's lock, state, cache and other working folders below
// Dir, so ntlm_auth needs none of the system's own. Returns the path of the file.
std::string PlvTest_WriteSambaConf(const std::string& Dir, const std::string& Domain)
{
    std::filesystem::create_directories(Dir);
    std::ofstream Conf(Dir + "/smb.conf", std::ios::trunc);
    Conf << "[global]\nworkgroup = " << Domain << "\nnetbios name = WEBSERVER\nsecurity = user\n";
    for (const char* Sub : {"lock", "state", "cache", "pid", "ncalrpc", "private"}) {
        std::filesystem::create_directories(Dir + "/" + Sub);
        std::string Name = Sub;
        // The option names differ in their last word: "lock directory" but "private dir" and
        // "ncalrpc dir".
        Conf << Name << (Name == "ncalrpc" || Name == "private" ? " dir = " : " directory = ") << Dir << "/" << Sub
             << "\n";
    }
    Conf << "log file = " << Dir << "/log\n";
    return Dir + "/smb.conf";
}

// Shared by the three ways of starting, which differ only in AuthLines. These must hold the rule
// that allows requests, since the configuration ends by denying all.
bool PlvSquid::Launch(const std::string& WorkDir, int TargetPort, const std::string& AuthLines)
{
    std::string dir = WorkDir + "/squid";
    m_accessLog = dir + "/access.log";
    std::filesystem::create_directories(dir);
    for (int attempt = 0; attempt < 5; attempt++) {
        m_port = PlvTest_FreePort();
        std::string conf = dir + "/squid.conf";
        std::ofstream out(conf, std::ios::trunc);
        // Squid takes the first http_access line that matches, so order matters: the three denials
        // stand before AuthLines. Even "allow all" therefore opens no more than CONNECT to
        // TargetPort on a loopback address.
        out << "http_port 127.0.0.1:" << m_port << "\n"
            << (geteuid() == 0 ? "cache_effective_user proxy\n" : "")
            << "pid_filename " << dir << "/squid.pid\n"
            << "access_log stdio:" << m_accessLog << "\n"
            << "cache_log " << dir << "/cache.log\n"
            << "cache_store_log none\n"
            << "coredump_dir " << dir << "\n"
            << "cache deny all\n"
            << "cache_mem 8 MB\n"
            << "pinger_enable off\n"
            << "netdb_filename none\n"
            // Targets are loopback names; nothing is to be asked of the network.
            << "dns_nameservers 127.0.0.1\n"
            << "shutdown_lifetime 0 seconds\n"
            << "acl target_port port " << TargetPort << "\n"
            << "acl loopback dst 127.0.0.1 ::1\n"
            << "acl CONNECT method CONNECT\n"
            << "http_access deny !CONNECT\n"
            << "http_access deny !loopback\n"
            << "http_access deny !target_port\n"
            << AuthLines << "http_access deny all\n";
        out.close();
        // Done on each attempt and after the configuration is written, so that files just created
        // by root change owner as well.
        if (geteuid() == 0 && !HandFolderToProxyAccount(WorkDir, dir))
            return false;
        // "-N" keeps squid in the foreground, so the process watched and stopped is the proxy
        // itself.
        if (!m_process.Start({Program, "-N", "-f", conf}))
            return false;
        if (WaitForListener(m_process, m_port, 20))
            return true;
    }
    return false;
}

std::vector<std::string> PlvSquid::AccessLines() const
{
    return NonEmptyLines(m_accessLog);
}

bool PlvApache::Installed() { return access(Program, X_OK) == 0; }

// Serves the folder "protected" behind Digest authentication. The realm goes both into the hashes
// and into AuthName, and the two must agree for a login to succeed.
bool PlvApache::Start(const std::string& WorkDir, const std::string& Realm,
                      const std::vector<std::pair<std::string, std::string>>& Users)
{
    std::string dir = WorkDir + "/apache";
    m_folder = dir + "/html/protected";
    m_accessLog = dir + "/access.log";
    std::filesystem::create_directories(m_folder);
    // mod_auth_digest's file: user:realm:MD5(user:realm:password).
    std::ofstream users(dir + "/digest.users", std::ios::trunc);
    for (const auto& [name, password] : Users) {
        std::string source = dir + "/ha1.txt";
        // Written without a newline, which would become part of the hashed text and give another
        // MD5. The unnamed stream closes at the end of the statement, so openssl finds the whole
        // file.
        std::ofstream(source, std::ios::trunc) << name << ":" << Realm << ":" << password;
        int status = -1;
        // "-r" prints the digest first and the file name after it, so the first 32 characters are
        // the 16 bytes of the MD5 in hex.
        std::string hash = PlvTest_RunProgram({"/usr/bin/openssl", "dgst", "-md5", "-r", source}, &status);
        std::filesystem::remove(source);
        if (status != 0 || hash.size() < 32)
            return false;
        users << name << ":" << Realm << ":" << hash.substr(0, 32) << "\n";
    }
    users.close();
    // Started as root, Apache reads the files as www-data.
    struct stat info;
    if (geteuid() == 0 && (stat(WorkDir.c_str(), &info) != 0 ||
                           chmod(WorkDir.c_str(), (info.st_mode & 07777) | S_IXOTH) != 0))
        return false;
    // Sets the modes outright, whatever the umask was: folders can be entered and files read by
    // the account Apache switches to.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    chmod(dir.c_str(), 0755);
    const char* modules = "/usr/lib/apache2/modules/";
    for (int attempt = 0; attempt < 5; attempt++) {
        m_port = PlvTest_FreePort();
        std::string conf = dir + "/httpd.conf";
        std::ofstream out(conf, std::ios::trunc);
        out << "ServerRoot \"" << dir << "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" << m_port << "\n"
            << "PidFile " << dir << "/apache.pid\nErrorLog " << dir << "/error.log\n"
            << "LogFormat \"\\\"%r\\\" %>s %u\" plv\nCustomLog " << m_accessLog << " plv\n"
            << (geteuid() == 0 ? "User www-data\nGroup www-data\n" : "");
        // One name yields both the module and its file: "auth_digest" gives "auth_digest_module"
        // and "mod_auth_digest.so".
        for (const char* module : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
            out << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
        // Access is open for the document root as a whole; the Location block then asks for a
        // valid user below /protected/, the path that m_folder is served under.
        out << "DocumentRoot \"" << dir << "/html\"\n<Directory \"" << dir << "/html\">\n  Require all granted\n</Directory>\n"
            << "<Location \"/protected/\">\n  AuthType Digest\n  AuthName \"" << Realm << "\"\n"
            << "  AuthDigestDomain /protected/\n  AuthUserFile " << dir << "/digest.users\n  Require valid-user\n"
            << "</Location>\n";
        out.close();
        // "-X" runs Apache as a single process in the foreground, so Exited and Stop act on the
        // server itself.
        if (!m_process.Start({Program, "-X", "-f", conf}))
            return false;
        if (WaitForListener(m_process, m_port, 20))
            return true;
        m_process.Stop();
    }
    return false;
}

// Needs Start first, which sets the folder. A file can be added or replaced while the server runs;
// the mode is set each time because the umask may have withheld reading from others.
void PlvApache::Serve(const std::string& Name, const std::string& Bytes)
{
    std::string path = m_folder + "/" + Name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Bytes;
    chmod(path.c_str(), 0644);
}

std::vector<std::string> PlvApache::AccessLines() const { return NonEmptyLines(m_accessLog); }

bool PlvOpensslServer::Start(const std::string& WorkDir, const std::string& Certificate, const std::string& Key,
                             const std::vector<std::string>& Options)
{
    m_port = PlvTest_FreePort();
    // The port in the name keeps the outputs of several servers in one work folder apart.
    m_output = WorkDir + "/s_server." + std::to_string(m_port) + ".out";
    std::vector<std::string> Argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port),
                                     "-cert", Certificate, "-key", Key};
    Argv.insert(Argv.end(), Options.begin(), Options.end());
    // Started with a pipe as its input, so text can be sent through it later. The port check is
    // itself a connection, so the output already shows one before the test makes its own.
    return m_process.StartWithInput(Argv, m_output) && PlvTest_WaitForPort(m_port, 10);
}

bool PlvOpensslServer::WaitForOutput(const std::string& Text, double Seconds) const
{
    auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    // The file is searched before the time is checked, so even a wait of zero seconds looks once.
    // The search covers the whole output, so text from an earlier connection satisfies it too.
    while (PlvTest_ReadFile(m_output).find(Text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > Until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::string> PlvTest_MountPoints()
{
    std::vector<std::string> Points;
    std::ifstream Table("/proc/self/mountinfo");
    std::string Line;
    while (std::getline(Table, Line)) {
        std::istringstream Fields(Line);
        std::string Id, Parent, Dev, Root, Point;
        // The fifth field is the mount point: "41 29 0:37 / /tmp/x rw" gives "/tmp/x". The rest of
        // the line is ignored.
        Fields >> Id >> Parent >> Dev >> Root >> Point;
        Points.push_back(Point);
    }
    return Points;
}

void PlvTest_UnmountBelow(const std::string& Folder)
{
    char Resolved[PATH_MAX];
    // The kernel lists resolved paths, so links in Folder are resolved first; a path that cannot
    // be resolved is used as given. The closing slash limits the match to whole names: "/tmp/a/"
    // covers "/tmp/a/b" but not "/tmp/ab". The mount points come as a finished list, so unmounting
    // does not disturb the loop, and MNT_DETACH also takes away a mount still in use.
    std::string Below = std::string(realpath(Folder.c_str(), Resolved) != nullptr ? Resolved : Folder.c_str()) + "/";
    // The folder itself too: a test may have mounted a file system on it.
    for (const std::string& Point : PlvTest_MountPoints())
        if (Point.compare(0, Below.size(), Below) == 0 || Point + "/" == Below)
            umount2(Point.c_str(), MNT_DETACH);
}
