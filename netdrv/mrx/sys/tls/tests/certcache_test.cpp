/*
 * Tests the certificate cache through its public functions, on a device state that is set up anew
 * for each test. The fixture's helpers turn C++ strings into counted strings and build control
 * requests, and the add helper moves the test clock on so that entries have distinct ages. The
 * tests cover eviction, replacement, missing subjects, allocation failure, the entry layout that
 * user mode reads, the control requests and the freeing of the whole cache.
 */
#include "certcache.h"

#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class CertCacheTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        // Entries are pool blocks linked into State, so they are given back before the base class
        // tears down.
        CertCache_FreeAll(&State);
        PlvRootTest::TearDown();
    }

    NTSTATUS Add(const std::string& Subject, const std::string& Der)
    {
        // Lengths come from size(), not from a terminator, so DER with zero bytes goes in whole.
        ANSI_STRING S, D;
        S.Buffer = (PCHAR)Subject.data();
        S.Length = S.MaximumLength = (USHORT)Subject.size();
        D.Buffer = (PCHAR)Der.data();
        D.Length = D.MaximumLength = (USHORT)Der.size();
        // Every add happens at a later instant.
        NtTest_AdvanceClock(10);
        return CertCache_Add(&State, NULL, &D, &S);
    }

    // Turns every failure into "<missing>". A successful call also refreshes the entry's LastUsed,
    // so reading in the middle of a test can change which entry is evicted next.
    std::string Get(const std::string& Subject)
    {
        ANSI_STRING S;
        RtlInitAnsiString(&S, Subject.c_str());
        PUCHAR Data = NULL;
        ULONG Length = 0;
        if (CertCache_Get(&State, NULL, &S, &Data, &Length) != STATUS_SUCCESS)
            return "<missing>";
        std::string Bytes((const char*)Data, Length);
        Pool_Free(Data);
        return Bytes;
    }

    // Reads index 0, 1, 2 and so on until the first status other than success, giving the subjects
    // in list order.
    std::vector<std::string> Subjects()
    {
        std::vector<std::string> Names;
        std::vector<UCHAR> Buffer(4096);
        ULONG Count = 0;
        for (ULONG I = 0; CertCache_GetEntryAt(&State, NULL, I, Buffer.data(), (ULONG)Buffer.size(), &Count) ==
                          STATUS_SUCCESS;
             I++) {
            auto* Entry = (CertCacheEntry*)Buffer.data();
            // Offsets count from Area, not from the start of the entry.
            Names.emplace_back((const char*)Entry->Area + Entry->Subject.Offset, Entry->Subject.Length);
        }
        return Names;
    }

    // A cache-control request: the head and Trailer bytes behind it.
    std::vector<UCHAR> Request(ULONG Flags, const char16_t* Subject, ULONG Value, const std::string& Trailer)
    {
        // The vector starts out zeroed, which terminates the subject copied in below, provided it
        // is shorter than its field.
        std::vector<UCHAR> Bytes(sizeof(CertCacheRequest) + Trailer.size());
        auto* R = (CertCacheRequest*)Bytes.data();
        R->Flags = Flags;
        R->Value = Value;
        for (ULONG I = 0; Subject[I] != 0; I++)
            R->Subject[I] = Subject[I];
        memcpy(Bytes.data() + sizeof(CertCacheRequest), Trailer.data(), Trailer.size());
        return Bytes;
    }

    PlvDeviceState State;
};

TEST_F(CertCacheTest, NinthSubjectEvictsTheLeastRecentlyUsed)
{
    // Each add comes 10 ticks after the last, so subject0 to subject7 are stamped 10 to 80 ticks
    // after the start. The refresh below moves subject0 to 90, and the ninth add at 100 finds
    // subject1 the oldest with an age of 80.
    for (int I = 0; I < 8; I++)
        ASSERT_EQ(Add("subject" + std::to_string(I), "der" + std::to_string(I)), STATUS_SUCCESS);
    EXPECT_EQ(State.CertCacheCount, 8);

    // A refreshing read protects subject0; subject1 is now the oldest.
    std::vector<UCHAR> Buffer(512);
    ULONG Count = 0;
    ANSI_STRING First;
    RtlInitAnsiString(&First, "SUBJECT0");
    NtTest_AdvanceClock(10);
    ASSERT_EQ(CertCache_GetEntry(&State, NULL, &First, TRUE, Buffer.data(), (ULONG)Buffer.size(), &Count),
              STATUS_SUCCESS);

    ASSERT_EQ(Add("subject8", "der8"), STATUS_SUCCESS);
    EXPECT_EQ(State.CertCacheCount, 8);
    EXPECT_EQ(Get("subject1"), "<missing>");
    EXPECT_EQ(Get("subject0"), "der0");
    EXPECT_EQ(Get("subject8"), "der8");
    // Walks the list itself, to show that the separate counter agrees with it.
    EXPECT_EQ(List_Count(&State.CertCache), 8u);
}

