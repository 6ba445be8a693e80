// The hierarchy cache's key of an item: the server object's numbers, and
// the type and handle the item is cached under.
#include "items/childcache.h"
#include "cachedserver.h"
#include "itemtesting.h"

#include "testing/plvtest.h"
#include "support/comptr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// The caller takes over the new object's reference, by Attach or by storing it in an item that
// holds its server. Only the folder numbers vary between the tests.
CachedServer* ServerOf(LONG folderType, LONG folderHandle)
{
    return new CachedServer({{u"InstanceId", 0x11223344},
                             {u"UserHandle", 5},
                             {u"AuthDigest", 0x0BADF00D},
                             {u"FolderType", folderType},
                             {u"FolderHandle", folderHandle},
                             {u"Version", 0x60005}});
}

TEST(ChildCacheTest, TheKeyRecordHoldsTheServersNumbersAndTheContainer)
{
    LvComPtr<CachedServer> Server;
    Server.Attach(ServerOf(1, 0));
    LvHierarchyCacheKey Key;
    ASSERT_EQ(LvHierarchyCache_MakeKey(Server.Get(), 2, 11, &Key), S_OK);
    // Six little-endian DWORDs: the record's size 24, InstanceId, type 2, handle 11, UserHandle
    // and AuthDigest. FolderType, FolderHandle and Version are not among them. Comparing raw bytes
    // also pins the field order and the absence of padding.
    const BYTE Expected[24] = {24, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0,
                               11, 0, 0, 0, 5,    0,    0,    0,    0x0D, 0xF0, 0xAD, 0x0B};
    EXPECT_EQ(memcmp(&Key, Expected, sizeof Expected), 0);

    // The server's root is type 1, whatever type was given.
    ASSERT_EQ(LvHierarchyCache_MakeKey(Server.Get(), 0, 0, &Key), S_OK);
    EXPECT_EQ(Key.TypeNum, 1u);
    EXPECT_EQ(Key.HandleNum, 0u);
    // Handle 0 is what makes it the root: type 2 was given and type 1 is stored.
    ASSERT_EQ(LvHierarchyCache_MakeKey(Server.Get(), 2, 0, &Key), S_OK);
    EXPECT_EQ(Key.TypeNum, 1u);
    EXPECT_EQ(LvHierarchyCache_MakeKey(NULL, 2, 11, &Key), E_FAIL);
}

TEST(ChildCacheTest, AnItemIsCachedUnderItsOwnHandleOrItsServersFolder)
{
    // Collections and workspaces keep their own type and handle. A server or the client root gives
    // type 0, with the folder's handle only where FolderType is 2: folder 2/10 gives handle 10,
    // folder 20/12 gives 0. Other types have no key.
    const struct {
        const char* Case;
        WORD Type;
        LONG Handle;
        LONG FolderType;
        LONG FolderHandle;
        HRESULT Result;
        DWORD KeyType;
        DWORD KeyHandle;
    } Cases[] = {
        {"a collection", 2, 11, 1, 0, S_OK, 2, 11},
        {"a workspace", 20, 12, 1, 0, S_OK, 20, 12},
        {"a server", 1, 0, 1, 0, S_OK, 0, 0},
        {"a server whose map starts at a folder", 1, 0, 2, 10, S_OK, 0, 10},
        {"a server whose map starts elsewhere", 1, 0, 20, 12, S_OK, 0, 0},
        {"the client root", 0, 0, 2, 10, S_OK, 0, 10},
        {"a document", 3, 20, 1, 0, E_INVALIDARG, 0, 0},
        {"a calendar", 5, 30, 1, 0, E_INVALIDARG, 0, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Case);
        TestItem Item;
        Item.OfType(C.Type);
        ASSERT_EQ(Item.Item->put_HandleNum(C.Handle), S_OK);
        LvComPtr<CachedServer> Server;
        Server.Attach(ServerOf(C.FolderType, C.FolderHandle));
        // Starting at 99 shows up an output that a successful call did not write, since 0 is an
        // expected value.
        DWORD Type = 99, Handle = 99;
        EXPECT_EQ(GetCacheHandle(Item.Item, Server.Get(), &Type, &Handle), C.Result);
        if (C.Result == S_OK) {
            EXPECT_EQ(Type, C.KeyType);
            EXPECT_EQ(Handle, C.KeyHandle);
        }
    }
}

class ChildCacheRootTest : public PlvRootTest {};

TEST_F(ChildCacheRootTest, AnItemWithoutAKeyOrCacheLoadsNothingFromIt)
{
    // A document has no key: a bad selection.
    TestItem Document;
    Document.OfType(3);
    LONG Status = 0;
    // The wrong type is reported twice, as the HRESULT and as status -221.
    EXPECT_EQ(LoadChildrenFromCache(Document.Item, &Status), E_INVALIDARG);
    EXPECT_EQ(Status, -221);

    // No cache class is registered in a fresh root: not cached.
    TestItem Collection;
    Collection.OfType(2);
    ASSERT_EQ(Collection.Item->put_HandleNum(11), S_OK);
    // The new server's only reference goes to the item, and the option bit marks it as held.
    Collection.Item->m_server = ServerOf(1, 0);
    Collection.Item->m_options |= ItemOptHoldsServer;
    Status = 0;
    EXPECT_EQ(LoadChildrenFromCache(Collection.Item, &Status), E_FAIL);
    // A cache that cannot be had fails the call but leaves status 0, which tells it apart from the
    // bad selection above.
    EXPECT_EQ(Status, 0);
}
}  // namespace
