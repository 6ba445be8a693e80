// The work-file checksum that recognises an unchanged re-save: the sums of
// files whose values are worked out by hand.
#include "closehelpers.h"

#include "fshelp.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class ChecksumTest : public PlvRootTest {
protected:
    NTSTATUS Sum(const std::string& Bytes, ULONG Sums[2], LONGLONG* PositionAfter)
    {
        std::filesystem::create_directories(Root() + "/C/work");
        std::ofstream(Root() + "/C/work/sum.bin", std::ios::binary) << Bytes;
        HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\work\\sum.bin", FSOPEN_READ);
        EXPECT_NE(nullptr, File);
        // Moved away first, so that the reset to 0 shows.
        IO_STATUS_BLOCK Io;
        FILE_POSITION_INFORMATION Position = {};
        Position.CurrentByteOffset.QuadPart = 3;
        ZwSetInformationFile(File, &Io, &Position, sizeof Position, FilePositionInformation);
        NTSTATUS Status = PlvWorkFile_Checksum(File, Sums);
        ZwQueryInformationFile(File, &Io, &Position, sizeof Position, FilePositionInformation);
        *PositionAfter = Position.CurrentByteOffset.QuadPart;
        Filesys_Close(File);
        return Status;
    }
};

}  // namespace

// 4,097 bytes: a first block of 0x01 bytes (2,048 words of 0x0101) and a
// one-byte second block 0xFF. The byte sum covers all of them, the
// Fletcher sums only the words of the first block:
// a = 257 * 2048 mod 65535 = 2056, b = 257 * (2048 * 2049 / 2) mod 65535 = 9252.
// An empty file sums to zero.
TEST_F(ChecksumTest, SumsOverBlocksOfWords)
{
    struct Case {
        std::string Bytes;
        ULONG ByteSum;
        ULONG Fletcher;
    };
    for (const Case& C : {Case{std::string(4096, '\x01') + "\xFF", 4096 + 255, 9252u << 16 | 2056},
                          Case{"", 0, 0}}) {
        SCOPED_TRACE(C.Bytes.size());
        ULONG Sums[2] = {~0u, ~0u};
        LONGLONG Position = -1;
        ASSERT_EQ(STATUS_SUCCESS, Sum(C.Bytes, Sums, &Position));
        EXPECT_EQ(C.ByteSum, Sums[0]);
        EXPECT_EQ(C.Fletcher, Sums[1]);
        EXPECT_EQ(0, Position);
    }
}

// An odd byte at the end of a short block stays out of the word sums: "ab"
// and "abc" differ only in their byte sums.
TEST_F(ChecksumTest, OddLastByteCountsOnlyInTheByteSum)
{
    ULONG Two[2], Three[2];
    LONGLONG Position;
    ASSERT_EQ(STATUS_SUCCESS, Sum("ab", Two, &Position));
    ASSERT_EQ(STATUS_SUCCESS, Sum("abc", Three, &Position));
    EXPECT_EQ(Two[0] + 'c', Three[0]);
    EXPECT_EQ(Two[1], Three[1]);
    // One word 0x6261: a = b = 0x6261.
    EXPECT_EQ(0x62616261u, Two[1]);
}
