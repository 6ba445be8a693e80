// The reflector's workers against a control device that parks their calls
// as the driver does: the setup each parks with, the answers they send, the
// driver's cancel, and their stop.
#include "parkingdevice.h"

#include "reflector/k2uwindow.h"
#include "support/driverclient.h"
#include "support/narrowstring.h"

#include "testing/plvtest.h"

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The host, its window a message-only window of the test's thread (the
// workers post their end to it) and its log lines kept.
class TestHost : public k2uWindow {
public:
    // Reachable stays FALSE unless a test sets it, so a login request is answered as for a server
    // that cannot be reached and no dialog opens.
    BOOL TestConnection(const PlvServerMap* Map) override { return Reachable; }
    HWND GetWindowHandle() override { return Window; }
    void LogTextA(DWORD Type, const char* Text) override { Keep(Text); }
    void LogFormatA(DWORD Type, const char* Format, ...) override
    {
        AString Line;
        va_list Arguments;
        va_start(Arguments, Format);
        Line.FormatV(Format, Arguments);
        va_end(Arguments);
        Keep(Line.GetText());
    }
    // Called from the workers' threads, hence the lock. It only records the announcement, and no
    // console is needed.
    void NotifyConsoleOfRequest(ULONG Type, ULONG MapHandle) override
    {
        std::lock_guard<std::mutex> Guard(Lines);
        Announced.push_back({Type, MapHandle});
    }
    // Counts lines and not occurrences, so a line with Part in it twice adds one. It takes the
    // lock itself, and std::mutex is not recursive: a test must do its counting before it locks
    // Lines to read Announced.
    size_t Count(const std::string& Part)
    {
        std::lock_guard<std::mutex> Guard(Lines);
        size_t N = 0;
        for (const std::string& Line : Log)
            N += Line.find(Part) != std::string::npos;
        return N;
    }

    BOOL Reachable = FALSE;
    HWND Window = NULL;
    // Guards both Log and Announced, which the workers fill while the test reads them.
    std::mutex Lines;
    std::vector<std::string> Log;
    std::vector<std::pair<ULONG, ULONG>> Announced;

private:
    void Keep(const char* Text)
    {
        std::lock_guard<std::mutex> Guard(Lines);
        // A std::string must not be built from NULL, so such a text is kept as an empty line.
        Log.push_back(Text != NULL ? Text : "");
    }
};

// Length covers the body alone and not the head in front of it. Without a body of its own a
// request carries a zeroed map.
std::string RequestOf(ULONG Id, ULONG Type, const std::string& Body = std::string(sizeof(PlvServerMap), '\0'))
{
    PlvK2URequest Head{};
    Head.Id = Id;
    Head.Type = Type;
    Head.Length = (ULONG)Body.size();
    return std::string((const char*)&Head, sizeof Head) + Body;
}

PlvK2UResponse HeadOf(const std::string& Response)
{
    PlvK2UResponse Head{};
    // A response shorter than the head leaves the remaining fields zero instead of reading past
    // its end.
    memcpy(&Head, Response.data(), std::min(Response.size(), sizeof Head));
    return Head;
}

class WorkersTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Device.Start());
        Host = std::make_unique<TestHost>();
        // Created on the test's thread, so that AwaitCommand can take the workers' posted messages
        // from this thread's queue.
        Host->Window = CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        ASSERT_NE(Host->Window, nullptr);
        ASSERT_TRUE(DriverClient_CallerKey(&Key));
    }
    void TearDown() override
    {
        // The workers go first: they hold a plain pointer to the host and post to its window. The
        // null check serves a SetUp that failed before the host was made.
        Workers.clear();
        if (Host != nullptr && Host->Window != NULL)
            DestroyWindow(Host->Window);
        Host.reset();
        Device.Stop();
        PlvRootTest::TearDown();
    }

    k2uReflector* Start()
    {
        // The number is taken before the worker is added, so the first one gets 0. The vector owns
        // the worker by pointer, so the pointer returned stays valid when the vector grows.
        Workers.push_back(std::make_unique<k2uReflector>(Host.get(), (ULONG)Workers.size(), GetCurrentThreadId()));
        EXPECT_EQ(Workers.back()->Start(), 0);
        return Workers.back().get();
    }

    // Waits up to ten seconds for a posted WM_COMMAND to the host's window.
    bool AwaitCommand(WPARAM* Code, LPARAM* Parameter)
    {
        for (int i = 0; i < 1000; i++) {
            MSG Message;
            // Messages are taken out and not dispatched, so the window itself does nothing on a
            // command. Others that arrive before the WM_COMMAND are dropped.
            while (PeekMessageW(&Message, Host->Window, 0, 0, PM_REMOVE)) {
                if (Message.message == WM_COMMAND) {
                    *Code = Message.wParam;
                    *Parameter = Message.lParam;
                    return true;
                }
            }
            Sleep(10);
        }
        return false;
    }

    static bool AwaitState(k2uReflector* Worker, ULONG State)
    {
        for (int i = 0; i < 1000 && Worker->GetState() != State; i++)
            Sleep(10);
        return Worker->GetState() == State;
    }

    ParkingDevice Device;
    std::unique_ptr<TestHost> Host;
    std::vector<std::unique_ptr<k2uReflector>> Workers;
    SysuserId Key{};
};

TEST_F(WorkersTest, WorkersParkWithTheUsersKeyAndNumbersOneApart)
{
    k2uReflector* First = Start();
    k2uReflector* Second = Start();
    ASSERT_TRUE(Device.AwaitParked(2));
    std::vector<PlvK2USetup> Setups = Device.ParkedSetups();
    ASSERT_EQ(Setups.size(), 2u);
    for (const PlvK2USetup& Setup : Setups) {
        EXPECT_EQ(memcmp(&Setup.SysuserId, &Key, sizeof Key), 0);
        EXPECT_EQ(Setup.Reserved, 0u);
    }
    // Only the distance is checked, since the numbers come from a count that the workers share and
    // its start is of no concern here.
    EXPECT_EQ(Setups[1].Id, Setups[0].Id + 1);
    EXPECT_EQ(First->GetState(), (ULONG)K2USTATE_PARKED);
    EXPECT_EQ(Second->GetState(), (ULONG)K2USTATE_PARKED);
    // A started worker is not started again.
    EXPECT_EQ(First->Start(), 1);
    EXPECT_EQ(Host->Count("Already running: State 2"), 1u);
}

TEST_F(WorkersTest, AnUnreachableServerIsAnsweredWithoutAPromptAndTheWorkerParksAgain)
{
    Start();
    ASSERT_TRUE(Device.AwaitParked(1));
    // Read before the call is completed, because the worker's next call parks with a new setup and
    // a new number.
    ULONG Number = Device.ParkedSetups()[0].Id;
    PlvServerMap Map{};
    Map.Handle = 42;
    Map.StateFlags = 0x4;
    // sizeof the literal includes its NUL: ten characters, 20 bytes. The text gives the buffer
    // checks below something to find if the worker does not clear it.
    memcpy(Map.Password, u"Geheim-42", sizeof u"Geheim-42");
    ASSERT_TRUE(Device.Complete(RequestOf(77, PLV_K2U_LOGIN_DLG, std::string((const char*)&Map, sizeof Map))));
    std::vector<std::string> Responses = Device.AwaitResponses(1);
    ASSERT_EQ(Responses.size(), 1u);
    // The answer is as short as an answer can be, since no data follows the head.
    EXPECT_EQ(Responses[0].size(), (size_t)PLV_K2U_RESPONSE_MIN);
    PlvK2UResponse Head = HeadOf(Responses[0]);
    EXPECT_EQ(Head.Id, 77u);
    EXPECT_EQ(Head.Type, PLV_K2U_LOGIN_DLG);
    EXPECT_EQ(Head.Status, 0xC000020Cu);
    EXPECT_EQ(Head.Status2, 0u);
    EXPECT_EQ(Head.DataLength, 0u);
    // Besides showing that the worker goes on, this wait makes the buffers readable: once its next
    // call is parked, the worker no longer works on the answered one.
    ASSERT_TRUE(Device.AwaitParked(1));
    EXPECT_EQ(Device.ParkedSetups()[0].Id, Number + 1);
    // Nothing of the answered call, the map's password least of all, stays
    // in the worker's buffers.
    k2uReflector* Worker = Workers[0].get();
    std::string Request((const char*)Worker->Request(), PLV_K2U_REFLECTOR_BUFFER);
    std::string Response((const char*)Worker->Response(), PLV_K2U_RESPONSE_MIN + PLV_K2U_REFLECTOR_BUFFER);
    EXPECT_EQ(Request, std::string(Request.size(), '\0'));
    EXPECT_EQ(Response, std::string(Response.size(), '\0'));
    // These counts come before the lock below, as Count locks the same mutex.
    EXPECT_EQ(Host->Count("LoginDlg Start"), 1u);
    EXPECT_EQ(Host->Count("CloseDriverCall"), 1u);
    std::lock_guard<std::mutex> Guard(Host->Lines);
    ASSERT_EQ(Host->Announced.size(), 1u);
    // The console is told of the request, with the map's handle, even though no prompt follows.
    EXPECT_EQ(Host->Announced[0], std::make_pair(PLV_K2U_LOGIN_DLG, 42u));
}

