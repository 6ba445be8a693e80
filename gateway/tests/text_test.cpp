// The gateway's shared text helpers: status, error and HTTP tables, item
// handles inside URLs, quoted lists, raw header text, form encoding and
// the BSTR and VARIANT helpers.
#include "gateway/base/gatewaytext.h"

#include "support/bstring.h"
#include "support/narrowstring.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"

#include <string>

namespace {

TEST(GatewayTextTest, StatusErrorAndHttpTables)
{
    struct Name {
        int Code;
        const char* Text;
    } Names[] = {{0, "SUCCESS"},          {7, "PROCESSDELEGATED"}, {-1, "E_CANCEL"},    {-222, "E_BADPARAM"},
                 {-620, "E_CMDPROCESSING"}, {-105, "E_UNHANDLEDREDIR"}, {12345, "12345"}, {-7, "-7"}};
    // Codes with no name come back as decimal text, as 12345 and -7 show.
    for (const Name& N : Names)
        EXPECT_STREQ(LvOstraStatusName(N.Code), N.Text) << N.Code;

    struct Id {
        int Code;
        UINT Winsock;
        UINT Http;
    } Ids[] = {{10004, 2641, 0}, {10022, 2645, 0}, {10060, 2672, 0}, {10061, 2673, 0}, {10071, 2683, 0},
               {10101, 2684, 0}, {10092, 2687, 0}, {11001, 2688, 0}, {11004, 2691, 0}, {10010, 0, 0},
               {200, 0, 2613},   {207, 0, 2640},   {304, 0, 2631},   {404, 0, 2624},   {504, 0, 2630},
               {205, 0, 0}};
    // Each code goes through both lookups, so the zeros count too: 10004 must give 0 as an HTTP
    // status, and 200 must give 0 as a socket error. 10010 and 205 are in neither table.
    for (const Id& I : Ids) {
        EXPECT_EQ(LvErrorToStringId(I.Code), I.Winsock) << I.Code;
        EXPECT_EQ(HttpStatusToStringId(I.Code), I.Http) << I.Code;
    }

    // A code without a mapping is returned unchanged, as 99 and 0 are, while 22 becomes 87.
    const int Runtime[][2] = {{2, 2}, {7, 56}, {10, 1067}, {12, 8}, {22, 87}, {36, 1131}, {99, 99}, {0, 0}};
    for (const auto& R : Runtime)
        EXPECT_EQ(MapWin32ErrorToLvError(R[0]), R[1]) << R[0];

    // 0 is a real result, for types 3 and 4; a type without a counterpart, zero and negative ones
    // included, gives -1.
    const int Types[][2] = {{1, 2}, {2, 1}, {3, 0}, {4, 0}, {11, 15}, {12, 14}, {14, 8}, {15, 9},
                            {16, -1}, {18, 16}, {22, 20}, {23, -1}, {32, -1}, {33, 33}, {0, -1}, {-4, -1}};
    for (const auto& T : Types)
        EXPECT_EQ(ObjTypeOfItemType(T[0]), T[1]) << T[0];
}

TEST(GatewayTextTest, HandlesInUrls)
{
    // A hit cuts the parameter and its value out of the URL and leaves what follows: cutting
    // ?LVOBJECT=Document-12 from x?LVOBJECT=Document-12?a=1 gives x?a=1. The -9 shows that type
    // and number stay untouched on failure. A missing parameter is E_FAIL, an empty URL
    // E_INVALIDARG.
    struct Case {
        const WCHAR* Url;
        const WCHAR* Parameter;
        HRESULT Hr;
        int Type;
        int Number;
        const WCHAR* Left;
    } Cases[] = {
        {u"http://s/lv/x?LVOBJECT=Document-12?a=1", u"?LVOBJECT=", S_OK, 3, 12, u"http://s/lv/x?a=1"},
        {u"http://s/lv/x?LVOBJECT=Collection-7", u"?LVOBJECT=", S_OK, 2, 7, u"http://s/lv/x"},
        {u"http://s/lv/x?LVPARENTOBJECT=Collection-4?LVOBJECT=Document-5", u"?LVPARENTOBJECT=", S_OK, 2, 4,
         u"http://s/lv/x?LVOBJECT=Document-5"},
        {u"http://s/lv/x?a=1", u"?LVOBJECT=", E_FAIL, -9, -9, u"http://s/lv/x?a=1"},
        {u"", u"?LVOBJECT=", E_INVALIDARG, -9, -9, u""},
    };
    for (const Case& C : Cases) {
        WString Url(C.Url);
        int Type = -9, Number = -9;
        EXPECT_EQ(ExtractUrlHandle(Url, C.Parameter, &Type, &Number), C.Hr);
        EXPECT_EQ(Type, C.Type);
        EXPECT_EQ(Number, C.Number);
        EXPECT_EQ(std::u16string(Url.IsEmpty() ? u"" : Url.GetText()), C.Left);
    }

    // The special numbers: -3 from the URL, -2 from the handle text, others stay.
    WString Url(u"http://s/x?LVOBJECT=Document-12");
    int Type = 0, Number = -3;
    EXPECT_EQ(ResolveObjectHandle(&Type, &Number, Url, NULL), S_OK);
    EXPECT_EQ(Type, 3);
    EXPECT_EQ(Number, 12);
    // The first call took the handle out of Url, so a second look for it has to fail.
    Number = -3;
    EXPECT_EQ(ResolveObjectHandle(&Type, &Number, Url, NULL), E_FAIL);
    Number = -2;
    EXPECT_EQ(ResolveObjectHandle(&Type, &Number, Url, u"Collection-99"), S_OK);
    EXPECT_EQ(Type, 2);
    EXPECT_EQ(Number, 99);
    // With -2 just the handle text counts, and there is none here.
    Number = -2;
    EXPECT_EQ(ResolveObjectHandle(&Type, &Number, Url, NULL), E_FAIL);
    // A number that is not special is kept and answered with S_FALSE.
    Number = 5;
    EXPECT_EQ(ResolveObjectHandle(&Type, &Number, Url, NULL), S_FALSE);
    EXPECT_EQ(Number, 5);

    WString Both(u"http://s/x?LVOBJECT=Document-12?LVPARENTOBJECT=Collection-3");
    // The parent is filled in although its number starts as 0, not -3, and both parameters leave
    // the URL.
    int ParentType = 0, ParentNumber = 0;
    Number = -3;
    EXPECT_EQ(ResolveObjectAndParent(&Type, Both, &Number, NULL, &ParentType, &ParentNumber), S_OK);
    EXPECT_EQ(Number, 12);
    EXPECT_EQ(ParentType, 2);
    EXPECT_EQ(ParentNumber, 3);
    EXPECT_EQ(std::u16string(Both.GetText()), u"http://s/x");

    // Document-0 carries a type without a number: the object's type and base type become 3, while
    // the parent gets its number 8 from its own parameter.
    WString Parent(u"http://s/x?LVPARENTOBJECT=Collection-8?LVOBJECT=Document-0");
    ParentNumber = -3;
    int BaseType = -1;
    Type = -1;
    EXPECT_EQ(ResolveParentAndObjectType(&ParentNumber, &ParentType, Parent, NULL, &Type, &BaseType), S_OK);
    EXPECT_EQ(ParentNumber, 8);
    EXPECT_EQ(Type, 3);
    EXPECT_EQ(BaseType, 3);
    ParentNumber = -3;
    EXPECT_EQ(ResolveParentAndObjectType(&ParentNumber, &ParentType, Parent, NULL, &Type, &BaseType), E_FAIL);

    // CutAtQuery writes into the text and ends it at the first question mark, so it needs an array
    // of its own here.
    WCHAR Path[] = u"/lv/a?b=1?c";
    CutAtQuery(Path);
    EXPECT_EQ(std::u16string(Path), u"/lv/a");
}

TEST(GatewayTextTest, QuotedListsAndAliases)
{
    // Items come back in one buffer, each ended by a zero. Text without quotes is a single item,
    // comma included; an unclosed quote, empty text and NULL give -222.
    struct Case {
        const WCHAR* Text;
        int Result;
        std::vector<std::u16string> Items;
    } Cases[] = {
        {u"\"a\",\"b\"", 0, {u"a", u"b"}},
        {u"\"a\" \"\" \"c\"", 0, {u"a"}},
        {u"\"a", -222, {}},
        {u"plain, text", 0, {u"plain, text"}},
        {u"", -222, {}},
        {NULL, -222, {}},
    };
    for (const Case& C : Cases) {
        BSTR Text = C.Text != NULL ? SysAllocString(C.Text) : NULL;
        WCHAR* Items = NULL;
        int Count = -1;
        EXPECT_EQ(SplitQuotedList(Text, &Items, &Count), C.Result);
        // On failure the count must be 0, not the -1 it started with. A wrong count stops the test
        // before the walk below could leave the buffer.
        ASSERT_EQ(Count, C.Result == 0 ? (int)C.Items.size() : 0);
        const WCHAR* At = Items;
        for (const std::u16string& Item : C.Items) {
            EXPECT_EQ(std::u16string(At), Item);
            // Skips the item and its closing zero: after "a" the next item starts two characters
            // on.
            At += Item.size() + 1;
        }
        free(Items);
        SysFreeString(Text);
    }
    // A quoted item of 259 characters still gives success but no items; the short "y" after it is
    // lost as well.
    std::u16string Long = u"\"" + std::u16string(259, u'x') + u"\",\"y\"";
    LvBstr Text(Long.c_str());
    WCHAR* Items = NULL;
    int Count = -1;
    EXPECT_EQ(SplitQuotedList(Text.Get(), &Items, &Count), 0);
    EXPECT_EQ(Count, 0);
    free(Items);

    EXPECT_EQ(std::u16string(MapPropertyAlias(u"Title")), u"displayname");
    EXPECT_EQ(std::u16string(MapPropertyAlias(u"CONTENT_TYPE")), u"getcontenttype");
    EXPECT_EQ(std::u16string(MapPropertyAlias(u"author")), u"author");
}

TEST(GatewayTextTest, RawHeaderTextSplitsIntoPairs)
{
    // A continuation line joins the value before it, with a blank after a comma or semicolon: "2;"
    // and "x" give "2; x", but "v" and "w" give "vw". A line without a colon goes under
    // X-LVClient-HeaderCreator. Without a closing line feed, "C: 3" keeps its name and loses its
    // value.
    struct Case {
        const WCHAR* Text;
        std::vector<std::pair<std::u16string, std::u16string>> Pairs;
    } Cases[] = {
        {u"A: 1\r\nB: 2;\r\n\tx\r\n", {{u"A", u"1"}, {u"B", u"2; x"}}},
        {u"plain\n", {{u"X-LVClient-HeaderCreator", u"plain"}}},
        {u"A:\t v\r\n\t\tw\r\n", {{u"A", u"vw"}}},
        {u"A: 1,\n\t 2\nC: 3", {{u"A", u"1, 2"}, {u"C", u""}}},
        {u"", {}},
    };
    for (const Case& C : Cases) {
        std::vector<WStringPair> Pairs;
        SplitHeaderText(C.Text, Pairs);
        ASSERT_EQ(Pairs.size(), C.Pairs.size()) << &C - Cases;
        for (size_t I = 0; I < Pairs.size(); I++) {
            EXPECT_EQ(std::u16string(Pairs[I].Name.IsEmpty() ? u"" : Pairs[I].Name.GetText()), C.Pairs[I].first);
            EXPECT_EQ(std::u16string(Pairs[I].Value.IsEmpty() ? u"" : Pairs[I].Value.GetText()), C.Pairs[I].second);
        }
    }
}

TEST(GatewayTextTest, FormEncodingAndStringHelpers)
{
    // A blank becomes %20, not a plus sign, and hyphen, dot, underscore and tilde stay. The text
    // is encoded in place, and the result is 1 even when nothing changed.
    struct Case {
        const char* Plain;
        const char* Encoded;
    } Cases[] = {{"a b&c", "a%20b%26c"}, {"", ""}, {"A-z.0_~", "A-z.0_~"}, {"p=1/2+%", "p%3D1%2F2%2B%25"}};
    for (const Case& C : Cases) {
        AString Text(C.Plain);
        EXPECT_EQ(Text.FormEncode(), 1);
        EXPECT_STREQ(Text.GetText(), C.Encoded);
        WString Wide(C.Plain);
        EXPECT_EQ(Wide.FormEncode(), 1);
        EXPECT_STREQ(Wide.GetNarrow(), C.Encoded);
    }

    LvBstr Target(u"ab");
    EXPECT_EQ(Bstr_Append(Target.Bstr, u"cd"), S_OK);
    EXPECT_EQ(Bstr_Append(Target.Bstr, u""), S_OK);
    EXPECT_EQ(std::u16string(Target.Get()), u"abcd");
    BSTR Same = Target.Get();
    // Assigning a BSTR to itself has to keep the pointer; freeing the old text before copying
    // would read freed memory.
    Bstr_Assign(Target.Bstr, Target.Get());
    EXPECT_EQ(Target.Get(), Same);
    Bstr_Assign(Target.Bstr, u"new");
    EXPECT_EQ(std::u16string(Target.Get()), u"new");
    char* Narrow = Bstr_ToAnsi(Target.Get());
    EXPECT_STREQ(Narrow, "new");
    // Bstr_ToAnsi returns memory its caller frees; for NULL it returns NULL.
    free(Narrow);
    EXPECT_EQ(Bstr_ToAnsi(NULL), nullptr);

    LvVariant Value;
    Value.Value.vt = VT_I4;
    Variant_SetBstr(Value.Get(), u"text");
    EXPECT_EQ(Value.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Value.Value.bstrVal), u"text");
    Value.Reset();

    // Starts at 5.0 so that the reset to 0.0 by a failed parse can be seen.
    DATE Date = 5.0;
    EXPECT_EQ(ParseDateText(&Date, u"no date"), 0);
    EXPECT_EQ(Date, 0.0);

    LvBstr Handle;
    ASSERT_EQ(FormatNumericHandle(Handle.Put(), 2, 12), S_OK);
    EXPECT_EQ(std::u16string(Handle.Get()), u"Collection-12");
}

}  // namespace
