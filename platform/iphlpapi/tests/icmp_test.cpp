// ICMP echo on loopback: over a ping socket where the group range admits
// the caller, else as a connect to the handle's port. Each case runs in a
// network namespace of its own with the range it needs, so both ways are
// tried whatever the machine's range is; where no namespace can be made,
// only the machine's own way is.
#include "iphlpapi/icmpapi.h"

#include "testing/loopback.h"
#include "testing/plvtest.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char Payload[] = "LoopbackEchoPayload";
constexpr WORD PayloadSize = sizeof Payload;
constexpr DWORD ReplySize = sizeof(ICMP_ECHO_REPLY) + PayloadSize + 8;

struct Outcome {
    DWORD Replies = 0;
    DWORD Error = 0;
    ULONG Status = ~0u;
    ULONG Address = 0;
    bool Echoed = false;
    long ElapsedMs = 0;
};

enum class Target { Accepting, Refusing, Stalled };

// One echo to 127.0.0.1 with the port of a fresh peer of that kind (or
// none) set on the handle.
Outcome EchoTo(Target Kind, bool SetPort, DWORD Timeout)
{
    PlvLoopbackListener Listener;
    PlvRefusingPort Refusing;
    if (Kind == Target::Stalled)
        Listener.Stall();
    HANDLE Icmp = IcmpCreateFile();
    Outcome Out;
    if (Icmp == INVALID_HANDLE_VALUE)
        return Out;
    if (SetPort)
        IcmpSetEchoPort(Icmp, (USHORT)(Kind == Target::Refusing ? Refusing.Port() : Listener.Port()));
    alignas(8) UCHAR Reply[ReplySize];
    char Request[PayloadSize];
    memcpy(Request, Payload, PayloadSize);
    auto Start = std::chrono::steady_clock::now();
    Out.Replies = IcmpSendEcho(Icmp, htonl(INADDR_LOOPBACK), Request, PayloadSize, NULL, Reply, ReplySize, Timeout);
    Out.Error = GetLastError();
    Out.ElapsedMs = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 Start).count();
    if (Out.Replies == 1) {
        auto* R = (const ICMP_ECHO_REPLY*)Reply;
        Out.Status = R->Status;
        Out.Address = R->Address;
        Out.Echoed = R->DataSize == PayloadSize && R->Data == Reply + sizeof(ICMP_ECHO_REPLY) &&
                     memcmp(R->Data, Payload, PayloadSize) == 0;
    }
    IcmpCloseHandle(Icmp);
    return Out;
}

bool WriteFile(const char* Path, const std::string& Text)
{
    int Fd = open(Path, O_WRONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    bool Done = write(Fd, Text.data(), Text.size()) == (ssize_t)Text.size();
    close(Fd);
    return Done;
}

// A network namespace of this process with its loopback up, as root of it
// (through a user namespace when not root).
bool EnterNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        uid_t Uid = getuid();
        gid_t Gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(Uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(Gid) + " 1"))
            return false;
    }
    int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq Lo{};
    strcpy(Lo.ifr_name, "lo");
    bool Up = Fd >= 0 && ioctl(Fd, SIOCGIFFLAGS, &Lo) == 0;
    Lo.ifr_flags |= IFF_UP;
    Up = Up && ioctl(Fd, SIOCSIFFLAGS, &Lo) == 0;
    if (Fd >= 0)
        close(Fd);
    return Up;
}

// The body's outcome in a child process whose network namespace admits
// its group to ping sockets or admits no one. False when no such
// namespace can be made here.
bool InNetwork(bool AdmitPing, const std::function<Outcome()>& Body, Outcome* Out)
{
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return false;
    pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        bool Ready = EnterNetwork() && WriteFile("/proc/sys/net/ipv4/ping_group_range",
                                                 AdmitPing ? "0 " + std::to_string(getgid()) : "1 0");
        Outcome Result = Ready ? Body() : Outcome{};
        if (Ready)
            (void)!write(Pipe[1], &Result, sizeof Result);
        _exit(0);
    }
    close(Pipe[1]);
    bool Got = Child > 0 && read(Pipe[0], Out, sizeof *Out) == (ssize_t)sizeof *Out;
    close(Pipe[0]);
    if (Child > 0)
        waitpid(Child, NULL, 0);
    return Got;
}

bool PingAdmitted()
{
    int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (Fd >= 0)
        close(Fd);
    return Fd >= 0;
}

bool NamespacesWork()
{
    Outcome Out;
    return InNetwork(false, [] { return Outcome{1}; }, &Out) && Out.Replies == 1;
}

