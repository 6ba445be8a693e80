// The HTML element scanner: tags found, blocks stepped over, link values
// and where they stand in the page.
#include "items/htmlscan.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Found {
    std::string Tag;
    std::string Link;
    std::string Type;
    std::string AtPosition;     // the page's bytes where the link value stands
};

std::vector<Found> Scan(const std::string& page)
{
    std::unique_ptr<HtmlElement> root = HtmlRootElement(page.data(), page.size());
    std::unique_ptr<HtmlElementCollection> elements = HtmlScan(*root, nullptr);
    std::vector<Found> found;
    for (const auto& element : elements->Elements) {
        Found f;
        f.Tag = element->TagName;
        f.Link = element->LinkValue;
        f.Type = element->TypeValue;
        f.AtPosition = page.substr(element->LinkPosition, element->LinkLength);
        found.push_back(f);
    }
    return found;
}

TEST(HtmlScan, TableOfPages)
{
    struct Case {
        const char* Page;
        std::vector<Found> Expected;
    };
    const Case Cases[] = {
        {"<img src=a.png>", {{"img", "a.png", "", "a.png"}}},
        // Inside a comment, a script's text, pre and samp blocks nothing is found.
        {"<!-- <img src=hidden.png> --><img src=shown.png>", {{"img", "shown.png", "", "shown.png"}}},
        {"<script>var s='<img src=x.png>';</script><img src=y.png>",
         {{"img", "y.png", "", "y.png"}, {"script", "", "", ""}}},
        {"<PRE><img src=p.png></PRE><samp><img src=s.png></samp><comment><img src=c.png></comment>", {}},
        // A tag whose name only begins with a block's name is no block.
        {"<prefix><img src=after.png>", {{"img", "after.png", "", "after.png"}}},
        // A comment that is never closed hides the rest.
        {"<!-- <img src=a.png>", {}},
        // Capitals: names and types are compared lower-cased; the value keeps its case.
        {"<INPUT TYPE=IMAGE SRC=\"Button.GIF\">", {{"input", "Button.GIF", "image", "Button.GIF"}}},
        {"<input type=text src=t.gif>", {{"input", "t.gif", "text", "t.gif"}}},
        // Attribute names match whole: datasrc is not src, mimetype is not type.
        {"<img datasrc=bad.png src=good.png>", {{"img", "good.png", "", "good.png"}}},
        {"<img datasrc=bad.png>", {{"img", "", "", ""}}},
        {"<input mimetype=x type=image src=i.gif>", {{"input", "i.gif", "image", "i.gif"}}},
        // Text inside a quoted value is not an attribute.
        {"<img alt=\"see src=fake.png\" src=real.png>", {{"img", "real.png", "", "real.png"}}},
        // Quoted values keep their blanks; an unquoted one ends at the first blank.
        {"<img src=\"my picture.png\">", {{"img", "my picture.png", "", "my picture.png"}}},
        {"<img src='it is.png'>", {{"img", "it is.png", "", "it is.png"}}},
        {"<img src=my picture.png>", {{"img", "my", "", "my"}}},
        {"<img src = \"spaced.png\" >", {{"img", "spaced.png", "", "spaced.png"}}},
        // A missing closing quote takes the rest of the tag text.
        {"<img src=\"open.png>", {{"img", "open.png", "", "open.png"}}},
        // Only the first reference is decoded; the position is the page's.
        {"<img src=\"a&amp;b&amp;c.png\">", {{"img", "a&b&amp;c.png", "", "a&amp;b&amp;c.png"}}},
        {"<img src=\"my&nbsp;file.png\">", {{"img", "my file.png", "", "my&nbsp;file.png"}}},
        // Table order, each tag in page order.
        {"<html><body background=bg.gif><img src=1.png><frame src=f.htm><img src=2.png>"
         "<link href=s.css><embed src=e.swf><xml src=d.xml></xml><iframe src=i.htm></iframe></body></html>",
         {{"frame", "f.htm", "", "f.htm"},
          {"iframe", "i.htm", "", "i.htm"},
          {"body", "bg.gif", "", "bg.gif"},
          {"link", "s.css", "", "s.css"},
          {"img", "1.png", "", "1.png"},
          {"img", "2.png", "", "2.png"},
          {"embed", "e.swf", "", "e.swf"},
          {"xml", "d.xml", "", "d.xml"}}},
        // A script with a source is found though its block is otherwise stepped over.
        {"<script src=lib.js></script>", {{"script", "lib.js", "", "lib.js"}}},
        // A tag without attributes has only its name.
        {"<img>", {{"img", "", "", ""}}},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Page);
        std::vector<Found> found = Scan(c.Page);
        ASSERT_EQ(c.Expected.size(), found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(c.Expected[i].Tag, found[i].Tag);
            EXPECT_EQ(c.Expected[i].Link, found[i].Link);
            EXPECT_EQ(c.Expected[i].Type, found[i].Type);
            EXPECT_EQ(c.Expected[i].AtPosition, found[i].AtPosition);
        }
    }
}

