// The row of the property tree: its column texts, values, choices and limits.
#include "propsctrl/propertyrow.h"
#include "propstesting.h"

#include <gtest/gtest.h>

namespace {
// Checks the row object of the property tree by itself, without a window or a server. Values go in
// as one VARIANT or an array and come back singly or, for a multi-valued row, as a whole array.
// Choices are read through a cursor kept in the row, which the helper Walk resets and runs to its
// end. The remaining tests cover the column texts, the empty value for a type number, and the
// limits and default, which the row must hold as its own copies.
TEST(PropertyRowTest, ColumnTextsAreSegmentsBetweenSeparators)
{
    PropertyRow Row;
    EXPECT_EQ(Row.GetColumnText(1), u"");
    // Writing column 1 first has to leave an empty column 0 before it, or "x" would be read back
    // as column 0.
    Row.SetColumnText(1, u"x");
    EXPECT_EQ(Row.GetColumnText(0), u"");
    EXPECT_EQ(Row.GetColumnText(1), u"x");
    Row.SetColumnText(0, u"Titel");
    EXPECT_EQ(Row.GetColumnText(0), u"Titel");
    EXPECT_EQ(Row.GetColumnText(1), u"x");
    Row.SetColumnText(1, u"longer value");
    EXPECT_EQ(Row.GetColumnText(0), u"Titel");
    EXPECT_EQ(Row.GetColumnText(1), u"longer value");
    // Reading past the last column gives an empty text, not a failure.
    EXPECT_EQ(Row.GetColumnText(2), u"");

    PropertyRow Label;
    Label.SetColumnText(0, u"only a label");
    EXPECT_EQ(Label.GetColumnText(1), u"");
    // Skips columns 1 and 2, which must then exist as empty segments so that "d" is found at 3.
    Label.SetColumnText(3, u"d");
    EXPECT_EQ(Label.GetColumnText(0), u"only a label");
    EXPECT_EQ(Label.GetColumnText(2), u"");
    EXPECT_EQ(Label.GetColumnText(3), u"d");
}

TEST(PropertyRowTest, EmptyValuesByType)
{
    // Pairs a type number with the VARIANT type its empty value must have; 0 and 9 get VT_EMPTY,
    // so no content is checked for them.
    struct Case {
        LONG Type;
        VARTYPE Vt;
    } Cases[] = {
        {1, VT_BSTR}, {2, VT_BSTR}, {3, VT_BSTR}, {7, VT_BSTR}, {12, VT_BSTR}, {19, VT_BSTR},
        {4, VT_BOOL}, {5, VT_I4},   {6, VT_R8},   {8, VT_DATE}, {0, VT_EMPTY}, {9, VT_EMPTY},
    };
    for (const Case& C : Cases) {
        LvVariant V;
        EmptyValueOfType(C.Type, V.Get());
        EXPECT_EQ(V.Value.vt, C.Vt) << C.Type;
        if (C.Vt == VT_BSTR) {
            EXPECT_EQ(SysStringLen(V.Value.bstrVal), 0u);
        } else if (C.Vt == VT_BOOL) {
            EXPECT_EQ(V.Value.boolVal, VARIANT_FALSE);
        } else if (C.Vt == VT_I4) {
            EXPECT_EQ(V.Value.lVal, 0);
        } else if (C.Vt == VT_R8 || C.Vt == VT_DATE) {
            // A VT_DATE is stored as a double in the same union, so dblVal reads both types.
            EXPECT_EQ(V.Value.dblVal, 0.0) << C.Type;
        }
    }
}

TEST(PropertyRowTest, ValuesFromOneValueArraysAndNone)
{
    PropertyRow Row;
    LvVariant Texts;
    PutTextArray(Texts, {u"a", u"b", u"c"});
    Row.SetValues(Texts.Get());
    ASSERT_EQ(Row.ValueCount(), 3u);
    LvVariant Second;
    // GetValueAt returns 1 when it delivers a value and 0 when the index is out of range, not an
    // HRESULT. With three values, 3 is the first index too far.
    ASSERT_EQ(Row.GetValueAt(1, Second.Get()), 1);
    ASSERT_EQ(Second.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Second.Value.bstrVal), u"b");
    LvVariant Beyond;
    EXPECT_EQ(Row.GetValueAt(3, Beyond.Get()), 0);
    EXPECT_EQ(Row.GetValueAt(-1, Beyond.Get()), 0);

