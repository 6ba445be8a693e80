// BSD-style sockets over the WSK wrappers, with the Winsock error codes of
// user mode kept per thread; the asynchronous entry points of the request
// engine; the event callbacks of every socket.
#include "psock.h"
#include "psockselect.h"

namespace {

// Matches the size of a SOCKADDR_IN, the form bind and the connect functions read the address in;
// a shorter one is refused before any field is touched.
constexpr int MinAddressLength = 16;
// A reply the receive event sniffs: this start, three status digits and at
// least one byte behind them.
constexpr char StatusLineStart[] = "HTTP/1.1 ";
// The literal's terminator is not counted, so the digits start at offset 9 and StatusLineMin comes
// to 9 + 3 + 1 = 13 bytes.
constexpr SIZE_T StatusAt = sizeof(StatusLineStart) - 1;
constexpr SIZE_T StatusDigits = 3;
constexpr SIZE_T StatusLineMin = StatusAt + StatusDigits + 1;

// Lets an entry point record the thread's error and return the BSD failure value in one statement.
int Fail(int Error)
{
    PSOCK_WSASetLastError(Error);
    return -1;
}

// Rules out only zero and INVALID_SOCKET. Other values go straight to PSOCK_Record, so a caller
// must not use a handle again after closing it.
bool IsHandle(SOCKET s) { return s != 0 && s != INVALID_SOCKET; }

// A cancelled connect reads as an interrupted call when the caller was waiting in connect, but as
// a reset when it came through PSOCK_ConnectAsync. A status without a case of its own also becomes
// a reset.
int ConnectError(NTSTATUS Status, bool Synchronous)
{
    switch (Status) {
    case STATUS_HOST_UNREACHABLE: return WSAEHOSTUNREACH;
    case STATUS_NETWORK_UNREACHABLE: return WSAENETUNREACH;
    case STATUS_PORT_UNREACHABLE: return WSAEHOSTDOWN;
    case STATUS_IO_TIMEOUT: return WSAETIMEDOUT;
    case STATUS_CANCELLED: return Synchronous ? WSAEINTR : WSAECONNRESET;
    case STATUS_CONNECTION_REFUSED: return WSAECONNREFUSED;
    default: return WSAECONNRESET;
    }
}

// Shared by send and recv. Cancellation turns into WSAEWOULDBLOCK here, unlike in ConnectError,
// and an unlisted status into WSAEACCES.
int TransferError(NTSTATUS Status)
{
    switch (Status) {
    case STATUS_IO_TIMEOUT: return WSAETIMEDOUT;
    case STATUS_CANCELLED: return WSAEWOULDBLOCK;
    case STATUS_CONNECTION_RESET: return WSAECONNRESET;
    case STATUS_INVALID_DEVICE_STATE: return WSAECONNABORTED;
    default: return WSAEACCES;
    }
}

// WSK wants a local address before it connects, so both connect paths call this for a socket the
// caller never bound. The zeroed address and port leave the choice to the transport. On failure
// bind sets WSAECONNRESET, which the callers then replace with WSAEADDRNOTAVAIL.
bool BindAny(PsockSocket* Socket)
{
    SOCKADDR_IN Any = {};
    Any.sin_family = AF_INET;
    return bind(PSOCK_Handle(Socket), (const sockaddr*)&Any, sizeof Any) == 0;
}

// Drops the disconnect event of a connected socket; TRUE when its callback
// is running and will drop its own reference.
BOOLEAN DisableDisconnect(PsockSocket* Socket)
{
    return PWSKDisableEvents(Socket->WskSocket, WSK_EVENT_DISCONNECT) == STATUS_EVENT_PENDING;
}

}

// ---- Creation and release ----

