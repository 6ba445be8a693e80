// LVFind against the emulated server seeded with every kind of object:
// texts and dates searched below a collection, a criteria item matched
// among a group's hits or a folder's loaded children, the peer objects of
// a group, and a search that answers 10,000 hits.
#include "seededserver.h"

#include "items/itemstatus.h"
#include "items/parentsfile.h"
#include "items/tempfiles.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include <algorithm>

namespace {

// A DATE of a day at midnight.
DATE Day(int year, int month, int day)
{
    // The zeroed time fields make the result a whole number, as a DATE counts days and keeps the
    // time of day in its fraction.
    SYSTEMTIME Time = {};
    Time.wYear = (WORD)year;
    Time.wMonth = (WORD)month;
    Time.wDay = (WORD)day;
    DATE Out = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&Time, &Out));
    return Out;
}

VARIANT DateArg(DATE date)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_DATE;
    V.date = date;
    return V;
}

// The VARIANT gets a reference of its own, so clearing it does not take away the one the TestItem
// holds. The cast names the interface whose IDispatch is stored.
VARIANT ItemArg(CItemObj* item)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_DISPATCH;
    V.pdispVal = static_cast<IItemObj*>(item);
    item->AddRef();
    return V;
}

// Compares by UTF-16 code unit, which puts capitals before small letters. Sorting lets the tests
// compare titles without relying on the order of the hits.
std::vector<std::u16string> Sorted(std::vector<std::u16string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

void PutTitle(CItemObj* item, const char16_t* title)
{
    LvBstr Text(title);
    EXPECT_EQ(item->put_Title(Text.Get()), S_OK);
}

class ItemSearchTest : public SeededServerTest {};

TEST_F(ItemSearchTest, TextsAndDatesFindTheCollectionsMatchesOnTheServer)
{
    StartSeeded("kinds.json");
    // A status of 0 goes with S_OK and any other with S_FALSE. Quoted words report
    // LVOSTR_NOEXACTMATCH even when they find something, and two of them are joined by or: harbour
    // finds one title and design the other. The unquoted design.TXT reports 0 because it equals a
    // title apart from case.
    const struct {
        const char* What;
        VARIANT Criteria;
        std::vector<std::u16string> Titles;
        LONG Status;
    } Cases[] = {
        {"a quoted word in names", TestText(u"\"bridge\""), {u"Bridge plan.txt"}, LVOSTR_NOEXACTMATCH},
        {"two quoted words", TestText(u"\"harbour\", \"design\""), {u"Design.txt", u"Harbour survey.txt"},
         LVOSTR_NOEXACTMATCH},
        {"a word found nowhere", TestText(u"\"tunnel\""), {}, LVOSTR_NOEXACTMATCH},
        // Without quotes the text gives no terms: everything of the
        // collection's classes is found, and the text names one of them.
        {"a name without quotes", TestText(u"design.TXT"),
         {u"Bridge plan.txt", u"Design.txt", u"Harbour survey.txt"}, 0},
        {"changed since October", DateArg(Day(2026, 10, 1)), {u"Bridge plan.txt"}, 0},
        {"changed since September", DateArg(Day(2026, 9, 5)), {u"Bridge plan.txt", u"Harbour survey.txt"}, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        // Each case binds a fresh item, so the children compared below come from this search and
        // not from the one before.
        TestItem Projects;
        Bind(Projects, 2, 10);
        size_t Before = Requests("POST /lvcgi/lv.py/Search");
        LONG Status = 99;
        TestArg Criteria(C.Criteria);
        EXPECT_EQ(Projects.Item->LVFind(Criteria, &Status), C.Status == 0 ? S_OK : S_FALSE);
        EXPECT_EQ(Status, C.Status);
        EXPECT_EQ(Sorted(Texts(Projects.Item->m_childList)), C.Titles);
        // One more request than before shows that the search went to the server, and that it took
        // a single call, also for two words.
        EXPECT_EQ(Requests("POST /lvcgi/lv.py/Search"), Before + 1);
    }
}

// As a task the caller waits for (kind 11): the worker copy searches with
// the caller's gateway handler, and the caller gets the hits.
TEST_F(ItemSearchTest, ASearchRunAsATaskFindsTheSameHits)
{
    StartSeeded("kinds.json");
    TestItem Projects;
    Bind(Projects, 2, 10);
    ASSERT_EQ(Projects.Item->put_LVGatewayMode(QuietMode | 0x800000), S_OK);
    LONG Status = 99;
    // The same date as in the last direct search above, with the same two titles expected, so the
    // task is the one thing that differs.
    TestArg Criteria(DateArg(Day(2026, 9, 5)));
    EXPECT_EQ(Projects.Item->LVFind(Criteria, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Sorted(Texts(Projects.Item->m_childList)),
              (std::vector<std::u16string>{u"Bridge plan.txt", u"Harbour survey.txt"}));
}

// The criteria item's title serves as the pattern, with * for any run of characters and no regard
// to case: b*.TXT fits "Bridge plan.txt". When nothing fits, the loaded children are dropped as
// well and the list is empty.
TEST_F(ItemSearchTest, ACriteriaItemKeepsTheLoadedChildrenItsPatternFits)
{
    StartSeeded("kinds.json");
    const struct {
        const char16_t* Pattern;
        std::vector<std::u16string> Titles;
        LONG Status;
    } Cases[] = {
        {u"*survey.txt", {u"Harbour survey.txt"}, 0},
        {u"b*.TXT", {u"Bridge plan.txt"}, 0},
        {u"Design*", {u"Design.txt"}, 0},
        {u"tunnel*", {}, LVOSTR_NOEXACTMATCH},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Pattern, C.Pattern + std::char_traits<char16_t>::length(C.Pattern)));
        TestItem Projects, Criteria;
        Bind(Projects, 2, 10);
        Criteria.OfType(3);
        PutTitle(Criteria.Item, C.Pattern);
        LONG Status = 99;
        TestArg Argument(ItemArg(Criteria.Item));
        EXPECT_EQ(Projects.Item->LVFind(Argument, &Status), C.Status == 0 ? S_OK : S_FALSE);
        EXPECT_EQ(Status, C.Status);
        EXPECT_EQ(Sorted(Texts(Projects.Item->m_childList)), C.Titles);
    }
}

// The group is bound with handle 0 and searched for a user by name. The name bob leads to the user
// titled Bob Baker, so what is matched is not the whole title. The criteria item then has that
// user's title and handle 6, and dave, who is not there, gives S_FALSE.
TEST_F(ItemSearchTest, AUserCriteriaItemIsFoundAmongTheUsersOfTheRepository)
{
    StartSeeded("kinds.json");
    TestItem Everyone, Criteria;
    Bind(Everyone, 15, 0);
    Criteria.OfType(14);
    LvBstr Name(u"bob");
    ASSERT_EQ(Criteria.Item->put_Name(Name.Get()), S_OK);
    LONG Status = 99;
    TestArg Argument(ItemArg(Criteria.Item));
    EXPECT_EQ(Everyone.Item->LVFind(Argument, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    // The match is copied into the criteria item.
    EXPECT_EQ(TextOf(static_cast<IItemObj*>(Criteria.Item), &IItemObj::get_Title), u"Bob Baker");
    LONG Handle = 0;
    EXPECT_EQ(Criteria.Item->get_HandleNum(&Handle), S_OK);
    EXPECT_EQ(Handle, 6);

    TestItem Nobody;
    Nobody.OfType(14);
    Name.Assign(u"dave");
    ASSERT_EQ(Nobody.Item->put_Name(Name.Get()), S_OK);
    Name.Reset();
    TestArg Missing(ItemArg(Nobody.Item));
    EXPECT_EQ(Everyone.Item->LVFind(Missing, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_NOEXACTMATCH);
}

// PeerObjects is a keyword and not a text to search for, although it comes as a plain string like
// any other criteria. For a group the search asks for groups, and the group itself is among its
// peers.
TEST_F(ItemSearchTest, ThePeerObjectsAreTheItemsOfTheItemsOwnClass)
{
    StartSeeded("kinds.json");
    TestItem Engineers;
    Bind(Engineers, 15, 8);
    LONG Status = 99;
    TestArg Criteria(TestText(u"PeerObjects"));
    EXPECT_EQ(Engineers.Item->LVFind(Criteria, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Sorted(Texts(Engineers.Item->m_childList)), (std::vector<std::u16string>{u"Engineers", u"Everyone"}));
    std::string Last = Server.LogLines().back();
    EXPECT_NE(Last.find("POST /lvcgi/lv.py/Search"), std::string::npos) << Last;
    EXPECT_NE(Last.find("Group"), std::string::npos) << Last;

    // The peers are kept in the item's parents file, which "NoPeerObjects"
    // deletes without a request.
    WCHAR File[TempNameChars];
    // The file's name is worked out from the item, so the test has to ask for it before it can
    // load the file or see it gone.
    ASSERT_NE(LvParentsCacheFile(Engineers.Item, File), 0);
    LvComPtr<CEnumObj> Kept;
    ASSERT_EQ(LvLoadParents(File, Kept.Put()), S_OK);
    EXPECT_EQ(Sorted(Texts(static_cast<IEnumObj*>(Kept.Get()))),
              (std::vector<std::u16string>{u"Engineers", u"Everyone"}));
    // The loaded peers are let go before the file is deleted, and the requests are counted
    // afterwards so that the next call is measured alone.
    Kept.Reset();
    size_t Searches = Requests("POST /lvcgi/lv.py/Search");
    TestArg Forget(TestText(u"NoPeerObjects"));
    Status = 99;
    EXPECT_EQ(Engineers.Item->LVFind(Forget, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(GetFileAttributesW(File), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Requests("POST /lvcgi/lv.py/Search"), Searches);
}

TEST_F(ItemSearchTest, OnlyContainersAreSearched)
{
    StartSeeded("kinds.json");
    for (WORD Type : {3, 12, 14, 19}) {
        SCOPED_TRACE(Type);
        TestItem Item;
        Bind(Item, Type, 20);
        LONG Status = 99;
        // This quoted word finds Design.txt in a collection, as the first test shows, so the
        // refusal comes from the type of the item. No child list is made, not even an empty one,
        // and no request is sent.
        TestArg Criteria(TestText(u"\"design\""));
        EXPECT_EQ(Item.Item->LVFind(Criteria, &Status), S_FALSE);
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
        EXPECT_EQ(Item.Item->m_childList, nullptr);
    }
    EXPECT_EQ(Requests("POST /lvcgi/lv.py/Search"), 0u);
}

TEST_F(ItemSearchTest, TenThousandHitsAllBecomeChildren)
{
    StartSeeded("bulk.json");
    TestItem Bulk;
    Bind(Bulk, 2, 10);
    LONG Status = 99;
    // An empty VARIANT sets no condition, so the whole content of the collection is found.
    VARIANT None;
    VariantInit(&None);
    EXPECT_EQ(Bulk.Item->LVFind(None, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    std::vector<std::u16string> Titles = Texts(Bulk.Item->m_childList);
    // The size is asserted because front and back are undefined for an empty vector. The titles
    // are deliberately left unsorted: the first and the last show that the hits keep their order
    // as well as their number.
    ASSERT_EQ(Titles.size(), 10000u);
    EXPECT_EQ(Titles.front(), u"Hit 00001.txt");
    EXPECT_EQ(Titles.back(), u"Hit 10000.txt");
}

}  // namespace
