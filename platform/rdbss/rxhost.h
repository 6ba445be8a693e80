// What the host learns of the library's connections: that a logon made its
// first explicit connection (a tree-connect open of a drive name) and that
// its last one ended, so that it gives each logon's user a namespace of his
// own while he has one. The watcher runs on the thread that made or ended
// the connection, with no lock of the library held, after the connection
// entered the name table (or left it); notifications come one at a time,
// in the order of the counts they report.
#pragma once

#include "nt/ntdef.h"

typedef VOID (*PRX_CONNECTION_WATCHER)(const LUID* LogonId, BOOLEAN Connected);
// NULL stops the notifications.
VOID RxHost_SetConnectionWatcher(PRX_CONNECTION_WATCHER Watcher);
