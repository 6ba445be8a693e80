// The SiteMinder credentials of the external login: the access data finds
// the ones stored for the front end's host before the network provider
// logs in, and keeps the ones the login used for the next time; a user
// given without a domain belongs to the machine's domain.
#include "gateway/http/accessdata.h"

#include "gateway/auth/authsession.h"
#include "gateway/auth/credsources.h"

#include "netapi/lmaccess.h"
#include "support/regkey.h"
#include "win32/win32account.h"

namespace {

// The HRESULT form of Win32 error 1168, element not found. GetSmCredentials takes only this
// failure as "nothing stored".
constexpr HRESULT NotFound = (HRESULT)0x80070490;
constexpr size_t MappedUserChars = 40;
constexpr size_t DomainChars = 80;
const WCHAR AccountMapsKey[] = u"LvOstra\\User\\AccountMaps";

// Takes NULL as empty text; any other text must end in a zero.
std::u16string Cut(const WCHAR* text, size_t chars)
{
    std::u16string Out = text != NULL ? text : u"";
    return Out.substr(0, chars);
}

// The primary domain of the local security policy, read only when the
// workstation's information can be.
std::u16string PolicyDomain()
{
    LPBYTE Workstation = NULL;
    if (NetWkstaGetInfo(NULL, 100, &Workstation) != 0)
        return u"";
    NetApiBufferFree(Workstation);
    std::u16string Name;
    LSA_HANDLE Policy;
    LSA_OBJECT_ATTRIBUTES Attributes = {};
    if (LsaOpenPolicy(NULL, &Attributes, POLICY_VIEW_LOCAL_INFORMATION, &Policy) != STATUS_SUCCESS)
        return Name;
    PVOID Info = NULL;
    if (LsaQueryInformationPolicy(Policy, PolicyPrimaryDomainInformation, &Info) == STATUS_SUCCESS) {
        auto* Primary = (POLICY_PRIMARY_DOMAIN_INFO*)Info;
        // Length counts bytes and the buffer need not end in a zero, so a Length of 10 yields 5
        // characters.
        if (Primary->Name.Buffer != NULL)
            Name.assign(Primary->Name.Buffer, Primary->Name.Length / sizeof(WCHAR));
        LsaFreeMemory(Info);
    }
    LsaClose(Policy);
    return Name;
}

std::u16string AccountsDomain()
{
    LPBYTE Buffer = NULL;
    if (NetUserModalsGet(NULL, 2, &Buffer) != 0)
        return u"";
    // The name lies inside the buffer, so it is copied out before the buffer is freed.
    std::u16string Name = Cut(((USER_MODALS_INFO_2*)Buffer)->usrmod2_domain_name, DomainChars);
    NetApiBufferFree(Buffer);
    return Name;
}

std::u16string EnvironmentDomain(const WCHAR* name)
{
    WCHAR Value[DomainChars + 1] = {};
    DWORD Length = GetEnvironmentVariableW(name, Value, DomainChars + 1);
    // A missing variable returns 0, and one that does not fit returns the size it needs. With 81
    // places, an 80-character value is taken, while one of 81 characters returns 82 and is dropped
    // rather than cut.
    return Length == 0 || Length > DomainChars ? u"" : std::u16string(Value, Length);
}

std::u16string LanGroup()
{
    LPBYTE Buffer = NULL;
    if (NetWkstaGetInfo(NULL, 100, &Buffer) != 0)
        return u"";
    std::u16string Name = Cut(((WKSTA_INFO_100*)Buffer)->wki100_langroup, DomainChars);
    NetApiBufferFree(Buffer);
    return Name;
}

// The first of the machine's domain names that gives one.
std::u16string MachineDomain()
{
    std::u16string Name = PolicyDomain();
    if (Name.empty())
        Name = AccountsDomain();
    if (Name.empty())
        Name = EnvironmentDomain(u"USERDOMAIN");
    if (Name.empty())
        Name = EnvironmentDomain(u"USERDNSDOMAIN");
    if (Name.empty())
        Name = LanGroup();
    // PolicyDomain is the one source that does not limit its own result.
    return Name.substr(0, DomainChars);
}

}  // namespace

// When hostName occurs anywhere in the proxy's address, it is taken to name the proxy, and the
// host of serverAddress is used instead. For example, "gate" matches "gate:8080". Reading and
// storing both use this name, so a change here loses sight of credentials stored earlier.
std::u16string CLVAccessData::SmHostName() const
{
    if (!hostName.empty() && proxyAddress.find(hostName) != std::u16string::npos)
        return HostPart(serverAddress);
    return hostName;
}

// Looks for a full stored credential first and falls back to the user name mapped to the host,
// without a password. S_OK therefore does not promise that a user or password was found.
HRESULT CLVAccessData::GetSmCredentials()
{
    WipeString(webUserName);
    WipeString(webPassword);
    webUserName.clear();
    webPassword.clear();
    std::u16string Host = SmHostName(), Target, Realm;
    HRESULT Result = FindStoredWebCredential(Host, webDomain, AuthKind_External, webUserName, webPassword, Target, Realm);
    if (Result == S_OK) {
        webRealm = Realm;
        return S_OK;
    }
    // Only a missing entry leads to the fallback; other failures go back to the caller.
    if (Result != NotFound)
        return Result;
    // Zeroed, so a query that writes nothing yields an empty user name.
    WCHAR Mapped[257] = {};
    LVClientRegistryKey(AccountMapsKey).QueryString(Host.c_str(), 257, Mapped);
    webUserName = Cut(Mapped, MappedUserChars);
    return S_OK;
}

// "SALES\anna" gives domain SALES, name anna and realm SALES. Plain "anna" gives the machine's
// domain, name anna and realm "*".
void CLVAccessData::StoreSmCredentials(const std::u16string& user, const std::u16string& password)
{
    size_t Slash = user.find(u'\\');
    std::u16string Domain = Slash != std::u16string::npos ? user.substr(0, Slash) : MachineDomain();
    std::u16string Name = Slash != std::u16string::npos ? user.substr(Slash + 1) : user;
    std::u16string Realm = Slash != std::u16string::npos ? Domain : u"*";
    std::u16string Host = SmHostName();
    // An empty password skips only the stored credential; the kind, the web-logon credential and
    // the account map are still written.
    if (!password.empty()) {
        CredPromptBlock Block = {};
        std::u16string Target;
        MakeRealmKey(AuthKind_External, Target, Host);
        CopyWide(Block.Target, 128, Target);
        CopyWide(Block.Realm, 40, Realm);
        // The stored credential keeps the user as given, domain prefix included, while the calls
        // further down get the bare name.
        CopyWide(Block.User, 80, user);
        CopyWide(Block.Password, 40, password);
        WriteStoredWebCredential(Block, LogonModeIsEnterprise());
        // The block holds the password in plain text on the stack.
        WipeText(&Block, sizeof Block);
    }
    // Bits 8 to 11 hold the authentication kind. They are cleared first, since or-ing over an old
    // kind would mix the two.
    flags = (flags & ~(0xFu << 8)) | ((DWORD)AuthKind_External << 8);
    // The bound server map keeps them as its web-logon credential too.
    WriteWebCredentials(Name.c_str(), password.c_str(), Domain.c_str(), Realm.c_str());
    LVClientRegistryKey(AccountMapsKey).SetString(Name.c_str(), Host.c_str());
}
