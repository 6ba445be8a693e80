// The TCP table (iphlpapi.h) over /proc/net/tcp and the descriptors of the
// processes the caller may read.
#include "iphlpapi.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Linux's state numbers (1 established to 11 closing) as the table's.
DWORD StateOf(unsigned Linux)
{
    static const DWORD States[] = {MIB_TCP_STATE_CLOSED,     MIB_TCP_STATE_ESTAB,      MIB_TCP_STATE_SYN_SENT,
                                   MIB_TCP_STATE_SYN_RCVD,   MIB_TCP_STATE_FIN_WAIT1,  MIB_TCP_STATE_FIN_WAIT2,
                                   MIB_TCP_STATE_TIME_WAIT,  MIB_TCP_STATE_CLOSED,     MIB_TCP_STATE_CLOSE_WAIT,
                                   MIB_TCP_STATE_LAST_ACK,   MIB_TCP_STATE_LISTEN,     MIB_TCP_STATE_CLOSING};
    return Linux < sizeof States / sizeof States[0] ? States[Linux] : MIB_TCP_STATE_CLOSED;
}

DWORD NetworkPort(unsigned Port) { return (DWORD)(((Port & 0xFF) << 8) | ((Port >> 8) & 0xFF)); }

// Each wanted socket inode to the first process (in /proc's order) that
// holds it, for the processes whose descriptor folders can be read. The walk
// ends once every wanted inode has its process: a machine's processes hold
// thousands of descriptors, each a link to read.
std::unordered_map<unsigned long, DWORD> SocketOwners(const std::unordered_set<unsigned long>& wanted)
{
    std::unordered_map<unsigned long, DWORD> Owners;
    if (wanted.empty())
        return Owners;
    DIR* Proc = opendir("/proc");
    if (Proc == nullptr)
        return Owners;
    while (Owners.size() < wanted.size()) {
        dirent* Entry = readdir(Proc);
        if (Entry == nullptr)
            break;
        char* End;
        unsigned long Pid = strtoul(Entry->d_name, &End, 10);
        if (*End != 0 || Pid == 0)
            continue;
        std::string Folder = std::string("/proc/") + Entry->d_name + "/fd";
        DIR* Fds = opendir(Folder.c_str());
        if (Fds == nullptr)
            continue;
        while (dirent* Fd = readdir(Fds)) {
            char Target[64];
            ssize_t N = readlink((Folder + "/" + Fd->d_name).c_str(), Target, sizeof Target - 1);
            if (N <= 0)
                continue;
            Target[N] = 0;
            unsigned long Inode;
            if (sscanf(Target, "socket:[%lu]", &Inode) == 1 && wanted.count(Inode) != 0)
                Owners.emplace(Inode, (DWORD)Pid);
        }
        closedir(Fds);
    }
    closedir(Proc);
    return Owners;
}

// The rows and their socket inodes (0 for a connection no socket holds).
std::vector<MIB_TCPROW_OWNER_PID> ReadRows(std::vector<unsigned long>& Inodes)
{
    std::vector<MIB_TCPROW_OWNER_PID> Rows;
    std::ifstream In("/proc/net/tcp");
    std::string Line;
    std::getline(In, Line);
    while (std::getline(In, Line)) {
        unsigned LocalAddr, LocalPort, RemoteAddr, RemotePort, State, Uid;
        unsigned long Inode;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (sscanf(Line.c_str(), " %*u: %x:%x %x:%x %x %*x:%*x %*x:%*x %*x %u %*u %lu", &LocalAddr, &LocalPort,
                   &RemoteAddr, &RemotePort, &State, &Uid, &Inode) != 7)
            continue;
        // The addresses are the words as they lie in memory: network order.
        Rows.push_back({StateOf(State), LocalAddr, NetworkPort(LocalPort), RemoteAddr, NetworkPort(RemotePort), 0});
        Inodes.push_back(Inode);
    }
    return Rows;
}

void FillOwners(std::vector<MIB_TCPROW_OWNER_PID>& Rows, const std::vector<unsigned long>& Inodes)
{
    std::unordered_set<unsigned long> Wanted;
    for (unsigned long Inode : Inodes)
        if (Inode != 0)
            Wanted.insert(Inode);
    std::unordered_map<unsigned long, DWORD> Owners = SocketOwners(Wanted);
    for (size_t i = 0; i < Rows.size(); i++) {
        auto It = Inodes[i] == 0 ? Owners.end() : Owners.find(Inodes[i]);
        if (It != Owners.end())
            Rows[i].dwOwningPid = It->second;
    }
}

}  // namespace

DWORD GetExtendedTcpTable(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf, TCP_TABLE_CLASS TableClass,
                          ULONG Reserved)
{
    (void)Reserved;
    if (pdwSize == nullptr || ulAf != AF_INET_TABLE || TableClass != TCP_TABLE_OWNER_PID_ALL)
        return ERROR_INVALID_PARAMETER;
    std::vector<unsigned long> Inodes;
    std::vector<MIB_TCPROW_OWNER_PID> Rows = ReadRows(Inodes);
    DWORD Needed = (DWORD)(offsetof(MIB_TCPTABLE_OWNER_PID, table) + Rows.size() * sizeof(MIB_TCPROW_OWNER_PID));
    // A buffer too small learns the size without the walk for the owners.
    if (pTcpTable == nullptr || *pdwSize < Needed) {
        *pdwSize = Needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    FillOwners(Rows, Inodes);
    if (bOrder)
        std::sort(Rows.begin(), Rows.end(), [](const MIB_TCPROW_OWNER_PID& A, const MIB_TCPROW_OWNER_PID& B) {
            auto Key = [](const MIB_TCPROW_OWNER_PID& R) {
                return std::make_pair(__builtin_bswap32(R.dwLocalAddr), NetworkPort(R.dwLocalPort));
            };
            return Key(A) < Key(B);
        });
    auto* Table = (MIB_TCPTABLE_OWNER_PID*)pTcpTable;
    Table->dwNumEntries = (DWORD)Rows.size();
    if (!Rows.empty())
        memcpy(Table->table, Rows.data(), Rows.size() * sizeof(MIB_TCPROW_OWNER_PID));
    *pdwSize = Needed;
    return NO_ERROR;
}
