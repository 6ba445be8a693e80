// Renames of items in the offline-files share: the local file follows the
// new name within its folder and moves into another folder where the local
// store keeps the new path; items of server objects may be kept in their
// folder by the user's flag.
#include "rename.h"

#include "dircachetest.h"
#include "fshelp.h"
#include "localstoretest.h"
#include "mapsession.h"
#include "setfileinfo.h"
#include "sysuser.h"
#include "userconfig.h"
#include "userflags.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An open on the offline-files root. SrvCall keeps the address of the member CallNameView, so an
// object of this type must stay where it was built; a copy would still point into the original.
struct OfflineShare : TestShare {
    OfflineShare() : TestShare("ALICE", u"srv1", u"Offline Files", 1, PlvNetRoot_OfflineFiles)
    {
        Session.User = TestKey("ALICE");
        SrvCall.pSrvCallName = &CallNameView;
        Open.NodeTypeCode = PLV_NTC_FOBX_EXTENSION;
        Open.OpenKind = PlvOpenKind_LocalFolder;
        Open.DesiredAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
    }
    std::u16string CallName = u"\\PLV@srv1";
    // Members initialise in declaration order, so this must stay below CallName, from which it is
    // built.
    UNICODE_STRING CallNameView = TestView(CallName);
};

class RenameLocalTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        // The global stays set for the length of one test; TearDown clears it so that no later
        // test finds this fixture's state.
        PlvDevice = S();
        AddTestUser(S(), Root(), u"alice");
        PlvLogonUser Logon{};
        TestSetSlot(Logon.UserName, 40, u"alice");
        ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(S(), &Logon));
        fs::create_directories(Disk("[Collection-5@Collection-3]Projects\\Sub"));
        std::ofstream(Disk("[Collection-5@Collection-3]Projects\\plan.txt"), std::ios::binary) << "plan";
    }
    void TearDown() override
    {
        // The handle is NULL when a test opened nothing, and a handle marked invalid must not be
        // closed again. The lists go next, while S() still exists for them.
        if (Item.Open.WorkFileHandle != NULL && !Item.Open.WorkFileInvalid)
            ZwClose(Item.Open.WorkFileHandle);
        UserConfigList_FreeAll(S());
        SysUser_FreeAll(S());
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }
    // Host path of a local file. OpenItem spells the same folder as an NT path, so the two
    // prefixes must change together.
    fs::path Disk(const std::string& Rest)
    {
        return TestDiskPath(Root(), "Users\\alice\\LVDrive\\OfflineFiles\\srv1\\" + Rest);
    }
    // Opens the local file of the share path Path as the create of a local item does.
    void OpenItem(const std::u16string& Path, const std::u16string& Local)
    {
        Item.SetPath(Path);
        std::u16string Full = u"\\DosDevices\\C:\\Users\\alice\\LVDrive\\OfflineFiles\\srv1\\" + Local;
        TestSetSlot(Item.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, Full);
        UNICODE_STRING Name = TestView(Full);
        OBJECT_ATTRIBUTES Attributes;
        InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        IO_STATUS_BLOCK Io;
        // FILE_OPEN creates nothing, so the file must already be there from SetUp. DELETE access
        // is what Windows asks of a handle that a file is renamed through.
        ASSERT_EQ(STATUS_SUCCESS, ZwCreateFile(&Item.Open.WorkFileHandle, GENERIC_READ | GENERIC_WRITE | DELETE,
                                               &Attributes, &Io, NULL, 0, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                               FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0));
    }
    NTSTATUS Rename(const std::u16string& Target)
    {
        // ULONGLONG units align the record and leave ample room: the 20 characters of
        // "\Projects\plan 2.txt" get 28 units, 224 bytes, for a 40-byte name and its header. The
        // vector starts zeroed, so ReplaceIfExists is FALSE.
        std::vector<ULONGLONG> Space(8 + Target.size());
        auto* Record = (PFILE_RENAME_INFORMATION)Space.data();
        Record->FileNameLength = (ULONG)(Target.size() * sizeof(WCHAR));
        memcpy(Record->FileName, Target.data(), Record->FileNameLength);
        Item.Rx.Info.FileInformationClass = FileRenameInformation;
        Item.Rx.Info.Buffer = Record;
        // Counted from the offset of FileName, since sizeof would add the record's one-character
        // array and padding.
        Item.Rx.Info.Length = (LONG)(offsetof(FILE_RENAME_INFORMATION, FileName) + Record->FileNameLength);
        return PlvMRxSetFileInfo(&Item.Rx);
    }

    OfflineShare Item;
};

}  // namespace

TEST_F(RenameLocalTest, WithinTheFolderTheLocalFileFollows)
{
    // The share path has plain folder names, while the folder on disk carries a bracketed prefix;
    // the rename must find the prefixed folder from the plain target.
    OpenItem(u"\\Projects\\plan.txt", u"[Collection-5@Collection-3]Projects\\plan.txt");
    ASSERT_EQ(STATUS_SUCCESS, Rename(u"\\Projects\\plan 2.txt"));
    EXPECT_FALSE(fs::exists(Disk("[Collection-5@Collection-3]Projects\\plan.txt")));
    EXPECT_TRUE(fs::exists(Disk("[Collection-5@Collection-3]Projects\\plan 2.txt")));
    // In this share the name keeps its folder, without the leading backslash.
    EXPECT_STREQ("Projects\\plan 2.txt", Item.Open.NameUtf8);
    EXPECT_NE(std::u16string::npos, std::u16string(Item.Open.WorkFilePath).find(u"Projects\\plan 2.txt"));
}

TEST_F(RenameLocalTest, IntoAnotherFolderWhereTheStoreKeepsIt)
{
    OpenItem(u"\\Projects\\plan.txt", u"[Collection-5@Collection-3]Projects\\plan.txt");
    ASSERT_EQ(STATUS_SUCCESS, Rename(u"\\Projects\\Sub\\plan.txt"));
    EXPECT_TRUE(fs::exists(Disk("[Collection-5@Collection-3]Projects\\Sub\\plan.txt")));
    EXPECT_STREQ("Projects\\Sub\\plan.txt", Item.Open.NameUtf8);

    // An item of a server object stays where it is when the user's flag says so.
    TestSetSlot(Item.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS, u"Collection-5");
    ASSERT_EQ(STATUS_SUCCESS, UpdateUserConfig_Wrap(S(), &Item.Map.SysuserId, PLV_USER_NO_MOVE_OF_LINKED, TRUE));
    // The item now lies in Sub, so the next rename is a move back. Its target name is free since
    // the first move, which rules out a collision as the reason for the refusal.
    Item.SetPath(u"\\Projects\\Sub\\plan.txt");
    EXPECT_EQ(STATUS_ACCESS_DENIED, Rename(u"\\Projects\\plan.txt"));
    EXPECT_TRUE(fs::exists(Disk("[Collection-5@Collection-3]Projects\\Sub\\plan.txt")));
}
