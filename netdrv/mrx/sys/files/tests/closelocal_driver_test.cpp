// Close of files in the local folders, end to end: a file of an offline copy
// or a submission box is written through the drive and closed; the
// emulated server's repository tells what went up, the local folder what
// stayed, and the posted activities what the user was told.
#include "closedrivertest.h"
#include "dircachetest.h"

#include "autodefer.h"
#include "editsession.h"
#include "serveropshooks.h"
#include "settings.h"
#include "userconfig.h"
#include "userflags.h"

#include <sstream>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"},
            {"username": "bob", "password": "pw", "handle": "User-6"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "name": "q1.doc", "handle": "File-20", "locked_by": "alice",
               "versions": [{"document": "q1.doc", "content": "quarter one"}]},
              {"kind": "File", "name": "q2.doc", "handle": "File-21", "locked_by": "bob",
               "versions": [{"document": "q2.doc", "content": "quarter two"}]},
              {"kind": "File", "name": "q3.doc", "handle": "File-22",
               "versions": [{"document": "q3.doc", "content": "quarter three"}]}]},
            {"kind": "Collection", "name": "Inbox", "handle": "Collection-14", "children": []}]})";

// Per-user flags of local-folder uploads.
constexpr ULONG UserDeeperUploads = 0x40;
constexpr ULONG UserNoLocalUploads = 0x800;
// Failure bits of the posted activity: a new version, a new document.
constexpr ULONG VersionFailed = 0x10000;
constexpr ULONG DocumentFailed = 0x20000;

struct Posted {
    ULONG Kind;
    std::string Name;
};
std::vector<Posted> PostedEvents;
NTSTATUS (*DriverPost)(PMRX_SRV_OPEN, PCUNICODE_STRING, PCUNICODE_STRING, PCUNICODE_STRING, ULONG);

NTSTATUS RecordPost(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind)
{
    std::string Leaf;
    for (USHORT I = 0; Name != nullptr && I < Name->Length / 2; I++)
        Leaf += (char)Name->Buffer[I];
    PostedEvents.push_back({Kind, Leaf});
    return DriverPost != nullptr ? DriverPost(SrvOpen, Name, Path, Text, Kind) : STATUS_SUCCESS;
}

class CloseLocalTest : public PlvCloseDriverTest {
protected:
    CloseLocalTest() : PlvCloseDriverTest(Seed) {}

    void SetUp() override
    {
        PlvCloseDriverTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        PlvLogonUser Logon{};
        SetField(Logon.UserName, u"alice");
        ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(PlvDevice, &Logon));
        std::filesystem::create_directories(Local("OfflineFiles", ""));
        std::filesystem::create_directories(Local("SubmissionBoxes", ""));
        // The server share is connected before the local shares, as the console does.
        PFILE_OBJECT Folder = Create(u"\\Reports", FILE_OPEN, Read, FILE_DIRECTORY_FILE);
        ASSERT_NE(nullptr, Folder);
        BecomeAlice();
        Close(Folder);
        NtTest_SetCallerSystem();
        PostedEvents.clear();
        DriverPost = PlvServerOpHooks.ActivityPostForFcb;
        PlvServerOpHooks.ActivityPostForFcb = RecordPost;
    }
    void TearDown() override
    {
        if (DriverPost != nullptr)
            PlvServerOpHooks.ActivityPostForFcb = DriverPost;
        DriverPost = nullptr;
        PlvCloseDriverTest::TearDown();
    }

    // A file of alice's local folder (OfflineFiles, SubmissionBoxes) of srv.
    std::filesystem::path Local(const std::string& Kind, const std::string& Tail) const
    {
        return TestDiskPath(Root(), "Users\\alice\\LVDrive\\" + Kind + "\\srv" + (Tail.empty() ? "" : "\\" + Tail));
    }
    static std::string FileBytes(const std::filesystem::path& File)
    {
        std::ifstream In(File, std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        return Bytes.str();
    }

    // Opens Name on Share with Disposition, writes Bytes from offset 0 and
    // closes it.
    void WriteOn(const std::u16string& Share, const std::u16string& Name, ULONG Disposition, std::string Bytes)
    {
        PFILE_OBJECT File = Create(Name, Disposition, Write, FILE_NON_DIRECTORY_FILE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, Share);
        ASSERT_NE(nullptr, File);
        ASSERT_EQ(STATUS_SUCCESS, Transfer(File, IRP_MJ_WRITE, &Bytes));
        BecomeAlice();
        Close(File);
        NtTest_SetCallerSystem();
    }

    size_t UploadsTo(const std::string& Target) const
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find("ApplyUpload/" + Target + " ") != std::string::npos;
        return Count;
    }

    // The failure bits of the activities posted for Leaf.
    ULONG FailuresPosted(const std::string& Leaf) const
    {
        ULONG Bits = 0;
        for (const Posted& P : PostedEvents)
            if (P.Name == Leaf)
                Bits |= P.Kind & (VersionFailed | DocumentFailed);
        return Bits;
    }

    void SetUserFlags(ULONG Bits) { ASSERT_EQ(STATUS_SUCCESS, UpdateUserConfig_Wrap(PlvDevice, &Key, Bits, TRUE)); }
    void Queue(const std::string& Lines) { std::ofstream(FaultQueue()) << Lines; }
};

