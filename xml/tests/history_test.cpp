// Version histories (Parse kind 7): the document's record and one record
// per version, read from fixtures of the reply's shapes and from the
// emulated server's version lists.
#include "xml/history.h"

#include "xmltest.h"

namespace {
// Feeds version-history replies to the filter's Parse kind 7 and compares the result code and the
// dumped records. Small builders nest into a reply: versions go into a prop, the prop into a
// propstat with a status line, and that into a multistatus for File-7. History loads the bytes,
// sets the parent context, parses and detaches the output, in that order. The cases of a test
// share one filter, so a parse, even a failed one, must leave nothing behind that changes the
// next.
class HistoryTest : public XmlFilterTest {
protected:
    // The numbers are derived so that a record shows which version it came from: Version(2, ...)
    // yields handle Version-32, identifier 2 and length 20.
    static std::string Version(int Number, const std::string& Comment)
    {
        return "<version><lvref handle=\"Version-" + std::to_string(30 + Number) + "\"><displayname>" +
               std::to_string(Number) + "</displayname></lvref><videntifier>" +
               std::to_string(Number) + "</videntifier><getcontentlength>" + std::to_string(10 * Number) +
               "</getcontentlength><comment>" + Comment + "</comment></version>";
    }
    static std::string Propstat(const std::string& Prop, const char* Status = "HTTP/1.1 200 OK")
    {
        return "<propstat><prop>" + Prop + "</prop><status>" + Status + "</status></propstat>";
    }
    static std::string Reply(const std::string& Propstats)
    {
        return "<multistatus><response><href>http://srv/lvweb/View/File-7</href>" + Propstats +
               "</response></multistatus>";
    }

    // The result, and the records of a successful parse.
    std::string History(const std::string& Bytes, LONG* Result)
    {
        Input(Bytes);
        EXPECT_EQ(m_filter->SetParentContext(2, 11), 0);
        *Result = m_filter->Parse(7, 0);
        // A failed parse returns before the output is detached, so an empty string stands for
        // failure as well as for an empty list, and callers have to check Result too.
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
};

const std::string Container = "File-7|Plan|0|-|-|v0\n";

TEST_F(HistoryTest, EachVersionIsARecordAfterTheDocuments)
{
    const std::string Name = "<displayname>Plan</displayname>";
    const std::string Three = "<versions>" + Version(1, "outline") + Version(2, "dates") + Version(3, "final") +
                              "</versions>";
    // Version-32 is the handle of Version(2), so the branch lands on the second record. In the
    // expected VersionTree text the number after an opening bracket counts the characters between
    // its colon and its closing bracket: 12 for the version, 31 for the rendition, and 17 + 43 =
    // 60 for the whole. Changing a handle here means recounting them.
    const std::string Tree =
        "<document_tree><version><handle><lvref handle=\"Version-32\"><displayname>2</displayname></lvref></handle>"
        "<rendition><handle><lvref handle=\"Rendition-40\"/></handle><rendition_type>application/pdf"
        "</rendition_type></rendition></version></document_tree>";
    // Line(2) gives the fields 2 and 20, parent File-7, v2 and Version-32; Extra goes in before
    // the line break.
    auto Line = [](int Number, const std::string& Extra = "") {
        const std::string N = std::to_string(Number);
        return "-7|" + N + "|" + std::to_string(10 * Number) + "|-|File-7|v" + N + "|Plan {LVXAttrib lvref=Version-" +
               std::to_string(30 + Number) + "}" + Extra + "\n";
    };
    const std::string Records = Container + Line(1) + Line(2) + Line(3);
    struct Case {
        const char* What;
        std::string Reply;
        LONG Result;
        std::string Records;
    } Cases[] = {
        {"three versions in document order", Reply(Propstat(Name + Three)), 0, Records},
        {"a 404 block beside the 200 block", Reply(Propstat("<versions/>", "HTTP/1.1 404 Not Found") +
                                                   Propstat(Name + Three)),
         0, Records},
        {"a tree before the versions gives the second its branch", Reply(Propstat(Tree + Name + Three)), 0,
         Container + Line(1) +
             Line(2, " {LVXAttrib VersionTree=<60\\2:<12:Version-32\\1>"
                     "<36\\1:<31:Rendition-40\\2\\application/pdf\\>>>}") +
             Line(3)},
        {"versions without a version", Reply(Propstat("<versions/>")), 13, ""},
        {"a tree whose handle holds no reference", Reply(Propstat(Name + Three +
                                                                  "<document_tree><version><handle><x/></handle>"
                                                                  "</version></document_tree>")),
         12, ""},
        {"no multistatus", "<prop/>", 13, ""},
        {"an empty multistatus", "<multistatus/>", 0, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        LONG Result = -1;
        std::string Records = History(C.Reply, &Result);
        // Cases without expected records are told apart only here: 12 and 13 are failed parses, 0
        // is a valid history with no entries. A bad tree gives 12 and drops the three good
        // versions with it.
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(Records, C.Records);
    }
}
}

namespace {
TEST_F(HistoryTest, AnEmptyHistoryHoldsOnlyTheEndMark)
{
    Input("<multistatus/>");
    ASSERT_EQ(m_filter->Parse(7, 0), 0);
    HGLOBAL Out = NULL;
    DWORD Length = 0;
    ASSERT_EQ(m_filter->DetachOutput(&Out, &Length), 0);
    // Four zero bytes stand where a record's size would be and end the list; two more bytes follow
    // them.
    EXPECT_EQ(Length, 6u);
    EXPECT_EQ(Lvx_Get32((const BYTE*)GlobalLock(Out)), 0u);
    GlobalUnlock(Out);
    GlobalFree(Out);
}

TEST_F(HistoryTest, TheEmulatedServersVersionListsReadAsTheGoldenRecords)
{
    std::string Repository = Root() + "/repository";
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--guest", "--repository", Repository, "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    for (const char* Handle : {"File-20", "File-21"}) {
        SCOPED_TRACE(Handle);
        std::string Reply = Root() + "/" + Handle + ".xml";
        int Status = -1;
        std::string Out =
            PlvTest_RunProgram({"/usr/bin/python3", PlvTest_SourceDir() + "/xml/tests/listingpeer.py", "history",
                                std::to_string(Server.Port()), Handle, Reply},
                               &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        LONG Result = -1;
        std::string Records = History(PlvTest_ReadFile(Reply), &Result);
        EXPECT_EQ(Result, 0);
        EXPECT_EQ(Xml_MaskIsoDates(Records), PlvTest_ReadFile(PlvTest_SourceDir() + "/xml/tests/golden/history-" + Handle + ".txt"));
        // The parent context must still be what History set, type 2 and number 11, after the list
        // has been read.
        EXPECT_EQ(m_filter->GetFirstParentType(), 2u);
        EXPECT_EQ(m_filter->GetFirstParentHandle(), 11u);
    }
}
}
