// Values moved between rows and item objects of the item library: standard
// and class-specific properties by id, the dates in UTC, and multi-valued
// custom properties.
#include "propsctrl/itemvalues.h"
#include "propsctrl/propertyrow.h"
#include "propstesting.h"

#include "items/itemobj.h"

#include "nls/nls.h"
#include "support/bstring.h"
#include "support/records/lvxinfobuild.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// UTC+1, daylight time (UTC+2) from the last Sunday of March to the last
// Sunday of October.
const NLS_TIME_ZONE CentralEurope = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};

// Gives each test a fresh item and a fixed time zone, so the expected dates do not depend on the
// machine's settings. The helpers read values back, either by property id or by custom property
// name.
class ItemValuesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Nls_SetTimeZone(&CentralEurope));
        // The item starts with the reference that TearDown releases, before the base class takes
        // its own setup down.
        Item = new CItemObj;
    }
    void TearDown() override
    {
        Item->Release();
        PlvRootTest::TearDown();
    }

    // Reads through ReadCoreValue and also checks the variant type; a null BSTR counts as empty
    // text.
    std::u16string ReadText(ULONG id)
    {
        LvVariant V;
        EXPECT_EQ(ReadCoreValue(Item, V.Get(), id), S_OK);
        EXPECT_EQ(V.Value.vt, VT_BSTR);
        return V.Value.bstrVal != NULL ? V.Value.bstrVal : u"";
    }
    // Asks the item itself for the stored integer, bypassing ReadCoreValue, so a test sees what a
    // write really left behind.
    LONG Custom(const char16_t* name)
    {
        LvBstr Name(name);
        LvVariant V;
        EXPECT_EQ(Item->get_CustomProp(Name.Get(), PropertyTypeInteger, V.Get()), S_OK);
        EXPECT_EQ(V.Value.vt, VT_I4);
        return V.Value.lVal;
    }
    bool HasCustom(const char16_t* name)
    {
        LvBstr Name(name);
        LvVariant V;
        return Item->get_CustomProp(Name.Get(), PropertyTypeInteger, V.Get()) == S_OK;
    }

    CItemObj* Item = NULL;
};

// Each text is written by id, then checked through the item's own getter and through
// ReadCoreValue. The getter matters: if reading and writing shared the same wrong member, a plain
// round trip would still pass.
TEST_F(ItemValuesTest, TextsThroughTheItemsMembers)
{
    struct Case {
        ULONG Id;
        HRESULT (CItemObj::*Get)(BSTR*);
    } Cases[] = {
        {PropIdDisplayName, &CItemObj::get_Title},     {PropIdSummary, &CItemObj::get_Summary},
        {PropIdDescription, &CItemObj::get_Description}, {PropIdKeywords, &CItemObj::get_Keywords},
        {PropIdLogo, &CItemObj::get_Logo},             {PropIdBackgroundImage, &CItemObj::get_BackgroundImage},
        {PropIdSortOrder, &CItemObj::get_SortOrder},   {PropIdDocument, &CItemObj::get_Name},
        {PropIdContentType, &CItemObj::get_MimeType},  {PropIdAuthor, &CItemObj::get_Author},
        {PropIdAbstract, &CItemObj::get_Abstract},
    };
    for (const Case& C : Cases) {
        // The last letter comes from the id, so that most texts differ: a remainder of 3 gives
        // "value of D". Ids with equal remainders share a text.
        std::u16string Text = u"value of " + std::u16string(1, (char16_t)(u'A' + (C.Id % 26)));
        LvVariant V;
        PutText(V, Text.c_str());
        EXPECT_EQ(WriteCoreValue(Item, V.Value, C.Id), 1) << std::hex << C.Id;
        LvBstr Held;
        ASSERT_EQ((Item->*C.Get)(Held.Put()), S_OK);
        EXPECT_EQ(std::u16string(Held.Get()), Text) << std::hex << C.Id;
        EXPECT_EQ(ReadText(C.Id), Text) << std::hex << C.Id;

        // A value of another type writes nothing.
        LvVariant Number;
        PutLong(Number, 7);
        EXPECT_EQ(WriteCoreValue(Item, Number.Value, C.Id), 0) << std::hex << C.Id;
        EXPECT_EQ(ReadText(C.Id), Text) << std::hex << C.Id;
    }
}

