/*
 * Exercises the event log calls on records made in two ways: by a driver's packets through the I/O
 * error log, and by appending built parts straight to the System log. Both are then counted, read,
 * backed up and cleared through log handles. A handle keeps a read position, so the order of reads
 * on it matters. Backups are opened again as logs of their own and read the same way, and the last
 * test gives that opening step damaged files made from one good record.
 */
#include "win32/win32evtlog.h"
#include "win32/win32account.h"
#include "win32/tests/inchild.h"

#include "nt/nterrlog.h"
#include "nt/ntio.h"
#include "nt/ntrtl.h"

#include "testing/plvtest.h"

#include <fstream>
#include <pwd.h>
#include <string>
#include <vector>

namespace {
class EventLogTest : public PlvRootTest {
protected:
    // The base prepares the root first, since C: lies in it. The backup files go to this folder.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs", NULL));
    }

    // A record of a small source, its number of strings telling it apart.
    void Append(uint16_t Strings)
    {
        // Each string "x" takes four bytes with its NUL, so a record with one string more is four
        // bytes longer. The read test derives its buffer sizes from that.
        plvfs::EventRecordParts Parts;
        Parts.EventId = 0x402A0006;
        Parts.EventType = EVENTLOG_INFORMATION_TYPE;
        Parts.Source = u"Test";
        Parts.Computer = u"HOST";
        Parts.Strings.assign(Strings, u"x");
        ASSERT_EQ(plvfs::EventLog_Append(u"System", Parts), STATUS_SUCCESS);
    }

    // The numbers of the records one read gives.
    std::vector<DWORD> Read(HANDLE Log, DWORD Flags, DWORD Offset, DWORD Size, DWORD* Error = nullptr)
    {
        std::vector<BYTE> Buffer(Size + 1);
        DWORD Got = 0, Needed = 0;
        std::vector<DWORD> Numbers;
        // On failure Error gets the needed size if the buffer was short and the last error
        // otherwise, so a table row can state either in one field. On success it is left
        // untouched, so a caller that checks it sets it to 0 first.
        if (!ReadEventLogW(Log, Flags, Offset, Buffer.data(), Size, &Got, &Needed)) {
            if (Error != nullptr)
                *Error = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? Needed : GetLastError();
            return Numbers;
        }
        for (DWORD At = 0; At < Got; At += ((EVENTLOGRECORD*)(Buffer.data() + At))->Length)
            Numbers.push_back(((EVENTLOGRECORD*)(Buffer.data() + At))->RecordNumber);
        return Numbers;
    }

    std::vector<BYTE> FileBytes(const std::string& Path)
    {
        std::ifstream In(Path, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(In), {});
    }
};

// Offset counts bytes from the start of the record, and the text ends at its first NUL.
std::u16string TextAt(const BYTE* Record, DWORD Offset) { return (const char16_t*)(Record + Offset); }

