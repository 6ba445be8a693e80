/*
 * Exercises a stream over a real file: seeking from each origin, refusing positions outside the
 * range, and cloning. Each test starts with ten digits written to a new file, so every digit
 * equals its own offset and the text read back shows where the read began. The position is left at
 * the end of the file, and the tests seek before they read.
 */
#include "support/simplefilestream.h"

#include "support/comptr.h"

#include "testing/plvtest.h"

#include <string>

namespace {
const WCHAR Name[] = u"C:\\Bodies\\simple.bin";

LARGE_INTEGER Move(LONGLONG To)
{
    LARGE_INTEGER M;
    M.QuadPart = To;
    return M;
}

class SimpleFileStreamTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Bodies", NULL));
        Stream.Attach(new StreamOnFileSimple);
        ASSERT_EQ(Stream->Create(Name, StreamRead | StreamWrite), S_OK);
        ULONG Written = 0;
        ASSERT_EQ(Stream->Write("0123456789", 10, &Written), S_OK);
    }
    void TearDown() override
    {
        // The stream is released before the base fixture's teardown, so the file is no longer held
        // open by then.
        Stream.Reset();
        PlvRootTest::TearDown();
    }
    // A move of zero from the current position reports it without changing it.
    ULONGLONG Where()
    {
        ULARGE_INTEGER At = {};
        Stream->Seek(Move(0), STREAM_SEEK_CUR, &At);
        return At.QuadPart;
    }
    // Reads once from the current position, up to 64 bytes, which covers the ten-byte file.
    static std::string ReadAll(IStream* From)
    {
        char Text[64] = {};
        ULONG Got = 0;
        From->Read(Text, sizeof(Text), &Got);
        return std::string(Text, Got);
    }

    LvComPtr<StreamOnFileSimple> Stream;
};

TEST_F(SimpleFileStreamTest, SeeksBackwardAndRefusesTheStartsOutside)
{
    // The file has ten bytes, so -4 from the end gives 6 and -11 would give -1, which is refused.
    // A start that needs more than 32 bits is refused too, but 25, past the end, is allowed. A
    // refused seek leaves the position at 5.
    struct Case {
        LONGLONG From;    // the position before the seek
        LONGLONG Move;
        DWORD Origin;
        HRESULT Result;
        ULONGLONG At;
    } Cases[] = {
        {7, -3, STREAM_SEEK_CUR, S_OK, 4},
        {2, -4, STREAM_SEEK_END, S_OK, 6},
        {5, 3, STREAM_SEEK_SET, S_OK, 3},
        {5, -6, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 5},
        {5, -11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 5},
        {5, -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 5},
        {5, 0x100000000LL, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 5},
        {5, 20, STREAM_SEEK_CUR, S_OK, 25},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.From << " " << C.Move << " " << C.Origin);
        ASSERT_EQ(Stream->Seek(Move(C.From), STREAM_SEEK_SET, NULL), S_OK);
        ULARGE_INTEGER At = {};
        EXPECT_EQ(Stream->Seek(Move(C.Move), C.Origin, &At), C.Result);
        if (C.Result == S_OK) {
            EXPECT_EQ(At.QuadPart, C.At);
        }
        EXPECT_EQ(Where(), C.At);
    }
    // A read after a backward move gives the bytes there.
    Stream->Seek(Move(-3), STREAM_SEEK_END, NULL);
    EXPECT_EQ(ReadAll(Stream.Get()), "789");
}

TEST_F(SimpleFileStreamTest, CloneHoldsTheWholeFileAndLeavesThePosition)
{
    Stream->Seek(Move(6), STREAM_SEEK_SET, NULL);
    LvComPtr<IStream> Copy;
    ASSERT_EQ(Stream->Clone(Copy.Put()), S_OK);
    EXPECT_EQ(Where(), 6u);
    EXPECT_EQ(ReadAll(Stream.Get()), "6789");
    // The clone starts at its own beginning although the source stood at 6 when it was made.
    EXPECT_EQ(ReadAll(Copy.Get()), "0123456789");
    STATSTG Stat;
    ASSERT_EQ(Copy->Stat(&Stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(Stat.cbSize.QuadPart, 10u);
    // The clone is a copy: later writes do not reach it.
    Stream->Seek(Move(0), STREAM_SEEK_SET, NULL);
    ULONG Written = 0;
    Stream->Write("ab", 2, &Written);
    // The read above left the clone at its end, so it is rewound first.
    Copy->Seek(Move(0), STREAM_SEEK_SET, NULL);
    EXPECT_EQ(ReadAll(Copy.Get()), "0123456789");
    EXPECT_EQ(Stream->Clone(NULL), E_POINTER);
}

}
