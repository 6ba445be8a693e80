// Accounts and the machine's domain (win32account.h) over the account
// database and the host name.
#include "win32account.h"

#include "win32int.h"

#include "fs/eventlogfile.h"

#include <pwd.h>
#include <unistd.h>

namespace {
std::u16string CurrentUser()
{
    WCHAR Name[256];
    DWORD Size = 256;
    return GetUserNameW(Name, &Size) ? std::u16string(Name) : std::u16string();
}

// An 8-byte head plus five 4-byte parts, 8 + 4 * 5 = 28; this must agree with the count in the
// second byte of Head, from which GetLengthSid works out the size.
constexpr DWORD SidBytes = 28;
// Builds the SID from the numeric user id alone, so the same user gets the same bytes each time:
// 12 fixed bytes, 12 zero bytes, then the id in the last four. ConvertSidToStringSidW turns the
// result for user id 1000 into S-1-5-21-0-0-0-1000.
void MakeSid(uint32_t Uid, unsigned char* Sid)
{
    const unsigned char Head[12] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    memset(Sid, 0, SidBytes);
    memcpy(Sid, Head, sizeof Head);
    memcpy(Sid + 24, &Uid, sizeof Uid);
}

template <typename C> BOOL CopyOut(const std::basic_string<C>& Text, C* Buffer, DWORD* Size, DWORD ShortError)
{
    // Size counts the terminator when the buffer is too short and leaves it out on success: a
    // 5-character text reports 6 on failure and 5 once copied. ShortError is a parameter because
    // the callers report a short buffer with different codes.
    DWORD Needed = (DWORD)Text.size() + 1;
    if (Buffer == nullptr || *Size < Needed) {
        *Size = Needed;
        return Win32_Fail(ShortError);
    }
    memcpy(Buffer, Text.c_str(), Needed * sizeof(C));
    *Size = Needed - 1;
    return TRUE;
}

// A heap block holding a record and the texts after it, freed as one.
LPWSTR Append(unsigned char*& At, const std::u16string& Text)
{
    LPWSTR Out = (LPWSTR)At;
    memcpy(Out, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    // At moves past the terminator, so the next Append starts right behind this text; the caller
    // must have sized the block for every text and its terminator.
    At += (Text.size() + 1) * sizeof(WCHAR);
    return Out;
}
}

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize)
{
    if (nSize == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    return CopyOut(plvfs::ComputerName(), lpBuffer, nSize, ERROR_BUFFER_OVERFLOW);
}

BOOL GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize)
{
    if (nSize == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (NameFormat != NameSamCompatible)
        return Win32_Fail(ERROR_NONE_MAPPED);
    std::u16string User = CurrentUser();
    if (User.empty())
        return Win32_Fail(ERROR_NONE_MAPPED);
    // CopyOut sets Size whether it copies or not, so *nSize is written back on failure as well and
    // tells the caller how much to allocate.
    DWORD Size = *nSize;
    BOOL Done = CopyOut(plvfs::ComputerName() + u"\\" + User, lpNameBuffer, &Size, ERROR_MORE_DATA);
    *nSize = Size;
    return Done;
}

BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse)
{
    (void)lpSystemName;
    if (lpAccountName == nullptr || cbSid == nullptr || cchReferencedDomainName == nullptr || peUse == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::u16string Name = lpAccountName, Domain = plvfs::ComputerName();
    size_t Slash = Name.find(u'\\');
    if (Slash != std::u16string::npos) {
        std::u16string Given = Name.substr(0, Slash);
        // The lengths are compared first because _wcsnicmp looks at Domain.size() units only:
        // without that, PC1\ann would pass on a machine named PC. Case is ignored, and a name with
        // no backslash skips this check.
        if (Given.size() != Domain.size() || _wcsnicmp(Given.c_str(), Domain.c_str(), Domain.size()) != 0)
            return Win32_Fail(ERROR_NONE_MAPPED);
        Name = Name.substr(Slash + 1);
    }
    passwd Entry;
    passwd* Found = nullptr;
    char Scratch[1024];
    std::string Narrow = Win32_Narrow(Name);
    // getpwnam_r returns 0 with Found null for an unknown name, so both have to be tested. Entry's
    // strings live in Scratch, and just pw_uid is used later.
    if (Narrow.empty() || getpwnam_r(Narrow.c_str(), &Entry, Scratch, sizeof Scratch, &Found) != 0 ||
        Found == nullptr)
        return Win32_Fail(ERROR_NONE_MAPPED);
    // Both buffers are checked before either is written, so one failed call reports both needed
    // sizes and leaves the buffers untouched.
    if (Sid == nullptr || *cbSid < SidBytes || ReferencedDomainName == nullptr ||
        *cchReferencedDomainName < Domain.size() + 1) {
        *cbSid = SidBytes;
        *cchReferencedDomainName = (DWORD)Domain.size() + 1;
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    MakeSid((uint32_t)Found->pw_uid, (unsigned char*)Sid);
    *cbSid = SidBytes;
    memcpy(ReferencedDomainName, Domain.c_str(), (Domain.size() + 1) * sizeof(WCHAR));
    *cchReferencedDomainName = (DWORD)Domain.size();
    *peUse = SidTypeUser;
    return TRUE;
}

DWORD GetLengthSid(PSID pSid)
{
    const unsigned char* Sid = (const unsigned char*)pSid;
    return Sid == nullptr ? 0 : 8 + 4 * (DWORD)Sid[1];
}

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid)
{
    const unsigned char* Bytes = (const unsigned char*)Sid;
    if (Bytes == nullptr || StringSid == nullptr || Bytes[0] != 1)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // The six authority bytes are stored high byte first, so 0, 0, 0, 0, 0, 5 becomes 5.
    unsigned long long Authority = 0;
    for (int i = 2; i < 8; i++)
        Authority = Authority << 8 | Bytes[i];
    std::string Text = "S-1-" + std::to_string(Authority);
    for (int i = 0; i < Bytes[1]; i++) {
        uint32_t Sub;
        memcpy(&Sub, Bytes + 8 + 4 * i, 4);
        Text += "-" + std::to_string(Sub);
    }
    // The caller owns the string and releases it with LocalFree.
    auto* Out = (WCHAR*)LocalAlloc(0, (Text.size() + 1) * sizeof(WCHAR));
    if (Out == nullptr)
        return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Text holds only ASCII, so widening byte by byte is enough; the <= copies the terminator as
    // well.
    for (size_t i = 0; i <= Text.size(); i++)
        Out[i] = (WCHAR)(unsigned char)Text.c_str()[i];
    *StringSid = Out;
    return TRUE;
}

NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle)
{
    (void)SystemName;
    (void)ObjectAttributes;
    (void)DesiredAccess;
    if (PolicyHandle == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Its address serves just as a non-null handle shared by every caller, so LsaClose has nothing
    // to release.
    static int Policy;
    *PolicyHandle = &Policy;
    return STATUS_SUCCESS;
}

NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE PolicyHandle, POLICY_INFORMATION_CLASS InformationClass, PVOID* Buffer)
{
    if (PolicyHandle == nullptr || Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (InformationClass != PolicyPrimaryDomainInformation)
        return STATUS_NOT_IMPLEMENTED;
    std::u16string Name = u"WORKGROUP";
    // One calloc holds the struct and the text behind it, so the single free in LsaFreeMemory
    // releases both.
    auto* Block = (unsigned char*)calloc(1, sizeof(POLICY_PRIMARY_DOMAIN_INFO) + (Name.size() + 1) * 2);
    if (Block == nullptr)
        return STATUS_NO_MEMORY;
    auto* Info = (POLICY_PRIMARY_DOMAIN_INFO*)Block;
    unsigned char* At = Block + sizeof *Info;
    Info->Name.Buffer = Append(At, Name);
    // These lengths are in bytes: 9 characters give Length 18 without the terminator and
    // MaximumLength 20 with it.
    Info->Name.Length = (USHORT)(Name.size() * 2);
    Info->Name.MaximumLength = (USHORT)(Name.size() * 2 + 2);
    Info->Sid = nullptr;
    *Buffer = Info;
    return STATUS_SUCCESS;
}

NTSTATUS LsaFreeMemory(PVOID Buffer)
{
    free(Buffer);
    return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE ObjectHandle) { return ObjectHandle == nullptr ? STATUS_INVALID_HANDLE : STATUS_SUCCESS; }

ULONG LsaNtStatusToWinError(NTSTATUS Status)
{
    switch (Status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    // Statuses other than those listed all become this one code, so a new status returned here
    // needs its own case.
    default: return ERROR_MR_MID_NOT_FOUND;
    }
}

NET_API_STATUS NetWkstaGetInfo(LPWSTR servername, DWORD level, LPBYTE* bufptr)
{
    (void)servername;
    if (bufptr == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (level != 100)
        return 124;    // ERROR_INVALID_LEVEL
    std::u16string Computer = plvfs::ComputerName(), Group = u"WORKGROUP";
    // The 2 makes room for the terminators of both texts; Append checks no bounds, so a further
    // text needs its own share here.
    auto* Block = (unsigned char*)calloc(1, sizeof(WKSTA_INFO_100) + (Computer.size() + Group.size() + 2) * 2);
    if (Block == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* Info = (WKSTA_INFO_100*)Block;
    unsigned char* At = Block + sizeof *Info;
    Info->wki100_platform_id = 500;
    Info->wki100_computername = Append(At, Computer);
    Info->wki100_langroup = Append(At, Group);
    Info->wki100_ver_major = 10;
    Info->wki100_ver_minor = 0;
    *bufptr = Block;
    return NO_ERROR;
}

NET_API_STATUS NetApiBufferFree(LPVOID Buffer)
{
    free(Buffer);
    return NO_ERROR;
}

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation)
{
    if (lpVersionInformation == nullptr || lpVersionInformation->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW))
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    DWORD Version = GetVersion();
    lpVersionInformation->dwMajorVersion = Version & 0xFF;
    lpVersionInformation->dwMinorVersion = (Version >> 8) & 0xFF;
    lpVersionInformation->dwBuildNumber = Version >> 16;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    lpVersionInformation->szCSDVersion[0] = 0;
    return TRUE;
}
