// LVCopy and LVMove through items made by ProgID: which items may go
// where, a document copied into another as its new version (the change
// monitor hears of it), copies and moves on one server, a move whose name
// conflict ends in a rename, and a move across two emulated servers whose
// source goes only when its copy arrived.
#include "items/itemcopy.h"
#include "items/itemfields.h"
#include "items/itemoperations.h"
#include "items/itemstatus.h"
#include "mapserver.h"
#include "operationtesting.h"

#include "support/tests/nameddispatch.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// A resolver that finds a clash and renames the item "<name> (2)<ext>".
class RenamingResolver
    : public MyIDispatchImpl<INameConflictResolver, IID_INameConflictResolver, LIBID_LVGATEWAYLib> {
public:
    HRESULT ResolveRemoteName(BSTR, LONG, IDispatch*, LONG, LONG, LONG, LONG, NAMECONFRES*) override { return E_NOTIMPL; }
    HRESULT get_ReplacedItemHandle(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_VersionComment(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP*) override { return E_NOTIMPL; }
    HRESULT ResolveLocalName(BSTR, LONG, DATE, LONG, LONG, LONG, LONG, NAMECONFRES*) override { return E_NOTIMPL; }
    // The mode it was asked with is kept, so that a test can see afterwards both that the resolver
    // was called and for what.
    HRESULT ResolveRemoteName2(IDispatch*, LONG mode, VARIANT, LONG* action) override
    {
        Mode = mode;
        *action = 4;
        return S_OK;
    }
    HRESULT get_CollectionObject(IDispatch** value) override { return m_collection.CopyTo(value); }
    HRESULT put_CollectionObject(IDispatch* value) override
    {
        m_collection.Assign(value);
        return S_OK;
    }
    // The comma expression stores the value first and then yields S_OK, as in the other one-line
    // methods here.
    HRESULT get_ForceReplace(LONG* value) override { return *value = 0, S_OK; }
    HRESULT put_ForceReplace(LONG) override { return S_OK; }
    HRESULT RunCommentDialog(IDispatch*, VARIANT, LONG* action) override { return *action = 1, S_OK; }
    HRESULT get_ForceRename(LONG* value) override { return *value = 0, S_OK; }
    HRESULT put_ForceRename(LONG) override { return S_OK; }
    // The item's title is changed in place and nothing is sent to a server; saving the new name is
    // left to the caller.
    HRESULT Rename(IDispatch* item, VARIANT, LONG* action) override
    {
        LvComPtr<IItemObj> Item;
        item->QueryInterface(IID_IItemObj, Item.PutVoid());
        LvBstr Title;
        Item->get_Title(Title.Put());
        std::u16string Name(Title.Get() != NULL ? Title.Get() : u"");
        size_t Dot = Name.rfind(u'.');
        // The addition goes before the last dot: "Letter.txt" has it at index 6 and becomes
        // "Letter (2).txt". A title without a dot gets it at the end, and a missing title becomes
        // " (2)".
        Name.insert(Dot == std::u16string::npos ? Name.size() : Dot, u" (2)");
        Title.Assign(Name.c_str());
        Item->put_Title(Title.Get());
        Title.Reset();
        Item.Reset();
        *action = 1;
        return S_OK;
    }
    HRESULT get_FixedComment(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_FixedComment(BSTR) override { return S_OK; }
    HRESULT get_AutoComment(LONG* value) override { return *value = 0, S_OK; }
    HRESULT put_AutoComment(LONG) override { return S_OK; }
    // It stays 0 until ResolveRemoteName2 runs, so any other value found later proves the call.
    LONG Mode = 0;

private:
    LvComPtr<IDispatch> m_collection;
};

// The base fixture provides the first server and its handler. A second server is added by
// StartOther for those tests that go across servers; the others leave Other unstarted.
class ItemCopyTest : public ItemOperationTest {
protected:
    void SetUp() override
    {
        ItemOperationTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // The handler is released before its server stops, and both go before the base fixture is
        // taken down.
        OtherHandler.Reset();
        Other.Stop();
        ItemOperationTest::TearDown();
    }

    std::u16string Address(const PlvEmulatedServer& server)
    {
        std::string Url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/lvcgi/lv.py/";
        // Each byte is widened to one character, which holds because the address is plain ASCII.
        return std::u16string(Url.begin(), Url.end());
    }
    // The token is what Map needs to describe a server the handler is logged in to. A handler that
    // gives none yields an empty string.
    static std::u16string TokenOf(IGatewayHandler* handler)
    {
        LvBstr Token;
        LONG User = 0, Status = 0;
        handler->GetAuthToken(Token.Put(), &User, &Status);
        return std::u16string(Token.Get() != NULL ? Token.Get() : u"");
    }
    // An item of the first server with its parent.
    IItemObj* Placed(LONG type, LONG handle, LONG parentType, LONG parent, const WCHAR* title)
    {
        // A parent of 0 leaves both parent fields untouched, and a null title leaves the title
        // alone, so tests can make items that know no more than their handle.
        IItemObj* Item = Bound(type, handle);
        if (parent != 0) {
            EXPECT_EQ(Item->put_ParentTypeNum(parentType), S_OK);
            EXPECT_EQ(Item->put_ParentHandleNum(parent), S_OK);
        }
        if (title != nullptr) {
            LvBstr Text(title);
            Item->put_Title(Text.Get());
        }
        return Item;
    }
    // The item bound to a Server object of the id.
    void Map(IItemObj* item, LONG id, const std::u16string& address, const std::u16string& token)
    {
        // The tests across servers give the source id 1 and the destination id 2, each with the
        // address and token of its own server. The id is also set on the item itself after the map
        // is attached.
        LvComPtr<MapServer> Server = LvComPtr_Make<MapServer>(5, id, address, token);
        EXPECT_EQ(item->AttachServerMap(Server.Get(), VARIANT_TRUE), S_OK);
        Server.Reset();
        item->put_LVServerMapId(id);
    }
    std::string Notices()
    {
        // The file is opened sharing both reading and writing, so it can be read while another
        // handle still has it open for writing. A log that doesn't exist counts as no notices.
        HANDLE File = CreateFileW(u"C:\\IpcChangeNotifier.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return {};
        // At most the first 65536 bytes of the log are read, so a notice further on would not be
        // found.
        std::string Out(65536, '\0');
        DWORD Read = 0;
        ReadFile(File, Out.data(), (DWORD)Out.size(), &Read, NULL);
        CloseHandle(File);
        Out.resize(Read);
        return Out;
    }
    std::string Content(const std::string& handle)
    {
        // The preferred version is numbered from 1 while Python's list starts at 0, hence the
        // minus one.
        return Repository(handle, "open(r+'/content/'+i['versions'][i['preferred']-1]['handle']).read()");
    }
    // The second server: alice and an empty Collection-90; fault lines for
    // it go to Faults.
    void StartOther()
    {
        // The stream is a temporary that closes at the end of this statement, so the seed file is
        // complete before the server below reads it.
        std::ofstream(Root() + "/other.json")
            << R"({"users": [{"username": "alice", "password": "alice-demo", "handle": "User-5"}],
                   "items": [{"kind": "Collection", "name": "Target", "handle": "Collection-90", "children": [
                       {"kind": "File", "name": "Kept.txt", "handle": "File-91",
                        "versions": [{"document": "Kept.txt", "content": "kept there\n"}]}]}]})";
        Faults = Root() + "/faults";
        // The fault file starts empty, so nothing fails until a test writes a line into it.
        std::ofstream(Faults) << "";
        OtherRepository = Root() + "/other-repository";
        // A fatal failure leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        ASSERT_TRUE(Other.Start(Root() + "/other", {"--repository", OtherRepository, "--seed", Root() + "/other.json",
                                                    "--fault-queue", Faults}));
        // The second server gets a handler of its own, separate from the first server's, so that
        // source and destination each go through their own login.
        OtherHandler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(OtherHandler.Get(), nullptr);
        ASSERT_EQ(GatewayLogin_AsAlice(OtherHandler.Get(), Other), 0);
    }
    // The names in a folder of the second server.
    std::string OtherNames(const std::string& folder)
    {
        // The script reads the server's repository.json from disk instead of asking the server, so
        // the check doesn't lean on the code under test. Items may be stored as a list or a
        // dictionary. The names come back sorted and joined with commas, without a line end.
        std::vector<std::string> Argv{"/usr/bin/python3", "-c",
                                      "import json,sys; d=json.load(open(sys.argv[1]+'/repository.json'))['items'];"
                                      "d=d if isinstance(d,list) else list(d.values());"
                                      "print(','.join(sorted(i['name'] for i in d if i.get('parent')==sys.argv[2])),"
                                      " end='')",
                                      OtherRepository, folder};
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    // The number of versions of an object of the second server, "|" and
    // its preferred version's bytes.
    std::string OtherContent(const std::string& handle)
    {
        // With two versions of which the preferred one holds "abc", the answer is "2|abc". An
        // unknown handle makes the script fail at [0], which the status check below reports with
        // Python's output.
        std::vector<std::string> Argv{
            "/usr/bin/python3", "-c",
            "import json,sys; d=json.load(open(sys.argv[1]+'/repository.json'))['items'];"
            "d=d if isinstance(d,list) else list(d.values()); i=[x for x in d if x['handle']==sys.argv[2]][0];"
            "print(str(len(i['versions']))+'|'+open(sys.argv[1]+'/content/'+i['versions'][i['preferred']-1]"
            "['handle']).read(), end='')",
            OtherRepository, handle};
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    PlvEmulatedServer Other;
    LvComPtr<IGatewayHandler> OtherHandler;
    // Both paths are empty until StartOther has filled them in.
    std::string Faults, OtherRepository;
};

TEST_F(ItemCopyTest, TheTableSaysWhichItemsMayGoWhere)
{
    // A destination without handle: a combination that passes the table
    // meets the handle check (-222) instead of the refusal (-221); nothing
    // is sent either way.
    struct Case {
        // Status is the code expected in the out parameter, not the HRESULT, which is S_FALSE for
        // every row.
        bool Move;
        LONG Destination;
        LONG Item;
        LONG Status;
    };
    // Read the first row as: moving an item of type 8 into a destination of type 5 is refused with
    // -221. The same pair can differ by operation: type 3 into type 10 may be copied, which gets
    // as far as -222, but not moved, which gives -221.
    const Case Cases[] = {
        {true, 5, 8, -221},   {true, 5, 10, -222},  {false, 5, 10, -222}, {false, 5, 8, -221},
        {false, 6, 8, -222},  {true, 6, 10, -221},  {false, 3, 3, -222},  {false, 3, 2, -221},
        {true, 3, 2, -222},   {false, 4, 3, -221},  {false, 11, 3, -221}, {false, 12, 3, -221},
        {true, 11, 3, -222},  {false, 10, 3, -222}, {true, 10, 3, -221},  {true, 10, 10, -222},
        {false, 2, 3, -222},  {true, 2, 0, -221},   {false, 2, 0, -221},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Move ? "move " : "copy ") + std::to_string(C.Item) + " into " +
                     std::to_string(C.Destination));
        IItemObj* Item = NewItem();
        // Item type 0 means the item is left as created, with neither type nor handle set.
        if (C.Item != 0) {
            Item->put_TypeNum(C.Item);
            Item->put_HandleNum(7);
        }
        IItemObj* Destination = NewItem();
        Destination->put_TypeNum(C.Destination);
        // The start value 99 is none of the expected codes, so a call that doesn't write the
        // status is noticed.
        LONG Status = 99;
        HRESULT Hr = C.Move ? Item->LVMove(Destination, &Status) : Item->LVCopy(Destination, &Status);
        // A refusal is reported as S_FALSE with the reason in Status, so a caller that tests just
        // for a failed HRESULT would miss it.
        EXPECT_EQ(Hr, S_FALSE);
        EXPECT_EQ(Status, C.Status);
    }
    IItemObj* Item = NewItem();
    LONG Status = 0;
    EXPECT_EQ(Item->LVCopy(nullptr, &Status), E_INVALIDARG);
    // The missing status pointer is what gets reported here, even though the item is also its own
    // destination.
    EXPECT_EQ(Item->LVMove(Item, nullptr), E_POINTER);
}

