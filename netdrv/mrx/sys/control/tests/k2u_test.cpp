// The kernel-to-user channel of the driver loaded in-process: calls parked
// and answered through the I/O manager as the control-device server sends
// them, driver threads asking in between; the activity history; and the
// test reflector, another process, answering over the control device
// (as a second user too, where tools/setup made one).
#include "autodefer.h"
#include "httpsession.h"
#include "ioctl.h"
#include "mapsession.h"
#include "mrxentry.h"
#include "objhandle.h"
#include "openfile.h"
#include "plvk2u.h"
#include "pool.h"
#include "serverop.h"
#include "serveropshooks.h"
#include "servermap.h"
#include "sessionhooks.h"
#include "settings.h"

#include "httptest.h"
#include "loadeddriver.h"
#include "reflector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The local account that the two-user test runs a reflector under. Second() looks it up and
// returns it only when the tests run as root.
constexpr const char* SecondUser = "plvtest2";

// One K2UREQ request as its sender sees it. The driver writes the request into Out, and the
// completion routine in Park fills Status and Information and then sets Done. The object must stay
// at its address until then, because the pending IRP points at both the buffer and the object.
struct Parked {
    KEVENT Done;
    NTSTATUS Status = STATUS_PENDING;
    ULONG_PTR Information = 0;
    std::vector<UCHAR> Out;

    PlvK2URequest Head() const
    {
        // Copied out rather than cast, since a byte vector promises nothing about the struct's
        // alignment. Meaningful only once Done is set with success; before that Out still holds
        // the 0xCC fill from Park.
        PlvK2URequest H;
        memcpy(&H, Out.data(), sizeof H);
        return H;
    }
};

// The byte counts leave out the terminating NUL: "docs" is 4 characters of 2 bytes, 8 bytes, and
// the address is 21 characters, 42 bytes. Map starts zeroed, so the NULs are already there, and
// the strncpy that stops one byte before the end of Name relies on the same zeros.
PlvServerMap MapOf(const char* Owner, ULONG Handle)
{
    PlvServerMap Map{};
    memcpy(Map.ServerName, u"docs", 8);
    memcpy(Map.ServerAddress, u"https://docs.example/", 42);
    strncpy(Map.SysuserId.Name, Owner, sizeof Map.SysuserId.Name - 1);
    Map.Handle = Handle;
    // The map starts as one whose login failed, so flags a test finds after a login can be told
    // from the ones it began with.
    Map.StateFlags = SERVERMAP_STATE_SESSION_EXPIRED | SERVERMAP_STATE_LOGIN_FAILED;
    return Map;
}

// A map session holding its own copy of Map, as the net root's is.
struct Session {
    // The driver writes an answered login into this copy, so tests read the result from
    // S.ServerMap while the Map passed in stays as it was. The destructor frees the map and both
    // strings, so a Session must not be copied: the copy would free the same pointers again. A
    // test needing several holds them by pointer.
    PlvMapSession S{};
    explicit Session(const PlvServerMap& Map)
    {
        S.ServerMap = (PlvServerMap*)Pool_Duplicate(&Map, sizeof Map, PLV_TAG_MISC);
    }
    ~Session()
    {
        Pool_Free(S.ServerMap);
        AString_Free(&S.CookieText);
        AString_Free(&S.UserHandle);
    }
};

std::vector<UCHAR> Response(ULONG Id, ULONG Type, NTSTATUS Status, const void* Data, ULONG DataLength,
                            const PlvServerMap* Map = nullptr)
{
    // The length is the head plus the data, but at least the minimum the driver accepts for a
    // K2URESP. The vector is zero-filled, so without a Map the answer carries an empty one.
    std::vector<UCHAR> R(PLV_K2U_RESPONSE_HEAD + DataLength < PLV_K2U_RESPONSE_MIN ? PLV_K2U_RESPONSE_MIN
                                                                                  : PLV_K2U_RESPONSE_HEAD + DataLength);
    auto* Head = (PlvK2UResponse*)R.data();
    if (Map != nullptr)
        Head->ServerMap = *Map;
    Head->Id = Id;
    Head->Type = Type;
    Head->Status = (ULONG)Status;
    Head->DataLength = DataLength;
    if (DataLength != 0)
        memcpy(R.data() + PLV_K2U_RESPONSE_HEAD, Data, DataLength);
    return R;
}

