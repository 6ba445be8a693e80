// Copies of the caller's input that the handlers read: the output shares
// the buffer, and every text must end inside the copy whatever the caller
// sent.
#pragma once

#include "ioctl.h"

// A zeroed pool copy of the input, rounded up to whole characters and one
// character longer (never shorter than a selector and its terminator), so
// that a selector's name ends inside it. The caller frees it with
// Pool_Free; NULL when memory is short.
PlvMapSelector* PlvIoctl_CopySelector(const PlvIoctlCall* Call);
// A key as the terminated text the map list's readers take.
void PlvIoctl_KeyText(const SysuserId* Key, CHAR Text[sizeof(SysuserId) + 1]);
// The lister of a list request: the records of ServerName from the
// StartIndex-th on into Out; Bytes what was written.
typedef NTSTATUS PlvIoctlLister(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING ServerName,
                                ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Bytes);
// A list request (LISTWORKS, LISTEDITS) answered by List. The output shares
// the system buffer, so the server name and StartIndex are copied out of the
// input first: the name must end inside the input and fit
// PLV_LISTWORKS_SERVER_CHARS characters with its NUL, else
// STATUS_INVALID_PARAMETER.
NTSTATUS PlvIoctl_AnswerListRequest(PlvIoctlCall* Call, PlvIoctlLister* List);