TEST_F(CertCacheTest, EntriesUsedAtTheSameInstantAreKept)
{
    for (int I = 0; I < 8; I++)
        ASSERT_EQ(Add("s" + std::to_string(I), "d"), STATUS_SUCCESS);
    // No entry is older than the ninth add when the clock stands still.
    NtTest_SetSystemTime(0);
    // Calls the cache directly because the Add helper would advance the clock. With no positive
    // age EvictLocked picks nothing, and the count passes the limit of 8.
    ANSI_STRING S, D;
    RtlInitAnsiString(&S, "s8");
    RtlInitAnsiString(&D, "d");
    ASSERT_EQ(CertCache_Add(&State, NULL, &D, &S), STATUS_SUCCESS);
    EXPECT_EQ(State.CertCacheCount, 9);
}

TEST_F(CertCacheTest, SameSubjectReplacesIgnoringCase)
{
    ASSERT_EQ(Add("Server One", "old"), STATUS_SUCCESS);
    ASSERT_EQ(Add("server one", "new"), STATUS_SUCCESS);
    EXPECT_EQ(State.CertCacheCount, 1);
    EXPECT_EQ(Get("SERVER ONE"), "new");
    // The key keeps the spelling of the latest add, although the comparison ignores case.
    EXPECT_EQ(Subjects(), std::vector<std::string>{"server one"});
}

TEST_F(CertCacheTest, RemoveAndReadMissingSubjects)
{
    ASSERT_EQ(Add("kept", "x"), STATUS_SUCCESS);
    ANSI_STRING Missing;
    RtlInitAnsiString(&Missing, "missing");
    EXPECT_EQ(CertCache_Remove(&State, NULL, &Missing), STATUS_INVALID_PARAMETER);
    // A failed remove must leave the counter alone.
    EXPECT_EQ(State.CertCacheCount, 1);
    EXPECT_EQ(Get("missing"), "<missing>");
    UCHAR Buffer[128];
    ULONG Count = 0;
    EXPECT_EQ(CertCache_GetEntry(&State, NULL, &Missing, FALSE, Buffer, sizeof Buffer, &Count),
              STATUS_INVALID_PARAMETER);
    ANSI_STRING Kept;
    RtlInitAnsiString(&Kept, "KEPT");
    EXPECT_EQ(CertCache_Remove(&State, NULL, &Kept), STATUS_SUCCESS);
    EXPECT_EQ(State.CertCacheCount, 0);
}

TEST_F(CertCacheTest, NoMemoryForAnEntry)
{
    ASSERT_EQ(Add("one", "x"), STATUS_SUCCESS);
    // The entry's block is the one allocation CertCache_Add makes itself, and it comes after the
    // old entry has been removed.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Add("one", "y"), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    // The same-subject entry was removed first.
    EXPECT_EQ(State.CertCacheCount, 0);
}

