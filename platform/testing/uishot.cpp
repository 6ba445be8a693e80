#include "uishot.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The serving uishot (tools/uishot, "--serve"): it reads requests from its
// standard input and answers on its standard output, both one end of a
// socket pair, and ends when the other end closes; so it ends with this
// process however that ends.
class UishotServer {
public:
    ~UishotServer() { Stop(); }

    std::string Run(const std::string& Python, const std::string& Uishot, const std::vector<std::string>& Arguments,
                    int* Status)
    {
        std::lock_guard<std::mutex> Hold(m_lock);
        *Status = -1;
        // A forked child asks a server of its own: the parent's answers are the parent's.
        if (m_pid > 0 && (m_owner != getpid() || m_python != Python || m_uishot != Uishot))
            Stop();
        if (m_pid <= 0 && !Start(Python, Uishot))
            return "uishot --serve did not start\n";
        std::string Request;
        char Folder[4096];
        if (getcwd(Folder, sizeof Folder) == nullptr)
            return "no current folder to run uishot in\n";
        Request.append(Folder).push_back('\0');
        for (const std::string& Argument : Arguments)
            Request.append(Argument).push_back('\0');
        Request = std::to_string(Request.size()) + "\n" + Request;
        std::string Answer;
        int Said = 0;
        size_t Length = 0;
        size_t HeaderEnd = std::string::npos;
        if (!Send(Request))
            return Failed("took no request");
        while ((HeaderEnd = Answer.find('\n')) == std::string::npos)
            if (!Receive(&Answer))
                return Failed("ended without an answer");
        if (sscanf(Answer.c_str(), "%d %zu", &Said, &Length) != 2)
            return Failed("answered \"" + Answer.substr(0, HeaderEnd) + "\"");
        while (Answer.size() < HeaderEnd + 1 + Length)
            if (!Receive(&Answer))
                return Failed("ended in the middle of an answer");
        *Status = Said;
        return Answer.substr(HeaderEnd + 1, Length);
    }

private:
    bool Start(const std::string& Python, const std::string& Uishot)
    {
        int Ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0)
            return false;
        const char* Args[] = {Python.c_str(), Uishot.c_str(), "--serve", nullptr};
        pid_t pid = vfork();
        if (pid == 0) {
            // dup2 leaves the copies open across the exec.
            dup2(Ends[1], 0);
            dup2(Ends[1], 1);
            execve(Args[0], const_cast<char**>(Args), environ);
            _exit(127);
        }
        close(Ends[1]);
        if (pid < 0) {
            close(Ends[0]);
            return false;
        }
        m_pid = pid;
        m_owner = getpid();
        m_socket = Ends[0];
        m_python = Python;
        m_uishot = Uishot;
        return true;
    }

    // Closing its input ends the server; a forked child's copy only closes.
    // The server's wait status, -1 for none.
    int Stop()
    {
        int Ended = -1;
        if (m_socket >= 0)
            close(m_socket);
        if (m_pid > 0 && m_owner == getpid())
            while (waitpid(m_pid, &Ended, 0) < 0 && errno == EINTR) {
            }
        m_socket = -1;
        m_pid = -1;
        return Ended;
    }

    std::string Failed(const std::string& What)
    {
        return "uishot --serve " + What + " (wait status " + std::to_string(Stop()) + ")\n";
    }

    bool Send(const std::string& Bytes)
    {
        for (size_t At = 0; At < Bytes.size();) {
            ssize_t N = send(m_socket, Bytes.data() + At, Bytes.size() - At, MSG_NOSIGNAL);
            if (N < 0 && errno == EINTR)
                continue;
            if (N <= 0)
                return false;
            At += (size_t)N;
        }
        return true;
    }

    bool Receive(std::string* Into)
    {
        char Buffer[4096];
        ssize_t N;
        while ((N = read(m_socket, Buffer, sizeof Buffer)) < 0 && errno == EINTR) {
        }
        if (N <= 0)
            return false;
        Into->append(Buffer, (size_t)N);
        return true;
    }

    std::mutex m_lock;
    pid_t m_pid = -1;
    pid_t m_owner = -1;
    int m_socket = -1;
    std::string m_python;
    std::string m_uishot;
};

}

std::string PlvTest_RunUishot(const std::string& Python, const std::string& Uishot,
                              const std::vector<std::string>& Arguments, int* Status)
{
    static UishotServer Server;
    return Server.Run(Python, Uishot, Arguments, Status);
}
