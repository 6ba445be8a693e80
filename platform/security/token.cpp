// The tokens of processes (security.h); the process handles they come
// from are the process calls' (win32/process.cpp).
// A token is a snapshot of its process's user and level taken when it was
// opened, as a Windows token is fixed once made.
#include "securityint.h"

#include "win32/win32int.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
// Fixed once TokenOf or LinkedOf has filled it; no call here changes a token that a handle refers
// to. Full and Type are separate answers: uid 0 above low has Full with the default Type, an
// administrator's everyday token is Limited without Full, and only LinkedOf makes a token with
// both.
struct SecurityToken : Win32Object {
    uint32_t Uid = 0;
    DWORD Integrity = 0;
    bool Full = false;    // holds BUILTIN\Administrators
    TOKEN_ELEVATION_TYPE Type = TokenElevationTypeDefault;
};

// A process's token, and the full token linked to a filtered one.
SecurityToken TokenOf(uint32_t Uid, DWORD Integrity)
{
    SecurityToken T;
    T.Uid = Uid;
    T.Integrity = Integrity;
    // A low level gets neither branch, so even uid 0 at low is a plain token without
    // Administrators.
    if (Integrity > SECURITY_MANDATORY_LOW_RID && Uid == 0)
        T.Full = true;
    else if (Integrity > SECURITY_MANDATORY_LOW_RID && Security_IsAdministrator(Uid))
        T.Type = TokenElevationTypeLimited;
    return T;
}

// Keeps the uid and raises the rest. It suits only a Limited token, which the TokenLinkedToken
// case makes sure of through HasLinked and Full.
SecurityToken LinkedOf(const SecurityToken& Filtered)
{
    SecurityToken T = Filtered;
    T.Full = true;
    T.Type = TokenElevationTypeFull;
    T.Integrity = SECURITY_MANDATORY_HIGH_RID;
    return T;
}

// False for ordinary users, for low processes and for uid 0, whose token is full but has no
// filtered twin.
bool HasLinked(const SecurityToken& T) { return T.Type != TokenElevationTypeDefault; }

std::shared_ptr<SecurityToken> TokenFromHandle(HANDLE Token)
{
    // Null means the calling process, read afresh on each call, so a change of effective uid shows
    // at once, unlike in a token opened earlier.
    if (Token == nullptr) {
        auto Own = std::make_shared<SecurityToken>(TokenOf((uint32_t)geteuid(), Security_OwnIntegrity()));
        return Own;
    }
    return Win32Handle_GetAs<SecurityToken>(Token);
}

