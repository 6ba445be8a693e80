// The handler's posts and searches end to end: fields given as quoted lists
// or as byte arrays reach the server as one form field each, whatever they
// hold, and change the repository; mismatched arguments are refused; an XML
// body is posted at the depth its flags give, its reply kept in the out
// file; searches find the repository's objects, paged and sorted.
#include "handlertesting.h"

#include "gateway/base/lvostatus.h"
#include "searchtesting.h"
#include "uploadtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include "xml/tests/xmltest.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The BSTR is a fresh copy made by length, so a NUL inside the text would be kept. The caller owns
// the result and has to release it with VariantClear or by handing it to an LvVariant.
VARIANT TextVariant(const std::u16string& text)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    Out.bstrVal = SysAllocStringLen(text.data(), (UINT)text.size());
    return Out;
}

// Packs the string's bytes, NULs included, into a one-dimensional array with lower bound 0. As
// with TextVariant, the caller owns the array and frees it through VariantClear or an LvVariant.
VARIANT Bytes(const std::string& bytes)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_ARRAY | VT_UI1;
    Out.parray = SafeArrayCreateVector(VT_UI1, 0, (ULONG)bytes.size());
    void* Data = NULL;
    // Accessing the data locks the array. Without the matching unaccess below, a later
    // VariantClear could not destroy it.
    SafeArrayAccessData(Out.parray, &Data);
    memcpy(Data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(Out.parray);
    return Out;
}

class HandlerPostTest : public GatewayHandlerTest {};

// Both ways of giving fields run through the same steps: start the post, wait for its end, then
// look at the request line, the form body and the repository the server wrote.
TEST_F(HandlerPostTest, FieldsArriveWholeAndChangeTheRepository)
{
    ASSERT_EQ(Login(), 0);
    // The VARIANTs are raw and owned by the table, so each pass of the loop clears its own pair at
    // the end.
    struct Case {
        const char* What;
        VARIANT Names;
        VARIANT Values;
        const char* Kept;
    };
    // The explicit lengths are needed because a std::string built from a plain literal would stop
    // at the first NUL. "keywords" and "summary" with a NUL each make 9 + 8 = 17 bytes, "x=1&y"
    // and "plain" make 6 + 6 = 12.
    Case Cases[] = {
        {"quoted lists", TextVariant(u"\"keywords\",\"summary\""), TextVariant(u"\"a&b=c+d%\",\"first, second\""),
         "a&b=c+d%"},
        {"byte arrays", Bytes(std::string("keywords\0summary\0", 17)), Bytes(std::string("x=1&y\0plain\0", 12)),
         "x=1&y"},
    };
    for (Case& C : Cases) {
        // Status starts at 99 in these tests, so a 0 read afterwards must have been written by the
        // call itself.
        TestBstr Url(std::string("ApplyProps/File-20")), Token(AuthToken());
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiatePost(2, C.Names, C.Values, Url, Token, NULL, NULL, &Status), S_OK) << C.What;
        ASSERT_EQ(Status, 0) << C.What;
        // The status above tells that the post was started; how it ended comes from Await().
        EXPECT_EQ(Await(), 0) << C.What;
        std::vector<std::string> Lines = RequestLines();
        ASSERT_FALSE(Lines.empty());
        // rfind with position 0 matches at the very start or not at all, which makes it a test for
        // a prefix.
        EXPECT_EQ(Lines.back().rfind("POST /lvcgi/lv.py/ApplyProps/File-20 ", 0), 0u) << Lines.back();
        // Two fields, split where the form splits them.
        std::string Body = LastBody();
        // The values themselves hold separators, so these counts show whether they were escaped.
        // Sent raw, "keywords=a&b=c+d%&summary=..." would have two "&" and three "=" instead of
        // one and two.
        EXPECT_EQ(std::count(Body.begin(), Body.end(), '&'), 1) << Body;
        EXPECT_EQ(std::count(Body.begin(), Body.end(), '='), 2) << Body;
        std::string Repository = RepositoryText();
        // Finding the value in its plain spelling shows that the escaping was undone on the
        // server's side and nothing was cut off at "&" or "=".
        EXPECT_NE(Repository.find(C.Kept), std::string::npos) << C.What;
        VariantClear(&C.Names);
        VariantClear(&C.Values);
    }
}

