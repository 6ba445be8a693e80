// The driver's kernel sockets: the socket layer's runtime (start, memory,
// last error, log), the WSK request wrappers, BSD-style sockets over them
// with Winsock error codes, and the hosts table with its registry fallback.
#pragma once

#include "nt/nt.h"
#include "wsk/winsocknames.h"

#include "crt/crt.h"

// ---- Runtime ----
typedef VOID (*PSOCK_TEXT_LOG)(ULONG Kind, PCSTR Text);
typedef VOID (*PSOCK_PRINTF_LOG)(ULONG Kind, PCSTR Format, va_list Arguments);
typedef VOID (*PSOCK_RECORD_DUMP)(ULONG Kind, PCSTR Title, PCVOID Data, ULONG Length);
// The arguments of the driver's event-log writer.
typedef VOID (*PSOCK_STATUS_LOG)(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                                 ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                                 PCVOID Dump, ULONG DumpLength, PCUNICODE_STRING Insertion);

constexpr ULONG PSOCK_START_UPDATE_ONLY = 0x1;
constexpr ULONG PSOCK_START_INIT_TLS = 0x100000;

struct PsockStartParams {
    ULONG Flags;
    ULONG LogLevel;           // 0 to 3; 0 silences the log functions
    USHORT ReceiveTimeout;    // units of 100 ms; 0 = no bound
    USHORT SendTimeout;
    USHORT ConnectTimeout;
    ULONG CipherMask;
    ULONG DigestMask;
    PSOCK_TEXT_LOG TextLog;
    PSOCK_PRINTF_LOG PrintfLog;
    PSOCK_RECORD_DUMP RecordDump;
    PSOCK_STATUS_LOG StatusLog;
};

// 1 on success, 0 when the WSK registration fails.
ULONG PSOCK_Startup(const PsockStartParams* Params);
void PSOCK_Cleanup();

// Time-outs in milliseconds, 0 = no bound.
extern volatile ULONG PsockConnectTimeoutMs;
extern volatile ULONG PsockReceiveTimeoutMs;
extern volatile ULONG PsockSendTimeoutMs;

// Blocks with an 8-byte length header in front of the pointer handed out.
PVOID PSOCK_malloc(SIZE_T Size);
PVOID PSOCK_realloc(PVOID Block, SIZE_T Size);
void PSOCK_free(PVOID Block);
// Usable length recorded in a block's header.
SIZE_T PSOCK_BlockLength(PCVOID Block);
struct PsockSocket;
PsockSocket* PSOCK_AllocSocket(SIZE_T Size);

typedef int (*PSOCK_COMPARE)(PCVOID A, PCVOID B);
void PSOCK_qsort(PVOID Base, SIZE_T Count, SIZE_T Width, PSOCK_COMPARE Compare);

// Seconds since 1970 of the system time, also stored in Out when given.
LONGLONG PSOCK_time(LONGLONG* Out);
// A broken-down time; DayOfYear and Daylight stay 0.
struct PsockTime {
    int Second;
    int Minute;
    int Hour;
    int Day;          // of the month
    int Month;        // 0-11
    int Year;         // since 1900
    int Weekday;      // 0-6, Sunday first
    int DayOfYear;
    int Daylight;
};
// The record stays valid until the calling thread's next call.
PsockTime* PSOCK_gmtime(const LONGLONG* Seconds);
int PSOCK_sscanf(PCSTR Text, PCSTR Format, ...);

int PSOCK_atoi(PCSTR Text);
ULONG PSOCK_strtoul(PCSTR Text, char** End, int Base);
char* PSOCK_strdup(PCSTR Text);
char* PSOCK_strncpy(char* Destination, PCSTR Source, SIZE_T Count);
char* PSOCK_strcat(char* Destination, PCSTR Source);
char* PSOCK_getenv(PCSTR Name);
BOOLEAN Char_IsDigit(int C);

int PSOCK_WSAGetLastError();
void PSOCK_WSASetLastError(int Error);

void PSOCK_LogText(PCSTR Text);
void PSOCK_LogPrintf(PCSTR Format, ...);
void PSOCK_LogRecord(PCSTR Title, ULONG Ignored, PCVOID Data, ULONG Length);
void PSOCK_LogStatus(PCSTR Text, ULONG A, ULONG B, PCVOID Data);

