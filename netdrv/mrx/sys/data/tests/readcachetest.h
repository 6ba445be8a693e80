// A device state with a RAM read cache, file bytes of a known pattern, and
// a view of the entries in list order.
#pragma once

#include "devstate.h"
#include "pool.h"
#include "readcache.h"
#include "readcachepriv.h"
#include "settings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The byte at a file offset of version WriteTime: every version differs.
inline UCHAR FileByte(LONGLONG Offset, LONGLONG WriteTime = 100)
{
    // Unsigned arithmetic lets the products wrap instead of overflowing. The division shifts the
    // pattern by one every 251 bytes, so it doesn't simply repeat every 256. Offset 0 at write
    // time 100 gives 1300 & 0xFF = 20, offset 251 gives 3058 & 0xFF = 242. Two versions differ at
    // every offset unless their write times are a multiple of 256 apart.
    ULONGLONG At = (ULONGLONG)Offset;
    return (UCHAR)((At * 7 + At / 251 + (ULONGLONG)WriteTime * 13) & 0xFF);
}
inline std::vector<UCHAR> FileBytes(LONGLONG Offset, ULONG Length, LONGLONG WriteTime = 100)
{
    std::vector<UCHAR> Out(Length);
    for (ULONG i = 0; i < Length; i++)
        Out[i] = FileByte(Offset + i, WriteTime);
    return Out;
}

inline SysuserId OwnerKey(const char* Name)
{
    SysuserId Key = {};
    // strncpy zero-fills what the name leaves free, but adds no terminator to a name that fills
    // the field.
    strncpy(Key.Name, Name, sizeof Key.Name);
    return Key;
}

struct Span {
    LONGLONG Offset;
    ULONG Length;
    bool operator==(const Span&) const = default;
};

// Lets a failed comparison print a span readably: offset 100, length 500 shows as [100+500].
inline std::ostream& operator<<(std::ostream& Out, const Span& S)
{
    return Out << "[" << S.Offset << "+" << S.Length << "]";
}

class ReadCacheTest : public PlvRootTest {
protected:
    static constexpr LONGLONG Size = 1 << 20;
    // Equal to the default WriteTime of FileBytes, so expected bytes written without a version
    // match blocks added without one.
    static constexpr LONGLONG Time = 100;

    void SetUp() override
    {
        PlvRootTest::SetUp();
        State = std::make_unique<PlvDeviceState>();
        PlvDeviceState_Init(S());
        S()->ReadCacheLimit = PLV_DEFAULT_READ_CACHE_LIMIT;
        Map = MakeMap(1, "ALICE");
        // Needs Map filled in first, and is computed just once: a test that changes Map's handle
        // or owner has to make its own key with KeyOf.
        Doc = KeyOf(Map, u"Document-5");
    }
    void TearDown() override
    {
        // The entries are freed while State, which holds their list and byte count, still exists.
        PlvFileReadRamCache_FreeAll(S());
        PlvRootTest::TearDown();
    }
    PlvDeviceState* S() { return State.get(); }

    static PlvServerMap MakeMap(ULONG Handle, const char* Owner)
    {
        PlvServerMap M = {};
        M.Handle = Handle;
        M.SysuserId = OwnerKey(Owner);
        return M;
    }
    static PlvReadCacheKey KeyOf(const PlvServerMap& M, PCWSTR Handle)
    {
        PlvReadCacheKey K;
        // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that
        // has a result.
        EXPECT_EQ(PlvReadCache_KeyFor(&M, Handle, &K), STATUS_SUCCESS);
        return K;
    }

