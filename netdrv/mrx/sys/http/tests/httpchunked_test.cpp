/*
 * Checks a decoder for chunked HTTP bodies by feeding it wire text in blocks of varied sizes. A
 * table pairs each wire text with the result and body it must give, and three tests run that table
 * through Feed: uncut, cut into up to three blocks, and byte by byte. HttpChunkState carries the
 * decoder's position from one block to the next, so it starts zeroed and serves one wire text. The
 * other tests cover the size line's limit, argument errors, a failed allocation and random
 * framing.
 */
#include "plvhttpclient.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

class HttpChunkedTest : public PlvRootTest {};

struct DecodeResult {
    // 0 when the last chunk was seen, 1 when more input is needed, otherwise a failure code.
    HRESULT Last;
    std::string Body;
    bool Done;
};

// Feeds the pieces in order and stops at the first result other than 1.
DecodeResult Feed(const std::string& Wire, const size_t* Cuts, size_t CutCount)
{
    HttpChunkState State{};
    ByteBuffer Out;
    ByteBuffer_Init(&Out, 1);
    HRESULT Result = 1;
    size_t Start = 0;
    // CutCount cuts make CutCount + 1 pieces, the last one running to the end of Wire. With 15
    // bytes and cuts {3, 3} the pieces are 0-3, an empty one and 3-15. Cuts must ascend, or End -
    // Start would wrap.
    for (size_t I = 0; I <= CutCount && Result == 1; I++) {
        size_t End = I < CutCount ? Cuts[I] : Wire.size();
        Result = Chunked_Decode(&State, Wire.data() + Start, (ULONG)(End - Start), &Out);
        Start = End;
    }
    // The body is copied out here because the buffer is freed before the return.
    DecodeResult R{Result, std::string((const char*)Out.Data, Out.Used), State.Done != 0};
    ByteBuffer_Free(&Out);
    return R;
}

struct ChunkCase {
    const char* Name;
    std::string Wire;
    HRESULT Result;
    std::string Body;
};

// A zero size line alone completes the body: the "upper-case size" row ends in "0\r\n" without the
// blank line and still expects 0. Failing rows list the data decoded before the fault, so "ab"
// stays in the buffer although the result is E_FAIL.
const ChunkCase Cases[] = {
    {"one chunk", std::string("5\r\nhello\r\n0\r\n\r\n"), 0, "hello"},
    {"two chunks", std::string("3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n"), 0, "abc0123456789"},
    {"extension ignored", std::string("4;name=v\r\nwxyz\r\n0\r\n\r\n"), 0, "wxyz"},
    // Size lines longer than the kept line: the extension is skipped whatever its length.
    {"long extension", std::string("5;name=\"") + std::string(60, 'e') + "\"\r\nhello\r\n0\r\n\r\n", 0, "hello"},
    {"line of sixteen", std::string("3;abcdefghijklm\r\nabc\r\n0\r\n\r\n"), 0, "abc"},
    {"long extension on the last chunk", std::string("2\r\nab\r\n0;") + std::string(40, 'z') + "\r\n\r\n", 0, "ab"},
    {"blanks before a long extension", std::string("2    ;x=") + std::string(20, 'y') + "\r\nok\r\n0\r\n\r\n", 0, "ok"},
    {"long line without digits", std::string(20, 'x') + "\r\nhello\r\n0\r\n", E_FAIL, ""},
    {"upper-case size", std::string("1F\r\n") + std::string(31, 'q') + "\r\n0\r\n", 0, std::string(31, 'q')},
    {"data with CR LF inside", std::string("4\r\n\r\n\r\n\r\n0\r\n\r\n"), 0, "\r\n\r\n"},
    {"no last chunk", std::string("2\r\nab\r\n"), 1, "ab"},
    // Broken framing is an error, never "more to come" nor a short body.
    {"missing LF after data", std::string("2\r\nab\rX1\r\nc\r\n0\r\n"), E_FAIL, "ab"},
    {"missing CR LF after data", std::string("2\r\nabXY1\r\nc\r\n0\r\n"), E_FAIL, "ab"},
    {"size line of letters", std::string("ZZZZ\r\n") + std::string(51, 'z') + "\r\n0\r\n\r\n", E_FAIL, ""},
    {"text after the digits", std::string("5Z\r\nhello\r\n0\r\n\r\n"), E_FAIL, ""},
    {"second chunk's size broken", std::string("2\r\nab\r\n-1\r\nc\r\n0\r\n\r\n"), E_FAIL, "ab"},
    {"blank after the digits", std::string("5 \r\nhello\r\n0\r\n\r\n"), 0, "hello"},
    {"leading zeros beyond the kept line", std::string("0000000000000005\r\nhello\r\n0\r\n\r\n"), 0, "hello"},
    {"long size beyond 32 bits", std::string(20, 'f') + "\r\nx\r\n0\r\n", E_FAIL, ""},
    {"size beyond 32 bits", std::string("100000000\r\nx\r\n0\r\n"), E_FAIL, ""},
    {"empty size line", std::string("\r\n5\r\nhello\r\n0\r\n"), E_FAIL, ""},
};

