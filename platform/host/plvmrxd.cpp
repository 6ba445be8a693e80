// plvmrxd, the kernel's stand-in as a process: loads the driver module named
// by the driver service's ImagePath (else plvmrx.so beside this program),
// calls its DriverEntry with the service's registry path, serves the
// control device on <root>/plvmrxd.sock, mounts the redirector's namespace
// for each local user at <root>/mount/<uid> (or below --mount DIR) while he
// has a connection (from his first to the end of his last), and on SIGTERM,
// SIGINT or a stop request unmounts, ends the connections, calls the
// driver's unload routine and exits.
#include "fs/fsmap.h"
#include "fs/sharedfolder.h"
#include "fsfront/fsfront.h"
#include "iomgr/ctlserver.h"
#include "iomgr/iomgr.h"
#include "nt/nt.h"
#include "rdbss/rxhost.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr ULONG HostTag = 0x74734876;    // "vHst"
const WCHAR ServiceKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX";
const WCHAR RedirectorDevice[] = u"\\Device\\PLVMRX";

// The TLS library allocates from the kernel pool, as the driver's own code does.
void* PoolMalloc(size_t Size, const char*, int)
{
    auto* Block = (ULONGLONG*)ExAllocatePoolWithTag(NonPagedPool, Size + sizeof(ULONGLONG) * 2, HostTag);
    if (Block == NULL)
        return NULL;
    Block[0] = Size;
    return Block + 2;
}

void PoolFree(void* Pointer, const char*, int)
{
    if (Pointer != NULL)
        ExFreePoolWithTag((ULONGLONG*)Pointer - 2, HostTag);
}

void* PoolRealloc(void* Pointer, size_t Size, const char* File, int Line)
{
    if (Pointer == NULL)
        return PoolMalloc(Size, File, Line);
    if (Size == 0) {
        PoolFree(Pointer, File, Line);
        return NULL;
    }
    void* New = PoolMalloc(Size, File, Line);
    if (New != NULL) {
        ULONGLONG Old = ((ULONGLONG*)Pointer)[-2];
        memcpy(New, Pointer, Old < Size ? Old : Size);
        PoolFree(Pointer, File, Line);
    }
    return New;
}

std::string MountParent;
UNICODE_STRING Device;

// A logon's first connection mounts the namespace for its user, the end
// of its last one unmounts it. Logons of the system account have no user
// of their own to mount for.
VOID OnConnection(const LUID* LogonId, BOOLEAN Connected)
{
    ULONG Uid = LogonId->LowPart;
    if (PsHost_LogonIdOfUid(Uid) != ((ULONGLONG)(ULONG)LogonId->HighPart << 32 | LogonId->LowPart))
        return;
    if (!Connected) {
        FsFront_Unmount(Uid);
        return;
    }
    std::string Folder = FsFront_UserMountPoint(MountParent, Uid);
    NTSTATUS Status = FsFront_Mount(Folder, &Device, Uid);
    if (!NT_SUCCESS(Status) && Status != STATUS_OBJECT_NAME_COLLISION)
        fprintf(stderr, "plvmrxd: cannot mount the redirector on %s for user %u\n", Folder.c_str(), (unsigned)Uid);
}

void Usage(FILE* To)
{
    fprintf(To, "Usage: plvmrxd [--root DIR] [--mount DIR] [--foreground]\n"
                "Loads the redirector driver, serves its control device under the root\n"
                "(default: PLV_ROOT, else ~/.local/share/plv) and mounts its namespace.\n"
                "  --root DIR     the root folder (PLV_ROOT)\n"
                "  --mount DIR    where each user's namespace is mounted, as DIR/<uid>\n"
                "                 (default: <root>/mount)\n"
                "  --foreground   stay in the foreground instead of detaching\n"
                "  --help         this text\n");
}

[[noreturn]] void Fail(int ReadyFd, const char* Format, const char* A, const char* B = "")
{
    char Line[1024];
    snprintf(Line, sizeof Line, Format, A, B);
    fprintf(stderr, "plvmrxd: %s\n", Line);
    if (ReadyFd >= 0)
        (void)!write(ReadyFd, "F", 1);
    exit(1);
}

