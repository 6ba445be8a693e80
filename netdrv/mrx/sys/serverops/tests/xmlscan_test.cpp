// The reply scanners: text searches against a plain reference search in
// every window of a text, and elements, children, end tags and attributes
// found or missed where the window cuts them. Each window is copied into a
// block of its own size, so a read past its end shows under the sanitizer.
#include "xmlscan.h"

#include "testing/plvtest.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

// A copy of Text[From, To) in a block of exactly that size.
struct Window {
    // Takes the half-open range, so From equal to To gives an empty window. No zero follows the
    // last byte, so a scanner that relied on one would read past the block.
    Window(const std::string& Text, size_t From, size_t To) : Bytes(Text.begin() + From, Text.begin() + To) {}
    // The pointers lead into Bytes and are good only as long as this Window lives; a copy of the
    // Window has a block of its own.
    PCSTR Start() const { return Bytes.data(); }
    PCSTR End() const { return Bytes.data() + Bytes.size(); }
    std::vector<char> Bytes;
};

std::string Upper(std::string Text)
{
    // The cast matters: toupper is undefined for negative values, which a plain char may hold.
    for (char& C : Text)
        C = (char)toupper((unsigned char)C);
    return Text;
}

// The first place of Pattern, else of its upper-case form; -1 for none.
long long Reference(const std::string& Text, const std::string& Pattern)
{
    // The exact form is looked for in the whole text before the upper-case form is tried, so it
    // wins even when it stands later. Searching for a lower-case prop tag in an upper-case one
    // followed by a lower-case one gives 6, not 0. Mixed case is never matched.
    size_t At = Text.find(Pattern);
    if (At == std::string::npos)
        At = Text.find(Upper(Pattern));
    return At == std::string::npos ? -1 : (long long)At;
}

// Turns a scanner's pointer into a place that can be compared with Reference, with null becoming
// -1.
long long Offset(const Window& In, PCSTR Found) { return Found == NULL ? -1 : (long long)(Found - In.Start()); }

TEST(XmlScanTest, FindTextAgreesWithAPlainSearchInEveryWindow)
{
    const char* Texts[] = {
        "<response><RESPONSE><response>",
        "x<RESPONSE>y<response",
        "<<<resp<response<response>>",
        "<Response><RESPONSE></multistatus></MULTISTATUS>",
        "]]]]>]]><![CDATA[abcABCabc",
        "a<A>b<a>AbcaBC",
    };
    // Patterns whose upper-case form starts with the same byte, with another
    // byte, or is the pattern itself.
    const char* Patterns[] = {"<response>", "</multistatus>", "]]>", "abc", "<a>", "<A>", "b"};
    for (const char* Text : Texts) {
        std::string Whole = Text;
        // Runs through every start and end, empty windows included: a text of n characters has
        // (n+1)(n+2)/2 of them, so the last one, with 14 characters, gives 120.
        for (size_t From = 0; From <= Whole.size(); From++) {
            for (size_t To = From; To <= Whole.size(); To++) {
                Window In(Whole, From, To);
                // The reference search gets the same range as a string of its own, so both places
                // count from the window's start.
                std::string Part = Whole.substr(From, To - From);
                for (const char* Pattern : Patterns)
                    ASSERT_EQ(Reference(Part, Pattern), Offset(In, PlvXml_FindText(Pattern, In.Start(), In.End())))
                        << "\"" << Part << "\" for " << Pattern;
            }
        }
    }
}