// A refusal has three signs here: S_FALSE as the result, LVOSTR_E_BADPARAM as the status, and no
// new request at the server.
TEST_F(HandlerPostTest, MismatchedArgumentsAreRefused)
{
    ASSERT_EQ(Login(), 0);
    struct Case {
        const char* What;
        LONG Count;
        VARIANT Names;
        VARIANT Values;
    };
    // In the last case the names are "a", NUL, "b": the second entry lacks its closing NUL, so it
    // does not count as one of the two promised. The values are complete; "\000" is spelled with
    // three octal digits because "\02" would be read as a single character.
    Case Cases[] = {
        {"a count that is not the lists'", 3, TextVariant(u"\"a\",\"b\""), TextVariant(u"\"1\",\"2\"")},
        {"a byte array beside a text", 1, Bytes(std::string("a\0", 2)), TextVariant(u"\"1\"")},
        {"a byte array short of entries", 2, Bytes(std::string("a\0b", 3)), Bytes(std::string("1\0002\0", 4))},
    };
    // Taken after the login, whose own requests would otherwise spoil the comparison at the end.
    size_t Before = RequestLines().size();
    for (Case& C : Cases) {
        TestBstr Url(std::string("ApplyProps/File-20")), Token(AuthToken());
        LONG Status = 99;
        EXPECT_EQ(Handler->InitiatePost(C.Count, C.Names, C.Values, Url, Token, NULL, NULL, &Status), S_FALSE)
            << C.What;
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM) << C.What;
        VariantClear(&C.Names);
        VariantClear(&C.Values);
    }
    EXPECT_EQ(RequestLines().size(), Before);
}

// With a count of 1, the names argument carries the XML body and the values argument an integer of
// flags rather than a list.
TEST_F(HandlerPostTest, AnXmlBodyIsPostedAtTheDepthOfItsFlagsAndItsReplyKeptInTheOutFile)
{
    ASSERT_EQ(Login(), 0);
    const std::u16string Body = u"<?xml version=\"1.0\"?><propfind><prop><displayname/></prop></propfind>";
    struct Case {
        LONG Flags;
        VARTYPE Type;
        const char* Depth;
        const char* Shown;    // the displayname the reply holds
    };
    // Depth 0 asks for the collection alone, so its own title is expected; depth 1 adds its
    // members, so the title of a member is. 0x10002 does not fit in a SHORT and has to travel as
    // VT_I4, and it still gives depth 1 like plain 2.
    const Case Cases[] = {
        {1, VT_I4, "0", "Harbour bridge"},
        {2, VT_I2, "1", "Plan.txt"},
        {0x10002, VT_I4, "1", "Budget.csv"},
    };
    for (const Case& C : Cases) {
        LvVariant Text;
        VARIANT Flags;
        Text.Value = TextVariant(Body);
        VariantInit(&Flags);
        Flags.vt = C.Type;
        // The union member written has to be the one that vt announces, so that both integer
        // widths are really put to the handler.
        if (C.Type == VT_I4)
            Flags.lVal = C.Flags;
        else
            Flags.iVal = (SHORT)C.Flags;
        TestBstr Url(std::string("PROPFIND/Collection-11")), Token(AuthToken()), Out(std::u16string(u"C:\\reply.xml"));
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiatePost(1, Text.Value, Flags, Url, Token, NULL, Out, &Status), S_OK) << C.Flags;
        ASSERT_EQ(Status, 0);
        EXPECT_EQ(Await(), 0) << C.Flags;
        // The text is released once the post has ended. Flags holds a plain integer and needs no
        // clearing.
        Text.Reset();
        EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/Collection-11 HTTP/1.1");
        std::string Sent = Requests().back();
        // The line ends on both sides make this match a whole header line, so "Depth: 1" cannot be
        // found inside "Depth: 10".
        EXPECT_NE(Sent.find(std::string("\r\nDepth: ") + C.Depth + "\r\n"), std::string::npos) << Sent;
        EXPECT_EQ(LastBody().rfind("<?xml version=\"1.0\"?><propfind><prop><displayname/></prop></propfind>", 0), 0u);
        // The reply is read from the file named in the call, which shows that the out argument
        // alone is enough to have it kept.
        std::string Reply = ReadLocal(u"C:\\reply.xml");
        EXPECT_NE(Reply.find("<multistatus>"), std::string::npos) << Reply;
        EXPECT_NE(Reply.find(std::string("<![CDATA[") + C.Shown + "]]>"), std::string::npos) << Reply;
    }
}

// The accented letter U+00E9 has to arrive as the two bytes C3 A9, while a body of plain ASCII
// letters keeps the same bytes in UTF-8 and must come through unchanged.
TEST_F(HandlerPostTest, AnXmlBodyAskedToBeConvertedGoesOutAsUtf8)
{
    ASSERT_EQ(Login(), 0);
    struct Case {
        std::u16string Body;
        std::string Sent;
    };
    const Case Cases[] = {
        {u"<propfind><prop><caf\u00e9/></prop></propfind>",
         "<propfind><prop><caf\xC3\xA9/></prop></propfind>"},
        {u"<propfind><prop><cafe/></prop></propfind>", "<propfind><prop><cafe/></prop></propfind>"},
    };
    for (const Case& C : Cases) {
        LvVariant Text;
        VARIANT Flags;
        Text.Value = TextVariant(C.Body);
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        // This is the flag value 1 of the test above with 0x100000 added, the bit that sets this
        // request apart.
        Flags.lVal = 0x100001;
        TestBstr Url(std::string("PROPFIND/File-20")), Token(AuthToken());
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiatePost(1, Text.Value, Flags, Url, Token, NULL, NULL, &Status), S_OK);
        Text.Reset();
        // The outcome is left unchecked because the made-up element names matter only for the
        // bytes that are sent.
        Await();
        EXPECT_EQ(LastBody().rfind(C.Sent, 0), 0u) << LastBody();
    }
}

}  // namespace

