// The drive mapping's repairs over the real store and registry: the
// gateway targets of every method, start-up's clean-up of credentials no
// map names, the login engine's state of a removed map's host, the
// registry list's duplicated and unusable drive letters, the files of
// the visibility entries kept inside their folder, and the maps' shortcuts
// and file maps handed back to the driver.
#include "console/credentials.h"
#include "console/driveassignment.h"
#include "console/handlevismaps.h"
#include "console/userconfig.h"
#include "console/xmlfile.h"

#include "console/tests/customprops.h"
#include "console/tests/logframe.h"
#include "cred/cred.h"
#include "servermap/tests/storefixture.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The helpers below use ASSERT_*, which returns only from the helper itself, so a test wraps each
// call in ASSERT_NO_FATAL_FAILURE where it must stop when the preparation fails. Gtest builds a
// new fixture for each test, and the members start afresh with it.
class DriveMappingTest : public StoreFixture {
protected:
    // A drive map of the store with the server name, the address and the
    // web authentication method.
    void AddDriveMap(LONG Id, const WCHAR* Name, const WCHAR* Address, LONG Method)
    {
        LvComPtr<IStore> Store = LoadedStore();
        LvComPtr<IServer> Map = MapOf({Name, Name, Address, u"Work"}, Id);
        // Parameter 0 carries the authentication method; it is put before Add and Save so that the
        // saved map has it. The functions that get only a frame have to find the map in the saved
        // store.
        Map->put_ConnectionParam(0, Method);
        LONG Status = -1;
        ASSERT_EQ(Store->Add(Map.Get(), &Status), S_OK);
        ASSERT_EQ(Store->Save(&Status), S_OK);
    }
    static void WriteCredential(const std::u16string& Target)
    {
        // The structure is zeroed and gets no password, as the tests look only at target names.
        // CredWriteW replaces a credential of the same target and type, so a test may write the
        // same one again.
        CREDENTIALW C = {};
        C.Type = CRED_TYPE_GENERIC;
        C.TargetName = (LPWSTR)Target.c_str();
        C.UserName = (LPWSTR)u"jo";
        C.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(CredWriteW(&C, 0)) << GetLastError();
    }
    static std::set<std::u16string> Credentials()
    {
        std::set<std::u16string> Targets;
        DWORD Count = 0;
        PCREDENTIALW* List = NULL;
        // A NULL filter lists every credential of the user. The call also fails when there are
        // none, so an empty set stands for "no credentials" as well as for an error.
        if (CredEnumerateW(NULL, 0, &Count, &List)) {
            for (DWORD i = 0; i < Count; i++)
                Targets.insert(List[i]->TargetName);
            // The list and its entries are one allocation: a single CredFree ends them all, and
            // the names must have been copied into the set before it.
            CredFree(List);
        }
        return Targets;
    }
    static bool KeyExists(const std::u16string& Path)
    {
        HKEY Key = NULL;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(Key);
        return true;
    }
    static void CreateKey(const std::u16string& Path)
    {
        HKEY Key = NULL;
        // RegCreateKeyExW also makes the missing parent keys and opens a key that exists, so the
        // order in which a test prepares its keys does not matter.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static void SetDword(const std::u16string& Path, const WCHAR* Name, DWORD Value)
    {
        HKEY Key = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(Key, Name, 0, REG_DWORD, (const BYTE*)&Value, sizeof Value), ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static void SetText(const std::u16string& Path, const WCHAR* Name, const std::u16string& Text)
    {
        HKEY Key = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        // The size is in bytes and counts the terminating null: "First P" has 7 characters and is
        // written as (7 + 1) * 2 = 16 bytes.
        EXPECT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    // Tells two kinds of absence apart: a missing key gives 0xDEADBEEF, while a missing value in a
    // key that opens leaves Value at 0, because the result of the query is not looked at.
    static DWORD ReadDword(const std::u16string& Path, const WCHAR* Name)
    {
        HKEY Key = NULL;
        DWORD Value = 0, Bytes = sizeof Value;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
            return 0xDEADBEEF;
        RegQueryValueExW(Key, Name, NULL, NULL, (BYTE*)&Value, &Bytes);
        RegCloseKey(Key);
        return Value;
    }

    // The user's temporary folder C:\temp and in it the folder of the
    // drive-map backup, made; its Windows path in Folder.
    void BackupFolder(std::u16string& Folder)
    {
        // The folder "C" below Root() serves as drive C:, so this directory is the same one as
        // C:\temp\LVDriveUninstall. The path goes out through a parameter because a function with
        // ASSERT_* must return void.
        std::filesystem::create_directories(Root() + "/C/temp/LVDriveUninstall");
        ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", u"C:\\temp"));
        ASSERT_EQ(TempFolderPath(), u"C:\\temp\\");
        Folder = u"C:\\temp\\LVDriveUninstall";
    }
    void TearDown() override
    {
        // A NULL value removes the variable, so that the temporary folder of one test does not
        // carry over to the next in the same process. It also runs after tests that never set it,
        // where it does no harm.
        SetEnvironmentVariableW(u"TEMP", NULL);
        StoreFixture::TearDown();
    }

    // The store's first map.
    static void ForEachServerMapOf(IStore* Store, LvComPtr<IServer>& Out)
    {
        // More is 0 while there is an entry to fetch. For an empty store Out stays as it was, so
        // the caller has to check it.
        LONG More = 0;
        Store->Reset(&More);
        if (More == 0)
            Store->Next(&More, Out.Put());
    }

    LogFrame Frame;
};

// Relative to HKEY_CURRENT_USER, which every registry helper of the fixture opens.
const std::u16string Client = u"Software\\Pelam\\Lumavault Client";

TEST_F(DriveMappingTest, GatewayTargetsOfEveryMethod)
{
    // The target is the host with its port, without scheme and path, then a fixed middle part and
    // a suffix for the method. Methods 0 and 3 have no suffix and so no target.
    struct Case {
        const WCHAR* Address;
        LONG Method;
        const WCHAR* Target;    // "" none
    } Cases[] = {
        {u"https://harbour.example/lvweb/", 1, u"harbour.example~PLV-HTTP-GATEWAY.NTLM"},
        {u"https://harbour.example:8443/", 2, u"harbour.example:8443~PLV-HTTP-GATEWAY.KERBEROS"},
        {u"http://harbour.example", 4, u"harbour.example~PLV-HTTP-GATEWAY.BASIC"},
        {u"https://harbour.example/", 5, u"harbour.example~PLV-HTTP-GATEWAY.DIGEST"},
        {u"https://harbour.example/", 6, u"harbour.example~PLV-HTTP-GATEWAY.SM"},
        {u"https://harbour.example/", 3, u""},
        {u"https://harbour.example/", 0, u""},
        // Without "://" the host is empty for an address that begins with
        // "http", the whole address otherwise.
        {u"http-harbour", 1, u"~PLV-HTTP-GATEWAY.NTLM"},
        {u"harbour.example", 1, u"harbour.example~PLV-HTTP-GATEWAY.NTLM"},
    };
    for (const Case& C : Cases) {
        WCHAR Target[GatewayTargetChars];
        int Length = BuildGatewayCredTargetW(C.Address, C.Method, Target);
        EXPECT_EQ(std::u16string(Target), std::u16string(C.Target)) << C.Method;
        // The returned length leaves out the terminating null: harbour.example with method 1 gives
        // 15 + 17 + 5 = 37. Without a target it is 0 and the buffer holds an empty string.
        EXPECT_EQ(Length, (int)std::u16string(C.Target).size()) << C.Method;
    }
    // A target over 127 characters is not formed.
    std::u16string Long = u"https://" + std::u16string(120, u'h') + u"/";
    // 120 characters of host and 22 of "~PLV-HTTP-GATEWAY.NTLM" make 142, so the result is 0 and
    // not a shortened target, which would name another credential.
    WCHAR Target[GatewayTargetChars];
    EXPECT_EQ(BuildGatewayCredTargetW(Long.c_str(), 1, Target), 0);
}

TEST_F(DriveMappingTest, StartUpDeletesOnlyCredentialsNoDriveMapNames)
{
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7501, u"harbour", u"https://harbour.example/", 2));
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7502, u"quay", u"http://quay.example:8080/", 5));
    // A server credential is matched by the map's server name without regard to case, so PLV@QUAY
    // belongs to "quay". A gateway credential is matched by its host alone: harbour's map uses
    // method 2, and its NTLM credential stays all the same.
    const std::u16string Kept[] = {
        u"PLV@harbour", u"PLV@QUAY",
        // Kerberos and digest credentials of a mapped host are in use too.
        u"harbour.example~PLV-HTTP-GATEWAY.KERBEROS", u"quay.example:8080~PLV-HTTP-GATEWAY.DIGEST",
        u"harbour.example~PLV-HTTP-GATEWAY.NTLM",
        // Not the product's.
        u"mail.example"};
    // The last one shows that the port is part of the host: harbour.example is mapped,
    // harbour.example:9 is not.
    const std::u16string Gone[] = {u"PLV@pier", u"pier.example~PLV-HTTP-GATEWAY.BASIC",
                                   u"harbour.example:9~PLV-HTTP-GATEWAY.SM"};
    for (const std::u16string& T : Kept)
        ASSERT_NO_FATAL_FAILURE(WriteCredential(T));
    for (const std::u16string& T : Gone)
        ASSERT_NO_FATAL_FAILURE(WriteCredential(T));

    EXPECT_EQ(SystemCredman_ClearObsoleteLVCreds(&Frame), S_OK);
    std::set<std::u16string> Left = Credentials();
    for (const std::u16string& T : Kept)
        EXPECT_EQ(Left.count(T), 1u) << std::string(T.begin(), T.end());
    for (const std::u16string& T : Gone)
        EXPECT_EQ(Left.count(T), 0u) << std::string(T.begin(), T.end());
}

