// Whether a close may put its check-in off: the user's flags against the
// open's owner and image, the open's rule flags and requested attributes.
#include "closerules.h"

#include "settings.h"

#include "mapsessiontest.h"
#include "rxcontexttest.h"

#include <string>

namespace {

class CloseRulesTest : public MapSessionTest {
protected:
    void SetUp() override
    {
        MapSessionTest::SetUp();
        static char User[] = "User-17";
        Session.UserHandle.Buffer = User;
        Session.UserHandle.Length = Session.UserHandle.MaximumLength = (USHORT)strlen(User);
    }
    TestRxContext Context{&Session, u"\\Reports\\plan.doc"};
};

}  // namespace

TEST_F(CloseRulesTest, DeferralByFlagsOwnerImageAndOpen)
{
    struct Case {
        const char* Name;
        ULONG UserFlags;
        ULONG Owner;
        const char16_t* Image;
        UCHAR Silent;
        UCHAR Console;
        USHORT Requested;
        BOOLEAN CanDefer;
    } Cases[] = {
        {"plain", 0, 3, u"notepad.exe", 0, 0, 0, TRUE},
        {"never", PLV_USER_CLOSE_NO_DEFER, 3, u"notepad.exe", 0, 0, 0, FALSE},
        {"never, safe-save", PLV_USER_CLOSE_NO_DEFER, 3, u"WINWORD.EXE", 0, 0, 0, TRUE},
        {"not own, owned", PLV_USER_CLOSE_NO_DEFER_OWN, 17, u"notepad.exe", 0, 0, 0, FALSE},
        {"not own, another's", PLV_USER_CLOSE_NO_DEFER_OWN, 3, u"notepad.exe", 0, 0, 0, TRUE},
        {"not own, owned, safe-save", PLV_USER_CLOSE_NO_DEFER_OWN, 17, u"excel.exe", 0, 0, 0, TRUE},
        {"silent check-in", 0, 3, u"notepad.exe", 1, 0, 0, FALSE},
        // A console writer whatever the flags say.
        {"console", 0, 3, u"WINWORD.EXE", 0, 1, 0, FALSE},
        {"console, never, safe-save", PLV_USER_CLOSE_NO_DEFER, 3, u"WINWORD.EXE", 0, 1, 0, FALSE},
        {"read-only asked", 0, 3, u"notepad.exe", 0, 0, FILE_ATTRIBUTE_READONLY, FALSE},
        {"hidden asked", 0, 3, u"notepad.exe", 0, 0, FILE_ATTRIBUTE_HIDDEN, TRUE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        State.GlobalUserFlags = C.UserFlags;
        Context.Open = PlvFobxExtension{};
        Context.Open.OwnerId = C.Owner;
        std::u16string(C.Image).copy(Context.Open.ImageName, PLV_OPEN_IMAGE_CHARS - 1);
        Context.Open.SilentCheckinApp = C.Silent;
        Context.Open.ConsoleApp = C.Console;
        Context.Open.RequestedAttributes = C.Requested;
        EXPECT_EQ(C.CanDefer, Close_CanDefer(&Context.Rx, &Context.Open));
    }
    EXPECT_FALSE(Close_CanDefer(&Context.Rx, nullptr));
}
