// Connection logon: the connection requests, the credentials they carry
// (the caller's, a stored one, the Windows account for the configured
// servers, a prompt's), and the web login a server may ask for.
#include "netprovider/plvnp.h"
#include "netprovider/sources.h"
#include "netprovider/weblogin.h"

#include "win32/win32account.h"

namespace {
// Builds a connection request, sends it to the driver with ADDCONN and reads the answer; if the
// answer has the web-login bit set, a web login supplies a session and the request is rebuilt and
// sent once more. The two public connect calls differ in whether the request carries credentials,
// and both go through Connect. The other routines decide which name and password to use, from the
// server map, the registry list of logon servers, the credential store or a prompt. Where they
// hand back a form, the caller owns it and releases it with PlvNp_FreeForm, which wipes the
// password.
const WCHAR* const NetworkSettings = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";
const WCHAR* const NetworkPreferences = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
constexpr DWORD AnswerSize = 8204;
constexpr ULONG AnswerWebLogin = 0x1000;

// The machine's servers whose users log on with their Windows account:
// WindowsLogonServers (REG_MULTI_SZ), one server address per string,
// followed by ";" and its switches: 1 take the Windows account's name,
// 2 drop the Windows domain. Empty unless configured.
bool FindLogonServer(const WCHAR* Address, bool* AccountName, bool* DropDomain)
{
    WCHAR List[2048];
    if (!PlvNp_ReadMachineList(NetworkSettings, u"WindowsLogonServers", List, 2048))
        return false;
    // An empty string ends the list, so stepping past one terminator at a time reaches the next
    // entry or the end.
    for (const WCHAR* Entry = List; *Entry != 0; Entry += wcslen(Entry) + 1) {
        const WCHAR* Semicolon = wcschr(Entry, u';');
        SIZE_T Length = Semicolon != nullptr ? (SIZE_T)(Semicolon - Entry) : wcslen(Entry);
        // The lengths are compared first so that an entry that merely begins with the address, or
        // is a prefix of it, does not match. The comparison is case-sensitive.
        if (Length != wcslen(Address) || wcsncmp(Entry, Address, Length) != 0)
            continue;
        // One character after the semicolon is read: "host;3" gives 3 and sets both switches.
        // "host;" reads the terminator, giving -48, whose two low bits are clear, so both stay
        // off.
        int Switches = Semicolon != nullptr ? Semicolon[1] - u'0' : 0;
        *AccountName = (Switches & 1) != 0;
        *DropDomain = (Switches & 2) != 0;
        return true;
    }
    // Without a match the two outputs are left untouched, so callers set them to false beforehand.
    return false;
}

// The Windows account as domain\user (the SAM-compatible name).
bool WindowsAccount(WCHAR* Sam, ULONG Chars)
{
    // The call takes the buffer size in characters and writes the length back, so it gets a local
    // copy of the size.
    ULONG Size = Chars;
    return GetUserNameExW(NameSamCompatible, Sam, &Size) != FALSE;
}

// Allocates the fixed request and, with PLV_CONNECT_CREDENTIALS, puts both texts behind it. User
// and Password must then be real strings, possibly empty. Returns null for texts that are too long
// as well as for lack of memory or a user key, and the callers report all of these as
// ERROR_NOT_ENOUGH_MEMORY.
PlvConnectRequest* NewRequest(USHORT Flags, const WCHAR* Path, const WCHAR* User, const WCHAR* Password,
                              DWORD* Size)
{
    SIZE_T UserChars = User != nullptr ? wcslen(User) : 0, PasswordChars = Password != nullptr ? wcslen(Password) : 0;
    // The 2 leaves room for a terminator after each text; "bob" and "pw" take (3 + 2 + 2) * 2 = 14
    // bytes beyond the start of the text area.
    SIZE_T Bytes = (Flags & PLV_CONNECT_CREDENTIALS) ? PLV_CONNECT_TEXT_AREA + (UserChars + PasswordChars + 2) * 2
                                                     : sizeof(PlvConnectRequest);
    // Short texts may end before the structure does, and the fields are written through the
    // structure, so the block is never smaller than it.
    if (Bytes < sizeof(PlvConnectRequest))
        Bytes = sizeof(PlvConnectRequest);
    // The size is stored in a USHORT below, and each text may have at most 255 characters.
    if (Bytes > 0xFFFF || UserChars >= 256 || PasswordChars >= 256)
        return nullptr;
    auto* R = (PlvConnectRequest*)PlvNp_Alloc(Bytes);
    if (R == nullptr)
        return nullptr;
    R->Size = (USHORT)Bytes;
    R->Flags = Flags;
    PlvNp_CopyText(R->Path, PLV_CONNECT_PATH_CHARS, Path);
    // No password has been copied into the block yet, so a plain free is enough on this path.
    if (!PlvNp_GetUserKey(&R->SysuserId)) {
        PlvNp_Free(R);
        return nullptr;
    }
    if (Flags & PLV_CONNECT_CREDENTIALS) {
        auto* Texts = (WCHAR*)((BYTE*)R + PLV_CONNECT_TEXT_AREA);
        // Lengths are in bytes but offsets are in characters from the start of the text area. For
        // "bob" and "pw" the name has length 6 at offset 0 and the password length 4 at offset 4.
        R->User.Length = (USHORT)(UserChars * 2);
        R->User.Offset = 0;
        memcpy(Texts, User, UserChars * 2);
        R->Password.Length = (USHORT)(PasswordChars * 2);
        R->Password.Offset = (USHORT)(UserChars + 1);
        memcpy(Texts + UserChars + 1, Password, PasswordChars * 2);
    }
    *Size = (DWORD)Bytes;
    return R;
}

void FreeRequest(PlvConnectRequest* R)
{
    // The block's own Size field gives the length to wipe, so it must still be what NewRequest
    // stored.
    if (R != nullptr)
        PlvNp_FreeWiped(R, R->Size);
}

// ADDCONN; the logon's answer in Answer (Returned bytes of it).
DWORD AddConnection(const PlvConnectRequest* R, BYTE* Answer, DWORD* Returned)
{
    *Returned = AnswerSize;
    return PlvNp_ControlDevice(IOCTL_PLVMRX_ADDCONN, R, R->Size, Answer, Returned);
}

ULONG AnswerU32(const BYTE* Answer, ULONG Offset)
{
    // Copied bytewise because the answer is a plain byte buffer. Callers check that at least 12
    // bytes came back before reading the words at 0 and 4.
    ULONG Value;
    memcpy(&Value, Answer + Offset, sizeof Value);
    return Value;
}

void CloseSession(ULONGLONG* Session)
{
    // The device's result is ignored; the caller's handle is zeroed either way so that it can't be
    // used again.
    DWORD Out = 0;
    PlvNp_ControlDevice(IOCTL_PLVMRX_CLOSEHTTPSESSION, Session, sizeof *Session, nullptr, &Out);
    *Session = 0;
}

// The web login the answer asks for, then the request again with its
// session; the second ADDCONN's result.
DWORD WebLogin(HWND Window, PlvConnectRequest** Request, PlvServerMap* Map, const BYTE* Answer, DWORD Returned)
{
    USHORT PageLength;
    memcpy(&PageLength, Answer + 8, sizeof PageLength);
    // The page's length is at offset 8 and its text starts at 10. A length beyond the received
    // data is cut: with 30 bytes returned and 500 claimed, 20 are copied. Connect calls this with
    // at least 12 bytes, so the subtraction can't wrap.
    if (PageLength > Returned - 10)
        PageLength = (USHORT)(Returned - 10);
    char* Page = (char*)PlvNp_Alloc((SIZE_T)PageLength + 1);
    char* Address = PlvNp_WideToUtf8Owned(Map->ServerAddress);
    PlvNpUrl* Url = Address != nullptr ? PlvNp_NewUrl(Address) : nullptr;
    DWORD Result = ERROR_NOT_ENOUGH_MEMORY;
    if (Page != nullptr && Url != nullptr) {
        memcpy(Page, Answer + 10, PageLength);
        // A reference into the request, so the login writes the session handle straight into the
        // field that is sent with ADDCONN.
        ULONGLONG& Session = (*Request)->AuthHandle;
        Result = PlvNp_IsSsoHost(Url) ? PlvNp_SsoWebLogin(Window, 0, Map, Url, Page, &Session)
                                      : PlvNp_WebLogin(Window, 0, Map, Url, Page, &Session);
        if (Result == ERROR_SUCCESS) {
            (*Request)->Flags |= PLV_CONNECT_AUTH_HANDLE;
            // The rebuild frees the old request, and Session refers into it, so the handle is
            // copied first for closing it later. The flag set above must also come before the
            // rebuild, which carries the handle over only when it sees that flag.
            ULONGLONG Handle = Session;
            if (!PlvNp_RebuildConnectRequest(Map, Request)) {
                Result = ERROR_NOT_ENOUGH_MEMORY;
            } else {
                auto* Again = (BYTE*)PlvNp_Alloc(AnswerSize);
                DWORD Got = 0;
                Result = Again == nullptr ? ERROR_NOT_ENOUGH_MEMORY : AddConnection(*Request, Again, &Got);
                // Here a nonzero first word is a refused logon. The web-login bit is not looked at
                // again, so one call runs at most one web login.
                if (Result == ERROR_SUCCESS && Got >= 12 && AnswerU32(Again, 0) != 0)
                    Result = ERROR_LOGON_FAILURE;
                PlvNp_FreeWiped(Again, AnswerSize);
            }
            // The session is closed whether or not the second request succeeded, and the field is
            // cleared so that the request doesn't keep a closed handle.
            CloseSession(&Handle);
            (*Request)->AuthHandle = 0;
        }
    }
    PlvNp_FreeUrl(Url);
    PlvNp_Free(Address);
    PlvNp_FreeWiped(Page, (SIZE_T)PageLength + 1);
    return Result;
}

// Sends a request; a web login when the server asks for one.
DWORD Connect(HWND Window, PlvConnectRequest** Request, const WCHAR* Path, const WCHAR* User, const WCHAR* Password)
{
    // Request is passed by address because the web login may replace the block; afterwards the
    // caller must free whatever it then points to.
    auto* Answer = (BYTE*)PlvNp_Alloc(AnswerSize);
    if (Answer == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD Returned = 0;
    DWORD Result = AddConnection(*Request, Answer, &Returned);
    // A successful device call does not yet mean a successful logon. The web-login bit in the word
    // at 4 is tested before the status word at 0, so a request for a web login wins over a nonzero
    // status.
    if (Result == ERROR_SUCCESS && Returned >= 12 && (AnswerU32(Answer, 4) & AnswerWebLogin)) {
        auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
        if (Map == nullptr || FAILED(PlvNp_FindServerMap(Path, FALSE, Map))) {
            Result = Map == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BAD_NET_NAME;
        } else {
            // The caller's credentials go into the map because PlvNp_RebuildConnectRequest takes
            // the name and password for the second request from there.
            if (User != nullptr) {
                PlvNp_CopyText(Map->Password, 40, Password != nullptr ? Password : u"");
                WCHAR Domain[80], Name[80];
                // "CORP\ann" gives Domain "CORP" and Name "ann" and replaces both user names,
                // while a web domain already in the map stays. A name without a domain goes into
                // UserName and fills the web name only if that is empty.
                if (PlvNp_SplitDomainUser(User, Domain, 80, Name, 80) && Domain[0] != 0) {
                    PlvNp_CopyText(Map->Domain, 40, Domain);
                    if (Map->WwwAuthDomain[0] == 0)
                        PlvNp_CopyText(Map->WwwAuthDomain, 40, Domain);
                    PlvNp_CopyText(Map->UserName, 40, Name);
                    PlvNp_CopyText(Map->WwwAuthUserName, 40, Name);
                } else {
                    PlvNp_CopyText(Map->UserName, 40, User);
                    if (Map->WwwAuthUserName[0] == 0)
                        PlvNp_CopyText(Map->WwwAuthUserName, 40, User);
                }
            } else if (Map->WwwAuthUserName[0] != 0) {
                // The form login then uses the Windows-logon user.
                Map->StateFlags |= 0x80000000;
            }
            PlvNp_GetUserKey(&Map->SysuserId);
            Result = WebLogin(Window, Request, Map, Answer, Returned);
        }
        PlvNp_FreeWiped(Map, sizeof(PlvServerMap));
    } else if (Result == ERROR_SUCCESS && Returned >= 12 && AnswerU32(Answer, 0) != 0) {
        Result = ERROR_LOGON_FAILURE;
    }
    PlvNp_FreeWiped(Answer, AnswerSize);
    return Result;
}

void SplitStored(const WCHAR* Stored, WCHAR* Domain, WCHAR* User)
{
    if (!PlvNp_SplitDomainUser(Stored, Domain, 40, User, 40)) {
        Domain[0] = 0;
        PlvNp_CopyText(User, 40, Stored);
    }
    // The built-in domain name is brought to one spelling because PlvNp_ResolveCredentials
    // compares domains case-sensitively.
    if (_wcsicmp(Domain, u"Lumavault") == 0)
        PlvNp_CopyText(Domain, 40, u"Lumavault");
}

PlvCredentialForm* NewForm()
{
    auto* Form = (PlvCredentialForm*)PlvNp_Alloc(sizeof(PlvCredentialForm));
    if (Form == nullptr)
        return nullptr;
    Form->Info.cbSize = sizeof Form->Info;
    LoadStringW(PlvNp_Module.ResourceInstance, 102, Form->Caption, 80);
    // The caption pointer leads into the form itself, so a form must be passed on by pointer; a
    // copied structure would still point at the first one's caption.
    Form->Info.pszCaptionText = Form->Caption;
    return Form;
}
}

// Returns a pointer into Path, not a copy. ";Z:\server\share" gives "\server\share", and a path
// without a semicolon comes back whole.
const WCHAR* PlvNp_PathAfterDevice(const WCHAR* Path)
{
    const WCHAR* Semicolon = wcschr(Path, u';');
    if (Semicolon == nullptr)
        return Path;
    const WCHAR* After = Semicolon + 1;
    // The first character is tested before the second so that a path ending at the semicolon is
    // not read past its terminator.
    if (After[0] != 0 && After[1] == u':')
        After += 2;
    return After;
}

// Drops leading backslashes and the last component: "\\server\share" gives "server" and
// "\\server\share\dir" gives "server\share". Target needs room for 56 characters, since the name
// is cut at 55. FALSE means that nothing was left and Target is empty.
BOOL PlvNp_CredentialTargetFromPath(const WCHAR* Path, WCHAR* Target)
{
    const WCHAR* Rest = PlvNp_PathAfterDevice(Path);
    while (*Rest == u'\\')
        Rest++;
    const WCHAR* Last = wcsrchr(Rest, u'\\');
    SIZE_T N = Last != nullptr ? (SIZE_T)(Last - Rest) : wcslen(Rest);
    if (N > 55)
        N = 55;
    memcpy(Target, Rest, N * sizeof(WCHAR));
    Target[N] = 0;
    return N != 0;
}

BOOL PlvNp_GetLogonMode()
{
    // A missing value reads as 0 and so counts as on. PlvNp_WriteStoredCredential uses the result
    // to choose how long a stored credential lasts.
    DWORD Mode = PlvNp_ReadDword(HKEY_CURRENT_USER, NetworkPreferences, u"LogonMode", 0);
    return Mode == 0 || Mode == 5;
}

void PlvNp_FreeForm(PlvCredentialForm* Form) { PlvNp_FreeWiped(Form, sizeof *Form); }

DWORD PlvNp_ConnectServerMap(HWND Window, const WCHAR* Path, const WCHAR* User, const WCHAR* Password,
                             ULONG LogonFlags)
{
    // An overlong path is refused here, since the copy into the request's fixed field could not
    // hold it.
    if (wcslen(Path) >= PLV_CONNECT_PATH_CHARS)
        return ERROR_INVALID_PARAMETER;
    if (User == nullptr || User[0] == 0)
        return ERROR_LOGON_FAILURE;
    // Two logon flags move to other bits in the request: 0x1000 becomes 0x100 and 0x40 becomes
    // 0x200, so 0x1040 adds 0x300.
    USHORT Flags = PLV_CONNECT_SYSUSER | PLV_CONNECT_CREDENTIALS | ((LogonFlags & 0x1000) ? 0x100 : 0) |
                   ((LogonFlags & 0x40) ? 0x200 : 0);
    DWORD Size;
    PlvConnectRequest* R = NewRequest(Flags, Path, User, Password != nullptr ? Password : u"", &Size);
    if (R == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    // R may point to a rebuilt request after this call, so it is R that gets freed, not a pointer
    // saved earlier.
    DWORD Result = Connect(Window, &R, Path, User, Password);
    FreeRequest(R);
    return Result;
}

// Connects without a name or password. If a web login follows, Connect leaves the names in the
// server map as they are.
DWORD PlvNp_ConnectServerUrl(HWND Window, const WCHAR* Path)
{
    if (wcslen(Path) >= PLV_CONNECT_PATH_CHARS)
        return ERROR_INVALID_PARAMETER;
    DWORD Size;
    PlvConnectRequest* R = NewRequest(PLV_CONNECT_SYSUSER, Path, nullptr, nullptr, &Size);
    if (R == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD Result = Connect(Window, &R, Path, nullptr, nullptr);
    FreeRequest(R);
    return Result;
}

// Replaces the request with one that carries the map's credentials. On failure it returns FALSE
// and leaves the old request valid and still owned by the caller.
BOOL PlvNp_RebuildConnectRequest(const PlvServerMap* Map, PlvConnectRequest** Request)
{
    WCHAR User[82];
    const WCHAR* Name = Map->UserName[0] != 0 ? Map->UserName : Map->WwwAuthUserName;
    // Two parts of at most 40 characters, the backslash and the terminator make exactly 82.
    if (Map->Domain[0] != 0)
        _snwprintf(User, 82, u"%.40ws\\%.40ws", Map->Domain, Name);
    else
        PlvNp_CopyText(User, 82, Name);
    WCHAR Password[41];
    PlvNp_CopyText(Password, 41, Map->Password);
    // The flags are built afresh and the session flag is the one taken over from the old request.
    bool Handle = ((*Request)->Flags & PLV_CONNECT_AUTH_HANDLE) != 0;
    DWORD Size;
    PlvConnectRequest* New =
        NewRequest((USHORT)(PLV_CONNECT_SYSUSER | PLV_CONNECT_CREDENTIALS | (Handle ? PLV_CONNECT_AUTH_HANDLE : 0)),
                   (*Request)->Path, User, Password, &Size);
    explicit_bzero(Password, sizeof Password);
    if (New == nullptr)
        return FALSE;
    // NewRequest looked up the user key itself; the old request's key replaces it so that both
    // requests are for the same user.
    New->SysuserId = (*Request)->SysuserId;
    if (Handle)
        New->AuthHandle = (*Request)->AuthHandle;
    // Freed last, because the path, key and handle above were read from it.
    FreeRequest(*Request);
    *Request = New;
    return TRUE;
}

// Sends the map to the driver with the token's bytes, without a terminator, behind it. A null
// token is sent as length 0.
DWORD PlvNp_SaveServerMap(const PlvServerMap* Map, const char* Token)
{
    SIZE_T TokenLength = Token != nullptr ? strlen(Token) : 0;
    // Keeps the map and token together within 0xFFFF bytes, so the token's length also fits its
    // 16-bit field.
    if (TokenLength > 0xFFFF - sizeof(PlvSaveMapRequest))
        return ERROR_INVALID_PARAMETER;
    DWORD Size = (DWORD)(sizeof(PlvSaveMapRequest) + TokenLength);
    auto* R = (PlvSaveMapRequest*)PlvNp_Alloc(Size);
    if (R == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    R->Map = *Map;
    R->SaveFlags = 0x10FFF;
    R->Texts[0].Offset = 0;
    R->Texts[0].Length = (USHORT)TokenLength;
    if (TokenLength != 0)
        memcpy(R->TextArea, Token, TokenLength);
    HANDLE Device = PlvNp_OpenDevice();
    // The open error is read at once, before the clean-up calls below can change it.
    DWORD Error = Device == INVALID_HANDLE_VALUE ? GetLastError()
                                                  : PlvNp_DeviceCall(Device, IOCTL_PLVMRX_SAVEMAP, R, Size, nullptr,
                                                                     nullptr);
    if (Device != INVALID_HANDLE_VALUE)
        CloseHandle(Device);
    PlvNp_FreeWiped(R, Size);
    return Error;
}

// Succeeds if the map has a user name and also a password, the 0x1000 access flag or the exact
// name "Guest". It looks only at the stored map and does not connect.
DWORD PlvNp_CheckGuestAccess(const WCHAR* Path)
{
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD Result = ERROR_SUCCESS;
    if (FAILED(PlvNp_FindServerMap(Path, FALSE, Map)))
        Result = ERROR_INVALID_PARAMETER;
    else if (Map->UserName[0] == 0)
        Result = ERROR_NO_SUCH_USER;
    else if (Map->Password[0] == 0 && !(Map->AccessFlags & 0x1000) && wcscmp(Map->UserName, u"Guest") != 0)
        Result = ERROR_NO_SUCH_USER;
    // A map without a password that uses the form login is saved again together with the store's
    // token. The result of saving is ignored, so it can't change the answer about access.
    if (Result == ERROR_SUCCESS && Map->Password[0] == 0 && (Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM)) {
        char* Token = nullptr;
        if (SUCCEEDED(PlvNp_FindStoreServer(Map->ServerName, &Token)))
            PlvNp_SaveServerMap(Map, Token);
        // Tested by itself, not under the lookup's success, so a token that was set is released
        // either way.
        if (Token != nullptr)
            PlvNp_FreeWiped(Token, strlen(Token));
    }
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Result;
}

// Fills in the map's logon fields for a new connection. Returns 1 for a server that is not in
// WindowsLogonServers and 0 for a listed one, which gets its web names set here.
ULONG PlvNp_FillMapLogon(PlvServerMap* Map, const WCHAR* User, const WCHAR* Password, DWORD ConnectFlags)
{
    bool AccountName = false, DropDomain = false;
    WCHAR Sam[256];
    if (!FindLogonServer(Map->ServerAddress, &AccountName, &DropDomain)) {
        // These high bits of the connect flags are honoured only when the option is on.
        if (PlvNp_Module.Options & PLVNP_OPT_PRIVATE_CONNECT_BITS) {
            if (ConnectFlags & 0x1000000)
                Map->AccessFlags |= 0x1000;
            if (ConnectFlags & 0x2000000)
                Map->AccessFlags |= 0x40;
            if (ConnectFlags & 0x4000000)
                Map->AccessFlags |= 0x1;
            if (ConnectFlags & 0x8000000)
                Map->AccessFlags |= 0x10;
        }
        if (User == nullptr || User[0] == 0) {
            // Without a caller's name the machine setting can turn on automatic logon. A value of
            // 0x40 adds 0x1040, which passes the flag test below.
            DWORD Auto = PlvNp_ReadDword(HKEY_LOCAL_MACHINE, NetworkSettings, u"AlwaysLvAutologin", 0) & 0xFF;
            if (Auto != 0)
                Map->AccessFlags |= Auto | 0x1000;
        }
        // Needs 0x1000 and at least one of 0x40, 0x10 and 0x1, and leaves a web user name that is
        // already there alone.
        if ((Map->AccessFlags & 0x51) && (Map->AccessFlags & 0x1000) && Map->WwwAuthUserName[0] == 0 &&
            WindowsAccount(Sam, 256)) {
            if (Map->WwwAuthDomain[0] == 0) {
                PlvNp_SplitDomainUser(Sam, Map->WwwAuthDomain, 40, Map->WwwAuthUserName, 40);
            } else {
                // The map has its own web domain, so only the part after the backslash is taken
                // from the account: "PC\ann" gives "ann".
                const WCHAR* Slash = wcschr(Sam, u'\\');
                PlvNp_CopyText(Map->WwwAuthUserName, 40, Slash != nullptr ? Slash + 1 : Sam);
            }
        }
        if (User != nullptr && User[0] != 0)
            PlvNp_SplitDomainUser(User, Map->Domain, 40, Map->UserName, 40);
        // A null password keeps the map's; an empty one overwrites it.
        if (Password != nullptr)
            PlvNp_CopyText(Map->Password, 40, Password);
        return 1;
    }
    // For a listed server the caller's name is the connection's name. The web name is the same,
    // unless switch 1 asks for the Windows account and it can be read.
    if (User != nullptr && User[0] != 0) {
        PlvNp_SplitDomainUser(User, Map->Domain, 40, Map->UserName, 40);
        if (AccountName && WindowsAccount(Sam, 256))
            PlvNp_SplitDomainUser(Sam, Map->WwwAuthDomain, 40, Map->WwwAuthUserName, 40);
        else
            PlvNp_SplitDomainUser(User, Map->WwwAuthDomain, 40, Map->WwwAuthUserName, 40);
    } else if (WindowsAccount(Sam, 256)) {
        PlvNp_SplitDomainUser(Sam, Map->WwwAuthDomain, 40, Map->WwwAuthUserName, 40);
        if (AccountName)
            PlvNp_SplitDomainUser(Sam, Map->Domain, 40, Map->UserName, 40);
        else
            PlvNp_CopyText(Map->UserName, 40, Map->WwwAuthUserName);
    }
    // Done after both branches so that the domain goes, whichever name supplied it.
    if (DropDomain)
        Map->WwwAuthDomain[0] = 0;
    Map->AccessFlags |= SERVERMAP_ACCESS_SITEMINDER_FORM;
    // A real password turns off 0x1000; without one, 0x1000 and 0x40 are both set.
    if (Password != nullptr && Password[0] != 0) {
        PlvNp_CopyText(Map->Password, 40, Password);
        Map->AccessFlags &= ~0x1000u;
    } else {
        Map->AccessFlags |= 0x1040;
    }
    return 0;
}

// Prepares a form for a listed server without prompting. Returns S_OK with a form for the caller
// to free, 1 for a server not in the list, or an error; Form is null in the last two cases.
HRESULT PlvNp_LogonWithWindowsAccount(const WCHAR* Path, const WCHAR* User, const WCHAR* Password,
                                      PlvCredentialForm** Form)
{
    *Form = nullptr;
    if (PlvNp_Module.Options & PLVNP_OPT_NO_WINDOWS_TABLE)
        return E_NOTIMPL;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return E_OUTOFMEMORY;
    HRESULT Result = PlvNp_FindServerMap(Path, FALSE, Map);
    bool AccountName = false, DropDomain = false;
    // 1 counts as success for SUCCEEDED, so the code below compares with S_OK.
    if (SUCCEEDED(Result) && !FindLogonServer(Map->ServerAddress, &AccountName, &DropDomain))
        Result = 1;
    PlvCredentialForm* F = Result == S_OK ? NewForm() : nullptr;
    if (Result == S_OK && F == nullptr)
        Result = E_OUTOFMEMORY;
    if (Result == S_OK) {
        PlvNp_CopyText(F->ServerName, 56, Map->ServerName);
        WCHAR Sam[256];
        // A name stored in the map takes precedence, and a different name from the caller is
        // refused. Case is ignored in that comparison.
        if (Map->UserName[0] != 0) {
            if (User != nullptr && User[0] != 0 && _wcsicmp(User, Map->UserName) != 0)
                Result = E_ACCESSDENIED;
            else if (Map->Domain[0] != 0)
                _snwprintf(F->Entered, 80, u"%.39ws\\%.39ws", Map->Domain, Map->UserName);
            else
                PlvNp_CopyText(F->Entered, 80, Map->UserName);
        } else if (AccountName && WindowsAccount(Sam, 256)) {
            // A caller's name with its own domain is used as it is. A bare one borrows the
            // account's domain: "CORP\pc7" and "ann" give "CORP\ann".
            const WCHAR* Slash = wcschr(Sam, u'\\');
            if (User != nullptr && User[0] != 0 && wcschr(User, u'\\') != nullptr)
                PlvNp_CopyText(F->Entered, 80, User);
            else if (User != nullptr && User[0] != 0 && Slash != nullptr)
                _snwprintf(F->Entered, 80, u"%.*ws\\%ws", (int)(Slash - Sam), Sam, User);
            else
                PlvNp_CopyText(F->Entered, 80, Sam);
        } else if (User != nullptr && User[0] != 0) {
            PlvNp_CopyText(F->Entered, 80, User);
        } else {
            DWORD Chars = 80;
            GetUserNameW(F->Entered, &Chars);
        }
        if (Password != nullptr)
            PlvNp_CopyText(F->Password, 40, Password);
    }
    PlvNp_FreeWiped(Map, sizeof *Map);
    // On success the form passes to the caller; otherwise it is wiped and freed here, as after a
    // refused name.
    if (Result == S_OK)
        *Form = F;
    else if (F != nullptr)
        PlvNp_FreeForm(F);
    return Result;
}

// User needs room for 80 characters and Password for 40. FALSE leaves both unset.
BOOL PlvNp_ReadStoredCredential(const PlvCredentialForm* Form, WCHAR* User, WCHAR* Password)
{
    PCREDENTIALW C = nullptr;
    if (!CredReadW(Form->Target, CRED_TYPE_GENERIC, 0, &C))
        return FALSE;
    PlvNp_CopyText(User, 80, C->UserName != nullptr ? C->UserName : u"");
    // The blob's size is in bytes and it need not end in a terminator, so the count is cut to 39
    // and the zero is added here.
    SIZE_T Chars = C->CredentialBlobSize / sizeof(WCHAR);
    if (Chars > 39)
        Chars = 39;
    memcpy(Password, C->CredentialBlob, Chars * sizeof(WCHAR));
    Password[Chars] = 0;
    // The name and blob lie in the block that CredReadW returned, so it is freed only after both
    // have been copied.
    CredFree(C);
    return TRUE;
}

DWORD PlvNp_WriteStoredCredential(const PlvCredentialForm* Form)
{
    CREDENTIALW C = {};
    C.Type = CRED_TYPE_GENERIC;
    C.TargetName = (LPWSTR)Form->Target;
    C.Comment = (LPWSTR)u"Lumavault";
    C.UserName = (LPWSTR)Form->Entered;
    C.CredentialBlob = (LPBYTE)Form->Password;
    // The terminator is not stored: "abc" is written as 6 bytes, which PlvNp_ReadStoredCredential
    // turns back into 3 characters.
    C.CredentialBlobSize = (DWORD)(wcslen(Form->Password) * sizeof(WCHAR));
    C.Persist = PlvNp_GetLogonMode() ? CRED_PERSIST_ENTERPRISE : CRED_PERSIST_SESSION;
    return CredWriteW(&C, 0) ? ERROR_SUCCESS : GetLastError();
}

// Tries the stored credential first, then prompts. StoredSwitch or a nonzero LastError skips the
// stored one, so a password that has just failed is not tried again. Form is set only on
// ERROR_SUCCESS.
DWORD PlvNp_ResolveCredentials(HWND Window, const WCHAR* Path, DWORD LastError, BOOL StoredSwitch,
                               const WCHAR* PresetUser, PlvCredentialForm** Form)
{
    *Form = nullptr;
    PlvCredentialForm* F = NewForm();
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (F == nullptr || Map == nullptr) {
        PlvNp_Free(Map);
        if (F != nullptr)
            PlvNp_FreeForm(F);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    PlvNp_CredentialTargetFromPath(Path, F->Target);
    // The dialog is told not to save anything itself; storing is a separate step through
    // PlvNp_WriteStoredCredential.
    F->PromptFlags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION | CREDUI_FLAGS_DO_NOT_PERSIST;
    F->Info.hwndParent = Window;
    bool Known = SUCCEEDED(PlvNp_FindServerMap(Path, FALSE, Map));
    // The map is zeroed so that the comparison with the stored credential below sees empty names,
    // not remains of the failed lookup.
    if (!Known) {
        PlvNp_CopyText(F->ServerName, 56, Path);
        memset(Map, 0, sizeof *Map);
        if (PresetUser != nullptr)
            PlvNp_CopyText(F->Entered, 80, PresetUser);
    } else {
        PlvNp_CopyText(F->ServerName, 56, Map->ServerName);
        if (PresetUser != nullptr && PresetUser[0] != 0)
            PlvNp_CopyText(Map->UserName, 40, PresetUser);
        if (wcschr(Map->UserName, u'\\') != nullptr) {
            PlvNp_CopyText(F->Entered, 80, Map->UserName);
            F->PromptFlags |= CREDUI_FLAGS_KEEP_USERNAME;
        } else if (Map->UserName[0] != 0) {
            SIZE_T DomainChars = wcslen(Map->Domain);
            // Domain, backslash and name must stay under 80 characters to leave room for the
            // terminator. Otherwise the bare name is offered and stays editable.
            if (DomainChars != 0 && DomainChars < 79 && DomainChars + 1 + wcslen(Map->UserName) < 80) {
                _snwprintf(F->Entered, 80, u"%ws\\%ws", Map->Domain, Map->UserName);
                F->PromptFlags |= CREDUI_FLAGS_KEEP_USERNAME;
            } else {
                PlvNp_CopyText(F->Entered, 80, Map->UserName);
            }
        }
    }
    bool LookedAtStored = false;
    if (!StoredSwitch && LastError == 0) {
        WCHAR User[80], Password[40];
        if (PlvNp_ReadStoredCredential(F, User, Password) && User[0] != 0 && Password[0] != 0) {
            WCHAR Domain[40], Part[40];
            SplitStored(User, Domain, Part);
            // An empty domain on either side matches; two set domains must be equal. The user part
            // must equal the map's name in any case.
            bool Domains = Map->Domain[0] == 0 || Domain[0] == 0 || wcscmp(Map->Domain, Domain) == 0;
            if (wcscmp(Part, Map->UserName) == 0 && Domains) {
                PlvNp_CopyText(F->Entered, 80, User);
                PlvNp_CopyText(F->Domain, 40, Domain);
                PlvNp_CopyText(F->UserPart, 40, Part);
                PlvNp_CopyText(F->Password, 40, Password);
                explicit_bzero(Password, sizeof Password);
                PlvNp_FreeWiped(Map, sizeof *Map);
                *Form = F;
                return ERROR_SUCCESS;
            }
            // A stored credential exists but is for another name. The prompt must then be forced,
            // since it uses the same target and could otherwise return that credential without
            // showing itself.
            LookedAtStored = true;
        }
        explicit_bzero(Password, sizeof Password);
    }
    PlvNp_FreeWiped(Map, sizeof *Map);
    if (StoredSwitch || LookedAtStored)
        F->PromptFlags |= CREDUI_FLAGS_ALWAYS_SHOW_UI;
    if (LastError == ERROR_LOGON_FAILURE)
        F->PromptFlags |= CREDUI_FLAGS_INCORRECT_PASSWORD;
    DWORD Result = CredUIPromptForCredentialsW(&F->Info, F->Target, nullptr, LastError, F->Entered, 80, F->Password,
                                               40, &F->Save, F->PromptFlags);
    if (Result != ERROR_SUCCESS) {
        PlvNp_FreeForm(F);
        // Cancelling is kept apart so that the caller can tell it from failure; other errors
        // become a logon failure.
        return Result == ERROR_CANCELLED ? ERROR_CANCELLED : ERROR_LOGON_FAILURE;
    }
    // The name could be edited, so the parts are taken from what was entered. With a fixed name,
    // Domain and UserPart are not filled here.
    if (!(F->PromptFlags & CREDUI_FLAGS_KEEP_USERNAME))
        SplitStored(F->Entered, F->Domain, F->UserPart);
    *Form = F;
    return ERROR_SUCCESS;
}