SOCKET PSOCK_CreateSocket(int Type)
{
    WSK_PROVIDER_NPI Provider;
    // From here on each exit has to release the provider again, because WskDeregister waits for
    // captured providers.
    if (!NT_SUCCESS(WskCaptureProviderNPI(&PsockWskRegistration, WSK_INFINITE_WAIT, &Provider))) {
        PSOCK_WSASetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    PsockSocket* Socket = PSOCK_AllocSocket(sizeof(PsockSocket));
    if (Socket == NULL) {
        PSOCK_WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
        WskReleaseProviderNPI(&PsockWskRegistration);
        return INVALID_SOCKET;
    }
    // This first reference belongs to the handle. Count and lock must be ready before PWSKSocket
    // gets the record, since the event callbacks use both.
    Socket->RefCount = 1;
    KeInitializeSpinLock(&Socket->ControlLock);
    Socket->Asynchronous = (Type & PSOCK_TYPE_ASYNC) != 0;
    PSOCK_LogPrintf("Creating socket (%p): async=%d\r\n", Socket, (int)Socket->Asynchronous);
    NTSTATUS Status = PWSKSocket(&Provider, Socket);
    if (!NT_SUCCESS(Status)) {
        PSOCK_LogPrintf("Socket creation failed: s=%p, status=%X\r\n", Socket, Status);
        PSOCK_free(Socket);
        WskReleaseProviderNPI(&PsockWskRegistration);
        return INVALID_SOCKET;
    }
    WskReleaseProviderNPI(&PsockWskRegistration);
    return PSOCK_Handle(Socket);
}

// The event callbacks hold the same lock for as long as they use the block. Once this returns,
// none of them still works on the previous block, so after storing NULL the owner no longer has to
// fear a late event on it.
void PSOCK_SetControlBlock(PsockSocket* Socket, PsockControlBlock* Control)
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&Socket->ControlLock, &OldIrql);
    Socket->ControlBlock = Control;
    KeReleaseSpinLock(&Socket->ControlLock, OldIrql);
}

// Returns with the lock held even when the block is NULL, so each call needs a matching
// PSOCK_UnlockControlBlock with the same OldIrql. The caller runs at DISPATCH_LEVEL until then and
// must not wait or touch paged memory.
PsockControlBlock* PSOCK_LockControlBlock(PsockSocket* Socket, PKIRQL OldIrql)
{
    KeAcquireSpinLock(&Socket->ControlLock, OldIrql);
    return Socket->ControlBlock;
}

// The count drops in either case; Force only decides whether a remainder matters. With a count of
// 2, an unforced call leaves 1 and returns FALSE, while a forced one frees the record at once.
// Force is therefore only for callers that know no callback will still come to the record.
BOOLEAN PSOCK_ReleaseSocket(PsockSocket* Socket, BOOLEAN Force)
{
    if (InterlockedDecrement(&Socket->RefCount) != 0 && !Force)
        return FALSE;
    PSOCK_free(Socket);
    return TRUE;
}

BOOLEAN PSOCK_ReleaseHandle(SOCKET s, BOOLEAN Force)
{
    if (!IsHandle(s))
        return FALSE;
    return PSOCK_ReleaseSocket(PSOCK_Record(s), Force);
}

// ---- BSD-style functions ----

SOCKET socket(int AddressFamily, int Type, int Protocol)
{
    PSOCK_WSASetLastError(0);
    // The asynchronous flag travels inside Type, so it is masked out for the comparison and then
    // passed on intact to PSOCK_CreateSocket.
    if (AddressFamily != AF_INET || (Type & ~PSOCK_TYPE_ASYNC) != SOCK_STREAM ||
        (Protocol != IPPROTO_TCP && Protocol != 0)) {
        PSOCK_WSASetLastError(WSAEPROTOTYPE);
        return INVALID_SOCKET;
    }
    return PSOCK_CreateSocket(Type);
}

int bind(SOCKET s, const sockaddr* Address, int Length)
{
    if (!IsHandle(s))
        return Fail(WSAENOTSOCK);
    PsockSocket* Socket = PSOCK_Record(s);
    // A socket is bound once; a second bind, a bad address and a WSK failure all give the same
    // error. Bound is set only after success, so a failed bind can be tried again.
    if (Socket->Bound || Address == NULL || Length < MinAddressLength ||
        !NT_SUCCESS(PWSKBind(Socket, (PSOCKADDR)Address)))
        return Fail(WSAECONNRESET);
    Socket->Bound = TRUE;
    return 0;
}