namespace {

// The terms as the byte arrays of NUL-ended entries a caller hands in.
struct SearchTerms {
    // Both strings contain NULs, so they have to be passed on with their size, as Bytes does, and
    // not as C strings.
    std::string Names, Values;
    LONG Count = 0;
    // Adds one pair and returns the object, so that terms can be chained. Names, values and the
    // count grow together and stay in step: ("gwtitle", "Report") adds 8 bytes, 7 bytes and 1. An
    // empty value still adds its NUL and so remains an entry.
    SearchTerms& operator()(const std::string& name, const std::string& value)
    {
        Names += name + '\0';
        Values += value + '\0';
        Count++;
        return *this;
    }
};

// The searches against a repository of thirty reports, twenty-five in
// Collection-30 and five in its subfolder, with one more elsewhere.
class HandlerSearchTest : public GatewayHandlerTest {
protected:
    // Replaces the usual repository, so the handles and titles in the searches below belong to
    // this sample.
    std::string SeedFile() override { return PlvTest_SourceDir() + "/tests/server/samples/search.json"; }
    // The module reads its cache folder when it is loaded.
    void PrepareRoot() override
    {
        // Folder and registry value have to name the same path. The search without a list file at
        // the end of these tests expects its result there.
        CreateDirectoryW(u"C:\\cache", NULL);
        LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    }
    // Faults holds switches for the next request of a command.
    std::vector<std::string> ServerOptions() override
    {
        // The file is created empty before the server starts, and its path is kept so that
        // FailNext can add to it later.
        Faults = Root() + "/faults";
        std::ofstream(Faults.c_str()).close();
        return {"--fault-queue", Faults};
    }
    // The query facility's hits go to the enumeration double.
    std::vector<std::string> MoreModules() override { return {"PlvEnumDisp.dll"}; }

