// Sequential reads through the RAM read cache: a file added in 64 KiB blocks,
// each followed by the merge the read paths run, for files of 1 to 64 MiB.
// The time per MiB stays flat when an add costs O(block).
//
// BM_CopyIntoNewBlocks is the anchor: the bytes copied into new pool blocks,
// the memory system's part of any add. BM_SequentialAdd gives the cache room
// for the whole file; BM_SequentialAddAtDefaultLimit keeps the default
// limit, where files past it also have the entry's head trimmed on every
// add, which should cost no more than the bytes trimmed; both start each
// round from an empty cache. BM_FileAfterFileAtDefaultLimit reads one file
// after the other into the cache the last one left, evicting it;
// BM_BackwardAdd reads the file from its end, with room for all of it.
#include "devstate.h"
#include "readcache.h"
#include "settings.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The reads of a file in order, a block of the cache each.
constexpr ULONG Block = PLV_READCACHE_BLOCK_BYTES;
constexpr LONGLONG MiB = 1 << 20;

std::vector<UCHAR> BlockBytes()
{
    std::vector<UCHAR> Data(Block);
    for (ULONG I = 0; I < Block; I++)
        Data[I] = (UCHAR)(I * 7);
    return Data;
}

void CountPerMiB(benchmark::State& Run)
{
    Run.counters["per_MiB"] = benchmark::Counter((double)Run.range(0) * (double)Run.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A file read in order into a cache of Limit bytes (0: room for the whole
// file), emptied after each round; with NextFile every round reads another
// file into the cache as the last one left it, as a running driver does;
// Backwards reads its blocks from the last to the first, each merged before
// the stretch read so far.
void SequentialAdd(benchmark::State& Run, ULONG Limit, bool NextFile, bool Backwards = false)
{
    const LONGLONG FileSize = Run.range(0) * MiB;
    auto State = std::make_unique<PlvDeviceState>();
    PlvDeviceState_Init(State.get());
    State->ReadCacheLimit = Limit != 0 ? Limit : (ULONG)(2 * FileSize);
    PlvReadCacheKey Key = {};
    Key.MapIndex = 1;
    Key.ObjectKey = 5;
    std::vector<UCHAR> Data = BlockBytes();
    for (auto _ : Run) {
        Key.ObjectKey += NextFile;
        for (LONGLONG Next = 0; Next < FileSize; Next += Block) {
            LONGLONG Offset = Backwards ? FileSize - Block - Next : Next;
            if (PlvFileReadRamCache_Add(State.get(), &Key, 1, 100, FileSize, NULL, Offset, Block, Data.data()) !=
                    STATUS_SUCCESS ||
                PlvFileReadRamCache_Consolidate(State.get()) != STATUS_SUCCESS) {
                Run.SkipWithError("add failed");
                return;
            }
        }
        if (NextFile)
            continue;
        // One stretch, or at the limit the file's tail.
        if (State->ReadCacheEntries.Flink->Flink != &State->ReadCacheEntries) {
            Run.SkipWithError("blocks were not merged");
            return;
        }
        PlvFileReadRamCache_FreeAll(State.get());
    }
    PlvFileReadRamCache_FreeAll(State.get());
    CountPerMiB(Run);
}

// The anchor: the same bytes copied into new pool blocks of the cache's
// block size and freed again, what any cache that keeps a copy of them
// pays the memory system at least.
void BM_CopyIntoNewBlocks(benchmark::State& Run)
{
    const LONGLONG FileSize = Run.range(0) * MiB;
    std::vector<UCHAR> Data = BlockBytes();
    std::vector<PVOID> Blocks((size_t)(FileSize / Block));
    for (auto _ : Run) {
        for (PVOID& Copy : Blocks) {
            Copy = ExAllocatePoolUninitialized(PagedPool, Block, 0);
            if (Copy == NULL) {
                Run.SkipWithError("no pool");
                return;
            }
            memcpy(Copy, Data.data(), Block);
        }
        benchmark::ClobberMemory();
        for (PVOID Copy : Blocks)
            ExFreePool(Copy);
    }
    CountPerMiB(Run);
}

void BM_SequentialAdd(benchmark::State& Run) { SequentialAdd(Run, 0, false); }
void BM_SequentialAddAtDefaultLimit(benchmark::State& Run) { SequentialAdd(Run, PLV_DEFAULT_READ_CACHE_LIMIT, false); }
void BM_FileAfterFileAtDefaultLimit(benchmark::State& Run) { SequentialAdd(Run, PLV_DEFAULT_READ_CACHE_LIMIT, true); }
void BM_BackwardAdd(benchmark::State& Run) { SequentialAdd(Run, 0, false, true); }

BENCHMARK(BM_CopyIntoNewBlocks)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialAdd)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialAddAtDefaultLimit)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileAfterFileAtDefaultLimit)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackwardAdd)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
