// The content data object: bodies put as text, file, stream, DOM document
// and appended data with the XML declaration and property-find documents;
// the reply parsers on the thread's XML filter with replies of the emulated
// server (a listing, a property reply, a lock) and the replies each parser
// refuses; Verify's status rules; the clean text of a reply; item lists,
// verified items, records and trees as objects of the item library's double.
#include "gateway/content/contentobject.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/content/itemproperties.h"
#include "gateway/base/propertyids.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxcollect.h"
#include "support/variantholder.h"

#include "xml/tests/xmltest.h"

#include <fstream>
#include <sstream>

namespace {

// An optional argument left out of an Automation call arrives as a VT_ERROR variant, so the tests
// pass this wherever a caller would omit a parameter. It owns nothing, so copies can be passed on
// freely and need no VariantClear.
VARIANT Missing()
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_ERROR;
    return Out;
}

// A number as VT_I4, used for handles, item types and indexes. Verify also takes a handle as text,
// which names class and number together: Long(5) with Long(3) means handle 5 of type 3, while
// "Collection-8" alone gives handle 8 of type 2.
VARIANT Long(LONG Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_I4;
    Out.lVal = Value;
    return Out;
}

// Variants of texts, freed with the holder.
struct Texts {
    // The variants handed out share their strings with the ones kept here, so the holder has to
    // outlive each use of them. A caller that cleared its copy would free the string a second time
    // when the holder goes.
    ~Texts()
    {
        for (VARIANT& Value : Values)
            VariantClear(&Value);
    }
    // The kept variant and the returned one carry the same BSTR. Growing the vector moves the
    // VARIANT structures but not the strings, so texts returned earlier stay valid after further
    // calls.
    VARIANT operator()(const WCHAR* Text)
    {
        VARIANT Out;
        VariantInit(&Out);
        Out.vt = VT_BSTR;
        Out.bstrVal = SysAllocString(Text);
        Values.push_back(Out);
        return Out;
    }
    std::vector<VARIANT> Values;
};

// Gives each test a fresh content object with a descriptor array attached, on a thread attached to
// the gateway module. Tests land a reply or put a body, call the method under test, then read the
// results through the interface or straight from the public fields of Content and Array.
class ContentDataTest : public XmlTest {
protected:
    void SetUp() override
    {
        XmlTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvHtmlFilter.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_EQ(GatewayApp.InitModule(GetModuleHandleW(NULL)), 1);
        // The thread is attached before the first content object exists, because the reply parsers
        // work on the XML filter that belongs to the thread.
        ASSERT_NE(GatewayApp.AttachThread(NULL), nullptr);
        Content = LvComPtr_Make<CContentData>();
        Array = LvComPtr_Make<CItemDescriptorArray>();
        Content->AttachItemDescriptorArray(static_cast<IItemDescriptorArray*>(Array.Get()));
    }
    void TearDown() override
    {
        // Undoes SetUp backwards: both objects are released while the thread is still attached,
        // and the base class comes last because the test root belongs to it.
        Array.Reset();
        Content.Reset();
        GatewayApp.DetachThread(NULL);
        XmlTest::TearDown();
    }

    // A reply landed: its status line and header lines, then its body.
    void Land(const std::string& HeaderText, const std::string& Body)
    {
        // Stands in for the HTTP client by filling header and body directly. EnsureHeaderBuffer
        // hands out the current buffer, so a test that lands a second reply on the same object
        // calls FreeBuffers first to keep the old header lines out of the new one.
        CHttpMessageHeaderBuffer* Header = Content->EnsureHeaderBuffer(FALSE);
        size_t At = 0;
        while (At < HeaderText.size()) {
            // Each line, the last included, must end in CRLF, since End + 2 is the next start only
            // when a CRLF was found. "HTTP/1.1 204 No Content\r\n" gives End 23 and At 25, which
            // is the text's size, and the loop stops.
            size_t End = HeaderText.find("\r\n", At);
            std::string Line = HeaderText.substr(At, End - At);
            ASSERT_EQ(Header->AppendLine(Line.data(), (DWORD)Line.size(), FALSE), S_OK);
            At = End + 2;
        }
        // Parsed once all lines are in. The status and content type that Verify and the parsers
        // judge a reply by come from these lines.
        Header->Parse();
        Content->Medium = STGMEDIUM_STREAM;
        CHttpContentData* Store = Content->EnsureBody(FALSE);
        ASSERT_NE(Store, nullptr);
        // An empty body is still a body: the store has been made by now and merely stays at length
        // zero. The cases of Verify with a body length of 0 rest on this.
        if (!Body.empty()) {
            ASSERT_EQ(Store->Write(Body.data(), (DWORD)Body.size()), S_OK);
        }
    }
    std::string BodyBytes()
    {
        // Reads the body the way a caller would. get_Stream rewinds the stream, so repeated calls
        // give the whole body each time, wherever writing or an earlier read had stopped.
        LvVariant Stream;
        EXPECT_EQ(Content->get_Stream(Stream.Get()), S_OK);
        std::string Bytes;
        if (Stream.Value.vt == VT_UNKNOWN)
            Stream_ReadAll((IStream*)Stream.Value.punkVal, Bytes, 1 << 20);
        Stream.Reset();
        return Bytes;
    }