TEST_F(DriveMappingTest, StoreThatDoesNotLoadDeletesNothing)
{
    ASSERT_NO_FATAL_FAILURE(WriteCredential(u"PLV@pier"));
    ASSERT_NO_FATAL_FAILURE(WriteCredential(u"pier.example~PLV-HTTP-GATEWAY.BASIC"));
    // The store's class is gone from this machine.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{EBCBF110-4D75-11D3-BF99-000086139E6F}"), ERROR_SUCCESS);
    // Without a store there is no list of maps to compare with, and every credential would look
    // unused. The clean-up must then leave them all, and it still reports S_OK so that start-up
    // goes on.
    EXPECT_EQ(SystemCredman_ClearObsoleteLVCreds(&Frame), S_OK);
    EXPECT_EQ(Credentials().size(), 2u);
}

// ClearAuthMap works on two places: the host's key under User and the map's address as a value in
// AuthMap. The maps handed to it here are not in the store, as is the case once a map has been
// removed.
TEST_F(DriveMappingTest, RemovedMapsHostStateGoesUnlessAnotherMapUsesTheHost)
{
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7601, u"harbour", u"https://harbour.example/", 1));
    const std::u16string Users = Client + u"\\LvOstra\\User", AuthMap = Client + u"\\LvOstra\\Settings\\AuthMap";
    // Each host key gets a subkey, so removing it has to take the whole tree; a plain
    // RegDeleteKeyW refuses a key that has subkeys.
    for (const WCHAR* Host : {u"harbour.example", u"pier.example", u"other.example"})
        ASSERT_NO_FATAL_FAILURE(CreateKey(Users + u"\\" + Host + u"\\Sub"));
    ASSERT_NO_FATAL_FAILURE(SetDword(AuthMap, u"https://pier.example/", 2));
    ASSERT_NO_FATAL_FAILURE(SetDword(AuthMap, u"https://harbour.example/", 2));
    LvComPtr<IStore> Store = LoadedStore();

    // Another map of the store is on the removed map's host.
    LvComPtr<IServer> Twin = MapOf({u"twin", u"twin", u"https://HARBOUR.example/other/", u"Work"}, 0x7602);
    // The twin's host differs from the stored map's only in case, and its path is another one; the
    // host still counts as used. The result 1 means that the state was left alone.
    EXPECT_EQ(ClearAuthMap(&Frame, Store.Get(), Twin.Get()), 1);
    EXPECT_TRUE(KeyExists(Users + u"\\harbour.example"));
    EXPECT_EQ(ReadDword(AuthMap, u"https://harbour.example/"), 2u);

    LvComPtr<IServer> Pier = MapOf({u"pier", u"pier", u"https://pier.example/", u"Work"}, 0x7603);
    EXPECT_EQ(ClearAuthMap(&Frame, Store.Get(), Pier.Get()), S_OK);
    EXPECT_FALSE(KeyExists(Users + u"\\pier.example"));
    // 0 says that the AuthMap key is still there and only this value has gone; had the whole key
    // been deleted, ReadDword would give 0xDEADBEEF.
    EXPECT_EQ(ReadDword(AuthMap, u"https://pier.example/"), 0u);

    // A host that is no host of its own names no key.
    for (const WCHAR* Address : {u"https://\\/", u"https://..\\other.example/", u"ftp://pier.example/", u"pier"}) {
        LvComPtr<IServer> Odd = MapOf({u"odd", u"odd", Address, u"Work"}, 0x7604);
        EXPECT_EQ(ClearAuthMap(&Frame, Store.Get(), Odd.Get()), E_UNEXPECTED) << std::string(Address, Address + 6);
    }
    // The subkeys are checked, not just the host keys, so that a tree deleted in part would show
    // as well.
    EXPECT_TRUE(KeyExists(Users + u"\\other.example\\Sub"));
    EXPECT_TRUE(KeyExists(Users + u"\\harbour.example\\Sub"));
}

