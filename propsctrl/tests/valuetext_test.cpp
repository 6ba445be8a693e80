// The texts of values in the value column and the comparison of an edited
// value with the held one.
#include "propsctrl/propertyrow.h"
#include "propsctrl/valuetext.h"
#include "propstesting.h"

#include "nls/nls.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
// UTC+1, daylight time (UTC+2) from the last Sunday of March to the last
// Sunday of October.
const NLS_TIME_ZONE CentralEurope = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};

// Fixes the time zone for the date cases, so that the local times they expect don't depend on the
// machine the tests run on.
class ValueTextTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so no date is formatted
        // under another zone.
        ASSERT_TRUE(Nls_SetTimeZone(&CentralEurope));
    }
};

// Fills v with a VT_UI1 array holding the text's UTF-16 units, low byte first, with or without a
// closing zero unit. "Notiz" takes 12 bytes with its zero and 10 without.
void PutBytes(LvVariant& v, const char16_t* text, bool terminated)
{
    std::u16string T = text;
    size_t Count = (T.size() + (terminated ? 1 : 0)) * 2;
    SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, (ULONG)Count);
    BYTE* Bytes = NULL;
    // The array stays locked from here until SafeArrayUnaccessData, and a locked array can't be
    // destroyed. The unlock therefore has to come before v takes the array.
    SafeArrayAccessData(Array, (void**)&Bytes);
    for (size_t i = 0; i < Count / 2; i++) {
        // The index runs one past the text when a terminator is wanted, and that last unit is the
        // zero.
        char16_t C = i < T.size() ? T[i] : 0;
        Bytes[2 * i] = (BYTE)(C & 0xFF);
        Bytes[2 * i + 1] = (BYTE)(C >> 8);
    }
    SafeArrayUnaccessData(Array);
    // From here the variant holds the array, which is why it isn't destroyed in this function.
    VARIANT* P = v.Put();
    P->vt = VT_ARRAY | VT_UI1;
    P->parray = Array;
}

// Formats one value per case, with or without a schema entry. The dates go in as UTC and come out
// in the fixture's zone: 10:30 on 6 May becomes 12:30 at UTC+2, and 23:05 on 15 January becomes
// 00:05 on the 16th at UTC+1, so the day changes too.
TEST_F(ValueTextTest, TextsOfValues)
{
    // Menu values are the item's position as a text, counted from 0: "2" is the third item, and
    // "3" is past the end and gives an empty text.
    CItemSchema* Menu = NewSchema(PropertyTypeMenu, {u"offen", u"in Arbeit", u"erledigt"});
    // The first item labels false and the second true.
    CItemSchema* Boolean = NewSchema(PropertyTypeBoolean, {u"Nein", u"Ja"});
    // Has a schema but no menu, so the text "2" must come out as it is and not be looked up as an
    // item number.
    CItemSchema* Plain = NewSchema(PropertyTypeText);
    struct Case {
        const char* Name;
        std::function<void(LvVariant&)> Make;
        IItemSchema* Schema;
        const char16_t* Text;
    } Cases[] = {
        {"empty", [](LvVariant& v) { v.Reset(); }, NULL, u""},
        {"integer", [](LvVariant& v) { PutLong(v, -42); }, NULL, u"-42"},
        {"5 GB length",
         [](LvVariant& v) {
             // 5368709120 is 5 * 2^30 and doesn't fit in 32 bits, so a conversion by way of a LONG
             // would show in the text.
             v.Put()->vt = VT_I8;
             v.Value.llVal = 5368709120LL;
         },
         NULL, u"5368709120"},
        {"real with a fraction", [](LvVariant& v) { PutReal(v, 2.5); }, NULL, u"2.5"},
        {"whole real keeps its point", [](LvVariant& v) { PutReal(v, 2.0); }, NULL, u"2."},
        {"real of six decimals", [](LvVariant& v) { PutReal(v, 0.000125); }, NULL, u"0.000125"},
        {"negative real", [](LvVariant& v) { PutReal(v, -10.75); }, NULL, u"-10.75"},
        {"zero date", [](LvVariant& v) { PutDate(v, 0.0); }, NULL, u""},
        {"summer date in local time", [](LvVariant& v) { PutDate(v, MakeDate(2004, 5, 6, 10, 30)); }, NULL,
         u"5/6/04 12:30:00\u202FPM"},
        {"winter date in local time", [](LvVariant& v) { PutDate(v, MakeDate(2004, 1, 15, 23, 5)); }, NULL,
         u"1/16/04 12:05:00\u202FAM"},
        {"text", [](LvVariant& v) { PutText(v, u"Plan"); }, NULL, u"Plan"},
        {"text with a text schema", [](LvVariant& v) { PutText(v, u"2"); }, Plain, u"2"},
        {"menu number", [](LvVariant& v) { PutText(v, u"2"); }, Menu, u"erledigt"},
        {"menu number 0", [](LvVariant& v) { PutText(v, u"0"); }, Menu, u"offen"},
        {"menu number beyond the items", [](LvVariant& v) { PutText(v, u"3"); }, Menu, u""},
        {"menu text that is no number", [](LvVariant& v) { PutText(v, u"x"); }, Menu, u""},
        {"true", [](LvVariant& v) { PutBool(v, true); }, Boolean, u"Ja"},
        {"false", [](LvVariant& v) { PutBool(v, false); }, Boolean, u"Nein"},
        {"boolean without a schema", [](LvVariant& v) { PutBool(v, true); }, NULL, u""},
        {"text array", [](LvVariant& v) { PutTextArray(v, {u"a", u"b", u"c"}); }, NULL, u"a, b, c"},
        {"variant array of menu numbers", [](LvVariant& v) { PutTextArray(v, {u"0", u"2"}, true); }, Menu,
         u"offen, erledigt"},
        {"byte array of a text", [](LvVariant& v) { PutBytes(v, u"Notiz", true); }, NULL, u"Notiz"},
        {"byte array without its zero", [](LvVariant& v) { PutBytes(v, u"Notiz", false); }, NULL, u""},
        {"other type",
         [](LvVariant& v) {
             // A VT_R4 is a number too, but it is not among the types that get a text, and the
             // result is empty rather than an error.
             v.Put()->vt = VT_R4;
             v.Value.fltVal = 1.5f;
         },
         NULL, u""},
    };
    for (const Case& C : Cases) {
        LvVariant V;
        C.Make(V);
        EXPECT_EQ(FormatValueText(V.Value, C.Schema), C.Text) << C.Name;
    }
    // The cases hold plain pointers to the three entries, so the references are given up only
    // after the loop.
    Menu->Release();
    Boolean->Release();
    Plain->Release();
}

