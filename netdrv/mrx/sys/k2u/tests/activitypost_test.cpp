// The file-activity posting routines as the lower layers reach them
// through PlvServerOpHooks, each event read back field by field by the test
// reflector, another process with a call parked on the control device.
#include "devstate.h"
#include "mapsession.h"
#include "netconn.h"
#include "objhandle.h"
#include "openfile.h"
#include "pool.h"
#include "serveropshooks.h"
#include "settings.h"

#include "dircachetest.h"
#include "loadeddriver.h"
#include "reflector.h"
#include "rxcontexttest.h"

#include <functional>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// The expected lines below spell this out as map=7, so a change here has to be made there too.
constexpr ULONG MapHandle = 7;

// Fixture with one map session of the account that runs the test and one open of Document-12 in
// it. The driver runs in the test's own process; the reflector is a separate program that reaches
// it through the control server and prints one notice line for each event it receives.
class ActivityPostTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        ASSERT_EQ(IoHost_StartControlServer(IoHost_ControlSocketPath(), nullptr), STATUS_SUCCESS);
        // The same key goes into the map and to the reflector's command line. They must agree,
        // because a request for a user reaches only calls parked for that user or for the system
        // account.
        Key = PlvReflectors::KeyOf(getpwuid(getuid()));
        PlvServerMap Map{};
        // Four characters of two bytes each; the terminating NUL is not copied but comes from the
        // zeroed Map.
        memcpy(Map.ServerName, u"docs", 8);
        strncpy(Map.SysuserId.Name, Key.c_str(), sizeof Map.SysuserId.Name - 1);
        Map.Handle = MapHandle;
        // A pool copy, because TearDown gives it back with Pool_Free; the local Map ends with this
        // method.
        Session.ServerMap = (PlvServerMap*)Pool_Duplicate(&Map, sizeof Map, PLV_TAG_MISC);
        Rx = std::make_unique<TestRxContext>(&Session, u"\\docs\\report.txt");
        // Document-12 is 11 characters, so 22 bytes without the NUL. File and open get the same
        // handle, and routines that take no handle of their own are expected to report this one.
        memcpy(Rx->FcbExt.ObjectHandle, u"Document-12", 22);
        memcpy(Rx->Open.ObjectHandle, u"Document-12", 22);
        strcpy(Rx->Open.NameUtf8, "report.txt");
        // The Delete case expects these open flags back as value4.
        Rx->Open.OpenFlags = PLV_OPEN_ASSOCIATED_COLLECTION;
        // Routine kinds too, so every event reaches the reflector.
        PlvAdminOptions = PLV_ADMIN_POST_ALL_EVENTS;
    }
    // The reflectors go before the driver they hold calls on, and the map goes last, so the base
    // teardown does not meet a session whose map is already freed.
    void TearDown() override
    {
        Reflectors.Clear();
        PlvLoadedDriverTest::TearDown();
        Pool_Free(Session.ServerMap);
    }

    // Number | type << 32 of Handle, as the events carry it.
    static std::string KeyOf(const char16_t* Handle)
    {
        PlvHandleNumber N;
        EXPECT_TRUE(HandleType_Lookup(Handle, &N));
        // The type is widened before the shift, since a 32-bit value cannot be shifted by 32.
        // Number 12 with type 1 would give 4294967296 + 12 = 4294967308.
        return std::to_string(N.ObjectNumber | (ULONGLONG)N.TypeNumber << 32);
    }
    // The same lookup in the form of the notice's object field, number:type. A handle text that is
    // not recognised fails the test but does not stop it.
    static std::string ObjectOf(const char16_t* Handle)
    {
        PlvHandleNumber N;
        EXPECT_TRUE(HandleType_Lookup(Handle, &N));
        return std::to_string(N.ObjectNumber) + ":" + std::to_string(N.TypeNumber);
    }

    // The test reflector's end: what it printed, and its notice lines.
    std::vector<std::string> Notices(size_t Program, std::string& Out)
    {
        int Exit;
        Out = Reflectors.Finish(Program, &Exit);
        EXPECT_EQ(Exit, 0) << Out;
        std::vector<std::string> Lines;
        // Each line is cut from "notice " up to its newline; if the output ends without one,
        // substr stops at the end of the string. A posted text must not contain "notice " itself,
        // or it would be counted as another line.
        for (size_t At = Out.find("notice "); At != std::string::npos; At = Out.find("notice ", At + 1))
            Lines.push_back(Out.substr(At, Out.find('\n', At) - At));
        return Lines;
    }

    std::string Key;
    PlvMapSession Session{};
    // Holds a pointer to Session, so it is declared after it and destroyed before it.
    std::unique_ptr<TestRxContext> Rx;
    PlvReflectors Reflectors;
};

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