    // The hit records of a list file, one line each, without the server
    // record that leads them.
    std::string Hits(const WCHAR* file)
    {
        std::string List = ReadLocal(file);
        std::string Lines = Xml_DumpList((const BYTE*)List.data(), (DWORD)List.size());
        // The first line is the server record and everything after it is hits. A list of "server",
        // "A", "B" comes back as "A" and "B", each with its line end.
        size_t First = Lines.find('\n');
        EXPECT_NE(First, std::string::npos) << Lines;
        // The case without a line end needs its own branch: npos + 1 wraps to 0, and substr would
        // hand back the server record as if it were a hit.
        return First == std::string::npos ? "" : Lines.substr(First + 1);
    }
    // The repository's objects below the folder whose title holds the
    // word, in repository order or by title and then newest first, as the
    // record dumper writes them (sizes only where the selection asks for
    // the documents' properties); skip and count cut out a page.
    std::string Expected(const std::string& folder, const std::string& word, bool sorted, int skip, int count,
                         bool sizes)
    {
        // Works the answer out from the repository's JSON, apart from the code under test. The
        // walk goes depth first and leaves out the folder itself. Python's sort is stable, so
        // sorting by date first and by title second leaves equal titles newest first. The
        // preferred version counts from 1. Of thirty matches, skip 20 and count 20 cut [20:40],
        // which is the last ten.
        std::string Script =
            "import json,sys\n"
            "d=json.load(open(sys.argv[1]+'/repository.json'))\n"
            "items={i['handle']:i for i in d['items']}\n"
            "def walk(h):\n"
            "  for c in items[h].get('children',[]):\n"
            "    yield items[c]\n"
            "    yield from walk(c)\n"
            "found=[i for i in walk(sys.argv[2]) if sys.argv[3].lower() in i['name'].lower()]\n"
            "if sys.argv[4]=='1':\n"
            "  found.sort(key=lambda i:i['created'],reverse=True)\n"
            "  found.sort(key=lambda i:i['name'].lower())\n"
            "skip=int(sys.argv[5]);found=found[skip:skip+int(sys.argv[6])]\n"
            "for i in found:\n"
            "  v=i['versions'][i['preferred']-1] if i.get('versions') else {'size':0}\n"
            "  size=v['size'] if sys.argv[7]=='1' else 0\n"
            "  print('%s|%s|%s|%s|%s'%(i['handle'],i['name'],size,i['created'],i['parent']))\n";
        int Status = -1;
        // With "-c" Python puts its own "-c" in sys.argv[0], so the repository folder is argv[1]
        // and the size switch argv[7].
        std::string Out = PlvTest_RunProgram({"/usr/bin/python3", "-c", Script, Root() + "/repository", folder, word,
                                              sorted ? "1" : "0", std::to_string(skip), std::to_string(count),
                                              sizes ? "1" : "0"},
                                             &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }
    LvComPtr<IGatewaySettings> Settings()
    {
        LvComPtr<IGatewaySettings> Out;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(Handler->get_GatewaySettings(Out.Put()), S_OK);
        return Out;
    }
    // Joins without adding a separator, so the server's address has to bring its own.
    std::string ScopeOf(const std::string& folder) { return ServerUrl() + folder; }
    void FailNext(const std::string& command, const std::string& switches)
    {
        // Appends one line such as "Search empty=1". The temporary stream is closed at the end of
        // the statement, so the line is in the file before the next request goes out.
        std::ofstream(Faults.c_str(), std::ios::app) << command << " " << switches << "\n";
    }
    // The search of the first twenty reports by the terms; the status.
    LONG SearchReports(const WCHAR* file)
    {
        // Shared by the XML and the form search, so both are asked for exactly the same thing:
        // hits 0 to 19, by title and then by date, descending for the date alone.
        SearchTerms Terms;
        Terms("scope", ScopeOf("Collection-30"))("gwtitle", "Report")("page", "0:20")(
            "sort_by", "title,creationdate:descending");
        LvVariant Names, Values;
        Names.Value = Bytes(Terms.Names);
        Values.Value = Bytes(Terms.Values);
        LONG Status = 99;
        HRESULT Started = Handler->InitiateSearch(Terms.Count, Names.Value, Values.Value, NULL, NULL, NULL,
                                                  TestBstr(file), &Status);
        // The arrays are released while the search may still be running, so InitiateSearch must be
        // done with them when it returns.
        Names.Reset();
        Values.Reset();
        // A search that was not started has nothing to wait for; its status already tells why.
        return Started == S_OK ? Await() : Status;
    }

    // Path of the fault file, set by ServerOptions, which therefore has to run before FailNext.
    std::string Faults;

    // A search request by ProgID, its conditions one group of terms
    // (name, operator, value) of the given conjunction.
    LvComPtr<ISearchRequest> NewSearch(const std::vector<std::array<const char16_t*, 3>>& terms,
                                       const char16_t* conjunct)
    {
        LvComPtr<ISearchRequest> Search;
        EXPECT_EQ(CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest,
                                   Search.PutVoid()),
                  S_OK);
        // Collections and groups are handed out as IDispatch, so each one is queried for its own
        // interface before it can be used.
        LvComPtr<IDispatch> Collection;
        LvComPtr<ISearchTermsCollection> Groups;
        Search->get_SearchTermsCollection(Collection.Put());
        Collection->QueryInterface(IID_ISearchTermsCollection, Groups.PutVoid());
        // An empty variant: the group is added without an identifier.
        VARIANT NoId;
        VariantInit(&NoId);
        LvComPtr<IDispatch> Group;
        LvComPtr<ISearchTerms> Terms;
        Groups->Add(NoId, Group.Put());
        Group->QueryInterface(IID_ISearchTerms, Terms.PutVoid());
        Terms->put_Conjunct(TestBstr(std::u16string(conjunct)));
        // An empty list leaves a group without terms. Some tests want just that, either to carry
        // paging and sorting alone or to be refused.
        for (const auto& Term : terms) {
            LvVariant Name, Operator, Value;
            Name.Value = TextVariant(Term[0]);
            Operator.Value = TextVariant(Term[1]);
            Value.Value = TextVariant(Term[2]);
            LvComPtr<IDispatch> Added;
            EXPECT_EQ(Terms->Add(Name.Value, Operator.Value, Value.Value, Added.Put()), S_OK);
            Added.Reset();
        }
        // The inner objects are let go from the innermost outwards, and the search request alone
        // is returned.
        Terms.Reset();
        Group.Reset();
        Groups.Reset();
        Collection.Reset();
        return Search;
    }
    // The hits of the handler's last reply, parsed into the list file.
    std::string ParsedHits(const WCHAR* file)
    {
        // Goes from the handler to its response and on to the content data, which does the
        // parsing. The file name is not passed along: it has to be the one set before with
        // put_ItemDescriptorArrayFile, or Hits reads the wrong list.
        LvComPtr<IServerResponse> Response;
        LvComPtr<IDispatch> Dispatch;
        LvComPtr<IContentData> Content;
        EXPECT_EQ(Handler->get_ServerResponse(Response.Put()), S_OK);
        Response->get_ContentData(Dispatch.Put());
        Dispatch->QueryInterface(IID_IContentData, Content.PutVoid());
        LONG Status = 99;
        EXPECT_EQ(Content->ParseQueryResults(&Status), S_OK);
        EXPECT_EQ(Status, 0);
        Content.Reset();
        Dispatch.Reset();
        Response.Reset();
        return Hits(file);
    }
};


TEST_F(HandlerSearchTest, InitiateSearchFindsTitlesAndTermsInPagesSortedByTwoKeys)
{
    ASSERT_EQ(Login(), 0);
    std::string Scope = ScopeOf("Collection-30");
    struct Case {
        const char* What;
        SearchTerms Terms;
        int Skip, Count;
    };
    // "20:20" asks for twenty hits from offset 20, of which ten are left. A bare "10" is expected
    // to start at offset 10 with ten hits, hence skip 10 and count 10 in the last case.
    Case Cases[] = {
        {"the first page of twenty",
         SearchTerms()("scope", Scope)("gwtitle", "Report")("page", "0:20")("sort_by", "title,creationdate:descending"),
         0, 20},
        {"the second page holds the last ten",
         SearchTerms()("scope", Scope)("gwtitle", "Report")("page", "20:20")("sort_by", "title,creationdate:descending"),
         20, 20},
        {"a free term on the title, one page of ten",
         SearchTerms()("scope", Scope)("sort_by", "Object.title,Object.creationdate:descending")("page", "10")(
             "prop", "displayname")("op", "contains")("literal", "report"),
         10, 10},
    };
    for (const Case& C : Cases) {
        LvVariant Names, Values;
        Names.Value = Bytes(C.Terms.Names);
        Values.Value = Bytes(C.Terms.Values);
        TestBstr File(u"C:\\hits.lst");
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiateSearch(C.Terms.Count, Names.Value, Values.Value, NULL, NULL, NULL, File, &Status),
                  S_OK)
            << C.What;
        ASSERT_EQ(Await(), 0) << C.What;
        EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/Search HTTP/1.1") << C.What;
        // The titles are compared without regard to case, so "report" serves for both spellings.
        // Sizes are expected as 0 in the lists of this search.
        std::string Expect = Expected("Collection-30", "report", true, C.Skip, C.Count, false);
        EXPECT_EQ(Hits(u"C:\\hits.lst"), Expect) << C.What;
    }
}

}  // namespace

