/*
 * Registers a TDI client by copying its interface record into a nonpaged pool block whose address
 * serves as the handle, and calls the client's binding handler twice before returning.
 * Deregistering frees that block.
 */
#include "wsk/tdi.h"

namespace {
constexpr ULONG TdiTag = 0x69645476;  // "vTdi"
struct TdiClient {
    TDI_CLIENT_INTERFACE_INFO Info;
};
}  // namespace

NTSTATUS TdiRegisterPnPHandlers(PTDI_CLIENT_INTERFACE_INFO Info, ULONG InterfaceInfoSize, HANDLE* BindingHandle)
{
    if (Info == NULL || InterfaceInfoSize < sizeof *Info || Info->BindingHandler == NULL || Info->ClientName == NULL ||
        BindingHandle == NULL)
        return STATUS_INVALID_PARAMETER;
    auto* Client = (TdiClient*)ExAllocatePoolWithTag(NonPagedPool, sizeof(TdiClient), TdiTag);
    if (Client == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Copy and handle are in place before the handler runs, since it is called inside this
    // registration.
    Client->Info = *Info;
    *BindingHandle = Client;
    UNICODE_STRING Tcp;
    RtlInitUnicodeString(&Tcp, u"\\Device\\Tcp");
    Info->BindingHandler(TDI_PNP_OP_PROVIDERREADY, &Tcp, NULL);
    Info->BindingHandler(TDI_PNP_OP_NETREADY, NULL, NULL);
    return STATUS_SUCCESS;
}

NTSTATUS TdiDeregisterPnPHandlers(HANDLE BindingHandle)
{
    if (BindingHandle == NULL)
        return STATUS_INVALID_HANDLE;
    ExFreePoolWithTag(BindingHandle, TdiTag);
    return STATUS_SUCCESS;
}
