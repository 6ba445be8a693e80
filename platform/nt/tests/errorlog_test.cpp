/*
 * Checks the error log from allocation to the text file it ends in. A test allocates an entry,
 * fills it as a packet and hands it to the write call, which keeps a copy that the test hooks can
 * read back and appends a line to log/eventlog.txt under the test root. The tests then compare
 * both results with what was put in. The last test plants a symbolic link where the log file
 * belongs and needs root to run.
 */
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ErrorLogTest : public PlvRootTest {
protected:
    // Reads the whole file afresh on each call, so a test can compare its state between two
    // writes. A file that does not exist gives an empty string.
    std::string LogText()
    {
        std::ifstream In(Root() + "/log/eventlog.txt");
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
};

TEST_F(ErrorLogTest, EntriesAreLimitedTo240Bytes)
{
    int Device;
    // The limit lies between 240 and 241. A size of 0 is accepted and still gives a non-null
    // entry.
    struct {
        UCHAR Size;
        bool Allocated;
    } Cases[] = {{0, true}, {44, true}, {48, true}, {240, true}, {241, false}, {255, false}};
    for (const auto& C : Cases) {
        PVOID Entry = IoAllocateErrorLogEntry(&Device, C.Size);
        EXPECT_EQ(Entry != NULL, C.Allocated) << (int)C.Size;
        if (Entry != NULL) {
            std::string Zero(C.Size, '\0');
            EXPECT_EQ(memcmp(Entry, Zero.data(), C.Size), 0);
            IoFreeErrorLogEntry(Entry);
        }
    }
    // Size 48 was accepted in the loop above, so a null here can come only from the failed
    // allocation. The count stays 0 because entries that are freed or refused are not logged.
    NtTest_FailAllocations(1);
    EXPECT_EQ(IoAllocateErrorLogEntry(&Device, 48), nullptr);
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);
}

TEST_F(ErrorLogTest, WrittenPacketsAreKeptAndLogged)
{
    int Device;
    // The layout the driver fills: a 4-byte dump and one insertion string after it.
    std::u16string Text = u"ProcessNotify";
    const ULONG Dump = 4;
    const USHORT StringOffset = 44 + Dump;
    // With the 13 characters of the text this is 48 + 26 + 2 = 76 bytes. The last two are the
    // string's terminator, which is not copied below but comes from the entry being zero-filled.
    const UCHAR Size = (UCHAR)(StringOffset + Text.size() * 2 + 2);
    auto* P = (PIO_ERROR_LOG_PACKET)IoAllocateErrorLogEntry(&Device, Size);
    ASSERT_NE(P, nullptr);
    P->MajorFunctionCode = 3;
    P->RetryCount = 1;
    P->DumpDataSize = Dump;
    P->NumberOfStrings = 1;
    P->StringOffset = StringOffset;
    P->EventCategory = 7;
    P->ErrorCode = (NTSTATUS)0x402A0010;
    P->UniqueErrorValue = 0x55;
    P->FinalStatus = STATUS_TIMEOUT;
    P->SequenceNumber = 1234;
    memcpy(P->DumpData, "Crea", Dump);
    memcpy((PUCHAR)P + StringOffset, Text.data(), Text.size() * 2);
    // The bytes are copied first because the write call takes the entry over: P is neither read
    // nor freed after it.
    std::string Expected((const char*)P, Size);
    IoWriteErrorLogEntry(P);

    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    std::string Got(256, '\0');
    EXPECT_EQ(NtTest_ErrorLogEntry(0, Got.data(), (ULONG)Got.size()), Size);
    Got.resize(Size);
    EXPECT_EQ(Got, Expected);
    // An index past the last entry returns 0 bytes.
    EXPECT_EQ(NtTest_ErrorLogEntry(1, Got.data(), (ULONG)Got.size()), 0u);

    std::string Line = LogText();
    // Dump shows the bytes in memory order: "Crea" is 43 72 65 61.
    for (const char* Part : {"ErrorCode=0x402A0010", "FinalStatus=0x00000102", "Category=7", "UniqueValue=0x55",
                             "Sequence=1234", "MajorFunction=3", "Retry=1", "Dump=43726561", "String1=\"ProcessNotify\""})
        EXPECT_NE(Line.find(Part), std::string::npos) << Part << " in " << Line;
    EXPECT_EQ(Line.back(), '\n');

    // A string offset beyond the entry is not followed.
    P = (PIO_ERROR_LOG_PACKET)IoAllocateErrorLogEntry(&Device, 48);
    ASSERT_NE(P, nullptr);
    P->NumberOfStrings = 2;
    P->StringOffset = 200;
    // The dump size also reaches far beyond the 48 bytes allocated; the entry must still be
    // counted and logged as one line.
    P->DumpDataSize = 4000;
    IoWriteErrorLogEntry(P);
    EXPECT_EQ(NtTest_ErrorLogCount(), 2u);
    Line = LogText();
    EXPECT_EQ(std::count(Line.begin(), Line.end(), '\n'), 2);
    // The search starts at the end of the first line, since the first entry does contain String1.
    EXPECT_EQ(Line.find("String", Line.find('\n')), std::string::npos);
}


// The log folder is root's and its file is never written through a link,
// even where an older layout left the folder open to every user.
TEST_F(ErrorLogTest, ALinkPlantedInTheLogFolderIsNotWrittenThrough)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    std::string Folder = Root() + "/log";
    ASSERT_EQ(mkdir(Folder.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, so the wide-open mode is set again explicitly.
    ASSERT_EQ(chmod(Folder.c_str(), 0777), 0);
    std::string Target = Root() + "/root-only";
    std::ofstream(Target) << "kept\n";
    ASSERT_EQ(chmod(Target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(Target.c_str(), (Folder + "/eventlog.txt").c_str()), 0);
    int Device;
    PVOID Entry = IoAllocateErrorLogEntry(&Device, 48);
    ASSERT_NE(Entry, nullptr);
    testing::internal::CaptureStderr();
    IoWriteErrorLogEntry(Entry);
    // The refusal is reported on stderr, which is why the capture encloses just the write.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(Folder + "/eventlog.txt is a link"), std::string::npos);
    std::ifstream In(Target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()), "kept\n");
    struct stat St;
    ASSERT_EQ(stat(Folder.c_str(), &St), 0);
    // The write must also have narrowed the existing folder from 0777 to 0755.
    EXPECT_EQ(St.st_mode & 07777, 0755u);
}
}
