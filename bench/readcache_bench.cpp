// Sequential reads through the RAM read cache: a file added in 64 KiB blocks,
// each followed by the merge the read paths run, for files of 1 to 64 MiB.
// The time per MiB stays flat when merging costs O(block) per add.
//
// BM_CopyIntoNewBlocks is the anchor. BM_SequentialAdd gives the cache room
// for the whole file, so only merging
// is measured; BM_SequentialAddAtDefaultLimit keeps the default limit, where
// files past it also have the entry's head trimmed on every add, which should
// cost no more than the bytes trimmed.
#include "devstate.h"
#include "readcache.h"
#include "settings.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr ULONG Block = 64 * 1024;
constexpr LONGLONG MiB = 1 << 20;

void SequentialAdd(benchmark::State& Run, ULONG Limit)
{
    const LONGLONG FileSize = Run.range(0) * MiB;
    auto State = std::make_unique<PlvDeviceState>();
    PlvDeviceState_Init(State.get());
    State->ReadCacheLimit = Limit != 0 ? Limit : (ULONG)(2 * FileSize);
    PlvReadCacheKey Key = {};
    Key.MapIndex = 1;
    Key.ObjectKey = 5;
    std::vector<UCHAR> Data(Block);
    for (ULONG I = 0; I < Block; I++)
        Data[I] = (UCHAR)(I * 7);
    for (auto _ : Run) {
        for (LONGLONG Offset = 0; Offset < FileSize; Offset += Block) {
            if (PlvFileReadRamCache_Add(State.get(), &Key, 1, 100, FileSize, NULL, Offset, Block, Data.data()) !=
                    STATUS_SUCCESS ||
                PlvFileReadRamCache_Consolidate(State.get()) != STATUS_SUCCESS) {
                Run.SkipWithError("add failed");
                return;
            }
        }
        // One stretch, or at the limit the file's tail.
        if (State->ReadCacheEntries.Flink->Flink != &State->ReadCacheEntries) {
            Run.SkipWithError("blocks were not merged");
            return;
        }
        PlvFileReadRamCache_FreeAll(State.get());
    }
    Run.counters["per_MiB"] = benchmark::Counter((double)Run.range(0) * (double)Run.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The anchor: the same bytes copied into new pool blocks of the cache's
// block size and freed again, what any cache that keeps a copy of them
// pays the memory system at least.
void BM_CopyIntoNewBlocks(benchmark::State& Run)
{
    const LONGLONG FileSize = Run.range(0) * MiB;
    std::vector<UCHAR> Data(Block);
    for (ULONG I = 0; I < Block; I++)
        Data[I] = (UCHAR)(I * 7);
    std::vector<PVOID> Blocks((size_t)(FileSize / PLV_READCACHE_BLOCK_BYTES));
    for (auto _ : Run) {
        for (PVOID& Copy : Blocks) {
            Copy = ExAllocatePoolUninitialized(PagedPool, PLV_READCACHE_BLOCK_BYTES, 0);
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
    Run.counters["per_MiB"] = benchmark::Counter((double)Run.range(0) * (double)Run.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SequentialAdd(benchmark::State& Run) { SequentialAdd(Run, 0); }
void BM_SequentialAddAtDefaultLimit(benchmark::State& Run) { SequentialAdd(Run, PLV_DEFAULT_READ_CACHE_LIMIT); }

// A running driver at the default limit: every round reads another file
// into a cache that still holds the last one's tail, which it evicts.
void BM_FileAfterFileAtDefaultLimit(benchmark::State& Run)
{
    const LONGLONG FileSize = Run.range(0) * MiB;
    auto State = std::make_unique<PlvDeviceState>();
    PlvDeviceState_Init(State.get());
    State->ReadCacheLimit = PLV_DEFAULT_READ_CACHE_LIMIT;
    PlvReadCacheKey Key = {};
    Key.MapIndex = 1;
    std::vector<UCHAR> Data(Block);
    for (ULONG I = 0; I < Block; I++)
        Data[I] = (UCHAR)(I * 7);
    for (auto _ : Run) {
        Key.ObjectKey++;
        for (LONGLONG Offset = 0; Offset < FileSize; Offset += Block) {
            if (PlvFileReadRamCache_Add(State.get(), &Key, 1, 100, FileSize, NULL, Offset, Block, Data.data()) !=
                    STATUS_SUCCESS ||
                PlvFileReadRamCache_Consolidate(State.get()) != STATUS_SUCCESS) {
                Run.SkipWithError("add failed");
                return;
            }
        }
    }
    PlvFileReadRamCache_FreeAll(State.get());
    Run.counters["per_MiB"] = benchmark::Counter((double)Run.range(0) * (double)Run.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CopyIntoNewBlocks)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialAdd)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialAddAtDefaultLimit)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileAfterFileAtDefaultLimit)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