TEST_F(DriveMappingTest, DuplicatedAndUnusableLettersMoveToFreeOnes)
{
    const std::u16string Servers = Client + u"\\LVKVT\\Servers";
    // Count is 1 although six entries follow, with gaps in their numbers up to 11. The check has
    // to reach them all whatever Count says.
    ASSERT_NO_FATAL_FAILURE(SetDword(Servers, u"Count", 1));
    // A local folder holds Q:.
    std::filesystem::create_directories(Root() + "/C/local");
    ASSERT_TRUE(DefineDosDeviceW(0, u"Q:", u"C:\\local"));
    // State holds the drive letter in its top byte and other data in the low 24 bits: 'P' is 0x50,
    // so the first entry is 0x50001234.
    struct Entry {
        int Index;
        const WCHAR* Title;
        DWORD State;
        WCHAR Wanted;
    } Entries[] = {
        {0, u"First P", 'P' << 24 | 0x1234, u'P'},
        {3, u"Second P", 'P' << 24 | 0x55, u'Z'},
        {5, u"On C", 'C' << 24 | 0x7, u'Y'},
        {7, u"None", 0x9, u'X'},
        {9, u"On the local folder", 'Q' << 24, u'W'},
        {11, u"Own letter", 'R' << 24 | 0x1, u'R'},
    };
    auto KeyOf = [&](int Index) {
        std::string Number = std::to_string(Index);
        return Servers + u"\\Server" + std::u16string(Number.begin(), Number.end());
    };
    for (const Entry& E : Entries) {
        std::u16string Key = KeyOf(E.Index);
        ASSERT_NO_FATAL_FAILURE(SetText(Key, u"Title", E.Title));
        ASSERT_NO_FATAL_FAILURE(SetDword(Key, u"State", E.State));
    }
    EXPECT_EQ(ValidateServermapDriveAssignment(&Frame), S_OK);
    for (const Entry& E : Entries) {
        DWORD State = ReadDword(KeyOf(E.Index), u"State");
        EXPECT_EQ((WCHAR)(State >> 24), E.Wanted) << std::string(E.Title, E.Title + wcslen(E.Title));
        // Only the top byte may change; the low 24 bits have to survive the move.
        EXPECT_EQ(State & 0xFFFFFF, E.State & 0xFFFFFF);
    }
    EXPECT_TRUE(Frame.Logged("Detected 4 invalid drive assignment.")) << Frame.Log();
    // Nothing to move the second time.
    LogFrame Again;
    // The second run starts from what the first one wrote. It shows that the new letters were
    // saved and do not clash with each other or with Q:.
    EXPECT_EQ(ValidateServermapDriveAssignment(&Again), S_OK);
    EXPECT_TRUE(Again.Logged("No conflict found in drive assignment.")) << Again.Log();
    // The definition belongs to the machine and not to this test object, so it has to be taken
    // back by hand.
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"Q:", NULL);
}

