#include "ras.h"

#include "dialstate.h"
#include "rastest.h"

#include "nt/nttest.h"
#include "win32/win32int.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace {

struct Connection {
    HRASCONN Handle;
    std::u16string Entry;
    // Status queries left before a hung-up connection is gone; -1 while up.
    LONG Lingering;
};

struct Network {
    BOOL Lan = TRUE;
    BOOL RasInstalled = TRUE;
    std::vector<std::u16string> Entries;
    std::deque<DWORD> Dials;
    std::vector<Connection> Connections;
    ULONG Linger = 0;
    DWORD HangUpError = 0;
    ULONG_PTR NextHandle = 0x5A00;
    std::vector<std::string> Calls;
};

std::mutex StateLock;
Network State;

void ResetState()
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State = Network();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetState), true);

std::string Narrow(const std::u16string& text)
{
    std::string Out;
    for (char16_t C : text)
        Out += C < 0x80 ? (char)C : '?';
    return Out;
}

Connection* FindLocked(HRASCONN handle)
{
    for (Connection& C : State.Connections)
        if (C.Handle == handle)
            return &C;
    return nullptr;
}

// Copies the records Fill makes into a caller's buffer of *Bytes bytes.
template <typename Record, typename Fill>
DWORD ListInto(Record* buffer, LPDWORD bytes, LPDWORD count, size_t items, Fill fill)
{
    if (bytes == nullptr || count == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (buffer != nullptr && buffer->dwSize != sizeof(Record))
        return ERROR_INVALID_SIZE;
    DWORD Needed = (DWORD)(items * sizeof(Record));
    *count = (DWORD)items;
    bool Fits = items == 0 || (buffer != nullptr && *bytes >= Needed);
    *bytes = Needed;
    if (!Fits)
        return ERROR_BUFFER_TOO_SMALL;
    for (size_t Index = 0; Index < items; Index++) {
        memset(&buffer[Index], 0, sizeof(Record));
        buffer[Index].dwSize = sizeof(Record);
        fill(buffer[Index], Index);
    }
    return 0;
}

void CopyText(WCHAR* to, size_t room, const std::u16string& text)
{
    size_t Length = std::min(text.size(), room - 1);
    memcpy(to, text.data(), Length * sizeof(WCHAR));
    to[Length] = 0;
}

}  // namespace

BOOL DialState_NetworkPresent()
{
    std::lock_guard<std::mutex> Guard(StateLock);
    bool Modem = std::any_of(State.Connections.begin(), State.Connections.end(),
                             [](const Connection& C) { return C.Lingering < 0; });
    return State.Lan || Modem;
}

DialStateView DialState_View()
{
    std::lock_guard<std::mutex> Guard(StateLock);
    DialStateView View = {State.Lan, FALSE, State.RasInstalled};
    for (const Connection& C : State.Connections)
        if (C.Lingering < 0)
            View.Modem = TRUE;
    return View;
}

void DialState_Log(const std::string& line)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State.Calls.push_back(line);
}

DWORD DialState_Dial(const std::u16string& entry, HRASCONN* connection)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    if (!State.RasInstalled)
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    std::u16string Name = entry.empty() && !State.Entries.empty() ? State.Entries.front() : entry;
    if (std::find(State.Entries.begin(), State.Entries.end(), Name) == State.Entries.end())
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    DWORD Outcome = RASTEST_DIAL_CLOSED;
    if (!State.Dials.empty()) {
        Outcome = State.Dials.front();
        State.Dials.pop_front();
    }
    if (Outcome != RASTEST_DIAL_CONNECTS)
        return Outcome;
    HRASCONN Handle = (HRASCONN)State.NextHandle++;
    State.Connections.push_back({Handle, Name, -1});
    *connection = Handle;
    return 0;
}

DWORD DialState_HangUp(HRASCONN connection, bool linger)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    if (State.HangUpError != 0) {
        DWORD Error = State.HangUpError;
        State.HangUpError = 0;
        return Error;
    }
    if (connection != nullptr) {
        Connection* C = FindLocked(connection);
        if (C == nullptr || C->Lingering >= 0)
            return ERROR_INVALID_HANDLE;
        C->Lingering = linger ? (LONG)State.Linger : 0;
    } else {
        for (Connection& C : State.Connections)
            if (C.Lingering < 0)
                C.Lingering = 0;
    }
    State.Connections.erase(std::remove_if(State.Connections.begin(), State.Connections.end(),
                                           [](const Connection& C) { return C.Lingering == 0; }),
                            State.Connections.end());
    return 0;
}

void RasTest_SetLan(BOOL connected)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State.Lan = connected;
}

void RasTest_SetRasInstalled(BOOL installed)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State.RasInstalled = installed;
}

void RasTest_SetEntries(const std::vector<std::u16string>& names)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State.Entries = names;
}

void RasTest_QueueDial(DWORD outcome)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State.Dials.push_back(outcome);
}

HRASCONN RasTest_AddConnection(const std::u16string& entry)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    HRASCONN Handle = (HRASCONN)State.NextHandle++;
    State.Connections.push_back({Handle, entry, -1});
    return Handle;
}