// What a driver writes through the I/O error log becomes a record of its
// System log: the driver's name as source and first string, the packet's
// strings after it and the packet up to its dump as data. A packet of no
// driver gets no record.
TEST_F(EventLogTest, ADriversPacketsBecomeRecordsOfTheSystemLog)
{
    DRIVER_OBJECT Driver = {};
    Driver.Type = 4;
    RtlInitUnicodeString(&Driver.DriverName, u"\\Driver\\PLVMRX");
    DEVICE_OBJECT Device = {};
    Device.Type = 3;
    // A device leads to its driver through this pointer, so packets of either object get the same
    // source name.
    Device.DriverObject = &Driver;
    // The code's first hex digit holds the severity: C is an error, 8 a warning, 4 information.
    // The row without an object stands before the last one to show that it uses up no record
    // number.
    struct Case {
        PVOID Object;
        NTSTATUS Code;
        USHORT EventType;
    } Cases[] = {
        {&Device, (NTSTATUS)0xC02A0005, EVENTLOG_ERROR_TYPE},
        {&Driver, (NTSTATUS)0x802A000D, EVENTLOG_WARNING_TYPE},
        {NULL, (NTSTATUS)0x402A0006, 0},
        {&Device, (NTSTATUS)0x402A0006, EVENTLOG_INFORMATION_TYPE},
    };
    const char16_t Insert[] = u"demo";
    for (const Case& C : Cases) {
        // Of the 60 bytes, 40 come before the dump and 8 are the dump. The string starts at 48,
        // and its four letters and NUL take 10 bytes, up to 58.
        auto* Packet = (PIO_ERROR_LOG_PACKET)IoAllocateErrorLogEntry(C.Object, 60);
        ASSERT_NE(Packet, nullptr);
        Packet->ErrorCode = C.Code;
        Packet->EventCategory = 2;
        Packet->UniqueErrorValue = 0x11223344;
        Packet->DumpDataSize = 8;
        memcpy(Packet->DumpData, "ABCDEFGH", 8);
        Packet->NumberOfStrings = 1;
        Packet->StringOffset = 48;
        memcpy((BYTE*)Packet + 48, Insert, sizeof Insert);
        IoWriteErrorLogEntry(Packet);
    }

    HANDLE Log = OpenEventLogW(NULL, u"System");
    ASSERT_NE(Log, nullptr) << GetLastError();
    DWORD Count = 0, Oldest = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(Log, &Count));
    ASSERT_TRUE(GetOldestEventLogRecord(Log, &Oldest));
    EXPECT_EQ(Count, 3u);
    EXPECT_EQ(Oldest, 1u);
    WCHAR Computer[32];
    DWORD ComputerSize = 32;
    ASSERT_TRUE(GetComputerNameW(Computer, &ComputerSize));
    // Moves on only for rows that got a record, so the four packets give the numbers 1, 2 and 3.
    DWORD Number = 1;
    for (const Case& C : Cases) {
        if (C.Object == NULL)
            continue;
        BYTE Buffer[1024];
        DWORD Got = 0, Needed = 0;
        ASSERT_TRUE(ReadEventLogW(Log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, Number, Buffer, 400, &Got, &Needed));
        auto* Record = (EVENTLOGRECORD*)Buffer;
        EXPECT_GE(Got, Record->Length);
        EXPECT_EQ(Record->RecordNumber, Number);
        EXPECT_EQ(Record->EventID, (DWORD)C.Code);
        EXPECT_EQ(Record->EventType, C.EventType);
        EXPECT_EQ(Record->EventCategory, 2);
        EXPECT_EQ(TextAt(Buffer, sizeof(EVENTLOGRECORD)), u"PLVMRX");
        // The computer name follows the source: PLVMRX and its NUL are seven characters, 14 bytes.
        // The second string follows the first by the same distance.
        EXPECT_EQ(TextAt(Buffer, sizeof(EVENTLOGRECORD) + 14), std::u16string(Computer));
        ASSERT_EQ(Record->NumStrings, 2);
        EXPECT_EQ(TextAt(Buffer, Record->StringOffset), u"PLVMRX");
        EXPECT_EQ(TextAt(Buffer, Record->StringOffset + 14), u"demo");
        // The data is the packet's first 40 bytes and the 8 of its dump, so offsets in it are the
        // packet's own: the dump at 40, UniqueErrorValue at 16.
        ASSERT_EQ(Record->DataLength, 48u);
        EXPECT_EQ(memcmp(Buffer + Record->DataOffset + 40, "ABCDEFGH", 8), 0);
        DWORD Unique;
        memcpy(&Unique, Buffer + Record->DataOffset + 16, 4);
        EXPECT_EQ(Unique, 0x11223344u);
        Number++;
    }
    EXPECT_TRUE(CloseEventLog(Log));
    EXPECT_FALSE(CloseEventLog(Log));
}

