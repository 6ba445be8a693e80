// A drive letter connected the Windows way: plvmrxd with the driver module
// serves the emulated server's repository, the router loads PLVNP from the
// machine's provider order, and this program (as root) connects, reads,
// queries and removes X: through the WNet calls; plvmpr plays winlogon and
// a second program of the same user.
#include "providertest.h"

namespace {

TEST_F(ProviderTest, ADriveLetterConnectedThroughTheRouterReadsTheServersDocument)
{
    // The console's window, which hears of the provider's drives.
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"LumavaultDriveUI";
    ASSERT_NE(RegisterClassW(&Class), 0);
    HWND Console = CreateWindowExW(0, u"LumavaultDriveUI", u"Lumavault Drive", 0, 0, 0, 0, 0, NULL, NULL, NULL,
                                   nullptr);
    ASSERT_NE(Console, nullptr);

    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    EXPECT_EQ(Read(u"X:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    EXPECT_EQ(GetDriveTypeW(u"X:\\"), (UINT)DRIVE_REMOTE);
    WCHAR Target[128];
    ASSERT_NE(QueryDosDeviceW(u"X:", Target, 128), 0u);
    EXPECT_EQ(std::u16string(Target), u"\\Device\\PLVMRX\\;X:\\PLV@demo\\Home");
    auto Events = ConsoleEvents(Console);
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].first, (WPARAM)((16 << 16) + 4));
    EXPECT_NE(Events[0].second, 0);

    // The connection: a buffer one character short gives the exact length.
    const std::u16string Remote = u"\\\\PLV@demo\\Home";
    WCHAR Name[64];
    DWORD Length = (DWORD)Remote.size();
    EXPECT_EQ(WNetGetConnectionW(u"X:", Name, &Length), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Length, Remote.size() + 1);
    ASSERT_EQ(WNetGetConnectionW(u"x:", Name, &Length), 0u);
    EXPECT_EQ(std::u16string(Name), Remote);
    Length = 64;
    EXPECT_EQ(WNetGetConnectionW(u"Y:", Name, &Length), (DWORD)ERROR_NOT_CONNECTED);

    // One entry per call, then no more.
    HANDLE Enum;
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &Enum), 0u);
    alignas(8) BYTE Buffer[1024];
    DWORD Count = 1, Size = 40;
    EXPECT_EQ(WNetEnumResourceW(Enum, &Count, Buffer, &Size), (DWORD)ERROR_MORE_DATA);
    // The record, "X:", the remote name and the provider's name.
    EXPECT_EQ(Size, sizeof(NETRESOURCEW) + 6 + 2 * (Remote.size() + 1) + 48);
    Count = 4;
    Size = sizeof Buffer;
    ASSERT_EQ(WNetEnumResourceW(Enum, &Count, Buffer, &Size), 0u);
    ASSERT_EQ(Count, 1u);
    auto* R = (NETRESOURCEW*)Buffer;
    EXPECT_EQ(std::u16string(R->lpLocalName), u"X:");
    EXPECT_EQ(std::u16string(R->lpRemoteName), Remote);
    EXPECT_EQ(std::u16string(R->lpProvider), u"Pelam Lumavault Network");
    EXPECT_EQ(R->dwScope, (DWORD)RESOURCE_CONNECTED);
    Count = 4;
    EXPECT_EQ(WNetEnumResourceW(Enum, &Count, Buffer, &Size), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(WNetCloseEnum(Enum), 0u);

    // Universal and remote names of a path on the drive.
    const WCHAR* Path = u"X:\\Projects\\Harbour bridge\\Plan.txt";
    Size = 8;
    EXPECT_EQ(WNetGetUniversalNameW(Path, UNIVERSAL_NAME_INFO_LEVEL, Buffer, &Size), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Size, sizeof(UNIVERSAL_NAME_INFOW) + 2 * (Remote.size() + wcslen(Path) - 2 + 1));
    Size = sizeof Buffer;
    ASSERT_EQ(WNetGetUniversalNameW(Path, UNIVERSAL_NAME_INFO_LEVEL, Buffer, &Size), 0u);
    EXPECT_EQ(std::u16string(((UNIVERSAL_NAME_INFOW*)Buffer)->lpUniversalName),
              Remote + u"\\Projects\\Harbour bridge\\Plan.txt");
    Size = sizeof Buffer;
    ASSERT_EQ(WNetGetUniversalNameW(u"X:\\Projects", REMOTE_NAME_INFO_LEVEL, Buffer, &Size), 0u);
    auto* Info = (REMOTE_NAME_INFOW*)Buffer;
    EXPECT_EQ(std::u16string(Info->lpUniversalName), Remote + u"\\Projects");
    EXPECT_EQ(std::u16string(Info->lpConnectionName), Remote);
    EXPECT_EQ(std::u16string(Info->lpRemainingPath), u"\\Projects");

    // The user the connected map logs in as, by server and domain; a
    // buffer one character short gives the length needed.
    WCHAR User[16];
    Length = 16;
    ASSERT_EQ(WNetGetUserW(u"\\\\PLV@demo\\Lumavault", User, &Length), 0u);
    EXPECT_EQ(std::u16string(User), u"alice");
    Length = 5;
    EXPECT_EQ(WNetGetUserW(u"\\\\PLV@demo\\Lumavault", User, &Length), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Length, 6u);
    Length = 16;
    EXPECT_EQ(WNetGetUserW(u"\\\\PLV@other\\Lumavault", User, &Length), (DWORD)ERROR_NOT_CONNECTED);

    // Another program of the same user sees the drive.
    Run Other = Mpr({"get", "X:"});
    EXPECT_EQ(Other.Exit, 0) << Other.Out;
    EXPECT_EQ(Other.Out, "\\\\PLV@demo\\Home\n");
    Other = Mpr({"read", "X:\\Projects\\Harbour bridge\\Plan.txt"});
    EXPECT_EQ(Other.Out, PlanText);

    // The letter is taken now.
    EXPECT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), (DWORD)ERROR_ALREADY_ASSIGNED);

    // Removing the connection removes the letter.
    ASSERT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), 0u);
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);
    EXPECT_EQ(Read(u"X:\\Projects\\Harbour bridge\\Plan.txt"), "error 3");
    Length = 64;
    EXPECT_EQ(WNetGetConnectionW(u"X:", Name, &Length), (DWORD)ERROR_NOT_CONNECTED);
    Events = ConsoleEvents(Console);
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0], (std::pair<WPARAM, LPARAM>{(32 << 16) + 4, u'X'}));
    EXPECT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), (DWORD)ERROR_NOT_CONNECTED);
    DestroyWindow(Console);
}