TEST_F(ActivityPostTest, EveryRoutineReachesTheReflectorWithItsTextsHandleAndValues)
{
    UNICODE_STRING Docs = TestView(u"\\docs"), Extra = TestView(u"extra.txt"), Old = TestView(u"old.txt"),
                   New = TestView(u"new.txt"), Name = TestView(u"a.txt"), Handle = TestView(u"Document-12"),
                   Folder = TestView(u"Collection-5");
    // MakeRecord's entry is released with Pool_Free, hence the custom deleter. Its own handle,
    // Document-33, must show up as the object, while value3 still names the open's Document-12.
    std::unique_ptr<PlvDirEntry, void (*)(PVOID)> Entry(MakeRecord(Doc(u"Document-33", u"Collection-5", u"child.txt")),
                                                        Pool_Free);
    ASSERT_NE(Entry, nullptr);
    std::string Twelve = KeyOf(u"Document-12"), Doc12 = ObjectOf(u"Document-12");
    struct Case {
        const char* Routine;
        std::function<NTSTATUS()> Post;
        std::string Fields;  // kind to the object of the handle text
        std::string Text;
    };
    PRX_CONTEXT R = &Rx->Rx;
    PMRX_SRV_OPEN SrvOpen = &Rx->SrvOpen;
    // The lambdas capture the texts and the context by reference, so those locals have to outlive
    // the posting loop. Where a routine takes no values, the expected line has zeros for them,
    // apart from value3, which carries a handle as KeyOf prints it, and the Delete case's value4.
    std::vector<Case> Cases = {
        {"RxContext", [&] { return ServerOpHooks_PostForRxContext(R, 0x1, 5, 6, 7, 8); },
         "kind=1 value1=5 value2=6 value3=7 value4=8 map=7 object=" + Doc12, "\\docs\\report.txt"},
        {"FobxPath", [&] { return ServerOpHooks_PostForFobxPath(R, &Extra, 0x4); },
         "kind=4 value1=0 value2=0 value3=" + Twelve + " value4=0 map=7 object=" + Doc12, "\\docs\\extra.txt"},
        {"SrvOpen", [&] { return ServerOpHooks_PostForSrvOpen(R, &Rx->Open, 0x80000); },
         "kind=524288 value1=0 value2=0 value3=" + Twelve + " value4=0 map=7 object=" + Doc12, "\\docs\\report.txt"},
        {"Rename", [&] { return ServerOpHooks_PostForRename(SrvOpen, &Old, &New, &Docs, 0x8); },
         "kind=8 value1=0 value2=0 value3=" + Twelve + " value4=0 map=7 object=" + Doc12,
         "\\docs\\old.txt::new.txt"},
        {"Entry", [&] { return ServerOpHooks_PostForEntry(SrvOpen, Entry.get(), &Docs, 0x10); },
         "kind=16 value1=0 value2=0 value3=" + Twelve + " value4=0 map=7 object=" + ObjectOf(u"Document-33"),
         "\\docs\\child.txt"},
        {"Handle (check-in outcome)",
         [&] {
             // Value1 goes in as 1 but must arrive as 13, so this routine does not pass it through
             // unchanged. The first handle ends up in value3 and the folder's handle becomes the
             // object.
             return ServerOpHooks_PostForHandle(PlvDevice, &Session, u"Document-12", &Name, &Docs, &Folder, 0x10000,
                                                1, 2, 9);
         },
         "kind=65536 value1=13 value2=2 value3=" + Twelve + " value4=9 map=7 object=" + ObjectOf(u"Collection-5"),
         "\\docs\\a.txt"},
        {"Checkin",
         [&] {
             return ServerOpHooks_PostForCheckin(PlvDevice, &Session, &Handle, &Name, &Docs, &Handle, 0x20, 1, 2, 9);
         },
         "kind=32 value1=1 value2=2 value3=" + Twelve + " value4=9 map=7 object=" + Doc12, "\\docs\\a.txt"},
        {"Delete", [&] { return ServerOpHooks_PostForDelete(R, 0x40, 3, 4); },
         "kind=64 value1=3 value2=4 value3=" + Twelve + " value4=" + std::to_string(PLV_OPEN_ASSOCIATED_COLLECTION) +
             " map=7 object=" + Doc12,
         "\\docs\\report.txt"},
        {"FcbHandle", [&] { return ServerOpHooks_PostForFcbHandle(SrvOpen, &Name, &Docs, &Folder, 0x100, 1, 2, 3); },
         "kind=256 value1=1 value2=2 value3=" + Twelve + " value4=3 map=7 object=" + ObjectOf(u"Collection-5"),
         "\\docs\\a.txt"},
        {"FcbName", [&] { return ServerOpHooks_PostForFcbName(SrvOpen, u"c.txt", u"\\y", 0x200, 4, 5, 6); },
         "kind=512 value1=4 value2=5 value3=" + Twelve + " value4=6 map=7 object=" + Doc12, "\\y\\c.txt"},
        {"FcbPath", [&] { return ServerOpHooks_PostForFcbPath(SrvOpen, u"d.txt", u"\\z", 0x400); },
         "kind=1024 value1=0 value2=0 value3=" + Twelve + " value4=0 map=7 object=" + Doc12, "\\z\\d.txt"},
        {"Fcb", [&] { return ServerOpHooks_PostForFcb(SrvOpen, &Name, &Docs, &Folder, 0x800); },
         "kind=2048 value1=0 value2=0 value3=" + Twelve + " value4=0 map=7 object=" + ObjectOf(u"Collection-5"),
         "\\docs\\a.txt"},
        {"User",
         [&] { return ServerOpHooks_PostForUser(PlvDevice, &Session, u"Collection-5", &Name, &Docs, &Handle, 0x1000); },
         "kind=4096 value1=0 value2=0 value3=" + KeyOf(u"Collection-5") + " value4=0 map=7 object=" + Doc12,
         "\\docs\\a.txt"},
    };
    // The reflector is told how many requests to serve. The number follows the table, so a new
    // case needs no change here.
    size_t Program = Reflectors.Start(Root(), {"--key", Key, "--logon", getpwuid(getuid())->pw_name, "--requests",
                                               std::to_string(Cases.size())});
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Routine);
        // A notice does not wait for a call to be parked: without one the post fails with
        // STATUS_NOT_FOUND. Each post uses up a call, so the next has to be parked first.
        ASSERT_TRUE(PlvReflectors::AwaitParked(1));
        EXPECT_EQ(C.Post(), STATUS_SUCCESS);
    }
    std::string Out;
    std::vector<std::string> Lines = Notices(Program, Out);
    // Stops the test on a mismatch, since the loop below indexes Lines by case.
    ASSERT_EQ(Lines.size(), Cases.size()) << Out;
    // The driver stamps the posting process, which is the test itself. The blanks on both sides
    // keep the last field before it and the number from matching as a mere prefix of a longer one.
    std::string Pid = " pid=" + std::to_string((ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId()) + " ";
    for (size_t I = 0; I < Cases.size(); I++) {
        SCOPED_TRACE(Cases[I].Routine);
        EXPECT_TRUE(Has(Lines[I], Cases[I].Fields + Pid)) << Lines[I];
        // This matches a prefix only; the size check below catches a text that is too long.
        EXPECT_TRUE(Has(Lines[I], " text=" + Cases[I].Text)) << Lines[I];
        // Path and name counted with 100 bytes more; the request holds the
        // map, the 88-byte head and the text with its NUL.
        size_t TextChars = Cases[I].Text.size() + 1;
        // For \docs\a.txt, 11 characters, TextChars is 12: the size is (12 - 2) * 2 + 100 = 120,
        // leaving out backslash and NUL, and the length is the map plus 88 + 24.
        std::string Size = " size=" + std::to_string((TextChars - 2) * 2 + 100) +
                           " length=" + std::to_string(sizeof(PlvServerMap) + 88 + TextChars * 2) + " ";
        EXPECT_TRUE(Has(Lines[I], Size)) << Lines[I];
    }
}