// Compares pairs of values and checks the HRESULT apart from the answer. Values of different types
// fail with DISP_E_TYPEMISMATCH even if they look alike, as "5" and 5 do, while an empty value
// against a filled one is a plain "not equal". An array of variants and an array of strings are
// equal if their texts are.
TEST_F(ValueTextTest, Comparisons)
{
    struct Case {
        const char* Name;
        std::function<void(LvVariant&)> A, B;
        HRESULT Hr;
        BOOL Equal;
    } Cases[] = {
        {"equal integers", [](LvVariant& v) { PutLong(v, 3); }, [](LvVariant& v) { PutLong(v, 3); }, S_OK, TRUE},
        {"integers", [](LvVariant& v) { PutLong(v, 3); }, [](LvVariant& v) { PutLong(v, 4); }, S_OK, FALSE},
        {"equal reals", [](LvVariant& v) { PutReal(v, 0.5); }, [](LvVariant& v) { PutReal(v, 0.5); }, S_OK, TRUE},
        {"equal dates", [](LvVariant& v) { PutDate(v, 38113.5); }, [](LvVariant& v) { PutDate(v, 38113.5); }, S_OK,
         TRUE},
        {"dates", [](LvVariant& v) { PutDate(v, 38113.5); }, [](LvVariant& v) { PutDate(v, 38113.25); }, S_OK, FALSE},
        {"booleans", [](LvVariant& v) { PutBool(v, true); }, [](LvVariant& v) { PutBool(v, false); }, S_OK, FALSE},
        {"equal texts", [](LvVariant& v) { PutText(v, u"ab"); }, [](LvVariant& v) { PutText(v, u"ab"); }, S_OK, TRUE},
        {"texts by case", [](LvVariant& v) { PutText(v, u"ab"); }, [](LvVariant& v) { PutText(v, u"AB"); }, S_OK,
         FALSE},
        {"text against an integer", [](LvVariant& v) { PutText(v, u"5"); }, [](LvVariant& v) { PutLong(v, 5); },
         DISP_E_TYPEMISMATCH, FALSE},
        {"real against an integer", [](LvVariant& v) { PutReal(v, 5); }, [](LvVariant& v) { PutLong(v, 5); },
         DISP_E_TYPEMISMATCH, FALSE},
        {"empty against a value", [](LvVariant& v) { v.Reset(); }, [](LvVariant& v) { PutLong(v, 5); }, S_OK, FALSE},
        {"two empty values", [](LvVariant& v) { v.Reset(); }, [](LvVariant& v) { v.Reset(); }, E_NOTIMPL, FALSE},
        {"equal arrays", [](LvVariant& v) { PutTextArray(v, {u"a", u"b"}, true); },
         [](LvVariant& v) { PutTextArray(v, {u"a", u"b"}); }, S_OK, TRUE},
        {"arrays in another order", [](LvVariant& v) { PutTextArray(v, {u"a", u"b"}, true); },
         [](LvVariant& v) { PutTextArray(v, {u"b", u"a"}, true); }, S_OK, FALSE},
        {"arrays of other lengths", [](LvVariant& v) { PutTextArray(v, {u"a", u"b"}, true); },
         [](LvVariant& v) { PutTextArray(v, {u"a"}, true); }, S_OK, FALSE},
        {"array against a text", [](LvVariant& v) { PutTextArray(v, {u"a"}, true); },
         [](LvVariant& v) { PutText(v, u"a"); }, DISP_E_TYPEMISMATCH, FALSE},
    };
    for (const Case& C : Cases) {
        LvVariant A, B;
        C.A(A);
        C.B(B);
        // 7 is neither TRUE nor FALSE, so the check below also proves that the answer is written
        // when the comparison fails.
        BOOL Equal = 7;
        EXPECT_EQ(CompareValues(A.Value, B.Value, &Equal), C.Hr) << C.Name;
        EXPECT_EQ(Equal, C.Equal) << C.Name;
        // The HRESULT must not depend on the order of the two values. Only that is checked for the
        // swapped call, not the answer.
        EXPECT_EQ(CompareValues(B.Value, A.Value, &Equal), C.Hr) << C.Name << " reversed";
    }
}
}
