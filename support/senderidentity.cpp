/*
 * Judges another process by the user and integrity level in its token. Both public calls reach a
 * foreign process through ReadProcess, which opens the process and then its token and closes each
 * handle it opened before returning. A failure at any step comes back as FALSE, so an unreadable
 * sender is refused.
 */
#include "support/senderidentity.h"

#include "security/security.h"

namespace {

// The token's user SID (into User, of Room bytes) and its integrity level.
BOOL ReadToken(HANDLE Token, BYTE* User, DWORD Room, DWORD* Level)
{
    DWORD Length = 0;
    if (!GetTokenInformation(Token, TokenUser, User, Room, &Length))
        return FALSE;
    BYTE Label[64];
    if (!GetTokenInformation(Token, TokenIntegrityLevel, Label, sizeof Label, &Length))
        return FALSE;
    // The level is the SID's last sub-authority: S-1-16-8192 gives 8192, which is medium.
    PSID LevelSid = ((TOKEN_MANDATORY_LABEL*)Label)->Label.Sid;
    *Level = *GetSidSubAuthority(LevelSid, *GetSidSubAuthorityCount(LevelSid) - 1);
    return TRUE;
}

BOOL ReadProcessToken(HANDLE Process, BYTE* User, DWORD Room, DWORD* Level)
{
    HANDLE Token = NULL;
    if (!OpenProcessToken(Process, TOKEN_QUERY, &Token))
        return FALSE;
    BOOL Read = ReadToken(Token, User, Room, Level);
    CloseHandle(Token);
    return Read;
}

BOOL ReadProcess(DWORD ProcessId, BYTE* User, DWORD Room, DWORD* Level)
{
    if (ProcessId == GetCurrentProcessId())
        return ReadProcessToken(GetCurrentProcess(), User, Room, Level);
    HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessId);
    if (Process == NULL)
        return FALSE;
    BOOL Read = ReadProcessToken(Process, User, Room, Level);
    CloseHandle(Process);
    return Read;
}

}  // namespace

BOOL SenderIdentity_IsOwnUser(DWORD ProcessId)
{
    if (ProcessId == 0)
        return FALSE;
    // TOKEN_USER holds a pointer to a SID stored behind it in the same buffer, so both buffers
    // must still exist when EqualSid runs.
    BYTE Own[128], Sender[128];
    DWORD OwnLevel = 0, SenderLevel = 0;
    if (!ReadProcessToken(GetCurrentProcess(), Own, sizeof Own, &OwnLevel))
        return FALSE;
    if (ProcessId == GetCurrentProcessId())
        return OwnLevel >= SECURITY_MANDATORY_MEDIUM_RID;
    // The order matters: Sender and SenderLevel hold data only once ReadProcess has succeeded.
    return ReadProcess(ProcessId, Sender, sizeof Sender, &SenderLevel) &&
           EqualSid(((TOKEN_USER*)Own)->User.Sid, ((TOKEN_USER*)Sender)->User.Sid) &&
           SenderLevel >= SECURITY_MANDATORY_MEDIUM_RID;
}

BOOL SenderIdentity_IntegrityOf(DWORD ProcessId, DWORD* Level)
{
    BYTE User[128];
    return ProcessId != 0 && ReadProcess(ProcessId, User, sizeof User, Level);
}
