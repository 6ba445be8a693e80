// User-mode code sees the control device's records through the Win32
// stand-in and this header alone; this unit is built to keep it so, and to
// check that user mode's own types lay the records out as the driver does.
#include "win32/win32.h"

#include "plvmrxio.h"

static_assert(sizeof(WCHAR) == 2 && sizeof(DWORD) == 4 && sizeof(ULONGLONG) == 8);
static_assert(sizeof(PlvServerMap::ServerName) == 56 * sizeof(WCHAR));
static_assert(offsetof(PlvLogonUser, LogonId) == 328 && sizeof(PlvLogonUser::LogonId) == 8);
static_assert(sizeof(PlvCredReply) == PLV_CRED_REPLY_MIN && sizeof(CertCacheRequest) == 200);