TEST_F(HttpChunkedTest, WholeBlocks)
{
    for (const ChunkCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        DecodeResult R = Feed(C.Wire, NULL, 0);
        EXPECT_EQ(C.Result, R.Last);
        EXPECT_EQ(C.Body, R.Body);
        EXPECT_EQ(C.Result == 0, R.Done);
    }
}

// Every split into two blocks, and into three, gives what one block gives:
// the decoder keeps cut size lines, data and CR LF pairs across blocks, and
// finds broken framing wherever the blocks are cut.
TEST_F(HttpChunkedTest, EverySplitMatchesWholeBlock)
{
    for (const ChunkCase& C : Cases) {
        // For an incomplete body 1 is the final answer as well as the value that keeps Feed going;
        // that row is left to the other two table tests.
        if (C.Result == 1)
            continue;
        SCOPED_TRACE(C.Name);
        for (size_t A = 0; A <= C.Wire.size(); A++) {
            // B starts at A, so empty blocks occur at the front, in the middle and at the end. A
            // wire of 15 bytes gives 16 * 17 / 2 = 136 pairs of cuts.
            for (size_t B = A; B <= C.Wire.size(); B++) {
                size_t Cuts[2] = {A, B};
                DecodeResult R = Feed(C.Wire, Cuts, 2);
                ASSERT_EQ(C.Result, R.Last) << "cuts " << A << "," << B;
                ASSERT_EQ(C.Body, R.Body) << "cuts " << A << "," << B;
            }
        }
    }
}

TEST_F(HttpChunkedTest, ByteByByte)
{
    for (const ChunkCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<size_t> Cuts;
        // Cuts at 1 to size - 1 make pieces of exactly one byte; a cut at 0 would add an empty
        // first piece.
        for (size_t I = 1; I < C.Wire.size(); I++)
            Cuts.push_back(I);
        DecodeResult R = Feed(C.Wire, Cuts.data(), Cuts.size());
        if (C.Result == 0) {
            EXPECT_EQ(0, R.Last);
            EXPECT_EQ(C.Body, R.Body);
            EXPECT_TRUE(R.Done);
        } else {
            EXPECT_EQ(C.Result, R.Last);
            EXPECT_FALSE(R.Done);
        }
    }
}

// A size line with its extension holds at most 4 KiB: one longer is
// malformed, however it is cut, instead of being skipped for as long as
// the server sends it.
TEST_F(HttpChunkedTest, ASizeLineIsBoundedWithItsExtension)
{
    // Total counts the four bytes of Head, the filler and the CR LF: for 100 the filler is 94
    // bytes long.
    auto Line = [](size_t Total) {
        std::string Head = "5;x=";
        return Head + std::string(Total - Head.size() - 2, 'e') + "\r\nhello\r\n0\r\n\r\n";
    };
    struct Case {
        size_t Total;  // of the size line with its CR LF
        HRESULT Result;
    } Cases[] = {{100, 0}, {4000, 0}, {4096, 0}, {4098, E_FAIL}, {5000, E_FAIL}, {1 << 20, E_FAIL}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Total);
        std::string Wire = Line(C.Total);
        std::vector<size_t> Bytes;
        // The size test keeps the 1 MiB line out of the byte-wise cuts; it is fed whole only.
        for (size_t I = 1; I < Wire.size() && Wire.size() < 10000; I++)
            Bytes.push_back(I);
        std::vector<std::vector<size_t>> Splits = {{}, Bytes};
        // Single cuts at 1, 98, 195 and so on move the block boundary through the size line in
        // steps of 97.
        for (size_t A = 1; A < Wire.size() && Wire.size() < 10000; A += 97)
            Splits.push_back({A});
        for (const std::vector<size_t>& Cuts : Splits) {
            DecodeResult R = Feed(Wire, Cuts.data(), Cuts.size());
            ASSERT_EQ(C.Result, R.Last) << Cuts.size() << " cuts";
            ASSERT_EQ(C.Result == 0 ? "hello" : "", R.Body);
        }
    }
}

