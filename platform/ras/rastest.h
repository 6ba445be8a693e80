// The machine's network as a test sets it for the RAS and WinINet
// connection calls. After the platform reset: a LAN, RAS installed, an
// empty phone book, no modem connection, no dial scripted.
#pragma once

#include "ras.h"

#include <string>
#include <vector>

void RasTest_SetLan(BOOL connected);
void RasTest_SetRasInstalled(BOOL installed);
void RasTest_SetEntries(const std::vector<std::u16string>& names);

// What the next dials (RasDialDlgW, RasPhonebookDlgW, InternetDialW) give,
// in order: RASTEST_DIAL_CONNECTS, RASTEST_DIAL_CLOSED (the user closes the
// dialog) or an error code the dial fails with.
#define RASTEST_DIAL_CONNECTS 0UL
#define RASTEST_DIAL_CLOSED 0xFFFFFFFFUL
void RasTest_QueueDial(DWORD outcome);

// A modem connection of the entry, made outside the caller (by another
// program); its handle.
HRASCONN RasTest_AddConnection(const std::u16string& entry);
// Status queries a hung-up connection still answers as connected.
void RasTest_SetHangUpLinger(ULONG queries);
// The next hang-up (RasHangUpW, InternetHangUp, InternetAutodialHangup)
// fails with Error and leaves the connection.
void RasTest_FailNextHangUp(DWORD error);

// Every call since the reset, one line each: the call's name and what it
// was given or did ("RasDialDlgW Office", "InternetDialW flags=0x8000",
// "RasGetConnectStatusW connected", ...).
std::vector<std::string> RasTest_Calls();
// Modem connections up now.
ULONG RasTest_ConnectionCount();
