// Identities of processes (securityint.h): a process's level is read from
// the environment it was started with (/proc/<pid>/environ), which the
// process itself cannot change afterwards, so a receiver judges a sender
// by what the sender's starter gave it rather than by what it claims.
#include "securityint.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr const char* AdministratorsGroup = "plvadmins";

// The environment block a process started with; false when unreadable.
bool StartEnvironment(uint32_t Pid, std::string& Block)
{
    std::string Path = "/proc/" + std::to_string(Pid) + "/environ";
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    char Buffer[4096];
    ssize_t N;
    bool Read = true;
    while ((N = read(Fd, Buffer, sizeof Buffer)) != 0) {
        if (N < 0) {
            Read = false;
            break;
        }
        Block.append(Buffer, (size_t)N);
    }
    close(Fd);
    return Read;
}

bool StartedLow(const std::string& Block)
{
    std::string Wanted = std::string(SecurityIntegrityVariable) + "=" + SecurityLowValue;
    for (size_t At = 0; At < Block.size();) {
        size_t End = Block.find('\0', At);
        if (End == std::string::npos)
            End = Block.size();
        if (Block.compare(At, End - At, Wanted) == 0)
            return true;
        At = End + 1;
    }
    return false;
}

DWORD LevelOf(uint32_t Uid, bool Low)
{
    if (Low)
        return SECURITY_MANDATORY_LOW_RID;
    return Uid == 0 ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
}
}

DWORD Security_OwnIntegrity()
{
    // Read once: what the process was started with. A process that cannot
    // read its own start block (one that changed its user since) has its
    // environment, which it had from the same start.
    static const bool Low = [] {
        std::string Block;
        if (StartEnvironment((uint32_t)getpid(), Block))
            return StartedLow(Block);
        const char* Value = getenv(SecurityIntegrityVariable);
        return Value != nullptr && strcmp(Value, SecurityLowValue) == 0;
    }();
    return LevelOf((uint32_t)geteuid(), Low);
}

bool Security_IntegrityOf(uint32_t Pid, uint32_t Uid, DWORD& Level)
{
    if (Pid == (uint32_t)getpid()) {
        Level = Security_OwnIntegrity();
        return true;
    }
    std::string Block;
    if (!StartEnvironment(Pid, Block)) {
        if (Uid != 0 || access(("/proc/" + std::to_string(Pid)).c_str(), F_OK) != 0)
            return false;
        Level = SECURITY_MANDATORY_HIGH_RID;
        return true;
    }
    Level = LevelOf(Uid, StartedLow(Block));
    return true;
}

bool Security_IsAdministrator(uint32_t Uid)
{
    if (Uid == 0)
        return true;
    group Group;
    group* Found = nullptr;
    std::vector<char> Scratch(16384);
    if (getgrnam_r(AdministratorsGroup, &Group, Scratch.data(), Scratch.size(), &Found) != 0 || Found == nullptr)
        return false;
    gid_t Admins = Found->gr_gid;
    passwd Entry;
    passwd* User = nullptr;
    std::vector<char> UserScratch(4096);
    if (getpwuid_r((uid_t)Uid, &Entry, UserScratch.data(), UserScratch.size(), &User) != 0 || User == nullptr)
        return false;
    int Count = 64;
    std::vector<gid_t> Groups((size_t)Count);
    if (getgrouplist(User->pw_name, User->pw_gid, Groups.data(), &Count) < 0) {
        Groups.resize((size_t)Count);
        if (getgrouplist(User->pw_name, User->pw_gid, Groups.data(), &Count) < 0)
            return false;
    }
    for (int I = 0; I < Count; I++)
        if (Groups[(size_t)I] == Admins)
            return true;
    return false;
}

bool Security_IsElevated() { return geteuid() == 0 && Security_OwnIntegrity() > SECURITY_MANDATORY_LOW_RID; }
