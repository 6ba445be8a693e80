// LISTEDITS, CHECKINWORK, LOCKWORK and UNLOCKWORK through the control
// device, as two users and the system account: each lists and checks in his
// own sessions, and only for himself sets lock states.
#include "ioctl.h"

#include "editsession.h"
#include "loggedondriver.h"
#include "servermap.h"
#include "workfiletest.h"

#include <string>
#include <vector>

namespace {

// Holds the SessionRef of each check-in that reached the hook. It lives at file scope because the
// hook is a plain function that knows nothing of the fixture, so SetUp has to empty it for each
// test.
std::vector<ULONGLONG> Started;

// Stands in the StartCheckin hook: an accepted check-in is noted and answered with success, so a
// test can tell a request that got this far from one refused earlier.
NTSTATUS RecordStart(PlvDeviceState*, const PlvEditRecord* Record)
{
    Started.push_back(Record->SessionRef);
    return STATUS_SUCCESS;
}

class EditsControlTest : public PlvLoggedOnDriverTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlvLoggedOnDriverTest::SetUp());
        NtTest_SetCallerSystem();
        // The order matters: a listing starts with the session added last, so the system account
        // sees bob's at index 0 and alice's at index 1.
        Add(Alice, u"\\alice.docx", u"File-10");
        Add(Bob, u"\\bob.docx", u"File-11");
        Started.clear();
        PlvEditSessionHooks.StartCheckin = RecordStart;
    }
    void Add(WorkShare& Share, const std::u16string& Path, const std::u16string& Handle)
    {
        UNICODE_STRING P = TestView(Path), H = TestView(Handle), F = TestView(u"Collection-12");
        ASSERT_EQ(PlvEditSessionList_AddForClose(PlvDevice, &Share.Rx, &F, &H, &P, u"WINWORD.EXE", 7),
                  STATUS_SUCCESS);
    }
    // Uid 0 stands for the system account, which lets the row tables below name it with 0 and a
    // null user. The caller stays set until the next change, so each test sets it before it sends.
    static void As(ULONG Uid, const char* User)
    {
        if (Uid != 0)
            NtTest_SetCallerIdentity(Uid, User, 11);
        else
            NtTest_SetCallerSystem();
    }
    // Builds a whole request from zeroed bytes. The name is copied without a terminator and ends
    // at the zeros behind it, so Server must be shorter than its field.
    static std::vector<UCHAR> ListRequest(const std::u16string& Server, ULONG Start)
    {
        std::vector<UCHAR> Bytes(sizeof(PlvListWorksRequest), 0);
        memcpy(Bytes.data() + offsetof(PlvListWorksRequest, StartIndex), &Start, 4);
        memcpy(Bytes.data() + offsetof(PlvListWorksRequest, ServerName), Server.data(), Server.size() * 2);
        return Bytes;
    }
    // The paths LISTEDITS answers.
    NTSTATUS Paths(std::vector<std::u16string>* Listed, ULONG Start = 0)
    {
        std::vector<UCHAR> In = ListRequest(u"srv1", Start), Out;
        ULONG_PTR Information = 0;
        NTSTATUS Status = Call(IOCTL_PLVMRX_LISTEDITS, In, 8192, &Out, &Information);
        // Each record starts with its own size, which is also the step to the next one. The walk
        // ends at a zero size or where fewer than four answered bytes are left to read one from.
        for (ULONG_PTR At = 0; NT_SUCCESS(Status) && At + 4 <= Information;) {
            ULONG Size;
            memcpy(&Size, Out.data() + At, 4);
            if (Size == 0)
                break;
            // The path has no terminator; its length is what the size leaves beyond the fixed
            // part. For alice's session that is 22 bytes, the 11 characters of \alice.docx.
            std::u16string Path((Size - PLV_EDIT_RECORD_FIXED) / 2, u'\0');
            memcpy(Path.data(), Out.data() + At + offsetof(PlvEditRecord, Path), Path.size() * 2);
            Listed->push_back(Path);
            At += Size;
        }
        return Status;
    }
    // Lays out one record as the driver expects it: Size covers the fixed part and the path,
    // without a terminator. SessionRef stays zero, so the driver has to find the session by the
    // other fields.
    static std::vector<UCHAR> Record(const std::u16string& Handle, const std::u16string& Path, USHORT Flags = 0)
    {
        ULONG Size = PLV_EDIT_RECORD_FIXED + (ULONG)Path.size() * 2;
        std::vector<UCHAR> Bytes(Size, 0);
        ULONG MapHandle = 1;
        memcpy(Bytes.data(), &Size, 4);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, Flags), &Flags, 2);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, MapHandle), &MapHandle, 4);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, Handle), Handle.data(), Handle.size() * 2);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, Path), Path.data(), Path.size() * 2);
        return Bytes;
    }
    // The record follows the fixed head directly. User picks the key inside the request and is
    // independent of the caller, which is how a row can ask on behalf of somebody else.
    static std::vector<UCHAR> LockRequest(const char* User, ULONG Flags, const std::vector<UCHAR>& Rec)
    {
        std::vector<UCHAR> Bytes(PLV_LOCKWORK_FIXED, 0);
        SysuserId Key = TestKey(User);
        memcpy(Bytes.data(), &Key, sizeof Key);
        memcpy(Bytes.data() + offsetof(PlvLockWorkRequest, Flags), &Flags, 4);
        Bytes.insert(Bytes.end(), Rec.begin(), Rec.end());
        return Bytes;
    }
    // A Length other than 0 announces fewer bytes than In holds, to test the size checks; it must
    // not exceed the size of In.
    NTSTATUS Send(ULONG Code, const std::vector<UCHAR>& In, ULONG Length = 0)
    {
        return Control(File, Code, In.data(), Length != 0 ? Length : (ULONG)In.size());
    }

    WorkShare Alice{"ALICE"}, Bob{"BOB"};
};

