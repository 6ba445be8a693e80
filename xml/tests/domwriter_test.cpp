// The DOM writer of rendered items: the document it starts, and the
// element form of each property value type.
#include "xml/domwriter.h"

#include "xmltest.h"

#include "support/bstring.h"
#include "support/records/lvxinfoblock.h"

namespace {
// Checks the markup that XmlDomWriter makes from property values held in an info block in memory.
// SetUp opens an editor on an empty block, Values adds a named property to it, and the test fills
// the list with values of one kind. Written then sends the property through a new writer and
// returns only what landed inside the root. The property type is given at writing time and not
// stored with the values, so one list can be written in several forms.
class DomWriterTest : public XmlTest {
protected:
    void SetUp() override
    {
        XmlTest::SetUp();
        ASSERT_EQ(LvxInfo_NewEmpty(&m_block), S_OK);
        m_editor = LvxInfoEditor_Open(m_block);
        ASSERT_NE(m_editor, nullptr);
    }
    void TearDown() override
    {
        // The editor works on the block, so it is closed before the block is freed. The base
        // class, set up first, is taken down last.
        LvxInfoEditor_Close(m_editor);
        GlobalFree(m_block);
        XmlTest::TearDown();
    }
    // A named property and its value list.
    LvxValueList* Values(const WCHAR* Name, LvxProperty** Property)
    {
        *Property = LvxInfoEditor_NewProperty(m_editor, Name);
        // The caller needs both results: the list to add values to and the property to hand to
        // Written. A test that uses a name again in a loop empties the list first, so that values
        // of the round before do not show up.
        return LvxInfoEditor_AddProperty(m_editor, *Property, LvxGroupValues);
    }
    static std::string Markup(IXMLDOMNode* Node)
    {
        LvBstr Xml;
        Node->get_xml(Xml.Put());
        std::string Out = Xml_Narrow(Xml.Get());
        return Out;
    }
    // The property written into a fresh document, as its markup inside the root.
    std::string Written(int Type, const WCHAR* Name, LvxProperty* Property, bool Multi, bool WriteType,
                        int* Result = nullptr)
    {
        // A new writer for each call keeps earlier elements out of the compared markup.
        XmlDomWriter Writer;
        EXPECT_EQ(Writer.StartDocument(false), S_OK);
        int Got = Writer.WriteProperty(m_editor, Type, Name, Property, Multi, WriteType);
        if (Result != nullptr)
            *Result = Got;
        // Read from the writer's current element, which has to be the root again after the
        // property is written. If WriteProperty left another element current, the text would begin
        // differently and come back with the note in front.
        std::string Xml = Markup(Writer.Current().Node());
        const std::string Open = "<multistatus>", Close = "</multistatus>";
        // Searching backwards from position 0 only asks whether the text starts with the opening
        // tag. The length test keeps the subtraction below from wrapping around. A root with
        // nothing in it is written as a single short tag and takes this way out too.
        if (Xml.rfind(Open, 0) != 0 || Xml.size() < Open.size() + Close.size())
            return "(not in the root) " + Xml;
        return Xml.substr(Open.size(), Xml.size() - Open.size() - Close.size());
    }

