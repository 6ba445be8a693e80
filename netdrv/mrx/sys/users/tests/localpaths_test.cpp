/*
 * Checks how local paths are built from a server call, a user and a name, and which texts may
 * become part of one. The first two tests run the plain text checks alone. The rest use a fixture
 * that registers one user in a device state and links server call, net root, V_NET_ROOT, session
 * and map, so that the path builders find the server folder and owner through those pointers.
 * Expected paths are spelled out in full. A refusal must also leave the output string empty, and
 * since that string is reused, it has to be freed between successful builds.
 */
#include "localpaths.h"

#include "mapsession.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"

#include "localstoretest.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {

// The result borrows the characters of Text, so the string must outlive the view and must not be
// reassigned while the view is in use. Lengths count bytes, not characters: "Document-7" gives 20.
UNICODE_STRING View(const std::u16string& Text)
{
    UNICODE_STRING V;
    V.Buffer = const_cast<PWCH>(Text.data());
    V.Length = V.MaximumLength = (USHORT)(Text.size() * sizeof(WCHAR));
    return V;
}

std::u16string Text(const UString& S) { return TestString(S); }

class LocalPathsTest : public PlvRootTest {
protected:
    // The base class goes first because AddTestUser needs Root(). The global PlvDevice points into
    // this fixture, which is why TearDown clears it again, after the users are freed and before
    // the base class shuts down.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        AddTestUser(&State, Root(), u"alice");
        SetMap(u"srv1", "ALICE");
        AString_Init(&Path);
    }
    void TearDown() override
    {
        AString_Free(&Path);
        SysUser_FreeAll(&State);
        PlvDevice = NULL;
        PlvRootTest::TearDown();
    }
    // The server call "\PLV@<server>" and the user's session of its map on
    // his V_NET_ROOT.
    void SetMap(const std::u16string& Server, const char* Owner)
    {
        memset(&Map, 0, sizeof Map);
        TestSetSlot(Map.ServerName, ARRAYSIZE(Map.ServerName), Server);
        memset(&Map.SysuserId, 0, sizeof Map.SysuserId);
        // The record was zeroed and the copy stops one byte short, so even an overlong owner stays
        // terminated. The session copies this identity a few lines below, so it has to be complete
        // by then.
        strncpy(Map.SysuserId.Name, Owner, sizeof Map.SysuserId.Name - 1);
        Map.Handle = 4;
        memset(&Session, 0, sizeof Session);
        Session.ServerMap = &Map;
        Session.User = Map.SysuserId;
        // CallName is a member because CallNameView only borrows its buffer. A new server name may
        // move that buffer, so the view is taken again on each call.
        CallName = u"\\PLV@" + Server;
        CallNameView = View(CallName);
        SrvCall.pSrvCallName = &CallNameView;
        NetRoot.pSrvCall = &SrvCall;
        VNetRoot.pNetRoot = &NetRoot;
        VNetRoot.Context = &Session;
    }
    // Frees the previous result first, so that one test can call it repeatedly and a refused call
    // is seen with an empty Path. The user comes from Session.User, which a test may blank
    // beforehand.
    bool Storage(ULONG Kind, const std::u16string* Sub = NULL)
    {
        AString_Free(&Path);
        UNICODE_STRING SubView = Sub != NULL ? View(*Sub) : UNICODE_STRING{0, 0, NULL};
        return PlvGetLocalFileStoragePath(&State, &SrvCall, &Session.User, Kind, Sub != NULL ? &SubView : NULL, &Path);
    }

    PlvDeviceState State;
    PlvServerMap Map;
    PlvMapSession Session;
    std::u16string CallName;
    UNICODE_STRING CallNameView;
    SRV_CALL SrvCall{};
    NET_ROOT NetRoot{};
    V_NET_ROOT VNetRoot{};
    UString Path;
};

