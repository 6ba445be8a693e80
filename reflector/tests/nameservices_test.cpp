// The host's names: status names, the line about a request, built-in and
// custom class names (the server's class list a double, the driver's class
// numbers from a control device of the test's own), and the drive letter
// of a server through a network provider of the test's.
#include "reflector/k2udriver.h"
#include "reflector/k2uwindow.h"

#include "mpr/mpr.h"
#include "support/comptr.h"
#include "support/tests/classlistdouble.h"
#include "testing/ctldevice.h"
#include "testing/plvtest.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The control code that Asked expects on each call the host makes to the test's device.
constexpr ULONG ClassNumberCode = 0x14257C;

// Each test gets a host of its own, made after the root is set up and dropped before the root is
// torn down, so it never outlives what it runs on.
class NameServicesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Host = std::make_unique<k2uWindow>();
    }
    void TearDown() override
    {
        Host.reset();
        PlvRootTest::TearDown();
    }
    std::unique_ptr<k2uWindow> Host;
};

TEST_F(NameServicesTest, StatusesHaveTheirNamesAndOthersTheirNumber)
{
    // Two statuses may share one name, as the first two rows do. A status without a name, 0
    // included, is written as eight upper-case hex digits.
    struct Case {
        ULONG Status;
        const WCHAR* Name;
    } Cases[] = {
        {0x102, u"IO_TIMEOUT"},
        {0xC00000B5, u"IO_TIMEOUT"},
        {0x4000000F, u"RECEIVE_PARTIAL"},
        {0xC000006D, u"AUTH_FAILURE_OR_INSUFFICIENT_PRIVILEGE"},
        {0xC0000224, u"PASSWORD_MUST_CHANGE"},
        {0xC000035C, u"NETWORK_SESSION_EXPIRED"},
        {0xC0000043, u"NTSTATUS 0xC0000043"},
        {0, u"NTSTATUS 0x00000000"},
    };
    for (const Case& C : Cases) {
        WString Out;
        // The text is copied while Out is still alive, because the returned pointer may lead into
        // it.
        EXPECT_EQ(std::u16string(k2uStatusCodeName((NTSTATUS)C.Status, Out)), std::u16string(C.Name));
    }
}

TEST_F(NameServicesTest, ARequestIsDescribedByItsOperationServerAuthenticationAndItem)
{
    // The flags build on each other: 0x20 gives Digest, 0x22 Kerberos and 0x62 SiteMinder, while
    // 0x61 gives NTLM in spite of its 0x40. An empty proxy and a handle number of 0 are both shown
    // as (NA), and an operation without a name as UNKNOWN.
    struct Case {
        ULONG Operation;
        const WCHAR* Proxy;
        ULONG AccessFlags;
        ULONG HandleNumber;
        const WCHAR* Line;
    } Cases[] = {
        {1, u"", 0, 12,
         u"LOGIN @ http://lv.example:8080/ [PROXY=(NA) (0/0); AUTH=Standard; STATE=0x104; DOMAIN=Home; "
         u"HANDLE=Collection-12]"},
        {6, u"http://proxy:3128", 0x312, 0,
         u"QUERYDIR @ http://lv.example:8080/ [PROXY=http://proxy:3128 (1/1); AUTH=BASIC; STATE=0x104; "
         u"DOMAIN=Home; HANDLE=(NA)]"},
        {3, u"", 0x61, 0,
         u"UNKNOWN @ http://lv.example:8080/ [PROXY=(NA) (0/0); AUTH=NTLM; STATE=0x104; DOMAIN=Home; HANDLE=(NA)]"},
        {1, u"", 0x62, 0,
         u"LOGIN @ http://lv.example:8080/ [PROXY=(NA) (0/0); AUTH=SiteMinder; STATE=0x104; DOMAIN=Home; "
         u"HANDLE=(NA)]"},
        {1, u"", 0x22, 0,
         u"LOGIN @ http://lv.example:8080/ [PROXY=(NA) (0/0); AUTH=Kerberos; STATE=0x104; DOMAIN=Home; "
         u"HANDLE=(NA)]"},
        {1, u"", 0x20, 0,
         u"LOGIN @ http://lv.example:8080/ [PROXY=(NA) (0/0); AUTH=Digest; STATE=0x104; DOMAIN=Home; HANDLE=(NA)]"},
        {1, u"", 0x84, 0,
         u"LOGIN @ http://lv.example:8080/ [PROXY=(NA) (0/0); AUTH=Custom; STATE=0x104; DOMAIN=Home; HANDLE=(NA)]"},
    };
    for (const Case& C : Cases) {
        // The texts below are copied without a terminator; the zeroed map supplies it.
        PlvServerMap Map = {};
        memcpy(Map.ServerAddress, u"http://lv.example:8080/", 2 * 23);
        memcpy(Map.ProxyAddress, C.Proxy, 2 * std::u16string(C.Proxy).size());
        memcpy(Map.Domain, u"Home", 8);
        Map.StateFlags = 0x104;
        Map.AccessFlags = C.AccessFlags;
        PlvK2UEvent Event = {};
        Event.Value2 = C.Operation;
        Event.HandleNumber = C.HandleNumber;
        // Type 2 is the built-in class Collection, hence "Collection-12" for handle number 12.
        Event.HandleType = 2;
        WString Out;
        EXPECT_EQ(std::u16string(k2uDescribeRequest(*Host, &Event, &Map, Out)), std::u16string(C.Line));
    }
}

