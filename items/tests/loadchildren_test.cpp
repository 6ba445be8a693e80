// LVLoadChildren against the emulated server: ITEMCAT (whose enumerators
// the gateway's listings make), HSTASH and the gateway registered by
// plvregsvr, an item bound to a gateway handler logged in as alice, its
// children listed from the server by the request of each kind of
// container, and a repeated load answered by the hierarchy cache without
// a request.
#include "items/itemobj.h"
#include "gatewaylogin.h"
#include "cachedserver.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
// Gateway mode: the item's default with the handler silent (no progress
// dialog, no error dialog); and also looking in the hierarchy cache and
// keeping listings for it.
constexpr LONG ModeSilent = 0xCE | 0x1 | 0x10000;
constexpr LONG ModeCached = ModeSilent | 0x40000 | 0x80000;

class LoadChildrenTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.DLL", "HSTASH.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        Map.Attach(new CachedServer({{u"InstanceId", 7}, {u"UserHandle", 5}, {u"AuthDigest", 0x5EED}, {u"FolderType", 1},
                                     {u"FolderHandle", 0}, {u"Version", 0x60005}}));
    }
    void TearDown() override
    {
        Map.Reset();
        Handler.Reset();
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // The server on a sample repository, alice logged in.
    void StartWith(const char* seed)
    {
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                    PlvTest_SourceDir() + "/tests/server/samples/" + seed}));
        Handler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Handler.Get(), nullptr);
        ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    }
    // A container of the repository bound to the handler and the map.
    CItemObj* Container(LONG type, LONG handle, LONG mode, LONG length)
    {
        CItemObj* Item = new CItemObj;
        EXPECT_EQ(Item->put_TypeNum(type), S_OK);
        EXPECT_EQ(Item->put_HandleNum(handle), S_OK);
        EXPECT_EQ(Item->put_Length(length), S_OK);
        EXPECT_EQ(Item->put_LVGatewayMode(mode), S_OK);
        EXPECT_EQ(Item->AttachGateway(Handler.Get(), VARIANT_TRUE), S_OK);
        EXPECT_EQ(Item->AttachServerMap(Map.Get(), VARIANT_TRUE), S_OK);
        return Item;
    }
    CItemObj* Collection(LONG handle, LONG mode, LONG length) { return Container(2, handle, mode, length); }
    // The titles of the item's child list, in its order.
    static std::vector<std::u16string> Children(CItemObj* item)
    {
        std::vector<std::u16string> Titles;
        LvComPtr<IEnumObj> List;
        EXPECT_NE(item->m_childList, nullptr);
        if (item->m_childList == NULL)
            return Titles;
        EXPECT_EQ(item->m_childList->QueryInterface(IID_IEnumObj, List.PutVoid()), S_OK);
        LONG Result = 0;
        if (List.Get() == NULL || List->reset(&Result) != S_OK)
            return Titles;
        while (Result == 0) {
            LvComPtr<IDispatch> Child;
            if (FAILED(List->Next(&Result, Child.Put())) || Child.Get() == NULL)
                break;
            LvComPtr<IItemObj> ChildItem;
            Child.As(IID_IItemObj, &ChildItem);
            LvBstr Title;
            if (ChildItem.Get() != NULL) {
                ChildItem->get_Title(Title.Put());
                ChildItem.Reset();
            }
            Titles.emplace_back(Title.Get() != NULL ? Title.Get() : u"");
        }
        return Titles;
    }
    size_t Listings() const
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            if (Line.find("/lvcgi/lv.py/PROPFIND") != std::string::npos)
                Count++;
        return Count;
    }

    PlvEmulatedServer Server;
    LvComPtr<IGatewayHandler> Handler;
    LvComPtr<CachedServer> Map;
};

TEST_F(LoadChildrenTest, ACollectionsChildrenAreTheRepositorysMembers)
{
    StartWith("demo.json");
    LvComPtr<CItemObj> Bridge;
    Bridge.Attach(Collection(11, ModeSilent, 0));
    ASSERT_NE(Bridge.Get(), nullptr);
    LONG Status = 99;
    EXPECT_EQ(Bridge->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Children(Bridge.Get()), (std::vector<std::u16string>{u"Plan.txt", u"Budget.csv"}));
    Bridge.Reset();

    // Folders list as well; a folder without members lists none.
    LvComPtr<CItemObj> Projects;
    Projects.Attach(Collection(10, ModeSilent, 0));
    ASSERT_NE(Projects.Get(), nullptr);
    EXPECT_EQ(Projects->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Children(Projects.Get()), (std::vector<std::u16string>{u"Harbour bridge", u"Shared notes"}));
    Projects.Reset();

    // As a task the caller waits for: the worker copy lists, the caller
    // gets the list.
    LvComPtr<CItemObj> Waited;
    Waited.Attach(Collection(11, ModeSilent | 0x800000, 0));
    Status = 99;
    EXPECT_EQ(Waited->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Children(Waited.Get()), (std::vector<std::u16string>{u"Plan.txt", u"Budget.csv"}));
    Waited.Reset();

    // A collection the server does not have: a failure, no list.
    LvComPtr<CItemObj> Missing;
    Missing.Attach(Collection(999, ModeSilent, 0));
    ASSERT_NE(Missing.Get(), nullptr);
    Status = 0;
    EXPECT_EQ(Missing->LVLoadChildren(&Status), S_FALSE);
    EXPECT_NE(Status, 0);
}

