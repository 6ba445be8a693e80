// The channel's own records: the waiter of a request and the routine that
// writes a request into a parked call.
#pragma once

#include "plvk2u.h"

// One driver thread waiting for an answer (non-paged). Links comes first:
// the unload frees the waiters still listed by it.
struct PlvK2UWaiter {
    LIST_ENTRY Links;
    KEVENT Answered;
    PFILE_OBJECT Connection;  // the handle the request went out on
    SysuserId Key;
    ULONG Id;
    ULONG Type;
    BOOLEAN Done;  // answered or its connection ended: nothing more is taken
    NTSTATUS Status;
    ULONG Status2;
    ULONG Capacity;  // of Answer
    ULONG Length;    // answer bytes stored
    alignas(8) UCHAR Answer[1];  // holds a server map at its start
};

// Answer capacities.
constexpr ULONG PLV_K2U_LOGIN_ANSWER = sizeof(PlvServerMap);
constexpr ULONG PLV_K2U_SM_AUTH_ANSWER = sizeof(PlvServerMap) + sizeof(ULONGLONG);  // and a session handle
constexpr ULONG PLV_K2U_USER_AUTH_ANSWER = 4152;

struct PlvK2USend {
    const SysuserId* Key;  // empty: the oldest parked call of anyone
    ULONG Type;
    ULONG StatusHint;
    PCVOID Body;  // written behind the head; its length is the head's Length
    ULONG BodyLength;
    ULONG Needed;    // the least output buffer that takes the request
    ULONG Returned;  // the byte count the parked call completes with
    ULONG Capacity;  // of the answer; 0: no answer is awaited
};

// STATUS_NOT_FOUND without a parked call of the user; STATUS_INVALID_PARAMETER
// when its buffer is smaller than Needed (the call completes with it). With
// a capacity it waits: a nonzero answer status is returned as it is, else
// STATUS_SUCCESS and the unlisted waiter in *Answer, which the caller frees
// with Pool_Free.
NTSTATUS K2uChannel_Send(PlvDeviceState* State, const PlvK2USend* Request, PlvK2UWaiter** Answer);

// False when user mode may not be asked for a dialog or a question: the
// user's flag word forbids prompts, or the driver is to wait for user mode
// and user mode has not reported that it is ready.
BOOLEAN K2uChannel_MayAsk(PlvDeviceState* State, ULONG UserFlags);