// Sequential reads go on where the last read ended, seek reads start at a
// record, both in either direction, with as many whole records as fit.
TEST_F(EventLogTest, ReadsGoEitherWayFromWhereTheyStart)
{
    for (uint16_t i = 1; i <= 4; i++)
        ASSERT_NO_FATAL_FAILURE(Append(i));
    HANDLE Log = OpenEventLogW(u"", u"System");
    ASSERT_NE(Log, nullptr);
    std::vector<BYTE> One(512);
    DWORD Got = 0, Needed = 0;
    ASSERT_TRUE(ReadEventLogW(Log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, One.data(), 512, &Got, &Needed));
    const DWORD Small = ((EVENTLOGRECORD*)One.data())->Length;    // the first and shortest record
    const DWORD Forward = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
    const DWORD Backward = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
    const DWORD SeekForward = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
    const DWORD SeekBackward = EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ;
    CloseEventLog(Log);

    struct Step {
        DWORD Flags;
        DWORD Offset;
        DWORD Size;
        std::vector<DWORD> Numbers;
        DWORD Error;    // the needed size for ERROR_INSUFFICIENT_BUFFER
    };
    // The steps of a case share a handle, so each depends on those before it. Records 2, 3 and 4
    // are 4, 8 and 12 bytes longer than Small. Going backwards, 2 * Small + 8 takes record 4 and
    // leaves Small - 4, too little for record 3. The next size, Small + 6, is 2 short of record 3,
    // and that failed read must not move the position, since the following one still begins with
    // 3.
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    } Cases[] = {
        {"forwards, one record at a time",
         {{Forward, 0, Small + 12, {1}, 0}, {Forward, 0, Small + 12, {2}, 0}, {Forward, 0, Small + 12, {3}, 0},
          {Forward, 0, Small + 12, {4}, 0}, {Forward, 0, 1000, {}, ERROR_HANDLE_EOF}}},
        {"backwards, a buffer too small for the next",
         {{Backward, 0, 2 * Small + 8, {4}, 0}, {Backward, 0, Small + 6, {}, Small + 8},
          {Backward, 0, 1000, {3, 2, 1}, 0}, {Backward, 0, 1000, {}, ERROR_HANDLE_EOF}}},
        {"seek both ways, sequential on from there",
         {{SeekForward, 2, 1000, {2, 3, 4}, 0}, {SeekBackward, 3, 1000, {3, 2, 1}, 0},
          {SeekForward, 4, 1000, {4}, 0}, {Forward, 0, 1000, {}, ERROR_HANDLE_EOF},
          {SeekBackward, 2, Small, {}, Small + 4}, {SeekForward, 1, Small, {1}, 0}, {Forward, 0, Small + 4, {2}, 0}}},
        {"bad requests",
         {{SeekForward, 9, 1000, {}, ERROR_INVALID_PARAMETER},
          {EVENTLOG_SEEK_READ | EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 1, 1000, {}, ERROR_INVALID_PARAMETER},
          {EVENTLOG_SEEK_READ, 1, 1000, {}, ERROR_INVALID_PARAMETER},
          {SeekForward, 1, 0x80000, {}, ERROR_INVALID_PARAMETER}}},
    };
    for (const Case& C : Cases) {
        // On a fresh handle a sequential read begins with the first record forwards and with the
        // last one backwards.
        Log = OpenEventLogW(NULL, u"System");
        ASSERT_NE(Log, nullptr);
        for (const Step& S : C.Steps) {
            DWORD Error = 0;
            std::vector<DWORD> Numbers = Read(Log, S.Flags, S.Offset, S.Size, &Error);
            EXPECT_EQ(Numbers, S.Numbers) << C.Name;
            EXPECT_EQ(Error, S.Error) << C.Name;
        }
        CloseEventLog(Log);
    }
}