// ---- Socket records ----
// The part of an asynchronous request's control block that the socket layer
// writes: the completions of the asynchronous wrappers and the receive event.
struct PsockControlBlock {
    ULONG State;
    NTSTATUS Status;
    NTSTATUS IoStatus;
    ULONGLONG IoInformation;
    PVOID SendPointer;        // the piece being sent
    LONGLONG SendLength;
    ULONGLONG SendDone;
    ULONG LastSendLength;
    ULONGLONG Transferred;
    ULONGLONG LastRecv;
    KEVENT StepDone;
    KEVENT Failed;
    ULONG BytesIndicated;     // 0 until the first data indication
    USHORT SniffedStatus;
    KEVENT DataArrived;
    KEVENT Disconnected;
    SOCKET Socket;            // the handle the request's connection holds
};

// State changes in the socket layer's completions and in the request's
// state machine, each on its own thread.
inline ULONG PSOCK_ControlState(const PsockControlBlock* Control)
{
    return __atomic_load_n(&Control->State, __ATOMIC_ACQUIRE);
}
inline void PSOCK_SetControlState(PsockControlBlock* Control, ULONG State)
{
    __atomic_store_n(&Control->State, State, __ATOMIC_RELEASE);
}

constexpr ULONG PSOCK_STATE_CONNECTED = 3;
constexpr ULONG PSOCK_STATE_SENT = 5;
constexpr ULONG PSOCK_STATE_RECEIVED = 7;
constexpr ULONG PSOCK_STATE_CLOSING = 9;
constexpr ULONG PSOCK_STATE_CLOSED = 10;

// PsockSocket::CloseIrp.
constexpr LONG PSOCK_CLOSE_IRP_NONE = 0;
constexpr LONG PSOCK_CLOSE_IRP_PENDING = 1;
constexpr LONG PSOCK_CLOSE_IRP_DONE = 2;
constexpr LONG PSOCK_CLOSE_IRP_ABANDONED = 3;

struct PsockSocket {
    PWSK_SOCKET WskSocket;
    volatile LONG RefCount;
    UCHAR Bound;
    volatile UCHAR Connected;
    UCHAR ShutDown;
    UCHAR Asynchronous;
    UCHAR BoundedNextSend;
    UCHAR AbortiveClose;
    SOCKADDR_IN RemoteAddress;
    // The outcome of the synchronous request in flight. Asynchronous requests
    // record theirs in the control block only: one completing beside a
    // synchronous disconnect must not change what the disconnect answers.
    PKEVENT volatile CompletionEvent;
    NTSTATUS CompletionStatus;
    ULONGLONG CompletionCount;
    WSK_BUF SendBuffer;
    WSK_BUF ReceiveBuffer;
    PVOID KeptTlsSession;
    // Changed only through PSOCK_SetControlBlock; the WSK callbacks touch the
    // block only while holding ControlLock.
    PsockControlBlock* ControlBlock;
    KSPIN_LOCK ControlLock;
    LONGLONG KeptSince;
    UCHAR WskClosed;          // the asynchronous close has closed the WSK socket
    // The asynchronous close's IRP: an abort while it is in flight leaves the
    // record to the IRP's completion, which still locks it.
    volatile LONG CloseIrp;
    UCHAR PeerReset;          // the peer's disconnect was abortive
    // A receive waits at most this long, when shorter than the layer's
    // PsockReceiveTimeoutMs (0: that time-out alone): the exchange's own
    // deadlines bound each wait.
    ULONG ReceiveWaitMs;
};

// Connected and PeerReset change on the WSK event thread (the disconnect
// indication) while the socket's users read them on theirs.
inline BOOLEAN PSOCK_Connected(const PsockSocket* Socket) { return __atomic_load_n(&Socket->Connected, __ATOMIC_ACQUIRE); }
inline void PSOCK_SetConnected(PsockSocket* Socket, BOOLEAN Connected)
{
    __atomic_store_n(&Socket->Connected, Connected, __ATOMIC_RELEASE);
}
inline BOOLEAN PSOCK_PeerReset(const PsockSocket* Socket) { return __atomic_load_n(&Socket->PeerReset, __ATOMIC_ACQUIRE); }
// Asynchronous changes when a proxy tunnel takes the socket over, while the
// disconnect indication may read it on the WSK event thread.
inline BOOLEAN PSOCK_Asynchronous(const PsockSocket* Socket)
{
    return __atomic_load_n(&Socket->Asynchronous, __ATOMIC_ACQUIRE);
}
inline void PSOCK_SetAsynchronous(PsockSocket* Socket, BOOLEAN Asynchronous)
{
    __atomic_store_n(&Socket->Asynchronous, Asynchronous, __ATOMIC_RELEASE);
}

