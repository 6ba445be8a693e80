// One login per user and server map across all of the user's sessions of
// that map: the first login holds the map's gate, later ones wait for it to
// leave and then take over what it stored. Gates live in
// PlvDeviceState::LoginGates under PlvGlobalLock; the last of the owner and
// its waiters frees a gate.
#pragma once

#include "nt/nt.h"

#include "devstate.h"
#include "servermap.h"

struct PlvLoginGate;

// NULL with *Waited the outcome of another login of the same user and map
// that this call waited for (its final status, STATUS_TIMEOUT after
// UserLoginTimeout); or the gate the caller now holds (*Waited 0), or NULL
// with STATUS_INSUFFICIENT_RESOURCES.
PlvLoginGate* LoginGate_Enter(PlvDeviceState* State, const PlvServerMap* Map, PNTSTATUS Waited);
// The holder's final status goes to its waiters, who all wake.
void LoginGate_Leave(PlvDeviceState* State, PlvLoginGate* Gate, NTSTATUS Status);