namespace {

TEST_F(HandlerSearchTest, TheQueryTakesTitleAndScopeFromItsFlagsAndPagingAndSortFromTheSettings)
{
    ASSERT_EQ(Login(), 0);
    // Together these bits are expected to give the three conditions checked below: the container
    // as scope, "File" as the entity type, and the title as a "contains" term.
    const LONG TitleInContainer = 0x10 | 0x1000000 | 0x8000000 | 0x40000000;
    // Container and list file are properties of the handler that Search reads, so they have to be
    // set before it is called.
    Handler->put_LVContainerHandle(TestBstr(u"Collection-30"));
    Handler->put_LVItemListFile(TestBstr(u"C:\\query.lst"));
    TestBstr Title(u"Report");
    LONG Status = 99;

    // Without a search request the settings give the maximum hit count.
    Handler->put_LVMaxItems(5);
    // No Await() follows: Search has finished, list file included, when it returns.
    EXPECT_EQ(Handler->Search(TitleInContainer, Title, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Hits(u"C:\\query.lst"), Expected("Collection-30", "report", false, 0, 5, true));
    std::string Body = LastBody();
    int Lint = -1;
    // The XPath expressions pick a literal by the property beside it, so the order of the
    // conditions in the query does not matter.
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "string(//scope/href)", &Lint), ScopeOf("Collection-30"));
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "string(//eq[prop/entitytype]/literal)", &Lint), "File");
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "string(//contains[prop/displayname]/literal)", &Lint), "Report");

    // An attached search request pages and sorts: all thirty, then the
    // page from the twentieth on.
    LvComPtr<ISearchRequest> Request = NewSearch({}, u"or");
    // Keys and orders are matched by position. The empty entry before the comma in ",descending"
    // leaves the title ascending and turns the date alone round.
    Request->put_SortKey(TestBstr(u"title,creationdate"));
    Request->put_SortOrder(TestBstr(u",descending"));
    // The local variable hides the method of the same name, so the call needs "this->".
    LvComPtr<IGatewaySettings> Settings = this->Settings();
    VARIANT Attached;
    VariantInit(&Attached);
    Attached.vt = VT_DISPATCH;
    // The variant borrows the pointer without adding a reference, and so it is not cleared;
    // Request keeps the object alive.
    Attached.pdispVal = Request.Get();
    EXPECT_EQ(Settings->Load(Attached), S_OK);
    EXPECT_EQ(Handler->Search(TitleInContainer, Title, &Status), S_OK);
    // All thirty are expected although LVMaxItems is still 5: the attached request takes the place
    // of that limit.
    EXPECT_EQ(Hits(u"C:\\query.lst"), Expected("Collection-30", "report", true, 0, 30, true));
    // Changed after Load and not loaded again, so the settings must refer to this same object and
    // not to a copy of its values.
    Request->put_PageOffset(20);
    Request->put_PageSize(20);
    EXPECT_EQ(Handler->Search(TitleInContainer, Title, &Status), S_OK);
    EXPECT_EQ(Hits(u"C:\\query.lst"), Expected("Collection-30", "report", true, 20, 20, true));
}

