// The handler's schema and version history listings against the emulated
// server's repository samples/history.json: the list files they write are
// read back record by record.
#include "handlertesting.h"
#include "gateway/base/lvostatus.h"

#include "xml/tests/xmltest.h"

#include <string>
#include <vector>

namespace {

class HandlerHistoryTest : public GatewayHandlerTest {
protected:
    // These tests depend on the numbers and names in this seed, so a change there has to be
    // carried into the expected texts below.
    std::string SeedFile() override { return PlvTest_SourceDir() + "/tests/server/samples/history.json"; }
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        // Each test starts logged in, so calls that pass no address or token have a session to
        // use.
        ASSERT_EQ(Login(), 0);
    }
    // The handler's drive C: is the folder C below the test's root, so this reads the same file
    // that ListFile names.
    std::string ListBytes() const { return PlvTest_ReadFile(Root() + "/C/list.lst"); }
    // The start's status and, when it started, the awaited end's; status
    // is read after the call that fills it.
    LONG Finish(HRESULT started, const LONG& status)
    {
        // The status has to be a reference because the two arguments of Finish may be evaluated in
        // either order: a copy could be taken as 99 before the start call writes it. A refused
        // start returns here, as there is no request to await.
        if (started != S_OK || status != 0)
            return status;
        return Await();
    }

    const std::u16string ListFile = u"C:\\list.lst";
};

TEST_F(HandlerHistoryTest, TheClassSchemaGivesTheDefinitionLinesAndTheLinkSchemaItsLinks)
{
    UseXmlInterface(true);
    TestBstr File(ListFile);
    LONG Status = 99;
    // Without an address the call uses the session of the login and asks for the class schema.
    EXPECT_EQ(Finish(Handler->InitiateSchema(File, NULL, NULL, NULL, &Status), Status), 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/Server HTTP/1.1");
    EXPECT_NE(LastBody().find("<prop>\r\n<schemata/>\r\n</prop>"), std::string::npos) << LastBody();
    std::string List = ListBytes();
    EXPECT_EQ(Xml_DumpClassRecords((const BYTE*)List.data(), (DWORD)List.size()),
              "record class 16\n"
              "  Schema Version values=3\n"
              "record class 33\n"
              "  amount type=6 label=Amount system=0 required=1 readonly=0 multi=0 searchable=0 sort=0 visible=0\n"
              "  Base Name values=Document\n"
              "  Class Label values=Invoice\n"
              "  Legal Children values=\n"
              "  status type=1 label=Status system=0 required=0 readonly=0 max=20 multi=1 searchable=0 sort=0 "
              "visible=0\n"
              "record class 34\n"
              "  Base Name values=Collection\n"
              "  caseno type=5 label=Case number system=0 required=0 readonly=1 multi=0 searchable=0 sort=0 "
              "visible=0\n"
              "  Class Label values=Case file\n"
              "  Legal Children values=\n");

    // The query is cut off the address the access data takes.
    TestBstr LinkUrl(ServerUrl() + "?TYPE=Link"), Token(AuthToken());
    // The same call turns to the link schema through the TYPE in the address. With an address of
    // its own it is also given the token.
    EXPECT_EQ(Finish(Handler->InitiateSchema(File, LinkUrl, Token, NULL, &Status), Status), 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/Server HTTP/1.1");
    EXPECT_NE(LastBody().find("<prop>\r\n<linkschema/>\r\n</prop>"), std::string::npos) << LastBody();
    // The second listing replaced the first in the same file, so it must be read again. The order
    // of the two halves matters too: run alone, the link schema would not get number 35.
    List = ListBytes();
    // The thread's reader numbered Invoice and Casefile 33 and 34 before.
    EXPECT_EQ(Xml_DumpClassRecords((const BYTE*)List.data(), (DWORD)List.size()),
              "record class 35\n"
              "  attachment type=0 label=attachment system=1 required=0 readonly=0 multi=0 searchable=0 sort=0 "
              "visible=0\n"
              "  Class Label values=linkschema\n"
              "  Legal Children values=\n"
              "  related type=0 label=related system=0 required=1 readonly=1 multi=0 searchable=0 sort=0 visible=0\n");
}

TEST_F(HandlerHistoryTest, TheHistoryOfADocumentWithThreeVersionsGivesItsVersionTree)
{
    // The document's record, then one per version with its size and date
    // and the document's name, as the seed gives them; the form command's
    // reply also carries each version's branch of the version tree.
    auto Version = [](int Number, const char* Size, const char* Date, bool Preferred, const std::string& Tree) {
        // The handle numbers start at 100: version 1 is v_Document-100 and version 3 is
        // v_Document-102.
        const std::string Handle = "v_Document-" + std::to_string(99 + Number);
        std::string Line = "-30|Report.txt|" + std::string(Size) + "|" + Date + "|File-30|v" +
                           std::to_string(Number) + "|Report.txt" + (Preferred ? " {ispreferred=}" : "") +
                           " {LVXAttrib lvref=" + Handle + "}";
        // An empty tree leaves the whole attribute out, which is what the XML reply is expected to
        // give.
        if (!Tree.empty())
            Line += " {LVXAttrib VersionTree=" + Tree + "}";
        return Line + "\n";
    };
    auto Branch = [](int Number, bool Preferred) {
        // The same number as in Version, used twice: once for the version and once for the r_
        // entry below it. The preferred version has 0 where the others have 1.
        const std::string N = std::to_string(99 + Number);
        return "<76\\2:<16:v_Document-" + N + "\\" + (Preferred ? "0" : "1") + "><48\\2:<28:r_Document-" + N +
               "\\1\\text/plain\\><10:Report.txt>>>";
    };
    // One document is read by both commands into the same file name. The lists must agree except
    // for the tree, so the expected text is built once, with a switch.
    struct Case {
        bool Xml;
        const char* RequestLine;
        bool WithTree;
    } Cases[] = {
        {true, "POST /lvcgi/lv.py/PROPFIND/File-30 HTTP/1.1", false},
        {false, "GET /lvcgi/lv.py/History/File-30 HTTP/1.1", true},
    };
    TestBstr File(ListFile);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.RequestLine);
        UseXmlInterface(C.Xml);
        LONG Status = 99;
        EXPECT_EQ(Finish(Handler->InitiateHistory(File, 30, NULL, NULL, NULL, &Status), Status), 0);
        EXPECT_EQ(RequestLines().back(), C.RequestLine);
        // The form command is a plain GET without a body, so depth and body are checked for the
        // XML command alone.
        if (C.Xml) {
            EXPECT_NE(Requests().back().find("\r\nDepth: 1\r\n"), std::string::npos) << Requests().back();
            EXPECT_NE(LastBody().find("<propfind><prop><displayname/><versions/></prop></propfind>"),
                      std::string::npos)
                << LastBody();
        }
        std::string List = ListBytes();
        // The document itself comes first with version v0, then its versions in rising order; just
        // the third is marked as preferred.
        EXPECT_EQ(Xml_DumpFullList((const BYTE*)List.data(), (DWORD)List.size()),
                  "File-30|Report.txt|0|-|-|v0\n" +
                      Version(1, "7", "2026-11-05T09:00:00Z", false, C.WithTree ? Branch(1, false) : "") +
                      Version(2, "16", "2026-11-06T09:00:00Z", false, C.WithTree ? Branch(2, false) : "") +
                      Version(3, "25", "2026-11-07T09:00:00Z", true, C.WithTree ? Branch(3, true) : ""));
    }
}