TEST_F(WorkersTest, AnswersWithoutAMapCarryOnlyTheUsersKeyInIt)
{
    Start();
    for (ULONG Type : {PLV_K2U_USER_AUTH, PLV_K2U_SSL_CERT_QUERY}) {
        SCOPED_TRACE(Type);
        ASSERT_TRUE(Device.AwaitParked(1));
        // The device keeps the answers of earlier rounds, so the second type has to wait for one
        // more than are already there.
        size_t Before = Device.AwaitResponses(0).size();
        // A payload that no handler takes: all zero.
        ASSERT_TRUE(Device.Complete(RequestOf(5, Type, std::string(64, '\0'))));
        std::vector<std::string> Responses = Device.AwaitResponses(Before + 1);
        ASSERT_EQ(Responses.size(), Before + 1);
        PlvK2UResponse Head = HeadOf(Responses.back());
        EXPECT_EQ(Head.Type, Type);
        EXPECT_EQ(memcmp(&Head.ServerMap.SysuserId, &Key, sizeof Key), 0);
        PlvServerMap Zero{};
        // The key has been compared above. With it blanked the whole map must be zero, so anything
        // else left in it shows up here.
        Head.ServerMap.SysuserId = SysuserId{};
        EXPECT_EQ(memcmp(&Head.ServerMap, &Zero, sizeof Zero), 0);
    }
    std::lock_guard<std::mutex> Guard(Host->Lines);
    ASSERT_EQ(Host->Announced.size(), 2u);
    // With no map in the request there is no handle to announce, and 0 stands in its place.
    EXPECT_EQ(Host->Announced[0].second, 0u);
    EXPECT_EQ(Host->Announced[1].second, 0u);
}

TEST_F(WorkersTest, AChangeNotificationIsNotAnswered)
{
    Start();
    ASSERT_TRUE(Device.AwaitParked(1));
    PlvServerMap Map{};
    Map.Handle = 9;
    PlvK2UEvent Event{};
    // The two extra bytes are the NUL of an empty path, appended to the body below. They set this
    // event apart from the zeroed one that ends a worker in the next test.
    Event.Size = sizeof Event + 2;
    Event.MapHandle = 9;
    std::string Body = std::string((const char*)&Map, sizeof Map) + std::string((const char*)&Event, sizeof Event) +
                       std::string(2, '\0');
    ASSERT_TRUE(Device.Complete(RequestOf(8, PLV_K2U_CHANGE_NOTIFICATION, Body)));
    // The worker parks again only when it is done with the notification, so an answer would have
    // been sent by now.
    ASSERT_TRUE(Device.AwaitParked(1));
    EXPECT_TRUE(Device.AwaitResponses(0).empty());
    EXPECT_EQ(Host->Count("ChangeNotification Received"), 1u);
    EXPECT_EQ(Host->Count("Driver canceled the call"), 0u);
}

