// The element scanner: paths of one, two and three segments over texts
// the drive's programs write, the retry after a longer name, CDATA,
// missing closing tags, the first closing tag ending nested elements,
// attribute tokens, and names longer than the pattern buffers refused.
#include "support/xmlscanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::string Text(const XmlSpan& S) { return std::string(S.Data, (size_t)S.Length); }

// name=content of each element, in the collection's order.
std::vector<std::string> Elements(XmlElementCollection& C)
{
    std::vector<std::string> Out;
    for (int i = 0; i < C.GetCapacity(); i++) {
        XmlElement* E;
        if (C.GetAt(i, &E) == S_OK)
            Out.push_back(Text(E->Name) + "=" + Text(E->Content));
    }
    return Out;
}

TEST(XmlSource, PathsAsTheyAreFound)
{
    struct Case {
        const char* Text;
        const char* Path;
        HRESULT Result;
        std::vector<std::string> Found;
        const char* Span;    // nullptr: not checked
    } Cases[] = {
        {"<a><b>1</b><b>2</b></a>", "a", S_OK, {"b=1", "b=2"}, "<b>1</b><b>2</b>"},
        // A self-closing element has no children: nothing collected.
        {"<a/>", "a", E_FAIL, {}, nullptr},
        // The failure below the first a ends the search before the second.
        {"<r><a><x>1</x></a><a><y>2</y></a></r>", "r\\a\\y", E_FAIL, {}, nullptr},
        {"<r><a><x>1</x></a><a><y>2</y></a></r>", "r\\a", S_OK, {"x=1"}, "<x>1</x>"},
        // "<a" first matches "<ab": one retry finds a.
        {"<ab>0</ab><a><y>3</y></a>", "a", S_OK, {"y=3"}, nullptr},
        // CDATA content: no children, yet the span is the section's text.
        {"<r><a><![CDATA[x<y]]></a></r>", "r\\a", S_OK, {}, "x<y"},
        {"<a><b>1</b>", "a", E_FAIL, {}, nullptr},
        // Every occurrence contributes to a one-segment path.
        {"<a><b>1</b></a><a><c>2</c></a>", "a", S_OK, {"b=1", "c=2"}, nullptr},
        // Three segments: each matching child searched in turn.
        {"<r><a><b><c>1</c></b></a></r>", "r\\a\\b", S_OK, {"c=1"}, nullptr},
        // A child whose name is a prefix of the segment matches it.
        {"<r><a><x>1</x></a></r>", "r\\ab", S_OK, {"x=1"}, nullptr},
    };
    for (const Case& C : Cases) {
        std::string Buffer = C.Text;
        XmlSource Source(Buffer.data());
        XmlElementCollection Out;
        EXPECT_EQ(Source.FindPath(C.Path, &Out), C.Result) << C.Text << " " << C.Path;
        EXPECT_EQ(Elements(Out), C.Found) << C.Text << " " << C.Path;
        if (C.Span != nullptr) {
            EXPECT_EQ(Text(Out.Span), C.Span) << C.Text << " " << C.Path;
        }
        // Every byte cut for a deeper search is back.
        EXPECT_EQ(Buffer, C.Text);
    }
}

TEST(XmlSource, ASegmentLongerThanThePatternIsRefused)
{
    std::string Name(76, 'n');
    std::string Buffer = "<" + Name + "><b>1</b></" + Name + ">";
    XmlSource Source(Buffer.data());
    XmlElementCollection Out;
    EXPECT_EQ(Source.FindPath(Name.c_str(), &Out), E_FAIL);
    EXPECT_EQ(Out.GetCount(), 0);
    // 75 is the longest that fits.
    std::string Fits(75, 'n');
    Buffer = "<" + Fits + "><b>1</b></" + Fits + ">";
    XmlSource Again(Buffer.data());
    EXPECT_EQ(Again.FindPath(Fits.c_str(), &Out), S_OK);
    EXPECT_EQ(Elements(Out), std::vector<std::string>{"b=1"});
}