TEST_F(HandlerSearchTest, TheQueryReadsKeyedLinesDatesAndCustomConditions)
{
    ASSERT_EQ(Login(), 0);
    Handler->put_LVItemListFile(TestBstr(u"C:\\query.lst"));
    Handler->put_LVMaxItems(50);
    LONG Status = 99;
    // Keyed lines: the title from its line, the operator from its own.
    TestBstr Lines(u"AS_TITLE=report a\r\nOP_OVERRIDE=eq\r\nAS_KEYWORD=harbour");
    // 0x2 goes with text made of KEY=value lines. The operator line holds for the whole query:
    // title and keyword both have to become "eq", and no "contains" may be left.
    EXPECT_EQ(Handler->Search(0x2 | 0x10 | 0x100 | 0x40000000, Lines, &Status), S_OK);
    std::string Body = LastBody();
    int Lint = -1;
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "string(//eq[prop/displayname]/literal)", &Lint), "report a");
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "string(//eq[prop/keywords]/literal)", &Lint), "harbour");
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "count(//contains)", &Lint), "0");
    // Keyed lines without an operator line keep "contains".
    TestBstr NoOperator(u"AS_TITLE=Report card");
    EXPECT_EQ(Handler->Search(0x2 | 0x10, NoOperator, &Status), S_OK);
    EXPECT_EQ(PlvTest_XmlLint(Root(), LastBody(), "string(//contains[prop/displayname]/literal)", &Lint),
              "Report card");
    // No container is given here, so the hits are looked for in everything below Collection-1.
    EXPECT_EQ(Hits(u"C:\\query.lst"), Expected("Collection-1", "report card", false, 0, 50, false));

    // A "to" date at midnight searches to the end of that day.
    Handler->put_LVCreatedTimeFrom(43840.0);    // 2020-01-10
    // Dates count days from 1899-12-30, so a whole number is midnight. Taken literally, 43844.0
    // would leave out everything made during the 14th; the limit is therefore expected at
    // 23:59:59, while the "from" date stays at 00:00:00.
    Handler->put_LVCreatedTimeTo(43844.0);      // 2020-01-14
    EXPECT_EQ(Handler->Search(0x1000 | 0x40000000, TestBstr(u""), &Status), S_OK);
    Body = LastBody();
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "string(//lte[prop/creationdate]/literal)", &Lint),
              "2020-01-14T23:59:59Z");
    EXPECT_EQ(PlvTest_XmlLint(Root(), Body, "string(//gte[prop/creationdate]/literal)", &Lint),
              "2020-01-10T00:00:00Z");

    // Custom conditions as a quoted list; a malformed one sends nothing.
    EXPECT_EQ(Handler->Search(0x8 | 0x40000000, TestBstr(u"\"keywords=harbour\",\"displayname=Report A\""), &Status),
              S_OK);
    // Conditions written with "=" still go out as "contains", one for each entry of the list.
    EXPECT_EQ(PlvTest_XmlLint(Root(), LastBody(), "count(//contains)", &Lint), "2");
    size_t Sent = RequestLines().size();
    // The entry has no "=" to split a name from a value, so the search is refused before a request
    // is made.
    EXPECT_EQ(Handler->Search(0x8, TestBstr(u"\"no condition\""), &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_PARSEDATA);
    EXPECT_EQ(RequestLines().size(), Sent);
    // The handler is idle again.
    EXPECT_EQ(Handler->Search(0x10, TestBstr(u"Budget"), &Status), S_OK);
    EXPECT_EQ(Status, 0);
}

