// PROPFIND requests: the command "PROPFIND" posted below "lvcgi/lv.py/"
// with the target, a "Depth" header and an XML body from the body table
// chosen by depth and query flags; 207 replies go to the reply parsers.
#pragma once

#include "nt/nt.h"

#include "mapsession.h"
#include "plvhttpclient.h"
#include "propparse.h"

struct PlvDeviceState;

// The target of the site-information request.
constexpr char PLV_SITE_INFO_TARGET[] = "Server";

// The byte-buffer record that carries the raw site-information reply in
// Results: the buffer header, then the body bytes it points at. One pool
// block; free it with Pool_Free.
struct PlvRawReply {
    ByteBuffer Buffer;
    UCHAR Data[1];
};

// The body of a PROPFIND of the user session and of workers, by depth,
// query flags and target: body 6 for query flags 0x10000 exactly; with a
// target, body 1 for the site information, else body 4 with 0x20000, else
// body 3; without a target, body 2.
PCSTR PlvHttp_NRExPropfindBody(ULONG QueryFlags, BOOLEAN HasTarget, BOOLEAN SiteInfo);
// The PROPFIND without a request context. Depth (RequestBits) 0 or 1; Depth
// 0 with an empty Target asks for the site information of "Server", whose
// reply body comes back in Results as a PlvRawReply. A listing comes back
// in Results as a PtrVector of PlvDirEntry (PlvHttp_FreeEntries).
NTSTATUS PlvHttp_NRExPropfind(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
// FALSE without a name or pattern. With PLV_QUERY_WILDCARD the name is
// matched against the pattern as an expression; with
// PLV_QUERY_RESTRICT_NAME alone both are cut at their first "." before a
// comparison; otherwise the whole texts are compared; case is ignored.
BOOLEAN PlvHttp_NameMatchesPattern(PlvServerOp* Op, PCSTR Name);
