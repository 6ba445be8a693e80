// Attributes kept for a moment per caller, so that the lookups the kernel
// sends for one program's calls (a stat, then its xattr probes; ls -l's
// stat of every entry it has just listed) do not each cost the driver an
// open. A caller is its user and thread (the kernel's requests carry the
// thread): the driver decides what each user and process sees, so one
// caller's answers are never another's. Locking: one lock
// over the map; nothing is sent to the driver under it.
#include "fsfrontpriv.h"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration KeptFor =
    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FsKeptSeconds));

struct Kept {
    struct stat St;
    Clock::time_point Until;
};

using Key = std::pair<std::pair<ULONG, ULONG>, std::string>;

std::mutex KeptLock;
std::map<Key, Kept> KeptAttributes;
ULONGLONG Generation;
Clock::time_point NextSweep;

Key KeyOf(const FsCaller& Caller, const std::string& Path) { return {{Caller.Uid, Caller.ThreadId}, Path}; }

// Drops what has expired, at most once per keeping time, so that the map
// holds no more than the answers of the last few seconds.
void Sweep(Clock::time_point Now)
{
    if (Now < NextSweep)
        return;
    NextSweep = Now + KeptFor;
    for (auto At = KeptAttributes.begin(); At != KeptAttributes.end();)
        At = At->second.Until <= Now ? KeptAttributes.erase(At) : std::next(At);
}

}  // namespace

ULONGLONG FsFront_KeptGeneration()
{
    std::lock_guard<std::mutex> Lock(KeptLock);
    return Generation;
}

void FsFront_Keep(const FsCaller& Caller, const std::string& Path, const struct stat& St, ULONGLONG Since)
{
    Clock::time_point Now = Clock::now();
    std::lock_guard<std::mutex> Lock(KeptLock);
    if (Since != Generation)
        return;
    Sweep(Now);
    KeptAttributes[KeyOf(Caller, Path)] = Kept{St, Now + KeptFor};
}

bool FsFront_Kept(const FsCaller& Caller, const std::string& Path, struct stat* St)
{
    Clock::time_point Now = Clock::now();
    std::lock_guard<std::mutex> Lock(KeptLock);
    auto At = KeptAttributes.find(KeyOf(Caller, Path));
    if (At == KeptAttributes.end() || At->second.Until <= Now)
        return false;
    *St = At->second.St;
    return true;
}

void FsFront_ForgetKept()
{
    std::lock_guard<std::mutex> Lock(KeptLock);
    Generation++;
    KeptAttributes.clear();
}