TEST(XmlScanTest, FindTextCases)
{
    // The empty pattern must give -1, whereas std::string::find would give 0; that is why it is
    // tested here and not against Reference. The text with a NUL needs its length of 12 spelled
    // out, since the string would otherwise end at the NUL. The scanner has to go on past it and
    // find the tag at 6.
    struct Case {
        const char* What;
        std::string Text;
        const char* Pattern;
        long long Expected;
    } Cases[] = {
        {"at the start", "<prop>x", "<prop>", 0},
        {"ending at the end", "x<prop>", "<prop>", 1},
        {"cut by the end", "x<prop", "<prop>", -1},
        {"only its first byte", "<<<<", "<prop>", -1},
        {"none", "<propstat>", "<prop>", -1},
        {"the exact form after an upper-case one", "<PROP><prop>", "<prop>", 6},
        {"the upper-case form alone", "<Prop><PROP>", "<prop>", 6},
        {"longer than the text", "<pro", "<prop>", -1},
        {"in an empty text", "", "<prop>", -1},
        {"an empty pattern", "abc", "", -1},
        {"a NUL in the text", std::string("<pr\0p><prop>", 12), "<prop>", 6},
    };
    for (const Case& C : Cases) {
        Window In(C.Text, 0, C.Text.size());
        EXPECT_EQ(C.Expected, Offset(In, PlvXml_FindText(C.Pattern, In.Start(), In.End()))) << C.What;
    }
    Window In(std::string("abc"), 0, 3);
    // Null arguments and a window whose end lies before its start must give null and not start a
    // search.
    EXPECT_EQ(nullptr, PlvXml_FindText(nullptr, In.Start(), In.End()));
    EXPECT_EQ(nullptr, PlvXml_FindText("a", In.End(), In.Start()));
    EXPECT_EQ(nullptr, PlvXml_FindText("a", nullptr, In.End()));
}

TEST(XmlScanTest, ElementsAreFoundOnlyWhenWhollyInsideTheWindow)
{
    // The CDATA value itself contains a closing sequence. Since the expected value keeps it, the
    // section has to end at the sequence right before the close tag, not at the first one.
    const std::string Text = "<prop><name><![CDATA[a]]>b]]></name><lvref handle=\"User-5\">x</lvref><lock/></prop>";
    // The value of prop is the text without its 6-character open tag and 7-character close tag,
    // hence the 13. The lvref element is asked for twice, because the plain search must not accept
    // an open tag that carries attributes.
    struct Case {
        const char* What;
        std::string Name;
        bool Attributes;
        std::string Value;  // empty: not found
    } Cases[] = {
        {"a plain element", "prop", false, Text.substr(6, Text.size() - 13)},
        {"a CDATA value", "name", false, "a]]>b"},
        {"an element with attributes", "lvref", true, "x"},
        {"an element with attributes asked without", "lvref", false, ""},
        {"an empty element", "lock", false, ""},
    };
    for (const Case& C : Cases) {
        // The lock element has no close tag, so Close is npos for it. That does no harm, as its
        // empty Value settles Whole before Close is looked at.
        size_t Close = Text.find("</" + C.Name + ">");
        for (size_t To = 0; To <= Text.size(); To++) {
            Window In(Text, 0, To);
            PlvXmlElement Found{};
            ULONG Got = C.Attributes ? PlvXml_GetElementTextLvref(C.Name.c_str(), In.Start(), In.End(), &Found)
                                     : PlvXml_GetElementText(C.Name.c_str(), In.Start(), In.End(), &Found);
            // The 3 stands for the less-than sign, slash and greater-than sign around the name.
            // The close tag of name starts at 29, so the element is found from To = 36 on and not
            // at 35, where the last character is still cut off.
            bool Whole = !C.Value.empty() && To >= Close + C.Name.size() + 3;
            ASSERT_EQ(Whole ? 1u : 0u, Got) << C.What << " cut at " << To;
            if (!Whole)
                continue;
            EXPECT_EQ(C.Value, std::string(Found.ValueStart, Found.ValueEnd)) << C.What;
            EXPECT_EQ((long long)Close, Offset(In, Found.CloseTag)) << C.What;
            EXPECT_EQ((long long)(Close + C.Name.size() + 3), Offset(In, Found.After)) << C.What;
        }
    }
}

