// The process's elevation (elevation.h).
#include "prefs/elevation.h"

#include "security/security.h"
#include "support/comerror.h"

// Finds out whether the process's own token belongs to the Administrators group, and if not,
// whether the linked token of a filtered logon does. The first case sets both flags, the second
// only IsAdministrator.
ProcessElevationFlags ProcessElevation = {};

namespace {
HRESULT LastError() { return HRESULT_FROM_WIN32(GetLastError()); }
}

HRESULT IsProcessElevated(ProcessElevationFlags* Out)
{
    *Out = {};
    HANDLE Token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token))
        return LastError();
    BYTE Sid[SECURITY_MAX_SID_SIZE];
    DWORD SidSize = sizeof Sid;
    BOOL Member = FALSE;
    HRESULT Result = S_OK;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, Sid, &SidSize) ||
        !CheckTokenMembership(NULL, Sid, &Member)) {
        Result = LastError();
    } else if (Member) {
        Out->IsElevated = 1;
        // Elevated implies administrator, so the linked token need not be asked.
        Out->IsAdministrator = 1;
    } else if ((GetVersion() & 0xFF) >= 6) {
        // The low byte of GetVersion is the major version; linked tokens exist from version 6 on.
        TOKEN_LINKED_TOKEN Linked = {};
        DWORD Returned = 0;
        if (!GetTokenInformation(Token, TokenLinkedToken, &Linked, sizeof Linked, &Returned)) {
            DWORD Error = GetLastError();
            // No linked token: a user who is no administrator.
            if (Error != ERROR_NO_SUCH_LOGON_SESSION && Error != ERROR_PRIVILEGE_NOT_HELD)
                Result = HRESULT_FROM_WIN32(Error);
        } else {
            if (!CheckTokenMembership(Linked.LinkedToken, Sid, &Member))
                Result = LastError();
            else if (Member)
                Out->IsAdministrator = 1;
            // GetTokenInformation hands out a handle the caller owns, so it is closed whether or
            // not the membership test succeeded.
            CloseHandle(Linked.LinkedToken);
        }
    }
    CloseHandle(Token);
    return Result;
}