class K2uTest : public PlvLoadedDriverTest {
protected:
    // A K2UREQ on F for Key; the call stays pending until the driver takes it.
    Parked* Park(PFILE_OBJECT F, const char* Key, ULONG Id, ULONG OutLength = PLV_K2U_REFLECTOR_BUFFER,
                 ULONG InLength = sizeof(PlvK2USetup))
    {
        // Held by pointer, so growing Calls moves only the pointers and not the events and buffers
        // that pending IRPs refer to.
        Calls.emplace_back(new Parked);
        Parked* P = Calls.back().get();
        KeInitializeEvent(&P->Done, NotificationEvent, FALSE);
        PlvK2USetup Setup{};
        strncpy(Setup.SysuserId.Name, Key, sizeof Setup.SysuserId.Name - 1);
        Setup.Id = Id;
        // The fill is not zero, so a check that the driver wrote zeros, such as the one on Zero2
        // in the notice test, cannot pass merely because the buffer was left untouched.
        P->Out.assign(OutLength, 0xCC);
        PIRP Irp = IoHost_AllocateRequest(F, IRP_MJ_DEVICE_CONTROL, 0);
        IoHost_SetDeviceControl(Irp, IRP_MJ_DEVICE_CONTROL, IOCTL_PLVMRX_K2UREQ, &Setup, InLength, P->Out.data(),
                                OutLength);
        // Captures nothing, so that it converts to a plain function pointer; the Parked comes in
        // through Context. Status and Information are read before the IRP that holds them is
        // freed, and the event is set last, because a waiter reads the other fields as soon as it
        // sees it.
        auto Completed = [](PIRP Irp, PVOID Context) {
            auto* P = (Parked*)Context;
            P->Status = Irp->IoStatus.Status;
            P->Information = Irp->IoStatus.Information;
            IoHost_FreeRequest(Irp);
            KeSetEvent(&P->Done, IO_NO_INCREMENT, FALSE);
        };
        // A refused call completes inside this send, so its Status can be read from the returned
        // pointer straight away. A call the driver keeps leaves Status at its initial
        // STATUS_PENDING.
        IoHost_SendRequest(Irp, Completed, P);
        return P;
    }
    static bool Wait(Parked* P)
    {
        // Polls up to 1000 times with 10 ms between, at least 10 seconds before giving up. The
        // event is read once more for the result, so a completion during the last sleep still
        // counts.
        for (int i = 0; i < 1000 && KeReadStateEvent(&P->Done) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return KeReadStateEvent(&P->Done) != 0;
    }
    NTSTATUS Respond(PFILE_OBJECT F, const std::vector<UCHAR>& R)
    {
        return Control(F, IOCTL_PLVMRX_K2URESP, R.data(), (ULONG)R.size());
    }
    static ULONG ParkedCount() { return PlvReflectors::ParkedCount(); }
    static bool AwaitParked(ULONG Count) { return PlvReflectors::AwaitParked(Count); }

    // A user HTTP session of Owner's opened on F (the caller may act for
    // Owner), holding Cookie; its handle.
    ULONGLONG OpenHttpSession(PFILE_OBJECT F, const char* Owner, const char* Cookie)
    {
        // Opens the session through the control device as the current caller, so the caller's
        // identity must be set before this is called. The 8 output bytes are the new session's
        // handle.
        PlvUserHttpSetup Setup{};
        Setup.Size = sizeof Setup;
        Setup.Map = MapOf(Owner, 0);
        std::vector<UCHAR> Out;
        EXPECT_EQ(Control(F, IOCTL_PLVMRX_OPENHTTPSESSION, &Setup, sizeof Setup, 8, &Out), STATUS_SUCCESS);
        ULONGLONG Handle = 0;
        memcpy(&Handle, Out.data(), 8);
        // The cookie is planted straight into the driver's session, found by its handle in the
        // device list. The lock is held for the whole walk and the assignment, since the list and
        // its entries are shared with driver threads.
        ExAcquireFastMutex(&PlvDevice->PlvGlobalLock);
        for (PLIST_ENTRY E = PlvDevice->UserHttpSessions.Flink; E != &PlvDevice->UserHttpSessions; E = E->Flink) {
            auto* H = CONTAINING_RECORD(E, PlvUserHttpSession, Link);
            if (H->Handle == Handle) {
                EXPECT_TRUE(AString_Assign(&H->MapSession->CookieText, Cookie, (LONG)strlen(Cookie)));
            }
        }
        ExReleaseFastMutex(&PlvDevice->PlvGlobalLock);
        return Handle;
    }

    // Destroyed with the fixture, which googletest does after TearDown. A call still parked when a
    // test body ends therefore keeps its buffer and event while the driver is being unloaded.
    std::vector<std::unique_ptr<Parked>> Calls;
};

// Sends one change notice with fixed texts and the values 2, 3 and 4 after Value1. The tests
// depend on these texts: "Document-12" comes back as HandleNumber 12, and path and name arrive
// joined as one path. The call does not wait for an answer, so it can be made on the test's own
// thread.
NTSTATUS PostNotice(const PlvServerMap& Map, ULONG Kind, ULONG Value1)
{
    UNICODE_STRING Handle, Name, Path;
    RtlInitUnicodeString(&Handle, u"Document-12");
    RtlInitUnicodeString(&Name, u"report.txt");
    RtlInitUnicodeString(&Path, u"\\PLV@docs\\home");
    return PlvK2U_ChangeNotification(PlvDevice, &Map, &Handle, &Name, &Path, Kind, Value1, 2, 3, 4);
}

TEST_F(K2uTest, CallsAreParkedForTheCallerAndRequestsTakeOnlyTheirUsersCalls)
{
    PFILE_OBJECT F = Open();
    // Each K2UREQ is judged by the identity current when it is sent. As alice, parking for BOB or
    // for an empty key is refused; as the system account, parking for BOB is accepted.
    NtTest_SetCallerIdentity(1000, "alice", 7);
    ASSERT_EQ(Logon(F, u"alice"), STATUS_SUCCESS);
    EXPECT_EQ(Park(F, "BOB", 1)->Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Park(F, "", 1)->Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Park(F, "ALICE", 1, PLV_K2U_REFLECTOR_BUFFER, 39)->Status, STATUS_INVALID_PARAMETER)
        << "the setup is read from the input";
    EXPECT_EQ(ParkedCount(), 0u);
    Parked* Alice = Park(F, "ALICE", 1);
    EXPECT_EQ(Alice->Status, STATUS_PENDING);
    NtTest_SetCallerSystem();
    Parked* System = Park(F, "BOB", 2);
    EXPECT_EQ(System->Status, STATUS_PENDING);

    // Nothing of carol is parked: refused at once; bob's notice takes the
    // call the system account parked for bob, not alice's older one.
    Session Carol(MapOf("CAROL", 1));
    // Called directly, without a second thread: with no call parked for CAROL the login fails at
    // once instead of waiting.
    EXPECT_EQ(PlvK2U_LoginDlg(PlvDevice, &Carol.S), STATUS_NOT_FOUND);
    EXPECT_EQ(PostNotice(MapOf("BOB", 5), 0x1, 0), STATUS_SUCCESS);
    ASSERT_TRUE(Wait(System));
    EXPECT_EQ(System->Head().Type, PLV_K2U_CHANGE_NOTIFICATION);
    EXPECT_EQ(std::string(System->Head().SysuserId.Name), "BOB");
    EXPECT_EQ(KeReadStateEvent(&Alice->Done), 0);
    // A map without owner is machine-wide: it takes only a call the system
    // account parked, never alice's.
    EXPECT_EQ(PostNotice(MapOf("", 6), 0x1, 0), STATUS_NOT_FOUND);
    EXPECT_EQ(KeReadStateEvent(&Alice->Done), 0);
    // Same key as alice's own call, but parked by the system account. The machine-wide notice
    // takes this one, Id 3, and leaves the older Id 1, so what decides is who parked the call and
    // not the key it was parked under.
    Parked* Machine = Park(F, "ALICE", 3);
    EXPECT_EQ(PostNotice(MapOf("", 6), 0x1, 0), STATUS_SUCCESS);
    ASSERT_TRUE(Wait(Machine));
    EXPECT_EQ(Machine->Head().Id, 3u);
    EXPECT_EQ(KeReadStateEvent(&Alice->Done), 0);
}

TEST_F(K2uTest, ANoticeCarriesTheMapTheEventAndItsText)
{
    PFILE_OBJECT F = Open();
    Parked* P = Park(F, "ALICE", 41);
    PlvServerMap Map = MapOf("ALICE", 9);
    EXPECT_EQ(PostNotice(Map, 0x1, 404), STATUS_SUCCESS);
    ASSERT_TRUE(Wait(P));
    EXPECT_EQ(P->Status, STATUS_SUCCESS);
    // The driver joins path and name with a backslash: 14 + 1 + 10 = 25 characters. With the NUL
    // that is 26 characters, 52 bytes, after the map and the event head. Information is larger
    // than Head.Length by the request head, which Length leaves out.
    std::u16string Text = u"\\PLV@docs\\home\\report.txt";
    ULONG Length = sizeof(PlvServerMap) + PLV_K2U_EVENT_HEAD + (ULONG)(Text.size() + 1) * 2;
    PlvK2URequest Head = P->Head();
    EXPECT_EQ(Head.Id, 41u);
    EXPECT_EQ(Head.Length, Length);
    EXPECT_EQ(P->Information, PLV_K2U_REQUEST_HEAD + Length);
    EXPECT_EQ(memcmp(P->Out.data() + PLV_K2U_REQUEST_HEAD, &Map, sizeof Map), 0);
    PlvK2UEvent Event;
    memcpy(&Event, P->Out.data() + PLV_K2U_REQUEST_PAYLOAD, sizeof Event);
    // 28 bytes of path, 20 of name and 100 more make 148.
    EXPECT_EQ(Event.Size, 14u * 2 + 10u * 2 + 100);
    EXPECT_EQ(Event.Kind, 0x1u);
    EXPECT_EQ(Event.MapHandle, 9u);
    EXPECT_EQ(Event.HandleNumber, 12u);
    EXPECT_NE(Event.HandleType, 0u);
    EXPECT_EQ(Event.Value1, 404u);
    EXPECT_EQ(Event.Value4, 4u);
    EXPECT_EQ(std::u16string((const char16_t*)(P->Out.data() + PLV_K2U_REQUEST_PAYLOAD + PLV_K2U_EVENT_HEAD)), Text);
    EXPECT_EQ(Event.Zero1, 0u);
    EXPECT_EQ(std::vector<UCHAR>(Event.Zero2, Event.Zero2 + sizeof Event.Zero2), std::vector<UCHAR>(32, 0));
}

TEST_F(K2uTest, RoutineEventsArePostedOnlyWhenAskedFor)
{
    // Each row gives an event, the admin options in force and whether a parked call is taken for
    // it. PLV_K2U_EVENT_ACTIVITY is held back with Value1 200 but posted with 404, and
    // PLV_ADMIN_POST_ALL_EVENTS lets through the events that are otherwise held back.
    struct {
        ULONG Kind, Value1, AdminOptions;
        bool Posted;
    } Cases[] = {
        {0x1000000, 0, 0, true},                           {0x10, 0, 0, false},
        {0x12, 0, 0, true},                                {PLV_K2U_EVENT_ACTIVITY, 200, 0, false},
        {PLV_K2U_EVENT_ACTIVITY, 404, 0, true},            {0x10, 0, PLV_ADMIN_POST_ALL_EVENTS, true},
        {PLV_K2U_EVENT_ACTIVITY, 200, PLV_ADMIN_POST_ALL_EVENTS, true},
    };
    PFILE_OBJECT F = Open();
    for (auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Kind) + " " + std::to_string(C.Value1));
        PlvAdminOptions = C.AdminOptions;
        Parked* P = Park(F, "ALICE", 1);
        // Success is returned for an event that is held back too, so the status does not tell
        // whether it was posted; only the state of the parked call does. The event is read without
        // waiting, because a posted notice has completed its call by the time this returns.
        EXPECT_EQ(PostNotice(MapOf("ALICE", 1), C.Kind, C.Value1), STATUS_SUCCESS);
        EXPECT_EQ(KeReadStateEvent(&P->Done) != 0, C.Posted);
        if (!C.Posted) {
            // An untouched call must go before the next round, or the next notice would take it
            // instead of the one just parked. The count of 1 also shows that no earlier round left
            // a call behind.
            EXPECT_EQ(K2uQueue_CancelAll(PlvDevice), 1u);
        }
    }
    // With no call left parked, an event that is to be posted reports STATUS_NOT_FOUND. The
    // notices held back above returned success because they did not look for a call.
    EXPECT_EQ(PostNotice(MapOf("ALICE", 1), 0x1, 0), STATUS_NOT_FOUND);
}

// The reflector's side of one request, on a thread of the test: waits for
// the call, then answers it on F.
std::vector<UCHAR> LoginAnswer(const Parked* P, ULONG Flags, const char* Owner, NTSTATUS Status = STATUS_SUCCESS)
{
    // The answer starts from the map that was sent out, so its handle and address go back
    // unchanged and only the user name, flags and owner differ. The 8 bytes of "anna" have no NUL
    // and rely on the rest of UserName being zero.
    PlvServerMap Map;
    memcpy(&Map, P->Out.data() + PLV_K2U_REQUEST_HEAD, sizeof Map);
    memcpy(Map.UserName, u"anna", 8);
    Map.StateFlags = Flags;
    // Cleared before the copy so that no tail of a longer earlier owner is left behind the new
    // one.
    memset(Map.SysuserId.Name, 0, sizeof Map.SysuserId.Name);
    strcpy(Map.SysuserId.Name, Owner);
    return Response(P->Head().Id, PLV_K2U_LOGIN_DLG, Status, nullptr, 0, &Map);
}

