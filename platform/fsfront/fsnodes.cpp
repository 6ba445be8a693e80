// The kernel's nodes of each mount, and the ending of what the kernel keeps
// of their attributes when a change goes through the front end.
#define FUSE_USE_VERSION 314
#include "fsfrontpriv.h"

#include <fuse3/fuse_lowlevel.h>

#include <chrono>
#include <mutex>
#include <set>

namespace {

constexpr uint64_t RootNode = FUSE_ROOT_ID;

// Held through the whole of FsFront_Changed, which takes each mount's node lock inside it. The
// FsNodes methods never take this lock, so the order is fixed: this one first, a node lock second.
std::mutex MountsLock;
std::set<FsMount*> Mounts;

// 100 ns units of the monotonic clock.
ULONGLONG NowTicks()
{
    return (ULONGLONG)(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count() /
                       100);
}

// "/a/b" gives "/a"; "/a" and "/" both give "/".
std::string ParentOf(const std::string& Path)
{
    size_t Slash = Path.rfind('/');
    return Slash == std::string::npos || Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

}  // namespace

FsNodes::FsNodes() : Next(RootNode + 1)
{
    // The root has no entry in Names and its count is not used: Forget passes it over, so it lasts
    // as long as the table.
    Nodes[RootNode] = Node{0, "", true, 1, false, {}, 0, 0};
}

// Gives the node of a name, made at need, or 0 when the parent is unknown. Each success adds one
// to the count that Forget later takes back.
uint64_t FsNodes::Lookup(uint64_t Parent, const std::string& Name)
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (Nodes.count(Parent) == 0)
        return 0;
    auto [At, Added] = Names.try_emplace({Parent, Name}, 0);
    if (Added) {
        // Numbers only grow and are not used again, so a name removed and made anew gets a new
        // node, and a late Forget of the old one cannot touch it.
        At->second = Next++;
        Nodes[At->second] = Node{Parent, Name, true, 0, false, {}, 0, 0};
    }
    Nodes[At->second].Count++;
    return At->second;
}

void FsNodes::Forget(uint64_t Number, uint64_t Count)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Nodes.find(Number);
    if (At == Nodes.end() || Number == RootNode)
        return;
    Node& N = At->second;
    N.Count = Count < N.Count ? N.Count - Count : 0;
    if (N.Count != 0)
        return;
    // A node that lost its name no longer owns the entry: the same parent and name may by now lead
    // to a newer node.
    if (N.Named)
        Names.erase({N.Parent, N.Name});
    Nodes.erase(At);
}

// The caller holds Lock. Climbs from the node to the root, then joins the names in reverse: "c",
// "b" becomes "/b/c". Fails, with Path untouched, when the node or a folder above it is gone or
// has lost its name.
bool FsNodes::PathLocked(uint64_t Number, std::string* Path)
{
    if (Number == RootNode) {
        *Path = "/";
        return true;
    }
    std::vector<const std::string*> Parts;
    for (uint64_t At = Number; At != RootNode;) {
        auto Found = Nodes.find(At);
        if (Found == Nodes.end() || !Found->second.Named)
            return false;
        Parts.push_back(&Found->second.Name);
        At = Found->second.Parent;
    }
    Path->clear();
    for (auto Part = Parts.rbegin(); Part != Parts.rend(); Part++)
        Path->append("/").append(**Part);
    return true;
}

bool FsNodes::PathOf(uint64_t Number, std::string* Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    return PathLocked(Number, Path);
}

bool FsNodes::PathIn(uint64_t Parent, const std::string& Name, std::string* Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (!PathLocked(Parent, Path))
        return false;
    // The root's path already ends in a slash: "/" and "a" make "/a", while "/a" and "b" need one
    // between them.
    if (Parent != RootNode)
        Path->push_back('/');
    Path->append(Name);
    return true;
}

void FsNodes::Removed(uint64_t Parent, const std::string& Name)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Names.find({Parent, Name});
    if (At == Names.end())
        return;
    // The node itself stays until the kernel forgets it; until then PathOf fails for it and for
    // what lies below it.
    Nodes[At->second].Named = false;
    Names.erase(At);
}

void FsNodes::Renamed(uint64_t FromParent, const std::string& From, uint64_t ToParent, const std::string& To)
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (FromParent == ToParent && From == To)
        return;
    auto Moved = Names.find({FromParent, From});
    if (Moved == Names.end())
        return;
    uint64_t Number = Moved->second;
    Names.erase(Moved);
    auto Replaced = Names.find({ToParent, To});
    if (Replaced != Names.end()) {
        // A node whose name is taken over is treated as in Removed: it stays without a path.
        Nodes[Replaced->second].Named = false;
        Names.erase(Replaced);
    }
    // Children name their parent by number, so a renamed folder's whole subtree gets its new paths
    // from this one change.
    Node& N = Nodes[Number];
    N.Parent = ToParent;
    N.Name = To;
    Names[{ToParent, To}] = Number;
}