TEST_F(CertCacheTest, EntryLayoutAsUserModeReadsIt)
{
    // The explicit length is needed because the last byte is zero, where a plain C string would
    // end.
    std::string Der("\x30\x03\x02\x01\x00", 5);
    ASSERT_EQ(Add("host", Der), STATUS_SUCCESS);
    UCHAR Buffer[128];
    ULONG Count = 0;
    ASSERT_EQ(CertCache_GetEntryAt(&State, NULL, 0, Buffer, sizeof Buffer, &Count), STATUS_SUCCESS);
    auto* Entry = (CertCacheEntry*)Buffer;
    // 4 subject bytes, 5 data bytes and the fixed 49 make 58.
    EXPECT_EQ(Entry->EntrySize, 4u + 5u + 49u);
    EXPECT_EQ(Count, Entry->EntrySize);
    EXPECT_EQ(Entry->Subject.Offset, 0);
    EXPECT_EQ(Entry->Subject.Length, 4);
    EXPECT_EQ(Entry->Data.Offset, 5);
    EXPECT_EQ(Entry->Data.Length, 5);
    // Area starts at byte 40. "host" and its terminator fill 40 to 44, the data 45 to 49, and byte
    // 50 is the data's terminator.
    EXPECT_EQ(memcmp(Buffer + 40, "host\0", 5), 0);
    EXPECT_EQ(memcmp(Buffer + 45, Der.data(), 5), 0);
    EXPECT_EQ(Buffer[50], 0);

    // One byte short of the entry must fail without touching Buffer. With a single entry, index 1
    // is already past the end.
    EXPECT_EQ(CertCache_GetEntryAt(&State, NULL, 0, Buffer, Entry->EntrySize - 1, &Count), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(CertCache_GetEntryAt(&State, NULL, 1, Buffer, sizeof Buffer, &Count), STATUS_NO_MORE_ENTRIES);
}

TEST_F(CertCacheTest, ControlAddsReadsAndRemoves)
{
    std::string Der = "DER-BYTES";
    std::vector<UCHAR> Out(256);
    // Starts at a value other than 0 so that the clearing of Count on failure can be seen.
    ULONG Count = 7;

    // Claims 10 DER bytes while only 9 follow the head, so nothing may be added.
    auto Short = Request(CERT_CONTROL_ADD_REMOVE, u"Web Server", (ULONG)Der.size() + 1, Der);
    EXPECT_EQ(CertCache_Control(&State, (CertCacheRequest*)Short.data(), (ULONG)Short.size(), 0, NULL, &Count),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(State.CertCacheCount, 0);

    // The certificate bytes are those behind the request's head.
    auto AddIt = Request(CERT_CONTROL_ADD_REMOVE, u"Web Server", (ULONG)Der.size(), Der);
    ASSERT_EQ(CertCache_Control(&State, (CertCacheRequest*)AddIt.data(), (ULONG)AddIt.size(), 0, NULL, &Count),
              STATUS_SUCCESS);
    EXPECT_EQ(Get("web server"), Der);

    auto Read = Request(CERT_CONTROL_READ | CERT_CONTROL_REFRESH, u"WEB SERVER", 0, "");
    ASSERT_EQ(CertCache_Control(&State, (CertCacheRequest*)Read.data(), (ULONG)Read.size(), (ULONG)Out.size(),
                                Out.data(), &Count),
              STATUS_SUCCESS);
    // The whole entry is returned, not only as many bytes as the data has.
    EXPECT_EQ(Count, ((CertCacheEntry*)Out.data())->EntrySize);
    // Area begins at 40, and the data follows the 10 characters of "Web Server" and their
    // terminator, hence 11.
    EXPECT_EQ(std::string((const char*)Out.data() + 40 + 11, Der.size()), Der);

    // An empty subject with 1 in the upper half of Flags asks for the second entry, and there is
    // only one.
    auto ByIndex = Request(CERT_CONTROL_READ | (1u << 16), u"", 0, "");
    EXPECT_EQ(CertCache_Control(&State, (CertCacheRequest*)ByIndex.data(), (ULONG)ByIndex.size(), (ULONG)Out.size(),
                                Out.data(), &Count),
              STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(Count, 0u);
    // Index 0 exists, but 8 bytes cannot hold an entry. Count must be 0 here too.
    auto Tiny = Request(CERT_CONTROL_READ, u"", 0, "");
    EXPECT_EQ(CertCache_Control(&State, (CertCacheRequest*)Tiny.data(), (ULONG)Tiny.size(), 8, Out.data(), &Count),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Count, 0u);

    // With neither flag the request is refused, even though the subject is in the cache.
    auto Neither = Request(0, u"Web Server", 0, "");
    EXPECT_EQ(CertCache_Control(&State, (CertCacheRequest*)Neither.data(), (ULONG)Neither.size(), 0, NULL, &Count),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(CertCache_Control(&State, (CertCacheRequest*)Neither.data(), 199, 0, NULL, &Count),
              STATUS_INVALID_PARAMETER);

    // An add/remove request with a length of 0 removes, again ignoring case.
    auto RemoveIt = Request(CERT_CONTROL_ADD_REMOVE, u"web server", 0, "");
    EXPECT_EQ(CertCache_Control(&State, (CertCacheRequest*)RemoveIt.data(), (ULONG)RemoveIt.size(), 0, NULL, &Count),
              STATUS_SUCCESS);
    EXPECT_EQ(State.CertCacheCount, 0);
}

TEST_F(CertCacheTest, FreeAllOfANeverInitialisedCache)
{
    // A zeroed state has a null list link, which CertCache_FreeAll takes as its sign to return at
    // once.
    PlvDeviceState Blank;
    memset(&Blank, 0, sizeof Blank);
    CertCache_FreeAll(&Blank);
    EXPECT_EQ(Blank.CertCacheCount, 0);

    ASSERT_EQ(Add("a", "1"), STATUS_SUCCESS);
    ASSERT_EQ(Add("b", "2"), STATUS_SUCCESS);
    CertCache_FreeAll(&State);
    EXPECT_EQ(State.CertCacheCount, 0);
    // The head must be a valid empty list again, not merely have lost its entries.
    EXPECT_TRUE(IsListEmpty(&State.CertCache));
}

}