// The indexed searches give the plain ones' answer in every range of the
// indexed text: names that are prefixes of others, upper-case tags, tags
// inside CDATA, close tags with blanks, empty elements.
TEST(XmlScanTest, IndexedSearchesAnswerAsThePlainOnes)
{
    // The third text ends in the middle of a tag, so the index also has to cope with a tag that
    // never closes.
    const char* Texts[] = {
        "<ownername>a</ownername><owner>b</owner ><own/><owner/><OWNER>c</OWNER><owner>d</owner>",
        "<prop><name><![CDATA[<name>x</name>]]></name><NAME>y</NAME><lock/><name >z</name></prop>",
        "<lockdiscovery><owner><lvref handle=\"User-5\"/></owner></lockdiscovery><client_data>W32FAHidden(1)</client_data></",
    };
    const char* Names[] = {"owner", "ownername", "own", "name", "lock", "prop", "lockdiscovery", "client_data", "x"};
    for (const char* Text : Texts) {
        std::string Whole = Text;
        Window In(Whole, 0, Whole.size());
        PlvXmlTagIndex Tags;
        // The index is built once over the whole text and then asked about parts of it, so every
        // answer must respect the range it is given and not the range that was indexed.
        PlvXmlTagIndex_Build(&Tags, In.Start(), In.End());
        ASSERT_NE(nullptr, Tags.Text);
        for (size_t From = 0; From <= Whole.size(); From++) {
            for (size_t To = From; To <= Whole.size(); To++) {
                // Both searches work on the block that was indexed, not on fresh copies, which is
                // what allows their results to be compared as pointers.
                PCSTR A = In.Start() + From, B = In.Start() + To;
                for (const char* Name : Names) {
                    PlvXmlElement Plain{}, Indexed{};
                    ULONG Got = PlvXml_GetElementText(Name, A, B, &Plain);
                    ASSERT_EQ(Got, PlvXmlTagIndex_GetElementText(&Tags, Name, A, B, &Indexed))
                        << Name << " in [" << From << ", " << To << ") of " << Text;
                    // The element is compared only when found; after a miss its fields carry no
                    // meaning.
                    if (Got) {
                        EXPECT_EQ(Plain.Start, Indexed.Start);
                        EXPECT_EQ(Plain.After, Indexed.After);
                        EXPECT_EQ(Plain.ValueStart, Indexed.ValueStart);
                        EXPECT_EQ(Plain.ValueEnd, Indexed.ValueEnd);
                    }
                    PCSTR PlainStart = NULL, PlainEnd = NULL, IndexedStart = NULL, IndexedEnd = NULL;
                    ASSERT_EQ(PlvXml_FindEmptyElement(Name, A, B, &PlainStart, &PlainEnd),
                              PlvXmlTagIndex_FindEmptyElement(&Tags, Name, A, B, &IndexedStart, &IndexedEnd));
                    // Compared after a miss too, so both searches must then leave the two pointers
                    // in the same state.
                    EXPECT_EQ(PlainStart, IndexedStart);
                    EXPECT_EQ(PlainEnd, IndexedEnd);
                }
                ULONG PlainOwner = 0, IndexedOwner = 0, PlainBits = 0, IndexedBits = 0;
                // The owner and, below, the client data bits are checked against the plain parser
                // and not against fixed numbers; both start at 0, so a miss must leave them alike
                // as well.
                ASSERT_EQ(PlvXml_ParseLockDiscovery(A, B, &PlainOwner),
                          PlvXmlTagIndex_ParseLockDiscovery(&Tags, A, B, &IndexedOwner));
                EXPECT_EQ(PlainOwner, IndexedOwner);
                ASSERT_EQ(PlvXml_ParseClientData(A, B, &PlainBits), PlvXmlTagIndex_ParseClientData(&Tags, A, B, &IndexedBits));
                EXPECT_EQ(PlainBits, IndexedBits);
            }
        }
        // Released while the text it was built over is still alive, since In goes only at the end
        // of this round.
        PlvXmlTagIndex_Free(&Tags);
    }
}

TEST(XmlScanTest, EndTagsAndAttributesAtTheWindowsEnd)
{
    const std::string Text = "<parents><lvref handle=\"Collection-10\"/></parents>";
    size_t Value = Text.find("Collection-10");
    for (size_t To = 0; To <= Text.size(); To++) {
        Window In(Text, 0, To);
        PCSTR After = NULL;
        // The end tag closes the text, so it is found only in the uncut window, and After must
        // then be the window's end.
        ULONG EndTag = PlvXml_FindEndTag("parents", In.Start(), In.End(), &After);
        ASSERT_EQ(To == Text.size() ? 1u : 0u, EndTag) << "cut at " << To;
        if (EndTag) {
            EXPECT_EQ(In.End(), After);
        }
        PCSTR Start = NULL, Stop = NULL;
        // The value starts at 24 and is 13 characters long, so its closing quote is at 37 and the
        // attribute is found from To = 38 on. The rest of the tag may be cut off.
        ULONG Attribute = PlvXml_GetAttributeValue("lvref", "handle", In.Start(), In.End(), &Start, &Stop);
        // The value's closing quote must lie inside the window.
        ASSERT_EQ(To > Value + 13 ? 1u : 0u, Attribute) << "cut at " << To;
        if (Attribute) {
            EXPECT_EQ("Collection-10", std::string(Start, Stop));
        }
    }
}

