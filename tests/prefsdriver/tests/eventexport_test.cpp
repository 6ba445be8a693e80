// The driver in plvmrxd writes its events to the System log; the
// preferences program's export reads them back with the driver's own
// message texts (from the module its event source names) and the packets
// decoded, newest first.
#include "prefs/eventlogreader.h"
#include "netdrv/mrx/inc/plvmrxio.h"

#include "testing/hosttest.h"

#include <fstream>
#include <string>

namespace {
class EventExportTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        if (!CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        // Bit 16: the driver writes System event-log entries.
        ASSERT_NO_FATAL_FAILURE(SetParameter(u"EventLogOptions", 0x10000));
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Temp", NULL));
    }

    // The caller's own logon announcement, which the driver notes as an
    // event of its control code.
    void Logon(const char16_t* Domain)
    {
        PlvLogonUser Record = {};
        memcpy(Record.Domain, Domain, std::char_traits<char16_t>::length(Domain) * 2);
        DWORD Chars = 40;
        ASSERT_TRUE(GetUserNameW(User, &Chars));
        memcpy(Record.UserName, User, Chars * 2);
        HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(Device, INVALID_HANDLE_VALUE);
        DWORD Bytes = 0;
        DeviceIoControl(Device, IOCTL_PLVMRX_MSLOGIN, &Record, sizeof Record, NULL, 0, &Bytes, NULL);
        CloseHandle(Device);
    }

    WCHAR User[40] = {};

    std::u16string ReadBack(const std::string& Name)
    {
        std::ifstream In(Root() + "/C/Temp/" + Name, std::ios::binary);
        std::string Bytes((std::istreambuf_iterator<char>(In)), {});
        std::u16string Text(Bytes.size() / 2, u'\0');
        memcpy(Text.data(), Bytes.data(), Text.size() * 2);
        return Text;
    }
};

TEST_F(EventExportTest, TheDriversEntriesComeBackWithTheirMessagesAndFields)
{
    ASSERT_NO_FATAL_FAILURE(Logon(u"HOME"));
    ASSERT_NO_FATAL_FAILURE(Logon(u"WORK"));

    EventLogReader Reader(TRUE);
    ASSERT_EQ(Reader.Open(u"System", u"C:\\Temp\\events.txt"), 1);
    EXPECT_GE(Reader.ExportEventLogText(u"PLVMRX", NULL), 2);
    std::u16string Text = ReadBack("events.txt");
    std::string Shown(Text.begin(), Text.end());
    std::u16string Message = u"\tINFORMATION\tPLVMRX IO control (param=" + std::u16string(User) + u").\r\n";
    size_t Newer = Text.find(Message);
    ASSERT_NE(Newer, std::u16string::npos) << Shown;
    size_t Older = Text.find(Message, Newer + 1);
    ASSERT_NE(Older, std::u16string::npos) << Shown;
    EXPECT_NE(Text.find(u"........HOME\r\n", Older), std::u16string::npos) << Shown;
    // The control code of the call, named, and the domain as the dump's text.
    size_t Decoded = Text.find(u"\tFN=", Newer);
    ASSERT_NE(Decoded, std::u16string::npos);
    std::u16string Line = Text.substr(Decoded, Text.find(u"\r\n", Decoded) - Decoded);
    EXPECT_NE(Line.find(u", IOC=14A370 (MSLOGIN)"), std::u16string::npos) << Shown;
    EXPECT_LT(Text.find(u"........WORK\r\n", Newer), Older) << Shown;
}

// A log whose backup holds the driver's entries exports the same entries
// from the archive, under the archive's name.
TEST_F(EventExportTest, ABackupExportsTheSameEntries)
{
    ASSERT_NO_FATAL_FAILURE(Logon(u"HOME"));
    HANDLE Log = OpenEventLogW(NULL, u"System");
    ASSERT_NE(Log, nullptr);
    ASSERT_TRUE(BackupEventLogW(Log, u"C:\\Temp\\saved_lvd1.6.0.b12.evtx"));
    CloseEventLog(Log);

    EventLogReader Reader(TRUE);
    wcscpy(Reader.ArchivePath, u"C:\\Temp\\saved_lvd1.6.0.b12.evtx");
    Reader.ParseArchiveName();
    ASSERT_EQ(Reader.Open(u"System", u"C:\\Temp\\archive.txt"), 1);
    EXPECT_GE(Reader.ExportEventLogText(u"PLVMRX", NULL), 1);
    std::u16string Text = ReadBack("archive.txt");
    EXPECT_EQ(Text.find(u"\xFEFFLVDRIVE: 1.6.0 b12\r\nSOURCE: saved_lvd1.6.0.b12.evtx\r\nSINCE: (all events) (UTC)\r\n"),
              0u)
        << std::string(Text.begin(), Text.end());
    EXPECT_NE(Text.find(u"PLVMRX IO control (param=" + std::u16string(User) + u").\r\n"), std::u16string::npos);
}
}