    BYTE* m_block = nullptr;
    LvxInfoEditor* m_editor = nullptr;
};

TEST_F(DomWriterTest, DocumentsStartWithTheDeclarationAndMultistatus)
{
    for (bool Declaration : {true, false}) {
        XmlDomWriter Writer;
        ASSERT_EQ(Writer.StartDocument(Declaration), S_OK);
        // The last argument makes the new element the current one, so href goes inside this
        // response. After PopCurrent the second response is added to the root, beside the first.
        EXPECT_EQ(Writer.AddElement(u"response", NULL, true), 1);
        EXPECT_EQ(Writer.AddElement(u"href", u"http://srv/File-7", false), 1);
        Writer.PopCurrent();
        EXPECT_EQ(Writer.AddElement(u"response", NULL, false), 1);
        // Taken from the document and not from the current element, because the declaration stands
        // outside the root.
        std::string Xml = Markup(Writer.Document());
        std::string Body = "<multistatus><response><href>http://srv/File-7</href></response><response/></multistatus>";
        if (Declaration)
            EXPECT_EQ(Xml.rfind("<?xml version=\"1.0\"?>", 0), 0u) << Xml;
        else
            EXPECT_EQ(Xml.find("<?xml"), std::string::npos) << Xml;
        EXPECT_NE(Xml.find(Body), std::string::npos) << Xml;
    }
}

TEST_F(DomWriterTest, ValuesTakeTheFormOfTheirType)
{
    LvxProperty* P = NULL;
    LvxValueList* L = Values(u"tags", &P);
    for (const WCHAR* Tag : {u"red", u"green", u"a<b"})
        LvxInfoEditor_AddString(m_editor, L, Tag);
    // With several values allowed, each gets a value element of its own, and the type name is
    // written as an attribute only when asked for. The DOM escapes the less-than sign in the third
    // tag.
    EXPECT_EQ(Written(1, u"tags", P, true, true),
              "<tags type=\"string\"><value>red</value><value>green</value><value>a&lt;b</value></tags>");
    // Single-valued: the later value replaces the earlier.
    EXPECT_EQ(Written(2, u"tags", P, false, false), "<tags>a&lt;b</tags>");
    // Types without a form write the element alone; 14 writes texts untyped.
    EXPECT_EQ(Written(16, u"tags", P, false, true), "<tags/>");
    EXPECT_EQ(Written(14, u"tags", P, false, true), "<tags>a&lt;b</tags>");

    L = Values(u"count", &P);
    LvxInfoEditor_AddInt(m_editor, L, -12);
    EXPECT_EQ(Written(5, u"count", P, false, true), "<count type=\"integer\">-12</count>");

    L = Values(u"amount", &P);
    LvxInfoEditor_AddDouble(m_editor, L, 12.5);
    EXPECT_EQ(Written(6, u"amount", P, false, true), "<amount type=\"float\">12.5</amount>");
}

TEST_F(DomWriterTest, DatesAreHttpDatesOnlyForGetlastmodified)
{
    // The 2 is the weekday, Tuesday, and the 5 is the day. SystemTimeToFileTime ignores the
    // weekday, so the one in the expected text comes from the date itself.
    SYSTEMTIME Time = {2024, 3, 2, 5, 14, 7, 9, 0};
    FILETIME File;
    ASSERT_TRUE(SystemTimeToFileTime(&Time, &File));
    struct Case {
        // The property name picks the date form without regard to case, while the element keeps
        // the spelling it was given. Any other name here gets the ISO form.
        const WCHAR* Name;
        bool Zero;
        std::string Markup;
    } Cases[] = {
        {u"getlastmodified", false, "<getlastmodified>Tue, 05 Mar 2024 14:07:09 GMT</getlastmodified>"},
        {u"GetLastModified", false, "<GetLastModified>Tue, 05 Mar 2024 14:07:09 GMT</GetLastModified>"},
        {u"creationdate", false, "<creationdate>2024-03-05T14:07:09Z</creationdate>"},
        {u"creationdate", true, "<creationdate></creationdate>"},
    };
    for (const Case& C : Cases) {
        LvxProperty* P = NULL;
        LvxValueList* L = Values(C.Name, &P);
        LvxInfoEditor_EmptyValueList(m_editor, L);
        // The high half of the time goes first. Two zero halves mean no date, which gives an
        // element with empty text, written with a start and an end tag.
        LvxInfoEditor_AddRange(m_editor, L, C.Zero ? 0 : File.dwHighDateTime, C.Zero ? 0 : File.dwLowDateTime);
        EXPECT_EQ(Written(8, C.Name, P, false, false), C.Markup);
    }
}

TEST_F(DomWriterTest, ReferencesAndAccessEntriesBecomeTheirElements)
{
    LvxProperty* P = NULL;
    LvxValueList* L = Values(u"parents", &P);
    // Type 2 and number 11 become the handle Collection-11, with the text as its display name. The
    // second value has a type that gives no handle text here, so the attribute stays empty, and
    // its empty name adds no displayname element.
    LvxInfoEditor_AddText(m_editor, L, 2, 11, u"Projects");
    LvxInfoEditor_AddText(m_editor, L, 23, 5, u"");
    EXPECT_EQ(Written(12, u"parents", P, true, true),
              "<parents type=\"handle reference\"><lvref handle=\"Collection-11\"><displayname>Projects</displayname>"
              "</lvref><lvref handle=\"\"/></parents>");
    // A reference without a number writes nothing and fails.
    L = Values(u"owner", &P);
    LvxInfoEditor_AddText(m_editor, L, 14, 0, u"Nobody");
    // Starts at -1 so that the 0 checked below can only come from WriteProperty. The element of
    // the property itself is still written.
    int Result = -1;
    EXPECT_EQ(Written(19, u"owner", P, false, true, &Result), "<owner/>");
    EXPECT_EQ(Result, 0);

    // Bit 4 grants MANAGERS, 2 WRITERS and 1 READERS, written in that order: 0x5 is 4 + 1 and
    // gives the first and the last. The top bit is no grant but adds CASCADE after the grant
    // element. Without rights an empty grant is still written.
    struct Case {
        DWORD Rights;
        std::string Grants;
    } Cases[] = {
        {0x5, "<grant><MANAGERS/><READERS/></grant>"},
        {0x80000001, "<grant><READERS/></grant><CASCADE/>"},
        {0x7, "<grant><MANAGERS/><WRITERS/><READERS/></grant>"},
        {0, "<grant/>"},
    };
    for (const Case& C : Cases) {
        L = Values(u"acl", &P);
        LvxInfoEditor_EmptyValueList(m_editor, L);
        // Type 15 and number 3 form the handle Group-3. The name Staff does not appear in the
        // markup.
        LvxInfoEditor_AddAce(m_editor, L, 15, 3, u"Staff", C.Rights);
        EXPECT_EQ(Written(13, u"acl", P, true, true),
                  "<acl type=\"file\"><ace><principal><lvref handle=\"Group-3\"/></principal>" + C.Grants +
                      "</ace></acl>")
            << C.Rights;
    }
}
}
