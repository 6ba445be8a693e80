// Whether a close may put its check-in off: the user's flags against the
// open's owner and image, the open's rule flags and requested attributes.
#include "closerules.h"

#include "settings.h"

#include "mapsessiontest.h"
#include "rxcontexttest.h"

#include <string>

namespace {

// Adds a logged-on user and an open file to the map session of the base class. The tests fill in
// Context.Open row by row and ask for the decision.
class CloseRulesTest : public MapSessionTest {
protected:
    void SetUp() override
    {
        MapSessionTest::SetUp();
        // UserHandle merely points at this text, so it is static and outlives SetUp. The number
        // after the hyphen, 17, is what an open's OwnerId is compared with.
        static char User[] = "User-17";
        Session.UserHandle.Buffer = User;
        Session.UserHandle.Length = Session.UserHandle.MaximumLength = (USHORT)strlen(User);
    }
    TestRxContext Context{&Session, u"\\Reports\\plan.doc"};
};

}  // namespace

TEST_F(CloseRulesTest, DeferralByFlagsOwnerImageAndOpen)
{
    // The safe-save programs, winword.exe and excel.exe here, lift both no-defer flags. A silent
    // check-in, a console writer or a requested read-only attribute forbids deferral even with no
    // flag set, and the console rule also beats the safe-save exception. Owner 17 is the session's
    // own user, owner 3 somebody else.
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
        // Starts each row from a blank open, so that nothing set for the row before leaks into
        // this one.
        Context.Open = PlvFobxExtension{};
        Context.Open.OwnerId = C.Owner;
        // copy() writes no terminator. The blank open supplies it, and the limit of one less than
        // the field keeps the last character zero.
        std::u16string(C.Image).copy(Context.Open.ImageName, PLV_OPEN_IMAGE_CHARS - 1);
        Context.Open.SilentCheckinApp = C.Silent;
        Context.Open.ConsoleApp = C.Console;
        Context.Open.RequestedAttributes = C.Requested;
        EXPECT_EQ(C.CanDefer, Close_CanDefer(&Context.Rx, &Context.Open));
    }
    // Without an open the answer is no. The last row left an open that may defer, so the NULL
    // alone turns the answer around.
    EXPECT_FALSE(Close_CanDefer(&Context.Rx, nullptr));
}

// The spreadsheet's save straight into its document may wait for the later
// check-in only for excel.exe's local content of a Document whose work
// file carries the closed name after its parent's bracket.
TEST_F(CloseRulesTest, SpreadsheetSaveMayAlwaysWait)
{
    // The first row meets the conditions, and every FALSE row breaks a single one of them, so a
    // failing row points at its rule. In the second row the name starts after the first bracket:
    // "[Collection-2]Q]1.xlsx" gives "Q]1.xlsx", which equals "q]1.XLSX" without regard to case. A
    // cut at the last bracket would leave "1.xlsx" and no match.
    struct Case {
        const char* Name;
        const char16_t* Image;
        SHORT ObjectType;
        ULONG OpenKind;
        UCHAR DeletePending;
        const char16_t* Handle;
        const char16_t* WorkFile;
        const char16_t* Leaf;
        ULONG AdminOptions;
        BOOLEAN Defers;
    } Cases[] = {
        {"excel's save", u"EXCEL.EXE", 3, PlvOpenKind_LocalOnly, 0, u"Document-5", u"[Collection-2]Plan.xlsx",
         u"plan.xlsx", 0, TRUE},
        {"a name with a bracket", u"excel.exe", 3, PlvOpenKind_LocalOnly, 0, u"Document-5", u"[Collection-2]Q]1.xlsx",
         u"q]1.XLSX", 0, TRUE},
        {"switched off", u"excel.exe", 3, PlvOpenKind_LocalOnly, 0, u"Document-5", u"[Collection-2]Plan.xlsx",
         u"plan.xlsx", PLV_ADMIN_NO_SPREADSHEET_DEFER, FALSE},
        {"another program", u"winword.exe", 3, PlvOpenKind_LocalOnly, 0, u"Document-5", u"[Collection-2]Plan.xlsx",
         u"plan.xlsx", 0, FALSE},
        {"not a document", u"excel.exe", 2, PlvOpenKind_LocalOnly, 0, u"Document-5", u"[Collection-2]Plan.xlsx",
         u"plan.xlsx", 0, FALSE},
        {"an open of the server object", u"excel.exe", 3, PlvOpenKind_ServerObject, 0, u"Document-5",
         u"[Collection-2]Plan.xlsx", u"plan.xlsx", 0, FALSE},
        {"pending delete", u"excel.exe", 3, PlvOpenKind_LocalOnly, 1, u"Document-5", u"[Collection-2]Plan.xlsx",
         u"plan.xlsx", 0, FALSE},
        {"a folder's handle", u"excel.exe", 3, PlvOpenKind_LocalOnly, 0, u"Collection-2", u"[Collection-2]Plan.xlsx",
         u"plan.xlsx", 0, FALSE},
        {"another name", u"excel.exe", 3, PlvOpenKind_LocalOnly, 0, u"Document-5", u"[Collection-2]Old.xlsx",
         u"plan.xlsx", 0, FALSE},
        {"no bracket", u"excel.exe", 3, PlvOpenKind_LocalOnly, 0, u"Document-5", u"Plan.xlsx", u"plan.xlsx", 0, FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // This is a global and not part of the fixture, so it has to be set for each row and put
        // back after the loop.
        PlvAdminOptions = C.AdminOptions;
        Context.Open = PlvFobxExtension{};
        std::u16string(C.Image).copy(Context.Open.ImageName, PLV_OPEN_IMAGE_CHARS - 1);
        Context.Open.ObjectType = C.ObjectType;
        Context.Open.OpenKind = C.OpenKind;
        Context.Open.StandardInfo.DeletePending = C.DeletePending;
        // The handle is checked as well as ObjectType: the row with type 3 but a Collection handle
        // must not defer.
        std::u16string(C.Handle).copy(Context.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
        (u"\\DosDevices\\C:\\work\\" + std::u16string(C.WorkFile))
            .copy(Context.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS - 1);
        UNICODE_STRING Leaf;
        RtlInitUnicodeString(&Leaf, C.Leaf);
        // The name is compared with the last component of the work path, behind the folder and the
        // bracketed parent.
        EXPECT_EQ(C.Defers, PlvCanDeferNonSmartSaveAlways(&Context.Rx, &Leaf, &Context.Open));
    }
    // Later tests in the same process would otherwise inherit the last row's options. The loop
    // holds no ASSERT, so this line is reached even when a row fails.
    PlvAdminOptions = 0;
}