TEST_F(DriveMappingTest, VisibilityFilesStayInTheirFolder)
{
    WCHAR Temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, Temp), 0u);
    // GetTempPathW ends its result with a backslash, so the folder name is appended directly.
    std::u16string Folder = std::u16string(Temp) + u"LVDriveHandleVisMaps\\";
    // One plain name, one that climbs out of the folder, one with characters that file names
    // forbid, and one that Windows reserves for a device.
    for (const WCHAR* Name : {u"harbour", u"..\\..\\evil", u"a/b:c*d", u"CON"}) {
        std::u16string Path = HandleVisMaps::FilePath(Name);
        ASSERT_EQ(Path.compare(0, Folder.size(), Folder), 0) << std::string(Path.begin(), Path.end());
        std::u16string File = Path.substr(Folder.size());
        // The rest after the folder must be a single name. With no separator left in it, the dots
        // of "..\..\evil" cannot lead to another folder.
        EXPECT_EQ(File.find_first_of(u"\\/:*?\"<>|"), std::u16string::npos) << std::string(File.begin(), File.end());
        // The 6 characters of the prefix also keep CON from being a device name, since Windows
        // looks at the whole part before the extension.
        EXPECT_EQ(File.compare(0, 6, u"HVMAP~"), 0);
        EXPECT_EQ(File.substr(File.size() - 4), u".xml");
    }
    EXPECT_EQ(HandleVisMaps::FilePath(u"harbour"), Folder + u"HVMAP~harbour.xml");
}