int connect(SOCKET s, const sockaddr* Address, int Length)
{
    if (!IsHandle(s))
        return Fail(WSAENOTSOCK);
    PsockSocket* Socket = PSOCK_Record(s);
    if (Address == NULL || Length < MinAddressLength)
        return Fail(WSAEDESTADDRREQ);
    const SOCKADDR_IN* Remote = (const SOCKADDR_IN*)Address;
    PSOCK_LogPrintf("connect: IsBound=%d, IP=%X, Port=%d; TO=%dms\r\n", (int)Socket->Bound, Remote->sin_addr.s_addr,
                    (int)htons(Remote->sin_port), (int)PsockConnectTimeoutMs);
    // The implicit bind comes before the connected check. It sets Bound, so a connect that fails
    // later does not bind again when it is repeated.
    if (!Socket->Bound && !BindAny(Socket))
        return Fail(WSAEADDRNOTAVAIL);
    if (PSOCK_Connected(Socket))
        return Fail(WSAECONNRESET);
    NTSTATUS Status = PWSKConnect(Socket, (PSOCKADDR)Address);
    PSOCK_LogPrintf("connect: PWSKConnect=%X\r\n", Status);
    if (!NT_SUCCESS(Status))
        return Fail(ConnectError(Status, true));
    memcpy(&Socket->RemoteAddress, Address, sizeof Socket->RemoteAddress);
    // Set only after WSK has reported success, because send, recv and shutdown take this mark as
    // their permission to use the connection.
    PSOCK_SetConnected(Socket, TRUE);
    PSOCK_WSASetLastError(0);
    return 0;
}

int send(SOCKET s, const char* Buffer, int Length, int Mode)
{
    if (!IsHandle(s))
        return Fail(WSAENOTSOCK);
    PsockSocket* Socket = PSOCK_Record(s);
    if (!PSOCK_Connected(Socket))
        return Fail(WSAENETUNREACH);
    ULONG SendMode = (ULONG)Mode;
    // A one-shot request that overrides the caller's mode. It is cleared before the send, so a
    // failing send uses it up as well.
    if (Socket->BoundedNextSend) {
        SendMode = PSOCK_SEND_BOUNDED;
        Socket->BoundedNextSend = FALSE;
    }
    ULONG Count = 0;
    NTSTATUS Status = PWSKSend(Socket, (PVOID)Buffer, (ULONG)Length, SendMode, &Count);
    if (!NT_SUCCESS(Status)) {
        PSOCK_LogPrintf("send: WSK failed (%X)\r\n", Status);
        return Fail(TransferError(Status));
    }
    return (int)Count;
}

int recv(SOCKET s, char* Buffer, int Length, int Flags)
{
    UNREFERENCED_PARAMETER(Flags);
    if (!IsHandle(s))
        return Fail(WSAENOTSOCK);
    PsockSocket* Socket = PSOCK_Record(s);
    // A reset peer is told from one that closed in order: a body without
    // length ends at a close but is cut by a reset.
    if (!PSOCK_Connected(Socket))
        return Fail(PSOCK_PeerReset(Socket) ? WSAECONNRESET : WSAENETUNREACH);
    ULONG Count = 0;
    NTSTATUS Status = PWSKReceive(Socket, Buffer, (ULONG)Length, &Count);
    if (!NT_SUCCESS(Status)) {
        PSOCK_LogPrintf("recv: WSK failed (%X)\r\n", Status);
        return Fail(TransferError(Status));
    }
    return (int)Count;
}

