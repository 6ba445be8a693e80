// The user-modals information of the machine (see lmaccess.h).
#include "netapi/lmaccess.h"

#include <cstdlib>
#include <cstring>

NET_API_STATUS NetUserModalsGet(LPCWSTR servername, DWORD level, LPBYTE* bufptr)
{
    if (bufptr == NULL)
        return ERROR_INVALID_PARAMETER;
    WCHAR Computer[64] = {};
    DWORD Chars = 64;
    if (!GetComputerNameW(Computer, &Chars))
        return GetLastError();
    LPCWSTR Server = servername;
    if (Server != NULL && Server[0] == u'\\' && Server[1] == u'\\')
        Server += 2;
    // The name is checked before the level, so a foreign name with a bad level gives
    // ERROR_BAD_NETPATH. Two backslashes alone count as an empty name.
    if (Server != NULL && Server[0] != 0 && _wcsicmp(Server, Computer) != 0)
        return ERROR_BAD_NETPATH;
    if (level == 1) {
        // The extra character, zeroed by calloc, is the empty controller name, so the pointer is
        // valid and one free releases everything.
        auto* Info = (USER_MODALS_INFO_1*)calloc(1, sizeof(USER_MODALS_INFO_1) + sizeof(WCHAR));
        if (Info == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
        Info->usrmod1_role = UAS_ROLE_STANDALONE;
        Info->usrmod1_primary = (LPWSTR)(Info + 1);
        *bufptr = (LPBYTE)Info;
        return NO_ERROR;
    }
    if (level != 2)
        return ERROR_INVALID_LEVEL;
    constexpr size_t SidBytes = 8 + 4 * 4;    // S-1-5-21-0-0-0
    // Structure, SID and name share one block in that order. Chars now holds the name's length
    // without its terminator, hence the + 1.
    size_t Size = sizeof(USER_MODALS_INFO_2) + SidBytes + (Chars + 1) * sizeof(WCHAR);
    auto* Info = (USER_MODALS_INFO_2*)calloc(1, Size);
    if (Info == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* Sid = (SID*)(Info + 1);
    Sid->Revision = SID_REVISION;
    Sid->SubAuthorityCount = 4;
    // The authority is a six-byte big-endian number, so its value 5 goes in the last byte.
    Sid->IdentifierAuthority.Value[5] = 5;
    Sid->SubAuthority[0] = 21;    // the other three stay 0
    auto* Name = (WCHAR*)((BYTE*)Sid + SidBytes);
    memcpy(Name, Computer, (Chars + 1) * sizeof(WCHAR));
    Info->usrmod2_domain_id = Sid;
    Info->usrmod2_domain_name = Name;
    *bufptr = (LPBYTE)Info;
    return NO_ERROR;
}