TEST_F(K2uTest, ALoginAnswerIsCheckedThenReplacesTheSessionsMapAndTheStoredOne)
{
    constexpr ULONG Expired = SERVERMAP_STATE_SESSION_EXPIRED | SERVERMAP_STATE_PROMPT;
    // Only an answer with success, the session's own owner and one of the two credential flags is
    // taken. BOB's map and a map with just SERVERMAP_STATE_CONNECTED both end as
    // STATUS_UNSUCCESSFUL, and a status other than success is handed to the caller as it is.
    struct {
        ULONG Flags;
        const char* Owner;
        NTSTATUS Answer, Result;
    } Cases[] = {
        {SERVERMAP_STATE_CREDENTIALS | Expired, "ALICE", STATUS_SUCCESS, STATUS_SUCCESS},
        {SERVERMAP_STATE_WWW_CREDENTIALS | Expired, "ALICE", STATUS_SUCCESS, STATUS_SUCCESS},
        {SERVERMAP_STATE_CREDENTIALS, "BOB", STATUS_SUCCESS, STATUS_UNSUCCESSFUL},
        {SERVERMAP_STATE_CONNECTED, "ALICE", STATUS_SUCCESS, STATUS_UNSUCCESSFUL},
        {SERVERMAP_STATE_CREDENTIALS, "ALICE", STATUS_CANCELLED, STATUS_CANCELLED},
    };
    PFILE_OBJECT F = Open();
    for (auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Flags) + C.Owner);
        PlvServerMap Stored = MapOf("ALICE", 3);
        ULONG Added;
        ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Stored, 0, &Added), STATUS_SUCCESS);
        Session S(Stored);
        Parked* P = Park(F, "ALICE", 70);
        // The login blocks until its answer arrives, so it needs its own thread while this one
        // plays the reflector. std::launch::async is required: a deferred call would not start
        // before get(), and Wait would run out with nothing sent.
        auto Login = std::async(std::launch::async, [&] { return PlvK2U_LoginDlg(PlvDevice, &S.S); });
        ASSERT_TRUE(Wait(P));
        EXPECT_EQ(P->Information, PLV_K2U_REQUEST_PAYLOAD + 4);
        EXPECT_EQ(P->Head().Type, PLV_K2U_LOGIN_DLG);
        // Succeeds for the refused rows too. The control call only delivers the answer to the
        // waiting request; the map is judged there, and the verdict comes out of Login.get().
        EXPECT_EQ(Respond(F, LoginAnswer(P, C.Flags, C.Owner, C.Answer)), STATUS_SUCCESS);
        EXPECT_EQ(Login.get(), C.Result);
        PlvServerMap Now{};
        // Map 3 is read back from the driver's own list, since a taken answer has to reach both
        // the session's copy and the stored map, and a refused one neither.
        ASSERT_EQ(ServerMap_CopyByHandle(PlvDevice, 3, &Now), STATUS_SUCCESS);
        bool Stores = C.Result == STATUS_SUCCESS;
        EXPECT_EQ(std::u16string(S.S.ServerMap->UserName) == u"anna", Stores);
        EXPECT_EQ(std::u16string(Now.UserName) == u"anna", Stores);
        if (Stores) {
            // Each kind of credential clears one flag and leaves the other. An answer with
            // SERVERMAP_STATE_CREDENTIALS loses SESSION_EXPIRED but keeps PROMPT; one with
            // SERVERMAP_STATE_WWW_CREDENTIALS loses PROMPT but keeps SESSION_EXPIRED.
            ULONG Cleared = C.Flags & SERVERMAP_STATE_CREDENTIALS ? SERVERMAP_STATE_SESSION_EXPIRED
                                                                   : SERVERMAP_STATE_PROMPT;
            EXPECT_EQ(S.S.ServerMap->StateFlags, C.Flags & ~Cleared);
        }
        EXPECT_EQ(Respond(F, LoginAnswer(P, C.Flags, C.Owner)), STATUS_UNSUCCESSFUL) << "no one waits any more";
        // The next round adds a map with handle 3 again and must not find this one.
        ServerMap_FreeAll(PlvDevice);
    }
}

TEST_F(K2uTest, TheParkedBufferMustHoldTheWholeRequest)
{
    PFILE_OBJECT F = Open();
    Session S(MapOf("ALICE", 1));
    // A login request is the head, the map and 4 more bytes. One byte less and the parked call and
    // the login both end with STATUS_INVALID_PARAMETER. The call is used up either way, so each
    // round parks a new one.
    for (ULONG Out : {PLV_K2U_REQUEST_PAYLOAD + 3, PLV_K2U_REQUEST_PAYLOAD + 4}) {
        SCOPED_TRACE(Out);
        bool Fits = Out == PLV_K2U_REQUEST_PAYLOAD + 4;
        Parked* P = Park(F, "ALICE", 5, Out);
        auto Login = std::async(std::launch::async, [&] { return PlvK2U_LoginDlg(PlvDevice, &S.S); });
        ASSERT_TRUE(Wait(P));
        EXPECT_EQ(P->Status, Fits ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
        if (Fits) {
            EXPECT_EQ(Respond(F, LoginAnswer(P, SERVERMAP_STATE_CREDENTIALS, "ALICE")), STATUS_SUCCESS);
        }
        EXPECT_EQ(Login.get(), Fits ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    }
}

ULONG HttpSessionCount()
{
    // The lock keeps the list from changing under the count, as sessions are opened and closed by
    // other threads.
    ExAcquireFastMutex(&PlvDevice->PlvGlobalLock);
    ULONG Count = List_Count(&PlvDevice->UserHttpSessions);
    ExReleaseFastMutex(&PlvDevice->PlvGlobalLock);
    return Count;
}

// DataLength may be at most 8, since the data is read from the Handle parameter itself. With 4,
// only half of the handle is sent, which is the Short case below.
std::vector<UCHAR> SmAuthAnswer(const Parked* P, const char* Owner, ULONGLONG Handle, ULONG DataLength = 8)
{
    PlvServerMap Map;
    memcpy(&Map, P->Out.data() + PLV_K2U_REQUEST_HEAD, sizeof Map);
    memcpy(Map.WwwAuthUserName, u"anna", 8);
    Map.StateFlags = SERVERMAP_STATE_WWW_CREDENTIALS;
    memset(Map.SysuserId.Name, 0, sizeof Map.SysuserId.Name);
    strcpy(Map.SysuserId.Name, Owner);
    return Response(P->Head().Id, PLV_K2U_SM_AUTH, STATUS_SUCCESS, &Handle, DataLength, &Map);
}

// The single-sign-on login: the map and the login text go out; the
// answered map and the cookies of the answered session of the request's
// own user are taken, and that session is closed.
TEST_F(K2uTest, ASmAuthAnswerNamesASessionOfTheUserWhoseCookiesTheMapSessionTakes)
{
    // Other is a second handle that sends no request of its own; it serves to show that an answer
    // on the wrong handle is refused.
    PFILE_OBJECT F = Open(), Other = Open();
    NtTest_SetCallerIdentity(1000, "alice", 7);
    ASSERT_EQ(Logon(F, u"alice"), STATUS_SUCCESS);
    NtTest_SetCallerSystem();
    ULONGLONG Bobs = OpenHttpSession(F, "BOB", "SMSESSION=bob");
    enum Answer { Good, Zero, Unknown, Foreign, Short, OtherOwner, OtherHandle };
    // OtherHandle has to stay last: it closes F and opens a new one, and the alice logon made
    // above is repeated only after the loop.
    struct {
        Answer Kind;
        NTSTATUS Result;
    } Cases[] = {
        {Zero, STATUS_LOGON_FAILURE},         {Unknown, STATUS_INTERNAL_ERROR},
        {Foreign, STATUS_INTERNAL_ERROR},     {Short, STATUS_INSUFFICIENT_RESOURCES},
        {OtherOwner, STATUS_UNSUCCESSFUL},    {Good, STATUS_SUCCESS},
        {OtherHandle, STATUS_CANCELLED},
    };
    const std::string Form = "<form NAME=\"AUTOSUBMIT\" ACTION=\"/sso\">";
    for (auto& C : Cases) {
        SCOPED_TRACE(C.Kind);
        NtTest_SetCallerIdentity(1000, "alice", 7);
        ULONGLONG Alices = OpenHttpSession(F, "ALICE", "SMSESSION=new; Theme=dark");
        Session S(MapOf("ALICE", 3));
        // 27 is the length of the text without its NUL. The old SMSESSION is there to be replaced,
        // and VelinUser to show that cookies the answer does not name are kept.
        ASSERT_TRUE(AString_Assign(&S.S.CookieText, "VelinUser=u1; SMSESSION=old", 27));
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Form.c_str());
        Parked* P = Park(F, "ALICE", 80);
        auto Login = std::async(std::launch::async, [&] { return SessionHooks_SmAuth(PlvDevice, &S.S, &Text); });
        ASSERT_TRUE(Wait(P));
        ASSERT_EQ(P->Status, STATUS_SUCCESS);
        EXPECT_EQ(P->Head().Type, PLV_K2U_SM_AUTH);
        // Form is 38 characters, 39 with its NUL. Head.Length counts the map and those 39 bytes;
        // Information adds the 56 bytes of the request head.
        EXPECT_EQ(P->Information, sizeof(PlvServerMap) + Form.size() + 1 + 56);
        EXPECT_EQ(P->Head().Length, sizeof(PlvServerMap) + Form.size() + 1);
        EXPECT_EQ(std::string((const char*)P->Out.data() + PLV_K2U_REQUEST_PAYLOAD), Form);
        std::vector<UCHAR> R;
        switch (C.Kind) {
        case Good: R = SmAuthAnswer(P, "ALICE", Alices); break;
        case Zero: R = SmAuthAnswer(P, "ALICE", 0); break;
        case Unknown: R = SmAuthAnswer(P, "ALICE", Alices ^ Bobs ^ 1); break;
        case Foreign: R = SmAuthAnswer(P, "ALICE", Bobs); break;
        case Short: R = SmAuthAnswer(P, "ALICE", Alices, 4); break;
        case OtherOwner: R = SmAuthAnswer(P, "BOB", Alices); break;
        case OtherHandle: R = SmAuthAnswer(P, "ALICE", Alices); break;
        }
        // The answer is good but comes in on a handle that did not receive the request, so it is
        // refused and the login goes on waiting. Closing F is what ends it, with STATUS_CANCELLED.
        // The sessions opened on F outlive it, as the count of 2 below shows.
        if (C.Kind == OtherHandle) {
            EXPECT_EQ(Respond(Other, R), STATUS_UNSUCCESSFUL) << "only the handle that got the request answers";
            NtTest_SetCallerSystem();
            Close(F);
            F = Open();
        } else {
            EXPECT_EQ(Respond(F, R), STATUS_SUCCESS);
        }
        EXPECT_EQ(Login.get(), C.Result);
        std::string Cookie(S.S.CookieText.Buffer, S.S.CookieText.Length);
        bool Taken = C.Result == STATUS_SUCCESS;
        // The cookies are merged by name: SMSESSION is replaced in its place, Theme is added at
        // the end and VelinUser stays.
        EXPECT_EQ(Cookie, Taken ? "VelinUser=u1; SMSESSION=new; Theme=dark" : "VelinUser=u1; SMSESSION=old");
        // For Unknown and Foreign the login fails but the map has already been taken, so the
        // driver stores the map before it looks up the named session. A zero handle, short data or
        // a wrong owner is caught earlier and leaves the map alone.
        bool MapTaken = Taken || C.Kind == Unknown || C.Kind == Foreign;
        EXPECT_EQ(std::u16string(S.S.ServerMap->WwwAuthUserName) == u"anna", MapTaken);
        // Alice's session ends with her login; Bob's stays whoever names it.
        EXPECT_EQ(HttpSessionCount(), Taken ? 1u : 2u);
        NtTest_SetCallerSystem();
        if (!Taken) {
            // A login that failed leaves alice's session open. It is closed here, so that the next
            // round again starts with only bob's.
            EXPECT_EQ(Control(F, IOCTL_PLVMRX_CLOSEHTTPSESSION, &Alices, 8), STATUS_SUCCESS);
        }
        ServerMap_FreeAll(PlvDevice);
    }
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_CLOSEHTTPSESSION, &Bobs, 8), STATUS_SUCCESS);

    // The parked buffer must hold the map, the text with its NUL and 4
    // spare bytes.
    NtTest_SetCallerIdentity(1000, "alice", 7);
    ASSERT_EQ(Logon(F, u"alice"), STATUS_SUCCESS);
    ANSI_STRING Text;
    RtlInitAnsiString(&Text, Form.c_str());
    ULONG Needed = PLV_K2U_REQUEST_PAYLOAD + (ULONG)Form.size() + 1 + 4;
    Session S(MapOf("ALICE", 3));
    // One byte below the need of 38 + 1 + 4 = 43 bytes after the map. The request fails before it
    // waits for an answer, so it can run on this thread.
    Parked* P = Park(F, "ALICE", 81, Needed - 1);
    EXPECT_EQ(SessionHooks_SmAuth(PlvDevice, &S.S, &Text), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(P->Status, STATUS_INVALID_PARAMETER);
}

