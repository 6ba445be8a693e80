// The server object behind a local file of an offline copy: an open below
// a top-level offline folder (open kind PlvOpenKind_LocalFolder, path depth
// 1 or more) learns the handle, parents and attributes of the object its
// path names on the server, below the folder whose handle the create kept
// in the FCB extension's ParentHandle.
//
// The caller's thread at PASSIVE_LEVEL with no lock held; the server is
// asked only while the map's connection holds. The FCB and FOBX extension
// texts are rewritten in place.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// STATUS_INVALID_PARAMETER for another open or depth;
// STATUS_NETWORK_ACCESS_DENIED while the connection check fails;
// STATUS_OBJECT_NAME_NOT_FOUND when the path resolves to nothing;
// STATUS_OBJECT_NAME_INVALID for a server handle that is not of the
// handle form or does not fit the extensions. Nothing changes on failure.
NTSTATUS PlvLocalStore_ResolveServerObject(PRX_CONTEXT RxContext);