// A tag is built in a buffer of PLV_XML_TAG_BUFFER bytes: a name whose
// close tag fills it but for the final zero is found, a longer one never is.
TEST(XmlScanTest, NamesUpToTheTagBuffersSize)
{
    const ULONG Longest = PLV_XML_TAG_BUFFER - 4;    // "</" Name ">" and the zero
    // Goes up to the limit and over it: Longest - 1 and Longest must be found, Longest + 1 and a
    // name as long as the buffer itself must not.
    for (ULONG Length : {1u, Longest - 1, Longest, Longest + 1, PLV_XML_TAG_BUFFER}) {
        SCOPED_TRACE(Length);
        const std::string Name(Length, 'n');
        const std::string Text = "<a><" + Name + ">value</" + Name + "></a>";
        Window In(Text, 0, Text.size());
        PlvXmlElement Element{};
        ULONG Found = PlvXml_GetElementText(Name.c_str(), In.Start(), In.End(), &Element);
        ASSERT_EQ(Length <= Longest ? 1u : 0u, Found);
        if (Found) {
            EXPECT_EQ("value", std::string(Element.ValueStart, Element.ValueEnd));
        }
        PCSTR After = NULL;
        // The end tag search has the same limit, so it must find or miss the name just as the
        // element search did.
        EXPECT_EQ(Found, PlvXml_FindEndTag(Name.c_str(), In.Start(), In.End(), &After));
    }
    // The text would match if tags were simply put together from an empty name; the search has to
    // refuse such a name instead.
    const std::string Empty = "<>x</>";
    PlvXmlElement Element{};
    EXPECT_EQ(0u, PlvXml_GetElementText("", Empty.data(), Empty.data() + Empty.size(), &Element));
}

TEST(XmlScanTest, ChildrenInOrderWithUnclosedOnesPassedOver)
{
    // The open element is never closed, so it is passed over, and c and d after it are reported as
    // if they stood beside a and b. The element b has an attribute and no content, which gives an
    // empty value.
    const std::string Text = " <a>1</a>\r\n<b x=\"2\"/><open><c><![CDATA[x]]><![CDATA[y]]></c><d>4</d>";
    struct Child {
        std::string Name;
        std::string Value;
    };
    // The value of c shows what is stripped: the first opening and the last closing of the CDATA.
    // The seam between the two sections stays in the value.
    const std::vector<Child> Expected = {{"a", "1"}, {"b", ""}, {"c", "x]]><![CDATA[y"}, {"d", "4"}};
    PCSTR Cursor = Text.data();
    std::vector<Child> Got;
    PlvXmlChild Found;
    // Each call moves Cursor past the child it reports. The name and value point into Text, so
    // they are copied into strings here.
    while (PlvXml_NextChildElement(&Cursor, Text.data() + Text.size(), &Found))
        Got.push_back({std::string(Found.Name.Buffer, Found.Name.Length),
                       std::string(Found.Element.ValueStart, Found.Element.ValueEnd)});
    ASSERT_EQ(Expected.size(), Got.size());
    for (size_t I = 0; I < Expected.size(); I++) {
        EXPECT_EQ(Expected[I].Name, Got[I].Name) << I;
        EXPECT_EQ(Expected[I].Value, Got[I].Value) << I;
    }
    // Once the last child is taken the cursor must stand at the end of the text.
    EXPECT_EQ(Text.data() + Text.size(), Cursor);
    // In every cut, the children found are those wholly before it.
    for (size_t To = 0; To <= Text.size(); To++) {
        Window In(Text, 0, To);
        PCSTR At = In.Start();
        size_t Count = 0;
        while (PlvXml_NextChildElement(&At, In.End(), &Found)) {
            // Guards the index into Expected: a cut that yielded more children than the whole text
            // would otherwise read past the vector.
            ASSERT_LT(Count, Expected.size()) << "cut at " << To;
            EXPECT_EQ(Expected[Count].Name, std::string(Found.Name.Buffer, Found.Name.Length)) << "cut at " << To;
            EXPECT_LE(Found.Element.After, In.End());
            Count++;
        }
    }
}

}
