// The handler's listings against the emulated server, as another program
// uses them: a collection listed by XML into the item-list file equals the
// repository, a repeat within CacheExpireMinutes (on the test clock) comes
// from the user's .lvxdir file (its reply read as parsed, as the fetched
// one's), and clearing the cache sends the next listing to the server again.
#include "clienttesting.h"
#include "handlerinprocess.h"
#include "handlertesting.h"
#include "gateway/base/lvostatus.h"
#include "uploadtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include "nt/nttest.h"
#include "xml/tests/xmltest.h"

#include <algorithm>
#include <sstream>

namespace {

constexpr LONGLONG Minute = 60LL * 10000000;
const WCHAR ListFile[] = u"C:\\list.dat";

class HandlerListTest : public GatewayHandlerTest {
protected:
    // The module reads its cache folder when it is loaded.
    void PrepareRoot() override
    {
        CreateDirectoryW(u"C:\\cache", NULL);
        LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    }
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Login(), 0);
        UseXmlInterface(true);
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
        Settings->put_EnableCache(1);
        Settings.Reset();
        TestBstr File{std::u16string(ListFile)};
        ASSERT_EQ(Handler->put_LVItemListFile(File), S_OK);
        Repository = Root() + "/repository";
    }
    void TearDown() override
    {
        NtTest_SetClockOffset(0);
        GatewayHandlerTest::TearDown();
    }

    // A folder of the repository whose members are documents.
    std::string SomeFolder()
    {
        std::istringstream Folders(ListingPeer({"folders", Repository}));
        std::string Folder;
        while (std::getline(Folders, Folder))
            if (ListingPeer({"expect", Repository, Folder}).find("\nFile-") != std::string::npos)
                return Folder;
        return "";
    }
    static LONG NumberOf(const std::string& handle) { return std::stol(handle.substr(handle.find('-') + 1)); }
    // The list file as the XML library's record dumper prints it.
    static std::string ListedRecords()
    {
        std::string Bytes = ReadLocal(ListFile);
        return Xml_DumpList((const BYTE*)Bytes.data(), (DWORD)Bytes.size());
    }
    LONG OpenCollection(LONG number)
    {
        DeleteFileW(ListFile);
        LONG Status = 99;
        HRESULT Hr = Handler->OpenCollection(number, &Status);
        EXPECT_EQ(Hr, Status == 0 ? S_OK : S_FALSE);
        return Status;
    }
    // ParseDirectory of the last listing's reply, as its readers ask it
    // before they walk the items: its result and status.
    std::pair<HRESULT, LONG> ParseReply()
    {
        LvComPtr<IServerResponse> Response;
        LvComPtr<IDispatch> Dispatch;
        LvComPtr<IContentData> Content;
        EXPECT_EQ(Handler->get_ServerResponse(Response.Put()), S_OK);
        if (!Response || FAILED(Response->get_ContentData(Dispatch.Put())) || !Dispatch ||
            FAILED(Dispatch->QueryInterface(IID_IContentData, Content.PutVoid())))
            return {E_FAIL, 99};
        LvVariant TopLevel;
        TopLevel.Value.vt = VT_I4;
        TopLevel.Value.lVal = 1;
        LONG Status = 99;
        HRESULT Hr = Content->ParseDirectory(TopLevel.Value, &Status);
        return {Hr, Status};
    }
    LONG ClearCache(LONG number)
    {
        LONG Status = 99;
        TestBstr Empty{std::u16string()};
        EXPECT_EQ(Handler->ClearCollectionCache(number, Empty, &Status), S_OK);
        return Status;
    }
    size_t PropfindCount() const
    {
        size_t Count = 0;
        for (const std::string& Line : RequestLines())
            Count += Line.rfind("POST /lvcgi/lv.py/PROPFIND/", 0) == 0;
        return Count;
    }

    std::string Repository;
};