TEST_F(NameServicesTest, BuiltInClassesAreNamedAndCustomOnesNeedTheirServer)
{
    // With class 0 the base gives the name, so base 20 alone is "Workspace". Class 40 isn't built
    // in, and without a server its name stays empty.
    struct Case {
        ULONG Class;
        ULONG Base;
        const WCHAR* Name;
    } Cases[] = {
        {2, 0, u"Collection"}, {12, 3, u"Version"}, {22, 0, u"Weblog"},
        {0, 20, u"Workspace"}, {0, 0, u""},        {40, 3, u""},
    };
    for (const Case& C : Cases) {
        // The old text shows that a lookup without a result returns an empty name and not what the
        // buffer held before.
        WString Out(u"stale");
        EXPECT_EQ(std::u16string(Host->ClassNameOfType(Out, 7, C.Class, C.Base)), std::u16string(C.Name));
        EXPECT_EQ(std::u16string(Host->ClassNameFromServer(Out, NULL, C.Class, C.Base)), std::u16string(C.Name));
    }
}

class CustomClassTest : public NameServicesTest {
protected:
    void SetUp() override
    {
        NameServicesTest::SetUp();
        ASSERT_TRUE(Device.Start());
        // The driver's class numbers of the names.
        Device.SetHandler([this](const PlvTestControlDevice::Call& C) {
            std::u16string Name((const char16_t*)C.In.data(), C.In.size() / 2);
            Name = Name.substr(0, Name.find(u'\0'));
            std::string Out(8, '\0');
            // Asks count first, since indexing the map with an unknown name would add it.
            ULONG Number = Numbers.count(Name) ? Numbers[Name] : 0;
            memcpy(&Out[4], &Number, 4);
            // Refuse is read on each call, so a test can switch it after the handler is set.
            return PlvTestControlDevice::Answer{Refuse ? STATUS_ACCESS_DENIED : STATUS_SUCCESS, Out};
        });
    }
    void TearDown() override
    {
        // Stopped first, as the handler uses this fixture's members.
        Device.Stop();
        NameServicesTest::TearDown();
    }
    // The names the driver was asked about, in order.
    std::vector<std::u16string> Asked()
    {
        std::vector<std::u16string> Names;
        for (const auto& C : Device.Calls()) {
            EXPECT_EQ(C.Code, ClassNumberCode);
            EXPECT_EQ(C.OutLength, 8u);
            EXPECT_EQ(C.In.size() % 2, 0u);
            std::u16string Name((const char16_t*)C.In.data(), C.In.size() / 2);
            EXPECT_EQ(Name.back(), u'\0') << "the name goes with its NUL";
            Names.push_back(Name.substr(0, Name.size() - 1));
        }
        // Forgets the calls just read, so the next case sees only its own.
        Device.ClearCalls();
        return Names;
    }

    // The base class's host and this device are both fresh for each test, so no calls are left
    // over from another one.
    PlvTestControlDevice Device;
    // The numbers 35 and 39 are left out, and the tests use them for classes that no name matches.
    std::map<std::u16string, ULONG> Numbers{{u"Invoice", 33}, {u"Project", 34}, {u"Wiki page", 36}};
    bool Refuse = false;
};

// The last number of an entry is the base it is listed under. The middle one isn't the driver's
// number: Invoice has 40 here and 33 in Numbers, and the lookup goes by 33.
const std::vector<ClassSpec> ServerClasses = {
    {u"Invoice", 40, 3}, {u"Collection", 2, 2}, {u"Project", 41, 2}, {u"Wiki page", 42, 20}};

