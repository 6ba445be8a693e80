// Requests that user mode prepares (the user HTTP session of the network
// provider): a GET or POST of a path and header text of its own, sent with
// the map session's server, identity, cookies and saved connections.
#pragma once

#include "nt/nt.h"

#include "mapsession.h"
#include "serverop.h"

struct PlvDeviceState;

// RequestBits of a user-session request.
constexpr ULONG PLV_HTTP_USER_HEADERS = 0x1;  // ExtraPath holds header fields, not a finished header block

// Kind PLVOP_HTTP_GET or PLVOP_HTTP_POST (else STATUS_INVALID_PARAMETER);
// NamePattern is the path, ExtraPath the header text, Body and BodyLength
// the body of a POST, ReplyFile (optional) receives the reply body.
// Returns 0 once a reply arrived (the outcome is in Result, the reply's
// header lines as one NUL-terminated pool text in Results, an in-memory
// reply body in ReplyBody, both freed with Pool_Free by the caller), else
// the status of the send; STATUS_INSUFFICIENT_RESOURCES when memory is short.
NTSTATUS PlvHttp_DoHTTPMethod(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