TEST_F(K2uTest, AnAnswerCountsOnlyOnItsHandleAndClosingAHandleEndsItsRequests)
{
    PFILE_OBJECT A = Open(), B = Open();
    Session S(MapOf("ALICE", 1));
    // Both calls fit the login. The one parked first takes it, which is why the test waits for OnA
    // and expects OnB to be untouched.
    Parked* OnA = Park(A, "ALICE", 7);
    Parked* OnB = Park(B, "ALICE", 8);
    auto Login = std::async(std::launch::async, [&] { return PlvK2U_LoginDlg(PlvDevice, &S.S); });
    ASSERT_TRUE(Wait(OnA));
    std::vector<UCHAR> Good = LoginAnswer(OnA, SERVERMAP_STATE_CREDENTIALS, "ALICE");
    EXPECT_EQ(Respond(B, Good), STATUS_UNSUCCESSFUL) << "another handle";
    std::vector<UCHAR> Stranger = Good;
    ((PlvK2UResponse*)Stranger.data())->Id = 99;
    EXPECT_EQ(Respond(A, Stranger), STATUS_UNSUCCESSFUL) << "an Id no one waits for";
    std::vector<UCHAR> Odd = Good;
    ((PlvK2UResponse*)Odd.data())->Type = 0x200;
    EXPECT_EQ(Respond(A, Odd), STATUS_INVALID_PARAMETER);
    // The three refused answers must not end the request: the login is still waiting 50 ms later.
    EXPECT_EQ(Login.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // A K2URESP shorter than its head never reaches the channel.
    EXPECT_EQ(Control(A, IOCTL_PLVMRX_K2URESP, Good.data(), PLV_K2U_RESPONSE_MIN - 1), STATUS_BUFFER_OVERFLOW);

    // Closing the handle that received the request ends the wait with STATUS_CANCELLED. The call
    // parked on B is neither completed nor given the request a second time.
    Close(A);
    EXPECT_EQ(Login.get(), STATUS_CANCELLED);
    EXPECT_EQ(KeReadStateEvent(&OnB->Done), 0) << "the other handle's call stays parked";
    EXPECT_EQ(ParkedCount(), 1u);
}

TEST_F(K2uTest, AnswersInAnyOrderReachTheirOwnRequests)
{
    PFILE_OBJECT F = Open();
    constexpr int N = 3;
    std::vector<std::unique_ptr<Session>> Sessions;
    std::vector<Parked*> P;
    for (int i = 0; i < N; i++) {
        // The three logins race for the parked calls, so P[i] need not hold the request of
        // Sessions[i]. The map handles 10, 11 and 12 travel with the requests and tell them apart,
        // and the Ids 100 to 102 lead the answers back.
        Sessions.emplace_back(new Session(MapOf("ALICE", 10 + i)));
        P.push_back(Park(F, "ALICE", 100 + i));
    }
    std::vector<std::future<NTSTATUS>> Logins;
    for (int i = 0; i < N; i++)
        Logins.push_back(std::async(std::launch::async, [&, i] { return PlvK2U_LoginDlg(PlvDevice, &Sessions[i]->S); }));
    for (Parked* C : P)
        ASSERT_TRUE(Wait(C));
    // Answered from the last parked to the first, so that an answer matched by order of arrival
    // and not by Id would reach the wrong login.
    for (int i = N - 1; i >= 0; i--) {
        std::vector<UCHAR> R = LoginAnswer(P[i], SERVERMAP_STATE_CREDENTIALS, "ALICE");
        PlvServerMap Map;
        memcpy(&Map, R.data(), sizeof Map);
        memcpy(Map.Password, u"pw", 4);
        // The password takes its last character from the map in the request: handle 11 gives 11 %
        // 10 = 1 and so "pw1". The loop below works out the same character from the session's
        // number, so a swapped answer shows up.
        Map.Password[2] = (char16_t)(u'0' + Map.Handle % 10);
        memcpy(R.data(), &Map, sizeof Map);
        EXPECT_EQ(Respond(F, R), STATUS_SUCCESS);
    }
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(Logins[i].get(), STATUS_SUCCESS);
        // Each session got the answer to its own map.
        EXPECT_EQ(Sessions[i]->S.ServerMap->Handle, 10u + i);
        EXPECT_EQ(Sessions[i]->S.ServerMap->Password[2], (char16_t)(u'0' + (10 + i) % 10));
    }
}

