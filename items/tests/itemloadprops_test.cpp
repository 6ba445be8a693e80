// LVLoadProps, LVLoadProps2 and LVSaveProps against the emulated server:
// a document's record filled from the server, its changed summary written
// back and read again by another item, the property names listed as empty
// custom properties, and the loads and saves refused before a request.
#include "items/itemstatus.h"
#include "operationtesting.h"

#include "support/bstring.h"
#include "support/records/lvxinfoblock.h"

namespace {

// The tests compare three views of one operation: the item's own getters, the request log read
// through Requests(), and the server's state read through Repository().
class ItemLoadPropsTest : public ItemOperationTest {
protected:
    size_t Propfinds() const
    {
        size_t Count = 0;
        // The || chain yields one bool for a line, so a line that matches several of the three
        // patterns still adds just 1.
        for (const std::string& Line : Requests())
            Count += Line.find("/PROPFIND/") != std::string::npos || Line.find("/SetProps") != std::string::npos ||
                     Line.find("PROPPATCH") != std::string::npos;
        return Count;
    }
};

TEST_F(ItemLoadPropsTest, ADocumentsRecordIsFilledFromTheServer)
{
    StartWith("demo.json");
    IItemObj* Plan = Bound(3, 20);
    // 99 is no result expected here, so the later check for 0 shows that the call itself wrote the
    // status.
    LONG Status = 99;
    ASSERT_EQ(Plan->LVLoadProps(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Text(Plan, &IItemObj::get_Title), u"Plan.txt");
    EXPECT_EQ(Text(Plan, &IItemObj::get_Owner), u"Alice Archer (User-5)");
    // The cast applies to the size, not to the string: 14 + 2 + 17 + 1 + 15 + 1 characters, so
    // Length must be 50.
    EXPECT_EQ(Number(Plan, &IItemObj::get_Length), (LONG)std::string("Harbour bridge\n\n1. Survey (March)\n2. Design (May)\n").size());
    DATE Accessed = 0;
    EXPECT_EQ(Plan->get_TimeAccessed(&Accessed), S_OK);
    EXPECT_GT(Accessed, 0.0);
    std::string Last = Requests().back();
    EXPECT_NE(Last.find("PROPFIND/File-20"), std::string::npos) << Last;
}

TEST_F(ItemLoadPropsTest, AWaitedTaskLoadsOnAWorkerAndHandsTheRecordBack)
{
    StartWith("demo.json");
    IItemObj* Plan = Bound(3, 20);
    // With this mode set the call must still be complete when it returns: status, result and title
    // are checked at once, with no waiting in the test.
    ASSERT_EQ(Plan->put_LVGatewayMode(OperationModeSilent | 0x800000), S_OK);
    LONG Status = 99;
    ASSERT_EQ(Plan->LVLoadProps(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Text(Plan, &IItemObj::get_Title), u"Plan.txt");
}

TEST_F(ItemLoadPropsTest, AChangedSummaryIsWrittenBackAndReadByAnotherItem)
{
    StartWith("demo.json");
    IItemObj* Plan = Bound(3, 20);
    LONG Status = 99;
    ASSERT_EQ(Plan->LVLoadProps(&Status), S_OK) << Status;
    LvBstr Summary(u"Survey moved to April");
    ASSERT_EQ(Plan->put_Summary(Summary.Get()), S_OK);
    // Set back to 99, or the 0 left by the load would pass for the result of the save.
    Status = 99;
    ASSERT_EQ(Plan->LVSaveProps(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    // Asks the server's store and not the item, so a summary that had merely stayed in Plan would
    // not satisfy the check.
    EXPECT_EQ(Repository("File-20", "i['properties'].get('summary')"), "Survey moved to April");
    // Taken before the second item loads, because that load adds requests of its own and back()
    // would then name another one.
    std::string Sent = Requests().back();
    EXPECT_NE(Sent.find("PROPPATCH/File-20"), std::string::npos) << Sent;
    EXPECT_EQ(LintBody(Sent), "") << Sent;
    // The saving user is named as the document's last user.
    EXPECT_EQ(Number(Plan, &IItemObj::get_UserNum), 5);

    // A second item bound to the same type and handle has none of Plan's edits, so the new summary
    // can reach it from the server alone. The title shows that the save left an unedited property
    // as it was.
    IItemObj* Again = Bound(3, 20);
    ASSERT_EQ(Again->LVLoadProps(&Status), S_OK) << Status;
    EXPECT_EQ(Text(Again, &IItemObj::get_Summary), u"Survey moved to April");
    EXPECT_EQ(Text(Again, &IItemObj::get_Title), u"Plan.txt");
}

TEST_F(ItemLoadPropsTest, TheListedPropertyNamesBecomeEmptyCustomProperties)
{
    StartWith("demo.json");
    IItemObj* Plan = Bound(3, 20);
    LONG Status = 99;
    // Names only as custom properties (bit 0x4 keeps the core mask to
    // what the names ask), children/parent/acl as core bits.
    ASSERT_EQ(Plan->LVLoadProps2(TestArg(TestLong(0x1 | 0x4 | 0x20)), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Custom(Plan, u"reviewer"), u"bob");
    EXPECT_EQ(Custom(Plan, u"status"), u"draft");
    LONG Options = 0;
    Plan->get_Options(&Options);
    // After a real load the mark must be clear; it is the same bit that the second half of this
    // test expects to be set.
    EXPECT_EQ(Options & 0x100000, 0);

    // Bit 0x2 only marks the item for loading its custom properties.
    IItemObj* Marked = Bound(3, 21);
    // Counted after Bound, so the comparison covers the LVLoadProps2 call and nothing that binding
    // may send.
    size_t Before = Requests().size();
    ASSERT_EQ(Marked->LVLoadProps2(TestArg(TestLong(0x2)), &Status), S_OK);
    // The call returns S_OK although nothing was loaded; the status alone tells a caller that the
    // record is unchanged.
    EXPECT_EQ(Status, LVOSTR_NOCHANGE);
    EXPECT_EQ(Requests().size(), Before);
    Marked->get_Options(&Options);
    EXPECT_NE(Options & 0x100000, 0);
}

TEST_F(ItemLoadPropsTest, LoadsAndSavesOfUnfitItemsSendNothing)
{
    StartWith("demo.json");
    // One count serves all four cases. It is taken before the items are bound, so binding them
    // must not send anything either.
    size_t Before = Requests().size();
    const struct {
        const char* Case;
        LONG Type;
        LONG Handle;
        bool Save;
    } Cases[] = {
        {"a load without a type", 0, 20, false},
        {"a load of a document without a handle", 3, 0, false},
        {"a save of a document without a handle", 3, 0, true},
        {"a save of the server item", 1, 1, true},
    };
    for (const auto& Case : Cases) {
        IItemObj* Item = Bound(Case.Type, Case.Handle);
        LONG Status = 99;
        // A refusal is S_FALSE, which the SUCCEEDED macro counts as success, so callers have to
        // compare with S_OK or read the status.
        EXPECT_EQ(Case.Save ? Item->LVSaveProps(&Status) : Item->LVLoadProps(&Status), S_FALSE) << Case.Case;
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM) << Case.Case;
    }
    EXPECT_EQ(Requests().size(), Before);
    // An object the server does not hold: the gateway's failure.
    IItemObj* Missing = Bound(3, 999);
    // Starts at 0 and not at 99, since the check below is for a status that is not zero.
    LONG Status = 0;
    EXPECT_EQ(Missing->LVLoadProps(&Status), S_FALSE);
    EXPECT_NE(Status, 0);
}

TEST_F(ItemLoadPropsTest, AUsersNewPasswordLeavesTheRecordOnceSaved)
{
    StartWith("demo.json");
    IItemObj* Bob = Bound(14, 6);
    LONG Status = 99;
    TestArg Password(TestText(u"bob-new"));
    LvBstr Name(u"password");
    ASSERT_EQ(Bob->put_CustomProp(Name.Get(), LvxTypeString, Password), S_OK);
    Bob->LVSaveProps(&Status);
    // The password was put into the record two steps earlier, so "(none)" here means that the save
    // took it out again.
    EXPECT_EQ(Custom(Bob, u"password"), u"(none)");
}

}  // namespace

TEST_F(ItemLoadPropsTest, ALoadedItemHasTheParentTheServerHolds)
{
    StartWith("demo.json");
    // The reply names each parent without its title (the root has none).
    const struct {
        LONG Type, Handle;
        const char* Object;
    } Cases[] = {
        {3, 20, "File-20"},
        {2, 11, "Collection-11"},
        {2, 10, "Collection-10"},
        {20, 12, "Workspace-12"},
        {3, 22, "File-22"},
    };
    // The expected parent is read from the server for each object and not written into the table,
    // so the cases hold even if the objects in demo.json are moved.
    for (const auto& Case : Cases) {
        IItemObj* Item = Bound(Case.Type, Case.Handle);
        LONG Status = 99;
        ASSERT_EQ(Item->LVLoadProps(&Status), S_OK) << Case.Object << " " << Status;
        std::string Parent = Repository(Case.Object, "i['parent']");
        // Widens the handle character by character, which is right for plain ASCII handles such as
        // "Collection-11".
        EXPECT_EQ(Text(Item, &IItemObj::get_ParentHandle), std::u16string(Parent.begin(), Parent.end())) << Case.Object;
        // For a parent "Collection-11" the dash is at index 10, so substr(11) leaves "11" and the
        // number is 11.
        EXPECT_EQ(Number(Item, &IItemObj::get_ParentHandleNum), std::stol(Parent.substr(Parent.find('-') + 1)))
            << Case.Object;
        EXPECT_EQ(Number(Item, &IItemObj::get_ParentCount), 1) << Case.Object;
    }
}
