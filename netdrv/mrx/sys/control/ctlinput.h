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
// The server name and StartIndex of a list request (LISTWORKS, LISTEDITS)
// copied out of the input: the name must end inside the input and fit
// Server (PLV_LISTWORKS_SERVER_CHARS characters with its NUL).
// STATUS_INVALID_PARAMETER otherwise.
NTSTATUS PlvIoctl_CopyListRequest(const PlvIoctlCall* Call, WCHAR Server[PLV_LISTWORKS_SERVER_CHARS],
                                  PULONG StartIndex);