// A How of 1 is what sets the flag of PWSKDisconnect, and closesocket passes 1 for sockets marked
// AbortiveClose. An unconnected socket gives -1 without changing the thread's last error.
int shutdown(SOCKET s, int How)
{
    if (!IsHandle(s))
        return Fail(WSAENOTSOCK);
    PsockSocket* Socket = PSOCK_Record(s);
    if (!PSOCK_Connected(Socket))
        return -1;
    PSOCK_LogPrintf("shutdown(%d)\r\n", How);
    // Set before the disconnect and kept even if that fails, so closesocket and
    // PSOCK_DisconnectAsync do not start a second one.
    Socket->ShutDown = TRUE;
    return NT_SUCCESS(PWSKDisconnect(Socket, How == 1)) ? 0 : -1;
}

int closesocket(SOCKET s)
{
    if (!IsHandle(s))
        return STATUS_INVALID_PARAMETER;
    PsockSocket* Socket = PSOCK_Record(s);
    BOOLEAN CallbackRunning = FALSE;
    if (PSOCK_Connected(Socket)) {
        // The disconnect event is switched off before the socket disconnects itself. The result is
        // kept because a callback already running still needs the record.
        CallbackRunning = DisableDisconnect(Socket);
        if (!Socket->ShutDown)
            shutdown(s, Socket->AbortiveClose ? 1 : 2);
    }
    PWSKCloseSocket(Socket);
    PSOCK_SetControlBlock(Socket, NULL);
    // With no callback running the record is freed at once. Otherwise only this reference is
    // dropped, and the callback drops its own at its end; whichever brings the count to zero frees
    // the record.
    PSOCK_ReleaseHandle(s, !CallbackRunning);
    return 0;
}

// The sets come back unchanged, so each socket in them still looks ready, and the result is 1
// however many there are.
int PSOCK_select(int Count, fd_set* ReadSet, fd_set* WriteSet, fd_set* ExceptSet, const timeval* Timeout)
{
    UNREFERENCED_PARAMETER(Count);
    UNREFERENCED_PARAMETER(ExceptSet);
    UNREFERENCED_PARAMETER(Timeout);
    return ReadSet != NULL || WriteSet != NULL ? 1 : 0;
}

int getsockopt(SOCKET s, int Level, int Option, char* Value, int* Length)
{
    if (!IsHandle(s))
        return Fail(WSAENOTSOCK);
    PsockSocket* Socket = PSOCK_Record(s);
    // Only Option selects the case; Level is handed through to WSK. The cases are grouped by the
    // exact value size they demand, 4 or 8 bytes, and another length is refused.
    switch (Option) {
    case SO_DEBUG:
    case SO_REUSEADDR:
    case SO_KEEPALIVE:
    case SO_SNDBUF:
    case SO_RCVBUF:
    case SO_EXCLUSIVEADDRUSE:
        if (Value == NULL || Length == NULL || *Length != 4 ||
            !NT_SUCCESS(PWSKGetOption(Socket, WskGetOption, (ULONG)Level, (ULONG)Option, Value, 4)))
            return Fail(WSAEFAULT);
        return 0;
    case SO_LINGER:
        if (Value == NULL || Length == NULL || *Length != 4)
            return Fail(WSAEFAULT);
        // Answered without asking WSK: all zero means lingering is off, which agrees with
        // setsockopt accepting no linger time but zero.
        memset(Value, 0, 4);
        *Length = 4;
        return 0;
    case SO_WSK_SECURITY:
        if (Value == NULL || Length == NULL || *Length != 8 ||
            !NT_SUCCESS(PWSKGetOption(Socket, WskGetOption, (ULONG)Level, (ULONG)Option, Value, 8)))
            return -1;
        return 0;
    case (int)SIO_WSK_QUERY_IDEAL_SEND_BACKLOG:
        if (Value == NULL || Length == NULL || *Length != 8)
            return Fail(WSAEFAULT);
        // Cleared first, so that bytes the query does not write read as zero. This option is an
        // I/O control, hence WskIoctl and level 0 in the call.
        memset(Value, 0, 8);
        if (!NT_SUCCESS(PWSKGetOption(Socket, WskIoctl, 0, (ULONG)Option, Value, 8)))
            return Fail(WSAEFAULT);
        return 0;
    default:
        return Fail(WSAENOPROTOOPT);
    }
}