// Send mode of PWSKSend: wait at most the send time-out.
constexpr ULONG PSOCK_SEND_BOUNDED = 0x80000000;
// Socket type bit: the socket serves an asynchronous request.
constexpr int PSOCK_TYPE_ASYNC = (int)0x80000000;

inline SOCKET PSOCK_Handle(PsockSocket* Socket) { return (SOCKET)(0 - (ULONG_PTR)Socket); }
inline PsockSocket* PSOCK_Record(SOCKET Handle) { return (PsockSocket*)(0 - (ULONG_PTR)Handle); }

// The request whose events and completions the socket reports to. Once the
// block is detached (Control NULL) no callback holds it any more, so its
// owner may free it at once.
void PSOCK_SetControlBlock(PsockSocket* Socket, PsockControlBlock* Control);
// The attached block with ControlLock held (NULL: none; the lock is held
// all the same), for the callbacks to touch at DISPATCH_LEVEL.
PsockControlBlock* PSOCK_LockControlBlock(PsockSocket* Socket, PKIRQL OldIrql);
inline void PSOCK_UnlockControlBlock(PsockSocket* Socket, KIRQL OldIrql) { KeReleaseSpinLock(&Socket->ControlLock, OldIrql); }

// ---- WSK request wrappers ----
NTSTATUS PWSKSocket(PWSK_PROVIDER_NPI Provider, PsockSocket* Socket);
NTSTATUS PWSKBind(PsockSocket* Socket, PSOCKADDR LocalAddress);
NTSTATUS PWSKConnect(PsockSocket* Socket, PSOCKADDR RemoteAddress);
NTSTATUS PWSKSend(PsockSocket* Socket, PVOID Buffer, ULONG Length, ULONG Mode, PULONG Count);
NTSTATUS PWSKReceive(PsockSocket* Socket, PVOID Buffer, ULONG Length, PULONG Count);
NTSTATUS PWSKDisconnect(PsockSocket* Socket, BOOLEAN Abortive);
NTSTATUS PWSKCloseSocket(PsockSocket* Socket);
NTSTATUS PWSKSetOption(PsockSocket* Socket, ULONG Level, ULONG Option, PVOID Value, ULONG Length);
NTSTATUS PWSKGetOption(PsockSocket* Socket, WSK_CONTROL_SOCKET_TYPE RequestType, ULONG Level, ULONG Option,
                       PVOID Buffer, ULONG Length);
NTSTATUS PWSKSetOptionDirect(PsockSocket* Socket, ULONG Level, ULONG Option, PVOID Value, ULONG Length);
NTSTATUS PWSKEnableEvents(PWSK_SOCKET WskSocket);
NTSTATUS PWSKDisableEvents(PWSK_SOCKET WskSocket, ULONG Mask);

NTSTATUS PWSKConnectAsync(PsockSocket* Socket, PSOCKADDR RemoteAddress, PsockControlBlock* Control);
NTSTATUS PWSKSendAsync(PsockSocket* Socket, PVOID Buffer, ULONG Length, PsockControlBlock* Control);
NTSTATUS PWSKReceiveAsync(PsockSocket* Socket, PVOID Buffer, ULONG Length, PsockControlBlock* Control);
NTSTATUS PWSKCloseSocketAsync(PsockSocket* Socket, PsockControlBlock* Control);

// The WSK registration and the client connection dispatch of the socket layer.
extern WSK_REGISTRATION PsockWskRegistration;
extern WSK_CLIENT_CONNECTION_DISPATCH PsockConnectionDispatch;

// ---- BSD-style sockets (-1 and the per-thread last error on failure) ----
SOCKET socket(int AddressFamily, int Type, int Protocol);
int bind(SOCKET s, const sockaddr* Address, int Length);
int connect(SOCKET s, const sockaddr* Address, int Length);
int send(SOCKET s, const char* Buffer, int Length, int Mode);
int recv(SOCKET s, char* Buffer, int Length, int Flags);
int shutdown(SOCKET s, int How);
int closesocket(SOCKET s);
int getsockopt(SOCKET s, int Level, int Option, char* Value, int* Length);
int setsockopt(SOCKET s, int Level, int Option, const char* Value, int Length);
USHORT htons(USHORT Value);
ULONG htonl(ULONG Value);
ULONG inet_addr(const char* Text);
// The entry belongs to the calling thread until its next call.
hostent* gethostbyname(const char* Name);