// A custom class's name is the server's class whose driver number it has,
// among the classes of its base; without a base the bases of documents,
// collections and workspaces are tried in turn.
TEST_F(CustomClassTest, TheServersClassWithTheDriversNumberNamesIt)
{
    LvComPtr<ServerWithClasses> Server = LvComPtr_Make<ServerWithClasses>(ServerClasses, true);
    struct Case {
        ULONG Class;
        ULONG Base;
        const WCHAR* Name;
        // The names asked about show the path of the search. For class 34 without a base, Invoice
        // (base 3) answers 33, then Project (base 2) answers 34 and the search ends before base
        // 20. Class 33 under base 2 asks only about Project and finds nothing. The built-in
        // Collection is not asked about.
        std::vector<std::u16string> Asked;
    } Cases[] = {
        {33, 3, u"Invoice", {u"Invoice"}},
        {34, 0, u"Project", {u"Invoice", u"Project"}},
        {36, 0, u"Wiki page", {u"Invoice", u"Project", u"Wiki page"}},
        {35, 0, u"", {u"Invoice", u"Project", u"Wiki page"}},
        {33, 2, u"", {u"Project"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Class);
        WString Out(u"stale");
        EXPECT_EQ(std::u16string(Host->ClassNameFromServer(Out, Server->AsServer(), C.Class, C.Base)),
                  std::u16string(C.Name));
        EXPECT_EQ(Asked(), C.Asked);
    }
}

TEST_F(CustomClassTest, TheEnumerationTellsFoundNoneMatchingNoListAndTheDriversRefusal)
{
    // S_OK alone doesn't mean a name was found, as an empty list gives it too; S_FALSE means that
    // there were classes and none had the number. A refusal by the driver comes back as its own
    // error, apart from the E_FAIL of a missing list.
    struct Case {
        const char* What;
        std::vector<ClassSpec> Classes;
        bool HasList;
        ULONG Class;
        bool Refused;
        HRESULT Result;
        const WCHAR* Name;
    } Cases[] = {
        {"found", ServerClasses, true, 34, false, S_OK, u"Project"},
        {"none matching", ServerClasses, true, 39, false, S_FALSE, u""},
        {"an empty list", {}, true, 34, false, S_OK, u""},
        {"no class list", ServerClasses, false, 34, false, E_FAIL, u""},
        {"the driver refuses", ServerClasses, true, 34, true, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Refuse = C.Refused;
        LvComPtr<ServerWithClasses> Server = LvComPtr_Make<ServerWithClasses>(C.Classes, C.HasList);
        WString Name;
        EXPECT_EQ(Host->EnumerateCustomClasses(Server->AsServer(), C.Class, 2, Name), C.Result);
        EXPECT_EQ(std::u16string(Name.GetText()), std::u16string(C.Name));
        Server.Reset();
        Device.ClearCalls();
    }
    WString Name;
    // A missing server gives the same result as a server without a class list.
    EXPECT_EQ(Host->EnumerateCustomClasses(NULL, 34, 2, Name), E_FAIL);
}

// A provider of the test owns the server's share names.
class DriveOfServerTest : public NameServicesTest {
protected:
    void SetUp() override
    {
        NameServicesTest::SetUp();
        // The provider needs both values: the order names the service, and the service's key names
        // the library to load.
        SetText(u"System\\CurrentControlSet\\Services\\PlvTest\\NetworkProvider", u"ProviderPath",
                u"C:\\Windows\\System32\\MprTestPLV.dll");
        SetText(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", u"PlvTest");
        // Six bytes are the three characters alone; the zeroed map ends the name.
        memcpy(Map.ServerName, u"srv", 6);
    }
    static void SetText(const std::u16string& Path, LPCWSTR Name, const std::u16string& Text)
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &Key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator, as REG_SZ data should.
        ASSERT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static void Connect(LPCWSTR Local, LPCWSTR Remote)
    {
        NETRESOURCEW R{};
        R.dwType = RESOURCETYPE_DISK;
        R.lpLocalName = (LPWSTR)Local;
        R.lpRemoteName = (LPWSTR)Remote;
        // No user or password is given, so the connection is made with the defaults.
        ASSERT_EQ(WNetAddConnection2W(&R, nullptr, nullptr, 0), (DWORD)NO_ERROR);
    }
    PlvServerMap Map = {};
};

// Z: down to M: are looked at, the first that shows the share wins; the
// names compare without case, and "Home" stands for no share.
TEST_F(DriveOfServerTest, TheFirstLetterFromZDownToMThatShowsTheShare)
{
    // L: lies just below the range searched, so "Archive" is expected to give 0 although it is
    // connected.
    Connect(u"L:", u"\\\\PLV@srv\\Archive");
    Connect(u"M:", u"\\\\PLV@srv\\Home");
    Connect(u"P:", u"\\\\PLV@srv\\PROJECTS");
    // P: and R: show the same share in different case; R: wins because the search comes down from
    // Z:.
    Connect(u"R:", u"\\\\PLV@srv\\Projects");
    struct Case {
        const WCHAR* Share;
        WCHAR Letter;
    } Cases[] = {
        {NULL, u'M'}, {u"", u'M'}, {u"home", u'M'}, {u"Projects", u'R'}, {u"Archive", 0}, {u"Other", 0},
    };
    for (const Case& C : Cases) {
        // A NULL share can't be made into a string, so it is traced as "none".
        SCOPED_TRACE(C.Share != NULL ? std::string(C.Share, C.Share + std::u16string(C.Share).size()) : "none");
        EXPECT_EQ(Host->FindDriveOfServer(&Map, C.Share), C.Letter);
    }
    // This asks about one given letter, so the range of the search doesn't matter and L: is found.
    EXPECT_TRUE(Host->IsDriveMappedTo(u'L', &Map, u"ARCHIVE"));
    EXPECT_TRUE(Host->IsDriveMappedTo(u'P', &Map, u"projects"));
    EXPECT_FALSE(Host->IsDriveMappedTo(u'Q', &Map, u"Projects"));
    // Twelve bytes are the five characters and their terminator, which replace "srv" entirely.
    // None of the connected shares belongs to this server, so no letter is found.
    memcpy(Map.ServerName, u"other", 12);
    EXPECT_EQ(Host->FindDriveOfServer(&Map, NULL), 0);
}
}