// Integer properties come back as VT_I4. A text is refused even when it spells a number: "99"
// returns 0 and the 1234 written before stays.
TEST_F(ItemValuesTest, IntegersAndTheirRefusals)
{
    LvVariant Five;
    PutLong(Five, 5);
    EXPECT_EQ(WriteCoreValue(Item, Five.Value, PropIdMaxVersions), 1);
    LvVariant Read;
    ASSERT_EQ(ReadCoreValue(Item, Read.Get(), PropIdMaxVersions), S_OK);
    EXPECT_EQ(Read.Value.vt, VT_I4);
    EXPECT_EQ(Read.Value.lVal, 5);

    LvVariant Length;
    PutLong(Length, 1234);
    EXPECT_EQ(WriteCoreValue(Item, Length.Value, PropIdMemberLength), 1);
    LvVariant Text;
    PutText(Text, u"99");
    EXPECT_EQ(WriteCoreValue(Item, Text.Value, PropIdMemberLength), 0);
    ASSERT_EQ(ReadCoreValue(Item, Read.Put(), PropIdMemberLength), S_OK);
    EXPECT_EQ(Read.Value.vt, VT_I4);
    EXPECT_EQ(Read.Value.lVal, 1234);
}

// A result of 1 does not prove that something was stored. Some ids are accepted and dropped, while
// the handle and unknown ids give 0.
TEST_F(ItemValuesTest, IdsNotWrittenBackAndIdsNotKnown)
{
    LvVariant Text;
    PutText(Text, u"someone");
    struct Case {
        ULONG Id;
        int Written;
    } Cases[] = {{PropIdEntityOwner, 1}, {PropIdModifiedBy, 1}, {PropIdSubscriptions, 1}, {PropIdChildren, 1},
                 {PropIdMonth, 1},       {PropIdDay, 1},        {PropIdLockDiscovery, 1}, {PropIdHandle, 0},
                 {0x1, 0},               {0x10000000, 0}};
    for (const Case& C : Cases)
        EXPECT_EQ(WriteCoreValue(Item, Text.Value, C.Id), C.Written) << std::hex << C.Id;
    // Both writes above returned 1, yet the item still has no owner and no modifier.
    EXPECT_EQ(ReadText(PropIdEntityOwner), u"");
    EXPECT_EQ(ReadText(PropIdModifiedBy), u"");

    // Year and start belong here although they can be written: their values go to custom
    // properties, and ReadCoreValue does not give them back.
    for (ULONG Id : {0x1u, (ULONG)PropIdSubscriptions, (ULONG)PropIdChildren, (ULONG)PropIdYear, (ULONG)PropIdStart}) {
        LvVariant Untouched;
        // The 77 is a marker: a failed read must leave the caller's variant alone, neither
        // clearing it nor changing its type.
        PutLong(Untouched, 77);
        EXPECT_EQ(ReadCoreValue(Item, Untouched.Get(), Id), E_FAIL) << std::hex << Id;
        EXPECT_EQ(Untouched.Value.vt, VT_I4);
        EXPECT_EQ(Untouched.Value.lVal, 77);
    }
}

// Exactly one space stands for "no name" and reads as empty. Two spaces come back as they are, so
// the reader compares the whole text and does not trim.
TEST_F(ItemValuesTest, LastModifierWithoutAName)
{
    struct Case {
        const char16_t* Held;
        const char16_t* Read;
    } Cases[] = {{u" ", u""}, {u"bob", u"bob"}, {u"  ", u"  "}, {u"bob (User-7)", u"bob (User-7)"}};
    for (const Case& C : Cases) {
        LvBstr Held(C.Held);
        ASSERT_EQ(Item->put_ModifiedBy(Held.Get()), S_OK);
        EXPECT_EQ(ReadText(PropIdModifiedBy), C.Read);
    }
}

TEST_F(ItemValuesTest, ContentLengthPastTwoGigabytesIsSixtyFourBits)
{
    ASSERT_EQ(Item->put_TypeNum(3), S_OK);
    // The item's length is a LONG, here at its maximum of 2^31 - 1. The true size, 5 * 2^30 =
    // 5368709120, is kept as text in the info block and needs VT_I8.
    ASSERT_EQ(Item->put_Length(0x7FFFFFFF), S_OK);
    ASSERT_EQ(LvxInfo_SetProperty(u"LVCLIENT GCL64", u"5368709120", 1, &Item->m_infoBlock), S_OK);
    LvVariant Length;
    ASSERT_EQ(ReadCoreValue(Item, Length.Get(), PropIdContentLength), S_OK);
    EXPECT_EQ(Length.Value.vt, VT_I8);
    EXPECT_EQ(Length.Value.llVal, 5368709120LL);

    // With an ordinary length set, the large size from the info block no longer counts and the
    // type is VT_I4 again.
    ASSERT_EQ(Item->put_Length(4096), S_OK);
    ASSERT_EQ(ReadCoreValue(Item, Length.Put(), PropIdContentLength), S_OK);
    EXPECT_EQ(Length.Value.vt, VT_I4);
    EXPECT_EQ(Length.Value.lVal, 4096);
}