// The service key's ImagePath (UTF-16, REG_SZ or REG_EXPAND_SZ) as a path.
std::string DriverImage()
{
    std::string Path;
    UNICODE_STRING Key, Value;
    RtlInitUnicodeString(&Key, ServiceKey);
    RtlInitUnicodeString(&Value, u"ImagePath");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Key, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE Handle;
    if (NT_SUCCESS(ZwOpenKey(&Handle, KEY_READ, &Attributes))) {
        UCHAR Buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 2 * PATH_MAX];
        ULONG Length;
        auto* Info = (PKEY_VALUE_PARTIAL_INFORMATION)Buffer;
        if (NT_SUCCESS(ZwQueryValueKey(Handle, &Value, KeyValuePartialInformation, Buffer, sizeof Buffer, &Length)) &&
            (Info->Type == REG_SZ || Info->Type == REG_EXPAND_SZ)) {
            char Text[PATH_MAX * 3];
            ULONG Bytes = 0;
            RtlUnicodeToUTF8N(Text, sizeof Text - 1, &Bytes, (PCWCH)Info->Data, Info->DataLength);
            Path.assign(Text, Bytes);
            while (!Path.empty() && Path.back() == 0)
                Path.pop_back();
        }
        ZwClose(Handle);
    }
    if (Path.empty()) {
        char Self[PATH_MAX];
        ssize_t N = readlink("/proc/self/exe", Self, sizeof Self - 1);
        std::string Program(Self, N > 0 ? (size_t)N : 0);
        Path = Program.substr(0, Program.rfind('/') + 1) + "plvmrx.so";
    }
    return Path;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything may allocate through the TLS library.
    CRYPTO_set_mem_functions(PoolMalloc, PoolRealloc, PoolFree);

    std::string Root;
    bool Foreground = false;
    for (int i = 1; i < argc; i++) {
        std::string Arg = argv[i];
        if (Arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (Arg == "--foreground") {
            Foreground = true;
        } else if (Arg == "--root" && i + 1 < argc) {
            Root = argv[++i];
        } else if (Arg == "--mount" && i + 1 < argc) {
            MountParent = argv[++i];
        } else {
            fprintf(stderr, "plvmrxd: unknown argument %s\n", Arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (!Root.empty())
        setenv("PLV_ROOT", Root.c_str(), 1);
    Root = IoHost_ControlSocketPath();
    Root.erase(Root.rfind('/'));
    if (MountParent.empty())
        MountParent = FsFront_DefaultMountPoint();

    // Detached, the parent waits until the host serves or has failed.
    int ReadyFd = -1;
    if (!Foreground) {
        int Pipe[2];
        if (pipe(Pipe) != 0)
            Fail(-1, "cannot detach: %s", strerror(errno));
        pid_t Child = fork();
        if (Child < 0)
            Fail(-1, "cannot detach: %s", strerror(errno));
        if (Child > 0) {
            close(Pipe[1]);
            char Answer = 'F';
            ssize_t N = read(Pipe[0], &Answer, 1);
            return N == 1 && Answer == 'R' ? 0 : 1;
        }
        close(Pipe[0]);
        ReadyFd = Pipe[1];
        setsid();
    }

    if (mkdir(Root.c_str(), 0755) != 0 && errno != EEXIST)
        Fail(ReadyFd, "the root folder %s is not usable: %s", Root.c_str(), strerror(errno));
    struct stat Info;
    if (stat(Root.c_str(), &Info) != 0)
        Fail(ReadyFd, "the root folder %s is not usable: %s", Root.c_str(), strerror(errno));
    if (!S_ISDIR(Info.st_mode) || access(Root.c_str(), W_OK | X_OK) != 0)
        Fail(ReadyFd, "the root folder %s is not usable: %s", Root.c_str(), "not a writable folder");
    // The machine's drive C: and its profiles folder, and the folders the
    // users share, as an installed system has them; each local user's
    // profile and shared folders are made for him when he first connects
    // to the control device.
    plvfs::PrepareProfilesFolder();
    plvfs::PrepareSharedFolders();
    std::string LockPath = Root + "/plvmrxd.lock";
    int LockFd = open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (LockFd < 0)
        Fail(ReadyFd, "the root folder %s is not usable: %s", Root.c_str(), strerror(errno));
    if (flock(LockFd, LOCK_EX | LOCK_NB) != 0)
        Fail(ReadyFd, "another host already serves %s", Root.c_str());

    // Every thread the driver starts inherits the blocked signals; this one
    // takes them with sigwait.
    sigset_t Stop;
    sigemptyset(&Stop);
    sigaddset(&Stop, SIGTERM);
    sigaddset(&Stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &Stop, NULL);

    std::string Image = DriverImage();
    void* Module = dlopen(Image.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Module == NULL)
        Fail(ReadyFd, "cannot load the driver module %s: %s", Image.c_str(), dlerror());
    auto Entry = (PDRIVER_INITIALIZE)dlsym(Module, "DriverEntry");
    if (Entry == NULL)
        Fail(ReadyFd, "the driver module %s has no DriverEntry%s", Image.c_str());

    static DRIVER_OBJECT Driver;
    Driver.Type = 4;
    Driver.Size = (SHORT)sizeof Driver;
    RtlInitUnicodeString(&Driver.DriverName, u"\\Driver\\PLVMRX");
    Driver.DriverInit = Entry;
    UNICODE_STRING RegistryPath;
    RtlInitUnicodeString(&RegistryPath, ServiceKey);
    NTSTATUS Status = Entry(&Driver, &RegistryPath);
    if (!NT_SUCCESS(Status)) {
        char Code[16];
        snprintf(Code, sizeof Code, "0x%08X", (unsigned)Status);
        Fail(ReadyFd, "DriverEntry of %s failed with status %s", Image.c_str(), Code);
    }
    // Watched before serving, so that a client's first connection mounts.
    RtlInitUnicodeString(&Device, RedirectorDevice);
    const char* Unusable = access("/dev/fuse", R_OK | W_OK) != 0                       ? "no usable /dev/fuse"
                           : mkdir(MountParent.c_str(), 0755) != 0 && errno != EEXIST ? strerror(errno)
                                                                                      : NULL;
    if (Unusable != NULL) {
        if (Driver.DriverUnload != NULL)
            Driver.DriverUnload(&Driver);
        Fail(ReadyFd, "cannot mount the redirector below %s: %s", MountParent.c_str(), Unusable);
    }
    FsFront_ClearStaleMounts(MountParent);
    RxHost_SetConnectionWatcher(OnConnection);
    Status = IoHost_StartControlServer(IoHost_ControlSocketPath(), [] { kill(getpid(), SIGTERM); });
    if (!NT_SUCCESS(Status)) {
        int Error = errno;
        RxHost_SetConnectionWatcher(NULL);
        FsFront_UnmountAll();
        if (Driver.DriverUnload != NULL)
            Driver.DriverUnload(&Driver);
        Fail(ReadyFd, "cannot serve the control device on %s: %s", IoHost_ControlSocketPath().c_str(),
             Status == STATUS_NAME_TOO_LONG ? "the path is too long for a socket" : strerror(Error));
    }
    if (ReadyFd >= 0) {
        (void)!write(ReadyFd, "R", 1);
        close(ReadyFd);
        int Null = open("/dev/null", O_RDWR);
        if (Null >= 0) {
            dup2(Null, 0);
            dup2(Null, 1);
            dup2(Null, 2);
            close(Null);
        }
    }

    int Signal;
    while (sigwait(&Stop, &Signal) != 0) {
    }
    RxHost_SetConnectionWatcher(NULL);
    FsFront_UnmountAll();
    IoHost_StopControlServer();
    if (Driver.DriverUnload != NULL)
        Driver.DriverUnload(&Driver);
    close(LockFd);
    return 0;
}
