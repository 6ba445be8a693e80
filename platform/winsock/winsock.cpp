// Winsock start-up and the blocking host lookup (winsock.h).
#include "winsock.h"

#include "resolve.h"

#include "fs/fsmap.h"
#include "nt/nttest.h"

#include <atomic>
#include <cstring>

namespace {
// Start-ups not yet matched by a cleanup, counted for the whole process; lookups are refused while
// it is zero.
std::atomic<int> Started{0};
thread_local int LastError = 0;

// Storage behind the hostent that gethostbyname returns: Entry points into the other members, so
// they must stay unchanged while a caller still uses the result.
struct HostRecord {
    std::string Name;
    std::vector<uint32_t> Addresses;
    std::vector<char*> List;
    char* NoAliases[1] = {nullptr};
    hostent Entry{};
};
thread_local HostRecord Host;

void ResetWinsock() { Started = 0; }
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetWinsock), true);
}

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    if (lpWSAData == nullptr)
        return WSAEFAULT;
    // The major version is the low byte: a request of 0x0002 reads as 2.0 and is granted as 1.1.
    BYTE Major = (BYTE)wVersionRequested, Minor = (BYTE)(wVersionRequested >> 8);
    memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wHighVersion = MAKEWORD(1, 1);
    if (Major < 1 || (Major == 1 && Minor < 1))
        return WSAVERNOTSUPPORTED;
    lpWSAData->wVersion = MAKEWORD(1, 1);
    lpWSAData->iMaxSockets = 32767;
    strcpy(lpWSAData->szDescription, "WinSock 1.1");
    strcpy(lpWSAData->szSystemStatus, "Running");
    Started++;
    return 0;
}

int WSACleanup()
{
    int Count = Started.load();
    // A failed exchange reloads Count, so of two threads cleaning up with one start-up left, one
    // takes it from 1 to 0 and the other sees 0 and fails.
    while (Count > 0 && !Started.compare_exchange_weak(Count, Count - 1)) {
    }
    if (Count <= 0) {
        LastError = WSANOTINITIALISED;
        return -1;
    }
    return 0;
}

int WSAGetLastError() { return LastError; }
void WSASetLastError(int iError) { LastError = iError; }

hostent* gethostbyname(const char* name)
{
    if (Started.load() <= 0) {
        LastError = WSANOTINITIALISED;
        return nullptr;
    }
    if (name == nullptr) {
        LastError = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    HostRecord& R = Host;
    int Error = WinsockResolve_Ipv4(plvfs::RootFolder(), name, R.Addresses);
    if (Error != 0) {
        LastError = Error;
        return nullptr;
    }
    R.Name = name;
    R.List.clear();
    // Taken by reference because the list keeps pointers into Addresses itself, which must not
    // grow afterwards.
    for (uint32_t& A : R.Addresses)
        R.List.push_back((char*)&A);
    R.List.push_back(nullptr);
    R.Entry.h_name = R.Name.data();
    R.Entry.h_aliases = R.NoAliases;
    R.Entry.h_addrtype = AF_INET;
    R.Entry.h_length = 4;
    R.Entry.h_addr_list = R.List.data();
    return &R.Entry;
}
