// REPORTCHANGE and LISTCHANGES through the control device, as two users
// and the system account: each reports and lists his own editor
// check-outs, and only the system account may end a process's check-outs
// as its exit.
#include "ioctl.h"

#include "editorcheckout.h"
#include "loggedondriver.h"
#include "objhandle.h"
#include "settings.h"

#include <string>
#include <vector>

namespace {

// Copies at most one byte less than the field into a zeroed key, so even a longer name ends in a
// NUL.
SysuserId KeyNamed(const char* Name)
{
    SysuserId Key{};
    strncpy(Key.Name, Name, sizeof Key.Name - 1);
    return Key;
}

class EditorCheckoutControlTest : public PlvLoggedOnDriverTest {
protected:
    // Any number other than 1000 and 1001 selects the system account; the tests write 0 for it.
    void As(ULONG Uid)
    {
        if (Uid == 1000)
            NtTest_SetCallerIdentity(1000, "alice", 7);
        else if (Uid == 1001)
            NtTest_SetCallerIdentity(1001, "bob", 9);
        else
            NtTest_SetCallerSystem();
    }
    // Pads the report to 96 bytes, the shortest length the driver accepts, so that short paths
    // pass too. The zeroed buffer supplies the path's terminator, and Size counts the padding.
    static std::vector<UCHAR> ReportBytes(ULONG Command, const char* User, ULONGLONG Process,
                                          const std::u16string& Path, const char16_t* Handle = u"Document-5")
    {
        std::vector<UCHAR> Bytes(std::max<size_t>(PLV_CHANGE_REPORT_FIXED + (Path.size() + 1) * 2, 96), 0);
        PlvChangeReport Head{};
        Head.Size = (ULONG)Bytes.size();
        Head.Command = Command;
        Head.ProcessId = Process;
        Head.MapHandle = 31;
        PlvHandleNumber N{};
        HandleType_Lookup(Handle, &N);
        // The object number fills the low 32 bits and the type number the high 32; the shift binds
        // tighter than the OR.
        Head.ObjectKey = (ULONGLONG)N.ObjectNumber | (ULONGLONG)N.TypeNumber << 32;
        Head.SysuserId = KeyNamed(User);
        memcpy(Bytes.data(), &Head, PLV_CHANGE_REPORT_FIXED);
        memcpy(Bytes.data() + PLV_CHANGE_REPORT_FIXED, Path.data(), Path.size() * 2);
        return Bytes;
    }
    // MAXULONG sends the whole buffer. Another Length leaves the Size field inside the report
    // alone, so a test that wants them equal must patch it.
    NTSTATUS Report(const std::vector<UCHAR>& Bytes, ULONG Length = MAXULONG)
    {
        return Control(File, IOCTL_PLVMRX_REPORTCHANGE, Bytes.data(),
                       Length == MAXULONG ? (ULONG)Bytes.size() : Length);
    }
    // The paths LISTCHANGES answers for map 31.
    NTSTATUS Paths(std::vector<std::u16string>* Listed, ULONG InLength = 1264)
    {
        std::vector<UCHAR> In(InLength, 0), Out;
        ULONG Map = 31;
        // An input too short for the map handle goes out all zero instead of being written past
        // its end.
        if (InLength >= PLV_LISTCHANGES_MAP_HANDLE + 4)
            memcpy(In.data() + PLV_LISTCHANGES_MAP_HANDLE, &Map, 4);
        ULONG_PTR Information = 0;
        NTSTATUS Status = Control(File, IOCTL_PLVMRX_LISTCHANGES, In.data(), InLength, 8192, &Out, &Information);
        // Each record starts with its 32-bit Size, which leads to the next, and a zero Size ends
        // the list. Paths are appended without clearing Listed, so a caller that compares the
        // whole vector must pass an empty one. The parameter hides the member constant of the same
        // name.
        for (ULONG_PTR At = 0; NT_SUCCESS(Status) && At + 4 <= Information;) {
            ULONG Size;
            memcpy(&Size, Out.data() + At, 4);
            if (Size == 0)
                break;
            Listed->push_back(std::u16string((const char16_t*)(Out.data() + At + offsetof(PlvEditRecord, Path))));
            At += Size;
        }
        return Status;
    }
    // Counts in the device's own list under its lock, because LISTCHANGES would leave out other
    // users' check-outs and those reported without PLV_CHANGE_LISTED.
    size_t CheckoutsOfProcess(ULONGLONG Process)
    {
        size_t Count = 0;
        ExAcquireFastMutex(&PlvDevice->PlvGlobalLock);
        for (PLIST_ENTRY L = PlvDevice->EditorCheckouts.Flink; L != &PlvDevice->EditorCheckouts; L = L->Flink)
            Count += CONTAINING_RECORD(L, PlvEditorCheckout, Link)->ProcessId == Process;
        ExReleaseFastMutex(&PlvDevice->PlvGlobalLock);
        return Count;
    }

