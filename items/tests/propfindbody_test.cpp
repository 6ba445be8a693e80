// The propfind bodies: which names a listing asks for, in which order, and
// that only XML names reach the body; the UTF-8 form of creation texts.
#include "items/itemcustom.h"
#include "items/propfindbody.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Builds propfind bodies and compares each whole text with an expected one, so the order of names
// and the line ends count as well. Wrapped and Lines put the expected text together from bare
// names, BodyOf runs a builder on an item and returns its text, and PutText gives an item a custom
// property whose name a builder may pick up. The tests start with the name list alone, go on to
// bodies made from an item's masks and held properties, and end with the request path and the
// encoding of texts.
std::u16string BodyOf(HRESULT (*build)(CItemObj*, VARIANT*), CItemObj* item)
{
    LvVariant Body;
    EXPECT_EQ(build(item, Body.Get()), S_OK);
    EXPECT_EQ(Body.Value.vt, VT_BSTR);
    return Body.Value.vt == VT_BSTR ? std::u16string(Body.Value.bstrVal, SysStringLen(Body.Value.bstrVal)) : u"";
}

// With no lines the prop element is still opened and closed, which is the body expected of an
// empty list.
std::u16string Wrapped(const std::u16string& lines)
{
    return u"<?xml version=\"1.0\" ?>\r\n<propfind>\r\n<prop>\r\n" + lines + u"</prop>\r\n</propfind>\r\n";
}

std::u16string Lines(std::initializer_list<const char16_t*> names)
{
    std::u16string Out;
    for (const char16_t* Name : names)
        Out += u"<" + std::u16string(Name) + u"/>\r\n";
    return Out;
}

void PutText(CItemObj* item, const char16_t* name, const char16_t* value)
{
    LvVariant V;
    *V.Get() = TestText(value);
    // A failed assertion leaves PutText but not the test that called it; that test goes on without
    // the property.
    ASSERT_EQ(PutCustomProp(item, 0, 1, name, V.Get()), S_OK);
}

TEST(PropfindTest, TheListKeepsEachXmlNameOnceInOrderAndRefusesOthers)
{
    AStringPropfindXml List;
    EXPECT_EQ(List.AddName(u"displayname"), S_OK);
    EXPECT_EQ(List.AddName(u"parents"), S_OK);
    // A repeated name gives S_FALSE, still a success code, and keeps its first place in the list.
    EXPECT_EQ(List.AddName(u"displayname"), S_FALSE);
    // The rule is narrower than XML's own, which would allow the letters of Größe and the colon in
    // a name.
    const char16_t* Refused[] = {u"", u"two words", u"a/><evil", u"1st", u"a\"b", u"Größe", u"x:y"};
    for (const char16_t* Name : Refused)
        EXPECT_EQ(List.AddName(Name), E_INVALIDARG) << std::string(Name, Name + std::char_traits<char16_t>::length(Name));
    // Splits at the commas and passes over what AddName would refuse: the empty piece and "bad
    // name" are dropped, parents is there already, so summary and __year__ are added and the
    // result is still S_OK.
    EXPECT_EQ(List.AddNames(u"summary,,bad name,__year__,parents"), S_OK);
    LvVariant Body;
    ASSERT_EQ(LvBuildPropfindBody(List, Body.Get()), S_OK);
    ASSERT_EQ(Body.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Body.Value.bstrVal), Wrapped(Lines({u"displayname", u"parents", u"summary", u"__year__"})));
    Body.Reset();

    AStringPropfindXml Empty;
    ASSERT_EQ(LvBuildPropfindBody(Empty, Body.Get()), S_OK);
    EXPECT_EQ(std::u16string(Body.Value.bstrVal), Wrapped(u""));
}

TEST(PropfindTest, AChildrenQueryAsksForTheNamesTheExcludedMasksLeave)
{
    // The full order when no core bit is set. The masks of a new item leave out children and acl
    // from it.
    const std::u16string AllCore = Lines({u"handle", u"displayname", u"summary", u"description", u"keywords",
                                          u"entityowner", u"creationdate", u"getlastmodified", u"modified_by",
                                          u"parents", u"children", u"acl", u"private", u"expiration_date",
                                          u"isRecord", u"client_data"});
    const struct {
        const char* Case;
        // A set bit takes names out. Bit 0x1 stands for the names the item itself holds, so
        // setting it alone drops Budget and leaves the core names.
        DWORD ExcludedCore;
        // Works in both directions: 0x30000000 brings the event fields in, and the low bits 0xE
        // then take year, month and day out again.
        DWORD Excluded;
        std::u16string Lines;
    } Cases[] = {
        {"a new item's masks", ItemExcludedCorePropsAtStart, 0,
         Lines({u"handle", u"displayname", u"summary", u"description", u"keywords", u"entityowner", u"creationdate",
                u"getlastmodified", u"modified_by", u"parents", u"private", u"expiration_date", u"isRecord",
                u"client_data", u"Budget"})},
        {"nothing excluded", 0, 0, AllCore + Lines({u"Budget"})},
        {"the held names excluded", 0x1, 0, AllCore},
        {"every core name excluded", 0xFFFFFFFF, 0, u""},
        {"an event's fields", 0xFFFFFFFF, 0x30000000,
         Lines({u"__year__", u"__month__", u"__day__", u"__start__", u"__end__", u"__repeat__", u"num_repeat",
                u"has_time"})},
        {"an event without its date", 0xFFFFFFFF, 0x3000000E,
         Lines({u"__start__", u"__end__", u"__repeat__", u"num_repeat", u"has_time"})},
        {"another selector asks no event fields", 0xFFFFFFFF, 0x40000000, u""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Case);
        // A fresh item for each case, so no mask or property carries over from the one before.
        TestItem Calendar;
        Calendar.OfType(5);
        PutText(Calendar.Item, u"Budget", u"4000");
        // Neither reaches the body: a name with a blank is an attribute,
        // client_data has its own line.
        PutText(Calendar.Item, u"LVX Tasks", u"none");
        Calendar.Item->m_excludedCoreProps = C.ExcludedCore;
        Calendar.Item->m_excludedProps = C.Excluded;
        EXPECT_EQ(BodyOf(LvBuildChildrenQueryBody, Calendar.Item), Wrapped(C.Lines));
    }
}