// One offline copy: the file on the disk below OfflineFiles\srv, its path on
// the drive, the user's flags, the document that gets the new version (none:
// nothing goes up) and the failure bit posted.
struct OfflineCase {
    const char* Name;
    const char* DiskPath;
    const char16_t* DrivePath;
    ULONG UserFlags;
    const char* Target;
    ULONG Failure;
};

class CloseOfflineTest : public CloseLocalTest, public ::testing::WithParamInterface<OfflineCase> {};

}  // namespace

// A file of an offline copy closed after a write goes up as a new version of
// its document when the user may change it; otherwise, and whatever the
// server said, the local file keeps every written byte.
TEST_P(CloseOfflineTest, ChangedFileGoesUpAsNewVersionOrStaysLocal)
{
    const OfflineCase& C = GetParam();
    std::filesystem::path File = Local("OfflineFiles", C.DiskPath);
    std::filesystem::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << "before";
    if (C.UserFlags != 0) {
        ASSERT_NO_FATAL_FAILURE(SetUserFlags(C.UserFlags));
    }
    const std::string Bytes = std::string("edited offline, ") + C.Name;
    size_t Before = Uploads();
    ASSERT_NO_FATAL_FAILURE(WriteOn(u"Offline Files", C.DrivePath, FILE_OPEN, Bytes));
    EXPECT_EQ(Bytes, FileBytes(File));
    if (C.Target != nullptr) {
        EXPECT_EQ(1u, UploadsTo(C.Target));
        EXPECT_TRUE(Stored(Bytes));
    } else {
        EXPECT_EQ(Before, Uploads());
        EXPECT_FALSE(Stored(Bytes));
    }
    std::u16string Drive = C.DrivePath;
    std::string Leaf(Drive.begin() + (long)Drive.rfind(u'\\') + 1, Drive.end());
    EXPECT_EQ(C.Failure, FailuresPosted(Leaf));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseOfflineTest,
    ::testing::Values(
        OfflineCase{"TopLevelLockedByUser", "[File-20@Collection-12]q1.doc", u"\\q1.doc", 0, "File-20", 0},
        OfflineCase{"TopLevelUnlocked", "[File-22@Collection-12]q3.doc", u"\\q3.doc", 0, nullptr, VersionFailed},
        OfflineCase{"TopLevelLockedByOther", "[File-21@Collection-12]q2.doc", u"\\q2.doc", 0, nullptr,
                    VersionFailed},
        OfflineCase{"NoUploadsFromLocalFolders", "[File-20@Collection-12]q1.doc", u"\\q1.doc", UserNoLocalUploads,
                    nullptr, 0},
        OfflineCase{"BelowFolderLockedByUser", "[Collection-12@Collection-1]Reports\\q1.doc", u"\\Reports\\q1.doc",
                    UserDeeperUploads, "File-20", 0},
        OfflineCase{"BelowFolderLockedByOther", "[Collection-12@Collection-1]Reports\\q2.doc", u"\\Reports\\q2.doc",
                    UserDeeperUploads, nullptr, VersionFailed},
        OfflineCase{"BelowFolderWithoutDeeperUploads", "[Collection-12@Collection-1]Reports\\q1.doc",
                    u"\\Reports\\q1.doc", 0, nullptr, 0}),
    [](const ::testing::TestParamInfo<OfflineCase>& Info) { return std::string(Info.param.Name); });

// The new version of an offline copy leaves the document locked for the
// user again, as it was before the upload took the lock.
TEST_F(CloseLocalTest, OfflineCopyStaysLockedAfterItsNewVersion)
{
    std::filesystem::path File = Local("OfflineFiles", "[File-20@Collection-12]q1.doc");
    std::ofstream(File, std::ios::binary) << "before";
    ASSERT_NO_FATAL_FAILURE(WriteOn(u"Offline Files", u"\\q1.doc", FILE_OPEN, "second version"));
    ASSERT_EQ(1u, UploadsTo("File-20"));
    // A second edit goes up too: the lock is the user's again.
    ASSERT_NO_FATAL_FAILURE(WriteOn(u"Offline Files", u"\\q1.doc", FILE_OPEN, "third version!"));
    EXPECT_EQ(2u, UploadsTo("File-20"));
    EXPECT_TRUE(Stored("third version!"));
}

