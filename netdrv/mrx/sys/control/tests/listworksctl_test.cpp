// LISTWORKS through the control device, as two users: each lists his own
// open work files, the system account everyone's.
#include "ioctl.h"

#include "loggedondriver.h"
#include "workfiletest.h"

#include <string>
#include <vector>

namespace {

class ListWorksControlTest : public PlvLoggedOnDriverTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlvLoggedOnDriverTest::SetUp());
        NtTest_SetCallerSystem();
        Add(Alice, u"\\alice.docx", 0x10);
        Add(Bob, u"\\bob.docx", 0x20);
    }
    void Add(WorkShare& Share, const std::u16string& Path, ULONG_PTR Handle)
    {
        Share.SetFile(Path);
        Share.Open.WorkFileHandle = (HANDLE)Handle;
        TestSetSlot(Share.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, u"\\DosDevices\\C:\\w" + Path);
        UNICODE_STRING Name = Share.PathView();
        ASSERT_EQ(PlvWorkFileList_AddForOpen(PlvDevice, &Share.SrvOpen, &Share.Open, &Name), STATUS_SUCCESS);
    }
    static std::vector<UCHAR> Request(const std::u16string& Server, ULONG Start, size_t Length = 1264)
    {
        std::vector<UCHAR> Bytes(Length, 0);
        PlvListWorksRequest Head{};
        Head.Size = 1264;
        Head.StartIndex = Start;
        memcpy(Bytes.data(), &Head, offsetof(PlvListWorksRequest, ServerName));
        memcpy(Bytes.data() + offsetof(PlvListWorksRequest, ServerName), Server.data(), Server.size() * 2);
        return Bytes;
    }
    // The names LISTWORKS answers for the request.
    NTSTATUS Names(const std::vector<UCHAR>& In, std::vector<std::u16string>* Listed, ULONG OutLength = 4096)
    {
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 0;
        NTSTATUS Status = Call(IOCTL_PLVMRX_LISTWORKS, In, OutLength, &Out, &Information);
        for (ULONG_PTR At = 0; NT_SUCCESS(Status) && At + 4 <= Information;) {
            ULONG Length = TestListedLength(Out.data() + At);
            if (Length == 0)
                break;
            Listed->push_back(TestListedName(Out.data() + At, Length));
            At += Length;
        }
        return Status;
    }

    WorkShare Alice{"ALICE"}, Bob{"BOB"};
};

TEST_F(ListWorksControlTest, EachUserListsHisOwnWorkFiles)
{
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
        if (R.Uid != 0)
            NtTest_SetCallerIdentity(R.Uid, R.User, 11);
        else
            NtTest_SetCallerSystem();
        std::vector<std::u16string> Listed;
        EXPECT_EQ(Names(Request(u"srv1", 0), &Listed), STATUS_SUCCESS) << R.Uid;
        EXPECT_EQ(Listed, R.Expected) << R.Uid;
    }
}

TEST_F(ListWorksControlTest, RefusesRequestsItCannotRead)
{
    std::vector<std::u16string> Listed;
    // Shorter than the request: refused by the table.
    EXPECT_EQ(Names(Request(u"srv1", 0, 1263), &Listed), STATUS_INVALID_DEVICE_REQUEST);
    // A server name without its terminator inside the request.
    std::vector<UCHAR> Unended = Request(u"", 0);
    for (size_t I = offsetof(PlvListWorksRequest, ServerName); I < Unended.size(); I++)
        Unended[I] = 's';
    EXPECT_EQ(Names(Unended, &Listed), STATUS_INVALID_PARAMETER);
    // Longer than the request, the name running past its field: its end
    // is looked for inside the field only (LISTEDITS reads it the same way).
    std::vector<UCHAR> Longer = Request(u"", 0, 1264 + 64);
    for (size_t I = offsetof(PlvListWorksRequest, ServerName); I < Longer.size() - 2; I++)
        Longer[I] = 's';
    EXPECT_EQ(Names(Longer, &Listed), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Call(IOCTL_PLVMRX_LISTEDITS, Longer, 4096), STATUS_INVALID_PARAMETER);
    // A server name too long for a net-root name.
    EXPECT_EQ(Names(Request(std::u16string(200, u's'), 0), &Listed), STATUS_INVALID_PARAMETER);
    // Another server's share lists nothing; paging past the end, nothing.
    EXPECT_EQ(Names(Request(u"srv2", 0), &Listed), STATUS_SUCCESS);
    EXPECT_EQ(Names(Request(u"srv1", 5), &Listed), STATUS_SUCCESS);
    EXPECT_TRUE(Listed.empty());
    // Too small for one entry.
    EXPECT_EQ(Names(Request(u"srv1", 0), &Listed, 100), STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