TEST_F(HandlerListTest, ACollectionListedByXmlIsTheRepositorysAndTheRepeatComesFromTheCache)
{
    std::string Folder = SomeFolder();
    ASSERT_FALSE(Folder.empty());
    std::string Expected = ListingPeer({"expect", Repository, Folder});
    ASSERT_NE(Expected.find(Folder), std::string::npos) << Expected;

    // Either reply reads as parsed already: the items are the listing.
    const std::pair<HRESULT, LONG> Parsed = {S_FALSE, 0};
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/" + Folder + " HTTP/1.1");
    EXPECT_EQ(ListedRecords(), Expected);
    EXPECT_EQ(PropfindCount(), 1u);
    EXPECT_EQ(ParseReply(), Parsed);

    // Within CacheExpireMinutes (5) the user's cache file answers.
    NtTest_SetClockOffset(4 * Minute);
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    EXPECT_EQ(PropfindCount(), 1u);
    EXPECT_EQ(ListedRecords(), Expected);
    EXPECT_EQ(ParseReply(), Parsed);

    // Past it the server is asked again.
    NtTest_SetClockOffset(7 * Minute);
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    EXPECT_EQ(PropfindCount(), 2u);
    EXPECT_EQ(ListedRecords(), Expected);
}

TEST_F(HandlerListTest, ClearingTheCacheOfACollectionOrOfEveryCollectionSendsTheNextListingToTheServer)
{
    std::string Folder = SomeFolder();
    ASSERT_FALSE(Folder.empty());
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    ASSERT_EQ(PropfindCount(), 1u);

    EXPECT_EQ(ClearCache(NumberOf(Folder)), 0);
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    EXPECT_EQ(PropfindCount(), 2u);

    // -1 clears every cached listing, and also answers when none is left.
    EXPECT_EQ(ClearCache(-1), 0);
    EXPECT_EQ(ClearCache(-1), 0);
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    EXPECT_EQ(PropfindCount(), 3u);
    EXPECT_EQ(ListedRecords(), ListingPeer({"expect", Repository, Folder}));
}