int setsockopt(SOCKET s, int Level, int Option, const char* Value, int Length)
{
    if (!IsHandle(s))
        return Fail(WSAENOTSOCK);
    PsockSocket* Socket = PSOCK_Record(s);
    switch (Option) {
    case SO_DEBUG:
    case SO_REUSEADDR:
    case SO_KEEPALIVE:
    case SO_SNDBUF:
    case SO_RCVBUF:
    case SO_EXCLUSIVEADDRUSE:
        if (Value == NULL || Length != 4 ||
            !NT_SUCCESS(PWSKSetOption(Socket, (ULONG)Level, (ULONG)Option, (PVOID)Value, 4)))
            return Fail(WSAEFAULT);
        return 0;
    case SO_WSK_SECURITY:
        if (Value == NULL || Length != 8 ||
            !NT_SUCCESS(PWSKSetOption(Socket, (ULONG)Level, (ULONG)Option, (PVOID)Value, 8)))
            return -1;
        return 0;
    // Eight zero bytes count as nothing to set and succeed without a call. Another value goes
    // through PWSKSetOptionDirect instead of the PWSKSetOption used by the other cases.
    case 5: {
        if (Value == NULL || Length != 8)
            return -1;
        ULONGLONG Zero = 0;
        if (memcmp(Value, &Zero, 8) == 0)
            return 0;
        if (!NT_SUCCESS(PWSKSetOptionDirect(Socket, (ULONG)Level, 5, (PVOID)Value, 8)))
            return -1;
        return 0;
    }
    case SO_LINGER: {
        if (Value == NULL || Length != 4)
            return Fail(WSAEFAULT);
        linger Linger;
        memcpy(&Linger, Value, sizeof Linger);
        // Only a linger time of zero is accepted, and nothing is stored or sent to WSK. For
        // example, l_onoff 1 with l_linger 0 succeeds, while l_onoff 1 with l_linger 5 gives
        // WSAEFAULT.
        if (Linger.l_linger != 0)
            return Fail(WSAEFAULT);
        return 0;
    }
    default:
        return Fail(WSAENOPROTOOPT);
    }
}

// Value is widened to int before the shift, and the cast drops the bits above 16: 0x01BB (port
// 443) becomes 0xBB01. Applying it twice restores the value, so it converts in both directions.
USHORT htons(USHORT Value) { return (USHORT)(Value << 8 | Value >> 8); }

// Each term moves one byte: 0x01020304 gives 0x04000000, 0x00030000, 0x00000200 and 0x00000001,
// together 0x04030201.
ULONG htonl(ULONG Value)
{
    return Value << 24 | (Value & 0xFF00) << 8 | (Value >> 8 & 0xFF00) | Value >> 24;
}

int PSOCK_writesocket(SOCKET s, const char* Buffer, int Length) { return send(s, Buffer, Length, 0); }
int PSOCK_readsocket(SOCKET s, char* Buffer, int Length) { return recv(s, Buffer, Length, 0); }

// ---- Asynchronous entry points ----

NTSTATUS PSOCK_ConnectAsync(SOCKET s, const sockaddr* Address, int Length, PsockControlBlock* Control)
{
    if (!IsHandle(s))
        return STATUS_INVALID_PARAMETER;
    PsockSocket* Socket = PSOCK_Record(s);
    if (Address == NULL || Length < MinAddressLength) {
        PSOCK_WSASetLastError(WSAEDESTADDRREQ);
        return STATUS_ADDRESS_NOT_ASSOCIATED;
    }
    if (!Socket->Bound && !BindAny(Socket)) {
        PSOCK_WSASetLastError(WSAEADDRNOTAVAIL);
        return STATUS_ADDRESS_NOT_ASSOCIATED;
    }
    if (PSOCK_Connected(Socket)) {
        PSOCK_WSASetLastError(WSAECONNRESET);
        return STATUS_CONNECTION_RESET;
    }
    NTSTATUS Status = PWSKConnectAsync(Socket, (PSOCKADDR)Address, Control);
    // STATUS_PENDING is not an error to NT_ERROR, so a connect that has merely started leaves the
    // last error at 0.
    PSOCK_WSASetLastError(NT_ERROR(Status) ? ConnectError(Status, false) : 0);
    return Status;
}

