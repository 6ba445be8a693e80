// UNDOWEBCHECKOUT through the control device, as two users: each forgets
// the check-outs of his own key only.
#include "ioctl.h"

#include "dircachetest.h"
#include "loggedondriver.h"
#include "webcheckouts.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::u16string> Queries;

NTSTATUS QueryObject(PRX_CONTEXT, PCWSTR Handle, ULONG, PlvDirEntry** Entry)
{
    Queries.emplace_back(Handle);
    *Entry = MakeRecord(Doc(Handle, u"Collection-40", u"Report.docx"));
    return *Entry != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

class WebCheckoutControlTest : public PlvLoggedOnDriverTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlvLoggedOnDriverTest::SetUp());
        Queries.clear();
        PlvMapListHooks.QueryObject = QueryObject;
        PlvAdminOptions |= PLV_ADMIN_WEB_CHECKOUTS_FOLDER;
    }
    NTSTATUS Undo(const std::vector<UCHAR>& In, ULONG OutLength = 0, ULONG* Reply = nullptr)
    {
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 0;
        NTSTATUS Status = Call(IOCTL_PLVMRX_UNDOWEBCHECKOUT, In, OutLength, &Out, &Information);
        if (Reply != nullptr && Status == STATUS_SUCCESS) {
            EXPECT_EQ(Information, 4u);
            memcpy(Reply, Out.data(), 4);
        }
        return Status;
    }
    // A bare selector (48 bytes) without name, else one with the name.
    static std::vector<UCHAR> Selector(const char* Owner, const std::u16string* Name = nullptr, ULONG Handle = 5)
    {
        std::vector<UCHAR> Bytes(Name != nullptr ? sizeof(PlvMapSelector) + Name->size() * 2 + 2 : 48, 0);
        PlvMapSelector Head{};
        strncpy(Head.SysuserId.Name, Owner, sizeof Head.SysuserId.Name);
        Head.Handle = Handle;
        memcpy(Bytes.data(), &Head, offsetof(PlvMapSelector, Name));
        if (Name != nullptr)
            memcpy(Bytes.data() + offsetof(PlvMapSelector, Name), Name->data(), Name->size() * 2);
        return Bytes;
    }
    // A check-out of the owner's map 5 as the folder query leaves it.
    void CheckOut(TestShare& Share, const std::u16string& Document)
    {
        UNICODE_STRING View = TestView(Document);
        UCHAR Buffer[512];
        LONG Remaining = sizeof Buffer;
        ASSERT_EQ(PlvWebCheckout_QuerySingle(PlvDevice, &Share.Rx, &View, FALSE, FileBothDirectoryInformation,
                                             Buffer, &Remaining),
                  STATUS_SUCCESS);
    }

    TestShare Alice{"ALICE", u"srv", u"Home", 5};
    TestShare Bob{"BOB", u"srv", u"Home", 5};
};

}  // namespace

// A named selector forgets one check-out and answers whether it was there;
// the next query of that folder asks the server again. A bare selector
// forgets every check-out of the caller's map.
TEST_F(WebCheckoutControlTest, UndoByNameAndForTheWholeMap)
{
    CheckOut(Alice, u"Document-123");
    CheckOut(Alice, u"Document-124");
    CheckOut(Bob, u"Document-123");
    ASSERT_EQ(Queries.size(), 3u);
    CheckOut(Alice, u"Document-123");
    EXPECT_EQ(Queries.size(), 3u);

    std::u16string Name = u"File-123";
    ULONG Reply = 99;
    ASSERT_EQ(Undo(Selector("ALICE", &Name), 4, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply, 1u);
    ASSERT_EQ(Undo(Selector("ALICE", &Name), 4, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply, 0u);
    EXPECT_EQ(PlvWebCheckoutList_Count(PlvDevice, &Alice.Map), 1u);
    EXPECT_EQ(PlvWebCheckoutList_Count(PlvDevice, &Bob.Map), 1u);
    CheckOut(Alice, u"Document-123");
    EXPECT_EQ(Queries.size(), 4u);

    EXPECT_EQ(Undo(Selector("ALICE")), STATUS_SUCCESS);
    EXPECT_EQ(PlvWebCheckoutList_Count(PlvDevice, &Alice.Map), 0u);
    EXPECT_EQ(PlvWebCheckoutList_Count(PlvDevice, &Bob.Map), 1u);
    // Bob's check-out is left to the unload.
}

// A named selector needs a map handle and a name.
TEST_F(WebCheckoutControlTest, NamedSelectorNeedsHandleAndName)
{
    std::u16string Name = u"File-123", Empty;
    EXPECT_EQ(Undo(Selector("ALICE", &Name, 0), 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Undo(Selector("ALICE", &Empty), 4), STATUS_INVALID_PARAMETER);
}

// Another user's selector is refused and his check-outs stay; the system
// account acts for every user.
TEST_F(WebCheckoutControlTest, AnotherUsersSelectorIsRefused)
{
    CheckOut(Alice, u"Document-123");
    std::u16string Name = u"File-123";
    NtTest_SetCallerIdentity(1001, "bob", 9);
    EXPECT_EQ(Undo(Selector("ALICE", &Name), 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Undo(Selector("ALICE")), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvWebCheckoutList_Count(PlvDevice, &Alice.Map), 1u);

    NtTest_SetCallerSystem();
    ULONG Reply = 99;
    ASSERT_EQ(Undo(Selector("ALICE", &Name), 4, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply, 1u);
}
