// The handler's item-object properties as another program drives them:
// the handler made by its ProgID fills item objects of the item library
// from the emulated server's repository and writes their changes back, and
// answers the older list form; each step is checked against the
// repository and the request log.
#include "handlertesting.h"
#include "gateway/content/itemlibrary.h"
#include "itemprobe.h"
#include "gateway/base/lvostatus.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"

#include "xml/tests/xmltest.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The NUL-separated texts of a VARIANT's BSTR, each ended by its NUL.
std::vector<std::string> Texts(const VARIANT& value)
{
    std::vector<std::string> Out;
    if (value.vt != VT_BSTR || value.bstrVal == NULL)
        return Out;
    std::u16string All(value.bstrVal, SysStringLen(value.bstrVal));
    for (size_t From = 0; From < All.size();) {
        size_t End = All.find(u'\0', From);
        if (End == std::u16string::npos)
            End = All.size();
        Out.push_back(Narrow(All.substr(From, End - From)));
        From = End + 1;
    }
    return Out;
}

// GetPropsObsolete's four outputs.
struct ListAnswer {
    ListAnswer()
    {
        VariantInit(&Names);
        VariantInit(&Values);
        VariantInit(&Displays);
    }
    ~ListAnswer()
    {
        VariantClear(&Names);
        VariantClear(&Values);
        VariantClear(&Displays);
    }
    // The value given under a name, or "(none)".
    std::string ValueOf(const std::string& name) const
    {
        std::vector<std::string> N = Texts(Names), V = Texts(Values);
        for (size_t i = 0; i < N.size() && i < V.size(); i++)
            if (N[i] == name)
                return V[i];
        return "(none)";
    }
    LONG Count = 0;
    VARIANT Names, Values, Displays;
};