TEST_F(ItemCopyTest, InsideDocumentTellsWhetherTheItemLiesInTheDestinationAlready)
{
    TestItem Report, Version, Other, Unsaved, Orphan;
    Report.OfType(3);
    Report.Item->put_HandleNum(21);
    // Both items are alike in type, handle 40, parent type 3 and a parent count of 1. They differ
    // just in the parent handle set below, 21 or 22, so the answer can depend on nothing else.
    for (TestItem* Item : {&Version, &Other}) {
        Item->OfType(12);
        Item->Item->put_HandleNum(40);
        Item->Item->put_ParentTypeNum(3);
        PutHeader(Item->Item, LvxAtParentCount, 4, 1);
    }
    Version.Item->put_Parent(21);
    Other.Item->put_Parent(22);
    // The report has handle 21: the item whose parent is 21 lies inside it (S_OK), the one whose
    // parent is 22 does not (S_FALSE).
    EXPECT_EQ(IsInsideDocument(Report.Item, Version.Item), S_OK);
    EXPECT_EQ(IsInsideDocument(Report.Item, Other.Item), S_FALSE);
    // This destination has a type but no handle, so there is nothing to compare a parent with, and
    // the answer is an error instead of S_FALSE.
    Unsaved.OfType(3);
    EXPECT_EQ(IsInsideDocument(Unsaved.Item, Version.Item), E_FAIL);
    // An item without parents asks the destination's properties, which an
    // item bound to no server cannot load.
    Orphan.OfType(12);
    Orphan.Item->put_HandleNum(41);
    EXPECT_EQ(IsInsideDocument(Report.Item, Orphan.Item), E_ACCESSDENIED);
}

