// Whether a name in a folder may be asked of the server by itself (one
// child query) rather than found in a listing of the folder. Older servers
// answer no single-name queries; the pseudo folders and Internet shortcuts
// exist only in the driver's listings. The caller's thread; no lock.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// The first server version that answers single-name queries.
constexpr ULONG PLV_SINGLE_QUERY_SERVER_VERSION = 24656;

// FALSE with PLV_ADMIN_NO_SINGLE_QUERIES; for a known server version below
// PLV_SINGLE_QUERY_SERVER_VERSION; from that version on for the request's
// FCB "Collection-2" or "Collection-3" and for a Template ending in ".url"
// (case ignored). TRUE otherwise, also while the version is not known.
BOOLEAN PlvQuerySingle_ServerAllowed(PRX_CONTEXT RxContext, PCUNICODE_STRING Template);