    const ULONG Listed = PLV_CHANGE_ADD | PLV_CHANGE_LISTED;
};

// Each path names the user it was reported for, so a listing shows directly whose records the
// caller can see. Alice's refused report uses the same path as Bob's own, which must therefore
// appear once.
TEST_F(EditorCheckoutControlTest, EachUserReportsAndListsHisOwn)
{
    struct Row {
        ULONG Uid;  // 0: the system account
        const char* For;
        NTSTATUS Status;
    } Reports[] = {
        {1000, "ALICE", STATUS_SUCCESS},
        {1000, "BOB", STATUS_ACCESS_DENIED},
        {1001, "BOB", STATUS_SUCCESS},
        {0, "CAROL", STATUS_SUCCESS},
    };
    for (const Row& R : Reports) {
        As(R.Uid);
        std::u16string Path = u"\\by-" + std::u16string(R.For, R.For + strlen(R.For)) + u".docx";
        EXPECT_EQ(Report(ReportBytes(Listed, R.For, 40 + R.Uid, Path)), R.Status) << R.Uid << R.For;
    }
    struct View {
        ULONG Uid;
        std::vector<std::u16string> Expected;
    } Views[] = {
        {1000, {u"\\by-ALICE.docx"}},
        {1001, {u"\\by-BOB.docx"}},
        {0, {u"\\by-ALICE.docx", u"\\by-BOB.docx", u"\\by-CAROL.docx"}},
    };
    for (const View& V : Views) {
        As(V.Uid);
        std::vector<std::u16string> Got;
        EXPECT_EQ(Paths(&Got), STATUS_SUCCESS) << V.Uid;
        EXPECT_EQ(Got, V.Expected) << V.Uid;
    }
    // Alice cannot remove Bob's report by naming him.
    As(1000);
    EXPECT_EQ(Report(ReportBytes(PLV_CHANGE_REMOVE_USER, "BOB", 0, u"*")), STATUS_ACCESS_DENIED);
    As(1001);
    EXPECT_EQ(Report(ReportBytes(PLV_CHANGE_REMOVE_USER, "BOB", 0, u"*")), STATUS_SUCCESS);
    std::vector<std::u16string> Got;
    // With his one record removed Bob gets STATUS_NO_SUCH_FILE, not a success with an empty list.
    EXPECT_EQ(Paths(&Got), STATUS_NO_SUCH_FILE);
}

// Two users hold check-outs of one process number, so ending the process on Alice's word would
// take Bob's record as well. The switch PLV_ADMIN_REPORT_EXIT decides whether the remove counts as
// an exit.
TEST_F(EditorCheckoutControlTest, OnlyTheSystemAccountEndsAProcessThroughARemove)
{
    PlvAdminOptions |= PLV_ADMIN_REPORT_EXIT;
    const ULONGLONG BobsEditor = 77;
    As(1001);
    ASSERT_EQ(Report(ReportBytes(PLV_CHANGE_ADD, "BOB", BobsEditor, u"\\bob.docx")), STATUS_SUCCESS);
    // Alice reports the same process for a document of her own, then asks
    // for its removal as the process's exit.
    As(1000);
    ASSERT_EQ(Report(ReportBytes(PLV_CHANGE_ADD, "ALICE", BobsEditor, u"\\alice.docx", u"Document-6")),
              STATUS_SUCCESS);
    const ULONG AsExit = PLV_CHANGE_REMOVE | PLV_CHANGE_REMOVE_AS_EXIT;
    EXPECT_EQ(Report(ReportBytes(AsExit, "ALICE", BobsEditor, u"\\alice.docx", u"Document-6")),
              STATUS_ACCESS_DENIED);
    // The refusal leaves both records, Alice's own included.
    EXPECT_EQ(CheckoutsOfProcess(BobsEditor), 2u);
    // Without the switch the same report is a plain remove of her own.
    PlvAdminOptions &= ~PLV_ADMIN_REPORT_EXIT;
    EXPECT_EQ(Report(ReportBytes(AsExit, "ALICE", BobsEditor, u"\\alice.docx", u"Document-6")), STATUS_SUCCESS);
    // From 2 to 1: the plain remove takes her record and leaves Bob's, although the process number
    // is the same.
    EXPECT_EQ(CheckoutsOfProcess(BobsEditor), 1u);
    // The system account may: the exit handling collects Bob's check-out.
    PlvAdminOptions |= PLV_ADMIN_REPORT_EXIT;
    As(0);
    EXPECT_EQ(Report(ReportBytes(AsExit, "BOB", BobsEditor, u"\\bob.docx")), STATUS_SUCCESS);
    EXPECT_EQ(CheckoutsOfProcess(BobsEditor), 0u);
    // The options are global, so the switch is cleared again for whatever runs next.
    PlvAdminOptions &= ~PLV_ADMIN_REPORT_EXIT;
}

// Checks both sides of each limit: 95 and 96 bytes for a report, 1263 and 1264 for a listing.
TEST_F(EditorCheckoutControlTest, InputLengthsEitherSideOfTheTable)
{
    As(1000);
    std::vector<UCHAR> Shortest = ReportBytes(PLV_CHANGE_ADD, "ALICE", 7, u"\\a");
    ASSERT_EQ(Shortest.size(), 96u);
    std::vector<UCHAR> Short = Shortest;
    ULONG Length = 95;
    // Size is the first field. It is set to 95 as well, so that the length is what gets refused
    // and not a mismatch between the two.
    memcpy(Short.data(), &Length, 4);
    EXPECT_EQ(Report(Short, 95), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Report(Shortest), STATUS_SUCCESS);
    std::vector<std::u16string> Got;
    EXPECT_EQ(Paths(&Got, 1263), STATUS_INVALID_DEVICE_REQUEST);
    // The add was not listed (no PLV_CHANGE_LISTED).
    EXPECT_EQ(Paths(&Got, 1264), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Report(ReportBytes(Listed, "ALICE", 7, u"\\a")), STATUS_SUCCESS);
    EXPECT_EQ(Paths(&Got, 1264), STATUS_SUCCESS);
    // The failed calls above added nothing to Got, and reporting the same path again with the
    // listed flag gives one entry, not two.
    EXPECT_EQ(Got, std::vector<std::u16string>{u"\\a"});
}

}  // namespace
