// The drive path chosen from an object's path-to-root entries: the shortest
// usable one, the user's own personal collection as rooted, a path too long
// moved under More Places with its deepest folders, and what gets
// published there.
#include "console/serverstorebyhandle.h"

#include "console/moreplaces.h"
#include "console/tests/logframe.h"
#include "servermap/tests/storefixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the driver: each folder map is recorded and accepted, so a test can see what the
// choice of a path has published.
class FolderMapFrame : public LogFrame {
public:
    HRESULT MrxCreateFolderMap(ULONG Map, const WCHAR* Object, const WCHAR* Name) override
    {
        Maps.push_back({Map, Object, Name});
        return S_OK;
    }
    struct Published {
        ULONG Map;
        std::u16string Object, Name;
    };
    std::vector<Published> Maps;
};

TEST(DrivePathTest, PathsSplitAndJoin)
{
    // Spaces after a separator are dropped, but those before the first element and at the end of
    // one stay. An empty element between two backslashes is kept. Joining gives the trimmed form,
    // so it does not always restore the input.
    struct Case {
        const char16_t* Path;
        std::vector<std::u16string> Elements;
        const char16_t* Joined;
    } Cases[] = {
        {u"", {}, u""},
        {u"A", {u"A"}, u"A"},
        {u" A\\  B\\C ", {u" A", u"B", u"C "}, u" A\\B\\C "},
        {u"A\\\\B", {u"A", u"", u"B"}, u"A\\\\B"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(SplitPath(C.Path), C.Elements);
        EXPECT_EQ(JoinPath(C.Elements), C.Joined);
    }
}

class DrivePathChoiceTest : public StoreFixture {
protected:
    // The choice for the entries, of the object Document-12 "report.txt"
    // on map 0x51 of the user alice.
    void Choose(const std::vector<std::u16string>& Entries, LONG Limit)
    {
        // The members that the choice reads are set directly. They are set anew on each call
        // because the tests use the same Held for many cases, and the results of one case must not
        // affect the next.
        Held->m_server = MapOf({u"Harbour", u"harbour.example", u"https://harbour.example/", u"Work"}, 0x51);
        Held->m_instanceId = 0x51;
        Held->m_targetHandle.Assign(u"Document-12");
        Held->m_targetName.Assign(u"report.txt");
        Held->m_driveRoot = u"\\\\PLV@harbour.example\\Home";
        // S_OK is expected even when no entry is usable, since the object then goes under More
        // Places.
        EXPECT_EQ(Held->ChooseDrivePath(Entries, Limit), S_OK);
    }
    void SetUp() override
    {
        StoreFixture::SetUp();
        Held = std::make_unique<ServerStoreByHandle>(&Frame);
    }
    // The map and the store go before the library may be unloaded.
    void TearDown() override
    {
        Held.reset();
        StoreFixture::TearDown();
    }
    // Declared before Held, so it is destroyed after it; Held was given its address.
    FolderMapFrame Frame;
    std::unique_ptr<ServerStoreByHandle> Held;
};

TEST_F(DrivePathChoiceTest, TheShortestUsablePathIsTaken)
{
    const std::u16string Long30 = u"Projects\\Harbour bridge\\Draft1";    // 30 characters
    struct Case {
        const char* Label;
        std::vector<std::u16string> Entries;
        const char16_t* Folders;
        const char16_t* Handles;
    } Cases[] = {
        {"shorter later", {u"<3|0:C-1\\C-2\\C-3>" + Long30, u"<2|0:C-4\\C-5>Projects\\Quay 20ch"}, u"Projects\\Quay 20ch",
         u"C-4\\C-5"},
        {"equal keeps first", {u"<1|0:C-1>Aaaa", u"<1|0:C-2>Bbbb"}, u"Aaaa", u"C-1"},
        {"skipped entries", {u"<2|0:C-1", u"<2|0>NoColon", u"<1|0:C-7>Kept"}, u"Kept", u"C-7"},
        {"at the top", {u"<0|0>", u"<1|0:C-7>Longer"}, u"", u""},
        {"own personal collection", {u"<2|1:C-9\\C-10>Personal Collection for alice\\Notes"},
         u"Personal Collection for alice\\Notes", u"C-9\\C-10"},
        {"a title as one component", {u"<2|0:C-1\\C-2>..\\a:b"}, u"__\\a_b", u"C-1\\C-2"},
    };
    for (const Case& C : Cases) {
        Frame.Maps.clear();
        Choose(C.Entries, 258);
        EXPECT_EQ(Held->m_folderPath, C.Folders) << C.Label;
        EXPECT_EQ(Held->m_handlePath, C.Handles) << C.Label;
        // A path that is used as it stands needs nothing published.
        EXPECT_TRUE(Frame.Maps.empty()) << C.Label;
    }
}

TEST_F(DrivePathChoiceTest, PathsOutsideTheRootGoUnderMorePlaces)
{
    const std::u16string More = MorePlacesName;
    // Handles start with Collection-2, which stands for More Places itself. The topmost folder
    // kept below it is published or, when none is kept, the object under its own name.
    struct Case {
        const char* Label;
        std::vector<std::u16string> Entries;
        LONG Limit;
        std::u16string Folders;
        const char16_t* Handles;
        const char16_t* Published;    // handle and title
        const char16_t* PublishedName;
    } Cases[] = {
        {"orphan", {u"<2|1:C-7\\C-8>Elsewhere\\Inner"}, 258, More + u"\\Elsewhere\\Inner", u"Collection-2\\C-7\\C-8",
         u"C-7", u"Elsewhere"},
        {"another user's collection", {u"<1|1:C-9>Personal Collection for bob"}, 258,
         More + u"\\Personal Collection for bob", u"Collection-2\\C-9", u"C-9", u"Personal Collection for bob"},
        {"no usable entry", {u"<2|0:C-1"}, 258, More, u"Collection-2", u"Document-12", u"report.txt"},
        {"orphan at the top", {u"<0|1>"}, 258, More, u"Collection-2", u"Document-12", u"report.txt"},
        // 10 + 22 + 18 fit in 50 less the name's 10, not all four levels.
        {"too long", {u"<4|0:C-1\\C-2\\C-3\\C-4>Aaaaaaaaaa\\Bbbbbbbbbb\\Cccccccccc\\Dddddddddd"}, 50,
         More + u"\\Cccccccccc\\Dddddddddd", u"Collection-2\\C-3\\C-4", u"C-3", u"Cccccccccc"},
        {"name alone too long", {u"<1|0:C-1>Aaaaaaaaaa"}, 19, More, u"Collection-2", u"Document-12", u"report.txt"},
    };
    for (const Case& C : Cases) {
        Frame.Maps.clear();
        Choose(C.Entries, C.Limit);
        EXPECT_EQ(Held->m_folderPath, C.Folders) << C.Label;
        EXPECT_EQ(Held->m_handlePath, C.Handles) << C.Label;
        // One call only, even with two folders kept: the deeper one is reached through the
        // published one.
        ASSERT_EQ(Frame.Maps.size(), 1u) << C.Label;
        EXPECT_EQ(Frame.Maps[0].Map, 0x51u);
        EXPECT_EQ(Frame.Maps[0].Object, C.Published) << C.Label;
        EXPECT_EQ(Frame.Maps[0].Name, C.PublishedName) << C.Label;
    }
}

TEST_F(DrivePathChoiceTest, AnAmbiguousOrphanFlagIsLogged)
{
    // A flag that is neither 0 nor 1 is taken as an orphan: with 0 the same entry would give an
    // empty path. The log names the value and the object.
    Choose({u"<0|3>"}, 258);
    EXPECT_EQ(Held->m_folderPath, MorePlacesName);
    EXPECT_TRUE(Frame.Logged("AMBIGUOUS-ISORPHAN-ATTRIBUTE (3) detected for Document-12, 'report.txt'")) << Frame.Log();
}

}
