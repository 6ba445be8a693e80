// The FUSE session: mounting (after clearing a stale mount of ours), the
// multi-threaded loop on a thread of its own, and unmounting.
#define FUSE_USE_VERSION 314
#include "fsfrontpriv.h"

#include "fs/fsmap.h"

#include <fuse3/fuse.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Our mounts' type in the mount table, so a stale one is known as ours.
constexpr const char* MountType = "fuse.plvmrx";
constexpr const char* MountOptions = "allow_other,max_read=1048576,fsname=plvmrx,subtype=plvmrx";

fuse* Session;
std::string Mounted;
std::thread Loop;
std::u16string Device;
UNICODE_STRING DeviceString;

// True when the mount table has a mount of ours on Folder. Fields of
// /proc/self/mountinfo: id, parent, dev, root, mount point, options, then
// optional fields up to "-", then the type.
bool MountedByUs(const std::string& Folder)
{
    std::ifstream Table("/proc/self/mountinfo");
    std::string Line;
    while (std::getline(Table, Line)) {
        std::istringstream Fields(Line);
        std::string Id, Parent, Dev, Root, Point, Field;
        Fields >> Id >> Parent >> Dev >> Root >> Point;
        while (Fields >> Field && Field != "-") {
        }
        std::string Type;
        Fields >> Type;
        if (Point == Folder && Type == MountType)
            return true;
    }
    return false;
}

// A host that died leaves its mount behind, answering ENOTCONN.
void ClearStaleMount(const std::string& Folder)
{
    if (!MountedByUs(Folder) || umount2(Folder.c_str(), MNT_DETACH) == 0)
        return;
    const char* Argv[] = {"fusermount3", "-uz", Folder.c_str(), NULL};
    pid_t Child;
    if (posix_spawnp(&Child, Argv[0], NULL, NULL, (char* const*)Argv, environ) == 0)
        waitpid(Child, NULL, 0);
}

// The kernel reads ahead at most its device default (128 KiB) whatever
// the session asks, so reads would never reach 1 MiB; root may raise it.
// Without root the mount works with smaller reads.
void RaiseReadAhead(const std::string& Folder)
{
    struct stat Info;
    if (geteuid() != 0 || stat(Folder.c_str(), &Info) != 0)
        return;
    std::ofstream Setting("/sys/class/bdi/" + std::to_string(major(Info.st_dev)) + ":" +
                          std::to_string(minor(Info.st_dev)) + "/read_ahead_kb");
    Setting << 1024 << std::endl;
}

// The mount point as the mount table spells it: absolute, no trailing slash.
std::string Canonical(const std::string& Folder)
{
    char Resolved[PATH_MAX];
    return realpath(Folder.c_str(), Resolved) != NULL ? std::string(Resolved) : Folder;
}

}  // namespace

PCUNICODE_STRING FsFront_DeviceName() { return &DeviceString; }

std::string FsFront_DefaultMountPoint() { return plvfs::RootFolder() + "/mount"; }

NTSTATUS FsFront_Mount(const std::string& MountPoint, PCUNICODE_STRING DeviceName)
{
    if (Session != NULL)
        return STATUS_OBJECT_NAME_COLLISION;
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return STATUS_DEVICE_DOES_NOT_EXIST;
    // A stale mount makes even stat fail, so it goes before the folder is made.
    std::string Folder = MountPoint;
    while (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    ClearStaleMount(Folder);
    if (mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST)
        return STATUS_UNSUCCESSFUL;
    Folder = Canonical(Folder);
    ClearStaleMount(Folder);

    Device.assign(DeviceName->Buffer, DeviceName->Length / sizeof(WCHAR));
    DeviceString = UNICODE_STRING{DeviceName->Length, DeviceName->Length, Device.data()};
    const char* Argv[] = {"plvmrxd", "-o", MountOptions, NULL};
    fuse_args Args = FUSE_ARGS_INIT(3, (char**)Argv);
    Session = fuse_new(&Args, FsFront_Operations(), sizeof(fuse_operations), NULL);
    fuse_opt_free_args(&Args);
    if (Session == NULL)
        return STATUS_UNSUCCESSFUL;
    if (fuse_mount(Session, Folder.c_str()) != 0) {
        fuse_destroy(Session);
        Session = NULL;
        return STATUS_UNSUCCESSFUL;
    }
    fuse* S = Session;
    Loop = std::thread([S] {
        fuse_loop_config* Config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(Config, 0);
        fuse_loop_cfg_set_idle_threads(Config, 4);
        fuse_loop_cfg_set_max_threads(Config, 16);
        fuse_loop_mt(S, Config);
        fuse_loop_cfg_destroy(Config);
    });
    RaiseReadAhead(Folder);
    Mounted = Folder;
    return STATUS_SUCCESS;
}

void FsFront_Unmount()
{
    if (Session == NULL)
        return;
    // The unmount ends the kernel's connection, which wakes the loop's
    // readers; the exit flag keeps them from waiting again. A file still
    // open in the mount would keep a detached mount's connection alive and
    // the loop waiting: a forced unmount (root only) ends the connection
    // first, whatever is open, after which libfuse would leave the mount
    // in place: the detach is ours then.
    fuse_exit(Session);
    if (geteuid() == 0) {
        umount2(Mounted.c_str(), MNT_FORCE);
        umount2(Mounted.c_str(), MNT_DETACH);
    }
    fuse_unmount(Session);
    Loop.join();
    FsFront_CloseAll();
    fuse_destroy(Session);
    Session = NULL;
    Mounted.clear();
    Device.clear();
    DeviceString = UNICODE_STRING{};
}