TEST_F(EditsControlTest, EachUserListsHisOwnSessions)
{
    // Carol has no session and still gets success with an empty list, not an error.
    struct Row {
        ULONG Uid;  // 0: the system account
        const char* User;
        std::vector<std::u16string> Expected;
    } Rows[] = {
        {1000, "alice", {u"\\alice.docx"}},
        {1001, "bob", {u"\\bob.docx"}},
        {1002, "carol", {}},
        {0, nullptr, {u"\\bob.docx", u"\\alice.docx"}},
    };
    for (const Row& R : Rows) {
        As(R.Uid, R.User);
        std::vector<std::u16string> Listed;
        EXPECT_EQ(Paths(&Listed), STATUS_SUCCESS) << R.Uid;
        EXPECT_EQ(Listed, R.Expected) << R.Uid;
    }
    // Paging: the system account's second page holds alice's session.
    NtTest_SetCallerSystem();
    std::vector<std::u16string> Listed;
    EXPECT_EQ(Paths(&Listed, 1), STATUS_SUCCESS);
    EXPECT_EQ(Listed, std::vector<std::u16string>{u"\\alice.docx"});
    // Shorter than the request: refused by the table; a name without end.
    std::vector<UCHAR> In = ListRequest(u"srv1", 0);
    EXPECT_EQ(Control(File, IOCTL_PLVMRX_LISTEDITS, In.data(), 1263, 8192), STATUS_INVALID_DEVICE_REQUEST);
    // Fills the name field up to the last byte of the request, so no terminator is left within the
    // input.
    for (size_t I = offsetof(PlvListWorksRequest, ServerName); I < In.size(); I++)
        In[I] = 's';
    EXPECT_EQ(Control(File, IOCTL_PLVMRX_LISTEDITS, In.data(), (ULONG)In.size(), 8192), STATUS_INVALID_PARAMETER);
}

