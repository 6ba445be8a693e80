/*
 * Runs the WNet calls against two small provider libraries, TestA and TestB, that are entered in
 * the registry as network services. A test writes the provider order first and only then calls the
 * router, because the router reads the order once and keeps it. The providers hold the connections
 * themselves, so what one call adds, later calls look up, list or cancel through the router. The
 * tests check which provider answers, in what order providers are asked, and which error comes
 * back when none does.
 */
#include "mpr/mpr.h"

#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {
class RouterTest : public PlvRootTest {
protected:
    // The ASSERT macros return from this helper only, so a failed write is reported but the
    // calling test runs on.
    static void SetText(const std::u16string& Path, LPCWSTR Name, const std::u16string& Text)
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &Key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: a text of 11 characters is stored as
        // 24 bytes.
        ASSERT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    // The order, and the two test providers installed as services TestA
    // and TestB (and one whose library is missing).
    void Install(const std::u16string& Order)
    {
        // Both services are written whatever Order says; only those that Order lists get loaded.
        for (const char16_t* Tag : {u"A", u"B"}) {
            std::u16string Key = u"System\\CurrentControlSet\\Services\\Test" + std::u16string(Tag) +
                                 u"\\NetworkProvider";
            SetText(Key, u"ProviderPath", u"C:\\Windows\\System32\\MprTest" + std::u16string(Tag) + u".dll");
            SetText(Key, u"Name", u"Test Network " + std::u16string(Tag));
        }
        SetText(u"System\\CurrentControlSet\\Services\\Gone\\NetworkProvider", u"ProviderPath",
                u"C:\\Windows\\System32\\Gone.dll");
        SetText(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", Order);
    }
    static DWORD Add(LPCWSTR Local, LPCWSTR Remote, LPCWSTR Provider = nullptr, LPCWSTR User = nullptr)
    {
        // Zeroed, so that a Provider left out stays null and the router asks everyone in turn.
        NETRESOURCEW R{};
        R.dwType = RESOURCETYPE_DISK;
        R.lpLocalName = (LPWSTR)Local;
        R.lpRemoteName = (LPWSTR)Remote;
        R.lpProvider = (LPWSTR)Provider;
        return WNetAddConnection2W(&R, nullptr, User, 0);
    }
    // Gives empty text on failure, so a test that cares about the reason has to pass Error.
    static std::u16string Connection(LPCWSTR Local, DWORD* Error = nullptr)
    {
        WCHAR Remote[64];
        DWORD Length = 64;
        DWORD E = WNetGetConnectionW(Local, Remote, &Length);
        if (Error != nullptr)
            *Error = E;
        return E == 0 ? std::u16string(Remote) : std::u16string();
    }
};

TEST_F(RouterTest, ConnectionsGoToTheProviderThatTakesTheName)
{
    // Gone stands first to show that a library that fails to load is skipped and does not end the
    // reading of the order.
    Install(u"Gone,TestA,TestB");
    struct Case {
        const WCHAR* Local;
        const WCHAR* Remote;
        const WCHAR* Provider;
        const WCHAR* User;
        DWORD Error;
    } Cases[] = {
        {u"X:", u"\\\\A\\share", nullptr, nullptr, 0},
        {u"Y:", u"\\\\B\\share", nullptr, nullptr, 0},
        // A provider's own refusal ends the search.
        {u"W:", u"\\\\A\\share", nullptr, u"refused", ERROR_LOGON_FAILURE},
        {u"V:", u"\\\\C\\share", nullptr, nullptr, ERROR_BAD_NET_NAME},
        // A named provider is the only one asked; its name ignores case.
        {u"U:", u"\\\\B\\share", u"test network b", nullptr, 0},
        {u"T:", u"\\\\B\\share", u"Test Network A", nullptr, ERROR_BAD_NET_NAME},
        {u"S:", u"\\\\A\\share", u"No Such Network", nullptr, ERROR_BAD_PROVIDER},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "drive " << (char)C.Local[0]);
        EXPECT_EQ(Add(C.Local, C.Remote, C.Provider, C.User), C.Error);
    }
    // The connections are kept by local name, so Y: and U: can both lead to the same share.
    EXPECT_EQ(Connection(u"X:"), u"\\\\A\\share");
    EXPECT_EQ(Connection(u"Y:"), u"\\\\B\\share");
    EXPECT_EQ(Connection(u"U:"), u"\\\\B\\share");
    DWORD Error;
    // The refused attempt must not have left a connection behind.
    EXPECT_EQ(Connection(u"W:", &Error), u"");
    EXPECT_EQ(Error, (DWORD)ERROR_NOT_CONNECTED);
    WCHAR Short[4];
    DWORD Length = 4;
    EXPECT_EQ(WNetGetConnectionW(u"X:", Short, &Length), (DWORD)ERROR_MORE_DATA);
    // The 9 characters of \\A\share and the terminator, as counted by the provider and handed
    // through by the router.
    EXPECT_EQ(Length, 10u);

    WCHAR User[32];
    Length = 32;
    // TestA is asked first and does not own the name, so the answer has to come from TestB.
    ASSERT_EQ(WNetGetUserW(u"\\\\B\\share", User, &Length), 0u);
    EXPECT_EQ(std::u16string(User), u"user-B");