TEST(LocalPathsChecks, HandlesNamesAndSubPaths)
{
    // The three checks widen from left to right: a handle is also a safe name, and a safe name is
    // also a safe sub path. A handle needs text, one hyphen and digits, so "Doc-7-8" and "Doc 1-7"
    // are only names. Backslashes pass in sub paths alone, with one optional at the start, but
    // empty, "." and ".." components fail. Dots inside a component, as in "a..b", are fine, while
    // a trailing dot is not.
    struct Row {
        std::u16string Text;
        bool Handle, Name, SubPath;
    } Rows[] = {
        {u"Document-7", true, true, true},
        {u"Collection-123456", true, true, true},
        {u"Document-", false, true, true},
        {u"-7", false, true, true},
        {u"Document7", false, true, true},
        {u"Doc-7x", false, true, true},
        {u"Doc-7-8", false, true, true},
        {u"Doc 1-7", false, true, true},
        {u"Report 2.docx", false, true, true},
        {u"[Document-7@Collection-3]Report.docx", false, true, true},
        {u"", false, false, false},
        {u".", false, false, false},
        {u"..", false, false, false},
        {u"a..b", false, true, true},
        {u".", false, false, false},
        {u"..b", false, true, true},
        {u"trailing.", false, false, false},
        {u"a:stream", false, false, false},
        {u"a/b", false, false, false},
        {u"<quoted>", false, false, false},
        {u"star*", false, false, false},
        {u"a\\b", false, false, true},
        {u"\\a\\b.txt", false, false, true},
        {u"\\", false, false, false},
        {u"\\a\\\\b", false, false, false},
        {u"a\\", false, false, false},
        {u"\\a\\..\\b", false, false, false},
        {u"\\a\\.\\b", false, false, false},
        {u"..\\x", false, false, false},
    };
    for (const Row& R : Rows) {
        UNICODE_STRING V = View(R.Text);
        std::string Shown(R.Text.begin(), R.Text.end());
        // Comparing with FALSE first turns the result into a bool, so that any nonzero value
        // equals an expected true.
        EXPECT_EQ(PlvLocalStore_IsSafeHandle(&V) != FALSE, R.Handle) << Shown;
        EXPECT_EQ(PlvLocalStore_IsSafeName(&V) != FALSE, R.Name) << Shown;
        EXPECT_EQ(PlvLocalStore_IsSafeSubPath(&V) != FALSE, R.SubPath) << Shown;
    }
}

TEST(LocalPathsChecks, UnderRoot)
{
    // The root itself counts as under the root, and case is ignored. The match must end at a
    // component boundary, so "\Rooted\a" fails although it begins with the same letters. Dot
    // components are refused too: "\Root\a\..\..\x" starts with the root but climbs out of it.
    struct Row {
        std::u16string Path;
        bool Under;
    } Rows[] = {
        {u"\\DosDevices\\C:\\Root", true},
        {u"\\DosDevices\\C:\\ROOT\\a\\b", true},
        {u"\\DosDevices\\C:\\Root\\a\\..\\..\\x", false},
        {u"\\DosDevices\\C:\\Root\\.", false},
        {u"\\DosDevices\\C:\\Rooted\\a", false},
        {u"\\DosDevices\\C:\\Roo", false},
        {u"\\DosDevices\\D:\\Root\\a", false},
    };
    std::u16string RootText = u"\\DosDevices\\C:\\Root";
    UNICODE_STRING RootView = View(RootText);
    for (const Row& R : Rows) {
        UNICODE_STRING V = View(R.Path);
        EXPECT_EQ(PlvLocalStore_IsUnder(&RootView, &V) != FALSE, R.Under) << std::string(R.Path.begin(), R.Path.end());
    }
}