TEST_F(K2uTest, DataAnswersAreReadNoFurtherThanTheInputAndCheckedBeforeUse)
{
    PFILE_OBJECT F = Open();
    SysuserId Alice{};
    strcpy(Alice.Name, "ALICE");
    // A certificate answer whose length claims more than the input holds.
    Parked* P = Park(F, "ALICE", 3);
    auto Cert = std::async(std::launch::async, [&] {
        // The driver allocates the answer and the caller frees it. The text is copied before the
        // free, with Length as its size, because the answer need not end in a NUL.
        PVOID Answer = nullptr;
        ULONG Length = 0;
        NTSTATUS Status = PlvK2U.SSLCertQuery(&Alice, PLV_K2U_CERT_CLIENT, "docs.example", "CN=Issuer", "pass", 4,
                                              &Answer, &Length);
        std::string Text(Answer != nullptr ? (const char*)Answer : "", Length);
        if (Answer != nullptr)
            Pool_Free(Answer);
        return std::make_pair(Status, Text);
    });
    ASSERT_TRUE(Wait(P));
    PlvK2UCertQuery Query;
    memcpy(&Query, P->Out.data() + PLV_K2U_REQUEST_HEAD, PLV_K2U_CERT_QUERY_HEAD);
    // 12 + 9 + 4 + 18 = 43, and with the request head 99 bytes are returned. The texts begin 14
    // bytes into the query: the host with its NUL takes 13, so the issuer name starts at 27.
    EXPECT_EQ(Query.Size, 12u + 9u + 4u + 18u);
    EXPECT_EQ(Query.Kind, PLV_K2U_CERT_CLIENT);
    EXPECT_EQ(Query.HostLength, 13);
    EXPECT_EQ(std::string((const char*)P->Out.data() + PLV_K2U_REQUEST_HEAD + 14 + 13), "CN=Issuer");
    EXPECT_EQ(P->Information, Query.Size + 56);
    std::vector<UCHAR> R = Response(3, PLV_K2U_SSL_CERT_QUERY, 0, "0123456789", 10);
    // The input is cut to 6 data bytes and the length field then raised to 100000. The driver must
    // go by the input's real size, so the answer comes out as "012345" and not as bytes from
    // beyond the buffer.
    R.resize(PLV_K2U_RESPONSE_HEAD + 6);
    ((PlvK2UResponse*)R.data())->DataLength = 100000;
    EXPECT_EQ(Respond(F, R), STATUS_SUCCESS);
    auto Answer = Cert.get();
    EXPECT_EQ(Answer.first, STATUS_SUCCESS);
    EXPECT_EQ(Answer.second, "012345");

    // NTLM through user mode: each malformed answer is refused.
    struct {
        int Fault;  // 0 none, 1 size field, 2 kind, 3 context, 4 no token, 5 token past the end
        NTSTATUS Result;
    } Cases[] = {{0, STATUS_SUCCESS},
                 {1, STATUS_INSUFFICIENT_RESOURCES},
                 {2, STATUS_UNSUCCESSFUL},
                 {3, STATUS_UNSUCCESSFUL},
                 {4, STATUS_INSUFFICIENT_RESOURCES},
                 {5, STATUS_INSUFFICIENT_RESOURCES}};
    for (auto& C : Cases) {
        SCOPED_TRACE(C.Fault);
        Parked* Q = Park(F, "ALICE", 4);
        // Passed in and out: the driver sends the 5 as Value2 and stores the answer's Value2, 6,
        // only when it accepts the answer. After a refused one it must still be 5.
        ULONGLONG Context = 5;
        auto Auth = std::async(std::launch::async, [&] {
            PUCHAR Message = nullptr;
            ULONG Length = 0;
            NTSTATUS Status = PlvK2U.UserAuth(&Alice, PLV_K2U_AUTH_AUTHENTICATE, 0xABC, &Context, "PC1", "HOME",
                                              "anna", "pw", "DOMAIN", "CHAL", 4, &Message, &Length);
            std::string Text(Message != nullptr ? (const char*)Message : "", Length);
            if (Message != nullptr)
                Pool_Free(Message);
            return std::make_pair(Status, Text);
        });
        ASSERT_TRUE(Wait(Q));
        PlvK2UAuth Head;
        const UCHAR* Payload = Q->Out.data() + PLV_K2U_REQUEST_HEAD;
        memcpy(&Head, Payload, PLV_K2U_AUTH_HEAD);
        const char* Area = (const char*)Payload + PLV_K2U_AUTH_HEAD;
        // Five texts with their NULs, 4 + 5 + 5 + 3 + 7 = 24 bytes, then the 4 challenge bytes
        // without one and 56 more: 84. The offsets count bytes from the end of the head, where
        // Area points.
        EXPECT_EQ(Head.Size, 4 + 5 + 5 + 3 + 7 + 4 + 56);
        EXPECT_EQ(Head.Context, 0xABCu);
        EXPECT_EQ(Head.Value2, 5u);
        EXPECT_EQ(std::string(Area + Head.Texts[2].Offset), "anna");
        EXPECT_EQ(std::string(Area + Head.Target.Offset), "DOMAIN");
        EXPECT_EQ(std::string(Area + Head.Challenge.Offset, 4), "CHAL");
        EXPECT_EQ(Head.Challenge.Offset, Head.Target.Offset + 7) << "the challenge follows the fifth text";

        // The head, 3 bytes of token and 4 spare bytes. In case 5 the token claims offset 6 and
        // length 3, so it would end at 9 in an area of 7 bytes.
        std::vector<UCHAR> Reply(PLV_K2U_AUTH_HEAD + 3 + 4, 0);
        PlvK2UAuth Out{};
        Out.Size = (USHORT)Reply.size() + (C.Fault == 1);
        Out.Kind = PLV_K2U_AUTH_AUTHENTICATE + (C.Fault == 2);
        Out.Context = 0xABC + (C.Fault == 3);
        Out.Value2 = 6;
        Out.Token = {(USHORT)(C.Fault == 4 ? 0 : 3), (USHORT)(C.Fault == 5 ? 6 : 0)};
        memcpy(Reply.data(), &Out, PLV_K2U_AUTH_HEAD);
        memcpy(Reply.data() + PLV_K2U_AUTH_HEAD, "MSG", 3);
        // Delivery succeeds for each of these answers; a malformed one is found out by the waiting
        // UserAuth call, whose status is checked next.
        EXPECT_EQ(Respond(F, Response(4, PLV_K2U_USER_AUTH, 0, Reply.data(), (ULONG)Reply.size())), STATUS_SUCCESS);
        auto Result = Auth.get();
        EXPECT_EQ(Result.first, C.Result);
        EXPECT_EQ(Result.second, C.Result == STATUS_SUCCESS ? "MSG" : "");
        EXPECT_EQ(Context, C.Result == STATUS_SUCCESS ? 6u : 5u);
    }
}

TEST_F(K2uTest, UserModeIsNotAskedWhenTheUserForbidsItOrIsNotReady)
{
    PFILE_OBJECT F = Open();
    // A fitting call is parked throughout, so the refusals below come from the settings and not
    // from the lack of a call. It has to be still pending when they are done.
    Parked* P = Park(F, "ALICE", 1);
    Session S(MapOf("ALICE", 1));
    SysuserId Alice{};
    strcpy(Alice.Name, "ALICE");
    PVOID Answer;
    ULONG Length;
    PlvDevice->GlobalUserFlags = PLV_GENERAL_NO_USER_PROMPTS;
    EXPECT_EQ(PlvK2U_LoginDlg(PlvDevice, &S.S), STATUS_REQUEST_ABORTED);
    EXPECT_EQ(PlvK2U.SSLCertQuery(&Alice, 0, "h", "n", "d", 1, &Answer, &Length), STATUS_REQUEST_ABORTED);
    PlvDevice->GlobalUserFlags = 0;
    // User mode has not been marked ready here, so turning on this switch alone makes the login
    // give up at once.
    PlvDevice->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_WAIT_FOR_USER_MODE)] = TRUE;
    EXPECT_EQ(PlvK2U_LoginDlg(PlvDevice, &S.S), STATUS_REQUEST_ABORTED);
    EXPECT_EQ(KeReadStateEvent(&P->Done), 0);
    // Notices ask nothing of the user.
    EXPECT_EQ(PostNotice(MapOf("ALICE", 1), 0x1, 0), STATUS_SUCCESS);
    EXPECT_EQ(P->Status, STATUS_SUCCESS);
}

TEST_F(K2uTest, K2uCancelCancelsTheCallsTheCallerMayActFor)
{
    PFILE_OBJECT F = Open();
    NtTest_SetCallerIdentity(1000, "alice", 7);
    ASSERT_EQ(Logon(F, u"alice"), STATUS_SUCCESS);
    Parked* Alice = Park(F, "ALICE", 1);
    NtTest_SetCallerSystem();
    Parked* Bob = Park(F, "BOB", 2);
    PlvK2USetup Setup{};
    NtTest_SetCallerIdentity(1000, "alice", 7);
    // Setup is left zeroed: what gets cancelled depends on the caller. Alice's request ends her
    // own call, and repeating it fails because the call still parked is bob's; the system account
    // may cancel that one.
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_K2UCANCEL, &Setup, sizeof Setup), STATUS_SUCCESS);
    EXPECT_EQ(Alice->Status, STATUS_CANCELLED);
    EXPECT_EQ(Bob->Status, STATUS_PENDING);
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_K2UCANCEL, &Setup, sizeof Setup), STATUS_UNSUCCESSFUL);
    NtTest_SetCallerSystem();
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_K2UCANCEL, &Setup, sizeof Setup), STATUS_SUCCESS);
    EXPECT_EQ(Bob->Status, STATUS_CANCELLED);
}

