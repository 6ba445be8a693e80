// The small services the network provider calls: accounts and the
// machine's domain, host lookup, the user's proxy setting, the installer's
// recorder and the shell's.
#include "shell/shell.h"
#include "win32/msi.h"
#include "win32/win32.h"
#include "win32/win32account.h"
#include "winhttp/winhttp.h"
#include "winsock/winsock.h"

#include "testing/plvtest.h"

#include <fstream>
#include <string>

#include <unistd.h>

namespace {
// Exercises a handful of system calls against the machine and a test root that the base fixture
// sets up. Own and Computer supply the real account and machine names, from which the tests build
// what they expect, so nothing depends on who runs them. SetUserValue writes the registry values
// that the proxy query reads, and a hosts file in the root feeds the host lookup. The installer
// and shell calls leave records, which the last test reads back.
class ServicesTest : public PlvRootTest {
protected:
    static std::u16string Own()
    {
        WCHAR Name[64];
        DWORD Size = 64;
        EXPECT_TRUE(GetUserNameW(Name, &Size));
        return Name;
    }
    static std::u16string Computer()
    {
        WCHAR Name[32];
        DWORD Size = 32;
        EXPECT_TRUE(GetComputerNameW(Name, &Size));
        return Name;
    }
    // Writes one value under the user's Internet Settings key, which is created when missing and
    // otherwise opened, so values from earlier calls stay. Size is in bytes, and for a string it
    // includes the zero: a proxy text of 15 characters takes (15 + 1) * 2 = 32.
    static void SetUserValue(LPCWSTR Name, DWORD Type, const void* Data, DWORD Size)
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                  0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &Key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Key, Name, 0, Type, (const BYTE*)Data, Size), ERROR_SUCCESS);
        RegCloseKey(Key);
    }
};

TEST_F(ServicesTest, TheAccountIsLocalAndTheMachineJoinedToNoDomain)
{
    std::u16string Sam = Computer() + u"\\" + Own();
    WCHAR Name[128];
    // Too small on purpose. The failed call reports the size needed with the zero, the successful
    // one the length without it, so the two expectations differ by 1.
    ULONG Size = 3;
    EXPECT_FALSE(GetUserNameExW(NameSamCompatible, Name, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Size, Sam.size() + 1);
    Size = 128;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, Name, &Size));
    EXPECT_EQ(std::u16string(Name), Sam);
    EXPECT_EQ(Size, Sam.size());
    EXPECT_FALSE(GetUserNameExW(NameFullyQualifiedDN, Name, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NONE_MAPPED);

    // The bare name and the one with the computer in front must lead to the same account.
    for (const std::u16string& Account : {Own(), Sam}) {
        unsigned char Sid[64];
        WCHAR Domain[32];
        // The usual two calls: 4 bytes can't hold the SID, so the first call fails and sets
        // SidSize to 28, which the second call then uses as its capacity.
        DWORD SidSize = 4, DomainSize = 32;
        SID_NAME_USE Use;
        EXPECT_FALSE(LookupAccountNameW(nullptr, Account.c_str(), Sid, &SidSize, Domain, &DomainSize, &Use));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
        ASSERT_EQ(SidSize, 28u);
        ASSERT_TRUE(LookupAccountNameW(nullptr, Account.c_str(), Sid, &SidSize, Domain, &DomainSize, &Use));
        EXPECT_EQ(std::u16string(Domain), Computer());
        EXPECT_EQ(Use, SidTypeUser);
        EXPECT_EQ(GetLengthSid(Sid), 28u);
        // S-1-5-21-0-0-0-<uid>.
        uint32_t Rid;
        // The SID has 8 bytes of header and five parts of 4 bytes, 28 in all: 21 at offset 8,
        // three zeros, and the user id at 24. Copied with memcpy because a byte array needn't be
        // aligned for a uint32_t.
        memcpy(&Rid, Sid + 24, 4);
        EXPECT_EQ(Sid[8], 21);
        EXPECT_EQ(Rid, (uint32_t)getuid());
    }
    unsigned char Sid[64];
    WCHAR Domain[32];
    DWORD SidSize = 64, DomainSize = 32;
    SID_NAME_USE Use;
    // The part before the backslash must be this computer; with another one the account is not
    // mapped, whatever name follows.
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"OTHERPC\\root", Sid, &SidSize, Domain, &DomainSize, &Use));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NONE_MAPPED);
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"no-such-user-here", Sid, &SidSize, Domain, &DomainSize, &Use));

    LSA_HANDLE Policy;
    LSA_OBJECT_ATTRIBUTES Attributes{};
    ASSERT_EQ(LsaOpenPolicy(nullptr, &Attributes, POLICY_VIEW_LOCAL_INFORMATION, &Policy), STATUS_SUCCESS);
    PVOID Info = nullptr;
    ASSERT_EQ(LsaQueryInformationPolicy(Policy, PolicyPrimaryDomainInformation, &Info), STATUS_SUCCESS);
    auto* Primary = (POLICY_PRIMARY_DOMAIN_INFO*)Info;
    // A null SID is how the policy says that the machine is in no domain; the name is then that of
    // the workgroup. Its Length is in bytes, hence the division by 2.
    EXPECT_EQ(Primary->Sid, nullptr);
    EXPECT_EQ(std::u16string(Primary->Name.Buffer, Primary->Name.Length / 2), u"WORKGROUP");
    LsaFreeMemory(Info);
    LsaClose(Policy);
    LPBYTE Buffer = nullptr;
    ASSERT_EQ(NetWkstaGetInfo(nullptr, 100, &Buffer), 0u);
    EXPECT_EQ(std::u16string(((WKSTA_INFO_100*)Buffer)->wki100_langroup), u"WORKGROUP");
    EXPECT_EQ(std::u16string(((WKSTA_INFO_100*)Buffer)->wki100_computername), Computer());
    NetApiBufferFree(Buffer);

    OSVERSIONINFOW Version{};
    // Has to be set before the call, which tells from it which structure the caller passed.
    Version.dwOSVersionInfoSize = sizeof Version;
    ASSERT_TRUE(GetVersionExW(&Version));
    EXPECT_EQ(Version.dwMajorVersion, 10u);
    EXPECT_EQ(Version.dwBuildNumber, 19045u);
    EXPECT_EQ(Version.dwPlatformId, (DWORD)VER_PLATFORM_WIN32_NT);
}

