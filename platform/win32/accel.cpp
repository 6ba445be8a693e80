// Accelerator tables: records of this process, each a list of ACCEL
// entries, and the thread's key state they are matched against.
#include "win32int.h"

#include "nt/nttest.h"

#include <map>
#include <mutex>
#include <vector>

namespace {
std::mutex AccelLock;
std::map<ULONG_PTR, std::vector<ACCEL>> Tables;
ULONG_PTR NextTable = 0x100;

// Only SetKeyboardState fills this, and only for the calling thread; a thread that never called it
// sees every key as up.
thread_local BYTE KeyState[256];

void ResetTables()
{
    std::lock_guard<std::mutex> Guard(AccelLock);
    Tables.clear();
    NextTable = 0x100;
    std::memset(KeyState, 0, sizeof KeyState);
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetTables), true);

// The fVirt bits that are matched against held keys; FVIRTKEY and FNOINVERT are left out because
// they say nothing about keys being down.
constexpr BYTE Modifiers = FSHIFT | FCONTROL | FALT;

bool Held(int Key) { return GetKeyState(Key) < 0; }
}

SHORT GetKeyState(int nVirtKey)
{
    if (nVirtKey < 0 || nVirtKey > 255)
        return 0;
    // 0xFF80 as a SHORT is -128, so a held key reads as negative, which is what Held tests; the
    // low toggle bit is not reported.
    return (KeyState[nVirtKey] & 0x80) ? (SHORT)0xFF80 : 0;
}

BOOL SetKeyboardState(LPBYTE lpKeyState)
{
    if (lpKeyState == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Copies all 256 bytes, so the caller's buffer must be at least that long.
    std::memcpy(KeyState, lpKeyState, sizeof KeyState);
    return TRUE;
}

HACCEL CreateAcceleratorTableW(LPACCEL paccel, int cAccel)
{
    if (paccel == NULL || cAccel <= 0) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    std::lock_guard<std::mutex> Guard(AccelLock);
    // Numbers are not reused until a reset, so the handle of a destroyed table is not found
    // instead of reaching a newer table.
    ULONG_PTR Handle = NextTable++;
    Tables[Handle].assign(paccel, paccel + cAccel);
    return (HACCEL)Handle;
}

BOOL DestroyAcceleratorTable(HACCEL hAccel)
{
    std::lock_guard<std::mutex> Guard(AccelLock);
    if (Tables.erase((ULONG_PTR)hAccel) == 0)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

HACCEL LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName)
{
    const WIN32_RESOURCE_DATA* Found = Win32_FindResourceData(hInstance, RT_ACCELERATOR, lpTableName);
    if (Found == NULL)
        return NULL;
    // Entries of flags, key, command and padding; only the last one flagged so.
    constexpr size_t Entry = 8;
    constexpr WORD Last = 0x80;
    std::vector<ACCEL> Entries;
    bool Ended = false, Known = true;
    // Stops at the entry flagged last or before a partial one: 20 bytes give at most two entries,
    // and the size check below then refuses the 4 left over.
    for (size_t At = 0; At + Entry <= Found->Size && !Ended; At += Entry) {
        const BYTE* P = Found->Data + At;
        WORD Flags = (WORD)(P[0] | P[1] << 8);
        Ended = (Flags & Last) != 0;
        Known = Known && (Flags & ~(Last | FVIRTKEY | FNOINVERT | Modifiers)) == 0;
        Entries.push_back({(BYTE)(Flags & ~Last), (WORD)(P[2] | P[3] << 8), (WORD)(P[4] | P[5] << 8)});
    }
    // An empty resource fails here too, as no entry set Ended, so CreateAcceleratorTableW gets at
    // least one entry.
    if (!Ended || !Known || Entries.size() * Entry != Found->Size) {
        Win32_Fail(ERROR_INVALID_DATA);
        return NULL;
    }
    return CreateAcceleratorTableW(Entries.data(), (int)Entries.size());
}

int TranslateAcceleratorW(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg)
{
    if (lpMsg == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    bool Virtual = lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_SYSKEYDOWN;
    bool Char = lpMsg->message == WM_CHAR || lpMsg->message == WM_SYSCHAR;
    bool System = lpMsg->message == WM_SYSKEYDOWN || lpMsg->message == WM_SYSCHAR;
    // The system messages count as Alt by themselves, so FALT is set for them even if the key
    // state does not show VK_MENU as held.
    BYTE Down = (Held(VK_SHIFT) ? FSHIFT : 0) | (Held(VK_CONTROL) ? FCONTROL : 0) |
                (System || Held(VK_MENU) ? FALT : 0);
    WORD Command = 0;
    // Kept apart from Command because 0 is a possible command id.
    bool Found = false;
    {
        std::lock_guard<std::mutex> Guard(AccelLock);
        auto It = Tables.find((ULONG_PTR)hAccTable);
        if (It == Tables.end())
            return Win32_Fail(ERROR_INVALID_HANDLE);
        for (const ACCEL& Entry : It->second) {
            bool ByKey = (Entry.fVirt & FVIRTKEY) != 0;
            if (ByKey ? !Virtual : !Char)
                continue;
            if (Entry.key != (WORD)lpMsg->wParam)
                continue;
            // A character entry carries its Shift and Control in the
            // character itself; only Alt is asked of it.
            BYTE Asked = ByKey ? Entry.fVirt & Modifiers : Entry.fVirt & FALT;
            BYTE Have = ByKey ? Down : Down & FALT;
            // The match is exact, not a subset: a virtual-key entry for Ctrl+S is passed over
            // while Ctrl and Shift are both down.
            if (Asked != Have)
                continue;
            Command = Entry.cmd;
            Found = true;
            break;
        }
    }
    if (!Found)
        return 0;
    // Sent outside the lock: the window's procedure may use the tables.
    SendMessageW(hWnd, WM_COMMAND, MAKEWPARAM(Command, 1), 0);
    return 1;
}