TEST_F(K2uTest, TheHistoryKeepsEventsOnlyWhenAskedAndFallsBackPastItsLimit)
{
    PFILE_OBJECT F = Open();
    std::vector<UCHAR> In(48), Out;
    ULONG_PTR Information;
    PlvServerMap Map = MapOf("ALICE", 9);
    // Kind 0x10 is a held-back event, so it succeeds without a parked call. As the history option
    // is not on yet either, the read that follows finds no record.
    EXPECT_EQ(PostNotice(Map, 0x10, 0), STATUS_SUCCESS);
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_GETACTIVITYHISTORY, In.data(), 48, 4096), STATUS_NO_MORE_ENTRIES);

    PlvAdminOptions = PLV_ADMIN_ACTIVITY_HISTORY;
    // Fills the history to one record beyond the limit, with Value1 running from 0 to
    // PLV_HISTORY_LIMIT. The next notice then drops all but the newest of these and adds itself,
    // which leaves two: PLV_HISTORY_LIMIT and 7777.
    for (ULONG i = 0; i < PLV_HISTORY_LIMIT + 1; i++)
        ASSERT_EQ(PostNotice(Map, 0x10, i), STATUS_SUCCESS);
    EXPECT_EQ(PlvDevice->HistoryCount, PLV_HISTORY_LIMIT + 1);
    EXPECT_EQ(PostNotice(Map, 0x10, 7777), STATUS_SUCCESS);
    EXPECT_EQ(PlvDevice->HistoryCount, 2u);

    // Server name, path, name and handle text, each with its NUL.
    ULONG Size = 88 + (4 + 14 + 10 + 11) * 2 + 8;
    NtTest_SetCallerIdentity(1000, "alice", 7);
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_GETACTIVITYHISTORY, In.data(), 48, 4096), STATUS_ACCESS_DENIED)
        << "every user's events";
    NtTest_SetCallerSystem();
    // The call wants 2 bytes more room than the record it returns: 175 is too small, 176 is
    // enough, and Information is still 174. A read that fails this way keeps the record, for the
    // next read gets it; a read that succeeds removes it.
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_GETACTIVITYHISTORY, In.data(), 48, Size + 1, &Out), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_GETACTIVITYHISTORY, In.data(), 48, Size + 2, &Out, &Information),
              STATUS_SUCCESS);
    EXPECT_EQ(Information, Size);
    PlvHistoryRecord R;
    memcpy(&R, Out.data(), sizeof R);
    EXPECT_EQ(R.Size, Size);
    EXPECT_EQ(R.Remaining, 1);
    EXPECT_EQ(R.MapHandle, 9u);
    EXPECT_EQ(R.Kind, 0x10u);
    EXPECT_EQ(R.Value1, PLV_HISTORY_LIMIT);
    EXPECT_NE(R.Time, 0);
    // Offset counts UTF-16 characters from the end of the record head, because it is added to a
    // char16_t pointer, while Length counts bytes without the NUL and is halved.
    auto Text = [&](const PlvTextRef& T) {
        return std::u16string((const char16_t*)(Out.data() + PLV_HISTORY_RECORD_HEAD) + T.Offset, T.Length / 2);
    };
    EXPECT_EQ(Text(R.ServerName), u"docs");
    EXPECT_EQ(Text(R.Path), u"\\PLV@docs\\home");
    EXPECT_EQ(Text(R.Name), u"report.txt");
    EXPECT_EQ(Text(R.Handle), u"Document-12");
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_GETACTIVITYHISTORY, In.data(), 48, 4096, &Out, &Information), STATUS_SUCCESS);
    memcpy(&R, Out.data(), sizeof R);
    EXPECT_EQ(R.Value1, 7777u);
    EXPECT_EQ(R.Remaining, 0);
    EXPECT_EQ(Control(F, IOCTL_PLVMRX_GETACTIVITYHISTORY, In.data(), 48, 4096), STATUS_NO_MORE_ENTRIES);
    // What is left at unload is freed there (the sanitizer build sees a leak).
    EXPECT_EQ(PostNotice(Map, 0x10, 1), STATUS_SUCCESS);
}

// ---- The test reflector, another process ----

class ReflectorTest : public K2uTest {
protected:
    void SetUp() override
    {
        K2uTest::SetUp();
        // The reflectors are separate processes and reach the driver through this socket, so the
        // server is started once the base fixture has loaded the driver and before a test starts a
        // reflector.
        ASSERT_EQ(IoHost_StartControlServer(IoHost_ControlSocketPath(), nullptr), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the reflectors are cleared while the driver they
        // talk to is still loaded.
        Reflectors.Clear();
        K2uTest::TearDown();
    }

    size_t Start(std::vector<std::string> Args, const passwd* As = nullptr)
    {
        return Reflectors.Start(Root(), std::move(Args), As);
    }
    std::string Finish(size_t Index, int* Exit) { return Reflectors.Finish(Index, Exit); }
    static std::string KeyOf(const passwd* User) { return PlvReflectors::KeyOf(User); }

    passwd* Second()
    {
        passwd* Other = getpwnam(SecondUser);
        if (getuid() == 0 && Other != nullptr) {
            // Mode 0711 lets other accounts pass through the test folder to a path they know,
            // without listing it. The second user's reflector works below this folder.
            chmod(Root().c_str(), 0711);
            return Other;
        }
        // Without root or the account, CI counts this as a failure, while elsewhere a line is
        // printed and the caller returns early on the null result.
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI runs as root with the user " << SecondUser << " (tools/setup)";
        else
            std::printf("skipped: a reflector as a second user needs root and the user %s (tools/setup)\n",
                        SecondUser);
        return nullptr;
    }

    PlvReflectors Reflectors;
};

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// The requests of the driver's threads, each answered by the reflector; the
// login prompt a create raises is followed through in netroot_test.
TEST_F(ReflectorTest, AReflectorAnswersEveryRequestTypeNewestFirst)
{
    std::string Key = KeyOf(getpwuid(getuid()));
    // Four requests are one login, one auth, one certificate query and the notice at the end. The
    // wait that follows is needed because a driver request made before a call is parked fails with
    // STATUS_NOT_FOUND.
    size_t R = Start({"--key", Key, "--logon", getpwuid(getuid())->pw_name, "--workers", "3", "--requests", "4",
                      "--batch", "3"});
    ASSERT_TRUE(AwaitParked(3));

    SysuserId User{};
    strncpy(User.Name, Key.c_str(), sizeof User.Name - 1);
    PlvServerMap Stored = MapOf(Key.c_str(), 4);
    ULONG Added;
    ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Stored, 0, &Added), STATUS_SUCCESS);
    Session Create(Stored);
    // The three requests are made from three threads so that they are open together. Made in turn
    // on one thread, the first would block before the others were sent, and a batch of three could
    // not come about.
    auto Login = std::async(std::launch::async, [&] { return PlvK2U_LoginDlg(PlvDevice, &Create.S); });
    ULONGLONG Context = 1;
    auto Auth = std::async(std::launch::async, [&] {
        PUCHAR Message = nullptr;
        ULONG Length = 0;
        NTSTATUS Status = PlvK2U.UserAuth(&User, PLV_K2U_AUTH_NEGOTIATE, 0x77, &Context, "PC1", "HOME", "anna",
                                          nullptr, nullptr, nullptr, 0, &Message, &Length);
        std::string Text(Message != nullptr ? (const char*)Message : "", Length);
        if (Message != nullptr)
            Pool_Free(Message);
        return std::make_pair(Status, Text);
    });
    auto Cert = std::async(std::launch::async, [&] {
        PVOID Answer = nullptr;
        ULONG Length = 0;
        NTSTATUS Status = PlvK2U.SSLCertQuery(&User, 16, "docs.example", "CN=docs", "DER", 3, &Answer, &Length);
        std::string Text(Answer != nullptr ? (const char*)Answer : "", Length);
        if (Answer != nullptr)
            Pool_Free(Answer);
        return std::make_pair(Status, Text);
    });
    EXPECT_EQ(Login.get(), STATUS_SUCCESS);
    auto A = Auth.get();
    EXPECT_EQ(A.first, STATUS_SUCCESS);
    EXPECT_EQ(A.second, "message for anna");
    EXPECT_EQ(Context, 2u);
    auto C = Cert.get();
    EXPECT_EQ(C.first, STATUS_SUCCESS);
    EXPECT_EQ(C.second, "chosen for docs.example");
    EXPECT_EQ(std::u16string(Create.S.ServerMap->UserName), u"k2u-user");
    PlvServerMap Now{};
    ASSERT_EQ(ServerMap_CopyByHandle(PlvDevice, 4, &Now), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Now.Password), u"k2u-pass");

    // A notice once the workers parked again.
    ASSERT_TRUE(AwaitParked(1));
    EXPECT_EQ(PostNotice(Stored, 0x1, 0), STATUS_SUCCESS);
    int Exit;
    std::string Out = Finish(R, &Exit);
    EXPECT_EQ(Exit, 0) << Out;
    EXPECT_TRUE(Has(Out, "login id=")) << Out;
    EXPECT_TRUE(Has(Out, "owner=" + Key)) << Out;
    EXPECT_TRUE(Has(Out, "auth id=")) << Out;
    EXPECT_TRUE(Has(Out, "user=anna target= challenge=0")) << Out;
    EXPECT_TRUE(Has(Out, "cert id=")) << Out;
    EXPECT_TRUE(Has(Out, "kind=16 host=docs.example names=CN=docs data=3")) << Out;
    EXPECT_TRUE(Has(Out, "notice id=")) << Out;
    EXPECT_TRUE(Has(Out, "text=\\PLV@docs\\home\\report.txt")) << Out;
    // Three answers, each taken by its request, the batch newest first.
    size_t First = Out.find("answered"), Count = 0;
    for (size_t At = First; At != std::string::npos; At = Out.find("answered", At + 1))
        Count++;
    EXPECT_EQ(Count, 3u) << Out;
    EXPECT_FALSE(Has(Out, "status=0xC")) << Out;
}