// S-1-5-21-0-0-0-<uid>, as the accounts give it.
void UserSid(uint32_t Uid, UCHAR* Sid)
{
    // Revision, count of five subauthorities, six authority bytes ending in 5, then 21 as a
    // little-endian DWORD: 8 + 4 = 12 bytes.
    const UCHAR Head[12] = {SID_REVISION, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    // 8 bytes of header and 5 * 4 of subauthorities make 28, which Sid must have room for. The
    // clearing supplies the three zero subauthorities at 12 to 23; the uid fills 24 to 27.
    memset(Sid, 0, 28);
    memcpy(Sid, Head, sizeof Head);
    memcpy(Sid + 24, &Uid, sizeof Uid);
}

// The needed size is stored before the buffer is checked, so a caller can ask with a null buffer,
// then call again with enough room. ReturnLength must not be null; GetTokenInformation has checked
// it.
BOOL CopyOut(const void* Data, DWORD Size, LPVOID Buffer, DWORD Length, PDWORD ReturnLength)
{
    *ReturnLength = Size;
    if (Buffer == nullptr || Length < Size)
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(Buffer, Data, Size);
    return TRUE;
}
}

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
    (void)DesiredAccess;
    if (TokenHandle == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::unique_ptr<SecurityToken> Token;
    // The pseudo handle of the calling process is answered from its own uid and level; other
    // handles are looked up by the process calls.
    if (ProcessHandle == GetCurrentProcess()) {
        Token = std::make_unique<SecurityToken>(TokenOf((uint32_t)geteuid(), Security_OwnIntegrity()));
    } else {
        uint32_t Uid = 0;
        DWORD Integrity = 0;
        if (!Win32Process_Identity(ProcessHandle, Uid, Integrity))
            return Win32_Fail(ERROR_INVALID_HANDLE);
        Token = std::make_unique<SecurityToken>(TokenOf(Uid, Integrity));
    }
    *TokenHandle = Win32Handle_Insert(std::move(Token));
    return *TokenHandle != nullptr ? TRUE : Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength)
{
    // Looked up directly, without TokenFromHandle's reading of null as the calling process.
    auto T = Win32Handle_GetAs<SecurityToken>(TokenHandle);
    if (T == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (ReturnLength == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    switch (TokenInformationClass) {
    case TokenUser: {
        UCHAR Block[sizeof(TOKEN_USER) + 28];
        UserSid(T->Uid, Block + sizeof(TOKEN_USER));
        *ReturnLength = sizeof Block;
        if (TokenInformation == nullptr || TokenInformationLength < sizeof Block)
            return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
        memcpy(TokenInformation, Block, sizeof Block);
        auto* User = (TOKEN_USER*)TokenInformation;
        // Sid has to point into the caller's buffer, just behind the structure, so it is set after
        // the copy; a pointer to Block would dangle on return.
        User->User.Sid = (UCHAR*)TokenInformation + sizeof(TOKEN_USER);
        User->User.Attributes = 0;
        return TRUE;
    }
    case TokenElevationType: {
        DWORD Type = T->Type;
        return CopyOut(&Type, sizeof Type, TokenInformation, TokenInformationLength, ReturnLength);
    }
    case TokenElevation: {
        TOKEN_ELEVATION E = {T->Full ? 1u : 0u};
        return CopyOut(&E, sizeof E, TokenInformation, TokenInformationLength, ReturnLength);
    }
    case TokenLinkedToken: {
        if (!HasLinked(*T))
            return Win32_Fail(ERROR_NO_SUCH_LOGON_SESSION);
        *ReturnLength = sizeof(TOKEN_LINKED_TOKEN);
        // Checked before the linked token is made, so a size query leaves no handle behind.
        if (TokenInformation == nullptr || TokenInformationLength < sizeof(TOKEN_LINKED_TOKEN))
            return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
        // The link works both ways: an administrator's Limited token gives a Full one at high, and
        // asking that one gives TokenOf at medium, Limited again while the uid is still an
        // administrator. Each query inserts a new handle, which the caller has to close.
        SecurityToken Other = T->Full ? TokenOf(T->Uid, SECURITY_MANDATORY_MEDIUM_RID) : LinkedOf(*T);
        HANDLE Linked = Win32Handle_Insert(std::make_unique<SecurityToken>(Other));
        if (Linked == nullptr)
            return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        ((TOKEN_LINKED_TOKEN*)TokenInformation)->LinkedToken = Linked;
        return TRUE;
    }
    case TokenIntegrityLevel: {
        // The label's SID has one subauthority: 8 + 4 = 12 bytes.
        UCHAR Block[sizeof(TOKEN_MANDATORY_LABEL) + 12];
        *ReturnLength = sizeof Block;
        if (TokenInformation == nullptr || TokenInformationLength < sizeof Block)
            return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
        // Levels are rounded up to one of three labels: one between low and medium reads as
        // medium, and anything above medium as high.
        WELL_KNOWN_SID_TYPE Label = T->Integrity <= SECURITY_MANDATORY_LOW_RID      ? WinLowLabelSid
                                    : T->Integrity <= SECURITY_MANDATORY_MEDIUM_RID ? WinMediumLabelSid
                                                                                    : WinHighLabelSid;
        auto* Out = (TOKEN_MANDATORY_LABEL*)TokenInformation;
        DWORD SidSize = 12;
        CreateWellKnownSid(Label, nullptr, Out + 1, &SidSize);
        Out->Label.Sid = Out + 1;
        Out->Label.Attributes = SE_GROUP_INTEGRITY;
        return TRUE;
    }
    default:
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember)
{
    if (SidToCheck == nullptr || IsMember == nullptr || !RtlValidSid(SidToCheck))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    auto T = TokenFromHandle(TokenHandle);
    if (T == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    UCHAR Sid[SECURITY_MAX_SID_SIZE];
    UserSid(T->Uid, Sid);
    // The user's own SID is compared first, because the loop reuses the Sid buffer for each group.
    bool Member = RtlEqualSid(Sid, SidToCheck);
    for (WELL_KNOWN_SID_TYPE Group : {WinWorldSid, WinBuiltinUsersSid, WinBuiltinAdministratorsSid}) {
        // An administrator's Limited token is thus no member of Administrators; its linked token
        // is.
        if (Group == WinBuiltinAdministratorsSid && !T->Full)
            continue;
        DWORD Size = sizeof Sid;
        CreateWellKnownSid(Group, nullptr, Sid, &Size);
        Member = Member || RtlEqualSid(Sid, SidToCheck);
    }
    *IsMember = Member ? TRUE : FALSE;
    return TRUE;
}

// TRUE only for effective uid 0 above low, since TokenOf sets Full nowhere else; an
// administrator's filtered process gets FALSE.
BOOL IsUserAnAdmin() { return TokenOf((uint32_t)geteuid(), Security_OwnIntegrity()).Full ? TRUE : FALSE; }
