// ChangeNotification: a file-activity event goes to a parked call of the
// map owner without waiting for an answer; routine events are kept off the
// channel unless the administrator asks for them.
#include "k2uchannel.h"

#include "objhandle.h"
#include "pool.h"
#include "settings.h"

namespace {

// Kinds of routine events that reach user mode only when asked for.
constexpr ULONG RoutineKinds = 0xA0FFF0;
// Kinds that always reach it.
constexpr ULONG UrgentKinds = 0x3;
constexpr ULONG HttpOk = 200;

// Urgent bits and the administrator's option win over the routine mask: kind 0x40 meets 0xA0FFF0
// and is dropped, while 0x43 also has urgent bits and goes out.
BOOLEAN Wanted(ULONG Kind, ULONG Value1)
{
    if ((Kind & UrgentKinds) != 0 || (PlvAdminOptions & PLV_ADMIN_POST_ALL_EVENTS) != 0)
        return TRUE;
    BOOLEAN SucceededServerOp = (Kind & PLV_K2U_EVENT_ACTIVITY) != 0 && Value1 == HttpOk;
    return (Kind & RoutineKinds) == 0 && !SucceededServerOp;
}

// Bytes, not characters; a missing text counts as empty, so its buffer is not touched by the
// copies below.
USHORT LengthOf(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL ? Text->Length : 0; }

}  // namespace

NTSTATUS K2uRequest_ChangeNotification(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Text1,
                                       PCUNICODE_STRING Text2, PCUNICODE_STRING Text3, ULONG EventKind, ULONG Value1,
                                       ULONG Value2, ULONGLONG Value3, ULONGLONG Value4)
{
    if (Map == NULL)
        return STATUS_BAD_NETWORK_NAME;
    // Recorded before the filter, so the history also gets events that are not posted. Its status
    // is ignored: a failed record does not hold back the notice.
    if ((PlvAdminOptions & PLV_ADMIN_ACTIVITY_HISTORY) != 0)
        History_Add(State, Map, Text1, Text2, Text3, EventKind, Value1, Value2, Value3, Value4);
    if (!Wanted(EventKind, Value1))
        return STATUS_SUCCESS;

    // Map, event head, then path, backslash, name and NUL.
    ULONG PathBytes = LengthOf(Text3), NameBytes = LengthOf(Text2);
    // For path \docs (10 bytes) and name a.txt (10 bytes) this is 10 + 2 + 10 + 2 = 24, while
    // Event.Size below is 10 + 10 + 100 = 120.
    ULONG TextBytes = PathBytes + sizeof(WCHAR) + NameBytes + sizeof(WCHAR);
    ULONG BodyLength = sizeof(PlvServerMap) + PLV_K2U_EVENT_HEAD + TextBytes;
    auto* Body = (PUCHAR)Pool_AllocNonPaged(BodyLength);
    if (Body == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Body, Map, sizeof *Map);
    PlvK2UEvent Event = {};
    Event.Size = PathBytes + NameBytes + 100;
    Event.Kind = EventKind;
    Event.ProcessId = (ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId();
    Event.MapHandle = Map->Handle;
    PlvHandleNumber Number;
    // When the lookup fails, number and type stay 0 from the initialiser and the event still goes
    // out.
    if (HandleType_LookupUniStr(Text1, &Number)) {
        Event.HandleNumber = Number.ObjectNumber;
        Event.HandleType = Number.TypeNumber;
    }
    Event.Value1 = Value1;
    Event.Value2 = Value2;
    Event.Value3 = Value3;
    Event.Value4 = Value4;
    PUCHAR Payload = Body + sizeof *Map;
    RtlCopyMemory(Payload, &Event, sizeof Event);
    auto* Text = (PWCHAR)(Payload + PLV_K2U_EVENT_HEAD);
    if (PathBytes != 0)
        RtlCopyMemory(Text, Text3->Buffer, PathBytes);
    // Written even when path and name are both empty. The index counts characters, hence the
    // division.
    Text[PathBytes / sizeof(WCHAR)] = u'\\';
    if (NameBytes != 0)
        RtlCopyMemory(Text + PathBytes / sizeof(WCHAR) + 1, Text2->Buffer, NameBytes);
    PlvK2USend Request = {&Map->SysuserId,
                          PLV_K2U_CHANGE_NOTIFICATION,
                          0,
                          Body,
                          BodyLength,
                          Event.Size + PLV_K2U_REQUEST_PAYLOAD + 4,
                          PLV_K2U_REQUEST_HEAD + BodyLength,
                          0};
    // With NULL for the answer no reply is awaited. The body is wiped and freed next, so the
    // channel must be done with it on return.
    NTSTATUS Status = K2uChannel_Send(State, &Request, NULL);
    RtlZeroMemory(Body, BodyLength);
    Pool_Free(Body);
    return Status;
}