    // Set after the values, the flag only changes how GetValue hands them out: as one array with
    // bounds 0 to 2.
    Row.MultiValued = TRUE;
    LvVariant All;
    ASSERT_EQ(Row.GetValue(All.Get()), 1);
    ASSERT_EQ(All.Value.vt, VT_ARRAY | VT_VARIANT);
    LONG Lower = -1, Upper = -1;
    SafeArrayGetLBound(All.Value.parray, 1, &Lower);
    SafeArrayGetUBound(All.Value.parray, 1, &Upper);
    EXPECT_EQ(Lower, 0);
    EXPECT_EQ(Upper, 2);
    LONG Last = 2;
    LvVariant Element;
    ASSERT_EQ(SafeArrayGetElement(All.Value.parray, &Last, Element.Get()), S_OK);
    EXPECT_EQ(std::u16string(Element.Value.bstrVal), u"c");

    // GetValue refuses a target that already holds something: it returns 0 and leaves the 7 in
    // place.
    LvVariant Held;
    PutLong(Held, 7);
    EXPECT_EQ(Row.GetValue(Held.Get()), 0);
    EXPECT_EQ(Held.Value.vt, VT_I4);
    EXPECT_EQ(Held.Value.lVal, 7);

    Row.MultiValued = FALSE;
    // NULL does not leave the row without entries: it holds one VT_EMPTY value and sets NoValue,
    // so the count is 1 and GetValue still succeeds.
    Row.SetValues(NULL);
    EXPECT_TRUE(Row.NoValue);
    EXPECT_EQ(Row.ValueCount(), 1u);
    LvVariant Empty;
    ASSERT_EQ(Row.GetValue(Empty.Get()), 1);
    EXPECT_EQ(Empty.Value.vt, VT_EMPTY);

    LvVariant Number;
    PutLong(Number, 42);
    Row.SetValues(Number.Get());
    EXPECT_FALSE(Row.NoValue);
    LvVariant Back;
    ASSERT_EQ(Row.GetValue(Back.Get()), 1);
    EXPECT_EQ(Back.Value.vt, VT_I4);
    EXPECT_EQ(Back.Value.lVal, 42);
}

TEST(PropertyRowTest, MultiValuedRowWithoutValuesGivesAnEmptyArray)
{
    PropertyRow Row;
    Row.MultiValued = TRUE;
    LvVariant All;
    ASSERT_EQ(Row.GetValue(All.Get()), 1);
    ASSERT_EQ(All.Value.vt, VT_ARRAY | VT_VARIANT);
    // Starts at 0 so that a failed call cannot pass for the -1 that, with a lower bound of 0,
    // means no elements.
    LONG Upper = 0;
    SafeArrayGetUBound(All.Value.parray, 1, &Upper);
    EXPECT_EQ(Upper, -1);

    // A single-valued row that was never given values returns 0, unlike one given NULL, which
    // returns 1 with VT_EMPTY.
    PropertyRow Single;
    LvVariant None;
    EXPECT_EQ(Single.GetValue(None.Get()), 0);
}

// The choices as the cursor gives them: text and index, until exhausted.
std::u16string Walk(PropertyRow& Row)
{
    // Neither ChoiceAvailable nor ChoicesExhausted is assumed at the start: ResetChoices has to
    // set the status itself.
    DWORD Status = 99;
    EXPECT_EQ(Row.ResetChoices(&Status), S_OK);
    std::u16string Out;
    // NextChoice delivers a choice and sets the status for the one after it, so the last choice
    // arrives together with ChoicesExhausted and is still appended.
    while (Status == ChoiceAvailable) {
        std::u16string Text;
        int Index = 99;
        Row.NextChoice(&Text, &Index, &Status);
        Out += u"[" + Text + u"]" + (char16_t)(u'0' + (Index + 1));
    }
    EXPECT_EQ(Status, ChoicesExhausted);
    return Out;
}