TEST_F(HttpChunkedTest, DoneStateAndArguments)
{
    HttpChunkState State{};
    ByteBuffer Out;
    ByteBuffer_Init(&Out, 1);
    std::string Wire = "0\r\n\r\n";
    EXPECT_EQ(0, Chunked_Decode(&State, Wire.data(), (ULONG)Wire.size(), &Out));
    // A finished decoder goes on answering 0 and takes no data from what follows the last chunk.
    EXPECT_EQ(0, Chunked_Decode(&State, "3\r\nabc", 6, &Out));
    EXPECT_EQ(0u, Out.Used);
    EXPECT_EQ(E_POINTER, Chunked_Decode(NULL, "x", 1, &Out));
    // State is already done here, so the pointer check has to come before the early answer for a
    // finished body.
    EXPECT_EQ(E_POINTER, Chunked_Decode(&State, "x", 1, NULL));
    // A state that is not done is needed to see that a null block is refused with length 1 but is
    // merely an empty block with length 0.
    HttpChunkState Fresh{};
    EXPECT_EQ(E_POINTER, Chunked_Decode(&Fresh, NULL, 1, &Out));
    EXPECT_EQ(1, Chunked_Decode(&Fresh, NULL, 0, &Out));
    ByteBuffer_Free(&Out);
}

TEST_F(HttpChunkedTest, OutOfMemoryIsReported)
{
    HttpChunkState State{};
    ByteBuffer Out;
    ByteBuffer_Init(&Out, 1);
    std::string Wire = "5\r\nhello\r\n0\r\n\r\n";
    // Armed only once Wire is built, so that the failure falls into the decoder's call, and
    // disarmed right after it.
    NtTest_FailAllocations(1);
    EXPECT_EQ(PLV_E_NO_MEMORY, Chunked_Decode(&State, Wire.data(), (ULONG)Wire.size(), &Out));
    NtTest_FailAllocations(0);
    EXPECT_EQ(0u, Out.Used);
    ByteBuffer_Free(&Out);
}

// Hostile framing from a fixed-seed generator over the bytes that matter to
// the decoder: output never exceeds input and nothing reads past a block.
TEST_F(HttpChunkedTest, HostileInputStaysInBounds)
{
    const char Alphabet[] = "0123456789abcdefABCDEFxyz;\r\n\r\n\r\n \0";
    ULONG Seed = 12345;
    for (int Round = 0; Round < 2000; Round++) {
        std::string Wire;
        size_t Length = RtlRandomEx(&Seed) % 64;
        // sizeof - 1 drops the literal's terminator but keeps the explicit zero byte: 34 values,
        // six of them CR or LF.
        for (size_t I = 0; I < Length; I++)
            Wire += Alphabet[RtlRandomEx(&Seed) % (sizeof(Alphabet) - 1)];
        HttpChunkState State{};
        ByteBuffer Out;
        ByteBuffer_Init(&Out, 1);
        size_t Fed = 0;
        while (Fed < Wire.size()) {
            // Pieces are 1 to 8 bytes, cut to what is left, so the loop always advances and ends
            // exactly at the wire's end.
            size_t Piece = 1 + RtlRandomEx(&Seed) % 8;
            if (Piece > Wire.size() - Fed)
                Piece = Wire.size() - Fed;
            HRESULT Result = Chunked_Decode(&State, Wire.data() + Fed, (ULONG)Piece, &Out);
            ASSERT_TRUE(Result == 0 || Result == 1 || Result == E_FAIL);
            Fed += Piece;
            if (Result == E_FAIL)
                break;
            ASSERT_LE(Out.Used, Fed);
            // The kept size line must have its terminator inside the array whenever the decoder
            // returns without an error.
            ASSERT_LT(strnlen(State.SizeLine, sizeof(State.SizeLine)), sizeof(State.SizeLine));
        }
        ByteBuffer_Free(&Out);
    }
}

}  // namespace