// Walks Names down from the root without making or counting nodes; 0 when a part has no node. "/"
// skips the loop and gives the root.
uint64_t FsNodes::NodeOfPath(const std::string& Path)
{
    std::lock_guard<std::mutex> Guard(Lock);
    uint64_t At = RootNode;
    for (size_t Start = 1; Start < Path.size();) {
        size_t End = Path.find('/', Start);
        if (End == std::string::npos)
            End = Path.size();
        auto Found = Names.find({At, Path.substr(Start, End - Start)});
        if (Found == Names.end())
            return 0;
        At = Found->second;
        Start = End + 1;
    }
    return At;
}

// The kernel keeps attributes by the real monotonic clock (the system's
// interrupt time is one tests move on); a node counts as kept a second
// longer than the kernel keeps it.
std::vector<uint64_t> FsNodes::TakeKept()
{
    ULONGLONG Now = NowTicks();
    std::lock_guard<std::mutex> Guard(Lock);
    std::vector<uint64_t> Numbers;
    for (auto& [Number, N] : Nodes)
        if (N.KeptUntil > Now) {
            Numbers.push_back(Number);
            // Cleared so that the next change does not report the node again unless Given has set
            // a new time since.
            N.KeptUntil = 0;
        }
    return Numbers;
}

void FsNodes::Given(uint64_t Number, const struct stat& St, double Seconds)
{
    ULONGLONG Now = NowTicks();
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Nodes.find(Number);
    if (At == Nodes.end())
        return;
    Node& N = At->second;
    // For 1 second this adds (1 + 1) * 10000000 ticks, two seconds. With 0 an earlier time stands,
    // as the kernel may still hold that answer.
    if (Seconds > 0)
        N.KeptUntil = Now + (ULONGLONG)((Seconds + 1) * 10000000);
    if (N.PagesValid && (N.Size != St.st_size || N.Mtime.tv_sec != St.st_mtim.tv_sec ||
                         N.Mtime.tv_nsec != St.st_mtim.tv_nsec))
        N.PagesValid = false;
    N.Size = St.st_size;
    N.Mtime = St.st_mtim;
}

bool FsNodes::ContentKnown(uint64_t Number)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Nodes.find(Number);
    return At != Nodes.end() && At->second.PagesValid;
}

// Answers for the pages from before this call, then marks the node valid for those read from now
// on. So the first call gives false, and a second gives true if no change was seen between them.
bool FsNodes::MayKeepPages(uint64_t Number)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Nodes.find(Number);
    if (At == Nodes.end())
        return false;
    bool Keep = At->second.PagesValid;
    At->second.PagesValid = true;
    return Keep;
}

void FsNodes::ContentChanged(uint64_t Number)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Nodes.find(Number);
    if (At != Nodes.end())
        At->second.PagesValid = false;
}

void FsFront_AddMount(FsMount* Mount)
{
    std::lock_guard<std::mutex> Guard(MountsLock);
    Mounts.insert(Mount);
}

// Waits for a running FsFront_Changed to finish. EndSession calls it before it destroys the
// session, so no notification reaches a destroyed one.
void FsFront_RemoveMount(FsMount* Mount)
{
    std::lock_guard<std::mutex> Guard(MountsLock);
    Mounts.erase(Mount);
}

// Only attributes are ended (no offset): that takes none of the kernel's
// locks, so it may be sent from any request, whatever the kernel holds for it.
void FsFront_Changed(const std::string& Path)
{
    std::lock_guard<std::mutex> Guard(MountsLock);
    for (FsMount* Mount : Mounts) {
        if (Mount->Fuse == NULL)
            continue;
        std::vector<uint64_t> Ended;
        // An empty path stands for a change of unknown extent: every node whose attributes may
        // still be kept is ended.
        if (Path.empty()) {
            Ended = Mount->Nodes.TakeKept();
        } else {
            Ended.push_back(Mount->Nodes.NodeOfPath(Path));
            // The folder is ended too, since adding or removing an entry changes its own
            // attributes.
            Ended.push_back(Mount->Nodes.NodeOfPath(ParentOf(Path)));
            // The number may be 0 here, which no node has, so ContentChanged then does nothing.
            Mount->Nodes.ContentChanged(Ended[0]);
        }
        for (uint64_t Number : Ended)
            if (Number != 0)
                fuse_lowlevel_notify_inval_inode(Mount->Fuse, Number, -1, 0);
    }
}
