// Who a message's sender is: the user and integrity level of another
// process, read from its token, for windows that take records and events
// from other programs. Nothing is trusted by a window's name alone.
#pragma once

#include "win32/win32.h"

// One of the caller's own user, at medium integrity or above (this process
// itself: when it runs at medium or above). FALSE for 0 or an unreadable process.
BOOL SenderIdentity_IsOwnUser(DWORD ProcessId);
// The process's integrity level (a SECURITY_MANDATORY_*_RID); FALSE when
// it cannot be read.
BOOL SenderIdentity_IntegrityOf(DWORD ProcessId, DWORD* Level);