// A check-in that user mode takes over sends nothing now: the local file
// keeps the content, and an edit session holds it for the later check-in.
TEST_F(CloseLocalTest, CheckinHandedToUserModeLeavesAnEditSession)
{
    std::filesystem::path File = Local("OfflineFiles", "[File-20@Collection-12]q1.doc");
    std::ofstream(File, std::ios::binary) << "before";
    ASSERT_NO_FATAL_FAILURE(SetUserFlags(PLV_USER_CHECKIN_DIALOG | PLV_USER_DEFER_CHANGED));
    ULONG SavedAdmin = PlvAdminOptions;
    PlvAdminOptions |= PLV_ADMIN_CHECKIN_DIALOG_ALWAYS;
    WriteOn(u"Offline Files", u"\\q1.doc", FILE_OPEN, "checked in later");
    PlvAdminOptions = SavedAdmin;
    EXPECT_EQ(0u, UploadsTo("File-20"));
    EXPECT_EQ("checked in later", FileBytes(File));
    std::u16string NetRoot = u"\\PLV@srv\\Offline Files", Path = u"\\q1.doc";
    UNICODE_STRING NetRootName = TestView(NetRoot), PathView = TestView(Path);
    EXPECT_EQ(STATUS_SUCCESS,
              PlvEditSessionList_CopyByPath(PlvDevice, &NetRootName, &PathView, PLV_EDIT_MODE_EITHER, nullptr));
}

// A file dropped into a submission box (named for the box's collection)
// becomes a new document there, and stays in the box.
TEST_F(CloseLocalTest, FileDroppedIntoSubmissionBoxBecomesNewDocument)
{
    const std::string Bytes = "dropped into the box";
    ASSERT_NO_FATAL_FAILURE(
        WriteOn(u"Submission Boxes", u"\\[Collection-14@Collection-1]report.txt", FILE_OPEN_IF, Bytes));
    EXPECT_EQ(1u, UploadsTo("Collection-14"));
    EXPECT_TRUE(Stored(Bytes));
    EXPECT_EQ(Bytes, FileBytes(Local("SubmissionBoxes", "[Collection-14@Collection-1]report.txt")));
    EXPECT_EQ(Bytes, ReadBack(u"\\Inbox\\report.txt"));
}

// An upload the server refuses, or a server that is gone, loses nothing:
// the local file of the offline copy or of the submission box keeps the
// content, and the failure is posted for it.
TEST_F(CloseLocalTest, FailedUploadKeepsTheLocalFileAndIsReported)
{
    struct Case {
        const char* Faults;  // "stop" stops the server
        const char16_t* Share;
        const char16_t* DrivePath;
        const char* DiskKind;
        const char* DiskPath;
        const char* Leaf;
        ULONG Failure;
    } Cases[] = {
        {"ApplyUpload unavailable=1\n", u"Offline Files", u"\\q1.doc", "OfflineFiles",
         "[File-20@Collection-12]q1.doc", "q1.doc", VersionFailed},
        {"ApplyUpload unavailable=1\n", u"Submission Boxes", u"\\[Collection-14@Collection-1]refused.txt",
         "SubmissionBoxes", "[Collection-14@Collection-1]refused.txt", "[Collection-14@Collection-1]refused.txt",
         DocumentFailed},
        {"stop", u"Submission Boxes", u"\\[Collection-14@Collection-1]down.txt", "SubmissionBoxes",
         "[Collection-14@Collection-1]down.txt", "[Collection-14@Collection-1]down.txt", DocumentFailed},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Leaf);
        std::filesystem::path File = Local(C.DiskKind, C.DiskPath);
        if (std::string(C.DiskKind) == "OfflineFiles")
            std::ofstream(File, std::ios::binary) << "before";
        const std::string Bytes = std::string("kept locally: ") + C.Leaf;
        PFILE_OBJECT Open = Create(C.DrivePath, FILE_OPEN_IF, Write, FILE_NON_DIRECTORY_FILE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, C.Share);
        ASSERT_NE(nullptr, Open);
        std::string Written = Bytes;
        ASSERT_EQ(STATUS_SUCCESS, Transfer(Open, IRP_MJ_WRITE, &Written));
        if (std::string(C.Faults) == "stop")
            Server.Stop();
        else
            Queue(C.Faults);
        PostedEvents.clear();
        BecomeAlice();
        Close(Open);
        NtTest_SetCallerSystem();
        EXPECT_EQ(Bytes, FileBytes(File));
        EXPECT_FALSE(Stored(Bytes));
        EXPECT_EQ(C.Failure, FailuresPosted(C.Leaf));
    }
}
