// Definitions: their keys, and the merging of the values of several items of
// one type into one row.
#include "propsctrl/propertydefinition.h"
#include "propstesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {
using ValueMaker = std::function<void(LvVariant&)>;

// The makers keep a recipe, not a value, so one case can build the same value several times, each
// in a variant of its own. Only the pointer is captured here, so the text must outlive the maker,
// as literals do.
ValueMaker Text(const char16_t* t)
{
    return [t](LvVariant& v) { PutText(v, t); };
}
ValueMaker Long(LONG n)
{
    return [n](LvVariant& v) { PutLong(v, n); };
}
ValueMaker Real(double d)
{
    return [d](LvVariant& v) { PutReal(v, d); };
}
ValueMaker Date(DATE d)
{
    return [d](LvVariant& v) { PutDate(v, d); };
}
ValueMaker Bool(bool b)
{
    return [b](LvVariant& v) { PutBool(v, b); };
}
ValueMaker Empty()
{
    return [](LvVariant& v) { v.Reset(); };
}

class PropertyDefinitionTest : public PropsResourcesTest {};

TEST_F(PropertyDefinitionTest, MergeStatesOverTheItemsOfAType)
{
    const DATE May6 = MakeDate(2004, 5, 6, 10, 30);
    // A NULL in Shown skips the check of the displayed text, as for the dates, where only state
    // and type are compared.
    struct Case {
        const char* Name;
        std::vector<ValueMaker> Values;
        PropertyMergeState State;
        const char16_t* Shown;
    } Cases[] = {
        {"one item", {Text(u"a")}, Common, u"a"},
        {"equal texts", {Text(u"a"), Text(u"a")}, Common, u"a"},
        {"texts differ", {Text(u"a"), Text(u"b")}, Mixed, u"(mehrere Werte)"},
        {"texts differ in case", {Text(u"a"), Text(u"A")}, Mixed, u"(mehrere Werte)"},
        {"a third item after a difference", {Text(u"a"), Text(u"b"), Text(u"a")}, Mixed, u"(mehrere Werte)"},
        {"equal integers", {Long(5), Long(5), Long(5)}, Common, u"5"},
        {"integers differ", {Long(5), Long(6)}, Mixed, u"(mehrere Werte)"},
        {"equal reals", {Real(2.5), Real(2.5)}, Common, u"2.5"},
        {"equal booleans", {Bool(true), Bool(true)}, Common, u""},
        {"booleans differ", {Bool(true), Bool(false)}, Mixed, u"(mehrere Werte)"},
        {"equal dates", {Date(May6), Date(May6)}, Common, NULL},
        {"dates differ", {Date(May6), Date(May6 + 1)}, Mixed, u"(mehrere Werte)"},
        {"an empty value and an empty text", {Empty(), Text(u"")}, Common, u""},
        {"an empty text and an empty value", {Text(u""), Empty()}, Common, u""},
        {"an integer and its text", {Long(5), Text(u"5")}, Mixed, u"(mehrere Werte)"},
        {"two items without a value", {Empty(), Empty()}, Common, u""},
    };
    for (const Case& C : Cases) {
        PropertyDefinition Definition(NULL, 16, 0, u"status", u"Status", PropertyTypeText, NULL);
        PropertyRow* Row = new PropertyRow;
        Row->SetColumnText(0, u"Status");
        Definition.AttachRow(NULL, Row);
        // Attaching a row merges nothing; the state leaves Unset with the first item value.
        EXPECT_EQ(Definition.MergeState, Unset);
        // Built apart from the merged values, only to know the type the first item had. Where an
        // empty value meets an empty text, the row must keep the type of whichever came first.
        LvVariant First;
        C.Values[0](First);
        for (const ValueMaker& Make : C.Values) {
            LvVariant V;
            Make(V);
            Definition.MergeItemValue(V.Value);
        }
        EXPECT_EQ(Definition.MergeState, C.State) << C.Name;
        // Merging may write the value column only; the name in column 0 stays.
        EXPECT_EQ(Row->GetColumnText(0), u"Status") << C.Name;
        if (C.Shown != NULL) {
            EXPECT_EQ(Row->GetColumnText(1), C.Shown) << C.Name;
        }
        LvVariant Held;
        Row->GetValue(Held.Get());
        // While all items agree, row and definition hold the first value. Once they differ, both
        // drop it and NoValue is set. NoValue therefore means that the values differ, not that
        // they are empty: two items without a value are Common, with NoValue false and a held type
        // of VT_EMPTY.
        if (C.State == Common) {
            EXPECT_FALSE(Row->NoValue) << C.Name;
            EXPECT_EQ(Held.Value.vt, First.Value.vt) << C.Name;
            EXPECT_EQ(Definition.FirstValue.vt, First.Value.vt) << C.Name;
        } else {
            EXPECT_TRUE(Row->NoValue) << C.Name;
            EXPECT_EQ(Held.Value.vt, VT_EMPTY) << C.Name;
            EXPECT_EQ(Definition.FirstValue.vt, VT_EMPTY) << C.Name;
        }
    }
}

TEST_F(PropertyDefinitionTest, TheFirstValueShowsItsTextWithTheSchema)
{
    CItemSchema* Schema = NewSchema(PropertyTypeMenu, {u"offen", u"erledigt"});
    PropertyDefinition Definition(NULL, 16, 0, u"status", u"Status", PropertyTypeMenu, Schema);
    // Gives up the test's own reference. The definition still needs the schema when it merges
    // below, so it has to hold one itself.
    Schema->Release();
    Definition.AttachRow(NULL, new PropertyRow);
    LvVariant V;
    // The stored text is the position of a choice, counted from 0, so "1" is shown as the second
    // one, "erledigt".
    PutText(V, u"1");
    Definition.MergeItemValue(V.Value);
    EXPECT_EQ(Definition.Row->GetColumnText(1), u"erledigt");

    // An empty value keeps the column as it was.
    PropertyDefinition Untouched(NULL, 16, 0, u"x", u"X", PropertyTypeText, NULL);
    Untouched.AttachRow(NULL, new PropertyRow);
    Untouched.Row->SetColumnText(1, u"before");
    LvVariant None;
    Untouched.MergeItemValue(None.Value);
    // The empty value still counts as the first item: the state moves on to Common although the
    // shown text is not touched.
    EXPECT_EQ(Untouched.MergeState, Common);
    EXPECT_EQ(Untouched.Row->GetColumnText(1), u"before");
}

TEST_F(PropertyDefinitionTest, KeysFollowCreationAndNeverRepeatPastSixteenBits)
{
    std::set<ULONGLONG> Keys;
    ULONGLONG Previous = 0;
    // More definitions than a 16-bit counter holds, of one item type.
    for (int i = 0; i < 70000; i++) {
        PropertyDefinition Definition(NULL, 0x10010, 0x2, u"displayname", u"Titel", PropertyTypeText, NULL);
        // The low 16 bits of the key are those of the item type, 0x10010 & 0xFFFF = 0x10. What
        // makes the keys differ must therefore lie above them.
        EXPECT_EQ(Definition.Key & 0xFFFF, 0x10u);
        // Each key must be greater than the one before, the first greater than 0. ASSERT stops at
        // the first failure instead of reporting it thousands of times.
        ASSERT_GT(Definition.Key, Previous);
        Previous = Definition.Key;
        Keys.insert(Definition.Key);
    }
    EXPECT_EQ(Keys.size(), 70000u);
}
}