    EXPECT_EQ(WNetCancelConnection2W(u"Y:", 0, FALSE), 0u);
    EXPECT_EQ(WNetCancelConnection2W(u"Y:", 0, FALSE), (DWORD)ERROR_NOT_CONNECTED);
    EXPECT_EQ(Connection(u"Y:", &Error), u"");
    EXPECT_EQ(Error, (DWORD)ERROR_NOT_CONNECTED);
}

TEST_F(RouterTest, TheOrderDecidesWhoIsAskedFirst)
{
    // Every provider is told of a logon, in the order; each writes it down.
    for (const char16_t* Order : {u"TestA,TestB", u"TestB,TestA"}) {
        // In "TestA,TestB" the tags stand at index 4 and index 10, which is also where the
        // expected lines below take them from.
        SCOPED_TRACE(testing::Message() << (char)Order[4]);
        // The router would keep the first order, and the logon file is appended to, so each order
        // starts from a newly set up fixture.
        PlvRootTest::TearDown();
        PlvRootTest::SetUp();
        Install(Order);
        std::u16string Name = u"someone";
        MSV1_0_INTERACTIVE_LOGON Logon{};
        Logon.MessageType = MsV1_0InteractiveLogon;
        Logon.UserName.Buffer = Name.data();
        // These lengths are in bytes and leave out the terminator: 14 for "someone".
        Logon.UserName.Length = Logon.UserName.MaximumLength = (USHORT)(Name.size() * 2);
        LUID Id{};
        EXPECT_EQ(WNetLogonNotify(&Id, u"MSV1_0:Interactive", &Logon, nullptr, nullptr, (LPWSTR)u"WinSta0", nullptr),
                  0u);
        std::ifstream In(Root() + "/logons");
        std::string First, Second, Line;
        std::getline(In, First);
        std::getline(In, Second);
        EXPECT_EQ(First, std::string(1, (char)Order[4]) + " someone");
        EXPECT_EQ(Second, std::string(1, (char)Order[10]) + " someone");
    }
}

TEST_F(RouterTest, EnumerationWalksEveryProviderInTurn)
{
    Install(u"TestA,TestB");
    ASSERT_EQ(Add(u"X:", u"\\\\A\\one"), 0u);
    ASSERT_EQ(Add(u"Y:", u"\\\\B\\two"), 0u);
    HANDLE Enum;
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &Enum), 0u);
    std::vector<std::u16string> Seen;
    // A NETRESOURCEW with its pointers is laid over these bytes, hence the alignment.
    alignas(8) unsigned char Buffer[256];
    for (;;) {
        // Set anew each round, as the call writes to both.
        DWORD Count = 1, Size = sizeof Buffer;
        DWORD Error = WNetEnumResourceW(Enum, &Count, Buffer, &Size);
        if (Error == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(Error, 0u);
        ASSERT_EQ(Count, 1u);
        auto* R = (NETRESOURCEW*)Buffer;
        // The strings lie inside Buffer and the next call overwrites them, so they are copied now.
        Seen.push_back(std::u16string(R->lpLocalName) + u"=" + R->lpRemoteName);
    }
    EXPECT_EQ(Seen, (std::vector<std::u16string>{u"X:=\\\\A\\one", u"Y:=\\\\B\\two"}));
    EXPECT_EQ(WNetCloseEnum(Enum), 0u);
    // A buffer too small for the next entry keeps it for the next call.
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &Enum), 0u);
    // Too small even for the NETRESOURCEW itself, before its strings.
    DWORD Count = 1, Size = 8;
    EXPECT_EQ(WNetEnumResourceW(Enum, &Count, Buffer, &Size), (DWORD)ERROR_MORE_DATA);
    EXPECT_GT(Size, 8u);
    EXPECT_EQ(WNetCloseEnum(Enum), 0u);
    EXPECT_EQ(WNetCloseEnum(Enum), (DWORD)ERROR_INVALID_HANDLE);
    // No provider enumerates servers: nothing to open.
    EXPECT_NE(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &Enum), 0u);
    // 7 is none of the scopes the router accepts, so it answers without asking a provider.
    EXPECT_EQ(WNetOpenEnumW(7, RESOURCETYPE_ANY, 0, nullptr, &Enum), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(RouterTest, NoOrderNoNetwork)
{
    // Nothing is installed here, so the provider list is empty. Adding reports that as no network,
    // while a lookup just finds no connection.
    EXPECT_EQ(Add(u"X:", u"\\\\A\\share"), (DWORD)ERROR_NO_NETWORK);
    DWORD Error;
    EXPECT_EQ(Connection(u"X:", &Error), u"");
    EXPECT_EQ(Error, (DWORD)ERROR_NOT_CONNECTED);
    // Without a name the user is the caller.
    WCHAR User[64], Own[64];
    DWORD Length = 64, OwnLength = 64;
    ASSERT_EQ(WNetGetUserW(nullptr, User, &Length), 0u);
    ASSERT_TRUE(GetUserNameW(Own, &OwnLength));
    EXPECT_EQ(std::u16string(User), std::u16string(Own));
}
}
