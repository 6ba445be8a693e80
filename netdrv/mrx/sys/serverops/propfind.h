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
// The body of a PROPFIND of a request context into Body (emptied first),
// first match wins: with Depth 0, body 10 for RootItem (the net root of
// offline files, or the root open of a folder map) or query flags 0x20000
// exactly, body 6 for 0x10000 exactly; body 7, ExtraPath and body 8 for
// chosen properties; body 9 for versions; with a target, body 17 and the
// pattern (then body 18 and the pattern without its extension with
// PLV_QUERY_RESTRICT_BASE) and body 19 for a restricted query, else body 5,
// 4 or 3; without one, body 16, the pattern and body 19, else body 2.
// Patterns go into CDATA split at "]]>". STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvHttp_PropfindBody(ULONG Depth, BOOLEAN RootItem, const PlvServerOp* Op, AString* Body);
// The PROPFIND of the file-system paths: Depth (RequestBits) 0 for the item,
// 1 for its children; Target empty for the root of the map. Results: a
// PtrVector of PlvDirEntry, of PlvVersionRecord (PLV_QUERY_VERSIONS) or one
// PlvPropertyReply (PLV_QUERY_CHOSEN). A listing that matches "desktop.ini"
// gets the generated entry of its kind of folder when AutogenDesktopini is
// on. Credentials are the caller's to load.
NTSTATUS PlvHttp_Propfind(PRX_CONTEXT RxContext, PlvServerOp* Op);
// The number of the first entry marked as associated collection becomes
// the map's SpecialCollectionId.
void PlvHttp_FindAssociatedCollection(PRX_CONTEXT RxContext, PtrVector* Entries);
// The open carries PLV_OPEN_ASSOCIATED_COLLECTION.
BOOLEAN PlvMRxIsAssociatedCollectionOpen(PRX_CONTEXT RxContext);
// STATUS_UNSUCCESSFUL without map session or map, STATUS_INVALID_PARAMETER
// for a text that is no object handle; a new number is stored in the map
// and in the stored map.
NTSTATUS PlvServerMap_SetAssociatedCollection(PRX_CONTEXT RxContext, PCUNICODE_STRING HandleText);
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
