// The DOM wrappers of the readers: names without case, texts with the
// server's escaped CDATA unwrapped, child elements by cursor, STATUS and
// HREF texts, and texts written from numbers and times.
#include "xmltest.h"

namespace {
using DomAccessTest = XmlTest;

// Like the other tests here, this one parses a short literal, hands the node to a wrapper and
// checks what the wrapper answers. The name is asked for in capitals, so the two matches depend on
// folding case. The prefix counts as part of the name, and a longer name that merely begins with
// the asked one is refused.
TEST_F(DomAccessTest, NamesCompareWithoutCaseButWithTheirPrefix)
{
    struct Case {
        const char16_t* Source;
        bool Named;
    } Cases[] = {
        {u"<multistatus/>", true},
        {u"<MultiStatus/>", true},
        {u"<D:multistatus xmlns:D=\"DAV:\"/>", false},
        {u"<multistatusx/>", false},
    };
    for (const Case& C : Cases) {
        CSafeXmlDomElement Element(Xml_Parse(C.Source));
        ASSERT_NE(Element.Element(), nullptr);
        EXPECT_EQ(Element.IsNamed(u"MULTISTATUS"), C.Named) << Xml_Narrow(C.Source);
    }
    // A wrapper without an element has to answer too. Its text is empty, but it is not named by
    // the empty string, so a missing element cannot pass for a match.
    CSafeXmlDomElement Missing;
    EXPECT_FALSE(Missing.IsNamed(u""));
    EXPECT_EQ(Xml_Text(Missing.GetText()), u"");
    EXPECT_EQ(Missing.GetNodeType(), NODE_INVALID);
}

// Names outside ASCII fold as the run time folds them, and a name that is a
// prefix of the asked one (or the other way round) is another name.
TEST_F(DomAccessTest, NamesOutsideAsciiFoldAsTheRunTimeFolds)
{
    struct Case {
        const char16_t* Source;
        const char16_t* Asked;
    } Cases[] = {
        {u"<\u00e4rger/>", u"\u00c4RGER"}, {u"<a\u00e4/>", u"A\u00c4"},  {u"<a\u00e4/>", u"A\u00c5"},
        {u"<\u0131d/>", u"ID"},          {u"<\u017fize/>", u"SIZE"},   {u"<x\u00e9y/>", u"XEY"},
        {u"<name/>", u"NAMES"},          {u"<names/>", u"NAME"},      {u"<\u00e4/>", u"\u00c4\u00c4"},
    };
    for (const Case& C : Cases) {
        CSafeXmlDomElement Element(Xml_Parse(C.Source));
        ASSERT_NE(Element.Element(), nullptr);
        EXPECT_EQ(Element.IsNamed(C.Asked), _wcsicmp(Element.GetTagName(), C.Asked) == 0) << Xml_Narrow(C.Source);
    }
    // These outcomes are written out and do not come from _wcsicmp, so they hold the comparison to
    // fixed answers as well.
    CSafeXmlDomElement Umlaut(Xml_Parse(u"<\u00e4rger/>"));
    EXPECT_FALSE(Umlaut.IsNamed(u"ARGER"));
    CSafeXmlDomElement Short(Xml_Parse(u"<name/>"));
    EXPECT_FALSE(Short.IsNamed(u"NAMES"));
    EXPECT_TRUE(Short.IsNamed(u"nAmE"));
}

TEST_F(DomAccessTest, EscapedSectionsAreUnwrappedExceptInBody)
{
    // The content runs from the opening mark to the last "]]", so "a]]b" keeps its inner brackets,
    // and text before the mark is dropped. Without a closing "]]" the text stays as it is. The
    // exception for body goes by exact case: Body is unwrapped.
    struct Case {
        const char16_t* Source;
        const char16_t* Text;
    } Cases[] = {
        {u"<t>&lt;![CDATA[a]]b]]&gt;</t>", u"a]]b"},
        {u"<t>&lt;![CDATA[a]b&gt;</t>", u"<![CDATA[a]b>"},
        {u"<t>x![CDATA[]]</t>", u""},
        {u"<t><![CDATA[plain]]></t>", u"plain"},
        {u"<body>&lt;![CDATA[m]]&gt;</body>", u"<![CDATA[m]]>"},
        {u"<Body>&lt;![CDATA[m]]&gt;</Body>", u"m"},
    };
    for (const Case& C : Cases) {
        CSafeXmlDomElement Element(Xml_Parse(C.Source));
        EXPECT_EQ(Xml_Text(Element.GetText()), C.Text);
        WCHAR* Copy = NULL;
        // The copy must equal the text that GetText returns, unwrapped by the same rules. Zero
        // means success here, and the caller frees the copy with GlobalFree.
        ASSERT_EQ(Element.CopyTextToGlobal(&Copy), 0);
        EXPECT_EQ(Xml_Text(Copy), C.Text);
        GlobalFree(Copy);
    }
    // Texts are searched four characters at a time: a section is found
    // wherever it starts.
    for (size_t Before = 0; Before <= 8; Before++) {
        // Zero to eight characters in front put the start of the section at each place within a
        // group of four at least twice. The leading x characters do not show up in the result.
        std::u16string Source = u"<t>" + std::u16string(Before, u'x') + u"&lt;![CDATA[m]]&gt;</t>";
        CSafeXmlDomElement Element(Xml_Parse(Source));
        EXPECT_EQ(Xml_Text(Element.GetText()), u"m") << Before;
    }
}

TEST_F(DomAccessTest, ChildElementsRunByCursorUntilANodeThatIsNoElement)
{
    struct Case {
        const char16_t* Source;
        // A cursor is the position of the child that Next will return, counted from 1, and 0 means
        // the end. After the first of three children it is 2.
        std::vector<int> Cursors;    // after each Next, until 0
        std::vector<std::u16string> Names;
    } Cases[] = {
        {u"<r><a/><b/><c/></r>", {2, 3, 0}, {u"a", u"b", u"c"}},
        {u"<r><a/><!--x--><c/></r>", {2, 0}, {u"a", u"(none)"}},
        {u"<r/>", {0}, {u"(none)"}},
    };
    for (const Case& C : Cases) {
        CSafeXmlDomElement Parent(Xml_Parse(C.Source));
        CXmlDomElementEnum Children(XmlDom_AddRefNode(Parent));
        int Cursor = Children.HasElements();
        std::vector<int> Cursors;
        std::vector<std::u16string> Names;
        // The body runs at least once, so a parent without children is asked as well and answers
        // with no element and cursor 0. With a comment as second child the walk stops there, and
        // the element after it is not reached.
        do {
            CSafeXmlDomElement Child(Children.Next(&Cursor));
            Names.push_back(Child.Element() != nullptr ? Child.GetTagName() : u"(none)");
            // The limit of ten rounds ends the test with a failed comparison, not an endless loop,
            // should the cursor fail to come back to 0.
            Cursors.push_back(Cursor);
        } while (Cursor != 0 && Cursors.size() < 10);
        EXPECT_EQ(Cursors, C.Cursors);
        EXPECT_EQ(Names, C.Names);
        // A cursor given again starts from the first child.
        int Again = 1;
        CSafeXmlDomElement First(Children.Next(&Again));
        EXPECT_EQ(First.Element() != nullptr ? std::u16string(First.GetTagName()) : u"(none)", C.Names[0]);
        EXPECT_EQ(Again, C.Cursors[0]);
    }
}

TEST_F(DomAccessTest, StatusCodesAndHrefHandlesAreDecoded)
{
    // The code is the number after the HTTP version. Text before "HTTP/" and extra spaces after
    // the version are skipped, while a text without "HTTP/" or without a number behind the version
    // gives 0.
    struct StatusCase {
        const char16_t* Text;
        int Code;
    } Statuses[] = {
        {u"HTTP/1.1 207 Multi-Status", 207},
        {u"HTTP/1.1    404 Not Found", 404},
        {u"x HTTP/1.0 200", 200},
        {u"207 Multi-Status", 0},
        {u"HTTP/1.1", 0},
    };
    for (const StatusCase& C : Statuses) {
        CXmlDomStatusElement Status(Xml_Parse(u"<status>" + std::u16string(C.Text) + u"</status>"));
        EXPECT_EQ(Status.GetStatusCode(), C.Code) << Xml_Narrow(C.Text);
    }
    // The handle is the last part of the address, a type name and a number joined by a hyphen:
    // File-345 gives type 3 and number 345. It is found without a path in front too. An address
    // that ends without a handle gives type 16 and number 0.
    struct HrefCase {
        const char16_t* Text;
        DWORD Type;
        DWORD Number;
    } Hrefs[] = {
        {u"http://h/lvweb/View/Collection-12", 2, 12},
        {u"http://h/lvweb/View/File-345", 3, 345},
        {u"Workspace-7", 20, 7},
        {u"http://h/lvweb/View/", 16, 0},
    };
    for (const HrefCase& C : Hrefs) {
        CXmlDomHrefElement Href(Xml_Parse(u"<href>" + std::u16string(C.Text) + u"</href>"));
        EXPECT_EQ(Href.ItemType(), C.Type);
        EXPECT_EQ(Href.HandleNumber(), C.Number);
        // Decoding leaves the text alone: the whole address can still be read afterwards.
        EXPECT_EQ(Xml_Text(Href.HrefText()), C.Text);
    }
}

TEST_F(DomAccessTest, TextsAreWrittenFromNumbersAndTimes)
{
    CSafeXmlDomElement Element(Xml_Parse(u"<v/>"));
    struct Case {
        // SetText is overloaded for doubles, LONG and times, so each case is a small function, and
        // the casts on -7 and on NULL choose the overload.
        std::function<int(CSafeXmlDomElement&)> Set;
        const char16_t* Text;
    } Cases[] = {
        {[](CSafeXmlDomElement& E) { return E.SetText(2.5); }, u"2.5"},
        {[](CSafeXmlDomElement& E) { return E.SetText(3.0); }, u"3."},
        {[](CSafeXmlDomElement& E) { return E.SetText((LONG)-7); }, u"-7"},
        {[](CSafeXmlDomElement& E) {
             // The third field of SYSTEMTIME is the day of the week, so the 3 is Wednesday and the
             // 16 is the day of the month.
             SYSTEMTIME T = {2026, 12, 3, 16, 9, 5, 7, 0};
             return E.SetText(&T);
         },
         u"2026-12-16T09:05:07Z"},
        {[](CSafeXmlDomElement& E) { return E.SetText((const SYSTEMTIME*)NULL); }, u"0-00-00T00:00:00Z"},    // the DOM trims the padding
    };
    for (const Case& C : Cases) {
        // All cases write to the same element, so each text has to replace the one before it and
        // not follow it. A whole double keeps its point: 3.0 becomes "3.".
        ASSERT_EQ(C.Set(Element), 1);
        EXPECT_EQ(Xml_Text(Element.GetText()), C.Text);
    }
    // The value comes first and the name second. GetAttribute has the name second too, and returns
    // 0 when there is no such attribute.
    EXPECT_EQ(Element.SetAttribute(u"Collection-1", u"handle"), 1);
    WString Value;
    EXPECT_EQ(Element.GetAttribute(Value, u"handle"), 1);
    EXPECT_EQ(Xml_Text(Value.GetText()), u"Collection-1");
    EXPECT_EQ(Element.GetAttribute(Value, u"missing"), 0);
}
}
