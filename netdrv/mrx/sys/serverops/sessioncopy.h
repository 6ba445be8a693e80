// A worker's own copy of a map session: what the requests read and the
// re-login writes (server map, user handle, schema version, error text,
// cookie text, SID, home path), a fresh login event, connections never
// saved; nothing that ties it to the net root, so the worker may outlive it.
// Non-paged; any thread, no lock held.
#pragma once

#include "mapsession.h"

// NULL when memory is short.
PlvMapSession* PlvMapSession_Copy(const PlvMapSession* Session);
// Closes its connections and frees it; nothing for NULL.
void PlvMapSession_FreeCopy(PlvMapSession* Copy);