TEST_F(EditsControlTest, CheckinActsOnTheCallersOwnSession)
{
    std::vector<UCHAR> Rec = Record(u"File-10", u"\\alice.docx");
    struct Row {
        ULONG Uid;
        const char* User;
        NTSTATUS Status;
    } Rows[] = {
        {1001, "bob", STATUS_ACCESS_DENIED},
        {1002, "carol", STATUS_ACCESS_DENIED},
        {1000, "alice", STATUS_SUCCESS},
        {0, nullptr, STATUS_SUCCESS},
    };
    for (const Row& R : Rows) {
        As(R.Uid, R.User);
        EXPECT_EQ(Send(IOCTL_PLVMRX_CHECKINWORK, Rec), R.Status) << R.Uid;
    }
    // Of the four callers only alice and the system account got through. The refused ones must not
    // have reached the hook.
    EXPECT_EQ(Started.size(), 2u);
    // Size boundaries: the table's minimum, then the record's own size.
    NtTest_SetCallerSystem();
    EXPECT_EQ(Send(IOCTL_PLVMRX_CHECKINWORK, Rec, PLV_EDIT_RECORD_FIXED - 1), STATUS_INVALID_DEVICE_REQUEST);
    // Here the record's Size is right but the input ends one byte before it.
    EXPECT_EQ(Send(IOCTL_PLVMRX_CHECKINWORK, Rec, (ULONG)Rec.size() - 1), STATUS_INVALID_PARAMETER);
    // The reverse case: the input is whole, but the record claims to be smaller than its own fixed
    // part.
    std::vector<UCHAR> Short = Rec;
    ULONG Size = PLV_EDIT_RECORD_FIXED - 1;
    memcpy(Short.data(), &Size, 4);
    EXPECT_EQ(Send(IOCTL_PLVMRX_CHECKINWORK, Short), STATUS_INVALID_PARAMETER);
    // A well-formed record whose path belongs to no session. It is sent as the system account, so
    // the answer cannot come from the ownership check.
    EXPECT_EQ(Send(IOCTL_PLVMRX_CHECKINWORK, Record(u"File-10", u"\\nothing.docx")), STATUS_NO_SUCH_FILE);
    // None of the four bad requests may have started a check-in, so the count is still that of the
    // rows.
    EXPECT_EQ(Started.size(), 2u);
}

TEST_F(EditsControlTest, LockCodesSetOnlyTheCallersOwnLockState)
{
    ULONG Index;
    ASSERT_EQ(ServerMap_Add(PlvDevice, TRUE, &Alice.Map, 0x1000000, &Index), STATUS_SUCCESS);
    std::vector<UCHAR> Rec = Record(u"File-10", u"\\alice.docx", PLV_EDIT_LOCKED);
    struct Row {
        ULONG Uid;
        const char* Caller;
        const char* For;
        NTSTATUS Status;
    } Rows[] = {
        {1001, "bob", "ALICE", STATUS_ACCESS_DENIED},  // for another user
        {1001, "bob", "BOB", STATUS_ACCESS_DENIED},    // his own key, alice's session
        {1000, "alice", "ALICE", STATUS_SUCCESS},
        {0, nullptr, "ALICE", STATUS_SUCCESS},
    };
    // The locks are set before they are taken back, and both codes must judge the four callers
    // alike.
    for (ULONG Code : {IOCTL_PLVMRX_LOCKWORK, IOCTL_PLVMRX_UNLOCKWORK})
        for (const Row& R : Rows) {
            As(R.Uid, R.Caller);
            EXPECT_EQ(Send(Code, LockRequest(R.For, PLV_LOCKWORK_APPLY_TO_CACHE, Rec)), R.Status) << R.Uid;
        }
    NtTest_SetCallerSystem();
    std::vector<UCHAR> In = LockRequest("ALICE", PLV_LOCKWORK_APPLY_TO_CACHE, Rec);
    // The two sizes sit on either side of the table's minimum: one byte less never gets to the
    // handler, while the minimum itself does and fails there on the record. The status tells the
    // two apart.
    EXPECT_EQ(Send(IOCTL_PLVMRX_LOCKWORK, In, PLV_LOCKWORK_MIN - 1), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Send(IOCTL_PLVMRX_LOCKWORK, In, PLV_LOCKWORK_MIN), STATUS_INVALID_PARAMETER);  // record cut short
    // Without PLV_LOCKWORK_APPLY_TO_CACHE the request is turned down even for the system account
    // and a valid record.
    EXPECT_EQ(Send(IOCTL_PLVMRX_UNLOCKWORK, LockRequest("ALICE", 0, Rec)), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Send(IOCTL_PLVMRX_LOCKWORK, LockRequest("ALICE", PLV_LOCKWORK_APPLY_TO_CACHE,
                                                      Record(u"Collection-12", u"\\alice.docx", PLV_EDIT_NO_OBJECT))),
              STATUS_INVALID_DISPOSITION);
}

}  // namespace