// A single-sign-on login answered end to end: the reflector logs in
// through a user HTTP session of its own against the emulated server and
// names it; the map session takes that session's cookies.
TEST_F(ReflectorTest, ASmAuthRequestIsAnsweredThroughAUserHttpSessionOfTheReflector)
{
    PlvEmulatedServer Server;
    HttpTest_StartEmulatedServer(&Server, Root());
    HttpTest_WriteFile(Server.Folder() + "/sso.txt", "signed on");
    std::string Key = KeyOf(getpwuid(getuid()));
    size_t R = Start({"--key", Key, "--logon", getpwuid(getuid())->pw_name, "--requests", "1", "--sm-target",
                      "sso.txt", "--sm-cookie", "SMSESSION=from-sso"});
    ASSERT_TRUE(AwaitParked(1));
    PlvServerMap Map = MapOf(Key.c_str(), 6);
    std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    // The address is replaced before Session copies the map. It is cleared first and then widened
    // character by character, which is enough for plain ASCII and leaves a NUL after the last one.
    memset(Map.ServerAddress, 0, sizeof Map.ServerAddress);
    for (size_t I = 0; I < Url.size(); I++)
        Map.ServerAddress[I] = Url[I];
    Session S(Map);
    ASSERT_TRUE(AString_Assign(&S.S.CookieText, "VelinUser=u1; SMSESSION=old", 27));
    ANSI_STRING Form;
    RtlInitAnsiString(&Form, "<form NAME=\"AUTOSUBMIT\">");
    // Needs no second thread, unlike the in-process tests: the answer comes from another process.
    EXPECT_EQ(SessionHooks_SmAuth(PlvDevice, &S.S, &Form), STATUS_SUCCESS);

    std::string Cookie(S.S.CookieText.Buffer, S.S.CookieText.Length);
    EXPECT_TRUE(Has(Cookie, "VelinUser=u1")) << Cookie;
    EXPECT_TRUE(Has(Cookie, "SMSESSION=from-sso")) << Cookie;
    EXPECT_FALSE(Has(Cookie, "SMSESSION=old")) << Cookie;
    EXPECT_NE(S.S.ServerMap->StateFlags & SERVERMAP_STATE_WWW_CREDENTIALS, 0u);
    EXPECT_EQ(HttpSessionCount(), 0u) << "the session handed over is closed";
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_FALSE(Log.empty());
    // The reflector's own request carried the new cookie to the server, so the cookie now in the
    // map session is one that was used there and not just a text passed along.
    EXPECT_TRUE(Has(Log.back(), "GET /sso.txt")) << Log.back();
    EXPECT_TRUE(Has(Log.back(), "SMSESSION=from-sso")) << Log.back();
    int Exit;
    std::string Out = Finish(R, &Exit);
    EXPECT_EQ(Exit, 0) << Out;
    EXPECT_TRUE(Has(Out, "smauth id=")) << Out;
    EXPECT_TRUE(Has(Out, "owner=" + Key + " form=<form NAME=\"AUTOSUBMIT\"> request=0x00000000 http=200")) << Out;
    EXPECT_FALSE(Has(Out, "status=0xC")) << Out;
}

TEST_F(ReflectorTest, TwoUsersReflectorsNeverSeeEachOthersRequests)
{
    passwd* Other = Second();
    if (Other == nullptr)
        return;
    std::string Mine = KeyOf(getpwuid(getuid())), Theirs = KeyOf(Other);
    // Parking for someone else is refused at once.
    size_t Impostor = Start({"--key", Mine, "--logon", Other->pw_name, "--requests", "1"}, Other);
    int Exit;
    std::string Refused = Finish(Impostor, &Exit);
    EXPECT_EQ(Exit, 1);
    EXPECT_TRUE(Has(Refused, "ended status=0xC0000022")) << Refused;

    size_t Own = Start({"--key", Mine, "--logon", getpwuid(getuid())->pw_name, "--requests", "1"});
    size_t Second = Start({"--key", Theirs, "--logon", Other->pw_name, "--requests", "1"}, Other);
    ASSERT_TRUE(AwaitParked(2));
    // Each login must go to the reflector of the map's owner although both have a call parked. A
    // mix-up would show as the other's key in the output.
    Session ForThem(MapOf(Theirs.c_str(), 1)), ForMe(MapOf(Mine.c_str(), 2));
    EXPECT_EQ(PlvK2U_LoginDlg(PlvDevice, &ForThem.S), STATUS_SUCCESS);
    EXPECT_EQ(PlvK2U_LoginDlg(PlvDevice, &ForMe.S), STATUS_SUCCESS);
    std::string TheirOut = Finish(Second, &Exit), MyOut = Finish(Own, &Exit);
    EXPECT_TRUE(Has(TheirOut, "owner=" + Theirs)) << TheirOut;
    // The newline closes the key, so that a key which is only the beginning of the other one does
    // not match by accident.
    EXPECT_FALSE(Has(TheirOut, "owner=" + Mine + "\n")) << TheirOut;
    EXPECT_TRUE(Has(MyOut, "owner=" + Mine + "\n")) << MyOut;
    EXPECT_FALSE(Has(MyOut, "owner=" + Theirs + "\n")) << MyOut;
}

// ---- The check-in dialog ----

// The open and the upload operation a dialog is shown for.
struct CheckinFile {
    PlvFobxExtension Open{};
    PlvServerOp Op{};
    explicit CheckinFile(const char* Name)
    {
        memcpy(Open.ObjectHandle, u"Document-12", 22);
        strcpy(Open.NameUtf8, Name);
        std::u16string Path = u"/work/alice/report.txt";
        memcpy(Open.WorkFilePath, Path.data(), Path.size() * 2);
        Op.NamePattern = "from the caller";
    }
    ~CheckinFile()
    {
        PtrVector_FreeItemsWith(&Op.PropertyList, NameValue_DeleteItem);
        if (Op.ExtraPath != nullptr)
            Pool_Free((PVOID)Op.ExtraPath);
    }
    std::vector<std::string> Properties() const
    {
        std::vector<std::string> Out;
        for (LONG I = 0; I < Op.PropertyList.Count; I++) {
            auto* Pair = (const NameValue*)Op.PropertyList.Items[I];
            Out.push_back(std::string(Pair->Name.Buffer, Pair->Name.Length) + "=" +
                          std::string(Pair->Value.Buffer, Pair->Value.Length));
        }
        return Out;
    }
};

// Answer data: the head, a new name, no skipped text, a class and property
// lines, padded to Length when that is longer.
std::vector<UCHAR> CheckinData(const std::string& Name, const std::string& Class,
                               const std::vector<std::string>& Lines, size_t Length = 0)
{
    PlvK2UCheckin Head{};
    std::string Texts;
    // Returns the length to record, NUL included, or 0 for an empty text, which then takes no room
    // at all. "report.txt", "File" and "Title:Q3" give 11 + 5 + 9 = 25 bytes of texts.
    auto Add = [&](const std::string& Text) {
        if (Text.empty())
            return (USHORT)0;
        Texts += Text + std::string(1, '\0');
        return (USHORT)(Text.size() + 1);
    };
    Head.NameLength = Add(Name);
    Head.ClassLength = Add(Class);
    for (const std::string& Line : Lines)
        Add(Line);
    // The 3 stands for name, skipped text and class, which are counted even when empty; the
    // property lines come on top.
    Head.TextCount = (USHORT)(3 + Lines.size());
    Head.TextsLength = (ULONG)Texts.size();
    Head.Size = PLV_K2U_CHECKIN_HEAD + Head.TextsLength;
    std::vector<UCHAR> Data(std::max<size_t>(Head.Size, Length), 0);
    memcpy(Data.data(), &Head, sizeof Head);
    memcpy(Data.data() + PLV_K2U_CHECKIN_HEAD, Texts.data(), Texts.size());
    // A Length other than 0 is the exact size of the result. With no texts the 552-byte head is
    // padded to 559, one byte less than the driver accepts, or to 560, which it takes.
    Data.resize(Length != 0 ? Length : Data.size());
    return Data;
}