    NTSTATUS Add(LONGLONG Offset, ULONG Length, LONGLONG WriteTime = Time, LONGLONG FileSize = Size,
                 const PlvReadCacheKey* Key = NULL, ULONGLONG Process = 1)
    {
        std::vector<UCHAR> Data = FileBytes(Offset, Length, WriteTime);
        return PlvFileReadRamCache_Add(S(), Key != NULL ? Key : &Doc, Process, WriteTime, FileSize, NULL, Offset, Length,
                                       Data.data());
    }
    // Add, then merge, as the read paths do.
    NTSTATUS AddMerged(LONGLONG Offset, ULONG Length, LONGLONG WriteTime = Time)
    {
        NTSTATUS Status = Add(Offset, Length, WriteTime);
        // A failed add returns its own status and skips the merge.
        if (NT_SUCCESS(Status))
            Status = PlvFileReadRamCache_Consolidate(S());
        return Status;
    }
    // The bytes of a hit, or an empty vector with the status.
    std::vector<UCHAR> Read(LONGLONG Offset, ULONG Count, LONGLONG WriteTime = Time, LONGLONG FileSize = Size,
                            const PlvServerMap* On = NULL, PCWSTR Handle = u"Document-5", NTSTATUS* Status = NULL)
    {
        std::vector<UCHAR> Out(Count);
        NTSTATUS Result = PlvFileReadRamCache_Lookup(S(), On != NULL ? On : &Map, Handle, WriteTime, FileSize, NULL, Offset,
                                                     Count, Out.data());
        if (Status != NULL)
            *Status = Result;
        // A miss becomes an empty vector, so untouched zeros are never taken for file bytes.
        if (Result != STATUS_SUCCESS)
            Out.clear();
        return Out;
    }
    bool Hit(LONGLONG Offset, ULONG Count, LONGLONG WriteTime = Time)
    {
        // A miss and wrong bytes both give false. Count 0 is ruled out because a miss would
        // otherwise equal the empty expectation.
        return Read(Offset, Count, WriteTime) == FileBytes(Offset, Count, WriteTime) && Count != 0;
    }

    // Walks the list without a lock, so no other thread may be changing the cache. The pointers
    // are good only until a call frees or merges their entries.
    std::vector<PlvReadCacheEntry*> Entries()
    {
        std::vector<PlvReadCacheEntry*> Out;
        for (PLIST_ENTRY L = S()->ReadCacheEntries.Flink; L != &S()->ReadCacheEntries; L = L->Flink)
            Out.push_back(CONTAINING_RECORD(L, PlvReadCacheEntry, Link));
        return Out;
    }
    // List order, not offset order: adding 100 and then 0 gives {100, 100}, {0, 100}.
    std::vector<Span> Spans()
    {
        std::vector<Span> Out;
        for (PlvReadCacheEntry* E : Entries())
            Out.push_back({E->Offset, E->Length});
        return Out;
    }
    // Every entry whole: the byte count is the sum of the allocations, each
    // entry's the sum of its blocks', every block within the block size
    // and holding its run, the runs following each other from the entry's
    // offset, and the bytes those of the entry's version.
    void ExpectConsistent()
    {
        ULONGLONG Sum = 0;
        for (PlvReadCacheEntry* E : Entries()) {
            Sum += E->AllocSize;
            // The length rounded up to 16, so 100 needs at least 112. More is allowed, since an
            // entry may keep spare room to grow into.
            EXPECT_GE(E->AllocSize, (E->Length + 15) & ~15u);
            EXPECT_EQ(E->AllocSize % 16, 0u);
            ASSERT_NE(E->Blocks, nullptr);
            // Fatal, as the loop below indexes Blocks by these values; the cast keeps the sum from
            // wrapping.
            ASSERT_LE((ULONGLONG)E->First + E->Count, E->Capacity);
            ULONGLONG Sizes = 0;
            LONGLONG At = E->Offset;
            for (ULONG I = E->First; I < E->First + E->Count; I++) {
                const PlvReadCacheBlock& B = E->Blocks[I];
                ASSERT_NE(B.Data, nullptr);
                // At runs through the file: in an entry at 0 with two blocks of 100 bytes it
                // expects 0, then 100, and ends at 200. A gap or overlap shows up here.
                EXPECT_EQ(B.Offset, At) << Span{E->Offset, E->Length} << " block " << I;
                EXPECT_LE((ULONGLONG)B.Head + B.Length, B.Size);
                EXPECT_LE(B.Size, PLV_READCACHE_BLOCK_BYTES);
                Sizes += B.Size;
                At += B.Length;
            }
            EXPECT_EQ(At, ReadCache_End(E));
            EXPECT_EQ(Sizes, E->AllocSize);
            std::vector<UCHAR> Bytes(E->Length);
            ReadCache_CopyOut(E, 0, Bytes.data(), E->Length);
            // Compared with the entry's own version, so an entry mixing two versions fails.
            EXPECT_EQ(Bytes, FileBytes(E->Offset, E->Length, E->WriteTime)) << Span{E->Offset, E->Length};
        }
        EXPECT_EQ(S()->ReadCacheBytes, Sum);
        // Holds only if the test hasn't lowered the limit below what the cache already keeps.
        EXPECT_LE(S()->ReadCacheBytes, S()->ReadCacheLimit);
    }

    std::unique_ptr<PlvDeviceState> State;
    PlvServerMap Map;
    PlvReadCacheKey Doc;
};
