// The search answer's texts: byte for byte where the form is fixed, and
// read back by the real xmllint where hostile titles and names must not
// change the document.
#include "console/searchrss.h"

#include "testing/plvtest.h"
#include "testing/xmllint.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Builds sample search pages and hits, runs them through the RSS formatters and checks the result
// in two ways: exact text where the output has one right form, and XPath queries through xmllint
// where only the parsed meaning counts. Request and Document supply complete default values, so a
// test changes just the fields it is about. The page gives the link its server and share, while
// the hit gives the path, texts, date and media addresses. Items are formatted first and then
// handed as one string to FormatRssDocument, which puts the channel around them.
SearchPageRequest Request(DWORD items)
{
    SearchPageRequest Page;
    Page.ServerName = "demo";
    Page.ShareName = "Home";
    Page.Start = 2;
    Page.Count = 5;
    Page.Items = items;
    return Page;
}

// A hit with each optional part present: a date, a length above zero, a media base and a handle.
// Whether a thumbnail line appears therefore hangs on the path passed in, unless a test changes
// IsFolder as well.
SearchRssHit Document(const std::string& path)
{
    SearchRssHit Hit;
    Hit.Title = "Report";
    Hit.Path = path;
    Hit.Summary = "Quarter";
    Hit.Author = "plvtest2";
    Hit.HasDate = TRUE;
    // SYSTEMTIME puts the day of the week before the day, so this is 8 January 2014 with a weekday
    // field of 0, Sunday. That day was a Wednesday, and the item test expects "Wed".
    Hit.Modified = {2014, 1, 0, 8, 15, 30, 5, 0};
    Hit.MediaBase = "http://server/lv/";
    Hit.Handle = "Document-17";
    Hit.Length = 1234;
    return Hit;
}

TEST(SearchRss, EscapesEveryText)
{
    // Each text goes through both writers. A CDATA section cannot hold "]]>", so the writer cuts
    // inside it: "a]]>b" becomes one section ending in "a]]" and a second one starting with ">b".
    // The case with control characters is built from a counted string plus a separate zero byte,
    // because a plain literal would end at the zero and never test that "c" behind it survives.
    struct Case {
        std::string Text;
        const char* Cdata;
        const char* Escaped;
    } Cases[] = {
        {"plain", "<![CDATA[plain]]>", "plain"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>", "a]]&gt;b"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>", "]]&gt;]]&gt;"},
        {"<&\"", "<![CDATA[<&\"]]>", "&lt;&amp;&quot;"},
        // Characters XML forbids, and bytes that are not UTF-8, are dropped;
        // tabs, line ends and real characters stay.
        {std::string("a\x01\x0b\x1f\tb\r\n", 8) + std::string(1, '\0') + "c", "<![CDATA[a\tb\r\nc]]>", "a\tb\r\nc"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "<![CDATA[\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80]]>",
         "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "<![CDATA[xyz]]>", "xyz"},
        {"x\xED\xA0\x80y", "<![CDATA[xy]]>", "xy"},        // a surrogate
        {"x\xC0\xAFy\xFFz\xC3", "<![CDATA[xyz]]>", "xyz"},   // overlong, stray, cut off
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(RssCdata(C.Text), C.Cdata) << C.Text;
        EXPECT_EQ(RssEscaped(C.Text), C.Escaped) << C.Text;
    }
}

