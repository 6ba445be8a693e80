// PLVNPRespondToAuthChallenge (ordinal 605): a web login for a server map
// on behalf of the gateway or the reflector, which receive the session, its
// cookie text and the credentials the login used.
#include "netprovider/weblogin.h"

namespace {

constexpr ULONG AuthRequestFlag = 0x100;

// A NUL-terminated text of at most Chars bytes of a fixed slot, as UTF-16
// of at most Out's 40 or 128 characters.
void SlotToWide(const char* Slot, SIZE_T Chars, UINT CodePage, WCHAR* Out, SIZE_T OutChars)
{
    // The scan stops at the slot's end, so a text that fills its slot needs no NUL.
    SIZE_T Length = 0;
    while (Length < Chars && Slot[Length] != 0)
        Length++;
    // One character is held back for the NUL. MultiByteToWideChar returns 0 on failure, also when
    // the text does not fit, so Out then becomes empty and not a cut text.
    int N = Length == 0 ? 0 : MultiByteToWideChar(CodePage, 0, Slot, (int)Length, Out, (int)OutChars - 1);
    Out[N > 0 ? N : 0] = 0;
}

char* GlobalText(const char* Text, SIZE_T Length)
{
    // GPTR zeroes the block, so the extra byte is already the closing NUL. The block must be
    // released with GlobalFree.
    auto* Block = (char*)GlobalAlloc(GPTR, Length + 1);
    if (Block != nullptr)
        memcpy(Block, Text, Length);
    return Block;
}

void FreeGlobalWiped(char* Block)
{
    if (Block == nullptr)
        return;
    memset(Block, 0, strlen(Block));
    GlobalFree(Block);
}

// The session's cookie text: its length first, then the text.
DWORD QueryCookieText(ULONGLONG Session, char** Text)
{
    // Laid out without padding: 4 + 4 + 8 + 4 + 4 = 24 bytes, the value that Size carries.
    struct {
        ULONG Size;
        ULONG Zero;
        ULONGLONG Session;
        ULONG Mode;
        ULONG Zero2;
    } Query = {24, 0, Session, PLV_HTTPQUERY_COOKIE | PLV_HTTPQUERY_LENGTH_ONLY, 0};
    static_assert(sizeof Query == 24);
    // The driver answers the length in 8 bytes and takes no smaller room.
    ULONG LengthAnswer[2] = {};
    DWORD Returned = sizeof LengthAnswer;
    DWORD Result =
        PlvNp_ControlDevice(IOCTL_PLVMRX_QUERYHTTPSESSION, &Query, sizeof Query, LengthAnswer, &Returned);
    if (Result != ERROR_SUCCESS)
        return Result;
    ULONG Length = LengthAnswer[0];
    // The upper limit also keeps the additions to Length below from overflowing.
    if (Returned < sizeof Length || Length > 0xFFFFFF)
        return ERROR_INVALID_DATA;
    // Room for the 4-byte length, the text and 4 spare bytes: a text of 10 bytes gets 18.
    DWORD Room = Length + 8;
    auto* Answer = (char*)PlvNp_Alloc(Room);
    if (Answer == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    Query.Mode = PLV_HTTPQUERY_COOKIE;
    Returned = Room;
    Result = PlvNp_ControlDevice(IOCTL_PLVMRX_QUERYHTTPSESSION, &Query, sizeof Query, Answer, &Returned);
    // A text of 10 bytes needs at least 14 returned bytes. Without this test, bytes the driver did
    // not write could be copied out as cookie text.
    if (Result == ERROR_SUCCESS && Length != 0 && Returned < 4 + Length)
        Result = ERROR_INVALID_DATA;
    // The text begins behind the 4-byte length. A length of 0 still gives an allocated, empty
    // text, so success never leaves *Text null.
    if (Result == ERROR_SUCCESS && (*Text = GlobalText(Answer + 4, Length)) == nullptr)
        Result = ERROR_NOT_ENOUGH_MEMORY;
    PlvNp_FreeWiped(Answer, Room);
    return Result;
}

void CloseSession(ULONGLONG* Session)
{
    DWORD Returned = 0;
    // The result is ignored and the handle is zeroed either way, so it is not used again.
    PlvNp_ControlDevice(IOCTL_PLVMRX_CLOSEHTTPSESSION, Session, sizeof *Session, nullptr, &Returned);
    *Session = 0;
}

// The login's user ("domain\user" or "user") and password, UTF-8, when
// the map took credentials (state 0x20).
DWORD TakeCredentials(const PlvServerMap* Map, char** User, char** Password)
{
    // Success without credentials leaves both outputs as the caller set them, which is null.
    if (!(Map->StateFlags & 0x20))
        return ERROR_SUCCESS;
    WCHAR Name[82] = u"";
    if (Map->WwwAuthDomain[0] != 0)
        _snwprintf(Name, 82, u"%ws\\%ws", Map->WwwAuthDomain, Map->WwwAuthUserName);
    else
        PlvNp_CopyText(Name, 82, Map->WwwAuthUserName);
    char* Narrow = PlvNp_WideToUtf8Owned(Name);
    char* Secret = Map->WwwAuthPassword[0] != 0 ? PlvNp_WideToUtf8Owned(Map->WwwAuthPassword) : nullptr;
    // Secret is also null when the map has no password. Only a failed conversion of a password
    // that is present counts as an error.
    DWORD Result = Narrow == nullptr || (Map->WwwAuthPassword[0] != 0 && Secret == nullptr) ? ERROR_NOT_ENOUGH_MEMORY
                                                                                              : ERROR_SUCCESS;
    // If the password copy fails after this one, *User stays allocated; the caller's failure path
    // wipes and frees it.
    if (Result == ERROR_SUCCESS && User != nullptr && (*User = GlobalText(Narrow, strlen(Narrow))) == nullptr)
        Result = ERROR_NOT_ENOUGH_MEMORY;
    if (Result == ERROR_SUCCESS && Password != nullptr && Secret != nullptr &&
        (*Password = GlobalText(Secret, strlen(Secret))) == nullptr)
        Result = ERROR_NOT_ENOUGH_MEMORY;
    PlvNp_Free(Narrow);
    if (Secret != nullptr)
        PlvNp_FreeWiped(Secret, strlen(Secret) + 1);
    return Result;
}

}

WIN32_EXPORT DWORD PLVNPRespondToAuthChallenge(HWND Window, ULONG Options, const PLVNP_AUTH_REQUEST* Request,
                                               const char* Page, char** SessionData, char** User, char** Password,
                                               ULONGLONG* Session)
{
    if (Request == nullptr || Page == nullptr || !(Request->Flags & AuthRequestFlag))
        return ERROR_INVALID_PARAMETER;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    // The login works on a temporary server map. Zeroing it leaves the credential fields empty and
    // the state bits clear when the request names no user.
    memset(Map, 0, sizeof *Map);
    SlotToWide(Request->ServerAddress, sizeof Request->ServerAddress, CP_ACP, Map->ServerAddress, 128);
    Map->AccessFlags = 0x40;
    // Without a user name, the request's domain and password are ignored.
    if (Request->UserName[0] != 0) {
        SlotToWide(Request->Domain, sizeof Request->Domain, CP_UTF8, Map->WwwAuthDomain, 40);
        SlotToWide(Request->UserName, sizeof Request->UserName, CP_UTF8, Map->WwwAuthUserName, 40);
        SlotToWide(Request->Password, sizeof Request->Password, CP_UTF8, Map->WwwAuthPassword, 40);
        Map->StateFlags |= 0x80000000;
    }
    DWORD Result = PlvNp_GetUserKey(&Map->SysuserId) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    char* Address = Result == ERROR_SUCCESS ? PlvNp_WideToUtf8Owned(Map->ServerAddress) : nullptr;
    PlvNpUrl* Url = Address != nullptr ? PlvNp_NewUrl(Address) : nullptr;
    // Url is null when either the address conversion or the URL creation failed, so this one test
    // covers both.
    if (Result == ERROR_SUCCESS && Url == nullptr)
        Result = ERROR_NOT_ENOUGH_MEMORY;
    ULONGLONG Handle = 0;
    if (Result == ERROR_SUCCESS)
        Result = PlvNp_IsSsoHost(Url) ? PlvNp_SsoWebLogin(Window, Options, Map, Url, Page, &Handle)
                                      : PlvNp_WebLogin(Window, Options, Map, Url, Page, &Handle);
    char *Cookies = nullptr, *UserText = nullptr, *PasswordText = nullptr;
    // The cookie text is read through the session handle, so this must come before the session can
    // be closed below.
    if (Result == ERROR_SUCCESS && SessionData != nullptr)
        Result = QueryCookieText(Handle, &Cookies);
    if (Result == ERROR_SUCCESS)
        Result = TakeCredentials(Map, User != nullptr ? &UserText : nullptr, Password != nullptr ? &PasswordText : nullptr);
    // The caller's outputs are written only after every step has succeeded, so a failure leaves
    // them untouched. User and password may be set to null when the login took no credentials.
    if (Result == ERROR_SUCCESS) {
        if (SessionData != nullptr)
            *SessionData = Cookies;
        if (User != nullptr)
            *User = UserText;
        if (Password != nullptr)
            *Password = PasswordText;
        // A caller that passes no Session gets the texts alone, and the session is closed here
        // because nobody else holds its handle.
        if (Session != nullptr)
            *Session = Handle;
        else
            CloseSession(&Handle);
    } else {
        // A later step can fail after earlier ones have allocated texts or opened the session, so
        // whatever exists is released here.
        FreeGlobalWiped(Cookies);
        FreeGlobalWiped(UserText);
        FreeGlobalWiped(PasswordText);
        if (Handle != 0)
            CloseSession(&Handle);
    }
    PlvNp_FreeUrl(Url);
    PlvNp_Free(Address);
    // The map can hold the password in plain text, so it is wiped before its memory is returned.
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Result;
}
