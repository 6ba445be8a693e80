// Module registration into a test's root at most once per state: a run of
// plvregsvr is remembered with the registry folder it found and the one it
// left, and the same registration into a registry folder equal to the one
// found (but for the times of its keys) is answered by writing the one left.
#include "peers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file or folder of a tree, by its path below the tree's top.
struct Entry {
    std::string Path;
    bool Folder = false;
    mode_t Mode = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
    // A file's bytes (WithBytes), else its size, time and inode.
    std::string Bytes;
    bool operator==(const Entry&) const = default;
};
using Tree = std::vector<Entry>;

// The tree below Top, sorted by path (a folder before what it holds); false
// for anything but files and folders, or one that cannot be read. A missing
// top is an empty tree. Skip: a path not listed.
bool ReadTree(const std::string& Top, bool WithBytes, const std::string& Skip, Tree& Out, const std::string& Below = "")
{
    std::string Folder = Below.empty() ? Top : Top + "/" + Below;
    DIR* Dir = opendir(Folder.c_str());
    if (Dir == nullptr)
        return Below.empty() && errno == ENOENT;
    std::vector<std::string> Names;
    while (dirent* D = readdir(Dir))
        if (strcmp(D->d_name, ".") != 0 && strcmp(D->d_name, "..") != 0)
            Names.push_back(D->d_name);
    closedir(Dir);
    std::sort(Names.begin(), Names.end());
    for (const std::string& Name : Names) {
        Entry E;
        E.Path = Below.empty() ? Name : Below + "/" + Name;
        if (E.Path == Skip)
            continue;
        std::string Full = Top + "/" + E.Path;
        struct stat St;
        if (lstat(Full.c_str(), &St) != 0 || !(S_ISREG(St.st_mode) || S_ISDIR(St.st_mode)))
            return false;
        E.Folder = S_ISDIR(St.st_mode);
        E.Mode = St.st_mode & 07777;
        E.Uid = St.st_uid;
        E.Gid = St.st_gid;
        if (!E.Folder && WithBytes) {
            E.Bytes = PlvTest_ReadFile(Full);
            if ((off_t)E.Bytes.size() != St.st_size)
                return false;
        } else if (!E.Folder) {
            E.Bytes = std::to_string(St.st_size) + " " + std::to_string(St.st_mtim.tv_sec) + "." +
                      std::to_string(St.st_mtim.tv_nsec) + " " + std::to_string(St.st_ino);
        }
        std::string Path = E.Folder ? E.Path : "";
        Out.push_back(std::move(E));
        if (!Path.empty() && !ReadTree(Top, WithBytes, Skip, Out, Path))
            return false;
    }
    return true;
}

const Entry* Find(const Tree& T, const std::string& Path)
{
    for (const Entry& E : T)
        if (E.Path == Path)
            return &E;
    return nullptr;
}

bool SetOwner(int Fd, const Entry& E)
{
    struct stat St;
    if (fstat(Fd, &St) != 0)
        return false;
    if ((St.st_uid != E.Uid || St.st_gid != E.Gid) && fchown(Fd, E.Uid, E.Gid) != 0)
        return false;
    return fchmod(Fd, E.Mode) == 0;
}

