// Faults around close, end to end: a program creates or rewrites a file on
// the drive and closes it without an error while the emulated server drops,
// stalls, refuses or forgets; afterwards every written byte is on the
// server, or in a rescue copy in the user's temporary folder that a
// failed-check-in event announced.
#include "closedrivertest.h"

#include "autodefer.h"
#include "netconn.h"
#include "serveropshooks.h"
#include "settings.h"
#include "userconfig.h"
#include "userflags.h"

#include "wsk/wsktest.h"

#include <sstream>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "name": "report.doc", "handle": "File-20",
               "versions": [{"document": "report.doc", "content": "old"}]}]}]})";

// The activity bit of a failure event that says the rescue copy was saved.
constexpr ULONG RescueCopySaved = 0x2000000;

// Where the closed bytes must be found.
enum class Kept { OnServer, RescueCopy };

struct Posted {
    ULONG Kind;
    ULONG Status;
    std::string Name;
};

std::vector<Posted> PostedEvents;
NTSTATUS (*DriverPost)(PMRX_SRV_OPEN, PCUNICODE_STRING, PCUNICODE_STRING, PCUNICODE_STRING, ULONG, ULONG, ULONG,
                       ULONGLONG);
NTSTATUS (*DriverPostForCheckin)(PlvDeviceState*, PlvMapSession*, PCUNICODE_STRING, PCUNICODE_STRING,
                                 PCUNICODE_STRING, PCUNICODE_STRING, ULONG, ULONG, ULONG, ULONGLONG);

void Record(PCUNICODE_STRING Name, ULONG Kind, ULONG Status)
{
    std::string Leaf;
    for (USHORT I = 0; Name != nullptr && I < Name->Length / 2; I++)
        Leaf += (char)Name->Buffer[I];
    PostedEvents.push_back({Kind, Status, Leaf});
}

// Record each activity event with a status and pass it on: those of a
// close, and the outcomes of check-ins that ran without one.
NTSTATUS RecordPost(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                    ULONG Value1, ULONG Value2, ULONGLONG Value4)
{
    Record(Name, Kind, Value1);
    return DriverPost != nullptr ? DriverPost(SrvOpen, Name, Path, Text, Kind, Value1, Value2, Value4) : STATUS_SUCCESS;
}

NTSTATUS RecordPostForCheckin(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                              PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                              ULONG Value1, ULONG Value2, ULONGLONG Value4)
{
    Record(Name, Kind, Value1);
    return DriverPostForCheckin != nullptr
               ? DriverPostForCheckin(State, Session, Handle, Name, Path, Text, Kind, Value1, Value2, Value4)
               : STATUS_SUCCESS;
}

// One fault: the fault-queue lines the server takes ("stop" stops it
// instead), whether the user's re-login may run silently, whether the wait
// for the reply times out (the socket layer's verdict, which in real time
// takes minutes), and where the bytes must be.
struct FaultCase {
    const char* Name;
    const char* Faults;
    bool SilentRelogin;
    bool TimesOut;
    Kept Where;
};

struct FaultRun {
    FaultCase Fault;
    bool Existing;  // a new version of report.doc, else a new document
};

class CloseFaultsTest : public PlvCloseDriverTest, public ::testing::WithParamInterface<FaultRun> {
protected:
    CloseFaultsTest() : PlvCloseDriverTest(Seed) {}

