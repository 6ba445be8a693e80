// Pool allocation over the C heap; every block is zero-filled but those
// asked for uninitialized.
// Locking: the blocks whose pages are being made resident are listed under
// their own lock, taken only while such a block exists.
#include "ntke.h"
#include "nttest.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {
thread_local ULONG FailCount;
thread_local ULONG FailAt;
thread_local NTTEST_FREE_OBSERVER FreeObserver;
thread_local PVOID FreeObserverContext;

// Nonpaged pool is resident. A large block (a whole file's read buffer)
// is a mapping of its own whose pages the C heap maps only at their first
// touch: whoever fills it would fault once per page, on the thread that
// fills it. A thread of its own makes its pages resident from the start
// on (zero-filled, as the kernel maps them, and without writing them, so
// the block's owner may fill it meanwhile); freeing the block stops that
// thread first.
constexpr SIZE_T ResidentBlockBytes = 32u << 20;
constexpr uintptr_t ResidentStep = 4u << 20;
constexpr uintptr_t PageBytes = 4096;

struct Residency {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Stop = false;
    bool Done = false;
};

std::mutex ResidentLock;
std::map<PVOID, std::shared_ptr<Residency>> Residents;
std::atomic<int> ResidentCount;

void MakeResident(PVOID Block, SIZE_T Bytes)
{
    uintptr_t Start = ((uintptr_t)Block + PageBytes - 1) & ~(PageBytes - 1);
    uintptr_t End = ((uintptr_t)Block + Bytes) & ~(PageBytes - 1);
    auto R = std::make_shared<Residency>();
    {
        std::lock_guard<std::mutex> Guard(ResidentLock);
        Residents[Block] = R;
        ResidentCount++;
    }
    std::thread([R, Start, End] {
        for (uintptr_t At = Start; At < End; At += ResidentStep) {
            {
                std::lock_guard<std::mutex> Guard(R->Lock);
                if (R->Stop)
                    break;
            }
            // A kernel without the call, or a block it cannot fill, ends it.
            if (madvise((void*)At, End - At < ResidentStep ? End - At : ResidentStep, MADV_POPULATE_WRITE) != 0)
                break;
        }
        std::lock_guard<std::mutex> Guard(R->Lock);
        R->Done = true;
        R->Ended.notify_all();
    }).detach();
}

// Before Block goes back to the heap: its thread has ended (no call of it
// may reach memory the heap hands on).
void EndResidency(PVOID Block)
{
    if (ResidentCount.load() == 0)
        return;
    std::shared_ptr<Residency> R;
    {
        std::lock_guard<std::mutex> Guard(ResidentLock);
        auto At = Residents.find(Block);
        if (At == Residents.end())
            return;
        R = At->second;
        Residents.erase(At);
        ResidentCount--;
    }
    std::unique_lock<std::mutex> Lock(R->Lock);
    R->Stop = true;
    R->Ended.wait(Lock, [&] { return R->Done; });
}
}

void NtTest_FailAllocations(ULONG Count) { FailCount = Count; }
ULONG NtTest_PendingAllocationFailures() { return FailCount; }
void NtTest_FailAllocationAt(ULONG Index) { FailAt = Index; }
void NtTest_ObserveFrees(NTTEST_FREE_OBSERVER Observer, PVOID Context)
{
    FreeObserver = Observer;
    FreeObserverContext = Context;
}

namespace {

PVOID Allocate(POOL_TYPE PoolType, SIZE_T NumberOfBytes, BOOLEAN Zero)
{
    if (FailCount > 0) {
        FailCount--;
        return NULL;
    }
    if (FailAt > 0 && --FailAt == 0)
        return NULL;
    SIZE_T Size = NumberOfBytes != 0 ? NumberOfBytes : 1;
    PVOID Block = Zero ? calloc(1, Size) : malloc(Size);
    if (Block != NULL && NumberOfBytes >= ResidentBlockBytes && (PoolType == NonPagedPool || PoolType == NonPagedPoolNx))
        MakeResident(Block, NumberOfBytes);
    return Block;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    return Allocate(PoolType, NumberOfBytes, TRUE);
}

PVOID ExAllocatePoolUninitialized(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    return Allocate(PoolType, NumberOfBytes, FALSE);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    NT_ASSERT(P != NULL);
    if (FreeObserver != NULL)
        FreeObserver(P, FreeObserverContext);
    EndResidency(P);
    free(P);
}

void ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }
