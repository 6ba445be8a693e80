/*
 * Calls the string, variant, date and stream functions directly and compares lengths, bytes,
 * pointers and reference counts. Ownership is the common thread: a BSTR, a variant's value and a
 * stream's memory each have one owner, and the tests free them exactly once. The longest test
 * recycles freed string blocks, first on one thread and then across several. The tests share no
 * state, and the fixture adds nothing to its base.
 */
#include "com/com.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {
class ComTest : public PlvRootTest {};

// Answers to whatever interface is asked for and is never deleted, so a test can keep it on the
// stack and read Refs after the last release.
struct CountedObject : IUnknown {
    ULONG Refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
};

TEST_F(ComTest, BstrsAreLengthPrefixed)
{
    BSTR B = SysAllocString(u"abc");
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(SysStringLen(B), 3u);
    EXPECT_EQ(SysStringByteLen(B), 6u);
    // The prefix sits in the four bytes before the text and counts bytes without the terminator: 3
    // characters * 2 = 6.
    EXPECT_EQ(*(const DWORD*)((const BYTE*)B - 4), 6u);
    EXPECT_EQ(B[3], 0);
    SysFreeString(B);

    // The length comes from the argument, so a zero character inside the text does not end it.
    B = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(B), 3u);
    EXPECT_EQ(B[2], u'b');
    SysFreeString(B);
    // Without a source the characters are zeroed; B[2] is the terminator behind the two.
    B = SysAllocStringLen(NULL, 2);
    EXPECT_EQ(B[0], 0);
    EXPECT_EQ(B[2], 0);
    SysFreeString(B);
    // The character count rounds down: 3 bytes / 2 = 1.
    B = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(B), 3u);
    EXPECT_EQ(SysStringLen(B), 1u);
    EXPECT_EQ(((const char*)B)[3], 0);
    // Frees the old string and stores the new pointer in B, so only the new one is left to free.
    EXPECT_TRUE(SysReAllocString(&B, u"new"));
    EXPECT_EQ(std::u16string(B), u"new");
    SysFreeString(B);

    // NULL is a valid empty BSTR: it has length 0 and may be freed.
    EXPECT_EQ(SysAllocString(NULL), nullptr);
    EXPECT_EQ(SysStringLen(NULL), 0u);
    SysFreeString(NULL);
    Win32Test_FailAllocations(1);
    EXPECT_EQ(SysAllocString(u"x"), nullptr);
}

// Freed blocks are handed out again: a BSTR made after the free of one of
// another size has its own length, zeroed or copied characters and a whole
// terminator, whichever thread made or freed the blocks.
TEST_F(ComTest, BstrsMadeFromFreedBlocksKeepTheirLengthAndTerminator)
{
    // Each length is paired with each, itself included. A text of N characters needs at least 4 +
    // 2N + 2 bytes, so 5 characters take 16 and 6 take 18.
    const UINT Lengths[] = {0, 1, 2, 5, 6, 7, 8, 60, 119, 120, 121, 126, 127, 300};
    // A failing ASSERT leaves only this lambda; the loops that call it go on.
    auto Check = [](BSTR B, UINT Length, WCHAR Fill) {
        ASSERT_NE(B, nullptr);
        EXPECT_EQ(SysStringLen(B), Length);
        EXPECT_EQ(SysStringByteLen(B), Length * 2);
        for (UINT I = 0; I < Length; I++)
            ASSERT_EQ(B[I], Fill) << I;
        EXPECT_EQ(B[Length], 0);
        // The prefix, not the text, is aligned to 8, so the text starts 4 bytes past a multiple of
        // 8.
        EXPECT_EQ(((uintptr_t)B - sizeof(DWORD)) % 8, 0u);
    };
    for (UINT Freed : Lengths) {
        for (UINT Made : Lengths) {
            SCOPED_TRACE(std::to_string(Freed) + " then " + std::to_string(Made));
            std::u16string Old(Freed, u'x'), New(Made, u'n');
            // Leaves behind a freed block filled with x; none of that may show in the strings made
            // next.
            SysFreeString(SysAllocStringLen(Old.data(), Freed));
            BSTR Zeroed = SysAllocStringLen(NULL, Made);
            Check(Zeroed, Made, 0);
            SysFreeString(Zeroed);
            BSTR Copied = SysAllocStringLen(New.data(), Made);
            Check(Copied, Made, u'n');
            SysFreeString(Copied);
            // Odd byte lengths end in a zero byte and a whole zero character.
            std::string Bytes(Made * 2 + 1, 'b');
            BSTR Raw = SysAllocStringByteLen(Bytes.data(), (UINT)Bytes.size());
            ASSERT_NE(Raw, nullptr);
            EXPECT_EQ(SysStringByteLen(Raw), Bytes.size());
            EXPECT_EQ(std::string((const char*)Raw, Bytes.size()), Bytes);
            // With Made = 2 the text has 5 bytes, and offsets 5, 6 and 7 must be zero.
            EXPECT_EQ(((const char*)Raw)[Bytes.size()], 0);
            EXPECT_EQ(((const char*)Raw)[Bytes.size() + 1], 0);
            EXPECT_EQ(((const char*)Raw)[Bytes.size() + 2], 0);
            SysFreeString(Raw);
        }
    }

    // Blocks made on one thread and freed on others, and threads that end
    // holding freed blocks: each text stays whole while it lives.
    std::vector<BSTR> Made;
    for (int I = 0; I < 400; I++)
        Made.push_back(SysAllocStringLen(std::u16string((size_t)(I % 90), (WCHAR)(u'a' + I % 26)).data(), (UINT)(I % 90)));
    std::vector<std::thread> Threads;
    std::atomic<int> Broken{0};
    for (int T = 0; T < 4; T++) {
        // Thread T takes the indexes T, T + 4, T + 8 and so on. No element is touched by two
        // threads, so Made needs no lock, while the shared Broken is atomic. T is captured by
        // value because the loop changes it.
        Threads.emplace_back([&, T] {
            for (int I = T; I < 400; I += 4) {
                // Made before the old text is freed, so both live at once and must not overlap. It
                // is checked after that free.
                BSTR Own = SysAllocStringLen(NULL, (UINT)(I % 90));
                if (SysStringLen(Made[I]) != (UINT)(I % 90) || Made[I][I % 90] != 0 ||
                    (I % 90 > 0 && Made[I][0] != (WCHAR)(u'a' + I % 26)))
                    Broken++;
                SysFreeString(Made[I]);
                if (SysStringLen(Own) != (UINT)(I % 90) || Own[I % 90] != 0)
                    Broken++;
                if (I % 3 != 0)
                    SysFreeString(Own);
                else
                    Made[I] = Own;
            }
        });
    }
    // Only after the joins may Broken and Made be read here.
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Broken, 0);
    // Steps over the multiples of 3, the only entries that still hold live strings; freeing
    // another one would free it twice.
    for (int I = 0; I < 400; I += 3)
        SysFreeString(Made[I]);
}

TEST_F(ComTest, VariantsOwnTheirValues)
{
    VARIANT A, B;
    VariantInit(&A);
    VariantInit(&B);
    EXPECT_EQ(A.vt, VT_EMPTY);
    A.vt = VT_BSTR;
    A.bstrVal = SysAllocString(u"text");
    ASSERT_EQ(VariantCopy(&B, &A), S_OK);
    // The copy has its own characters, so clearing A leaves B's text alone.
    EXPECT_NE(B.bstrVal, A.bstrVal);
    EXPECT_EQ(std::u16string(B.bstrVal), u"text");
    EXPECT_EQ(VariantClear(&A), S_OK);
    EXPECT_EQ(A.vt, VT_EMPTY);

    CountedObject Object;
    A.vt = VT_UNKNOWN;
    A.punkVal = &Object;
    // Gives A a reference of its own: Refs is 2, the copy makes it 3, and the two clears bring it
    // back to 1.
    Object.AddRef();
    ASSERT_EQ(VariantCopy(&B, &A), S_OK);    // B's BSTR is freed first
    EXPECT_EQ(Object.Refs, 3u);
    VariantClear(&A);
    VariantClear(&B);
    EXPECT_EQ(Object.Refs, 1u);

    A.vt = VT_I4;
    A.lVal = -5;
    VariantCopy(&B, &A);
    EXPECT_EQ(B.vt, VT_I4);
    EXPECT_EQ(B.lVal, -5);
    // A held a plain number, which owns nothing, so its type can be overwritten without a clear.
    A.vt = VT_ARRAY | VT_I4;
    A.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    ASSERT_EQ(VariantCopy(&B, &A), S_OK);
    EXPECT_EQ(B.vt, VT_ARRAY | VT_I4);
    // The array is copied as well, so each variant destroys its own.
    EXPECT_NE(B.parray, A.parray);
    EXPECT_EQ(VariantClear(&A), S_OK);
    EXPECT_EQ(VariantClear(&B), S_OK);
}

TEST_F(ComTest, VariantDates)
{
    // In SYSTEMTIME the third field is the day of the week, left 0 here, and the day follows it.
    // Dates count days from 1899-12-30, so noon on 1900-01-01 is 2.5. Before that day the fraction
    // still runs forward in time: -1.25 is one day back, then 6 hours into that day.
    struct Case {
        SYSTEMTIME Time;
        DATE Date;
    } Cases[] = {
        {{1899, 12, 0, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 1, 0, 1, 12, 0, 0, 0}, 2.5},
        {{1899, 12, 0, 29, 6, 0, 0, 0}, -1.25},
        {{2018, 3, 0, 25, 2, 0, 0, 0}, 43184.0 + 2.0 / 24},
        {{100, 1, 0, 1, 0, 0, 0, 0}, -657434.0},
        {{9999, 12, 0, 31, 23, 59, 59, 0}, 2958465.0 + 86399.0 / 86400},
    };
    for (auto& C : Cases) {
        DATE Date;
        ASSERT_TRUE(SystemTimeToVariantTime(&C.Time, &Date));
        // 1e-9 of a day is about 0.09 milliseconds.
        EXPECT_NEAR(Date, C.Date, 1e-9);
        SYSTEMTIME Back;
        ASSERT_TRUE(VariantTimeToSystemTime(C.Date, &Back));
        EXPECT_EQ(Back.wYear, C.Time.wYear);
        EXPECT_EQ(Back.wMonth, C.Time.wMonth);
        EXPECT_EQ(Back.wDay, C.Time.wDay);
        EXPECT_EQ(Back.wHour, C.Time.wHour);
        EXPECT_EQ(Back.wSecond, C.Time.wSecond);
    }
    SYSTEMTIME Sunday;
    ASSERT_TRUE(VariantTimeToSystemTime(34644.0, &Sunday));    // 1994-11-06
    EXPECT_EQ(Sunday.wDayOfWeek, 0);
    // In turn: a month and day of zero, a year below 100, and 29 February in a year that is no
    // leap year.
    SYSTEMTIME Bad[] = {{0, 0, 0, 0, 0, 0, 0, 0}, {99, 1, 0, 1, 0, 0, 0, 0}, {2021, 2, 0, 29, 0, 0, 0, 0}};
    DATE Date;
    for (auto& B : Bad)
        EXPECT_FALSE(SystemTimeToVariantTime(&B, &Date));
    // The last valid day, 9999-12-31, is 2958465.
    EXPECT_FALSE(VariantTimeToSystemTime(3e6, &Sunday));
}

TEST_F(ComTest, StreamOnGlobalMemory)
{
    IStream* Stream = NULL;
    // With no block passed in, the stream allocates one, and TRUE makes it free that block with
    // its last reference.
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    ULONG N = 0;
    ASSERT_EQ(Stream->Write("hello", 5, &N), S_OK);
    EXPECT_EQ(N, 5u);
    LARGE_INTEGER Move;
    Move.QuadPart = 1;
    ULARGE_INTEGER Position;
    ASSERT_EQ(Stream->Seek(Move, STREAM_SEEK_SET, &Position), S_OK);
    IStream* Clone = NULL;
    // The clone starts at the current position, 1, and then moves by itself: the read to the end
    // below does not shift it.
    ASSERT_EQ(Stream->Clone(&Clone), S_OK);
    char Buffer[8] = {};
    // Asking for more than is left is no failure; N tells that 4 bytes came.
    ASSERT_EQ(Stream->Read(Buffer, 8, &N), S_OK);
    EXPECT_EQ(std::string(Buffer, N), "ello");
    ASSERT_EQ(Clone->Read(Buffer, 2, &N), S_OK);
    EXPECT_EQ(std::string(Buffer, N), "el");
    STATSTG Stat;
    ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(Stat.cbSize.QuadPart, 5u);
    Move.QuadPart = -1;
    EXPECT_EQ(Stream->Seek(Move, STREAM_SEEK_SET, NULL), STG_E_INVALIDFUNCTION);
    // A position past the end is allowed, and only the write grows the stream: 5 bytes of text, 3
    // zeros and the mark at offset 8 make 9.
    Move.QuadPart = 8;
    ASSERT_EQ(Stream->Seek(Move, STREAM_SEEK_SET, NULL), S_OK);
    ASSERT_EQ(Stream->Write("!", 1, &N), S_OK);    // past the end: the gap reads as zeros
    // The block still belongs to the stream, so it is unlocked here but not freed.
    HGLOBAL Block;
    ASSERT_EQ(GetHGlobalFromStream(Stream, &Block), S_OK);
    const char* Data = (const char*)GlobalLock(Block);
    EXPECT_EQ(std::string(Data, 9), std::string("hello\0\0\0!", 9));
    GlobalUnlock(Block);
    Clone->Release();
    EXPECT_EQ(Stream->Release(), 0u);
}
}
