// The library's text forms and element classes: backslash escapes of old
// servers, the document tree text, handle lists, access entries, custom
// properties and classification entries.
#include "xml/doctree.h"
#include "xml/itemprops.h"
#include "xml/textcells.h"
#include "xml/xmlparser.h"

#include "xmltest.h"

namespace {
using TextFormsTest = XmlTest;

TEST_F(TextFormsTest, BackslashEscapesDecodeOrLeaveTheTextAlone)
{
    struct Case {
        const char16_t* Text;
        int Result;
        std::u16string Decoded;
    } Cases[] = {
        {u"a\\5cb", 1, u"a\\b"},
        {u"a\\\\b", 1, u"a\\b"},
        {u"ab\\", 0, u"ab\\"},
        {u"x\\4G", 1, std::u16string(u"x\x04")},
        {u"x\\4A", 1, std::u16string(u"x\x04")},
        {u"x\\A4", 0, u"x\\A4"},
        {u"\\41z", 1, u"Az"},
        {u"ab", 1, u"ab"},
        {u"no escapes", 1, u"no escapes"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Xml_Narrow(C.Text));
        WCHAR* Cell = CopyGlobalText(C.Text);
        EXPECT_EQ(UnescapeHexText(&Cell), C.Result);
        EXPECT_EQ(Xml_Text(Cell), C.Decoded);
        FreeGlobalText(&Cell);
    }
    WCHAR* None = NULL;
    EXPECT_EQ(UnescapeHexText(&None), 1);
}

TEST_F(TextFormsTest, DocumentTreesWriteLengthPrefixedItems)
{
    DocVersionList Empty;
    EXPECT_EQ(Xml_Text(DocTree_Format(Empty)), u"dt1<0\\0:>");

    CSafeXmlDomElement Tree(Xml_Parse(
        u"<document_tree><version><handle><lvref handle=\"Version-3\"><displayname>v1</displayname></lvref></handle>"
        u"</version><PREFERRED_VERSION><handle><lvref handle=\"Version-4\"/></handle>"
        u"<preferred_rendition><rendition_type>pdf</rendition_type><content_element>a\\b</content_element>"
        u"<content_element>c&gt;</content_element></preferred_rendition><rendition/></PREFERRED_VERSION>"
        u"</document_tree>"));
    DocVersionList Versions;
    EXPECT_EQ(ReadVersionTree(Versions, Tree), 0);
    ASSERT_EQ(Versions.GetCount(), 2);
    // Versions keep document order; the kind tells them apart.
    EXPECT_EQ(Xml_Text(DocTree_Format(Versions)),
              u"dt1<91\\2:"
              u"<16\\1:<11:Version-3\\1>>"
              u"<61\\3:<11:Version-4\\0><24\\3:<7:\\1\\pdf\\><3:a\\b><2:c>>><8\\1:<4:\\2\\\\>>>"
              u">");
    DocVersion* First = NULL;
    ASSERT_EQ(Versions.GetAt(0, &First), S_OK);
    EXPECT_EQ(Xml_Text(First->Title.GetText()), u"v1");
    EXPECT_EQ(First->Kind, 1u);
}

TEST_F(TextFormsTest, HandleListsKeepOnePairEachWithItsName)
{
    XPParentHandleList List;
    EXPECT_EQ(List.Add(2, 5), 1);
    EXPECT_EQ(List.SetCurrentName(u"five"), 1);
    EXPECT_EQ(List.Add(2, 9), 1);
    EXPECT_EQ(List.SetCurrentName(u"nine"), 1);
    EXPECT_EQ(List.Add(2, 5), 1);
    EXPECT_EQ(List.Count(), 2u);
    EXPECT_EQ(List.Current(), 0u);
    EXPECT_EQ(List.Remove(2, 5), 1);
    EXPECT_EQ(List.Remove(2, 5), 0);
    ASSERT_EQ(List.Count(), 1u);
    EXPECT_EQ(Xml_Text(List.NameAt(0)), u"nine");
    XPParentHandleList Copy;
    EXPECT_EQ(List.CopyWithNamesTo(Copy), 1);
    EXPECT_EQ(Copy.NumberAt(0), 9u);
    EXPECT_EQ(Xml_Text(Copy.NameAt(0)), u"nine");
    DWORD Index = 7;
    EXPECT_EQ(Copy.Find(2, 9, &Index), 1);
    EXPECT_EQ(Index, 0u);
    Copy.RemoveAll(TRUE);
    EXPECT_EQ(Copy.Find(2, 9, &Index), 0);
}

TEST_F(TextFormsTest, AccessEntriesReadTheirGrants)
{
    struct Case {
        const char16_t* Grant;
        DWORD Rights;
    } Cases[] = {
        {u"<readlinked/><readobject/><readhistory/>", 0x039},
        {u"<readlinked/><readobject/>", 0x018},
        {u"<WRITELINKED/><writeobject/>", 0x0C2},
        {u"<manage/>", 0x104},
        {u"", 0},
    };
    for (const Case& C : Cases) {
        CSafeXmlDomElement Element(Xml_Parse(u"<ace><principal><lvref handle=\"Group-8\"><displayname>Staff</displayname>"
                                             u"</lvref></principal><grant><readers/></grant><grant>" +
                                             std::u16string(C.Grant) + u"</grant></ace>"));
        XPLvACE Ace;
        EXPECT_EQ(Ace.ReadElement(Element), 0);
        EXPECT_EQ(Ace.Grant, C.Rights) << Xml_Narrow(C.Grant);
        EXPECT_EQ(Ace.ItemType, 15u);
        EXPECT_EQ(Xml_Text(Ace.DisplayName), u"Staff");
    }
    CSafeXmlDomElement Other(Xml_Parse(u"<lvref handle=\"User-5\"/>"));
    XPLvACE Ace;
    EXPECT_EQ(Ace.ReadElement(Other), 12);
}

TEST_F(TextFormsTest, CustomPropertiesTakeNamesAndValuesFromTheirElements)
{
    struct Case {
        const char16_t* Element;
        std::u16string Name;
        std::vector<std::u16string> Values;
        BOOL Multi;
    } Cases[] = {
        {u"<isassociatedcollection/>", u"isAssociatedCollection", {u""}, FALSE},
        {u"<isassociatedcollection>1</isassociatedcollection>", u"isassociatedcollection", {u"1"}, FALSE},
        {u"<LVCLIENT_Due_Date>x</LVCLIENT_Due_Date>", u"Due Date", {u"x"}, FALSE},
        {u"<lvclient_due_date>x</lvclient_due_date>", u"lvclient_due_date", {u"x"}, FALSE},
        {u"<tags><value>a</value><VALUE>b</VALUE></tags>", u"tags", {u"a", u"b"}, TRUE},
        {u"<tags><value>a</value><other>b</other></tags>", u"tags", {u"a", u"ab"}, TRUE},
        {u"<status><![CDATA[draft]]></status>", u"status", {u"draft"}, FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Xml_Narrow(C.Element));
        CSafeXmlDomElement Element(Xml_Parse(C.Element));
        XPCustomPropList List;
        ASSERT_EQ(List.ReadElement(Element), 0);
        XPCustomProp* Property = NULL;
        ASSERT_EQ(List.GetAt(0, &Property), S_OK);
        EXPECT_EQ(Xml_Text(Property->Name), C.Name);
        std::vector<std::u16string> Values;
        for (int i = 0; i < Property->GetCapacity(); i++) {
            XPString* Value = NULL;
            if (Property->GetAt(i, &Value) == S_OK)
                Values.push_back(Xml_Text(Value->Text));
        }
        EXPECT_EQ(Values, C.Values);
        EXPECT_EQ(Property->MultiValued, C.Multi);
    }
}

// The server's texts are escaped in the classification XML.
TEST_F(TextFormsTest, ClassificationEntriesEscapeTheServersTexts)
{
    CXmlParser Frame(NULL, 0, 0, 0);
    CItemPropsDir Model(Frame);
    CSafeXmlDomElement List(Xml_Parse(
        u"<getclassificationdatalist><classificationdatalistitem><name>R&amp;D &lt;x&gt;</name>"
        u"<lvref handle=\"Collection-4\"><displayname>\"Q\"</displayname></lvref></classificationdatalistitem>"
        u"<classificationdatalistitem><name>none</name><lvref handle=\"Collection\"/></classificationdatalistitem>"
        u"</getclassificationdatalist>"));
    EXPECT_EQ(Model.ReadClassificationList(0, List), 0);
    EXPECT_EQ(Xml_Text(Model.ClassificationText),
              u"<classificationdata><name>R&amp;D &lt;x&gt;</name><lvref handle=\"Collection-4\">"
              u"<displayname>&quot;Q&quot;</displayname></lvref></classificationdata>");
    IXMLDOMElement* Parsed = Xml_Parse(Model.ClassificationText);
    ASSERT_NE(Parsed, nullptr);
    CSafeXmlDomElement Entry(Parsed);
    EXPECT_EQ(Xml_Text(Entry.GetText()), u"R&D <x>\"Q\"");
}
}