TEST(PropertyRowTest, ChoicesBeginWithTheBlankThatOnlyRowsNotRequiredOffer)
{
    PropertyRow Row;
    Row.TypeNumber = PropertyTypeMenu;
    EXPECT_EQ(Row.ResetChoices(NULL), E_INVALIDARG);
    EXPECT_EQ(Walk(Row), u"");
    Row.AddChoice(u"A");
    // The first AddChoice also puts the blank at position 0, whether or not it is offered; the
    // walk skips it while BlankChoice is off.
    ASSERT_EQ(Row.Choices().size(), 2u);
    EXPECT_EQ(Row.Choices()[0], u"");
    // Indexes are shown plus one: the blank is -1, A is 0.
    EXPECT_EQ(Walk(Row), u"[A]1");
    Row.AddChoice(u"B");
    EXPECT_EQ(Walk(Row), u"[A]1[B]2");

    Row.SetRequired(TRUE);
    EXPECT_FALSE(Row.BlankChoice);
    Row.SetRequired(FALSE);
    EXPECT_TRUE(Row.BlankChoice);
    EXPECT_EQ(Walk(Row), u"[]0[A]1[B]2");

    // A text row has no blank to offer, so making it not required leaves BlankChoice off.
    PropertyRow Text;
    Text.TypeNumber = PropertyTypeText;
    Text.SetRequired(FALSE);
    EXPECT_FALSE(Text.BlankChoice);
}

TEST(PropertyRowTest, ChoiceTextsByNumber)
{
    PropertyRow Row;
    Row.AddChoice(u"low");
    Row.AddChoice(u"high");
    // An index is one less than the position in Choices: -1 is the blank, 0 is "low", and with two
    // choices added 2 is already out of range.
    struct Case {
        int Index;
        HRESULT Hr;
        const char16_t* Text;
    } Cases[] = {{-1, S_OK, u""}, {0, S_OK, u"low"}, {1, S_OK, u"high"}, {2, E_INVALIDARG, NULL}, {-2, E_INVALIDARG, NULL}};
    for (const Case& C : Cases) {
        BSTR Text = NULL;
        EXPECT_EQ(Row.GetChoiceText(C.Index, &Text), C.Hr) << C.Index;
        if (C.Text != NULL) {
            EXPECT_EQ(std::u16string(Text), C.Text);
        }
        SysFreeString(Text);
    }
    EXPECT_EQ(Row.GetChoiceText(0, NULL), E_INVALIDARG);
}

TEST(PropertyRowTest, LimitsAndDefaultAreCopies)
{
    PropertyRow Row;
    LvVariant Minimum, Maximum, Default;
    PutLong(Minimum, 1);
    PutReal(Maximum, 2.5);
    PutText(Default, u"fallback");
    Row.SetMinimumValue(Minimum.Get());
    Row.SetMaximumValue(Maximum.Get());
    Row.SetDefaultValue(Default.Get());
    // NULL leaves the earlier default standing, so "fallback" must still be read below.
    Row.SetDefaultValue(NULL);
    PutText(Default, u"changed");

    LvVariant Out;
    Row.GetDefaultValue(Out.Get());
    EXPECT_EQ(std::u16string(Out.Value.bstrVal), u"fallback");
    // Out still holds the default's text: unlike GetValue, the limit getters replace what the
    // target contains.
    Row.GetMinimumValue(Out.Get());
    EXPECT_EQ(Out.Value.vt, VT_I4);
    EXPECT_EQ(Out.Value.lVal, 1);
    Row.GetMaximumValue(Out.Get());
    EXPECT_EQ(Out.Value.vt, VT_R8);
    EXPECT_EQ(Out.Value.dblVal, 2.5);
}
}
