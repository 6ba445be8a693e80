/*
 * Starts Winsock and keeps three module-wide values in atomics, so that threads read and write
 * them without a lock. Start-up loads the two time-outs from the registry, and both read 0 until
 * it has got that far. The host lookup keeps no state and opens its key anew per call. The abort
 * request is one slot holding a thread id, 0 meaning none, so a newer request replaces an older
 * one.
 */
#include "gateway/base/socketmodule.h"

#include "support/regkey.h"

#include <atomic>

namespace {

std::atomic<LONG> ReceiveTimeout{0};
std::atomic<LONG> SendTimeout{0};
std::atomic<DWORD> AbortThreadId{0};

}  // namespace

int Winsock_Startup()
{
    ReceiveTimeout = 0;
    SendTimeout = 0;
    WSADATA Data;
    if (WSAStartup(MAKEWORD(1, 1), &Data) != 0)
        return 0;
    if (Data.wVersion != MAKEWORD(1, 1)) {
        // WSAStartup has succeeded here, so the refused version still needs its matching
        // WSACleanup.
        WSACleanup();
        return 0;
    }
    LVClientRegistryKey Settings(u"LVOSTRA\\Settings");
    ReceiveTimeout = (LONG)Settings.QueryDword(u"SO_RCVTIMEO", (DWORD)-1);
    SendTimeout = (LONG)Settings.QueryDword(u"SO_SNDTIMEO", (DWORD)-1);
    return 1;
}

LONG Winsock_ReceiveTimeout() { return ReceiveTimeout; }
LONG Winsock_SendTimeout() { return SendTimeout; }

u_long LookupHostOverride(const WCHAR* host)
{
    HKEY Key;
    if (host == NULL ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hosts", 0, KEY_READ, &Key) !=
            ERROR_SUCCESS)
        return INADDR_NONE;
    WCHAR Value[32] = {};
    // One character is held back: a registry string stored without its terminator still ends in
    // the zero-filled buffer.
    DWORD Type = 0, Size = sizeof Value - sizeof(WCHAR);
    LSTATUS Status = RegQueryValueExW(Key, host, NULL, &Type, (LPBYTE)Value, &Size);
    RegCloseKey(Key);
    if (Status != ERROR_SUCCESS || (Type != REG_SZ && Type != REG_EXPAND_SZ) || Value[0] == 0)
        return INADDR_NONE;
    WCHAR Expanded[32] = {};
    const WCHAR* Text = Value;
    if (Type == REG_EXPAND_SZ) {
        DWORD Length = ExpandEnvironmentStringsW(Value, Expanded, 32);
        // The length counts the terminator; above 32 means that the text did not fit.
        if (Length == 0 || Length > 32)
            return INADDR_NONE;
        Text = Expanded;
    }
    char Narrow[32];
    int i = 0;
    for (; i < 31 && Text[i] != 0; i++)
        Narrow[i] = Text[i] < 0x80 ? (char)Text[i] : '?';
    Narrow[i] = 0;
    return inet_addr(Narrow);
}

void RequestSocketAbort(DWORD threadId) { AbortThreadId = threadId; }
void ClearSocketAbort() { AbortThreadId = 0; }

BOOL TakeSocketAbort(DWORD threadId)
{
    // A failed exchange overwrites Expected, hence the copy. Comparing and clearing in one step
    // leaves another thread's request in place.
    DWORD Expected = threadId;
    return threadId != 0 && AbortThreadId.compare_exchange_strong(Expected, 0);
}