    // The console also gives the user's settings, which hold whether a
    // re-login may run silently.
    void Configure() override
    {
        PlvCloseDriverTest::Configure();
        PlvLogonUser Logon{};
        SetField(Logon.UserName, u"alice");
        ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(PlvDevice, &Logon));
    }

    void SetUp() override
    {
        PlvCloseDriverTest::SetUp();
        if (IsSkipped())
            return;
        PostedEvents.clear();
        Hook();
    }
    void TearDown() override
    {
        if (DriverPost != nullptr)
            PlvServerOpHooks.ActivityPostForFcbHandle = DriverPost;
        if (DriverPostForCheckin != nullptr)
            PlvServerOpHooks.ActivityPostForCheckin = DriverPostForCheckin;
        DriverPost = nullptr;
        DriverPostForCheckin = nullptr;
        PlvCloseDriverTest::TearDown();
    }

    // Driver entry fills the hooks afresh: a restarted driver is hooked again.
    static void Hook()
    {
        DriverPost = PlvServerOpHooks.ActivityPostForFcbHandle;
        PlvServerOpHooks.ActivityPostForFcbHandle = RecordPost;
        DriverPostForCheckin = PlvServerOpHooks.ActivityPostForCheckin;
        PlvServerOpHooks.ActivityPostForCheckin = RecordPostForCheckin;
    }

    void Queue(const std::string& Lines) { std::ofstream(FaultQueue()) << Lines; }

    // The bytes of every file named Leaf below alice's temporary folder.
    std::vector<std::string> RescueCopies(const std::string& Leaf) const
    {
        std::vector<std::string> Out;
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(TestDiskPath(Root(), "Temp\\alice")))
            if (Entry.is_regular_file() && Entry.path().filename() == Leaf) {
                std::ifstream In(Entry.path(), std::ios::binary);
                std::stringstream Bytes;
                Bytes << In.rdbuf();
                Out.push_back(Bytes.str());
            }
        return Out;
    }

    // The work paths of the edit sessions on srv, as LISTEDITS gives them to
    // the system account.
    std::vector<std::u16string> ListedWorkPaths()
    {
        std::vector<UCHAR> In(sizeof(PlvListWorksRequest), 0), Out;
        memcpy(In.data() + offsetof(PlvListWorksRequest, ServerName), u"srv", 6);
        PFILE_OBJECT Control = Open();
        ULONG_PTR Information = 0;
        NTSTATUS Status = this->Control(Control, IOCTL_PLVMRX_LISTEDITS, In.data(), (ULONG)In.size(), 8192, &Out,
                                        &Information);
        EXPECT_EQ(STATUS_SUCCESS, Status);
        std::vector<std::u16string> Paths;
        for (ULONG_PTR At = 0; NT_SUCCESS(Status) && At + 4 <= Information;) {
            ULONG Size;
            memcpy(&Size, Out.data() + At, 4);
            if (Size == 0)
                break;
            WCHAR Path[PLV_EDIT_WORK_PATH_CHARS];
            memcpy(Path, Out.data() + At + offsetof(PlvEditRecord, WorkPath), sizeof Path);
            Paths.emplace_back(Path, std::char_traits<char16_t>::length(Path));
            At += Size;
        }
        Close(Control);
        return Paths;
    }

    // Where a driver path such as \DosDevices\C:\... lies below the test root.
    std::filesystem::path DiskPath(const std::u16string& Path) const
    {
        std::string Narrow(Path.begin(), Path.end());
        size_t Drive = Narrow.find("C:\\");
        return TestDiskPath(Root(), Drive == std::string::npos ? Narrow : Narrow.substr(Drive + 3));
    }

    static std::string FileBytes(const std::filesystem::path& File)
    {
        std::ifstream In(File, std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        return Bytes.str();
    }

    // The activity codes of the failure events posted for Leaf.
    std::vector<ULONG> FailuresPosted(const std::string& Leaf) const
    {
        std::vector<ULONG> Out;
        for (const Posted& P : PostedEvents)
            if (P.Name == Leaf && P.Status != STATUS_SUCCESS)
                Out.push_back(P.Kind);
        return Out;
    }
};

}  // namespace

