// Drives the network provider reports as connected or disconnected outside
// the console (product events of category 4): the store's maps follow
// them. The value names a server map by its id (one of the high 16 bits of
// its low 32 bits set) or a drive letter.
#pragma once

#include "console/driveframe.h"

// 0 for a map id, 1 for a letter; E_INVALIDARG for an unknown map,
// E_UNEXPECTED without a store.
HRESULT OnExternalConnect(ProtoFrame* Frame, LPARAM Value);
// The event reaches the console from other programs: a map is removed only
// while its drive is no longer connected to its share. The removal's or
// the save's result, 0 when the store stayed protected, 1 for a letter or
// a claim that does not hold; E_INVALIDARG, E_UNEXPECTED as above.
HRESULT OnExternalDisconnect(ProtoFrame* Frame, LPARAM Value);
