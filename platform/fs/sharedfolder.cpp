// The users' shared folders under the root (sharedfolder.h).
#include "sharedfolder.h"

#include "fsmap.h"

#include "nt/ntstatus.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plvfs {

namespace {

struct SharedParent {
    const char* Name;
    mode_t Mode;
};
// A nested folder follows its parent.
constexpr SharedParent Parents[] = {
    {"win", 0755},   {"cred", 0755},           {"objects", 0755},       {"objects/Global", 01777},
    {"crypt", 0755}, {"shell", 01777},         {"shell/listeners", 01777}, {"shell/notices", 01777},
    {"log", 0755},   {"inet", 0755},           {"eventlog", 0755},
};

const char* AreaName(UserArea Area)
{
    switch (Area) {
    case UserArea::Windows:
        return "win";
    case UserArea::Credentials:
        return "cred";
    case UserArea::Objects:
        return "objects";
    case UserArea::Crypt:
        return "crypt";
    case UserArea::Internet:
        return "inet";
    }
    return "";
}

Status Refuse(const std::string& Path, const std::string& Reason)
{
    fprintf(stderr, "plv: %s %s: not used\n", Path.c_str(), Reason.c_str());
    return STATUS_ACCESS_DENIED;
}

std::string OwnerText(uid_t Uid) { return "belongs to user " + std::to_string(Uid); }

// The root folder and those above it, when missing. A root that is there
// has every folder above it: one call, not one per level.
void MakeRoot()
{
    std::string Root = RootFolder();
    if (mkdir(Root.c_str(), 0755) == 0 || errno != ENOENT)
        return;
    // For /a/b/c this makes /a and /a/b, and the call after the loop makes the last level.
    // Starting at 1 skips the leading slash, which would give an empty name. Results are ignored:
    // folders that exist fail here harmlessly, and the caller's own mkdir and open tell whether it
    // worked.
    for (size_t Slash = Root.find('/', 1); Slash != std::string::npos; Slash = Root.find('/', Slash + 1))
        mkdir(Root.substr(0, Slash).c_str(), 0755);
    mkdir(Root.c_str(), 0755);
}

// One shared parent, made when missing: a real folder of root or the
// caller, with its mode where the caller owns it (root closes an older,
// more open layout), else one nobody else may write unless it is sticky.
// A parent that is there costs its open alone, as every named object's
// open comes here; the root is made only when a parent cannot be.
Status CheckParent(const SharedParent& Parent, uid_t& Owner)
{
    std::string Path = RootFolder() + "/" + Parent.Name;
    const int Flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool Made = false;
    int Fd = open(Path.c_str(), Flags);
    if (Fd < 0 && errno == ENOENT) {
        Made = mkdir(Path.c_str(), Parent.Mode) == 0;
        if (!Made && errno == ENOENT) {
            MakeRoot();
            Made = mkdir(Path.c_str(), Parent.Mode) == 0;
        }
        // Opened again even when mkdir failed, since another process may have made the folder in
        // between; it then goes through the same checks as one that was there.
        Fd = open(Path.c_str(), Flags);
    }
    if (Fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? Refuse(Path, "is no folder") : StatusOfErrno(errno);
    struct stat St;
    Status S = fstat(Fd, &St) != 0 ? StatusOfErrno(errno) : STATUS_SUCCESS;
    // The tests run on the descriptor, so the folder checked is the one whose mode is changed. For
    // an ordinary caller and a folder of root, 0775 leaves 020 under the mask 022 and is refused,
    // while 01777 passes by its sticky bit.
    if (S == STATUS_SUCCESS && St.st_uid != 0 && St.st_uid != geteuid())
        S = Refuse(Path, OwnerText(St.st_uid));
    else if (S == STATUS_SUCCESS && (St.st_mode & 07777) != Parent.Mode && (Made || St.st_uid == geteuid()))
        S = fchmod(Fd, Parent.Mode) == 0 ? STATUS_SUCCESS : StatusOfErrno(errno);
    else if (S == STATUS_SUCCESS && (St.st_mode & 022) != 0 && (St.st_mode & S_ISVTX) == 0)
        S = Refuse(Path, "may be written by other users");
    Owner = St.st_uid;
    close(Fd);
    return S;
}

// The parent of that name and those it lies in.
Status CheckShared(const std::string& Name, uid_t& Owner)
{
    bool Known = false;
    for (const SharedParent& Parent : Parents) {
        std::string Own = Parent.Name;
        // The slash keeps a name such as "shellx" from counting as lying in "shell". For
        // "shell/listeners" the table order checks "shell" first and then the folder itself, so
        // Owner ends as that of the last one checked. An unlisted "win/x" has "win" checked and,
        // when that passes, still gives STATUS_INVALID_PARAMETER.
        if (Name != Own && Name.compare(0, Own.size() + 1, Own + "/") != 0)
            continue;
        Status S = CheckParent(Parent, Owner);
        if (S != STATUS_SUCCESS)
            return S;
        Known = Known || Name == Own;
    }
    return Known ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// A store of the older layout, the file <root>/cred/<uid>, becomes the file
// "store" in the user's folder of that name.
void MoveOldStore(const std::string& Parent, const std::string& Path, uid_t Uid)
{
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_uid != Uid || St.st_nlink != 1)
        return;
    // The file has the very name the folder needs, so it steps aside first: for user 1000,
    // cred/1000 becomes cred/.1000.store and then cred/1000/store. Once a folder stands there, the
    // S_ISREG test above makes later calls do nothing.
    std::string Moving = Parent + "/." + std::to_string(Uid) + ".store";
    if (rename(Path.c_str(), Moving.c_str()) != 0)
        return;
    if (mkdir(Path.c_str(), 0700) == 0 && (geteuid() != 0 || chown(Path.c_str(), Uid, (gid_t)-1) == 0))
        rename(Moving.c_str(), (Path + "/store").c_str());
}

}  // namespace

Status StatusOfErrno(int Error)
{
    switch (Error) {
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENOTDIR:
    case EROFS:
        return STATUS_ACCESS_DENIED;
    case ENOMEM:
        return STATUS_NO_MEMORY;
    case ENOSPC:
        return STATUS_DISK_FULL;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

Status PrepareSharedFolders()
{
    if (geteuid() != 0)
        return STATUS_SUCCESS;
    Status First = STATUS_SUCCESS;
    for (const SharedParent& Parent : Parents) {
        uid_t Owner;
        Status S = CheckShared(Parent.Name, Owner);
        if (First == STATUS_SUCCESS)
            First = S;
    }
    return First;
}

Status PrepareUserFolders(uint32_t Uid)
{
    if (geteuid() != 0)
        return STATUS_SUCCESS;
    // UserFolder checks its area's parent itself; this call brings in the parents without user
    // folders, such as shell and log.
    Status First = PrepareSharedFolders();
    for (UserArea Area :
         {UserArea::Windows, UserArea::Credentials, UserArea::Objects, UserArea::Crypt, UserArea::Internet}) {
        std::string Path;
        Status S = UserFolder(Area, Uid, Path);
        if (First == STATUS_SUCCESS)
            First = S;
    }
    return First;
}

Status SharedFolder(const std::string& Name, std::string& Path)
{
    uid_t Owner;
    Path = RootFolder() + "/" + Name;
    return CheckShared(Name, Owner);
}

int AppendToSharedFile(const std::string& Path, unsigned Mode, bool Read)
{
    const int Access = (Read ? O_RDWR : O_WRONLY) | O_APPEND;
    for (;;) {
        // O_NONBLOCK keeps the open from waiting for a reader when a FIFO lies at the name; such
        // an open fails or is turned down by the S_ISREG test.
        int Fd = open(Path.c_str(), Access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0 && errno == ENOENT) {
            // O_EXCL makes sure that the file whose mode is set below is one made here. EEXIST
            // means that another process made it since the first open, so the loop starts over and
            // opens that one.
            Fd = open(Path.c_str(), Access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
            if (Fd < 0 && errno == EEXIST)
                continue;
            if (Fd >= 0 && fchmod(Fd, Mode) != 0) {
                close(Fd);
                return -1;
            }
        }
        struct stat St;
        if (Fd < 0 && errno == ELOOP) {
            Refuse(Path, "is a link");
        } else if (Fd >= 0 && (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_nlink != 1)) {
            Refuse(Path, "is no plain file of one link");
            close(Fd);
            Fd = -1;
        }
        return Fd;
    }
}

Status UserFolder(UserArea Area, uint32_t Uid, std::string& Path, bool Make)
{
    uid_t ParentOwner = 0;
    std::string Parent = RootFolder() + "/" + AreaName(Area);
    Path = Parent + "/" + std::to_string(Uid);
    Status S = CheckShared(AreaName(Area), ParentOwner);
    if (S != STATUS_SUCCESS)
        return S;
    uid_t Self = geteuid();
    // An ordinary user makes his folder just where the parent is his own: user 1000 under a parent
    // of root gets the "is missing" refusal below.
    bool MayMake = Make && (Self == 0 || (Self == Uid && ParentOwner == Uid));
    if (MayMake && Area == UserArea::Credentials)
        MoveOldStore(Parent, Path, Uid);
    if (MayMake)
        mkdir(Path.c_str(), 0700);
    int Fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return Refuse(Path, "is no folder");
        if (errno == ENOENT && Make)
            return Refuse(Path, "is missing (root makes it for the user)");
        return StatusOfErrno(errno);
    }
    struct stat St;
    bool Mine = Self == 0 || Self == Uid;
    if (fstat(Fd, &St) != 0) {
        // This case must come before the owner test, which would refuse a folder of root that is
        // still to be handed over. With Make off root changes nothing and such a folder is
        // refused.
        S = StatusOfErrno(errno);
    } else if (St.st_uid == 0 && Uid != 0 && Self == 0 && Make) {
        // Made by root for the user, or found so: given to him.
        if (fchown(Fd, Uid, (gid_t)-1) != 0 || fchmod(Fd, 0700) != 0)
            S = StatusOfErrno(errno);
    } else if (St.st_uid != Uid) {
        S = Refuse(Path, OwnerText(St.st_uid) + ", not to user " + std::to_string(Uid));
    } else if ((St.st_mode & 077) != 0 && Mine && Make) {
        // A folder of 0755 is closed to 0700 here; without Make it is left as it is and passes, as
        // 0755 has no write bit for others, while 0775 is refused by the next test.
        S = fchmod(Fd, 0700) == 0 ? STATUS_SUCCESS : StatusOfErrno(errno);
    } else if ((St.st_mode & 022) != 0) {
        S = Refuse(Path, "may be written by other users");
    }
    close(Fd);
    return S;
}

}  // namespace plvfs