int PSOCK_writesocket(SOCKET s, const char* Buffer, int Length);
int PSOCK_readsocket(SOCKET s, char* Buffer, int Length);

// ---- Asynchronous entry points ----
NTSTATUS PSOCK_ConnectAsync(SOCKET s, const sockaddr* Address, int Length, PsockControlBlock* Control);
NTSTATUS PSOCK_SendAsync(SOCKET s, PVOID Buffer, ULONG Length, ULONG Flags, PsockControlBlock* Control);
NTSTATUS PSOCK_RecvAsync(SOCKET s, PVOID Buffer, ULONG Length, ULONG Flags, PsockControlBlock* Control);
NTSTATUS PSOCK_DisconnectAsync(SOCKET s, PsockControlBlock* Control);
NTSTATUS PSOCK_Abort(SOCKET s);
BOOLEAN PSOCK_IsConnected(PsockControlBlock* Control);

// ---- Event callbacks of every socket ----
NTSTATUS PWSKReceiveEvent(PVOID SocketContext, ULONG Flags, PWSK_DATA_INDICATION DataIndication,
                          SIZE_T BytesIndicated, SIZE_T* BytesAccepted);
NTSTATUS PWSKDisconnectEvent(PVOID SocketContext, ULONG Flags);

// ---- Registry value readers (the key handle is open) ----
// Reads a REG_DWORD; STATUS_INVALID_PARAMETER for another type or short data.
NTSTATUS PSOCK_RegQueryDword(HANDLE Key, PCWSTR ValueName, PULONG Value);
// Reads a REG_SZ of at most 508 bytes into Buffer (zero-filled first). The
// data must leave room for a terminating NUL character within Size bytes;
// else, and for another type, STATUS_INVALID_PARAMETER.
NTSTATUS PSOCK_RegQueryString(HANDLE Key, PCWSTR ValueName, PWCHAR Buffer, ULONG Size);

// ---- Hosts table ----
constexpr ULONG PSOCK_HOSTS_ROWS = 16;
constexpr ULONG PSOCK_HOST_NAME_BYTES = 80;
constexpr ULONG PSOCK_HOST_ADDRESS_BYTES = 40;
NTSTATUS PSOCK_UpdateHostsTable(PCANSI_STRING Name, PCANSI_STRING Address);
// Every row free again, as at load; for test fixtures, since the driver
// keeps its rows until it unloads.
void PSOCK_ResetHostsTable();

// ---- Internal ----
SOCKET PSOCK_CreateSocket(int Type);
BOOLEAN PSOCK_ReleaseSocket(PsockSocket* Socket, BOOLEAN Force);
BOOLEAN PSOCK_ReleaseHandle(SOCKET s, BOOLEAN Force);
USHORT PSOCK_SniffHttpStatus(PCVOID Data, SIZE_T Length);

// ---- TLS library hookup ----
// The masks the driver initialises the TLS library with: AES-CBC, AES-GCM,
// 3DES, RC2, IDEA, Camellia, SEED; MD5, SHA-1, SHA-2, DSS and ECDSA.
constexpr ULONG PSOCK_TLS_CIPHER_MASK = 0x7423;
constexpr ULONG PSOCK_TLS_DIGEST_MASK = 0x111;
// Hands the socket layer's allocator to the TLS library; call before
// anything else in the process uses it. 1, or 0 once the library allocated.
int PSOCK_SetTlsMemoryFunctions();
// The library's initialisation with the algorithm masks: 1, or 0.
ULONG PSOCK_SslLibraryInit(ULONG CipherMask, ULONG DigestMask);
// The cipher list (TLS 1.2 and below) and TLS 1.3 suites of the masks: 1, or
// 0 when a buffer is too small.
ULONG PSOCK_TlsCipherList(PCHAR Buffer, ULONG Size, PCHAR Suites, ULONG SuitesSize);
struct ssl_ctx_st;
struct ssl_cipher_st;
// Restricts a TLS context to the algorithms of the masks: 1, or 0.
ULONG PSOCK_ApplyTlsAlgorithms(ssl_ctx_st* Context);
// Reseeds the library's generator from the operating system: 1, or 0 when
// the generator is not seeded.
ULONG PSOCK_RandPoll();
// PSOCK_RandPoll and the driver's fixed seed text mixed in.
ULONG PSOCK_SeedTls();
// One line naming the handshake state; the cipher's name and bit counts.
void PSOCK_LogSslState(int State);
void PSOCK_LogCipher(PCSTR Message, const ssl_cipher_st* Cipher);