// A file written whole as the registry store writes one: a new file with
// its mode and owner renamed over the old, so that a process that has the
// hive cached sees another version of the file and reads it again. A hive
// is written under its lock, which keeps the store's other writers out.
bool WriteFile(const std::string& Top, const Entry& E)
{
    std::string Path = Top + "/" + E.Path, Temp = Path + ".tmp";
    int Lock = -1;
    if (E.Path.size() > 5 && E.Path.compare(E.Path.size() - 5, 5, ".hive") == 0) {
        Lock = open((Path + ".lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        while (Lock >= 0 && flock(Lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    unlink(Temp.c_str());
    int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool Done = Fd >= 0 && SetOwner(Fd, E) && write(Fd, E.Bytes.data(), E.Bytes.size()) == (ssize_t)E.Bytes.size();
    if (Fd >= 0)
        close(Fd);
    Done = Done && rename(Temp.c_str(), Path.c_str()) == 0;
    if (!Done)
        unlink(Temp.c_str());
    if (Lock >= 0)
        close(Lock);
    return Done;
}

bool MakeFolder(const std::string& Top, const Entry& E)
{
    std::string Path = Top + "/" + E.Path;
    if (mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    int Fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool Done = Fd >= 0 && SetOwner(Fd, E);
    if (Fd >= 0)
        close(Fd);
    return Done;
}

// Makes the tree at Top, which is Before, into After.
bool Replay(const std::string& Top, const Tree& Before, const Tree& After)
{
    if (After.empty() && Before.empty())
        return true;
    if (mkdir(Top.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    // The lock files first: a hive is written under its own.
    for (int Pass = 0; Pass < 3; Pass++)
        for (const Entry& E : After) {
            bool Lock = E.Path.size() > 5 && E.Path.compare(E.Path.size() - 5, 5, ".lock") == 0;
            if (Pass != (E.Folder ? 0 : Lock ? 1 : 2))
                continue;
            const Entry* Old = Find(Before, E.Path);
            if (Old != nullptr && *Old == E)
                continue;
            if (!(E.Folder ? MakeFolder(Top, E) : WriteFile(Top, E)))
                return false;
        }
    for (auto It = Before.rbegin(); It != Before.rend(); ++It)
        if (Find(After, It->Path) == nullptr && remove((Top + "/" + It->Path).c_str()) != 0)
            return false;
    return true;
}

// Image names (looked up in the image table, whatever the root holds) and
// --user: a registration whose outcome depends on the root's registry alone.
bool Rememberable(const std::vector<std::string>& Argv)
{
    if (Argv.size() < 2)
        return false;
    for (size_t I = 1; I < Argv.size(); I++)
        if (Argv[I] != "--user" && (Argv[I].empty() || Argv[I][0] == '-' || Argv[I][0] == '/' ||
                                    Argv[I].find_first_of("\\/:") != std::string::npos))
            return false;
    return true;
}

// True when Bytes hold Text, as written or as the hex of its UTF-8 or
// UTF-16 units (the hive's value data).
bool Mentions(const std::string& Bytes, const std::string& Text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string Narrow, Wide;
    for (unsigned char C : Text) {
        Narrow += {Hex[C >> 4], Hex[C & 15]};
        Wide += {Hex[C >> 4], Hex[C & 15], '0', '0'};
    }
    return Bytes.find(Text) != std::string::npos || Bytes.find(Narrow) != std::string::npos ||
           Bytes.find(Wide) != std::string::npos;
}

struct Registration {
    std::vector<std::string> Argv;
    Tree Before, After;
    std::string Output;
};

bool IsHive(const Entry& E)
{
    return E.Path.size() > 5 && E.Path.compare(E.Path.size() - 5, 5, ".hive") == 0;
}

// A hive's lines, each with its end; a key line ("key <id> <parent> <time>
// <name>") by its id, with its time field's place.
struct HiveLine {
    std::string Text;
    std::string Id;
    size_t TimeAt = 0, TimeLength = 0;
};

std::vector<HiveLine> HiveLines(const std::string& Bytes)
{
    std::vector<HiveLine> Lines;
    for (size_t At = 0; At < Bytes.size();) {
        size_t End = Bytes.find('\n', At);
        End = End == std::string::npos ? Bytes.size() : End + 1;
        HiveLine L;
        L.Text = Bytes.substr(At, End - At);
        At = End;
        if (L.Text.compare(0, 4, "key ") == 0) {
            size_t Parent = L.Text.find(' ', 4);
            size_t Time = Parent == std::string::npos ? Parent : L.Text.find(' ', Parent + 1);
            size_t Name = Time == std::string::npos ? Time : L.Text.find(' ', Time + 1);
            if (Name != std::string::npos) {
                L.Id = L.Text.substr(4, Parent - 4);
                L.TimeAt = Time + 1;
                L.TimeLength = Name - Time - 1;
            }
        }
        Lines.push_back(std::move(L));
    }
    return Lines;
}

// The store stamps each key it writes with the clock, so a fixture that
// wrote a key before registering finds the registry of the last test equal
// but for that key's time: the registration's outcome does not depend on it.
bool EqualButKeyTimes(const Entry& A, const Entry& B)
{
    if (A.Path != B.Path || A.Folder != B.Folder || A.Mode != B.Mode || A.Uid != B.Uid || A.Gid != B.Gid)
        return false;
    if (A.Bytes == B.Bytes)
        return true;
    if (!IsHive(A))
        return false;
    std::vector<HiveLine> LinesA = HiveLines(A.Bytes), LinesB = HiveLines(B.Bytes);
    if (LinesA.size() != LinesB.size())
        return false;
    for (size_t I = 0; I < LinesA.size(); I++) {
        HiveLine& La = LinesA[I];
        HiveLine& Lb = LinesB[I];
        La.Text.erase(La.TimeAt, La.TimeLength);
        Lb.Text.erase(Lb.TimeAt, Lb.TimeLength);
        if (La.Text != Lb.Text)
            return false;
    }
    return true;
}

bool EqualButKeyTimes(const Tree& A, const Tree& B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                              [](const Entry& X, const Entry& Y) { return EqualButKeyTimes(X, Y); });
}

// What the remembered run left, for a registry Now equal to the one it found
// but for key times: a key the run left as it found it keeps its time in Now.
Tree Restamped(const Registration& R, const Tree& Now)
{
    Tree Out = R.After;
    for (Entry& E : Out) {
        const Entry* Old = Find(R.Before, E.Path);
        const Entry* Current = Find(Now, E.Path);
        if (!IsHive(E) || Old == nullptr || Current == nullptr || Old->Bytes == Current->Bytes)
            continue;
        std::map<std::string, std::string> Found, Kept;
        for (HiveLine& L : HiveLines(Old->Bytes))
            if (!L.Id.empty())
                Found[L.Id] = L.Text;
        for (HiveLine& L : HiveLines(Current->Bytes))
            if (!L.Id.empty())
                Kept[L.Id] = L.Text;
        std::string Bytes;
        for (HiveLine& L : HiveLines(E.Bytes)) {
            auto Was = Found.find(L.Id);
            auto Is = Kept.find(L.Id);
            bool Untouched = !L.Id.empty() && Was != Found.end() && Was->second == L.Text && Is != Kept.end();
            Bytes += Untouched ? Is->second : L.Text;
        }
        E.Bytes = std::move(Bytes);
    }
    return Out;
}

std::mutex MemoryLock;
std::vector<Registration> Memory;
int Runs = 0;

}  // namespace

std::string PlvTest_RegisterModules(const std::vector<std::string>& Argv, int* Status)
{
    const char* RootVariable = getenv("PLV_ROOT");
    std::string Root = RootVariable != nullptr ? RootVariable : "";
    std::string Registry = Root + "/registry";
    std::lock_guard<std::mutex> Guard(MemoryLock);
    Tree Before, Outside;
    bool Remember = !Root.empty() && Rememberable(Argv) && ReadTree(Registry, true, "", Before);
    if (Remember)
        for (const Registration& R : Memory)
            if (R.Argv == Argv && EqualButKeyTimes(R.Before, Before)) {
                if (Replay(Registry, Before, Restamped(R, Before))) {
                    *Status = 0;
                    return R.Output;
                }
                *Status = -1;
                return "the remembered registration could not be written to " + Registry + ": " + strerror(errno) + "\n";
            }
    Remember = Remember && ReadTree(Root, false, "registry", Outside);
    Runs++;
    std::string Output = PlvTest_RunProgram(Argv, Status, {}, -1, -1, true);
    // Remembered only when the run wrote nothing but the registry, and
    // nothing there that names this root.
    Tree After, OutsideAfter;
    Remember = Remember && *Status == 0 && ReadTree(Registry, true, "", After) &&
               ReadTree(Root, false, "registry", OutsideAfter) && OutsideAfter == Outside;
    for (const Entry& E : After)
        Remember = Remember && !Mentions(E.Bytes, Root);
    if (Remember)
        Memory.push_back(Registration{Argv, std::move(Before), std::move(After), Output});
    return Output;
}

int PlvTest_RegistrationRuns()
{
    std::lock_guard<std::mutex> Guard(MemoryLock);
    return Runs;
}
