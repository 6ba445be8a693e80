// UserAuth: user mode's security package builds an NTLM message for the
// driver. The request carries the caller's texts and the server's
// challenge; the answer, in the same layout, carries the message.
#include "k2uchannel.h"

#include "pool.h"
#include "textutil.h"
#include "userflags.h"

namespace {

// Packs the caller's texts and challenge behind a fixed head, sends them through K2uChannel_Send
// and takes the finished message out of the answer. Put and PutText append to one data area and
// record offsets relative to its start, with Used as the shared cursor. K2uRequest_UserAuth wipes
// the request and the answer before freeing them, and returns the message as a pool copy of its
// own.
constexpr ULONG Spare = 4;  // behind every payload

// Appends Length bytes to the data area; FALSE when the payload would pass
// what a u16 size counts.
BOOLEAN Put(PUCHAR Area, PULONG Used, PCVOID Bytes, ULONG Length, PlvTextRef* Ref)
{
    // Keeps the whole payload, spare bytes included, within 65535 bytes, which is also the size of
    // the buffer K2uRequest_UserAuth allocates; Length and Offset therefore fit their 16-bit
    // fields.
    if (PLV_K2U_AUTH_HEAD + *Used + Length + Spare > MAXUSHORT)
        return FALSE;
    if (Length != 0) {
        RtlCopyMemory(Area + *Used, Bytes, Length);
        Ref->Length = (USHORT)Length;
        Ref->Offset = (USHORT)*Used;
    }
    *Used += Length;
    return TRUE;
}

BOOLEAN PutText(PUCHAR Area, PULONG Used, PCSTR Text, PlvTextRef* Ref)
{
    // The terminator travels with the text: "abc" takes 4 bytes and an empty string 1, while a
    // NULL text takes none and leaves Ref as it was.
    return Text == NULL || Put(Area, Used, Text, Str_Length(Text) + 1, Ref);
}

}  // namespace

NTSTATUS K2uRequest_UserAuth(const SysuserId* UserKey, USHORT Kind, ULONGLONG Handle, PULONGLONG Context,
                             PCSTR Workstation, PCSTR Domain, PCSTR UserName, PCSTR Password, PCSTR TargetName,
                             PCVOID Challenge, ULONG ChallengeLength, PUCHAR* Message, PULONG MessageLength)
{
    *Message = NULL;
    *MessageLength = 0;
    PlvDeviceState* State = PlvDevice;
    if (State == NULL)
        return STATUS_NOT_FOUND;
    auto* Payload = (PUCHAR)Pool_AllocNonPaged(MAXUSHORT);
    if (Payload == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* Head = (PlvK2UAuth*)Payload;
    PUCHAR Area = Payload + PLV_K2U_AUTH_HEAD;
    ULONG Used = 0;
    Head->Kind = Kind;
    // The caller's Handle goes into the field Context, and the caller's *Context into Value2. The
    // answer has to repeat the first and may change the second.
    Head->Context = Handle;
    Head->Value2 = *Context;
    PCSTR Texts[PLV_K2U_AUTH_TEXTS] = {Workstation, Domain, UserName, Password};
    BOOLEAN Fits = TRUE;
    for (ULONG i = 0; i < PLV_K2U_AUTH_TEXTS && Fits; i++)
        Fits = PutText(Area, &Used, Texts[i], &Head->Texts[i]);
    Fits = Fits && PutText(Area, &Used, TargetName, &Head->Target) &&
           Put(Area, &Used, Challenge, Challenge != NULL ? ChallengeLength : 0, &Head->Challenge);
    // Stands when a text did not fit: nothing is sent, and the payload is still wiped and freed
    // below.
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    PlvK2UWaiter* Answer = NULL;
    if (Fits) {
        ULONG Size = PLV_K2U_AUTH_HEAD + Used + Spare;
        Head->Size = (USHORT)Size;
        PlvK2USend Request = {UserKey,
                              PLV_K2U_USER_AUTH,
                              0,
                              Payload,
                              Size,
                              PLV_K2U_REQUEST_HEAD + Size + Spare,
                              PLV_K2U_REQUEST_HEAD + Size + Spare,
                              PLV_K2U_USER_AUTH_ANSWER};
        Status = K2uChannel_Send(State, &Request, &Answer);
    }
    // The payload holds the password. The channel has already copied the body into the parked
    // call, so nothing needs it any more.
    RtlZeroMemory(Payload, MAXUSHORT);
    Pool_Free(Payload);
    if (!NT_SUCCESS(Status))
        return Status;

    PlvK2UAuth Reply;
    RtlCopyMemory(&Reply, Answer->Answer, sizeof Reply);
    // Token offsets count from the end of the head: offset 16 and length 100 give an end of
    // PLV_K2U_AUTH_HEAD + 116 and a start 100 bytes before it. Two 16-bit values added to the head
    // cannot wrap a ULONG.
    ULONG TokenEnd = PLV_K2U_AUTH_HEAD + (ULONG)Reply.Token.Offset + Reply.Token.Length;
    if (Answer->Length <= PLV_K2U_AUTH_HEAD + Spare || Reply.Size != Answer->Length)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else if (Reply.Kind != Kind || Reply.Context != Handle)
        Status = STATUS_UNSUCCESSFUL;
    else if (Reply.Token.Length == 0 || TokenEnd > Answer->Length)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else if ((*Message = (PUCHAR)Pool_Duplicate(Answer->Answer + TokenEnd - Reply.Token.Length, Reply.Token.Length,
                                                PLV_TAG_MISC)) == NULL)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else {
        *MessageLength = Reply.Token.Length;
        *Context = Reply.Value2;
    }
    // The message now lives in the caller's copy; the bytes in the waiter are cleared before it is
    // freed.
    RtlZeroMemory(Answer->Answer, Answer->Length);
    Pool_Free(Answer);
    return Status;
}