    // The PROPFIND Depth 1 reply of a folder of the demo repository below
    // its root (and the lines its records dump as).
    std::string DemoListing(PlvEmulatedServer& Server, std::string* Folder, std::string* Expected)
    {
        // The listing and its expected dump come from two independent sides: the server answers
        // over HTTP, while the peer's "expect" works out the records from the repository itself.
        // The caller owns the server and keeps it in scope; the reply's bytes are returned and the
        // other two results go through the pointers.
        std::string Repository = Root() + "/repository";
        EXPECT_TRUE(Server.Start(Root(), {"--guest", "--repository", Repository, "--seed",
                                          PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
        std::istringstream Folders(Peer({"folders", Repository}));
        // Takes the first folder that is not the root, Collection-1. When the peer's lines run
        // out, the last getline leaves Folder empty, and the expectation below reports that.
        while (std::getline(Folders, *Folder) && *Folder == "Collection-1")
            ;
        EXPECT_FALSE(Folder->empty());
        std::string Reply = Root() + "/listing.xml";
        Peer({"fetch", std::to_string(Server.Port()), *Folder, Reply});
        *Expected = Peer({"expect", Repository, *Folder});
        return PlvTest_ReadFile(Reply);
    }
    void LandListing(const std::string& Bytes)
    {
        // Content-Length is computed from the bytes at hand, so the reply counts as complete. The
        // clean text test shows that an XML reply shorter than announced is treated differently.
        Land("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                 std::to_string(Bytes.size()) + "\r\n",
             Bytes);
    }
    static void RegisterItemLibrary()
    {
        // Not part of SetUp, because two tests first check what happens while the item library is
        // unregistered. A failed ASSERT here leaves only this function, and the calling test goes
        // on.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "GatewayItems.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    static LONG LongOf(IDispatch* Object, const WCHAR* Name)
    {
        // Reads a property by name through the item library's call helper. The value is expected
        // to be VT_I4, which owns nothing, so it is not cleared.
        VARIANT Value;
        EXPECT_EQ(ItemLibrary_Call(Object, Name, DISPATCH_PROPERTYGET, {}, &Value), S_OK);
        EXPECT_EQ(Value.vt, VT_I4);
        return Value.lVal;
    }

    // The object under test. Its Header, Body, Medium, Verified, Properties and ListMode fields
    // are used directly where the interface offers no view of them or a state has to be forced.
    LvComPtr<CContentData> Content;
    // Receives the list, the parsed result and the counts of the reply parsers. ParseDirectory and
    // ParseQueryResults answer E_UNEXPECTED on a content object that has no such array attached.
    LvComPtr<CItemDescriptorArray> Array;
};

TEST_F(ContentDataTest, TextBodiesEndInABlankLineUnlessTheyEndALine)
{
    const struct {
        const WCHAR* Text;
        const char* Body;
    } Cases[] = {
        {u"", "\r\n\r\n"},
        {u"a=1\n", "a=1\n"},
        {u"a=1", "a=1\r\n\r\n"},
        {u"Gr\u00fc\u00df", "Gr\xc3\xbc\xc3\x9f\r\n\r\n"},
    };
    for (const auto& Case : Cases) {
        LvBstr Text(Case.Text);
        ASSERT_EQ(Content->put_Text(Text.Get()), S_OK);
        EXPECT_EQ(BodyBytes(), Case.Body);
        LONG Length = 0;
        ASSERT_EQ(Content->get_Length(&Length), S_OK);
        EXPECT_EQ(Length, (LONG)strlen(Case.Body));
    }
    // Delta gives what came since the last read, then nothing.
    LvBstr Text(u"first\n");
    // A put replaces the body and starts Delta afresh: the four texts put by the loop were never
    // read through Delta, yet the next read gives only "first\n".
    ASSERT_EQ(Content->put_Text(Text.Get()), S_OK);
    LvVariant Delta;
    ASSERT_EQ(Content->get_Delta(Delta.Get()), S_OK);
    EXPECT_EQ(std::u16string(Delta.Value.bstrVal), u"first\n");
    Delta.Reset();
    Texts Values;
    ASSERT_EQ(Content->Add(Values(u"second")), S_OK);
    // Taking the body's stream, which rewinds it, does not move where Add
    // writes.
    LvVariant Rewound;
    ASSERT_EQ(Content->get_Stream(Rewound.Get()), S_OK);
    Rewound.Reset();
    ASSERT_EQ(Content->Add(Values(u"+")), S_OK);
    EXPECT_EQ(BodyBytes(), "first\nsecond+");
    // Delta keeps its own place, which neither get_Stream nor BodyBytes moves. The last Delta
    // ended after "first\n", so this one covers both pieces added since, joined as "second+". Add
    // puts no blank line after a text, unlike put_Text.
    ASSERT_EQ(Content->get_Delta(Delta.Get()), S_OK);
    EXPECT_EQ(std::u16string(Delta.Value.bstrVal), u"second+");
    Delta.Reset();
    EXPECT_EQ(Content->get_Delta(Delta.Get()), S_OK);
    EXPECT_EQ(std::u16string(Delta.Value.bstrVal), u"");
    Delta.Reset();
    // A stream body has no file.
    LvBstr Sentinel(u"x");
    // File starts out non-null so that the null afterwards proves get_File cleared its output on
    // failure. It only borrows the sentinel's string, which stays owned by Sentinel, so
    // overwriting the pointer loses nothing.
    BSTR File = Sentinel.Get();
    EXPECT_EQ(Content->get_File(&File), E_FAIL);
    EXPECT_EQ(File, nullptr);
    LVX_STGMEDIUM Medium = STGMEDIUM_UNKNOWN;
    ASSERT_EQ(Content->get_StorageMedium(&Medium), S_OK);
    EXPECT_EQ(Medium, STGMEDIUM_STREAM);
}

TEST_F(ContentDataTest, FileAndStreamBodies)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data", NULL));
    {
        // The inner block closes the stream, which flushes the ten bytes to disk before put_File
        // and get_Length look at the file. Drive C: of the Windows paths is the directory C below
        // the test root.
        std::ofstream Out(Root() + "/C/data/ten.txt", std::ios::binary);
        Out << "0123456789";
    }
    LvBstr Path(u"C:\\data\\ten.txt");
    ASSERT_EQ(Content->put_File(Path.Get()), S_OK);
    LONG Length = 0;
    ASSERT_EQ(Content->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 10);
    LvBstr File;
    ASSERT_EQ(Content->get_File(File.Put()), S_OK);
    EXPECT_EQ(std::u16string(File.Get()), u"C:\\data\\ten.txt");
    // A body of 3 GB reports the largest length there is.
    static_cast<CHttpContentDataFile*>(Content->Body)->SetLength(3ull << 30);
    // 3 << 30 is 3221225472, beyond the 2147483647 a LONG can hold. The length is capped there; a
    // plain conversion to 32 bits would come out as -1073741824.
    ASSERT_EQ(Content->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 2147483647);
    VARIANT Stream;
    // A file body has no stream to hand out, just as a stream body has no file in the test before.
    // Callers have to ask for the form that fits the body's medium.
    EXPECT_EQ(Content->get_Stream(&Stream), E_FAIL);
    // The caller's stream becomes the body.
    LvComPtr<IStream> Given;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Given.Put()), S_OK);
    ULONG Written = 0;
    // Writing leaves the stream's position at 4, its end. The body must still read as "<a/>"
    // below, and the later Add must still copy all four bytes.
    Given->Write("<a/>", 4, &Written);
    VARIANT Wrapped;
    VariantInit(&Wrapped);
    Wrapped.vt = VT_UNKNOWN;
    // Borrows the pointer without AddRef. Wrapped is therefore never cleared, and it is not used
    // any more once Given has been released.
    Wrapped.punkVal = Given.Get();
    ASSERT_EQ(Content->put_Stream(Wrapped), S_OK);
    EXPECT_EQ(BodyBytes(), "<a/>");
    ASSERT_EQ(Content->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 4);
    // Appending a stream copies it from its start.
    LvBstr Text(u"head:");
    ASSERT_EQ(Content->put_Text(Text.Get()), S_OK);
    ASSERT_EQ(Content->Add(Wrapped), S_OK);
    // "head:" ends no line, so put_Text closed it with the blank line first; the stream's four
    // bytes follow as they are, with nothing added after them.
    EXPECT_EQ(BodyBytes(), "head:\r\n\r\n<a/>");
    Given.Reset();
    Texts Values;
    // The refusals differ: a variant of the wrong type, text for put_Stream or a number for Add,
    // is an invalid argument, while an empty variant counts as a missing pointer.
    EXPECT_EQ(Content->put_Stream(Values(u"no stream")), E_INVALIDARG);
    EXPECT_EQ(Content->Add(Long(3)), E_INVALIDARG);
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(Content->Add(Empty), E_POINTER);
}

TEST_F(ContentDataTest, DeclarationAndPropertyFindDocuments)
{
    Texts Values;
    // The version has to be text of limited length: a number and a text of 200 characters are both
    // refused. An omitted version becomes 1.0, and an omitted encoding is left out of the
    // declaration, as the body below shows.
    EXPECT_EQ(Content->DeclareXML(Long(1), Missing()), E_INVALIDARG);
    std::u16string Long200(200, u'9');
    EXPECT_EQ(Content->DeclareXML(Values(Long200.c_str()), Missing()), E_INVALIDARG);
    ASSERT_EQ(Content->DeclareXML(Missing(), Missing()), S_OK);
    LvBstr Text(u"<x/>");
    ASSERT_EQ(Content->put_Text(Text.Get()), S_OK);
    EXPECT_EQ(BodyBytes(), "<?xml version=\"1.0\" ?>\r\n<x/>\r\n\r\n");
    // A declaration and a text put as the body leave the content type unset. put_XMLDOM is
    // different: it types its body as text/xml.
    EXPECT_EQ(Content->Header->ContentType, "");

    // The identifiers' names as empty elements in the document, after the
    // one declaration.
    LvComPtr<CPropertyIDs> Ids = LvComPtr_Make<CPropertyIDs>();
    LvComPtr<IDispatch> Added;
    ASSERT_EQ(Ids->Add(Values(u"displayname"), Long(3), Added.Put()), S_OK);
    Added.Reset();
    ASSERT_EQ(Ids->Add(Values(u"my.custom"), Long(3), Added.Put()), S_OK);
    Added.Reset();
    VARIANT Object;
    VariantInit(&Object);
    Object.vt = VT_DISPATCH;
    // Borrowed as well: Object holds no reference and is not cleared, so it can be pointed at
    // another collection further down.
    Object.pdispVal = static_cast<IPropertyIDs*>(Ids.Get());
    // A declaration starts a new body. The <x/> text put earlier is gone from the bytes compared
    // below, and the document that Add appends does not bring a second declaration.
    ASSERT_EQ(Content->DeclareXML(Values(u"1.0"), Values(u"UTF-8")), S_OK);
    ASSERT_EQ(Content->Add(Object), S_OK);
    LvBstr Names;
    // The expected elements come from the collection's own list, each name wrapped in "<" and
    // "/>\r\n", so the comparison does not depend on how a known name such as displayname is
    // written. A custom name has to appear unchanged, which is checked on its own.
    ASSERT_EQ(Ids->get_List(Values(u"<"), Values(u"/>\r\n"), Names.Put()), S_OK);
    // Narrows one UTF-16 unit to one char, which is right only while the names are plain ASCII.
    std::string Elements(Names.Get(), Names.Get() + SysStringLen(Names.Get()));
    EXPECT_NE(Elements.find("<my.custom/>\r\n"), std::string::npos);
    EXPECT_EQ(BodyBytes(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<propfind>\r\n<prop>\r\n" + Elements +
                               "</prop>\r\n</propfind>\r\n");
    // Without a declaration the document brings its own.
    LvComPtr<CContentData> Fresh = LvComPtr_Make<CContentData>();
    LvComPtr<CItemProperties> Properties = LvComPtr_Make<CItemProperties>();
    ASSERT_EQ(Properties->Add(Values(u"title"), Missing(), Missing(), NULL), S_OK);
    // A property without a name yields no element: the document below goes straight from <title/>
    // to <size/>.
    ASSERT_EQ(Properties->Add(Values(u""), Missing(), Missing(), NULL), S_OK);
    ASSERT_EQ(Properties->Add(Values(u"size"), Missing(), Missing(), NULL), S_OK);
    Object.pdispVal = static_cast<IItemProperties*>(Properties.Get());
    ASSERT_EQ(Fresh->Add(Object), S_OK);
    LvVariant Stream;
    ASSERT_EQ(Fresh->get_Stream(Stream.Get()), S_OK);
    std::string Bytes;
    Stream_ReadAll((IStream*)Stream.Value.punkVal, Bytes, 4096);
    Stream.Reset();
    EXPECT_EQ(Bytes, "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n<title/>\r\n<size/>\r\n</prop>\r\n</propfind>\r\n");
}

TEST_F(ContentDataTest, ParsersLeaveOtherBodiesAtBadParameter)
{
    Land("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n", "hello");
    LONG Status = 0;
    VARIANT None = Missing();
    // The parsers answer on two levels. S_FALSE means that the call was proper but gave no new
    // result, with the reason in Status; an E_ code means that the call itself could not be made,
    // as with a missing array or a bad handle.
    EXPECT_EQ(Content->ParseDirectory(None, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    const std::vector<std::function<HRESULT(LONG*)>> Parsers = {
        [&](LONG* S) { return Content->ParseVersionHistory(None, None, S); },
        [&](LONG* S) { return Content->ParseQueryResults(S); },
        [&](LONG* S) { return Content->ParseSchema(None, S); },
        [&](LONG* S) { return Content->ParseUploadResult(None, S); },
        [&](LONG* S) { return Content->ParseProperties(S); },
    };
    for (const auto& Parse : Parsers) {
        // Each parser resets the array, so the once-per-reply test lets it run.
        Array->Reset();
        // Cleared on each round, or the LVOSTR_E_BADPARAM of the parser before would pass for this
        // one's.
        Status = 0;
        EXPECT_EQ(Parse(&Status), S_FALSE);
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    }
    // Without the array or with a bad handle argument the parsers refuse.
    Texts Values;
    EXPECT_EQ(Content->ParseVersionHistory(Values(u"nosuchclass-4"), None, &Status), E_INVALIDARG);
    LvComPtr<CContentData> Bare = LvComPtr_Make<CContentData>();
    EXPECT_EQ(Bare->ParseDirectory(None, &Status), E_UNEXPECTED);
    EXPECT_EQ(Bare->ParseQueryResults(&Status), E_UNEXPECTED);
}

TEST_F(ContentDataTest, DemoListingParsesOnceIntoTheRepositorysItems)
{
    PlvEmulatedServer Server;
    std::string Folder, Expected;
    std::string Bytes = DemoListing(Server, &Folder, &Expected);
    ASSERT_FALSE(Bytes.empty());
    LandListing(Bytes);
    LONG Status = 1;
    // The list goes to a stream or to a named file, depending on the array's medium. The third
    // case asks for a file but names none, so the list cannot be created and the parse fails with
    // LVOSTR_E_CREATEFILE.
    const struct {
        LVX_STGMEDIUM Medium;
        const WCHAR* ListFile;
        LONG Status;
    } Cases[] = {
        {STGMEDIUM_STREAM, u"", LVOSTR_SUCCESS},
        {STGMEDIUM_FILE, u"C:\\listing.lst", LVOSTR_SUCCESS},
        {STGMEDIUM_FILE, u"", LVOSTR_E_CREATEFILE},
    };
    for (const auto& Case : Cases) {
        // The landed reply stays the same for all three cases. Clearing the array makes
        // ParseDirectory run again; otherwise the second case would meet the rule that a reply is
        // parsed once.
        Array->Clear();
        Array->StorageMedium = Case.Medium;
        Array->ListFile = Case.ListFile;
        ASSERT_EQ(Content->ParseDirectory(Missing(), &Status), Case.Status == 0 ? S_OK : S_FALSE);
        EXPECT_EQ(Status, Case.Status);
        if (Case.Status != 0)
            continue;
        std::string List;
        if (Case.Medium == STGMEDIUM_STREAM) {
            ASSERT_NE(Array->Stream, nullptr);
            LARGE_INTEGER Zero;
            Zero.QuadPart = 0;
            // The parse leaves the stream's position where its writing ended, so it has to go back
            // to the start before the list is read.
            Array->Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
            Stream_ReadAll(Array->Stream, List, 1 << 20);
        } else {
            List = PlvTest_ReadFile(Root() + "/C/listing.lst");
        }
        EXPECT_EQ(List.size(), Array->ListSize);
        EXPECT_EQ(Xml_DumpList((const BYTE*)List.data(), (DWORD)List.size()), Expected);
        WString FolderText(Folder.c_str());
        // Splits the folder's text handle into number and type. The parsed result names the listed
        // folder itself, not one of its children.
        LVXITEM_StringHandleOfCustomClass Parsed(FolderText.GetText());
        LONG Handle = 0, Type = 0;
        ASSERT_EQ(Content->get_ParsedResultHandle(&Handle), S_OK);
        ASSERT_EQ(Content->get_ParsedResultType(&Type), S_OK);
        EXPECT_EQ(Handle, Parsed.GetNumber());
        EXPECT_EQ(Type, Parsed.GetType());
        // A second call on the same reply does not parse again.
        Array->ListSize = 77;
        EXPECT_EQ(Content->ParseDirectory(Missing(), &Status), S_FALSE);
        EXPECT_EQ(Status, LVOSTR_SUCCESS);
        EXPECT_EQ(Array->ListSize, 77u);
    }
    // Verify of a property reply (the listing's first response, the
    // folder's own, as Depth 0 answers it): the replied item against the
    // expected one.
    size_t First = Bytes.find("</response>");
    ASSERT_NE(First, std::string::npos);
    // Keeps the bytes up to and including the first "</response>", whose length is 11, and closes
    // the multistatus element by hand so that the shortened reply is still well-formed XML.
    std::string Own = Bytes.substr(0, First + 11) + "\r\n</multistatus>\r\n";
    Content->FreeBuffers();
    Land("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=utf-8\r\n", Own);
    WString FolderText(Folder.c_str());
    LVXITEM_StringHandleOfCustomClass Parsed(FolderText.GetText());
    LvVariant Expected1;
    Expected1.Value.vt = VT_BSTR;
    Expected1.Value.bstrVal = SysAllocString(FolderText.GetText());
    EXPECT_EQ(Content->Verify(CMDID_GETPROPS, Expected1.Value, Missing(), NULL, &Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_SUCCESS);
    EXPECT_EQ(Content->Verified.Handle, Parsed.GetNumber());
    EXPECT_EQ(Content->Verified.ItemType, Parsed.GetType());
    Expected1.Reset();
    Expected1.Value.vt = VT_BSTR;
    Expected1.Value.bstrVal = SysAllocString(u"Collection-999");
    // Verify runs again on the same reply, unlike the list parsers. A reply about another item
    // than the expected one gives LVOSTR_E_BADSEL and sets Verified.Handle back to 0, so the match
    // found just before does not linger.
    EXPECT_EQ(Content->Verify(CMDID_GETPROPS, Expected1.Value, Missing(), NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADSEL);
    EXPECT_EQ(Content->Verified.Handle, 0);
}

TEST_F(ContentDataTest, QueryResultsGiveTheHitsAndTheReturnableCount)
{
    // A search reply: the found items, the first naming the returnable
    // range of the hits in its response description.
    const std::string Reply =
        "<multistatus><response><href>http://srv/lvweb/View/File-20</href>"
        "<responsedescription>1-25</responsedescription><propstat><prop><displayname>Plan.txt</displayname>"
        "<getcontentlength>50</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>http://srv/lvweb/View/Collection-11</href><propstat><prop>"
        "<displayname>Harbour bridge</displayname></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "</multistatus>";
    LandListing(Reply);
    Array->StorageMedium = STGMEDIUM_STREAM;
    LONG Status = 1;
    ASSERT_EQ(Content->ParseQueryResults(&Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_SUCCESS);
    // For a query the parsed result is not an item: the type is 0 and the handle carries the
    // number of hits, here 2. The returnable count is the upper end of "1-25" in the first hit's
    // description, so it can exceed the hits in this reply.
    EXPECT_EQ(Array->ParsedResultType, 0);
    EXPECT_EQ(Array->ParsedResultHandle, 2);
    EXPECT_EQ(Array->ReturnableHitCount, 25);
    ASSERT_NE(Array->Stream, nullptr);
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    Array->Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    std::string List;
    Stream_ReadAll(Array->Stream, List, 1 << 20);
    EXPECT_EQ(List.size(), Array->ListSize);
    // The list opens with a record for the server, so two hits make three records. The collection
    // has no getcontentlength and is listed with size 0.
    EXPECT_EQ(Xml_DumpList((const BYTE*)List.data(), (DWORD)List.size()),
              "Server||0|-|-\nFile-20|Plan.txt|50|-|-\nCollection-11|Harbour bridge|0|-|-\n");
    // The same reply is not parsed twice.
    Array->ReturnableHitCount = 7;
    EXPECT_EQ(Content->ParseQueryResults(&Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_SUCCESS);
    EXPECT_EQ(Array->ReturnableHitCount, 7);
}

TEST_F(ContentDataTest, VerifyChecksTheStatusOfEachCommand)
{
    Texts Values;
    // Which item ends up in Verified depends on the command: DELETE reports the item it was given,
    // MOVE the target in Param2, and COPY the new item named by the reply's lumavault-handle
    // header, so Document-31 gives 31 and type 3. DELETE accepts 200 with an empty body, but MOVE
    // does not accept 200 at all.
    const struct {
        const char* Header;
        size_t BodyLength;
        LVX_CMDID Command;
        VARIANT Param1, Param2;
        HRESULT Result;
        LONG Status, Handle, Type;
    } Cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", 12, CMDID_DELETE, Long(5), Missing(), S_FALSE,
         LVOSTR_E_BADPARAM, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", 0, CMDID_DELETE, Long(5), Long(3), S_OK, 0, 5, 3},
        {"HTTP/1.1 204 No Content\r\n", 0, CMDID_DELETE, Values(u"Collection-8"), Missing(), S_OK, 0, 8, 2},
        {"HTTP/1.1 204 No Content\r\n", 0, CMDID_MOVE, Long(5), Values(u"Collection-12"), S_OK, 0, 12, 2},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", 0, CMDID_MOVE, Long(5), Values(u"Collection-12"),
         S_FALSE, LVOSTR_E_BADPARAM, 0, 0},
        {"HTTP/1.1 201 Created\r\nlumavault-handle: Document-31\r\n", 0, CMDID_COPY, Long(5), Missing(), S_OK, 0,
         31, 3},
        {"HTTP/1.1 404 Not Found\r\n", 0, CMDID_COPY, Long(5), Missing(), S_FALSE, LVOSTR_E_BADPARAM, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 3, CMDID_LOCK, Long(5), Missing(), S_FALSE,
         LVOSTR_E_BADPARAM, 0, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Header);
        Content->FreeBuffers();
        // In these cases only the length of the body and its declared type matter, so filler bytes
        // will do.
        Land(Case.Header, std::string(Case.BodyLength, 'x'));
        LONG Status = 1;
        EXPECT_EQ(Content->Verify(Case.Command, Case.Param1, Case.Param2, NULL, &Status), Case.Result);
        EXPECT_EQ(Status, Case.Status);
        // Refused cases expect 0 and 0. The refused MOVE comes right after an accepted one that
        // left handle 12, which shows that a refusal clears the earlier result.
        EXPECT_EQ(Content->Verified.Handle, Case.Handle);
        EXPECT_EQ(Content->Verified.ItemType, Case.Type);
    }
    VARIANT Object;
    VariantInit(&Object);
    Object.vt = VT_DISPATCH;
    Object.pdispVal = static_cast<IContentData*>(Content.Get());
    LONG Status = 0;
    // Handles are taken as numbers or texts. An object in either place is an invalid argument, and
    // any object would serve here; the content object is merely at hand.
    EXPECT_EQ(Content->Verify(CMDID_MOVE, Long(1), Object, NULL, &Status), E_INVALIDARG);
    EXPECT_EQ(Content->Verify(CMDID_MOVE, Object, Long(1), NULL, &Status), E_INVALIDARG);
}

TEST_F(ContentDataTest, CleanTextShowsControlBytesAsDots)
{
    // The literal is split because "\x01A" would be read as the single byte 0x1A. Of the three
    // bytes only 0x01 becomes a dot; the line feed stays, as does the tab in the next reply.
    Land("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", std::string("\x01" "A\n", 3));
    LvBstr Text;
    ASSERT_EQ(Content->get_CleanText(Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u".A\n");
    // An XML reply shorter than announced is shown raw.
    Content->FreeBuffers();
    // The body has 30 bytes where 99 are announced. Shown raw it keeps its declaration, and the
    // control byte rule still applies: 0x02 turns into a dot.
    Land("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 99\r\n", "<?xml version=\"1.0\"?><a>\t\x02</a>");
    ASSERT_EQ(Content->get_CleanText(Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"<?xml version=\"1.0\"?><a>\t.</a>");
    // A whole XML reply is shown as the filter's echo of it.
    Content->FreeBuffers();
    std::string Whole = "<?xml version=\"1.0\"?>\r\n<reply><status>done</status></reply>";
    Land("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(Whole.size()) + "\r\n",
         Whole);
    ASSERT_EQ(Content->get_CleanText(Text.Put()), S_OK);
    // The echo shows the element structure, indented: the declaration is gone, and the text "done"
    // does not appear inside its element.
    EXPECT_EQ(std::u16string(Text.Get()), u"<reply>\r\n  <status></status>\r\n</reply>");
    LvComPtr<CContentData> Bare = LvComPtr_Make<CContentData>();
    EXPECT_EQ(Bare->get_CleanText(Text.Put()), E_UNEXPECTED);
}

TEST_F(ContentDataTest, ListsBecomeEnumeratorsOfTheItemLibrary)
{
    PlvEmulatedServer Server;
    std::string Folder, Expected;
    std::string Bytes = DemoListing(Server, &Folder, &Expected);
    ASSERT_FALSE(Bytes.empty());
    LandListing(Bytes);
    // The expected dump has one line for each record, so its line feeds count the records the
    // enumerator must report.
    LONG Records = (LONG)std::count(Expected.begin(), Expected.end(), '\n');
    VARIANT None = Missing();
    LvComPtr<IDispatch> Enumerator;
    Array->StorageMedium = STGMEDIUM_STREAM;
    LONG Status = 1;
    ASSERT_EQ(Content->ParseDirectory(None, &Status), S_OK);
    // Without the item library the creation's failure comes back.
    EXPECT_EQ(Array->get_Enumerator(None, Enumerator.Put()), REGDB_E_CLASSNOTREG);
    RegisterItemLibrary();
    // The optional argument ends up in the enumerator's flags property, which is read back as 5
    // below.
    ASSERT_EQ(Array->get_Enumerator(Long(5), Enumerator.Put()), S_OK);
    EXPECT_EQ(LongOf(Enumerator.Get(), u"Length"), Records);
    EXPECT_EQ(LongOf(Enumerator.Get(), u"flags"), 5);
    Enumerator.Reset();

    // A schema's items are marked as such.
    Array->SchemaResult = TRUE;
    ASSERT_EQ(Array->get_Enumerator(None, Enumerator.Put()), S_OK);
    LvComPtr<IDispatch> Item;
    VARIANT End, Out;
    LONG Ended = 0;
    VariantInit(&End);
    VariantInit(&Out);
    // Next returns its results through by-reference variants. Out.byref keeps pointing at Item's
    // pointer for both calls of Next in this test, so Item has to be empty before each call, or
    // the reference it holds would be overwritten without a release.
    End.vt = VT_BYREF | VT_I4;
    End.byref = &Ended;
    Out.vt = VT_BYREF | VT_DISPATCH;
    Out.byref = Item.Put();
    ASSERT_EQ(ItemLibrary_Call(Enumerator.Get(), u"reset", DISPATCH_METHOD, {}, NULL), S_OK);
    ASSERT_EQ(ItemLibrary_Call(Enumerator.Get(), u"Next", DISPATCH_METHOD, {End, Out}, NULL), S_OK);
    ASSERT_NE(Item.Get(), nullptr);
    EXPECT_EQ((DWORD)LongOf(Item.Get(), u"Options"), 0x80008000u);
    Item.Reset();
    Enumerator.Reset();
    Array->SchemaResult = FALSE;

    // Query results in enumeration mode lose their first item, and the rest
    // are bound to the server with the gateway modes its options ask for.
    LvComPtr<IDispatch> ServerObject;
    ASSERT_EQ(ItemLibrary_Create(CLSID_ItemObj, ServerObject.Put()), S_OK);
    ASSERT_EQ(ItemLibrary_PutLong(ServerObject.Get(), u"Options", 0xC000), S_OK);
    Array->SetServer(ServerObject.Get());
    Array->SetResultEnumerator(ServerObject.Get());
    ASSERT_EQ(Array->get_Enumerator(None, Enumerator.Put()), S_OK);
    // Enumeration mode drops the first item, so the same list comes out one shorter than before.
    EXPECT_EQ(LongOf(Enumerator.Get(), u"Length"), Records - 1);
    ASSERT_EQ(ItemLibrary_Call(Enumerator.Get(), u"reset", DISPATCH_METHOD, {}, NULL), S_OK);
    ASSERT_EQ(ItemLibrary_Call(Enumerator.Get(), u"Next", DISPATCH_METHOD, {End, Out}, NULL), S_OK);
    ASSERT_NE(Item.Get(), nullptr);
    EXPECT_EQ(LongOf(Item.Get(), u"LVGatewayMode"), 0x10001);
    LvVariant Bound;
    ASSERT_EQ(ItemLibrary_Call(Item.Get(), u"Server", DISPATCH_PROPERTYGET, {}, Bound.Get()), S_OK);
    EXPECT_EQ(Bound.Value.vt, VT_DISPATCH);
    EXPECT_EQ(Bound.Value.pdispVal, ServerObject.Get());
    Bound.Reset();
    Item.Reset();
    Enumerator.Reset();
    // The array is taken out of enumeration mode again. With the result enumerator still set, the
    // list loaded from the file below would come out one item short of Records.
    Array->SetServer(NULL);
    Array->SetResultEnumerator(NULL);
    ServerObject.Reset();

    // A query-result list file is deleted once loaded; a missing file is
    // kept named, as the enumerator's result 2 says. The list is saved whole
    // though the enumerators above read its stream to the end.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\query", NULL));
    ASSERT_EQ(Array->SaveStreamToFile(u"C:\\query\\LvxQry.lst"), LVOSTR_SUCCESS);
    // Clearing drops the stream, so the next enumerator can only come from the file named through
    // put_File.
    Array->Clear();
    LvBstr Path(u"C:\\query\\LvxQry.lst");
    ASSERT_EQ(Array->put_File(Path.Get()), S_OK);
    ASSERT_EQ(Array->get_Enumerator(None, Enumerator.Put()), S_OK);
    EXPECT_EQ(LongOf(Enumerator.Get(), u"Length"), Records);
    Enumerator.Reset();
    EXPECT_EQ(GetFileAttributesW(u"C:\\query\\LvxQry.lst"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Array->ListFile.empty());
    // With neither a stream nor a file there is nothing to enumerate, which gives a plain E_FAIL.
    // A file that is named but absent gives the system's file-not-found code instead, and the name
    // stays in ListFile.
    EXPECT_EQ(Array->get_Enumerator(None, Enumerator.Put()), E_FAIL);
    ASSERT_EQ(Array->put_File(Path.Get()), S_OK);
    EXPECT_EQ(Array->get_Enumerator(None, Enumerator.Put()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Array->ListFile, u"C:\\query\\LvxQry.lst");
}

TEST_F(ContentDataTest, VerifiedItemsRecordsAndTreesAreItemObjects)
{
    Land("HTTP/1.1 204 No Content\r\n", "");
    LvVariant Item;
    LONG Status = 0;
    // Without the item library the verified item cannot be made.
    EXPECT_EQ(Content->Verify(CMDID_DELETE, Long(9), Long(3), Item.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_SYSRES);
    RegisterItemLibrary();
    ASSERT_EQ(Content->Verify(CMDID_DELETE, Long(9), Long(3), Item.Get(), &Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_SUCCESS);
    ASSERT_EQ(Item.Value.vt, VT_DISPATCH);
    EXPECT_EQ(LongOf(Item.Value.pdispVal, u"TypeNum"), 3);
    EXPECT_EQ(LongOf(Item.Value.pdispVal, u"HandleNum"), 9);
    Item.Reset();

    // The collection's table becomes one record for a new item object.
    LvComPtr<CItemProperties> Properties = LvComPtr_Make<CItemProperties>();
    Texts Values;
    ASSERT_EQ(Properties->Add(Values(u"title"), Values(u"Plan"), Missing(), NULL), S_OK);
    ASSERT_EQ(Properties->Add(Values(u"summary"), Values(u"First steps"), Missing(), NULL), S_OK);
    LvComPtr<IDispatch> Object;
    ASSERT_EQ(Properties->get_ItemObject(Object.Put()), S_OK);
    EXPECT_GT(LongOf(Object.Get(), u"RecordSize"), 40);
    Object.Reset();
    // The texts went back to their properties.
    EXPECT_FALSE(Properties->Busy);
    LvComPtr<IDispatch> First;
    ASSERT_EQ(Properties->get_ItemProperty(Long(0), First.Put()), S_OK);
    // The way from IDispatch to the class goes through IItemProperty, the interface the entry was
    // handed out by. This holds because the collection's entries are CItemProperty objects.
    EXPECT_EQ(std::u16string(static_cast<CItemProperty*>(static_cast<IItemProperty*>(First.Get()))->Value), u"Plan");
    First.Reset();
    Properties.Reset();

    // An object with a Path appends the file there; an absent file nothing.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data", NULL));
    {
        std::ofstream Out(Root() + "/C/data/part.txt", std::ios::binary);
        Out << "PART";
    }
    LvComPtr<IDispatch> Holder;
    ASSERT_EQ(ItemLibrary_Create(CLSID_ItemObj, Holder.Put()), S_OK);
    VARIANT WithPath;
    VariantInit(&WithPath);
    WithPath.vt = VT_DISPATCH;
    WithPath.pdispVal = Holder.Get();
    LvBstr Start(u"head\n");
    ASSERT_EQ(Content->put_Text(Start.Get()), S_OK);
    // Each Add returns S_OK, also for the absent file and the empty path, so a caller cannot tell
    // from the result whether anything was appended. The three rounds together add just "PART".
    for (const WCHAR* File : {u"C:\\data\\part.txt", u"C:\\data\\absent.txt", u""}) {
        ASSERT_EQ(ItemLibrary_Put(Holder.Get(), u"Path", Values(File)), S_OK);
        EXPECT_EQ(Content->Add(WithPath), S_OK);
    }
    EXPECT_EQ(BodyBytes(), "head\nPART");
    Holder.Reset();

    // A document tree value reads as the children of a document item.
    LvComPtr<CItemProperty> Tree = LvComPtr_Make<CItemProperty>();
    ASSERT_EQ(Tree->put_Value(Values(u"<tree/>")), S_OK);
    // With this flag get_Value hands out an object instead of the text, and the text becomes that
    // object's Source. The flag is set after put_Value, on the value already stored.
    Tree->ValueFlags = 0x40000;
    LvVariant Children;
    ASSERT_EQ(Tree->get_Value(Children.Get()), S_OK);
    ASSERT_EQ(Children.Value.vt, VT_DISPATCH);
    EXPECT_EQ(LongOf(Children.Value.pdispVal, u"flags"), 0x2000000);
    LvVariant Source;
    ASSERT_EQ(ItemLibrary_Call(Children.Value.pdispVal, u"Source", DISPATCH_PROPERTYGET, {}, Source.Get()), S_OK);
    EXPECT_EQ(std::u16string(Source.Value.bstrVal), u"<tree/>");
    Source.Reset();
}

TEST_F(ContentDataTest, PropertyParsesFillTheCollectionsWantedProperties)
{
    const std::string Item = "<multistatus><response><href>http://srv/lvweb/View/File-7</href><propstat><prop>"
                             "<displayname>Plan</displayname></prop><status>HTTP/1.1 200 OK</status></propstat>"
                             "</response></multistatus>";
    const std::string Links = "<multistatus><response><href>http://srv/lvweb/View/File-7</href><linkstat><links>"
                              "<relatedTo direction=\"out\"><lvref handle=\"File-12\"><displayname>Report"
                              "</displayname></lvref></relatedTo></links><status>HTTP/1.1 200 OK</status></linkstat>"
                              "</response></multistatus>";
    Land("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n", Item);
    LONG Status = 0;
    // There is no property collection to fill yet. The next call creates it, and from then on the
    // test works on it directly as Content->Properties.
    EXPECT_EQ(Content->ParsePropertiesAsLvxInfo(&Status), E_UNEXPECTED);
    LvComPtr<IDispatch> Collection;
    ASSERT_EQ(Content->get_ItemProperties(Collection.Put()), S_OK);
    Texts Values;
    // A wanted property the reply answers takes its value, display name and
    // flags; one it does not answer keeps what the collection had.
    const struct {
        BOOL List;
        const std::string* Reply;
        const WCHAR* Wanted;
        const WCHAR* Value;
        const WCHAR* Display;
        DWORD Flags;
    } Cases[] = {
        {FALSE, &Item, u"title", u"Plan", u"Title", 0},
        {TRUE, &Links, u"link.relatedTo.out", u"Report (File-12)", u"link.relatedTo.out", 0x10001},
    };
    for (const auto& Case : Cases) {
        Content->FreeBuffers();
        Land("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n", *Case.Reply);
        ASSERT_EQ(Content->Properties->Clear(), S_OK);
        // The wanted property starts as "old", so the expected value can only come from the reply.
        // "summary" is wanted too but appears in neither reply; it has to keep "kept", no display
        // name and flags 0.
        ASSERT_EQ(Content->Properties->Add(Values(Case.Wanted), Values(u"old"), Missing(), NULL), S_OK);
        ASSERT_EQ(Content->Properties->Add(Values(u"summary"), Values(u"kept"), Missing(), NULL), S_OK);
        // The second case needs list mode because its reply carries links. The relatedTo element
        // and its direction make up the identifier link.relatedTo.out, and the display name and
        // handle together make the value "Report (File-12)".
        Content->ListMode = Case.List;
        Array->Clear();
        EXPECT_EQ(Content->ParseProperties(&Status), S_OK);
        EXPECT_EQ(Status, LVOSTR_SUCCESS);
        EXPECT_FALSE(Content->Properties->Busy);
        const struct {
            const WCHAR* Id;
            const WCHAR* Value;
            const WCHAR* Display;
            DWORD Flags;
        } Expected[] = {{Case.Wanted, Case.Value, Case.Display, Case.Flags}, {u"summary", u"kept", NULL, 0}};
        for (LONG Index = 0; Index < 2; Index++) {
            LvComPtr<IDispatch> Entry;
            ASSERT_EQ(Content->Properties->get_ItemProperty(Long(Index), Entry.Put()), S_OK);
            auto* Property = static_cast<CItemProperty*>(static_cast<IItemProperty*>(Entry.Get()));
            EXPECT_EQ(std::u16string(Property->Id), Expected[Index].Id);
            EXPECT_EQ(std::u16string(Property->Value), Expected[Index].Value);
            // A missing display name is turned into "(none)" on both sides, since a string cannot
            // be built from a null pointer.
            EXPECT_EQ(Property->DisplayName != NULL ? std::u16string(Property->DisplayName) : u"(none)",
                      Expected[Index].Display != NULL ? Expected[Index].Display : u"(none)");
            EXPECT_EQ(Property->ValueFlags, Expected[Index].Flags);
        }
    }
    // A list reply into properties in list mode is refused; an empty
    // collection in list mode has nothing to convert.
    EXPECT_EQ(Content->ParsePropertiesAsLvxInfo(&Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_FAIL);
    ASSERT_EQ(Content->Properties->Clear(), S_OK);
    Array->Clear();
    EXPECT_EQ(Content->ParseProperties(&Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_FAIL);
}

TEST_F(ContentDataTest, EveryValueOfAMultiValuedPropertyArrives)
{
    // A document in two collections.
    const std::string Reply = "<multistatus><response><href>http://srv/lvweb/View/File-30</href><propstat><prop>"
                              "<displayname>Report.txt</displayname><parents>"
                              "<lvref handle=\"Collection-12\"><displayname>Shared</displayname></lvref>"
                              "<lvref handle=\"Collection-9\"><displayname>Projects</displayname></lvref>"
                              "</parents></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
    Land("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n", Reply);
    LvComPtr<IDispatch> Collection;
    ASSERT_EQ(Content->get_ItemProperties(Collection.Put()), S_OK);
    Texts Values;
    typedef std::vector<std::u16string> Listed;
    const struct {
        const WCHAR* Wanted;
        Listed Expected;
    } Cases[] = {
        {u"title", {u"Report.txt"}},
        {u"parent.title", {u"Shared", u"Projects"}},
        {u"parent.handle", {u"Collection-12", u"Collection-9"}},
        {u"parents", {u"Shared (Collection-12)", u"Projects (Collection-9)"}},
    };
    // The properties are added in the order of Cases, so one index serves both the table and the
    // collection below. Three of the four are different views of the same parents element: titles,
    // handles, or both in one text.
    for (const auto& Case : Cases)
        ASSERT_EQ(Content->Properties->Add(Values(Case.Wanted), Missing(), Missing(), NULL), S_OK);
    LONG Status = 0;
    ASSERT_EQ(Content->ParseProperties(&Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_SUCCESS);
    // Each property reads as all its values.
    for (LONG Index = 0; Index < (LONG)(sizeof Cases / sizeof Cases[0]); Index++) {
        const auto& Case = Cases[Index];
        LvComPtr<IDispatch> Entry;
        ASSERT_EQ(Content->Properties->get_ItemProperty(Long(Index), Entry.Put()), S_OK);
        auto* Property = static_cast<CItemProperty*>(static_cast<IItemProperty*>(Entry.Get()));
        LvVariant Read;
        ASSERT_EQ(Property->get_Value(Read.Get()), S_OK);
        Listed Got;
        // Several values read as an array of strings, a single one as a plain string. Both are
        // gathered into one list so that a single comparison covers them, including the order the
        // reply gave.
        if (Read.Value.vt == (VT_ARRAY | VT_BSTR)) {
            LONG Upper = -1;
            // The upper bound is the last index, so two values give 1 and the loop includes it. If
            // the call fails, Upper stays -1 and the loop does not run.
            SafeArrayGetUBound(Read.Value.parray, 1, &Upper);
            for (LONG i = 0; i <= Upper; i++) {
                LvBstr Element;
                // SafeArrayGetElement copies the string, so each element has its own owner here
                // and is freed on every round.
                SafeArrayGetElement(Read.Value.parray, &i, Element.Put());
                Got.push_back(Element.Get() != NULL ? Element.Get() : u"");
            }
        } else if (Read.Value.vt == VT_BSTR) {
            Got.push_back(Read.Value.bstrVal);
        }
        EXPECT_EQ(Got, Case.Expected) << Index;
    }
    // The item object made of the collection holds both parents.
    RegisterItemLibrary();
    LvComPtr<IDispatch> Object;
    ASSERT_EQ(Content->Properties->get_ItemObject(Object.Put()), S_OK);
    BYTE* Record = NULL;
    ASSERT_EQ(LvxInfo_FromItemObject(Object.Get(), &Record), S_OK);
    Object.Reset();
    std::vector<std::string> Parents;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Record);
    ASSERT_NE(Editor, nullptr);
    // The parents are looked up by number in the record. A missing property leaves List null and
    // Parents empty, so the comparison at the end fails instead of the loop reading through a null
    // list.
    LvxProperty* Property = LvxInfoEditor_FindPropertyById(Editor, 0x400);
    LvxValueList* List = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
    for (int i = 0; List != NULL && i < LvxInfoEditor_ValueCount(List); i++) {
        int Class = 0;
        DWORD Number = 0;
        const WCHAR* Title = NULL;
        if (LvxInfo_HandleFields(LvxInfoEditor_ValueAt(List, i), &Class, &Number, &Title))
            Parents.push_back(Xml_Narrow(Title) + " " + std::to_string(Class) + "-" + std::to_string(Number));
    }
    // The editor works on the record, so it is closed before the memory goes. The titles were
    // copied into Parents while both were still there.
    LvxInfoEditor_Close(Editor);
    GlobalFree(Record);
    std::string Folder = std::to_string(ItemClassCollection);
    EXPECT_EQ(Parents, (std::vector<std::string>{"Shared " + Folder + "-12", "Projects " + Folder + "-9"}));
}

TEST_F(ContentDataTest, VerifyOfALockReplyOfTheEmulatedServer)
{
    std::string Repository = Root() + "/repository";
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--repository", Repository, "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    std::string Reply = Root() + "/lock.xml";
    Peer({"lock", std::to_string(Server.Port()), "File-20", "bob", "bob-demo", Reply});
    std::string Bytes = PlvTest_ReadFile(Reply);
    ASSERT_FALSE(Bytes.empty());
    // The lock was taken through the server as a signed-in user, and its XML answer is landed here
    // by hand under a plain 200, the status LOCK is verified with in this test.
    Land("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", Bytes);
    Texts Values;
    LONG Status = 1;
    ASSERT_EQ(Content->Verify(CMDID_LOCK, Values(u"File-20"), Missing(), NULL, &Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_SUCCESS);
    EXPECT_EQ(Content->Verified.Handle, 20);
    EXPECT_EQ(Content->Verified.ItemType, 3);
    // An HTML reply has no filter here.
    Content->FreeBuffers();
    Land("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "<html></html>");
    // Status separates two kinds of refusal for a lock: text/plain was a bad parameter in the
    // table of Verify cases, whereas HTML fails with LVOSTR_E_FAIL because no filter is found for
    // it.
    EXPECT_EQ(Content->Verify(CMDID_LOCK, Values(u"File-20"), Missing(), NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_FAIL);
}

TEST_F(ContentDataTest, BodiesAsDomDocumentsAndBack)
{
    LvComPtr<IUnknown> Document;
    // A fresh object has no body to load a document from, which is reported as E_UNEXPECTED rather
    // than as a load error.
    EXPECT_EQ(Content->get_XMLDOM(Document.Put()), E_UNEXPECTED);
    LvBstr Text(u"<?xml version=\"1.0\"?><reply><status>done</status></reply>\n");
    ASSERT_EQ(Content->put_Text(Text.Get()), S_OK);
    ASSERT_EQ(Content->get_XMLDOM(Document.Put()), S_OK);
    LvComPtr<IXMLDOMDocument> Dom;
    ASSERT_EQ(Document->QueryInterface(IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
    LvComPtr<IXMLDOMElement> Root;
    ASSERT_EQ(Dom->get_documentElement(Root.Put()), S_OK);
    LvBstr Name;
    ASSERT_EQ(Root->get_tagName(Name.Put()), S_OK);
    EXPECT_EQ(std::u16string(Name.Get()), u"reply");
    Root.Reset();
    // The document itself becomes another object's body, typed as XML.
    LvComPtr<CContentData> Other = LvComPtr_Make<CContentData>();
    // The document is taken over by way of its stream, so the other object ends up with the
    // serialized XML as its body. That is also why an object without a stream is refused below.
    ASSERT_EQ(Other->put_XMLDOM(Document.Get()), S_OK);
    EXPECT_EQ(Other->Header->ContentType, "text/xml");
    LvVariant Stream;
    ASSERT_EQ(Other->get_Stream(Stream.Get()), S_OK);
    std::string Bytes;
    Stream_ReadAll((IStream*)Stream.Value.punkVal, Bytes, 4096);
    Stream.Reset();
    EXPECT_NE(Bytes.find("<status>done</status>"), std::string::npos);
    // An object without a stream is refused.
    EXPECT_EQ(Other->put_XMLDOM(static_cast<IContentData*>(Content.Get())), E_INVALIDARG);
    Other.Reset();
    Dom.Reset();
    // Released before the failing load, so that a null pointer afterwards shows the load itself
    // handed out no document.
    Document.Reset();
    // A malformed body gives the load's error and no document.
    Text.Assign(u"<reply><open>\n");
    ASSERT_EQ(Content->put_Text(Text.Get()), S_OK);
    EXPECT_TRUE(FAILED(Content->get_XMLDOM(Document.Put())));
    EXPECT_EQ(Document.Get(), nullptr);
}

}  // namespace
