// LVLock and LVDelete against the seeded emulated server: a lock held for
// the user (another user meets 409 until it is released), the refusals
// without a request, and a delete the next listing no longer shows.
#include "items/itemfields.h"
#include "seededserver.h"
#include "support/comptr.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class LockDeleteTest : public SeededServerTest {
protected:
    // An item of the library's module, as its callers make them (the
    // gateway reads the item it is given by name), bound to alice's handler.
    IItemObj* ModuleItem(LONG type, LONG handle)
    {
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        IItemObj* Item = nullptr;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, (void**)&Item), S_OK);
        if (Item == nullptr)
            return nullptr;
        Item->put_TypeNum(type);
        Item->put_HandleNum(handle);
        Item->put_LVGatewayMode(QuietMode);
        Item->AttachGateway(Handler.Get(), VARIANT_TRUE);
        return Item;
    }
    // Bob's own handler, logged in.
    IGatewayHandler* LoginBob()
    {
        IGatewayHandler* Bob = GatewayLogin_NewHandler();
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
        EXPECT_EQ(GatewayLogin_As(Bob, u"bob", u"bob-demo", Url), 0);
        return Bob;
    }
    // Bob's lock of the document and its HTTP code (0 when it succeeded).
    static LONG BobLocks(IGatewayHandler* bob, VARIANT_BOOL lock, LONG handle)
    {
        LONG Status = 99;
        if (bob->InitiateLock(lock, handle, NULL, NULL, NULL, &Status) == S_OK && Status == 0)
            bob->AwaitCompletion(&Status);
        LONG Error = 0;
        bob->GetLastError(&Error);
        return Status == 0 ? 0 : Error;
    }
};

TEST_F(LockDeleteTest, ALockIsTheUsersUntilHeUnlocks)
{
    StartSeeded("demo.json");
    TestItem Plan;
    Bind(Plan, 3, 20);
    LONG Status = 99;
    ASSERT_EQ(Plan.Item->LVLock(1, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    VARIANT_BOOL Locked = VARIANT_FALSE;
    Plan.Item->get_IsLocked(&Locked);
    EXPECT_NE(Locked, VARIANT_FALSE);

    LvComPtr<IGatewayHandler> Bob;
    Bob.Attach(LoginBob());
    EXPECT_EQ(BobLocks(Bob.Get(), VARIANT_TRUE, 20), 409);

    ASSERT_EQ(Plan.Item->LVLock(0, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    Plan.Item->get_IsLocked(&Locked);
    EXPECT_EQ(Locked, VARIANT_FALSE);
    EXPECT_EQ(BobLocks(Bob.Get(), VARIANT_TRUE, 20), 0);

    // Now alice meets bob's lock.
    ASSERT_EQ(Plan.Item->LVLock(1, &Status), S_FALSE);
    EXPECT_NE(Status, 0);
    LONG Error = 0;
    Plan.Item->get_LVErrorCode(&Error);
    EXPECT_EQ(Error, 409);
}

TEST_F(LockDeleteTest, OnlyDocumentsWithAHandleAreLocked)
{
    StartSeeded("demo.json");
    size_t Before = Requests("Lock");
    TestItem Folder;
    Bind(Folder, 2, 11);
    LONG Status = 0;
    EXPECT_EQ(Folder.Item->LVLock(1, &Status), S_FALSE);
    EXPECT_EQ(Status, -222);
    TestItem Unsaved;
    Bind(Unsaved, 3, 0);
    EXPECT_EQ(Unsaved.Item->LVLock(1, &Status), S_FALSE);
    EXPECT_EQ(Status, -222);
    EXPECT_EQ(Requests("Lock"), Before);
    EXPECT_EQ(Folder.Item->LVLock(1, nullptr), E_POINTER);
}

TEST_F(LockDeleteTest, ADeletedDocumentLeavesItsFoldersListing)
{
    StartSeeded("demo.json");
    TestItem Folder;
    Bind(Folder, 2, 11);
    LONG Status = 99;
    ASSERT_EQ(Folder.Item->LVLoadChildren(&Status), S_OK);
    std::vector<std::u16string> Titles = Texts(Folder.Item->m_childList);
    ASSERT_NE(std::find(Titles.begin(), Titles.end(), u"Budget.csv"), Titles.end());

    LvComPtr<IItemObj> Budget;
    Budget.Attach(ModuleItem(3, 21));
    ASSERT_NE(Budget.Get(), nullptr);
    ASSERT_EQ(Budget->put_Parent(11), S_OK);
    ASSERT_EQ(Budget->LVDelete(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);

    ASSERT_EQ(Folder.Item->LVLoadChildren(&Status), S_OK);
    Titles = Texts(Folder.Item->m_childList);
    EXPECT_EQ(std::find(Titles.begin(), Titles.end(), u"Budget.csv"), Titles.end());
    EXPECT_NE(std::find(Titles.begin(), Titles.end(), u"Plan.txt"), Titles.end());

    // Deleting it again: the server no longer has it.
    EXPECT_EQ(Budget->LVDelete(&Status), S_FALSE);
    EXPECT_NE(Status, 0);
}

TEST_F(LockDeleteTest, AnItemWithoutObjectTypeIsNotDeleted)
{
    StartSeeded("demo.json");
    TestItem Root;
    Bind(Root, 0, 0);
    LONG Status = 0;
    EXPECT_EQ(Root.Item->LVDelete(&Status), S_FALSE);
    EXPECT_EQ(Status, -222);
}

}  // namespace