TEST_F(HandlerListTest, AContainerOfAnotherBaseTypeIsListedByItsMembersAndACollectionByItsChildren)
{
    std::string Expected = ListingPeer({"expect", Repository, "Workspace-12"});
    ASSERT_NE(Expected.find("\nFile-"), std::string::npos) << Expected;
    VARIANT Derived;
    VariantInit(&Derived);
    LONG Status = 99;
    TestBstr Workspace{std::u16string(u"Workspace-12")};
    EXPECT_EQ(Handler->OpenContainer(Workspace, Derived, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/Workspace-12 HTTP/1.1");
    EXPECT_NE(Requests().back().find("\r\nDepth: 1\r\n"), std::string::npos);
    EXPECT_EQ(ListedRecords(), Expected);

    // A URL ending in the handle, the base type named by a class text: the
    // collection listing.
    std::string Folder = SomeFolder();
    ASSERT_FALSE(Folder.empty());
    TestBstr Url{ServerUrl() + "View/" + Folder};
    LvVariant Named;
    Named.Value.vt = VT_BSTR;
    Named.Value.bstrVal = SysAllocString(u"Collection");
    DeleteFileW(ListFile);
    Status = 99;
    EXPECT_EQ(Handler->OpenContainer(Url, Named.Value, &Status), S_OK);
    Named.Reset();
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/" + Folder + " HTTP/1.1");
    EXPECT_EQ(ListedRecords(), ListingPeer({"expect", Repository, Folder}));
}

TEST_F(HandlerListTest, ListingsRefuseWhatTheyCannotList)
{
    size_t Sent = RequestLines().size();
    TestBstr Workspace{std::u16string(u"Workspace-12")};
    VARIANT Derived;
    VariantInit(&Derived);
    LONG Status = 99;
    EXPECT_EQ(Handler->OpenContainer(Workspace, Derived, NULL), E_POINTER);
    TestBstr Empty{std::u16string()};
    EXPECT_EQ(Handler->OpenContainer(Empty, Derived, &Status), E_INVALIDARG);
    VARIANT Real;
    Real.vt = VT_R8;
    Real.dblVal = 20;
    EXPECT_EQ(Handler->OpenContainer(Workspace, Real, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);

    // Lineage bits need a collection: the server has no lineage.
    ASSERT_EQ(Handler->put_PropAttrIds(0x110000), S_OK);
    EXPECT_EQ(OpenCollection(0), LVOSTR_E_BADPARAM);
    ASSERT_EQ(Handler->put_PropAttrIds(0x10010), S_OK);

    // Members of a container are listed by the XML interface alone.
    UseXmlInterface(false);
    Status = 99;
    EXPECT_EQ(Handler->OpenContainer(Workspace, Derived, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_NOTIMPL);
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(HandlerListTest, AListingIsRefusedWhileAnotherRequestRuns)
{
    std::string Folder = SomeFolder();
    ASSERT_FALSE(Folder.empty());
    TestBstr File{std::u16string(ListFile)};
    LONG Status = 99;
    ASSERT_EQ(Handler->InitiateCollectionOpen(File, NumberOf(Folder), NULL, NULL, NULL, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    TestBstr Workspace{std::u16string(u"Workspace-12")};
    VARIANT Derived;
    VariantInit(&Derived);
    Status = 99;
    EXPECT_EQ(Handler->OpenContainer(Workspace, Derived, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BUSY);
    Status = 99;
    EXPECT_EQ(Handler->InitiateContainerOpen(File, 20, 20, 12, NULL, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BUSY);
    // The first listing is not disturbed.
    EXPECT_EQ(Await(), 0);
    EXPECT_EQ(ListedRecords(), ListingPeer({"expect", Repository, Folder}));
}

TEST_F(HandlerListTest, WithoutAListFileTheListingGoesToTheCacheFolderUnderTheThreadId)
{
    TestBstr None{std::u16string()};
    ASSERT_EQ(Handler->put_LVItemListFile(None), S_OK);
    std::string Folder = SomeFolder();
    ASSERT_FALSE(Folder.empty());
    ASSERT_EQ(OpenCollection(NumberOf(Folder)), 0);
    LvBstr Name;
    ASSERT_EQ(Handler->get_LVItemListFile(Name.Put()), S_OK);
    char Thread[16];
    snprintf(Thread, sizeof Thread, "%X", (unsigned)GetCurrentThreadId());
    std::string Expected = std::string("C:\\cache\\[") + Thread + "]LvxOut.dat";
    EXPECT_EQ(std::u16string(Name.Get()), std::u16string(Expected.begin(), Expected.end()));
    std::string Bytes = ReadLocal(Name.Get());
    EXPECT_EQ(Xml_DumpList((const BYTE*)Bytes.data(), (DWORD)Bytes.size()),
              ListingPeer({"expect", Repository, Folder}));
}

// The listing seed: a folder chain seven levels deep with documents of
// custom classes.
class HandlerListDepthTest : public HandlerListTest {
protected:
    std::string SeedFile() override { return PlvTest_SourceDir() + "/tests/server/samples/listing.json"; }
    // The handles of the listed records, in order.
    static std::vector<std::string> ListedHandles()
    {
        std::vector<std::string> Handles;
        std::istringstream Lines(ListedRecords());
        for (std::string Line; std::getline(Lines, Line);)
            Handles.push_back(Line.substr(0, Line.find('|')));
        return Handles;
    }
    void Scope(const std::u16string& name, LVX_CLASSSCOPERESTRICTION restriction)
    {
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
        LvVariant Name;
        Name.Value.vt = VT_BSTR;
        Name.Value.bstrVal = SysAllocString(name.c_str());
        EXPECT_EQ(Settings->put_ClassScope(Name.Value), S_OK);
        Name.Reset();
        EXPECT_EQ(Settings->put_ClassScopeRestriction(restriction), S_OK);
    }
};

TEST_F(HandlerListDepthTest, TheListingsDepthAndClassScopeComeFromTheSettings)
{
    // Two levels: the folder, its parent, its members and theirs.
    ASSERT_EQ(Handler->put_PropAttrIds(0x20000), S_OK);
    ASSERT_EQ(OpenCollection(11), 0);
    EXPECT_NE(Requests().back().find("\r\nDepth: 2\r\n"), std::string::npos) << Requests().back();
    EXPECT_EQ(ListedHandles(), (std::vector<std::string>{"Collection-11", "Collection-10", "Collection-12",
                                                         "Collection-13", "File-31", "File-34", "File-32"}));

    // One level of documents, derived classes with them or not.
    ASSERT_EQ(Handler->put_PropAttrIds(0x10000), S_OK);
    Scope(u"Document", LVX_CLASSSCOPERESTRICTION_DEFAULT);
    ASSERT_EQ(ClearCache(-1), 0);
    ASSERT_EQ(OpenCollection(12), 0);
    EXPECT_NE(Requests().back().find("\r\nLV-Class-Scope: Document\r\n"), std::string::npos);
    EXPECT_EQ(Requests().back().find("LV-Exclude-Clones"), std::string::npos);
    EXPECT_EQ(ListedHandles(), (std::vector<std::string>{"Collection-12", "Collection-11", "File-31", "File-34"}));
    Scope(u"Invoice", LVX_CLASSSCOPERESTRICTION_EXCLUDESUBCLASSES);
    ASSERT_EQ(ClearCache(-1), 0);
    ASSERT_EQ(OpenCollection(12), 0);
    EXPECT_NE(Requests().back().find("\r\nLV-Exclude-Clones: 1\r\n"), std::string::npos);
    EXPECT_EQ(ListedHandles(), (std::vector<std::string>{"Collection-12", "Collection-11", "File-31"}));
}

// The handler in the test's own process, its access data at hand.
class HandlerServerListTest : public InProcessHandlerTest {
protected:
    LONG ListServer()
    {
        LONG Status = 99;
        HRESULT Hr = Handler->OpenCollection(0, &Status);
        EXPECT_EQ(Hr, Status == 0 ? S_OK : S_FALSE);
        return Status;
    }
    size_t CountOf(const std::string& line) const
    {
        std::vector<std::string> Lines = RequestLines();
        return (size_t)std::count(Lines.begin(), Lines.end(), line);
    }
};

TEST_F(HandlerServerListTest, TheServerIsListedByXmlAfterItsOwnPropertiesSetItsMarks)
{
    ASSERT_EQ(Login(Url("/lvcgi/lv.py/")), 0);
    LONG Mode = 0;
    ASSERT_EQ(Handler->SetMode(0x80, 0x80, &Mode), S_OK);
    TestBstr File{std::u16string(ListFile)};
    ASSERT_EQ(Handler->put_LVItemListFile(File), S_OK);
    // The site's read_only of "0" clears the read-only mark; it names no
    // protocol, so the https mark stays.
    Handler->accessData->flags |= 0x20 | 0x08;
    ASSERT_EQ(ListServer(), 0);
    EXPECT_EQ(Handler->accessData->flags & 0x28, 0x08u);
    std::vector<std::string> Lines = RequestLines();
    ASSERT_GE(Lines.size(), 2u);
    EXPECT_EQ(Lines[Lines.size() - 2], "POST /lvcgi/lv.py/PROPFIND/Server HTTP/1.1");
    EXPECT_EQ(Lines.back(), "POST /lvcgi/lv.py/PROPFIND HTTP/1.1");

    // Without the status query the marks stay as they are.
    Handler->settings->NoServerStatusQuery = 1;
    Handler->accessData->flags |= 0x20;
    ASSERT_EQ(ListServer(), 0);
    EXPECT_EQ(Handler->accessData->flags & 0x20, 0x20u);
    EXPECT_EQ(CountOf("POST /lvcgi/lv.py/PROPFIND/Server HTTP/1.1"), 1u);
    EXPECT_EQ(CountOf("POST /lvcgi/lv.py/PROPFIND HTTP/1.1"), 2u);
}

}  // namespace
