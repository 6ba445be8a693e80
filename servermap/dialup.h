// The module's record of the map that opened a dial-up connection: the
// wizard records the map after going online for it, and that map's last
// logoff offers to close the connection.
#pragma once

#include "win32/win32.h"

// Records the map by its InstanceId (0 forgets any).
void DialUp_Record(LONG instanceId);
// Whether the map opened the connection; the record is cleared when it did.
bool DialUp_TakeRecord(LONG instanceId);
