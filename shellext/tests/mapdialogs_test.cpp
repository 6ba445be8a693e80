// The More Places dialogs' parts that need no server: a list entry keeps
// its object's whole handle, handles are read, and addresses of the server
// give the handle after their marker.
#include "shellext/mapdialogs.h"

#include "testing/plvtest.h"

#include "win32/win32dialog.h"
#include "win32/win32window.h"

namespace {

// Holds an empty drop-down list for one test. Add puts in a text with its item data, and
// ReadMapComboEntry gets title, level and handle back out of the two.
class MapComboTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Combo = CreateWindowExW(0, u"ComboBox", u"", WS_VISIBLE | CBS_DROPDOWN, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
        ASSERT_NE(Combo, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(Combo);
        PlvRootTest::TearDown();
    }
    // CB_INSERTSTRING at -1 appends without sorting, so entries keep the order of the calls and
    // the tests can name them by index.
    void Add(const WCHAR* text, LPARAM data)
    {
        LRESULT At = SendMessageW(Combo, CB_INSERTSTRING, (WPARAM)-1, (LPARAM)text);
        SendMessageW(Combo, CB_SETITEMDATA, (WPARAM)At, data);
    }
    HWND Combo = NULL;
};

TEST_F(MapComboTest, AnEntryKeepsItsWholeHandleAndItsLevel)
{
    // The number is 16777216 + 5 = 16777221, one that needs more than 24 bits: data keeping only
    // the low 24 would read back as Collection-5. Four leading blanks make level 2, and the title
    // comes back without blanks at either end.
    Add(u"    Deep  ", MapComboItemData(2, (1u << 24) + 5));
    Add(u"Small", MapComboItemData(20, 5));
    Add(u"Not an object", MapComboItemData(1, 7));
    Add(u"No number", MapComboItemData(3, 0));
    std::u16string Title, Handle;
    int Level = -1;
    ASSERT_TRUE(ReadMapComboEntry(Combo, 0, Title, &Level, Handle));
    EXPECT_EQ(Handle, u"Collection-16777221");
    EXPECT_EQ(Title, u"Deep");
    EXPECT_EQ(Level, 2);
    ASSERT_TRUE(ReadMapComboEntry(Combo, 1, Title, &Level, Handle));
    EXPECT_EQ(Handle, u"Workspace-5");
    EXPECT_EQ(Level, 0);
    // Refused in turn: type 1, which yields no handle; number 0; index 4, just past the last
    // entry; and index -1.
    EXPECT_FALSE(ReadMapComboEntry(Combo, 2, Title, &Level, Handle));
    EXPECT_FALSE(ReadMapComboEntry(Combo, 3, Title, &Level, Handle));
    EXPECT_FALSE(ReadMapComboEntry(Combo, 4, Title, &Level, Handle));
    EXPECT_FALSE(ReadMapComboEntry(Combo, -1, Title, &Level, Handle));
}

TEST(MapHandles, HandlesAndServerAddressesAreRead)
{
    int Type = 0, Number = 0;
    EXPECT_TRUE(ParseMapHandle(u"Collection-7", &Type, &Number));
    EXPECT_EQ(Type, 2);
    EXPECT_EQ(Number, 7);
    EXPECT_TRUE(ParseMapHandle(u"File-16777221", &Type, &Number));
    EXPECT_EQ(Number, 16777221);
    EXPECT_FALSE(ParseMapHandle(u"Collection-0", &Type, &Number));
    EXPECT_FALSE(ParseMapHandle(u"no handle", &Type, &Number));

    static const WCHAR* const View[] = {u"/View/", u"/Services/", NULL};
    static const WCHAR* const Get[] = {u"/Get/", u"/Services/", NULL};
    const std::u16string Server = u"https://harbour.example/lumavault";
    // Refusal 0 means a handle was found. 407 is for an address that does not begin with the
    // server's, compared with case, so HTTPS fails too; 408 is for one under the server without a
    // marker from the list. With stopAtSlash the handle ends at the next slash: File-12/report.doc
    // gives File-12.
    const struct {
        std::u16string text;
        const WCHAR* const* markers;
        BOOL stopAtSlash;
        UINT refusal;
        std::u16string handle;
    } Cases[] = {
        {Server + u"/lvweb/View/Collection-7", View, FALSE, 0, u"Collection-7"},
        {Server + u"/lvweb/Services/Workspace-3", View, FALSE, 0, u"Workspace-3"},
        {Server + u"/lvweb/Get/File-12/report.doc", Get, TRUE, 0, u"File-12"},
        {Server + u"/lvweb/Get/File-12", Get, TRUE, 0, u"File-12"},
        {Server + u"/lvweb/Get/File-12", View, FALSE, 408, u""},
        {u"https://elsewhere.example/lumavault/lvweb/View/Collection-7", View, FALSE, 407, u""},
        {u"HTTPS://harbour.example/lumavault/lvweb/View/Collection-7", View, FALSE, 407, u""},
    };
    for (const auto& C : Cases) {
        std::u16string Handle;
        EXPECT_EQ(HandleFromServerUrl(C.text, Server, C.markers, C.stopAtSlash, Handle), C.refusal)
            << std::string(C.text.begin(), C.text.end());
        EXPECT_EQ(Handle, C.handle);
    }
}

}  // namespace