TEST_F(K2uTest, ACheckinRequestCarriesTheOpenAndItsAnswerIsCheckedThenTaken)
{
    PFILE_OBJECT F = Open();
    Session S(MapOf("ALICE", 3));
    ASSERT_TRUE(AString_Assign(&S.S.CookieText, "LvSession=c1", 12));
    ASSERT_TRUE(AString_Assign(&S.S.UserHandle, "User-44", 7));
    // The request: map, 552-byte head, name and cookie with their NULs.
    ULONG Needed = PLV_K2U_REQUEST_PAYLOAD + PLV_K2U_CHECKIN_ANSWER_MIN + 4 + 11 + 13;
    // A name of 81 characters is too long for a property and ends the list: "After:x" behind it is
    // not taken. A line without a colon is only skipped, and "Empty:" gives a property with an
    // empty value.
    std::string LongProperty = std::string(81, 'n') + ":v";
    struct {
        const char* What;
        ULONG OutLength;
        std::vector<UCHAR> Data;
        NTSTATUS Answer, Status;
        std::string Name;      // the open's name afterwards
        bool Renamed;          // the operation's name points at it
        const char* Class;     // the operation's ExtraPath, or none
        std::vector<std::string> Properties;
    } Cases[] = {
        {"buffer one byte short", Needed - 1, {}, 0, STATUS_INVALID_PARAMETER, "report.txt", false, nullptr, {}},
        {"559 bytes", Needed, CheckinData("", "", {}, 559), 0, STATUS_INTERNAL_ERROR, "report.txt", false, nullptr, {}},
        {"560 zero bytes", Needed, CheckinData("", "", {}, 560), 0, STATUS_SUCCESS, "report.txt", false, nullptr, {}},
        {"deferred", Needed, CheckinData("", "", {}, 560), STATUS_PENDING, STATUS_PENDING, "report.txt", false, nullptr,
         {}},
        {"cancelled", Needed, CheckinData("", "", {}, 560), STATUS_CANCELLED, STATUS_CANCELLED, "report.txt", false,
         nullptr, {}},
        {"the same name and the plain class", Needed, CheckinData("report.txt", "File", {"Title:Q3"}), 0,
         STATUS_SUCCESS, "report.txt", false, nullptr, {"Title=Q3"}},
        {"renamed, classed, a long name ends the lines", Needed,
         CheckinData("Report.txt", "Contract", {"Title:Q3", "no colon", "Empty:", LongProperty, "After:x"}), 0,
         STATUS_SUCCESS, "Report.txt", true, "Contract", {"Title=Q3", "Empty="}},
        {"lengths beyond the answer", Needed, [] {
             std::vector<UCHAR> D = CheckinData("", "", {}, 560);
             USHORT Length = 9;
             // Sets the length field at offset 4 to 9 while the text length stays 0, so the answer
             // announces a text it does not contain.
             memcpy(D.data() + 4, &Length, 2);
             return D;
         }(), 0, STATUS_INTERNAL_ERROR, "report.txt", false, nullptr, {}},
    };
    for (auto& C : Cases) {
        SCOPED_TRACE(C.What);
        CheckinFile File("report.txt");
        Parked* P = Park(F, "ALICE", 70, C.OutLength);
        auto Dialog =
            std::async(std::launch::async, [&] { return PlvServerOpHooks.CheckinDlg(&S.S, &File.Open, &File.Op); });
        ASSERT_TRUE(Wait(P));
        if (C.OutLength < Needed) {
            EXPECT_EQ(P->Status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(Dialog.get(), C.Status);
            continue;
        }
        ASSERT_EQ(P->Status, STATUS_SUCCESS);
        PlvK2URequest Head = P->Head();
        EXPECT_EQ(Head.Type, PLV_K2U_CHECKIN_DLG);
        EXPECT_EQ(Head.Length, sizeof(PlvServerMap) + PLV_K2U_CHECKIN_HEAD + 11 + 13);
        EXPECT_EQ(P->Information, PLV_K2U_REQUEST_HEAD + Head.Length);
        PlvK2UCheckin Payload;
        memcpy(&Payload, P->Out.data() + PLV_K2U_REQUEST_PAYLOAD, sizeof Payload);
        EXPECT_EQ(Payload.Size, PLV_K2U_CHECKIN_HEAD + 11u + 13u);
        EXPECT_EQ(Payload.NameLength, 11);
        EXPECT_EQ(Payload.CookieLength, 13);
        EXPECT_EQ(Payload.ClassLength, 0);
        EXPECT_EQ(Payload.TextCount, 2);
        EXPECT_EQ(Payload.TextsLength, 24u);
        EXPECT_EQ(Payload.HandleNumber, 12u);
        PlvHandleNumber User;
        ASSERT_TRUE(HandleType_LookupAnsi("User-44", &User));
        // The object number fills the low 32 bits and the type number the high ones. The cast
        // comes first, as shifting a 32-bit value by 32 is undefined.
        EXPECT_EQ(Payload.UserObjectKey, User.ObjectNumber | (ULONGLONG)User.TypeNumber << 32);
        EXPECT_EQ(std::u16string(Payload.WorkPath), u"/work/alice/report.txt");
        const char* Texts = (const char*)P->Out.data() + PLV_K2U_REQUEST_PAYLOAD + PLV_K2U_CHECKIN_HEAD;
        // Built with an explicit length, because the text has a NUL in the middle and would
        // otherwise end there.
        EXPECT_EQ(std::string(Texts, 24), std::string("report.txt\0LvSession=c1\0", 24));
        EXPECT_EQ(Respond(F, Response(Head.Id, PLV_K2U_CHECKIN_DLG, C.Answer, C.Data.data(), (ULONG)C.Data.size())),
                  STATUS_SUCCESS);
        EXPECT_EQ(Dialog.get(), C.Status);
        EXPECT_EQ(std::string(File.Open.NameUtf8), C.Name);
        // Compares addresses, not texts. An answer repeating the old name leaves the pointer
        // alone, while "Report.txt" counts as a rename although only the case of one letter
        // differs.
        EXPECT_EQ(File.Op.NamePattern == File.Open.NameUtf8, C.Renamed);
        // A dash stands for no class. The plain class "File" leaves ExtraPath null just as an
        // empty one does.
        EXPECT_EQ(File.Op.ExtraPath != nullptr ? std::string(File.Op.ExtraPath) : "-",
                  C.Class != nullptr ? C.Class : "-");
        EXPECT_EQ(File.Properties(), C.Properties);
    }
}

TEST_F(K2uTest, ACheckinIsNotAskedForWhenSilentForAScratchNameOrWhenTheUserMayNotBeAsked)
{
    PFILE_OBJECT F = Open();
    Session S(MapOf("ALICE", 3));
    PlvMapSession Unmapped{};
    // The first three rows succeed without asking: a silent check-in and two scratch names. The
    // next two are refused by the user's settings, and the last has a session without a server
    // map.
    struct {
        const char* Name;
        BOOLEAN Replaced;  // the open replaced a file by rename
        ULONG UserFlags;
        bool WaitForUserMode;
        PlvMapSession* On;
        NTSTATUS Status;
    } Cases[] = {
        {"report.txt", FALSE, PLV_USER_SILENT_CHECKIN, false, &S.S, STATUS_SUCCESS},
        {"~$report.docx", FALSE, 0, false, &S.S, STATUS_SUCCESS},
        {"A1B2C3D4.TMP", FALSE, 0, false, &S.S, STATUS_SUCCESS},
        {"report.txt", FALSE, PLV_GENERAL_NO_USER_PROMPTS, false, &S.S, STATUS_REQUEST_ABORTED},
        {"report.txt", FALSE, 0, true, &S.S, STATUS_REQUEST_ABORTED},
        {"report.txt", FALSE, 0, false, &Unmapped, STATUS_BAD_NETWORK_NAME},
    };
    // Parked once for the whole test. Its staying pending after each row proves that no dialog was
    // sent, and the scratch file at the end then takes it.
    Parked* P = Park(F, "ALICE", 5);
    for (auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(C.UserFlags));
        CheckinFile File(C.Name);
        File.Open.SmartSaveRenamed = C.Replaced;
        PlvDevice->GlobalUserFlags = C.UserFlags;
        // User mode is ready but the user did not ask for the dialog.
        PlvUserModeReady = 1;
        PlvDevice->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_WAIT_FOR_USER_MODE)] = C.WaitForUserMode;
        EXPECT_EQ(PlvServerOpHooks.CheckinDlg(C.On, &File.Open, &File.Op), C.Status);
        EXPECT_EQ(KeReadStateEvent(&P->Done), 0);
    }
    // A scratch name that replaced a file is asked for.
    PlvDevice->GlobalUserFlags = PLV_USER_CHECKIN_DIALOG;
    // The switch is on as in the refused row above, and user mode is still marked ready. What
    // changes the outcome is PLV_USER_CHECKIN_DIALOG: with it the dialog is asked for.
    PlvDevice->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_WAIT_FOR_USER_MODE)] = TRUE;
    CheckinFile Scratch("~$report.docx");
    Scratch.Open.SmartSaveRenamed = TRUE;
    auto Dialog = std::async(std::launch::async, [&] { return PlvServerOpHooks.CheckinDlg(&S.S, &Scratch.Open, &Scratch.Op); });
    ASSERT_TRUE(Wait(P));
    EXPECT_EQ(P->Head().Type, PLV_K2U_CHECKIN_DLG);
    std::vector<UCHAR> Data = CheckinData("", "", {}, 560);
    EXPECT_EQ(Respond(F, Response(P->Head().Id, PLV_K2U_CHECKIN_DLG, STATUS_CANCELLED, Data.data(), 560)),
              STATUS_SUCCESS);
    EXPECT_EQ(Dialog.get(), STATUS_CANCELLED);
}

// The reflector answers a check-in dialog the way the user fills it in.
TEST_F(ReflectorTest, ACheckinDialogIsAnsweredByTheReflectorWithNameClassAndProperties)
{
    std::string Key = KeyOf(getpwuid(getuid()));
    size_t R = Start({"--key", Key, "--logon", getpwuid(getuid())->pw_name, "--requests", "1", "--checkin-name",
                      "Final report.txt", "--checkin-class", "Contract", "--checkin-props", "Title:Q3;Owner:anna"});
    ASSERT_TRUE(AwaitParked(1));
    Session S(MapOf(Key.c_str(), 3));
    ASSERT_TRUE(AString_Assign(&S.S.CookieText, "LvSession=c1", 12));
    CheckinFile File("report.txt");
    EXPECT_EQ(PlvServerOpHooks.CheckinDlg(&S.S, &File.Open, &File.Op), STATUS_SUCCESS);
    EXPECT_EQ(std::string(File.Open.NameUtf8), "Final report.txt");
    // The pointer is compared, so the operation has to use the open's own name buffer and not a
    // copy of it.
    EXPECT_EQ(File.Op.NamePattern, File.Open.NameUtf8);
    ASSERT_NE(File.Op.ExtraPath, nullptr);
    EXPECT_EQ(std::string(File.Op.ExtraPath), "Contract");
    EXPECT_EQ(File.Properties(), (std::vector<std::string>{"Title=Q3", "Owner=anna"}));
    int Exit;
    std::string Out = Finish(R, &Exit);
    EXPECT_EQ(Exit, 0) << Out;
    PlvHandleNumber Doc;
    // The type number is looked up instead of written out, so the expected line follows the
    // driver's own table of handle types.
    ASSERT_TRUE(HandleType_Lookup(u"Document-12", &Doc));
    // The 24 bytes of texts are the name with 11 and the cookie with 13. The user is 0 because
    // this session has no UserHandle.
    EXPECT_TRUE(Has(Out, "checkin id=1 size=" + std::to_string(PLV_K2U_CHECKIN_HEAD + 24) + " texts=2:24 object=12:" +
                             std::to_string(Doc.TypeNumber) + " user=0 path=/work/alice/report.txt name=report.txt "
                             "cookie=LvSession=c1 length=" +
                             std::to_string(sizeof(PlvServerMap) + PLV_K2U_CHECKIN_HEAD + 24)))
        << Out;
    EXPECT_TRUE(Has(Out, "answered id=1 status=0x00000000")) << Out;
}

}  // namespace