TEST(PropfindTest, AFixedListBodyAddsTheHeldNamesThatAreXmlNames)
{
    TestItem Query;
    Query.OfType(9);
    PutText(Query.Item, u"Budget", u"4000");
    PutText(Query.Item, u"a/><script", u"x");
    PutText(Query.Item, u"Owner.Unit", u"R&D");
    LvVariant Body;
    // The held names follow the fixed list. The name with markup in it was stored on the item
    // without an error but is left out here, while the dot in Owner.Unit is accepted. Values are
    // not written, so the ampersand in R&D does not appear.
    ASSERT_EQ(LvBuildFixedPropfindBody(Query.Item, LvSavedQueryPropList, Body.Get()), S_OK);
    EXPECT_EQ(std::u16string(Body.Value.bstrVal),
              Wrapped(Lines({u"query_string", u"entityowner", u"creationdate", u"expiration_date", u"getlastmodified",
                             u"modified_by", u"displayname", u"summary", u"description", u"keywords", u"client_data",
                             u"parents", u"Budget", u"Owner.Unit"})));
}

TEST(PropfindTest, ThePathIsPropfindAndTheHandleText)
{
    TestItem Collection;
    Collection.OfType(2);
    ASSERT_EQ(Collection.Item->put_HandleNum(12), S_OK);
    WString Path;
    ASSERT_EQ(LvPropfindPath(Collection.Item, Path), S_OK);
    EXPECT_EQ(std::u16string(Path.GetText()), u"PROPFIND/Collection-12");

    TestItem Blank;
    // A custom class no server map names has no handle text.
    Blank.OfType(200);
    // Path still holds the text from above, so this also shows that it is replaced and not
    // appended to. A missing handle text is no failure and leaves the bare prefix.
    ASSERT_EQ(LvPropfindPath(Blank.Item, Path), S_OK);
    LvBstr Handle;
    ASSERT_EQ(Blank.Item->get_Handle(Handle.Put()), S_OK);
    EXPECT_EQ(std::u16string(Handle.Get() != NULL ? Handle.Get() : u"(null)"), u"");
    EXPECT_EQ(std::u16string(Path.GetText()), u"PROPFIND/");
}

TEST(PropfindTest, NonAsciiCdataTextsTravelAsUtf8BytesAndMarkTheBody)
{
    bool Encoded = false;
    LvCdataEncoding Plain, Accented, Wide, Later;
    ASSERT_EQ(LvCdataText(u"Plan 2026", Plain, &Encoded), S_OK);
    EXPECT_FALSE(Encoded);
    EXPECT_EQ(std::u16string(LvCdataTextValue(Plain)), u"Plan 2026");

    ASSERT_EQ(LvCdataText(u"Größe", Accented, &Encoded), S_OK);
    EXPECT_TRUE(Encoded);
    // Every UTF-8 byte becomes one 16-bit character: ö turns into C3 B6 and ß into C3 9F, so five
    // characters become seven.
    EXPECT_EQ(std::u16string(LvCdataTextValue(Accented)), u"Gr\u00C3\u00B6\u00C3\u009Fe");
    ASSERT_EQ(LvCdataText(u"\u6587\u66F8", Wide, &Encoded), S_OK);
    EXPECT_EQ(std::u16string(LvCdataTextValue(Wide)), u"\u00E6\u0096\u0087\u00E6\u009B\u00B8");
    // A later ASCII text leaves the body marked.
    ASSERT_EQ(LvCdataText(u"plain", Later, &Encoded), S_OK);
    EXPECT_TRUE(Encoded);
    EXPECT_EQ(std::u16string(LvCdataTextValue(Later)), u"plain");
    // Null counts as an empty text and replaces the "plain" that Later held.
    ASSERT_EQ(LvCdataText(NULL, Later, &Encoded), S_OK);
    EXPECT_EQ(std::u16string(LvCdataTextValue(Later)), u"");
}
}  // namespace