TEST_F(HandlerSearchTest, ASubmittedSearchRequestIsSentAsXmlOrToTheQueryFacility)
{
    ASSERT_EQ(Login(), 0);
    LvComPtr<IGatewaySettings> Settings = this->Settings();
    // Names the file that ParsedHits reads further down, so it has to be set before the reply is
    // parsed.
    Settings->put_ItemDescriptorArrayFile(TestBstr(u"C:\\submit.lst"));

    // XML: the scope below the base, a page and two sort keys.
    LvComPtr<ISearchRequest> Search = NewSearch({{u"displayname", u"contains", u"Report"}}, u"and");
    Search->put_Scope(TestBstr(u"Collection-30"));
    Search->put_SortKey(TestBstr(u"Object.title,Object.creationdate"));
    Search->put_SortOrder(TestBstr(u",descending"));
    Search->put_PageOffset(20);
    Search->put_PageSize(20);
    Settings->put_Asynchronous(1);
    LONG Status = 99;
    EXPECT_EQ(Handler->Submit(Search.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    LONG Asynchronous = 0;
    // Submit has to leave the setting at 1, even though the reply is read straight afterwards
    // without an Await().
    Settings->get_Asynchronous(&Asynchronous);
    EXPECT_EQ(Asynchronous, 1);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/Search HTTP/1.1");
    EXPECT_EQ(ParsedHits(u"C:\\submit.lst"), Expected("Collection-30", "report", true, 20, 20, true));
    Search.Reset();

    // The query facility: scope, depth and the term as a form, the reply
    // read as an enumeration: the query first, then the hits.
    Search = NewSearch({{u"keywords", u"contains", u"harbour"}, {u"creationdate", u"gte", u"2020-01-01"}}, u"and");
    // This switch alone sends the same kind of request to another address and as a form instead of
    // XML.
    Search->put_UseZTQ(1);
    Search->put_Scope(TestBstr(u"Collection-30"));
    Search->put_Depth(1);
    Settings->put_ItemDescriptorArrayFile(TestBstr(u"C:\\submit.lst"));
    EXPECT_EQ(Handler->Submit(Search.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvweb/ztqquery HTTP/1.1");
    // The "gte" term stays out; the content data ends the form with its
    // line ends.
    EXPECT_EQ(LastBody(), "scope=Collection-30&depth=1&keywords=harbour\r\n\r\n");
    std::string Lines = ParsedHits(u"C:\\submit.lst");
    std::istringstream Records(Lines);
    std::string Line, Found;
    std::getline(Records, Line);
    // Cuts a record at its second "|", so "handle|title|size|..." becomes "handle|title". The
    // first record stands for the query itself and carries the handle of the scope.
    EXPECT_EQ(Line.substr(0, Line.find('|', Line.find('|') + 1)), "Collection-30|ZTQ Query Scope") << Lines;
    while (std::getline(Records, Line))
        Found += Line.substr(0, Line.find('|', Line.find('|') + 1)) + "\n";
    int Python = -1;
    // Looks at the direct children alone, to match the depth of 1, and prints them in the form
    // that Found was put together in.
    std::string Script = "import json,sys\n"
                         "d=json.load(open(sys.argv[1]+'/repository.json'))\n"
                         "items={i['handle']:i for i in d['items']}\n"
                         "for c in items['Collection-30']['children']:\n"
                         "  if items[c]['properties'].get('keywords')=='harbour': print(c+'|'+items[c]['name'])\n";
    EXPECT_EQ(Found, PlvTest_RunProgram({"/usr/bin/python3", "-c", Script, Root() + "/repository"}, &Python, {}, -1,
                                        -1, true));
    Search.Reset();

    // A search request that cannot be built sends nothing.
    Search = NewSearch({}, u"and");
    // A scope is not enough to build a query: the request's one group has no terms.
    Search->put_Scope(TestBstr(u"Collection-30"));
    // A second handler takes the quiet settings, so those of the logged-in one stay as they were.
    // It is not logged in itself, which does not matter for a request refused before sending.
    LvComPtr<IGatewayHandler> Other;
    CLSID Class;
    ASSERT_EQ(CLSIDFromProgID(u"LVGateway.GatewayHandler", &Class), S_OK);
    ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IGatewayHandler, Other.PutVoid()), S_OK);
    LvComPtr<IGatewaySettings> Quiet;
    ASSERT_EQ(Other->get_GatewaySettings(Quiet.Put()), S_OK);
    Quiet->put_Silent(1);
    Quiet->put_NoErrorDialog(1);
    Quiet.Reset();
    size_t Sent = RequestLines().size();
    EXPECT_EQ(Other->Submit(Search.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_PARSEDATA);
    EXPECT_EQ(RequestLines().size(), Sent);
    Other.Reset();
    Search.Reset();
}

}  // namespace

namespace {

// A server before 2.0 is searched by the form.
class HandlerFormSearchTest : public HandlerSearchTest {
protected:
    // Extends the inherited options instead of replacing them, so the fault file is still set up.
    // The tests of the base fixture are not run again for this class, since TEST_F ties each test
    // to the fixture it names.
    std::vector<std::string> ServerOptions() override
    {
        std::vector<std::string> Options = HandlerSearchTest::ServerOptions();
        Options.insert(Options.end(), {"--switches", "version=1.5"});
        return Options;
    }
};

TEST_F(HandlerFormSearchTest, TheFormSearchPostsTheTermsToApplySearch)
{
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(SearchReports(u"C:\\hits.lst"), 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/ApplySearch HTTP/1.1");
    // One field a term, each value whole once decoded.
    int Status = -1;
    // strict_parsing makes Python fail on a malformed field, which shows up in Status. The rstrip
    // takes off the line ends that follow the form.
    std::string Fields = PlvTest_RunProgram(
        {"/usr/bin/python3", "-c",
         "import sys,urllib.parse\n"
         "for n,v in urllib.parse.parse_qsl(sys.argv[1].rstrip(),strict_parsing=True): print(n+'='+v)\n",
         LastBody()},
        &Status, {}, -1, -1, true);
    EXPECT_EQ(Status, 0) << Fields;
    EXPECT_EQ(Fields, "scope=" + ScopeOf("Collection-30") +
                          "\ngwtitle=Report\npage=0:20\nsort_by=title,creationdate:descending\n");
    // The list made from the form's reply is expected to hold the sizes, unlike the one from the
    // XML search for the same terms.
    EXPECT_EQ(Hits(u"C:\\hits.lst"), Expected("Collection-30", "report", true, 0, 20, true));
}

TEST_F(HandlerSearchTest, AReplyTheHitListReaderRefusesFailsTheSearch)
{
    ASSERT_EQ(Login(), 0);
    // The fault holds for one request, which is why the same search can succeed further down.
    FailNext("Search", "empty=1");
    EXPECT_NE(SearchReports(u"C:\\hits.lst"), 0);
    LONG Error = 0;
    EXPECT_EQ(Handler->GetLastError(&Error), S_OK);
    EXPECT_EQ(Error, 20013);
    // The next search is answered again.
    EXPECT_EQ(SearchReports(u"C:\\hits.lst"), 0);
    EXPECT_EQ(Hits(u"C:\\hits.lst"), Expected("Collection-30", "report", true, 0, 20, false));
}

}  // namespace

namespace {

TEST_F(HandlerSearchTest, InitiateSearchTakesOnlyByteArraysOfItsCount)
{
    ASSERT_EQ(Login(), 0);
    struct Case {
        const char* What;
        LONG Count;
        VARIANT Names;
        VARIANT Values;
    };
    // Quoted lists, which InitiatePost accepts, are refused here even when their count is right.
    // In the last case the names hold two entries, 8 + 9 = 17 bytes, but the values just one.
    Case Cases[] = {
        {"quoted lists", 1, TextVariant(u"\"gwtitle\""), TextVariant(u"\"Report\"")},
        {"a byte array beside a text", 1, Bytes(std::string("gwtitle\0", 8)), TextVariant(u"\"Report\"")},
        {"a byte array short of entries", 2, Bytes(std::string("gwtitle\0max_hits\0", 17)),
         Bytes(std::string("Report\0", 7))},
    };
    size_t Before = RequestLines().size();
    for (Case& C : Cases) {
        LONG Status = 99;
        EXPECT_EQ(Handler->InitiateSearch(C.Count, C.Names, C.Values, NULL, NULL, NULL, TestBstr(u"C:\\hits.lst"),
                                          &Status),
                  S_FALSE)
            << C.What;
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM) << C.What;
        VariantClear(&C.Names);
        VariantClear(&C.Values);
    }
    EXPECT_EQ(RequestLines().size(), Before);
}

}  // namespace

namespace {

TEST_F(HandlerSearchTest, WithoutAListFileTheQueryGoesToTheCacheFolderUnderTheThreadId)
{
    ASSERT_EQ(Login(), 0);
    Handler->put_LVMaxItems(5);
    LONG Status = 99;
    EXPECT_EQ(Handler->Search(0x10, TestBstr(u"Report card"), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    char Name[64];
    // The thread id is written as eight upper-case hex digits: 0x1A2C would give
    // "[00001A2C]LvxQry.lst". It has to be the id of the thread that called Search, which is this
    // one.
    snprintf(Name, sizeof Name, "C:\\cache\\[%08X]LvxQry.lst", (unsigned)GetCurrentThreadId());
    LvBstr Made;
    // The property was not set beforehand, so the name read back is the one Search chose.
    ASSERT_EQ(Handler->get_LVItemListFile(Made.Put()), S_OK);
    // A BSTR may be NULL for an empty string, and a std::u16string must not be built from a null
    // pointer.
    std::u16string File(Made.Get() != NULL ? Made.Get() : u"");
    EXPECT_EQ(File, std::u16string(Name, Name + strlen(Name)));
    EXPECT_EQ(Hits(File.c_str()), Expected("Collection-1", "report card", false, 0, 5, false));
}

}  // namespace
