// The TCP table on loopback: both ends of a connection and the listener,
// each with the process that holds it (this one, or a child that holds
// the client end), and the buffer-size handshake.
#include "iphlpapi/iphlpapi.h"

#include "testing/plvtest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Asks twice on purpose: the first call passes no buffer and only learns the size, the later ones
// fetch the rows. Any failure leaves an empty vector, so a caller's row search finds nothing
// instead of reading a half-filled buffer.
std::vector<MIB_TCPROW_OWNER_PID> Table(BOOL Order = FALSE)
{
    DWORD Size = 0;
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &Size, Order, AF_INET_TABLE, TCP_TABLE_OWNER_PID_ALL, 0),
              (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // Connections come and go between the calls (other programs may open
    // hundreds at once): a table that outgrew the buffer is asked for again
    // at the size the refusal names, as callers do.
    std::vector<BYTE> Buffer;
    // Starts as the refusal so that the loop is entered at least once.
    DWORD Result = ERROR_INSUFFICIENT_BUFFER;
    for (int Tries = 0; Tries < 10 && Result == ERROR_INSUFFICIENT_BUFFER; Tries++) {
        // Headroom on top of the size last reported. With 10 rows that size is 4 + 10 * 24 = 244,
        // so the buffer becomes 244 + 122 + 1536 = 1902 bytes, room for 79 rows. A refusal resets
        // Size to the new need, and growth starts from there.
        Size += Size / 2 + 64 * sizeof(MIB_TCPROW_OWNER_PID);
        Buffer.assign(Size, 0);
        Result = GetExtendedTcpTable(Buffer.data(), &Size, Order, AF_INET_TABLE, TCP_TABLE_OWNER_PID_ALL, 0);
    }
    EXPECT_EQ(Result, (DWORD)NO_ERROR);
    if (Result != NO_ERROR)
        return {};
    auto* T = (MIB_TCPTABLE_OWNER_PID*)Buffer.data();
    return std::vector<MIB_TCPROW_OWNER_PID>(T->table, T->table + T->dwNumEntries);
}

// The result points into Rows, so that vector has to outlive it. Both ends of a loopback
// connection are in the one table: swapping Local and Remote picks the other end. Ports compare
// directly because both sides are in network order.
const MIB_TCPROW_OWNER_PID* Row(const std::vector<MIB_TCPROW_OWNER_PID>& Rows, const sockaddr_in& Local,
                                const sockaddr_in& Remote)
{
    for (const MIB_TCPROW_OWNER_PID& R : Rows)
        if (R.dwLocalAddr == Local.sin_addr.s_addr && R.dwLocalPort == Local.sin_port &&
            R.dwRemoteAddr == Remote.sin_addr.s_addr && R.dwRemotePort == Remote.sin_port)
            return &R;
    return nullptr;
}

sockaddr_in NameOf(int Fd, bool Peer)
{
    sockaddr_in A{};
    socklen_t Size = sizeof A;
    EXPECT_EQ(Peer ? getpeername(Fd, (sockaddr*)&A, &Size) : getsockname(Fd, (sockaddr*)&A, &Size), 0);
    return A;
}

TEST(TcpTableTest, EachEndHasTheProcessThatHoldsIt)
{
    int Listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(Listener, (sockaddr*)&A, sizeof A), 0);
    ASSERT_EQ(listen(Listener, 4), 0);
    // The bind left the port 0, so the kernel chose one; only the socket's own name tells which.
    sockaddr_in Bound = NameOf(Listener, false);

    // The client end lives in a child that waits for the word to end.
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    pid_t Child = fork();
    if (Child == 0) {
        // Without this close the child would itself hold a write end, and its read below would
        // never see the pipe end.
        close(Pipe[1]);
        int Client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(Client, (sockaddr*)&Bound, sizeof Bound) != 0)
            _exit(1);
        char Byte;
        (void)read(Pipe[0], &Byte, 1);
        // _exit leaves without running the exit handlers the child inherited from the test
        // program.
        _exit(0);
    }
    close(Pipe[0]);
    // Accepted after the fork, so this process alone holds it, just as the child alone holds
    // Client. The listener was inherited and is held by both; its owner is whichever SocketOwners
    // meets first in /proc.
    int Accepted = accept(Listener, nullptr, nullptr);
    ASSERT_GE(Accepted, 0);
    sockaddr_in Ours = NameOf(Accepted, false), Theirs = NameOf(Accepted, true);

    for (BOOL Order : {FALSE, TRUE}) {
        std::vector<MIB_TCPROW_OWNER_PID> Rows = Table(Order);
        const MIB_TCPROW_OWNER_PID* Server = Row(Rows, Ours, Theirs);
        const MIB_TCPROW_OWNER_PID* Client = Row(Rows, Theirs, Ours);
        sockaddr_in Nowhere{};
        const MIB_TCPROW_OWNER_PID* Listening = Row(Rows, Bound, Nowhere);
        ASSERT_NE(Server, nullptr);
        ASSERT_NE(Client, nullptr);
        ASSERT_NE(Listening, nullptr);
        EXPECT_EQ(Server->dwState, (DWORD)MIB_TCP_STATE_ESTAB);
        EXPECT_EQ(Server->dwOwningPid, (DWORD)getpid());
        EXPECT_EQ(Client->dwState, (DWORD)MIB_TCP_STATE_ESTAB);
        EXPECT_EQ(Client->dwOwningPid, (DWORD)Child);
        EXPECT_EQ(Listening->dwState, (DWORD)MIB_TCP_STATE_LISTEN);
        EXPECT_EQ(Listening->dwOwningPid, (DWORD)getpid());
        for (size_t i = 1; Order && i < Rows.size(); i++) {
            // Equal neighbours are allowed: the listener and the accepted end share their local
            // address and port.
            EXPECT_LE(std::make_pair(ntohl(Rows[i - 1].dwLocalAddr), ntohs((uint16_t)Rows[i - 1].dwLocalPort)),
                      std::make_pair(ntohl(Rows[i].dwLocalAddr), ntohs((uint16_t)Rows[i].dwLocalPort)));
        }
    }
    // Ends the child's read. It must come before waitpid, or each process would wait for the
    // other.
    close(Pipe[1]);
    int Status;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    close(Accepted);
    close(Listener);
}

TEST(TcpTableTest, OtherFamiliesAndClassesAreRefused)
{
    // A null table with size 0 would otherwise get ERROR_INSUFFICIENT_BUFFER, so these answers
    // also show that the arguments are checked first.
    DWORD Size = 0;
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &Size, FALSE, 23, TCP_TABLE_OWNER_PID_ALL, 0),
              (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &Size, FALSE, AF_INET_TABLE, (TCP_TABLE_CLASS)1, 0),
              (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetExtendedTcpTable(nullptr, nullptr, FALSE, AF_INET_TABLE, TCP_TABLE_OWNER_PID_ALL, 0),
              (DWORD)ERROR_INVALID_PARAMETER);
}

}