// A login's outcome reaches user mode as the network-state event of its
// status, the user handle as its text when logged in; a map that does not
// ask for the events (StateFlags 0x400) posts none.
TEST_F(ActivityPostTest, LoginOutcomesReachTheReflectorAsNetworkStateEvents)
{
    char UserHandle[] = "User-5";
    Session.UserHandle.Buffer = UserHandle;
    // The length leaves out the NUL and the maximum length counts it: 6 and 7.
    Session.UserHandle.Length = 6;
    Session.UserHandle.MaximumLength = sizeof UserHandle;
    struct Case {
        NTSTATUS Status;
        ULONG State;
        std::string Kind;    // empty: no event
        std::string Text;    // the user handle, as the name below the empty path
    } const Cases[] = {
        {STATUS_SUCCESS, SERVERMAP_STATE_EVENTS, "268435456", "\\User-5"},
        {STATUS_RETRY, SERVERMAP_STATE_EVENTS, "134217728", "\\User-5"},
        {STATUS_NETWORK_SESSION_EXPIRED, 0, "", ""},
        {STATUS_NETWORK_SESSION_EXPIRED, SERVERMAP_STATE_EVENTS, "2147483648", "\\"},
        {STATUS_PASSWORD_MUST_CHANGE, SERVERMAP_STATE_EVENTS, "1073741824", "\\"},
        {STATUS_LOGON_FAILURE, SERVERMAP_STATE_EVENTS, "536870912", "\\"},
    };
    // Five of the six cases post an event. Counting the silent one as well would leave the
    // reflector waiting for a request that does not come.
    size_t Posted = 0;
    for (const Case& C : Cases)
        Posted += !C.Kind.empty();
    size_t Program = Reflectors.Start(Root(), {"--key", Key, "--logon", getpwuid(getuid())->pw_name, "--requests",
                                               std::to_string(Posted)});
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Status);
        Session.ServerMap->StateFlags = C.State;
        // The silent case needs no wait and leaves the parked call to the next case. Had it posted
        // after all, its notice would push the later lines out of step with their cases.
        if (!C.Kind.empty()) {
            ASSERT_TRUE(PlvReflectors::AwaitParked(1));
        }
        PlvNetworkState_PostEvent(PlvDevice, &Session, C.Status);
    }
    // The handle text is a local array, so the fixture's session must not keep pointing at it
    // after the test body.
    Session.UserHandle = {};
    std::string Out;
    std::vector<std::string> Lines = Notices(Program, Out);
    ASSERT_EQ(Lines.size(), Posted) << Out;
    size_t Line = 0;
    for (const Case& C : Cases) {
        if (C.Kind.empty())
            continue;
        SCOPED_TRACE(C.Kind);
        EXPECT_TRUE(Has(Lines[Line], "kind=" + C.Kind + " value1=0 value2=0 value3=0 value4=0 map=7 ")) << Lines[Line];
        // Compared as a whole up to the end of the line, because a search for a lone backslash
        // would also match \User-5.
        EXPECT_EQ(Lines[Line].substr(Lines[Line].rfind(" text=")), " text=" + C.Text);
        // Advances only for cases that post, as the silent one has no line.
        Line++;
    }
}