TEST_F(ItemCopyTest, ADocumentCopiedIntoAnotherBecomesItsNewVersionAndTheMonitorHearsOfIt)
{
    StartWith("demo.json");
    std::string Plan = Content("File-20");
    // The two documents must differ at the start, or equal contents after the copy would prove
    // nothing.
    ASSERT_NE(Plan, Content("File-21"));
    // The version count is taken from the server first, so the checks below don't depend on how
    // many versions the seed holds.
    std::string Before = Repository("File-21", "len(i['versions'])");
    IItemObj* Source = Placed(3, 20, 2, 11, u"Plan.txt");
    IItemObj* Budget = Placed(3, 21, 2, 11, u"Budget.csv");
    // The destination is mapped under a made-up address. It is used for no connection of the
    // test's own but turns up in the notice checked below.
    Map(Budget, 0, u"http://srv/lvcgi/lv.py/", u"");
    LONG Status = 99;
    ASSERT_EQ(Source->LVCopy(Budget, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Repository("File-21", "len(i['versions'])"), std::to_string(std::stoi(Before) + 1));
    EXPECT_EQ(Content("File-21"), Plan);
    EXPECT_EQ(Content("File-20"), Plan);
    // The destination item itself is brought up to date: its length is that of the new content,
    // without the test loading it again.
    EXPECT_EQ(Number(Budget, &IItemObj::get_Length), (LONG)Plan.size());
    // The notice ends in the mapped address followed by the folder and the document, joined by a
    // backslash: "Collection-11\File-21".
    EXPECT_NE(Notices().find("00000010 8 0200000B 0 http://srv/lvcgi/lv.py/Collection-11\\File-21"), std::string::npos)
        << Notices();
    // The source keeps its mode and names no work file.
    EXPECT_EQ(Number(Source, &IItemObj::get_LVGatewayMode), OperationModeSilent);
    EXPECT_EQ(Text(Source, &IItemObj::get_Name), u"");

    // The item's own local file is the user's: the copy comes down beside
    // it, and the item names it again afterwards. On a worker the caller
    // waits for, the destination travelling with the item.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\mine", NULL));
    HANDLE File = CreateFileW(u"C:\\mine\\Plan.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    WriteFile(File, "my edits", 8, &Written, NULL);
    // The file was opened without sharing, so it has to be closed before the copy can work beside
    // it.
    CloseHandle(File);
    LvBstr Mine(u"C:\\mine\\Plan.txt");
    Source->put_Name(Mine.Get());
    // The mode stays on the item, so the copy below runs with the added bit.
    ASSERT_EQ(Source->put_LVGatewayMode(OperationModeSilent | 0x800000), S_OK);
    ASSERT_EQ(Source->LVCopy(Budget, &Status), S_OK) << Status;
    // Two more than at the start: one version from the first copy and one from this one.
    EXPECT_EQ(Repository("File-21", "len(i['versions'])"), std::to_string(std::stoi(Before) + 2));
    EXPECT_EQ(Content("File-21"), Plan);
    EXPECT_EQ(Text(Source, &IItemObj::get_Name), u"C:\\mine\\Plan.txt");
    // The buffer is zeroed and one byte less than its size is read, so the text stays terminated
    // for EXPECT_STREQ.
    char Kept[16] = {};
    File = CreateFileW(u"C:\\mine\\Plan.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Read = 0;
    ReadFile(File, Kept, sizeof Kept - 1, &Read, NULL);
    CloseHandle(File);
    // The local file still holds the user's text, although the server's content of the same
    // document came down for the copy.
    EXPECT_STREQ(Kept, "my edits");
}

TEST_F(ItemCopyTest, ACopyAndAMoveWithinOneServer)
{
    StartWith("demo.json");
    IItemObj* Plan = Placed(3, 20, 2, 11, u"Plan.txt");
    IItemObj* Templates = Placed(2, 13, 2, 0, u"Templates");
    LONG Status = 99;
    ASSERT_EQ(Plan->LVCopy(Templates, &Status), S_OK) << Status;
    // Letter.txt is in the folder from the start; Plan.txt is what the copy adds.
    std::string Copied = Repository(
        "Collection-13", "','.join(sorted(x['name'] for x in items.values() if x.get('parent') == 'Collection-13'))");
    EXPECT_EQ(Copied, "Letter.txt,Plan.txt");
    EXPECT_EQ(Repository("File-20", "i['parent']"), "Collection-11");
    // The request log must hold a COPY of File-20. The repository alone could not tell a copy made
    // by the server from a download followed by an upload.
    bool Sent = false;
    for (const std::string& Line : Requests())
        Sent = Sent || Line.find("COPY/File-20") != std::string::npos;
    EXPECT_TRUE(Sent);

    IItemObj* Budget = Placed(3, 21, 2, 11, u"Budget.csv");
    ASSERT_EQ(Budget->LVMove(Templates, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Repository("File-21", "i['parent']"), "Collection-13");
    // The item now names its new folder.
    EXPECT_EQ(Number(Budget, &IItemObj::get_ParentHandleNum), 13);
    // Moving it again from the folder it no longer is in: the server refuses.
    IItemObj* Stale = Placed(3, 21, 2, 11, u"Budget.csv");
    IItemObj* Bridge = Placed(2, 11, 2, 10, u"Harbour bridge");
    EXPECT_EQ(Stale->LVMove(Bridge, &Status), S_FALSE);
    // The server's refusal arrives as S_FALSE with a nonzero status, and the document stays in the
    // folder it was moved to.
    EXPECT_NE(Status, 0);
    EXPECT_EQ(Repository("File-21", "i['parent']"), "Collection-13");

    // On a worker the caller waits for, the destination travelling with
    // the item; a workspace is named by its handle text.
    IItemObj* Workspace = Placed(20, 12, 2, 10, u"Shared notes");
    ASSERT_EQ(Plan->put_LVGatewayMode(OperationModeSilent | 0x800000), S_OK);
    ASSERT_EQ(Plan->LVMove(Workspace, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Repository("File-20", "i['parent']"), "Workspace-12");
    // Both texts must stand in the same request line, so that the MOVE of this document is known
    // to name the workspace as its destination.
    bool Named = false;
    for (const std::string& Line : Requests())
        Named = Named || (Line.find("MOVE/File-20") != std::string::npos &&
                          Line.find("Workspace-12") != std::string::npos);
    EXPECT_TRUE(Named);
}

TEST_F(ItemCopyTest, AMoveOfALoadedTopLevelCollectionIsAMove)
{
    StartWith("demo.json");
    // Known by its handle alone until its properties name its parent, the
    // root, which the server shows without a title.
    IItemObj* Templates = Bound(2, 13);
    LONG Status = 99;
    ASSERT_EQ(Templates->LVLoadProps(&Status), S_OK) << Status;
    // The parent must be known by now, as it is the root, handle 1, that makes this case differ
    // from an ordinary folder.
    ASSERT_EQ(Number(Templates, &IItemObj::get_ParentHandleNum), 1);
    IItemObj* Projects = Bound(2, 10);
    ASSERT_EQ(Templates->LVMove(Projects, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Repository("Collection-13", "i['parent']"), "Collection-10");
    // Both folders' child lists are checked besides the parent field, because a move has to change
    // all three together.
    EXPECT_EQ(Repository("Collection-1", "'Collection-13' in i['children']"), "False");
    EXPECT_EQ(Repository("Collection-10", "'Collection-13' in i['children']"), "True");
    // Exactly one item of that name may exist, so neither a copy nor a left-over of the old folder
    // goes unnoticed.
    EXPECT_EQ(Repository("Collection-13", "sum(x['name'] == 'Templates' for x in items.values())"), "1");
    // A copy followed by a delete could leave much the same repository, so the requests decide: a
    // MOVE must have been sent and no COPY.
    bool Moved = false, Copied = false;
    for (const std::string& Line : Requests()) {
        Moved = Moved || Line.find("MOVE/Collection-13") != std::string::npos;
        Copied = Copied || Line.find("COPY/Collection-13") != std::string::npos;
    }
    EXPECT_TRUE(Moved);
    EXPECT_FALSE(Copied);
    EXPECT_EQ(Number(Templates, &IItemObj::get_ParentHandleNum), 10);
}

// A copy to another server with conflict resolution hands the task
// settings' comment to the gateway settings as one comment, whatever text
// it holds.
TEST_F(ItemCopyTest, ACopyToAnotherServerGivesTheGatewayTheTaskSettingsCommentWhole)
{
    StartWith("demo.json");
    ASSERT_NO_FATAL_FAILURE(StartOther());
    IItemObj* Plan = Placed(3, 20, 2, 11, u"Plan.txt");
    Map(Plan, 1, Address(Server), TokenOf(Handler.Get()));
    IItemObj* Target = NewItem();
    Target->put_TypeNum(2);
    Target->put_HandleNum(90);
    Target->put_LVGatewayMode(OperationModeSilent);
    // The destination works through the second server's handler, while the source made by Placed
    // keeps the first one's.
    Target->AttachGateway(OtherHandler.Get(), VARIANT_TRUE);
    Map(Target, 2, Address(Other), TokenOf(OtherHandler.Get()));
    LvComPtr<IDispatch> Task;
    ASSERT_EQ(Plan->get_TaskControlSettings(Task.Put()), S_OK);
    // The text holds "]]>", which ends a CDATA section, followed by markup that looks like a
    // setting. Written out without care it would break up the stored settings.
    const WCHAR Said[] = u"checked ]]><TraceLevel flags=\"3\"/><![CDATA[ twice";
    LvVariant Comment;
    Comment.Value.vt = VT_BSTR;
    Comment.Value.bstrVal = SysAllocString(Said);
    // A property put through Invoke has to pass its value as the named argument
    // DISPID_PROPERTYPUT, which is why one argument and one name are counted in the next line.
    DISPID Named = DISPID_PROPERTYPUT;
    DISPPARAMS Put{Comment.Get(), &Named, 1, 1};
    ASSERT_EQ(Task->Invoke(0x20003, IID_NULL, 0, DISPATCH_PROPERTYPUT, &Put, NULL, NULL, NULL), S_OK);
    Comment.Reset();
    Task.Reset();
    // The bit 0x400 asks for the conflict resolution this test is about; it is added to the silent
    // mode.
    ASSERT_EQ(Plan->put_LVGatewayMode(OperationModeSilent | 0x400), S_OK);
    LONG Status = 99;
    ASSERT_EQ(Plan->LVCopy(Target, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(OtherNames("Collection-90"), "Kept.txt,Plan.txt");

    LvComPtr<IGatewaySettings> Settings;
    // The settings are read from the first server's handler, the one the source item works with,
    // not from the destination's.
    ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
    LvVariant State;
    ASSERT_EQ(Settings->Save(State.Get()), S_OK);
    Settings.Reset();
    // The type is checked before bstrVal is handed to the parser.
    ASSERT_EQ(State.Value.vt, VT_BSTR);
    LvAutoVersionComment Remembered;
    ASSERT_EQ(LvAutoVersionComment::Parse(Remembered, State.Value.bstrVal), S_OK);
    // The whole string must come back, including the part behind "]]>".
    EXPECT_TRUE(Remembered.Comment == Said) << std::string(Remembered.Comment.begin(), Remembered.Comment.end());
    // An unsplit section would have ended the comment at "]]>" and made
    // the rest a setting element.
    EXPECT_EQ(Remembered.Flags, 16);
}

TEST_F(ItemCopyTest, AMovedItemTakesItsCompoundContainerAlongUnlessTheServerHasItNoLonger)
{
    StartWith("demo.json");
    // The parts' folder beside the document.
    IItemObj* Parts = Placed(2, 0, 2, 11, u"Budget parts");
    // The folder was placed with handle 0. LVCreate makes it on the server and gives the item its
    // handle, from which the repository name is then built.
    LONG Status = 99;
    ASSERT_EQ(Parts->LVCreate(&Status), S_OK) << Status;
    std::string PartsHandle = "Collection-" + std::to_string(Number(Parts, &IItemObj::get_HandleNum));
    IItemObj* Budget = Placed(3, 21, 2, 11, u"Budget.csv");
    // The container is tied to the item in memory; the move below is given the document alone and
    // has to bring the folder along by itself.
    ASSERT_EQ(Budget->put_CompoundContainer(Parts), S_OK);
    IItemObj* Templates = Placed(2, 13, 1, 0, u"Templates");
    ASSERT_EQ(Budget->LVMove(Templates, &Status), S_OK) << Status;
    EXPECT_EQ(Repository("File-21", "i['parent']"), "Collection-13");
    // The parts' folder ends up beside the document again, in the document's new folder.
    EXPECT_EQ(Repository(PartsHandle, "i['parent']"), "Collection-13");

    // A container the server no longer has does not stop the move.
    IItemObj* Plan = Placed(3, 20, 2, 11, u"Plan.txt");
    // No collection 999 exists on the server, so moving this container has to fail there while the
    // document's own move still counts as S_OK.
    IItemObj* Gone = Placed(2, 999, 2, 11, u"Gone");
    ASSERT_EQ(Plan->put_CompoundContainer(Gone), S_OK);
    ASSERT_EQ(Plan->LVMove(Templates, &Status), S_OK) << Status;
    EXPECT_EQ(Repository("File-20", "i['parent']"), "Collection-13");
    // A container without a known folder (the root, which the server
    // places in none) stays where it is: no copy of it.
    IItemObj* Letter = Placed(3, 23, 2, 13, u"Letter.txt");
    IItemObj* Root = Bound(2, 1);
    ASSERT_EQ(Letter->put_CompoundContainer(Root), S_OK);
    IItemObj* Bridge = Placed(2, 11, 2, 10, u"Harbour bridge");
    ASSERT_EQ(Letter->LVMove(Bridge, &Status), S_OK) << Status;
    EXPECT_EQ(Repository("File-23", "i['parent']"), "Collection-11");
    // The root still has no parent, so it was not moved along with the letter.
    EXPECT_EQ(Repository("Collection-1", "i['parent']"), "None");
    // The root is shown without a name, so a copy of it would be a second nameless item; one means
    // there is none.
    EXPECT_EQ(Repository("Collection-1", "sum(x['name'] == '' for x in items.values())"), "1");
    // Just the last request is looked at, which is where a copy of the container made after the
    // document's move would show.
    EXPECT_EQ(Requests().back().find("COPY"), std::string::npos);
}

TEST_F(ItemCopyTest, AMoveWhoseConflictEndsInARenameSavesTheNewNameAfterTheMove)
{
    StartWith("demo.json");
    IItemObj* Letter = Placed(3, 23, 2, 13, u"Letter.txt");
    IItemObj* Bridge = Placed(2, 11, 2, 10, u"Harbour bridge");
    LvComPtr<RenamingResolver> Resolver = LvComPtr_Make<RenamingResolver>();
    ASSERT_EQ(Letter->put_NameConflictResolver(Resolver.Get()), S_OK);
    // Together with the resolver set above, this bit makes the move ask about name conflicts. It
    // is found cleared again at the end of the test.
    ASSERT_EQ(Letter->put_LVGatewayMode(OperationModeSilent | 0x400), S_OK);
    LONG Status = 99;
    ASSERT_EQ(Letter->LVMove(Bridge, &Status), S_OK) << Status;
    // The mode has to be read before the Reset below gives up the test's reference to the
    // resolver.
    EXPECT_EQ(Resolver->Mode, 3);
    Resolver.Reset();
    // Parent and name are read together: the document must have arrived in the new folder and
    // carry there the name that Rename put into the item's title.
    EXPECT_EQ(Repository("File-23", "i['parent'], i['name']"), "Collection-11 Letter (2).txt");
    EXPECT_EQ(Number(Letter, &IItemObj::get_LVGatewayMode) & 0x400, 0);
}

TEST_F(ItemCopyTest, AMoveAcrossServersDeletesTheSourceOnlyWhenTheCopyArrived)
{
    StartWith("demo.json");
    ASSERT_NO_FATAL_FAILURE(StartOther());
    // Each call builds a new source and a new destination item, so the failed first move leaves
    // nothing behind in memory that could affect the later one. The source is bound to the first
    // server, the destination to Collection-90 on the second.
    auto Move = [&](LONG handle, const WCHAR* title, LONG* status) {
        IItemObj* Source = Placed(3, handle, 2, 11, title);
        Map(Source, 1, Address(Server), TokenOf(Handler.Get()));
        IItemObj* Target = NewItem();
        Target->put_TypeNum(2);
        Target->put_HandleNum(90);
        Target->put_LVGatewayMode(OperationModeSilent);
        Target->AttachGateway(OtherHandler.Get(), VARIANT_TRUE);
        Map(Target, 2, Address(Other), TokenOf(OtherHandler.Get()));
        return Source->LVMove(Target, status);
    };
    // The upload breaks off there before the server acts on it: the
    // source stays.
    std::ofstream(Faults) << "ApplyUpload reset=mid-request\n";
    LONG Status = 99;
    // The broken upload is reported as S_FALSE with a nonzero status, and the checks below show
    // both sides unchanged: the source in its folder and nothing new in the destination.
    EXPECT_EQ(Move(21, u"Budget.csv", &Status), S_FALSE);
    EXPECT_NE(Status, 0);
    EXPECT_EQ(Repository("File-21", "i['parent']"), "Collection-11");
    EXPECT_EQ(OtherNames("Collection-90"), "Kept.txt");

    // A copy into a document there: its new version.
    IItemObj* Budget = Placed(3, 21, 2, 11, u"Budget.csv");
    Map(Budget, 1, Address(Server), TokenOf(Handler.Get()));
    // The destination is now the document File-91 with its folder 90 as parent, not the folder
    // itself, so the copy goes into the document.
    IItemObj* Kept = NewItem();
    Kept->put_TypeNum(3);
    Kept->put_HandleNum(91);
    Kept->put_ParentTypeNum(2);
    Kept->put_ParentHandleNum(90);
    Kept->put_LVGatewayMode(OperationModeSilent);
    Kept->AttachGateway(OtherHandler.Get(), VARIANT_TRUE);
    Map(Kept, 2, Address(Other), TokenOf(OtherHandler.Get()));
    ASSERT_EQ(Budget->LVCopy(Kept, &Status), S_OK) << Status;
    // No second name appears in the folder, since the content went into the existing document and
    // did not become a file of its own.
    EXPECT_EQ(OtherNames("Collection-90"), "Kept.txt");
    // The expected text starts with "2|": the version from the seed and the one just added. The
    // preferred version must hold the source's bytes.
    EXPECT_EQ(OtherContent("File-91"), "2|" + Content("File-21"));

    std::string Plan = Content("File-20");
    // The same steps as in the failed move, now with no fault line written for them, so the copy
    // arrives and the source may go.
    ASSERT_EQ(Move(20, u"Plan.txt", &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(OtherNames("Collection-90"), "Kept.txt,Plan.txt");
    // The source must be gone from the first server altogether: looking up its handle finds no
    // item.
    EXPECT_EQ(Repository("File-20", "i is None"), "True");
}

}  // namespace
