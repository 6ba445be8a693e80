// The parent lookup of the default properties: from the directory cache of
// the session's map and user, the last of several parents; else from the
// emulated server's list of parents.
#include "defaultprops.h"

#include "dircachetest.h"
#include "servermap.h"
#include "servertest.h"

#include <string>

namespace {

std::u16string Text(const UString& S)
{
    return std::u16string(S.Buffer, S.Length / sizeof(WCHAR));
}

class ParentFromCacheTest : public DirCacheTest {};

}  // namespace

TEST_F(ParentFromCacheTest, CachedEntryGivesItsLastParent)
{
    PlvServerMap Map{};
    memcpy(Map.ServerName, u"srv", 6);
    Map.SysuserId = TestKey("ALICE");
    Map.Handle = 1;
    ULONG Result;
    ASSERT_EQ(ServerMap_Add(S(), TRUE, &Map, 0x1000000, &Result), STATUS_SUCCESS);
    TestShare Alice("ALICE", u"srv");
    ASSERT_EQ(Store(Alice, u"Collection-1",
                    {Doc(u"File-10", u"Collection-1", u"a.doc"), Doc(u"File-11", u"Collection-1,Collection-7", u"b.doc")}),
              STATUS_SUCCESS);
    struct Case {
        const char16_t* Handle;
        std::u16string Parent;
    } Cases[] = {{u"File-10", u"Collection-1"}, {u"File-11", u"Collection-7"}};
    for (const Case& C : Cases) {
        UString Parent;
        AString_Init(&Parent);
        EXPECT_EQ(STATUS_SUCCESS, PlvDefaultProps_FindEntry(S(), &Alice.Session, C.Handle, &Parent));
        EXPECT_EQ(C.Parent, Text(Parent));
        AString_Free(&Parent);
    }
    UString Parent;
    AString_Init(&Parent);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvDefaultProps_FindEntry(S(), &Alice.Session, u"", &Parent));
    TestShare NoMap("ALICE", u"srv", u"Home", 1, PlvNetRoot_Home, false);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvDefaultProps_FindEntry(S(), &NoMap.Session, u"File-10", &Parent));
    EXPECT_EQ(0, Parent.Length);
}

namespace {

const std::string Seed = ServerTest_ReportsSeed(
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]}");

class ParentFromServerTest : public ServerTest {};

}  // namespace

// Not cached: the server names the parent; an object it does not know has none.
TEST_F(ParentFromServerTest, ServerListsTheParent)
{
    if (!StartLoggedOn(Seed))
        return;
    UString Parent;
    AString_Init(&Parent);
    ASSERT_EQ(STATUS_SUCCESS, PlvDefaultProps_FindEntry(&State, &Session, u"File-20", &Parent));
    EXPECT_EQ(u"Collection-12", Text(Parent));
    AString_Free(&Parent);
    EXPECT_NE(STATUS_SUCCESS, PlvDefaultProps_FindEntry(&State, &Session, u"File-99", &Parent));
    EXPECT_EQ(0, Parent.Length);
}
