// Internet shortcuts of URL objects: the URL with or without the server map,
// the icon of the handle's class, failures without a map, and the shortcut's
// length as the size of a listed URL object.
#include "shortcut.h"

#include "devstate.h"
#include "propparse.h"
#include "replytest.h"
#include "rxcontexttest.h"
#include "settings.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

// Supplies a map with a base address and handle 0x2A, reached through Session. Tests change State,
// Map and the icon path directly and then call Build to see the resulting text.
class ShortcutTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        std::u16string Url = u"https://srv:8443/base/";
        Url.copy(Map.ServerAddress, Url.size());
        Map.Handle = 0x2A;
        Session.ServerMap = &Map;
    }
    void TearDown() override
    {
        // The icon path is a global outside the fixture, so a path set by one test would otherwise
        // add icon lines to the shortcuts of the next.
        PlvIconFile[0] = 0;
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    // Returns the shortcut text for a handle and, on each call, checks that the length function
    // used for listings agrees with the text actually built.
    std::string Build(const char16_t* Handle)
    {
        TestRxContext Context(&Session);
        UNICODE_STRING H;
        RtlInitUnicodeString(&H, Handle);
        AString Text{};
        EXPECT_EQ(STATUS_SUCCESS, PlvBuildInternetShortcut(&Context.Rx, &H, &Text));
        // Copies by Length before the buffer is freed, so the result does not depend on a
        // terminator.
        std::string Out(Text.Buffer, Text.Length);
        AString_Free(&Text);
        EXPECT_EQ(Out.size(), PlvBuildInternetShortcutForItem(&Context.Rx, &H));
        return Out;
    }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};

TEST_F(ShortcutTest, TextNamesThePageTheMapAndTheIcon)
{
    const std::string Url = "URL=https://srv:8443/base/lvweb/View/";
    // The map parameter appears when the user flag is set, the admin option does not forbid it and
    // the map handle is not zero; the second row meets all three. The icon lines depend on
    // IconFile alone, and the index is the negated class code, so 0x81 is written as -129.
    struct Case {
        ULONG UserFlags;
        ULONG AdminOptions;
        ULONG MapHandle;
        const char* IconFile;
        const char16_t* Handle;
        std::string Text;
    } Cases[] = {
        {0, 0, 0x2A, "", u"URL-5", "[InternetShortcut]\r\n" + Url + "URL-5\r\n"},
        {PLV_USER_MAP_IN_SHORTCUTS, 0, 0x2A, "", u"URL-5",
         "[InternetShortcut]\r\n" + Url + "URL-5?LVServerMap=0x2A\r\n"},
        {PLV_USER_MAP_IN_SHORTCUTS, PLV_ADMIN_NO_MAP_IN_SHORTCUTS, 0x2A, "", u"URL-5",
         "[InternetShortcut]\r\n" + Url + "URL-5\r\n"},
        {PLV_USER_MAP_IN_SHORTCUTS, 0, 0, "", u"URL-5", "[InternetShortcut]\r\n" + Url + "URL-5\r\n"},
        // The class code is the icon's number: 0x81 for URL, none for a class the table lacks.
        {0, 0, 0x2A, "/opt/plv/plvshext.dll", u"URL-5",
         "[InternetShortcut]\r\n" + Url + "URL-5\r\nIconIndex=-129\r\nIconFile=/opt/plv/plvshext.dll\r\n"},
        {0, 0, 0x2A, "/opt/plv/plvshext.dll", u"Link-7",
         "[InternetShortcut]\r\n" + Url + "Link-7\r\nIconIndex=-0\r\nIconFile=/opt/plv/plvshext.dll\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        State.GlobalUserFlags = C.UserFlags;
        PlvAdminOptions = C.AdminOptions;
        Map.Handle = C.MapHandle;
        // An empty IconFile clears the path left by an earlier row.
        strcpy(PlvIconFile, C.IconFile);
        EXPECT_EQ(C.Text, Build(C.Handle));
    }
}

TEST_F(ShortcutTest, NoMapNoShortcut)
{
    UNICODE_STRING H;
    RtlInitUnicodeString(&H, u"URL-5");
    AString Text{};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvBuildInternetShortcut(nullptr, &H, &Text));
    TestRxContext Context(&Session);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvBuildInternetShortcut(&Context.Rx, &H, nullptr));
    // With context and output valid again, an empty server address is enough to refuse. The length
    // function has no status to return and reports 0 instead.
    memset(Map.ServerAddress, 0, sizeof Map.ServerAddress);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvBuildInternetShortcut(&Context.Rx, &H, &Text));
    EXPECT_EQ(0u, PlvBuildInternetShortcutForItem(&Context.Rx, &H));
    Session.ServerMap = nullptr;
    EXPECT_EQ(0u, PlvBuildInternetShortcutForItem(&Context.Rx, &H));
    // None of the refused calls may have allocated text, which is why the test has nothing to
    // free.
    EXPECT_EQ(nullptr, Text.Buffer);
}

TEST_F(ShortcutTest, ListedUrlObjectsAreAsLargeAsTheirShortcut)
{
    // The reply carries no content length, so the size checked below cannot have come from the
    // server.
    std::string Body = "<multistatus><response><href>/lvweb/View/URL-5</href><propstat><prop>"
                       "<displayname>Intranet</displayname><creationdate>2021-03-04T05:06:07Z</creationdate>"
                       "<getlastmodified>2021-03-04T05:06:07Z</getlastmodified></prop></propstat></response>"
                       "</multistatus>";
    TestRxContext Context(&Session);
    TestReply R(Body);
    UNICODE_STRING Root{};
    PtrVector* Entries = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvHttp_ParsePropfindResponse(&Context.Rx, 1, 0, &Root, 7, *R, 0, &Entries));
    // Must stop the test on a mismatch, since the next line reads the first entry.
    ASSERT_EQ(1, Entries->Count);
    auto* D = (PlvDirEntry*)Entries->Items[0];
    // Build uses the same session and settings as the parse, so both see the same URL and icon
    // state. Changing either in between would make the sizes differ.
    EXPECT_EQ((LONGLONG)Build(u"URL-5").size(), D->EndOfFile);
    EXPECT_EQ(PLV_OBJECT_TYPE_URL, D->ObjectType);
    PlvHttp_FreeEntries(Entries);
}

}
