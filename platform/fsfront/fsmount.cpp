// The FUSE sessions, one per user: mounting (after clearing a stale mount
// of ours), the multi-threaded loop on a thread of its own, and unmounting.
// Locking: one lock over the set of sessions, which no request takes, so
// that sessions are mounted and ended under it. A session that ends at its
// user's last disconnection, which the driver is still serving, is
// detached at once and ended on a thread of its own, so that the
// disconnection does not wait for the requests of his mount.
#define FUSE_USE_VERSION 314
#include "fsfrontpriv.h"

#include "fs/fsmap.h"

#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Our mounts' type in the mount table, so a stale one is known as ours.
constexpr const char* MountType = "fuse.plvmrx";
constexpr const char* MountOptions = "allow_other,max_read=1048576,fsname=plvmrx,subtype=plvmrx";
constexpr const char* MountSource = "plvmrx";
constexpr unsigned MaxRead = 1048576;

// One user's mount. The private data of its FUSE requests.
struct Session : FsMount {
    std::thread Loop;
    std::string Folder;
};

std::mutex SessionsLock;
std::map<ULONG, std::unique_ptr<Session>> Sessions;
// The threads that end sessions, each with its flag set once it has ended.
struct Ender {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Ended;
};
std::vector<Ender> Enders;
std::u16string Device;
UNICODE_STRING DeviceString;

// Our mounts in the mount table: mount point and device (major:minor).
// Fields of /proc/self/mountinfo: id, parent, major:minor, root, mount
// point, options, then optional fields up to "-", then the type.
std::vector<std::pair<std::string, std::string>> OurMounts()
{
    std::vector<std::pair<std::string, std::string>> Found;
    std::ifstream Table("/proc/self/mountinfo");
    std::string Line;
    while (std::getline(Table, Line)) {
        std::istringstream Fields(Line);
        std::string Id, Parent, Numbers, Root, Point, Field;
        Fields >> Id >> Parent >> Numbers >> Root >> Point;
        while (Fields >> Field && Field != "-") {
        }
        std::string Type;
        Fields >> Type;
        if (Type == MountType)
            Found.emplace_back(Point, Numbers);
    }
    return Found;
}

// The device of our mount on Folder; false when there is none.
bool FindOurMount(const std::string& Folder, std::string* Dev)
{
    for (const auto& [Point, Numbers] : OurMounts())
        if (Point == Folder) {
            *Dev = Numbers;
            return true;
        }
    return false;
}

// A host that died leaves its mount behind, answering ENOTCONN.
void ClearStaleMount(const std::string& Folder)
{
    std::string Dev;
    if (!FindOurMount(Folder, &Dev) || umount2(Folder.c_str(), MNT_DETACH) == 0)
        return;
    const char* Argv[] = {"fusermount3", "-uz", Folder.c_str(), NULL};
    pid_t Child;
    if (posix_spawnp(&Child, Argv[0], NULL, NULL, (char* const*)Argv, environ) == 0)
        waitpid(Child, NULL, 0);
}

// The kernel reads ahead at most its device default (128 KiB) whatever
// the session asks, so reads would never reach 1 MiB; root may raise it.
// Without root the mount works with smaller reads. The mount's device
// comes from the mount table: a stat of the mount would be its user's.
void RaiseReadAhead(const std::string& Folder)
{
    std::string Dev;
    if (geteuid() != 0 || !FindOurMount(Folder, &Dev))
        return;
    std::ofstream Setting("/sys/class/bdi/" + Dev + "/read_ahead_kb");
    Setting << 1024 << std::endl;
}

// The mount point as the mount table spells it: absolute, no trailing slash.
std::string Canonical(const std::string& Folder)
{
    char Resolved[PATH_MAX];
    return realpath(Folder.c_str(), Resolved) != NULL ? std::string(Resolved) : Folder;
}

// The kernel lets only the mount's user reach it: a process whose user
// and group ids are all his and his group's. Then what the kernel keeps of
// the mount's names and attributes is answered to him alone; a mount that
// let others in would show them what he looked up a moment before. Only
// root can mount so (libfuse mounts for its own ids): his mount is made
// here and handed to the session as its device. -1 when that cannot be.
int MountForUser(const std::string& Folder, ULONG Uid)
{
    if (geteuid() != 0)
        return -1;
    gid_t Gid = (gid_t)Uid;
    passwd Entry, *Found = NULL;
    char Text[4096];
    if (getpwuid_r((uid_t)Uid, &Entry, Text, sizeof Text, &Found) == 0 && Found != NULL)
        Gid = Found->pw_gid;
    int Fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        return -1;
    std::string Options = "fd=" + std::to_string(Fd) + ",rootmode=40000,user_id=" + std::to_string(Uid) +
                          ",group_id=" + std::to_string(Gid) + ",max_read=" + std::to_string(MaxRead);
    if (mount(MountSource, Folder.c_str(), MountType, MS_NOSUID | MS_NODEV, Options.c_str()) != 0) {
        close(Fd);
        return -1;
    }
    return Fd;
}

// Takes a session's mount away. The unmount ends the kernel's connection,
// which wakes the loop's readers; the exit flag keeps them from waiting
// again. A file still open in the mount would keep a detached mount's
// connection alive and the loop waiting: a forced unmount (root only) ends
// the connection first, whatever is open, after which libfuse would leave
// the mount in place: the detach is ours then, and the folder is free for
// the user's next mount at once.
void Detach(Session* S)
{
    fuse_session_exit(S->Fuse);
    if (geteuid() == 0) {
        umount2(S->Folder.c_str(), MNT_FORCE);
        umount2(S->Folder.c_str(), MNT_DETACH);
    }
}

