// The version a copy of a server document's bytes belongs to: the ETag of
// the reply they came in, kept as a terminated tag. The read caches tag
// their blocks with it, and an open reads the bytes of one version
// (users/openversion.h).
#pragma once

#include "nt/nt.h"

// Room of a version's ETag with its terminator; a longer one is not kept
// at all, since a cut one could pass for another version's. An empty tag
// is a version not known.
constexpr ULONG PLV_OPEN_ETAG_BYTES = 128;

// Cached bytes tagged Tag may serve an open that reads Version (the open's
// tag): one that reads none yet takes any, and then takes their version
// with PlvOpen_TakeVersion; else only bytes of its own version do, never
// bytes of a version not known. Any lock state.
BOOLEAN PlvVersion_MayServe(PCSTR Tag, PCSTR Version);

// Copies a terminated tag into a slot of PLV_OPEN_ETAG_BYTES; a longer one
// leaves the slot empty. NULL is the empty tag.
void PlvVersion_Copy(PCHAR Slot, PCSTR Tag);
