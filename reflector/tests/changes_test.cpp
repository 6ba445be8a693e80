// The driver's change notifications through a worker of the reflector
// window: the console events they raise, the outside change notifier's
// announcements (its double's log) and the shell's notifications.
#include "reflector/tests/hostfixture.h"

#include "outside.h"
#include "shell/shell.h"
#include "testing/peers.h"

#include <fstream>

namespace {

class ChangesTest : public ReflectorHostTest {
protected:
    void SetUp() override
    {
        ReflectorHostTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        Window->m_flags = K2UFRAME_ENABLELOG | K2UFRAME_EXPLORERINTEGRATION | K2UFRAME_HOMESHARENOTIFY;
        Worker = std::make_unique<k2uReflector>(Window.get(), 0, GetCurrentThreadId());
        memcpy(Map.ServerAddress, u"http://srv/lv", 26);
    }
    void TearDown() override
    {
        Worker.reset();
        ReflectorHostTest::TearDown();
    }
    // The event as the driver puts it into the worker's request buffer.
    void Notify(const std::u16string& Path, ULONG Code, ULONG EventCode = 0)
    {
        EventRecord Record(Path, Code);
        Record.Head()->HandleNumber = 7;
        Record.Head()->HandleType = 3;
        Record.Head()->Value1 = EventCode;
        // The parent is known: collection 5.
        Record.Head()->Value3 = 5 | (ULONGLONG)2 << 32;
        auto* Event = (PlvK2UEvent*)(Worker->m_request + PLV_K2U_REQUEST_PAYLOAD);
        memcpy(Event, Record.Bytes.data(), Record.Bytes.size());
        EXPECT_TRUE(Worker->ProcessChangeNotification(&Map, Event));
    }
    std::vector<std::string> Announced()
    {
        std::vector<std::string> Lines;
        std::ifstream In(Root() + "/C/IpcChangeNotifier.log");
        for (std::string Line; std::getline(In, Line);)
            Lines.push_back(Line.substr(0, Line.size() - (Line.empty() || Line.back() != '\r' ? 0 : 1)));
        return Lines;
    }
    static std::string Shell(LONG Event, const std::string& Path)
    {
        return std::to_string(Event) + "\t" + std::to_string(SHCNF_PATHW) + "\t" + Path + "\t";
    }

    std::unique_ptr<k2uReflector> Worker;
};

TEST_F(ChangesTest, ACreatedFileReachesTheNotifierAndTheShellOnceWithoutADrive)
{
    Notify(u"\\Projects\\Plan.txt", 0x20);
    EXPECT_EQ(Announced(), std::vector<std::string>{"00000010 1 02000005 0 http://srv/lv/Collection-5\\File-7"});
    std::vector<std::string> Changes = ShellTest_Changes();
    ASSERT_EQ(Changes.size(), 1u);
    EXPECT_EQ(Changes[0].rfind(Shell(SHCNE_CREATE, "\\\\PLV@srv\\Home\\Projects\\Plan.txt"), 0), 0u) << Changes[0];
    EXPECT_TRUE(Console.HasLine(u"PlvIpcChangeNotify: EventId=16, File-7 @ Collection-5; http://srv/lv/Collection-5\\File-7"));
}

TEST_F(ChangesTest, AFailedDeleteRaisesItsAlertAndRefreshesTheFolderOnlyInTheNotifier)
{
    Notify(u"\\Projects\\Plan.txt", 0x40000);
    EXPECT_EQ(Announced(), std::vector<std::string>{"00000001 33554437 03000007 0 http://srv/lv"});
    EXPECT_TRUE(ShellTest_Changes().empty());
}

TEST_F(ChangesTest, ServerAttributeEventsGoToTheShellAndOthersToTheConsole)
{
    Window->m_flags = K2UFRAME_ENABLELOG | K2UFRAME_HOMESHARENOTIFY;
    Notify(u"\\Projects\\Plan.txt", 0x2000000, 200);
    std::vector<std::string> Changes = ShellTest_Changes();
    ASSERT_EQ(Changes.size(), 1u);
    EXPECT_EQ(Changes[0].rfind(Shell(SHCNE_ATTRIBUTES, "\\\\PLV@srv\\Home\\Projects\\Plan.txt"), 0), 0u) << Changes[0];
    Notify(u"\\Projects\\Plan.txt", 0x2000000, 17);
    EXPECT_EQ(ShellTest_Changes().size(), 1u);
    EXPECT_TRUE(Announced().empty()) << "without explorer integration the notifier hears nothing";
}

TEST_F(ChangesTest, OfflineFilesMovedOrDeletedAreReportedOnTheWindowsNotifier)
{
    // The notifier the window makes when it is created.
    ASSERT_EQ(CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                               (void**)&Window->m_notifier),
              S_OK);
    Notify(u"\\Plan.txt", 0x800000 | 0x40);
    Notify(u"\\Plan.txt", 0x800000);
    EXPECT_EQ(Announced(), std::vector<std::string>{"00002000 2 03000007 0 \\\\PLV@srv\\Offline Files\\Plan.txt"});
    EXPECT_TRUE(ShellTest_Changes().empty());
    Window->m_notifier->Release();
    Window->m_notifier = NULL;
}

}  // namespace