TEST_F(ServicesTest, HostsOfTheRootComeFirst)
{
    WSADATA Data;
    // Asked before WSAStartup on purpose: the lookup must fail for want of a start, even for a
    // name that is found later.
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &Data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &Data), 0);
    EXPECT_EQ(Data.wVersion, MAKEWORD(1, 1));
    // A comment, an address with two names, and a line without an address that has to be skipped.
    // The cases also look up a name in other letter case and localhost, which this file doesn't
    // list.
    std::ofstream(Root() + "/hosts") << "# test hosts\n127.0.0.2 demo portal.example.test\nbad line\n";
    struct Case {
        const char* Name;
        const char* Address;    // nullptr: not found
    } Cases[] = {{"demo", "127.0.0.2"}, {"PORTAL.example.test", "127.0.0.2"}, {"localhost", "127.0.0.1"},
                 {"no-such-host.invalid", nullptr}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        hostent* H = gethostbyname(C.Name);
        if (C.Address == nullptr) {
            EXPECT_EQ(H, nullptr);
            EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
            continue;
        }
        ASSERT_NE(H, nullptr);
        EXPECT_EQ(H->h_addrtype, AF_INET);
        ASSERT_NE(H->h_addr_list[0], nullptr);
        // The address is in network order, so its bytes are already in the order in which they are
        // written: 127, 0, 0, 2.
        const unsigned char* A = (const unsigned char*)H->h_addr_list[0];
        EXPECT_EQ(std::to_string(A[0]) + "." + std::to_string(A[1]) + "." + std::to_string(A[2]) + "." +
                      std::to_string(A[3]),
                  C.Address);
    }
    // Only the accepted WSAStartup counts; the one refused for version 1.0 doesn't. One cleanup
    // therefore succeeds and the second has nothing left to end.
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), -1);
}

