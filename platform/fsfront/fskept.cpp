// Attributes kept for a moment per caller, so that the lookups the kernel
// sends for one program's calls (a stat, then its xattr probes; ls -l's
// stat of every entry it has just listed) do not each cost the driver an
// open. A caller is its user and thread (the kernel's requests carry the
// thread): the driver decides what each user and process sees, so one
// caller's answers are never another's. Times are the system's
// monotonic clock (interrupt time), which tests move forward. Locking: one
// lock over the map; nothing is sent to the driver under it.
#include "fsfrontpriv.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

constexpr ULONGLONG KeptFor = (ULONGLONG)(FsKeptSeconds * 10000000);

struct Kept {
    struct stat St;
    ULONGLONG Until;
};

using Key = std::pair<std::pair<ULONG, ULONG>, std::string>;

std::mutex KeptLock;
std::map<Key, Kept> KeptAttributes;
ULONGLONG Generation;
ULONGLONG NextSweep;

Key KeyOf(const FsCaller& Caller, const std::string& Path) { return {{Caller.Uid, Caller.ThreadId}, Path}; }

// Drops what has expired, at most once per keeping time, so that the map
// holds no more than the answers of the last few seconds.
void Sweep(ULONGLONG Now)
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
    ULONGLONG Now = KeQueryInterruptTime();
    std::lock_guard<std::mutex> Lock(KeptLock);
    if (Since != Generation)
        return;
    Sweep(Now);
    KeptAttributes[KeyOf(Caller, Path)] = Kept{St, Now + KeptFor};
}

bool FsFront_Kept(const FsCaller& Caller, const std::string& Path, struct stat* St)
{
    ULONGLONG Now = KeQueryInterruptTime();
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