// Start and end are divided by 60 and cut toward zero: 125 gives 2, 59 gives 0, and -125 gives -2
// where rounding down would give -3.
TEST_F(ItemValuesTest, MinutesAndTheDateOfTheCalendarProperties)
{
    struct Case {
        ULONG Id;
        const char16_t* Name;
        LONG Written;
        LONG Stored;
    } Cases[] = {{PropIdStart, u"__start__", 125, 2},
                 {PropIdStart, u"__start__", -125, -2},
                 {PropIdStart, u"__start__", 59, 0},
                 {PropIdEnd, u"__end__", 600, 10},
                 {PropIdEnd, u"__end__", -61, -1}};
    for (const Case& C : Cases) {
        LvVariant V;
        PutLong(V, C.Written);
        EXPECT_EQ(WriteCoreValue(Item, V.Value, C.Id), 1);
        EXPECT_EQ(Custom(C.Name), C.Stored) << C.Written;
    }
    // Text is not converted, even when it holds digits.
    LvVariant Text;
    PutText(Text, u"125");
    EXPECT_EQ(WriteCoreValue(Item, Text.Value, PropIdStart), 0);

    // One date written under the year id fills three custom properties: 6 May 2004 becomes 2004, 5
    // and 6. The time of day is not part of them.
    LvVariant Day;
    PutDate(Day, MakeDate(2004, 5, 6, 14, 30));
    EXPECT_EQ(WriteCoreValue(Item, Day.Value, PropIdYear), 1);
    EXPECT_EQ(Custom(u"__year__"), 2004);
    EXPECT_EQ(Custom(u"__month__"), 5);
    EXPECT_EQ(Custom(u"__day__"), 6);

    // A second item is needed because the first already has a __year__; only on a fresh one can
    // the test see that a refused value creates no property.
    CItemObj* Other = new CItemObj;
    LvVariant NotADate;
    PutLong(NotADate, 2004);
    EXPECT_EQ(WriteCoreValue(Other, NotADate.Value, PropIdYear), 0);
    LvBstr Year(u"__year__");
    LvVariant None;
    EXPECT_NE(Other->get_CustomProp(Year.Get(), PropertyTypeInteger, None.Get()), S_OK);
    Other->Release();
}