// A backup holds the records as they were; clearing empties the log, which
// numbers from 1 again. Only an administrator clears, an existing file is
// never overwritten, and a failed backup leaves the log as it was.
TEST_F(EventLogTest, BackupsAndClearsKeepTheRecords)
{
    for (uint16_t i = 1; i <= 3; i++)
        ASSERT_NO_FATAL_FAILURE(Append(i));
    HANDLE Log = OpenEventLogW(NULL, u"System");
    ASSERT_NE(Log, nullptr);
    ASSERT_TRUE(BackupEventLogW(Log, u"C:\\Logs\\copy.evtx")) << GetLastError();
    EXPECT_FALSE(BackupEventLogW(Log, u"C:\\Logs\\copy.evtx"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    // The backup comes before the clearing, so a file name already taken stops the call and the
    // three records stay.
    EXPECT_FALSE(ClearEventLogW(Log, u"C:\\Logs\\copy.evtx"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    DWORD Count = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(Log, &Count));
    EXPECT_EQ(Count, 3u);

    // Missing is empty when both users can be had and otherwise says why not. Without them this
    // part is passed over, except in CI, where it counts as a failure.
    passwd Second = {}, Third = {};
    std::string Missing = PlvTest_TwoUsers(Root(), Second, Third);
    if (Missing.empty()) {
        // The child runs as another user with a handle of its own. It can count the records but is
        // denied the clear, so read access alone is not enough for clearing.
        EXPECT_EQ(Win32Test_InChild(
                      [] {
                          HANDLE Log = OpenEventLogW(NULL, u"System");
                          DWORD Count = 0;
                          return Log != NULL && GetNumberOfEventLogRecords(Log, &Count) && Count == 3 &&
                                 !ClearEventLogW(Log, NULL) && GetLastError() == ERROR_ACCESS_DENIED;
                      },
                      (int)Third.pw_uid, (int)Third.pw_gid),
                  0);
        ASSERT_TRUE(GetNumberOfEventLogRecords(Log, &Count));
        EXPECT_EQ(Count, 3u);
    } else if (PlvTest_InCi()) {
        ADD_FAILURE() << Missing;
    }

    ASSERT_TRUE(ClearEventLogW(Log, u"C:\\Logs\\cleared.evtx")) << GetLastError();
    ASSERT_TRUE(GetNumberOfEventLogRecords(Log, &Count));
    // Starts at 9 so that the 0 expected for an empty log must come from the call.
    DWORD Oldest = 9;
    ASSERT_TRUE(GetOldestEventLogRecord(Log, &Oldest));
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(Oldest, 0u);
    EXPECT_TRUE(Read(Log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, 1000).empty());
    // The handle opened before the clear still serves, and the new record gets number 1.
    ASSERT_NO_FATAL_FAILURE(Append(1));
    EXPECT_EQ(Read(Log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, 1000), std::vector<DWORD>{1});
    CloseEventLog(Log);

    // One file was written by the backup and the other by the clear, both from the same three
    // records, so the same checks fit both.
    for (const char16_t* Path : {u"C:\\Logs\\copy.evtx", u"C:\\Logs\\cleared.evtx"}) {
        HANDLE Backup = OpenBackupEventLogW(NULL, Path);
        ASSERT_NE(Backup, nullptr) << GetLastError();
        ASSERT_TRUE(GetNumberOfEventLogRecords(Backup, &Count));
        ASSERT_TRUE(GetOldestEventLogRecord(Backup, &Oldest));
        EXPECT_EQ(Count, 3u);
        EXPECT_EQ(Oldest, 1u);
        EXPECT_EQ(Read(Backup, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, 1000),
                  (std::vector<DWORD>{3, 2, 1}));
        // Clearing works on a live log only; a backup's handle is refused as invalid.
        EXPECT_FALSE(ClearEventLogW(Backup, NULL));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        CloseEventLog(Backup);
    }
}

// A backup file is taken only when every record in it is whole and lies
// inside itself.
TEST_F(EventLogTest, ABrokenBackupFileIsRefused)
{
    plvfs::EventRecordParts Parts;
    Parts.Source = u"PLVMRX";
    Parts.Computer = u"HOST";
    Parts.Strings = {u"PLVMRX", u"demo"};
    Parts.Data.assign(48, 0x5A);
    const std::vector<BYTE> Good = plvfs::EventRecord_Build(Parts, 1);
    // Overwrites four bytes of a copy, leaving Good as it is. NumStrings is two bytes wide, so its
    // row also zeroes the EventCategory behind it.
    auto Patch = [&](size_t Offset, DWORD Value) {
        std::vector<BYTE> Bad = Good;
        memcpy(Bad.data() + Offset, &Value, 4);
        return Bad;
    };
    const DWORD Length = (DWORD)Good.size();
    // The closing length must repeat the one at the start, so Length + 4 breaks it. The data has
    // 48 bytes, and 49 is one too many. Strings at Length - 6 have two bytes left before the
    // closing length, too few for the first string.
    struct Case {
        const char* Name;
        std::vector<BYTE> Bytes;
        DWORD Error;
    } Cases[] = {
        {"whole", Good, ERROR_SUCCESS},
        {"cut short", std::vector<BYTE>(Good.begin(), Good.end() - 4), ERROR_EVENTLOG_FILE_CORRUPT},
        {"closing length", Patch(Length - 4, Length + 4), ERROR_EVENTLOG_FILE_CORRUPT},
        {"signature", Patch(4, 0), ERROR_EVENTLOG_FILE_CORRUPT},
        {"data past the end", Patch(offsetof(EVENTLOGRECORD, DataLength), 49), ERROR_EVENTLOG_FILE_CORRUPT},
        {"strings past the end", Patch(offsetof(EVENTLOGRECORD, StringOffset), Length - 6),
         ERROR_EVENTLOG_FILE_CORRUPT},
        {"more strings than it has", Patch(offsetof(EVENTLOGRECORD, NumStrings), 40), ERROR_EVENTLOG_FILE_CORRUPT},
    };
    for (const Case& C : Cases) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before it is opened below. Truncating drops what the row before wrote.
        std::ofstream(Root() + "/C/Logs/file.evtx", std::ios::binary | std::ios::trunc)
            .write((const char*)C.Bytes.data(), (std::streamsize)C.Bytes.size());
        HANDLE Backup = OpenBackupEventLogW(NULL, u"C:\\Logs\\file.evtx");
        EXPECT_EQ(Backup != NULL ? ERROR_SUCCESS : GetLastError(), C.Error) << C.Name;
        if (Backup != NULL)
            CloseEventLog(Backup);
    }
    EXPECT_EQ(OpenBackupEventLogW(NULL, u"C:\\Logs\\none.evtx"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // Another server's name fails as unavailable, while a log name that climbs out with .. fails
    // as a bad parameter.
    EXPECT_EQ(OpenEventLogW(u"\\\\OTHER", u"System"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(OpenEventLogW(NULL, u"..\\System"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}
}