// A program writes a file and closes it without an error while the server
// fails the upload. A reply that never comes (a stall past the receive
// timeout) or a failure after the server stored the upload leaves the
// driver unsure: the close asks the server (an edit under its document, a
// new file under its name in the folder) and keeps a rescue copy only when
// the server does not hold the bytes.
TEST_P(CloseFaultsTest, TheClosedBytesReachTheServerOrAReportedRescueCopy)
{
    const FaultCase& C = GetParam().Fault;
    const bool Existing = GetParam().Existing;
    const std::string Leaf = Existing ? "report.doc" : "new.doc";
    const std::u16string Name = u"\\Reports\\" + std::u16string(Leaf.begin(), Leaf.end());
    const std::string Bytes = std::string("closed without an error, then ") + C.Name;
    ASSERT_EQ(STATUS_SUCCESS, UpdateUserConfig_Wrap(PlvDevice, &Key, PLV_USER_SILENT_RELOGIN, C.SilentRelogin));
    // Shared as the mount's programs open files: a new file's work file is
    // then readable while it is written, as its stream needs.
    PFILE_OBJECT File = Create(Name, Existing ? FILE_OVERWRITE_IF : FILE_CREATE, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                               FILE_NON_DIRECTORY_FILE,
                               Existing ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(nullptr, File);
    // Queued before the write: a new file's first write starts its stream,
    // whose request is then the one that meets the faults.
    const bool Stops = std::string(C.Faults) == "stop";
    if (!Stops)
        Queue(C.Faults);
    std::string Written = Bytes;
    ASSERT_EQ(STATUS_SUCCESS, Transfer(File, IRP_MJ_WRITE, &Written));
    if (Stops)
        Server.Stop();
    // The time-out comes once the server has stored the upload, as it does
    // in use, where the socket layer waits minutes for the reply.
    using Self = std::remove_pointer_t<decltype(this)>;
    struct StoreWatch {
        const Self* Test;
        const std::string* Bytes;
    } Watch{this, &Bytes};
    if (C.TimesOut)
        WskTest_FailNextReceiveWhen(STATUS_IO_TIMEOUT,
                                    [](PVOID Context) -> BOOLEAN {
                                        auto* W = (const StoreWatch*)Context;
                                        return W->Test->Stored(*W->Bytes);
                                    },
                                    &Watch);
    BecomeAlice();
    Close(File);
    NtTest_SetCallerSystem();
    WskTest_FailNext(WskTestReceive, STATUS_SUCCESS);
    if (C.Where != Kept::OnServer) {
        EXPECT_EQ(std::vector<std::string>{Bytes}, RescueCopies(Leaf));
        std::vector<ULONG> Failures = FailuresPosted(Leaf);
        ASSERT_EQ(1u, Failures.size());
        EXPECT_NE(0u, Failures[0] & RescueCopySaved);
    } else {
        EXPECT_EQ(std::vector<std::string>{}, RescueCopies(Leaf));
        EXPECT_EQ(std::vector<ULONG>{}, FailuresPosted(Leaf));
    }
    if (!Existing) {
        // The first upload was the stream's.
        std::string First;
        for (const std::string& Line : Server.LogLines())
            if (First.empty() && Line.find("ApplyUpload") != std::string::npos)
                First = Line;
        EXPECT_NE(std::string::npos, First.find("Transfer-Encoding: chunked")) << First;
    }
    if (C.Where != Kept::RescueCopy) {
        // Past the wait after a broken connection, so the drive asks the
        // server again.
        NtTest_AdvanceClock(600LL * 10000000);
        EXPECT_EQ(Bytes, ReadBack(Name));
    }
}

const FaultCase Faults[] = {
    // The client sends a request again once after a reset, not twice.
    {"ResetMidRequest", "ApplyUpload reset=mid-request\nApplyUpload reset=mid-request\n", true, false,
     Kept::RescueCopy},
    {"ResetOnce", "ApplyUpload reset=mid-request\n", true, false, Kept::OnServer},
    {"ReplyStalled", "ApplyUpload stall=1500\n", true, false, Kept::OnServer},
    {"ReplyStalledPastTimeout", "ApplyUpload stall=2500\n", true, true, Kept::OnServer},
    {"StoredThen500", "ApplyUpload status=500\n", true, false, Kept::OnServer},
    {"Unavailable503", "ApplyUpload unavailable=1\n", true, false, Kept::RescueCopy},
    {"SessionExpired", "ApplyUpload session=expired\n", true, false, Kept::OnServer},
    // Without the silent re-login flag and without a login dialog, the map's
    // stored password logs in again all the same.
    {"SessionExpiredNoSilentFlag", "ApplyUpload session=expired\n", false, false, Kept::OnServer},
    {"ServerDown", "stop", true, false, Kept::RescueCopy},
};

std::vector<FaultRun> Runs()
{
    std::vector<FaultRun> Out;
    for (bool Existing : {true, false})
        for (const FaultCase& C : Faults)
            // The create of a new name asks the server first.
            if (Existing || std::string(C.Faults) != "stop")
                Out.push_back({C, Existing});
    return Out;
}

INSTANTIATE_TEST_SUITE_P(Faults, CloseFaultsTest, ::testing::ValuesIn(Runs()),
                         [](const ::testing::TestParamInfo<FaultRun>& Info) {
                             return std::string(Info.param.Fault.Name) + (Info.param.Existing ? "_Version" : "_New");
                         });

// A check-in that the user's rule leaves for later keeps the closed bytes
// in the work file that LISTEDITS reports. The driver host stops before
// the check-in runs: the work file cannot be checked in once the session
// is gone, so it becomes a rescue copy that a failed-check-in event
// reports, and nothing went up. Started again on the same root, the drive
// reads the server's version, and a program rewrites the document as it
// did before.
TEST_F(CloseFaultsTest, PendingCheckinOutlivesAHostRestart)
{
    ASSERT_EQ(STATUS_SUCCESS, UpdateUserConfig_Wrap(PlvDevice, &Key, PLV_USER_CHECKIN_DIALOG | PLV_USER_DEFER_CHANGED,
                                                    TRUE));
    PlvAdminOptions = PLV_ADMIN_CHECKIN_DIALOG_ALWAYS;
    const std::string Bytes = "closed, check-in pending";
    WriteAndClose(u"\\Reports\\report.doc", FILE_OVERWRITE_IF, Bytes);
    EXPECT_EQ(0u, Uploads());
    std::vector<std::u16string> Pending = ListedWorkPaths();
    ASSERT_EQ(1u, Pending.size());
    std::filesystem::path Work = DiskPath(Pending[0]);
    EXPECT_EQ(Bytes, FileBytes(Work));
    EXPECT_EQ(std::vector<ULONG>{}, FailuresPosted("report.doc"));

    Restart();
    Hook();
    EXPECT_EQ(0u, Uploads());
    EXPECT_FALSE(std::filesystem::exists(Work));
    EXPECT_EQ(std::vector<std::string>{Bytes}, RescueCopies("report.doc"));
    std::vector<ULONG> Failures = FailuresPosted("report.doc");
    ASSERT_EQ(1u, Failures.size());
    EXPECT_NE(0u, Failures[0] & RescueCopySaved);
    EXPECT_EQ(std::vector<std::u16string>{}, ListedWorkPaths());
    EXPECT_EQ("old", ReadBack(u"\\Reports\\report.doc"));

    const std::string Again = "written again after the restart";
    WriteAndClose(u"\\Reports\\report.doc", FILE_OVERWRITE_IF, Again);
    EXPECT_EQ(1u, Uploads());
    NtTest_AdvanceClock(600LL * 10000000);
    EXPECT_EQ(Again, ReadBack(u"\\Reports\\report.doc"));
    EXPECT_EQ(std::vector<std::string>{Bytes}, RescueCopies("report.doc"));
}

// A check-in that the user's rule leaves for later, for a map that user
// mode gave no number: nothing can keep the check-in, so the close saves
// the closed bytes as a rescue copy and posts the failure, as a failed
// upload does.
TEST_F(CloseFaultsTest, CheckinThatCannotWaitLeavesAReportedRescueCopy)
{
    PlvServerMap Map{};
    MapPasswordTest_AliceMap(Map, Server.Port());
    Map.SysuserId = Key;
    Map.Handle = 7;
    ULONG Position;
    ASSERT_EQ(STATUS_SUCCESS, ServerMap_Remove(PlvDevice, &Map, &Position));
    Map.Handle = 0;
    ULONG Added;
    ASSERT_EQ(STATUS_SUCCESS, ServerMap_Add(PlvDevice, FALSE, &Map, 0, &Added));
    ASSERT_EQ(STATUS_SUCCESS, UpdateUserConfig_Wrap(PlvDevice, &Key, PLV_USER_CHECKIN_DIALOG | PLV_USER_DEFER_CHANGED,
                                                    TRUE));
    PlvAdminOptions = PLV_ADMIN_CHECKIN_DIALOG_ALWAYS;
    const std::string Bytes = "closed, check-in asked for";
    WriteAndClose(u"\\Reports\\report.doc", FILE_OVERWRITE_IF, Bytes);
    EXPECT_EQ(0u, Uploads());
    EXPECT_EQ(std::vector<std::u16string>{}, ListedWorkPaths());
    EXPECT_EQ(std::vector<std::string>{Bytes}, RescueCopies("report.doc"));
    std::vector<ULONG> Failures = FailuresPosted("report.doc");
    ASSERT_EQ(1u, Failures.size());
    EXPECT_NE(0u, Failures[0] & RescueCopySaved);
    EXPECT_EQ("old", ReadBack(u"\\Reports\\report.doc"));
}