// Checks the refusals without starting a reflector: a missing open is reported as a bad parameter,
// a session without a map as a bad network name.
TEST_F(ActivityPostTest, RequestRoutinesRefuseARequestWithoutItsOpenAndOthersAMapSessionWithoutMap)
{
    UNICODE_STRING Extra = TestView(u"x");
    TestRxContext NoFobx(&Session, u"\\docs\\report.txt");
    NoFobx.Rx.pFobx = nullptr;
    TestRxContext NoSrvOpen(&Session, u"\\docs\\report.txt");
    NoSrvOpen.Rx.pRelevantSrvOpen = nullptr;
    for (PRX_CONTEXT R : {&NoFobx.Rx, &NoSrvOpen.Rx}) {
        EXPECT_EQ(ServerOpHooks_PostForRxContext(R, 0x1, 0, 0, 0, 0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(ServerOpHooks_PostForFobxPath(R, &Extra, 0x1), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(ServerOpHooks_PostForDelete(R, 0x1, 0, 0), STATUS_INVALID_PARAMETER);
    }
    // This routine is handed the open as an argument, so only the request without its SrvOpen is
    // tried.
    EXPECT_EQ(ServerOpHooks_PostForSrvOpen(&NoSrvOpen.Rx, &Rx->Open, 0x1), STATUS_INVALID_PARAMETER);
    // Zero-initialised, so its ServerMap is NULL, the case ChangeNotification answers with
    // STATUS_BAD_NETWORK_NAME.
    PlvMapSession Unmapped{};
    TestRxContext Bare(&Unmapped, u"\\docs\\report.txt");
    EXPECT_EQ(ServerOpHooks_PostForRxContext(&Bare.Rx, 0x1, 0, 0, 0, 0), STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(ServerOpHooks_PostForFcbPath(&Bare.SrvOpen, u"a", u"\\b", 0x1), STATUS_BAD_NETWORK_NAME);
    // Mapped but nobody parked: the event has nowhere to go.
    EXPECT_EQ(ServerOpHooks_PostForRxContext(&Rx->Rx, 0x1, 0, 0, 0, 0), STATUS_NOT_FOUND);
}

}  // namespace