void RasTest_SetHangUpLinger(ULONG queries)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State.Linger = queries;
}

void RasTest_FailNextHangUp(DWORD error)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    State.HangUpError = error;
}

std::vector<std::string> RasTest_Calls()
{
    std::lock_guard<std::mutex> Guard(StateLock);
    return State.Calls;
}

ULONG RasTest_ConnectionCount()
{
    std::lock_guard<std::mutex> Guard(StateLock);
    return (ULONG)std::count_if(State.Connections.begin(), State.Connections.end(),
                                [](const Connection& C) { return C.Lingering < 0; });
}

extern "C" DWORD RasEnumEntriesW(LPCWSTR, LPCWSTR, LPRASENTRYNAMEW lpRasEntryName, LPDWORD lpcb, LPDWORD lpcEntries)
{
    DialState_Log("RasEnumEntriesW");
    std::lock_guard<std::mutex> Guard(StateLock);
    if (!State.RasInstalled)
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    return ListInto(lpRasEntryName, lpcb, lpcEntries, State.Entries.size(), [](RASENTRYNAMEW& Record, size_t Index) {
        CopyText(Record.szEntryName, RAS_MaxEntryName + 1, State.Entries[Index]);
    });
}

extern "C" DWORD RasEnumConnectionsW(LPRASCONNW lprasconn, LPDWORD lpcb, LPDWORD lpcConnections)
{
    DialState_Log("RasEnumConnectionsW");
    std::lock_guard<std::mutex> Guard(StateLock);
    if (!State.RasInstalled)
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    std::vector<const Connection*> Up;
    for (const Connection& C : State.Connections)
        if (C.Lingering < 0)
            Up.push_back(&C);
    return ListInto(lprasconn, lpcb, lpcConnections, Up.size(), [&Up](RASCONNW& Record, size_t Index) {
        Record.hrasconn = Up[Index]->Handle;
        CopyText(Record.szEntryName, RAS_MaxEntryName + 1, Up[Index]->Entry);
        CopyText(Record.szDeviceType, RAS_MaxDeviceType + 1, u"modem");
        CopyText(Record.szDeviceName, RAS_MaxDeviceName + 1, u"Plv Modem");
    });
}

extern "C" DWORD RasHangUpW(HRASCONN hrasconn)
{
    DWORD Error = DialState_HangUp(hrasconn, true);
    DialState_Log("RasHangUpW " + std::to_string(Error));
    return Error;
}

extern "C" DWORD RasGetConnectStatusW(HRASCONN hrasconn, LPRASCONNSTATUSW lprasconnstatus)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    if (lprasconnstatus == nullptr || lprasconnstatus->dwSize != sizeof(RASCONNSTATUSW))
        return ERROR_INVALID_SIZE;
    Connection* C = FindLocked(hrasconn);
    if (C == nullptr) {
        State.Calls.push_back("RasGetConnectStatusW gone");
        return ERROR_INVALID_HANDLE;
    }
    if (C->Lingering > 0 && --C->Lingering == 0)
        State.Connections.erase(State.Connections.begin() + (C - State.Connections.data()));
    State.Calls.push_back("RasGetConnectStatusW connected");
    lprasconnstatus->rasconnstate = RASCS_Connected;
    lprasconnstatus->dwError = 0;
    CopyText(lprasconnstatus->szDeviceType, RAS_MaxDeviceType + 1, u"modem");
    CopyText(lprasconnstatus->szDeviceName, RAS_MaxDeviceName + 1, u"Plv Modem");
    return 0;
}

extern "C" BOOL RasDialDlgW(LPWSTR, LPWSTR lpszEntry, LPWSTR, LPRASDIALDLG lpInfo)
{
    if (lpInfo == nullptr || lpInfo->dwSize != sizeof(RASDIALDLG))
        return Win32_Fail(ERROR_INVALID_SIZE);
    std::u16string Entry = lpszEntry != nullptr ? lpszEntry : u"";
    DialState_Log("RasDialDlgW " + Narrow(Entry));
    HRASCONN Connection = nullptr;
    DWORD Outcome = Entry.empty() ? ERROR_CANNOT_FIND_PHONEBOOK_ENTRY : DialState_Dial(Entry, &Connection);
    lpInfo->dwError = Outcome == RASTEST_DIAL_CLOSED ? 0 : Outcome;
    return Outcome == 0;
}

extern "C" BOOL RasPhonebookDlgW(LPWSTR, LPWSTR, LPRASPBDLGW lpInfo)
{
    if (lpInfo == nullptr || lpInfo->dwSize != sizeof(RASPBDLGW))
        return Win32_Fail(ERROR_INVALID_SIZE);
    DialState_Log("RasPhonebookDlgW");
    HRASCONN Connection = nullptr;
    DWORD Outcome = DialState_Dial(u"", &Connection);
    lpInfo->dwError = Outcome == RASTEST_DIAL_CLOSED || Outcome == ERROR_CANNOT_FIND_PHONEBOOK_ENTRY ? 0 : Outcome;
    return Outcome == 0;
}