// The thread's last error is set only for an unconnected socket; a failure to start the send is
// seen in the returned status alone. BoundedNextSend is not consulted on this path.
NTSTATUS PSOCK_SendAsync(SOCKET s, PVOID Buffer, ULONG Length, ULONG Flags, PsockControlBlock* Control)
{
    UNREFERENCED_PARAMETER(Flags);
    if (!IsHandle(s))
        return STATUS_INVALID_PARAMETER;
    PsockSocket* Socket = PSOCK_Record(s);
    if (!PSOCK_Connected(Socket)) {
        PSOCK_WSASetLastError(WSAENETUNREACH);
        return STATUS_NETWORK_UNREACHABLE;
    }
    return PWSKSendAsync(Socket, Buffer, Length, Control);
}

NTSTATUS PSOCK_RecvAsync(SOCKET s, PVOID Buffer, ULONG Length, ULONG Flags, PsockControlBlock* Control)
{
    UNREFERENCED_PARAMETER(Flags);
    if (!IsHandle(s))
        return STATUS_INVALID_PARAMETER;
    PsockSocket* Socket = PSOCK_Record(s);
    if (!PSOCK_Connected(Socket)) {
        PSOCK_WSASetLastError(WSAENETUNREACH);
        return STATUS_NETWORK_UNREACHABLE;
    }
    return PWSKReceiveAsync(Socket, Buffer, Length, Control);
}

NTSTATUS PSOCK_DisconnectAsync(SOCKET s, PsockControlBlock* Control)
{
    if (!IsHandle(s))
        return STATUS_INVALID_PARAMETER;
    PsockSocket* Socket = PSOCK_Record(s);
    // Success here means there was nothing to close, and Control has not been handed on; a caller
    // must not wait for a completion in this case.
    if (!Socket->Bound)
        return STATUS_SUCCESS;
    if (PSOCK_Connected(Socket) && !Socket->ShutDown)
        shutdown(s, Socket->AbortiveClose ? 1 : 2);
    return PWSKCloseSocketAsync(Socket, Control);
}

NTSTATUS PSOCK_Abort(SOCKET s)
{
    if (!IsHandle(s))
        return STATUS_INVALID_PARAMETER;
    PsockSocket* Socket = PSOCK_Record(s);
    // Detaching the block first keeps events that arrive during the abort from signalling a
    // request that is going away.
    PSOCK_SetControlBlock(Socket, NULL);
    if (!Socket->Bound || Socket->WskClosed) {
        // A close still in flight frees the record when it completes.
        if (InterlockedCompareExchange(&Socket->CloseIrp, PSOCK_CLOSE_IRP_ABANDONED, PSOCK_CLOSE_IRP_PENDING) !=
            PSOCK_CLOSE_IRP_PENDING)
            PSOCK_ReleaseSocket(Socket, TRUE);
        return STATUS_SUCCESS;
    }
    BOOLEAN CallbackRunning = DisableDisconnect(Socket);
    // Closing the WSK socket first guarantees that no event callback can
    // reach the record once it is released.
    PWSKCloseSocket(Socket);
    PSOCK_ReleaseSocket(Socket, !CallbackRunning);
    return STATUS_SUCCESS;
}

BOOLEAN PSOCK_IsConnected(PsockControlBlock* Control)
{
    if (!IsHandle(Control->Socket))
        return FALSE;
    return PSOCK_Connected(PSOCK_Record(Control->Socket));
}

// ---- Event callbacks ----

