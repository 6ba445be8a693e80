// The loopback peer of the WSK stand-in's tests.
#include "wsktest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct WskTestListener {
    int Fd;
    USHORT Port;
    int Fillers[4];
    int FillerCount;
};

ULONG WskTest_LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

WskTestListener* WskTestListener_Start(BOOLEAN Stalled)
{
    int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return NULL;
    // The port stays 0, so bind takes a free one and getsockname reads it back, already in network
    // order.
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    if (bind(Fd, (sockaddr*)&Address, sizeof Address) != 0 || listen(Fd, Stalled ? 0 : 16) != 0 ||
        getsockname(Fd, (sockaddr*)&Address, &Size) != 0) {
        close(Fd);
        return NULL;
    }
    WskTestListener* Listener = new WskTestListener{Fd, Address.sin_port, {}, 0};
    if (Stalled) {
        // Fill the accept queue; further handshakes are then left unanswered.
        while (Listener->FillerCount < 4) {
            // Non-blocking, so connect returns at once and the poll below decides whether the
            // handshake was answered.
            int Filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(Filler, (sockaddr*)&Address, sizeof Address);
            pollfd Wait = {Filler, POLLOUT, 0};
            int Ready = poll(&Wait, 1, 200);
            Listener->Fillers[Listener->FillerCount++] = Filler;
            // Nothing within 200 ms means the queue is full. This pending filler is already
            // stored, so Stop closes it too.
            if (Ready == 0)
                break;
        }
    }
    return Listener;
}

USHORT WskTestListener_Port(WskTestListener* Listener) { return Listener->Port; }

LONG WskTestListener_Accept(WskTestListener* Listener, ULONG TimeoutMs)
{
    pollfd Wait = {Listener->Fd, POLLIN, 0};
    if (poll(&Wait, 1, (int)TimeoutMs) <= 0)
        return -1;
    return accept4(Listener->Fd, NULL, NULL, SOCK_CLOEXEC);
}

void WskTestListener_Stop(WskTestListener* Listener)
{
    for (int i = 0; i < Listener->FillerCount; i++)
        close(Listener->Fillers[i]);
    close(Listener->Fd);
    delete Listener;
}

BOOLEAN WskTestPeer_Send(LONG Peer, PCVOID Data, ULONG Length)
{
    const char* Next = (const char*)Data;
    while (Length > 0) {
        // MSG_NOSIGNAL turns a closed connection into an error return; a SIGPIPE would end the
        // test process. A partial send continues with the rest.
        ssize_t Sent = send(Peer, Next, Length, MSG_NOSIGNAL);
        if (Sent <= 0)
            return FALSE;
        Next += Sent;
        Length -= (ULONG)Sent;
    }
    return TRUE;
}

LONG WskTestPeer_Recv(LONG Peer, PVOID Buffer, ULONG Length, ULONG TimeoutMs)
{
    pollfd Wait = {Peer, POLLIN, 0};
    if (poll(&Wait, 1, (int)TimeoutMs) <= 0)
        return -1;
    // End of stream also counts as readable, so a closed peer gives 0 here, apart from the -1 of a
    // time-out.
    return (LONG)recv(Peer, Buffer, Length, 0);
}

void WskTestPeer_SetReceiveBuffer(LONG Peer, ULONG Bytes)
{
    int Value = (int)Bytes;
    setsockopt(Peer, SOL_SOCKET, SO_RCVBUF, &Value, sizeof Value);
}

void WskTestPeer_Close(LONG Peer, BOOLEAN Reset)
{
    if (Reset) {
        // Lingering with a time of 0 makes close drop unsent data and send a reset.
        struct linger Linger = {1, 0};
        setsockopt(Peer, SOL_SOCKET, SO_LINGER, &Linger, sizeof Linger);
    }
    close(Peer);
}
