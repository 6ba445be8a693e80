// The usage events of the read and write paths: one debug-output event per
// request with the routine's label, written only while EventLogOptions has
// the system-log bit and the trace level is on.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// Value is the open's RangeMapRefs for reads, the write mode for writes;
// Status2 (optional) is the read's second status.
void PlvMRxRw_UsageEvent(PCWSTR Label, NTSTATUS Status, PRX_CONTEXT RxContext, ULONG Value,
                         const NTSTATUS* Status2);
