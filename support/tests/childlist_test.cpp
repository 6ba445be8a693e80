/*
 * Parses nested, length-prefixed texts into a list of versions, which hold renditions, which hold
 * content elements. The tests walk down with GetAt and compare the fields at each level. Malformed
 * texts must fail with E_INVALIDARG or E_FAIL, depending on where the damage lies. Separate tests
 * cover user and group ids taken from property texts and the splitting of multi-value properties.
 */
#include "support/childlist.h"
#include "support/records/propertyvalue.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

using childlist::DocContElem;
using childlist::DocRendition;
using childlist::DocVersion;

namespace {
class ChildListTest : public PlvRootTest {};

std::u16string Text(const WString& S) { return S.GetText(); }

TEST_F(ChildListTest, VersionsRenditionsAndElements)
{
    LvxChildList One;
    // The 12 counts "Version-12\3", ten characters of name plus a backslash and the number. The
    // count before a version's own text includes that text, so 1 means no renditions.
    ASSERT_EQ(One.Parse(u"dt1<0\\1:<0\\1:<12:Version-12\\3>>>"), S_OK);
    ASSERT_EQ(One.GetCount(), 1);
    DocVersion* V = NULL;
    ASSERT_EQ(One.GetAt(0, &V), S_OK);
    EXPECT_EQ(Text(V->Name), u"Version-12");
    EXPECT_EQ(V->Number, 3);
    EXPECT_EQ(V->GetCount(), 0);

    DocVersion Version;
    int Consumed = 0;
    const WCHAR* Element = u"<0\\2:<12:Version-12\\3><0\\2:<8:a\\5\\b\\cd><2:xy>>>";
    ASSERT_EQ(Version.Parse(Element, &Consumed), S_OK);
    // Consumed covers the element up to and including its last bracket, so a caller can go on
    // right behind it.
    EXPECT_EQ(Consumed, (int)std::u16string(Element).size());
    // The count of 2 stands for the version's own text and one rendition. The rendition's 2
    // likewise means its text, eight characters long, and the element "xy".
    ASSERT_EQ(Version.GetCount(), 1);
    DocRendition* R = NULL;
    ASSERT_EQ(Version.GetAt(0, &R), S_OK);
    EXPECT_EQ(Text(R->First), u"a");
    EXPECT_EQ(R->Number, 5);
    EXPECT_EQ(Text(R->Second), u"b");
    EXPECT_EQ(Text(R->Rest), u"cd");
    DocContElem* E = NULL;
    ASSERT_EQ(R->GetAt(0, &E), S_OK);
    EXPECT_EQ(Text(E->Text), u"xy");
}

TEST_F(ChildListTest, MalformedTextsAreRefused)
{
    struct Case {
        const WCHAR* Text;
        HRESULT Expected;
    };
    // A wrong prefix or a missing closing bracket gives E_INVALIDARG before the lengths inside
    // matter. The length 2147483647 is the largest int, so adding it to a position would overflow.
    const Case Cases[] = {
        {u"dt1<>", E_INVALIDARG},
        {u"dt2<0\\1:<0\\1:<1:a\\1>>>", E_INVALIDARG},
        {u"dt1<0\\1:<0\\1:<1:a\\1>>x", E_INVALIDARG},
        {u"dt1<0:1:<1:a>>", E_INVALIDARG},
        // An element whose character after its text is not ">".
        {u"dt1<0\\1:<0\\2:<3:a\\1><0\\2:<5:a\\1\\b\\><2:xyz>>>>", E_FAIL},
        // Lengths past the end of the text, and past the element.
        {u"dt1<0\\1:<0\\1:<400:a\\1>>>", E_FAIL},
        {u"dt1<0\\1:<0\\1:<2147483647:a\\1>>>", E_FAIL},
        {u"dt1<0\\1:<0\\1:<-3:a\\1>>>", E_FAIL},
        {u"dt1<0\\2:<0\\1:<3:a\\1>>>", E_FAIL},
        {u"dt1<0\\1:<0\\1:<3:a:1>>>", E_FAIL},
    };
    for (const Case& C : Cases) {
        LvxChildList List;
        EXPECT_EQ(List.Parse(C.Text), C.Expected) << std::string(C.Text, C.Text + std::u16string(C.Text).size());
    }
    // The versions before a failing one stay.
    LvxChildList Partial;
    // The second version claims nine characters where four are left, so parsing stops with the
    // first one already stored.
    EXPECT_EQ(Partial.Parse(u"dt1<0\\2:<0\\1:<3:a\\1>><0\\1:<9:b>>>"), E_FAIL);
    EXPECT_EQ(Partial.GetCount(), 1);
}

TEST_F(ChildListTest, PrincipalsAndMultiValues)
{
    // With flags 0 the prefix is required, in either case; with flags 1 a bare number will do.
    // Anything else, such as the wrong prefix, trailing letters or a null text, yields -1.
    EXPECT_EQ((PropertyValueText{u"user-42", 0}.UserId()), 42);
    EXPECT_EQ((PropertyValueText{u"USER-42", 0}.UserId()), 42);
    EXPECT_EQ((PropertyValueText{u"user-42", 0}.GroupId()), -1);
    EXPECT_EQ((PropertyValueText{u"group-9", 0}.GroupId()), 9);
    EXPECT_EQ((PropertyValueText{u"42", 0}.UserId()), -1);
    EXPECT_EQ((PropertyValueText{u"42", 1}.UserId()), 42);
    EXPECT_EQ((PropertyValueText{u"user-4x", 1}.UserId()), -1);
    EXPECT_EQ((PropertyValueText{NULL, 1}.GroupId()), -1);

    struct Case {
        std::u16string Text;
        DWORD Flags;
        std::vector<std::u16string> Values;
    };
    // The layout is first value, character count, then the other values: "bc\0de\0" is 6
    // characters with its terminators. The literals are split because "\06" would be read as one
    // octal escape, and the explicit length keeps the embedded nulls.
    const Case Cases[] = {
        {std::u16string(u"a\0" u"6\0" u"bc\0de\0", 10), 1, {u"a", u"bc", u"de"}},
        {std::u16string(u"a\0" u"6\0" u"bc\0de\0", 10), 0x10000, {u"a"}},
        {std::u16string(u"a\0" u"0\0", 4), 1, {u"a"}},
    };
    for (const Case& C : Cases) {
        TStringList List;
        ASSERT_EQ((PropertyValueText{C.Text.c_str(), C.Flags}.SplitValues(List)), S_OK);
        std::vector<std::u16string> Got;
        for (int i = 0; i < List.GetCount(); i++) {
            WString* S = NULL;
            List.GetAt(i, &S);
            Got.push_back(S->GetText());
        }
        EXPECT_EQ(Got, C.Values);
    }
    TStringList List;
    EXPECT_EQ((PropertyValueText{NULL, 0}.SplitValues(List)), E_UNEXPECTED);
}
}