// A document's children are its versions, from its history; each is
// titled as its document is.
TEST_F(LoadChildrenTest, ADocumentsVersionsCarryItsTitle)
{
    StartWith("demo.json");
    LvComPtr<CItemObj> Plan;
    Plan.Attach(Container(3, 20, ModeSilent, 0));
    LONG Status = 99;
    EXPECT_EQ(Plan->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Children(Plan.Get()), (std::vector<std::u16string>{u"Plan.txt", u"Plan.txt"}));
}

TEST_F(LoadChildrenTest, ARepeatedLoadIsAnsweredByTheHierarchyCacheWithoutARequest)
{
    StartWith("demo.json");
    LvComPtr<CItemObj> First;
    First.Attach(Collection(11, ModeCached, 2));
    ASSERT_NE(First.Get(), nullptr);
    LONG Status = 99;
    EXPECT_EQ(First->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    // The container records went to the cache, not into the list.
    EXPECT_EQ(Children(First.Get()), (std::vector<std::u16string>{u"Plan.txt", u"Budget.csv"}));
    First.Reset();
    size_t Asked = Listings();
    ASSERT_GE(Asked, 1u);

    LvComPtr<CItemObj> Again;
    Again.Attach(Collection(11, ModeCached, 2));
    ASSERT_NE(Again.Get(), nullptr);
    Status = 99;
    EXPECT_EQ(Again->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 2);
    EXPECT_EQ(Listings(), Asked);
    std::vector<std::u16string> Cached = Children(Again.Get());
    std::sort(Cached.begin(), Cached.end());
    EXPECT_EQ(Cached, (std::vector<std::u16string>{u"Budget.csv", u"Plan.txt"}));
    Again.Reset();

    // A count that differs from the item's length lists from the server.
    LvComPtr<CItemObj> Stale;
    Stale.Attach(Collection(11, ModeCached, 3));
    ASSERT_NE(Stale.Get(), nullptr);
    EXPECT_EQ(Stale->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_GT(Listings(), Asked);
}
TEST_F(LoadChildrenTest, EachKindOfContainerListsItsMembersByItsOwnRequest)
{
    StartWith("kinds.json");
    const struct {
        const char* Case;
        LONG Type;
        LONG Handle;
        std::vector<std::u16string> Titles;
        const char* Request;
    } Cases[] = {
        {"a calendar by a children query", 5, 30, {u"Harbour visit", u"Bridge visit"}, "Depth: 1"},
        {"a bulletin board to depth 1", 6, 40, {u"Office closed on Friday"}, "Depth: 1"},
        {"a group's members", 15, 8, {u"Alice Archer", u"Bob Baker"}, "PROPFIND/Group-8"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Case);
        LvComPtr<CItemObj> Item;
        Item.Attach(Container(C.Type, C.Handle, ModeSilent, 0));
        LONG Status = 99;
        EXPECT_EQ(Item->LVLoadChildren(&Status), S_OK);
        EXPECT_EQ(Status, 0);
        EXPECT_EQ(Children(Item.Get()), C.Titles);
        std::vector<std::string> Log = Server.LogLines();
        ASSERT_FALSE(Log.empty());
        EXPECT_NE(Log.back().find(C.Request), std::string::npos) << Log.back();
    }

    // A saved query asks for everything below it.
    LvComPtr<CItemObj> Query;
    Query.Attach(Container(9, 28, ModeSilent, 0));
    LONG Status = 99;
    EXPECT_EQ(Query->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_FALSE(Log.empty());
    EXPECT_NE(Log.back().find("POST /lvcgi/lv.py/PROPFIND/SavedQuery-28"), std::string::npos) << Log.back();
    EXPECT_NE(Log.back().find("Depth: infinity"), std::string::npos) << Log.back();
}
}  // namespace
