// WSAAsyncGetHostByName: each lookup on a thread of its own, its reply
// written into the caller's buffer under one lock, which
// WSACancelAsyncRequest takes too, so a cancelled lookup never writes; the
// reply is posted after that lock (a cancel then finds the lookup done).
#include "winsock.h"
#include "winsocktest.h"

#include "resolve.h"

#include "nt/nttest.h"

#include "fs/fsmap.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

struct Lookup {
    HWND Window;
    u_int Message;
    std::string Name;
    std::string Root;
    char* Buffer;
    int Size;
};

// Never destroyed: a lookup thread may still be running when the process
// exits, and must not find them torn down.
std::mutex& Lock = *new std::mutex;
std::unordered_map<UINT_PTR, std::shared_ptr<Lookup>>& Running = *new std::unordered_map<UINT_PTR, std::shared_ptr<Lookup>>;
UINT_PTR NextTask = 1;
bool AnswerAtOnce = false;

void ResetState()
{
    std::lock_guard<std::mutex> Guard(Lock);
    AnswerAtOnce = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetState), true);

// The hostent with its lists, the addresses and the name, packed into one
// block as Winsock lays it into the caller's buffer; the bytes it takes.
int Pack(const std::string& Name, const std::vector<uint32_t>& Addresses, char* Out, int Size)
{
    size_t Count = Addresses.size();
    size_t Need = sizeof(hostent) + sizeof(char*) + (Count + 1) * sizeof(char*) + Count * 4 + Name.size() + 1;
    if (Need > (size_t)Size)
        return (int)Need;
    hostent* Entry = (hostent*)Out;
    char** Aliases = (char**)(Out + sizeof(hostent));
    char** List = Aliases + 1;
    char* Bytes = (char*)(List + Count + 1);
    char* Text = Bytes + Count * 4;
    Aliases[0] = nullptr;
    for (size_t i = 0; i < Count; i++) {
        memcpy(Bytes + i * 4, &Addresses[i], 4);
        List[i] = Bytes + i * 4;
    }
    List[Count] = nullptr;
    memcpy(Text, Name.c_str(), Name.size() + 1);
    Entry->h_name = Text;
    Entry->h_aliases = Aliases;
    Entry->h_addrtype = AF_INET;
    Entry->h_length = 4;
    Entry->h_addr_list = List;
    return (int)Need;
}

// Sent is the at-once reply, which waits for the window.
void Run(UINT_PTR Task, std::shared_ptr<Lookup> L, bool Sent)
{
    std::vector<uint32_t> Addresses;
    int Error = WinsockResolve_Ipv4(L->Root, L->Name, Addresses);
    int Length = 0;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Running.erase(Task) == 0)
            return;    // cancelled
        if (Error == 0) {
            Length = Pack(L->Name, Addresses, L->Buffer, L->Size);
            if (Length > L->Size)
                Error = WSAENOBUFS;
        }
    }
    LPARAM Reply = WSAMAKEASYNCREPLY(Length > 0xffff ? 0xffff : Length, Error);
    if (Sent)
        SendMessageW(L->Window, L->Message, (WPARAM)Task, Reply);
    else
        PostMessageW(L->Window, L->Message, (WPARAM)Task, Reply);
}

}  // namespace

HANDLE WSAAsyncGetHostByName(HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen)
{
    if (name == nullptr || buf == nullptr || buflen < 0) {
        WSASetLastError(WSAEFAULT);
        return NULL;
    }
    if (!IsWindow(hWnd)) {
        WSASetLastError(WSAEINVAL);
        return NULL;
    }
    auto L = std::make_shared<Lookup>(Lookup{hWnd, wMsg, name, plvfs::RootFolder(), buf, buflen});
    UINT_PTR Task;
    bool AtOnce;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Task = NextTask++;
        Running[Task] = L;
        AtOnce = AnswerAtOnce;
    }
    if (AtOnce)
        Run(Task, L, true);
    else
        std::thread(Run, Task, L, false).detach();
    return (HANDLE)Task;
}

void WinsockTest_AnswerLookupsAtOnce(bool On)
{
    std::lock_guard<std::mutex> Guard(Lock);
    AnswerAtOnce = On;
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle)
{
    UINT_PTR Task = (UINT_PTR)hAsyncTaskHandle;
    std::lock_guard<std::mutex> Guard(Lock);
    if (Running.erase(Task) != 0)
        return 0;
    WSASetLastError(Task != 0 && Task < NextTask ? WSAEALREADY : WSAEINVAL);
    return SOCKET_ERROR;
}