// A connection without a device, as an application makes one before it
// opens the share's UNC paths: no letter is defined, the paths read, and
// cancelling the remote name removes it.
TEST_F(ProviderTest, AConnectionWithoutALetterServesTheSharesPaths)
{
    ASSERT_EQ(Connect(nullptr, u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    EXPECT_EQ(Read(u"\\\\PLV@demo\\Home\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);
    EXPECT_EQ(WNetCancelConnection2W(u"\\\\PLV@demo\\Home", 0, FALSE), 0u);
    EXPECT_EQ(WNetCancelConnection2W(u"\\\\PLV@demo\\Home", 0, FALSE), (DWORD)ERROR_NOT_CONNECTED);
}

TEST_F(ProviderTest, WhatTheProviderRefusesBeforeAnyLogon)
{
    // A letter some other definition holds.
    ASSERT_TRUE(DefineDosDeviceW(0, u"Q:", u"C:\\"));
    struct Case {
        const WCHAR* Local;
        const WCHAR* Remote;
        const WCHAR* Provider;
        DWORD Error;
    } Cases[] = {
        {u"Q:", u"\\\\PLV@demo\\Home", nullptr, ERROR_ALREADY_ASSIGNED},
        {u"R:", u"\\\\PLV@", nullptr, ERROR_BAD_NET_NAME},
        {u"R:", u"\\\\other\\Home", nullptr, ERROR_BAD_NET_NAME},
        {u"R:", u"\\\\PLV@demo\\Home", u"Another Network", ERROR_BAD_PROVIDER},
        {u"RR", u"\\\\PLV@demo\\Home", nullptr, ERROR_BAD_DEVICE},
        // The wrong password is the server's refusal.
        {u"R:", u"\\\\PLV@demo\\Home", u"pelam lumavault network", ERROR_LOGON_FAILURE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "case " << &C - Cases);
        EXPECT_EQ(Connect(C.Local, C.Remote, u"alice", C.Error == ERROR_LOGON_FAILURE ? u"wrong" : u"pw", C.Provider),
                  C.Error);
    }
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"R:", Target, 128), 0u);
}

// The provider's servers and a server's shares, as Explorer browses them
// (plvmpr prints each entry's name, display type, usage, provider and
// comment): the user's server list gives a server container, its map the
// connectable "Home" share; a share lists nothing.
TEST_F(ProviderTest, TheNetworkListsTheServerAndItsShares)
{
    std::string Url = ServerUrl();
    struct Case {
        std::vector<std::string> Args;
        std::string Out;
    } Cases[] = {
        {{"enum", "--global"}, "\\\\PLV@demo\t2\t2\tPelam Lumavault Network\t-\n"},
        {{"enum", "--global", "\\\\PLV@demo"},
         "\\\\PLV@demo\\Home\t3\t1\tPelam Lumavault Network\tContains top-level collections of Lumavault at " + Url +
             "\n"},
        {{"enum", "--global", "\\\\PLV@demo\\Home"}, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Args.back());
        Run Listed = Mpr(C.Args);
        EXPECT_EQ(Listed.Exit, 0) << Listed.Out;
        EXPECT_EQ(Listed.Out, C.Out);
    }
}

// The installation's first server map, which the driver's parameters name,
// joins the user's server list the first time a program of his connects,
// and its letter connects and reads as any other.
TEST_F(ProviderTest, TheInstallationsFirstMapJoinsTheUsersServerList)
{
    const char16_t* Parameters = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
    HKEY Key = Create(HKEY_LOCAL_MACHINE, Parameters);
    DWORD One = 1;
    EXPECT_EQ(RegSetValueExW(Key, u"MapFirstServer", 0, REG_DWORD, (const BYTE*)&One, 4), ERROR_SUCCESS);
    RegCloseKey(Key);
    // Without its final "/", which the list's address gets.
    std::string Url = ServerUrl();
    std::u16string Address(Url.begin(), Url.end() - 1);
    SetMachineText(Parameters, u"FirstMap.ServerAddress", Address);
    SetMachineText(Parameters, u"FirstMap.ServerName", u"office");
    SetMachineText(Parameters, u"FirstMap.UserName", u"alice");

    Run Added = Mpr({"add", "Y:", "\\\\PLV@office\\Home", "--user", "alice"}, "pw\n");
    ASSERT_EQ(Added.Exit, 0) << Added.Out;
    EXPECT_EQ(Read(u"Y:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    const char16_t* List = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers";
    // A value of the user's hive, as its bytes.
    auto Value = [](const char16_t* Path, const char16_t* Name) {
        HKEY Key;
        BYTE Data[512] = {};
        DWORD Size = sizeof Data - 2;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Path, 0, KEY_READ, &Key) != ERROR_SUCCESS)
            return std::string();
        LSTATUS Status = RegQueryValueExW(Key, Name, nullptr, nullptr, Data, &Size);
        RegCloseKey(Key);
        return Status == ERROR_SUCCESS ? std::string((const char*)Data, Size) : std::string();
    };
    auto Text = [&](const char16_t* Path, const char16_t* Name) {
        std::string Bytes = Value(Path, Name);
        std::u16string Chars((const char16_t*)Bytes.data(), Bytes.size() / 2);
        return Chars.substr(0, Chars.find(u'\0'));
    };
    DWORD Count = 0;
    std::string Bytes = Value(List, u"Count");
    ASSERT_EQ(Bytes.size(), 4u);
    memcpy(&Count, Bytes.data(), 4);
    EXPECT_EQ(Count, 2u);
    const char16_t* Entry = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server1";
    EXPECT_EQ(Text(Entry, u"ServerName"), u"office");
    EXPECT_EQ(Text(Entry, u"BaseURL"), Address + u"/");
    EXPECT_EQ(Text(Entry, u"UserName"), u"alice");
    EXPECT_EQ(Text(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0", u"ServerName"), u"demo");
    ASSERT_EQ(WNetCancelConnection2W(u"Y:", 0, FALSE), 0u);
}
}
