// The server object behind a local file of an offline copy, resolved
// against the emulated document server.
#include "localobject.h"

#include "dircachetest.h"
#include "servertest.h"

#include "servermap.h"
#include "settings.h"

#include <string>

namespace {

const char Seed[] =
    "{\"root\": \"Collection-1\", \"users\": ["
    "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"}],"
    "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", \"children\": ["
    "{\"kind\": \"Collection\", \"handle\": \"Collection-13\", \"name\": \"Drafts\", \"children\": ["
    "{\"kind\": \"File\", \"handle\": \"File-30\", \"name\": \"Summary\", "
    "\"versions\": [{\"document\": \"summary.doc\", \"content\": \"abcdef\"}]}]},"
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]}]}]}";

// An open below the offline folder of Reports, on "\PLV@srv\Offline Files".
struct OfflineOpen : TestRxContext {
    OfflineOpen(PlvMapSession* Session, const std::u16string& Path, SHORT Depth)
        : TestRxContext(Session, Path)
    {
        Name = TestView(NameText);
        NetRoot.pNetRootName = &Name;
        Open.OpenKind = PlvOpenKind_LocalFolder;
        Open.PathDepth = Depth;
        FcbExt.NodeTypeCode = PLV_NTC_FCB_EXTENSION;
        memcpy(FcbExt.ParentHandle, u"Collection-12", 26);
        std::string Utf8(Path.begin(), Path.end());
        memcpy(Open.NameUtf8, Utf8.data(), Utf8.size());
    }
    std::u16string NameText = u"\\PLV@srv\\Offline Files";
    UNICODE_STRING Name{};
};

class LocalObjectTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer(Seed);
        if (!Started)
            return;
        strcpy(Map.SysuserId.Name, "ALICE");
        memcpy(Map.ServerName, u"srv", 6);
        Session.NetRootKind = PlvNetRoot_OfflineFiles;
        PlvDirectoryCacheLevel = 5;
        // The connection check follows the stored map's state.
        ULONG Result = 0;
        ASSERT_EQ(STATUS_SUCCESS, ServerMap_Add(&State, FALSE, &Map, 0, &Result));
    }
    void TearDown() override
    {
        PlvDirectoryCache_Clear(&State);
        PlvNFDircache_Clear(&State);
        ServerMap_FreeAll(&State);
        ServerTest::TearDown();
    }
};

std::u16string Text(const WCHAR* Slot) { return std::u16string(Slot); }

// The object below the top-level folder's handle gives the extensions its
// handle, parents and attributes, and the open's name its last component.
TEST_F(LocalObjectTest, ResolvedObjectFillsTheExtensions)
{
    struct Case {
        const char16_t* Path;
        SHORT Depth;
        const char16_t* Handle;
        const char16_t* Parents;
        const char* Name;
    };
    const Case Cases[] = {
        {u"\\[Collection-12@Collection-1]Reports\\Q1.doc", 1, u"File-20", u"Collection-12", "Q1.doc"},
        {u"\\[Collection-12@Collection-1]Reports\\Drafts\\summary.doc", 2, u"File-30", u"Collection-13",
         "summary.doc"},
        {u"\\[Collection-12@Collection-1]Reports\\drafts", 1, u"Collection-13", u"Collection-12", "drafts"},
    };
    for (const Case& C : Cases) {
        std::u16string Path = C.Path;
        SCOPED_TRACE(std::string(Path.begin(), Path.end()));
        OfflineOpen O(&Session, Path, C.Depth);
        ASSERT_EQ(STATUS_SUCCESS, PlvLocalStore_ResolveServerObject(&O.Rx));
        EXPECT_EQ(C.Handle, Text(O.FcbExt.ObjectHandle));
        EXPECT_EQ(C.Parents, Text(O.FcbExt.ParentHandle));
        EXPECT_EQ(C.Handle, Text(O.Open.ObjectHandle));
        EXPECT_EQ(std::string(C.Name), std::string(O.Open.NameUtf8));
        bool Folder = std::u16string(C.Handle).rfind(u"Collection", 0) == 0;
        EXPECT_EQ(Folder, (O.Open.BasicInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
}

// Other opens, a path the server does not know, a connection that does not
// hold and a handle that is not of the handle form change nothing.
TEST_F(LocalObjectTest, RefusalsLeaveTheOpenAsItWas)
{
    auto Unchanged = [](const OfflineOpen& O) {
        EXPECT_EQ(u"", Text(O.FcbExt.ObjectHandle));
        EXPECT_EQ(u"Collection-12", Text(O.FcbExt.ParentHandle));
        EXPECT_EQ(u"", Text(O.Open.ObjectHandle));
    };
    {
        OfflineOpen O(&Session, u"\\[Collection-12@Collection-1]Reports\\Q1.doc", 0);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvLocalStore_ResolveServerObject(&O.Rx));
        Unchanged(O);
        O.Open.PathDepth = 1;
        O.Open.OpenKind = PlvOpenKind_ServerObject;
        EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvLocalStore_ResolveServerObject(&O.Rx));
        Unchanged(O);
    }
    {
        OfflineOpen O(&Session, u"\\[Collection-12@Collection-1]Reports\\Missing.doc", 1);
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, PlvLocalStore_ResolveServerObject(&O.Rx));
        Unchanged(O);
    }
    {
        // A name the cache gives with a handle that would climb out of the
        // offline folder once written into a local name.
        OfflineOpen O(&Session, u"\\[Collection-12@Collection-1]Reports\\Evil.doc", 1);
        TestListing Listing({Doc(u"File-1\\..\\..\\x", u"Collection-12", u"Evil.doc")});
        UNICODE_STRING Parent = TestView(u"Collection-12"), NoPath{};
        ASSERT_EQ(STATUS_SUCCESS,
                  PlvDirectoryCache_StoreListingForContext(&State, &O.Rx, &Parent, &NoPath, 0, Listing.Vector));
        EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, PlvLocalStore_ResolveServerObject(&O.Rx));
        Unchanged(O);
    }
    {
        // The map was removed: its connection is no more.
        ServerMap_FreeAll(&State);
        OfflineOpen O(&Session, u"\\[Collection-12@Collection-1]Reports\\Q1.doc", 1);
        EXPECT_EQ(STATUS_NETWORK_ACCESS_DENIED, PlvLocalStore_ResolveServerObject(&O.Rx));
        Unchanged(O);
    }
}

}  // namespace