TEST(HtmlScan, CharacterReferences)
{
    struct Case {
        const char* Value;
        const char* Decoded;
    };
    const Case Cases[] = {
        {"a&amp;b", "a&b"},
        {"a&AMP;b", "a&b"},
        {"&lt;x&gt;", "<x&gt;"},
        {"my&nbsp;file", "my file"},
        {"my&#160;file", "my file"},
        {"my&#xA0;file", "my file"},
        {"&#65;&#66;", "A&#66;"},
        {"&#x41;", "A"},
        {"a&#;b", "ab"},            // a code of 0 removes the reference
        {"a&#x;b", "ab"},
        {"a&#8364;b", "a&#8364;b"}, // no single byte: stays
        {"a&unknown;b&amp;c", "a&unknown;b&c"},
        {"a& amp;b", "a& amp;b"},   // a blank before the ";": nothing decoded
        {"a&b", "a&b"},
        {"plain", "plain"},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(std::string(c.Decoded), HtmlDecodeFirstReference(c.Value)) << c.Value;
}

TEST(HtmlScan, RootAndElementRanges)
{
    std::string page = "junk <img src=out.png><HTML lang=de><body><img src=in.png>"
                       "<frame src=a.htm><b>x</b></frame></body></html> <img src=tail.png>";
    std::unique_ptr<HtmlElement> root = HtmlRootElement(page.data(), page.size());
    EXPECT_EQ(page.find("<HTML"), root->ElementStart);
    EXPECT_EQ(page.find("</html>"), root->ElementEnd);

    std::vector<std::string> offered;
    std::unique_ptr<HtmlElementCollection> elements =
        HtmlScan(*root, [&](HtmlElement& e) { offered.push_back(e.LinkValue); });
    ASSERT_EQ(3u, elements->Count());
    EXPECT_EQ((std::vector<std::string>{"a.htm", "", "in.png"}), offered);

    const HtmlElement& frame = *elements->Elements[0];
    EXPECT_STREQ("frame", frame.Row->Tag);
    EXPECT_EQ(page.find("<frame"), frame.ElementStart);
    EXPECT_EQ(frame.ElementStart, frame.ElementPosition);
    EXPECT_EQ(page.find("</frame>"), frame.ElementEnd);
    const HtmlElement& body = *elements->Elements[1];
    EXPECT_EQ(page.find("</body>"), body.ElementEnd);
    const HtmlElement& img = *elements->Elements[2];
    EXPECT_EQ(page.find("<img src=in.png>") + std::strlen("<img src=in.png>"), img.ElementEnd);
    EXPECT_EQ(page.data(), img.PageStart);

    // Without an html element the whole page is the root.
    std::string bare = "<img src=a.png>";
    std::unique_ptr<HtmlElement> whole = HtmlRootElement(bare.data(), bare.size());
    EXPECT_EQ(0u, whole->ElementStart);
    EXPECT_EQ(bare.size(), whole->ElementLength);
}

}  // namespace