TEST_F(LocalPathsTest, StorageFoldersPerKind)
{
    const std::u16string Data = u"\\DosDevices\\C:\\Users\\alice\\LVDrive\\";
    // An empty Expected stands for both outcomes of a refusal, a FALSE result and an empty Path.
    // Home and folder maps share the WorkFiles folder.
    struct Row {
        ULONG Kind;
        std::u16string Expected;  // empty: no folder
    } Rows[] = {
        {PlvNetRoot_Unknown, u""},
        {PlvNetRoot_Home, Data + u"WorkFiles\\srv1"},
        {PlvNetRoot_FolderMap, Data + u"WorkFiles\\srv1"},
        {PlvNetRoot_SubmissionBoxes, Data + u"SubmissionBoxes\\srv1"},
        {PlvNetRoot_OfflineFiles, Data + u"OfflineFiles\\srv1"},
        {PlvNetRoot_Ipc, u""},
        {PlvNetRoot_Dollar, u""},
    };
    for (const Row& R : Rows) {
        EXPECT_EQ(Storage(R.Kind) != FALSE, !R.Expected.empty()) << R.Kind;
        EXPECT_EQ(Text(Path), R.Expected) << R.Kind;
    }
    // The sub path is given once with and once without its leading backslash; both must be joined
    // with exactly one separator.
    std::u16string Sub = u"\\Box\\a.txt";
    ASSERT_TRUE(Storage(PlvNetRoot_SubmissionBoxes, &Sub));
    EXPECT_EQ(Text(Path), Data + u"SubmissionBoxes\\srv1\\Box\\a.txt");
    Sub = u"Box";
    ASSERT_TRUE(Storage(PlvNetRoot_OfflineFiles, &Sub));
    EXPECT_EQ(Text(Path), Data + u"OfflineFiles\\srv1\\Box");
}

TEST_F(LocalPathsTest, StoragePathRefusesTraversalAndUnknownUsers)
{
    for (std::u16string Sub : {u"\\..\\..\\other", u"..", u"\\a\\..\\b", u"a:b", u"\\a\\\\b", u"\\x."}) {
        EXPECT_FALSE(Storage(PlvNetRoot_SubmissionBoxes, &Sub)) << std::string(Sub.begin(), Sub.end());
        EXPECT_EQ(Path.Length, 0);
    }
    // The server name becomes a folder of the path, so ".." has to be refused there as well. BOB
    // is refused for another reason: only alice was added to the state.
    SetMap(u"..", "ALICE");
    EXPECT_FALSE(Storage(PlvNetRoot_Home));
    SetMap(u"srv1", "BOB");
    EXPECT_FALSE(Storage(PlvNetRoot_Home));
    EXPECT_EQ(Path.Length, 0);
}

TEST_F(LocalPathsTest, StoragePathWithoutUserTakesBaseDataFolder)
{
    // A blank identity is not an unknown user: it selects the common folder in PlvBaseDataFolder,
    // and fails only when that is empty too.
    memset(&Session.User, 0, sizeof Session.User);
    // PlvBaseDataFolder is global, so its content is put back at the end. The checks in between
    // are EXPECT and not ASSERT, since a fatal failure would return before the restore.
    WCHAR Saved[PLV_CONFIG_FOLDER_CHARS];
    memcpy(Saved, PlvBaseDataFolder, sizeof Saved);
    TestSetSlot(PlvBaseDataFolder, PLV_CONFIG_FOLDER_CHARS, u"\\DosDevices\\C:\\LVDrive");
    EXPECT_TRUE(Storage(PlvNetRoot_OfflineFiles));
    EXPECT_EQ(Text(Path), u"\\DosDevices\\C:\\LVDrive\\OfflineFiles\\srv1");
    PlvBaseDataFolder[0] = 0;
    EXPECT_FALSE(Storage(PlvNetRoot_OfflineFiles));
    memcpy(PlvBaseDataFolder, Saved, sizeof Saved);
}

TEST_F(LocalPathsTest, UserWorkPathCreatesTheMapFolder)
{
    std::u16string Name = u"Document-7";
    UNICODE_STRING NameView = View(Name);
    auto MapFolder = TestDiskPath(Root(), "Temp\\alice\\LVDrive\\srv1");
    EXPECT_FALSE(std::filesystem::exists(MapFolder));
    // Building the path also creates the server's folder on disk, which did not exist just before.
    // The suffix is appended to the name as it stands.
    ASSERT_TRUE(PlvBuildWorkPathForNetRoot(&State, &VNetRoot, &NameView, u".dirent", &Path));
    EXPECT_EQ(Text(Path), u"\\DosDevices\\C:\\Temp\\alice\\LVDrive\\srv1\\Document-7.dirent");
    EXPECT_TRUE(std::filesystem::is_directory(MapFolder));
    AString_Free(&Path);
    // Session and user passed directly must lead to the same folder as the V_NET_ROOT did, and a
    // NULL suffix adds nothing.
    ASSERT_TRUE(PlvBuildUserWorkPath(&State, &Session, &Map.SysuserId, &NameView, NULL, &Path));
    EXPECT_EQ(Text(Path), u"\\DosDevices\\C:\\Temp\\alice\\LVDrive\\srv1\\Document-7");
}