// The user's folder settings checked in the order home, work, cache: the
// first problem the user confirms stops the checks, with its code; the
// block then does not go to the driver.
TEST_F(DriveMappingTest, AFolderProblemTheUserConfirmsStopsTheSetUp)
{
    // Answers each message with OK, which is the user confirming the problem, and accepts each
    // parameter block. It records both, so the test can tell how far the set-up came.
    struct AnsweringFrame : LogFrame {
        int ShowMessage(const WCHAR* Text, UINT) override
        {
            Messages.push_back(Text);
            return IDOK;
        }
        HRESULT UpdateMrxParam(ULONG Id, ULONG, ULONG, const void*) override
        {
            Params.push_back(Id);
            return S_OK;
        }
        std::vector<std::u16string> Messages;
        std::vector<ULONG> Params;
    };
    for (const char* Folder : {"home", "work", "cache"})
        std::filesystem::create_directories(Root() + "/C/" + Folder);
    // A letter of a share of the redirector is no fixed disk.
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"S:", u"\\Device\\PLVMRX\\;S:\\PLV@srv\\Home"));
    const std::u16string Location = Client + u"\\Location\\x64";
    // Each of the first four cases has one bad folder and otherwise good ones, so the message's
    // folder type shows which check stopped. An empty path is treated like a missing folder: both
    // give code 3 without a warning in the log.
    struct Case {
        const WCHAR* Home;
        const WCHAR* Work;
        const WCHAR* Cache;
        DWORD Code;
        const WCHAR* Kind;    // in the message
        bool Warned;
    } Cases[] = {
        {u"C:\\home", u"C:\\work", u"S:\\cache", 15, u"Folder type: CACHE", true},
        {u"\\\\srv\\home", u"C:\\work", u"C:\\cache", 66, u"Folder type: USERHOME", true},
        {u"C:\\home", u"C:\\missing", u"C:\\cache", 3, u"Folder type: WORK", false},
        {u"C:\\home", u"", u"C:\\cache", 3, u"Folder type: WORK", false},
        {u"C:\\home", u"C:\\work", u"C:\\cache", 0, NULL, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Home, C.Home + wcslen(C.Home)));
        ASSERT_NO_FATAL_FAILURE(SetText(Location, u"UserHome", C.Home));
        ASSERT_NO_FATAL_FAILURE(SetText(Location, u"LVDrive", C.Work));
        ASSERT_NO_FATAL_FAILURE(SetText(Location, u"TempFiles", C.Cache));
        // Hides the fixture's Frame on purpose: messages, parameters, flags and log have to start
        // empty for each case.
        AnsweringFrame Frame;
        LogonAccount Account;
        DWORD Result = UpdateMrxUserConfig(&Frame, Account);
        // The block with the folders is recognised by its id 5 among the parameters sent to the
        // driver.
        bool SentFolders = std::find(Frame.Params.begin(), Frame.Params.end(), 5u) != Frame.Params.end();
        if (C.Code != 0) {
            EXPECT_EQ(Result, C.Code);
            ASSERT_EQ(Frame.Messages.size(), 1u);
            EXPECT_NE(Frame.Messages[0].find(C.Kind), std::u16string::npos);
            // The refusal is also left in the frame's flags, where code that does not see the
            // returned value can find it.
            EXPECT_TRUE(Frame.GetFlags() & DRVUIFLAG_CONFIGREFUSED);
            EXPECT_FALSE(SentFolders);
            EXPECT_EQ(Frame.Log().find("WARN: ") != std::string::npos, C.Warned) << Frame.Log();
        } else {
            EXPECT_TRUE(Frame.Messages.empty());
            EXPECT_TRUE(SentFolders);
            EXPECT_FALSE(Frame.GetFlags() & DRVUIFLAG_CONFIGREFUSED);
        }
        // The account is known to the rest of the console either way.
        EXPECT_FALSE(Account.User.empty());
        // Only the first 15 characters are fixed, "S-1-5-21-0-0-0-"; the rest depends on the
        // account that runs the test.
        EXPECT_EQ(Account.Sid.compare(0, 15, u"S-1-5-21-0-0-0-"), 0);
        WCHAR Domain[8], User[64];
        // Domain has room for 7 characters and the terminating null. A longer domain name must
        // give E_INVALIDARG and not a shortened name, so the expected result depends on the
        // account at hand.
        EXPECT_EQ(GetLogonAccount(Account, Domain, 8, User, 64), Account.Domain.size() < 8 ? S_OK : E_INVALIDARG);
    }
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"S:", NULL);
}

// Drive maps without a usable letter get the highest free ones; maps and
// devices that hold letters keep them.
TEST_F(DriveMappingTest, DriveMapsWithoutALetterGetTheHighestFreeOnes)
{
    LvComPtr<IStore> Store = LoadedStore();
    struct Map {
        LONG Id;
        const WCHAR* Name;
        // The letter goes into connection parameter 31. Besides 0, B also counts as unusable here,
        // so two of the four maps need a new letter.
        LONG Letter;
    } const Maps[] = {{0x7801, u"holds-z", 'Z'}, {0x7802, u"none", 0}, {0x7803, u"on-b", 'B'}, {0x7804, u"keeps-p", 'P'}};
    for (const Map& M : Maps) {
        LvComPtr<IServer> Server = MapOf({M.Name, M.Name, u"https://harbour.example/", u"Work"}, M.Id);
        ASSERT_EQ(Server->put_ConnectionParam(31, M.Letter), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Store->Add(Server.Get(), &Status), S_OK);
    }
    LONG Status = -1;
    ASSERT_EQ(Store->Save(&Status), S_OK);
    // A local folder holds Y:.
    std::filesystem::create_directories(Root() + "/C/local");
    ASSERT_TRUE(DefineDosDeviceW(0, u"Y:", u"C:\\local"));
    // Z is held by a saved map only and Y by a device only, so X comes out only if both the store
    // and the machine's drives are consulted.
    EXPECT_EQ(FindFreeDriveLetter(&Frame), u'X');

    // The result is the number of maps that got a letter. "none" takes X, and "on-b" then takes W
    // because X is no longer free.
    EXPECT_EQ(RestoreServermapDriveAssignment(&Frame), 2) << Frame.Log();
    // Read again from what was saved, so letters changed only in memory would not pass.
    LvComPtr<IStore> Reloaded = LoadedStore();
    std::vector<std::pair<LONG, LONG>> Letters;
    LONG More = 0;
    Reloaded->Reset(&More);
    while (More == 0) {
        LvComPtr<IServer> Server;
        // Ends the loop on an error too; otherwise a failing Next that leaves More at 0 would keep
        // it running for ever.
        if (FAILED(Reloaded->Next(&More, Server.Put())) || !Server)
            break;
        LONG Id = 0, Letter = 0;
        Server->get_InstanceId(&Id);
        Server->get_ConnectionParam(31, &Letter);
        Letters.push_back({Id, Letter});
    }
    const std::vector<std::pair<LONG, LONG>> Wanted = {{0x7801, 'Z'}, {0x7802, 'X'}, {0x7803, 'W'}, {0x7804, 'P'}};
    EXPECT_EQ(Letters, Wanted) << Frame.Log();
    // With every letter usable there is nothing to do, so a repeated start does not move drives
    // around.
    EXPECT_EQ(RestoreServermapDriveAssignment(&Frame), 0);
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"Y:", NULL);
}

