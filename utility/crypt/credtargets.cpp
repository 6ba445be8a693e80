// Credential targets in the driver (see credtargets.h).
#include "utility/crypt/credtargets.h"

#include "win32/win32account.h"
#include "win32/win32case.h"
#include "support/driverclient.h"
#include "support/globalwide.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "utility/crypt/credstore.h"

#include <cstring>
#include <openssl/crypto.h>
#include <string>

namespace {
// One table serves both directions, text to bits and bits to name. A name matches only when the
// end or "@" follows it, so no entry can hide another from a text lookup.
const struct {
    const char* Name;
    DWORD Bits;
} Schemes[] = {
    {"Basic", PLV_CRED_BASIC},         {"Digest", PLV_CRED_DIGEST},         {"NTLM", PLV_CRED_NTLM},
    {"Negotiate", PLV_CRED_NEGOTIATE}, {"Kerberos", PLV_CRED_KERBEROS},     {"SiteMinder", PLV_CRED_SITEMINDER},
    {"Lumavault", PLV_CRED_LUMAVAULT},
};

constexpr WCHAR MapPrefix[] = u"PLV@";
constexpr WCHAR WebPrefix[] = u"PLVWWWAUTH";
// The prefix lengths leave out the terminator. They bound the comparison in KindOf and are the
// offsets at which the rest of a target is read, so each must change with its prefix.
constexpr size_t MapPrefixChars = 4;
constexpr size_t WebPrefixChars = 10;
constexpr DWORD IdentityChars = 40;
constexpr DWORD MapFieldChars = 40;       // domain and user of a map: 39 and a terminator
constexpr DWORD MapServerChars = 55;
constexpr DWORD MapPasswordBytes = 80;
// Save flags: every set bit of the low twelve keeps the stored field, so
// only domain, user name and (without the first bit) password change.
constexpr ULONG SaveFlagsKeepAllButAccount = 0xF3A;
// Added when no usable secret is given: 0xF3A | 0x1 = 0xF3B, and the stored password stays.
constexpr ULONG SaveFlagKeepPassword = 0x1;

enum class TargetKind { Logon, Map, Web, File };

// Only the logon target must match as a whole; the other two match by prefix, and what is left
// counts as a path. "plv@srv" is a map, while "PLVMRX2" is a file. The prefixes differ in their
// fourth character, so no target fits both.
TargetKind KindOf(LPCWSTR Target)
{
    if (_wcsicmp(Target, u"PLVMRX") == 0)
        return TargetKind::Logon;
    if (_wcsnicmp(Target, MapPrefix, MapPrefixChars) == 0)
        return TargetKind::Map;
    if (_wcsnicmp(Target, WebPrefix, WebPrefixChars) == 0)
        return TargetKind::Web;
    return TargetKind::File;
}

// The server name (1 to 55 characters) and the domain (taken when it has 1
// to 39 characters) of a "PLV@" target.
bool ParseMapTarget(LPCWSTR Target, std::u16string& Server, std::u16string& Domain)
{
    // The caller has matched the prefix through KindOf, so skipping four characters stays inside
    // the text.
    std::u16string Rest(Target + MapPrefixChars);
    size_t Slash = Rest.find(u'\\');
    Server = Rest.substr(0, Slash);
    Domain.clear();
    if (Slash != std::u16string::npos) {
        std::u16string Next = Rest.substr(Slash + 1);
        // Only the component after the server counts: "PLV@srv\corp\x" gives server "srv" and
        // domain "corp". What follows a second backslash is ignored.
        Next = Next.substr(0, Next.find(u'\\'));
        // A domain of 40 or more characters is dropped and the target still parses; only the
        // server's length can refuse it.
        if (!Next.empty() && Next.size() < MapFieldChars)
            Domain = Next;
    }
    return !Server.empty() && Server.size() <= MapServerChars;
}

// A fixed field's text, up to its first zero.
std::string_view FieldText(const char* field, size_t capacity)
{
    // The view points into the field, so it must not outlive it. The bounded length covers a field
    // filled to its last byte without a zero.
    return std::string_view(field, strnlen(field, capacity));
}

// UTF-8 into a slot of Size bytes, cut at a character so a terminator fits.
void PutUtf8(char* Slot, size_t Size, const std::string& Text)
{
    size_t Length = Text.size() < Size ? Text.size() : Size - 1;
    // A cut text must not end inside a character. With Size 4, "abé" has 4 bytes, so Length starts
    // at 3; byte 3 continues the é, Length drops to 2, and "ab" is stored. A text that fits whole
    // skips the loop.
    while (Length > 0 && Length < Text.size() && ((unsigned char)Text[Length] & 0xC0) == 0x80)
        Length--;
    memcpy(Slot, Text.data(), Length);
    Slot[Length] = 0;
}

void PutWide(WCHAR* Slot, size_t Chars, const std::u16string& Text)
{
    // A text of 40 characters in a slot of 40 keeps 39, and the terminator takes the last place.
    // Characters behind the terminator are not touched.
    size_t Length = Text.size() < Chars ? Text.size() : Chars - 1;
    memcpy(Slot, Text.data(), Length * sizeof(WCHAR));
    Slot[Length] = 0;
}

std::u16string SlotText(const WCHAR* Slot, size_t Chars)
{
    // The slot may come back from the driver without a zero; then all Chars characters are the
    // text.
    size_t Length = 0;
    while (Length < Chars && Slot[Length] != 0)
        Length++;
    return std::u16string(Slot, Length);
}

// One control call on a device handle of its own.
bool CallDriver(ULONG Code, void* In, DWORD InLength, void* Out, DWORD OutLength, DWORD* Returned)
{
    // A device that cannot be opened and a call that fails both come back as false, so the
    // identity loops treat them alike and go on to the next mode.
    HANDLE Device = DriverClient_Open(0, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
    if (Device == INVALID_HANDLE_VALUE)
        return false;
    DWORD Error = DriverClient_Call(Device, Code, In, InLength, Out, OutLength, Returned);
    CloseHandle(Device);
    return Error == ERROR_SUCCESS;
}

// Tries Attempt with the identity of modes 1 to 4; an attempt whose
// identity is not found is skipped. E_FAIL when none is accepted; an
// attempt may end the tries with an error of its own (Stop).
template <typename F> HRESULT EachIdentity(F Attempt)
{
    for (int Mode = 1; Mode <= 4; Mode++) {
        WCHAR User[IdentityChars] = {}, Domain[IdentityChars] = {};
        // An identity that is found may still have an empty domain, for example mode 4 without a
        // LAN group, and is tried all the same.
        if (!GetUserIdentity(User, IdentityChars, Domain, IdentityChars, Mode))
            continue;
        HRESULT Hr = Attempt(std::u16string(User), std::u16string(Domain));
        // S_FALSE is the one result that means "try the next mode". Success and every failing code
        // end the loop, so an attempt must not return S_FALSE once it has made results.
        if (Hr != S_FALSE)
            return Hr;
    }
    return E_FAIL;
}


HRESULT NewBytes(const void* Data, DWORD Length, BYTE** Out, DWORD* OutLength)
{
    // An empty secret still gets a block of one byte, so the caller receives a pointer it can free
    // along with length 0.
    auto* Block = (BYTE*)GlobalAlloc(GPTR, Length != 0 ? Length : 1);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(Block, Data, Length);
    *Out = Block;
    *OutLength = Length;
    return S_OK;
}

// The results of a read: each made in turn; those made stay the caller's
// when a later one fails.
HRESULT GiveResults(const std::u16string& Domain, const std::u16string& User, const void* Secret, DWORD Length,
                    LPWSTR* DomainOut, LPWSTR* UserOut, BYTE** SecretOut, DWORD* SecretLength)
{
    // The secret is made last, so when one of the texts fails, SecretOut and SecretLength are
    // still as the caller passed them.
    HRESULT Hr = CredTarget_NewText(Domain, DomainOut);
    if (SUCCEEDED(Hr))
        Hr = CredTarget_NewText(User, UserOut);
    if (SUCCEEDED(Hr))
        Hr = NewBytes(Secret, Length, SecretOut, SecretLength);
    return Hr;
}

// GETUSERCRED in place. The driver answers its header and the data it
// holds: an answer counts when it brings at least DataNeeded bytes of data
// and all it announces.
bool AskCredentials(PlvCredReply& Request, DWORD DataNeeded)
{
    DWORD Returned = 0;
    // The order of the tests matters. The reply overwrites the request, so DataLength is the
    // driver's only once a full header has come back; bounding it by the size of Data then keeps
    // the last sum from wrapping round.
    return CallDriver(IOCTL_PLVMRX_GETUSERCRED, &Request, sizeof Request, &Request, sizeof Request, &Returned) &&
           Returned >= PLV_CRED_REPLY_HEADER && Request.DataLength >= DataNeeded &&
           Request.DataLength <= sizeof Request.Data && Returned >= PLV_CRED_REPLY_HEADER + Request.DataLength;
}

void PutIdentity(PlvCredReply& Request, const std::u16string& User, const std::u16string& Domain)
{
    PutWide(Request.Domain, IdentityChars, Domain);
    PutWide(Request.UserName, IdentityChars, User);
}

HRESULT ReadLogon(LPWSTR* DomainOut, LPWSTR* UserOut, BYTE** SecretOut, DWORD* SecretLength)
{
    return EachIdentity([&](const std::u16string& User, const std::u16string& Domain) -> HRESULT {
        PlvCredReply Request = {};
        Request.Flags = PLV_CREDREQ_NT_HASH;
        PutIdentity(Request, User, Domain);
        // No data is demanded, because only the names in the header are used. The data area is
        // wiped whether or not the driver answered.
        bool Answered = AskCredentials(Request, 0);
        OPENSSL_cleanse(Request.Data, sizeof Request.Data);
        if (!Answered)
            return S_FALSE;
        return GiveResults(SlotText(Request.Domain, IdentityChars), SlotText(Request.UserName, IdentityChars), "", 0,
                           DomainOut, UserOut, SecretOut, SecretLength);
    });
}

HRESULT ReadMap(LPCWSTR Target, LPWSTR* DomainOut, LPWSTR* UserOut, BYTE** SecretOut, DWORD* SecretLength)
{
    std::u16string Server, TargetDomain;
    if (!ParseMapTarget(Target, Server, TargetDomain))
        return E_INVALIDARG;
    return EachIdentity([&](const std::u16string& User, const std::u16string& Domain) -> HRESULT {
        PlvServerMap Map = {};
        PutWide(Map.ServerName, MapServerChars + 1, Server);
        PutWide(Map.Domain, MapFieldChars, TargetDomain);
        if (*UserOut != NULL)
            PutWide(Map.UserName, MapFieldChars, *UserOut);
        // A domain passed in takes the place of the one in the target.
        if (*DomainOut != NULL)
            PutWide(Map.Domain, MapFieldChars, *DomainOut);
        *UserOut = NULL;
        *DomainOut = NULL;
        // The selector ends in a name of variable length. More extends the room behind Name so
        // that the longest server, 55 characters, fits with its terminator.
        struct {
            PlvMapSelector Head;
            WCHAR More[MapServerChars];
        } Selector = {};
        // The map is looked up under a key made from the identity's user name; the identity's
        // domain plays no part in it.
        DriverClient_KeyOf(User.c_str(), &Selector.Head.SysuserId);
        Selector.Head.LookupFlags = MAPSELECT_SERVER_NAME;
        // The terminator is not copied; it comes from the zeroed structure. ParseMapTarget has
        // limited the server to 55 characters.
        memcpy(Selector.Head.Name, Server.data(), Server.size() * sizeof(WCHAR));
        // Only the part in use is sent. For "srv" that is the offset of Name plus 4 characters, 8
        // bytes, raised below to the size of the structure if that is larger.
        DWORD SelectorSize = (DWORD)(offsetof(PlvMapSelector, Name) + (Server.size() + 1) * sizeof(WCHAR));
        if (SelectorSize < sizeof(PlvMapSelector))
            SelectorSize = sizeof(PlvMapSelector);
        bool Answered = CallDriver(IOCTL_PLVMRX_LOADMAP, &Selector, SelectorSize, &Map, sizeof Map, NULL);
        if (!Answered) {
            OPENSSL_cleanse(&Map, sizeof Map);
            return S_FALSE;
        }
        // The driver answers a map's password only in its kept, scrambled
        // form, which is no password: the secret is an empty text.
        HRESULT Hr = GiveResults(SlotText(Map.Domain, MapFieldChars), SlotText(Map.UserName, MapFieldChars), u"",
                                 sizeof(WCHAR), DomainOut, UserOut, SecretOut, SecretLength);
        // The wipe has to wait until GiveResults has copied the texts out of Map.
        OPENSSL_cleanse(&Map, sizeof Map);
        return Hr;
    });
}

// The text behind the first "@" of a web target (URL and realm line).
bool PlaceOf(LPCWSTR Target, std::u16string& Place)
{
    const WCHAR* At = Target;
    while (*At != 0 && *At != u'@')
        At++;
    if (*At == 0)
        return false;
    Place = At + 1;
    return true;
}

HRESULT ReadWeb(LPCWSTR Target, LPWSTR* DomainOut, LPWSTR* UserOut, BYTE** SecretOut, DWORD* SecretLength)
{
    std::string Text = Wide_ToNarrow(Target, CP_ACP);
    PlvCredEntry Asked = {};
    // The prefix is plain ASCII, so its length is the same in the narrow text. Without a colon or
    // a known scheme Type stays 0.
    if (Text.size() > WebPrefixChars && Text[WebPrefixChars] == ':')
        Asked.Type = CredTarget_SchemeBits(Text.c_str() + WebPrefixChars + 1);
    std::u16string Place;
    if (PlaceOf(Target, Place))
        PutUtf8(Asked.Url, sizeof Asked.Url, Wide_ToUtf8(Place));
    return EachIdentity([&](const std::u16string& User, const std::u16string& Domain) -> HRESULT {
        PlvCredReply Request = {};
        Request.Flags = PLV_CREDREQ_ENTRY_ALL;
        PutIdentity(Request, User, Domain);
        Request.DataLength = sizeof(PlvCredEntry);
        // Each attempt starts from a fresh copy, because Entry is later overwritten with whatever
        // the reply area holds.
        PlvCredEntry Entry = Asked;
        if (*DomainOut != NULL)
            PutUtf8(Entry.Domain, sizeof Entry.Domain, Wide_ToUtf8(*DomainOut));
        if (*UserOut != NULL)
            PutUtf8(Entry.User, sizeof Entry.User, Wide_ToUtf8(*UserOut));
        *DomainOut = NULL;
        *UserOut = NULL;
        memcpy(Request.Data, &Entry, sizeof Entry);
        // A whole entry is demanded, since the fields below are read from all parts of it.
        bool Answered = AskCredentials(Request, sizeof(PlvCredEntry));
        // The entry is copied out before the reply area is wiped, and this happens on failure too,
        // so both exits below have to wipe Entry.
        memcpy(&Entry, Request.Data, sizeof Entry);
        OPENSSL_cleanse(Request.Data, sizeof Request.Data);
        if (!Answered) {
            OPENSSL_cleanse(&Entry, sizeof Entry);
            return S_FALSE;
        }
        std::u16string Domain16 = Utf8_ToWide(FieldText(Entry.Domain, sizeof Entry.Domain));
        std::u16string Realm = Utf8_ToWide(FieldText(Entry.Realm, sizeof Entry.Realm));
        // The realm travels in the domain result behind a line feed: domain "corp" and realm
        // "Sales" give "corp\nSales". Without a realm there is no line feed.
        if (!Realm.empty())
            Domain16 += u'\n' + Realm;
        std::u16string Secret = Utf8_ToWide(FieldText(Entry.Password, sizeof Entry.Password));
        const char* Scheme = CredTarget_SchemeName(Entry.Type);
        // The secret block holds two terminated texts, password and scheme name. "pw" with Basic
        // is 2 + 1 + 5 + 1 = 9 characters, so the length given is 18 bytes. An unknown scheme
        // leaves the second text empty.
        Secret += u'\0';
        Secret += std::u16string(Scheme, Scheme + strlen(Scheme));
        Secret += u'\0';
        HRESULT Hr = GiveResults(Domain16, Utf8_ToWide(FieldText(Entry.User, sizeof Entry.User)), Secret.data(),
                                 (DWORD)(Secret.size() * sizeof(WCHAR)), DomainOut, UserOut, SecretOut, SecretLength);
        OPENSSL_cleanse(&Entry, sizeof Entry);
        OPENSSL_cleanse(Secret.data(), Secret.size() * sizeof(WCHAR));
        return Hr;
    });
}

// A file target names an existing file: not a drive or server root, no
// wildcard in its last component, not a folder.
bool NamesAFile(LPCWSTR Target)
{
    std::u16string Path(Target);
    size_t Length = Path.size();
    bool DriveRoot = Path == u"\\" || (Length == 3 && Path[1] == u':' && Path[2] == u'\\');
    // "\\srv\" has its first backslash after the leading pair at index 5, its last character, and
    // is a server root. In "\\srv\share\" that backslash is not the last one, so the path goes on
    // to the attribute test.
    bool ServerRoot = Length > 3 && Path.compare(0, 2, u"\\\\") == 0 && Path.back() == u'\\' &&
                      Path.find(u'\\', 2) == Length - 1;
    size_t Last = Path.find_last_of(u"\\/");
    std::u16string Name = Last == std::u16string::npos ? Path : Path.substr(Last + 1);
    if (DriveRoot || ServerRoot || Name.find_first_of(u"*?") != std::u16string::npos)
        return false;
    // This refuses missing paths and folders, including those the text tests above let through.
    DWORD Attributes = GetFileAttributesW(Target);
    return Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT ReadFileTarget(LPCWSTR Target, LPWSTR* DomainOut, LPWSTR* UserOut, BYTE** SecretOut, DWORD* SecretLength)
{
    if (!NamesAFile(Target))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The results are gathered in locals, so the caller's pointers change only once the whole
    // record has been read.
    LPWSTR Domain = NULL, User = NULL;
    BYTE* Secret = NULL;
    DWORD Length = 0;
    // Whatever the store's failure was, it is reported as E_INVALIDARG; a path that names no file
    // was already answered with "file not found".
    if (FAILED(CredentialStore_ReadRecord(Target, &Domain, &User, &Secret, &Length)))
        return E_INVALIDARG;
    *DomainOut = Domain;
    *UserOut = User;
    *SecretOut = Secret;
    *SecretLength = Length;
    return S_OK;
}

// A domain or user argument for a map's 40-character field: refused when
// it does not fit rather than cut.
bool FitsMapField(LPCWSTR Text) { return Text == NULL || std::char_traits<char16_t>::length(Text) < MapFieldChars; }

HRESULT WriteMap(LPCWSTR Target, LPCWSTR DomainArg, LPCWSTR UserArg, const BYTE* Secret, DWORD SecretLength)
{
    std::u16string Server, TargetDomain;
    // Arguments of 40 or more characters are refused here, whereas an overlong domain inside the
    // target is merely ignored by ParseMapTarget.
    if (!ParseMapTarget(Target, Server, TargetDomain) || !FitsMapField(DomainArg) || !FitsMapField(UserArg))
        return E_INVALIDARG;
    return EachIdentity([&](const std::u16string& User, const std::u16string&) -> HRESULT {
        PlvSaveMapRequest Request = {};
        PutWide(Request.Map.ServerName, MapServerChars + 1, Server);
        // The domain argument wins when it is not empty, then the target's domain; with neither,
        // the field is empty.
        PutWide(Request.Map.Domain, MapFieldChars, DomainArg != NULL && DomainArg[0] != 0 ? DomainArg : TargetDomain);
        if (UserArg != NULL && UserArg[0] != 0)
            PutWide(Request.Map.UserName, MapFieldChars, UserArg);
        Request.SaveFlags = SaveFlagsKeepAllButAccount;
        // The password is copied as raw bytes, and the limit of 79 leaves a zero behind it. With
        // any other length nothing is copied and the flag keeps the stored password.
        if (SecretLength > 0 && SecretLength < MapPasswordBytes)
            memcpy(Request.Map.Password, Secret, SecretLength);
        else
            Request.SaveFlags |= SaveFlagKeepPassword;
        DriverClient_KeyOf(User.c_str(), &Request.Map.SysuserId);
        bool Accepted = CallDriver(IOCTL_PLVMRX_SAVEMAP, &Request, sizeof Request, NULL, 0, NULL);
        OPENSSL_cleanse(&Request, sizeof Request);
        return Accepted ? S_OK : S_FALSE;
    });
}

HRESULT WriteWeb(LPCWSTR Target, LPCWSTR DomainArg, LPCWSTR UserArg, const BYTE* Secret, DWORD SecretLength)
{
    // KindOf matched ten characters, so index 10 is at worst the terminator. The colon was not
    // part of that match and is required here.
    if (Target[WebPrefixChars] != u':')
        return E_INVALIDARG;
    DWORD Scheme = CredTarget_SchemeBits(Wide_ToNarrow(Target, CP_ACP).c_str() + WebPrefixChars + 1);
    std::u16string Place;
    // A write needs a known scheme and an "@", while a read accepts a target without them.
    if (Scheme == 0 || SecretLength >= PLV_CRED_TEXT_BYTES || !PlaceOf(Target, Place))
        return E_INVALIDARG;
    size_t Feed = Place.find(u'\n');
    PlvCredEntry Entry = {};
    Entry.Type = Scheme;
    PutUtf8(Entry.Url, sizeof Entry.Url, Wide_ToUtf8(Place.substr(0, Feed)));
    if (Feed != std::u16string::npos)
        PutUtf8(Entry.Realm, sizeof Entry.Realm, Wide_ToUtf8(Place.substr(Feed + 1)));
    PutUtf8(Entry.Domain, sizeof Entry.Domain, Wide_ToUtf8(DomainArg));
    PutUtf8(Entry.User, sizeof Entry.User, Wide_ToUtf8(UserArg));
    // The secret is taken as UTF-16, so an odd last byte is dropped: 7 bytes give 3 characters.
    std::u16string Password(SecretLength / sizeof(WCHAR), u'\0');
    memcpy(Password.data(), Secret, Password.size() * sizeof(WCHAR));
    std::string Password8 = Wide_ToUtf8(Password);
    PutUtf8(Entry.Password, sizeof Entry.Password, Password8);
    // From here on the password is needed only in Entry, so both conversion buffers are wiped
    // before the driver is called.
    OPENSSL_cleanse(Password.data(), Password.size() * sizeof(WCHAR));
    OPENSSL_cleanse(Password8.data(), Password8.size());
    HRESULT Hr = EachIdentity([&](const std::u16string& User, const std::u16string& Domain) -> HRESULT {
        PlvCredReply Request = {};
        Request.Flags = PLV_CREDREQ_ENTRY_ALL;
        PutIdentity(Request, User, Domain);
        Request.DataLength = sizeof Entry;
        memcpy(Request.Data, &Entry, sizeof Entry);
        bool Accepted = CallDriver(IOCTL_PLVMRX_SETUSERCRED, &Request, sizeof Request, NULL, 0, NULL);
        OPENSSL_cleanse(&Request, sizeof Request);
        return Accepted ? S_OK : S_FALSE;
    });
    // Entry is sent again for each identity, so it can be wiped only after the last try.
    OPENSSL_cleanse(&Entry, sizeof Entry);
    return Hr;
}
}

DWORD CredTarget_SchemeBits(const char* text)
{
    for (const auto& S : Schemes) {
        size_t Length = strlen(S.Name);
        if (_strnicmp(text, S.Name, Length) == 0 && (text[Length] == 0 || text[Length] == '@'))
            return S.Bits;
    }
    return 0;
}

const char* CredTarget_SchemeName(DWORD bits)
{
    for (const auto& S : Schemes)
        if (S.Bits == bits)
            return S.Name;
    return "";
}

BOOL GetUserIdentity(WCHAR* user, DWORD userSize, WCHAR* domain, DWORD domainSize, int mode)
{
    RegistryKey Info(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo");
    // Both buffers are emptied first, since the tests below take an empty text to mean that
    // nothing was found.
    user[0] = 0;
    domain[0] = 0;
    Info.QueryString(u"UserName", userSize, user);
    if (user[0] == 0) {
        // GetUserNameW fails when its buffer is too small, so the name is read into a large one
        // and then cut to the caller's size.
        WCHAR Name[129] = {};
        DWORD Size = 129;
        if (GetUserNameW(Name, &Size))
            PutWide(user, userSize, Name);
    }
    switch (mode) {
    case 1:
        Info.QueryString(u"Domain", domainSize, domain);
        return domain[0] != 0;
    case 2:
    case 3: {
        // GetEnvironmentVariableW returns 0 both for a missing variable and for an empty one. Only
        // the last error tells them apart, so an old value must be cleared first.
        SetLastError(ERROR_SUCCESS);
        DWORD Length = GetEnvironmentVariableW(mode == 2 ? u"USERDOMAIN" : u"USERDNSDOMAIN", domain, domainSize);
        // For a buffer that is too small the call returns the size needed and leaves the contents
        // undefined. The domain is then emptied, but the mode still counts as found.
        if (Length >= domainSize)
            domain[0] = 0;
        return Length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    case 4: {
        LPBYTE Buffer = NULL;
        if (NetWkstaGetInfo(NULL, 100, &Buffer) == NO_ERROR) {
            // The group name lies in the buffer the network call allocated, so it is copied before
            // that buffer is freed.
            PutWide(domain, domainSize, ((WKSTA_INFO_100*)Buffer)->wki100_langroup);
            NetApiBufferFree(Buffer);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

HRESULT CredTarget_NewText(const std::u16string& text, LPWSTR* out)
{
    WCHAR* Block = NULL;
    if (!GlobalWide_Dup(-1, text.c_str(), &Block))
        return E_OUTOFMEMORY;
    *out = Block;
    return S_OK;
}

void CredTarget_CurrentIdentity(WCHAR* user, WCHAR* domain, DWORD size)
{
    for (int Mode = 1; Mode <= 4; Mode++)
        if (GetUserIdentity(user, size, domain, size, Mode) && domain[0] != 0)
            return;
}

HRESULT CredTarget_Read(LPCWSTR target, LPWSTR* domain, LPWSTR* user, BYTE** secret, DWORD* secretLength)
{
    if (target == NULL)
        return E_INVALIDARG;
    // All four are required for every kind of target, because the readers write through them
    // without further tests.
    if (domain == NULL || user == NULL || secret == NULL || secretLength == NULL)
        return E_POINTER;
    switch (KindOf(target)) {
    case TargetKind::Logon:
        return ReadLogon(domain, user, secret, secretLength);
    case TargetKind::Map:
        return ReadMap(target, domain, user, secret, secretLength);
    case TargetKind::Web:
        return ReadWeb(target, domain, user, secret, secretLength);
    default:
        return ReadFileTarget(target, domain, user, secret, secretLength);
    }
}

HRESULT CredTarget_Write(LPCWSTR target, LPCWSTR domain, LPCWSTR user, const BYTE* secret, DWORD secretLength)
{
    if (target == NULL || (secret == NULL && secretLength != 0))
        return E_INVALIDARG;
    switch (KindOf(target)) {
    case TargetKind::Logon:
        // Logon credentials can be read through this interface but not written.
        return E_NOTIMPL;
    case TargetKind::Map:
        return WriteMap(target, domain, user, secret, secretLength);
    case TargetKind::Web:
        return WriteWeb(target, domain, user, secret, secretLength);
    default:
        // The store takes the domain before the file name, the reverse of the order used here.
        return CredentialStore_WriteRecord(domain, target, user, secret, secretLength);
    }
}