TEST_F(LocalPathsTest, UserWorkPathRefusals)
{
    SysuserId None;
    memset(&None, 0, sizeof None);
    std::u16string Good = u"Document-7";
    UNICODE_STRING GoodView = View(Good);
    // Unlike the storage path, a work path has no common folder to fall back on, so a blank user
    // is refused.
    EXPECT_FALSE(PlvBuildUserWorkPath(&State, &Session, &None, &GoodView, NULL, &Path));
    // The name must be a single component here: "a\b" would pass as a sub path but is refused as a
    // file name.
    for (std::u16string Bad : {u"..", u"..\\..\\x", u"a\\b", u"c:x", u""}) {
        UNICODE_STRING BadView = View(Bad);
        EXPECT_FALSE(PlvBuildUserWorkPath(&State, &Session, &Map.SysuserId, &BadView, u".dirent", &Path));
        EXPECT_EQ(Path.Length, 0);
    }
    SetMap(u"..", "ALICE");
    EXPECT_FALSE(PlvBuildWorkPathForNetRoot(&State, &VNetRoot, &GoodView, NULL, &Path));
    SetMap(u"srv1", "BOB");
    EXPECT_FALSE(PlvBuildWorkPathForNetRoot(&State, &VNetRoot, &GoodView, NULL, &Path));
    // The map folder cannot be made when the user's temporary folder is gone.
    SetMap(u"srv1", "ALICE");
    std::filesystem::remove_all(TestDiskPath(Root(), "Temp\\alice"));
    EXPECT_FALSE(PlvBuildWorkPathForNetRoot(&State, &VNetRoot, &GoodView, NULL, &Path));
    EXPECT_EQ(Path.Length, 0);
}

TEST_F(LocalPathsTest, BlockFilePaths)
{
    std::u16string Handle = u"Document-7";
    UNICODE_STRING HandleView = View(Handle);
    // The file name is the handle, the 64-bit value in upper-case hex without padding, and the
    // last number, joined by underscores: 0x1A2B0000 and 3 give "_1A2B0000_3". Zero still prints
    // one digit, as the next case shows.
    ASSERT_TRUE(PlvBuildBlockFilePathForNetRoot(&State, &VNetRoot, &HandleView, 0x1A2B0000ULL, 3, u".blk", &Path));
    EXPECT_EQ(Text(Path), u"\\DosDevices\\C:\\Temp\\alice\\LVDrive\\srv1\\Document-7_1A2B0000_3.blk");
    AString_Free(&Path);
    ASSERT_TRUE(PlvBuildBlockFilePath(&State, &Session, &Map.SysuserId, &HandleView, 0, 0, u".blk", &Path));
    EXPECT_EQ(Text(Path), u"\\DosDevices\\C:\\Temp\\alice\\LVDrive\\srv1\\Document-7_0_0.blk");
    AString_Free(&Path);
    // Block files demand a real handle, so "Document-x" fails although it would do as a plain
    // name. The last text has the right shape, but its 163 characters are too long.
    for (std::u16string Bad : {std::u16string(u".."), std::u16string(u"Document-7\\.."), std::u16string(u"Document-x"), std::u16string(u"D") + std::u16string(160, u'x') + u"-1"}) {
        UNICODE_STRING BadView = View(Bad);
        EXPECT_FALSE(PlvBuildBlockFilePathForNetRoot(&State, &VNetRoot, &BadView, 1, 1, u".blk", &Path));
        EXPECT_EQ(Path.Length, 0);
    }
}

}  // namespace
