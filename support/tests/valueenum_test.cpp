/*
 * Checks the classes that split a separated text into numbered items, from plain splitting to
 * quoted items and a form that takes only quoted values. The tables are read back through Items,
 * which applies its range checks to every row. Other tests append items and join them into one
 * text, whose buffer passes to the test to be freed.
 */
#include "support/valueenum.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {
class ValueEnumTest : public PlvRootTest {};

// Numbering runs from 1 to GetCount. The places just outside must give nullptr, also for an empty
// list, where they are 0 and 1.
std::vector<std::u16string> Items(const StrValueEnumerator& E)
{
    std::vector<std::u16string> Out;
    for (int n = 1; n <= E.GetCount(); n++)
        Out.push_back(E.GetAt(n));
    EXPECT_EQ(E.GetAt(0), nullptr);
    EXPECT_EQ(E.GetAt(E.GetCount() + 1), nullptr);
    return Out;
}

TEST_F(ValueEnumTest, SplitAtSeparators)
{
    // A separator at either end makes an empty item, but the empty text has no items at all.
    // Spaces go after a separator and stay at the start: " a,  b" gives " a" and "b". Quotes have
    // no meaning here.
    struct Case {
        const WCHAR* Text;
        WCHAR Separator;
        std::vector<std::u16string> Items;
    } Cases[] = {
        {u",a", u',', {u"", u"a"}},
        {u"a,,b", u',', {u"a", u"", u"b"}},
        {u"a, b", u',', {u"a", u"b"}},
        {u" a,  b", u',', {u" a", u"b"}},
        {u"", u',', {}},
        {u"a,", u',', {u"a", u""}},
        {u"x;y", u';', {u"x", u"y"}},
        {u"\"q,r\"", u',', {u"\"q", u"r\""}},
    };
    for (const auto& C : Cases) {
        StrValueEnumerator E(C.Separator, C.Text);
        EXPECT_EQ(Items(E), C.Items);
    }
    StrValueEnumerator None(u',', NULL);
    EXPECT_EQ(None.GetCount(), 0);
}

TEST_F(ValueEnumTest, QuotedItems)
{
    // Quotes hide commas and are removed wherever they stand. One that is never closed runs to the
    // end of the text, commas included.
    struct Case {
        const WCHAR* Text;
        std::vector<std::u16string> Items;
    } Cases[] = {
        {u"x,\"y,z\",w", {u"x", u"y,z", u"w"}},
        {u"a,\"never closed,b", {u"a", u"never closed,b"}},
        {u"pre\"mid\"post,c", {u"premidpost", u"c"}},
        {u"\"\",d", {u"", u"d"}},
        {u"plain", {u"plain"}},
    };
    for (const auto& C : Cases) {
        QuotedSvEnumerator E(C.Text);
        EXPECT_EQ(Items(E), C.Items);
        QuotedCSVEnumerator Csv(C.Text);
        EXPECT_EQ(Items(Csv), C.Items);
    }
    QuotedNameValueEnumerator Pairs(u"a=1,\"b=2,3\"");
    EXPECT_EQ(Items(Pairs), (std::vector<std::u16string>{u"a=1", u"b=2,3"}));
    // Reading by GetAt gives each pair whole, "=" included, and leaves Name empty.
    EXPECT_TRUE(Pairs.Name.IsEmpty());
}

TEST_F(ValueEnumTest, OnlyQuotedValuesCount)
{
    // Text outside quotes is skipped, and a value whose quote never closes is dropped, unlike in
    // the classes above.
    struct Case {
        const WCHAR* Text;
        std::vector<std::u16string> Items;
    } Cases[] = {
        {u"\"plan\",\"budget, 2024\"", {u"plan", u"budget, 2024"}},
        {u"x,\"y\", z", {u"y"}},
        {u"\"\",\"a\"", {u"", u"a"}},
        {u"\"a\",\"never closed", {u"a"}},
        {u"plain, text", {}},
        {u"", {}},
    };
    for (const auto& C : Cases) {
        QuotedCSVEnumeratorW E(C.Text);
        EXPECT_EQ(Items(E), C.Items);
    }
    QuotedCSVEnumeratorW Grown(u"\"a\"");
    EXPECT_EQ(Grown.AddItem(u"b c"), 1);
    // NULL is added as an empty item rather than refused.
    EXPECT_EQ(Grown.AddItem(NULL), 1);
    EXPECT_EQ(Items(Grown), (std::vector<std::u16string>{u"a", u"b c", u""}));
    QuotedCSVEnumeratorW Empty(NULL);
    EXPECT_EQ(Empty.AddItem(u"first"), 1);
    EXPECT_EQ(Items(Empty), (std::vector<std::u16string>{u"first"}));
}

TEST_F(ValueEnumTest, AppendAndJoin)
{
    CSVEnumerator E(u"a,b");
    ASSERT_EQ(E.Append(u"c"), 1);
    EXPECT_EQ(std::u16string(E.GetAt(3)), u"c");
    WCHAR* Joined = NULL;
    ASSERT_EQ(E.Join(&Joined), S_OK);
    EXPECT_EQ(std::u16string(Joined), u"a, b, c");
    free(Joined);

    StrValueEnumerator Empty(u';', NULL);
    // Even without items Join allocates an empty text, so the caller frees the result either way.
    ASSERT_EQ(Empty.Join(&Joined), S_OK);
    EXPECT_EQ(std::u16string(Joined), u"");
    free(Joined);
    ASSERT_EQ(Empty.Append(u"first"), 1);
    ASSERT_EQ(Empty.Append(u"second"), 1);
    ASSERT_EQ(Empty.Join(&Joined), S_OK);
    EXPECT_EQ(std::u16string(Joined), u"first; second");
    free(Joined);
}

TEST_F(ValueEnumTest, NarrowForm)
{
    StrValueEnumeratorA E(';', "a; b;;c");
    ASSERT_EQ(E.GetCount(), 4);
    EXPECT_EQ(std::string(E.GetAt(1)), "a");
    EXPECT_EQ(std::string(E.GetAt(2)), "b");
    EXPECT_EQ(std::string(E.GetAt(3)), "");
    EXPECT_EQ(std::string(E.GetAt(4)), "c");
    EXPECT_EQ(E.GetAt(5), nullptr);
}
}
