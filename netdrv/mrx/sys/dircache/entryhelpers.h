// Small routines that the directory cache, query-directory and the server
// operations share, and the mini-redirector's answer for the dispatch slots
// the driver does not serve.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "packedstring.h"

// A NUL-terminated name equals the packed string of a record's area
// (RtlEqualUnicodeString semantics).
BOOLEAN PlvNameEqualsCounted(PCWSTR Name, const PackedString* Packed, const WCHAR* Area, BOOLEAN IgnoreCase);
// FsRtlIsNameInExpression: a non-empty upper-cased template is matched
// ignoring case, else the template in its own case is matched with case.
BOOLEAN PlvNameInExpression(PCUNICODE_STRING UpcasedTemplate, PCUNICODE_STRING Template, PCUNICODE_STRING Name);
// The net-root kind of the request's map session (mapsession.h); kinds 3 and
// 4 are the local folders. PlvNetRoot_Unknown without one.
ULONG PlvMRxGetNetRootKind(PRX_CONTEXT RxContext);
// STATUS_NOT_IMPLEMENTED: security descriptor queries and sets and net-root
// state updates.
NTSTATUS PlvMRxNotImplemented(PRX_CONTEXT RxContext);