class HandlerItemPropsTest : public GatewayHandlerTest {
protected:
    std::vector<std::string> MoreModules() override { return {"GatewayItems.dll"}; }
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        ASSERT_EQ(Login(), 0);
    }
    void TearDown() override
    {
        Items.clear();
        GatewayHandlerTest::TearDown();
    }

    // A blank item object of the item library naming a server object.
    IDispatch* NewItem(LONG type, LONG number, LONG baseType, const std::u16string& handle)
    {
        LvComPtr<IDispatch> Made;
        EXPECT_EQ(ItemLibrary_Create(CLSID_ItemObj, Made.Put()), S_OK);
        if (!Made)
            return nullptr;
        Items.push_back(std::move(Made));
        IDispatch* Item = Items.back().Get();
        ItemLibrary_PutLong(Item, u"TypeNum", type);
        ItemLibrary_PutLong(Item, u"HandleNum", number);
        ItemLibrary_PutLong(Item, u"BaseTypeNum", baseType);
        LvVariant Text;
        Text.Value.vt = VT_BSTR;
        Text.Value.bstrVal = SysAllocString(handle.c_str());
        ItemLibrary_Put(Item, u"Handle", Text.Value);
        Text.Reset();
        return Item;
    }
    // The item's record made of names and value texts.
    void GiveRecord(IDispatch* item, const std::vector<const WCHAR*>& names, const std::vector<const WCHAR*>& values)
    {
        BYTE* Record = nullptr;
        ASSERT_EQ(LvxInfo_Build(names.data(), values.data(), (int)names.size(), nullptr, &Record), 0);
        GiveBlock(item, Record);
        GlobalFree(Record);
    }
    void GiveBlock(IDispatch* item, const BYTE* record)
    {
        LvVariant Array;
        VARIANT Refused;
        VariantInit(&Refused);
        ASSERT_EQ(LvxInfoBlock_ToVariant(record, Array.Get()), S_OK);
        EXPECT_EQ(ItemLibrary_Call(item, u"SetPropStruct", DISPATCH_METHOD, {Array.Value}, &Refused), S_OK);
        EXPECT_EQ(Refused.vt, VT_I4);
        EXPECT_EQ(Refused.lVal, 0);
    }
    std::vector<BYTE> RecordOf(IDispatch* item)
    {
        BYTE* Block = nullptr;
        EXPECT_EQ(LvxInfo_FromItemObject(item, &Block), S_OK);
        if (Block == nullptr)
            return {};
        std::vector<BYTE> Record(Block, Block + LvxInfoBlock_Size(Block));
        GlobalFree(Block);
        return Record;
    }
    static std::string Named(std::vector<BYTE>& record, const WCHAR* name)
    {
        const WCHAR* Text = nullptr;
        return LvxInfo_GetString(record.data(), name, &Text) == 0 && Text != nullptr ? Narrow(Text) : "(none)";
    }
    static std::string Numbered(std::vector<BYTE>& record, DWORD id)
    {
        WString Text;
        return LvxInfo_GetPropertyText(record.data(), id, Text) == 0 ? Narrow(Text.GetText()) : "(none)";
    }
    // uploadcheck.py's findings about a handle.
    std::string Check(const char* what, const std::string& handle = "")
    {
        int Status = -1;
        std::vector<std::string> Arguments = {"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py",
                                              what, Root() + "/repository"};
        if (!handle.empty())
            Arguments.push_back(handle);
        std::string Out = PlvTest_RunProgram(Arguments, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    std::vector<LvComPtr<IDispatch>> Items;
};

TEST_F(HandlerItemPropsTest, AnItemObjectIsFilledWithTheRepositorysValues)
{
    IDispatch* Item = NewItem(ItemClassFile, 20, ItemClassFile, u"File-20");
    // Title, summary, handle, modification date; content type and size.
    LONG Status = 99;
    ASSERT_EQ(Handler->GetProps(0x2 | 0x4 | 0x20 | 0x100, 0x4 | 0x40, Item, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1");
    // The server is asked by its own names, whatever names the item gets.
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n<displayname/>\r\n<summary/>\r\n"
                          "<handle/>\r\n<getlastmodified/>\r\n<getcontenttype/>\r\n<getcontentlength/>\r\n"
                          "</prop>\r\n</propfind>\r\n\r\n");

    std::vector<BYTE> Record = RecordOf(Item);
    std::string Stored = Check("item", "File-20");
    std::istringstream Version(Check("version", "File-20"));
    std::string VersionHandle, ContentType;
    DWORD Size = 0;
    Version >> VersionHandle >> Size >> ContentType;
    EXPECT_EQ("\"" + std::string(Narrow(LvxInfo_GetTitle(Record.data()))) + "\" in Collection-11\n",
              Stored.substr(0, Stored.find('\n') + 1));
    EXPECT_EQ(Lvx_Get32(Record.data() + LvxAtCount), Size);
    EXPECT_EQ(Numbered(Record, 0x80000004), ContentType);
    EXPECT_EQ(Lvx_Get32(Record.data() + LvxAtId), 20u);
    EXPECT_NE(Lvx_Get16(Record.data() + LvxAtModifiedDate), 0);
    // The demo's Plan.txt has no summary: the record has none either.
    EXPECT_EQ(Numbered(Record, 0x4), "(none)");
    // The record keeps the type the item's record had (a blank one: 0).
    EXPECT_EQ(Lvx_Get16(Record.data() + LvxAtClass), 0);

    // A collection by its base type.
    IDispatch* Folder = NewItem(ItemClassCollection, 10, ItemClassCollection, u"Collection-10");
    ASSERT_EQ(Handler->GetProps(0x2 | 0x4, 0, Folder, &Status), S_OK);
    std::vector<BYTE> FolderRecord = RecordOf(Folder);
    EXPECT_EQ(Narrow(LvxInfo_GetTitle(FolderRecord.data())), "Projects");
    EXPECT_EQ(Numbered(FolderRecord, 0x4), "Current work");
}

TEST_F(HandlerItemPropsTest, TheRecordsOwnNamedPropertiesAreAskedForByName)
{
    IDispatch* Item = NewItem(ItemClassFile, 20, ItemClassFile, u"File-20");
    // The record's named properties, one of them unknown to the server; a
    // name with a blank is the client's own and is not asked for.
    GiveRecord(Item, {u"status", u"reviewer", u"colour", u"LVCLIENT note"}, {u"old", u"old", u"old", u"x"});
    LONG Status = 99;
    ASSERT_EQ(Handler->GetProps(0x1 | 0x2, 0, Item, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    // The record holds its named properties in the order of their names.
    EXPECT_EQ(LastBody(), "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n<displayname/>\r\n<colour/>\r\n"
                          "<reviewer/>\r\n<status/>\r\n</prop>\r\n</propfind>\r\n\r\n");
    std::vector<BYTE> Record = RecordOf(Item);
    EXPECT_EQ(Check("item", "File-20"), "\"" + Narrow(LvxInfo_GetTitle(Record.data())) +
                                            "\" in Collection-11\n"
                                            "  property \"reviewer\"=\"" + Named(Record, u"reviewer") + "\"\n"
                                            "  property \"status\"=\"" + Named(Record, u"status") + "\"\n");
    EXPECT_EQ(Named(Record, u"colour"), "(none)");
}

TEST_F(HandlerItemPropsTest, ASelectionOfNothingAndBadItemsSendNothing)
{
    size_t Sent = RequestLines().size();
    LONG Status = 99;
    // Named properties asked for, but the record has none.
    IDispatch* Item = NewItem(ItemClassFile, 20, ItemClassFile, u"File-20");
    EXPECT_EQ(Handler->GetProps(0x1, 0, Item, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_NOCHANGE);
    LONG HandlerStatus = 99;
    Handler->GetStatus(&HandlerStatus);
    EXPECT_EQ(HandlerStatus, LVOSTR_NOCHANGE);

    // An item without type or base type.
    IDispatch* Untyped = NewItem(0, 20, ItemClassFile, u"File-20");
    EXPECT_EQ(Handler->GetProps(0x2, 0, Untyped, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    IDispatch* Baseless = NewItem(ItemClassFile, 20, 0, u"File-20");
    EXPECT_EQ(Handler->GetProps(0x2, 0, Baseless, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);

    // No item object, or an object that is not one of the item library's.
    EXPECT_EQ(Handler->GetProps(0x2, 0, NULL, &Status), E_POINTER);
    LvComPtr<ItemProbe> Stranger = LvComPtr_Make<ItemProbe>();
    Stranger->SetNumber(u"TypeNum", ItemClassFile);
    Stranger->SetNumber(u"HandleNum", 20);
    Stranger->SetNumber(u"BaseTypeNum", ItemClassFile);
    EXPECT_EQ(Handler->GetProps(0x2, 0, Stranger.Get(), &Status), E_POINTER);
    EXPECT_EQ(Handler->SetProps(0x2, 0, Stranger.Get(), &Status), E_POINTER);
    Stranger.Reset();
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(HandlerItemPropsTest, AnItemObjectsPropertiesAreWrittenBack)
{
    IDispatch* Item = NewItem(ItemClassFile, 20, ItemClassFile, u"File-20");
    GiveRecord(Item, {u"title", u"summary", u"status", u"client_data"},
               {u"Plan (final).txt", u"Kurz & gut", u"final", u"not sent"});
    LONG Status = 99;
    // The record's named properties, its title and its summary.
    ASSERT_EQ(Handler->SetProps(0x1 | 0x2 | 0x4, 0, Item, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPPATCH/File-20 HTTP/1.1");
    EXPECT_EQ(Check("item", "File-20"), "\"Plan (final).txt\" in Collection-11\n"
                                        "  property \"reviewer\"=\"bob\"\n"
                                        "  property \"status\"=\"final\"\n"
                                        "  property \"summary\"=\"Kurz & gut\"\n");
    // The item stays what it named: the server answered for the document.
    EXPECT_EQ(ItemLibrary_GetLong(Item, u"TypeNum"), ItemClassFile);
    EXPECT_EQ(ItemLibrary_GetLong(Item, u"HandleNum"), 20);

    // A property the record lacks fails the collection: nothing is sent,
    // and the status says why.
    size_t Sent = RequestLines().size();
    EXPECT_EQ(Handler->SetProps(0x80, 0, Item, &Status), S_FALSE);
    EXPECT_EQ(Status, LvxCollectFailed);
    // Without the XML interface there is no way to write them.
    UseXmlInterface(false);
    EXPECT_EQ(Handler->SetProps(0x2, 0, Item, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_FAIL);
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(HandlerItemPropsTest, AClassSchemaHeldByAnItemIsWrittenToTheServer)
{
    // A document class whose definitions are the record's named properties.
    IDispatch* Schema = NewItem(ItemClassFile, 0, ItemClassFile, u"File");
    GiveRecord(Schema, {u"handle", u"status", u"reviewer"}, {u"File-0", u"draft", u"bob"});
    LONG Status = 99;
    ASSERT_EQ(Handler->SetSchema(0, Schema, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPPATCH/Server HTTP/1.1");
    EXPECT_EQ(Check("schema"), "File {\"name\": \"reviewer\", \"type\": \"String\"} "
                               "{\"name\": \"status\", \"type\": \"String\"}\n");

    // A record of a class without a schema is refused before anything is sent.
    size_t Sent = RequestLines().size();
    IDispatch* Version = NewItem(ItemClassVersion, 0, ItemClassVersion, u"v_Document");
    GiveRecord(Version, {u"handle", u"status"}, {u"v_Document-0", u"draft"});
    EXPECT_EQ(Handler->SetSchema(0, Version, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Handler->SetSchema(0, NULL, &Status), E_POINTER);
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(HandlerItemPropsTest, TheListFormReadsDefaultsAndNamedProperties)
{
    // A document's default selection.
    ListAnswer Document;
    LONG Status = 99;
    ASSERT_EQ(Handler->GetPropsObsolete(&Document.Count, &Document.Names, &Document.Values, &Document.Displays,
                                        OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status),
              S_OK);
    EXPECT_EQ(Status, 0);
    std::vector<std::string> Names = Texts(Document.Names);
    EXPECT_EQ((size_t)Document.Count, Names.size());
    EXPECT_EQ(Texts(Document.Values).size(), Names.size());
    EXPECT_EQ(Texts(Document.Displays).size(), Names.size());
    std::istringstream Version(Check("version", "File-20"));
    std::string VersionHandle, Size, ContentType;
    Version >> VersionHandle >> Size >> ContentType;
    EXPECT_EQ(Document.ValueOf("title"), "Plan.txt");
    EXPECT_EQ(Document.ValueOf("size"), Size);
    EXPECT_EQ(Document.ValueOf("content_type"), ContentType);
    EXPECT_EQ(Document.ValueOf("handle"), "File-20");

    // Names of the caller's own, in their order; an unknown one is empty.
    ListAnswer Named;
    Named.Count = -1;
    Named.Names.vt = VT_BSTR;
    Named.Names.bstrVal = SysAllocString(u"reviewer,colour,status");
    ASSERT_EQ(Handler->GetPropsObsolete(&Named.Count, &Named.Names, &Named.Values, &Named.Displays,
                                        OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status),
              S_OK);
    EXPECT_EQ(Named.Count, 3);
    EXPECT_EQ(Texts(Named.Values), (std::vector<std::string>{"bob", "", "draft"}));

    // An object of unknown type is refused.
    ListAnswer Unknown;
    EXPECT_EQ(Handler->GetPropsObsolete(&Unknown.Count, &Unknown.Names, &Unknown.Values, &Unknown.Displays,
                                        OBJTYPE_UNKNOWN, 20, NULL, NULL, NULL, &Status),
              S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
}

TEST_F(HandlerItemPropsTest, TheConnectionsOwnValuesComeWithoutARequestAndWithoutThePassword)
{
    // A copy runs: the connection's values are still answered, other
    // reads are refused.
    LONG Status = 99;
    ASSERT_EQ(Handler->InitiateCopy(OBJTYPE_DOCUMENT, 20, 10, NULL, NULL, NULL, &Status), S_OK);
    ListAnswer Connection;
    ASSERT_EQ(Handler->GetPropsObsolete(&Connection.Count, &Connection.Names, &Connection.Values,
                                        &Connection.Displays, OBJTYPE_GATEWAY, 0, NULL, NULL, NULL, &Status),
              S_OK);
    EXPECT_EQ(Connection.Count, 3);
    EXPECT_EQ(Texts(Connection.Names), (std::vector<std::string>{"ServerURL", "ProxyAddr", "UserName"}));
    EXPECT_EQ(Texts(Connection.Values), (std::vector<std::string>{ServerUrl(), "", "alice"}));
    std::vector<std::string> Displays = Texts(Connection.Displays);
    ASSERT_EQ(Displays.size(), 3u);
    EXPECT_EQ(Displays[0], "Lumavault-Startadresse");
    EXPECT_EQ(Displays[1], "Proxyserveradresse");
    EXPECT_EQ(Displays[2], "Benutzername");
    ListAnswer Refused;
    EXPECT_EQ(Handler->GetPropsObsolete(&Refused.Count, &Refused.Names, &Refused.Values, &Refused.Displays,
                                        OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status),
              S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BUSY);
    EXPECT_EQ(Await(), 0);

    // The credentials: the password the login used is not among them, and
    // nothing is asked of the server.
    size_t Sent = RequestLines().size();
    ListAnswer Credentials;
    ASSERT_EQ(Handler->GetPropsObsolete(&Credentials.Count, &Credentials.Names, &Credentials.Values,
                                        &Credentials.Displays, OBJTYPE_GATEWAY, -1, NULL, NULL, NULL, &Status),
              S_OK);
    EXPECT_EQ(Credentials.Count, 5);
    EXPECT_EQ(Texts(Credentials.Names),
              (std::vector<std::string>{"Method", "UserName", "Password", "Domain", "Realm"}));
    EXPECT_EQ(Credentials.ValueOf("UserName"), "alice");
    EXPECT_EQ(Credentials.ValueOf("Password"), "");
    for (const std::string& Value : Texts(Credentials.Values))
        EXPECT_EQ(Value.find("alice-demo"), std::string::npos) << Value;
    EXPECT_EQ(RequestLines().size(), Sent);
}

// A server before 2.0: properties are read from its property page.
class HandlerFormPropsTest : public HandlerItemPropsTest {
protected:
    std::vector<std::string> ServerOptions() override { return {"--switches", "version=1.5"}; }
};

TEST_F(HandlerFormPropsTest, TheListFormReadsThePropertyPage)
{
    ListAnswer Document;
    LONG Status = 99;
    ASSERT_EQ(Handler->GetPropsObsolete(&Document.Count, &Document.Names, &Document.Values, &Document.Displays,
                                        OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status),
              S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/ViewProps/File-20 HTTP/1.1");
    std::istringstream Version(Check("version", "File-20"));
    std::string VersionHandle, Size, ContentType;
    Version >> VersionHandle >> Size >> ContentType;
    EXPECT_EQ(Document.ValueOf("title"), "Plan.txt");
    EXPECT_EQ(Document.ValueOf("size"), Size);
    EXPECT_EQ(Document.ValueOf("content_type"), ContentType);
    EXPECT_EQ(Document.ValueOf("handle"), "File-20");
    // What the page does not show has no value.
    EXPECT_EQ(Document.ValueOf("summary"), "(none)");

    ListAnswer Named;
    Named.Count = -1;
    Named.Names.vt = VT_BSTR;
    Named.Names.bstrVal = SysAllocString(u"reviewer,colour,status");
    ASSERT_EQ(Handler->GetPropsObsolete(&Named.Count, &Named.Names, &Named.Values, &Named.Displays,
                                        OBJTYPE_DOCUMENT, 20, NULL, NULL, NULL, &Status),
              S_OK);
    EXPECT_EQ(Texts(Named.Values), (std::vector<std::string>{"bob", "", "draft"}));

    // The form getter reads documents and collections alone.
    ListAnswer User;
    EXPECT_EQ(Handler->GetPropsObsolete(&User.Count, &User.Names, &User.Values, &User.Displays, OBJTYPE_USER, 5,
                                        NULL, NULL, NULL, &Status),
              S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
}

// A server that keeps property changes in new versions, with a document
// of a class this client does not know, which it names by its handle text.
class HandlerVersionedPropsTest : public HandlerItemPropsTest {
protected:
    std::vector<std::string> ServerOptions() override { return {"--switches", "proppatch=version"}; }
    std::string SeedFile() override
    {
        std::string Path = Root() + "/contracts.json";
        std::ofstream(Path) << R"({"users": [{"username": "alice", "password": "alice-demo",
                                              "displayname": "Alice Archer", "handle": "User-5"}],
             "schema": {"classes": [{"name": "Contract", "base_class": "Document"}]},
             "items": [{"kind": "Collection", "name": "Contracts", "handle": "Collection-10", "children": [
               {"kind": "File", "class": "Contract", "name": "Lease.txt", "handle": "File-20",
                "versions": [{"document": "Lease.txt", "content": "The lease"}]}]}]})";
        return Path;
    }
};

TEST_F(HandlerVersionedPropsTest, AnAnswerNamingANewVersionRepointsTheItemToIt)
{
    std::istringstream Before(Check("version", "File-20"));
    std::string First;
    Before >> First;
    IDispatch* Item = NewItem(ItemClassUnknown, 20, ItemClassFile, u"Contract-20");
    GiveRecord(Item, {u"status"}, {u"signed"});
    LONG Status = 99;
    ASSERT_EQ(Handler->SetProps(0x1, 0, Item, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPPATCH/Contract-20 HTTP/1.1");
    EXPECT_EQ(Check("item", "File-20"), "\"Lease.txt\" in Collection-10\n  property \"status\"=\"signed\"\n");
    std::istringstream After(Check("version", "File-20"));
    std::string Newest;
    After >> Newest;
    ASSERT_NE(Newest, First);
    // The answer names the version as "Version-N", N the number of its handle.
    EXPECT_EQ(ItemLibrary_GetLong(Item, u"TypeNum"), ItemClassVersion);
    EXPECT_EQ("v_Document-" + std::to_string(ItemLibrary_GetLong(Item, u"HandleNum")), Newest);
}

// The history sample, whose Report.txt (File-30) lies in Shared
// (Collection-12) and also in Projects (Collection-9).
class HandlerParentsTest : public HandlerItemPropsTest {
protected:
    std::string SeedFile() override { return PlvTest_SourceDir() + "/tests/server/samples/history.json"; }
};

TEST_F(HandlerParentsTest, EveryParentOfADocumentInTwoCollectionsArrives)
{
    // The repository's parents of the document, its own first.
    int Exit = -1;
    std::istringstream Listed(PlvTest_RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "items = {i['handle']: i for i in json.load(open(sys.argv[1]))['items']}\n"
         "item = items[sys.argv[2]]\n"
         "print(*[item['parent']] + item.get('also_in', []))\n",
         Root() + "/repository/repository.json", "File-30"},
        &Exit, {}, -1, -1, true));
    ASSERT_EQ(Exit, 0);
    std::string Handle, Strings, Handles;
    size_t Parents = 0;
    // The server names parents by handle only, so their strings have an
    // empty name before the handle.
    for (; Listed >> Handle; Parents++) {
        Strings += (Strings.empty() ? " (" : ", (") + Handle + ")";
        Handles += (Handles.empty() ? "" : ",") + Handle;
    }
    ASSERT_EQ(Parents, 2u) << Handles;

    // The list form flattens each multi-valued value whole.
    ListAnswer Named;
    Named.Count = -1;
    Named.Names.vt = VT_BSTR;
    Named.Names.bstrVal = SysAllocString(u"parents,parent.handle");
    LONG Status = 99;
    ASSERT_EQ(Handler->GetPropsObsolete(&Named.Count, &Named.Names, &Named.Values, &Named.Displays,
                                        OBJTYPE_DOCUMENT, 30, NULL, NULL, NULL, &Status),
              S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Texts(Named.Values), (std::vector<std::string>{Strings, Handles}));
}

// The same sample, for the classes its site has schemas of.
class HandlerHistorySampleTest : public HandlerParentsTest {};

TEST_F(HandlerHistorySampleTest, AClassItemIsFilledWithItsSchemaOnTheSite)
{
    // The class listing numbers the site's classes; its Invoice record is
    // the item's own and names the class.
    UseXmlInterface(true);
    TestBstr File(u"C:\\list.lst");
    LONG Status = 99;
    ASSERT_EQ(Handler->InitiateSchema(File, NULL, NULL, NULL, &Status), S_OK);
    ASSERT_EQ(Await(), 0);
    std::string List = PlvTest_ReadFile(Root() + "/C/list.lst");
    const BYTE* Invoice = nullptr;
    for (DWORD At = 0; At + 4 <= List.size() && Invoice == nullptr;) {
        const BYTE* Record = (const BYTE*)List.data() + At;
        if (Lvx_Get32(Record) == 0)
            break;
        if (Xml_DumpClassRecords(Record, Lvx_Get32(Record)).find("Class Label values=Invoice") != std::string::npos)
            Invoice = Record;
        At += Lvx_Get32(Record);
    }
    ASSERT_NE(Invoice, nullptr) << List;
    WORD Class = Lvx_Get16(Invoice + LvxAtClass);
    IDispatch* Schema = NewItem(Class, 0, ItemClassFile, u"Invoice");
    std::vector<BYTE> Held(Invoice, Invoice + Lvx_Get32(Invoice));
    Held.resize(Held.size() + 4);
    GiveBlock(Schema, Held.data());

    ASSERT_EQ(Handler->GetSchema(0, Schema, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/Server HTTP/1.1");
    EXPECT_NE(LastBody().find("<prop>\r\n<schemata/>\r\n</prop>"), std::string::npos) << LastBody();
    // The seed's Invoice: a required float "amount" and a multi-valued
    // string "status" of at most 20, and nothing of the listing's class lines.
    std::vector<BYTE> Record = RecordOf(Schema);
    std::string Dump = Xml_DumpClassRecords(Record.data(), (DWORD)Record.size());
    EXPECT_EQ(Dump.substr(Dump.find('\n') + 1),
              "  amount type=6 label=Amount system=0 required=1 readonly=0 multi=0\n"
              "  status type=1 label=Status system=0 required=0 readonly=0 max=20 multi=1\n");
}

TEST_F(HandlerHistorySampleTest, BadItemsReadNoSchema)
{
    size_t Sent = RequestLines().size();
    LONG Status = 99;
    EXPECT_EQ(Handler->GetSchema(0, NULL, &Status), E_POINTER);
    IDispatch* Unknown = NewItem(ItemClassUnknown, 0, ItemClassServer, u"Server");
    EXPECT_EQ(Handler->GetSchema(0, Unknown, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(RequestLines().size(), Sent);
}

}  // namespace
