// The write grant a check-out asks for, read from the access entries the
// server lists for a document on the real drive: an entry of the user
// without the write right refuses, wherever it stands in the list.
#include "offlinedrive.h"

#include "shellext/itemgrants.h"

namespace {

class WriteGrantTest : public OfflineDriveTest {
protected:
    std::string SeedItems() const override
    {
        return R"([{"kind": "Collection", "name": "Projects", "children": [)"
               R"({"kind": "File", "name": "Last.txt", "acl": [{"principal": "bob", "grant": ["WRITERS"]},)"
               R"( {"principal": "alice", "grant": ["READERS"]}], "versions": [{"document": "Last.txt", "content": "l\n"}]},)"
               R"({"kind": "File", "name": "First.txt", "acl": [{"principal": "alice", "grant": ["READERS"]},)"
               R"( {"principal": "bob", "grant": ["WRITERS"]}], "versions": [{"document": "First.txt", "content": "f\n"}]},)"
               R"({"kind": "File", "name": "Mine.txt", "acl": [{"principal": "bob", "grant": ["READERS"]},)"
               R"( {"principal": "alice", "grant": ["READERS", "WRITERS"]}], "versions": [{"document": "Mine.txt", "content": "m\n"}]},)"
               R"({"kind": "File", "name": "Open.txt", "versions": [{"document": "Open.txt", "content": "o\n"}]}]}])";
    }
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
    }
};

TEST_F(WriteGrantTest, TheUsersEntryDecidesWhereverItIsListed)
{
    const struct {
        const char16_t* Name;
        BOOL Granted;
    } Cases[] = {
        {u"Last.txt", FALSE},
        {u"First.txt", FALSE},
        {u"Mine.txt", TRUE},
        // No access entries: nothing refuses.
        {u"Open.txt", TRUE},
    };
    for (const auto& C : Cases) {
        std::u16string Path = std::u16string(u"\\\\PLV@srv\\Home\\Projects\\") + C.Name;
        SCOPED_TRACE(std::string(Path.begin(), Path.end()));
        LvComPtr<IItemObj> Item;
        ASSERT_EQ(ResolveServerObject(TRUE, Path.c_str(), Item.Put()), S_OK);
        EXPECT_EQ(UserHasWriteGrant(Item.Get()), C.Granted);
    }
}

}  // namespace
