// SSLCertQuery: the TLS code asks the user about a server certificate or
// for a client certificate; the answer is a block of certificate data.
#include "k2uchannel.h"

#include "pool.h"
#include "textutil.h"
#include "userflags.h"

// Sends a certificate question with host, name and optional data to the user's parked call, waits,
// and returns the answer as a pool copy the caller owns. It first checks that the user may be
// asked, then the lengths, then packs one block for K2uChannel_Send. Request and reply buffers are
// both wiped before they are freed, and on failure *Answer stays NULL.
NTSTATUS K2uRequest_SSLCertQuery(const SysuserId* UserKey, ULONG Reason, PCSTR Host, PCSTR Name, PCVOID Data,
                                 ULONG Length, PVOID* Answer, PULONG AnswerLength)
{
    *Answer = NULL;
    *AnswerLength = 0;
    PlvDeviceState* State = PlvDevice;
    if (State == NULL)
        return STATUS_NOT_FOUND;
    if (!K2uChannel_MayAsk(State, UserKey_GetFlags(State, UserKey)))
        return STATUS_REQUEST_ABORTED;
    // A missing host or name is sent as an empty text.
    ULONG HostLength = Host != NULL ? Str_Length(Host) : 0;
    ULONG NameLength = Name != NULL ? Str_Length(Name) : 0;
    if (Data == NULL)
        Length = 0;
    // Each length has 16 bits; the whole request goes into the reflector's buffer.
    if (HostLength >= MAXUSHORT || NameLength >= MAXUSHORT || Length > MAXUSHORT ||
        HostLength + NameLength + Length + 18 + 56 > PLV_K2U_REFLECTOR_BUFFER)
        return STATUS_INVALID_PARAMETER;
    ULONG Size = HostLength + NameLength + Length + 18;
    auto* Payload = (PUCHAR)Pool_AllocNonPaged(Size);
    if (Payload == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The two text lengths are stored one higher, hence the stricter >= test on them above. Host
    // 11, name 5 and 100 data bytes give a Size of 134 and the lengths 12, 6 and 100; the name
    // then starts at Text + 12, the data at Text + 18.
    PlvK2UCertQuery Head = {Size, Reason, (USHORT)(HostLength + 1), (USHORT)(NameLength + 1), (USHORT)Length};
    RtlCopyMemory(Payload, &Head, PLV_K2U_CERT_QUERY_HEAD);
    PUCHAR Text = Payload + PLV_K2U_CERT_QUERY_HEAD;
    RtlCopyMemory(Text, Host, HostLength);
    RtlCopyMemory(Text + HostLength + 1, Name, NameLength);
    RtlCopyMemory(Text + HostLength + NameLength + 2, Data, Length);
    PlvK2USend Request = {UserKey, PLV_K2U_SSL_CERT_QUERY, 0, Payload, Size, Size + 56, Size + 56,
                          PLV_K2U_DATA_ANSWER};
    PlvK2UWaiter* Reply;
    NTSTATUS Status = K2uChannel_Send(State, &Request, &Reply);
    RtlZeroMemory(Payload, Size);
    Pool_Free(Payload);
    if (!NT_SUCCESS(Status))
        return Status;
    // An empty reply counts as a failure, so success comes with at least one byte.
    if (Reply->Length == 0)
        Status = STATUS_UNSUCCESSFUL;
    else if ((*Answer = Pool_Duplicate(Reply->Answer, Reply->Length, PLV_TAG_MISC)) == NULL)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else
        *AnswerLength = Reply->Length;
    RtlZeroMemory(Reply->Answer, Reply->Length);
    Pool_Free(Reply);
    return Status;
}
