// The rules asked with a request or an open: the server user number of the
// session, the caller's SID a create stores, the recorded image of the open,
// the create's classification.
#include "openrules.h"

#include "apprules.h"
#include "buffers.h"
#include "devstate.h"
#include "settings.h"
#include "userflags.h"

#include "nt/nttest.h"

#include "rxcontexttest.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Gives each test a device state with configurable program lists and a request whose session
// belongs to User-17. Rules that take no state parameter still see the lists set by Configure,
// because SetUp publishes State through the global PlvDevice.
class OpenRulesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        Session.ServerMap = &Map;
        SetUser("User-17");
    }
    void TearDown() override
    {
        // The lists are held by plain pointers, so they are deleted by hand while the state still
        // exists.
        for (ValueList*& List : State.AppLists) {
            ValueList_Delete(List);
            List = nullptr;
        }
        // State dies with the fixture, so the global must not go on pointing at it.
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    // The session's handle points into UserText and carries a length instead of relying on a
    // terminator; the text therefore lives in the fixture and not in this call.
    void SetUser(const char* Handle)
    {
        UserText = Handle;
        Session.UserHandle.Buffer = UserText.data();
        Session.UserHandle.Length = Session.UserHandle.MaximumLength = (USHORT)UserText.size();
    }
    // The slot is overwritten without deleting what it held, so a test sets each list once. The
    // assertion ends only this helper; the test itself goes on after a failure.
    void Configure(PlvAppList List, const char* Items)
    {
        State.AppLists[List] = ValueList_New(',', Items);
        ASSERT_NE(nullptr, State.AppLists[List]);
    }
    void SetImage(const char16_t* Image)
    {
        // Clearing first keeps the tail of a longer name out: EXCEL.EXE written over EXPLORER.EXE
        // would otherwise read EXCEL.EXEEXE. The copy adds no terminator, and its limit leaves the
        // last character zero.
        memset(Context.Open.ImageName, 0, sizeof Context.Open.ImageName);
        std::u16string(Image).copy(Context.Open.ImageName, PLV_OPEN_IMAGE_CHARS - 1);
    }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
    std::string UserText;
    TestRxContext Context{&Session, u"\\Reports\\q1.doc"};
};

}  // namespace

// The number is what follows the dash of the handle, 17 for User-17. An empty handle and a null
// session both give 0.
TEST_F(OpenRulesTest, UserNumberOfTheSession)
{
    EXPECT_EQ(17u, MapSession_GetUserNumber(&Session));
    EXPECT_EQ(17u, RxContext_GetUserNumber(&Context.Rx));
    SetUser("");
    EXPECT_EQ(0u, RxContext_GetUserNumber(&Context.Rx));
    EXPECT_EQ(0u, MapSession_GetUserNumber(nullptr));
}

// A create stores its token's owner SID in the request's session; a request
// without a session stores nothing anywhere, and one that carries no SID
// leaves the session's (its user's later connections find it by it).
TEST_F(OpenRulesTest, CreateStoresTheCallersSidInTheSession)
{
    struct Case {
        bool System;
        std::u16string Sid;
    } Cases[] = {{false, u"S-1-5-21-0-0-0-1234"}, {true, u"S-1-5-18"}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Sid.begin(), C.Sid.end()));
        // The identity must be in place before the capture below, which takes the token of the
        // current caller. The number 1234 comes back as the last part of the first SID.
        if (C.System)
            NtTest_SetCallerSystem();
        else
            NtTest_SetCallerIdentity(1234, "alice", 0x77);
        ACCESS_STATE Access{};
        SeCaptureSubjectContext(&Access.SubjectSecurityContext);
        IO_SECURITY_CONTEXT Security{};
        Security.AccessState = &Access;
        Context.Rx.MajorFunction = IRP_MJ_CREATE;
        Context.Rx.Create.NtCreateParameters.SecurityContext = &Security;
        // Filler bytes and a zero length make sure that the SID checked below was written by this
        // call and is not left from the previous pass.
        memset(Session.Sid, 0xEE, sizeof Session.Sid);
        Session.SidLength = 0;
        MapSession_SetCallerSid(&Context.Rx);
        UNICODE_STRING Text{};
        // TRUE lets the routine allocate the text, which is why it is freed below. Its Length is
        // in bytes.
        ASSERT_EQ(STATUS_SUCCESS, RtlConvertSidToUnicodeString(&Text, Session.Sid, TRUE));
        EXPECT_EQ(C.Sid, std::u16string(Text.Buffer, Text.Length / sizeof(WCHAR)));
        EXPECT_EQ(RtlLengthSid(Session.Sid), Session.SidLength);
        RtlFreeUnicodeString(&Text);

        // The whole session is compared bytewise with this snapshot, so a change to any field by
        // the two calls that must store nothing would show.
        PlvMapSession Before = Session;
        Context.VNetRoot.Context = nullptr;
        MapSession_SetCallerSid(&Context.Rx);
        EXPECT_EQ(0, memcmp(&Before, &Session, sizeof Session));
        Context.VNetRoot.Context = &Session;
        Context.Rx.MajorFunction = IRP_MJ_READ;
        MapSession_SetCallerSid(&Context.Rx);
        EXPECT_EQ(0, memcmp(&Before, &Session, sizeof Session));
        // Security is local to this pass while Context belongs to the fixture, so the pointer is
        // taken back before it dangles.
        Context.Rx.Create.NtCreateParameters.SecurityContext = nullptr;
        SeReleaseSubjectContext(&Access.SubjectSecurityContext);
    }
    NtTest_SetCallerSystem();
}