TEST_F(ServicesTest, TheUsersProxySetting)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG Config;
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&Config));
    EXPECT_EQ(Config.lpszProxy, nullptr);
    const std::u16string Proxy = u"proxy.test:3128", Bypass = u"<local>;*.corp";
    SetUserValue(u"ProxyServer", REG_SZ, Proxy.c_str(), (DWORD)(Proxy.size() + 1) * 2);
    SetUserValue(u"ProxyOverride", REG_SZ, Bypass.c_str(), (DWORD)(Bypass.size() + 1) * 2);
    // Written but not enabled.
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&Config));
    EXPECT_EQ(Config.lpszProxy, nullptr);
    // Server and exceptions are stored by now, but are reported only once this switch is 1.
    DWORD On = 1;
    SetUserValue(u"ProxyEnable", REG_DWORD, &On, 4);
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&Config));
    ASSERT_NE(Config.lpszProxy, nullptr);
    EXPECT_EQ(std::u16string(Config.lpszProxy), Proxy);
    EXPECT_EQ(std::u16string(Config.lpszProxyBypass), Bypass);
    EXPECT_EQ(Config.lpszAutoConfigUrl, nullptr);
    // The strings were allocated for the caller, who frees them with GlobalFree.
    GlobalFree(Config.lpszProxy);
    GlobalFree(Config.lpszProxyBypass);
}

TEST_F(ServicesTest, TheInstallersAndTheShellsRecorders)
{
    MSIHANDLE Session = MsiTest_OpenSession({{u"TRACKPROVORDEROPTIONS", u"15"}});
    WCHAR Value[8];
    DWORD Length = 8;
    ASSERT_EQ(MsiGetPropertyW(Session, u"TRACKPROVORDEROPTIONS", Value, &Length), 0u);
    EXPECT_EQ(std::u16string(Value), u"15");
    EXPECT_EQ(Length, 2u);
    // Length goes in as room including the zero and comes out without it. "15" needs 3 places, so
    // 2 are too few, though 2 is the length reported above.
    Length = 2;
    EXPECT_EQ(MsiGetPropertyW(Session, u"TRACKPROVORDEROPTIONS", Value, &Length), (UINT)ERROR_MORE_DATA);
    Length = 8;
    // A property that was never set is no error: the call succeeds with an empty text.
    ASSERT_EQ(MsiGetPropertyW(Session, u"Missing", Value, &Length), 0u);
    EXPECT_EQ(std::u16string(Value), u"");
    EXPECT_EQ(MsiGetPropertyW(0, u"X", Value, &Length), (UINT)ERROR_INVALID_HANDLE);
    // A record of 0 fields still has field 0, which takes the line of text; field 1 is out of
    // range.
    MSIHANDLE Record = MsiCreateRecord(0);
    ASSERT_EQ(MsiRecordSetStringW(Record, 0, u"a line"), 0u);
    EXPECT_EQ(MsiRecordSetStringW(Record, 1, u"no field"), (UINT)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiProcessMessage(Session, INSTALLMESSAGE_INFO, Record), 1);
    // A record is not a session, so this returns -1 and leaves no message; the count of 1 below
    // confirms it. The list is read after the record is closed, so the session keeps the text
    // itself.
    EXPECT_EQ(MsiProcessMessage(Record, INSTALLMESSAGE_INFO, Record), -1);
    MsiCloseHandle(Record);
    auto Messages = MsiTest_Messages(Session);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].first, INSTALLMESSAGE_INFO);
    EXPECT_EQ(Messages[0].second, u"a line");

    SHChangeNotify(SHCNE_NETSHARE, SHCNF_PATHW, u"\\\\PLV@srv\\Collection-12", nullptr);
    // One line per notification, split by tabs: the event (SHCNE_NETSHARE, 512), the flags
    // (SHCNF_PATHW, 5), the first path, and the second, which is empty for nullptr.
    EXPECT_EQ(ShellTest_Changes(), std::vector<std::string>{"512\t5\t\\\\PLV@srv\\Collection-12\t"});
    WCHAR Path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, Path), S_OK);
    EXPECT_EQ(std::u16string(Path), u"C:\\Users\\" + Own() + u"\\AppData\\Local");
}
}
