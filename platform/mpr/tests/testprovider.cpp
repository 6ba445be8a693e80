// A network provider for the router's tests, built once per tag: it owns
// the remote names \\<tag>\..., keeps its connections in the process, and
// appends each logon it is told of to <root>/logons as "<tag> <user>".
#include "mpr/mpr.h"

#include "fs/fsmap.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {
// The tag has to be a string literal, as the three pieces are joined at compile time; tag A gives
// \\A\.
const std::u16string Prefix = u"\\\\" PROVIDER_TAG u"\\";
// Sorted by key, which fixes the order in which an enumeration lists the connections.
std::map<std::u16string, std::u16string> Connections;    // local (or remote) name -> remote name

// rfind with position 0 can match only at the start, so this is a prefix test; it respects case.
bool Mine(LPCWSTR Name)
{
    return Name != nullptr && std::u16string(Name).rfind(Prefix, 0) == 0;
}

// A copy of the connections taken at opening: later adds and cancels do not disturb a running
// enumeration.
struct Enumeration {
    std::vector<std::pair<std::u16string, std::u16string>> Items;
    size_t Next = 0;
};
}

WIN32_EXPORT DWORD NPGetCaps(DWORD nIndex) { return nIndex == WNNC_CONNECTION ? 15 : 0; }

WIN32_EXPORT DWORD NPAddConnection3(HWND, LPNETRESOURCEW lpNetResource, LPWSTR, LPWSTR lpUserName, DWORD)
{
    // Ownership comes before the user check, so a foreign name is passed on even for the user
    // "refused".
    if (!Mine(lpNetResource->lpRemoteName))
        return WN_BAD_NETNAME;
    if (lpUserName != nullptr && std::u16string(lpUserName) == u"refused")
        return ERROR_LOGON_FAILURE;
    std::u16string Local = lpNetResource->lpLocalName != nullptr ? lpNetResource->lpLocalName : u"";
    // Without a local name the remote name is the key. Adding under an existing key replaces the
    // connection.
    Connections[Local.empty() ? lpNetResource->lpRemoteName : Local] = lpNetResource->lpRemoteName;
    return WN_SUCCESS;
}

WIN32_EXPORT DWORD NPCancelConnection(LPWSTR lpName, BOOL) { return Connections.erase(lpName) ? 0 : WN_NOT_CONNECTED; }

WIN32_EXPORT DWORD NPGetConnection(LPWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnBufferLen)
{
    auto It = Connections.find(lpLocalName);
    if (It == Connections.end())
        return WN_NOT_CONNECTED;
    // In characters, with the terminator; a buffer of exactly this size is enough.
    DWORD Needed = (DWORD)It->second.size() + 1;
    if (lpRemoteName == nullptr || *lpnBufferLen < Needed) {
        *lpnBufferLen = Needed;
        return WN_MORE_DATA;
    }
    memcpy(lpRemoteName, It->second.c_str(), Needed * sizeof(WCHAR));
    return WN_SUCCESS;
}

WIN32_EXPORT DWORD NPOpenEnum(DWORD dwScope, DWORD, DWORD, LPNETRESOURCEW lpNetResource, LPHANDLE lphEnum)
{
    if (dwScope != RESOURCE_CONNECTED)
        return WN_NOT_SUPPORTED;
    // Owned by the handle until NPCloseEnum deletes it.
    auto* E = new Enumeration;
    for (auto& [Local, Remote] : Connections)
        E->Items.push_back({Local, Remote});
    *lphEnum = (HANDLE)E;
    return WN_SUCCESS;
}

// One entry per call, its strings at the buffer's end.
WIN32_EXPORT DWORD NPEnumResource(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize)
{
    auto* E = (Enumeration*)hEnum;
    if (E->Next == E->Items.size()) {
        *lpcCount = 0;
        return WN_NO_MORE_ENTRIES;
    }
    auto& [Local, Remote] = E->Items[E->Next];
    // In bytes; the 2 is for both terminators. "X:" with \\A\one needs the structure plus 2 + 7 +
    // 2 = 11 characters, or 22 bytes.
    DWORD Needed = (DWORD)(sizeof(NETRESOURCEW) + (Local.size() + Remote.size() + 2) * sizeof(WCHAR));
    // Next is left alone here, so a call with a larger buffer gets the same entry.
    if (*lpBufferSize < Needed) {
        *lpBufferSize = Needed;
        return WN_MORE_DATA;
    }
    auto* R = (NETRESOURCEW*)lpBuffer;
    memset(R, 0, sizeof *R);
    R->dwScope = RESOURCE_CONNECTED;
    // The strings follow the structure directly, and its pointers lead into the caller's buffer.
    auto* Text = (WCHAR*)(R + 1);
    memcpy(Text, Local.c_str(), (Local.size() + 1) * sizeof(WCHAR));
    R->lpLocalName = Text;
    Text += Local.size() + 1;
    memcpy(Text, Remote.c_str(), (Remote.size() + 1) * sizeof(WCHAR));
    R->lpRemoteName = Text;
    *lpcCount = 1;
    E->Next++;
    return WN_SUCCESS;
}

WIN32_EXPORT DWORD NPCloseEnum(HANDLE hEnum)
{
    delete (Enumeration*)hEnum;
    return WN_SUCCESS;
}

WIN32_EXPORT DWORD NPGetUser(LPWSTR lpName, LPWSTR lpUserName, LPDWORD lpnBufferLen)
{
    if (!Mine(lpName))
        return WN_NOT_CONNECTED;
    std::u16string User = u"user-" PROVIDER_TAG;
    if (*lpnBufferLen < User.size() + 1) {
        *lpnBufferLen = (DWORD)User.size() + 1;
        return WN_MORE_DATA;
    }
    memcpy(lpUserName, User.c_str(), (User.size() + 1) * sizeof(WCHAR));
    return WN_SUCCESS;
}

WIN32_EXPORT DWORD NPLogonNotify(PLUID, LPCWSTR, LPVOID lpAuthentInfo, LPCWSTR, LPVOID, LPWSTR, LPVOID,
                                 LPWSTR* lpLogonScript)
{
    auto* Logon = (MSV1_0_INTERACTIVE_LOGON*)lpAuthentInfo;
    // The length is in bytes, so it is halved; the text need not be terminated.
    std::u16string User(Logon->UserName.Buffer, Logon->UserName.Length / 2);
    // Append mode keeps the lines of providers told earlier. The temporary stream closes at the
    // end of the statement, so the line is written before the next provider is called.
    std::ofstream(plvfs::RootFolder() + "/logons", std::ios::app)
        << PROVIDER_NARROW_TAG << " " << std::string(User.begin(), User.end()) << "\n";
    *lpLogonScript = nullptr;
    return WN_SUCCESS;
}