// A map's own credentials: both go on a disconnect; a refused login
// leaves an imported map's in place once; a changed Windows password takes
// only the gateway's.
TEST_F(DriveMappingTest, AMapsCredentialsGoWhenTheyMustNotBeUsed)
{
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7901, u"harbour", u"https://harbour.example/", 2));
    LvComPtr<IStore> Store = LoadedStore();
    LvComPtr<IServer> Map;
    // The map is taken from the loaded store, since its session flags are needed further down.
    ForEachServerMapOf(Store.Get(), Map);
    ASSERT_TRUE(Map);
    const std::u16string Server = u"PLV@harbour", Gateway = u"harbour.example~PLV-HTTP-GATEWAY.KERBEROS";
    auto WriteBoth = [&] {
        WriteCredential(Server);
        WriteCredential(Gateway);
    };

    WriteBoth();
    EXPECT_EQ(DeleteServerCredentials(&Frame, Map.Get()), S_OK);
    EXPECT_TRUE(Credentials().empty());
    // Deleting again reports that nothing was found, so S_OK means that something was really
    // deleted.
    EXPECT_EQ(DeleteServerCredentials(&Frame, Map.Get()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

    LONG Session = 0;
    Map->get_SessionFlags(&Session);
    // The low byte of the session flags is the index of the map's entry in the registry list; a
    // low byte of 3 would name the key Server3.
    std::string Number = std::to_string(Session & 0xFF);
    const std::u16string Entry = Client + u"\\LVKVT\\Servers\\Server" + std::u16string(Number.begin(), Number.end());
    ASSERT_NO_FATAL_FAILURE(SetDword(Entry, u"Imported", 1));
    WriteBoth();
    // Imported = 1 means that the one reprieve is still open. The call returns 1, leaves both
    // credentials and sets the value to 2, so the next refusal no longer spares them.
    EXPECT_EQ(ClearCredentialCache(&Frame, Map.Get()), 1);
    EXPECT_EQ(Credentials().size(), 2u);
    EXPECT_EQ(ReadDword(Entry, u"Imported"), 2u);
    // The next refusal clears them, the driver's copy too (this frame has none).
    EXPECT_EQ(ClearCredentialCache(&Frame, Map.Get()), E_NOTIMPL);
    EXPECT_TRUE(Credentials().empty());

    WriteBoth();
    EXPECT_EQ(SystemCredman_ResetWWWCred(&Frame), S_OK);
    std::set<std::u16string> Left = Credentials();
    // Kerberos gateway credentials are covered by the reset; the server's own one does not depend
    // on the Windows password and stays.
    EXPECT_EQ(Left, std::set<std::u16string>{Server});
}

// At start each drive map's collection shortcuts and active file maps of
// the store go back to the driver, named by their handle texts; a store
// that is not there restores nothing.
TEST_F(DriveMappingTest, EachMapsShortcutsAndFileMapsGoBackToTheDriver)
{
    using Sent = std::tuple<ULONG, std::u16string, std::u16string>;
    // Records what would go to the driver, in the order of the calls; the comparisons below
    // therefore check the order as well.
    struct MapsFrame : LogFrame {
        HRESULT MrxCreateFolderMap(ULONG Map, const WCHAR* Object, const WCHAR* Name) override
        {
            Folders.emplace_back(Map, Object, Name);
            return S_OK;
        }
        HRESULT MrxCreateFileMap(ULONG Map, const WCHAR* Object, const WCHAR* Name) override
        {
            Files.emplace_back(Map, Object, Name);
            return S_OK;
        }
        std::vector<Sent> Folders, Files;
    } Restored;
    LvComPtr<IStore> Store = LoadedStore();
    LvComPtr<IServer> Harbour = MapOf({u"harbour", u"harbour", u"https://harbour.example/", u"Work"}, 0x7811);
    LvComPtr<IServer> Tunnel = MapOf({u"tunnel", u"tunnel", u"https://tunnel.example/", u"Work"}, 0x7812);
    LONG Status = -1;
    for (IServer* Map : {Harbour.Get(), Tunnel.Get()})
        ASSERT_EQ(Store->Add(Map, &Status), S_OK);
    ASSERT_EQ(Store->Save(&Status), S_OK);
    // The harbour's shortcuts: a collection and a document.
    LvComPtr<IStore> Shortcuts;
    // A map has a shortcut store of its own, with its own Save; saving the outer store before does
    // not cover what is added here.
    ASSERT_EQ(Harbour->get_ShortcutStore(Shortcuts.Put()), S_OK);
    // The type decides the prefix of the handle text and the handle follows in decimal: type 2
    // with 17 gives Collection-17, type 3 with 18 gives File-18. Both kinds are sent as folder
    // maps.
    const struct {
        const WCHAR* Name;
        SHORT Type;
        LONG Handle;
    } Items[] = {{u"Plans", 2, 17}, {u"Budget", 3, 18}};
    for (const auto& Item : Items) {
        // A shortcut is an IServer too, only with a folder type and a handle in place of the
        // connection data.
        LvComPtr<IServer> Shortcut = NewServer();
        PutText(Shortcut.Get(), &IServer::put_Name, Item.Name);
        Shortcut->put_FolderType(Item.Type);
        Shortcut->put_FolderHandle(Item.Handle);
        ASSERT_EQ(Shortcuts->Add(Shortcut.Get(), &Status), S_OK);
    }
    ASSERT_EQ(Shortcuts->Save(&Status), S_OK);
    // The tunnel's file maps: only an active one with a name is restored.
    ASSERT_NO_FATAL_FAILURE(SaveCustomProp(Tunnel.Get(), u"FileMaps", u"Document-41", u"Route.txt", 1));
    ASSERT_NO_FATAL_FAILURE(SaveCustomProp(Tunnel.Get(), u"FileMaps", u"Document-42", u"Old route.txt", 0));
    ASSERT_NO_FATAL_FAILURE(SaveCustomProp(Tunnel.Get(), u"FileMaps", u"Document-43", u"", 1));

    EXPECT_EQ(RestoreMappedCollections(&Restored), S_OK) << Restored.Log();
    const std::vector<Sent> Folders = {{0x7811, u"Collection-17", u"Plans"}, {0x7811, u"File-18", u"Budget"}};
    const std::vector<Sent> Files = {{0x7812, u"Document-41", u"Route.txt"}};
    EXPECT_EQ(Restored.Folders, Folders) << Restored.Log();
    EXPECT_EQ(Restored.Files, Files) << Restored.Log();
    // The log writes the map's id in hexadecimal without a prefix, so 0x7811 appears as 7811.
    EXPECT_TRUE(Restored.Logged("Map='harbour' (Handle 7811) has 2 shortcuts.")) << Restored.Log();
    EXPECT_TRUE(Restored.Logged("Map='tunnel' (Handle 7812) has 0 shortcuts.")) << Restored.Log();

    // The store's class is gone from this machine.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{EBCBF110-4D75-11D3-BF99-000086139E6F}"), ERROR_SUCCESS);
    MapsFrame Nothing;
    // Here a store that does not load is an error, unlike in the clean-up of credentials, which
    // returns S_OK. A new frame is used so that the earlier calls do not count.
    EXPECT_EQ(RestoreMappedCollections(&Nothing), E_UNEXPECTED);
    EXPECT_TRUE(Nothing.Folders.empty());
    EXPECT_TRUE(Nothing.Files.empty());
}

// The uninstallation's drive-map backup, as the next installation reads
// it: every child of a "drivemaps" element is an entry, a missing "drive"
// leaves its text empty, a UTF-16 file reads the same; no file or no
// "drivemaps" is -1.
TEST_F(DriveMappingTest, TheDriveMapBackupIsReadEntryByEntry)
{
    std::u16string Folder;
    ASSERT_NO_FATAL_FAILURE(BackupFolder(Folder));
    const std::u16string File = Folder + u"\\drivemap.xml";
    // The second entry has another element name, its address in a CDATA section and no drive, so
    // it tests three of the reader's rules at once.
    const std::string Two = "<?xml version=\"1.0\"?>\n<backup><drivemaps>\n"
                            "  <map><url>https://harbour.example/</url><drive>K:</drive></map>\n"
                            "  <entry><url><![CDATA[https://tunnel.example/]]></url></entry>\n"
                            "</drivemaps></backup>\n";
    std::u16string Wide(Two.begin(), Two.end());
    // FF FE is the byte order mark of little-endian UTF-16. The text before is plain ASCII, so
    // widening it character by character gives the correct UTF-16.
    std::string Utf16 = "\xFF\xFE" + std::string((const char*)Wide.data(), Wide.size() * sizeof(WCHAR));
    using Entry = std::pair<std::u16string, std::u16string>;
    const std::vector<Entry> Both = {{u"https://harbour.example/", u"K:"}, {u"https://tunnel.example/", u""}};
    const struct {
        const char* What;
        const std::string* Text;
        int Count;
        std::vector<Entry> Entries;
    } Cases[] = {
        {"no file", nullptr, -1, {}},
        {"two entries", &Two, 2, Both},
        {"the same in UTF-16", &Utf16, 2, Both},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // Each case starts without a file; the one with no text leaves it that way.
        DeleteFileW(File.c_str());
        if (Case.Text != nullptr) {
            ASSERT_EQ(WriteWholeFile(File, *Case.Text), S_OK);
        }
        CppObjList<WStringProp> Read;
        EXPECT_EQ(ReadDriveMapBackup(Read), Case.Count);
        std::vector<Entry> Found;
        // The capacity is only an upper bound for the index; a place for which GetAt does not give
        // S_OK is passed over.
        for (int i = 0; i < Read.GetCapacity(); i++) {
            WStringProp* P = NULL;
            if (Read.GetAt(i, &P) == S_OK)
                Found.emplace_back(P->Name.GetText() != NULL ? P->Name.GetText() : u"",
                                   P->Value.GetText() != NULL ? P->Value.GetText() : u"");
        }
        EXPECT_EQ(Found, Case.Entries);
    }
    ASSERT_EQ(WriteWholeFile(File, "<backup><maps><map/></maps></backup>"), S_OK);
    CppObjList<WStringProp> None;
    // A readable file without the element gives -1 as well, not 0, which would mean a backup with
    // no entries.
    EXPECT_EQ(ReadDriveMapBackup(None), -1);
    DeleteFileW(File.c_str());
}

// A drive map without a letter gets the one the backup gave its server
// when nothing holds it now; a backup letter that a local folder holds,
// or no backup entry, gives the highest free letter.
TEST_F(DriveMappingTest, AMapWithoutALetterGetsItsServersLetterFromTheBackup)
{
    std::u16string Folder;
    ASSERT_NO_FATAL_FAILURE(BackupFolder(Folder));
    // The host is in capitals and the letter in lower case, so both have to be matched without
    // regard to case. "drivemaps" is the root element here, while the other backup test has it one
    // level down.
    ASSERT_EQ(WriteWholeFile(Folder + u"\\drivemap.xml",
                             "<drivemaps><map><url>https://HARBOUR.example/</url><drive>k:</drive></map>"
                             "<map><url>https://tunnel.example/</url><drive>Y:</drive></map></drivemaps>"),
              S_OK);
    std::filesystem::create_directories(Root() + "/C/local");
    ASSERT_TRUE(DefineDosDeviceW(0, u"Y:", u"C:\\local"));
    LvComPtr<IStore> Store = LoadedStore();
    const struct {
        LONG Id;
        const WCHAR* Name;
        const WCHAR* Address;
        LONG Wanted;
    } Maps[] = {{0x7821, u"harbour", u"https://harbour.example/", 'K'},
                {0x7822, u"tunnel", u"https://tunnel.example/", 'Z'},
                {0x7823, u"pier", u"https://pier.example/", 'X'}};
    for (const auto& M : Maps) {
        LvComPtr<IServer> Server = MapOf({M.Name, M.Name, M.Address, u"Work"}, M.Id);
        LONG Status = -1;
        ASSERT_EQ(Store->Add(Server.Get(), &Status), S_OK);
    }
    LONG Status = -1;
    ASSERT_EQ(Store->Save(&Status), S_OK);
    EXPECT_EQ(RestoreServermapDriveAssignment(&Frame), 3) << Frame.Log();
    LvComPtr<IStore> Reloaded = LoadedStore();
    for (const auto& M : Maps) {
        LvComPtr<IServer> Server;
        LONG More = 0;
        // The search starts from the top for each map, so the order of the store does not matter.
        // If the map is not found, Letter stays 0 and the comparison fails.
        Reloaded->Reset(&More);
        LONG Id = 0, Letter = 0;
        while (More == 0 && SUCCEEDED(Reloaded->Next(&More, Server.Put())) && Server) {
            Server->get_InstanceId(&Id);
            if (Id == M.Id) {
                Server->get_ConnectionParam(31, &Letter);
                break;
            }
        }
        EXPECT_EQ(Letter, M.Wanted) << Frame.Log();
    }
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"Y:", NULL);
    // The backup must not be left for a later run, where its letters would be given to maps
    // without one.
    DeleteFileW((Folder + u"\\drivemap.xml").c_str());
}

}