TEST(XmlScanner, ElementsAtOneLevel)
{
    struct Case {
        std::string Text;
        std::vector<std::string> Found;
    } Cases[] = {
        // The outer b ends at the first closing tag of b.
        {"<b><b>1</b>2</b>", {"b=<b>1"}},
        {"<a x=\"1\"/><b>2</b>", {"a=", "b=2"}},
        // A tab belongs to the name; only a space separates.
        {"<a\tb>1</a\tb>", {"a\tb=1"}},
        // The empty CDATA section is kept as it is; a longer one unwrapped.
        {"<a><![CDATA[]]></a><b><![CDATA[xy]]></b>", {"a=<![CDATA[]]>", "b=xy"}},
        {"<a><![CDATA[xy]]>z</a>", {"a=xy]]>z"}},
        // A '<' without '>', and an element without its closing tag.
        {"<a", {}},
        {"<a>1", {}},
        {"<" + std::string(76, 'n') + ">1</" + std::string(76, 'n') + ">", {std::string(76, 'n') + "=1"}},
        // A name the closing pattern cannot hold is refused.
        {"<" + std::string(77, 'n') + ">1</" + std::string(77, 'n') + ">", {}},
    };
    for (const Case& C : Cases) {
        XmlScanner Scanner(C.Text.data(), (int)C.Text.size());
        XmlElementCollection Out;
        EXPECT_EQ(Out.Fill(Scanner), (int)C.Found.size()) << C.Text;
        EXPECT_EQ(Elements(Out), C.Found) << C.Text;
    }
}

TEST(XmlScanner, FindFromMovesTheCursorOnlyOnAMatch)
{
    XmlScanner S("abcabc", 6);
    EXPECT_EQ(S.FindFrom("bc", 2), 1);
    EXPECT_EQ(S.Cursor, 3);
    EXPECT_EQ(S.FindFrom("bc", 2), 4);
    EXPECT_EQ(S.FindFrom("bc", 2), -1);
    EXPECT_EQ(S.Cursor, 6);
    XmlScanner Short("ab", 2);
    EXPECT_EQ(Short.FindFrom("abc", 3), -1);
    EXPECT_EQ(Short.Cursor, 0);
}

TEST(XmlAttributes, TokensSplitAtEverySpace)
{
    std::string Raw = " id=\"7\" name=\"x y\" bare q='z' ";
    XmlSpan Span;
    Span.Set(Raw.data(), (int)Raw.size());
    XmlAttributes List;
    EXPECT_EQ(List.Parse(Span), 3);
    std::vector<std::string> Pairs;
    for (int i = 0; i < List.GetCapacity(); i++) {
        XmlAttribute* A;
        if (List.GetAt(i, &A) == S_OK)
            Pairs.push_back(Text(A->Name) + "=" + Text(A->Value));
    }
    EXPECT_EQ(Pairs, (std::vector<std::string>{"id=7", "name=x", "q='z'"}));

    // At most eight tokens.
    std::string Many = "a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9";
    Span.Set(Many.data(), (int)Many.size());
    XmlAttributes Eight;
    EXPECT_EQ(Eight.Parse(Span), 8);
}

TEST(XmlElement, GetAttributeTakesANamePrefix)
{
    std::string Text = "<e p=\"1\" pid=\"2\"/>";
    XmlScanner Scanner(Text.data(), (int)Text.size());
    XmlElement* E;
    ASSERT_EQ(Scanner.NextTag(&E), 1);
    XmlSpan Value;
    EXPECT_EQ(E->GetAttribute("pid", &Value), 1);
    EXPECT_EQ(std::string(Value.Data, (size_t)Value.Length), "1");
    EXPECT_EQ(E->GetAttribute("q", &Value), 0);
    delete E;
}
}
