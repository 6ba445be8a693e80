// The start tag of an element the link scanner finds: its name, its link
// value (where it lies in the page, the first character reference decoded)
// and its "type", read case-blind.
#include "support/htmlelement.h"

#include "testing/plvtest.h"

#include <string>

namespace {
// Each row pairs a tag name in lower case with the attribute that holds its link; the caller
// chooses the row before parsing.
const HtmlTagRow Image = {"img", "src"};
const HtmlTagRow Input = {"input", "src"};
const HtmlTagRow Body = {"body", "background"};

// A value that was not found may have no text at all, so it is compared as an empty string.
std::string Text(const AString& S) { return S.GetText() != NULL ? S.GetText() : ""; }

// The tag text is passed without its angle brackets. Name and type come back in lower case, while
// the link keeps its case, as file names need it. Parsing returns 1 even when no link is found or
// the name does not fit the row; callers tell this from the empty link.
TEST(HtmlElementTest, TheRowsLinkAndTypeAreReadFromTheTag)
{
    struct Case {
        const char* What;
        const HtmlTagRow* Row;
        const char* Tag;
        std::string Name, Link, Type;
        std::string AsWritten;    // the link value in the tag, at its position
    } Cases[] = {
        {"plain", &Image, "img src=a.gif", "img", "a.gif", "", "a.gif"},
        {"capitals", &Input, "INPUT TYPE=IMAGE SRC=\"Pic.GIF\"", "input", "Pic.GIF", "image", "Pic.GIF"},
        {"another type", &Input, "input type=text src=x.gif", "input", "x.gif", "text", "x.gif"},
        {"quoted keeps blanks", &Image, "img src='my file.gif' alt=x", "img", "my file.gif", "", "my file.gif"},
        {"unquoted ends at a blank", &Image, "img src=my file.gif", "img", "my", "", "my"},
        {"blanks around =", &Image, "img src \t= \"a.gif\"", "img", "a.gif", "", "a.gif"},
        {"a longer name's end", &Image, "img datasrc=d.gif", "img", "d.gif", "", "d.gif"},
        {"a name without = is passed", &Image, "img srcset src=b.gif", "img", "b.gif", "", "b.gif"},
        {"a missing quote takes the rest", &Image, "img src=\"c.gif", "img", "c.gif", "", "c.gif"},
        {"no attributes", &Image, "img", "img", "", "", ""},
        {"another tag", &Image, "imgx src=a.gif", "imgx", "", "", ""},
        {"a newline is a blank", &Body, "BODY\nbackground=bg.png", "body", "bg.png", "", "bg.png"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        HtmlAttributeRecord Record;
        Record.Row = C.Row;
        ASSERT_EQ(HtmlElement::ParseAttributes(C.Tag, (DWORD)strlen(C.Tag), Record), 1);
        EXPECT_EQ(Text(Record.TagName), C.Name);
        EXPECT_EQ(Text(Record.Link), C.Link);
        EXPECT_EQ(Text(Record.Type), C.Type);
        // Position and length cover the value without its quotes, so this range can be cut out of
        // the tag directly.
        EXPECT_EQ(std::string(C.Tag + Record.LinkPosition, Record.LinkLength), C.AsWritten);
    }
}

// Decoding ends after one replacement. "&foo;" and "&#300;" are left as they are and the search
// goes on behind them, so "&foo;&lt;" gives "&foo;<". An empty or zero number is replaced by
// nothing, yet counts as the replacement. A blank before the semicolon, as in "a&b c;", ends the
// search, and the later "&amp;" stays.
TEST(HtmlElementTest, OnlyTheFirstReplacedReferenceOfALinkIsDecoded)
{
    struct Case {
        const char* Value;
        std::string Link;
    } Cases[] = {
        {"a&amp;b&amp;c", "a&b&amp;c"},
        {"my&nbsp;file.gif", "my file.gif"},
        {"my&#160;file.gif", "my file.gif"},
        {"&LT;x&gt;", "<x&gt;"},
        {"&#x3E;&#62;", ">&#62;"},
        {"&#65;b", "Ab"},
        {"a&#;b", "ab"},
        {"a&#0;b", "ab"},
        {"&foo;&lt;", "&foo;<"},
        {"&#300;x&amp;", "&#300;x&"},
        {"a&b c;&amp;", "a&b c;&amp;"},
        {"a&amp", "a&amp"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Value);
        // The quotes keep a blank inside a value from ending it.
        std::string Tag = std::string("img src=\"") + C.Value + "\"";
        HtmlAttributeRecord Record;
        Record.Row = &Image;
        ASSERT_EQ(HtmlElement::ParseAttributes(Tag.c_str(), (DWORD)Tag.size(), Record), 1);
        EXPECT_EQ(Text(Record.Link), C.Link);
        // The length is that of the undecoded text, since it measures the page and not the decoded
        // link.
        EXPECT_EQ(Record.LinkLength, strlen(C.Value)) << "the value as written";
    }
}

TEST(HtmlElementTest, AnElementKnowsWhereItsLinkLiesInThePage)
{
    // The value begins at offset 15 of the page: 3 for "<p>", then 12 up to and including the
    // opening quote. The length passed below counts both angle brackets.
    const std::string Page = "<p><IMG SRC = 'a b.gif' ALT=x></p>";
    const char* Start = Page.c_str() + Page.find("<IMG");
    const char* Tag = Start + 1;
    const char* TagEnd = Page.c_str() + Page.find('>', Start - Page.c_str());
    int Scanner = 0;
    HtmlElement Element(&Scanner, &Image, Page.c_str(), Start, Tag, TagEnd, (DWORD)(TagEnd + 1 - Start));
    EXPECT_EQ(Element.Scanner, &Scanner);
    EXPECT_EQ(Element.Flags, 0u);
    EXPECT_EQ(Text(Element.Attributes.Link), "a b.gif");
    EXPECT_EQ(Element.LinkOffset(), Page.find("a b.gif"));
    EXPECT_EQ(Element.Attributes.LinkLength, 7u);
    EXPECT_EQ(Element.Attributes.ReplacementLength, 0u);
    EXPECT_EQ(Element.Attributes.Replacement.Data, nullptr);

    // Without a start the element is the page's start, without an
    // attribute area its own text.
    const std::string Tagged = "img src=x.gif";
    HtmlElement Whole(NULL, &Image, Tagged.c_str(), NULL, NULL, NULL, (DWORD)Tagged.size());
    // The element points into the page text instead of copying it, so the text has to outlive the
    // element.
    EXPECT_EQ(Whole.Start, Tagged.c_str());
    EXPECT_EQ(Whole.AttributesStart, Tagged.c_str());
    EXPECT_EQ(Whole.AttributesEnd, Tagged.c_str() + Tagged.size());
    EXPECT_EQ(Text(Whole.Attributes.Link), "x.gif");
    // "img src=" takes eight characters.
    EXPECT_EQ(Whole.LinkOffset(), 8u);
}
}  // namespace