USHORT PSOCK_SniffHttpStatus(PCVOID Data, SIZE_T Length)
{
    const UCHAR* Text = (const UCHAR*)Data;
    if (Length < StatusLineMin || memcmp(Text, StatusLineStart, StatusAt) != 0)
        return 0;
    USHORT Status = 0;
    for (SIZE_T i = StatusAt; i < StatusAt + StatusDigits; i++) {
        if (!Char_IsDigit(Text[i]))
            return 0;
        Status = (USHORT)(Status * 10 + (Text[i] - '0'));
    }
    return Status;
}

NTSTATUS PWSKReceiveEvent(PVOID SocketContext, ULONG Flags, PWSK_DATA_INDICATION DataIndication,
                          SIZE_T BytesIndicated, SIZE_T* BytesAccepted)
{
    UNREFERENCED_PARAMETER(Flags);
    UNREFERENCED_PARAMETER(BytesAccepted);
    PsockSocket* Socket = (PsockSocket*)SocketContext;
    KIRQL OldIrql;
    // The lock is held until the block has been updated, which keeps PSOCK_SetControlBlock from
    // detaching it halfway.
    PsockControlBlock* Control = PSOCK_LockControlBlock(Socket, &OldIrql);
    if (Control == NULL) {
        PSOCK_UnlockControlBlock(Socket, OldIrql);
        return STATUS_DATA_NOT_ACCEPTED;
    }
    BOOLEAN Unmapped = FALSE;
    // Data is sniffed only while the block's count is zero, so a later indication does not
    // overwrite the status taken from the start of a reply. A NULL indication skips the sniff but
    // still sets the event below, so a waiter wakes.
    if (Control->BytesIndicated == 0 && DataIndication != NULL && DataIndication->Buffer.Mdl != NULL &&
        DataIndication->Buffer.Length != 0) {
        PCHAR Address = (PCHAR)MmGetSystemAddressForMdlSafe(DataIndication->Buffer.Mdl, NormalPagePriority);
        // The request's worker takes the status without the block's lock.
        if (Address != NULL)
            __atomic_store_n(&Control->SniffedStatus,
                             PSOCK_SniffHttpStatus(Address + DataIndication->Buffer.Offset, DataIndication->Buffer.Length),
                             __ATOMIC_RELEASE);
        else
            Unmapped = TRUE;
    }
    Control->BytesIndicated = (ULONG)BytesIndicated;
    // Signalled after the status and the count are stored, so a thread woken by it finds both.
    KeSetEvent(&Control->DataArrived, IO_NO_INCREMENT, FALSE);
    PSOCK_UnlockControlBlock(Socket, OldIrql);
    // Logged after the unlock, so that the log callback does not run under the spin lock.
    if (Unmapped) {
        ULONGLONG Indicated = BytesIndicated;
        PSOCK_LogStatus(NULL, 0, 0, &Indicated);
    }
    // The data stays with the transport for the next receive.
    return STATUS_DATA_NOT_ACCEPTED;
}

NTSTATUS PWSKDisconnectEvent(PVOID SocketContext, ULONG Flags)
{
    PsockSocket* Socket = (PsockSocket*)SocketContext;
    // The reset mark is stored before the connected mark is cleared, since recv looks at them in
    // the opposite order. Reversed, recv could take a reset for an orderly close and accept a
    // truncated body.
    if (Flags & WSK_FLAG_ABORTIVE)
        __atomic_store_n(&Socket->PeerReset, TRUE, __ATOMIC_RELEASE);
    PSOCK_SetConnected(Socket, FALSE);
    KIRQL OldIrql;
    PsockControlBlock* Control = PSOCK_LockControlBlock(Socket, &OldIrql);
    // Only asynchronous sockets have a request waiting on this event; the others notice the close
    // through the cleared connected mark.
    if (PSOCK_Asynchronous(Socket) && Control != NULL)
        KeSetEvent(&Control->Disconnected, IO_NO_INCREMENT, FALSE);
    PSOCK_UnlockControlBlock(Socket, OldIrql);
    // This must stay the last use of Socket, because dropping the callback's reference may free
    // the record.
    PSOCK_ReleaseSocket(Socket, FALSE);
    return STATUS_SUCCESS;
}