// Whether that way can be tried: in a namespace, or here.
bool Possible(bool AdmitPing) { return NamespacesWork() || PingAdmitted() == AdmitPing; }

// In a namespace of its own when one can be made, else here.
Outcome RunEcho(bool AdmitPing, const std::function<Outcome()>& Body)
{
    Outcome Out;
    return InNetwork(AdmitPing, Body, &Out) ? Out : Body();
}

class IcmpTest : public PlvRootTest {};

// Without ping sockets an accepted and a refused connect are the host's
// answer, with the request's bytes as the echo; a connect that hangs is an
// echo that timed out, after the time-out and not before.
TEST_F(IcmpTest, WithoutPingSocketsAConnectToThePortStandsInForTheEcho)
{
    if (!Possible(false))
        GTEST_SKIP() << "this machine admits the tests to ping sockets and makes no network namespace";
    struct Case {
        const char* Name;
        Target Kind;
        bool SetPort;
        DWORD Replies;
        DWORD Error;
    } Cases[] = {
        {"accepting", Target::Accepting, true, 1, 0},
        {"refusing", Target::Refusing, true, 1, 0},
        {"never answering", Target::Stalled, true, 0, IP_REQ_TIMED_OUT},
        {"no port", Target::Accepting, false, 0, ERROR_NOT_SUPPORTED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Outcome Out = RunEcho(false, [&] { return EchoTo(C.Kind, C.SetPort, 400); });
        EXPECT_EQ(Out.Replies, C.Replies);
        if (C.Replies == 1) {
            EXPECT_EQ(Out.Status, (ULONG)IP_SUCCESS);
            EXPECT_EQ(Out.Address, htonl(INADDR_LOOPBACK));
            EXPECT_TRUE(Out.Echoed);
            EXPECT_LT(Out.ElapsedMs, 400);
        } else {
            EXPECT_EQ(Out.Error, C.Error);
        }
        if (C.Error == IP_REQ_TIMED_OUT) {
            EXPECT_GE(Out.ElapsedMs, 390);
        }
    }
}

// With ping sockets the host itself answers: even where the port's
// connect would hang, and on a handle without a port.
TEST_F(IcmpTest, APingSocketGetsTheHostsOwnEchoReply)
{
    if (!Possible(true))
        GTEST_SKIP() << "this machine admits no one to ping sockets and makes no network namespace";
    for (bool SetPort : {true, false}) {
        SCOPED_TRACE(SetPort ? "port set" : "no port");
        Outcome Out = RunEcho(true, [&] { return EchoTo(Target::Stalled, SetPort, 2000); });
        EXPECT_EQ(Out.Replies, 1u) << "error " << Out.Error;
        EXPECT_EQ(Out.Status, (ULONG)IP_SUCCESS);
        EXPECT_EQ(Out.Address, htonl(INADDR_LOOPBACK));
        EXPECT_TRUE(Out.Echoed);
    }
}

// A reply buffer without room for the reply, its data and an error
// message, a missing buffer and a handle that is no echo handle are refused
// before anything is sent.
TEST_F(IcmpTest, BadArgumentsAreRefusedWithTheirErrors)
{
    HANDLE Icmp = IcmpCreateFile();
    ASSERT_NE(Icmp, INVALID_HANDLE_VALUE);
    char Request[PayloadSize];
    memcpy(Request, Payload, PayloadSize);
    alignas(8) UCHAR Reply[ReplySize];
    struct Case {
        const char* Name;
        HANDLE Handle;
        LPVOID Buffer;
        DWORD Size;
        DWORD Error;
    } Cases[] = {
        {"one byte short", Icmp, Reply, ReplySize - 1, IP_BUF_TOO_SMALL},
        {"no buffer", Icmp, NULL, ReplySize, ERROR_INVALID_PARAMETER},
        {"no echo handle", CreateEventW(NULL, TRUE, FALSE, NULL), Reply, ReplySize, ERROR_INVALID_HANDLE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetLastError(0);
        EXPECT_EQ(IcmpSendEcho(C.Handle, htonl(INADDR_LOOPBACK), Request, PayloadSize, NULL, C.Buffer, C.Size, 100),
                  0u);
        EXPECT_EQ(GetLastError(), C.Error);
    }
    CloseHandle(Cases[2].Handle);
    EXPECT_TRUE(IcmpCloseHandle(Icmp));
    EXPECT_FALSE(IcmpCloseHandle(Icmp));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}
}