// The weekday is worked out from the date and not copied from the fields. The cases reach from
// 1601 to 9999, so years before 1970 and after 2038 must work too. A date that does not exist,
// such as month 13 or 30 February, gives an empty text.
TEST(SearchRss, FormatsDatesOfAnyYear)
{
    struct Case {
        SYSTEMTIME Utc;
        const char* Text;
    } Cases[] = {
        {{1994, 11, 0, 6, 8, 49, 37, 0}, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {{1969, 12, 3, 31, 23, 59, 59, 0}, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {{2036, 2, 5, 29, 0, 0, 0, 0}, "Fri, 29 Feb 2036 00:00:00 GMT"},
        {{1601, 1, 0, 1, 0, 0, 0, 0}, "Mon, 01 Jan 1601 00:00:00 GMT"},
        {{9999, 12, 0, 31, 12, 0, 0, 0}, "Fri, 31 Dec 9999 12:00:00 GMT"},
        // A wrong day of the week in the fields does not show.
        {{2014, 1, 6, 8, 15, 30, 5, 0}, "Wed, 08 Jan 2014 15:30:05 GMT"},
        {{2014, 13, 0, 8, 0, 0, 0, 0}, ""},
        {{2014, 2, 0, 30, 0, 0, 0, 0}, ""},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(RssDate(C.Utc), C.Text) << C.Text;
}

TEST(SearchRss, WritesTheHeadAndAnItem)
{
    SYSTEMTIME Now = {2014, 1, 3, 8, 15, 30, 5, 0};
    // A length of 0 is still written, and the empty line that ends the head must follow it
    // directly.
    EXPECT_EQ(FormatHttpAnswerHead("404 Not Found", "text/html;charset=UTF-8", 0, Now),
              "HTTP/1.1 404 Not Found\r\nServer: plvdrive/1.0\r\nDate: Wed, 08 Jan 2014 15:30:05 GMT\r\n"
              "Content-Type: text/html;charset=UTF-8\r\nContent-Length: 0\r\n\r\n");
    // The link joins the page's server and share with the hit's path, while the media addresses
    // join MediaBase, a fixed middle part and the handle. The upper-case "JPG" still earns a
    // thumbnail line.
    EXPECT_EQ(FormatRssItem(Request(1), Document("Reports\\Report.JPG")),
              "<item>\r\n"
              "\t<title><![CDATA[Report]]></title>\r\n"
              "\t<link><![CDATA[file:///\\\\PLV@demo\\Home\\Reports\\Report.JPG]]></link>\r\n"
              "\t<description><![CDATA[Quarter]]></description>\r\n"
              "\t<author><![CDATA[plvtest2]]></author>\r\n"
              "\t<pubDate>Wed, 08 Jan 2014 15:30:05 GMT</pubDate>\r\n"
              "\t<media:content url=\"http://server/lv/lvweb/Get/Document-17\"\r\n"
              "\t\tfileSize=\"1234\"/>\r\n"
              "\t<media:thumbnail url=\"http://server/lv/lvweb/GetRendition/Document-17/thumb\"/>\r\n"
              "</item>\r\n");
}

TEST(SearchRss, MediaLinesFollowTheHit)
{
    // A thumbnail needs a picture extension at the end of the last path part, in upper or lower
    // case. "Report. jpg" fails through its space, and "x.jpg\Report" because the dot belongs to
    // the folder. A length of 0 drops fileSize but keeps the content line, and a folder gets no
    // media lines even when its name ends in ".jpg".
    struct Case {
        const char* Path;
        BOOL IsFolder;
        ULONGLONG Length;
        BOOL Content, Size, Thumbnail;
    } Cases[] = {
        {"a\\Report.png", FALSE, 1, TRUE, TRUE, TRUE},
        {"Report.Gif", FALSE, 5, TRUE, TRUE, TRUE},
        {"Report. jpg", FALSE, 5, TRUE, TRUE, FALSE},
        {"Report.", FALSE, 5, TRUE, TRUE, FALSE},
        {"x.jpg\\Report", FALSE, 5, TRUE, TRUE, FALSE},
        {"Report.pdf", FALSE, 0, TRUE, FALSE, FALSE},
        {"Folder.jpg", TRUE, 5, FALSE, FALSE, FALSE},
    };
    for (const Case& C : Cases) {
        SearchRssHit Hit = Document(C.Path);
        Hit.IsFolder = C.IsFolder;
        Hit.Length = C.Length;
        std::string Item = FormatRssItem(Request(1), Hit);
        // The double negation turns the BOOL, an int, into a bool, so both sides of the comparison
        // have the same type.
        EXPECT_EQ(Item.find("<media:content") != std::string::npos, !!C.Content) << C.Path;
        EXPECT_EQ(Item.find("fileSize=") != std::string::npos, !!C.Size) << C.Path;
        EXPECT_EQ(Item.find("<media:thumbnail") != std::string::npos, !!C.Thumbnail) << C.Path;
    }
}

class SearchRssDocument : public PlvRootTest {};

TEST_F(SearchRssDocument, HostileTextsComeBackIntact)
{
    SearchPageRequest Page = Request(2);
    Page.ServerName = "de&mo";
    SearchRssHit Hostile = Document("a]]>b\\<x>&y.jpg");
    // The trailing control character is forbidden in XML and is dropped, so the title read back
    // ends at "&amp;". That "&amp;" must come back as five characters, since CDATA is not
    // unescaped.
    Hostile.Title = "T]]><evil/>&amp;\x01";
    Hostile.Summary = "]]>";
    Hostile.Author = "</author>";
    Hostile.MediaBase = "http://s/?a=1&b=\"2\"/";
    Hostile.Handle = "Document-1\"><x y=\"";
    SearchRssHit Old = Document("Old.txt");
    Old.Modified = {1950, 6, 4, 1, 0, 0, 0, 0};
    std::string Body = FormatRssDocument(Page, FormatRssItem(Page, Hostile) + FormatRssItem(Page, Old));

    // Starting at -1 means a run that never sets the status fails the check. The first run has no
    // query and must pass before the XPath queries are worth asking.
    int Status = -1;
    PlvTest_XmlLint(Root(), Body, NULL, &Status);
    ASSERT_EQ(Status, 0) << Body;
    struct Query {
        const char* XPath;
        std::string Value;
    } Queries[] = {
        {"string(/rss/channel/title)", "Search results from Lumavault"},
        {"count(/rss/channel/item)", "2"},
        {"string(/rss/channel/item[1]/title)", "T]]><evil/>&amp;"},
        {"string(/rss/channel/item[1]/description)", "]]>"},
        {"string(/rss/channel/item[1]/author)", "</author>"},
        {"string(/rss/channel/item[1]/link)", "file:///\\\\PLV@de&mo\\Home\\a]]>b\\<x>&y.jpg"},
        {"string(/rss/channel/item[1]/*[local-name()='content']/@url)", "http://s/?a=1&b=\"2\"/lvweb/Get/Document-1\"><x y=\""},
        {"string(/rss/channel/item[2]/pubDate)", "Thu, 01 Jun 1950 00:00:00 GMT"},
        {"string(/rss/channel/*[local-name()='totalResults'])", "2"},
        {"string(/rss/channel/*[local-name()='startIndex'])", "2"},
        {"string(/rss/channel/*[local-name()='itemsPerPage'])", "5"},
    };
    for (const Query& Q : Queries) {
        // The queries use local-name() for the media and paging elements because an unprefixed
        // XPath name matches only elements without a namespace.
        EXPECT_EQ(PlvTest_XmlLint(Root(), Body, Q.XPath, &Status), Q.Value) << Q.XPath;
        EXPECT_EQ(Status, 0) << Q.XPath;
    }
}

TEST_F(SearchRssDocument, EmptyAndTestPages)
{
    // Zero items with an empty body still make a full channel, told apart by its title.
    std::string Empty = FormatRssDocument(Request(0), "");
    int Status = -1;
    EXPECT_EQ(PlvTest_XmlLint(Root(), Empty, "string(/rss/channel/title)", &Status), "No results found");
    EXPECT_EQ(PlvTest_XmlLint(Root(), Empty, "count(/rss/channel/item)", &Status), "0");

    SearchPageRequest Page = Request(1);
    Page.ServerName = "a&b";
    // The test item takes its link from the page alone, so the ampersand in the server name must
    // survive there too. It carries no pubDate.
    std::string Test = FormatRssDocument(Page, FormatRssTestItem(Page));
    EXPECT_EQ(PlvTest_XmlLint(Root(), Test, "string(/rss/channel/item/title)", &Status), "Connection verified");
    EXPECT_EQ(PlvTest_XmlLint(Root(), Test, "string(/rss/channel/item/link)", &Status),
              "file:///\\\\PLV@a&b\\Home\\no.such.file");
    EXPECT_EQ(PlvTest_XmlLint(Root(), Test, "count(/rss/channel/item/pubDate)", &Status), "0");
}
}