TEST_F(HandlerHistoryTest, TheAddressNamesTheDocumentAndItsCollectionAndTheFormTakesDocumentsAlone)
{
    TestBstr File(ListFile), Token(AuthToken());
    // Each address carries its fields behind a "?" of their own. The last two cases lack a
    // document: one names a collection as the object, the other gives nothing but a parent.
    struct Case {
        bool Xml;
        std::string Query;
        LONG Status;
        std::string RequestLine;
    } Cases[] = {
        {true, "?LVOBJECT=File-30?LVPARENTOBJECT=Collection-12", 0, "POST /lvcgi/lv.py/PROPFIND/File-30 HTTP/1.1"},
        {false, "?LVOBJECT=File-30?LVPARENTOBJECT=Group-7", 0, "GET /lvcgi/lv.py/History/File-30 HTTP/1.1"},
        // The form command is for documents alone.
        {false, "?LVOBJECT=Collection-12", LVOSTR_E_BADPARAM, ""},
        {true, "?LVPARENTOBJECT=Collection-12", LVOSTR_E_BADPARAM, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Query);
        UseXmlInterface(C.Xml);
        // Counted before the call, so that a refused case can prove it sent nothing.
        size_t Sent = RequestLines().size();
        TestBstr Url(ServerUrl() + C.Query);
        LONG Status = 99;
        // With -3 in place of a handle the document is taken from the address; the request line
        // must then name File-30.
        EXPECT_EQ(Finish(Handler->InitiateHistory(File, -3, Url, Token, NULL, &Status), Status), C.Status);
        if (C.Status != 0) {
            EXPECT_EQ(RequestLines().size(), Sent) << "nothing is sent";
            // A refused case must not go on to read the list, since the file found there would be
            // the one an earlier case wrote.
            continue;
        }
        EXPECT_EQ(RequestLines().back(), C.RequestLine);
        std::string List = ListBytes();
        std::string Dump = Xml_DumpFullList((const BYTE*)List.data(), (DWORD)List.size());
        // The versions are covered by the test before, so the first record, the document's own, is
        // enough here.
        EXPECT_EQ(Dump.substr(0, Dump.find('\n')), "File-30|Report.txt|0|-|-|v0");
    }
}

