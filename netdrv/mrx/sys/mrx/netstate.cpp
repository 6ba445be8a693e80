// The transport handlers run on the transport's threads; the network-ready
// flag is read under the spin lock and the waiter of the registration is
// released by the event.
#include "netstate.h"

#include "certcache.h"
#include "wsk/tdi.h"

namespace {

// Tracks in one global block whether the socket and TLS layer has been started and whether TDI has
// reported the network ready. Registration blocks its caller on an event, which the binding
// handler sets once a net-ready notice arrives. The block must be initialised before anything else
// here runs, because a null TDI handle is what marks the client as unregistered.
struct PlvNetState {
    BOOLEAN SocketsStarted;
    KSPIN_LOCK Lock;
    HANDLE TdiHandle;
    KEVENT NetworkReadyEvent;
    BOOLEAN NetworkReady;
    BOOLEAN TcpReady;
} Net;

// Kernel timeouts count 100 ns units and a negative value is relative to now: 120 * 10,000,000 =
// 1,200,000,000.
constexpr LONGLONG ReadyWait = -1200000000LL;  // 120 s, relative

BOOLEAN IsTcp(PUNICODE_STRING DeviceName)
{
    UNICODE_STRING Tcp;
    RtlInitUnicodeString(&Tcp, u"\\Device\\Tcp");
    return DeviceName != NULL && RtlEqualUnicodeString(DeviceName, &Tcp, TRUE);
}

void PlvNet_SignalChange()
{
    KIRQL Irql;
    KeAcquireSpinLock(&Net.Lock, &Irql);
    BOOLEAN Ready = Net.NetworkReady;
    KeReleaseSpinLock(&Net.Lock, Irql);
    if (Ready)
        KeSetEvent(&Net.NetworkReadyEvent, 2, FALSE);
}

VOID PlvNet_OnTdiBindingChange(TDI_PNP_OPCODE Opcode, PUNICODE_STRING DeviceName, PWSTR)
{
    if (Opcode == TDI_PNP_OP_PROVIDERREADY && IsTcp(DeviceName)) {
        Net.TcpReady = TRUE;
    } else if (Opcode == TDI_PNP_OP_NETREADY) {
        KIRQL Irql;
        KeAcquireSpinLock(&Net.Lock, &Irql);
        Net.NetworkReady = TRUE;
        KeReleaseSpinLock(&Net.Lock, Irql);
        PlvNet_SignalChange();
    }
}

// Every power query is granted. RDBSS here keeps no scavenger lists, so
// there is nothing to finalize or purge for "\Device\Tcp".
NTSTATUS PlvNet_OnTdiPowerChange(PUNICODE_STRING, PNET_PNP_EVENT, PVOID, PVOID) { return STATUS_SUCCESS; }

}  // namespace

ULONG PlvNet_InitState()
{
    // Run again while registered, this would lose the handle that deregistration needs.
    RtlZeroMemory(&Net, sizeof Net);
    KeInitializeSpinLock(&Net.Lock);
    return 0;
}

ULONG PlvNet_FreeState()
{
    if (Net.TdiHandle != NULL)
        PlvNet_DeregisterTdiPnP();
    return 0;
}

NTSTATUS PlvNet_StartSockets()
{
    if (Net.SocketsStarted)
        return STATUS_SUCCESS;
    Net.SocketsStarted = TRUE;
    return Tls_Startup() != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void PlvNet_StopSockets() { Tls_Shutdown(); }

NTSTATUS PlvNet_RegisterTdiPnP()
{
    if (Net.TdiHandle != NULL)
        return STATUS_SUCCESS;
    // The event must exist before the handlers are registered, since TDI can call them before the
    // registration returns. A notification event stays set, so a notice that comes before the wait
    // still ends it.
    KeInitializeEvent(&Net.NetworkReadyEvent, NotificationEvent, FALSE);
    UNICODE_STRING Client;
    RtlInitUnicodeString(&Client, u"PLVMRX");
    TDI_CLIENT_INTERFACE_INFO Info = {};
    Info.TdiVersion = 0x0002;
    Info.ClientName = &Client;
    Info.PnPPowerHandler = PlvNet_OnTdiPowerChange;
    Info.BindingHandler = PlvNet_OnTdiBindingChange;
    NTSTATUS Status = TdiRegisterPnPHandlers(&Info, sizeof Info, &Net.TdiHandle);
    if (!NT_SUCCESS(Status))
        return Status;
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = ReadyWait;
    // STATUS_TIMEOUT passes NT_SUCCESS, so a caller must compare with STATUS_SUCCESS to know the
    // network is ready.
    return KeWaitForSingleObject(&Net.NetworkReadyEvent, Executive, KernelMode, TRUE, &Timeout);
}

NTSTATUS PlvNet_DeregisterTdiPnP()
{
    if (Net.TdiHandle == NULL)
        return STATUS_SUCCESS;
    NTSTATUS Status = TdiDeregisterPnPHandlers(Net.TdiHandle);
    // On failure the handle is kept, so a later call can try again.
    if (NT_SUCCESS(Status))
        Net.TdiHandle = NULL;
    return Status;
}
