// The machine's network that the RAS calls and WinINet's connection calls
// share (rastest.h sets it). Every routine takes the state's lock.
#pragma once

#include "ras.h"
#include "win32/networkstate.h"

#include <string>

// What InternetGetConnectedState reads.
struct DialStateView {
    BOOL Lan;
    BOOL Modem;
    BOOL RasInstalled;
};
DialStateView DialState_View();
void DialState_Log(const std::string& line);
// Dials Entry (empty: the phone book's first) by the script's next dial:
// 0 with the new connection in *Connection, RASTEST_DIAL_CLOSED, the
// script's error, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY or
// ERROR_RASMAN_CANNOT_INITIALIZE.
DWORD DialState_Dial(const std::u16string& entry, HRASCONN* connection);
// Hangs one connection up (Linger: it reads connected for the test's count
// of status queries), or every one (NULL); 0 or an error.
DWORD DialState_HangUp(HRASCONN connection, bool linger);
