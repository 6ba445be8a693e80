// The step every query of netquery.h shares: a pool operation initialised
// for the map session and the target with its depth and query flags, and
// after the PROPFIND the status stored in the session and the operation
// freed.
#pragma once

#include "nt/nt.h"

#include "mapsession.h"
#include "serverop.h"
#include "sessionstate.h"

struct PlvDeviceState;
struct PlvDirEntry;

// The network-status bits a query starts without and a listing clears.
constexpr ULONG PLV_NETSTATUS_QUERY_BITS =
    PLV_NETSTATUS_CONNECT_FAILED | PLV_NETSTATUS_PARTIAL_RECEIVE | PLV_NETSTATUS_BAD_RESPONSE;

// Clears the session's network-status bits 0-2. STATUS_BAD_NETWORK_NAME
// without a server map; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvQuery_Start(ULONG Kind, PlvMapSession* Session, PCWSTR Target, ULONG Depth, ULONG QueryFlags,
                        PlvServerOp** Op);
// Status becomes the session's last status and the result goes into the
// session; the operation's texts and the operation are freed, its Results
// are the caller's (taken before).
void PlvQuery_Finish(PlvServerOp* Op, NTSTATUS Status, PlvMapSession* Session, PlvDeviceState* State);
// The first entry of a finished PROPFIND's listing (the operation's Results),
// taken out of it for the caller to free with Pool_Free; the rest is freed
// and Results cleared. Status is the PROPFIND's; STATUS_OBJECT_NAME_NOT_FOUND
// for an empty listing.
NTSTATUS PlvQuery_TakeFirst(PlvServerOp* Op, NTSTATUS Status, PlvDirEntry** Entry);
