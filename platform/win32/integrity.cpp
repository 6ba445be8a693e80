#include "integrity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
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