TEST_F(OpenRulesTest, RulesOfTheOpensImage)
{
    SetImage(u"EXCEL.EXE");
    EXPECT_TRUE(RxContext_IsOfficeApp(&Context.Rx));
    EXPECT_TRUE(ImageName_IsAutoDeferApp(&Context.Open));
    EXPECT_FALSE(Open_IsExplorer(&Context.Open));
    EXPECT_FALSE(RxContext_IsUnsafeApp(&Context.Rx));
    SetImage(u"Explorer.EXE");
    EXPECT_TRUE(Open_IsExplorer(&Context.Open));
    EXPECT_FALSE(ImageName_IsAutoDeferApp(&Context.Open));
    // The list is consulted at each call, so an entry takes effect on an open that already exists.
    // The entry explorer has no suffix and still matches Explorer.EXE.
    Configure(PlvAppList_FsFilter, "explorer");
    EXPECT_TRUE(AppList_IsFsFilterApp(&Context.Rx));
    Configure(PlvAppList_Unsafe, "explorer");
    EXPECT_TRUE(RxContext_IsUnsafeApp(&Context.Rx));
    EXPECT_FALSE(ImageName_IsAutoDeferApp(nullptr));
}

// Here the image is passed in as an argument, and no test step records one in the FOBX.
// EXPLORER.EXE and outlook.exe are silent without being in the configured list; quiet.exe is so
// only through it.
TEST_F(OpenRulesTest, CreateClassifiesThePrograms)
{
    Configure(PlvAppList_SilentCheckin, "quiet");
    Configure(PlvAppList_Console, "batch");
    Configure(PlvAppList_WriteEnabled, "writer");
    struct Case {
        const char16_t* Image;
        BOOLEAN Silent, Console;
        UCHAR ClassWithout, ClassWith;
    } Cases[] = {
        {u"EXPLORER.EXE", TRUE, FALSE, 0, 0},
        {u"outlook.exe", TRUE, FALSE, PLV_APP_CLASS_DELAYED_UNLOCK, PLV_APP_CLASS_DELAYED_UNLOCK},
        {u"quiet.exe", TRUE, FALSE, 0, 0},
        {u"batch.exe", FALSE, TRUE, 0, 0},
        {u"writer.exe", FALSE, FALSE, 0, PLV_APP_CLASS_WRITE_ENABLED},
        {u"other.exe", FALSE, FALSE, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Image, C.Image + std::char_traits<char16_t>::length(C.Image)));
        EXPECT_EQ(C.Silent, Create_IsSilentCheckinApp(&Context.Rx, C.Image));
        EXPECT_EQ(C.Console, Create_IsConsoleApp(&Context.Rx, C.Image));
        // Being on the write-enabled list is not enough: writer.exe gets its class only once the
        // user flag is set as well. The delayed-unlock class of outlook.exe does not depend on the
        // flag.
        State.GlobalUserFlags = 0;
        EXPECT_EQ(C.ClassWithout, Create_ClassifyApp(&Context.Rx, C.Image));
        State.GlobalUserFlags = PLV_USER_WRITE_ENABLED_APPS;
        EXPECT_EQ(C.ClassWith, Create_ClassifyApp(&Context.Rx, C.Image));
    }
}

// Temporary names count only for opens of work files, and never with the
// general switch; the patterns take the open's image.
TEST_F(OpenRulesTest, TemporaryNamesOfAnOpen)
{
    UNICODE_STRING Office, App;
    RtlInitUnicodeString(&Office, u"0A1B2C3D.tmp");
    RtlInitUnicodeString(&App, u"abc1234");
    Configure(PlvAppList_Safesave, "saver,explorer");
    // Office names by the first pattern; both names by the application
    // pattern for safe-save images, but not for a silent shell open.
    struct Case {
        const char16_t* Image;
        ULONG Kind;
        BOOLEAN Silent;
        BOOLEAN OfficeTemp, AppTemp;
    } Cases[] = {
        {u"EXCEL.EXE", PlvOpenKind_LocalOnly, FALSE, TRUE, FALSE},
        {u"NOTEPAD.EXE", PlvOpenKind_LocalOnly, FALSE, FALSE, FALSE},
        {u"EXCEL.EXE", PlvOpenKind_TempName, FALSE, TRUE, FALSE},
        {u"EXCEL.EXE", PlvOpenKind_ServerObject, FALSE, FALSE, FALSE},
        {u"saver.exe", PlvOpenKind_LocalOnly, FALSE, TRUE, TRUE},
        {u"saver.exe", PlvOpenKind_LocalOnly, TRUE, TRUE, TRUE},
        {u"EXPLORER.EXE", PlvOpenKind_LocalOnly, FALSE, TRUE, TRUE},
        {u"EXPLORER.EXE", PlvOpenKind_LocalOnly, TRUE, FALSE, FALSE},
    };
    // EXCEL.EXE shows the effect of the kind: its Office name counts for a local-only or temp-name
    // open and not for a server object. The silent flag changes the answers for EXPLORER.EXE,
    // while saver.exe keeps both.
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Image, C.Image + std::char_traits<char16_t>::length(C.Image)) + " " +
                     std::to_string(C.Kind));
        SetImage(C.Image);
        Context.Open.OpenKind = C.Kind;
        Context.Open.SilentCheckinApp = C.Silent;
        EXPECT_EQ(C.OfficeTemp, Name_IsTempForOpen(&Office, &Context.Open));
        EXPECT_EQ(C.AppTemp, Name_IsTempForOpen(&App, &Context.Open));
    }
    // This repeats the first row, which answered yes, so the refusal can only come from the
    // switch.
    SetImage(u"EXCEL.EXE");
    Context.Open.OpenKind = PlvOpenKind_LocalOnly;
    PlvGeneralOptions |= PLV_GENERAL_NO_TEMP_NAMES;
    EXPECT_FALSE(Name_IsTempForOpen(&Office, &Context.Open));
}