// Ends a detached session: its requests, the opens it left, the session.
void EndSession(Session* S)
{
    fuse_session_unmount(S->Fuse);
    S->Loop.join();
    FsFront_CloseAll(S);
    FsFront_RemoveMount(S);
    fuse_session_destroy(S->Fuse);
    S->Fuse = NULL;
}

// Joins the threads that have ended their sessions (all of them with
// Wait). The caller holds SessionsLock; the threads do not take it.
void JoinEnders(bool Wait)
{
    for (auto At = Enders.begin(); At != Enders.end();)
        if (Wait || At->Ended->load()) {
            At->Thread.join();
            At = Enders.erase(At);
        } else {
            At++;
        }
}

}  // namespace

PCUNICODE_STRING FsFront_DeviceName() { return &DeviceString; }

std::string FsFront_DefaultMountPoint() { return plvfs::RootFolder() + "/mount"; }

std::string FsFront_UserMountPoint(const std::string& Parent, ULONG Uid) { return Parent + "/" + std::to_string(Uid); }

NTSTATUS FsFront_Mount(const std::string& MountPoint, PCUNICODE_STRING DeviceName, ULONG Uid)
{
    std::lock_guard<std::mutex> Guard(SessionsLock);
    if (Sessions.count(Uid) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return STATUS_DEVICE_DOES_NOT_EXIST;
    JoinEnders(false);
    // A stale mount makes even stat fail, so it goes before the folder is made.
    std::string Folder = MountPoint;
    while (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    ClearStaleMount(Folder);
    std::string Parent = Folder.substr(0, Folder.rfind('/'));
    if (!Parent.empty() && mkdir(Parent.c_str(), 0755) != 0 && errno != EEXIST)
        return STATUS_UNSUCCESSFUL;
    if (mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST)
        return STATUS_UNSUCCESSFUL;
    Folder = Canonical(Folder);
    ClearStaleMount(Folder);

    // Requests of ending sessions may still read the name: it is set once.
    if (Device.empty()) {
        Device.assign(DeviceName->Buffer, DeviceName->Length / sizeof(WCHAR));
        DeviceString = UNICODE_STRING{DeviceName->Length, DeviceName->Length, Device.data()};
    }
    auto S = std::make_unique<Session>();
    S->Uid = Uid;
    S->Folder = Folder;
    const char* Argv[] = {"plvmrxd", "-o", MountOptions, NULL};
    fuse_args Args = FUSE_ARGS_INIT(3, (char**)Argv);
    S->Fuse = fuse_session_new(&Args, FsFront_Operations(), sizeof(fuse_lowlevel_ops), static_cast<FsMount*>(S.get()));
    fuse_opt_free_args(&Args);
    if (S->Fuse == NULL)
        return STATUS_UNSUCCESSFUL;
    int Fd = MountForUser(Folder, Uid);
    S->OwnerOnly = Fd >= 0;
    std::string Source = Fd >= 0 ? "/dev/fd/" + std::to_string(Fd) : Folder;
    if (fuse_session_mount(S->Fuse, Source.c_str()) != 0) {
        if (Fd >= 0) {
            umount2(Folder.c_str(), MNT_DETACH);
            close(Fd);
        }
        fuse_session_destroy(S->Fuse);
        return STATUS_UNSUCCESSFUL;
    }
    fuse_session* F = S->Fuse;
    S->Loop = std::thread([F] {
        fuse_loop_config* Config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(Config, 0);
        fuse_loop_cfg_set_idle_threads(Config, 4);
        fuse_loop_cfg_set_max_threads(Config, 16);
        fuse_session_loop_mt(F, Config);
        fuse_loop_cfg_destroy(Config);
    });
    FsFront_AddMount(S.get());
    RaiseReadAhead(Folder);
    Sessions[Uid] = std::move(S);
    return STATUS_SUCCESS;
}

void FsFront_Unmount(ULONG Uid)
{
    std::lock_guard<std::mutex> Guard(SessionsLock);
    auto At = Sessions.find(Uid);
    if (At == Sessions.end())
        return;
    Session* S = At->second.release();
    Sessions.erase(At);
    Detach(S);
    auto Ended = std::make_shared<std::atomic<bool>>(false);
    Enders.push_back({std::thread([S, Ended] {
                          EndSession(S);
                          delete S;
                          Ended->store(true);
                      }),
                      Ended});
}

void FsFront_UnmountAll()
{
    std::lock_guard<std::mutex> Guard(SessionsLock);
    for (auto& [Uid, S] : Sessions) {
        Detach(S.get());
        EndSession(S.get());
    }
    Sessions.clear();
    JoinEnders(true);
    Device.clear();
    DeviceString = UNICODE_STRING{};
}

void FsFront_ClearStaleMounts(const std::string& Parent)
{
    std::lock_guard<std::mutex> Guard(SessionsLock);
    std::string Below = Canonical(Parent) + "/";
    for (const auto& [Point, Numbers] : OurMounts()) {
        bool Live = false;
        for (const auto& [Uid, S] : Sessions)
            Live = Live || S->Folder == Point;
        if (!Live && Point.compare(0, Below.size(), Below) == 0)
            ClearStaleMount(Point);
    }
}