TEST_F(WorkersTest, ACallEndedWithoutARequestEndsTheProgram)
{
    struct Case {
        const char* What;
        std::string Request;
        NTSTATUS Status;
    };
    // The first call ends with a status and no data. The others succeed but bring nothing a worker
    // can handle, and all four must be treated as the driver's cancel.
    const Case Cases[] = {
        {"the call cancelled", "", STATUS_CANCELLED},
        {"no type", RequestOf(1, 0), STATUS_SUCCESS},
        {"an unknown type", RequestOf(1, 0x200), STATUS_SUCCESS},
        {"a change notification of nothing", RequestOf(1, PLV_K2U_CHANGE_NOTIFICATION,
                                                        std::string(sizeof(PlvServerMap) + sizeof(PlvK2UEvent), '\0')),
         STATUS_SUCCESS},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The worker of the case before has ended but stays in Workers, so each case needs a new
        // one, and only that one is parked.
        k2uReflector* Worker = Start();
        ASSERT_TRUE(Device.AwaitParked(1));
        // The log grows over the cases, so each compares with the count it started from.
        size_t Cancels = Host->Count("Driver canceled the call");
        ASSERT_TRUE(Device.Complete(C.Request, C.Status));
        WPARAM Code = 0;
        LPARAM Parameter = 0;
        ASSERT_TRUE(AwaitCommand(&Code, &Parameter));
        EXPECT_EQ(Code, K2UCMD_STOPREFLECTORS);
        // The 1 asks the window to close after the stop and not merely to end its workers. The
        // host's window does not act on it, so the test stops the worker itself.
        EXPECT_EQ(Parameter, 1);
        EXPECT_EQ(Host->Count("Driver canceled the call"), Cancels + 1);
        // Stop must also succeed for a worker that has already left its loop, and must keep the
        // error it ended with.
        EXPECT_EQ(Worker->Stop(), 0);
        EXPECT_EQ(Worker->GetLastErrorCode(), (DWORD)ERROR_OPERATION_ABORTED);
        EXPECT_EQ(Device.ParkedCount(), 0u);
    }
    EXPECT_TRUE(Device.AwaitResponses(0).empty());
}

TEST_F(WorkersTest, StoppingAParkedWorkerCancelsItsCallWithoutAnAnswer)
{
    k2uReflector* Worker = Start();
    ASSERT_TRUE(Device.AwaitParked(1));
    EXPECT_EQ(Worker->Stop(), 0);
    // No waiting here: Stop returns only after the parked call is gone.
    EXPECT_EQ(Device.ParkedCount(), 0u);
    EXPECT_TRUE(Device.AwaitCleanedUp(1));
    EXPECT_EQ(Worker->GetState(), (ULONG)K2USTATE_IDLE);
    EXPECT_TRUE(Device.AwaitResponses(0).empty());
    EXPECT_EQ(Host->Count("Stopping Reflector"), 1u);
}

TEST_F(WorkersTest, WithoutTheDriverAWorkerDoesNotStart)
{
    Device.Stop();
    // Kept out of Workers because it never runs; it lives just for this test. Its number 0 is the
    // R0 in the log line.
    k2uReflector Worker(Host.get(), 0, GetCurrentThreadId());
    EXPECT_EQ(Worker.Start(), E_UNEXPECTED);
    // ERROR_FILE_NOT_FOUND is 2, the number in the logged line. Start itself returns E_UNEXPECTED,
    // so the cause has to be asked for separately.
    EXPECT_EQ(Worker.GetLastErrorCode(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Host->Count("[R0] Could not connect to driver: Error 2"), 1u);
}

}  // namespace