TEST_F(HandlerHistoryTest, AListingWithLineageWalksUpTheParentsFirst)
{
    UseXmlInterface(true);
    TestBstr File(ListFile);
    // The children, and the lineage to the top.
    ASSERT_EQ(Handler->put_PropAttrIds(0x10000 | 0x380000), S_OK);
    size_t Sent = RequestLines().size();
    LONG Status = 99;
    EXPECT_EQ(Finish(Handler->InitiateCollectionOpen(File, 12, NULL, NULL, NULL, &Status), Status), 0);
    // Shared's parents one read each: Archive first (its only parent is
    // Shared again), then Projects and the root; then the listing itself.
    std::vector<std::string> Lines = RequestLines();
    // Collection-12 is read twice, first as the start of the walk and at the end for its listing.
    // Collection-4 leads back to 12, which is not read again as a parent; without that stop the
    // walk would go round in a circle.
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + (long)Sent, Lines.end()),
              (std::vector<std::string>{"POST /lvcgi/lv.py/PROPFIND/Collection-12 HTTP/1.1",
                                        "POST /lvcgi/lv.py/PROPFIND/Collection-4 HTTP/1.1",
                                        "POST /lvcgi/lv.py/PROPFIND/Collection-9 HTTP/1.1",
                                        "POST /lvcgi/lv.py/PROPFIND/Collection-1 HTTP/1.1",
                                        "POST /lvcgi/lv.py/PROPFIND/Collection-12 HTTP/1.1"}));
    std::vector<std::string> Sends = Requests();
    // The bound i + 1 leaves out the last request, the listing, whose depth is checked on its own
    // below. Sent counts request lines but serves as an index into the full requests too, as both
    // hold one entry for each request.
    for (size_t i = Sent; i + 1 < Sends.size(); i++)
        EXPECT_NE(Sends[i].find("\r\nDepth: 0\r\n"), std::string::npos) << Sends[i];
    EXPECT_NE(Sends.back().find("\r\nDepth: root\r\n"), std::string::npos) << Sends.back();
    // The list file holds the lineage, Shared up to the root; the listing
    // stays with the reply.
    std::string List = ListBytes();
    // Archive was read but is missing here, since it does not lead to the root. The last field of
    // each record names the next one up, and the root has none.
    EXPECT_EQ(Xml_DumpList((const BYTE*)List.data(), (DWORD)List.size()),
              "Collection-12|Shared|0|-|Collection-9\n"
              "Collection-9|Projects|0|-|Collection-1\n"
              "Collection-1||0|-|-\n");
}

TEST_F(HandlerHistoryTest, ALineageWhoseListFileCannotBeMadeFailsInsteadOfLeavingNoList)
{
    UseXmlInterface(true);
    // The folder does not exist, so the list file cannot be created.
    TestBstr Lost(u"C:\\no-such-folder\\list.lst");
    struct Case {
        const char* What;
        LONG Ids;
    } Cases[] = {
        {"the lineage alone", 0x380000},
        {"the children and the lineage", 0x10000 | 0x380000},
    };
    // Both cases must fail alike. When children are asked for too, a listing that went through
    // could otherwise hide the lost lineage.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        ASSERT_EQ(Handler->put_PropAttrIds(C.Ids), S_OK);
        size_t Sent = RequestLines().size();
        LONG Status = 99;
        EXPECT_EQ(Finish(Handler->InitiateCollectionOpen(Lost, 12, NULL, NULL, NULL, &Status), Status),
                  LVOSTR_E_CREATEFILE);
        // The walk's reads, but no listing after them.
        std::vector<std::string> Lines = RequestLines();
        // The four reads match the walk of the test before, so the file is tried after the walk
        // and before the listing.
        EXPECT_EQ(std::vector<std::string>(Lines.begin() + (long)Sent, Lines.end()),
                  (std::vector<std::string>{"POST /lvcgi/lv.py/PROPFIND/Collection-12 HTTP/1.1",
                                            "POST /lvcgi/lv.py/PROPFIND/Collection-4 HTTP/1.1",
                                            "POST /lvcgi/lv.py/PROPFIND/Collection-9 HTTP/1.1",
                                            "POST /lvcgi/lv.py/PROPFIND/Collection-1 HTTP/1.1"}));
    }
}

TEST_F(HandlerHistoryTest, AnItemObjectIsNeverOpenedThroughTheHandler)
{
    size_t Sent = RequestLines().size();
    TestBstr Url(ServerUrl()), Name(u"Report.txt");
    // Both stay empty: the refusal must not depend on any property names or values.
    VARIANT Names, Values;
    VariantInit(&Names);
    VariantInit(&Values);
    IUnknown* Opened = NULL;
    LONG Status = 99;
    // The call itself ends with S_FALSE and the reason stands in the status, so a caller has to
    // look at both.
    EXPECT_EQ(Handler->OpenLVObject(Url, Name, Names, Values, 0, &Opened, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_MODNOTFOUND);
    EXPECT_EQ(Opened, nullptr);
    // Missing addresses, other flags and no place for the object give the same answer, so a caller
    // can count on the status even then.
    EXPECT_EQ(Handler->OpenLVObject(NULL, NULL, Names, Values, 0x7F, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_MODNOTFOUND);
    // Both refusals are made locally, without asking the server.
    EXPECT_EQ(RequestLines().size(), Sent);
}

}  // namespace
