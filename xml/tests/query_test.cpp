// Search results: the ordinary search reply (Parse kind 6) with its
// RESPONSEDESCRIPTION, and the XML query facility's result sets (kind 11)
// with the query's parameters handed to the enumeration double.
#include "xml/classrecords.h"
#include "xml/itemprops.h"
#include "xml/query.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "tests/tools/enumdispprobe.h"
#include "xmltest.h"

namespace {
// Runs whole replies through the filter and turns the output records, and the parameters handed to
// the enumeration double, into texts that can be compared.
class QueryTest : public XmlFilterTest {
protected:
    // The double has to be registered after the base setup and before a kind 11 parse, since
    // Parameters asks the enumeration for the double's own probe interface.
    void SetUp() override
    {
        XmlFilterTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvEnumDisp.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }

    std::string Records(LONG Kind, const std::string& Bytes, LONG* Result)
    {
        Input(Bytes);
        *Result = m_filter->Parse(Kind, 0);
        // A failed parse gives an empty dump and its output is not detached; the caller tells it
        // from an empty result by the code in Result.
        if (*Result != 0)
            return "";
        HGLOBAL Out = NULL;
        DWORD Length = 0;
        EXPECT_EQ(m_filter->DetachOutput(&Out, &Length), 0);
        std::string Dump = Xml_DumpFullList((const BYTE*)GlobalLock(Out), Length);
        GlobalUnlock(Out);
        GlobalFree(Out);
        return Dump;
    }

    // The parameters the last kind-11 parse handed over, "name=data" each.
    std::string Parameters()
    {
        LvComPtr<IDispatch> Enumeration;
        // "(none)" means that the filter has no enumeration, whereas an enumeration without
        // parameters gives an empty text.
        if (m_filter->GetResultEnumerator(0, Enumeration.Put()) != S_OK)
            return "(none)";
        LvComPtr<IEnumDispProbe> Probe;
        EXPECT_EQ(Enumeration->QueryInterface(IID_IEnumDispProbe, Probe.PutVoid()), S_OK);
        std::string Out;
        // The failed expectation above does not end the function, so the loop itself has to guard
        // against a missing probe.
        for (int i = 0; Probe.Get() != NULL && i < Probe->Count(); i++) {
            LvBstr Name, Data;
            Probe->Item(i, Name.Put(), Data.Put());
            Out += Xml_Narrow(Name.Get()) + "=" + Xml_Narrow(Data.Get()) + ";";
        }
        return Out;
    }
};

TEST_F(QueryTest, ResponseDescriptionsNameTheIndexOfTheResult)
{
    // Leading blanks and a plus sign are skipped and text after the second number is ignored. A
    // first number of 0 ends the reading, so "0-25" leaves the second at 0 too. Only when both
    // numbers are found does the second replace the item type, 2 from the constructor, and the
    // model gain its custom property.
    struct Case {
        const char16_t* Text;
        LONG First;
        LONG Second;
        DWORD ParentType;
        bool Property;
    } Cases[] = {
        {u"1-25", 1, 25, 25, true},
        {u" +3-7 of many", 3, 7, 7, true},
        {u"0-25", 0, 0, 2, false},
        {u"4", 4, 0, 2, false},
        {u"none", 0, 0, 2, false},
        {u"", 0, 0, 2, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Xml_Narrow(C.Text));
        CXmlQueryParser Reader(NULL, 2, 11, 0);
        CItemPropsDir Model(Reader);
        CSafeXmlDomElement Element(Xml_Parse(u"<responsedescription>" + std::u16string(C.Text) +
                                             u"</responsedescription>"));
        EXPECT_EQ(Reader.OnOtherElement(Element, Model), 0u);
        EXPECT_EQ(Reader.FirstNumber, C.First);
        EXPECT_EQ(Reader.SecondNumber, C.Second);
        EXPECT_EQ(Reader.ItemType, C.ParentType);
        EXPECT_EQ(Model.Custom != NULL, C.Property);
    }
}

TEST_F(QueryTest, FoundItemsFollowOneServerRecord)
{
    const std::string Reply =
        "<multistatus><response><href>http://srv/lvweb/View/File-20</href>"
        "<responsedescription>1-25</responsedescription><propstat><prop><displayname>Plan.txt</displayname>"
        "<getcontentlength>50</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>http://srv/lvweb/View/Collection-11</href><propstat><prop>"
        "<displayname>Harbour bridge</displayname></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "</multistatus>";
    LONG Result = -1;
    // The Index property goes to the item whose response carries the description, not to the
    // following one.
    EXPECT_EQ(Records(6, Reply, &Result), "Server||0|-|-|v0\n"
                                         "File-20|Plan.txt|50|-|-|v0 {LVXQuery Index=1-25}\n"
                                         "Collection-11|Harbour bridge|0|-|-|v0\n");
    EXPECT_EQ(Result, 0);
    // This is the second number of "1-25", stored in place of a parent type. The item count of 2
    // leaves out the Server record.
    EXPECT_EQ(m_filter->GetParentType(), 25u);
    EXPECT_EQ(m_filter->GetItemCount(), 2u);
}

TEST_F(QueryTest, ResultSetsGiveTheQueryThenItsResults)
{
    int Custom = 0;
    ASSERT_EQ(RegisterCustomType(u"Invoice", &Custom), 1);
    ASSERT_GE(Custom, 33);
    // Has two scopes that differ in case. The first names the item of the query record, while the
    // parameters keep both, in document order and with their spelling.
    const std::string Query = "<query><scope>Collection-11</scope><text>bridge</text><Scope>File-9</Scope></query>";
    // The VALUE elements of a result are copied as markup, attributes included, and joined without
    // a separator. A result that has just a handle is still listed, with a substitute title and an
    // empty Result, and its class falls back to File because no server gives Invoice a base. A
    // result with no handle, title or value fails the parse with 12, a wrong root with 13.
    struct Case {
        const char* What;
        std::string Reply;
        LONG Result;
        std::string Records;
        std::string Parameters;
    } Cases[] = {
        {"a query and two results",
         "<resultset>" + Query +
             "<result><meta><handle>File-20</handle><title>Plan.txt</title></meta><value>a</value>"
             "<value n=\"2\">b</value></result>"
             "<result><meta><handle>Invoice-5</handle></meta></result></resultset>",
         0,
         "Server||0|-|-|v0\n"
         "Collection-11|ZTQ Query Scope|0|-|-|v0 {ZTQQuery Result=" + Query + "}\n"
         "File-20|Plan.txt|0|-|-|v0 {ZTQQuery Result=<value>a</value><value n=\"2\">b</value>}\n"
         "Invoice-5|[INVALID TITLE]Invoice-5|0|-|-|v0 {LVClient BaseType=File} {ZTQQuery Result=}\n",
         "scope=Collection-11;text=bridge;Scope=File-9;"},
        {"a result without handle, title or value", "<resultset><result><other/></result></resultset>", 12, "",
         ""},
        {"no result set", "<multistatus/>", 13, "", ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        LONG Result = -1;
        EXPECT_EQ(Records(11, C.Reply, &Result), C.Records);
        EXPECT_EQ(Result, C.Result);
        // Must follow the parse above, as it reads the enumeration of the filter's latest reply.
        // After a failed parse that enumeration exists but is empty, hence "" and not "(none)".
        EXPECT_EQ(Parameters(), C.Parameters);
    }
    EXPECT_EQ(m_filter->GetParentType(), 0u);
}
}