// The item's setters take UTC and its getters give local time, whereas ReadCoreValue and
// WriteCoreValue use UTC both ways. A missing or doubled conversion would shift the date by one or
// two hours.
TEST_F(ItemValuesTest, DatesAreReadInUtcAndWrittenBackUnchanged)
{
    struct Case {
        ULONG Id;
        HRESULT (CItemObj::*Put)(DATE);
        HRESULT (CItemObj::*Get)(DATE*);
    } Cases[] = {
        {PropIdCreationDate, &CItemObj::put_TimeCreated, &CItemObj::get_TimeCreated},
        {PropIdLastModified, &CItemObj::put_TimeModified, &CItemObj::get_TimeModified},
        {PropIdExpirationDate, &CItemObj::put_ExpirationDate, &CItemObj::get_ExpirationDate},
    };
    // Summer is two hours ahead of UTC, 12:30 becoming 14:30. Winter is one hour ahead, and 23:05
    // becomes 00:05 on the next day, so the date part is tested as well.
    const DATE SummerLocal = MakeDate(2004, 5, 6, 14, 30);
    const DATE SummerUtc = MakeDate(2004, 5, 6, 12, 30);
    const DATE WinterUtc = MakeDate(2004, 1, 15, 23, 5);
    const DATE WinterLocal = MakeDate(2004, 1, 16, 0, 5);
    for (const Case& C : Cases) {
        // The item keeps the date in UTC and gives it in local time.
        ASSERT_EQ((Item->*C.Put)(SummerUtc), S_OK);
        DATE Held = 0;
        ASSERT_EQ((Item->*C.Get)(&Held), S_OK);
        // The tolerance is in days: 1e-7 is about 9 milliseconds, enough for rounding in the
        // conversions but far below an hour's shift.
        EXPECT_NEAR(Held, SummerLocal, 1e-7) << std::hex << C.Id;
        LvVariant Read;
        ASSERT_EQ(ReadCoreValue(Item, Read.Get(), C.Id), S_OK);
        ASSERT_EQ(Read.Value.vt, VT_DATE);
        EXPECT_NEAR(Read.Value.date, SummerUtc, 1e-7) << std::hex << C.Id;

        // The read value written back leaves the item's date as it was.
        EXPECT_EQ(WriteCoreValue(Item, Read.Value, C.Id), 1);
        ASSERT_EQ((Item->*C.Get)(&Held), S_OK);
        EXPECT_NEAR(Held, SummerLocal, 1e-7) << std::hex << C.Id;

        LvVariant Winter;
        PutDate(Winter, WinterUtc);
        EXPECT_EQ(WriteCoreValue(Item, Winter.Value, C.Id), 1);
        ASSERT_EQ((Item->*C.Get)(&Held), S_OK);
        EXPECT_NEAR(Held, WinterLocal, 1e-7) << std::hex << C.Id;
        ASSERT_EQ(ReadCoreValue(Item, Read.Put(), C.Id), S_OK);
        EXPECT_NEAR(Read.Value.date, WinterUtc, 1e-7) << std::hex << C.Id;

        // Zero has to come back as exactly 0.0, so it must not be moved by the zone offset like a
        // real date.
        LvVariant Zero;
        PutDate(Zero, 0);
        EXPECT_EQ(WriteCoreValue(Item, Zero.Value, C.Id), 1);
        ASSERT_EQ(ReadCoreValue(Item, Read.Put(), C.Id), S_OK);
        EXPECT_EQ(Read.Value.date, 0.0) << std::hex << C.Id;

        LvVariant Text;
        PutText(Text, u"2004-05-06");
        EXPECT_EQ(WriteCoreValue(Item, Text.Value, C.Id), 0);
    }
}

// No parents is a success with an empty array, not an error or an empty variant. Bounds of 0 and
// -1 mean no elements.
TEST_F(ItemValuesTest, ItemWithoutParentsReadsAnEmptyTextArray)
{
    LvVariant Parents;
    ASSERT_EQ(ReadCoreValue(Item, Parents.Get(), PropIdParents), S_OK);
    ASSERT_EQ(Parents.Value.vt, VT_ARRAY | VT_BSTR);
    // The starting values differ from the expected bounds, so a call that fails and leaves them
    // alone fails the test.
    LONG Lower = -1, Upper = 0;
    SafeArrayGetLBound(Parents.Value.parray, 1, &Lower);
    SafeArrayGetUBound(Parents.Value.parray, 1, &Upper);
    EXPECT_EQ(Lower, 0);
    EXPECT_EQ(Upper, -1);

    LvVariant Text;
    PutText(Text, u"a parent");
    EXPECT_EQ(WriteCoreValue(Item, Text.Value, PropIdParents), 0);
}

// An item without its class schemas cannot list its custom properties: the
// item's failure is the answer, and a write leaves the item as it was.
TEST_F(ItemValuesTest, MultiValuedCustomPropertyOfAnItemWithoutSchemas)
{
    // The single text set here directly on the item is what must survive the write attempted
    // further down.
    LvVariant First;
    PutText(First, u"alice");
    LvBstr Name(u"reviewers");
    ASSERT_EQ(Item->put_CustomProp(Name.Get(), (LONG)0x80000001, First.Value), S_OK);
    LvComPtr<IDispatch> List;
    // The item's own error code is kept so that the read below can be compared with exactly that
    // code, not just with any failure.
    const HRESULT Listing = Item->EnumProps(0x102, List.Put());
    ASSERT_TRUE(FAILED(Listing));

    LvVariant Read;
    EXPECT_EQ(ReadMultiValuedCustomProp(Item, u"reviewers", Read.Get()), Listing);
    EXPECT_EQ(Read.Value.vt, VT_EMPTY);

    LvVariant Two;
    PutTextArray(Two, {u"dora", u"erik"}, true);
    WriteMultiValuedCustomProp(Item, u"reviewers", Two.Value);
    LvVariant Held;
    // Had the write gone ahead without the list, "alice" would have been replaced or joined by the
    // two new names.
    ASSERT_EQ(Item->get_CustomProp(Name.Get(), 1, Held.Get()), S_OK);
    ASSERT_EQ(Held.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Held.Value.bstrVal), u"alice");
}
}
